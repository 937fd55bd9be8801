#include "platform/NetIf.h"

#include <errno.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/PlatformSlot.h"

namespace {
CLinuxNetIf s_linuxNetIf;
CPlatformSlot<CNetIf> s_netIf(&s_linuxNetIf);
}  // namespace

int CLinuxNetIf::GetHwAddr(const char* ifName, uint8 mac[6]) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return NETIF_NO_SOCKET;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, ifName, IFNAMSIZ - 1);
    int rc = ioctl(sock, SIOCGIFHWADDR, &ifr);
    int err = errno;
    close(sock);
    if (rc < 0) return err > 0 ? err : EIO;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return NETIF_OK;
}

CNetIf& PlatformNetIf() {
    return s_netIf.Get();
}

CNetIf* SetPlatformNetIf(CNetIf* netIf) {
    return s_netIf.Set(netIf);
}
