#pragma once
// The five configured modes, and in one table what each runs: the state machines its set-up
// makes, the machine the router points at, and the transports started by its set-up and by
// its first session, stopped with the stack and stopped when a registration's settings are
// taken. The set-up, the stop, the session start and the switch to mode 5 all read their
// mode's row; what else a mode does (keys, settings records, the machines' Start) stays in
// the set-up's steps.
//
// The values are those of CONFIGURED_MODE in wsc_config.txt and of AM_MODE.
#include <cstddef>

#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"

enum class WscMode : uint32 {
    UnconfiguredAp = 1,  // enrollee towards external registrars, or registrar with its own
                         // settings; becomes ConfiguredAp after a registration
    Client = 2,          // enrollee
    Registrar = 3,       // standalone registrar
    ProxyAp = 4,         // access point that relays to external registrars over UPnP
    ConfiguredAp = 5,    // access point with a registrar of its own and the UPnP proxy
};

constexpr uint32 ModeValue(WscMode mode) {
    return static_cast<uint32>(mode);
}

// When a transport of a row is started or stopped.
enum class McWhen : uint8 {
    Always,
    RegistrarWireless,  // REGISTRAR_WIRELESS is set
    UseUpnp,            // USE_UPNP is set
    NoUpnp,             // USE_UPNP is not set
    WlanAsked,          // the session was begun with the WLAN flag
};

struct McTransportStep {
    uint32 type;  // TT_*
    McWhen when;
};

// Up to three transports, taken in order.
struct McTransports {
    McTransportStep steps[3];
    uint32 count;
    const McTransportStep* begin() const { return steps; }
    const McTransportStep* end() const { return steps + count; }
};

enum class McMachine : uint8 { None, Registrar, Enrollee };

struct McModeRow {
    WscMode mode;
    bool registrar;             // the set-up makes (or keeps) a registrar state machine
    bool enrollee;              // ... and an enrollee
    McMachine routeTo;          // the machine the set-up points the router at
    bool enrolleeAwaitsSwitch;  // after a success the enrollee waits for the switch to mode 5
    bool proxyOnly;             // the UPnP device serves external registrars with no enrollee here
    bool accessPoint;           // the device record says access point
    bool configured;            // the device record's Wi-Fi Protected Setup State: configured
    McTransports setupEarly;    // started by the set-up before the machines' sessions start
    McTransports setup;         // started by the set-up after them
    McTransports session;       // started by its enrollee's session (types 1 and 2)
    McTransports stop;          // monitors stopped when the stack stops
    McTransports onSettings;    // monitors stopped when a registration's settings are taken
    bool operatorSessions;      // the command socket's PINs and the push button begin sessions
    bool uiModeStart;           // after a result or a walk time's end the UI thread starts the
                                // mode again
    bool startUpMarker;         // AM_MODE writes the start-up marker
    bool selectedRegistrar;     // an external registrar's SetSelectedRegistrar is taken
};

namespace mcmodes {
constexpr McTransportStep kEap{TT_EAP, McWhen::Always};
constexpr McTransportStep kWlan{TT_WLAN, McWhen::Always};
constexpr McTransportStep kUpnpDev{TT_UPNP_DEV, McWhen::Always};
constexpr McTransports kNone{{}, 0};
}  // namespace mcmodes

