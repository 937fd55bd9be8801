#include "upnp/device/InbUPnPDev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "aplock/ApLock.h"
#include "common/ByteBuffer.h"
#include "common/Durations.h"
#include "common/Tlv.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "upnp/device/WfaDevice.h"
#include "upnp/kit/EventLoop.h"

std::atomic<CInbUPnPDev*> g_pInbUPnPDev{nullptr};

const char kInitialWlanEventMac[] = "02:5C:31:A8:7E:D4";

namespace {

const char kFriendlyName[] = "WFADevice";
// Only for a transport that was given no UUID (tests that run it alone).
const char kFallbackUdn[] = "08090a2c-1e43-b58f-2511-5eeba2a30bfa";
const char kSerialNumber[] = "0000001";
const int32_t kNotifyCycleS = 1800;
const char kSampleBinary[] = "Sample Binary";
const int32_t kSampleBinaryLength = 13;
const uint8 kWlanEventType = 2;
const uint32 kMacTextLength = 17;
const uint8 kWscVersion = 0x10;
const uint8 kWscAckType = 0x0D;

const unsigned char* SampleBytes() {
    return reinterpret_cast<const unsigned char*>(kSampleBinary);
}

// [type][17-character MAC text][message].
std::vector<unsigned char> WlanEventBody(const char* mac, const uint8* data, uint32 length) {
    std::vector<unsigned char> body(1 + kMacTextLength + length, 0);
    body[0] = kWlanEventType;
    const size_t macLength = mac ? strnlen(mac, kMacTextLength) : 0;
    if (macLength) std::memcpy(&body[1], mac, macLength);
    if (length) std::memcpy(&body[1 + kMacTextLength], data, length);
    return body;
}

}  // namespace

std::string UdnFromUuid(const uint8* uuid) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[uuid[i] >> 4];
        text += kHex[uuid[i] & 0x0F];
    }
    return text;
}

CInbUPnPDev::CInbUPnPDev() {
    g_pInbUPnPDev = this;
}

CInbUPnPDev::~CInbUPnPDev() {
    StopMonitor();
    m_initialised = 0;
    CInbUPnPDev* self = this;
    g_pInbUPnPDev.compare_exchange_strong(self, nullptr);
}

uint32 CInbUPnPDev::Init() {
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 CInbUPnPDev::Deinit() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 CInbUPnPDev::StartMonitor() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    std::lock_guard<std::mutex> start(m_startMutex);
    if (m_threadRunning) return RES_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(m_heldMutex);
        m_ready = false;
    }
    const uint32 result =
        OsThreadCreate(&m_monitorThread, StaticMonitorThread, this, kOsStackLarge);
    if (result != RES_SUCCESS) return result;
    m_threadRunning = true;
    std::unique_lock<std::mutex> guard(m_heldMutex);
    m_readyCondition.wait(guard, [this] { return m_ready; });
    return RES_SUCCESS;
}

uint32 CInbUPnPDev::StopMonitor() {
    // The destructor's call stops a running thread whatever the initialised state.
    std::lock_guard<std::mutex> start(m_startMutex);
    if (!m_threadRunning) return m_initialised ? RES_SUCCESS : RES_NOT_INITIALIZED;
    EventLoop* loop = nullptr;
    {
        // From here on SendData leaves the device alone: the loop's end destroys it.
        std::lock_guard<std::mutex> guard(m_heldMutex);
        loop = m_loop;
        m_device = nullptr;
    }
    // The loop's end destroys the device, whose byebye notices go out.
    if (loop) StopEventLoop(loop);
    OsThreadJoin(m_monitorThread);
    m_threadRunning = false;
    HttpSession* held = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_heldMutex);
        held = m_heldSession;
        m_heldSession = nullptr;
        m_getDeviceInfoPending = 0;
        m_putMessagePending = 0;
        m_device = nullptr;
        m_loop = nullptr;
    }
    if (held) WfaDeviceReleaseSession(held);
    if (loop) DestroyEventLoop(loop);
    m_httpPort = 0;
    return m_initialised ? RES_SUCCESS : RES_NOT_INITIALIZED;
}

void* CInbUPnPDev::StaticMonitorThread(void* self) {
    static_cast<CInbUPnPDev*>(self)->MonitorThread();
    return nullptr;
}

