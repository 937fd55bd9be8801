#pragma once
// Writers shared by the record and settings code: each writes a member under a fixed
// attribute type, whatever type the member holds. An empty member throws int 0x1005.
#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "inc/WscTlvTypes.h"
#include "regprot/Records.h"

namespace regprot_detail {
template <typename T>
void WriteAs(uint16 type, const TlvAttr<T>& a, CByteBuffer& buf) {
    if (a.m_len == 0) throw static_cast<int>(0x1005);
    if constexpr (tlv_detail::IsScalar<T>::value) {
        T v = a.m_value;
        TlvAttr<T>(type, buf, &v);
    } else {
        TlvBase(type, buf, reinterpret_cast<const uint8*>(a.m_value), a.m_len);
    }
}
// A Network Key, which is empty for an open network: the attribute is then written with
// length 0 (never a key the network does not have).
inline void WriteNetworkKey(const TlvAttr<char*>& key, CByteBuffer& buf) {
    if (key.m_len && key.m_value) {
        WriteAs(WSC_ID_NW_KEY, key, buf);
        return;
    }
    const uint8 hdr[4] = {static_cast<uint8>(WSC_ID_NW_KEY >> 8),
                          static_cast<uint8>(WSC_ID_NW_KEY & 0xFF), 0, 0};
    buf.Append(4, hdr);
}
// An attribute read at the cursor. With copy the member owns its value and keeps no
// pointer into the buffer (the value location is cleared), so it outlives the buffer.
template <typename T>
TlvAttr<T> ReadBytes(uint16 type, CByteBuffer& in, uint16 maxLen, bool copy) {
    TlvAttr<T> a(type, in, maxLen, copy);
    if (copy) a.m_pos = nullptr;
    return a;
}
template <typename T>
TlvAttr<T> ReadScalar(uint16 type, CByteBuffer& in, bool copy) {
    TlvAttr<T> a(type, in);
    if (copy) a.m_pos = nullptr;
    return a;
}
// An integer inside settings: exactly its width. The cursor stays put on failure.
template <typename T>
TlvAttr<T> ReadExactScalar(uint16 type, CByteBuffer& in, bool copy) {
    uint8* at = in.GetCursor();
    TlvAttr<T> a = ReadScalar<T>(type, in, copy);
    if (a.m_len != sizeof(T)) {
        in.SetCursor(at);
        throw "length greater than expectated";
    }
    return a;
}

// One Credential attribute; macOverride (6 bytes) replaces the record's MAC Address.
void WriteCredential(const CredentialRecord& rec, CByteBuffer& buf, const uint8* macOverride);
}  // namespace regprot_detail
