// Relay datagrams into the WLAN relay transport's interpreter. The transport is never
// initialised, so nothing leaves the process.
#include <cstddef>
#include <cstdint>

#include "transport/InbWlan.h"

namespace {
uint32 Check(void* message, void*) {
    auto* msg = static_cast<TransportMsg*>(message);
    // What the MC relies on: the SSID and MAC address are there.
    if (msg->length < WLAN_REPORT_HEAD) __builtin_trap();
    volatile uint8 last = TransportMsgData(msg)[msg->length - 1];
    (void)last;
    TransportMsgFree(message);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > WLAN_RECEIVE_BUFFER) return 0;
    CInbWlan wlan(0, 0);
    wlan.SetCallback(Check, nullptr);
    wlan.OnDatagram(data, static_cast<uint32>(size), 40000);
    return 0;
}
