#pragma once
// Writers shared by the record and settings code: each writes a member under a fixed
// attribute type, whatever type the member holds. An empty member throws int RES_INVALID_PARAM.
#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "common/TlvView.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/Records.h"

namespace regprot_detail {
template <typename T>
void WriteAs(uint16 type, const TlvAttr<T>& a, CByteBuffer& buf) {
    if (a.m_len == 0) throw static_cast<int>(RES_INVALID_PARAM);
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
// An attribute taken off the view. With copy the member owns its value and keeps no pointer
// into the parsed bytes (the value location is cleared), so it outlives them.
template <typename T>
TlvAttr<T> ReadBytes(uint16 type, CTlvView& in, uint16 maxLen, bool copy) {
    TlvAttr<T> a(type, in, maxLen, copy);
    if (copy) a.m_pos = nullptr;
    return a;
}
// An integer inside settings or a Credential: exactly its width, or the view does not move.
template <typename T>
TlvAttr<T> ReadExactScalar(uint16 type, CTlvView& in, bool copy) {
    CTlvView at = in;
    TlvAttr<T> a(type, at);
    if (a.m_len != sizeof(T)) throw "length greater than expectated";
    if (copy) a.m_pos = nullptr;
    in = at;
    return a;
}

// One Credential attribute; macOverride (6 bytes) replaces the record's MAC Address.
void WriteCredential(const CredentialRecord& rec, CByteBuffer& buf, const uint8* macOverride);
}  // namespace regprot_detail
