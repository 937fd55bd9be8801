#include "transport/TransportRouter.h"

#include <cstring>
#include <new>
#include <utility>

#include "inc/WscError.h"
#include "transport/InbWlan.h"

namespace {
bool ValidType(uint32 type) {
    return type >= 1 && type <= TT_MAX;
}

enum class Receiver : uint8 { Mc, Sm };

struct Route {
    uint32 type;
    Receiver to;
    // Passed on from the EAP relay's own thread while nothing waits in the queue: one
    // hand-off per frame fewer, and nothing overtakes what was queued before.
    bool atOnce;
};

// Where each message a transport delivers goes. A type without a row is dropped:
// MT_UFD_REMOVED, and those that never pass the router (MT_SM_RESULT, MT_SM_ABORT,
// MT_WALK_TIMEOUT).
constexpr Route kRoutes[] = {
    {MT_UFD_DATA, Receiver::Mc, false},
    {MT_PEER_STRING, Receiver::Mc, false},
    {MT_EAP_DATA, Receiver::Sm, true},
    {MT_WLAN_BEACON, Receiver::Mc, false},
    {MT_WLAN_PROBE_REQUEST, Receiver::Mc, false},
    {MT_WLAN_PROBE_RESPONSE, Receiver::Mc, false},
    {MT_IP_DATA, Receiver::Sm, false},
    {MT_UFD_MOUNTED, Receiver::Mc, false},
    {MT_UPNP_CP_DATA, Receiver::Sm, false},
    {MT_UPNP_DEV_DATA, Receiver::Sm, false},
    {MT_UPNP_SET_SELECTED_REGISTRAR, Receiver::Mc, false},
    {MT_EAP_IDENTITY, Receiver::Mc, true},
};

const Route* RouteOf(uint32 type) {
    for (const Route& route : kRoutes)
        if (route.type == type) return &route;
    return nullptr;
}
}  // namespace

CTransportRouter::CTransportRouter(TransportFactory factory) : m_factory(std::move(factory)) {}

CTransportRouter::~CTransportRouter() {
    Deinit();
}

uint32 CTransportRouter::Init() {
    if (!m_stopped.load()) return RES_SUCCESS;
    if (!m_queue) {
        m_queue.reset(new (std::nothrow) CWscQueue());
        if (!m_queue) return RES_OUT_OF_MEMORY;
    }
    if (!m_queue->IsInitialized()) {
        uint32 rc = m_queue->Init();
        if (rc != RES_SUCCESS) return rc;
    }
    m_queued.store(0);
    if (OsThreadCreate(&m_thread, CallbackThreadProc, this, kOsStackLarge) != RES_SUCCESS) {
        m_thread = 0;
        return RES_SYSTEM_ERROR;
    }
    m_stopped.store(0);
    OsSleep(0);
    return RES_SUCCESS;
}

uint32 CTransportRouter::Deinit() {
    if (!m_stopped.exchange(1)) {
        // Waits out a message being passed on by a transport's thread; none is from now on.
        { std::lock_guard<std::mutex> lock(m_callbackLock); }
        // The router thread ends on MT_QUIT; should the queue refuse it, the thread would
        // block for ever, so a refused quit deinitialises the queue, which ends the wait too.
        TransportMsg* quit = TransportMsgCreate(MT_QUIT, nullptr, 0);
        uint32 rc = RES_OUT_OF_MEMORY;
        if (quit) {
            rc = m_queue->Enqueue(TRANSPORT_MSG_HEADER, QUEUE_KIND_ROUTER, quit);
            if (rc != RES_SUCCESS) TransportMsgFree(quit);
        }
        if (rc != RES_SUCCESS) m_queue->Deinit();
        OsThreadJoin(m_thread);
        m_thread = 0;
    }

    {
        std::unique_lock<std::shared_mutex> table(m_tableLock);
        for (auto& entry : m_transports) {
            if (!entry) continue;
            entry->Deinit();
            entry.reset();
        }
    }

    // Only now: a message that a transport delivered while it stopped is freed by the queue.
    if (m_queue) {
        m_queue->Deinit();
        m_queue.reset();
    }
    return RES_SUCCESS;
}

uint32 CTransportRouter::SetMasterCallback(TransportCallback callback, void* cookie) {
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_master.callback = callback;
    m_master.cookie = cookie;
    return RES_SUCCESS;
}

uint32 CTransportRouter::SetSmCallback(TransportCallback callback, void* cookie) {
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_sm.callback = callback;
    m_sm.cookie = cookie;
    return RES_SUCCESS;
}

uint32 CTransportRouter::EnqueueTransportMsg(void* message, void* cookie) {
    if (!message) return RES_INVALID_PARAM;
    auto* router = static_cast<CTransportRouter*>(cookie);
    auto* msg = static_cast<TransportMsg*>(message);
    if (!router || !router->m_queue) {
        TransportMsgFree(msg);
        return RES_NOT_INITIALIZED;
    }
    // Nothing is passed on at once once the router stops.
    const Route* route = RouteOf(msg->type);
    if (route && route->atOnce) {
        std::unique_lock<std::mutex> lock(router->m_callbackLock);
        if (!router->m_stopped.load() && router->m_queued.load() == 0) {
            uint32 rc = router->DispatchLocked(msg);
            lock.unlock();
            TransportMsgFree(msg);
            return rc;
        }
    }
    router->m_queued++;
    uint32 rc = router->m_queue->Enqueue(msg->length + TRANSPORT_MSG_HEADER, QUEUE_KIND_ROUTER, msg,
                                         TransportMsgFree);
    if (rc != RES_SUCCESS) {
        router->m_queued--;
        TransportMsgFree(msg);
    }
    return rc;
}

