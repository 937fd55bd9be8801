#include "platform/DriverRequest.h"

#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/PlatformSlot.h"

namespace {

// The driver's request block: its layout is the driver's, with a pointer in it.
struct DriverIndicationBlock {
    uint32 command;
    uint32 a;
    uint32 b;
    uint8* c;
};

CLinuxDriverRequest s_linuxRequest;
CPlatformSlot<CDriverRequest> s_request(&s_linuxRequest);

}  // namespace

CLinuxDriverRequest::~CLinuxDriverRequest() {
    int sock = m_sock.exchange(-1);
    if (sock >= 0) close(sock);
}

int CLinuxDriverRequest::Socket() {
    int sock = m_sock.load();
    if (sock >= 0) return sock;
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        fprintf(stderr, "Cannot open socket: %s\n", strerror(errno));
        return -1;
    }
    // Two first requests at once: the one that lost keeps the winner's socket.
    int none = -1;
    if (!m_sock.compare_exchange_strong(none, sock)) {
        close(sock);
        return none;
    }
    return sock;
}

int CLinuxDriverRequest::Indicate(const char* ifName, uint32 a, uint32 b, uint8 c) {
    int sock = Socket();
    if (sock < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, ifName, IFNAMSIZ - 1);
    uint8 value = c;
    DriverIndicationBlock block = {DRIVER_INDICATION_COMMAND, a, b, &value};
    ifr.ifr_data = reinterpret_cast<char*>(&block);
    int rc = ioctl(sock, SIOCDEVPRIVATE, &ifr);
    return rc < 0 ? -1 : 0;
}

CDriverRequest& PlatformDriverRequest() {
    return s_request.Get();
}

CDriverRequest* SetPlatformDriverRequest(CDriverRequest* request) {
    return s_request.Set(request);
}
