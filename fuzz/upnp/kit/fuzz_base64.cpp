// Base64 decode of any text, and encode-decode identity of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upnp/kit/Codecs.h"

// Decodes the input as text, then encodes the same bytes and aborts unless decoding that restores
// them exactly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    unsigned char* decoded = nullptr;
    Base64Decode(reinterpret_cast<const char*>(data), static_cast<int>(size), &decoded);
    std::free(decoded);
    char* text = nullptr;
    const int n = Base64Encode(data, static_cast<int>(size), &text);
    unsigned char* back = nullptr;
    const int m = Base64Decode(text, n, &back);
    // Empty input must give length 0; memcmp is skipped then, as back may be null.
    if (m != static_cast<int>(size) || (size > 0 && std::memcmp(back, data, size) != 0)) abort();
    std::free(text);
    std::free(back);
    return 0;
}
