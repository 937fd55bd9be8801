/*
 * Sends HTTP requests over a fixed pool of sockets, with one stream and one request queue per
 * server. HttpClientRequest queues an item, HttpClientPreSelect gives waiting streams a free
 * socket, OnConnect sends the head of the queue, and HttpClientFinishResponse removes it and sends
 * the next. The head stays queued while its answer is awaited. Cancelling, dropping a server and
 * rejecting a request go through zero-delay timers, so they happen on the loop's thread. The
 * client lock guards the queues, the pending list and the dictionaries, and is released before any
 * request callback runs.
 */
#include "upnp/kit/HttpClient.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/Durations.h"
#include "common/Locks.h"
#include "upnp/kit/Alloc.h"

namespace {

// Builds the dictionary key and returns its length. The longest is 15 + 1 + 5 = 21 characters, so
// the callers' 32 bytes hold it.
int MakeKey(const struct sockaddr_in* server, char* key, size_t size) {
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &server->sin_addr, address, sizeof address);
    return std::snprintf(key, size, "%s:%d", address, ntohs(server->sin_port));
}

// The deadline timer uses the address of deadlineKey as its data, while the idle and reconnect
// timers use the stream. RemoveTimers matches by pointer, so the two groups can be cancelled
// separately.
HttpStream* StreamOfDeadline(void* key) {
    // Through void*: the key is a member of a stream, so the result is aligned.
    char* stream = static_cast<char*>(key) - offsetof(HttpStream, deadlineKey);
    return static_cast<HttpStream*>(static_cast<void*>(stream));
}

// Keeps a stream in the list at most once, however many paths ask for it. Like PendingRemove, it
// expects the client lock to be held.
void PendingAdd(HttpClient* client, HttpStream* s) {
    for (LinkedListNode* n = LinkedListFirst(client->pending); n; n = LinkedListNext(n))
        if (LinkedListData(n) == s) return;
    LinkedListAppend(client->pending, s);
}

void PendingRemove(HttpClient* client, HttpStream* s) {
    for (LinkedListNode* n = LinkedListFirst(client->pending); n;)
        n = LinkedListData(n) == s ? LinkedListRemoveNode(n) : LinkedListNext(n);
}

// Reports an end without packet or body, so the callback sees null for both. A request without a
// usable stream passes null for s and gets a local pause flag, as the callback still receives its
// address. The caller frees the item afterwards.
void CallItem(HttpStream* s, HttpRequestItem* item, int code) {
    int32_t consumed = 0;
    int pause = 0;
    item->callback(s, code, nullptr, nullptr, &consumed, 0, -1, item->user1, item->user2,
                   s ? &s->pause : &pause);
}

void ResponseDeadline(void* key);

// Sends the head item's buffers on the stream's socket (client lock held).
HttpRequestItem* SendHead(HttpClient* client, HttpStream* s) {
    // Only peeked: the item and its buffers stay in the queue until the request is answered, fails
    // or is taken off.
    HttpRequestItem* item = static_cast<HttpRequestItem*>(QueuePeek(s->queue));
    if (item == nullptr || s->socket == nullptr) return nullptr;
    for (int32_t i = 0; i < item->count; ++i)
        StreamSocketSend(s->socket, item->buffers[i], item->lengths[i], 0, 0, kBufferStatic);
    // The old deadline goes first, so a stream never has two running.
    RemoveTimers(client->monitor, &s->deadlineKey);
    AddTimer(client->monitor, &s->deadlineKey, DurationTimerMs(Duration::HttpClientResponse),
             ResponseDeadline, nullptr);
    // Handed back so that the caller can run sendReady after releasing the lock.
    return item->sendReady ? item : nullptr;
}

HttpStream* NewClientStream(HttpClient* client, const struct sockaddr_in* server) {
    HttpStream* s = static_cast<HttpStream*>(KitCalloc(1, sizeof(HttpStream)));
    s->client = client;
    s->server = *server;
    s->contentLength = -1;
    // No request is under way yet, so a disconnect must not fail the head of the queue; OnConnect
    // resets this to 0.
    s->messageComplete = 1;
    s->queue = CreateLinkedList();
    return s;
}

