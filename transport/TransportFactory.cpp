#include "transport/TransportFactory.h"

#include "transport/InbEap.h"
#include "transport/InbIp.h"
#include "transport/InbWlan.h"
#include "transport/OobUfd.h"

// Each class joins its case here as it is built; a type without a case has no transport.
std::unique_ptr<CTransportBase> CreateTransport(uint32 type) {
    switch (type) {
        case TT_UFD:
            return std::unique_ptr<CTransportBase>(new COobUfd());
        case TT_EAP:
            return std::unique_ptr<CTransportBase>(new CInbEap(EAP_RELAY_PORT));
        case TT_IP:
            return std::unique_ptr<CTransportBase>(new CInbIp());
        case TT_WLAN:
            return std::unique_ptr<CTransportBase>(new CInbWlan(WLAN_RELAY_PORT, WLAN_RELAY_PORT));
        default:
            return nullptr;
    }
}
