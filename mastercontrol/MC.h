#pragma once
// The master control: owns Info, the protocol object, the transport router and the state
// machines of the configured mode; runs the MC thread on g_mc_q; begins, follows and ends the
// registration sessions; publishes the information elements; serves the USB drive.
//
// The application's main callback receives one TransportMsg block per application message
// (the AM_* layouts below: type, length, payload in host order), allocated as new uint8[].
// The callback owns it from the call on and frees it with TransportMsgFree on every path.
// Read a block with the AmRead* helpers, never by casting it to a structure.
//
// Threads: the MC thread handles g_mc_q; the application's threads call the public operations
// (sessions, PIN, USB requests, RefreshIes). One lock serialises them with the MC thread; the
// information elements have a lock of their own, so RefreshIes may be called from any thread,
// the state machines' included. Long waits (the mode-5 pause, the pause of session type 1)
// run with no lock held.
//
// Lock order: m_lock, then a machine's lock (its public calls), m_ieLock, m_walkStartLock,
// m_walkLock. The walk timer's thread takes m_lock and then m_walkLock; it is joined with
// no lock held. A machine's thread never takes m_lock: it posts to g_mc_q.
#include <openssl/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/Locks.h"
#include "common/OsThread.h"
#include "common/Tlv.h"
#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "mastercontrol/Info.h"
#include "mastercontrol/McElements.h"
#include "mastercontrol/McModes.h"
#include "transport/TransportBase.h"
#include "transport/TransportFactory.h"

class CRegProt;
class CTransportRouter;
class CRegistrarSM;
class CEnrolleeSM;
class CStateMachine;
class CByteBuffer;
struct SettingsRecord;
struct M7ApSettingsRecord;
struct M7StaSettingsRecord;
struct M8ApSettingsRecord;
struct CredentialListRecord;
struct SmNotification;
struct List;

// ---- Application messages (their types in inc/WscMessages.h) -----------------------------
// Payload lengths (the length field); blocks are TRANSPORT_MSG_HEADER + this, zero-padded.
enum : uint32 {
    AM_APPLY_AP_SETTINGS_LEN = 124,
    AM_SUPPLICANT_CONFIG_LEN = 156,
    AM_MODE_LEN = 8,
    AM_RESULT_LEN = 4,
    AM_ENROLLEE_REQUEST_LEN = 112,
    AM_PROMPT_LEN = 8,
    AM_TEXT_EXTRA = 4,  // AM_PRINT, AM_PEER_TEXT, AM_PRINT_OWNED: text length + 4 (NUL, padding)
};

struct AmApplyApSettings {
    char ssid[34];     // NUL-terminated
    char keyMgmt[20];  // NUL-terminated
    uint8 key[64];
    uint32 keyLen;
    uint8 force;
    uint8 hasKey;
};

// ssid and identity are 32-byte text fields in the block that may be full; here they have
// room for the terminator.
struct AmSupplicantConfig {
    char ssid[33];
    char keyMgmt[20];
    uint8 key[64];
    uint32 keyLen;
    char identity[33];
    uint8 useEap;
};

struct AmMode {
    uint32 mode;
    uint8 usbKey;
    uint8 useUpnp;
};

struct AmEnrolleeRequest {
    char deviceName[32];  // NUL-terminated, cut to 31 characters
    char modelNumber[32];
    char serialNumber[32];
    uint8 uuid[16];
};

// Builders: a new block, or null without memory. Texts are copied, cut to their field.
TransportMsg* AmCreateEmpty(uint32 type);  // AM_QUIT, AM_SUPPLICANT_PLACEHOLDER, the prompts
// AM_PRINT, AM_PEER_TEXT and AM_PRINT_OWNED: the text is carried inside the block.
TransportMsg* AmCreateText(uint32 type, const char* text);
TransportMsg* AmCreateApplyApSettings(const AmApplyApSettings& m);
TransportMsg* AmCreateSupplicantConfig(const AmSupplicantConfig& m);
TransportMsg* AmCreateMode(const AmMode& m);
TransportMsg* AmCreateResult(uint8 success);
TransportMsg* AmCreateEnrolleeRequest(const AmEnrolleeRequest& m);

