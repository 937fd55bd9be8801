#pragma once
// The EAP transport: carries the EAP-WSC exchange with stations through the local EAP relay,
// in UDP datagrams over the loopback interface.
#include <mutex>

#include "inc/WscTypes.h"
#include "transport/LocalRelayTransport.h"

enum : uint16 { EAP_RELAY_PORT = 37000 };

enum : uint32 {
    EAP_FRAME_HEAD = 27,     // local header and EAP expanded-type header
    EAP_BUFFER_SIZE = 2048,  // frame and receive buffers
    EAP_MAX_WSC_MESSAGE = EAP_BUFFER_SIZE - EAP_FRAME_HEAD,
};

// EAP-WSC op-codes.
enum EapWscOpCode : uint8 {
    EAP_OP_NONE = 0,
    EAP_OP_WSC_START = 1,
    EAP_OP_WSC_ACK = 2,
    EAP_OP_WSC_NACK = 3,
    EAP_OP_WSC_MSG = 4,
    EAP_OP_WSC_DONE = 5,
};

class CInbEap : public CLocalRelayTransport {
public:
    // The daemon listens on EAP_RELAY_PORT; tests pass 0 for a port of the system's choice.
    explicit CInbEap(uint16 listenPort = EAP_RELAY_PORT);
    ~CInbEap() override;

    uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) override;

    // WSC_Start as an EAP-Request with the relay's last identifier.
    uint32 SendWscStart();
    uint32 SendStartRequest() override { return SendWscStart(); }

    void OnDatagram(const uint8* data, uint32 length, uint16 fromPort) override;

    // The op-code for a WSC message by its message type (its tenth byte); EAP_OP_NONE for a
    // message too short to have one or of a type that is not sent.
    static uint8 OpCodeFor(const uint8* msg, uint32 length);

private:
    // Call with m_lock held.
    uint32 SendFrame(uint8 localType, uint8 code, uint8 byte1, uint8 opCode, const uint8* msg,
                     uint32 length);

    // Guards what the receive thread and the senders share; sends are made under it too, so
    // a held reply goes out once.
    std::mutex m_lock;
    uint8 m_lastLocalType = 0;
    uint8 m_eapIdentifier = 0;
    uint8 m_replyPending = 0;
    uint8 m_pendingReply[EAP_BUFFER_SIZE];
    uint32 m_pendingLength = 0;
};
