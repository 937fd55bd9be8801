#include "statemachine/StateMachine.h"

#include <string.h>

#include <cstring>
#include <new>

#include "aplock/ApLock.h"
#include "common/Durations.h"
#include "inc/WscError.h"
#include "statemachine/SmFailure.h"

TransportMsg* SmNotificationCreate(uint32 event, SettingsPtr extra,
                                   std::unique_ptr<DeviceRecord> peer, uint32 mode) {
    TransportMsg* msg = TransportMsgCreate(MT_SM_RESULT, nullptr, sizeof(SmNotification));
    if (!msg) return nullptr;  // extra and peer go with their holders
    SmNotification n{event, extra.release(), peer.release(), mode};
    std::memcpy(TransportMsgData(msg), &n, sizeof(n));
    return msg;
}

bool SmNotificationRead(const TransportMsg* msg, SmNotification* out) {
    if (!msg || msg->type != MT_SM_RESULT || msg->length < sizeof(SmNotification)) return false;
    std::memcpy(out, TransportMsgData(msg), sizeof(*out));
    return true;
}

void SmMessageFree(void* p) {
    auto* msg = static_cast<TransportMsg*>(p);
    SmNotification n;
    if (SmNotificationRead(msg, &n)) {
        delete n.peer;
        if (n.extra) SettingsRecordDeleter()(n.extra);
    }
    TransportMsgFree(msg);
}

CStateMachine::CStateMachine(CRegProt* regProt, CTransportRouter* trans, uint32 role)
    : pc_regProt(regProt), pc_trans(trans), m_role(role) {}

CStateMachine::~CStateMachine() {
    StopThread();
}

uint32 CStateMachine::StartThread() {
    if (m_running) return RES_SUCCESS;
    if (!pc_regProt || !pc_trans) return RES_INVALID_PARAM;
    m_queue.Init();
    m_running = true;
    if (OsThreadCreate(&m_cbThread, CallbackThreadProc, this, kOsStackLarge) != RES_SUCCESS) {
        m_running = false;
        m_cbThread = 0;
        m_queue.Deinit();
        return RES_SYSTEM_ERROR;
    }
    return RES_SUCCESS;
}

void CStateMachine::StopThread() {
    if (!m_running.exchange(false)) return;
    TransportMsg* quit = TransportMsgCreate(MT_QUIT, nullptr, 0);
    if (!quit || m_queue.Enqueue(TRANSPORT_MSG_HEADER, QK_STATE_MACHINE, quit, SmMessageFree) !=
                     RES_SUCCESS) {
        TransportMsgFree(quit);
        m_queue.Deinit();  // wakes the thread, whose next wait fails
    }
    OsThreadJoin(m_cbThread);
    m_cbThread = 0;
    m_queue.Deinit();  // frees what is still queued
}

uint32 CStateMachine::PostToSm(void* message, void* cookie) {
    auto* msg = static_cast<TransportMsg*>(message);
    auto* sm = static_cast<CStateMachine*>(cookie);
    if (!msg) return RES_INVALID_PARAM;
    if (!sm) {
        SmMessageFree(msg);
        return RES_INVALID_PARAM;
    }
    uint32 rc = sm->m_queue.Enqueue(TRANSPORT_MSG_HEADER + msg->length, QK_STATE_MACHINE, msg,
                                    SmMessageFree);
    if (rc != RES_SUCCESS) SmMessageFree(msg);
    return rc;
}

void* CStateMachine::CallbackThreadProc(void* arg) {
    static_cast<CStateMachine*>(arg)->Run();
    return nullptr;
}

bool CStateMachine::WatchdogArmed() const {
    return m_sessionValid && mp_session &&
           (mp_session->status == SESSION_IN_PROGRESS || g_cancelFlag.load());
}

void CStateMachine::Run() {
    for (;;) {
        void* data = nullptr;
        // The watchdog runs only while it has a session to end. Between sessions the thread
        // waits for a message: a raised cancel flag comes with one (MC::CancelRaised).
        uint32 waitMs = 0;
        {
            CMutexLock g(m_lock);
            if (WatchdogArmed()) waitMs = DurationMs(Duration::SessionWatchdog);
        }
        uint32 rc = m_queue.DequeueMs(nullptr, QK_STATE_MACHINE, waitMs, &data);
        if (rc == RES_QUEUE_TIMEOUT) {
            CMutexLock g(m_lock);
            if (WatchdogArmed()) AbortSession();
            continue;
        }
        if (rc != RES_SUCCESS) return;
        auto* msg = static_cast<TransportMsg*>(data);
        if (msg->type == MT_QUIT) {
            SmMessageFree(msg);
            return;
        }
        {
            CMutexLock g(m_lock);
            HandleMessage(msg);
        }
        SmMessageFree(msg);
    }
}

