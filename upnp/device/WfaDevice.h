// The WFADevice device with its WFAWLANConfig service: description and SCPD over HTTP, SOAP
// control, SSDP advertisement and GENA eventing, all on the thread of the loop that owns it.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "upnp/common/WfaNames.h"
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

// Every duration of the device, in one place, so that tests can shorten them; the daemon keeps
// the defaults.
struct WfaDeviceTiming {
    int32_t secondMs;          // one second of the SSDP series and of an M-SEARCH's MX
    int32_t firstNoticeMaxMs;  // spread of the first series and of address-change notices
    int32_t noticeSpreadMs;    // spread of the notices of one burst
    int32_t secondBurstMs;     // the second burst of a series follows the first by this
    uint32_t maxSearchDelay;   // MX values above count as this many seconds
    int32_t defaultTimeoutS;   // subscription time-out when the peer names none
    int32_t maxTimeoutS;       // cap of a new subscription's time-out
    uint64_t (*nowMs)();       // monotonic milliseconds: subscription expiry
};
WfaDeviceTiming WfaDeviceDefaultTiming();
WfaDeviceTiming WfaDeviceGetTiming();
// Set before a device is created.
void WfaDeviceSetTiming(const WfaDeviceTiming& timing);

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
    uint64_t expiryMs;  // on WfaDeviceTiming::nowMs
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

// Request readers: the body is parsed (and written into) in place.
void WfaDeviceReadDelAPSettings(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadDelSTASettings(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadGetAPSettings(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadGetSTASettings(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadPutMessage(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadPutWLANResponse(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadRebootAP(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadRebootSTA(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadResetAP(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadResetSTA(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadSetAPSettings(char* body, int32_t start, int32_t length, HttpSession* session);
void WfaDeviceReadSetSelectedRegistrar(char* body, int32_t start, int32_t length,
                                       HttpSession* session);

// Answers; any thread for a held session.
void WfaDeviceSendFault(HttpSession* session, int errorCode, const char* description);
void WfaDeviceSendResponse(HttpSession* session, const char* serviceType, const char* action,
                           const char* outArgumentXml);
void WfaDeviceRespondDelAPSettings(HttpSession* session);
void WfaDeviceRespondDelSTASettings(HttpSession* session);
void WfaDeviceRespondGetAPSettings(HttpSession* session, const unsigned char* bytes,
                                   int32_t length);
void WfaDeviceRespondGetDeviceInfo(HttpSession* session, const unsigned char* bytes,
                                   int32_t length);
void WfaDeviceRespondGetSTASettings(HttpSession* session, const unsigned char* bytes,
                                    int32_t length);
void WfaDeviceRespondPutMessage(HttpSession* session, const unsigned char* bytes, int32_t length);
void WfaDeviceRespondPutWLANResponse(HttpSession* session);
void WfaDeviceRespondRebootAP(HttpSession* session);
void WfaDeviceRespondRebootSTA(HttpSession* session);
void WfaDeviceRespondResetAP(HttpSession* session);
void WfaDeviceRespondResetSTA(HttpSession* session);
void WfaDeviceRespondSetAPSettings(HttpSession* session);
void WfaDeviceRespondSetSelectedRegistrar(HttpSession* session);
void WfaDeviceRespondSetSTASettings(HttpSession* session, const unsigned char* bytes,
                                    int32_t length);

// Default handlers: each answers at once.
void WfaDeviceDefaultDelAPSettings(HttpSession* session, const unsigned char* bytes,
                                   int32_t length);
void WfaDeviceDefaultDelSTASettings(HttpSession* session, const unsigned char* bytes,
                                    int32_t length);
void WfaDeviceDefaultGetAPSettings(HttpSession* session, const unsigned char* bytes,
                                   int32_t length);
void WfaDeviceDefaultGetSTASettings(HttpSession* session, const unsigned char* bytes,
                                    int32_t length);
void WfaDeviceDefaultRebootAP(HttpSession* session, const unsigned char* bytes, int32_t length);
void WfaDeviceDefaultRebootSTA(HttpSession* session, const unsigned char* bytes, int32_t length);
void WfaDeviceDefaultResetAP(HttpSession* session, const unsigned char* bytes, int32_t length);
void WfaDeviceDefaultResetSTA(HttpSession* session, const unsigned char* bytes, int32_t length);
void WfaDeviceDefaultSetAPSettings(HttpSession* session, const unsigned char* bytes,
                                   int32_t length);
void WfaDeviceDefaultSetSTASettings(HttpSession* session);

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
