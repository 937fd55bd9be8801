// SOAP answers: faults and the out-arguments of every action that has one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "upnp/controlpoint/WfaControlPoint.h"

// Runs one answer through the fault reader and the out-argument reader; the first byte picks the
// action, and inconsistent results abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const WfaActionIndex action = static_cast<WfaActionIndex>(data[0] % kWfaActionCount);
    std::vector<char> text(data + 1, data + size);
    // The second reader gets untouched bytes, whatever the first wrote into its buffer.
    std::vector<char> copy = text;
    WfaCpReadFault(text.data(), static_cast<int32_t>(text.size()));
    uint8_t* out = nullptr;
    int32_t length = 0;
    const int32_t r =
        WfaCpReadOutArgument(copy.data(), static_cast<int32_t>(copy.size()), action, &out, &length);
    if (r == 0 && (length < 0 || size_t(length) > size)) abort();
    // A failed read must leave nothing to free.
    if (r != 0 && out != nullptr) abort();
    free(out);
    return 0;
}
