#pragma once
// The locks of the daemon: a mutex the thread-safety analysis knows and its scoped guard, and
// the guard of a semaphore of value 1 used as a lock (the UPnP kit's locks).
#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/ThreadAnnotations.h"

// libstdc++'s std::mutex carries no annotations; this one does. Not recursive.
class CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

    // A condition variable's wait: the mutex is released while it waits and held again when
    // it returns, so to the analysis it stays held.
    void Wait(std::condition_variable& cv) REQUIRES(this) {
        std::unique_lock<std::mutex> lk(m_mutex, std::adopt_lock);
        cv.wait(lk);
        lk.release();
    }
    void WaitFor(std::condition_variable& cv, std::chrono::milliseconds time) REQUIRES(this) {
        std::unique_lock<std::mutex> lk(m_mutex, std::adopt_lock);
        cv.wait_for(lk, time);
        lk.release();
    }

private:
    std::mutex m_mutex;
};

// Holds a CMutex for its scope.
class SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexLock() RELEASE() { m_mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_mutex;
};

// Takes a semaphore used as a lock. sem_wait ends early on a signal whatever SA_RESTART says;
// a caller that went on would then post a lock it never held, and let two holders in.
inline void SemLock(sem_t* sem) {
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}
inline void SemUnlock(sem_t* sem) {
    sem_post(sem);
}

// Holds a semaphore lock for its scope; Unlock and Lock let it go and take it again inside
// the scope (around a callback, say).
class CSemLock {
public:
    explicit CSemLock(sem_t* sem) : mp_sem(sem) { SemLock(mp_sem); }
    ~CSemLock() { Unlock(); }
    void Unlock() {
        if (m_held) SemUnlock(mp_sem);
        m_held = false;
    }
    void Lock() {
        if (!m_held) SemLock(mp_sem);
        m_held = true;
    }
    CSemLock(const CSemLock&) = delete;
    CSemLock& operator=(const CSemLock&) = delete;

private:
    sem_t* mp_sem;
    bool m_held = true;
};
