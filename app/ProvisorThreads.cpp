// The application's threads and what each does with one message.
#include <errno.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "app/AppOutput.h"
#include "app/HostIntegration.h"
#include "app/Provisor.h"
#include "app/ProvisorMc.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "mastercontrol/MC.h"
#include "mastercontrol/McModes.h"
#include "platform/HostPaths.h"
#include "platform/PushButton.h"
#include "transport/TransportBase.h"

#ifndef WPS_PLACEHOLDER_PASSPHRASE
#error "WPS_PLACEHOLDER_PASSPHRASE comes from the app build settings"
#endif

CWscQueue* g_cbQueue = nullptr;
CWscQueue* g_uiQueue = nullptr;
std::atomic<uint32> g_mode{0};
std::atomic<bool> g_usbKey{false};
std::atomic<bool> g_useUpnp{false};
std::atomic<bool> g_idle{true};
std::atomic<bool> g_daemonRestarted{false};

namespace {

// The placeholder network the supplicant joins until the real settings are known.
const char kPlaceholderSsid[] = "JunkAP";
const char kPlaceholderPassphrase[] = WPS_PLACEHOLDER_PASSPHRASE;
const char kPushButtonPin[] = "00000000";
const char kApRegistrarSsid[] = "WscconfAP2";
constexpr size_t kCommandMax = 49;
// UI message types that are modes: the sessions of the access point before and after it is
// configured, and the client's.
constexpr uint32 kUiAp = ModeValue(WscMode::UnconfiguredAp);
constexpr uint32 kUiClient = ModeValue(WscMode::Client);
constexpr uint32 kUiApRegistrar = ModeValue(WscMode::ConfiguredAp);

// Statically initialised and never destroyed, so the threads that nothing joins may still
// take them while the process ends.
pthread_mutex_t s_queueLock = PTHREAD_MUTEX_INITIALIZER;  // g_cbQueue, g_uiQueue
pthread_rwlock_t s_mcLock = PTHREAD_RWLOCK_INITIALIZER;   // s_mc
CProvisorMc* s_mc = nullptr;

class CQueueLock {
public:
    CQueueLock() { pthread_mutex_lock(&s_queueLock); }
    ~CQueueLock() { pthread_mutex_unlock(&s_queueLock); }
    CQueueLock(const CQueueLock&) = delete;
    CQueueLock& operator=(const CQueueLock&) = delete;
};

// Holds the MC in use: SetMc waits until every such hold has ended.
class CMcUse {
public:
    CMcUse() { pthread_rwlock_rdlock(&s_mcLock); }
    ~CMcUse() { pthread_rwlock_unlock(&s_mcLock); }
    CMcUse(const CMcUse&) = delete;
    CMcUse& operator=(const CMcUse&) = delete;
    CProvisorMc* Get() const { return s_mc; }
};

// At most the first 8 characters of `text`, NUL-terminated.
void CopyPin(char (&pin)[kUiPinMax + 1], const char* text) {
    const size_t n = text ? strnlen(text, kUiPinMax) : 0;
    std::memcpy(pin, text ? text : "", n);
    pin[n] = '\0';
}

// A PIN is 4 to 8 decimal digits.
bool IsPinText(const char* text) {
    const size_t n = strnlen(text, kUiPinMax + 1);
    if (n < 4 || n > kUiPinMax) return false;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

void UiMessageFree(void* p) {
    UiMessage* m = static_cast<UiMessage*>(p);
    OPENSSL_cleanse(m->pin, sizeof(m->pin));
    delete m;
}

// Takes a queue away from its producers, then frees it with what is still queued.
void RetireQueue(CWscQueue** slot) {
    CWscQueue* q = nullptr;
    {
        CQueueLock lock;
        q = *slot;
        *slot = nullptr;
    }
    if (!q) return;
    q->Deinit();
    delete q;
}

void SendModeStart(uint32 mode) {
    const McModeRow* row = McModeRowOf(mode);
    if (row && row->uiModeStart) PostUiMessage(mode, UI_MODE_START);
}

void StartWalkTime() {
    g_idle = false;
    McStartWalkTime();
    TransportMsg* wake = TransportMsgCreate(AM_DEADLINE_BEGUN, nullptr, 0);
    if (wake) Provisor::MainCallback(wake, nullptr);
}

void PrintBanner(uint32 mode) {
    static const char* const kBanners[] = {
        nullptr,
        "\n******* MODE: Access Point *******",
        "\n******* MODE: Client *******",
        "\n******* MODE: Registrar *******",
        "\n******* MODE: AP with UPnP Proxy *******",
        "\n******* MODE: AP with built-in Registrar and UPnP Proxy *******",
    };
    AppPrint(kBanners[mode]);
}

void HandleMode(const TransportMsg* msg) {
    AmMode m;
    if (!AmReadMode(msg, &m)) return;
    g_usbKey = m.usbKey != 0;
    g_useUpnp = m.useUpnp != 0;
    const McModeRow* row = McModeRowOf(m.mode);
    if (!row) {
        AppPrint("******* MODE: Unknown [Error!] *******");
        return;
    }
    g_mode = m.mode;
    PrintBanner(m.mode);
    if (row->mode == WscMode::UnconfiguredAp) OsSleepMs(DurationMs(Duration::AppModePause));
    PostUiMessage(m.mode, UI_MODE_START);
    if (row->startUpMarker) WriteStartUpMarker();
}

void HandleApplyApSettings(const TransportMsg* msg, CProvisorMc* mc) {
    AmApplyApSettings m;
    if (!AmReadApplyApSettings(msg, &m)) return;
    if (!g_daemonRestarted || m.force != AM_NOT_FORCED) {
        const uint16 auth = mc ? mc->GetAuthTypeFlags() : 0;
        const uint16 encr = mc ? mc->GetEncrTypeFlags() : 0;
        const char* key = m.hasKey ? reinterpret_cast<const char*>(m.key) : nullptr;
        uint32 rc = ApplyApSettings(m.ssid, m.keyMgmt, key, m.hasKey ? m.keyLen : 0, auth, encr);
        if (rc == RES_SUCCESS && RestartApDaemon(true)) g_daemonRestarted = true;
    }
    OPENSSL_cleanse(m.key, sizeof(m.key));
}

void HandleSupplicantConfig(const TransportMsg* msg) {
    AmSupplicantConfig m;
    if (!AmReadSupplicantConfig(msg, &m)) return;
    const char* key = reinterpret_cast<const char*>(m.key);
    const char* identity = m.useEap ? m.identity : nullptr;
    WriteSupplicantConfig(m.ssid, m.keyMgmt, key, m.keyLen, identity, m.useEap != 0);
    if (!g_supplicantRunning)
        StartSupplicant(m.ssid, m.keyMgmt, key, m.keyLen, identity, m.useEap != 0);
    else
        RunWpaCli("RECONFIGURE");
    OPENSSL_cleanse(m.key, sizeof(m.key));
}

// The plain restart message carries its force flag where the settings message has it.
bool RestartForced(const TransportMsg* msg) {
    uint8 force = 0;
    return AmReadForce(msg, &force) && force != AM_NOT_FORCED;
}

void UiWhileIdleApMode(const UiMessage& msg, CProvisorMc* mc) {
    switch (msg.action) {
        case UI_PIN_ENTERED:
            StartWalkTime();
            if (mc) mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_NO_WLAN, PWD_ID_PIN);
            AppPrint("Waiting for Registrar to connect...");
            break;
        case UI_UFD_PIN_WRITE:
            if (mc) mc->RequestUfdPinWrite();
            AppPrint("=====>Insert USB key now...");
            AppPrint("Waiting for Registrar to connect...");
            break;
        case UI_PUSH_BUTTON:
            AppPrint("Waiting for Client to connect...");
            StartWalkTime();
            if (mc)
                mc->BeginSession(MC_SESSION_AP_ENROLLEE, kPushButtonPin, MC_NO_WLAN,
                                 PWD_ID_PUSH_BUTTON);
            AppPrint("Waiting for Registrar to connect...");
            break;
        case UI_UFD_WRITE:
        case 5:
            AppPrint("Waiting for Registrar to connect...");
            break;
        case UI_AP_REGISTRAR_PIN: {
            StartWalkTime();
            if (mc && mc->PrepareRegistrarCredential(kApRegistrarSsid) == RES_SUCCESS) {
                const bool pbc = std::strcmp(msg.pin, kPushButtonPin) == 0;
                mc->BeginSession(MC_SESSION_AP_REGISTRAR, msg.pin, MC_WLAN,
                                 pbc ? PWD_ID_PUSH_BUTTON : PWD_ID_PIN);
            }
            // Said once the registrar holds the PIN: a station that connects on this line
            // must find it there, not be answered with M2D.
            AppPrint("Waiting for Client to connect...");
            AppPrint("Waiting for Registrar to connect...");
            break;
        }
        default:
            break;
    }
}

void UiWhileIdleRegistrarMode(const UiMessage& msg, CProvisorMc* mc) {
    switch (msg.action) {
        case UI_PIN_ENTERED: {
            std::string pin;
            const char* taken;
            if (mc && mc->IsPinPending()) {
                taken = "\n pin already entered, maybe through USB ";
                mc->GetDevicePin(&pin);
                mc->ClearPinPending();
            } else if (msg.pin[0] == '\0') {
                AppPrint("\n wrong pin ");
                return;
            } else {
                taken = "\n pin entered ";
                pin = msg.pin;
            }
            StartWalkTime();
            if (mc) mc->BeginSession(MC_SESSION_REGISTRAR, pin.c_str(), MC_WLAN, PWD_ID_PIN);
            if (!pin.empty()) OPENSSL_cleanse(&pin[0], pin.size());
            // The PIN is acknowledged only once the registrar holds it: a station that
            // connects on these lines must be served, not answered with M2D.
            AppPrint(taken);
            AppPrint("Waiting for Client to connect...");
            break;
        }
        case UI_UFD_PIN_WRITE:
            if (mc) mc->RequestUfdPinWrite();
            AppPrint("=====>Insert USB key now...");
            break;
        case UI_PUSH_BUTTON:
            StartWalkTime();
            if (mc)
                mc->BeginSession(MC_SESSION_REGISTRAR, kPushButtonPin, MC_WLAN, PWD_ID_PUSH_BUTTON);
            AppPrint("Waiting for Client to connect...");  // the button's PIN is in place
            break;
        case UI_UFD_WRITE:
            if (mc) mc->RequestUfdWrite();
            AppPrint("=====>Insert USB key now...");
            break;
        default:
            break;
    }
}

void UiModeStart(const UiMessage& msg, CProvisorMc* mc) {
    if (g_cancelFlag) {
        g_idle = true;
        g_cancelFlag = 0;
        if (mc) mc->SetSessionActive(false);
    }
    switch (msg.type) {
        case kUiAp:
            if (g_usbKey) {
                if (mc) mc->RequestUfdWrite();
                if (mc) mc->RequestUfdRead();
                AppPrint("=====>Insert USB Key if available...");
            }
            if (!g_daemonRestarted && mc)
                mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_WLAN, PWD_ID_PIN);
            break;
        case kUiClient:
            // A client begins its session only from a drive: ask for it to be read.
            if (g_usbKey) {
                if (mc) mc->RequestUfdRead();
                AppPrint("=====>Insert USB Key if available...");
            }
            break;
        case kUiApRegistrar:
            if (mc) mc->BeginSession(MC_SESSION_REGISTRAR, "", MC_WLAN, PWD_ID_PIN);
            if (g_usbKey) {
                if (mc) mc->RequestUfdRead();
                AppPrint("=====>Insert USB Key if available...");
            }
            break;
        case UI_ENROLLEE_REQUEST:
            AppPrint("An Enrollee is requesting permission to connect.");
            break;
        default:
            break;
    }
}

}  // namespace

