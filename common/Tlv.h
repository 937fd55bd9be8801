#pragma once
// Type-length-value attributes: u16 type, u16 length, value, all big-endian.
//
// Parsers read through a CTlvView: they take one attribute and move past it only on success;
// failures throw a text (const char*) and leave the view where it was. The CByteBuffer forms
// read the buffer's valid bytes from its cursor the same way and move the cursor as the view
// moved. A parsed value points into the bytes it was read from and is never written through.
// Writers throw int RES_INVALID_PARAM for an empty value, int RES_OUT_OF_MEMORY when a copy cannot
// be allocated.
#include <type_traits>

#include "common/ByteBuffer.h"
#include "common/TlvView.h"
#include "inc/WscError.h"
#include "inc/WscTypes.h"

// Takes one attribute of `type` off the view and returns its value as a child view; maxLen 0
// means no maximum.
CTlvView TlvTake(CTlvView& in, uint16 type, uint16 minLen, uint16 maxLen);

// Runs a view parser over the buffer's valid bytes from its cursor; the cursor moves past what
// the parser took, and stays where it was when the parser throws.
template <typename F>
void ParseBuffer(CByteBuffer& buf, F&& parse) {
    CTlvView in = buf.GetView();
    parse(in);
    buf.AdvanceTo(in);
}

class TlvBase {
public:
    uint16 m_type = 0;
    uint16 m_len = 0;
    const uint8* m_pos = nullptr;  // first value byte inside the bytes written to or parsed from

    TlvBase() = default;
    // Write: type, length and `len` bytes of `value`.
    TlvBase(uint16 type, CByteBuffer& buf, const uint8* value, uint16 len);
    // Parse; maxLen 0 means no maximum.
    TlvBase(uint16 type, CByteBuffer& buf, uint16 minLen, uint16 maxLen = 0);
    TlvBase(uint16 type, CTlvView& in, uint16 minLen, uint16 maxLen = 0);

    void Write(CByteBuffer& buf, const uint8* value);

protected:
    void Parse(uint16 type, CTlvView& in, uint16 minLen, uint16 maxLen);
};

namespace tlv_detail {
template <typename T>
struct IsScalar
    : std::integral_constant<bool, std::is_same<T, uint8>::value || std::is_same<T, bool>::value ||
                                       std::is_same<T, uint16>::value ||
                                       std::is_same<T, uint32>::value> {};
template <typename T>
struct IsBytes : std::integral_constant<bool, std::is_same<T, uint8*>::value ||
                                                  std::is_same<T, char*>::value> {};
void WriteScalar(TlvBase& base, CByteBuffer& buf, uint32 value, uint16 width);
uint32 ReadScalar(const uint8* p, uint16 len, uint16 width);
uint8* CopyBytes(const void* src, uint16 len);
void FreeBytes(const void* p, uint16 len);
}  // namespace tlv_detail

template <typename T, typename Enable = void>
class TlvAttr;

// Integer and Boolean attributes hold their value in host order.
template <typename T>
class TlvAttr<T, typename std::enable_if<tlv_detail::IsScalar<T>::value>::type> : public TlvBase {
public:
    T m_value = 0;

    TlvAttr() = default;
    TlvAttr(uint16 type, CByteBuffer& buf, const T* value) {
        m_type = type;
        m_len = sizeof(T);
        m_value = *value;
        Write(buf);
    }
    TlvAttr(uint16 type, CTlvView& in) { ParseValue(type, in); }
    TlvAttr(uint16 type, CByteBuffer& buf) {
        ParseBuffer(buf, [&](CTlvView& in) { ParseValue(type, in); });
    }

    void Write(CByteBuffer& buf) {
        uint32 v =
            std::is_same<T, bool>::value ? (m_value ? 1u : 0u) : static_cast<uint32>(m_value);
        tlv_detail::WriteScalar(*this, buf, v, m_len);
    }

private:
    void ParseValue(uint16 type, CTlvView& in) {
        Parse(type, in, sizeof(T), 0);
        uint32 v = tlv_detail::ReadScalar(m_pos, m_len, sizeof(T));
        m_value = std::is_same<T, bool>::value ? static_cast<T>(v != 0) : static_cast<T>(v);
    }
};

