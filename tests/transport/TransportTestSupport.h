#pragma once
// Small helpers for the transport tests: a sink for delivered messages and a fake relay, a UDP
// socket on a loopback address and a port of the system's choice.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inc/WscError.h"
#include "support/LocalSocket.h"
#include "transport/TransportBase.h"

// Collects what a transport or the router delivers; the callback frees each message.
struct MessageSink {
    struct Msg {
        uint32 type;
        std::vector<uint8> data;
        void* pointer;
        std::thread::id thread;  // the thread that passed it on
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Msg> messages;

    static uint32 Callback(void* message, void* cookie) {
        auto* sink = static_cast<MessageSink*>(cookie);
        auto* msg = static_cast<TransportMsg*>(message);
        const uint8* data = TransportMsgData(msg);
        {
            std::lock_guard<std::mutex> g(sink->lock);
            sink->messages.push_back({msg->type, std::vector<uint8>(data, data + msg->length),
                                      message, std::this_thread::get_id()});
        }
        sink->changed.notify_all();
        TransportMsgFree(message);
        return RES_SUCCESS;
    }

    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(5),
                                [&] { return messages.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return messages.size();
    }
    Msg At(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return messages.at(i);
    }
};

class CFakeRelay {
public:
    explicit CFakeRelay(const char* address = "127.0.0.1") : m_socket(SOCK_DGRAM, address) {}

    uint16 Port() const { return m_socket.Port(); }

    bool SendTo(uint16 port, const std::vector<uint8>& data) {
        struct sockaddr_in to = Addr("127.0.0.1", port);
        return sendto(m_socket.Fd(), data.data(), data.size(), 0,
                      reinterpret_cast<struct sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(data.size());
    }

    // The next datagram, or false after `ms` milliseconds of silence.
    bool Receive(std::vector<uint8>& out, int ms = 5000) {
        struct pollfd pfd = {m_socket.Fd(), POLLIN, 0};
        if (poll(&pfd, 1, ms) != 1) return false;
        uint8 buf[4096];
        ssize_t n = recv(m_socket.Fd(), buf, sizeof(buf), 0);
        if (n < 0) return false;
        out.assign(buf, buf + n);
        return true;
    }

private:
    static struct sockaddr_in Addr(const char* address, uint16 port) {
        struct sockaddr_in sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address, &sa.sin_addr);
        return sa;
    }

    CLocalSocket m_socket;
};
