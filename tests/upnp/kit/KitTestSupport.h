// Helpers for the kit's tests: a loop on its own thread, a waitable state, a private network.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "upnp/kit/EventLoop.h"

namespace kittest {

// An IPv4 socket address from its dotted text and a port.
inline struct sockaddr_in Ipv4(const char* address, uint16_t port) {
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address);
    return a;
}

// A socket of the type bound to address:port (port 0: one the kernel picks); -1 when the bind
// fails.
inline int BoundSocket(int type, const char* address, uint16_t port = 0) {
    const int fd = socket(AF_INET, type, 0);
    const struct sockaddr_in a = Ipv4(address, port);
    if (fd >= 0 && bind(fd, reinterpret_cast<const struct sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A TCP socket bound to 127.0.0.1 at a port the kernel picks, which goes to *port; -1 when the
// bind fails. Not listening yet: connects to it are refused until it listens.
inline int LoopbackTcpSocket(uint16_t* port) {
    const int fd = BoundSocket(SOCK_STREAM, "127.0.0.1");
    struct sockaddr_in a {};
    socklen_t length = sizeof a;
    if (fd >= 0) getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
}

// A loopback TCP socket listening with the given backlog, on a port of the system's choice.
inline int LoopbackListener(uint16_t* port, int backlog) {
    const int fd = LoopbackTcpSocket(port);
    if (fd >= 0) listen(fd, backlog);
    return fd;
}

// Waits until fd has something to read; false when end came first.
inline bool ReadableBefore(int fd, std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    struct pollfd p {
        fd, POLLIN, 0
    };
    return poll(&p, 1, static_cast<int>(left)) > 0;
}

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
    // Runs f on the loop's thread and waits until it has run. A loop that does not get to it
    // in time fails the test, and f is then never run: it may refer to the caller's frame.
    bool Run(std::function<void()> f) {
        struct SJob {
            std::function<void()> fn;
            CWaitable done;
            bool started = false;
            bool abandoned = false;
            bool ran = false;
        };
        auto job = std::make_shared<SJob>();
        job->fn = std::move(f);
        // The timer's reference keeps the record alive when the wait below gives up.
        auto* ref = new std::shared_ptr<SJob>(job);
        AddTimer(
            mp_loop->timerMonitor, ref, 0,
            [](void* d) {
                std::unique_ptr<std::shared_ptr<SJob>> r(static_cast<std::shared_ptr<SJob>*>(d));
                SJob* j = r->get();
                bool run = false;
                j->done.Update([&] { run = j->started = !j->abandoned; });
                if (run) j->fn();
                j->done.Update([j] { j->ran = true; });
            },
            [](void* d) { delete static_cast<std::shared_ptr<SJob>*>(d); });
        bool ran = job->done.WaitUntil([&] { return job->ran; }, 10000);
        if (!ran) {
            std::unique_lock<std::mutex> g(job->done.Mutex());
            job->abandoned = !job->started;
        }
        // Once started, f is under way on the loop's thread: its end is waited for.
        if (!ran && !job->abandoned) ran = job->done.WaitUntil([&] { return job->ran; }, 600000);
        if (!ran) ADD_FAILURE() << "the loop did not run a job within 10 s";
        return ran;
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
