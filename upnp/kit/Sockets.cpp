/*
 * Runs the kit's TCP, UDP and listening sockets on a select loop: hooks fill the descriptor sets
 * before select and act on the results after it. Received bytes collect in a socket's buffer
 * between begin and end, and the data callback moves begin past what it took. Sends go straight to
 * the kernel when nothing is queued; the remainder waits in a queue that the loop flushes once the
 * descriptor is writable. A listening socket hands accepted connections to a fixed pool of stream
 * sockets, and a UDP socket is a stream socket marked as datagram; both put a small relay record
 * in the user field. A descriptor of -1 means closed, and changes to it are mostly made under the
 * socket's lock, with callbacks run after the lock is released.
 */
#include "upnp/kit/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Durations.h"
#include "common/Locks.h"
#include "upnp/kit/Alloc.h"

namespace {

const int32_t kGrowStep = 4096;
const int32_t kGrowWhenFreeBelow = 1024;
const int kListenBacklog = 4;
// SIOCGIFCONF records: room for far more interfaces than an access point has.
const int kMaxInterfaces = 64;

// The shutdown acts on the connection itself, so the peer sees it end even if a duplicate of the
// descriptor is still open somewhere. Its error on an unconnected socket is harmless and ignored.
void CloseDescriptor(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Takes the address in network order but the port in host order. Port 0 lets the kernel choose. On
// failure errno is left as bind set it, and BindRandom depends on that.
bool BindTo(int fd, uint32_t address, uint16_t port) {
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0;
}

// A random number from the system's generator; never blocks, even before its pool is ready
// at boot (a port needs no secret).
bool DrawRandom(uint16_t* draw) {
    if (getrandom(draw, sizeof *draw, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof *draw))
        return true;
    // Reached when getrandom is not available or would have to wait; the device hands out bytes
    // even before the pool is ready.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    const bool ok = read(fd, draw, sizeof *draw) == static_cast<ssize_t>(sizeof *draw);
    close(fd);
    return ok;
}

// Draws ports from the system's generator until one binds; only a taken port is worth another
// try. A generator seeded per loop or per process start would hand processes and loops started
// together the same ports, one after the other. Without any generator the system picks.
uint16_t BindRandom(int fd, uint32_t address, uint16_t low, uint32_t span) {
    for (int i = 0; i < kKitPortTries; ++i) {
        uint16_t draw = 0;
        if (!DrawRandom(&draw)) {
            struct sockaddr_in bound;
            socklen_t length = sizeof bound;
            // Binding to port 0 leaves the choice to the kernel, so the number has to be read
            // back. A result of 0 tells the caller that nothing was bound.
            if (!BindTo(fd, address, 0) ||
                getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length) != 0)
                return 0;
            return ntohs(bound.sin_port);
        }
        // The draw is folded into low up to, but not including, low + span, so span must not be 0.
        // With low 50000, span 100 and a draw of 1234, the remainder 34 gives port 50034.
        uint16_t port = static_cast<uint16_t>(low + draw % span);
        if (BindTo(fd, address, port)) return port;
        // Errors other than a taken port, such as an address this host does not have, would come
        // back for the next port too, so the loop gives up at once.
        if (errno != EADDRINUSE) return 0;
    }
    return 0;
}

// An outgoing TCP socket; the system picks its port when it connects, so it never collides with
// a port another socket holds or one still in TIME_WAIT.
int NewClientSocket(uint32_t localAddress) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    // Binding with port 0 fixes just the source address. For INADDR_ANY the bind is skipped and
    // the route decides the address.
    if (localAddress != htonl(INADDR_ANY) && !BindTo(fd, localAddress, 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A kBufferCopy entry freed before KeepCopy ran still points at the caller's memory, which is why
// the buffer is released for kBufferKitFrees alone.
void FreeEntry(SendQueueEntry* e) {
    if (e->ownership == kBufferKitFrees) free(e->buffer);
    free(e);
}

// Under the socket's lock.
void DropSendQueue(StreamSocket* s) {
    SendQueueEntry* e = s->sendHead;
    while (e) {
        SendQueueEntry* next = e->next;
        FreeEntry(e);
        e = next;
    }
    // Both ends must be cleared together: StreamSocketSend tests sendHead but appends through
    // sendTail.
    s->sendHead = s->sendTail = nullptr;
    s->pendingBytes = 0;
}

// Sends what is left of one entry; > 0 bytes, 0 would block, -1 failure.
ssize_t SendSome(StreamSocket* s, SendQueueEntry* e) {
    const char* data = e->buffer + e->sent;
    size_t left = static_cast<size_t>(e->length - e->sent);
    ssize_t n;
    // Address and port both 0 stand for the connected peer; otherwise the entry carries its own
    // destination, as for a datagram.
    if (e->remoteAddress == 0 && e->remotePort == 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it the
        // SIGPIPE signal would by default end the process.
        n = send(s->descriptor, data, left, MSG_NOSIGNAL);
    } else {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = e->remoteAddress;
        to.sin_port = htons(e->remotePort);
        n = sendto(s->descriptor, data, left, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&to),
                   sizeof to);
    }
    // An empty message that went out makes send return 0, which here would read as "would block".
    // It is reported as 1, and CountSent leaves the counters alone for entries of length 0.
    if (n >= 0) return n == 0 && left > 0 ? 0 : (left == 0 ? 1 : n);
    // An interrupted call counts as would block: the entry stays where it is and is tried again
    // when the descriptor is next writable.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

// Keeps pendingBytes equal to the unsent bytes of the queue. The early return is needed because
// SendSome reports 1 for an empty entry, which would push the counters off by one.
void CountSent(StreamSocket* s, SendQueueEntry* e, ssize_t n) {
    if (e->length == 0) return;
    e->sent += static_cast<int32_t>(n);
    s->totalSent += static_cast<int32_t>(n);
    s->pendingBytes -= static_cast<int32_t>(n);
}

// Called when an entry has to wait, since a kBufferCopy buffer is the caller's and may be gone
// after the send call returns. The whole buffer is copied, not just the unsent tail, so that the
// offset in sent stays valid: with 300 of 1000 bytes sent, the next send still starts at byte 300
// of the copy.
void KeepCopy(SendQueueEntry* e) {
    if (e->ownership != kBufferCopy) return;
    char* copy = static_cast<char*>(KitMalloc(e->length > 0 ? static_cast<size_t>(e->length) : 1));
    if (e->length > 0) memcpy(copy, e->buffer, static_cast<size_t>(e->length));
    e->buffer = copy;
    e->ownership = kBufferKitFrees;
}

// Discards whatever the buffer held. One that has grown, or was freed when a connection closed, is
// replaced by one of the initial size, so a long message on one connection does not keep memory
// tied up for the next.
void ResetBuffer(StreamSocket* s) {
    if (s->bufferSize != s->initialSize || !s->buffer) {
        free(s->buffer);
        s->buffer = static_cast<char*>(KitMalloc(static_cast<size_t>(s->initialSize)));
        s->bufferSize = s->initialSize;
    }
    s->begin = s->end = 0;
}

// A socket that comes free inside a timer, after its pool's owner (a full listener, a client
// with streams waiting) had its turn in this pass, must not leave the owner unaware of it
// until something else wakes the loop: the next client would wait in the backlog.
void WakeForFreeSocket(StreamSocket* s) {
    WakeEventLoop(s->loop);
}

// Timer form of the disconnect, so that OnDisconnect runs from the loop and not inside the
// StreamSocketSend call that found the connection broken.
void DeferredDisconnect(void* data) {
    StreamSocketDisconnect(static_cast<StreamSocket*>(data));
}

// Serves both the connect time-out and, with a delay of 0, a connect that failed at once. The
// pending flag is cleared before the callback, so the socket already counts as free when its owner
// hears of the failure.
void ConnectFailed(void* data) {
    StreamSocket* s = static_cast<StreamSocket*>(data);
    CSemLock lock(&s->lock);
    s->connectFailPending = 0;
    // The connection may have completed before this event ran; it is then left alone.
    if (s->connected) return;
    if (s->descriptor != -1) CloseDescriptor(s->descriptor);
    s->descriptor = -1;
    // The lock is a semaphore with a count of 1, so a callback that used this socket while it was
    // held would block itself.
    lock.Unlock();
    WakeForFreeSocket(s);
    if (s->OnConnect) s->OnConnect(s, 0, s->user);
}

// Tells select what the socket waits for. A pending connect shows its outcome as writable or as an
// error; an open connection waits for input unless paused; queued data adds writability in either
// state. While paused, incoming bytes stay in the kernel, so a TCP peer is slowed by flow control.
void StreamBeforeSelect(void* object, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                        int32_t*) {
    StreamSocket* s = static_cast<StreamSocket*>(object);
    CSemLock lock(&s->lock);
    if (s->descriptor == -1) return;
    // A resume is applied here, in the loop's own pass, because StreamSocketResume just leaves a
    // request.
    if (s->resumeRequested) {
        s->paused = 0;
        s->resumeRequested = 0;
    }
    if (!s->connected) {
        FD_SET(s->descriptor, writeSet);
        FD_SET(s->descriptor, errorSet);
    } else if (!s->paused) {
        FD_SET(s->descriptor, readSet);
        FD_SET(s->descriptor, errorSet);
    }
    if (s->sendHead) FD_SET(s->descriptor, writeSet);
}

// Sends queued data while the kernel takes it; true when OnSendOk is due.
bool FlushSendQueue(StreamSocket* s) {
    // An empty queue returns false, so OnSendOk is reported when a queue has drained and not each
    // time the descriptor happens to be writable.
    if (!s->sendHead) return false;
    bool failed = false;
    while (s->sendHead) {
        SendQueueEntry* e = s->sendHead;
        ssize_t n = SendSome(s, e);
        // Would block: the entry keeps its offset and stays at the head, which preserves the byte
        // order.
        if (n == 0) break;
        if (n < 0) {
            if (!s->datagram) {
                DropSendQueue(s);
                failed = true;
                break;
            }
            // One undeliverable datagram must not hold up or silence the others.
            n = e->length - e->sent;
            // The lost datagram leaves pendingBytes but is not added to totalSent. Marking it
            // fully sent lets the code below unlink it like any other entry.
            s->pendingBytes -= static_cast<int32_t>(n);
            e->sent = e->length;
        } else {
            CountSent(s, e, n);
        }
        // A partial write means the kernel's buffer is full, so trying again before the next
        // select would gain nothing.
        if (e->sent < e->length) break;
        s->sendHead = e->next;
        if (!s->sendHead) s->sendTail = nullptr;
        FreeEntry(e);
    }
    return !s->sendHead && !failed;
}

// Works in two locked steps with OnSendOk called between them. What to do next is decided under
// the lock and carried out after its release, so callbacks can send on or disconnect this same
// socket.
void StreamAfterSelect(void* object, int, fd_set* readSet, fd_set* writeSet, fd_set* errorSet) {
    StreamSocket* s = static_cast<StreamSocket*>(object);
    bool sendOk = false;
    {
        CSemLock lock(&s->lock);
        if (s->descriptor != -1 && s->connected && FD_ISSET(s->descriptor, writeSet))
            sendOk = FlushSendQueue(s);
    }
    if (sendOk && s->OnSendOk) s->OnSendOk(s, s->user);

    enum { kNothing, kConnected, kConnectFailed, kDropped, kRead, kLeftOver } action = kNothing;
    {
        CSemLock lock(&s->lock);
        // Read again because OnSendOk may have closed the socket in the meantime.
        const int fd = s->descriptor;
        if (fd == -1) return;
        const bool readable = FD_ISSET(fd, readSet);
        const bool writable = FD_ISSET(fd, writeSet);
        const bool failed = FD_ISSET(fd, errorSet);
        if (!s->connected) {
            if (!writable && !failed) return;
            // A refused connect shows writable (and readable) on Linux: ask the socket.
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            // The outcome is known, so the time-out must go; left in place it could fire during a
            // later attempt on this socket.
            RemoveTimers(s->connectTimeoutMonitor, s);
            if (writable && !failed && error == 0) {
                struct sockaddr_in local;
                socklen_t localLen = sizeof local;
                memset(&local, 0, sizeof local);
                if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &localLen) == 0)
                    s->localAddress = local.sin_addr.s_addr;
                s->connected = 1;
                s->paused = 0;
                KitSetNonBlocking(fd);
                action = kConnected;
            } else {
                CloseDescriptor(fd);
                s->descriptor = -1;
                action = kConnectFailed;
            }
        } else if (failed) {
            // Closed before OnDisconnect runs, so the callback already sees a free socket. Setting
            // paused also keeps unread bytes from being delivered after the drop.
            CloseDescriptor(fd);
            s->descriptor = -1;
            s->paused = 1;
            DropSendQueue(s);
            action = kDropped;
        } else if (readable) {
            // Comes before the leftover case because StreamSocketReceive offers leftover bytes
            // first anyway.
            action = kRead;
        } else if (!s->paused && s->begin > 0 && s->begin != s->end) {
            // begin above 0 means the consumer took part of the data and then stopped, as after a
            // pause. With begin at 0 it took nothing and is waiting for more bytes, so the same
            // ones are not offered again.
            action = kLeftOver;
        }
    }
    switch (action) {
        case kConnected:
            if (s->OnConnect) s->OnConnect(s, 1, s->user);
            break;
        case kConnectFailed:
            if (s->OnConnect) s->OnConnect(s, 0, s->user);
            break;
        case kDropped:
            if (s->OnDisconnect) s->OnDisconnect(s, s->user);
            break;
        case kRead:
            StreamSocketReceive(s, 1);
            break;
        case kLeftOver:
            StreamSocketReceive(s, 0);
            break;
        case kNothing:
            break;
    }
}

// An open socket reports OnInterrupt here, not OnDisconnect. The struct itself is not freed.
void StreamDestroy(void* object) {
    StreamSocket* s = static_cast<StreamSocket*>(object);
    if (s->descriptor != -1) {
        if (s->OnInterrupt) s->OnInterrupt(s, s->user);
        // Tested a second time because the interrupt callback may have disconnected the socket
        // itself.
        if (s->descriptor != -1) CloseDescriptor(s->descriptor);
        s->descriptor = -1;
    }
    free(s->buffer);
    s->buffer = nullptr;
    DropSendQueue(s);
    sem_destroy(&s->lock);
}

// Moves unconsumed bytes to the front of the buffer.
void Compact(StreamSocket* s) {
    // With begin 100 and end 150, the 50 unread bytes move to the front and the range becomes 0 to
    // 50. The ranges can overlap, hence memmove. The buffer's address stays the same, so
    // OnBufferMoved is not called.
    if (s->begin == 0) return;
    int32_t left = s->end - s->begin;
    if (left > 0) memmove(s->buffer, s->buffer + s->begin, static_cast<size_t>(left));
    s->end = left;
    s->begin = 0;
}

// Without a consumer the bytes are dropped, otherwise the buffer would fill up. The callback gets
// pointers to the socket's own fields: it moves begin, may set paused, and may replace the
// interrupt callback and the user value.
void CallOnData(StreamSocket* s) {
    if (!s->OnData) {
        s->begin = s->end;
        return;
    }
    s->OnData(s, s->buffer, &s->begin, s->end, &s->OnInterrupt, &s->user, &s->paused);
}

// Makes room after end; false when the buffer is full at its limit.
bool Grow(StreamSocket* s) {
    int32_t freeBytes = s->bufferSize - 1 - s->end;  // one byte always left for a NUL
    // Enough space for the next read. A 4096 byte buffer with end at 3100 has 995 bytes free,
    // below the threshold, so it grows by one step to 8192 if the limit allows.
    if (freeBytes >= kGrowWhenFreeBelow) return true;
    int32_t size = s->bufferSize + kGrowStep;
    if (size > kStreamSocketMaxBufferSize) size = kStreamSocketMaxBufferSize;
    // Already at the limit: the buffer stays as it is, and the result tells whether at least one
    // more byte fits.
    if (size <= s->bufferSize) return freeBytes > 0;
    const uintptr_t old = reinterpret_cast<uintptr_t>(s->buffer);
    char* grown = static_cast<char*>(KitRealloc(s->buffer, static_cast<size_t>(size)));
    s->buffer = grown;
    s->bufferSize = size;
    // The addresses are compared as integers because the old pointer is no longer valid after the
    // realloc. The difference can be negative; adding it to a pointer into the old buffer gives
    // the same byte in the new one.
    const uintptr_t now = reinterpret_cast<uintptr_t>(grown);
    if (now != old && s->OnBufferMoved)
        s->OnBufferMoved(s, s->user, static_cast<intptr_t>(now - old));
    return true;
}

}  // namespace

