// Sessions: their beginning, the station's EAP identity, the machines' results, the walk
// timer, the status files, the driver indications, the switch from mode 1 to mode 5 and the
// settings records the registrar and the enrollee hand out.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "aplock/ApLock.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "mastercontrol/MC.h"
#include "mastercontrol/MCText.h"
#include "platform/DriverRequest.h"
#include "platform/HostPaths.h"
#include "regprot/RegProt.h"
#include "regprot/Settings.h"
#include "statemachine/EnrolleeSM.h"
#include "statemachine/RegistrarSM.h"
#include "transport/TransportRouter.h"

namespace {

const char kRegistrarIdentity[] = "WFA-SimpleConfig-Registrar-1-0";
const uint32 kRegistrarIdentityCompare = 28;
const char kEnrolleeIdentity[] = "WFA-SimpleConfig-Enrollee-1-0";
const char kLockedText[] = "AP Setup is Lock::External Registrar Configuration not allowed";
const uint32 kMacTextLen = 17;
const uint32 kMaxHexKeyBytes = 32;
const uint16 kEncrWep = 0x0002;  // a WEP key doubled to hex still fits the 64-byte key

void PostToMachine(CStateMachine* sm, uint32 type, const uint8* data, uint32 length) {
    if (!sm) return;
    TransportMsg* msg = TransportMsgCreate(type, data, length);
    if (msg) CStateMachine::PostToSm(msg, sm);
}

// True when the file at `path` holds exactly `text`.
bool FileHolds(const char* path, const char* text, size_t length) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[64];
    ssize_t n = -1;
    if (length < sizeof(buf)) {
        do n = read(fd, buf, sizeof(buf));
        while (n < 0 && errno == EINTR);
    }
    close(fd);
    return n >= 0 && static_cast<size_t>(n) == length && memcmp(buf, text, length) == 0;
}

// What this process last wrote to each small file. Text that differs from it is written
// without reading the file first: the status changes at every step of a session.
bool SameAsLastWritten(const std::string& path, const char* text) {
    static std::mutex lock;
    static std::map<std::string, std::string> last;
    std::lock_guard<std::mutex> g(lock);
    std::string& held = last[path];
    if (held == text) return true;
    held = text;
    return false;
}