// Makes the client forget the server, so its next request starts a new stream. The caller holds
// the lock and destroys the stream once it has released it.
void GiveUp(HttpClient* client, HttpStream* s) {
    char key[32];
    MakeKey(&s->server, key, sizeof key);
    // The count drops only when the key was present, which keeps idleCount equal to the number of
    // entries.
    if (DictionaryHasKey(client->idle, key, static_cast<int32_t>(std::strlen(key)))) {
        DictionaryRemove(client->idle, key, static_cast<int32_t>(std::strlen(key)));
        --client->idleCount;
    }
    DictionaryRemove(client->servers, key, static_cast<int32_t>(std::strlen(key)));
    PendingRemove(client, s);
}

void IdleTimeout(void* data) {
    HttpStream* s = static_cast<HttpStream*>(data);
    HttpClient* client = s->client;
    HttpStream* evicted = nullptr;
    StreamSocket* socket = nullptr;
    {
        CSemLock lock(&client->lock);
        // A request may have been queued while this timer was waiting for the lock; the connection
        // is then needed again.
        if (!QueueIsEmpty(s->queue)) return;
        s->connectionState = 1;
        char key[32];
        const int32_t keyLength = MakeKey(&s->server, key, sizeof key);
        if (!DictionaryHasKey(client->idle, key, keyLength)) {
            // Evicts whichever stream the enumerator yields first. With a limit of L, a count of L
            // still grows to L + 1; from then on one leaves for each that enters.
            if (client->idleCount > kHttpClientMaxIdleServers) {
                DictionaryEnumerator* en = CreateDictionaryEnumerator(client->idle);
                if (DictionaryEnumeratorMoveNext(en) == 0) {
                    void* value = nullptr;
                    DictionaryEnumeratorGet(en, nullptr, nullptr, &value);
                    evicted = static_cast<HttpStream*>(value);
                }
                DestroyDictionaryEnumerator(en);
                if (evicted) GiveUp(client, evicted);
            }
            DictionaryPut(client->idle, key, keyLength, s);
            ++client->idleCount;
        }
        // Detached under the lock and closed after it. OnDisconnect takes the same lock, and with
        // the stream's socket already null it leaves the stream alone.
        socket = s->socket;
        s->socket = nullptr;
        s->reconnectPending = 0;
    }
    if (socket) StreamSocketDisconnect(socket);
    if (evicted) DestroyHttpStream(evicted);
}

void ReconnectTimer(void* data) {
    HttpStream* s = static_cast<HttpStream*>(data);
    HttpClient* client = s->client;
    {
        CSemLock lock(&client->lock);
        // OnConnect multiplies the base delay by this factor, so failures of a new stream wait 0,
        // 1, 2, 4 times the base until the give-up value is reached.
        s->backoff = s->backoff == 0 ? 1 : s->backoff * 2;
        if (!QueueIsEmpty(s->queue)) PendingAdd(client, s);
    }
    // The client sits before its timer monitor in the loop, so its pre-select hook has already run
    // in this pass. Without the wake the new pending entry could wait out the whole select.
    WakeEventLoop(client->loop);
}

// A sent request without a complete answer in time fails, and its connection closes.
void ResponseDeadline(void* key) {
    HttpStream* s = StreamOfDeadline(key);
    HttpClient* client = s->client;
    HttpRequestItem* item = nullptr;
    StreamSocket* socket = nullptr;
    {
        CSemLock lock(&client->lock);
        // The connection is already gone, and whoever took it dealt with the request.
        if (s->socket == nullptr) return;
        item = static_cast<HttpRequestItem*>(QueueDequeue(s->queue));
        socket = s->socket;
        // With the socket cleared, OnDisconnect returns early, so the item taken above is failed
        // once, here.
        s->socket = nullptr;
        s->connectionState = 2;
    }
    HttpStreamResetParse(s);
    if (socket) StreamSocketDisconnect(socket);
    if (item) {
        CallItem(s, item, kHttpInterruptNone);
        FreeHttpRequestItem(item);
    }
    CSemLock lock(&client->lock);
    s->connectionState = 0;
    // Looked at after the callback, which may itself have queued another request to this server.
    if (!QueueIsEmpty(s->queue)) {
        PendingAdd(client, s);
        lock.Unlock();
        WakeEventLoop(client->loop);
    }
}

