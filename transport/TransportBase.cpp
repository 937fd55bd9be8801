#include "transport/TransportBase.h"

#include <cstring>
#include <new>

#include "inc/WscError.h"

TransportMsg* TransportMsgCreate(uint32 type, const uint8* data, uint32 length) {
    if (length > UINT32_MAX - TRANSPORT_MSG_HEADER) return nullptr;
    uint8* block = new (std::nothrow) uint8[TRANSPORT_MSG_HEADER + length];
    if (!block) return nullptr;
    // new[] storage is aligned for any header; placement new makes the header a real object
    // instead of a cast that raises alignment (an error on the 32-bit ARM build).
    auto* msg = new (block) TransportMsg{type, length};
    if (data && length) std::memcpy(block + TRANSPORT_MSG_HEADER, data, length);
    return msg;
}

void TransportMsgFree(void* msg) {
    delete[] static_cast<uint8*>(msg);
}

uint32 CTransportBase::ReadOobData(uint32, const uint8*, CByteBuffer&) {
    return RES_NOT_IMPLEMENTED;
}

uint32 CTransportBase::WriteOobData(uint32, const uint8*, CByteBuffer&) {
    return RES_NOT_IMPLEMENTED;
}

uint32 CTransportBase::Deliver(TransportMsg* msg) {
    if (!msg) return RES_INVALID_PARAM;
    if (!m_callback) {
        TransportMsgFree(msg);
        return RES_NO_CALLBACK;
    }
    return m_callback(msg, m_cookie);
}

uint32 CTransportBase::SendStartRequest() {
    return RES_INVALID_PARAM;
}

uint32 CTransportBase::SendSelectedRegistrar(const uint8*, uint32) {
    return RES_INVALID_PARAM;
}
