#include "common/OsLayer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inc/WscError.h"

uint32 OsLockCreate(WscLock* lock) {
    if (!lock) return RES_INVALID_PARAM;
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!m) return RES_OUT_OF_MEMORY;
    if (pthread_mutex_init(m, nullptr) != 0) {
        std::free(m);
        return RES_SYSTEM_ERROR;
    }
    *lock = m;
    return RES_SUCCESS;
}

uint32 OsLockDestroy(WscLock lock) {
    if (!lock) return RES_INVALID_PARAM;
    int rc = pthread_mutex_destroy(lock);
    std::free(lock);
    return rc == 0 ? RES_SUCCESS : RES_LOCK_ERROR;
}

uint32 OsLockAcquire(WscLock lock) {
    if (!lock) return RES_INVALID_PARAM;
    return pthread_mutex_lock(lock) == 0 ? RES_SUCCESS : RES_LOCK_ERROR;
}

uint32 OsLockRelease(WscLock lock) {
    if (!lock) return RES_INVALID_PARAM;
    return pthread_mutex_unlock(lock) == 0 ? RES_SUCCESS : RES_LOCK_ERROR;
}

#if defined(__SANITIZE_ADDRESS__)
#define WSC_STACK_SCALE 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WSC_STACK_SCALE 4
#endif
#endif
#ifndef WSC_STACK_SCALE
#define WSC_STACK_SCALE 1
#endif

size_t OsStackBytes(size_t boardBytes) {
    size_t bytes = boardBytes * WSC_STACK_SCALE;
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    if (least > 0 && bytes < static_cast<size_t>(least)) bytes = static_cast<size_t>(least);
    return bytes;
}

uint32 OsThreadCreate(WscThread* thread, WscThreadEntry entry, void* arg, size_t stackBytes) {
    if (!thread || !entry) return RES_INVALID_PARAM;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return RES_SYSTEM_ERROR;
    int rc = pthread_attr_setstacksize(&attr, OsStackBytes(stackBytes));
    if (rc == 0) rc = pthread_create(thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return rc == 0 ? RES_SUCCESS : RES_SYSTEM_ERROR;
}

int OsThreadJoin(WscThread thread) {
    if (thread == 0) return 0;
    return pthread_join(thread, nullptr);
}

uint32 OsEventCreate(WscEvent* event) {
    if (!event) return RES_INVALID_PARAM;
    auto* c = static_cast<pthread_cond_t*>(std::malloc(sizeof(pthread_cond_t)));
    if (!c) return RES_OUT_OF_MEMORY;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        std::free(c);
        return (rc == ENOMEM || rc == EBUSY || rc == EINVAL || rc == EAGAIN) ? RES_EVENT_ERROR
                                                                             : RES_SYSTEM_ERROR;
    }
    *event = c;
    return RES_SUCCESS;
}

uint32 OsEventDestroy(WscEvent event) {
    if (!event) return RES_EVENT_ERROR;
    int rc = pthread_cond_destroy(event);
    std::free(event);
    return rc == 0 ? RES_SUCCESS : RES_EVENT_ERROR;
}

uint32 OsEventSignal(WscEvent event) {
    if (!event) return RES_EVENT_ERROR;
    return pthread_cond_signal(event) == 0 ? RES_SUCCESS : RES_EVENT_ERROR;
}

uint32 OsEventBroadcast(WscEvent event) {
    if (!event) return RES_EVENT_ERROR;
    return pthread_cond_broadcast(event) == 0 ? RES_SUCCESS : RES_EVENT_ERROR;
}

struct timespec OsDeadlineAfterMs(uint64_t ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>((ms % 1000) * 1000000L);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

uint64_t OsMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32 OsEventWait(WscEvent event, WscLock lock, uint32 timeoutSec) {
    if (!event || !lock) return RES_EVENT_WAIT_REFUSED;
    int rc;
    if (timeoutSec == 0) {
        rc = pthread_cond_wait(event, lock);
    } else {
        struct timespec deadline = OsDeadlineAfterMs(static_cast<uint64_t>(timeoutSec) * 1000u);
        rc = pthread_cond_timedwait(event, lock, &deadline);
    }
    switch (rc) {
        case 0:
            return RES_SUCCESS;
        case ETIMEDOUT:
            return RES_EVENT_TIMEOUT;
        case EINVAL:
        case EPERM:
            return RES_EVENT_WAIT_REFUSED;
        default:
            return RES_SYSTEM_ERROR;
    }
}

void OsSleep(uint32 seconds) {
    OsSleepMs(seconds * 1000u);
}

void OsSleepMs(uint32 ms) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000u);
    ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint16 OsByteSwap16(uint16 v) {
    return htons(v);
}

uint32 OsByteSwap32(uint32 v) {
    return htonl(v);
}

int OsUdpOpen() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? -1 : s;
}

int OsUdpBind(int sock, uint16 port, uint32 addr) {
    // Address reuse only for a fixed port. With it, a port the kernel picks may be one that
    // another socket with reuse holds (a relay's ephemeral socket on the daemon's 37000 or
    // 38000), and the two sockets then take each other's datagrams.
    if (port != 0) {
        int one = 1;
        (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return bind(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) == 0 ? 1 : -1;
}

int OsUdpSendTo(int sock, const void* data, uint32 len, const struct sockaddr_in* to) {
    ssize_t n =
        sendto(sock, data, len, 0, reinterpret_cast<const struct sockaddr*>(to), sizeof(*to));
    return n < 0 ? -1 : static_cast<int>(n);
}

int OsUdpRecvFrom(int sock, void* buf, uint32 cap, struct sockaddr_in* from, bool* truncated) {
    struct pollfd pfd = {sock, POLLIN, 0};
    int rc;
    do {
        rc = poll(&pfd, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || (pfd.revents & POLLNVAL)) return -1;

    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    struct iovec iov = {buf, cap};
    struct msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof(sa);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(sock, &msg, 0);
    if (n < 0) return -1;
    if (from) *from = sa;
    if (truncated) *truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    return static_cast<int>(n);
}

void OsSocketClose(int fd) {
    if (fd >= 0) close(fd);
}

void TraceOut(int level, const char* file, int line, const char* format, ...) {
    if (!(level & 0x01) && !(level & 0x10)) return;
    char text[2000];
    int n = std::snprintf(text, sizeof(text), "%s(%d):", file, line);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(text)) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text + n, sizeof(text) - static_cast<size_t>(n), format, ap);
        va_end(ap);
    }
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}