// Readers: false when the block is not of the type or too short. Texts come out terminated.
bool AmReadApplyApSettings(const TransportMsg* msg, AmApplyApSettings* out);
bool AmReadSupplicantConfig(const TransportMsg* msg, AmSupplicantConfig* out);
bool AmReadMode(const TransportMsg* msg, AmMode* out);
bool AmReadResult(const TransportMsg* msg, uint8* success);
bool AmReadEnrolleeRequest(const TransportMsg* msg, AmEnrolleeRequest* out);
// The force flag of AM_APPLY_AP_SETTINGS or AM_RESTART_AP_DAEMON; false for another block or
// one too short.
bool AmReadForce(const TransportMsg* msg, uint8* force);
// The text of AM_PRINT, AM_PEER_TEXT or AM_PRINT_OWNED (empty for any other block).
std::string AmReadText(const TransportMsg* msg);

// The end of the current walk time, in OsMonotonicMs() milliseconds; 0 none. Written by the
// application when it starts a walk time (McStartWalkTime) and by the MC for an external
// registrar's selection; read by the walk timer and the application's idle check.
extern std::atomic<uint64_t> g_sessionDeadline;
void McStartWalkTime();  // g_sessionDeadline = now + the walk time

// The device PIN used when the PIN file is absent (a build setting, see the README).
extern const char* const g_defaultDevicePin;

enum : uint32 {
    MC_MAX_IE_BODY = 251,      // an element body the length byte can still carry
    MC_WLAN_REPORT_HEAD = 38,  // SSID (32) and MAC (6) before a WLAN report's body
    MC_MAX_NEIGHBORS = 64,     // access points remembered from their beacons
    // The data size the MC's and the application's queues are given with each message; their
    // consumers do not read it.
    MC_QUEUE_DECLARED_SIZE = 12,
};

// Values of the information elements the access point publishes.
enum : uint8 {
    IE_UNCONFIGURED = 0,  // the configured flag of SendBeaconIe
    IE_CONFIGURED = 1,
    IE_NO_REGISTRAR = 0,  // the selected-registrar flag
    IE_REGISTRAR_SELECTED = 1,
};

// Flags the MC's calls pass.
enum : uint8 {
    MC_NO_WLAN = 0,     // BeginSession: leave the WLAN relay alone
    MC_WLAN = 1,        // BeginSession: start (type 1) or address the WLAN relay
    MC_PIN_SILENT = 0,  // GenerateDevicePin: take the PIN only
    MC_PIN_REPORT = 1,  // GenerateDevicePin: and print it (AM_PRINT)
    AM_NOT_FORCED = 0,  // AmApplyApSettings.force: only before the daemon was restarted
    AM_FORCED = 1,      // AmApplyApSettings.force: always
    AM_NO_KEY = 0,      // AmApplyApSettings.hasKey
    AM_WITH_KEY = 1,
    REG_NOT_LOCAL = 0,  // CRegistrarSM::Start: the registrar does not answer enrollees itself
    REG_LOCAL = 1,
    REG_NO_PROXY = 0,  // CRegistrarSM::Start: it does not relay them to external registrars
    REG_PROXY = 1,
};

// Device password IDs the MC gives.
enum : uint16 {
    PWD_ID_PIN = 0,     // BeginSession: the default, a PIN
    PWD_ID_RANDOM = 0,  // a drive's device password: an ID of its own is drawn
    PWD_ID_PUSH_BUTTON = 4,
    PWD_ID_REGISTRAR_SPECIFIED = 5,
};

