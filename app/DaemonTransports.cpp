#include "app/DaemonTransports.h"

#include "inc/WscMessages.h"
#include "transport/TransportFactory.h"
#include "upnp/controlpoint/InbUPnPCp.h"
#include "upnp/device/InbUPnPDev.h"

std::unique_ptr<CTransportBase> CreateDaemonTransport(uint32 type) {
    switch (type) {
        case TT_UPNP_DEV:
            return CreateUpnpDeviceTransport();
        case TT_UPNP_CP:
            return CreateUpnpCpTransport();
        default:
            return CreateTransport(type);
    }
}