// Replaces a small file whole: a temporary beside it, written, renamed over it. A file that
// already holds the text is left as it is: the rename is most of the cost.
void WriteSmallFile(const std::string& path, const char* text) {
    const size_t length = strlen(text);
    if (SameAsLastWritten(path, text) && FileHolds(path.c_str(), text, length)) return;
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    bool ok = true;
    for (size_t done = 0; ok && done < length;) {
        ssize_t n = write(fd, text + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// A MAC text from the radio side as it may be printed: anything but a hex digit or a colon
// becomes '?', so the line cannot be broken or forged.
std::string SafeMacText(std::string text) {
    for (char& c : text)
        if (!isxdigit(static_cast<unsigned char>(c)) && c != ':') c = '?';
    return text;
}

std::string AttrText(const uint8* value, uint16 length) {
    if (!value) return std::string();
    return std::string(reinterpret_cast<const char*>(value), length);
}

}  // namespace

int WriteWpsStatusFile(int value) {
    char text[16];
    snprintf(text, sizeof(text), "%d\n", value);
    WriteSmallFile(HostPaths().wpsStatus, text);
    if (value == WPS_STATUS_SUCCESS) WriteSmallFile(HostPaths().wpsSuccess, text);
    return 0;
}

int SendDriverIndication(const DriverIndication& indication) {
    return SendDriverIndication(indication.a, indication.b, indication.c);
}

int SendDriverIndication(uint32 a, uint32 b, uint32 c) {
    printf("************* SEND_IOCTL_CALLED ***************************\n");
    fflush(stdout);
    uint8 value = (c >= 1 && c <= 4) ? static_cast<uint8>(c) : 5;
    return PlatformDriverRequest().Indicate(HostPaths().wlanInterface.c_str(), a, b, value);
}

bool BinToHex(char* dest, uint32 destSize, const uint8* data, uint32 length) {
    if (!dest || !destSize) return false;
    dest[0] = '\0';
    if (length > (destSize - 1) / 2 || (length && !data)) return false;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32 i = 0; i < length; i++) {
        dest[2 * i] = kDigits[data[i] >> 4];
        dest[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    dest[2 * length] = '\0';
    return true;
}

// ---- Beginning a session ------------------------------------------------------------------

uint32 MC::BeginSession(uint32 type, const char* pin, uint8 wlan, uint16 devicePasswordId) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    CMutexLock g(m_lock);
    if (!m_stackStarted) return RES_NOT_INITIALIZED;
    return BeginSessionLocked(type, pin, wlan, devicePasswordId);
}

uint32 MC::BeginSessionLocked(uint32 type, const char* pin, uint8 wlan, uint16 id,
                              const uint8* mac) {
    CSecretCopy pinCopy =
        pin ? CSecretCopy(pin, static_cast<uint32>(strlen(pin))) : info->GetDevicePin();
    const uint8* pinData = reinterpret_cast<const uint8*>(pinCopy.Data());
    uint32 pinLen = pinCopy.Length();
    uint32 rc;

    switch (type) {
        case MC_SESSION_AP_ENROLLEE: {
            if (!mp_enrSM) return RES_NOT_INITIALIZED;
            if (!pinLen) return RES_SYSTEM_ERROR;
            if (info->SetDevicePwdId(id) == RES_SUCCESS)
                mp_enrSM->SetLocalInfo(info->GetDeviceRecord());
            auto old = std::move(mp_m7ApSettings);
            mp_m7ApSettings = BuildM7ApSettings();
            mp_enrSM->Start(nullptr, nullptr, mp_m7ApSettings.get(), pinData, pinLen);
            old.reset();
            rc = StartTransports(McModeRowOf(WscMode::UnconfiguredAp).session, wlan);
            if (rc != RES_SUCCESS) return rc;
            SendApplyApSettings(AM_NOT_FORCED, AM_NO_KEY);
            if (wlan) {
                PauseUnlocked(DurationMs(Duration::WlanPause));
                SendBeaconIe(IE_UNCONFIGURED, IE_NO_REGISTRAR);
                SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_UNCONFIGURED, IE_NO_REGISTRAR);
            }
            return RES_SUCCESS;
        }
        case MC_SESSION_CLIENT: {
            if (!mp_enrSM) return RES_NOT_INITIALIZED;
            if (!pinLen) return RES_SYSTEM_ERROR;
            if (info->SetDevicePwdId(id) == RES_SUCCESS)
                mp_enrSM->SetLocalInfo(info->GetDeviceRecord());
            SendToApp(AmCreateEmpty(AM_SUPPLICANT_PLACEHOLDER));
            PauseUnlocked(DurationMs(Duration::McShortPause));
            if (!mp_enrSM) return RES_NOT_INITIALIZED;
            AmSupplicantConfig sc = {};
            std::string ssid = info->GetSsid();
            std::string keyMgmt = info->GetKeyMgmt();
            McCopyText(sc.ssid, sizeof(sc.ssid), ssid.c_str());
            McCopyText(sc.keyMgmt, sizeof(sc.keyMgmt), keyMgmt.c_str());
            McCopyText(sc.identity, sizeof(sc.identity), kEnrolleeIdentity);
            sc.useEap = 1;
            SendToApp(AmCreateSupplicantConfig(sc));
            mp_enrSM->Start(nullptr, nullptr, nullptr, pinData, pinLen);
            mp_m7StaSettings.reset();
            return StartTransports(McModeRowOf(WscMode::Client).session);
        }
        case MC_SESSION_REGISTRAR:
        case MC_SESSION_AP_REGISTRAR: {
            if (!mp_regSM) return RES_NOT_INITIALIZED;
            if (info->SetDevicePwdId(id) == RES_SUCCESS)
                mp_regSM->SetLocalInfo(info->GetDeviceRecord());
            if (pinLen) {
                mp_regSM->SetDevicePassword(pinData, pinLen);
                m_pinSet = 1;
            } else {
                if (!m_pinSet) mp_regSM->SetDevicePassword(nullptr, 0);
                return RES_SUCCESS;
            }
            uint16 pwdId = info->GetDevicePwdId();
            uint16 methods = info->GetConfigMethods();
            SendBeaconIe(IE_CONFIGURED, IE_REGISTRAR_SELECTED, pwdId, methods);
            SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_CONFIGURED, IE_REGISTRAR_SELECTED, pwdId,
                                methods);
            WriteWpsStatusFile(WPS_STATUS_STARTED);
            SendDriverIndication(kIndicateSessionBegun);
            SetSessionActive(1);
            if (StartWalkTimer()) {
                PauseUnlocked(DurationMs(Duration::WalkStartPause));
                if (type == MC_SESSION_AP_REGISTRAR) m_registrarSessionArmed = 1;
            }
            if (mp_regSM) mp_regSM->BlockLocalRegistrar(0);
            return RES_SUCCESS;
        }
        case MC_SESSION_ER_ENROLLEE:
            if (!mp_enrSM) return RES_NOT_INITIALIZED;
            if (!pinLen) return RES_SYSTEM_ERROR;
            mp_enrSM->Start(nullptr, nullptr, mp_m7ApSettings.get(), pinData, pinLen);
            // With the station's MAC text the session knows whose it is.
            PostToMachine(mp_enrSM.get(), MT_EAP_DATA, mac, mac ? kMacTextLen : 0);
            return RES_SUCCESS;
        default:
            return RES_SUCCESS;
    }
}

