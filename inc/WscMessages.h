#pragma once
// Every message and queue identifier the daemon's threads pass each other, in one place below
// every layer that uses them: transport messages and transport types, queue kinds, the
// application's messages and the UI thread's messages. The values are fixed; only the
// layouts and the code that handles each stay with their owners.
#include "inc/WscTypes.h"

// Message types carried in TransportMsg::type.
enum : uint32 {
    MT_QUIT = 0,
    MT_UFD_DATA = 1,
    MT_PEER_STRING = 2,
    MT_EAP_DATA = 3,
    MT_WLAN_BEACON = 4,
    MT_WLAN_PROBE_REQUEST = 5,
    MT_WLAN_PROBE_RESPONSE = 6,
    MT_IP_DATA = 0x13,
    MT_SM_RESULT = 0x14,
    MT_SM_ABORT = 0x15,
    MT_UFD_MOUNTED = 0x16,
    MT_UFD_REMOVED = 0x17,
    MT_UPNP_CP_DATA = 0x1b,
    MT_UPNP_DEV_DATA = 0x1c,
    MT_UPNP_SET_SELECTED_REGISTRAR = 0x1d,
    MT_WALK_TIMEOUT = 0x1f,
    MT_EAP_IDENTITY = 0x20,
};

// Transport types: how the router, the state machines and the MC name a transport; type i is
// entry i - 1 of the router's table. 4 and 5 have no class.
enum : uint32 {
    TT_UFD = 1,
    TT_EAP = 2,
    TT_WLAN = 3,
    TT_IP = 6,
    TT_UPNP_CP = 7,
    TT_UPNP_DEV = 8,
    TT_MAX = 8,
};

// Queue kinds of CWscQueue: 3 is always g_mc_q, whatever object the call is made on.
enum : uint32 {
    QUEUE_KIND_APP = 1,
    QUEUE_KIND_UI = 2,
    QUEUE_KIND_MC = 3,
    QUEUE_KIND_SM = 4,
    QUEUE_KIND_ROUTER = 5,
};

// Application messages: the MC's reports to the application's callback (layouts in
// mastercontrol/MC.h).
enum : uint32 {
    AM_QUIT = 0,
    AM_PRINT = 8,
    AM_APPLY_AP_SETTINGS = 9,
    AM_SUPPLICANT_PLACEHOLDER = 11,
    AM_SUPPLICANT_CONFIG = 12,
    AM_MODE = 14,
    AM_PEER_TEXT = 16,
    AM_RESULT = 17,
    AM_ENROLLEE_REQUEST = 18,
    AM_PROMPT_REGISTRAR = 24,      // a PIN from a drive is pending
    AM_PROMPT_AP = 25,             // a device password was written to a drive
    AM_PROMPT_REGISTRAR_PIN = 26,  // a registrar-specified PIN was written to a drive
    AM_PRINT_OWNED = 33,
};

// Types only the application sends itself, on the same queue.
enum : uint32 {
    AM_DAEMON_RESTART_CLEAR = 10,  // the access-point daemon may be restarted again
    AM_SUPPLICANT_STOP = 13,       // end the supplicant
    AM_RESTART_AP_DAEMON = 30,     // AM_APPLY_AP_SETTINGS' layout; only its force flag is read
    AM_DEADLINE_BEGUN = 40,        // a walk time began: the callback thread's wait times out again
};

// UiMessage types (otherwise a configured mode 1 to 5) and actions.
enum : uint32 {
    UI_QUIT = 0,
    UI_ENROLLEE_REQUEST = 6,
};
enum : uint32 {
    UI_MODE_START = 0,
    UI_PIN_ENTERED = 1,
    UI_UFD_PIN_WRITE = 2,
    UI_PUSH_BUTTON = 3,
    UI_UFD_WRITE = 4,
    UI_AP_REGISTRAR_PIN = 6,
};