CommandAction ParseCommand(const char* text, uint32 mode) {
    CommandAction a;
    if (std::strcmp(text, "quit") == 0) {
        a.kind = CommandAction::QUIT;
    } else if (strcasecmp(text, "ApLock") == 0) {
        a.kind = CommandAction::AP_LOCK;
    } else if (strcasecmp(text, "ApUnLock") == 0) {
        a.kind = CommandAction::AP_UNLOCK;
    } else if (strcasecmp(text, "ApStatus") == 0) {
        a.kind = CommandAction::AP_STATUS;
    } else if (strcasecmp(text, "Cancel") == 0) {
        a.kind = CommandAction::CANCEL;
    } else if (McModeRowOf(mode) && McModeRowOf(mode)->operatorSessions) {
        a.kind = CommandAction::UI;
        a.ui.type = mode;
        if (mode == kUiAp) {
            a.ui.action = std::strcmp(text, "aaaaaaaa") == 0 ? UI_MODE_START : UI_AP_REGISTRAR_PIN;
        } else if (std::strcmp(text, "aaaaaaaa") == 0) {
            a.ui.action = UI_UFD_WRITE;
        } else if (std::strcmp(text, "bbbbbbbb") == 0) {
            a.ui.action = UI_UFD_PIN_WRITE;
        } else if (IsPinText(text)) {
            a.ui.action = UI_PIN_ENTERED;
        } else {
            // Not a PIN: it must not become a session's password.
            a = CommandAction();
            a.kind = CommandAction::NOT_A_PIN;
            return a;
        }
        CopyPin(a.ui.pin, text);
        a.ui.pinLen = static_cast<uint32>(std::strlen(text));
    }
    return a;
}

