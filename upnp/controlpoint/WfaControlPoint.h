// The WFADevice control point: finds remote WFADevices by SSDP, reads their descriptions and
// SCPDs into trees of device and service records, subscribes to their events and calls the
// actions of their WFAWLANConfig service. It lives in one kit event loop and does all its
// network work on that loop's thread.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "upnp/common/WfaNames.h"
#include "upnp/common/WfaService.h"
#include "upnp/controlpoint/WfaCpLimits.h"
#include "upnp/kit/Containers.h"
#include "upnp/kit/EventLoop.h"
#include "upnp/kit/HttpClient.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/HttpServer.h"
#include "upnp/kit/Ssdp.h"

struct WfaControlPoint;
struct WfaCpDevice;
struct WfaCpService;

inline constexpr char kWfaCpProduct[] = WFA_CONTROL_POINT_PRODUCT;  // User-Agent and Server
inline constexpr const auto& kWfaCpDeviceType = kWfaDeviceType;     // the type searched for
inline constexpr const auto& kWfaCpWlanConfigType = kWfaServiceType;

typedef void (*WfaCpDeviceCallback)(WfaCpDevice* device);

struct WfaCpAction {
    char* name;
    WfaCpAction* next;
};

struct WfaCpStateVariable {
    WfaCpStateVariable* next;
    WfaCpService* service;
    char* name;
    char** allowedValues;
    int32_t allowedValueCount;
    char* minimum;
    char* maximum;
    char* step;
};

struct WfaCpService {
    int32_t maxVersion;
    char* serviceType;
    char* serviceId;
    char* controlURL;
    char* eventSubURL;
    char* SCPDURL;
    char* SID;  // null until a subscription succeeded
    WfaCpAction* actions;
    WfaCpStateVariable* stateVariables;
    WfaCpDevice* device;
    WfaCpService* next;
};

struct WfaCpDevice {
    WfaControlPoint* controlPoint;
    char* deviceType;
    char* UDN;  // without "uuid:"
    char* location;
    char* iconURL;
    char* presentationURL;
    char* friendlyName;
    char* manufacturer;
    char* manufacturerURL;
    char* modelName;
    char* modelDescription;
    char* modelNumber;
    char* modelURL;
    int32_t maxVersion;
    // The rest of the tree's state is kept on the root.
    int32_t failed;  // 1 an SCPD was not fetched, 5 one did not parse
    int32_t pendingScpds;
    int32_t references;
    int32_t renewalReferences;
    char interfaceAddress[16];
    int32_t maxAge;
    int32_t reported;
    uint32_t lastNoticeMs;  // monotonic time of the last accepted alive notice
    char* newLocation;
    // The address the description came from; every URL of the tree must name it, and only
    // it may send the tree's event notifications (network order).
    uint32_t hostAddress;
    int32_t removed;  // the tree has left the tables; requests still in flight leave it be
    WfaCpDevice* parent;
    WfaCpDevice* embeddedDevices;
    WfaCpService* services;
    WfaCpDevice* nextSibling;
};

struct WfaControlPoint {
    LoopObject hooks;
    WfaCpDeviceCallback deviceAdded;
    WfaCpDeviceCallback deviceRemoved;
    TimerMonitor* timers;
    HttpClient* client;
    SsdpSearcher* searcher;
    HttpServer* eventServer;
    // Lock order: refsLock, then the SID table's own lock, then the timers' locks (freeing a
    // tree takes them). tablesLock is never held while refsLock or the SID table's lock is
    // taken; under it only the HTTP client's lock is taken (a request made or cancelled).
    sem_t refsLock;        // the reference counts of every tree
    Dictionary* sidTable;  // under its own lock
    // udnTable, pendingTable and locationTable change together, under tablesLock.
    sem_t tablesLock;
    Dictionary* udnTable;
    Dictionary* pendingTable;   // UDN -> WfaCpDescriptionRequest in flight
    Dictionary* locationTable;  // location -> UDN text (the request's own copy)
    EventLoop* loop;
    int32_t addressListChanged;
    int32_t addressCount;
    uint32_t* addresses;
};

// Travels with a description GET; freed when the request is finished.
struct WfaCpDescriptionRequest {
    int32_t maxAge;
    char* location;
    char* UDN;
    HttpRequestToken* token;
};