// Session types of MC::BeginSession.
enum : uint32 {
    MC_SESSION_AP_ENROLLEE = 1,   // mode 1: the access point's enrollee towards registrars
    MC_SESSION_CLIENT = 2,        // mode 2: the client's enrollee, from a drive's password
    MC_SESSION_REGISTRAR = 5,     // mode 5: the registrar waits for a station
    MC_SESSION_ER_ENROLLEE = 6,   // mode 5: the enrollee towards an external registrar
    MC_SESSION_AP_REGISTRAR = 7,  // mode 1: registrar with settings of its own making
};

// Status file values.
enum : int {
    WPS_STATUS_STARTED = 1,
    WPS_STATUS_FAILED = 2,
    WPS_STATUS_OVERLAP = 3,
    WPS_STATUS_SUCCESS = 4,
};

// The status file (and the success file for 4); files that cannot be opened are skipped.
int WriteWpsStatusFile(int value);

// An indication to the wireless driver, which gives its three values their meaning; c is
// sent as 5 unless it is 1 to 4.
struct DriverIndication {
    uint32 a;
    uint32 b;
    uint32 c;
};
constexpr DriverIndication kIndicateSessionBegun{2, 120, 1};  // a PIN or push-button session
constexpr DriverIndication kIndicateFailure{2, 120, 2};       // a registration failed
constexpr DriverIndication kIndicateOverlap{2, 120, 3};       // a second EAP identity
constexpr DriverIndication kIndicateSuccess{2, 300, 4};       // a registration succeeded
constexpr DriverIndication kIndicateClear{0, 0, 5};           // ends the one before
// The wlan0 indication through the platform's driver request: 0 sent, -1 not.
int SendDriverIndication(uint32 a, uint32 b, uint32 c);
int SendDriverIndication(const DriverIndication& indication);
// Each byte as two upper-case hexadecimal digits and a NUL; the empty text (when there is
// room for it) unless the destination holds 2n+1 bytes. false when it did not fit.
bool BinToHex(char* dest, uint32 destSize, const uint8* data, uint32 length);

class MC {
public:
    // The router is made with `factory` (tests pass fakes); the daemon uses the default.
    explicit MC(TransportFactory factory = CreateTransport);
    ~MC();  // Deinit
    MC(const MC&) = delete;
    MC& operator=(const MC&) = delete;

    // RES_ALREADY_INITIALIZED, RES_SYSTEM_ERROR when a step failed, RES_SUCCESS.
    uint32 Init(TransportCallback mainCallback, void* cookie);
    // RES_NOT_INITIALIZED, RES_STACK_STARTED, RES_STACK_FAILURE when the configuration or the
    // set-up failed (an exception of the set-up included), RES_OUT_OF_MEMORY when AM_MODE was
    // not sent (the stack counts as started), RES_SUCCESS.
    uint32 StartStack();
    // RES_NOT_INITIALIZED, RES_STACK_FAILURE when not started (or a failure thrown while
    // stopping), RES_SUCCESS.
    uint32 StopStack();
    // RES_NOT_INITIALIZED, RES_SUCCESS.
    uint32 Deinit();

    // Sessions (see the MC_SESSION_* types). pin: the PIN text, or null for Info's device
    // PIN; wlan: also start (type 1) or address the WLAN relay. Types 1 and 7 may block the
    // calling thread for the master control's pauses (common/Durations.h).
    uint32 BeginSession(uint32 type, const char* pin, uint8 wlan, uint16 devicePasswordId)
        EXCLUDES(m_lock);
    // The unconfigured access point's own settings for a station (SSID given, random key):
    // RES_SUCCESS, or RES_SYSTEM_ERROR when no key could be made (the other steps run all the
    // same).
    uint32 PrepareRegistrarCredential(const char* ssid) EXCLUDES(m_lock);

    // The information elements with the current AP setup lock; any thread.
    uint32 RefreshIes() EXCLUDES(m_ieLock);
    uint32 SendBeaconIe(uint8 configured, uint8 selectedRegistrar, uint16 devicePasswordId = 0,
                        uint16 selRegConfigMethods = 0) EXCLUDES(m_ieLock);
    uint32 SendProbeResponseIe(uint8 responseType, uint8 state, uint8 selectedRegistrar,
                               uint16 devicePasswordId = 0, uint16 selRegConfigMethods = 0)
        EXCLUDES(m_ieLock);
    // Takes the PIN file's first eight characters, else the default; report: AM_PRINT it.
    uint32 GenerateDevicePin(uint8 report);

