#include "common/ByteBuffer.h"

#include <string.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace {
const uint32 kStep = 256;

// Buffers carry keys and secret nonces: memory is wiped before it goes back to the heap.
void FreeWiped(uint8* p, uint32 len) {
    if (!p) return;
    explicit_bzero(p, len);
    std::free(p);
}
}  // namespace

CByteBuffer::CByteBuffer()
    : m_pBase(static_cast<uint8*>(std::malloc(kStep))),
      m_pCursor(m_pBase),
      m_capacity(kStep),
      m_pos(0),
      m_dataLength(0),
      m_owns(true) {
    if (!m_pBase) throw "memory allocate error";
}

CByteBuffer::CByteBuffer(uint8* data, uint32 len)
    : m_pBase(data), m_pCursor(data), m_capacity(len), m_pos(0), m_dataLength(len), m_owns(false) {}

CByteBuffer::~CByteBuffer() {
    if (m_owns && m_pBase) FreeWiped(m_pBase, m_capacity);
    m_owns = false;
    m_pBase = nullptr;
}

// Moves the first `position` bytes into a new owned block; the buffer is unchanged on failure.
void CByteBuffer::Grow(uint32 newCapacity, const char* failure) {
    uint8* p = static_cast<uint8*>(std::malloc(newCapacity));
    if (!p) throw failure;
    if (m_pos) memcpy(p, m_pBase, m_pos);
    if (m_owns) FreeWiped(m_pBase, m_capacity);
    m_pBase = p;
    m_capacity = newCapacity;
    m_pCursor = m_pBase + m_pos;
    m_owns = true;
}

uint8* CByteBuffer::Append(uint32 len, const uint8* data) {
    if (len == 0 || !data) return m_pCursor;
    if (static_cast<uint64_t>(m_pos) + len + kStep > 0xFFFFFFFFu) throw "Realloc error";
    // Bytes from inside this buffer would be freed by a growth: they are copied out first.
    std::unique_ptr<uint8[]> own;
    if (GetRemaining() < len && m_pBase && data >= m_pBase && data < m_pBase + m_capacity) {
        own.reset(new (std::nothrow) uint8[len]);
        if (!own) throw "Realloc error";
        memcpy(own.get(), data, len);
        data = own.get();
    }
    if (!m_owns && GetRemaining() < len) Grow(m_capacity + kStep, "memory allocate error");
    if (GetRemaining() < len) Grow(m_pos + (len >= kStep ? len : kStep), "Realloc error");
    uint8* at = m_pCursor;
    memmove(at, data, len);
    m_pCursor += len;
    m_pos += len;
    m_dataLength = m_pos;
    return at;
}

uint8* CByteBuffer::Advance(uint32 n) {
    if (n > GetRemaining()) return nullptr;
    m_pCursor += n;
    m_pos += n;
    return m_pCursor;
}

uint8* CByteBuffer::Rewind(uint32 n) {
    if (n > m_pos) throw "Buffer underflow error";
    m_pCursor -= n;
    m_pos -= n;
    return m_pCursor;
}

uint8* CByteBuffer::SetCursor(uint8* p) {
    if (p < m_pBase) throw "Buffer underflow";
    if (static_cast<size_t>(p - m_pBase) > m_capacity) throw "Buffer overflow";
    m_pCursor = p;
    m_pos = static_cast<uint32>(p - m_pBase);
    return p;
}

uint8* CByteBuffer::Reset() {
    m_pos = 0;
    m_pCursor = m_pBase;
    m_dataLength = 0;
    return m_pBase;
}

uint8* CByteBuffer::RewindToStart() {
    m_pos = 0;
    m_pCursor = m_pBase;
    return m_pBase;
}

uint16 CByteBuffer::PeekType() const {
    if (GetDataRemaining() < 4) return 0;
    return static_cast<uint16>((m_pCursor[0] << 8) | m_pCursor[1]);
}
