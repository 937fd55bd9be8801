#pragma once
// The UPnP control-point transport (type 7): runs the WFADevice control point on a kit event
// loop of its own thread and connects the WFAWLANConfig service of the access point found last
// to the router. WSC messages that the access point relays (WLANEvent), and the answers to
// PutMessage and GetDeviceInfo, reach the router as MT_UPNP_CP_DATA; a reply goes back as
// PutWLANResponse when a WLANEvent came in since the last send, else as PutMessage.
#include <atomic>
#include <memory>
#include <mutex>

#include "common/OsLayer.h"
#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"
#include "upnp/controlpoint/WfaControlPoint.h"

// Longest WSC message sent in one SOAP call.
const uint32 kUpnpCpMaxMessage = 65536;

class CInbUPnPCp : public CTransportBase {
public:
    CInbUPnPCp();
    // Stops and joins the loop's thread when it still runs.
    ~CInbUPnPCp() override;

    uint32 Init() override;
    uint32 StartMonitor() override;
    // Ends the loop (which reports every device removed) and joins its thread.
    uint32 StopMonitor() override;
    uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) override;
    uint32 ReadData(uint8* buffer, uint32* length) override;
    uint32 Deinit() override;

    // The router's start request: GetDeviceInfo of the remote service; its NewDeviceInfo
    // comes back as MT_UPNP_CP_DATA. RES_SUCCESS also when no access point is known (nothing goes).
    uint32 SendStartRequest() override { return SendGetDeviceInfo(); }
    uint32 SendGetDeviceInfo();
    // The MC's SetSelectedRegistrar body to the remote service; RES_INVALID_PARAM without data.
    uint32 SendSelectedRegistrar(const uint8* data, uint32 length) override {
        return SendSetSelectedRegistrar(data, length);
    }
    uint32 SendSetSelectedRegistrar(const uint8* data, uint32 length);

    // The control point of the running thread, or null (for tests).
    WfaControlPoint* ControlPoint() const { return mp_controlPoint.load(); }

    // Callbacks of the control point and of the SOAP calls; they run on the loop's thread and
    // reach the transport through g_pInbUPnPCp.
    static void OnDeviceAdded(WfaCpDevice* device);
    static void OnDeviceRemoved(WfaCpDevice* device);
    static void OnSTAStatus(WfaCpService* service, uint8_t value);
    static void OnAPStatus(WfaCpService* service, uint8_t value);
    static void OnWLANEvent(WfaCpService* service, const uint8_t* bytes, int32_t length);
    static void OnPutMessageResponse(WfaCpService* service, int32_t error, void* tag,
                                     const uint8_t* bytes, int32_t length);
    static void OnGetDeviceInfoResponse(WfaCpService* service, int32_t error, void* tag,
                                        const uint8_t* bytes, int32_t length);
    static void IgnoreResponse(WfaCpService* service, int32_t error, void* tag);

private:
    static void* StaticMonitorThread(void* arg);
    void MonitorThread();
    void StopThread();
    void DeliverToOwner(const uint8* bytes, uint32 length);

    WscThread m_thread = 0;
    std::atomic<bool> m_threadRunning{false};
    EventLoop* mp_loop = nullptr;
    std::atomic<WfaControlPoint*> mp_controlPoint{nullptr};
    // Read by the sending threads and written by the loop's thread under m_serviceLock; the
    // loop clears it before the device can be released, and a send holds the lock while it
    // takes its reference, so a sender never uses a freed record.
    std::mutex m_serviceLock;
    WfaCpService* mp_service = nullptr;
    // The MAC text of the last relayed enrollee message, for PutWLANResponse (m_serviceLock).
    char m_eventMac[18];
    std::atomic<uint8> m_wlanEventSeen{0};
};

// The one transport object; callbacks do nothing while it is null.
extern std::atomic<CInbUPnPCp*> g_pInbUPnPCp;

// The first STAStatus, APStatus and WLANEvent of the process are ignored: they come from the
// initial event message of the first subscription made.
struct CpSkipFirstEvent {
    std::atomic<uint8> staStatus{1};
    std::atomic<uint8> apStatus{1};
    std::atomic<uint8> wlanEvent{1};
};
extern CpSkipFirstEvent g_cpSkipFirstEvent;

// For the application's transport factory: TT_UPNP_CP.
std::unique_ptr<CTransportBase> CreateUpnpCpTransport();
