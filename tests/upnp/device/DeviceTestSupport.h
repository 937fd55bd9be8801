// Helpers for the device's tests: a private network with one veth interface, a device on a
// loop thread, one-shot HTTP exchanges, and a receiver of event notifications.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/TestDurations.h"
#include "upnp/device/WfaDevice.h"
#include "upnp/kit/HttpTestSupport.h"
#include "upnp/kit/KitTestSupport.h"

namespace devtest {

// The private network's one interface besides loopback.
const char kVethSetup[] =
    "ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
    "ip link set v0 up && ip link set v1 up";
const char kVethAddress[] = "10.77.0.1";
// The same with a second interface.
const char kTwoVethSetup[] =
    "ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
    "ip link set v0 up && ip link set v1 up && "
    "ip link add v2 type veth peer name v3 && ip addr add 10.78.0.1/24 dev v2 && "
    "ip link set v2 up && ip link set v3 up";
const char kSecondVethAddress[] = "10.78.0.1";

// Runs body (gtest assertions allowed) in a forked child inside a private network namespace;
// the test fails when the body did. Skips when namespaces are not available.
#define DEVTEST_IN_PRIVATE_NET(setup, ...)                                      \
    do {                                                                        \
        const int rc_ = kittest::RunInNetNamespace(setup, [&]() -> int {        \
            (__VA_ARGS__)();                                                    \
            return ::testing::Test::HasFailure() ? 1 : 0;                       \
        });                                                                     \
        if (rc_ == -1) GTEST_SKIP() << "needs root for a network namespace";    \
        ASSERT_EQ(rc_, 0) << "the test body failed inside the private network"; \
    } while (0)

// A monotonic clock the tests move by hand.
inline std::atomic<uint64_t>& FakeNow() {
    static std::atomic<uint64_t> now{1000000};
    return now;
}
inline uint64_t FakeNowMs() {
    return FakeNow().load();
}

// A device on a loop thread.
class CDevice {
public:
    // Short durations, and subscriptions that expire on the clock the test moves.
    explicit CDevice(int32_t cycle = 1800)
        : m_durations{{Duration::UpnpDeviceSecond, 20},
                      {Duration::SsdpFirstNoticeSpread, 20},
                      {Duration::SsdpNoticeSpread, 20},
                      {Duration::SsdpSecondBurst, 150}} {
        WfaDeviceSetTestClock(FakeNowMs);
        // Built before the loop runs, so no other thread sees it half made.
        mp_device = WfaDeviceCreate(m_loop.Loop(), "WFADevice",
                                    "08090a2c-1e43-b58f-2511-5eeba2a30bfa", "0000001", cycle, 0);
        m_loop.Start();
        // The listen socket listens from the loop's first pass on.
        m_loop.Run([] {});
        m_loop.Run([] {});
    }
    ~CDevice() {
        m_loop.Stop();
        WfaDeviceSetTestClock(nullptr);
    }
    WfaDeviceStack* Device() { return mp_device; }
    uint16_t Port() { return mp_device->httpPort; }
    kittest::CLoopThread& Loop() { return m_loop; }

private:
    CTestDurations m_durations;  // outlives the loop
    kittest::CLoopThread m_loop;
    WfaDeviceStack* mp_device = nullptr;
};

// Reads one whole HTTP response (Content-Length, chunked, or until close) from peer.
inline std::string ReadResponse(kithttp::CPeer& peer, int ms = 3000) {
    std::string& in = peer.Received();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = in.substr(0, end);
            for (char& c : head) c = static_cast<char>(tolower(c));
            const size_t cl = head.find("content-length:");
            if (cl != std::string::npos) {
                const size_t want = end + 4 + std::stoul(head.substr(cl + 15));
                if (in.size() >= want) return in.substr(0, want);
            } else if (head.find("chunked") != std::string::npos) {
                const size_t last = in.find("\r\n0\r\n\r\n", end);
                if (last != std::string::npos) return in.substr(0, last + 7);
            }
        }
        const size_t before = in.size();
        peer.ReadUntil(std::string("\x01never", 6), 50);
        if (in.size() == before && peer.ClosedWithin(0)) break;
    }
    return in;
}

// One request on a fresh connection to 127.0.0.1:port; the whole response.
inline std::string Exchange(uint16_t port, const std::string& request) {
    kithttp::CPeer peer(port);
    if (!peer.Connected()) return "";
    peer.Send(request);
    return ReadResponse(peer);
}

