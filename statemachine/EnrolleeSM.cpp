#include "statemachine/EnrolleeSM.h"

#include <chrono>
#include <cstring>

#include "aplock/ApLock.h"
#include "common/Durations.h"
#include "inc/WscError.h"
#include "inc/WscMessages.h"
#include "statemachine/SmFailure.h"

CEnrolleeSM::CEnrolleeSM(CRegProt* regProt, CTransportRouter* trans)
    : CStateMachine(regProt, trans, SM_ROLE_ENROLLEE) {}

CEnrolleeSM::~CEnrolleeSM() {
    StopThread();
    CancelM2dTimer();
}

uint32 CEnrolleeSM::Start(DeviceRecord* registrar, SettingsRecord* staSettings,
                          SettingsRecord* apSettings, const uint8* password,
                          uint32 passwordLength) {
    CMutexLock g(m_lock);
    CancelM2dTimer();
    uint32 rc = NewSessionLocked();
    if (rc != RES_SUCCESS) return rc;
    m_m2dState = 0;
    mp_receivedSettings.reset();
    mp_session->enrolleeRecord.Lend(mp_localDevice);
    mp_session->registrarRecord.Lend(registrar);
    SetDevicePasswordLocked(password, passwordLength);
    SetSessionSettingsLocked(staSettings, apSettings);
    return rc;
}

void CEnrolleeSM::SetHoldAfterSuccess(bool hold) {
    CMutexLock g(m_lock);
    m_holdAfterSuccess = hold;
}

void CEnrolleeSM::Resume() {
    CMutexLock g(m_lock);
    if (!m_sessionValid && mp_session) Restart();
}

void CEnrolleeSM::Restart() {
    CancelM2dTimer();
    mp_receivedSettings.reset();  // settings of a session that did not succeed
    CStateMachine::Restart();
}

void CEnrolleeSM::Finish(bool success) {
    m_sessionValid = 0;
    if (success)
        NotifyMaster(SM_EVENT_SUCCESS, mp_session->registrarRecord.Get(),
                     std::move(mp_receivedSettings));
    else
        NotifyMaster(SM_EVENT_FAILURE, nullptr, nullptr);
    // A request still held over UPnP is told at once that the session ended.
    if (m_transportType == TT_EAP || m_transportType == TT_UPNP_DEV) SendEmpty(m_transportType);
    if (success && m_holdAfterSuccess) return;  // refused until Resume or Start
    Restart();
}

uint32 CEnrolleeSM::OnTransportData(uint32 length, const uint8* data) {
    if (!m_sessionValid) return RES_NOT_INITIALIZED;
    if (!data) length = 0;
    RegSession& s = *mp_session;
    if (s.status == SESSION_NEW) {
        StepMessage(nullptr);  // any first message makes a fresh session send M1
    } else if (length == 0) {
        if (s.lastSentStage != STAGE_M1) {
            // The registrar's station begins again (its new EAP identity), or an external
            // registrar starts over with GetDeviceInfo: this session has failed, and a fresh
            // one answers it at once, so the access point stays ready.
            char mac[sizeof m_peerMac];
            std::memcpy(mac, m_peerMac, sizeof mac);
            NotifyMaster(SM_EVENT_FAILURE, nullptr, nullptr);
            Restart();
            if (!m_sessionValid) return RES_INVALID_PARAM;
            std::memcpy(m_peerMac, mac, sizeof mac);
            StepMessage(nullptr);
            FinishIfEnded();
            return RES_INVALID_PARAM;
        }
        // The registrar asks again (a second GetDeviceInfo): the same M1 once more.
        uint32 rc = pc_trans->SendToTransport(m_transportType, s.lastSentMessage.GetBuf(),
                                              s.lastSentMessage.GetLength(), nullptr);
        if (rc != RES_SUCCESS) s.status = SESSION_FAILURE;
        return rc;
    } else {
        CByteBuffer msg;
        msg.Append(length, data);
        msg.RewindToStart();
        StepMessage(&msg);
    }
    FinishIfEnded();
    return RES_SUCCESS;
}

namespace {

// Configuration errors of the WSC_NACK that answers a registrar's failed message.
const uint16 kConfigErrorDecryptionCrc = 2;
const uint16 kConfigErrorPasswordAuth = 18;

// The WSC_NACK's configuration error for a failure at a stage, or false when the failure has
// no such answer. After M3 and M5 the protocol's crypto failure is the registrar's proof of
// the PIN half that did not match.
bool NackConfigError(uint32 lastSentStage, uint32 code, uint16* error) {
    if (code == RES_PROTO_BAD_AUTHENTICATOR) {
        *error = kConfigErrorDecryptionCrc;
        return true;
    }
    if (code == RES_PROTO_CRYPTO_FAILED &&
        (lastSentStage == STAGE_M3 || lastSentStage == STAGE_M5)) {
        *error = kConfigErrorPasswordAuth;
        return true;
    }
    return false;
}

}  // namespace

bool CEnrolleeSM::SendNack(uint32 code) {
    uint16 error = 0;
    if (!NackConfigError(mp_session->lastSentStage, code, &error)) return false;
    CByteBuffer msg;
    if (pc_regProt->BuildMessageNack(*mp_session, msg, error) != RES_SUCCESS) return false;
    return pc_trans->SendToTransport(m_transportType, msg.GetBuf(), msg.GetLength(), nullptr) ==
           RES_SUCCESS;
}

