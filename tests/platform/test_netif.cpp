/*
 * Checks the Linux interface lookup with a name that does not exist and with loopback, and checks
 * that the process-wide implementation can be swapped for a fake and put back.
 */
#include <gtest/gtest.h>

#include "platform/FakeNetIf.h"
#include "platform/NetIf.h"

TEST(NetIf, UnknownInterfaceGivesItsErrno) {
    CLinuxNetIf netIf;
    uint8 mac[6] = {1, 2, 3, 4, 5, 6};
    int rc = netIf.GetHwAddr("nosuchif0", mac);
    EXPECT_GT(rc, 0);
    const uint8 same[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(memcmp(mac, same, 6), 0);  // untouched on failure
}

TEST(NetIf, LoopbackAnswers) {
    CLinuxNetIf netIf;
    uint8 mac[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(netIf.GetHwAddr("lo", mac), NETIF_OK);
    const uint8 zero[6] = {};
    EXPECT_EQ(memcmp(mac, zero, 6), 0);
}

TEST(NetIf, ProcessImplementationIsReplaceable) {
    const uint8 mac[6] = {0x02, 0, 0, 0, 0, 0x42};
    CFakeNetIf fake(mac);
    CNetIf* old = SetPlatformNetIf(&fake);
    uint8 got[6] = {};
    EXPECT_EQ(PlatformNetIf().GetHwAddr("wlan0", got), NETIF_OK);
    EXPECT_EQ(memcmp(got, mac, 6), 0);
    EXPECT_EQ(fake.LastIfName(), "wlan0");
    // Must come before fake goes out of scope, or the process would keep a pointer to a dead
    // object.
    SetPlatformNetIf(old);
    EXPECT_EQ(&PlatformNetIf(), old);
}