// Offers leftover bytes first, then does a single read if readable is set, and keeps offering the
// result until the consumer takes nothing more, pauses or closes. The lock covers the read and the
// closing but not the callbacks.
void StreamSocketReceive(StreamSocket* s, int readable) {
    // Data left over from a pause or a partial consume comes first.
    while (!s->paused && s->descriptor != -1 && s->begin != 0 && s->begin != s->end) {
        Compact(s);
        CallOnData(s);
        // The consumer took nothing, so another round with the same bytes would loop forever.
        if (s->begin == 0) break;
    }
    // An empty range goes back to the start so that the next read has the whole buffer.
    if (s->begin == s->end) s->begin = s->end = 0;
    // While paused nothing is read, and new bytes wait in the kernel.
    if (!readable || s->paused) return;

    SemLock(&s->lock);
    if (s->descriptor == -1) {
        SemUnlock(&s->lock);
        return;
    }
    if (!s->buffer) ResetBuffer(s);
    // A full buffer gives room 0: no read is made, n stays -1 and error stays 0, which sends a
    // stream on to the closing branch below.
    int32_t room = s->bufferSize - 1 - s->end;
    ssize_t n = -1;
    int error = 0;
    if (room > 0) {
        struct sockaddr_in from;
        socklen_t fromLen = sizeof from;
        memset(&from, 0, sizeof from);
        n = recvfrom(s->descriptor, s->buffer + s->end, static_cast<size_t>(room), 0,
                     reinterpret_cast<struct sockaddr*>(&from), &fromLen);
        error = errno;
        // On a TCP connection Linux leaves the source address unfilled, so the zeroed struct keeps
        // the known peer from being overwritten. For a datagram this records the sender that
        // UdpDataRelay passes on.
        if (n >= 0 && from.sin_addr.s_addr != 0) {
            s->sourceAddress = from;
            s->remoteAddress = from.sin_addr.s_addr;
            s->remotePort = ntohs(from.sin_port);
        }
    }
    if (n < 0 && room > 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
        SemUnlock(&s->lock);
        return;
    }
    if (n <= 0 && s->datagram) {
        // An empty datagram or an ICMP error must not silence the socket.
        SemUnlock(&s->lock);
        return;
    }
    if (n <= 0) {
        // Peer closed, receive error, or a peer that filled the buffer at its limit.
        DropSendQueue(s);
        CloseDescriptor(s->descriptor);
        s->descriptor = -1;
        SemUnlock(&s->lock);
        // The callback runs before the buffer is freed, so it can still read unconsumed bytes
        // through StreamSocketGetBuffer.
        if (s->OnDisconnect) s->OnDisconnect(s, s->user);
        free(s->buffer);
        s->buffer = nullptr;
        s->bufferSize = 0;
        s->begin = s->end = 0;
        return;
    }
    SemUnlock(&s->lock);

    s->end += static_cast<int32_t>(n);
    Compact(s);
    CallOnData(s);
    // One read can hold several messages while the consumer takes one per call: with 300 bytes and
    // messages of 100, the range shrinks to 200 and then 100 before it is empty. A call that takes
    // nothing leaves begin at 0 and ends the loop.
    while (s->descriptor != -1 && !s->paused && s->begin > 0 && s->begin < s->end) {
        Compact(s);
        CallOnData(s);
    }
    if (s->begin == s->end) s->begin = s->end = 0;
    // Room for the next read is made after the consumer has finished, so the buffer does not move
    // while OnData is still working in it.
    if (s->buffer) Grow(s);
}