bool PostUiMessage(uint32 type, uint32 action, const char* pin, uint32 pinLen) {
    UiMessage* m = new (std::nothrow) UiMessage();
    if (!m) return false;
    m->type = type;
    m->action = action;
    CopyPin(m->pin, pin);
    m->pinLen = pinLen;
    CQueueLock lock;
    if (!g_uiQueue ||
        g_uiQueue->Enqueue(sizeof(UiMessage), QUEUE_KIND_UI, m, UiMessageFree) != RES_SUCCESS) {
        UiMessageFree(m);
        return false;
    }
    return true;
}

uint32 KILLUIThread() {
    AppPrint("KILLUIThread Called");
    return PostUiMessage(UI_QUIT, UI_MODE_START) ? RES_SUCCESS : RES_QUEUE_STATE;
}

uint32 Provisor::MainCallback(void* msg, void* cookie) {
    if (!msg) return RES_INVALID_PARAM;
    CQueueLock lock;
    if (!g_cbQueue) {
        TransportMsgFree(msg);
        return RES_QUEUE_STATE;
    }
    uint32 rc = g_cbQueue->Enqueue(MC_QUEUE_DECLARED_SIZE, QUEUE_KIND_APP, msg, TransportMsgFree);
    if (rc != RES_SUCCESS) TransportMsgFree(msg);
    return rc;
}

