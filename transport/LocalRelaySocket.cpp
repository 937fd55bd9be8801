#include "transport/LocalRelaySocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "common/OsLayer.h"

int LocalRelaySocketOpen(uint16 port, uint16* boundPort) {
    int s = OsUdpOpen();
    if (s < 0) return -1;
    struct sockaddr_in local;
    socklen_t len = sizeof(local);
    if (OsUdpBind(s, port, INADDR_LOOPBACK) < 0 ||
        getsockname(s, reinterpret_cast<struct sockaddr*>(&local), &len) != 0) {
        OsSocketClose(s);
        return -1;
    }
    *boundPort = ntohs(local.sin_port);
    return s;
}

struct sockaddr_in LocalRelayAddress(uint16 port) {
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

int LocalRelayReceive(int sock, uint8* buffer, uint32 cap, uint16* fromPort, bool* truncated) {
    for (;;) {
        struct sockaddr_in from;
        int n = OsUdpRecvFrom(sock, buffer, cap, &from, truncated);
        if (n < 0) return -1;
        if (from.sin_family != AF_INET || ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK) continue;
        *fromPort = ntohs(from.sin_port);
        return n;
    }
}
