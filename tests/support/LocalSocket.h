#pragma once
// A socket of the test's own on a local address, on a port of the system's choice, so that
// tests running side by side never collide.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound to `address`; its port goes to `port`.
// -1 when it cannot be had.
inline int BindLocalSocket(int type, uint16_t& port, const char* address = "127.0.0.1") {
    port = 0;
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}
