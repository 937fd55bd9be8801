#include "transport/InbEap.h"

#include <cstring>

#include "inc/WscError.h"
#include "inc/WscMessages.h"

namespace {
// Offsets in a relay datagram of local type 3 or 4.
enum : uint32 {
    OFF_MAC = 13,
    MAC_TEXT_LEN = 17,
    OFF_EAP_ID = 31,
    OFF_EAP_TYPE = 34,
    OFF_IDENTITY = 35,
    OFF_FLAGS = 43,
    OFF_WSC = 44,
    OFF_WSC_WITH_LENGTH = 46,
    IDENTITY_TRAILER = 2,  // the relay's last two bytes are not part of the identity
};

enum : uint8 {
    LOCAL_ASK_REQUEST = 1,
    LOCAL_SEND_REQUEST = 2,
    LOCAL_PASS_REQUEST = 3,
    LOCAL_PASS_HOLD = 4,
    LOCAL_SEND_RESPONSE = 5,
    EAP_CODE_REQUEST = 1,
    EAP_CODE_RESPONSE = 2,
    EAP_TYPE_IDENTITY = 1,
    EAP_TYPE_EXPANDED = 254,
    EAP_FLAG_LENGTH = 0x02,
};

const uint8 kQuit[4] = {'Q', 'U', 'I', 'T'};
const uint32 kWscMsgTypeOffset = 9;

LocalRelayParams EapRelayParams(uint16 listenPort) {
    LocalRelayParams p{};
    p.listenPort = listenPort;
    p.receiveBuffer = EAP_BUFFER_SIZE;
    p.dropCut = true;  // a cut datagram would be taken for a shorter message
    p.ioError = RES_EAP_IO_ERROR;
    p.noPeer = RES_EAP_NO_PEER;
    p.firstPeerPort = 0;  // known from the relay's first datagram
    p.stopWord = kQuit;
    p.stopWordLength = sizeof(kQuit);
    p.stopWordIsWhole = false;  // "QUIT" in the first four bytes
    return p;
}

}  // namespace

CInbEap::CInbEap(uint16 listenPort) : CLocalRelayTransport(EapRelayParams(listenPort)) {
    std::memset(m_pendingReply, 0, sizeof(m_pendingReply));
}

CInbEap::~CInbEap() {
    if (IsInitialised()) Deinit();
}

uint8 CInbEap::OpCodeFor(const uint8* msg, uint32 length) {
    if (!msg || length <= kWscMsgTypeOffset) return EAP_OP_NONE;
    uint8 type = msg[kWscMsgTypeOffset];
    if (type >= 0x04 && type <= 0x0C) return EAP_OP_WSC_MSG;
    if (type == 0x0D) return EAP_OP_WSC_ACK;
    if (type == 0x0E) return EAP_OP_WSC_NACK;
    if (type == 0x0F) return EAP_OP_WSC_DONE;
    return EAP_OP_NONE;
}

void CInbEap::OnDatagram(const uint8* data, uint32 length, uint16 fromPort) {
    if (!data || length == 0) return;
    TransportMsg* msg = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        LearnPort(fromPort);
        uint8 localType = data[0];
        if (localType == LOCAL_ASK_REQUEST) {
            if (length < 2) return;
            m_lastLocalType = LOCAL_ASK_REQUEST;
            m_eapIdentifier = data[1];
            if (m_replyPending) {
                SendFrame(LOCAL_SEND_REQUEST, EAP_CODE_REQUEST, 0,
                          OpCodeFor(m_pendingReply, m_pendingLength), m_pendingReply,
                          m_pendingLength);
                m_replyPending = 0;
                return;
            }
            // Nothing held: the owner is asked for the next request with an empty message.
            msg = TransportMsgCreate(MT_EAP_DATA, nullptr, 0);
        } else if (localType == LOCAL_PASS_REQUEST || localType == LOCAL_PASS_HOLD) {
            if (length <= OFF_EAP_TYPE) return;
            uint32 type;
            uint32 off;
            uint32 end = length;
            if (data[OFF_EAP_TYPE] == EAP_TYPE_IDENTITY) {
                if (length < OFF_IDENTITY + IDENTITY_TRAILER) return;
                type = MT_EAP_IDENTITY;
                off = OFF_IDENTITY;
                end = length - IDENTITY_TRAILER;
            } else {
                if (length < OFF_WSC) return;
                type = MT_EAP_DATA;
                off = (data[OFF_FLAGS] & EAP_FLAG_LENGTH) ? OFF_WSC_WITH_LENGTH : OFF_WSC;
                if (length < off) return;
            }
            m_lastLocalType = localType;
            m_eapIdentifier = data[OFF_EAP_ID];
            uint32 payload = end - off;
            msg = TransportMsgCreate(type, nullptr, MAC_TEXT_LEN + payload);
            if (!msg) return;
            uint8* out = TransportMsgData(msg);
            std::memcpy(out, data + OFF_MAC, MAC_TEXT_LEN);
            if (payload) std::memcpy(out + MAC_TEXT_LEN, data + off, payload);
        } else {
            return;
        }
    }
    // Outside the lock: the owner may send at once from its own thread.
    if (msg) Deliver(msg);
}