// ---- The station's EAP identity -----------------------------------------------------------

void MC::HandleEapIdentity(const TransportMsg* msg) {
    // The MAC text is the fixed head; a shorter report carries nothing to act on.
    if (msg->length < kMacTextLen) return;
    const uint8* mac = TransportMsgData(msg);
    const char* identity = reinterpret_cast<const char*>(mac + kMacTextLen);
    uint32 identityLen = msg->length - kMacTextLen;
    const uint32 mode = info->GetConfiguredMode();
    const std::string station(reinterpret_cast<const char*>(mac), kMacTextLen);

    // While a session runs, another station's identity must not touch it: no new routing,
    // no restart, nothing sent in reply. Its own station's new identity restarts it.
    // A second identity during a session is reported as an overlap, whoever sent it.
    if (m_eapSessionActive) {
        WriteWpsStatusFile(WPS_STATUS_OVERLAP);
        SendDriverIndication(kIndicateOverlap);
    }
    std::string running;
    if (RunningEapStation(&running) && running != station) {
        std::string text = "EAP identity of " + SafeMacText(station) +
                           " dropped: a registration session is running";
        SendToApp(AmCreateText(AM_PRINT, text.c_str()));
        return;
    }
    m_eapSessionActive = 1;

    if (identityLen >= kRegistrarIdentityCompare &&
        memcmp(identity, kRegistrarIdentity, kRegistrarIdentityCompare) == 0) {
        uint32 lock = ApLockGetState();
        RouteTo(mp_enrSM.get());
        if (lock == AP_LOCK_TEMPORARY || lock == AP_LOCK_PERMANENT) {
            PostToMachine(mp_enrSM.get(), MT_SM_ABORT, nullptr, 0);
            SendToApp(AmCreateText(AM_PRINT_OWNED, kLockedText));
            return;
        }
        if (IsMode(mode, WscMode::ConfiguredAp)) {
            NoteEapStation(station);
            BeginSessionLocked(MC_SESSION_ER_ENROLLEE, nullptr, MC_NO_WLAN, PWD_ID_PIN, mac);
        } else if (IsMode(mode, WscMode::UnconfiguredAp)) {
            NoteEapStation(station);
            PostToMachine(mp_enrSM.get(), MT_EAP_DATA, mac, kMacTextLen);
        }
        return;
    }
    // An enrollee meets the registrar only where one serves it; elsewhere (mode 1 without
    // the access point's registrar session, mode 2) the routing stays as it is, so an
    // external registrar's session or the client's is not pointed at an idle machine.
    const bool served = IsMode(mode, WscMode::ConfiguredAp) ||
                        (IsMode(mode, WscMode::UnconfiguredAp) && m_registrarSessionArmed);
    const bool registrarOnly = IsMode(mode, WscMode::Registrar) || IsMode(mode, WscMode::ProxyAp);
    if (mp_regSM && (served || registrarOnly)) RouteTo(mp_regSM.get());
    if (served) {
        NoteEapStation(station);
        PostToMachine(mp_regSM.get(), MT_EAP_DATA, mac, kMacTextLen);
    }
}

