#pragma once
// The UPnP device transport (type 8): runs the WFADevice device on an event loop of its own
// thread, turns external registrars' SOAP calls into messages for the router and answers them
// with what the state machines send back.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/OsLayer.h"
#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"

struct EventLoop;
struct HttpSession;
struct TimerMonitor;
struct WfaDeviceStack;
class CByteBuffer;

// The initial WLANEvent's enrollee MAC text.
extern const char kInitialWlanEventMac[];

class CInbUPnPDev : public CTransportBase {
public:
    CInbUPnPDev();
    // Stops and joins a monitor thread that still runs, so that nothing outlives the object.
    ~CInbUPnPDev() override;

    uint32 Init() override;
    uint32 StartMonitor() override;
    uint32 StopMonitor() override;
    uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) override;
    uint32 ReadData(uint8* buffer, uint32* length) override;
    uint32 Deinit() override;

    // SOAP handlers of the device's table; they reach the instance through g_pInbUPnPDev.
    static void OnGetDeviceInfo(HttpSession* session);
    static void OnPutMessage(HttpSession* session, const unsigned char* bytes, int32_t length);
    static void OnPutWLANResponse(HttpSession* session, const unsigned char* bytes, int32_t length,
                                  uint8_t eventType, const char* mac);
    static void OnSetSelectedRegistrar(HttpSession* session, const unsigned char* bytes,
                                       int32_t length);

    // Hands {type, length, bytes} to the router (kind 1: 0x1d, else 0x1c); the router owns it.
    uint32 DeliverToOwner(const uint8* bytes, uint32 length, int kind);
    // The WSC_ACK of the initial WLANEvent.
    static uint32 BuildAck(CByteBuffer& buffer);

    // The device's HTTP port once the monitor thread has built it (0 before); for tests.
    uint16_t HttpPort() const { return m_httpPort.load(); }

private:
    static void* StaticMonitorThread(void* self);
    void MonitorThread();
    // Makes session the one held request (kind 0 GetDeviceInfo, 1 PutMessage).
    void Hold(HttpSession* session, int kind);
    // A registration's request, of a kind as for Hold: held and handed to the router, refused
    // while the AP setup lock is on; without a transport it gets the sample answer.
    static void TakeRegistrationRequest(HttpSession* session, int kind, const unsigned char* bytes,
                                        int32_t length);
    // Answers the held request with a fault and releases it; serial 0: whichever is held,
    // else only the hold of that serial. False when there was none.
    bool AnswerHeldWithFault(uint32 serial, const char* text);
    static void HeldDeadline(void* record);
    static void FreeHeldDeadline(void* record);

    WscThread m_monitorThread{};
    EventLoop* m_loop = nullptr;
    WfaDeviceStack* m_device = nullptr;
    uint8 m_getDeviceInfoPending = 0;
    uint8 m_putMessagePending = 0;
    HttpSession* m_heldSession = nullptr;
    uint32 m_heldSerial = 0;           // counts holds, so that a deadline finds its own
    TimerMonitor* m_timers = nullptr;  // the device's; used on the loop's thread only
    // The monitor thread holds a session, the router's thread answers it.
    std::mutex m_heldMutex;
    std::mutex m_startMutex;  // StartMonitor and StopMonitor
    bool m_threadRunning = false;
    std::atomic<uint16_t> m_httpPort{0};
    // Set by the monitor thread once the device exists; StartMonitor waits for it.
    std::condition_variable m_readyCondition;
    bool m_ready = false;
};

// A UUID as the UDN text: 8-4-4-4-12 lower-case hexadecimal digits.
std::string UdnFromUuid(const uint8* uuid);

// The one instance, or null.
extern std::atomic<CInbUPnPDev*> g_pInbUPnPDev;

// For the application's transport factory: TT_UPNP_DEV.
std::unique_ptr<CTransportBase> CreateUpnpDeviceTransport();
