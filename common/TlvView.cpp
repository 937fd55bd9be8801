#include "common/TlvView.h"

bool CTlvView::GetU8(uint8* out) {
    if (m_len < 1) return false;
    *out = m_pData[0];
    Skip(1);
    return true;
}

bool CTlvView::GetU16(uint16* out) {
    if (m_len < 2) return false;
    *out = static_cast<uint16>((m_pData[0] << 8) | m_pData[1]);
    Skip(2);
    return true;
}

bool CTlvView::GetU32(uint32* out) {
    if (m_len < 4) return false;
    *out = (static_cast<uint32>(m_pData[0]) << 24) | (static_cast<uint32>(m_pData[1]) << 16) |
           (static_cast<uint32>(m_pData[2]) << 8) | m_pData[3];
    Skip(4);
    return true;
}

bool CTlvView::GetBytes(uint32 n, const uint8** out) {
    if (n > m_len) return false;
    *out = m_pData;
    Skip(n);
    return true;
}

bool CTlvView::GetView(uint32 n, CTlvView* out) {
    if (n > m_len) return false;
    *out = CTlvView(m_pData, n);
    Skip(n);
    return true;
}

bool CTlvView::Skip(uint32 n) {
    if (n > m_len) return false;
    if (n == 0) return true;  // an empty view may have no pointer to move
    m_pData += n;
    m_len -= n;
    return true;
}

uint16 CTlvView::PeekType() const {
    if (m_len < 4) return 0;
    return static_cast<uint16>((m_pData[0] << 8) | m_pData[1]);
}

bool CTlvView::GetTlv(uint16* type, CTlvView* value) {
    CTlvView in = *this;
    uint16 t = 0, n = 0;
    if (!in.GetU16(&t) || !in.GetU16(&n) || !in.GetView(n, value)) return false;
    *type = t;
    *this = in;
    return true;
}
