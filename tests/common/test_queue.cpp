/*
 * Checks the message queue through init, enqueue, timed dequeue and deinit, both in one thread and
 * with producers running beside it. Items are raw pointers that travel with a deleter: stack
 * variables go in with a null one, and a counting one shows what Deinit releases. An item of the
 * MC kind lands in the global g_mc_q even when another queue is asked, so that test has to init
 * and deinit the shared queue as well.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "inc/WscQueue.h"

namespace {
// The deleter receives nothing but the item, so the count is a global, and a test has to set it to
// 0 before it relies on it.
int g_deleted = 0;
void CountingDeleter(void* p) {
    g_deleted++;
    delete static_cast<int*>(p);
}
}  // namespace

TEST(Queue, FifoOrderAndNullSize) {
    CWscQueue q;
    ASSERT_EQ(q.Init(), RES_SUCCESS);
    EXPECT_EQ(q.Init(), RES_QUEUE_STATE);
    int a, b, c;
    for (int* p : {&a, &b, &c}) ASSERT_EQ(q.Enqueue(4, QUEUE_KIND_UI, p, nullptr), RES_SUCCESS);
    void* out = nullptr;
    uint32 size = 0;
    EXPECT_EQ(q.Dequeue(&size, QUEUE_KIND_UI, 1, &out), RES_SUCCESS);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(size, 4u);
    // The size pointer may be null when the length is not wanted; the out pointer may not, as the
    // refused call below shows.
    EXPECT_EQ(q.Dequeue(nullptr, QUEUE_KIND_UI, 1, &out), RES_SUCCESS);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(q.Dequeue(nullptr, QUEUE_KIND_UI, 1, nullptr), RES_QUEUE_STATE);  // nothing taken
    EXPECT_EQ(q.Dequeue(nullptr, QUEUE_KIND_UI, 1, &out), RES_SUCCESS);
    EXPECT_EQ(out, &c);
    EXPECT_EQ(q.Deinit(), RES_SUCCESS);
}

TEST(Queue, TimeoutAndWakeUp) {
    CWscQueue q;
    ASSERT_EQ(q.Init(), RES_SUCCESS);
    void* out = nullptr;
    uint64_t start = OsMonotonicMs();
    EXPECT_EQ(q.Dequeue(nullptr, QUEUE_KIND_SM, 1, &out), RES_QUEUE_TIMEOUT);
    EXPECT_GE(OsMonotonicMs() - start, 990u);

    int x;
    std::thread producer([&] {
        // The delay gives the consumer time to block first, so the item has to wake it well before
        // its 10 seconds are over.
        OsSleepMs(50);
        q.Enqueue(0, QUEUE_KIND_SM, &x, nullptr);
    });
    start = OsMonotonicMs();
    EXPECT_EQ(q.Dequeue(nullptr, QUEUE_KIND_SM, 10, &out), RES_SUCCESS);
    EXPECT_LT(OsMonotonicMs() - start, 5000u);
    EXPECT_EQ(out, &x);
    producer.join();
    q.Deinit();
}

TEST(Queue, KindThreeAlwaysMeansTheMcQueue) {
    CWscQueue q;
    ASSERT_EQ(q.Init(), RES_SUCCESS);
    int x;
    EXPECT_EQ(q.Enqueue(0, QUEUE_KIND_MC, &x, nullptr), RES_QUEUE_STATE);  // g_mc_q not ready
    ASSERT_EQ(g_mc_q.Init(), RES_SUCCESS);
    EXPECT_EQ(q.Enqueue(0, QUEUE_KIND_MC, &x, nullptr), RES_SUCCESS);
    void* out = nullptr;
    EXPECT_EQ(q.Dequeue(nullptr, QUEUE_KIND_UI, 1, &out), RES_QUEUE_TIMEOUT);  // not on q
    EXPECT_EQ(g_mc_q.Dequeue(nullptr, QUEUE_KIND_MC, 1, &out), RES_SUCCESS);
    EXPECT_EQ(out, &x);
    EXPECT_EQ(g_mc_q.Deinit(), RES_SUCCESS);
    q.Deinit();
}

TEST(Queue, DeinitFreesQueuedDataWithItsDeleter) {
    CWscQueue q;
    ASSERT_EQ(q.Init(), RES_SUCCESS);
    g_deleted = 0;
    for (int i = 0; i < 3; i++) q.Enqueue(4, QUEUE_KIND_APP, new int(i), CountingDeleter);
    q.Enqueue(16, QUEUE_KIND_APP, new uint8[16]);  // default deleter: a byte block
    EXPECT_EQ(q.Deinit(), RES_SUCCESS);
    // The byte block goes through the default deleter, so just the three ints are counted.
    EXPECT_EQ(g_deleted, 3);
    EXPECT_EQ(q.Deinit(), RES_QUEUE_STATE);
    int x;
    EXPECT_EQ(q.Enqueue(0, QUEUE_KIND_APP, &x, nullptr), RES_QUEUE_STATE);
    ASSERT_EQ(q.Init(), RES_SUCCESS);
    void* out = nullptr;
    // Init brings the queue back empty: a timeout here means no item survived the Deinit.
    EXPECT_EQ(q.DequeueMs(nullptr, QUEUE_KIND_APP, 20, &out), RES_QUEUE_TIMEOUT);
    q.Deinit();
}

// Producers racing the consumer's Deinit meet a cleared flag, never a destroyed lock.
TEST(Queue, EnqueueRacingDeinit) {
    for (int round = 0; round < 20; round++) {
        CWscQueue q;
        q.Init();
        std::thread producers[3];
        for (auto& t : producers)
            t = std::thread([&] {
                for (int i = 0; i < 200; i++) {
                    auto* p = new uint8[1];
                    // Ownership passes to the queue only on success; after a refusal the producer
                    // still has to free its block.
                    if (q.Enqueue(1, QUEUE_KIND_ROUTER, p) != RES_SUCCESS) delete[] p;
                }
            });
        OsSleepMs(1);
        q.Deinit();
        // The producers use q by reference, so they must end before it is destroyed at the end of
        // the round.
        for (auto& t : producers) t.join();
    }
}