bool MC::RunningEapStation(std::string* station) {
    // A machine whose session is under way names its station (none for one over UPnP).
    for (CStateMachine* sm : {static_cast<CStateMachine*>(mp_regSM.get()),
                              static_cast<CStateMachine*>(mp_enrSM.get())}) {
        if (sm && sm->SessionUnderWay(station)) return true;
    }
    // A station just let in whose machine has not sent its first message yet (a registrar
    // waits for the station's M1) holds the session for one watchdog time.
    if (!m_eapStation.empty() && OsMonotonicMs() - m_eapStationSince <
                                     static_cast<uint64_t>(DurationMs(Duration::SessionWatchdog))) {
        *station = m_eapStation;
        return true;
    }
    return false;
}

void MC::NoteEapStation(const std::string& station) {
    m_eapStation = station;
    m_eapStationSince = OsMonotonicMs();
}

// ---- Results ------------------------------------------------------------------------------

void MC::HandleSmResult(TransportMsg* msg) {
    // The records travel with the message: freed with it once handled, on every path.
    SmNotification n;
    if (!SmNotificationRead(msg, &n)) return;
    const bool unconfiguredAp = IsMode(info->GetConfiguredMode(), WscMode::UnconfiguredAp);
    if (!g_cancelFlag.load()) m_cancelAwaiting = 0;

    if (n.event == SM_EVENT_SUCCESS) {
        SetSessionActive(0);
        SendDriverIndication(kIndicateClear);
    }
    if (n.event == SM_EVENT_SUCCESS || n.event == SM_EVENT_FAILURE) {
        uint8 success = n.event == SM_EVENT_SUCCESS;
        if (!success && g_cancelFlag.load()) HandleCancel(n.mode);
        uint32 applied;
        if (unconfiguredAp && n.mode == SM_ROLE_REGISTRAR)
            applied = SwitchToConfiguredAp(success, mp_m8ApSettings.get());
        else
            applied = SwitchToConfiguredAp(success, n.extra);
        if (success && applied != RES_SUCCESS) {
            // The registration ran but its settings could not be taken: that is no success.
            success = 0;
            SendToApp(AmCreateText(AM_PRINT, "The new settings could not be applied"));
        }
        // The access point's own enrollee waits after a success for the switch; whatever
        // became of it (mode 5's set-up started it anew, or it failed), a fresh session is
        // ready for the next external registrar.
        if (mp_enrSM && unconfiguredAp) {
            mp_enrSM->Resume();
            RouteAfterResult();
        }
        SendToApp(AmCreateResult(success));
        m_eapSessionActive = 0;
        m_eapStation.clear();
        if (!success) {
            WriteWpsStatusFile(WPS_STATUS_FAILED);
            SendDriverIndication(kIndicateClear);
            SendDriverIndication(kIndicateFailure);
        } else {
            WriteWpsStatusFile(WPS_STATUS_SUCCESS);
            SendDriverIndication(kIndicateClear);
            SendDriverIndication(kIndicateSuccess);
        }
        return;
    }
    if (n.event == SM_EVENT_M2D_SENT && !m_enrolleePromptShown && n.peer) {
        AmEnrolleeRequest er = {};
        McCopyText(er.deviceName, sizeof(er.deviceName), n.peer->deviceName);
        McCopyText(er.modelNumber, sizeof(er.modelNumber), n.peer->modelNumber);
        McCopyText(er.serialNumber, sizeof(er.serialNumber), n.peer->serialNumber);
        memcpy(er.uuid, n.peer->uuid, sizeof(er.uuid));
        SendToApp(AmCreateEnrolleeRequest(er));
        memcpy(m_lastEnrolleeMac, n.peer->macAddress, sizeof(m_lastEnrolleeMac));
        m_enrolleePromptShown = 1;
    }
}

