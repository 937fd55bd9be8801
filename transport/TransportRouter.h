#pragma once
// The transport router: owns every transport, is the callback of each, queues what they deliver
// and passes it, on a thread of its own, to the MC or to the selected state machine; the EAP
// relay's data and identities are passed on from the relay's own thread instead. The state
// machines and the MC reach a transport only through it, naming the transport by its type.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "inc/WscMessages.h"
#include "inc/WscQueue.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"
#include "transport/TransportFactory.h"

class CTransportRouter {
public:
    explicit CTransportRouter(TransportFactory factory = CreateTransport);
    ~CTransportRouter();  // calls Deinit
    CTransportRouter(const CTransportRouter&) = delete;
    CTransportRouter& operator=(const CTransportRouter&) = delete;

    // Creates the queue and starts the router thread; RES_SYSTEM_ERROR when the thread cannot
    // start.
    uint32 Init();
    // Stops the router thread, then de-initialises and deletes every transport, then the queue.
    uint32 Deinit();

    // Each pair is replaced as a whole; either may be null.
    uint32 SetMasterCallback(TransportCallback callback, void* cookie);
    uint32 SetSmCallback(TransportCallback callback, void* cookie);

    // The callback every transport gets, with the router as cookie: queues the message (EAP
    // data and identities: passes it on at once), which belongs to the router from the call on
    // (freed here when it cannot be queued).
    static uint32 EnqueueTransportMsg(void* message, void* cookie);

    // The local device (see CTransportBase::SetLocalDevice), given to every transport created
    // from now on.
    void SetLocalDevice(const uint8* uuid, bool hasEnrollee);

    // Creates the transport of the type if there is none, initialises it, starts its monitor.
    uint32 StartTransport(uint32 type);

    // Forwarders: each calls the operation of its name (SendToTransport: SendData) on the
    // transport of the type. RES_INVALID_PARAM for a type outside 1..8, RES_NOT_INITIALIZED without
    // such a transport.
    uint32 StopMonitor(uint32 type);
    uint32 SendToTransport(uint32 type, const uint8* data, uint32 length, const char* peerMacText);
    uint32 ReadData(uint32 type, uint8* buffer, uint32* length);
    uint32 ReadOobData(uint32 type, uint32 fileKind, const uint8* nameBytes, CByteBuffer& out);
    uint32 WriteOobData(uint32 type, uint32 fileKind, const uint8* nameBytes, CByteBuffer& in);

    // Opens an exchange: WSC_Start over EAP, GetDeviceInfo over the UPnP control point.
    // RES_NOT_INITIALIZED for a type outside 1..8 or absent, RES_INVALID_PARAM for a present type
    // that has none.
    uint32 SendStartRequest(uint32 type);
    // SetSelectedRegistrar of the UPnP control point; RES_INVALID_PARAM without one.
    uint32 SendSelectedRegistrar(const uint8* data, uint32 length);

    // The WLAN relay's senders; RES_NOT_INITIALIZED without a WLAN relay transport.
    uint32 SendBeaconIe(const uint8* body, uint32 length);
    uint32 SendProbeRequestIe(const uint8* body, uint32 length);
    uint32 SendProbeResponseIe(const uint8* body, uint32 length);
    uint32 SendWlanString(const char* text);
    uint32 SendWlanByteCommand7(uint8 value);
    uint32 SendWlanByteCommand8(uint8 value);

private:
    struct CallbackPair {
        TransportCallback callback = nullptr;
        void* cookie = nullptr;
    };

    // What a forwarder answers when it cannot reach its transport.
    struct Unreached {
        uint32 badType;  // a type outside 1..8
        uint32 absent;   // no transport of the type, or none of the class the operation needs
    };
    static constexpr Unreached kByType{RES_INVALID_PARAM, RES_NOT_INITIALIZED};
    static constexpr Unreached kStartRequest{RES_NOT_INITIALIZED, RES_NOT_INITIALIZED};
    static constexpr Unreached kControlPoint{RES_INVALID_PARAM, RES_INVALID_PARAM};
    static constexpr Unreached kWlanRelay{RES_NOT_INITIALIZED, RES_NOT_INITIALIZED};

    static void* CallbackThreadProc(void* arg);
    // Passes a copy of the message to the receiver its type is routed to, or drops it; call
    // with m_callbackLock held.
    uint32 DispatchLocked(const TransportMsg* msg);
    // The one way to a transport: calls `op` on the transport of the type (which must be a T)
    // under the shared table lock.
    template <typename T, typename... Params, typename... Args>
    uint32 Forward(const Unreached& unreached, uint32 type, uint32 (T::*op)(Params...),
                   Args&&... args);

    TransportFactory m_factory;
    uint8 m_localUuid[16] = {};
    bool m_localUuidSet = false;  // these three under m_tableLock
    bool m_localHasEnrollee = true;

    // Guards both pairs; the dispatch holds it while it calls, so a machine released after
    // SetSmCallback(null, ...) returns is never posted to (the callbacks only enqueue).
    std::mutex m_callbackLock;
    CallbackPair m_master;
    CallbackPair m_sm;

    std::unique_ptr<CWscQueue> m_queue;
    WscThread m_thread = 0;
    std::atomic<uint8> m_stopped{1};
    // Messages queued and not yet handled by the router thread.
    std::atomic<uint32> m_queued{0};

    // Exclusive while the table changes (StartTransport, Deinit), shared while a forwarder
    // calls a transport, so two callers never create the same transport twice.
    mutable std::shared_mutex m_tableLock;
    std::unique_ptr<CTransportBase> m_transports[TT_MAX];
};
