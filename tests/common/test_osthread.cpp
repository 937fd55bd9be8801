#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "common/OsLayer.h"
#include "common/OsThread.h"
#include "inc/WscError.h"

namespace {
// The stack the calling thread really has, as the C library reports it.
size_t OwnStackBytes() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

void* ReportStack(void* arg) {
    *static_cast<size_t*>(arg) = OwnStackBytes();
    return nullptr;
}

// The size asked for, not the default of several MiB; a page or two of rounding is allowed.
void ExpectStackOf(size_t seen, size_t asked) {
    EXPECT_GE(seen, OsStackBytes(asked));
    EXPECT_LT(seen, OsStackBytes(asked) + 64 * 1024);
}
}  // namespace

TEST(OsThread, BothWaysOfStartingAThreadGiveTheStackAskedFor) {
    for (size_t asked : {kOsStackSmall, kOsStackLarge, size_t{1}}) {
        SCOPED_TRACE(asked);
        size_t seen = 0;
        WscThread t = 0;
        ASSERT_EQ(OsThreadCreate(&t, ReportStack, &seen, asked), RES_SUCCESS);
        OsThreadJoin(t);
        ExpectStackOf(seen, asked);

        seen = 0;
        COsThread wrapped(asked, [&seen] { seen = OwnStackBytes(); });
        wrapped.join();
        ExpectStackOf(seen, asked);
    }
}

namespace {
struct Counter {
    std::atomic<int> total{0};
    void Add(int n, std::unique_ptr<int> extra) { total += n + *extra; }
};
}  // namespace

TEST(OsThread, OwnsItsThreadAsStdThreadDoes) {
    Counter c;
    // A member function, its object and arguments, one of them move-only.
    COsThread a(kOsStackSmall, &Counter::Add, &c, 2, std::make_unique<int>(3));
    EXPECT_TRUE(a.joinable());

    COsThread b(std::move(a));
    EXPECT_FALSE(a.joinable());
    EXPECT_TRUE(b.joinable());
    b.join();
    EXPECT_FALSE(b.joinable());
    EXPECT_EQ(c.total.load(), 5);

    // Move-assigning into an ended one, then the errors std::thread reports.
    b = COsThread(kOsStackSmall, [&c] { c.total += 10; });
    b.join();
    EXPECT_EQ(c.total.load(), 15);
    EXPECT_THROW(b.join(), std::system_error);
    EXPECT_THROW(b.detach(), std::system_error);

    // Joining itself is refused, not a deadlock.
    std::atomic<bool> ready{false}, tried{false}, threw{false};
    COsThread self;
    self = COsThread(kOsStackSmall, [&] {
        while (!ready) OsSleepMs(1);
        try {
            self.join();
        } catch (const std::system_error& e) {
            threw = e.code() == std::errc::resource_deadlock_would_occur;
        }
        tried = true;
    });
    ready = true;
    while (!tried) OsSleepMs(1);
    self.join();
    EXPECT_TRUE(threw.load());
}

TEST(OsThread, ADetachedThreadRunsOnWithoutItsOwner) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        COsThread t(kOsStackSmall, [done] { *done = true; });
        t.detach();
        EXPECT_FALSE(t.joinable());
    }  // destroying a detached one is fine
    for (int i = 0; i < 5000 && !*done; i++) OsSleepMs(1);
    EXPECT_TRUE(done->load());
}
