// The WFAWLANConfig service table (actions, arguments, state variables) in the order the SCPD
// publishes it: the one reference for the device and the control point alike.
#pragma once

#include <cstdint>

enum WfaActionIndex {
    kWfaDelAPSettings,
    kWfaDelSTASettings,
    kWfaGetAPSettings,
    kWfaGetDeviceInfo,
    kWfaGetSTASettings,
    kWfaPutMessage,
    kWfaPutWLANResponse,
    kWfaRebootAP,
    kWfaRebootSTA,
    kWfaResetAP,
    kWfaResetSTA,
    kWfaSetAPSettings,
    kWfaSetSelectedRegistrar,
    kWfaSetSTASettings,
    kWfaActionCount
};

struct WfaArgument {
    const char* name;
    bool in;  // false: an out-argument
    const char* relatedStateVariable;
};

struct WfaAction {
    const char* name;
    const WfaArgument* arguments;
    int32_t argumentCount;
};

struct WfaStateVariable {
    const char* name;
    const char* dataType;
    bool sendEvents;
};

extern const WfaAction kWfaActions[kWfaActionCount];
const int32_t kWfaStateVariableCount = 12;
extern const WfaStateVariable kWfaStateVariables[kWfaStateVariableCount];

// The action's first in-argument, its only out-argument: null when it has none.
const char* WfaFirstInArgument(WfaActionIndex action);
const char* WfaOutArgument(WfaActionIndex action);
