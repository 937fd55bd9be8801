#pragma once
// The base of the two registration state machines. A machine runs one session at a time on a
// thread of its own: everything that reaches it is queued and handled there in order, and the
// queue's time-out is the session watchdog.
//
// Life cycle: construct, StartThread (CreateStateMachine does both), use, StopThread (every
// destructor calls it first, so the thread never runs into a half-destroyed object).
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/ByteBuffer.h"
#include "common/Locks.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "inc/WscMessages.h"
#include "inc/WscQueue.h"
#include "inc/WscTypes.h"
#include "regprot/DeviceRecord.h"
#include "regprot/RegProt.h"
#include "regprot/RegSession.h"
#include "regprot/Settings.h"
#include "transport/TransportBase.h"
#include "transport/TransportRouter.h"

enum : uint32 { SM_ROLE_REGISTRAR = 1, SM_ROLE_ENROLLEE = 2 };
enum : uint32 { SM_EVENT_FAILURE = 0, SM_EVENT_SUCCESS = 1, SM_EVENT_M2D_SENT = 2 };
enum : uint32 { QK_STATE_MACHINE = QUEUE_KIND_SM };

// Session status.
enum : uint32 {
    SESSION_NEW = 0,
    SESSION_IN_PROGRESS = 1,
    SESSION_SUCCESS = 3,
    SESSION_FAILURE = 4,
};

// Message stages: the last message taken or sent.
enum : uint32 {
    STAGE_WAIT_M1 = 0,
    STAGE_M1 = 1,
    STAGE_M2 = 2,
    STAGE_M2D = 3,
    STAGE_M3 = 4,
    STAGE_M4 = 5,
    STAGE_M5 = 6,
    STAGE_M6 = 7,
    STAGE_M7 = 8,
    STAGE_M8 = 9,
    STAGE_DONE = 10,
    STAGE_ACK = 11,
    STAGE_NACK = 12,
    STAGE_NONE = 99,
};

// The data of an MT_SM_RESULT message, in host order. The receiver of the message owns
// `extra` and `peer`.
struct SmNotification {
    uint32 event;
    SettingsRecord* extra;
    DeviceRecord* peer;
    uint32 mode;  // the reporting machine's role
};

// A new MT_SM_RESULT message that takes over `extra` and `peer`; null without memory (then
// both are freed).
TransportMsg* SmNotificationCreate(uint32 event, SettingsPtr extra,
                                   std::unique_ptr<DeviceRecord> peer, uint32 mode);
// Reads the notification out of a message; false when it is not one.
bool SmNotificationRead(const TransportMsg* msg, SmNotification* out);
// Frees a message; an MT_SM_RESULT is freed with the records it carries. A queue deleter.
void SmMessageFree(void* msg);

class CStateMachine {
public:
    virtual ~CStateMachine();
    CStateMachine(const CStateMachine&) = delete;
    CStateMachine& operator=(const CStateMachine&) = delete;

    // Starts the machine thread: RES_SUCCESS (also when it runs), RES_INVALID_PARAM without a
    // protocol object or router, RES_SYSTEM_ERROR when no thread can be had.
    uint32 StartThread();
    // Posts MT_QUIT, waits for the thread, then releases the queue and what it still holds.
    // Later posts are refused and freed.
    void StopThread();

    // A TransportCallback: queues `message` (a TransportMsg) on the machine `cookie`; the
    // message is the machine's from the call on, freed here when it cannot be queued.
    static uint32 PostToSm(void* message, void* cookie);

    // These take the machine's lock: never call them from inside the machine.
    uint32 SetMasterCallback(TransportCallback callback, void* cookie) EXCLUDES(m_lock);
    uint32 SetDeviceContext(DeviceRecord* local, WscLock infoLock, EVP_PKEY* dhKey)
        EXCLUDES(m_lock);
    uint32 SetLocalInfo(DeviceRecord* local) EXCLUDES(m_lock);
    uint32 SetDevicePassword(const uint8* data, uint32 length) EXCLUDES(m_lock);
    uint32 SetSessionSettings(SettingsRecord* staSettings, SettingsRecord* apSettings)
        EXCLUDES(m_lock);

    static uint32 CopyDeviceRecord(const DeviceRecord* source, std::unique_ptr<DeviceRecord>* out);
    static uint32 MsgTypeToTransport(uint32 msgType, uint32* transportType);

