// HTTP client: one kept-alive connection per server address, requests sent one at a time,
// connections from a fixed pool of sockets, reconnects with a doubling back-off.
#pragma once

#include <netinet/in.h>
#include <semaphore.h>

#include <cstdint>

#include "upnp/kit/Containers.h"
#include "upnp/kit/EventLoop.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/HttpStream.h"
#include "upnp/kit/Sockets.h"

// Requests one server may have queued; a further one fails at once (code 0, no packet).
const int32_t kHttpClientMaxQueuedRequests = 32;
// Above this many streams in the idle table, the oldest is given up before another is added.
const int32_t kHttpClientMaxIdleServers = 20;
// The back-off (in steps of Duration::HttpClientBackoff) at which a server that cannot be
// reached is given up.
const int kHttpClientGiveUpBackoff = 16;

struct HttpClient {
    LoopObject hooks;
    StreamSocket** pool;
    int32_t poolSize;
    Dictionary* servers;  // "a.b.c.d:port" -> HttpStream
    Dictionary* idle;     // streams whose connection the idle timer closed
    LinkedList* pending;  // streams waiting for a pool socket
    TimerMonitor* monitor;
    int32_t idleCount;
    EventLoop* loop;
    sem_t lock;
};

struct HttpRequestToken {
    HttpStream* stream;
    TimerMonitor* monitor;
    HttpClient* client;
};

HttpClient* CreateHttpClient(int32_t poolSize, EventLoop* loop);
// Buffers of ownership 0 become the client's; others must stay valid until the callback has
// seen done. Any thread.
HttpRequestToken* HttpClientRequest(HttpClient* client, const struct sockaddr_in* server,
                                    char* header, int32_t headerLength, int headerOwnership,
                                    char* body, int32_t bodyLength, int bodyOwnership,
                                    HttpResponseCallback callback, void* user1, void* user2);
HttpRequestToken* HttpClientRequestPacket(HttpClient* client, const struct sockaddr_in* server,
                                          HttpPacket* packet, HttpResponseCallback callback,
                                          void* user1, void* user2);
// Fails every queued request of the server with code 6 and closes its connection; carried
// out on the loop's thread. Any thread.
void HttpClientDropServer(HttpClient* client, const char* address, uint16_t port);
// Cancels the token's request on the loop's thread. Any thread; null does nothing.
void HttpClientCancel(HttpRequestToken* token);
// Called by the receiver after a complete message; nothing for server streams.
void HttpClientFinishResponse(HttpStream* stream);
// The loop object's hooks.
void HttpClientPreSelect(void* client, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                         int32_t* timeoutMs);
void DestroyHttpClient(void* client);
