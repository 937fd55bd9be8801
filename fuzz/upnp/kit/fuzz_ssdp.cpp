// One SSDP datagram through the search client's checks, as received from the network.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upnp/kit/Ssdp.h"

namespace {

void OnResult(SsdpSearcher*, char* usn, int, char* location, int32_t, int, uint32_t, void*) {
    // Touch the texts so that a bad pointer shows.
    volatile size_t n = strlen(usn) + (location ? strlen(location) : 0);
    (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kSsdpDatagramSize)) return 0;
    static char target[] = "urn:schemas-wifialliance-org:device:WFADevice:1";
    SsdpSearcher s;
    memset(&s, 0, sizeof s);
    s.target = target;
    s.targetLength = static_cast<int32_t>(strlen(target));
    s.typePrefixLength = s.targetLength - 1;
    s.version = 1;
    s.OnSearchResult = OnResult;
    char* buffer = static_cast<char*>(malloc(size + 1));
    if (size) memcpy(buffer, data, size);
    SsdpHandleDatagram(&s, buffer, static_cast<int32_t>(size), inet_addr("127.0.1.1"));
    free(buffer);
    return 0;
}