void OnConnect(StreamSocket* socket, int connected, void* user) {
    HttpStream* s = static_cast<HttpStream*>(user);
    if (s == nullptr) return;
    HttpClient* client = s->client;
    HttpRequestItem* ready = nullptr;
    bool giveUp = false;
    {
        CSemLock lock(&client->lock);
        s->connecting = 0;
        if (s->connectionState == -1) return;
        if (connected) {
            s->socket = socket;
            // From here on a lost connection counts as an unanswered request, unless a complete
            // message changes this first.
            s->messageComplete = 0;
            s->closing = 0;
            s->localAddress = StreamSocketGetLocalAddress(socket);
            s->backoff = 1;
            // The requests can be taken off while the connect is under way; the connection is then
            // kept for the idle time.
            if (QueueIsEmpty(s->queue)) {
                if (!IsEventLoopStopping(client->loop))
                    AddTimer(client->monitor, s, DurationTimerMs(Duration::HttpClientIdle),
                             IdleTimeout, nullptr);
            } else {
                ready = SendHead(client, s);
            }
        } else {
            // The queue is kept for the next attempt, unless the backoff has reached its limit and
            // the server is given up.
            s->connectionState = 2;
            s->socket = nullptr;
            if (s->backoff >= kHttpClientGiveUpBackoff) {
                GiveUp(client, s);
                giveUp = true;
            } else {
                // Uses the stream as timer data, like the idle timer, so one RemoveTimers on the
                // stream ends either.
                AddTimer(client->monitor, s,
                         s->backoff * DurationTimerMs(Duration::HttpClientBackoff), ReconnectTimer,
                         nullptr);
            }
        }
    }
    if (!connected) {
        StreamSocketDisconnect(socket);
        if (giveUp) DestroyHttpStream(s);
        return;
    }
    // Called without the lock, since sendReady may call back into the client.
    if (ready) ready->sendReady(s, ready->user1, ready->user2);
}

void OnDisconnect(StreamSocket* socket, void* user) {
    HttpStream* s = static_cast<HttpStream*>(user);
    if (s == nullptr || s->connectionState == -1) return;
    // While the last body bytes are being delivered, a nested disconnect must not end the request
    // a second time; a cancel still gets through.
    if (s->finalDelivery && !s->cancel) return;
    HttpClient* client = s->client;
    CSemLock lock(&client->lock);
    if (s->socket != socket) return;  // an idle close, a failed connect or another connection
    s->connecting = 0;
    RemoveTimers(client->monitor, &s->deadlineKey);
    if (s->header && s->untilClose && !s->chunked && !s->cancel && s->packet && !s->failed) {
        // The body ran until the connection's end: it is complete now.
        HttpRequestItem* item = static_cast<HttpRequestItem*>(QueueDequeue(s->queue));
        lock.Unlock();
        if (item) {
            char* buffer = nullptr;
            int32_t b = 0;
            int32_t e = 0;
            StreamSocketGetBuffer(socket, &buffer, &b, &e);
            int32_t consumed = 0;
            s->finalDelivery = 1;
            // Hands over the e - b bytes still in the socket's buffer. The item has already left
            // the queue, so requests made by the callback line up behind it.
            item->callback(s, kHttpInterruptNone, s->packet, buffer ? buffer + b : nullptr,
                           &consumed, buffer ? e - b : 0, -1, item->user1, item->user2, &s->pause);
            s->finalDelivery = 0;
            FreeHttpRequestItem(item);
        }
        HttpStreamResetParse(s);
        s->closing = 2;
        lock.Lock();
    }
    // Saved across HttpStreamResetParse, because it decides what happens to the head of the queue.
    // Zero means its answer never completed and it fails below; otherwise whatever is queued goes
    // out on a new connection.
    const bool hadMessage = s->messageComplete != 0;
    s->socket = nullptr;
    HttpStreamResetParse(s);
    s->messageComplete = hadMessage ? 1 : 0;
    // In another state a different function is closing the connection and finishes the work
    // itself. CancelNow, for example, leaves the socket set but moves the state to 2, and so
    // returns control here.
    if (s->connectionState != 0) return;
    HttpRequestItem* failed = nullptr;
    if (!hadMessage) failed = static_cast<HttpRequestItem*>(QueueDequeue(s->queue));
    bool wake = false;
    // The remaining requests need a new connection, which HttpClientPreSelect makes on the next
    // pass.
    if (!QueueIsEmpty(s->queue)) {
        PendingAdd(client, s);
        wake = true;
    } else if (!IsEventLoopStopping(client->loop)) {
        // Nothing left to send: the stream idles without its connection.
        RemoveTimers(client->monitor, s);
        AddTimer(client->monitor, s, DurationTimerMs(Duration::HttpClientIdle), IdleTimeout,
                 nullptr);
    }
    lock.Unlock();
    if (failed) {
        CallItem(s, failed, kHttpInterruptNone);
        FreeHttpRequestItem(failed);
    }
    if (wake) WakeEventLoop(client->loop);
}