// Discovery and the device tree.
WfaControlPoint* WfaCpCreate(EventLoop* loop, WfaCpDeviceCallback added,
                             WfaCpDeviceCallback removed);
WfaCpService* WfaCpFindService(WfaCpDevice* device, const char* type, int32_t length);
WfaCpService* WfaCpFindWlanConfigService(WfaCpDevice* device);
WfaCpDevice* WfaCpFindDevice(WfaCpDevice* device, int32_t index);
int WfaCpIsWfaDevice(const WfaCpDevice* device);
WfaCpDevice* WfaCpRoot(WfaCpDevice* device);
void WfaCpAddRef(WfaCpDevice* device);
void WfaCpRelease(WfaCpDevice* device);
void WfaCpAddressListChanged(WfaControlPoint* cp);
WfaCpDevice* WfaCpGetDeviceByUdn(WfaControlPoint* cp, const char* udn);
int WfaCpCheckServerVersion(HttpPacket* header);
HttpPacket* WfaCpBuildRequest(const char* host, int port, const char* path, const char* method);
// A byebye is taken only from the address the device's description came from.
void WfaCpOnSsdpResult(SsdpSearcher* searcher, char* udn, int alive, char* location, int32_t maxAge,
                       int kind, uint32_t sender, void* user);
void WfaCpOnDescription(HttpStream* stream, int code, HttpPacket* packet, char* buffer,
                        int32_t* consumed, int32_t count, int done, void* user1, void* user2,
                        int* pause);
void WfaCpRegisterDevice(WfaControlPoint* cp, WfaCpDevice* device);
void WfaCpDeviceReady(WfaControlPoint* cp, WfaCpDevice* root);
void WfaCpRemoveDevice(WfaControlPoint* cp, WfaCpDevice* device);
// RemoveDevice for a root, then the discovery reference and those of cancelled renewals.
void WfaCpDropTree(WfaControlPoint* cp, WfaCpDevice* root);
void WfaCpFreeDevice(WfaCpDevice* device);
void WfaCpFreeService(WfaCpService* service);
void WfaCpDestroy(void* cp);

// Descriptions and SCPDs.
int WfaCpProcessDescription(WfaControlPoint* cp, char* text, int32_t length, const char* location,
                            uint32_t localAddress, int32_t maxAge);
// As above for a description fetched for an announced UDN: the root must carry that UDN, and
// no device of the tree may take the UDN of a device already known.
int WfaCpProcessDescriptionFor(WfaControlPoint* cp, char* text, int32_t length,
                               const char* location, uint32_t localAddress, int32_t maxAge,
                               const char* expectedUdn);
// The tree of a description without tables or fetches (for the fuzz target): null when the
// document is unusable. hostAddress is the location's address (network order).
WfaCpDevice* WfaCpParseDescription(WfaControlPoint* cp, char* text, int32_t length,
                                   const char* location, uint32_t localAddress, int32_t maxAge);
void WfaCpOnScpd(HttpStream* stream, int code, HttpPacket* packet, char* buffer, int32_t* consumed,
                 int32_t count, int done, void* user1, void* user2, int* pause);
// 0 parsed (the service's lists filled), -1 not well formed.
int WfaCpParseScpd(char* text, int32_t length, WfaCpService* service);

// Event subscriptions.
struct WfaCpEventHandlerTable {
    void (*STAStatus)(WfaCpService* service, uint8_t value);
    void (*APStatus)(WfaCpService* service, uint8_t value);
    // bytes are freed when the handler returns.
    void (*WLANEvent)(WfaCpService* service, const uint8_t* bytes, int32_t length);
};
extern WfaCpEventHandlerTable WfaCpEventHandlers;

void WfaCpSubscribe(WfaCpService* service);
void WfaCpRenewSubscription(void* service);
void WfaCpUnsubscribe(WfaCpService* service);
void WfaCpEventSessionStart(HttpSession* session, void* cp);
void WfaCpReceiveEvent(HttpSession* session, int code, HttpPacket* header, char* body,
                       int32_t* consumed, int32_t length, int done);
void WfaCpParseEvent(char* body, int32_t length, WfaCpService* service);
uint16_t WfaCpEventPort(WfaControlPoint* cp);

