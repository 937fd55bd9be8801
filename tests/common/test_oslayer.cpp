/*
 * Exercises the OS wrappers for locks, events, threads and UDP sockets with real threads and real
 * loopback traffic. In the thread test four workers and the test thread share one struct, whose
 * lock guards both a counter and the flag that the event announces. The socket tests bind to port
 * 0, read back the port the kernel picked and build the rest of the case on it, so no particular
 * port has to be free.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "common/OsLayer.h"
#include "inc/WscError.h"

TEST(OsLayer, NullOutPointersAreRefused) {
    EXPECT_EQ(OsLockCreate(nullptr), RES_INVALID_PARAM);
    EXPECT_EQ(OsEventCreate(nullptr), RES_INVALID_PARAM);
    EXPECT_EQ(OsThreadCreate(
                  nullptr, [](void*) -> void* { return nullptr; }, nullptr, kOsStackSmall),
              RES_INVALID_PARAM);
    EXPECT_EQ(OsLockAcquire(nullptr), RES_INVALID_PARAM);
    EXPECT_EQ(OsLockRelease(nullptr), RES_INVALID_PARAM);
    EXPECT_EQ(OsLockDestroy(nullptr), RES_INVALID_PARAM);
    // A thread value of 0 stands for no thread, and joining it is expected to report 0, not an
    // error.
    EXPECT_EQ(OsThreadJoin(0), 0);
}

namespace {
// One instance on the test's stack is handed to the workers by address, so they have to be joined
// before it goes out of scope.
struct Shared {
    WscLock lock = nullptr;
    WscEvent event = nullptr;
    std::atomic<int> counter{0};
    bool ready = false;
};

void* Worker(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    for (int i = 0; i < 1000; i++) {
        OsLockAcquire(s->lock);
        // Load and store are two separate steps, so two threads in here at once could lose an
        // increment; only the lock makes the total exact. Because each step is atomic, a lock that
        // fails shows as a sum below 4000, not as a data race.
        int v = s->counter.load(std::memory_order_relaxed);
        s->counter.store(v + 1, std::memory_order_relaxed);
        OsLockRelease(s->lock);
    }
    OsLockAcquire(s->lock);
    s->ready = true;
    // Flag and signal both happen under the lock the waiter holds while it tests the flag, so a
    // signal cannot slip in between its test and its wait.
    OsEventSignal(s->event);
    OsLockRelease(s->lock);
    return nullptr;
}
}  // namespace

TEST(OsLayer, LockThreadsAndEvent) {
    Shared s;
    ASSERT_EQ(OsLockCreate(&s.lock), RES_SUCCESS);
    ASSERT_EQ(OsEventCreate(&s.event), RES_SUCCESS);
    WscThread t[4];
    for (auto& th : t) ASSERT_EQ(OsThreadCreate(&th, Worker, &s, kOsStackSmall), RES_SUCCESS);
    // Workers need this lock to set the flag, so the wait must give it up while it blocks. The
    // flag is tested again after each wake, and before the first wait, as a worker may have
    // finished already.
    OsLockAcquire(s.lock);
    while (!s.ready) ASSERT_EQ(OsEventWait(s.event, s.lock, 0), RES_SUCCESS);
    OsLockRelease(s.lock);
    for (auto& th : t) OsThreadJoin(th);
    EXPECT_EQ(s.counter.load(), 4000);
    EXPECT_EQ(OsEventDestroy(s.event), RES_SUCCESS);
    EXPECT_EQ(OsLockDestroy(s.lock), RES_SUCCESS);
}

TEST(OsLayer, EventWaitTimesOut) {
    WscLock lock;
    WscEvent event;
    ASSERT_EQ(OsLockCreate(&lock), RES_SUCCESS);
    ASSERT_EQ(OsEventCreate(&event), RES_SUCCESS);
    OsLockAcquire(lock);
    uint64_t start = OsMonotonicMs();
    EXPECT_EQ(OsEventWait(event, lock, 1), RES_EVENT_TIMEOUT);
    // The wait of 1 is one second; the bound leaves 10 ms of slack below it.
    EXPECT_GE(OsMonotonicMs() - start, 990u);
    OsLockRelease(lock);
    OsEventDestroy(event);
    OsLockDestroy(lock);
}

TEST(OsLayer, UdpLoopback) {
    int rx = OsUdpOpen(), tx = OsUdpOpen();
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    ASSERT_EQ(OsUdpBind(rx, 0, INADDR_LOOPBACK), 1);
    struct sockaddr_in at;
    socklen_t alen = sizeof(at);
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&at), &alen), 0);

    const char msg[] = "hello relay";
    // sizeof counts the terminating NUL, so 12 bytes travel and the receive buffer can be compared
    // as a C string.
    EXPECT_EQ(OsUdpSendTo(tx, msg, sizeof(msg), &at), static_cast<int>(sizeof(msg)));
    char buf[64];
    struct sockaddr_in from;
    bool cut = true;
    ASSERT_EQ(OsUdpRecvFrom(rx, buf, sizeof(buf), &from, &cut), static_cast<int>(sizeof(msg)));
    EXPECT_FALSE(cut);
    EXPECT_STREQ(buf, msg);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);

    // A datagram longer than the buffer is reported as cut.
    EXPECT_EQ(OsUdpSendTo(tx, msg, sizeof(msg), &at), static_cast<int>(sizeof(msg)));
    EXPECT_EQ(OsUdpRecvFrom(rx, buf, 4, &from, &cut), 4);
    EXPECT_TRUE(cut);

    // A port held by a socket without address re-use cannot be bound again.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in any = at;
    // Keeps the loopback address but asks for a new port, since rx still holds the one in `at`.
    any.sin_port = 0;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    alen = sizeof(any);
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &alen);
    int other = OsUdpOpen();
    EXPECT_EQ(OsUdpBind(other, ntohs(any.sin_port), INADDR_LOOPBACK), -1);
    for (int fd : {rx, tx, holder, other}) OsSocketClose(fd);
}

// A fixed port is bound with address reuse; a port the kernel picks is not, so it is never
// one that a fixed-port socket with reuse holds, and nothing can be bound beside it.
TEST(OsLayer, UdpAddressReuseOnlyForAFixedPort) {
    auto reuse = [](int fd) {
        int on = -1;
        socklen_t len = sizeof(on);
        getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &len);
        return on;
    };
    int picked = OsUdpOpen();
    ASSERT_EQ(OsUdpBind(picked, 0, INADDR_LOOPBACK), 1);
    EXPECT_EQ(reuse(picked), 0);
    struct sockaddr_in at;
    socklen_t alen = sizeof(at);
    ASSERT_EQ(getsockname(picked, reinterpret_cast<sockaddr*>(&at), &alen), 0);
    const uint16 port = ntohs(at.sin_port);
    int beside = OsUdpOpen();
    EXPECT_EQ(OsUdpBind(beside, port, INADDR_LOOPBACK), -1);
    // Closed only after the refused bind, which needs the port held; the fixed bind below needs it
    // free.
    OsSocketClose(picked);

    // The port now free: bound as a fixed port, with reuse.
    int fixed = OsUdpOpen();
    ASSERT_EQ(OsUdpBind(fixed, port, INADDR_LOOPBACK), 1);
    EXPECT_NE(reuse(fixed), 0);
    for (int fd : {beside, fixed}) OsSocketClose(fd);
}