void MC::HandleCancel(uint32 role) {
    uint32 present =
        (mp_regSM ? uint32(SM_ROLE_REGISTRAR) : 0u) | (mp_enrSM ? uint32(SM_ROLE_ENROLLEE) : 0u);
    if (!m_cancelAwaiting) {
        // The first machine to abort: the cancelled session's PIN goes with it, and every
        // other machine is made to abort now rather than at its next message.
        EmptyRegistrarPassword();
        m_registrarSessionArmed = 0;
        m_cancelAwaiting = present & ~role;
        if (m_cancelAwaiting & SM_ROLE_REGISTRAR)
            PostToMachine(mp_regSM.get(), MT_SM_ABORT, nullptr, 0);
        if (m_cancelAwaiting & SM_ROLE_ENROLLEE)
            PostToMachine(mp_enrSM.get(), MT_SM_ABORT, nullptr, 0);
    } else {
        m_cancelAwaiting &= ~role;
    }
    // Once every machine has aborted the flag has done its work; left set, it would abort
    // every later session.
    if (!m_cancelAwaiting) g_cancelFlag = 0;
}

void MC::EmptyRegistrarPassword() {
    if (mp_regSM) mp_regSM->SetDevicePassword(nullptr, 0);
    m_pinSet = 0;
}

uint32 MC::SwitchToConfiguredAp(uint8 success, SettingsRecord* settings) {
    if (!success) {
        RouteAfterResult();
        return RES_SUCCESS;
    }
    WscMode mode;
    if (!McModeOf(info->GetConfiguredMode(), &mode)) return RES_SUCCESS;
    switch (mode) {
        case WscMode::UnconfiguredAp: {
            const M8ApSettingsRecord* rec = SettingsAs<M8ApSettingsRecord>(settings);
            if (!rec) return RES_SUCCESS;
            return TakeRegistrarApSettings(*rec);
        }
        case WscMode::Client: {
            const CredentialListRecord* rec = SettingsAs<CredentialListRecord>(settings);
            if (!rec || rec->credentials.empty()) return RES_SUCCESS;
            const CredentialRecord& cred = rec->credentials[0];
            AmSupplicantConfig sc = {};
            std::string ssid = AttrText(cred.ssid.m_value, cred.ssid.m_len);
            McCopyText(sc.ssid, sizeof(sc.ssid), ssid.c_str());
            McCopyText(sc.keyMgmt, sizeof(sc.keyMgmt), "WPA-PSK");
            uint32 keyLen = cred.networkKey.m_value ? cred.networkKey.m_len : 0;
            if (keyLen > sizeof(sc.key)) keyLen = sizeof(sc.key);
            if (keyLen) memcpy(sc.key, cred.networkKey.m_value, keyLen);
            sc.keyLen = keyLen;
            SendToApp(AmCreateSupplicantConfig(sc));
            OPENSSL_cleanse(sc.key, sizeof(sc.key));
            mp_m7StaSettings.reset();
            StopTransports(McModeRowOf(mode).onSettings);
            return RES_SUCCESS;
        }
        case WscMode::Registrar:
            m_pinSet = 0;
            RouteAfterResult();
            return RES_SUCCESS;
        case WscMode::ConfiguredAp: {
            // An external registrar that reconfigures the access point: its settings are
            // taken as in mode 1. A station's registration brings none.
            m_pinSet = 0;
            const M8ApSettingsRecord* rec = SettingsAs<M8ApSettingsRecord>(settings);
            if (rec) return TakeRegistrarApSettings(*rec);
            RouteAfterResult();
            return RES_SUCCESS;
        }
        case WscMode::ProxyAp:
            return RES_SUCCESS;
    }
    return RES_SUCCESS;
}

uint32 MC::TakeRegistrarApSettings(const M8ApSettingsRecord& rec) {
    // The transports the switch restarts are those of the mode it leaves (1 or 5).
    const McModeRow* leaving = McModeRowOf(info->GetConfiguredMode());
    // Until mode 5 is set up, messages of the old session find no machine.
    RouteTo(nullptr);
    InfoSnapshot before = TakeInfoSnapshot();
    if (ApplyApSettingsToInfo(rec) != RES_SUCCESS || info->WriteConfigFile() != RES_SUCCESS) {
        // Info goes back to what the file (left whole by its atomic rewrite) holds.
        RestoreInfoSnapshot(before);
        RouteAfterResult();
        return RES_STACK_FAILURE;
    }
    // The current-settings record stays lent to the enrollee until mode 5's set-up
    // has given it the new one.
    if (leaving) StopTransports(leaving->onSettings);
    uint32 rc = info->ReadConfigFile() == RES_SUCCESS ? RES_SUCCESS : RES_STACK_FAILURE;
    try {
        if (rc == RES_SUCCESS && SetupModeStack(info->GetConfiguredMode()) != RES_SUCCESS)
            rc = RES_STACK_FAILURE;
    } catch (...) {
        rc = RES_STACK_FAILURE;
    }
    if (rc != RES_SUCCESS) {
        RouteAfterResult();
        return rc;  // the result is still reported, as a failure
    }
    SendToApp(AmCreateMode(
        AmMode{ModeValue(WscMode::ConfiguredAp), info->GetUsbKey(), info->GetUseUpnp()}));
    return RES_SUCCESS;
}