void OnSendOk(StreamSocket* socket, void* user) {
    HttpStream* s = static_cast<HttpStream*>(user);
    if (s == nullptr || s->connectionState == -1 || s->socket != socket) return;
    HttpRequestItem* item = nullptr;
    {
        CSemLock lock(&s->client->lock);
        item = static_cast<HttpRequestItem*>(QueuePeek(s->queue));
    }
    // Runs without the lock, on the head item, which is the one being sent.
    if (item && item->sendReady) item->sendReady(s, item->user1, item->user2);
}

void OnInterrupt(StreamSocket* socket, void* user) {}

// Runs as a timer on the loop's thread. Takes the token's request off the queue, closes the
// connection if that request was using it, and only then reports the end.
void CancelNow(void* data) {
    HttpRequestToken* token = static_cast<HttpRequestToken*>(data);
    HttpStream* s = token->stream;
    HttpClient* client = token->client;
    if (s == nullptr) return;
    std::vector<HttpRequestItem*> removed;
    bool headRemoved = false;
    StreamSocket* socket = nullptr;
    {
        CSemLock lock(&client->lock);
        LinkedListNode* head = LinkedListFirst(s->queue);
        for (LinkedListNode* n = head; n;) {
            HttpRequestItem* item = static_cast<HttpRequestItem*>(LinkedListData(n));
            if (item->token == token) {
                if (n == head) headRemoved = true;
                removed.push_back(item);
                n = LinkedListRemoveNode(n);
            } else {
                n = LinkedListNext(n);
            }
        }
        // Nothing queued carries this token. That is also the case for a rejected request, whose
        // token names a stream although its item never joined the queue.
        if (removed.empty()) return;
        // A reconnect delay still serves the requests that remain.
        if (QueueIsEmpty(s->queue)) {
            RemoveTimers(client->monitor, s);
            PendingRemove(client, s);
        }
        // Only the head can have been sent. Its connection must close, or a late answer would be
        // read as the answer to the next request; a request further back just leaves the queue.
        if (headRemoved && s->socket != nullptr) {
            RemoveTimers(client->monitor, &s->deadlineKey);
            socket = s->socket;
            // State 2 makes OnDisconnect stop before it fails the next request, and the cancel
            // flag lets it past the check for a final delivery.
            s->connectionState = 2;
            s->cancel = 1;
        }
    }
    if (socket != nullptr) {
        HttpStreamResetParse(s);
        s->cancel = 1;
        StreamSocketDisconnect(socket);
        CSemLock lock(&client->lock);
        s->socket = nullptr;
        s->cancel = 0;
        s->connectionState = 0;
        // A connect still under way ended with the socket: left set, it would keep the
        // remaining requests from ever getting a new connection.
        s->connecting = 0;
        // Requests behind the cancelled one are kept and go out on a new connection.
        if (!QueueIsEmpty(s->queue)) {
            PendingAdd(client, s);
            lock.Unlock();
            WakeEventLoop(client->loop);
        }
    }
    // Reported last, when stream and queue are consistent again, because a callback may queue new
    // requests.
    for (HttpRequestItem* item : removed) {
        item->token = nullptr;  // this cancel event is the one running
        CallItem(s, item, kHttpInterruptNone);
        FreeHttpRequestItem(item);
    }
    // The token goes with its request; a second cancel of it must not run.
    RemoveTimers(token->monitor, token);
    std::free(token);
}

// Carries a copy of the key, since the caller's address text need not live until the timer fires.
struct SDropRequest {
    HttpClient* client;
    char key[32];
};

