#pragma once
// The indications the daemon gives the wireless driver (session started, overlap, result):
// a driver-specific request on the WLAN interface, behind one small interface so tests and
// hosts without the driver stand in for it.
#include <atomic>

#include "inc/WscTypes.h"

enum : uint32 { DRIVER_INDICATION_COMMAND = 10 };

class CDriverRequest {
public:
    virtual ~CDriverRequest() = default;
    // Hands (a, b, c) to the driver of `ifName`; 0 when the request succeeded, -1 otherwise.
    virtual int Indicate(const char* ifName, uint32 a, uint32 b, uint8 c) = 0;
};

// SIOCDEVPRIVATE on an IPv4 datagram socket; the request block {command 10, a, b, pointer to
// the byte c} in host order, pointed at by the interface request's data. One socket serves
// every request of the object's life, opened on the first.
class CLinuxDriverRequest : public CDriverRequest {
public:
    CLinuxDriverRequest() = default;
    CLinuxDriverRequest(const CLinuxDriverRequest&) = delete;
    CLinuxDriverRequest& operator=(const CLinuxDriverRequest&) = delete;
    ~CLinuxDriverRequest() override;
    int Indicate(const char* ifName, uint32 a, uint32 b, uint8 c) override;

private:
    int Socket();
    std::atomic<int> m_sock{-1};
};

// The process's implementation: the Linux one unless a test put another in its place
// (before any thread that uses it starts). Returns the one it replaced.
CDriverRequest& PlatformDriverRequest();
CDriverRequest* SetPlatformDriverRequest(CDriverRequest* request);