// The new socket is idle, with descriptor -1, until StreamSocketConnectTo or
// StreamSocketUseDescriptor opens it. The same struct can be opened again after a close.
StreamSocket* CreateStreamSocket(EventLoop* loop, int32_t bufferSize, StreamDataCallback onData,
                                 StreamConnectCallback onConnect,
                                 StreamDisconnectCallback onDisconnect,
                                 StreamSendOkCallback onSendOk) {
    StreamSocket* s = static_cast<StreamSocket*>(KitCalloc(1, sizeof(StreamSocket)));
    s->hooks = {StreamBeforeSelect, StreamAfterSelect, StreamDestroy};
    s->loop = loop;
    s->descriptor = -1;
    s->OnData = onData;
    s->OnConnect = onConnect;
    s->OnDisconnect = onDisconnect;
    s->OnSendOk = onSendOk;
    // Two bytes is the least that works: one for data and one kept free for the NUL.
    if (bufferSize < 2) bufferSize = 2;
    if (bufferSize > kStreamSocketMaxBufferSize) bufferSize = kStreamSocketMaxBufferSize;
    s->initialSize = bufferSize;
    ResetBuffer(s);
    sem_init(&s->lock, 0, 1);
    // Two monitors, so that cancelling a connect time-out does not also cancel a disconnect that
    // StreamSocketSend has put off.
    s->disconnectMonitor = CreateTimerMonitor(loop);
    s->connectTimeoutMonitor = CreateTimerMonitor(loop);
    // Added last, since from here on the loop may call the hooks and they need the lock and the
    // buffer.
    AddToEventLoop(loop, s);
    return s;
}