void CInbUPnPDev::MonitorThread() {
    EventLoop* loop = CreateEventLoop();
    // The UDN is the device's own UUID, so that a registrar that keys a PIN on it finds it.
    const std::string udn = m_localUuidSet ? UdnFromUuid(m_localUuid) : kFallbackUdn;
    WfaDeviceStack* device =
        WfaDeviceCreate(loop, kFriendlyName, udn.c_str(), kSerialNumber, kNotifyCycleS, 0);

    WfaDeviceActionHandlers.GetDeviceInfo = OnGetDeviceInfo;
    WfaDeviceActionHandlers.PutMessage = OnPutMessage;
    WfaDeviceActionHandlers.PutWLANResponse = OnPutWLANResponse;
    WfaDeviceActionHandlers.SetSelectedRegistrar = OnSetSelectedRegistrar;
    WfaDeviceUseDefaultHandlers();

    if (device) {
        WfaDeviceSetSTAStatus(device, 1);
        WfaDeviceSetAPStatus(device, 1);
        CByteBuffer ack;
        if (BuildAck(ack) == RES_SUCCESS) {
            std::vector<unsigned char> body =
                WlanEventBody(kInitialWlanEventMac, ack.GetBuf(), ack.GetLength());
            WfaDeviceSetWLANEvent(device, body.data(), static_cast<int32_t>(body.size()));
        } else {
            WfaDeviceSetWLANEvent(device, SampleBytes(), kSampleBinaryLength);
        }
        m_httpPort = device->httpPort;
        m_timers = device->monitor;
    }
    {
        std::lock_guard<std::mutex> guard(m_heldMutex);
        m_loop = loop;
        m_device = device;
        m_ready = true;
    }
    m_readyCondition.notify_all();
    RunEventLoop(loop);
}

uint32 CInbUPnPDev::BuildAck(CByteBuffer& buffer) {
    try {
        const uint8 version = kWscVersion;
        const uint8 type = kWscAckType;
        const uint8 zeros[SIZE_NONCE] = {};
        TlvAttr<uint8>(WSC_ID_VERSION, buffer, &version);
        TlvAttr<uint8>(WSC_ID_MSG_TYPE, buffer, &type);
        TlvAttr<uint8*>(WSC_ID_ENROLLEE_NONCE, buffer, zeros, SIZE_NONCE);
        TlvAttr<uint8*>(WSC_ID_REGISTRAR_NONCE, buffer, zeros, SIZE_NONCE);
    } catch (...) {
        return RES_SYSTEM_ERROR;
    }
    return RES_SUCCESS;
}

uint32 CInbUPnPDev::DeliverToOwner(const uint8* bytes, uint32 length, int kind) {
    const uint32 type = kind == 1 ? MT_UPNP_SET_SELECTED_REGISTRAR : MT_UPNP_DEV_DATA;
    TransportMsg* msg = TransportMsgCreate(type, bytes, bytes ? length : 0);
    if (msg == nullptr) return RES_OUT_OF_MEMORY;
    return Deliver(msg);
}

namespace {

const char kLockedText[] = "AP Setup is Lock::External Registrar Configuration not allowed";
const int kLockedCode = 404;
// A held request that gets no answer from the registration (displaced, too late, or its step
// failed without a message to send).
const int kNoAnswerCode = 501;

bool ApSetupLocked() {
    const uint32 lock = ApLockGetState();
    return lock == AP_LOCK_TEMPORARY || lock == AP_LOCK_PERMANENT;
}

struct SHeldDeadline {
    CInbUPnPDev* self;
    uint32 serial;
};

}  // namespace

void CInbUPnPDev::HeldDeadline(void* record) {
    SHeldDeadline* d = static_cast<SHeldDeadline*>(record);
    d->self->AnswerHeldWithFault(d->serial, "Action Failed::no answer in time");
    std::free(d);
}

void CInbUPnPDev::FreeHeldDeadline(void* record) {
    std::free(record);
}

bool CInbUPnPDev::AnswerHeldWithFault(uint32 serial, const char* text) {
    HttpSession* held = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_heldMutex);
        if (m_heldSession == nullptr || (serial != 0 && serial != m_heldSerial)) return false;
        held = m_heldSession;
        m_heldSession = nullptr;
        m_getDeviceInfoPending = 0;
        m_putMessagePending = 0;
    }
    WfaDeviceSendFault(held, kNoAnswerCode, text);
    WfaDeviceReleaseSession(held);
    return true;
}

void CInbUPnPDev::Hold(HttpSession* session, int kind) {
    WfaDeviceHoldSession(session);
    HttpSession* older = nullptr;
    uint32 serial = 0;
    {
        std::lock_guard<std::mutex> guard(m_heldMutex);
        // One request is held at a time: a newer one takes the older one's place.
        older = m_heldSession;
        m_heldSession = session;
        serial = ++m_heldSerial;
        if (serial == 0) serial = ++m_heldSerial;
        m_getDeviceInfoPending = kind == 0 ? 1 : 0;
        m_putMessagePending = kind == 1 ? 1 : 0;
    }
    // The displaced client is told so, and its connection serves again.
    if (older) {
        WfaDeviceSendFault(older, kNoAnswerCode, "Action Failed::displaced by a newer request");
        WfaDeviceReleaseSession(older);
    }
    // Held no longer than a registration step may take: a request the registration never
    // answers cannot hold a connection of the server.
    SHeldDeadline* d = static_cast<SHeldDeadline*>(std::calloc(1, sizeof(SHeldDeadline)));
    if (d == nullptr || m_timers == nullptr) {
        std::free(d);
        return;
    }
    d->self = this;
    d->serial = serial;
    AddTimer(m_timers, d, DurationTimerMs(Duration::HeldRequestDeadline), HeldDeadline,
             FreeHeldDeadline);
}

