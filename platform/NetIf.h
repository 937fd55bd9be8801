#pragma once
// The network interface requests the daemon makes (today only the hardware address), behind
// one small interface so tests and machines without the interface can stand in for them.
#include "inc/WscTypes.h"

enum : int {
    NETIF_OK = 0,
    NETIF_NO_SOCKET = -1,  // no socket could be had for the request
    // A positive value is the errno of the failed request.
};

class CNetIf {
public:
    virtual ~CNetIf() = default;
    // The 6-byte hardware address of `ifName`: NETIF_OK, NETIF_NO_SOCKET, or an errno.
    virtual int GetHwAddr(const char* ifName, uint8 mac[6]) = 0;
};

// SIOCGIFHWADDR over a UDP socket.
class CLinuxNetIf : public CNetIf {
public:
    int GetHwAddr(const char* ifName, uint8 mac[6]) override;
};

// The process's implementation: the Linux one unless a test put another in its place
// (before any thread that uses it starts). Returns the one it replaced.
CNetIf& PlatformNetIf();
CNetIf* SetPlatformNetIf(CNetIf* netIf);
