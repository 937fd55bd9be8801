#include "transport/TransportFactory.h"

#include "transport/InbIp.h"
#include "transport/OobUfd.h"

// Each class joins its case here as it is built; a type without a case has no transport.
std::unique_ptr<CTransportBase> CreateTransport(uint32 type) {
    switch (type) {
        case TT_UFD:
            return std::unique_ptr<CTransportBase>(new COobUfd());
        case TT_EAP:   // CInbEap (InbEap.h) on UDP 37000
        case TT_WLAN:  // CInbWlan (InbWlan.h) on UDP 38000
        case TT_IP:
            return std::unique_ptr<CTransportBase>(new CInbIp());
        default:
            return nullptr;
    }
}