uint32 Provisor::KillCallbackThread() {
    TransportMsg* msg = AmCreateEmpty(AM_QUIT);
    if (!msg) return RES_OUT_OF_MEMORY;
    return MainCallback(msg, nullptr);
}

void Provisor::SetMc(CProvisorMc* mc) {
    pthread_rwlock_wrlock(&s_mcLock);
    s_mc = mc;
    pthread_rwlock_unlock(&s_mcLock);
}

void Provisor::HandleAppMessage(const TransportMsg* msg, CProvisorMc* mc) {
    switch (msg->type) {
        case AM_PRINT:
            AppPrint(AmReadText(msg).c_str());
            break;
        case AM_APPLY_AP_SETTINGS:
            HandleApplyApSettings(msg, mc);
            break;
        case AM_DAEMON_RESTART_CLEAR:
            g_daemonRestarted = false;
            break;
        case AM_SUPPLICANT_PLACEHOLDER:
            StartSupplicant(kPlaceholderSsid, "WPA-PSK", kPlaceholderPassphrase,
                            static_cast<uint32>(std::strlen(kPlaceholderPassphrase)), nullptr,
                            false);
            break;
        case AM_SUPPLICANT_CONFIG:
            HandleSupplicantConfig(msg);
            break;
        case AM_SUPPLICANT_STOP:
            if (g_supplicantRunning) {
                RunWpaCli("TERMINATE");
                g_supplicantRunning = false;
            }
            break;
        case AM_MODE:
            HandleMode(msg);
            break;
        case AM_RESULT: {
            uint8 success = 0;
            if (!AmReadResult(msg, &success)) break;
            AppPrint(success == 1 ? "WSC registration protocol successfully completed"
                                  : "WSC registration protocol did not successfully complete");
            g_idle = true;
            SendModeStart(g_mode);
            break;
        }
        case AM_ENROLLEE_REQUEST:
            PostUiMessage(UI_ENROLLEE_REQUEST, UI_MODE_START);
            break;
        case AM_PROMPT_REGISTRAR:
        case AM_PROMPT_REGISTRAR_PIN:
            PostUiMessage(kUiApRegistrar, UI_PIN_ENTERED);
            break;
        case AM_PROMPT_AP:
            PostUiMessage(kUiAp, UI_PIN_ENTERED);
            break;
        case AM_RESTART_AP_DAEMON:
            if ((!g_daemonRestarted || RestartForced(msg)) && RestartApDaemon(false))
                g_daemonRestarted = true;
            break;
        case AM_PRINT_OWNED:
            AppPrint("Main Recvd Msg");
            AppPrint(AmReadText(msg).c_str());
            break;
        default:
            break;  // AM_PEER_TEXT among them
    }
}

