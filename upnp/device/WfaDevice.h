// The WFADevice device with its WFAWLANConfig service: description and SCPD over HTTP, SOAP
// control, SSDP advertisement and GENA eventing, all on the thread of the loop that owns it.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "upnp/common/WfaNames.h"
#include "upnp/common/WfaService.h"
#include "upnp/kit/EventLoop.h"
#include "upnp/kit/HttpClient.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/HttpServer.h"
#include "upnp/kit/Sockets.h"

// What a peer can make the device hold.
const int32_t kWfaMaxSubscribers = 10;
// Subscriptions of one host, so that one host cannot take every slot.
const int32_t kWfaMaxSubscribersPerHost = 3;
// The largest request body: a SOAP call with the largest WSC message is far smaller.
const int32_t kWfaMaxRequestBodyBytes = 16384;
// Delayed M-SEARCH answers waiting at once; further searches are dropped until one is sent.
const int32_t kWfaMaxPendingSearchAnswers = 16;
// Connections of the HTTP server and sockets of the event client.
const int32_t kWfaHttpSessions = 5;
const int32_t kWfaHttpClientSockets = 5;
const int32_t kWfaSsdpBufferSize = 4096;

// MX values above count as this many seconds (of Duration::UpnpDeviceSecond).
const uint32_t kWfaMaxSearchDelaySeconds = 10;
// The subscription time-out given when the peer names none, and the cap of the one it names.
const int32_t kWfaDefaultSubscriptionSeconds = 7200;
const int32_t kWfaMaxSubscriptionSeconds = 7200;

// Test seam: the clock of subscription expiry (null: the monotonic one). The device's
// durations are set through the durations' test hook (common/TestDurations.h).
void WfaDeviceSetTestClock(uint64_t (*nowMs)());

struct WfaSubscriber {
    char* sid;
    int32_t sidLength;
    int32_t seq;       // event key of the next NOTIFY
    uint32_t address;  // network order
    uint16_t port;
    char* path;  // URL-escaped
    int32_t pathLength;
    int32_t references;  // 1 for the list, 1 for each NOTIFY in flight
    int32_t dead;
    uint64_t expiryMs;  // on the clock of WfaDeviceSetTestClock
    WfaSubscriber* next;
    WfaSubscriber* prev;
};

struct WfaDeviceStack {
    LoopObject hooks;
    HttpClient* client;
    EventLoop* loop;
    std::atomic<int32_t> addressListChanged;
    char* udnText;  // "uuid:" + UDN
    char* udn;      // into udnText, after "uuid:"
    char* serial;
    TimerMonitor* monitor;
    HttpServer* server;
    char* description;
    int32_t descriptionLength;
    int32_t notificationStarted;
    char* staStatus;  // the evented values as texts; replaced under the lock
    char* apStatus;
    char* wlanEvent;
    uint32_t* addresses;
    uint32_t* masks;  // the network mask of each address
    int32_t addressCount;
    uint16_t httpPort;
    StreamSocket* ssdpListen;    // null when port 1900 could not be bound
    StreamSocket** ssdpSockets;  // one per address; an entry is null when its bind failed
    int32_t notifyCycle;
    sem_t lock;  // subscriber list and evented values
    WfaSubscriber* subscribers;
    int32_t subscriberCount;
    int32_t pendingSearches;  // loop thread only
    void* seriesTimer;        // the series' notice record, freed with the device
};

// Handlers of the SOAP actions. The bytes are the decoded in-argument, freed when the handler
// returns. Every handler sees that the session is answered, at once or later (held).
typedef void (*WfaArgHandler)(HttpSession* session, const unsigned char* bytes, int32_t length);
typedef void (*WfaWlanResponseHandler)(HttpSession* session, const unsigned char* bytes,
                                       int32_t length, uint8_t eventType, const char* mac);
typedef void (*WfaSessionHandler)(HttpSession* session);

struct WfaDeviceActionHandlerTable {
    WfaArgHandler DelAPSettings;
    WfaArgHandler DelSTASettings;
    WfaArgHandler GetAPSettings;
    WfaSessionHandler GetDeviceInfo;
    WfaArgHandler GetSTASettings;
    WfaArgHandler PutMessage;
    WfaWlanResponseHandler PutWLANResponse;
    WfaArgHandler RebootAP;
    WfaArgHandler RebootSTA;
    WfaArgHandler ResetAP;
    WfaArgHandler ResetSTA;
    WfaArgHandler SetAPSettings;
    WfaArgHandler SetSelectedRegistrar;
    WfaSessionHandler SetSTASettings;
};
// Process-wide; filled before the device's loop runs, only read afterwards.
extern WfaDeviceActionHandlerTable WfaDeviceActionHandlers;

// The device is added to the loop, which owns it and destroys it when it ends.
WfaDeviceStack* WfaDeviceCreate(EventLoop* loop, const char* friendlyName, const char* udn,
                                const char* serial, int32_t notifyCycle, uint16_t port);
