// The element bodies the WLAN relay reports and the SetSelectedRegistrar body: the first
// byte picks the reader, the rest is the body.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "mastercontrol/McElements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // A copy of exactly the body, so a read past its end is caught.
    std::vector<uint8> body(data + 1, data + size);
    const uint8* p = body.empty() ? nullptr : body.data();
    uint32 n = static_cast<uint32>(body.size());
    switch (data[0] % 4) {
        case 0: {
            NeighborRecord rec = {};
            McParseBeaconBody(p, n, &rec);
            break;
        }
        case 1:
            McParseProbeRequestBody(p, n);
            break;
        case 2:
            McParseProbeResponseBody(p, n);
            break;
        default: {
            SelectedRegistrarBody sr;
            McParseSelectedRegistrarBody(p, n, &sr);
            break;
        }
    }
    return 0;
}