// One row per mode, in the order of their values.
// clang-format off
inline constexpr McModeRow kMcModeTable[] = {
    // The first session starts EAP and the UPnP device, and the WLAN relay when asked; taking
    // a registrar's settings stops EAP and the WLAN relay (the UPnP device stays) and sets up
    // mode 5.
    {WscMode::UnconfiguredAp,
     /*registrar*/ true, /*enrollee*/ true, /*routeTo*/ McMachine::Enrollee,
     /*enrolleeAwaitsSwitch*/ true, /*proxyOnly*/ false,
     /*accessPoint*/ true, /*configured*/ false,
     /*setupEarly*/ mcmodes::kNone,
     /*setup*/      mcmodes::kNone,
     /*session*/    {{mcmodes::kEap, mcmodes::kUpnpDev, {TT_WLAN, McWhen::WlanAsked}}, 3},
     /*stop*/       {{mcmodes::kEap, mcmodes::kUpnpDev, mcmodes::kWlan}, 3},
     /*onSettings*/ {{mcmodes::kEap, mcmodes::kWlan}, 2},
     /*operatorSessions*/ true, /*uiModeStart*/ true, /*startUpMarker*/ true,
     /*selectedRegistrar*/ false},
    // Its session begins from a drive's password.
    {WscMode::Client,
     /*registrar*/ false, /*enrollee*/ true, /*routeTo*/ McMachine::Enrollee,
     /*enrolleeAwaitsSwitch*/ false, /*proxyOnly*/ false,
     /*accessPoint*/ false, /*configured*/ false,
     /*setupEarly*/ mcmodes::kNone,
     /*setup*/      mcmodes::kNone,
     /*session*/    {{{TT_UPNP_DEV, McWhen::UseUpnp}, {TT_EAP, McWhen::NoUpnp}}, 2},
     /*stop*/       {{mcmodes::kUpnpDev, mcmodes::kEap}, 2},
     /*onSettings*/ {{{TT_UPNP_DEV, McWhen::UseUpnp}, {TT_EAP, McWhen::NoUpnp}, mcmodes::kWlan}, 3},
     /*operatorSessions*/ false, /*uiModeStart*/ true, /*startUpMarker*/ false,
     /*selectedRegistrar*/ false},
    {WscMode::Registrar,
     /*registrar*/ true, /*enrollee*/ false, /*routeTo*/ McMachine::Registrar,
     /*enrolleeAwaitsSwitch*/ false, /*proxyOnly*/ false,
     /*accessPoint*/ false, /*configured*/ true,
     /*setupEarly*/ mcmodes::kNone,
     /*setup*/      {{{TT_EAP, McWhen::RegistrarWireless}, {TT_WLAN, McWhen::RegistrarWireless},
                      {TT_UPNP_CP, McWhen::UseUpnp}}, 3},
     /*session*/    mcmodes::kNone,
     /*stop*/       {{{TT_EAP, McWhen::RegistrarWireless}, {TT_WLAN, McWhen::RegistrarWireless},
                      {TT_UPNP_CP, McWhen::UseUpnp}}, 3},
     /*onSettings*/ mcmodes::kNone,
     /*operatorSessions*/ false, /*uiModeStart*/ true, /*startUpMarker*/ false,
     /*selectedRegistrar*/ false},
    // Its stop leaves the WLAN relay running.
    {WscMode::ProxyAp,
     /*registrar*/ true, /*enrollee*/ false, /*routeTo*/ McMachine::Registrar,
     /*enrolleeAwaitsSwitch*/ false, /*proxyOnly*/ true,
     /*accessPoint*/ true, /*configured*/ true,
     /*setupEarly*/ mcmodes::kNone,
     /*setup*/      {{mcmodes::kEap, mcmodes::kUpnpDev, mcmodes::kWlan}, 3},
     /*session*/    mcmodes::kNone,
     /*stop*/       {{mcmodes::kEap, mcmodes::kUpnpDev}, 2},
     /*onSettings*/ mcmodes::kNone,
     /*operatorSessions*/ false, /*uiModeStart*/ false, /*startUpMarker*/ false,
     /*selectedRegistrar*/ true},
    // No UPnP device of its own: one kept from mode 1 stays. An external registrar's settings
    // are taken as in mode 1.
    {WscMode::ConfiguredAp,
     /*registrar*/ true, /*enrollee*/ true, /*routeTo*/ McMachine::Enrollee,
     /*enrolleeAwaitsSwitch*/ false, /*proxyOnly*/ false,
     /*accessPoint*/ true, /*configured*/ true,
     /*setupEarly*/ {{mcmodes::kWlan}, 1},
     /*setup*/      {{mcmodes::kEap}, 1},
     /*session*/    mcmodes::kNone,
     /*stop*/       {{mcmodes::kEap, mcmodes::kUpnpDev, mcmodes::kWlan}, 3},
     /*onSettings*/ {{mcmodes::kEap, mcmodes::kWlan}, 2},
     /*operatorSessions*/ true, /*uiModeStart*/ true, /*startUpMarker*/ true,
     /*selectedRegistrar*/ true},
};
// clang-format on

constexpr bool McModeTableInOrder() {
    for (uint32 i = 0; i < sizeof(kMcModeTable) / sizeof(kMcModeTable[0]); i++)
        if (ModeValue(kMcModeTable[i].mode) != i + 1) return false;
    return true;
}
static_assert(McModeTableInOrder(), "row i of the mode table is mode i + 1");

// The row of a configured mode; null for a value outside 1..5.
inline const McModeRow* McModeRowOf(uint32 mode) {
    const size_t n = sizeof(kMcModeTable) / sizeof(kMcModeTable[0]);
    if (mode < 1 || mode > n) return nullptr;
    return &kMcModeTable[mode - 1];
}

inline const McModeRow& McModeRowOf(WscMode mode) {
    return kMcModeTable[ModeValue(mode) - 1];
}

// The mode of a configured value; false for a value outside 1..5.
inline bool McModeOf(uint32 value, WscMode* mode) {
    const McModeRow* row = McModeRowOf(value);
    if (!row) return false;
    *mode = row->mode;
    return true;
}

inline bool IsMode(uint32 value, WscMode mode) {
    return value == ModeValue(mode);
}
