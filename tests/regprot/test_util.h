#pragma once
// Small helpers for building expected wire bytes in the protocol tests.
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "inc/WscTypes.h"
#include "support/Thrown.h"

namespace regprot_test {
using Bytes = std::vector<uint8>;
using ::ThrownInt;
using ::ThrownText;

inline Bytes Attr(uint16 type, const Bytes& value) {
    Bytes b{static_cast<uint8>(type >> 8), static_cast<uint8>(type),
            static_cast<uint8>(value.size() >> 8), static_cast<uint8>(value.size())};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            i--;
            continue;
        }
        out.push_back(static_cast<uint8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes Contents(const CByteBuffer& b) {
    return Bytes(b.GetBuf(), b.GetBuf() + b.GetLength());
}

template <typename T>
std::string Str(const TlvAttr<T>& a) {
    return a.m_value ? std::string(reinterpret_cast<const char*>(a.m_value), a.m_len) : "";
}
}  // namespace regprot_test
