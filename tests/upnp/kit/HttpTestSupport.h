// Helpers for the kit's HTTP tests: a virtual clock for the loop's timers, a blocking test
// peer on loopback, and running an outside program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "KitTestSupport.h"
#include "upnp/kit/EventLoop.h"

namespace kithttp {

// Loop time that runs with real time, one millisecond a millisecond, and can jump ahead, so
// that long time-outs pass without waiting for them.
class CVirtualClock {
public:
    CVirtualClock() : m_now(1000000) {
        KitFreezeClock(1, m_now);
        m_thread = std::thread([this] {
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Advance(1, nullptr);
            }
        });
    }
    ~CVirtualClock() {
        m_stop = true;
        m_thread.join();
        KitFreezeClock(0, 0);
    }
    void Advance(uint32_t ms, EventLoop* loop) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_now += ms;
            KitFreezeClock(1, m_now);
        }
        if (loop) WakeEventLoop(loop);
    }

private:
    std::mutex m_mutex;
    uint32_t m_now;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A blocking TCP peer on 127.0.0.1.
class CPeer {
public:
    explicit CPeer(uint16_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to = kittest::Ipv4("127.0.0.1", port);
        m_connected = connect(m_fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) == 0;
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~CPeer() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Connected() const { return m_connected; }
    void Send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    // Reads until want is in what arrived, the peer closes, or ms pass.
    std::string ReadUntil(const std::string& want, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_in.find(want) == std::string::npos && !m_closed) {
            if (!kittest::ReadableBefore(m_fd, end)) break;
            char buf[4096];
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            m_in.append(buf, size_t(n));
        }
        return m_in;
    }
    // True when the server closed the connection within ms.
    bool ClosedWithin(int ms) {
        ReadUntil(std::string("\x01\x02never", 7), ms);
        return m_closed;
    }
    std::string& Received() { return m_in; }
    void Close() {
        close(m_fd);
        m_fd = -1;
    }
    // Closes with a reset instead of an orderly close.
    void Reset() {
        struct linger l {
            1, 0
        };
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_in;
};

// Runs a shell command and returns its standard output.
inline std::string RunProgram(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool HaveProgram(const char* name) {
    return RunProgram(std::string("command -v ") + name + " >/dev/null 2>&1 && echo yes") ==
           "yes\n";
}

}  // namespace kithttp
