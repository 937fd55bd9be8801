#include "common/Tlv.h"

#include <string.h>

#include <new>
#include <vector>

namespace {
void PutBe16(uint8* p, uint16 v) {
    p[0] = static_cast<uint8>(v >> 8);
    p[1] = static_cast<uint8>(v);
}

uint16 GetBe16(const uint8* p) {
    return static_cast<uint16>((p[0] << 8) | p[1]);
}

// Checks one attribute at the cursor against the data that is really there.
uint8* Check(uint16 type, CByteBuffer& buf, uint16 minLen, uint16 maxLen, uint16* len) {
    uint32 r = buf.GetDataRemaining();
    if (r < static_cast<uint32>(minLen) + 4) throw "insufficient buffer size";
    const uint8* p = buf.GetCursor();
    if (GetBe16(p) != type) throw "unexpected type";
    uint16 n = GetBe16(p + 2);
    if (n < minLen) throw "length field too small";
    if (maxLen != 0 && n > maxLen) throw "length greater than expectated";
    if (static_cast<uint32>(n) + 4 > r) throw "buffer overflow error";
    *len = n;
    return buf.GetCursor() + 4;
}
}  // namespace

TlvBase::TlvBase(uint16 type, CByteBuffer& buf, const uint8* value, uint16 len)
    : m_type(type), m_len(len) {
    Write(buf, value);
}

TlvBase::TlvBase(uint16 type, CByteBuffer& buf, uint16 minLen, uint16 maxLen) {
    Parse(type, buf, minLen, maxLen);
}

void TlvBase::Write(CByteBuffer& buf, const uint8* value) {
    if (!value || m_len == 0) throw static_cast<int>(0x1005);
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
            throw static_cast<int>(0x1002);
        }
        buf.Append(4, hdr);
        buf.Append(m_len, copy.data());
    } else {
        buf.Append(4, hdr);
        buf.Append(m_len, value);
    }
    m_pos = buf.GetBuf() + start + 4;
}

void TlvBase::Parse(uint16 type, CByteBuffer& buf, uint16 minLen, uint16 maxLen) {
    uint16 n = 0;
    uint8* value = Check(type, buf, minLen, maxLen, &n);
    m_type = type;
    m_len = n;
    m_pos = value;
    buf.Advance(4u + n);
}

namespace tlv_detail {
void WriteScalar(TlvBase& base, CByteBuffer& buf, uint32 value, uint16 width) {
    // An integer is 1, 2 or 4 bytes wide; any other held length would write a wrong value.
    if (width != 1 && width != 2 && width != 4) throw static_cast<int>(0x1005);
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
    if (!p) throw static_cast<int>(0x1002);
    if (len) memcpy(p, src, len);
    return p;
}

void FreeBytes(void* p, uint16 len) {
    explicit_bzero(p, len);
    delete[] static_cast<uint8*>(p);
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
    uint16 n = 0;
    uint8* value = Check(type, buf, minLen, 0, &n);
    header.type = type;
    header.length = n;
    header.location = value;
    buf.Advance(4);
}