// Fails every queued request of one server with kHttpInterruptDropped and closes its connection.
// The stream stays in the servers dictionary, so a later request finds and reuses it.
void DropNow(void* data) {
    SDropRequest* req = static_cast<SDropRequest*>(data);
    HttpClient* client = req->client;
    std::vector<HttpRequestItem*> items;
    StreamSocket* socket = nullptr;
    HttpStream* s = nullptr;
    {
        CSemLock lock(&client->lock);
        // Looked up only now: the server may have been given up since the drop was asked for, and
        // then there is nothing to do.
        s = static_cast<HttpStream*>(
            DictionaryGet(client->servers, req->key, static_cast<int32_t>(std::strlen(req->key))));
        if (s != nullptr) {
            PendingRemove(client, s);
            while (HttpRequestItem* item = static_cast<HttpRequestItem*>(QueueDequeue(s->queue)))
                items.push_back(item);
            // Two calls because idle and reconnect timers are keyed by the stream and the deadline
            // by its own member.
            RemoveTimers(client->monitor, s);
            RemoveTimers(client->monitor, &s->deadlineKey);
            socket = s->socket;
            s->socket = nullptr;
            // A connect under way ends with the socket; the next request connects anew.
            s->connecting = 0;
        }
    }
    std::free(req);
    if (s == nullptr) return;
    // Close first, so that nothing more arrives for the requests being freed.
    if (socket != nullptr) {
        HttpStreamResetParse(s);
        StreamSocketDisconnect(socket);
    }
    for (HttpRequestItem* item : items) {
        CallItem(nullptr, item, kHttpInterruptDropped);
        FreeHttpRequestItem(item);
    }
}

void DropFree(void* data) {
    std::free(data);
}

// A request past the per-server limit fails from the loop's thread.
void RejectNow(void* data) {
    HttpRequestItem* item = static_cast<HttpRequestItem*>(data);
    CallItem(nullptr, item, kHttpInterruptNone);
    FreeHttpRequestItem(item);
}

// Takes the place of RejectNow when the timer is flushed instead of fired, so the requester is
// told and the item freed in either case.
void RejectFlush(void* data) {
    HttpRequestItem* item = static_cast<HttpRequestItem*>(data);
    CallItem(nullptr, item, kHttpInterruptDestroyed);
    FreeHttpRequestItem(item);
}

}  // namespace

// The client belongs to the loop, which calls DestroyHttpClient and then frees the record.
// AddToEventLoop takes no lock, so create the client before the loop runs or on its thread.
HttpClient* CreateHttpClient(int32_t poolSize, EventLoop* loop) {
    if (loop == nullptr || poolSize <= 0) return nullptr;
    HttpClient* client = static_cast<HttpClient*>(KitCalloc(1, sizeof(HttpClient)));
    client->hooks = {HttpClientPreSelect, nullptr, DestroyHttpClient};
    sem_init(&client->lock, 0, 1);
    client->pending = CreateLinkedList();
    client->servers = CreateDictionary();
    client->idle = CreateDictionary();
    client->loop = loop;
    // Added before its own timer monitor. Each pass therefore runs HttpClientPreSelect first and
    // the client's timers after it, which is why timers that make a stream pending also wake the
    // loop.
    AddToEventLoop(loop, client);
    client->monitor = CreateTimerMonitor(loop);
    client->poolSize = poolSize;
    client->pool = static_cast<StreamSocket**>(
        KitCalloc(static_cast<size_t>(poolSize), sizeof(StreamSocket*)));
    for (int32_t i = 0; i < poolSize; ++i) {
        client->pool[i] =
            CreateStreamSocket(loop, 4096, HttpStreamReceive, OnConnect, OnDisconnect, OnSendOk);
        StreamSocketSetBufferMovedCallback(client->pool[i], HttpStreamBufferMoved);
    }
    return client;
}

