#pragma once
// A socket of the test's own on a local address, on a port of the system's choice, so that
// tests running side by side never collide.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

class CLocalSocket {
public:
    // `type` is SOCK_DGRAM or SOCK_STREAM; Fd() is -1 when the socket cannot be had.
    explicit CLocalSocket(int type, const char* address = "127.0.0.1") {
        m_fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        struct sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        socklen_t len = sizeof sa;
        if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
            bind(m_fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
            getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        m_port = ntohs(sa.sin_port);
    }
    ~CLocalSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    CLocalSocket(const CLocalSocket&) = delete;
    CLocalSocket& operator=(const CLocalSocket&) = delete;

    int Fd() const { return m_fd; }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};
