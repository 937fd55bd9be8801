#include "statemachine/RegistrarSM.h"

#include <string.h>

#include <cstring>
#include <memory>
#include <new>

#include "aplock/ApLock.h"
#include "inc/WscError.h"
#include "inc/WscMessages.h"
#include "inc/WscTlvTypes.h"
#include "statemachine/SmFailure.h"

namespace {
// An external registrar's message is relayed to the enrollee only when it starts with the
// Version attribute of value 0x10.
const uint8 kVersionAttr[5] = {0x10, 0x4A, 0x00, 0x01, 0x10};

void EmptyPassword(RegSession& s) {
    explicit_bzero(s.devicePassword.GetBuf(), s.devicePassword.GetCapacity());
    s.devicePassword.Reset();
}
}  // namespace

CRegistrarSM::CRegistrarSM(CRegProt* regProt, CTransportRouter* trans)
    : CStateMachine(regProt, trans, SM_ROLE_REGISTRAR) {}

CRegistrarSM::~CRegistrarSM() {
    StopThread();
}

void CRegistrarSM::SetTypeFlags(uint16 authTypeFlags, uint16 encrTypeFlags) {
    CMutexLock g(m_lock);
    m_authTypeFlags = authTypeFlags;
    m_encrTypeFlags = encrTypeFlags;
}

uint32 CRegistrarSM::Start(DeviceRecord* enrollee, uint8 localRegistrar, uint8 proxy) {
    CMutexLock g(m_lock);
    if (!localRegistrar && !proxy) return RES_INVALID_PARAM;
    if (mp_localDevice && mp_localDevice->isAp && !proxy) return RES_INVALID_PARAM;
    m_localRegistrar = localRegistrar;
    m_proxy = proxy;
    uint32 rc = NewSessionLocked();
    if (rc != RES_SUCCESS) return rc;
    m_erMsgHeld = 0;
    m_localM2Sent = 0;
    mp_enrolleeSettings.reset();
    mp_session->enrolleeRecord.Lend(enrollee);
    mp_session->registrarRecord.Lend(mp_localDevice);
    return RES_SUCCESS;
}

uint32 CRegistrarSM::BlockLocalRegistrar(uint8 block) {
    CMutexLock g(m_lock);
    m_erMsgHeld = 0;
    m_localBlocked = block;
    return RES_SUCCESS;
}

void CRegistrarSM::Restart() {
    CStateMachine::Restart();
    m_erMsgHeld = 0;
    m_localM2Sent = 0;
    mp_enrolleeSettings.reset();  // settings of a session that did not succeed
}

uint32 CRegistrarSM::OnTransportData(uint32 length, const uint8* data) {
    if (!m_sessionValid) return RES_NOT_INITIALIZED;
    if (!data) length = 0;
    if (length == 0 && mp_session->status == SESSION_NEW &&
        (m_transportType == TT_EAP || m_transportType == TT_UPNP_CP))
        return pc_trans->SendStartRequest(m_transportType);

    const uint32 serial = SessionSerial();
    uint32 result = RES_SUCCESS;
    if (m_proxy && !m_localM2Sent) {
        bool handled = false;
        result = Relay(length, data, &handled);
        if (handled) return result;
    }
    if (!m_localBlocked && m_localRegistrar &&
        !(m_proxy && (m_transportType == TT_UPNP_CP || m_transportType == TT_UPNP_DEV)))
        result = ProcessLocally(length, data);
    // A failure marks the session it happened in, never the fresh one a restart made.
    if (result != RES_SUCCESS && SessionSerial() == serial) mp_session->status = SESSION_FAILURE;
    return result;
}

uint32 CRegistrarSM::SendLocalM1() {
    // Made afresh each time (nonce and key pair) in a session of its own that is not kept:
    // the proxy has no enrollee to go on with.
    std::unique_ptr<RegSession> s(new (std::nothrow) RegSession());
    uint32 rc = RES_OUT_OF_MEMORY;
    CByteBuffer m1;
    if (s && mp_localDevice) {
        s->enrolleeRecord.Lend(mp_localDevice);
        rc = pc_regProt->BuildMessageM1(*s, m1);
    } else if (s) {
        rc = RES_INVALID_PARAM;
    }
    if (rc != RES_SUCCESS) {
        SendEmpty(TT_UPNP_DEV);  // the held request gets a fault at once
        return rc;
    }
    return pc_trans->SendToTransport(TT_UPNP_DEV, m1.GetBuf(), m1.GetLength(), nullptr);
}