// Queues a request and returns the token that can cancel it. The work depends on the stream: a new
// or unconnected one becomes pending, a connected one without requests sends at once, and a busy
// one just gets a longer queue.
HttpRequestToken* HttpClientRequest(HttpClient* client, const struct sockaddr_in* server,
                                    char* header, int32_t headerLength, int headerOwnership,
                                    char* body, int32_t bodyLength, int bodyOwnership,
                                    HttpResponseCallback callback, void* user1, void* user2) {
    if (client == nullptr || server == nullptr || callback == nullptr) {
        // Ownership 0 means the buffer was handed over, so it is freed even when the request is
        // refused.
        if (headerOwnership == 0) std::free(header);
        if (bodyOwnership == 0) std::free(body);
        return nullptr;
    }
    HttpRequestItem* item = static_cast<HttpRequestItem*>(KitCalloc(1, sizeof(HttpRequestItem)));
    item->buffers[0] = header;
    item->lengths[0] = headerLength;
    item->ownership[0] = headerOwnership;
    item->count = 1;
    if (body != nullptr) {
        item->buffers[1] = body;
        item->lengths[1] = bodyLength;
        item->ownership[1] = bodyOwnership;
        item->count = 2;
    }
    item->server = *server;
    item->user1 = user1;
    item->user2 = user2;
    item->callback = callback;
    HttpRequestToken* token =
        static_cast<HttpRequestToken*>(KitCalloc(1, sizeof(HttpRequestToken)));
    token->monitor = client->monitor;
    token->client = client;
    item->token = token;
    char key[32];
    const int32_t keyLength = MakeKey(server, key, sizeof key);
    bool wake = false;
    HttpRequestItem* ready = nullptr;
    HttpStream* s = nullptr;
    {
        CSemLock lock(&client->lock);
        s = static_cast<HttpStream*>(DictionaryGet(client->servers, key, keyLength));
        // The count includes the request now being answered. The failure goes through a timer, so
        // the callback does not run inside this call and the caller gets a token as usual.
        if (s != nullptr && s->queue->count >= kHttpClientMaxQueuedRequests) {
            token->stream = s;
            lock.Unlock();
            AddTimer(client->monitor, item, 0, RejectNow, RejectFlush);
            return token;
        }
        if (s == nullptr) {
            s = NewClientStream(client, server);
            LinkedListAppend(s->queue, item);
            DictionaryPut(client->servers, key, keyLength, s);
            PendingAdd(client, s);
            wake = true;
        } else {
            const bool wasEmpty = QueueIsEmpty(s->queue) != 0;
            LinkedListAppend(s->queue, item);
            // With other requests ahead nothing more is needed, as the end of the one in front
            // moves the queue on.
            if (wasEmpty) {
                // The idle dictionary lists only streams without work, and leaving it here keeps
                // the stream from being evicted.
                if (DictionaryHasKey(client->idle, key, keyLength)) {
                    DictionaryRemove(client->idle, key, keyLength);
                    --client->idleCount;
                }
                // Ends the idle timer, or a reconnect delay whose requests were all taken off, so
                // the new request need not wait for it.
                RemoveTimers(client->monitor, s);
                if (s->connecting) {
                    // The connect under way sends it.
                } else if (s->socket == nullptr || StreamSocketIsFree(s->socket)) {
                    s->socket = nullptr;
                    PendingAdd(client, s);
                    wake = true;
                } else {
                    ready = SendHead(client, s);
                }
            }
        }
        token->stream = s;
    }
    if (wake) WakeEventLoop(client->loop);
    if (ready) ready->sendReady(s, ready->user1, ready->user2);
    return token;
}

// Takes over the packet and destroys it once it is serialized. The text goes on as the header
// buffer with ownership 0, so it is freed along with the request.
HttpRequestToken* HttpClientRequestPacket(HttpClient* client, const struct sockaddr_in* server,
                                          HttpPacket* packet, HttpResponseCallback callback,
                                          void* user1, void* user2) {
    if (packet == nullptr) return nullptr;
    char* text = nullptr;
    const int32_t length = SerializePacket(packet, &text);
    DestroyPacket(packet);
    return HttpClientRequest(client, server, text, length, 0, nullptr, 0, 0, callback, user1,
                             user2);
}

void HttpClientDropServer(HttpClient* client, const char* address, uint16_t port) {
    if (client == nullptr || address == nullptr) return;
    SDropRequest* req = static_cast<SDropRequest*>(KitCalloc(1, sizeof(SDropRequest)));
    req->client = client;
    // Must have the form MakeKey produces, dotted address and port in host byte order, or DropNow
    // finds no stream.
    std::snprintf(req->key, sizeof req->key, "%s:%d", address, port);
    AddTimer(client->monitor, req, 0, DropNow, DropFree);
}

// Only schedules the cancel; the callback comes later from the loop's thread. CancelNow frees the
// token at its end, so it must not be used after that.
void HttpClientCancel(HttpRequestToken* token) {
    if (token == nullptr) return;
    AddTimer(token->monitor, token, 0, CancelNow, nullptr);
}

