#pragma once
// Growable byte buffer with one cursor for building and parsing. It either owns its memory
// or wraps someone else's block; a wrapping buffer becomes owning the first time an append
// does not fit. Failures throw texts (const char*).
//
// Reads never go past the data length: an owning buffer's capacity is larger than what it
// holds, and what lies beyond the data is not message bytes.
#include "common/TlvView.h"
#include "inc/WscTypes.h"

class CByteBuffer {
public:
    CByteBuffer();                         // owning, 256 bytes
    CByteBuffer(uint8* data, uint32 len);  // wrapping
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    uint8* Append(uint32 len, const uint8* data);
    uint8* Advance(uint32 n);
    uint8* Rewind(uint32 n);
    uint8* SetCursor(uint8* p);
    uint8* Reset();
    uint8* RewindToStart();

    // Type of the attribute at the cursor, 0 when fewer than 4 data bytes remain.
    uint16 PeekType() const;

    uint8* GetBuf() const { return m_pBase; }
    uint8* GetCursor() const { return m_pCursor; }
    uint32 GetCapacity() const { return m_capacity; }
    uint32 GetPos() const { return m_pos; }
    uint32 GetLength() const { return m_dataLength; }
    uint32 GetRemaining() const { return m_capacity - m_pos; }
    // Valid bytes from the cursor to the end of the data.
    uint32 GetDataRemaining() const { return m_pos < m_dataLength ? m_dataLength - m_pos : 0; }
    // The valid bytes from the cursor on, to be parsed without moving the cursor.
    CTlvView GetView() const { return CTlvView(m_pCursor, GetDataRemaining()); }
    // Moves the cursor past what a parser took of GetView(): `rest` is what it left.
    void AdvanceTo(const CTlvView& rest) { Advance(GetDataRemaining() - rest.Length()); }
    bool Owns() const { return m_owns; }

private:
    void Grow(uint32 newCapacity, const char* failure);

    uint8* m_pBase;
    uint8* m_pCursor;
    uint32 m_capacity;
    uint32 m_pos;
    uint32 m_dataLength;
    bool m_owns;
};