    // For the application.
    uint16 GetAuthTypeFlags() const;
    uint16 GetEncrTypeFlags() const;
    // A wiped-on-release copy of Info's device PIN; Data() null and *length 0 when none.
    CSecretCopy GetDevicePin(uint32* length = nullptr) const;
    uint8 IsPinPending() const { return m_pinPending.load(); }
    void ClearPinPending() { m_pinPending = 0; }
    uint32 RequestUfdWrite();
    uint32 RequestUfdPinWrite();
    uint32 RequestUfdRead();
    // m_sessionActive: the application sets it when it starts a walk time and clears it
    // at the next mode start after "Cancel"; clearing ends the walk timer.
    void SetSessionActive(uint8 active) EXCLUDES(m_walkLock);
    // "Cancel" raised g_cancelFlag: the machines wait without a time-out between sessions, so
    // the first present one is made to abort now; HandleCancel then aborts the others.
    void CancelRaised() EXCLUDES(m_lock);
    uint8 IsSessionActive() const { return m_sessionActive.load(); }

    // g_mc_q's producer side: a TransportCallback (the cookie is unused).
    static uint32 PostToMc(void* message, void* cookie);
    static uint32 PostQuit();

    // For tests.
    Info* GetInfo() const { return info.get(); }
    CTransportRouter* GetRouter() const { return trans.get(); }
    CRegistrarSM* GetRegistrar() const EXCLUDES(m_lock) {
        CMutexLock g(m_lock);
        return mp_regSM.get();
    }
    CEnrolleeSM* GetEnrollee() const EXCLUDES(m_lock) {
        CMutexLock g(m_lock);
        return mp_enrSM.get();
    }
    uint32 GetNeighborCount() EXCLUDES(m_ieLock);
    bool IsStackStarted() const { return m_stackStarted.load() != 0; }

private:
    struct DhKeyFree {
        void operator()(EVP_PKEY* key) const;
    };
    using DhKey = std::unique_ptr<EVP_PKEY, DhKeyFree>;
    struct SettingsFree {
        void operator()(SettingsRecord* rec) const;
    };
    template <typename T>
    using Owned = std::unique_ptr<T, SettingsFree>;

    // Core (MC.cpp). Functions that REQUIRES(m_lock) and pause (PauseUnlocked) release it
    // for the pause: what they read before it may have changed after it.
    static void* EventThreadEntry(void* arg);
    void EventLoop();
    void HandleMessage(TransportMsg* msg);
    uint32 SetupModeStack(uint32 mode) REQUIRES(m_lock);
    uint32 StopStateMachines(uint32 mode) REQUIRES(m_lock);
    // A machine (CRegistrarSM or CEnrolleeSM) made, started and given the device context, or
    // one the slot already holds given the device context again: RES_SUCCESS, else
    // CreateStateMachine's code and the slot unchanged.
    template <typename T>
    uint32 MakeMachine(std::unique_ptr<T>& slot) REQUIRES(m_lock);
    // The row's machines: made, or (kept from mode 1) given the new record and key pair.
    // RES_SUCCESS, else the code of the first machine that could not be made.
    uint32 MakeMachines(const McModeRow& row) REQUIRES(m_lock);
    CStateMachine* RowMachine(const McModeRow& row) const REQUIRES(m_lock);
    // The row's transports whose condition holds, in order: the first failure, else RES_SUCCESS.
    uint32 StartTransports(const McTransports& list, uint8 wlan = 0);
    void StopTransports(const McTransports& list);
    bool TransportWanted(const McTransportStep& step, uint8 wlan) const;
    void RouteTo(CStateMachine* sm);
    void RouteAfterResult() REQUIRES(m_lock);
    uint32 EnsureNetworkKey();
    void PauseUnlocked(uint32 ms) REQUIRES(m_lock);
    void SendToApp(TransportMsg* msg);
    void SendApplyApSettings(uint8 force, uint8 hasKey);
    void FreeLists() REQUIRES(m_lock);

