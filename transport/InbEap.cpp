#include "transport/InbEap.h"

#include <cstring>

#include "inc/WscError.h"
#include "transport/LocalRelaySocket.h"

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

}  // namespace

CInbEap::CInbEap(uint16 listenPort) : m_listenPort(listenPort) {
    std::memset(m_pendingReply, 0, sizeof(m_pendingReply));
}

CInbEap::~CInbEap() {
    if (IsInitialised()) Deinit();
}

uint32 CInbEap::Init() {
    if (IsInitialised()) return RES_SUCCESS;
    // The relay is a local peer: listen on loopback only.
    int s = LocalRelaySocketOpen(m_listenPort, &m_localPort);
    if (s < 0) return RES_SYSTEM_ERROR;
    m_socket = s;
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 CInbEap::StartMonitor() {
    if (!IsInitialised()) return RES_NOT_INITIALIZED;
    if (m_threadRunning) return RES_SUCCESS;
    if (OsThreadCreate(&m_thread, RecvThread, this, kOsStackLarge) != RES_SUCCESS)
        return RES_SYSTEM_ERROR;
    m_threadRunning = true;
    OsSleep(0);
    return RES_SUCCESS;
}

uint32 CInbEap::StopMonitor() {
    if (!IsInitialised()) return RES_NOT_INITIALIZED;
    // Without a thread a QUIT would stay queued on the socket and end the next one.
    if (!m_threadRunning) return RES_SUCCESS;
    SendQuit();
    OsSleep(0);
    OsThreadJoin(m_thread);
    m_thread = 0;
    m_threadRunning = false;
    OsSleep(0);
    return RES_SUCCESS;
}

uint32 CInbEap::Deinit() {
    if (!IsInitialised()) return RES_NOT_INITIALIZED;
    StopMonitor();
    OsSocketClose(m_socket);
    m_socket = -1;
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 CInbEap::SendQuit() {
    struct sockaddr_in to = LocalRelayAddress(m_localPort);
    return OsUdpSendTo(m_socket, kQuit, sizeof(kQuit), &to) == sizeof(kQuit) ? RES_SUCCESS
                                                                             : RES_EAP_IO_ERROR;
}

uint32 CInbEap::Receive(uint8* buffer, uint32* length, uint16* fromPort) {
    for (;;) {
        bool truncated = false;
        int n = LocalRelayReceive(m_socket, buffer, *length, fromPort, &truncated);
        if (n < 0) return RES_EAP_IO_ERROR;
        // A datagram cut to the buffer would be taken for a shorter message.
        if (truncated) continue;
        *length = static_cast<uint32>(n);
        return RES_SUCCESS;
    }
}

uint32 CInbEap::ReadData(uint8* buffer, uint32* length) {
    if (!buffer || !length) return RES_INVALID_PARAM;
    uint16 port = 0;
    uint32 rc = Receive(buffer, length, &port);
    if (rc != RES_SUCCESS) return rc;
    if (port != m_localPort) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_peerPort = port;
    }
    return RES_SUCCESS;
}

void* CInbEap::RecvThread(void* arg) {
    auto* self = static_cast<CInbEap*>(arg);
    uint8 buf[EAP_BUFFER_SIZE];
    for (;;) {
        uint32 len = sizeof(buf);
        uint16 port = 0;
        if (self->Receive(buf, &len, &port) != RES_SUCCESS) {
            OsSleep(1);
            continue;
        }
        // Only our own socket may stop the thread, and it is never taken for the relay.
        if (port == self->m_localPort) {
            if (len >= sizeof(kQuit) && std::memcmp(buf, kQuit, sizeof(kQuit)) == 0) break;
            continue;
        }
        self->OnDatagram(buf, len, port);
    }
    return nullptr;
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
        m_peerPort = fromPort;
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
    if (m_peerPort == 0) return RES_EAP_NO_PEER;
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
    if (m_peerPort == 0) return RES_EAP_NO_PEER;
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

uint32 CInbEap::SendToPeer(const uint8* frame, uint32 length) {
    if (!frame || length == 0) return RES_INVALID_PARAM;
    if (m_peerPort == 0) return RES_EAP_NO_PEER;
    struct sockaddr_in to = LocalRelayAddress(m_peerPort);
    int n = OsUdpSendTo(m_socket, frame, length, &to);
    return n == static_cast<int>(length) ? RES_SUCCESS : RES_EAP_IO_ERROR;
}
