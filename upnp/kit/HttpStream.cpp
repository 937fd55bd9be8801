#include "upnp/kit/HttpStream.h"

#include <cstdlib>
#include <cstring>

#include "common/Locks.h"
#include "upnp/kit/Alloc.h"
#include "upnp/kit/HttpClient.h"

namespace {

bool EqualNoCase(const char* a, int32_t aLength, const char* b) {
    const int32_t bLength = static_cast<int32_t>(std::strlen(b));
    if (aLength != bLength) return false;
    for (int32_t i = 0; i < aLength; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Content-Length: decimal digits only, no sign, no overflow.
bool ParseContentLength(const char* text, int32_t length, int32_t* value) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
    while (length > 0 && (*text == ' ' || *text == '\t')) {
        ++text;
        --length;
    }
    if (length <= 0 || length > 10) return false;
    int64_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n > INT32_MAX) return false;
    *value = static_cast<int32_t>(n);
    return true;
}

// A chunk-size line up to its extensions: 1 to 8 hexadecimal digits, then optional blanks.
bool ParseChunkSize(const char* line, int32_t length, int32_t* value) {
    const char* semicolon =
        static_cast<const char*>(std::memchr(line, ';', static_cast<size_t>(length)));
    int32_t n = semicolon ? static_cast<int32_t>(semicolon - line) : length;
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
    if (n <= 0 || n > 8) return false;
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char c = line[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        v = v * 16 + d;
    }
    if (v > static_cast<uint32_t>(INT32_MAX)) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Version above 1.0: "1.1", "2"...
bool VersionAbove10(const HttpPacket* packet) {
    const char* v = packet->version;
    const int32_t n = packet->versionLength;
    if (v == nullptr || n == 0) return false;
    int32_t i = 0;
    long major = 0;
    for (; i < n && v[i] >= '0' && v[i] <= '9' && major < 1000; ++i)
        major = major * 10 + (v[i] - '0');
    if (major != 1) return major > 1;
    if (i < n && v[i] == '.') ++i;
    for (; i < n && v[i] >= '0' && v[i] <= '9'; ++i)
        if (v[i] != '0') return true;
    return false;
}

const char* FindCrLf(const char* data, int32_t length) {
    for (int32_t i = 0; i + 1 < length; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n') return data + i;
    return nullptr;
}

HttpRequestItem* HeadItem(HttpStream* s) {
    if (s->client == nullptr) return static_cast<HttpRequestItem*>(QueuePeek(s->queue));
    CSemLock lock(&s->client->lock);
    return static_cast<HttpRequestItem*>(QueuePeek(s->queue));
}

bool SocketGone(StreamSocket* socket) {
    return socket == nullptr || StreamSocketIsFree(socket);
}

void Deliver(HttpStream* s, HttpRequestItem* item, int code, HttpPacket* packet, char* buffer,
             int32_t* consumed, int32_t count, int done) {
    *consumed = 0;
    if (done) s->finalDelivery = 1;
    // Set before the call: an answer given inside it resets the stream for the next request.
    if (done && s->serverStream) s->requestComplete = 1;
    item->callback(s, code, packet, buffer, consumed, count, done, item->user1, item->user2,
                   &s->pause);
    if (done) s->finalDelivery = 0;
    if (*consumed < 0) *consumed = 0;
    if (*consumed > count) *consumed = count;
}

void FinishMessage(HttpStream* s) {
    s->messageComplete = 1;
    if (s->serverStream) {
        // The request stays readable until the server resets it after answering.
        if (s->chunk) {
            std::free(s->chunk->accumulation);
            std::free(s->chunk);
            s->chunk = nullptr;
        }
        return;
    }
    HttpClientFinishResponse(s);
}

// The message cannot be framed: a server answers status and closes; a client fails the
// request and closes, so nothing more is read from this connection.
void Fail(HttpStream* s, StreamSocket* socket, HttpRequestItem* item, int status) {
    if (s->packet) {
        DestroyPacket(s->packet);
        s->packet = nullptr;
    }
    s->header = 1;
    s->failed = 1;
    int32_t consumed = 0;
    if (s->serverStream) {
        Deliver(s, item, status, nullptr, nullptr, &consumed, 0, -1);
        return;
    }
    Deliver(s, item, kHttpInterruptNone, nullptr, nullptr, &consumed, 0, -1);
    if (s->destroyRequested) return;
    s->closing = 2;
    HttpClientFinishResponse(s);
    if (!SocketGone(socket)) StreamSocketDisconnect(socket);
}

void ReplaceByCopy(HttpStream* s) {
    if (s->packet == nullptr) return;
    HttpPacket* copy = ClonePacket(s->packet);
    DestroyPacket(s->packet);
    s->packet = copy;
}

void RunChunks(HttpStream* s, StreamSocket* socket, char* data, int32_t available, int32_t* begin) {
    while (available > 0 && !s->destroyRequested) {
        int32_t consumed = 0;
        const int r = HttpStreamReceiveChunks(socket, s, data, &consumed, available);
        *begin += consumed;
        data += consumed;
        available -= consumed;
        if (r != 0) break;
    }
}

void ReceiveHeader(HttpStream* s, StreamSocket* socket, HttpRequestItem* item, char* data,
                   int32_t available, int32_t* begin) {
    if (available < 4) return;
    const int32_t scan = available < kHttpMaxHeaderBytes ? available : kHttpMaxHeaderBytes;
    const char* hit = nullptr;
    // Bytes searched at earlier arrivals are not searched again.
    int32_t from = s->headerScanned > 3 ? s->headerScanned - 3 : 0;
    if (from > scan) from = 0;
    for (int32_t i = from; i + 4 <= scan; ++i) {
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) {
            hit = data + i;
            break;
        }
    }
    if (hit == nullptr) {
        s->headerScanned = scan;
        if (available >= kHttpMaxHeaderBytes) Fail(s, socket, item, kHttpHeaderTooLarge);
        return;
    }
    const int32_t headerLength = static_cast<int32_t>(hit - data) + 4;
    s->headerScanned = 0;
    s->headerLength = headerLength;
    s->contentLength = -1;
    s->untilClose = 1;
    s->header = 1;
    s->bodySeen = 0;
    HttpPacket* packet = ParseHttpHeader(data, 0, headerLength - 4);
    if (packet == nullptr) {
        Fail(s, socket, item, kHttpBadRequest);
        return;
    }
    packet->localAddress = s->localAddress;
    s->packet = packet;
    bool lengthSeen = false;
    for (HttpHeader* h = packet->firstHeader; h; h = h->next) {
        if (EqualNoCase(h->name, h->nameLength, "transfer-encoding")) {
            if (EqualNoCase(h->value, h->valueLength, "chunked")) {
                s->chunked = 1;
                s->untilClose = 0;
            }
        } else if (EqualNoCase(h->name, h->nameLength, "connection")) {
            if (EqualNoCase(h->value, h->valueLength, "close")) s->close = 1;
        } else if (EqualNoCase(h->name, h->nameLength, "content-length")) {
            int32_t value = 0;
            if (!ParseContentLength(h->value, h->valueLength, &value) ||
                (lengthSeen && value != s->contentLength)) {
                Fail(s, socket, item, kHttpBadRequest);
                return;
            }
            lengthSeen = true;
            s->contentLength = value;
            s->untilClose = 0;
        }
    }
    if (s->chunked) s->contentLength = -1;  // chunked wins over a length
    if (s->contentLength > kHttpMaxBodyBytes) {
        Fail(s, socket, item, kHttpBodyTooLarge);
        return;
    }
    if (VersionAbove10(packet) && !s->chunked && !s->close && s->untilClose) {
        s->contentLength = 0;
        s->untilClose = 0;
    }
    const int32_t status = packet->statusCode;
    if (status >= 100 && status <= 199 && item->sendReady == nullptr) {
        *begin += headerLength;
        DestroyPacket(s->packet);
        s->packet = nullptr;
        s->header = 0;
        s->chunked = 0;
        s->close = 0;
        s->messageComplete = 0;
        return;
    }
    if (status == 204 || status == 304) {
        s->contentLength = 0;
        s->untilClose = 0;
        s->chunked = 0;
    }
    if (s->serverStream && s->contentLength == -1 && !s->chunked) {
        s->contentLength = 0;
        s->untilClose = 0;
    }
    int32_t consumed = 0;
    const int32_t present = available - headerLength;
    if (!s->chunked && s->contentLength == 0) {
        Deliver(s, item, kHttpInterruptNone, packet, nullptr, &consumed, 0, -1);
        *begin += headerLength;
        if (!s->destroyRequested) FinishMessage(s);
        return;
    }
    if (!s->chunked && s->contentLength > 0 && present >= s->contentLength) {
        const int32_t length = s->contentLength;
        Deliver(s, item, kHttpInterruptNone, packet, data + headerLength, &consumed, length, -1);
        // The message is complete: its whole body is taken, whatever the callback kept.
        *begin += headerLength + length;
        if (!s->destroyRequested) FinishMessage(s);
        return;
    }
    if (!s->chunked) {
        if (s->untilClose && present > kHttpMaxBodyBytes) {
            Fail(s, socket, item, kHttpBodyTooLarge);
            return;
        }
        Deliver(s, item, kHttpInterruptNone, packet, data + headerLength, &consumed, present, 0);
        *begin += headerLength + consumed;
        if (s->destroyRequested) return;
        s->headerLength = 0;
        if (!s->untilClose && s->contentLength > 0) s->contentLength -= consumed;
        s->bodySeen += consumed;
        // The header bytes the packet points into are gone from the buffer.
        ReplaceByCopy(s);
        return;
    }
    ReplaceByCopy(s);
    *begin += headerLength;
    s->headerLength = 0;
    if (s->chunk == nullptr) {
        s->chunk = static_cast<HttpChunkState*>(KitCalloc(1, sizeof(HttpChunkState)));
        s->chunk->capacity = 4096;
        s->chunk->accumulation = static_cast<char*>(KitMalloc(4096));
        Deliver(s, item, kHttpInterruptNone, s->packet, nullptr, &consumed, 0, 0);
        if (s->destroyRequested || SocketGone(socket)) return;
    }
    RunChunks(s, socket, data + headerLength, present, begin);
}

void ReceiveBody(HttpStream* s, StreamSocket* socket, HttpRequestItem* item, char* data,
                 int32_t available, int32_t* begin) {
    if (s->chunked) {
        RunChunks(s, socket, data, available, begin);
        return;
    }
    int32_t offered = available;
    if (!s->untilClose && offered > s->contentLength) offered = s->contentLength;
    if (s->untilClose && s->bodySeen + offered > kHttpMaxBodyBytes) {
        Fail(s, socket, item, kHttpBodyTooLarge);
        return;
    }
    const int done = !s->untilClose && available >= s->contentLength ? -1 : 0;
    int32_t consumed = 0;
    Deliver(s, item, kHttpInterruptNone, s->packet, data, &consumed, offered, done);
    if (done) {
        *begin += offered;
        if (!s->destroyRequested) FinishMessage(s);
        return;
    }
    *begin += consumed;
    if (s->destroyRequested || SocketGone(socket)) return;
    if (!s->untilClose) s->contentLength -= consumed;
    s->bodySeen += consumed;
}

void ReallyDestroy(HttpStream* s) {
    if (s->client != nullptr) {
        RemoveTimers(s->client->monitor, s);
        RemoveTimers(s->client->monitor, &s->deadlineKey);
    }
    if (s->socket != nullptr && !StreamSocketIsFree(s->socket)) StreamSocketDisconnect(s->socket);
    if (s->packet) DestroyPacket(s->packet);
    if (s->chunk) {
        std::free(s->chunk->accumulation);
        std::free(s->chunk);
    }
    while (HttpRequestItem* item = static_cast<HttpRequestItem*>(QueueDequeue(s->queue))) {
        if (!s->serverStream) {
            int32_t consumed = 0;
            item->callback(s, kHttpInterruptDestroyed, nullptr, nullptr, &consumed, 0, -1,
                           item->user1, item->user2, &s->pause);
        }
        FreeHttpRequestItem(item);
    }
    DestroyLinkedList(s->queue);
    std::free(s);
}

}  // namespace

void FreeHttpRequestItem(HttpRequestItem* item) {
    if (item == nullptr) return;
    for (int32_t i = 0; i < item->count; ++i)
        if (item->ownership[i] == 0) std::free(item->buffers[i]);
    if (item->token != nullptr) {
        // Withdraws a cancel still pending for the token.
        if (item->token->monitor) RemoveTimers(item->token->monitor, item->token);
        std::free(item->token);
    }
    std::free(item);
}

int HttpStreamReceiveChunks(StreamSocket* socket, HttpStream* s, char* data, int32_t* consumed,
                            int32_t available) {
    *consumed = 0;
    HttpChunkState* ch = s->chunk;
    HttpRequestItem* item = HeadItem(s);
    if (ch == nullptr || item == nullptr) return -1;
    switch (ch->state) {
        case 0: {
            // A size line counts only once a byte follows its line end.
            const char* crlf = FindCrLf(data, available);
            if (crlf != nullptr && crlf + 2 >= data + available) crlf = nullptr;
            if (crlf == nullptr) {
                if (available > kHttpMaxChunkLineBytes) {
                    Fail(s, socket, item, kHttpBadRequest);
                    return -1;
                }
                return 1;
            }
            const int32_t lineLength = static_cast<int32_t>(crlf - data);
            int32_t size = 0;
            if (lineLength > kHttpMaxChunkLineBytes || !ParseChunkSize(data, lineLength, &size)) {
                Fail(s, socket, item, kHttpBadRequest);
                return -1;
            }
            if (size > kHttpMaxBodyBytes - ch->total) {
                Fail(s, socket, item, kHttpBodyTooLarge);
                return -1;
            }
            ch->total += size;
            ch->left = size;
            ch->state = size == 0 ? 3 : 2;
            *consumed = lineLength + 2;
            return 0;
        }
        case 1:
            if (available < 2) return 1;
            if (data[0] != '\r' || data[1] != '\n') {
                Fail(s, socket, item, kHttpBadRequest);
                return -1;
            }
            *consumed = 2;
            ch->state = 0;
            return 0;
        case 2: {
            const int32_t take = ch->left < available ? ch->left : available;
            if (take <= 0) return 1;
            if (ch->used + take > ch->capacity) {
                int32_t grow = ch->used + take - ch->capacity;
                if (grow < 4096) grow = 4096;
                ch->capacity += grow;
                ch->accumulation = static_cast<char*>(
                    KitRealloc(ch->accumulation, static_cast<size_t>(ch->capacity)));
            }
            std::memcpy(ch->accumulation + ch->used, data, static_cast<size_t>(take));
            ch->used += take;
            ch->left -= take;
            if (ch->left == 0) ch->state = 1;
            *consumed = take;
            int32_t taken = 0;
            Deliver(s, item, kHttpInterruptNone, s->packet, ch->accumulation, &taken, ch->used, 0);
            if (s->destroyRequested || SocketGone(socket) || s->chunk != ch) return -1;
            std::memmove(ch->accumulation, ch->accumulation + taken,
                         static_cast<size_t>(ch->used - taken));
            ch->used -= taken;
            return 0;
        }
        default: {
            if (available < 2) return 1;
            if (data[0] == '\r' && data[1] == '\n') {
                *consumed = 2;
                int32_t taken = 0;
                Deliver(s, item, kHttpInterruptNone, s->packet, ch->accumulation, &taken, ch->used,
                        -1);
                if (s->destroyRequested) return -1;
                if (s->chunk == ch) {
                    std::free(ch->accumulation);
                    std::free(ch);
                    s->chunk = nullptr;
                }
                if (!SocketGone(socket)) FinishMessage(s);
                return -1;
            }
            // A trailer line: ignored, but counted against the body limit.
            const char* crlf = FindCrLf(data, available);
            if (crlf == nullptr) {
                if (available > kHttpMaxChunkLineBytes) {
                    Fail(s, socket, item, kHttpBadRequest);
                    return -1;
                }
                return 1;
            }
            const int32_t lineLength = static_cast<int32_t>(crlf - data) + 2;
            if (lineLength > kHttpMaxBodyBytes - ch->total) {
                Fail(s, socket, item, kHttpBodyTooLarge);
                return -1;
            }
            ch->total += lineLength;
            *consumed = lineLength;
            return 0;
        }
    }
}

void HttpStreamReceive(StreamSocket* socket, char* buffer, int32_t* begin, int32_t end,
                       StreamInterruptCallback* interrupt, void** user, int* paused) {
    HttpStream* s = user ? static_cast<HttpStream*>(*user) : nullptr;
    if (s == nullptr || s->connectionState == -1) return;
    HttpRequestItem* item = HeadItem(s);
    if (item == nullptr || s->failed) {
        *begin = end;
        return;
    }
    // A server reads the next request only once this one is answered and reset.
    if (s->serverStream && s->requestComplete) {
        *paused = 1;
        return;
    }
    ++s->busy;
    char* data = buffer + *begin;
    const int32_t available = end - *begin;
    if (!s->header)
        ReceiveHeader(s, socket, item, data, available, begin);
    else
        ReceiveBody(s, socket, item, data, available, begin);
    if (*begin > end) *begin = end;
    if (--s->busy == 0 && s->destroyRequested) {
        ReallyDestroy(s);
        return;
    }
    if (!SocketGone(socket)) *paused = s->pause;
}

void HttpStreamBufferMoved(StreamSocket* socket, void* user, intptr_t distance) {
    HttpStream* s = static_cast<HttpStream*>(user);
    if (s == nullptr || s->packet == nullptr || socket == nullptr) return;
    char* buffer = nullptr;
    int32_t b = 0;
    int32_t e = 0;
    StreamSocketGetBuffer(socket, &buffer, &b, &e);
    const uintptr_t oldStart =
        reinterpret_cast<uintptr_t>(buffer) - static_cast<uintptr_t>(distance);
    RelocatePacket(s->packet, oldStart, oldStart + static_cast<uintptr_t>(socket->bufferSize),
                   static_cast<ptrdiff_t>(distance));
}

HttpStream* CreateServerHttpStream(HttpResponseCallback callback, StreamSocket* socket, void* user1,
                                   void* user2) {
    HttpStream* s = static_cast<HttpStream*>(KitCalloc(1, sizeof(HttpStream)));
    s->serverStream = 1;
    s->socket = socket;
    s->contentLength = -1;
    s->messageComplete = 1;
    s->queue = CreateLinkedList();
    if (socket) s->localAddress = StreamSocketGetLocalAddress(socket);
    HttpRequestItem* item = static_cast<HttpRequestItem*>(KitCalloc(1, sizeof(HttpRequestItem)));
    item->callback = callback;
    item->user1 = user1;
    item->user2 = user2;
    LinkedListAppend(s->queue, item);
    return s;
}

HttpPacket* HttpStreamGetPacket(HttpStream* s) {
    return s ? s->packet : nullptr;
}

void HttpStreamPause(HttpStream* s) {
    if (s) s->pause = 1;
}

void HttpStreamResume(HttpStream* s) {
    if (s == nullptr) return;
    s->pause = 0;
    if (s->socket) StreamSocketResume(s->socket);
}

void HttpStreamDisconnect(HttpStream* s) {
    if (s && s->socket) StreamSocketDisconnect(s->socket);
}

void HttpStreamResetParse(HttpStream* s) {
    if (s == nullptr) return;
    s->messageComplete = 1;
    s->header = 0;
    s->chunked = 0;
    s->close = 0;
    s->untilClose = 0;
    s->reconnectPending = 0;
    s->cancel = 0;
    s->failed = 0;
    s->requestComplete = 0;
    s->contentLength = -1;
    s->headerLength = 0;
    s->headerScanned = 0;
    s->bodySeen = 0;
    if (s->chunk) {
        std::free(s->chunk->accumulation);
        std::free(s->chunk);
        s->chunk = nullptr;
    }
    if (s->packet) {
        DestroyPacket(s->packet);
        s->packet = nullptr;
    }
}

void HttpStreamResetRequest(HttpStream* s) {
    HttpStreamResetParse(s);
}

void DestroyHttpStream(HttpStream* s) {
    if (s == nullptr || s->connectionState == -1) return;
    s->connectionState = -1;
    if (s->busy > 0) {
        // Inside a receive call for this stream: the outermost one finishes the job.
        s->destroyRequested = 1;
        if (s->socket != nullptr && !StreamSocketIsFree(s->socket))
            StreamSocketDisconnect(s->socket);
        return;
    }
    ReallyDestroy(s);
}
