// The semaphore lock under signals: sem_wait ends early on a signal (SA_RESTART or not), and
// a holder that went on would post a lock it never took.
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cstring>

#include "common/Locks.h"
#include "common/OsLayer.h"

namespace {

std::atomic<int> g_signalsTaken{0};

void CountSignal(int) {
    g_signalsTaken++;
}

struct Waiter {
    sem_t* sem;
    std::atomic<bool> entered{false};
    std::atomic<bool> held{false};
};

void* TakeAndRelease(void* arg) {
    auto* w = static_cast<Waiter*>(arg);
    w->entered = true;
    {
        CSemLock lock(w->sem);
        w->held = true;
    }
    return nullptr;
}

TEST(SemLock, SignalsWhileWaitingDoNotLetTheWaiterIn) {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = CountSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: each signal ends the wait with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    sem_t sem;
    ASSERT_EQ(sem_init(&sem, 0, 0), 0);  // held by the test
    Waiter w;
    w.sem = &sem;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, TakeAndRelease, &w), 0);
    while (!w.entered) OsSleepMs(1);

    // Several signals, one at a time: most land while the waiter is blocked in sem_wait.
    g_signalsTaken = 0;
    for (int i = 1; i <= 20 && !w.held; i++) {
        ASSERT_EQ(pthread_kill(thread, SIGUSR1), 0);
        for (int ms = 0; ms < 2000 && g_signalsTaken < i && !w.held; ms++) OsSleepMs(1);
        OsSleepMs(2);
    }
    EXPECT_FALSE(w.held) << "let in by a signal";

    sem_post(&sem);  // now the waiter takes it, and gives it back once
    pthread_join(thread, nullptr);
    EXPECT_TRUE(w.held);
    int value = -1;
    sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 1) << "a waiter let in by a signal posts a lock it never took";
    sem_destroy(&sem);
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(SemLock, UnlockAndLockInsideTheScope) {
    sem_t sem;
    ASSERT_EQ(sem_init(&sem, 0, 1), 0);
    int value = -1;
    {
        CSemLock lock(&sem);
        sem_getvalue(&sem, &value);
        EXPECT_EQ(value, 0);
        lock.Unlock();
        lock.Unlock();  // a second release lets nothing more in
        sem_getvalue(&sem, &value);
        EXPECT_EQ(value, 1);
        lock.Lock();
        sem_getvalue(&sem, &value);
        EXPECT_EQ(value, 0);
    }
    sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 1);
    {
        CSemLock lock(&sem);
        lock.Unlock();
    }  // released inside the scope: the end does not post again
    sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 1);
    sem_destroy(&sem);
}

}  // namespace
