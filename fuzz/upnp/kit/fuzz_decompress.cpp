// The stored-text decompressor on any input; the first two bytes choose the expanded length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upnp/kit/Decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const int expanded = (data[0] << 8) | data[1];
    char* out = DecompressText(data + 2, static_cast<int>(size - 2), expanded);
    std::free(out);
    // Whatever the encoder writes must expand back.
    unsigned char* packed = nullptr;
    const int n =
        CompressText(reinterpret_cast<const char*>(data), static_cast<int>(size), &packed);
    char* back = DecompressText(packed, n, static_cast<int>(size));
    if (back == nullptr || std::memcmp(back, data, size) != 0) abort();
    std::free(back);
    std::free(packed);
    return 0;
}