void WfaDeviceDestroy(void* device);
HttpServer* WfaDeviceGetHttpServer(WfaDeviceStack* device);
// Any thread: the interfaces changed; the next loop pass lists them again and announces.
void WfaDeviceAddressListChanged(WfaDeviceStack* device);

// HTTP side.
void WfaDeviceSessionStart(HttpSession* session, void* device);
void WfaDeviceSessionReceive(HttpSession* session, int code, HttpPacket* request, char* body,
                             int32_t* consumed, int32_t length, int done);
void WfaDeviceDispatchRequest(HttpSession* session, HttpPacket* request, char* body, int32_t start,
                              int32_t length);
int WfaDeviceDispatchControl(HttpSession* session, HttpPacket* request, char* body, int32_t start,
                             int32_t length);

// Request readers: the body is parsed (and written into) in place. An action of one base64
// in-argument hands the decoded bytes to the handler it is given.
void WfaDeviceReadArgument(char* body, int32_t start, int32_t length, HttpSession* session,
                           WfaActionIndex action, WfaArgHandler handler);
template <WfaActionIndex action, WfaArgHandler WfaDeviceActionHandlerTable::*slot>
void WfaDeviceReadArgumentFor(char* body, int32_t start, int32_t length, HttpSession* session) {
    WfaDeviceReadArgument(body, start, length, session, action, WfaDeviceActionHandlers.*slot);
}
inline constexpr auto WfaDeviceReadDelAPSettings =
    WfaDeviceReadArgumentFor<kWfaDelAPSettings, &WfaDeviceActionHandlerTable::DelAPSettings>;
inline constexpr auto WfaDeviceReadDelSTASettings =
    WfaDeviceReadArgumentFor<kWfaDelSTASettings, &WfaDeviceActionHandlerTable::DelSTASettings>;
inline constexpr auto WfaDeviceReadGetAPSettings =
    WfaDeviceReadArgumentFor<kWfaGetAPSettings, &WfaDeviceActionHandlerTable::GetAPSettings>;
inline constexpr auto WfaDeviceReadGetSTASettings =
    WfaDeviceReadArgumentFor<kWfaGetSTASettings, &WfaDeviceActionHandlerTable::GetSTASettings>;
inline constexpr auto WfaDeviceReadPutMessage =
    WfaDeviceReadArgumentFor<kWfaPutMessage, &WfaDeviceActionHandlerTable::PutMessage>;
inline constexpr auto WfaDeviceReadRebootAP =
    WfaDeviceReadArgumentFor<kWfaRebootAP, &WfaDeviceActionHandlerTable::RebootAP>;
inline constexpr auto WfaDeviceReadRebootSTA =
    WfaDeviceReadArgumentFor<kWfaRebootSTA, &WfaDeviceActionHandlerTable::RebootSTA>;
inline constexpr auto WfaDeviceReadResetAP =
    WfaDeviceReadArgumentFor<kWfaResetAP, &WfaDeviceActionHandlerTable::ResetAP>;
inline constexpr auto WfaDeviceReadResetSTA =
    WfaDeviceReadArgumentFor<kWfaResetSTA, &WfaDeviceActionHandlerTable::ResetSTA>;
inline constexpr auto WfaDeviceReadSetAPSettings =
    WfaDeviceReadArgumentFor<kWfaSetAPSettings, &WfaDeviceActionHandlerTable::SetAPSettings>;
inline constexpr auto WfaDeviceReadSetSelectedRegistrar =
    WfaDeviceReadArgumentFor<kWfaSetSelectedRegistrar,
                             &WfaDeviceActionHandlerTable::SetSelectedRegistrar>;
void WfaDeviceReadPutWLANResponse(char* body, int32_t start, int32_t length, HttpSession* session);

// Answers; any thread for a held session.
void WfaDeviceSendFault(HttpSession* session, int errorCode, const char* description);
void WfaDeviceSendResponse(HttpSession* session, const char* serviceType, const char* action,
                           const char* outArgumentXml);
// The answer to any action of the service table: an action with an out-argument sends the bytes
// in it base64-encoded, one without ignores them.
void WfaDeviceRespond(HttpSession* session, WfaActionIndex action, const unsigned char* bytes,
                      int32_t length);
template <WfaActionIndex action>
void WfaDeviceRespondEmpty(HttpSession* session) {
    WfaDeviceRespond(session, action, nullptr, 0);
}
template <WfaActionIndex action>
void WfaDeviceRespondWithBytes(HttpSession* session, const unsigned char* bytes, int32_t length) {
    WfaDeviceRespond(session, action, bytes, length);
}
inline constexpr auto WfaDeviceRespondDelAPSettings = WfaDeviceRespondEmpty<kWfaDelAPSettings>;
inline constexpr auto WfaDeviceRespondDelSTASettings = WfaDeviceRespondEmpty<kWfaDelSTASettings>;
inline constexpr auto WfaDeviceRespondGetAPSettings = WfaDeviceRespondWithBytes<kWfaGetAPSettings>;
inline constexpr auto WfaDeviceRespondGetDeviceInfo = WfaDeviceRespondWithBytes<kWfaGetDeviceInfo>;
inline constexpr auto WfaDeviceRespondGetSTASettings =
    WfaDeviceRespondWithBytes<kWfaGetSTASettings>;