void CInbUPnPDev::TakeRegistrationRequest(HttpSession* session, int kind,
                                          const unsigned char* bytes, int32_t length) {
    CInbUPnPDev* self = g_pInbUPnPDev;
    if (self == nullptr) {
        WfaDeviceRespondSample(session, kind == 1 ? kWfaPutMessage : kWfaGetDeviceInfo);
        return;
    }
    // Every message of a registration is refused while locked, not only its start.
    if (ApSetupLocked()) {
        WfaDeviceSendFault(session, kLockedCode, kLockedText);
        return;
    }
    self->Hold(session, kind);
    self->DeliverToOwner(bytes, length > 0 ? static_cast<uint32>(length) : 0, 0);
}

void CInbUPnPDev::OnGetDeviceInfo(HttpSession* session) {
    TakeRegistrationRequest(session, 0, nullptr, 0);
}

void CInbUPnPDev::OnPutMessage(HttpSession* session, const unsigned char* bytes, int32_t length) {
    TakeRegistrationRequest(session, 1, bytes, length);
}

void CInbUPnPDev::OnPutWLANResponse(HttpSession* session, const unsigned char* bytes,
                                    int32_t length, uint8_t, const char*) {
    CInbUPnPDev* self = g_pInbUPnPDev;
    // With an enrollee of its own, a registrar's message here continues the access point's
    // registration; as a proxy it goes to a station, which the lock does not guard.
    if (self && self->m_localHasEnrollee && ApSetupLocked()) {
        WfaDeviceSendFault(session, kLockedCode, kLockedText);
        return;
    }
    if (self) self->DeliverToOwner(bytes, length > 0 ? static_cast<uint32>(length) : 0, 0);
    WfaDeviceRespondPutWLANResponse(session);
}

void CInbUPnPDev::OnSetSelectedRegistrar(HttpSession* session, const unsigned char* bytes,
                                         int32_t length) {
    CInbUPnPDev* self = g_pInbUPnPDev;
    if (self) self->DeliverToOwner(bytes, length > 0 ? static_cast<uint32>(length) : 0, 1);
    WfaDeviceRespondSetSelectedRegistrar(session);
}

uint32 CInbUPnPDev::SendData(const uint8* data, uint32 length, const char* peerMacText) {
    if (data == nullptr || length == 0) {
        // The registration step failed with nothing to send: the held request is told at once.
        AnswerHeldWithFault(0, "Action Failed::the registration step failed");
        return RES_INVALID_PARAM;
    }
    HttpSession* held = nullptr;
    bool deviceInfo = false;
    {
        std::lock_guard<std::mutex> guard(m_heldMutex);
        if (m_getDeviceInfoPending || m_putMessagePending) {
            held = m_heldSession;
            deviceInfo = m_getDeviceInfoPending != 0;
            m_heldSession = nullptr;
            m_getDeviceInfoPending = 0;
            m_putMessagePending = 0;
        }
    }
    const int32_t n = static_cast<int32_t>(length);
    if (held != nullptr) {
        if (deviceInfo)
            WfaDeviceRespondGetDeviceInfo(held, data, n);
        else
            WfaDeviceRespondPutMessage(held, data, n);
        WfaDeviceReleaseSession(held);
        return RES_SUCCESS;
    }
    std::printf("\n enr mac %s \n", peerMacText ? peerMacText : "");
    std::fflush(stdout);
    std::vector<unsigned char> body = WlanEventBody(peerMacText, data, length);
    // Under the mutex, so that StopMonitor cannot let the loop destroy the device meanwhile;
    // the loop's thread never waits for this mutex while it holds the device's lock.
    std::lock_guard<std::mutex> guard(m_heldMutex);
    if (m_device != nullptr)
        WfaDeviceSetWLANEvent(m_device, body.data(), static_cast<int32_t>(body.size()));
    return RES_SUCCESS;
}

uint32 CInbUPnPDev::ReadData(uint8*, uint32*) {
    return RES_NOT_IMPLEMENTED;
}

std::unique_ptr<CTransportBase> CreateUpnpDeviceTransport() {
    return std::unique_ptr<CTransportBase>(new CInbUPnPDev());
}
