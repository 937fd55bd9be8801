#pragma once
// The daemon's transports: the local ones of the router's default factory and the two UPnP
// transports, which live above the transport layer.
#include <memory>

#include "inc/WscTypes.h"
#include "transport/TransportBase.h"

std::unique_ptr<CTransportBase> CreateDaemonTransport(uint32 type);