inline std::string SoapRequest(const std::string& action, const std::string& arguments,
                               const std::string& soapAction = "") {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><u:" +
        action + " xmlns:u=\"" + kWfaServiceType + "\">" + arguments + "</u:" + action +
        "></s:Body></s:Envelope>";
    const std::string header =
        soapAction.empty() ? std::string("\"") + kWfaServiceType + "#" + action + "\"" : soapAction;
    return "POST /WFAWLANConfig/control HTTP/1.1\r\nHOST: 127.0.0.1\r\nSOAPACTION: " + header +
           "\r\nCONTENT-TYPE: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Text between <tag> and </tag>, or "" when absent.
inline std::string Between(const std::string& text, const std::string& tag) {
    const size_t a = text.find("<" + tag + ">");
    if (a == std::string::npos) return "";
    const size_t start = a + tag.size() + 2;
    const size_t b = text.find("</" + tag + ">", start);
    return b == std::string::npos ? "" : text.substr(start, b - start);
}

// Accepts event notifications on 127.0.0.1 and answers each with 200 (or drops them).
class CNotifyReceiver {
public:
    explicit CNotifyReceiver(uint16_t port = 0, bool answer = true,
                             const char* address = "127.0.0.1")
        : m_answer(answer) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in a = kittest::Ipv4(address, port);
        bind(m_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        listen(m_fd, 8);
        m_thread = std::thread([this] { Run(); });
    }
    ~CNotifyReceiver() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    // Waits until count notifications arrived; returns what arrived.
    std::vector<std::string> WaitFor(size_t count, int ms = 5000) {
        m_state.WaitUntil([&] { return m_requests.size() >= count; }, ms);
        std::lock_guard<std::mutex> g(m_state.Mutex());
        return m_requests;
    }

private:
    void Run() {
        std::vector<int> clients;
        std::vector<std::string> buffers;
        while (!m_stop) {
            std::vector<struct pollfd> fds;
            fds.push_back({m_fd, POLLIN, 0});
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            // A client accepted now is polled from the next round on.
            const size_t polled = clients.size();
            if (fds[0].revents & POLLIN) {
                int c = accept(m_fd, nullptr, nullptr);
                if (c >= 0) {
                    clients.push_back(c);
                    buffers.emplace_back();
                }
            }
            for (size_t i = 0; i < polled; ++i) {
                if (!(fds[i + 1].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = recv(clients[i], buf, sizeof buf, 0);
                if (n <= 0) {
                    close(clients[i]);
                    clients[i] = -1;
                    continue;
                }
                buffers[i].append(buf, size_t(n));
                TakeRequests(clients[i], buffers[i]);
                if (!m_answer) {
                    close(clients[i]);
                    clients[i] = -1;
                }
            }
            for (size_t i = clients.size(); i-- > 0;)
                if (clients[i] == -1) {
                    clients.erase(clients.begin() + long(i));
                    buffers.erase(buffers.begin() + long(i));
                }
        }
        for (int c : clients) close(c);
    }
    void TakeRequests(int client, std::string& in) {
        for (;;) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) return;
            const size_t cl = in.find("Content-Length: ");
            size_t length = 0;
            if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
            if (in.size() < end + 4 + length) return;
            std::string request = in.substr(0, end + 4 + length);
            in.erase(0, end + 4 + length);
            if (m_answer) {
                static const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
            }
            m_state.Update([&] { m_requests.push_back(request); });
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    bool m_answer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    kittest::CWaitable m_state;
    std::vector<std::string> m_requests;
};

// One request from the given source address (any of 127/8) to 127.0.0.1:port; the response
// up to its empty line (the answers read this way have no body).
inline std::string ExchangeFrom(const char* source, uint16_t port, const std::string& request) {
    const int fd = kittest::BoundSocket(SOCK_STREAM, source);
    struct sockaddr_in to = kittest::Ipv4("127.0.0.1", port);
    std::string in;
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            struct pollfd p {
                fd, POLLIN, 0
            };
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, size_t(n));
        }
    }
    close(fd);
    return in;
}

inline std::string Subscribe(uint16_t port, const std::string& callback,
                             const std::string& extra = "") {
    return Exchange(port,
                    "SUBSCRIBE /WFAWLANConfig/event HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: " +
                        callback + "\r\nNT: upnp:event\r\n" + extra + "Content-Length: 0\r\n\r\n");
}

// The value of a header line in a response, "" when absent.
inline std::string HeaderValue(const std::string& response, const std::string& name) {
    const size_t a = response.find("\r\n" + name + ": ");
    if (a == std::string::npos) return "";
    const size_t start = a + name.size() + 4;
    return response.substr(start, response.find("\r\n", start) - start);
}

}  // namespace devtest