    // Sessions (MCSession.cpp).
    // mac: the station's MAC text (17 characters) for type 6, or null.
    uint32 BeginSessionLocked(uint32 type, const char* pin, uint8 wlan, uint16 id,
                              const uint8* mac = nullptr) REQUIRES(m_lock);
    void HandleEapIdentity(const TransportMsg* msg) REQUIRES(m_lock);
    // True while a registration session runs; *station: its EAP station's MAC text, empty
    // when it has none (a session over UPnP).
    bool RunningEapStation(std::string* station) REQUIRES(m_lock);
    void NoteEapStation(const std::string& station) REQUIRES(m_lock);
    void HandleSmResult(TransportMsg* msg) REQUIRES(m_lock);
    void HandleWalkTimeout();
    void HandleCancel(uint32 role) REQUIRES(m_lock);
    uint32 SwitchToConfiguredAp(uint8 success, SettingsRecord* settings) REQUIRES(m_lock);
    // An external registrar's access-point settings: into Info and wsc_config.txt with mode 5,
    // then mode 5 set up with them. A failure leaves Info as the file has it.
    uint32 TakeRegistrarApSettings(const M8ApSettingsRecord& rec) REQUIRES(m_lock);
    // What the switch to mode 5 changes in Info, to put back when it cannot be completed.
    struct InfoSnapshot {
        std::string ssid;
        std::string keyMgmt;
        CSecretCopy key;
        uint16 authTypeFlags = 0;
        uint16 encrTypeFlags = 0;
        uint32 mode = 0;
    };
    InfoSnapshot TakeInfoSnapshot();
    void RestoreInfoSnapshot(const InfoSnapshot& snap);
    // An external registrar's settings into Info with mode 5; RES_STACK_FAILURE when Info refuses
    // them.
    uint32 ApplyApSettingsToInfo(const M8ApSettingsRecord& rec);
    uint32 GenerateRandomPsk();
    uint32 RebuildApSettings(const char* ssid) REQUIRES(m_lock);
    uint32 RebuildCredentialList() REQUIRES(m_lock);
    Owned<M7ApSettingsRecord> BuildM7ApSettings();
    void SetKeyAttr(TlvAttr<char*>& attr);
    void InstallRegistrarSettings() REQUIRES(m_lock);
    bool StartWalkTimer();  // false when one runs
    void StopWalkTimer();
    void WalkTimerThread(uint32 generation);
    void EmptyRegistrarPassword() REQUIRES(m_lock);

    // Information elements, selected registrar, PIN, USB drive (MCIe.cpp).
    uint32 SendIeBody(bool beacon, CByteBuffer& body);
    uint32 SendBeaconIeLocked(uint8 configured, uint8 selReg, uint16 id, uint16 methods)
        REQUIRES(m_ieLock);
    uint32 SendProbeResponseIeLocked(uint8 type, uint8 state, uint8 selReg, uint16 id,
                                     uint16 methods) REQUIRES(m_ieLock);
    uint32 ProcessBeacon(const uint8* ssid, const uint8* mac, const uint8* body, uint32 length);
    uint32 ProcessProbeRequest(const uint8* mac, const uint8* body, uint32 length);
    uint32 ProcessProbeResponse(const uint8* mac, const uint8* body, uint32 length);
    void HandleWlanReport(const TransportMsg* msg);
    void HandleSetSelectedRegistrar(const TransportMsg* msg) REQUIRES(m_lock);
    void HandleUfdMounted() REQUIRES(m_lock);
    void HandleUfdData(const TransportMsg* msg);
    uint32 UfdReadCredential(CByteBuffer& file, std::string* ssid, CSecretCopy* key);
    uint32 UfdReadPassword(CByteBuffer& file);
    uint32 UfdWritePassword(uint16 fixedId, uint32 fileKind);
    void UfdRelease();