void CStateMachine::HandleMessage(TransportMsg* msg) {
    uint32 type = g_cancelFlag.load() ? static_cast<uint32>(MT_SM_ABORT) : msg->type;
    const uint8* data = TransportMsgData(msg);
    uint32 length = msg->length;
    switch (type) {
        case MT_EAP_DATA:
            if (length >= 17) {
                std::memcpy(m_peerMac, data, 17);
                m_peerMac[17] = '\0';
                data += 17;
                length -= 17;
            } else {
                m_peerMac[0] = '\0';
                length = 0;
            }
            // fall through
        case MT_IP_DATA:
        case MT_UPNP_CP_DATA:
        case MT_UPNP_DEV_DATA:
            MsgTypeToTransport(type, &m_transportType);
            OnTransportData(length, length ? data : nullptr);
            break;
        case MT_SM_ABORT:
            // A timer's abort names the session it was started for; a later one is left alone.
            if (type == msg->type && length == sizeof(uint32)) {
                uint32 serial;
                std::memcpy(&serial, data, sizeof(serial));
                if (serial != m_sessionSerial) break;
            }
            AbortSession();
            break;
        default:
            break;
    }
}

void CStateMachine::AbortSession() {
    NotifyMaster(SM_EVENT_FAILURE, nullptr, nullptr);
    for (uint32 t : {TT_EAP, TT_IP, TT_UPNP_CP, TT_UPNP_DEV}) SendEmpty(t);
    Restart();
}

uint32 CStateMachine::SetMasterCallback(TransportCallback callback, void* cookie) {
    if (!callback) return RES_NO_CALLBACK;
    CMutexLock g(m_lock);
    m_mcCallback = callback;
    m_mcCookie = cookie;
    return RES_SUCCESS;
}

uint32 CStateMachine::SetDeviceContext(DeviceRecord* local, WscLock infoLock, EVP_PKEY* dhKey) {
    if (!local || !infoLock || !dhKey) return RES_INVALID_PARAM;
    CMutexLock g(m_lock);
    mp_localDevice = local;
    mp_infoLock = infoLock;
    mp_dhKey = dhKey;
    return RES_SUCCESS;
}

uint32 CStateMachine::SetLocalInfo(DeviceRecord* local) {
    if (!local) return RES_INVALID_PARAM;
    CMutexLock g(m_lock);
    mp_localDevice = local;
    return RES_SUCCESS;
}

uint32 CStateMachine::SetDevicePassword(const uint8* data, uint32 length) {
    CMutexLock g(m_lock);
    SetDevicePasswordLocked(data, length);
    return RES_SUCCESS;
}

void CStateMachine::SetDevicePasswordLocked(const uint8* data, uint32 length) {
    if (!mp_session) return;
    CByteBuffer& pwd = mp_session->devicePassword;
    explicit_bzero(pwd.GetBuf(), pwd.GetCapacity());
    pwd.Reset();
    if (data && length) pwd.Append(length, data);
}

uint32 CStateMachine::SetSessionSettings(SettingsRecord* staSettings, SettingsRecord* apSettings) {
    CMutexLock g(m_lock);
    SetSessionSettingsLocked(staSettings, apSettings);
    return RES_SUCCESS;
}

void CStateMachine::SetSessionSettingsLocked(SettingsRecord* staSettings,
                                             SettingsRecord* apSettings) {
    if (!mp_session) return;
    mp_session->staSettings.Lend(staSettings);
    mp_session->apSettings.Lend(apSettings);
}

uint32 CStateMachine::GetSessionStatus() {
    CMutexLock g(m_lock);
    return mp_session ? mp_session->status : SESSION_NEW;
}

uint32 CStateMachine::GetLastSentStage() {
    CMutexLock g(m_lock);
    return mp_session ? mp_session->lastSentStage : STAGE_NONE;
}

bool CStateMachine::SessionUnderWay(std::string* peerMac) {
    CMutexLock g(m_lock);
    if (!m_sessionValid || !mp_session || mp_session->status != SESSION_IN_PROGRESS) return false;
    if (peerMac) *peerMac = m_peerMac;
    return true;
}