// Octet strings and texts: a read-only pointer into a message or the caller's memory, or an
// owned array copy. Texts carry no terminator.
template <typename T>
class TlvAttr<T, typename std::enable_if<tlv_detail::IsBytes<T>::value>::type> : public TlvBase {
public:
    using Value =
        typename std::conditional<std::is_same<T, char*>::value, const char*, const uint8*>::type;
    Value m_value = nullptr;
    bool m_owns = false;

    explicit TlvAttr(bool owns = false) : m_owns(owns) {}
    // Write `len` bytes; afterwards the value points into the buffer.
    TlvAttr(uint16 type, CByteBuffer& buf, const void* value, uint16 len) {
        m_type = type;
        m_len = len;
        TlvBase::Write(buf, static_cast<const uint8*>(value));
        m_value = reinterpret_cast<Value>(m_pos);
    }
    // Parse with no minimum; copy makes an owned array of exactly the value's length.
    TlvAttr(uint16 type, CTlvView& in, uint16 maxLen, bool copy) {
        ParseValue(type, in, maxLen, copy);
    }
    TlvAttr(uint16 type, CByteBuffer& buf, uint16 maxLen, bool copy) {
        ParseBuffer(buf, [&](CTlvView& in) { ParseValue(type, in, maxLen, copy); });
    }
    // Holds a borrowed value for a later Write.
    TlvAttr(uint16 type, const void* value, uint16 len) {
        if (!value) throw static_cast<int>(RES_INVALID_PARAM);
        m_type = type;
        m_len = len;
        m_value = static_cast<Value>(value);
    }
    TlvAttr(const TlvAttr& o) : TlvBase() { CopyFrom(o); }
    TlvAttr& operator=(const TlvAttr& o) {
        if (this != &o) {
            TlvAttr tmp(o);
            Swap(tmp);
        }
        return *this;
    }
    TlvAttr(TlvAttr&& o) noexcept : TlvBase() { Swap(o); }
    TlvAttr& operator=(TlvAttr&& o) noexcept {
        if (this != &o) {
            Release();
            Swap(o);
        }
        return *this;
    }
    ~TlvAttr() { Release(); }

    void Write(CByteBuffer& buf) { TlvBase::Write(buf, reinterpret_cast<const uint8*>(m_value)); }

private:
    void ParseValue(uint16 type, CTlvView& in, uint16 maxLen, bool copy) {
        Parse(type, in, 0, maxLen);
        if (copy) {
            m_value = reinterpret_cast<Value>(tlv_detail::CopyBytes(m_pos, m_len));
            m_owns = true;
        } else {
            m_value = reinterpret_cast<Value>(m_pos);
        }
    }
    void CopyFrom(const TlvAttr& o) {
        m_type = o.m_type;
        m_len = o.m_len;
        m_pos = nullptr;
        if (o.m_owns && o.m_value) {
            m_value = reinterpret_cast<Value>(tlv_detail::CopyBytes(o.m_value, o.m_len));
            m_owns = true;
        } else {
            m_value = o.m_value;
            m_owns = o.m_owns;
        }
    }
    void Swap(TlvAttr& o) noexcept {
        std::swap(m_type, o.m_type);
        std::swap(m_len, o.m_len);
        std::swap(m_pos, o.m_pos);
        std::swap(m_value, o.m_value);
        std::swap(m_owns, o.m_owns);
    }
    void Release() {
        if (m_owns && m_value) tlv_detail::FreeBytes(m_value, m_len);
        m_value = nullptr;
    }
};

// Header of an attribute that contains attributes.
struct CompoundTlvHeader {
    uint16 length = 0;
    const uint8* location = nullptr;  // after parsing: the first byte of the value
    uint16 type = 0;
};

void WriteCompoundTlvHeader(CompoundTlvHeader& header, uint16 type, uint16 length,
                            CByteBuffer& buf);
// Checks the whole compound fits, then moves past its 4-byte header only.
void ParseCompoundTlvHeader(CompoundTlvHeader& header, uint16 type, CByteBuffer& buf,
                            uint16 minLen);
// Takes the whole compound off the view and returns its value, the view its contained
// attributes are read from; the header is set only on success.
CTlvView ParseCompoundTlv(CompoundTlvHeader& header, uint16 type, CTlvView& in, uint16 minLen);
