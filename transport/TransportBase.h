#pragma once
// The transport interface: every way the daemon talks to a peer derives from CTransportBase and
// hands each message it receives to one callback (the router's). TransportMsg is the unit that
// travels between transports, router, state machines, master control and application.
#include <atomic>

#include "inc/WscMessages.h"
#include "inc/WscTypes.h"

class CByteBuffer;

// One heap block, allocated as new uint8[TRANSPORT_MSG_HEADER + length]: this header in host
// order, the data following at once. Whoever receives a message owns it and frees it with
// TransportMsgFree, on every path (the queue's default deleter frees it the same way).
struct TransportMsg {
    uint32 type;
    uint32 length;
};

enum : uint32 { TRANSPORT_MSG_HEADER = 8 };

// A new message holding a copy of `length` bytes of `data` (data may be null for length 0, or
// null to leave the data uninitialised). Null when there is no memory or the size overflows.
TransportMsg* TransportMsgCreate(uint32 type, const uint8* data, uint32 length);
// The data that follow the header.
inline uint8* TransportMsgData(TransportMsg* msg) {
    return reinterpret_cast<uint8*>(msg) + TRANSPORT_MSG_HEADER;
}
inline const uint8* TransportMsgData(const TransportMsg* msg) {
    return reinterpret_cast<const uint8*>(msg) + TRANSPORT_MSG_HEADER;
}
// Releases a message made by TransportMsgCreate (or any new uint8[] block); null is ignored.
void TransportMsgFree(void* msg);

// The form of every callback of the registration control: the message belongs to the callee
// from the call on, whatever it returns.
typedef uint32 (*TransportCallback)(void* message, void* cookie);

class CTransportBase {
public:
    CTransportBase() = default;
    // Neither destructor stops the transport: the owner calls Deinit first.
    virtual ~CTransportBase() = default;
    CTransportBase(const CTransportBase&) = delete;
    CTransportBase& operator=(const CTransportBase&) = delete;

    // Opens what the transport needs; sets m_initialised.
    virtual uint32 Init() = 0;
    // Starts the receive or monitor thread (RES_NOT_INITIALIZED when not initialised); a second
    // call while it runs starts none and returns RES_SUCCESS.
    virtual uint32 StartMonitor() = 0;
    // Makes that thread end and waits for it (RES_NOT_INITIALIZED when not initialised).
    virtual uint32 StopMonitor() = 0;
    // Sends one message; peerMacText is the 17-character MAC text of the station concerned,
    // ignored by transports with one peer.
    virtual uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) = 0;
    // *length: capacity on entry, bytes received on success.
    virtual uint32 ReadData(uint8* buffer, uint32* length) = 0;
    // Out-of-band files; not supported unless the transport has them (RES_NOT_IMPLEMENTED).
    virtual uint32 ReadOobData(uint32 fileKind, const uint8* nameBytes, CByteBuffer& out);
    virtual uint32 WriteOobData(uint32 fileKind, const uint8* nameBytes, CByteBuffer& in);
    // Opens an exchange with the peer: WSC_Start over EAP, GetDeviceInfo over the UPnP control
    // point. RES_INVALID_PARAM where the transport has none.
    virtual uint32 SendStartRequest();
    // SetSelectedRegistrar towards a remote access point (the UPnP control point; RES_INVALID_PARAM
    // elsewhere).
    virtual uint32 SendSelectedRegistrar(const uint8* data, uint32 length);
    // Releases what Init opened, stopping the thread first; clears m_initialised.
    virtual uint32 Deinit() = 0;

    // Set by the router before Init, never while a thread of the transport runs.
    void SetCallback(TransportCallback callback, void* cookie) {
        m_callback = callback;
        m_cookie = cookie;
    }
    bool IsInitialised() const { return m_initialised.load() != 0; }
    // The local device, for transports that name it to peers: its UUID (the one its M1
    // carries) and whether it runs an enrollee of its own (every mode but the proxy-only
    // access point). Set by the router before Init, like the callback.
    void SetLocalDevice(const uint8* uuid, bool hasEnrollee) {
        m_localUuidSet = uuid != nullptr;
        for (int i = 0; i < 16; ++i) m_localUuid[i] = uuid ? uuid[i] : 0;
        m_localHasEnrollee = hasEnrollee;
    }

protected:
    // Hands a message to the owner. The message is the owner's (or freed here when there is
    // no callback) on every path.
    uint32 Deliver(TransportMsg* msg);

    TransportCallback m_callback = nullptr;
    void* m_cookie = nullptr;
    std::atomic<uint8> m_initialised{0};
    uint8 m_localUuid[16] = {};
    bool m_localUuidSet = false;
    bool m_localHasEnrollee = true;
};
