#include "common/Tlv.h"

#include <string.h>

#include <new>
#include <vector>

namespace {
void PutBe16(uint8* p, uint16 v) {
    p[0] = static_cast<uint8>(v >> 8);
    p[1] = static_cast<uint8>(v);
}
}  // namespace

CTlvView TlvTake(CTlvView& in, uint16 type, uint16 minLen, uint16 maxLen) {
    if (in.Length() < static_cast<uint32>(minLen) + 4) throw "insufficient buffer size";
    CTlvView at = in;
    uint16 t = 0, n = 0;
    at.GetU16(&t);
    if (t != type) throw "unexpected type";
    at.GetU16(&n);
    if (n < minLen) throw "length field too small";
    if (maxLen != 0 && n > maxLen) throw "length greater than expectated";
    CTlvView value;
    if (!at.GetView(n, &value)) throw "buffer overflow error";
    in = at;
    return value;
}

TlvBase::TlvBase(uint16 type, CByteBuffer& buf, const uint8* value, uint16 len)
    : m_type(type), m_len(len) {
    Write(buf, value);
}

TlvBase::TlvBase(uint16 type, CByteBuffer& buf, uint16 minLen, uint16 maxLen) {
    ParseBuffer(buf, [&](CTlvView& in) { Parse(type, in, minLen, maxLen); });
}

TlvBase::TlvBase(uint16 type, CTlvView& in, uint16 minLen, uint16 maxLen) {
    Parse(type, in, minLen, maxLen);
}

void TlvBase::Write(CByteBuffer& buf, const uint8* value) {
    if (!value || m_len == 0) throw static_cast<int>(RES_INVALID_PARAM);
    uint8 hdr[4];
    PutBe16(hdr, m_type);
    PutBe16(hdr + 2, m_len);
    uint32 start = buf.GetPos();
    const uint8* base = buf.GetBuf();
    if (value >= base && value < base + buf.GetCapacity()) {
        // The value lives in the buffer itself, which the header append may move.
        std::vector<uint8> copy;
        try {
            copy.assign(value, value + m_len);
        } catch (const std::bad_alloc&) {
            throw static_cast<int>(RES_OUT_OF_MEMORY);
        }
        buf.Append(4, hdr);
        buf.Append(m_len, copy.data());
    } else {
        buf.Append(4, hdr);
        buf.Append(m_len, value);
    }
    m_pos = buf.GetBuf() + start + 4;
}

void TlvBase::Parse(uint16 type, CTlvView& in, uint16 minLen, uint16 maxLen) {
    CTlvView value = TlvTake(in, type, minLen, maxLen);
    m_type = type;
    m_len = static_cast<uint16>(value.Length());
    m_pos = value.Data();
}

namespace tlv_detail {
void WriteScalar(TlvBase& base, CByteBuffer& buf, uint32 value, uint16 width) {
    // An integer is 1, 2 or 4 bytes wide; any other held length would write a wrong value.
    if (width != 1 && width != 2 && width != 4) throw static_cast<int>(RES_INVALID_PARAM);
    uint8 be[4] = {0, 0, 0, 0};
    for (uint16 i = 0; i < width; i++) be[i] = static_cast<uint8>(value >> (8 * (width - 1 - i)));
    base.TlvBase::Write(buf, be);
}

uint32 ReadScalar(const uint8* p, uint16 len, uint16 width) {
    uint32 v = 0;
    for (uint16 i = 0; i < width && i < len; i++) v = (v << 8) | p[i];
    return v;
}

uint8* CopyBytes(const void* src, uint16 len) {
    uint8* p = new (std::nothrow) uint8[len ? len : 1];
    if (!p) throw static_cast<int>(RES_OUT_OF_MEMORY);
    if (len) memcpy(p, src, len);
    return p;
}

void FreeBytes(const void* p, uint16 len) {
    // The attribute's own array from CopyBytes, writable memory: wiped before it goes back.
    uint8* own = static_cast<uint8*>(const_cast<void*>(p));
    explicit_bzero(own, len);
    delete[] own;
}
}  // namespace tlv_detail

void WriteCompoundTlvHeader(CompoundTlvHeader& header, uint16 type, uint16 length,
                            CByteBuffer& buf) {
    header.type = type;
    header.length = length;
    uint8 hdr[4];
    PutBe16(hdr, type);
    PutBe16(hdr + 2, length);
    header.location = buf.Append(4, hdr) + 4;
}

void ParseCompoundTlvHeader(CompoundTlvHeader& header, uint16 type, CByteBuffer& buf,
                            uint16 minLen) {
    CTlvView in = buf.GetView();
    ParseCompoundTlv(header, type, in, minLen);
    buf.Advance(4);
}

CTlvView ParseCompoundTlv(CompoundTlvHeader& header, uint16 type, CTlvView& in, uint16 minLen) {
    CTlvView value = TlvTake(in, type, minLen, 0);
    header.type = type;
    header.length = static_cast<uint16>(value.Length());
    header.location = value.Data();
    return value;
}