uint32 CEnrolleeSM::StepMessage(CByteBuffer* message) {
    try {
        Step(message);
    } catch (const SmFailure& f) {
        // Only a registrar's proof of the PIN that did not match is a guess; a message that
        // does not parse ends its session without counting.
        if (f.formatted && mp_session->pinProofFailed) Provisor::CountPinFailure();
        // An external registrar waits for an answer to each message: it learns why.
        if (m_transportType != TT_UPNP_DEV || !SendNack(f.code)) SendEmpty(m_transportType);
        mp_session->status = SESSION_FAILURE;
    } catch (...) {
        SendEmpty(m_transportType);
        mp_session->status = SESSION_FAILURE;
    }
    return RES_SUCCESS;
}

void CEnrolleeSM::Step(CByteBuffer* msg) {
    RegSession& s = *mp_session;
    const bool localIsAp = s.enrolleeRecord && s.enrolleeRecord->isAp;
    uint32 type = 0;
    if (s.lastSentStage != STAGE_NONE) {
        if (!msg) FailFormatted(RES_PROTO_MISSING_DATA);
        msg->RewindToStart();
        CheckFormatted(pc_regProt->GetMsgType(type, *msg));
        msg->RewindToStart();
        if (m_m2dState == 1 && type <= WSC_MSG_M2D) return;  // one M2 per session
    }

    CByteBuffer out;
    switch (s.lastSentStage) {
        case STAGE_NONE:
            CheckFormatted(pc_regProt->BuildMessageM1(s, out));
            s.lastSentStage = STAGE_M1;
            if (SendMessage(out) == RES_SUCCESS) m_m2dState = 0;
            return;
        case STAGE_M1:
            if (type == WSC_MSG_M2D) {
                CheckFormatted(pc_regProt->ProcessMessageM2D(s, *msg));
                CheckFormatted(SendAck());
                if (m_m2dState == 0) {
                    m_m2dState = 2;
                    ArmM2dTimer();
                    OsSleepMs(DurationMs(Duration::M2dPause));
                    s.status = SESSION_IN_PROGRESS;
                }
                return;
            }
            m_m2dState = 1;
            CheckFormatted(pc_regProt->ProcessMessageM2(s, *msg));
            s.lastRecvStage = STAGE_M2;
            CheckFormatted(pc_regProt->BuildMessageM3(s, out));
            s.lastSentStage = STAGE_M3;
            SendMessage(out);
            return;
        case STAGE_M3:
            Answer(*msg, &CRegProt::ProcessMessageM4, STAGE_M4, &CRegProt::BuildMessageM5,
                   STAGE_M5);
            return;
        case STAGE_M5:
            CheckFormatted(pc_regProt->ProcessMessageM6(s, *msg));
            s.lastRecvStage = STAGE_M6;
            CheckFormatted(pc_regProt->BuildMessageM7(
                s, out, localIsAp ? s.apSettings.Get() : s.staSettings.Get()));
            s.lastSentStage = STAGE_M7;
            SendMessage(out);
            return;
        case STAGE_M7: {
            if (type == WSC_MSG_NACK) {
                uint16 configError = 0;
                CheckFormatted(pc_regProt->ProcessMessageNack(s, *msg, configError));
                // An external registrar that learned the settings closes with WSC_NACK and
                // waits for the answer to it: WSC_NACK in turn.
                if (m_transportType == TT_UPNP_DEV) {
                    CByteBuffer out;
                    if (pc_regProt->BuildMessageNack(s, out, 0) == RES_SUCCESS)
                        pc_trans->SendToTransport(m_transportType, out.GetBuf(), out.GetLength(),
                                                  nullptr);
                }
                s.status = SESSION_FAILURE;
                return;
            }
            SettingsPtr received;
            CheckFormatted(pc_regProt->ProcessMessageM8(s, *msg, received));
            mp_receivedSettings = std::move(received);
            s.lastRecvStage = STAGE_M8;
            SendDone();
            s.lastSentStage = STAGE_DONE;
            // An access point over EAP waits for the registrar's WSC_ACK.
            s.status =
                (localIsAp && m_transportType == TT_EAP) ? SESSION_IN_PROGRESS : SESSION_SUCCESS;
            return;
        }
        case STAGE_DONE:
            CheckFormatted(pc_regProt->ProcessMessageAck(s, *msg));
            s.status = SESSION_SUCCESS;
            return;
        default:
            FailPlain(RES_PROTO_BAD_MSG_TYPE);  // "Unexpected message received"
    }
}

void CEnrolleeSM::ArmM2dTimer() {
    CancelM2dTimer();
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timerCancel = false;
    }
    try {
        m_m2dTimer = COsThread(kOsStackSmall, &CEnrolleeSM::M2dTimerThread, this, SessionSerial());
    } catch (...) {
        FailPlain(RES_SYSTEM_ERROR);  // a session that cannot time its M2 fails now
    }
}

void CEnrolleeSM::CancelM2dTimer() {
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timerCancel = true;
    }
    m_timerWake.notify_all();
    if (m_m2dTimer.joinable()) m_m2dTimer.join();
}

void CEnrolleeSM::M2dTimerThread(uint32 serial) {
    {
        std::unique_lock<std::mutex> g(m_timerLock);
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(DurationMs(Duration::M2dWait));
        if (m_timerWake.wait_until(g, deadline, [this] { return m_timerCancel; })) return;
    }
    if (m_m2dState == 1) return;  // an M2 came in time
    pc_trans->SendToTransport(TT_EAP, nullptr, 0, nullptr);
    // The abort names its session, so it cannot end a later one.
    TransportMsg* abort =
        TransportMsgCreate(MT_SM_ABORT, reinterpret_cast<const uint8*>(&serial), sizeof(serial));
    if (abort) PostToSm(abort, this);
}