inline constexpr auto WfaDeviceRespondPutMessage = WfaDeviceRespondWithBytes<kWfaPutMessage>;
inline constexpr auto WfaDeviceRespondPutWLANResponse = WfaDeviceRespondEmpty<kWfaPutWLANResponse>;
inline constexpr auto WfaDeviceRespondRebootAP = WfaDeviceRespondEmpty<kWfaRebootAP>;
inline constexpr auto WfaDeviceRespondRebootSTA = WfaDeviceRespondEmpty<kWfaRebootSTA>;
inline constexpr auto WfaDeviceRespondResetAP = WfaDeviceRespondEmpty<kWfaResetAP>;
inline constexpr auto WfaDeviceRespondResetSTA = WfaDeviceRespondEmpty<kWfaResetSTA>;
inline constexpr auto WfaDeviceRespondSetAPSettings = WfaDeviceRespondEmpty<kWfaSetAPSettings>;
inline constexpr auto WfaDeviceRespondSetSelectedRegistrar =
    WfaDeviceRespondEmpty<kWfaSetSelectedRegistrar>;
inline constexpr auto WfaDeviceRespondSetSTASettings =
    WfaDeviceRespondWithBytes<kWfaSetSTASettings>;

// Default handlers: each answers at once, an action with an out-argument with the 13 bytes of
// "Sample Binary".
void WfaDeviceRespondSample(HttpSession* session, WfaActionIndex action);
template <WfaActionIndex action>
void WfaDeviceDefaultHandler(HttpSession* session, const unsigned char*, int32_t) {
    WfaDeviceRespondSample(session, action);
}
inline constexpr auto WfaDeviceDefaultDelAPSettings = WfaDeviceDefaultHandler<kWfaDelAPSettings>;
inline constexpr auto WfaDeviceDefaultDelSTASettings = WfaDeviceDefaultHandler<kWfaDelSTASettings>;
inline constexpr auto WfaDeviceDefaultGetAPSettings = WfaDeviceDefaultHandler<kWfaGetAPSettings>;
inline constexpr auto WfaDeviceDefaultGetSTASettings = WfaDeviceDefaultHandler<kWfaGetSTASettings>;
inline constexpr auto WfaDeviceDefaultRebootAP = WfaDeviceDefaultHandler<kWfaRebootAP>;
inline constexpr auto WfaDeviceDefaultRebootSTA = WfaDeviceDefaultHandler<kWfaRebootSTA>;
inline constexpr auto WfaDeviceDefaultResetAP = WfaDeviceDefaultHandler<kWfaResetAP>;
inline constexpr auto WfaDeviceDefaultResetSTA = WfaDeviceDefaultHandler<kWfaResetSTA>;
inline constexpr auto WfaDeviceDefaultSetAPSettings = WfaDeviceDefaultHandler<kWfaSetAPSettings>;
inline void WfaDeviceDefaultSetSTASettings(HttpSession* session) {
    WfaDeviceRespondSample(session, kWfaSetSTASettings);
}
// Puts the default handlers into the ten slots they serve; the other four are the owner's.
void WfaDeviceUseDefaultHandlers();

// A held session outlives its handler; its holder answers it, then releases it.
void WfaDeviceHoldSession(HttpSession* session);
void WfaDeviceReleaseSession(HttpSession* session);

// SSDP.
void WfaDeviceSsdpInit(WfaDeviceStack* device, EventLoop* loop, int32_t notifyCycle);
void WfaDevicePreSelect(void* device, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                        int32_t* timeoutMs);
void WfaDeviceNotifyTimer(void* notice);
void WfaDeviceSendByebye(WfaDeviceStack* device);
void WfaDeviceSsdpReceive(StreamSocket* socket, char* buffer, int32_t length,
                          uint32_t senderAddress, uint16_t senderPort, void* user, void* reserved,
                          int* paused);
// One datagram (copied; the caller's bytes are not written).
void WfaDeviceReadMSearch(WfaDeviceStack* device, const char* datagram, int32_t length,
                          uint32_t senderAddress, uint16_t senderPort);
void WfaDeviceAnswerMSearch(void* answer);

// GENA.
void WfaDeviceReadSubscribe(HttpPacket* request, HttpSession* session);
void WfaDeviceUnsubscribe(HttpPacket* request, HttpSession* session);
// Evented values; any thread. Each is stored and sent to every live subscriber.
void WfaDeviceSetSTAStatus(WfaDeviceStack* device, uint8_t value);
void WfaDeviceSetAPStatus(WfaDeviceStack* device, uint8_t value);
void WfaDeviceSetWLANEvent(WfaDeviceStack* device, const unsigned char* bytes, int32_t length);
// Frees the device's subscriber records (destruction).
void WfaDeviceFreeSubscribers(WfaDeviceStack* device);
