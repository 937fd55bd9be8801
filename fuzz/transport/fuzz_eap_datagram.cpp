// Relay datagrams into the EAP transport's interpreter, then the owner's answer to them. The
// transport is never initialised, so nothing leaves the process.
#include <cstddef>
#include <cstdint>

#include "transport/InbEap.h"

namespace {
uint32 Drop(void* message, void*) {
    TransportMsgFree(message);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) return 0;
    CInbEap eap(0);
    eap.SetCallback(Drop, nullptr);
    uint32 len = static_cast<uint32>(size);
    eap.OnDatagram(data, len, 40000);
    eap.SendData(data, len, nullptr);
    eap.OnDatagram(data, len, 40000);
    return 0;
}
