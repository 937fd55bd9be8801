/*
 * Asks the daemon's transport factory for four transport types and checks the class of each result
 * by dynamic_cast; the type numbers 4 and 5 must give null instead of an object.
 */
#include <gtest/gtest.h>

#include "app/DaemonTransports.h"
#include "transport/InbEap.h"
#include "transport/InbWlan.h"
#include "upnp/controlpoint/InbUPnPCp.h"
#include "upnp/device/InbUPnPDev.h"

// The daemon's router makes every transport type, the UPnP ones included.
TEST(DaemonTransports, EveryTypeHasItsClass) {
    EXPECT_NE(dynamic_cast<CInbEap*>(CreateDaemonTransport(TT_EAP).get()), nullptr);
    EXPECT_NE(dynamic_cast<CInbWlan*>(CreateDaemonTransport(TT_WLAN).get()), nullptr);
    EXPECT_NE(dynamic_cast<CInbUPnPDev*>(CreateDaemonTransport(TT_UPNP_DEV).get()), nullptr);
    EXPECT_NE(dynamic_cast<CInbUPnPCp*>(CreateDaemonTransport(TT_UPNP_CP).get()), nullptr);
    EXPECT_EQ(CreateDaemonTransport(4), nullptr);
    EXPECT_EQ(CreateDaemonTransport(5), nullptr);
}
