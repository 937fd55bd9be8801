// One SSDP datagram through the device's M-SEARCH checks, as received from the network.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WfaDeviceStack* device = fuzzdev::Device();
    WfaDeviceReadMSearch(device, reinterpret_cast<const char*>(data), static_cast<int32_t>(size),
                         htonl(INADDR_LOOPBACK), 40000);
    // The delayed answers wait in the timers; their records go with them.
    FlushTimers(device->monitor);
    device->pendingSearches = 0;
    return 0;
}
