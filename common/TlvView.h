#pragma once
// A read-only view of received bytes (pointer and length), the cursor every parser of
// outside input reads through. Each read checks against the view's own length and moves the
// view only when it succeeds: a failed read leaves it as it was. A TLV's value comes back as
// a child view bounded by the attribute's own length, so what is read inside an attribute
// cannot run past it. Integers are put together byte by byte: no read depends on alignment.
#include "inc/WscTypes.h"

class CTlvView {
public:
    CTlvView() = default;
    CTlvView(const uint8* data, uint32 len) : m_pData(data), m_len(data ? len : 0) {}

    const uint8* Data() const { return m_pData; }
    uint32 Length() const { return m_len; }
    bool Empty() const { return m_len == 0; }

    // Big-endian integers.
    bool GetU8(uint8* out);
    bool GetU16(uint16* out);
    bool GetU32(uint32* out);
    // The next n bytes: `out` points at them in the viewed memory.
    bool GetBytes(uint32 n, const uint8** out);
    // The next n bytes as a view of their own.
    bool GetView(uint32 n, CTlvView* out);
    bool Skip(uint32 n);

    // Type of the attribute that starts here; 0 when fewer than 4 bytes remain.
    uint16 PeekType() const;
    // One whole attribute of any type: its type and its value as a child view. Fails when
    // the header or the value runs past this view.
    bool GetTlv(uint16* type, CTlvView* value);

private:
    const uint8* m_pData = nullptr;
    uint32 m_len = 0;
};