// Starts a connect without waiting. Success or failure arrives later through OnConnect, from the
// loop. Addresses are in network order and the port in host order.
void StreamSocketConnectTo(StreamSocket* s, uint32_t localAddress, uint32_t remoteAddress,
                           uint16_t remotePort, StreamInterruptCallback onInterrupt, void* user) {
    bool started = false;
    // An event left from an earlier attempt would end this one.
    RemoveTimers(s->connectTimeoutMonitor, s);
    {
        CSemLock lock(&s->lock);
        s->OnInterrupt = onInterrupt;
        s->user = user;
        s->remoteAddress = remoteAddress;
        s->remotePort = remotePort;
        s->pendingBytes = 0;
        s->totalSent = 0;
        s->paused = 0;
        ResetBuffer(s);
        if (s->descriptor == -1) s->descriptor = NewClientSocket(localAddress);
        s->connected = 0;
        if (s->descriptor != -1) {
            // Must come before connect, which would otherwise block the caller until the peer
            // answers.
            KitSetNonBlocking(s->descriptor);
            struct sockaddr_in to;
            memset(&to, 0, sizeof to);
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = remoteAddress;
            to.sin_port = htons(remotePort);
            int rc = connect(s->descriptor, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
            // After EINPROGRESS or EINTR the kernel carries on with the connect by itself. Even an
            // immediate success is treated as pending, so StreamAfterSelect is the one place where
            // connected becomes 1 for an outgoing socket.
            started = rc == 0 || errno == EINPROGRESS || errno == EINTR;
        }
        // Until its owner has heard of the failure the socket is not free: handed to another
        // stream meanwhile, it would report this failure to that stream.
        s->connectFailPending = started ? 0 : 1;
    }
    // A connect that failed at once is reported from the loop's thread like a time-out.
    AddTimer(s->connectTimeoutMonitor, s, started ? DurationTimerMs(Duration::SocketConnect) : 0,
             ConnectFailed, nullptr);
    // The loop may be asleep in a select that does not yet know of this descriptor or timer.
    WakeEventLoop(s->loop);
}

// Takes over a descriptor that is already open: an accepted connection or a bound UDP socket. A
// UDP socket is marked connected too, since reading and flushing depend on that flag.
void StreamSocketUseDescriptor(StreamSocket* s, int* descriptor,
                               StreamInterruptCallback onInterrupt, void* user) {
    CSemLock lock(&s->lock);
    s->descriptor = *descriptor;
    s->OnInterrupt = onInterrupt;
    s->user = user;
    s->pendingBytes = 0;
    s->totalSent = 0;
    s->connected = 1;
    s->connectFailPending = 0;
    // StreamSocketDisconnect leaves paused at 1, so without this a reused pool socket would not
    // read from its next connection.
    s->paused = 0;
    s->resumeRequested = 0;
    ResetBuffer(s);
    KitSetNonBlocking(s->descriptor);
}

// Returns kSendDone when the kernel took everything, kSendQueued when some of it waits, and
// kSendClosed when it cannot go out. A kBufferKitFrees buffer is freed on each of these paths, so
// the caller must not touch it afterwards. A kBufferCopy buffer is copied if it has to wait; any
// other kind must stay valid until it has left the queue.
int StreamSocketSend(StreamSocket* s, char* buffer, int32_t length, uint32_t remoteAddress,
                     uint16_t remotePort, int ownership) {
    SendQueueEntry* e = static_cast<SendQueueEntry*>(KitCalloc(1, sizeof(SendQueueEntry)));
    e->buffer = buffer;
    e->length = length < 0 ? 0 : length;
    e->remoteAddress = remoteAddress;
    e->remotePort = remotePort;
    e->ownership = ownership;

    int result;
    bool disconnect = false;
    {
        CSemLock lock(&s->lock);
        if (s->descriptor == -1) {
            FreeEntry(e);
            return kSendClosed;
        }
        s->pendingBytes += e->length;
        // With data already waiting, a direct send would overtake it and mix up the stream, so the
        // entry goes to the end.
        if (s->sendHead) {
            KeepCopy(e);
            s->sendTail->next = e;
            s->sendTail = e;
            result = kSendQueued;
        } else {
            ssize_t n = SendSome(s, e);
            if (n < 0) {
                s->pendingBytes -= e->length;
                FreeEntry(e);
                // A datagram that cannot go out is lost alone; a stream is broken.
                disconnect = !s->datagram;
                result = kSendClosed;
            } else {
                CountSent(s, e, n);
                // If the kernel takes 600 of 1000 bytes, the entry is queued with sent at 600 and
                // pendingBytes at 400. An empty entry is finished at once, even when the send
                // would have blocked.
                if (e->sent >= e->length && (n > 0 || e->length == 0)) {
                    FreeEntry(e);
                    result = kSendDone;
                } else {
                    KeepCopy(e);
                    s->sendHead = s->sendTail = e;
                    result = kSendQueued;
                }
            }
        }
    }
    // Put off to the loop, so the caller sees kSendClosed first and OnDisconnect comes later,
    // outside its call.
    if (disconnect) AddTimer(s->disconnectMonitor, s, 0, DeferredDisconnect, nullptr);
    // The loop has to build its sets again to watch for writability; a select already under way
    // does not include it.
    if (result == kSendQueued) WakeEventLoop(s->loop);
    return result;
}

// Closes at once and drops unsent data. A second call finds descriptor -1 and returns, so
// OnDisconnect is not repeated, even if the callback itself disconnects again.
void StreamSocketDisconnect(StreamSocket* s) {
    if (!IsEventLoopStopping(s->loop)) RemoveTimers(s->connectTimeoutMonitor, s);
    {
        CSemLock lock(&s->lock);
        // The timer that would clear this flag may just have been removed, and with the flag still
        // set the socket would not count as free again.
        s->connectFailPending = 0;
        if (s->descriptor == -1) return;
        int fd = s->descriptor;
        s->paused = 1;
        s->descriptor = -1;
        CloseDescriptor(fd);
        DropSendQueue(s);
    }
    WakeForFreeSocket(s);
    if (s->OnDisconnect) s->OnDisconnect(s, s->user);
}

// Just leaves a request and wakes the loop; StreamBeforeSelect lifts the pause on its next pass,
// after which leftover bytes are delivered.
void StreamSocketResume(StreamSocket* s) {
    {
        CSemLock lock(&s->lock);
        s->resumeRequested = 1;
    }
    WakeEventLoop(s->loop);
}

// A failed connect not yet reported to its owner keeps the socket occupied although its descriptor
// may already be -1.
int StreamSocketIsFree(StreamSocket* s) {
    return s->descriptor == -1 && !s->connectFailPending ? 1 : 0;
}

void StreamSocketGetBuffer(StreamSocket* s, char** buffer, int32_t* begin, int32_t* end) {
    *buffer = s->buffer;
    *begin = s->begin;
    *end = s->end;
}

// The address is in network order, while the port from StreamSocketGetRemotePort is in host order.
// On a UDP socket both belong to the sender of the latest datagram.
uint32_t StreamSocketGetRemoteAddress(StreamSocket* s) {
    return s->remoteAddress;
}
uint16_t StreamSocketGetRemotePort(StreamSocket* s) {
    return s->remotePort;
}
void StreamSocketSetRemoteAddress(StreamSocket* s, uint32_t address) {
    s->remoteAddress = address;
}

uint32_t StreamSocketGetLocalAddress(StreamSocket* s) {
    // After a close the last known address is returned, so it can still be asked for in a
    // disconnect callback.
    if (s->descriptor == -1) return s->localAddress;
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    memset(&local, 0, sizeof local);
    if (getsockname(s->descriptor, reinterpret_cast<struct sockaddr*>(&local), &len) == 0)
        s->localAddress = local.sin_addr.s_addr;
    return s->localAddress;
}

void* StreamSocketGetUser(StreamSocket* s) {
    return s->user;
}

// Needed by a consumer that keeps pointers into the buffer between calls, since Grow may move it.
void StreamSocketSetBufferMovedCallback(StreamSocket* s, StreamBufferMovedCallback cb) {
    s->OnBufferMoved = cb;
}

// Points at the live field, not a copy: it reads -1 once the socket is closed.
int* StreamSocketDescriptor(StreamSocket* s) {
    return &s->descriptor;
}

// ---- Listen socket ----

namespace {

ConnectionToken* TokenOf(void* user) {
    return static_cast<ConnectionToken*>(user);
}

// The owner is given the token's user field in place of the socket's, so it can keep its own value
// per connection without disturbing the token that the relays need.
void ListenDataRelay(StreamSocket* s, char* buffer, int32_t* begin, int32_t end,
                     StreamInterruptCallback*, void** user, int* paused) {
    ConnectionToken* token = TokenOf(*user);
    if (!token) {
        *begin = end;
        return;
    }
    ListenSocket* ls = token->listener;
    if (ls->OnData)
        ls->OnData(ls, s, buffer, begin, end, &ls->OnInterrupt, &token->user, paused);
    else
        *begin = end;
    // The disconnect relay may have freed the token during the call, so this test must use the
    // socket and not the token.
    if (s->descriptor == -1) *begin = end;  // closed inside the call: nothing left to keep
}

void ListenDisconnectRelay(StreamSocket* s, void* user) {
    ConnectionToken* token = TokenOf(user);
    if (!token) return;
    ListenSocket* ls = token->listener;
    if (ls->OnDisconnect) ls->OnDisconnect(ls, s, token->user);
    // A disconnect from inside the owner's interrupt callback leaves the token to that relay.
    if (!token->interrupting) {
        free(token);
        s->user = nullptr;
    }
}

void ListenSendOkRelay(StreamSocket* s, void* user) {
    ConnectionToken* token = TokenOf(user);
    if (!token) return;
    ListenSocket* ls = token->listener;
    if (ls->OnSendOk) ls->OnSendOk(ls, s, token->user);
}

// The interrupting mark covers an owner that disconnects the socket from within its callback:
// ListenDisconnectRelay then runs nested and leaves the token, which is freed once, here.
void ListenInterruptRelay(StreamSocket* s, void* user) {
    ConnectionToken* token = TokenOf(user);
    if (!token) return;
    ListenSocket* ls = token->listener;
    token->interrupting = 1;
    if (ls->OnInterrupt) ls->OnInterrupt(ls, s, token->user);
    free(token);
    s->user = nullptr;
}

void ListenBufferMovedRelay(StreamSocket* s, void* user, intptr_t distance) {
    ConnectionToken* token = TokenOf(user);
    if (token && token->OnBufferMoved)
        token->OnBufferMoved(token->listener, s, token->user, distance);
}

// Listening starts on the loop's first pass, not at creation, so clients cannot connect before the
// loop runs. If listen fails, the next pass tries again.
void ListenBeforeSelect(void* object, fd_set* readSet, fd_set*, fd_set*, int32_t*) {
    ListenSocket* ls = static_cast<ListenSocket*>(object);
    if (ls->descriptor == -1) return;
    if (!ls->listening) {
        KitSetNonBlocking(ls->descriptor);
        if (listen(ls->descriptor, kListenBacklog) != 0) return;
        ls->listening = 1;
        FD_SET(ls->descriptor, readSet);
        return;
    }
    // With no free pool socket the listener is not watched. A waiting client would otherwise make
    // select return at once, over and over, with nobody to take the connection; it stays in the
    // backlog instead.
    for (int32_t i = 0; i < ls->poolSize; ++i) {
        if (StreamSocketIsFree(ls->pool[i])) {
            FD_SET(ls->descriptor, readSet);
            return;
        }
    }
}

// Fills as many free pool sockets as there are waiting clients in one pass. A token is made per
// connection and carries the owner's user value until the connection ends.
void ListenAfterSelect(void* object, int, fd_set* readSet, fd_set*, fd_set*) {
    ListenSocket* ls = static_cast<ListenSocket*>(object);
    if (ls->descriptor == -1 || !ls->listening || !FD_ISSET(ls->descriptor, readSet)) return;
    for (int32_t i = 0; i < ls->poolSize; ++i) {
        StreamSocket* s = ls->pool[i];
        if (!StreamSocketIsFree(s)) continue;
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        memset(&peer, 0, sizeof peer);
        int fd =
            accept4(ls->descriptor, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        // The listener is non-blocking, so an empty backlog shows up as -1 and ends the round.
        if (fd == -1) break;
        ConnectionToken* token =
            static_cast<ConnectionToken*>(KitCalloc(1, sizeof(ConnectionToken)));
        token->listener = ls;
        StreamSocketUseDescriptor(s, &fd, ListenInterruptRelay, token);
        // StreamSocketUseDescriptor does not set the peer, and reads on TCP do not supply it, so
        // it is stored here, before OnConnect can ask for it.
        StreamSocketSetRemoteAddress(s, peer.sin_addr.s_addr);
        s->remotePort = ntohs(peer.sin_port);
        if (ls->OnConnect) ls->OnConnect(ls, s, &token->user);
    }
}

void ListenDestroy(void* object) {
    ListenSocket* ls = static_cast<ListenSocket*>(object);
    free(ls->pool);  // the pool sockets are loop objects of their own
    ls->pool = nullptr;
    if (ls->descriptor != -1) close(ls->descriptor);
    ls->descriptor = -1;
}

}  // namespace

ListenSocket* CreateListenSocket(EventLoop* loop, int32_t poolSize, uint16_t port,
                                 int32_t bufferSize, ListenConnectCallback onConnect,
                                 ListenSocketCallback onDisconnect, ListenDataCallback onData,
                                 ListenSocketCallback onInterrupt, ListenSocketCallback onSendOk) {
    ListenSocket* ls = static_cast<ListenSocket*>(KitCalloc(1, sizeof(ListenSocket)));
    ls->hooks = {ListenBeforeSelect, ListenAfterSelect, ListenDestroy};
    ls->loop = loop;
    ls->OnConnect = onConnect;
    ls->OnDisconnect = onDisconnect;
    ls->OnData = onData;
    ls->OnInterrupt = onInterrupt;
    ls->OnSendOk = onSendOk;
    ls->poolSize = poolSize > 0 ? poolSize : 0;
    ls->pool = static_cast<StreamSocket**>(
        KitCalloc(static_cast<size_t>(ls->poolSize > 0 ? ls->poolSize : 1), sizeof(StreamSocket*)));
    for (int32_t i = 0; i < ls->poolSize; ++i) {
        // No connect callback is given: accepted connections are reported by ListenAfterSelect,
        // through the listener's own OnConnect.
        ls->pool[i] = CreateStreamSocket(loop, bufferSize, ListenDataRelay, nullptr,
                                         ListenDisconnectRelay, ListenSendOkRelay);
        StreamSocketSetBufferMovedCallback(ls->pool[i], ListenBufferMovedRelay);
    }
    AddToEventLoop(loop, ls);
    // A failed bind leaves the listen socket without a descriptor: it never falls back to
    // listening on a port the kernel picks.
    ls->port = BindTcpSocket(htonl(INADDR_ANY), port, &ls->descriptor);
    return ls;
}

// In host order; 0 means that the bind failed and nothing is listening.
uint16_t ListenSocketGetPort(ListenSocket* ls) {
    return ls->port;
}
void ListenSocketSetTag(ListenSocket* ls, void* tag) {
    ls->tag = tag;
}
void* ListenSocketGetTag(ListenSocket* ls) {
    return ls->tag;
}

void ListenSocketSetBufferMovedCallback(ListenSocket*, StreamSocket* s,
                                        ListenBufferMovedCallback cb) {
    // The callback is kept in the connection's token, so it lasts for one connection and has to be
    // set again for the next. On a socket without a connection the call does nothing.
    ConnectionToken* token = TokenOf(s->user);
    if (token) token->OnBufferMoved = cb;
}

// ---- UDP ----

namespace {

// Takes the whole range each time, so every read starts with an empty buffer and two datagrams are
// not run together. The address and port passed on are those StreamSocketReceive just recorded.
void UdpDataRelay(StreamSocket* s, char* buffer, int32_t* begin, int32_t end,
                  StreamInterruptCallback*, void** user, int* paused) {
    UdpSocketContext* ctx = static_cast<UdpSocketContext*>(*user);
    if (ctx->OnData)
        ctx->OnData(s, buffer, end, s->remoteAddress, s->remotePort, ctx->user, ctx->reserved,
                    paused);
    *begin = end;
}

void UdpSendOkRelay(StreamSocket* s, void* user) {
    UdpSocketContext* ctx = static_cast<UdpSocketContext*>(user);
    if (ctx && ctx->OnSendOk) ctx->OnSendOk(s, ctx->user, ctx->reserved);
}

// Serves as both the disconnect and the interrupt callback, so the context is freed whichever way
// the socket ends. Clearing user lets later calls see that it is gone.
void UdpRelease(StreamSocket* s, void* user) {
    free(user);
    s->user = nullptr;
}

}  // namespace

StreamSocket* CreateUdpSocket(EventLoop* loop, int32_t bufferSize, uint32_t localAddress,
                              uint16_t lowestPort, uint16_t highestPort, int reuseAddress,
                              UdpDataCallback onData, UdpSendOkCallback onSendOk, void* user) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return nullptr;
    int reuse = reuseAddress;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    uint16_t port = 0;
    // Equal ports ask for exactly that port, with no second try if it is taken; a range goes
    // through random draws.
    if (lowestPort == highestPort) {
        if (BindTo(fd, localAddress, lowestPort)) port = lowestPort;
    } else if (highestPort > lowestPort) {
        port = BindRandom(fd, localAddress, lowestPort,
                          static_cast<uint32_t>(highestPort - lowestPort));
    }
    // Port 0 is a failure unless the caller passed 0 for both ends, in which case the kernel's
    // choice is read back below. A range given the wrong way round also ends here, as neither
    // branch sets a port.
    if (port == 0 && !(lowestPort == 0 && highestPort == 0)) {
        close(fd);
        return nullptr;
    }
    UdpSocketContext* ctx = static_cast<UdpSocketContext*>(KitCalloc(1, sizeof(UdpSocketContext)));
    ctx->user = user;
    ctx->OnData = onData;
    ctx->OnSendOk = onSendOk;
    ctx->port = port;
    if (port == 0) {
        struct sockaddr_in sa;
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0)
            ctx->port = ntohs(sa.sin_port);
    }
    StreamSocket* s =
        CreateStreamSocket(loop, bufferSize, UdpDataRelay, nullptr, UdpRelease, UdpSendOkRelay);
    // Set before the descriptor is handed over: from then on the loop may read, and without the
    // mark an empty datagram would close the socket as if a peer had hung up.
    s->datagram = 1;
    StreamSocketUseDescriptor(s, &fd, UdpRelease, ctx);
    return s;
}

