// An event notification body: every value reported lies within what was decoded.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "upnp/controlpoint/WfaControlPoint.h"

namespace {

// Set before each parse, because OnWlan gets no other measure of the body it came from.
size_t g_size = 0;

void OnStatus(WfaCpService*, uint8_t) {}
void OnWlan(WfaCpService*, const uint8_t* bytes, int32_t length) {
    if (length < 0 || (length > 0 && bytes == nullptr) || size_t(length) > g_size) abort();
    // Volatile keeps the reads from being optimised away, so each reported byte is really touched
    // and a memory checker can notice a wrong length.
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    WfaCpEventHandlers = {OnStatus, OnStatus, OnWlan};
    g_size = size;
    std::vector<char> text(data, data + size);
    WfaCpParseEvent(text.data(), static_cast<int32_t>(size), nullptr);
    return 0;
}