uint32 CInbEap::SendData(const uint8* data, uint32 length, const char* peerMacText) {
    if ((data == nullptr) != (length == 0)) return RES_INVALID_PARAM;
    uint8 opCode = EAP_OP_NONE;
    if (data) {
        if (length > EAP_MAX_WSC_MESSAGE) return RES_INVALID_PARAM;
        opCode = OpCodeFor(data, length);
        if (opCode == EAP_OP_NONE) return RES_EAP_IO_ERROR;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (GetPeerPort() == 0) return RES_EAP_NO_PEER;
    switch (m_lastLocalType) {
        case LOCAL_ASK_REQUEST:
            return SendFrame(LOCAL_SEND_REQUEST, EAP_CODE_REQUEST, data ? 0 : 0xff, opCode, data,
                             length);
        case LOCAL_PASS_REQUEST:
            return SendFrame(LOCAL_SEND_RESPONSE, EAP_CODE_RESPONSE, data ? 0 : 0xff, opCode, data,
                             length);
        case LOCAL_PASS_HOLD:
            if (data) {
                std::memcpy(m_pendingReply, data, length);
                m_pendingLength = length;
                m_replyPending = 1;
            }
            return SendFrame(LOCAL_SEND_RESPONSE, EAP_CODE_RESPONSE, m_replyPending ? 0 : 0xff,
                             EAP_OP_NONE, nullptr, 0);
        default:
            // The relay has asked for nothing that this could answer.
            return RES_EAP_NO_PEER;
    }
}

uint32 CInbEap::SendWscStart() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (GetPeerPort() == 0) return RES_EAP_NO_PEER;
    return SendFrame(LOCAL_SEND_REQUEST, EAP_CODE_REQUEST, 0, EAP_OP_WSC_START, nullptr, 0);
}

uint32 CInbEap::SendFrame(uint8 localType, uint8 code, uint8 byte1, uint8 opCode, const uint8* msg,
                          uint32 length) {
    if (length > EAP_MAX_WSC_MESSAGE) return RES_INVALID_PARAM;
    uint8 frame[EAP_BUFFER_SIZE];
    std::memset(frame, 0, EAP_FRAME_HEAD);
    uint32 eapLength = length + 14;
    frame[0] = localType;
    frame[1] = byte1;
    frame[9] = static_cast<uint8>(eapLength);
    frame[10] = static_cast<uint8>(eapLength >> 8);
    frame[11] = static_cast<uint8>(eapLength >> 16);
    frame[12] = static_cast<uint8>(eapLength >> 24);
    frame[13] = code;
    frame[14] = m_eapIdentifier;
    frame[15] = static_cast<uint8>(eapLength >> 8);
    frame[16] = static_cast<uint8>(eapLength);
    frame[17] = EAP_TYPE_EXPANDED;
    frame[18] = 0x00;
    frame[19] = 0x37;
    frame[20] = 0x2A;
    frame[21] = 0x00;
    frame[22] = 0x00;
    frame[23] = 0x00;
    frame[24] = 0x01;
    frame[25] = opCode;
    frame[26] = 0;
    if (length) std::memcpy(frame + EAP_FRAME_HEAD, msg, length);
    return SendToPeer(frame, EAP_FRAME_HEAD + length);
}