MC::InfoSnapshot MC::TakeInfoSnapshot() {
    InfoSnapshot snap;
    snap.ssid = info->GetSsid();
    snap.keyMgmt = info->GetKeyMgmt();
    snap.key = info->GetNwKey();
    snap.authTypeFlags = info->GetAuthTypeFlags();
    snap.encrTypeFlags = info->GetEncrTypeFlags();
    snap.mode = info->GetConfiguredMode();
    return snap;
}

void MC::RestoreInfoSnapshot(const InfoSnapshot& snap) {
    info->SetSsid(snap.ssid.c_str());
    info->SetKeyMgmt(snap.keyMgmt.c_str());
    if (snap.key.Length())
        info->SetNwKey(snap.key.Data(), snap.key.Length());
    else
        info->ClearNwKey();
    info->SetAuthTypeFlags(snap.authTypeFlags);
    info->SetEncrTypeFlags(snap.encrTypeFlags);
    info->SetConfiguredMode(snap.mode);
}

uint32 MC::ApplyApSettingsToInfo(const M8ApSettingsRecord& rec) {
    std::string ssid = AttrText(rec.ssid.m_value, rec.ssid.m_len);
    const char* key = nullptr;
    uint32 keyLen = 0;
    if (!rec.networkKeys.empty() && rec.networkKeys[0].m_value) {
        key = rec.networkKeys[0].m_value;
        keyLen = rec.networkKeys[0].m_len;
    }
    if (keyLen > INFO_NW_KEY_LEN) return RES_STACK_FAILURE;
    char hex[2 * kMaxHexKeyBytes + 1] = {};
    // A WEP key is kept as hexadecimal text: it must fit the key store doubled. Only a
    // record that names WEP as its one type holds a WEP key; the access point's own
    // record carries every type it supports, and its key is the one the station got.
    if (rec.encrType.m_value == kEncrWep) {
        if (!BinToHex(hex, sizeof(hex), reinterpret_cast<const uint8*>(key), keyLen))
            return RES_STACK_FAILURE;
        key = hex;
        keyLen *= 2;
    }
    uint32 rc = info->SetSsid(ssid.c_str());
    if (rc == RES_SUCCESS) rc = info->SetKeyMgmt("WPA-PSK");
    // An open network has no key: none is stored.
    if (rc == RES_SUCCESS) {
        if (keyLen)
            rc = info->SetNwKey(key, keyLen);
        else
            info->ClearNwKey();
    }
    OPENSSL_cleanse(hex, sizeof(hex));
    if (rc != RES_SUCCESS) return RES_STACK_FAILURE;
    info->SetAuthTypeFlags(rec.authType.m_value);
    info->SetEncrTypeFlags(rec.encrType.m_value);
    info->SetConfiguredMode(ModeValue(WscMode::ConfiguredAp));
    return RES_SUCCESS;
}

// ---- Walk timer ---------------------------------------------------------------------------

void MC::SetSessionActive(uint8 active) {
    {
        CMutexLock g(m_walkLock);
        m_sessionActive = active;
    }
    m_walkWake.notify_all();
}

void MC::CancelRaised() {
    CMutexLock g(m_lock);
    if (mp_regSM)
        PostToMachine(mp_regSM.get(), MT_SM_ABORT, nullptr, 0);
    else if (mp_enrSM)
        PostToMachine(mp_enrSM.get(), MT_SM_ABORT, nullptr, 0);
}

