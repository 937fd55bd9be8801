#include "upnp/common/WfaService.h"

namespace {

const WfaArgument kDelAPSettings[] = {{"NewAPSettings", true, "APSettings"}};
const WfaArgument kDelSTASettings[] = {{"NewSTASettings", true, "STASettings"}};
const WfaArgument kGetAPSettings[] = {{"NewMessage", true, "Message"},
                                      {"NewAPSettings", false, "APSettings"}};
const WfaArgument kGetDeviceInfo[] = {{"NewDeviceInfo", false, "DeviceInfo"}};
const WfaArgument kGetSTASettings[] = {{"NewMessage", true, "Message"},
                                       {"NewSTASettings", false, "STASettings"}};
const WfaArgument kPutMessage[] = {{"NewInMessage", true, "InMessage"},
                                   {"NewOutMessage", false, "OutMessage"}};
const WfaArgument kPutWLANResponse[] = {{"NewMessage", true, "Message"},
                                        {"NewWLANEventType", true, "WLANEventType"},
                                        {"NewWLANEventMAC", true, "WLANEventMAC"}};
const WfaArgument kRebootAP[] = {{"NewAPSettings", true, "APSettings"}};
// Published so: RebootSTA's argument relates to APSettings.
const WfaArgument kRebootSTA[] = {{"NewSTASettings", true, "APSettings"}};
const WfaArgument kResetAP[] = {{"NewMessage", true, "Message"}};
const WfaArgument kResetSTA[] = {{"NewMessage", true, "Message"}};
// Published so: SetAPSettings' argument is named APSettings.
const WfaArgument kSetAPSettings[] = {{"APSettings", true, "APSettings"}};
const WfaArgument kSetSelectedRegistrar[] = {{"NewMessage", true, "Message"}};
// Published so: SetSTASettings has an out-argument only.
const WfaArgument kSetSTASettings[] = {{"NewSTASettings", false, "STASettings"}};

template <int N>
constexpr int32_t Count(const WfaArgument (&)[N]) {
    return N;
}

}  // namespace

#define WFA_ACTION(name) \
    { #name, k##name, Count(k##name) }
const WfaAction kWfaActions[kWfaActionCount] = {
    WFA_ACTION(DelAPSettings),
    WFA_ACTION(DelSTASettings),
    WFA_ACTION(GetAPSettings),
    WFA_ACTION(GetDeviceInfo),
    WFA_ACTION(GetSTASettings),
    WFA_ACTION(PutMessage),
    WFA_ACTION(PutWLANResponse),
    WFA_ACTION(RebootAP),
    WFA_ACTION(RebootSTA),
    WFA_ACTION(ResetAP),
    WFA_ACTION(ResetSTA),
    WFA_ACTION(SetAPSettings),
    WFA_ACTION(SetSelectedRegistrar),
    WFA_ACTION(SetSTASettings),
};
#undef WFA_ACTION

const WfaStateVariable kWfaStateVariables[kWfaStateVariableCount] = {
    {"WLANResponse", "bin.base64", false},
    {"WLANEventType", "ui1", false},
    {"InMessage", "bin.base64", false},
    {"OutMessage", "bin.base64", false},
    {"APSettings", "bin.base64", false},
    {"Message", "bin.base64", false},
    {"STAStatus", "ui1", true},
    {"WLANEventMAC", "string", false},
    {"DeviceInfo", "bin.base64", false},
    {"STASettings", "bin.base64", false},
    {"APStatus", "ui1", true},
    {"WLANEvent", "bin.base64", true},
};

const char* WfaFirstInArgument(WfaActionIndex action) {
    if (action < 0 || action >= kWfaActionCount) return nullptr;
    const WfaAction& a = kWfaActions[action];
    for (int32_t i = 0; i < a.argumentCount; ++i)
        if (a.arguments[i].in) return a.arguments[i].name;
    return nullptr;
}

const char* WfaOutArgument(WfaActionIndex action) {
    if (action < 0 || action >= kWfaActionCount) return nullptr;
    const WfaAction& a = kWfaActions[action];
    for (int32_t i = 0; i < a.argumentCount; ++i)
        if (!a.arguments[i].in) return a.arguments[i].name;
    return nullptr;
}