// The proxy's part. *done: the message needs nothing more (no local processing).
uint32 CRegistrarSM::Relay(uint32 length, const uint8* data, bool* done) {
    if (m_transportType == TT_EAP) {
        if (length == 0) {
            NotifyMaster(SM_EVENT_FAILURE, nullptr, nullptr);
            Restart();
            *done = true;
            return RES_INVALID_PARAM;
        }
        uint32 type = 0;
        {
            CByteBuffer msg;
            msg.Append(length, data);
            msg.RewindToStart();
            if (pc_regProt->GetMsgType(type, msg) != RES_SUCCESS) {
                *done = true;
                return RES_INVALID_PARAM;
            }
        }
        if (type == WSC_MSG_ACK || type == WSC_MSG_NACK) return RES_SUCCESS;
        uint32 to = (mp_localDevice && mp_localDevice->isAp) ? TT_UPNP_DEV : TT_UPNP_CP;
        uint32 rc = pc_trans->SendToTransport(to, data, length, m_peerMac);
        if (type == WSC_MSG_DONE) {
            NotifyMaster(SM_EVENT_SUCCESS, nullptr, nullptr);
            if (m_transportType != TT_UPNP_DEV) SendEmpty(m_transportType);
            EmptyPassword(*mp_session);
            Restart();
        }
        return rc;
    }

    // GetDeviceInfo of an external registrar, which needs the access point's M1 before it adds
    // it as a proxy.
    if (m_transportType == TT_UPNP_DEV && length == 0) {
        *done = true;
        return SendLocalM1();
    }

    // From an external registrar. One message that comes between the local M2D and the
    // enrollee's acknowledgement of it is held and sent right after that acknowledgement.
    if (mp_session->lastSentStage == STAGE_M2D && mp_session->lastRecvStage != STAGE_ACK) {
        if (!m_erMsgHeld && length > 0 && length <= ER_MSG_MAX) {
            if (!mp_erMsg) mp_erMsg.reset(new (std::nothrow) uint8[ER_MSG_MAX]);
            if (mp_erMsg) {
                std::memcpy(mp_erMsg.get(), data, length);
                m_erMsgLen = length;
                m_erMsgHeld = 1;
            }
        }
        *done = true;
        return RES_SUCCESS;
    }
    if (length >= sizeof(kVersionAttr) &&
        std::memcmp(data, kVersionAttr, sizeof(kVersionAttr)) == 0) {
        uint32 rc = pc_trans->SendToTransport(TT_EAP, data, length, nullptr);
        return rc == RES_EAP_NO_PEER ? RES_SUCCESS : rc;
    }
    return RES_SUCCESS;
}

void CRegistrarSM::Finish(bool success) {
    if (success) {
        NotifyMaster(SM_EVENT_SUCCESS, mp_session->enrolleeRecord.Get(),
                     std::move(mp_enrolleeSettings));
        SendEmpty(m_transportType);
        EmptyPassword(*mp_session);  // a device password serves one registration
    } else {
        NotifyMaster(SM_EVENT_FAILURE, nullptr, nullptr);
        SendEmpty(m_transportType);
    }
    Restart();
}

uint32 CRegistrarSM::ProcessLocally(uint32 length, const uint8* data) {
    if (length == 0 && mp_session->status != SESSION_NEW) {
        NotifyMaster(SM_EVENT_FAILURE, nullptr, nullptr);
        Restart();
        return RES_INVALID_PARAM;
    }
    if (length > 0 && mp_session->lastSentStage == STAGE_NONE)
        mp_session->lastSentStage = STAGE_WAIT_M1;

    CByteBuffer msg;
    msg.Append(length, data);
    msg.RewindToStart();
    uint32 nonce =
        CRegProt::CheckNonceAttr(mp_session->registrarNonce, msg, WSC_ID_REGISTRAR_NONCE);
    if (nonce != RES_SUCCESS && nonce != RES_PROTO_MISSING_DATA) return RES_SUCCESS;  // not ours

    StepMessage(&msg);
    FinishIfEnded();
    return RES_SUCCESS;
}

uint32 CRegistrarSM::StepMessage(CByteBuffer* message) {
    try {
        Step(*message);
    } catch (...) {
        mp_session->status = SESSION_FAILURE;
    }
    return RES_SUCCESS;
}