void Provisor::HandleUiMessage(const UiMessage& msg, CProvisorMc* mc) {
    if (msg.action == UI_MODE_START) {
        UiModeStart(msg, mc);
        return;
    }
    if (!g_idle) {
        const bool extend =
            (msg.type == kUiAp && msg.action == UI_AP_REGISTRAR_PIN) ||
            ((msg.type == kUiAp || msg.type == kUiApRegistrar) && msg.action == UI_PUSH_BUTTON);
        if (extend) {
            StartWalkTime();
            if (mc) mc->SetSessionActive(true);
            return;
        }
        if (msg.type != kUiApRegistrar || msg.action != UI_PIN_ENTERED) return;
        // A registration that has just succeeded ended the walk time before its report
        // reaches this thread: the PIN is for the next one. While a session still runs, it
        // is refused aloud rather than dropped.
        if (!mc || mc->IsSessionActive()) {
            AppPrint("PIN refused: a registration session is running");
            return;
        }
        g_idle = true;
    }
    if (msg.type == kUiAp)
        UiWhileIdleApMode(msg, mc);
    else if (msg.type == kUiApRegistrar)
        UiWhileIdleRegistrarMode(msg, mc);
}

void Provisor::CheckTimers(bool timedOut, CProvisorMc* mc) {
    if (ApLockLiftExpired() && mc) mc->RefreshIes();
    if (!timedOut || g_idle) return;
    if (OsMonotonicMs() < g_sessionDeadline.load()) return;
    g_idle = true;
    SendModeStart(g_mode);
}

void Provisor::HandleCommand(const CommandAction& action, CProvisorMc* mc) {
    switch (action.kind) {
        case CommandAction::AP_LOCK:
            ApLockSetState(AP_LOCK_PERMANENT);
            if (mc) mc->RefreshIes();
            break;
        case CommandAction::AP_UNLOCK:
            ApLockSetState(AP_LOCK_OFF);
            if (mc) mc->RefreshIes();
            break;
        case CommandAction::AP_STATUS: {
            const uint32 state = ApLockGetState();
            AppPrint(state == AP_LOCK_TEMPORARY   ? "TEMP-ON"
                     : state == AP_LOCK_PERMANENT ? "PERM-ON"
                                                  : "OFF");
            break;
        }
        case CommandAction::CANCEL:
            g_cancelFlag = 1;
            if (mc) mc->CancelRaised();
            break;
        case CommandAction::UI:
            PostUiMessage(action.ui.type, action.ui.action, action.ui.pin, action.ui.pinLen);
            break;
        case CommandAction::NOT_A_PIN:
            AppPrint("Command refused: not a command, and a PIN is 4 to 8 digits");
            break;
        default:
            break;
    }
}

