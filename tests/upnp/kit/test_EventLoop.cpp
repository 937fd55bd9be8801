#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "upnp/kit/EventLoop.h"

namespace {

// Records the order in which timer callbacks and destroy callbacks run.
struct CTrace {
    std::string log;
    TimerMonitor* monitor = nullptr;
};

struct CTag {
    CTrace* trace;
    char name;
    void* victim;  // data whose events this callback removes, or null
};

void OnFire(void* data) {
    CTag* tag = static_cast<CTag*>(data);
    tag->trace->log += tag->name;
    if (tag->victim) RemoveTimers(tag->trace->monitor, tag->victim);
}

void OnDrop(void* data) {
    CTag* tag = static_cast<CTag*>(data);
    tag->trace->log += '~';
    tag->trace->log += tag->name;
}

class KitTimers : public ::testing::Test {
protected:
    void SetUp() override {
        mp_loop = CreateEventLoop();
        m_trace.monitor = mp_loop->timerMonitor;
    }
    void TearDown() override {
        KitFreezeClock(0, 0);
        DestroyLoopObjects(mp_loop);
    }
    int32_t Fire() {
        int32_t timeout = 86400 * 1000;
        FireTimers(m_trace.monitor, nullptr, nullptr, nullptr, &timeout);
        return timeout;
    }
    void Add(CTag* tag, int32_t delay) { AddTimer(m_trace.monitor, tag, delay, OnFire, OnDrop); }

    EventLoop* mp_loop = nullptr;
    CTrace m_trace;
};

TEST_F(KitTimers, OrderDueStrictlyBeforeNowAndAcrossTheWrap) {
    const uint32_t start = 0xFFFFFFF0u;  // 16 ms before the 32-bit wrap
    KitFreezeClock(1, start);
    CTag a{&m_trace, 'a', nullptr}, b{&m_trace, 'b', nullptr}, c{&m_trace, 'c', nullptr},
        d{&m_trace, 'd', nullptr};
    Add(&a, 5);
    Add(&b, 5);   // same expiry as a: fires first
    Add(&c, 30);  // expiry lies past the wrap
    Add(&d, 0);   // due now: not yet
    EXPECT_EQ(Fire(), 0);
    EXPECT_EQ(m_trace.log, "");

    KitFreezeClock(1, start + 6);
    EXPECT_EQ(Fire(), 24);  // c is due at start + 30
    EXPECT_EQ(m_trace.log, "dba");

    KitFreezeClock(1, start + 30);
    EXPECT_EQ(Fire(), 0);
    EXPECT_EQ(m_trace.log, "dba");
    KitFreezeClock(1, start + 31);  // now 0x0000000F
    EXPECT_EQ(Fire(), 86400 * 1000);
    EXPECT_EQ(m_trace.log, "dbac");
}

TEST_F(KitTimers, RemovalInsideABatchAndStrayRemovals) {
    KitFreezeClock(1, 1000);
    CTag b{&m_trace, 'b', nullptr};
    CTag a{&m_trace, 'a', &b};
    Add(&b, 1);
    Add(&a, 0);  // earlier: fires first and removes b of the same batch
    KitFreezeClock(1, 1010);
    Fire();
    EXPECT_EQ(m_trace.log, "a~b");

    // A removal with nothing pending calls nothing and is forgotten after the next pass.
    m_trace.log.clear();
    CTag x{&m_trace, 'x', nullptr};
    RemoveTimers(m_trace.monitor, &x);
    EXPECT_EQ(m_trace.log, "");
    Fire();
    Add(&x, -5);
    Fire();
    EXPECT_EQ(m_trace.log, "x");

    // Pending events are removed with their destroy callbacks; flush drops the rest.
    m_trace.log.clear();
    Add(&x, 10);
    Add(&x, 20);
    Add(&b, 30);
    RemoveTimers(m_trace.monitor, &x);
    EXPECT_EQ(m_trace.log, "~x~x");
    FlushTimers(m_trace.monitor);
    EXPECT_EQ(m_trace.log, "~x~x~b");
}

// A loop object that counts its hooks.
struct CCounted {
    LoopObject hooks;
    std::atomic<int>* befores;
    std::atomic<int>* destroys;
};

void CountedBefore(void* o, fd_set*, fd_set*, fd_set*, int32_t*) {
    ++*static_cast<CCounted*>(o)->befores;
}
void CountedDestroy(void* o) {
    ++*static_cast<CCounted*>(o)->destroys;
}

CCounted* NewCounted(std::atomic<int>* befores, std::atomic<int>* destroys) {
    CCounted* o = static_cast<CCounted*>(calloc(1, sizeof(CCounted)));
    o->hooks.BeforeSelect = CountedBefore;
    o->hooks.Destroy = CountedDestroy;
    o->befores = befores;
    o->destroys = destroys;
    return o;
}

struct CSignal {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    void Raise() {
        std::lock_guard<std::mutex> g(m);
        ++count;
        cv.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return count >= n; });
    }
};

void RaiseSignal(void* data) {
    static_cast<CSignal*>(data)->Raise();
}
void DroppedSignal(void* data) {
    static_cast<CSignal*>(data)->Raise();
}

TEST(KitEventLoop, CrossThreadTimersAddRemoveAndStop) {
    EventLoop* loop = CreateEventLoop();
    WakeEventLoop(loop);  // not running: nothing happens
    std::atomic<int> befores{0}, destroys{0}, removedDestroys{0}, unused{0};
    CCounted* kept = NewCounted(&befores, &destroys);
    CCounted* removed = NewCounted(&unused, &removedDestroys);
    AddToEventLoop(loop, removed);
    std::thread runner([loop] { RunEventLoop(loop); });

    // The loop sits in a day-long select: a 0 ms event from here must wake it.
    CSignal fired;
    auto t0 = std::chrono::steady_clock::now();
    AddTimer(loop->timerMonitor, &fired, 0, RaiseSignal, nullptr);
    ASSERT_TRUE(fired.WaitFor(1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    SafeAddToEventLoop(loop, kept);
    SafeRemoveFromEventLoop(loop, removed);
    AddTimer(loop->timerMonitor, &fired, 0, RaiseSignal, nullptr);
    ASSERT_TRUE(fired.WaitFor(2));
    AddTimer(loop->timerMonitor, &fired, 0, RaiseSignal, nullptr);
    ASSERT_TRUE(fired.WaitFor(3));
    EXPECT_GT(befores.load(), 0);
    EXPECT_EQ(removedDestroys.load(), 1);

    // A pending event gets its destroy callback when the loop ends.
    CSignal dropped;
    AddTimer(loop->timerMonitor, &dropped, 3600 * 1000, RaiseSignal, DroppedSignal);
    StopEventLoop(loop);
    SafeRemoveFromEventLoop(loop, kept);  // after the stop: nothing scheduled
    runner.join();
    EXPECT_EQ(dropped.count, 1);
    EXPECT_EQ(destroys.load(), 1);
    // The record outlives the run: a late stop or wake is harmless.
    StopEventLoop(loop);
    WakeEventLoop(loop);
    DestroyEventLoop(loop);
}

}  // namespace