    // State. The flags the application reads or writes from its threads are atomic.
    std::atomic<uint8> m_sessionActive{0};
    uint8 m_ieConfigured GUARDED_BY(m_ieLock) = 0;
    uint8 m_ieSelectedRegistrar GUARDED_BY(m_ieLock) = 0;
    uint8 m_eapSessionActive GUARDED_BY(m_lock) = 0;
    // The station last let in, until its session's result, and when (OsMonotonicMs).
    std::string m_eapStation GUARDED_BY(m_lock);
    uint64_t m_eapStationSince GUARDED_BY(m_lock) = 0;
    // Made by Init and released by Deinit once the MC thread has ended; between the two
    // they are only read, and lock themselves.
    std::unique_ptr<CRegProt> regProt;
    std::unique_ptr<CTransportRouter> trans;
    std::unique_ptr<CRegistrarSM> mp_regSM GUARDED_BY(m_lock);
    std::unique_ptr<CEnrolleeSM> mp_enrSM GUARDED_BY(m_lock);
    List* mp_regInfoList GUARDED_BY(m_lock) = nullptr;
    List* mp_enrInfoList GUARDED_BY(m_lock) = nullptr;
    List* mp_neighborInfoList GUARDED_BY(m_ieLock) = nullptr;
    std::atomic<uint8> m_initialised{0};
    std::atomic<uint8> m_stackStarted{0};
    std::atomic<uint8> m_ufdWritePending{0};
    std::atomic<uint8> m_ufdWritePinPending{0};
    std::atomic<uint8> m_ufdReadPending{0};
    uint8 m_enrolleePromptShown GUARDED_BY(m_lock) = 0;
    std::atomic<uint8> m_pinPending{0};
    uint8 m_registrarSessionArmed GUARDED_BY(m_lock) = 0;
    uint8 m_pinSet GUARDED_BY(m_lock) = 0;
    std::unique_ptr<Info> info;  // as regProt and trans
    Owned<M7ApSettingsRecord> mp_m7ApSettings GUARDED_BY(m_lock);
    Owned<M7StaSettingsRecord> mp_m7StaSettings GUARDED_BY(m_lock);
    Owned<M8ApSettingsRecord> mp_m8ApSettings GUARDED_BY(m_lock);
    Owned<CredentialListRecord> mp_credentialList GUARDED_BY(m_lock);
    uint8 m_lastEnrolleeMac[6] GUARDED_BY(m_lock) = {};
    WscThread m_cbThread = 0;
    TransportCallback m_mainCallback = nullptr;
    void* m_mainCallbackCookie = nullptr;

    TransportFactory m_factory;
    // The key pair of the mode's set-up; the one before it is kept until no session can
    // still be using it (the machines' next Start, or their release).
    DhKey m_dhKey GUARDED_BY(m_lock);
    DhKey m_dhKeyPrevious GUARDED_BY(m_lock);
    // Roles (bit 1 registrar, bit 2 enrollee) still to abort after "Cancel".
    uint32 m_cancelAwaiting GUARDED_BY(m_lock) = 0;

    // The MC's state, the machines and the settings records.
    mutable CMutex m_lock;
    // The information elements and the neighbour list: built and sent one at a time.
    CMutex m_ieLock;

    // Walk timer: one thread from the first walk time until the stack stops.
    CMutex m_walkStartLock;  // starting and stopping the thread
    CMutex m_walkLock;       // with m_walkWake
    std::condition_variable m_walkWake;
    COsThread m_walkThread GUARDED_BY(m_walkStartLock);
    std::atomic<bool> m_walkTimerRunning{false};
    uint32 m_walkGeneration GUARDED_BY(m_walkLock) = 0;  // raised by each stop
    bool m_walkArmed GUARDED_BY(m_walkLock) = false;     // a walk time is being timed
};