void Provisor::HandlePushButton() {
    const uint32 mode = g_mode;
    if (mode == kUiAp)
        PostUiMessage(kUiAp, UI_AP_REGISTRAR_PIN, kPushButtonPin, sizeof(kPushButtonPin) - 1);
    else if (mode == kUiApRegistrar)
        PostUiMessage(kUiApRegistrar, UI_PUSH_BUTTON);
}

void* Provisor::CbThreadProc(void* arg) {
    CWscQueue* queue = static_cast<CWscQueue*>(arg);
    for (;;) {
        void* data = nullptr;
        uint32 size = 0;
        // The periodic check serves the walk time and a temporary AP setup lock only: while
        // neither runs the thread sleeps until a message comes. Both begin with a message here
        // (StartWalkTime's, the lock's report), so a wait without time-out never misses one.
        const bool deadline = !g_idle || ApLockGetState() == AP_LOCK_TEMPORARY;
        const uint32 rc = queue->DequeueMs(
            &size, QUEUE_KIND_APP, deadline ? DurationMs(Duration::AppCallbackCheck) : 0, &data);
        const bool timedOut = rc == RES_QUEUE_TIMEOUT;
        {
            CMcUse use;
            CheckTimers(timedOut, use.Get());
        }
        if (timedOut) continue;
        if (rc != RES_SUCCESS || !data) break;
        TransportMsg* msg = static_cast<TransportMsg*>(data);
        if (msg->type == AM_QUIT) {
            TransportMsgFree(msg);
            break;
        }
        {
            CMcUse use;
            HandleAppMessage(msg, use.Get());
        }
        TransportMsgFree(msg);
    }
    RetireQueue(&g_cbQueue);
    return nullptr;
}

void* Provisor::UiThreadProc(void* arg) {
    CWscQueue* queue = static_cast<CWscQueue*>(arg);
    for (;;) {
        void* data = nullptr;
        uint32 size = 0;
        if (queue->Dequeue(&size, QUEUE_KIND_UI, 0, &data) != RES_SUCCESS || !data) break;
        UiMessage* msg = static_cast<UiMessage*>(data);
        if (msg->type == UI_QUIT) {
            UiMessageFree(msg);
            break;
        }
        {
            CMcUse use;
            HandleUiMessage(*msg, use.Get());
        }
        UiMessageFree(msg);
    }
    RetireQueue(&g_uiQueue);
    return nullptr;
}

void* Provisor::PushButtonThreadProc(void*) {
    CPushButton& button = PlatformPushButton();
    if (!button.Open()) return nullptr;
    while (button.WaitPress()) HandlePushButton();
    return nullptr;
}

void* Provisor::PinThreadProc(void*) {
    int sock = OsUdpOpen();
    if (sock < 0) return nullptr;
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0 ||
        OsUdpBind(sock, HostPaths().commandPort) < 0) {
        OsSocketClose(sock);
        return nullptr;
    }
    if (IsApLockFilePresent()) {
        ApLockSetState(AP_LOCK_PERMANENT);
        AppPrint("###ApLock###");
    } else {
        ApLockSetState(AP_LOCK_OFF);
        AppPrint("###ApUnLock###");
    }
    for (;;) {
        char text[kCommandMax + 1];
        struct sockaddr_in from;
        socklen_t fromLen = sizeof(from);
        ssize_t n =
            recvfrom(sock, text, kCommandMax, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Only the local host may arm a PIN, lift the lock or cancel sessions.
        if (fromLen < sizeof(from) || from.sin_family != AF_INET ||
            ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK)
            continue;
        text[n] = '\0';
        CommandAction action = ParseCommand(text, g_mode);
        OPENSSL_cleanse(text, sizeof(text));
        if (action.kind == CommandAction::QUIT) {
            // The daemon ends as after a start failure: the UI thread first, then main
            // stops the stack and releases everything.
            KILLUIThread();
            break;
        }
        {
            CMcUse use;
            HandleCommand(action, use.Get());
        }
        OPENSSL_cleanse(action.ui.pin, sizeof(action.ui.pin));
    }
    OsSocketClose(sock);
    return nullptr;
}