    uint32 GetRole() const { return m_role; }
    // For the master control and tests: a snapshot under the machine's lock.
    uint32 GetSessionStatus() EXCLUDES(m_lock);
    uint32 GetLastSentStage() EXCLUDES(m_lock);
    // True while a session is under way (it has sent and not ended); *peerMac then holds the
    // MAC text of its EAP station, empty when the session has none.
    bool SessionUnderWay(std::string* peerMac) EXCLUDES(m_lock);

protected:
    CStateMachine(CRegProt* regProt, CTransportRouter* trans, uint32 role);

    // The machine's own steps run on its thread with m_lock held, and so do the callbacks
    // they make (the master's, the transports'): those must not call back into the machine
    // synchronously. The ...Locked helpers are the public setters' work for them.
    virtual uint32 StepMessage(CByteBuffer* message) REQUIRES(m_lock) = 0;
    virtual void Restart() REQUIRES(m_lock);
    virtual uint32 OnTransportData(uint32 length, const uint8* data) REQUIRES(m_lock) = 0;

    uint32 NewSessionLocked() REQUIRES(m_lock);
    void SetDevicePasswordLocked(const uint8* data, uint32 length) REQUIRES(m_lock);
    void SetSessionSettingsLocked(SettingsRecord* staSettings, SettingsRecord* apSettings)
        REQUIRES(m_lock);
    void NotifyMaster(uint32 event, const DeviceRecord* peer, SettingsPtr extra) REQUIRES(m_lock);
    // WSC_ACK and WSC_Done, built from the session: a failed build is returned as it is, a
    // failed send also fails the session.
    uint32 SendAck() { return SendBuilt(&CRegProt::BuildMessageAck); }
    uint32 SendDone() { return SendBuilt(&CRegProt::BuildMessageDone); }
    // A step between the first message and the last: the peer's message is processed, ours
    // built and sent. A failed operation ends the step as SmFailure, formatted.
    using RegProtOp = uint32 (CRegProt::*)(RegSession&, CByteBuffer&);
    void Answer(CByteBuffer& in, RegProtOp process, uint32 recvStage, RegProtOp build,
                uint32 sentStage);
    // The machine's end of a session that succeeded or failed.
    virtual void Finish(bool success) REQUIRES(m_lock) = 0;
    // Finish where the last step ended the session; nothing while it is under way.
    void FinishIfEnded() REQUIRES(m_lock);
    // Sends on the exchange's transport; status 1 on success, 4 on failure.
    uint32 SendMessage(const CByteBuffer& msg);
    // An empty send: ends the exchange where the transport supports it.
    void SendEmpty(uint32 transportType);
    void AbortSession() REQUIRES(m_lock);
    // A session in progress, or any session while the cancel flag is up.
    bool WatchdogArmed() const REQUIRES(m_lock);
    bool SessionValid() const { return m_sessionValid != 0; }
    // Changes with every new session record, so stale timers and steps can tell.
    uint32 SessionSerial() const { return m_sessionSerial; }

    CRegProt* pc_regProt;
    CTransportRouter* pc_trans;
    uint32 m_transportType = 0;
    uint8 m_sessionValid = 0;
    TransportCallback m_mcCallback = nullptr;
    void* m_mcCookie = nullptr;
    std::unique_ptr<RegSession> mp_session;
    DeviceRecord* mp_localDevice = nullptr;
    WscLock mp_infoLock = nullptr;
    EVP_PKEY* mp_dhKey = nullptr;
    const uint32 m_role;
    char m_peerMac[18] = {};
    // Held by the thread for each message or time-out, and by the master control's calls.
    // Not recursive.
    CMutex m_lock;

private:
    static void* CallbackThreadProc(void* arg);
    void Run();
    void HandleMessage(TransportMsg* msg) REQUIRES(m_lock);
    uint32 SendBuilt(RegProtOp build);

    CWscQueue m_queue;
    WscThread m_cbThread = 0;
    std::atomic<bool> m_running{false};
    uint32 m_sessionSerial = 0;
};

// Builds a machine and starts its thread: null when either fails, with the code in *rc
// (RES_OUT_OF_MEMORY, or what StartThread returned) when rc is given.
template <typename T>
std::unique_ptr<T> CreateStateMachine(CRegProt* regProt, CTransportRouter* trans,
                                      uint32* rc = nullptr) {
    std::unique_ptr<T> sm(new (std::nothrow) T(regProt, trans));
    const uint32 started = sm ? sm->StartThread() : RES_OUT_OF_MEMORY;
    if (rc) *rc = started;
    if (started != RES_SUCCESS) sm.reset();
    return sm;
}
