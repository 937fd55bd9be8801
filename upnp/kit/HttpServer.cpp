#include "upnp/kit/HttpServer.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Durations.h"
#include "common/Locks.h"
#include "upnp/kit/Alloc.h"
#include "upnp/kit/Strings.h"

namespace {

const int32_t kFoldWidth = 800;

template <size_t Offset>
HttpSession* SessionOf(void* key) {
    // Through void*: the key is a member of a session, so the result is aligned.
    return static_cast<HttpSession*>(static_cast<void*>(static_cast<char*>(key) - Offset));
}

bool EqualNoCase(const char* a, int32_t aLength, const char* b, int32_t bLength) {
    if (a == nullptr || aLength != bLength) return false;
    for (int32_t i = 0; i < aLength; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

const char* StatusText(int code) {
    switch (code) {
        case 400:
            return "Bad Request";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

void ReleaseBuffer(char* buffer, int ownership) {
    if (ownership == kBufferKitFrees) std::free(buffer);
}

void CancelTimers(HttpSession* session) {
    TimerMonitor* monitor = session->server->monitor;
    RemoveTimers(monitor, &session->idleKey);
    RemoveTimers(monitor, &session->deadlineKey);
    RemoveTimers(monitor, &session->closeKey);
}

void IdleTimeout(void* key) {
    HttpSession* session = SessionOf<offsetof(HttpSession, idleKey)>(key);

    if (session->stream) HttpStreamDisconnect(session->stream);
}

// A request that started must not hold the connection for ever.
void RequestDeadline(void* key) {
    HttpSession* session = SessionOf<offsetof(HttpSession, deadlineKey)>(key);
    if (session->stream) HttpStreamDisconnect(session->stream);
}

void CloseNow(void* key) {
    HttpSession* session = SessionOf<offsetof(HttpSession, closeKey)>(key);
    if (session->stream) HttpStreamDisconnect(session->stream);
}

// Session lock held.
int SendLocked(HttpSession* session, char* buffer, int32_t length, int ownership) {
    if (session->connection == nullptr || session->stream == nullptr) {
        ReleaseBuffer(buffer, ownership);
        return kHttpSendClosed;
    }
    const int r = StreamSocketSend(session->connection, buffer, length, 0, 0, ownership);
    return r < 0 ? kHttpSendClosed : r;
}

int FinishLocked(HttpSession* session) {
    if (session->responseFinished) return 0;
    session->responseFinished = 1;
    session->responseSent = 1;
    HttpStream* stream = session->stream;
    if (stream == nullptr) return kHttpSendClosed;
    HttpPacket* request = HttpStreamGetPacket(stream);
    bool close = session->closeAfterResponse != 0;
    if (request != nullptr) {
        if (request->version && request->versionLength == 3 &&
            std::memcmp(request->version, "1.0", 3) == 0)
            close = true;
        for (HttpHeader* h = request->firstHeader; h && !close; h = h->next)
            if (EqualNoCase(h->name, h->nameLength, "CONNECTION", 10) &&
                EqualNoCase(h->value, h->valueLength, "CLOSE", 5))
                close = true;
    }
    TimerMonitor* monitor = session->server->monitor;
    RemoveTimers(monitor, &session->deadlineKey);
    if (close) {
        AddTimer(monitor, &session->closeKey, 0, CloseNow, nullptr);
        return kHttpSendClosing;
    }
    RemoveTimers(monitor, &session->idleKey);
    AddTimer(monitor, &session->idleKey, DurationTimerMs(Duration::HttpServerIdle), IdleTimeout,
             nullptr);
    session->closeAfterResponse = 0;
    HttpStreamResetRequest(stream);
    HttpStreamResume(stream);
    return 0;
}

int SendRawLocked(HttpSession* session, char* buffer, int32_t length, int ownership, int done) {
    session->responseSent = done ? 1 : 0;
    const int r = SendLocked(session, buffer, length, ownership);
    if (r == 0 && done) return FinishLocked(session);
    return r;
}

// Extra header text that can go out as it stands: lines each introduced by CR LF, no bare
// CR or LF, no empty line that would end the header block early.
bool CleanHeaderText(const char* text, int32_t length) {
    if (length == 0) return true;
    if (length < 2 || text[0] != '\r' || text[1] != '\n') return false;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '\r') {
            if (i + 1 >= length || text[i + 1] != '\n') return false;
            if (i + 2 < length && text[i + 2] == '\r') return false;
            if (i + 2 == length) return false;
        } else if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return false;
        }
    }
    return true;
}

void RequestCallback(HttpStream* stream, int code, HttpPacket* packet, char* buffer,
                     int32_t* consumed, int32_t count, int done, void* user1, void* user2,
                     int* pause) {
    HttpSession* session = static_cast<HttpSession*>(user2);
    HttpServer* server = session->server;
    HttpSessionAddRef(session);  // the owner may disconnect and release inside OnReceive
    if (code != 0) {
        // A request that cannot be read: answer the status and close.
        RemoveTimers(server->monitor, &session->idleKey);
        RemoveTimers(server->monitor, &session->deadlineKey);
        char text[128];
        const int n = std::snprintf(
            text, sizeof text, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            code, StatusText(code));
        {
            CSemLock lock(&session->lock);
            session->requestStarted = 1;
            session->responseFinished = 0;
            session->closeAfterResponse = 1;
            SendRawLocked(session, text, n, kBufferCopy, 1);
        }
        *consumed = count;
        HttpSessionRelease(session);
        return;
    }
    session->bodyPiece = buffer;
    session->bodyPieceLength = count;
    session->bodyPieceDone = done;
    {
        CSemLock lock(&session->lock);
        if (session->responseSent || !session->requestStarted) {
            session->requestStarted = 1;
            session->responseSent = 0;
            session->responseFinished = 0;
            session->headRequest = packet && packet->method && packet->methodLength == 4 &&
                                   std::memcmp(packet->method, "HEAD", 4) == 0;
            RemoveTimers(server->monitor, &session->idleKey);
            if (!done)
                AddTimer(server->monitor, &session->deadlineKey,
                         DurationTimerMs(Duration::HttpServerRequest), RequestDeadline, nullptr);
        }
        if (done) RemoveTimers(server->monitor, &session->deadlineKey);
    }
    if (session->OnReceive)
        session->OnReceive(session, code, packet, buffer, consumed, count, done);
    if (done && packet) {
        CSemLock lock(&session->lock);
        if (!session->responseFinished) *pause = 1;
    }
    HttpSessionRelease(session);
}

void DropConnection(HttpSession* session) {
    HttpStream* stream = nullptr;
    {
        CSemLock lock(&session->lock);
        // The loop's end reports an open connection twice: interrupt, then the disconnect
        // that closing its stream causes.
        if (session->connection == nullptr) return;
        stream = session->stream;
        session->stream = nullptr;
        session->connection = nullptr;
    }
    CancelTimers(session);
    DestroyHttpStream(stream);
    HttpSessionRelease(session);
}

void OnAccept(ListenSocket* listener, StreamSocket* socket, void** user) {
    HttpServer* server = static_cast<HttpServer*>(ListenSocketGetTag(listener));
    HttpSession* session = static_cast<HttpSession*>(KitCalloc(1, sizeof(HttpSession)));
    sem_init(&session->lock, 0, 1);
    session->references = 1;
    session->server = server;
    session->listener = listener;
    session->connection = socket;
    session->user = server->tag;
    session->stream = CreateServerHttpStream(RequestCallback, socket, server, session);
    *user = session;
    ListenSocketSetBufferMovedCallback(
        listener, socket, [](ListenSocket*, StreamSocket* s, void* u, intptr_t distance) {
            HttpSession* owner = static_cast<HttpSession*>(u);
            if (owner && owner->stream) HttpStreamBufferMoved(s, owner->stream, distance);
        });
    AddTimer(server->monitor, &session->idleKey, DurationTimerMs(Duration::HttpServerIdle),
             IdleTimeout, nullptr);
    if (server->OnSession) server->OnSession(session, server->tag);
}

void OnDisconnect(ListenSocket* listener, StreamSocket* socket, void* user) {
    HttpSession* session = static_cast<HttpSession*>(user);
    if (session) DropConnection(session);
}

void OnInterrupt(ListenSocket* listener, StreamSocket* socket, void* user) {
    HttpSession* session = static_cast<HttpSession*>(user);
    if (session) DropConnection(session);
}

void OnData(ListenSocket* listener, StreamSocket* socket, char* buffer, int32_t* begin, int32_t end,
            ListenSocketCallback* interrupt, void** user, int* paused) {
    HttpSession* session = static_cast<HttpSession*>(*user);
    if (session == nullptr || session->stream == nullptr) {
        *begin = end;
        return;
    }
    void* stream = session->stream;
    HttpStreamReceive(socket, buffer, begin, end, nullptr, &stream, paused);
}

void OnSendOk(ListenSocket* listener, StreamSocket* socket, void* user) {
    HttpSession* session = static_cast<HttpSession*>(user);
    if (session == nullptr) return;
    CSemLock lock(&session->lock);
    if (session->responseSent) FinishLocked(session);
}

void DestroyServer(void* object) {}

}  // namespace

HttpServer* CreateHttpServer(EventLoop* loop, int32_t maxSessions, uint16_t port,
                             HttpSessionCallback onSession, void* tag) {
    if (loop == nullptr || maxSessions <= 0) return nullptr;
    HttpServer* server = static_cast<HttpServer*>(KitCalloc(1, sizeof(HttpServer)));
    server->hooks.Destroy = DestroyServer;
    server->loop = loop;
    server->tag = tag;
    server->OnSession = onSession;
    server->listener = CreateListenSocket(loop, maxSessions, port, 4096, OnAccept, OnDisconnect,
                                          OnData, OnInterrupt, OnSendOk);
    ListenSocketSetTag(server->listener, server);
    server->monitor = CreateTimerMonitor(loop);
    AddToEventLoop(loop, server);
    return server;
}

uint16_t HttpServerGetPort(HttpServer* server) {
    return server ? ListenSocketGetPort(server->listener) : 0;
}

int HttpSessionSendPacket(HttpSession* session, HttpPacket* packet) {
    if (session == nullptr) {
        DestroyPacket(packet);
        return kHttpSendNoSession;
    }
    char* text = nullptr;
    const int32_t length = SerializePacket(packet, &text);
    DestroyPacket(packet);
    CSemLock lock(&session->lock);
    return SendRawLocked(session, text, length, kBufferKitFrees, 1);
}

int HttpSessionSendRaw(HttpSession* session, char* buffer, int32_t length, int ownership,
                       int done) {
    if (session == nullptr) {
        ReleaseBuffer(buffer, ownership);
        return kHttpSendNoSession;
    }
    CSemLock lock(&session->lock);
    return SendRawLocked(session, buffer, length, ownership, done);
}

int HttpSessionStreamHeader(HttpSession* session, int32_t statusCode, const char* statusText,
                            char* extraHeaders, int ownership) {
    if (session == nullptr) {
        ReleaseBuffer(extraHeaders, ownership);
        return kHttpSendNoSession;
    }
    CSemLock lock(&session->lock);
    if (session->stream == nullptr) {
        ReleaseBuffer(extraHeaders, ownership);
        return kHttpSendClosed;
    }
    // The status text never splits the line.
    std::string line = "HTTP/1.1 " + std::to_string(statusCode) + " ";
    for (const char* p = statusText ? statusText : ""; *p && *p != '\r' && *p != '\n'; ++p)
        line += *p;
    HttpPacket* request = HttpStreamGetPacket(session->stream);
    const bool plain = request && request->version && request->versionLength == 3 &&
                       std::memcmp(request->version, "1.0", 3) == 0;
    if (plain) {
        session->closeAfterResponse = 1;
    } else {
        line += "\r\nTransfer-Encoding: chunked";
    }
    session->responseSent = 0;
    int r = SendLocked(session, &line[0], static_cast<int32_t>(line.size()), kBufferCopy);
    if (r < 0) {
        ReleaseBuffer(extraHeaders, ownership);
        return r;
    }
    if (extraHeaders != nullptr) {
        const int32_t length = static_cast<int32_t>(std::strlen(extraHeaders));
        if (length < kFoldWidth && CleanHeaderText(extraHeaders, length)) {
            r = SendLocked(session, extraHeaders, length, ownership);
            extraHeaders = nullptr;
        } else {
            // Line by line: lines without ":" go, long values are folded.
            std::string out;
            TokenList* lines = SplitString(extraHeaders, 0, length, "\r\n", 2);
            for (TokenListItem* it = lines->first; it; it = it->next) {
                if (it->length == 0) continue;
                const char* colon = static_cast<const char*>(
                    std::memchr(it->data, ':', static_cast<size_t>(it->length)));
                if (colon == nullptr) continue;
                if (std::memchr(it->data, '\r', static_cast<size_t>(it->length)) ||
                    std::memchr(it->data, '\n', static_cast<size_t>(it->length)))
                    continue;
                const int32_t nameLength = static_cast<int32_t>(colon - it->data) + 1;
                char* folded = nullptr;
                const int32_t n = FoldHeaderValue(it->data + nameLength, it->length - nameLength,
                                                  "\r\n ", 3, kFoldWidth, &folded);
                out += "\r\n";
                out.append(it->data, static_cast<size_t>(nameLength));
                out.append(folded, static_cast<size_t>(n));
                std::free(folded);
            }
            FreeTokenList(lines);
            if (!out.empty())
                r = SendLocked(session, &out[0], static_cast<int32_t>(out.size()), kBufferCopy);
        }
        ReleaseBuffer(extraHeaders, ownership);
        if (r < 0) return r;
    }
    static char endOfHeader[] = "\r\n\r\n";
    return SendLocked(session, endOfHeader, 4, kBufferStatic);
}

int HttpSessionStreamBody(HttpSession* session, char* buffer, int32_t length, int ownership,
                          int done) {
    if (session == nullptr) {
        ReleaseBuffer(buffer, ownership);
        return kHttpSendNoSession;
    }
    CSemLock lock(&session->lock);
    if (session->stream == nullptr) {
        ReleaseBuffer(buffer, ownership);
        return kHttpSendClosed;
    }
    // A HEAD answer has no body, whatever the owner hands in.
    if (session->headRequest && length > 0) {
        ReleaseBuffer(buffer, ownership);
        length = 0;
        buffer = nullptr;
    }
    if (session->closeAfterResponse) {
        if (length > 0) return SendRawLocked(session, buffer, length, ownership, done);
        ReleaseBuffer(buffer, ownership);
        return done ? FinishLocked(session) : 0;
    }
    int r = 0;
    if (length > 0) {
        char size[16];
        const int n = std::snprintf(size, sizeof size, "%X\r\n", static_cast<unsigned>(length));
        r = SendLocked(session, size, n, kBufferCopy);
        if (r < 0) {
            ReleaseBuffer(buffer, ownership);
            return r;
        }
        r = SendLocked(session, buffer, length, ownership);
        if (r < 0) return r;
        static char lineEnd[] = "\r\n";
        r = SendLocked(session, lineEnd, 2, kBufferStatic);
        if (r < 0) return r;
    } else {
        ReleaseBuffer(buffer, ownership);
    }
    if (!done) return r;
    if (session->headRequest) return FinishLocked(session);
    static char lastChunk[] = "0\r\n\r\n";
    return SendRawLocked(session, lastChunk, 5, kBufferStatic, 1);
}

int HttpSessionFinishResponse(HttpSession* session) {
    if (session == nullptr) return kHttpSendNoSession;
    CSemLock lock(&session->lock);
    return FinishLocked(session);
}

void HttpSessionAddRef(HttpSession* session) {
    if (session == nullptr) return;
    CSemLock lock(&session->lock);
    ++session->references;
}

void HttpSessionRelease(HttpSession* session) {
    if (session == nullptr) return;
    int32_t left;
    {
        CSemLock lock(&session->lock);
        left = --session->references;
    }
    if (left > 0) return;
    // The connection's own reference goes last, with its timers already cancelled.
    sem_destroy(&session->lock);
    std::free(session);
}

void HttpSessionDisconnect(HttpSession* session) {
    if (session == nullptr) return;
    CSemLock lock(&session->lock);
    // Carried out on the loop's thread, where the connection's callbacks run.
    if (session->stream)
        AddTimer(session->server->monitor, &session->closeKey, 0, CloseNow, nullptr);
}

uint32_t HttpSessionGetLocalAddress(HttpSession* session) {
    if (session == nullptr) return 0;
    CSemLock lock(&session->lock);
    return session->connection ? StreamSocketGetLocalAddress(session->connection) : 0;
}
