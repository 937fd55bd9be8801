#pragma once
// Making transports by type. The router takes a factory so that tests can hand it fakes or
// transports on injected ports; the daemon uses CreateTransport.
#include <functional>
#include <memory>

#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"

// Returns the new transport, or null for a type that has no class. May throw (std::bad_alloc,
// or whatever a transport's constructor throws).
typedef std::function<std::unique_ptr<CTransportBase>(uint32 type)> TransportFactory;

// The daemon's transports on their fixed ports: TT_UFD COobUfd, TT_EAP CInbEap (UDP 37000),
// TT_WLAN CInbWlan (UDP 38000), TT_IP CInbIp; every other type gives null (the UPnP transports
// are not made here yet).
std::unique_ptr<CTransportBase> CreateTransport(uint32 type);
