// HTTP server on a listen socket with a fixed pool of connections: requests come to the
// owner through each session's OnReceive; answers go out as a packet, raw bytes or a streamed
// response.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "upnp/kit/EventLoop.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/HttpStream.h"
#include "upnp/kit/Sockets.h"

// Send results.
const int kHttpSendDone = 0;
const int kHttpSendQueued = 1;
const int kHttpSendClosing = -2;
const int kHttpSendNoSession = -3;
const int kHttpSendClosed = -4;

struct HttpServer;
struct HttpSession;

typedef void (*HttpSessionCallback)(HttpSession* session, void* tag);
typedef void (*HttpReceiveCallback)(HttpSession* session, int code, HttpPacket* request, char* body,
                                    int32_t* consumed, int32_t length, int done);

struct HttpServer {
    LoopObject hooks;
    EventLoop* loop;
    ListenSocket* listener;
    TimerMonitor* monitor;
    void* tag;
    HttpSessionCallback OnSession;
};

struct HttpSession {
    HttpReceiveCallback OnReceive;
    HttpServer* server;
    void* user;
    ListenSocket* listener;
    StreamSocket* connection;  // null once the connection is gone
    HttpStream* stream;        // null once the connection is gone
    int responseSent;
    int responseFinished;
    int requestStarted;
    int closeAfterResponse;
    char* bodyPiece;
    int32_t bodyPieceLength;
    int bodyPieceDone;
    int headRequest;
    int ownerMark;  // the owner's per-connection mark; 0 when the connection is accepted
    sem_t lock;
    int32_t references;
    char idleKey;  // timer keys on the server's monitor
    char deadlineKey;
    char closeKey;
};

HttpServer* CreateHttpServer(EventLoop* loop, int32_t maxSessions, uint16_t port,
                             HttpSessionCallback onSession, void* tag);
uint16_t HttpServerGetPort(HttpServer* server);
int HttpSessionSendPacket(HttpSession* session, HttpPacket* packet);
int HttpSessionSendRaw(HttpSession* session, char* buffer, int32_t length, int ownership, int done);
int HttpSessionStreamHeader(HttpSession* session, int32_t statusCode, const char* statusText,
                            char* extraHeaders, int ownership);
int HttpSessionStreamBody(HttpSession* session, char* buffer, int32_t length, int ownership,
                          int done);
int HttpSessionFinishResponse(HttpSession* session);
void HttpSessionAddRef(HttpSession* session);
void HttpSessionRelease(HttpSession* session);
void HttpSessionDisconnect(HttpSession* session);
uint32_t HttpSessionGetLocalAddress(HttpSession* session);