bool MC::StartWalkTimer() {
    CMutexLock g(m_walkStartLock);
    if (m_walkTimerRunning) return false;
    uint64_t now = OsMonotonicMs();
    if (g_sessionDeadline.load() <= now) g_sessionDeadline = now + DurationMs(Duration::WalkTime);
    const bool first = !m_walkThread.joinable();
    uint32 generation;
    {
        CMutexLock w(m_walkLock);
        generation = m_walkGeneration;
        m_walkArmed = true;
    }
    m_walkTimerRunning = true;
    // One thread times every walk time until the stack stops, asleep between them: no
    // thread is created per registration.
    if (!first) {
        m_walkWake.notify_all();
        return true;
    }
    try {
        m_walkThread = COsThread(kOsStackSmall, &MC::WalkTimerThread, this, generation);
    } catch (const std::system_error&) {
        // No thread to be had: the session goes on without a walk time, and the next one
        // tries again.
        CMutexLock w(m_walkLock);
        m_walkArmed = false;
        m_walkTimerRunning = false;
        return false;
    }
    return true;
}

void MC::StopWalkTimer() {
    // Joined outside the start lock: a caller of StartWalkTimer may hold m_lock, which the
    // ending timer takes.
    COsThread timer;
    {
        CMutexLock g(m_walkStartLock);
        {
            CMutexLock w(m_walkLock);
            m_walkGeneration++;
        }
        m_walkWake.notify_all();
        timer = std::move(m_walkThread);
    }
    if (timer.joinable()) timer.join();
    CMutexLock g(m_walkStartLock);
    if (!m_walkThread.joinable()) {
        CMutexLock w(m_walkLock);
        m_walkArmed = false;
        m_walkTimerRunning = false;
    }
}

void MC::WalkTimerThread(uint32 generation) {
    for (;;) {
        {
            CMutexLock w(m_walkLock);
            for (;;) {
                // Stopped, even if a new timer was started since: no report.
                if (m_walkGeneration != generation) return;
                if (!m_walkArmed) {
                    m_walkLock.Wait(m_walkWake);  // between walk times: no wake-up until one starts
                    continue;
                }
                if (!m_sessionActive) break;
                uint64_t now = OsMonotonicMs();
                uint64_t deadline = g_sessionDeadline.load();
                if (now >= deadline) break;
                m_walkLock.WaitFor(m_walkWake, std::chrono::milliseconds(deadline - now));
            }
        }
        {
            CMutexLock g(m_lock);
            // A session begun since the wait ended (a PIN given right after a registration)
            // found this timer still running: the walk time goes on, and its PIN stays.
            if (m_sessionActive && OsMonotonicMs() < g_sessionDeadline.load()) continue;
            // Disarmed before the flag clears: a walk started once it is clear stays armed.
            {
                CMutexLock w(m_walkLock);
                m_walkArmed = false;
            }
            m_walkTimerRunning = false;
            m_registrarSessionArmed = 0;
            // The PIN is good for this walk time only.
            EmptyRegistrarPassword();
            if (mp_regSM) mp_regSM->BlockLocalRegistrar(0);
        }
        TransportMsg* msg = TransportMsgCreate(MT_WALK_TIMEOUT, nullptr, 0);
        if (msg) PostToMc(msg, nullptr);
    }
}

void MC::HandleWalkTimeout() {
    // A walk time begun after this report was posted is not ended by it.
    if (m_walkTimerRunning) return;
    SendBeaconIe(IE_CONFIGURED, IE_NO_REGISTRAR);
    SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_CONFIGURED, IE_NO_REGISTRAR);
    WriteWpsStatusFile(WPS_STATUS_FAILED);
    SendDriverIndication(kIndicateClear);
}

// ---- Settings records ---------------------------------------------------------------------

uint32 MC::GenerateRandomPsk() {
    CByteBuffer random;
    uint32 rc = CRegProt::FillRandom(16, random);
    if (rc != RES_SUCCESS) return rc;
    char hex[33];
    BinToHex(hex, sizeof(hex), random.GetBuf(), 16);
    OPENSSL_cleanse(random.GetBuf(), random.GetLength());
    rc = info->SetNwKey(hex, 32);
    OPENSSL_cleanse(hex, sizeof(hex));
    return rc;
}