void CRegistrarSM::Step(CByteBuffer& msg) {
    RegSession& s = *mp_session;
    uint32 type = 0;
    msg.RewindToStart();
    uint32 rc = pc_regProt->GetMsgType(type, msg);
    if (rc != RES_SUCCESS) FailFormatted(rc);
    msg.RewindToStart();

    const uint32 stage = s.lastSentStage;
    if (type == WSC_MSG_NACK && stage != STAGE_M2D) {
        uint16 configError = 0;
        CheckFormatted(pc_regProt->ProcessMessageNack(s, msg, configError));
        s.status = SESSION_FAILURE;
        return;
    }

    CByteBuffer out;
    switch (stage) {
        case STAGE_WAIT_M1:
            if (type != WSC_MSG_M1) return;
            CheckFormatted(pc_regProt->ProcessMessageM1(s, msg));
            s.lastRecvStage = STAGE_M1;
            if (s.devicePassword.GetLength() > 0) {
                CheckFormatted(pc_regProt->BuildMessageM2(s, out));
                s.lastSentStage = STAGE_M2;
                m_localM2Sent = 1;
            } else {
                CheckFormatted(pc_regProt->BuildMessageM2D(s, out));
                s.lastSentStage = STAGE_M2D;
                NotifyMaster(SM_EVENT_M2D_SENT, s.enrolleeRecord.Get(), nullptr);
            }
            SendMessage(out);
            return;
        case STAGE_M2:
            if (type != WSC_MSG_M3) return;
            Answer(msg, &CRegProt::ProcessMessageM3, STAGE_M3, &CRegProt::BuildMessageM4, STAGE_M4);
            return;
        case STAGE_M2D:
            if (type == WSC_MSG_ACK) {
                s.lastRecvStage = STAGE_ACK;
                rc = pc_regProt->ProcessMessageAck(s, msg);
                if (m_erMsgHeld) {
                    m_erMsgHeld = 0;
                    if (pc_trans->SendToTransport(m_transportType, mp_erMsg.get(), m_erMsgLen,
                                                  nullptr) != RES_SUCCESS) {
                        s.status = SESSION_FAILURE;
                        return;
                    }
                } else if (rc != RES_SUCCESS) {
                    FailPlain(rc);
                }
                // "No external registrars, send EAP_FAIL and restart"
                if (g_externalRegistrarCount.load() == 0) FailPlain(RES_PROTO_BAD_MSG_TYPE);
                return;
            }
            if (type == WSC_MSG_NACK) {
                uint16 configError = 0;
                rc = pc_regProt->ProcessMessageNack(s, msg, configError);
                s.lastRecvStage = STAGE_NACK;
                if (rc != RES_SUCCESS) FailPlain(rc);
                return;
            }
            FailPlain(RES_PROTO_BAD_MSG_TYPE);
        case STAGE_M4:
            if (type != WSC_MSG_M5) return;
            Answer(msg, &CRegProt::ProcessMessageM5, STAGE_M5, &CRegProt::BuildMessageM6, STAGE_M6);
            return;
        case STAGE_M6: {
            if (type != WSC_MSG_M7) return;
            SettingsPtr received;
            CheckFormatted(pc_regProt->ProcessMessageM7(s, msg, received));
            mp_enrolleeSettings = std::move(received);
            s.lastRecvStage = STAGE_M7;
            const DeviceRecord* enrollee = s.enrolleeRecord.Get();
            if (enrollee && enrollee->isAp)
                CheckFormatted(pc_regProt->BuildMessageM8(s, out, s.apSettings.Get(), 0, 0));
            else
                CheckFormatted(pc_regProt->BuildMessageM8(s, out, s.staSettings.Get(),
                                                          m_authTypeFlags, m_encrTypeFlags));
            s.lastSentStage = STAGE_M8;
            SendMessage(out);
            return;
        }
        case STAGE_M8: {
            if (type != WSC_MSG_DONE) return;
            CheckFormatted(pc_regProt->ProcessMessageDone(s, msg));
            const DeviceRecord* enrollee = s.enrolleeRecord.Get();
            if (enrollee && enrollee->isAp && m_transportType == TT_EAP) SendAck();
            s.status = SESSION_SUCCESS;
            return;
        }
        default:
            FailPlain(RES_PROTO_BAD_MSG_TYPE);  // "Unexpected message received"
    }
}