void* CTransportRouter::CallbackThreadProc(void* arg) {
    auto* router = static_cast<CTransportRouter*>(arg);
    for (;;) {
        uint32 size = 0;
        void* data = nullptr;
        if (router->m_queue->Dequeue(&size, QUEUE_KIND_ROUTER, 0, &data) != RES_SUCCESS) break;
        auto* msg = static_cast<TransportMsg*>(data);
        if (!msg) continue;
        bool quit = msg->type == MT_QUIT;
        if (!quit) {
            std::lock_guard<std::mutex> lock(router->m_callbackLock);
            router->DispatchLocked(msg);
        }
        TransportMsgFree(msg);
        if (quit) break;
        router->m_queued--;
    }
    return nullptr;
}

uint32 CTransportRouter::DispatchLocked(const TransportMsg* msg) {
    const Route* route = RouteOf(msg->type);
    if (!route) return RES_SUCCESS;
    const CallbackPair& pair = route->to == Receiver::Sm ? m_sm : m_master;
    if (!pair.callback) return RES_SUCCESS;
    TransportMsg* copy = TransportMsgCreate(msg->type, TransportMsgData(msg), msg->length);
    if (!copy) return RES_OUT_OF_MEMORY;
    pair.callback(copy, pair.cookie);
    return RES_SUCCESS;
}

template <typename T, typename... Params, typename... Args>
uint32 CTransportRouter::Forward(const Unreached& unreached, uint32 type,
                                 uint32 (T::*op)(Params...), Args&&... args) {
    if (!ValidType(type)) return unreached.badType;
    std::shared_lock<std::shared_mutex> table(m_tableLock);
    T* transport = dynamic_cast<T*>(m_transports[type - 1].get());
    return transport ? (transport->*op)(std::forward<Args>(args)...) : unreached.absent;
}

void CTransportRouter::SetLocalDevice(const uint8* uuid, bool hasEnrollee) {
    std::unique_lock<std::shared_mutex> table(m_tableLock);
    m_localUuidSet = uuid != nullptr;
    if (uuid) std::memcpy(m_localUuid, uuid, sizeof m_localUuid);
    m_localHasEnrollee = hasEnrollee;
}

uint32 CTransportRouter::StartTransport(uint32 type) {
    if (!ValidType(type) || type == 4 || type == 5) return RES_INVALID_PARAM;

    std::unique_lock<std::shared_mutex> table(m_tableLock);
    std::unique_ptr<CTransportBase>& entry = m_transports[type - 1];
    if (entry) return entry->StartMonitor();

    try {
        entry = m_factory ? m_factory(type) : nullptr;
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    if (!entry) return RES_INVALID_PARAM;
    entry->SetCallback(EnqueueTransportMsg, this);
    entry->SetLocalDevice(m_localUuidSet ? m_localUuid : nullptr, m_localHasEnrollee);
    uint32 rc = entry->Init();
    if (rc != RES_SUCCESS) return rc;  // stays in the table; Deinit removes it
    return entry->StartMonitor();
}

uint32 CTransportRouter::StopMonitor(uint32 type) {
    return Forward(kByType, type, &CTransportBase::StopMonitor);
}

uint32 CTransportRouter::SendToTransport(uint32 type, const uint8* data, uint32 length,
                                         const char* peerMacText) {
    return Forward(kByType, type, &CTransportBase::SendData, data, length, peerMacText);
}

uint32 CTransportRouter::ReadData(uint32 type, uint8* buffer, uint32* length) {
    return Forward(kByType, type, &CTransportBase::ReadData, buffer, length);
}

uint32 CTransportRouter::ReadOobData(uint32 type, uint32 fileKind, const uint8* nameBytes,
                                     CByteBuffer& out) {
    return Forward(kByType, type, &CTransportBase::ReadOobData, fileKind, nameBytes, out);
}

uint32 CTransportRouter::WriteOobData(uint32 type, uint32 fileKind, const uint8* nameBytes,
                                      CByteBuffer& in) {
    return Forward(kByType, type, &CTransportBase::WriteOobData, fileKind, nameBytes, in);
}

uint32 CTransportRouter::SendStartRequest(uint32 type) {
    return Forward(kStartRequest, type, &CTransportBase::SendStartRequest);
}

uint32 CTransportRouter::SendSelectedRegistrar(const uint8* data, uint32 length) {
    return Forward(kControlPoint, TT_UPNP_CP, &CTransportBase::SendSelectedRegistrar, data, length);
}

uint32 CTransportRouter::SendBeaconIe(const uint8* body, uint32 length) {
    return Forward(kWlanRelay, TT_WLAN, &CInbWlan::SendBeaconIe, body, length);
}

uint32 CTransportRouter::SendProbeRequestIe(const uint8* body, uint32 length) {
    return Forward(kWlanRelay, TT_WLAN, &CInbWlan::SendProbeRequestIe, body, length);
}

uint32 CTransportRouter::SendProbeResponseIe(const uint8* body, uint32 length) {
    return Forward(kWlanRelay, TT_WLAN, &CInbWlan::SendProbeResponseIe, body, length);
}

uint32 CTransportRouter::SendWlanString(const char* text) {
    return Forward(kWlanRelay, TT_WLAN, &CInbWlan::SendString, text);
}

uint32 CTransportRouter::SendWlanByteCommand7(uint8 value) {
    return Forward(kWlanRelay, TT_WLAN, &CInbWlan::SendByteCommand7, value);
}

uint32 CTransportRouter::SendWlanByteCommand8(uint8 value) {
    return Forward(kWlanRelay, TT_WLAN, &CInbWlan::SendByteCommand8, value);
}