uint32 MC::PrepareRegistrarCredential(const char* ssid) {
    if (!m_initialised || !ssid) return RES_NOT_INITIALIZED;
    CMutexLock g(m_lock);
    if (!mp_regSM) return RES_NOT_INITIALIZED;
    uint32 rc = GenerateRandomPsk() == RES_SUCCESS ? RES_SUCCESS : RES_SYSTEM_ERROR;
    info->SetSsid(ssid);
    RebuildApSettings(ssid);
    RebuildCredentialList();
    mp_regSM->Start(nullptr, REG_LOCAL, REG_PROXY);
    mp_regSM->SetSessionSettings(mp_credentialList.get(), mp_m8ApSettings.get());
    return rc;
}

void MC::SetKeyAttr(TlvAttr<char*>& attr) {
    // The key at its own length, so the access point and its stations agree on it; with no
    // key set (an open network, an unconfigured access point) an empty key: never one the
    // network does not have.
    CSecretCopy key = info->GetNwKey();
    if (key.Length())
        SetAttr(attr, WSC_ID_NW_KEY, key.Data(), static_cast<uint16>(key.Length()));
    else
        SetAttr(attr, WSC_ID_NW_KEY, nullptr, 0);
}

MC::Owned<M7ApSettingsRecord> MC::BuildM7ApSettings() {
    Owned<M7ApSettingsRecord> rec(new M7ApSettingsRecord());
    std::string ssid = info->GetSsid();
    SetAttr(rec->ssid, WSC_ID_SSID, ssid.data(), static_cast<uint16>(ssid.size()));
    SetAttr(rec->macAddress, WSC_ID_MAC_ADDR, info->GetMacAddress(), 6);
    SetAttr(rec->authType, WSC_ID_AUTH_TYPE, info->GetAuthTypeFlags());
    SetAttr(rec->encrType, WSC_ID_ENCR_TYPE, info->GetEncrTypeFlags());
    rec->networkKeys.emplace_back();
    SetKeyAttr(rec->networkKeys.back());
    return rec;
}

uint32 MC::RebuildApSettings(const char* ssid) {
    Owned<M8ApSettingsRecord> rec(new M8ApSettingsRecord());
    std::string text = ssid ? std::string(ssid) : info->GetSsid();
    if (text.size() > SIZE_SSID) text.resize(SIZE_SSID);
    SetAttr(rec->ssid, WSC_ID_SSID, text.data(), static_cast<uint16>(text.size()));
    SetAttr(rec->authType, WSC_ID_AUTH_TYPE, info->GetAuthTypeFlags());
    SetAttr(rec->encrType, WSC_ID_ENCR_TYPE, info->GetEncrTypeFlags());
    rec->networkKeys.emplace_back();
    SetKeyAttr(rec->networkKeys.back());
    SetAttr(rec->macAddress, WSC_ID_MAC_ADDR, info->GetMacAddress(), 6);
    auto old = std::move(mp_m8ApSettings);
    mp_m8ApSettings = std::move(rec);
    InstallRegistrarSettings();
    return RES_SUCCESS;
}

uint32 MC::RebuildCredentialList() {
    Owned<CredentialListRecord> list(new CredentialListRecord());
    CredentialRecord cred;
    std::string ssid = info->GetSsid();
    SetAttr(cred.networkIndex, WSC_ID_NW_INDEX, static_cast<uint8>(1));
    SetAttr(cred.ssid, WSC_ID_SSID, ssid.data(), static_cast<uint16>(ssid.size()));
    SetAttr(cred.authType, WSC_ID_AUTH_TYPE, info->GetAuthTypeFlags());
    SetAttr(cred.encrType, WSC_ID_ENCR_TYPE, info->GetEncrTypeFlags());
    SetAttr(cred.networkKeyIndex, WSC_ID_NW_KEY_INDEX, static_cast<uint8>(1));
    SetKeyAttr(cred.networkKey);
    SetAttr(cred.macAddr, WSC_ID_MAC_ADDR, info->GetMacAddress(), 6);
    list->credentials.push_back(std::move(cred));
    auto old = std::move(mp_credentialList);
    mp_credentialList = std::move(list);
    InstallRegistrarSettings();
    return RES_SUCCESS;
}

void MC::InstallRegistrarSettings() {
    // The registrar's session borrows the records: it gets the new ones before the old go.
    if (!mp_regSM) return;
    mp_regSM->SetTypeFlags(info->GetAuthTypeFlags(), info->GetEncrTypeFlags());
    mp_regSM->SetSessionSettings(mp_credentialList.get(), mp_m8ApSettings.get());
}