// SOAP actions. The result comes later on the loop's thread; with a null service nothing is
// sent and no result follows. Invokes may be called from any thread.
typedef void (*WfaCpResultCallback)(WfaCpService* service, int32_t error, void* tag);
// bytes are freed when the callback returns.
typedef void (*WfaCpDataResultCallback)(WfaCpService* service, int32_t error, void* tag,
                                        const uint8_t* bytes, int32_t length);

// What an action is handed: each in-argument takes the value its state variable's type asks for
// (bin.base64 the bytes, ui1 the event type, string the MAC text).
struct WfaCpActionValues {
    const uint8_t* bytes;
    int32_t length;
    uint8_t eventType;
    const char* mac;
};
// Any action of the service table, its in-arguments in the table's order. The callback with
// bytes is for the actions with an out-argument.
void WfaCpInvoke(WfaCpService* s, WfaActionIndex action, WfaCpResultCallback cb, void* tag,
                 const WfaCpActionValues& values);
void WfaCpInvoke(WfaCpService* s, WfaActionIndex action, WfaCpDataResultCallback cb, void* tag,
                 const WfaCpActionValues& values);

// The invokes by action name: one byte-string in-argument or none, answered with a code only
// or with the out-argument's bytes.
template <WfaActionIndex action>
void WfaCpInvokeForCode(WfaCpService* s, WfaCpResultCallback cb, void* tag, const uint8_t* bytes,
                        int32_t length) {
    WfaCpInvoke(s, action, cb, tag, {bytes, length, 0, nullptr});
}
template <WfaActionIndex action>
void WfaCpInvokeForBytes(WfaCpService* s, WfaCpDataResultCallback cb, void* tag,
                         const uint8_t* bytes, int32_t length) {
    WfaCpInvoke(s, action, cb, tag, {bytes, length, 0, nullptr});
}
template <WfaActionIndex action>
void WfaCpInvokeNoArgument(WfaCpService* s, WfaCpDataResultCallback cb, void* tag) {
    WfaCpInvoke(s, action, cb, tag, {nullptr, 0, 0, nullptr});
}
inline constexpr auto WfaCpInvokeDelAPSettings = WfaCpInvokeForCode<kWfaDelAPSettings>;
inline constexpr auto WfaCpInvokeDelSTASettings = WfaCpInvokeForCode<kWfaDelSTASettings>;
inline constexpr auto WfaCpInvokeGetAPSettings = WfaCpInvokeForBytes<kWfaGetAPSettings>;
inline constexpr auto WfaCpInvokeGetDeviceInfo = WfaCpInvokeNoArgument<kWfaGetDeviceInfo>;
inline constexpr auto WfaCpInvokeGetSTASettings = WfaCpInvokeForBytes<kWfaGetSTASettings>;
inline constexpr auto WfaCpInvokePutMessage = WfaCpInvokeForBytes<kWfaPutMessage>;
inline constexpr auto WfaCpInvokeRebootAP = WfaCpInvokeForCode<kWfaRebootAP>;
inline constexpr auto WfaCpInvokeRebootSTA = WfaCpInvokeForCode<kWfaRebootSTA>;
inline constexpr auto WfaCpInvokeResetAP = WfaCpInvokeForCode<kWfaResetAP>;
inline constexpr auto WfaCpInvokeResetSTA = WfaCpInvokeForCode<kWfaResetSTA>;
inline constexpr auto WfaCpInvokeSetAPSettings = WfaCpInvokeForCode<kWfaSetAPSettings>;
inline constexpr auto WfaCpInvokeSetSelectedRegistrar =
    WfaCpInvokeForCode<kWfaSetSelectedRegistrar>;
inline constexpr auto WfaCpInvokeSetSTASettings = WfaCpInvokeNoArgument<kWfaSetSTASettings>;
inline void WfaCpInvokePutWLANResponse(WfaCpService* s, WfaCpResultCallback cb, void* tag,
                                       const uint8_t* bytes, int32_t length, uint8_t eventType,
                                       const char* mac) {
    WfaCpInvoke(s, kWfaPutWLANResponse, cb, tag, {bytes, length, eventType, mac});
}

// The UPnP error code of a SOAP fault body, 500 when there is none.
int32_t WfaCpReadFault(char* body, int32_t length);
// The out-argument of a 200 answer: 0 with the decoded bytes in *out (free()), -2 when the
// response element or exactly one out-argument is missing.
int32_t WfaCpReadOutArgument(char* body, int32_t length, WfaActionIndex action, uint8_t** out,
                             int32_t* outLength);
