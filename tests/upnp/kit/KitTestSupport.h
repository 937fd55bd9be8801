// Helpers for the kit's tests: a loop on its own thread, a waitable state, a private network.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "upnp/kit/EventLoop.h"

namespace kittest {

// Guards what the loop's callbacks record; the test thread waits on it.
class CWaitable {
public:
    template <class F>
    void Update(F f) {
        std::lock_guard<std::mutex> g(m_mutex);
        f();
        m_cv.notify_all();
    }
    template <class P>
    bool WaitUntil(P pred, int ms = 5000) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), pred);
    }
    std::mutex& Mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// Runs a kit loop on a thread of its own.
class CLoopThread {
public:
    CLoopThread() : mp_loop(CreateEventLoop()) {}
    ~CLoopThread() { Stop(); }
    EventLoop* Loop() { return mp_loop; }
    void Start() {
        m_thread = std::thread([this] { RunEventLoop(mp_loop); });
    }
    // Runs f on the loop's thread and waits until it has run.
    void Run(std::function<void()> f) {
        struct SJob {
            std::function<void()> fn;
            CWaitable done;
            bool ran = false;
        } job;
        job.fn = std::move(f);
        AddTimer(
            mp_loop->timerMonitor, &job, 0,
            [](void* d) {
                SJob* j = static_cast<SJob*>(d);
                j->fn();
                j->done.Update([j] { j->ran = true; });
            },
            nullptr);
        job.done.WaitUntil([&] { return job.ran; }, 10000);
    }
    void Stop() {
        if (!mp_loop) return;
        StopEventLoop(mp_loop);
        if (m_thread.joinable()) {
            m_thread.join();
            DestroyEventLoop(mp_loop);
        } else {
            DestroyLoopObjects(mp_loop);
        }
        mp_loop = nullptr;
    }

private:
    EventLoop* mp_loop;
    std::thread m_thread;
};

// Runs body in a forked child inside a fresh network namespace with loopback up; returns the
// child's exit status, or -1 when namespaces are not available (not root).
inline int RunInNetNamespace(const char* setup, std::function<int()> body) {
    if (geteuid() != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(100);
        if (system("ip link set lo up") != 0) _exit(101);
        if (setup && *setup && system(setup) != 0) _exit(102);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 200 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace kittest