uint32 CStateMachine::NewSessionLocked() {
    try {
        mp_session.reset();
        mp_session.reset(new RegSession());
    } catch (...) {
        m_sessionValid = 0;
        return RES_OUT_OF_MEMORY;
    }
    mp_session->status = SESSION_NEW;
    mp_session->lastRecvStage = STAGE_NONE;
    mp_session->lastSentStage = STAGE_NONE;
    mp_session->dhKeyPair.Lend(mp_dhKey);
    m_peerMac[0] = '\0';  // the station of the next session is not known yet
    m_sessionSerial++;
    m_sessionValid = 1;
    return RES_SUCCESS;
}

void CStateMachine::Restart() {
    std::unique_ptr<CByteBuffer> password;
    SettingsSlot sta, ap;
    try {
        password.reset(new CByteBuffer());
        if (mp_session) {
            password->Append(mp_session->devicePassword.GetLength(),
                             mp_session->devicePassword.GetBuf());
            sta = std::move(mp_session->staSettings);
            ap = std::move(mp_session->apSettings);
        }
    } catch (...) {
        password.reset();
    }
    // The peer's record goes with the old session.
    if (NewSessionLocked() != RES_SUCCESS) return;
    if (m_role == SM_ROLE_REGISTRAR)
        mp_session->registrarRecord.Lend(mp_localDevice);
    else
        mp_session->enrolleeRecord.Lend(mp_localDevice);
    if (password) SetDevicePasswordLocked(password->GetBuf(), password->GetLength());
    mp_session->staSettings = std::move(sta);
    mp_session->apSettings = std::move(ap);
    m_sessionValid = 1;
}

void CStateMachine::NotifyMaster(uint32 event, const DeviceRecord* peer, SettingsPtr extra) {
    std::unique_ptr<DeviceRecord> copy;
    if (peer) CopyDeviceRecord(peer, &copy);
    TransportMsg* msg = SmNotificationCreate(event, std::move(extra), std::move(copy), m_role);
    if (!msg) return;
    if (!m_mcCallback) {
        SmMessageFree(msg);
        return;
    }
    m_mcCallback(msg, m_mcCookie);
}

uint32 CStateMachine::CopyDeviceRecord(const DeviceRecord* source,
                                       std::unique_ptr<DeviceRecord>* out) {
    if (!source || !out) return RES_INVALID_PARAM;
    DeviceRecord* copy = new (std::nothrow) DeviceRecord(*source);
    if (!copy) return RES_OUT_OF_MEMORY;
    out->reset(copy);
    return RES_SUCCESS;
}

uint32 CStateMachine::MsgTypeToTransport(uint32 msgType, uint32* transportType) {
    uint32 t;
    switch (msgType) {
        case MT_EAP_DATA:
            t = TT_EAP;
            break;
        case MT_IP_DATA:
            t = TT_IP;
            break;
        case MT_UPNP_CP_DATA:
            t = TT_UPNP_CP;
            break;
        case MT_UPNP_DEV_DATA:
            t = TT_UPNP_DEV;
            break;
        default:
            return 0;
    }
    if (transportType) *transportType = t;
    return 1;
}

uint32 CStateMachine::SendMessage(const CByteBuffer& msg) {
    uint32 rc = pc_trans->SendToTransport(m_transportType, msg.GetBuf(), msg.GetLength(), nullptr);
    mp_session->status = rc == RES_SUCCESS ? SESSION_IN_PROGRESS : SESSION_FAILURE;
    return rc;
}

void CStateMachine::SendEmpty(uint32 transportType) {
    pc_trans->SendToTransport(transportType, nullptr, 0, nullptr);
}

uint32 CStateMachine::SendBuilt(RegProtOp build) {
    CByteBuffer msg;
    uint32 rc = (pc_regProt->*build)(*mp_session, msg);
    if (rc != RES_SUCCESS) return rc;
    rc = pc_trans->SendToTransport(m_transportType, msg.GetBuf(), msg.GetLength(), nullptr);
    if (rc != RES_SUCCESS) mp_session->status = SESSION_FAILURE;
    return rc;
}

void CStateMachine::Answer(CByteBuffer& in, RegProtOp process, uint32 recvStage, RegProtOp build,
                           uint32 sentStage) {
    RegSession& s = *mp_session;
    CheckFormatted((pc_regProt->*process)(s, in));
    s.lastRecvStage = recvStage;
    CByteBuffer out;
    CheckFormatted((pc_regProt->*build)(s, out));
    s.lastSentStage = sentStage;
    SendMessage(out);
}

void CStateMachine::FinishIfEnded() {
    if (mp_session->status == SESSION_SUCCESS)
        Finish(true);
    else if (mp_session->status == SESSION_FAILURE)
        Finish(false);
}
