#include "upnp/controlpoint/InbUPnPCp.h"

#include <cstring>
#include <new>

#include "inc/WscError.h"

std::atomic<CInbUPnPCp*> g_pInbUPnPCp{nullptr};
CpSkipFirstEvent g_cpSkipFirstEvent;

namespace {

const char kEventMac[] = "11:22:33:44:55:66";
// WLANEvent value: [event type][MAC text, 17 bytes][WSC message].
const int32_t kWlanEventHeader = 18;
const uint8_t kWlanEventEap = 2;

}  // namespace

CInbUPnPCp::CInbUPnPCp() {
    std::memcpy(m_eventMac, kEventMac, sizeof m_eventMac);
    g_pInbUPnPCp.store(this);
}

CInbUPnPCp::~CInbUPnPCp() {
    StopThread();
    m_initialised = 0;
    CInbUPnPCp* self = this;
    g_pInbUPnPCp.compare_exchange_strong(self, nullptr);
}

uint32 CInbUPnPCp::Init() {
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 CInbUPnPCp::StartMonitor() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (m_threadRunning) return RES_SUCCESS;
    // The loop exists before the thread, so that a stop that comes early still finds it.
    mp_loop = CreateEventLoop();
    if (mp_loop == nullptr) return RES_OUT_OF_MEMORY;
    uint32 rc = OsThreadCreate(&m_thread, StaticMonitorThread, this, kOsStackLarge);
    if (rc != RES_SUCCESS) {
        DestroyLoopObjects(mp_loop);
        mp_loop = nullptr;
        return rc;
    }
    m_threadRunning = true;
    OsSleep(0);
    return RES_SUCCESS;
}

uint32 CInbUPnPCp::StopMonitor() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    StopThread();
    return RES_SUCCESS;
}

void CInbUPnPCp::StopThread() {
    {
        // No send starts on the control point from now on.
        std::lock_guard<std::mutex> guard(m_serviceLock);
        mp_service = nullptr;
    }
    if (!m_threadRunning) return;
    StopEventLoop(mp_loop);
    OsThreadJoin(m_thread);
    DestroyEventLoop(mp_loop);
    mp_loop = nullptr;
    mp_controlPoint = nullptr;
    m_threadRunning = false;
}

uint32 CInbUPnPCp::SendData(const uint8* data, uint32 length, const char*) {
    if (data == nullptr || length == 0 || length > kUpnpCpMaxMessage) return RES_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(m_serviceLock);
    if (m_wlanEventSeen.exchange(0) != 0)
        WfaCpInvokePutWLANResponse(mp_service, IgnoreResponse, nullptr, data,
                                   static_cast<int32_t>(length), kWlanEventEap, m_eventMac);
    else
        WfaCpInvokePutMessage(mp_service, OnPutMessageResponse, nullptr, data,
                              static_cast<int32_t>(length));
    return RES_SUCCESS;
}

uint32 CInbUPnPCp::ReadData(uint8*, uint32*) {
    return RES_NOT_IMPLEMENTED;
}

uint32 CInbUPnPCp::Deinit() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    StopThread();
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 CInbUPnPCp::SendGetDeviceInfo() {
    std::lock_guard<std::mutex> guard(m_serviceLock);
    WfaCpInvokeGetDeviceInfo(mp_service, OnGetDeviceInfoResponse, nullptr);
    return RES_SUCCESS;
}

uint32 CInbUPnPCp::SendSetSelectedRegistrar(const uint8* data, uint32 length) {
    if (data == nullptr || length == 0 || length > kUpnpCpMaxMessage) return RES_INVALID_PARAM;
    std::lock_guard<std::mutex> guard(m_serviceLock);
    WfaCpInvokeSetSelectedRegistrar(mp_service, IgnoreResponse, nullptr, data,
                                    static_cast<int32_t>(length));
    return RES_SUCCESS;
}

void* CInbUPnPCp::StaticMonitorThread(void* arg) {
    static_cast<CInbUPnPCp*>(arg)->MonitorThread();
    return nullptr;
}