// Ends the exchange at the head of the queue once its response has been read, then picks the next
// step: send the next request, reconnect for it, or keep the connection open for the idle time.
void HttpClientFinishResponse(HttpStream* s) {
    if (s == nullptr || s->serverStream || s->cancel) return;
    HttpClient* client = s->client;
    // An interim answer such as 100 is thrown away and the real one is awaited. The request stays
    // at the head and its deadline keeps running, because this returns before the timer is
    // removed.
    if (s->packet && s->packet->statusCode >= 100 && s->packet->statusCode <= 199) {
        DestroyPacket(s->packet);
        s->packet = nullptr;
        s->header = 0;
        return;
    }
    HttpRequestItem* done = nullptr;
    HttpRequestItem* ready = nullptr;
    StreamSocket* closeSocket = nullptr;
    bool wake = false;
    {
        CSemLock lock(&client->lock);
        RemoveTimers(client->monitor, &s->deadlineKey);
        if (s->socket != nullptr && StreamSocketIsFree(s->socket)) {
            // The connection went during the final delivery: what remains goes on a new one.
            s->socket = nullptr;
            lock.Unlock();
            HttpStreamResetParse(s);
            lock.Lock();
            done = static_cast<HttpRequestItem*>(QueueDequeue(s->queue));
            if (!QueueIsEmpty(s->queue)) {
                PendingAdd(client, s);
                wake = true;
            }
        } else if (s->socket == nullptr) {
            done = static_cast<HttpRequestItem*>(QueueDequeue(s->queue));
        } else {
            lock.Unlock();
            HttpStreamResetParse(s);
            lock.Lock();
            done = static_cast<HttpRequestItem*>(QueueDequeue(s->queue));
            if (QueueIsEmpty(s->queue)) {
                if (!IsEventLoopStopping(client->loop))
                    AddTimer(client->monitor, s, DurationTimerMs(Duration::HttpClientIdle),
                             IdleTimeout, nullptr);
            } else if (s->closing == 2) {
                closeSocket = s->socket;
            } else {
                s->closing = 1;
                ready = SendHead(client, s);
            }
        }
    }
    // Freed only here because the item had to stay at the head until its response was finished.
    FreeHttpRequestItem(done);
    if (wake) WakeEventLoop(client->loop);
    if (closeSocket) StreamSocketDisconnect(closeSocket);
    if (ready) ready->sendReady(s, ready->user1, ready->user2);
}

// Runs before each select and matches free pool sockets with pending streams. Streams that find no
// free socket stay in the list for a later pass.
void HttpClientPreSelect(void* object, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                         int32_t* timeoutMs) {
    HttpClient* client = static_cast<HttpClient*>(object);
    CSemLock lock(&client->lock);
    for (int32_t i = 0; i < client->poolSize && !QueueIsEmpty(client->pending); ++i) {
        StreamSocket* socket = client->pool[i];
        if (!StreamSocketIsFree(socket)) continue;
        HttpStream* s = nullptr;
        // Skips entries that have gone stale: a stream whose requests were all taken off, or one
        // that is already connecting.
        while ((s = static_cast<HttpStream*>(QueueDequeue(client->pending))) != nullptr) {
            if (!QueueIsEmpty(s->queue) && !s->connecting) break;
        }
        if (s == nullptr) break;
        s->connectionState = 0;
        s->connecting = 1;
        // Set before the connect has succeeded, so that a cancel or drop can close the attempt.
        s->socket = socket;
        // Called with the client lock held, so the outcome must arrive later: OnConnect takes the
        // same lock, which is a semaphore of one and would block here.
        StreamSocketConnectTo(socket, htonl(INADDR_ANY), s->server.sin_addr.s_addr,
                              ntohs(s->server.sin_port), OnInterrupt, s);
    }
}

// Runs as the loop's Destroy hook. The record is freed by the loop, and the pool sockets and the
// timer monitor are not destroyed here.
void DestroyHttpClient(void* object) {
    HttpClient* client = static_cast<HttpClient*>(object);
    // Gathered first, so that the enumerator is closed before the first stream goes.
    std::vector<HttpStream*> streams;
    DictionaryEnumerator* en = CreateDictionaryEnumerator(client->servers);
    while (DictionaryEnumeratorMoveNext(en) == 0) {
        void* value = nullptr;
        DictionaryEnumeratorGet(en, nullptr, nullptr, &value);
        streams.push_back(static_cast<HttpStream*>(value));
    }
    DestroyDictionaryEnumerator(en);
    for (HttpStream* s : streams) DestroyHttpStream(s);
    // Only after the streams, whose destruction may still need the client. The idle dictionary
    // holds the same streams as servers, so its values are not destroyed again.
    DestroyLinkedList(client->pending);
    DestroyDictionary(client->servers);
    DestroyDictionary(client->idle);
    sem_destroy(&client->lock);
    std::free(client->pool);
}