uint16_t UdpSocketGetPort(StreamSocket* s) {
    UdpSocketContext* ctx = static_cast<UdpSocketContext*>(s->user);
    return ctx ? ctx->port : 0;
}

// Both addresses are in network order. The result of the call is not reported, so a failed join
// shows up only as missing traffic.
void SetMulticastMembership(StreamSocket* s, uint32_t interfaceAddress, uint32_t groupAddress) {
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = groupAddress;
    mreq.imr_interface.s_addr = interfaceAddress;
    setsockopt(s->descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
}

// Chooses the interface for outgoing multicast; receiving depends on SetMulticastMembership.
void SetMulticastInterface(StreamSocket* s, uint32_t interfaceAddress) {
    struct in_addr a;
    a.s_addr = interfaceAddress;
    setsockopt(s->descriptor, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

void SetMulticastTtl(StreamSocket* s, int ttl) {
    // The option is passed as a single byte, so ttl should lie between 0 and 255.
    unsigned char value = static_cast<unsigned char>(ttl);
    setsockopt(s->descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value);
}

// ---- Addresses and binding ----

int TryGetLocalAddressList(uint32_t** addresses) {
    *addresses = nullptr;
    // The ioctl calls need some socket to work on; this one carries no traffic. The function
    // returns the number of addresses in a list the caller must free, 0 with a null list, or -1 if
    // the system could not be asked.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    struct ifreq records[kMaxInterfaces];
    struct ifconf conf;
    memset(records, 0, sizeof records);
    // On entry this is the space available, on return the bytes filled in. With records of 40
    // bytes, 120 bytes mean 3 interfaces. It cannot exceed the array, so kept is large enough too.
    conf.ifc_len = sizeof records;
    conf.ifc_req = records;
    if (ioctl(fd, SIOCGIFCONF, &conf) != 0) {
        close(fd);
        return -1;
    }
    // Records are sizeof(struct ifreq) each (40 bytes on a 64-bit host, 32 on the target).
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    uint32_t kept[kMaxInterfaces];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // A separate record is used because the flags share a union with the address: asking
        // through records[i] would overwrite the address read further down.
        struct ifreq flags;
        memset(&flags, 0, sizeof flags);
        memcpy(flags.ifr_name, records[i].ifr_name, sizeof flags.ifr_name);
        if (ioctl(fd, SIOCGIFFLAGS, &flags) != 0) {
            // An interface that vanishes between the two calls fails the whole query, so the
            // caller does not mistake a partial list for a full one.
            close(fd);
            return -1;
        }
        if (flags.ifr_flags & IFF_LOOPBACK) continue;
        if (!(flags.ifr_flags & IFF_UP)) continue;
        if (records[i].ifr_addr.sa_family != AF_INET) continue;
        struct sockaddr_in sin;
        memcpy(&sin, &records[i].ifr_addr, sizeof sin);
        // Catches the loopback address when it is set on an interface without the loopback flag.
        if (sin.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) continue;
        kept[n++] = sin.sin_addr.s_addr;
    }
    close(fd);
    if (n == 0) return 0;
    *addresses = static_cast<uint32_t*>(KitMalloc(static_cast<size_t>(n) * sizeof(uint32_t)));
    memcpy(*addresses, kept, static_cast<size_t>(n) * sizeof(uint32_t));
    return n;
}

// Ends the process if the interfaces cannot be read; a caller able to cope with failure should use
// TryGetLocalAddressList. A result of 0 is not an error.
int GetLocalAddressList(uint32_t** addresses) {
    int n = TryGetLocalAddressList(addresses);
    if (n < 0) exit(1);
    return n;
}

uint16_t BindRandomUdpPort(uint32_t localAddress, int* descriptor) {
    *descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (*descriptor == -1) return 0;
    // On success the caller owns the bound descriptor and gets the port in host order; on failure
    // it gets 0 and a descriptor of -1.
    uint16_t port = BindRandom(*descriptor, localAddress, kKitRandomPortLow, kKitRandomPortCount);
    if (port == 0) {
        close(*descriptor);
        *descriptor = -1;
    }
    return port;
}

// Binds but does not listen; for a listening socket that happens in ListenBeforeSelect. Port 0
// asks for a random one from the kit's range, and any other value is tried once.
uint16_t BindTcpSocket(uint32_t localAddress, uint16_t port, int* descriptor) {
    *descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*descriptor == -1) return 0;
    uint16_t bound = 0;
    if (port == 0) {
        bound = BindRandom(*descriptor, localAddress, kKitRandomPortLow, kKitRandomPortCount);
    } else {
        int one = 1;
        // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT, as
        // after a restart. The random branch does without it, since it can move on to another
        // port.
        setsockopt(*descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (BindTo(*descriptor, localAddress, port)) bound = port;
    }
    if (bound == 0) {
        close(*descriptor);
        *descriptor = -1;
    }
    return bound;
}
