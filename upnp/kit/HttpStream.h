// The receiver that both sides of the kit's HTTP read messages through: one HttpStream per
// connection finds and parses each header, works out how the body is delimited and hands
// the message to the callback of the request at the head of its queue.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "upnp/kit/Containers.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/Sockets.h"

struct HttpClient;
struct HttpStream;
struct HttpRequestToken;

// What a peer can make the kit hold for one message. Past a limit a server answers 431 or
// 413 and closes; a client fails the request.
const int32_t kHttpMaxHeaderBytes = 8192;
const int32_t kHttpMaxBodyBytes = 65536;
const int32_t kHttpMaxChunkLineBytes = 1024;

// Interruption codes seen by a response callback. A server stream reports a request that
// cannot be taken with the HTTP status to answer (no packet, done).
const int kHttpInterruptNone = 0;
const int kHttpInterruptDestroyed = 5;
const int kHttpInterruptDropped = 6;
const int kHttpBadRequest = 400;
const int kHttpBodyTooLarge = 413;
const int kHttpHeaderTooLarge = 431;

// done is -1 for the final call of a message and 0 for a partial one. The callback sets
// *consumed to the bytes it took; the rest is offered again with newer ones.
typedef void (*HttpResponseCallback)(HttpStream* stream, int code, HttpPacket* packet, char* buffer,
                                     int32_t* consumed, int32_t count, int done, void* user1,
                                     void* user2, int* pause);
typedef void (*HttpSendReadyCallback)(HttpStream* stream, void* user1, void* user2);

struct HttpChunkState {
    int32_t state;  // 0 size line, 1 line end after data, 2 data, 3 trailer
    char* accumulation;
    int32_t used;
    int32_t capacity;
    int32_t left;   // bytes left in the current chunk
    int32_t total;  // body bytes of the message so far, held to kHttpMaxBodyBytes
};

struct HttpRequestItem {
    char* buffers[2];
    int32_t lengths[2];
    int ownership[2];  // 0: freed with the item; otherwise the caller's
    int32_t count;
    struct sockaddr_in server;
    void* user1;
    void* user2;
    HttpRequestToken* token;
    HttpSendReadyCallback sendReady;
    HttpResponseCallback callback;
};

struct HttpStream {
    int closing;  // 2 the connection closes after this message; 1 a request followed on it
    struct sockaddr_in server;
    HttpClient* client;  // null for a server stream
    int finalDelivery;
    int cancel;
    int header;
    int chunked;
    HttpChunkState* chunk;
    int close;
    int32_t contentLength;  // -1 while unknown
    int untilClose;
    int connectionState;  // 0 normal, 1 idle close, 2 failed or cancelled, -1 being destroyed
    int serverStream;
    int reconnectPending;
    int32_t headerLength;
    int backoff;
    HttpPacket* packet;
    int messageComplete;
    LinkedList* queue;
    StreamSocket* socket;
    uint32_t localAddress;
    int pause;
    // Receive calls under way; a destroy asked for meanwhile waits for the outermost.
    int busy;
    int destroyRequested;
    int failed;           // the message could not be framed; the rest of the connection is dropped
    int connecting;       // a pool socket is connecting for this (client) stream
    int requestComplete;  // a server stream holds a whole request not yet answered
    int32_t bodySeen;     // body bytes of a close-delimited message so far
    int32_t headerScanned;  // bytes already searched for the header's end
    char deadlineKey;       // timer key of the client's response deadline
};

void HttpStreamReceive(StreamSocket* socket, char* buffer, int32_t* begin, int32_t end,
                       StreamInterruptCallback* interrupt, void** user, int* paused);
// One step of chunked decoding of data[0, available); *consumed gets the bytes it took.
// Returns 0 when it made progress, 1 when it needs more data, -1 when the stream failed or
// the message ended.
int HttpStreamReceiveChunks(StreamSocket* socket, HttpStream* stream, char* data, int32_t* consumed,
                            int32_t available);
void HttpStreamBufferMoved(StreamSocket* socket, void* user, intptr_t distance);
HttpStream* CreateServerHttpStream(HttpResponseCallback callback, StreamSocket* socket, void* user1,
                                   void* user2);
HttpPacket* HttpStreamGetPacket(HttpStream* stream);
void HttpStreamPause(HttpStream* stream);
void HttpStreamResume(HttpStream* stream);
void HttpStreamDisconnect(HttpStream* stream);
void HttpStreamResetParse(HttpStream* stream);
void HttpStreamResetRequest(HttpStream* stream);
void DestroyHttpStream(HttpStream* stream);

// Frees an item with the buffers it owns and its token.
void FreeHttpRequestItem(HttpRequestItem* item);
