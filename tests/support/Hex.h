#pragma once
// Bytes as lower-case hexadecimal text, two digits a byte.
#include <cstddef>
#include <string>

inline std::string LowerHex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < size; i++) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}
inline std::string LowerHex(const std::string& s) {
    return LowerHex(s.data(), s.size());
}