void CInbUPnPCp::MonitorThread() {
    WfaControlPoint* cp = WfaCpCreate(mp_loop, OnDeviceAdded, OnDeviceRemoved);
    mp_controlPoint = cp;
    WfaCpEventHandlers.STAStatus = OnSTAStatus;
    WfaCpEventHandlers.APStatus = OnAPStatus;
    WfaCpEventHandlers.WLANEvent = OnWLANEvent;
    // Its end destroys the control point, which reports every device removed.
    RunEventLoop(mp_loop);
}

void CInbUPnPCp::OnDeviceAdded(WfaCpDevice* device) {
    CInbUPnPCp* self = g_pInbUPnPCp.load();
    if (self == nullptr) return;
    for (WfaCpDevice* d = device; d; d = d->nextSibling)
        for (WfaCpService* s = d->services; s; s = s->next) WfaCpSubscribe(s);
    // The transport talks to the access point reported last.
    std::lock_guard<std::mutex> guard(self->m_serviceLock);
    self->mp_service = WfaCpFindWlanConfigService(device);
}

void CInbUPnPCp::OnDeviceRemoved(WfaCpDevice* device) {
    CInbUPnPCp* self = g_pInbUPnPCp.load();
    if (self == nullptr) return;
    // Another access point's removal leaves the peer in place.
    std::lock_guard<std::mutex> guard(self->m_serviceLock);
    if (self->mp_service != nullptr && self->mp_service->device == device)
        self->mp_service = nullptr;
}

void CInbUPnPCp::OnSTAStatus(WfaCpService*, uint8_t) {
    g_cpSkipFirstEvent.staStatus = 0;
}

void CInbUPnPCp::OnAPStatus(WfaCpService*, uint8_t) {
    g_cpSkipFirstEvent.apStatus = 0;
}

void CInbUPnPCp::OnWLANEvent(WfaCpService*, const uint8_t* bytes, int32_t length) {
    if (g_cpSkipFirstEvent.wlanEvent.exchange(0) != 0) return;
    CInbUPnPCp* self = g_pInbUPnPCp.load();
    if (self == nullptr) return;
    self->m_wlanEventSeen = 1;
    if (bytes == nullptr || length <= kWlanEventHeader || bytes[0] != kWlanEventEap) return;
    {
        // The answer goes to this enrollee: the access point finds its station by this MAC.
        std::lock_guard<std::mutex> guard(self->m_serviceLock);
        std::memcpy(self->m_eventMac, bytes + 1, kWlanEventHeader - 1);
        self->m_eventMac[kWlanEventHeader - 1] = '\0';
    }
    self->DeliverToOwner(bytes + kWlanEventHeader, static_cast<uint32>(length - kWlanEventHeader));
}

void CInbUPnPCp::OnPutMessageResponse(WfaCpService*, int32_t error, void*, const uint8_t* bytes,
                                      int32_t length) {
    CInbUPnPCp* self = g_pInbUPnPCp.load();
    // An empty answer is no message: handed on, it would reach the registrar as one.
    if (error != 0 || self == nullptr || bytes == nullptr || length <= 0) return;
    self->DeliverToOwner(bytes, static_cast<uint32>(length));
}

void CInbUPnPCp::OnGetDeviceInfoResponse(WfaCpService*, int32_t error, void*, const uint8_t* bytes,
                                         int32_t length) {
    CInbUPnPCp* self = g_pInbUPnPCp.load();
    if (self == nullptr) return;
    self->m_wlanEventSeen = 0;
    if (error == 0 && bytes != nullptr && length > 0)
        self->DeliverToOwner(bytes, static_cast<uint32>(length));
}

void CInbUPnPCp::IgnoreResponse(WfaCpService*, int32_t, void*) {}

void CInbUPnPCp::DeliverToOwner(const uint8* bytes, uint32 length) {
    TransportMsg* msg = TransportMsgCreate(MT_UPNP_CP_DATA, bytes, length);
    if (msg == nullptr) return;
    Deliver(msg);
}

std::unique_ptr<CTransportBase> CreateUpnpCpTransport() {
    return std::unique_ptr<CTransportBase>(new CInbUPnPCp());
}
