#include <gtest/gtest.h>

#include <cstring>

#include "common/ByteBuffer.h"
#include "inc/WscError.h"
#include "transport/TransportBase.h"

namespace {
class CNullTransport : public CTransportBase {
public:
    uint32 Init() override { return RES_SUCCESS; }
    uint32 StartMonitor() override { return RES_SUCCESS; }
    uint32 StopMonitor() override { return RES_SUCCESS; }
    uint32 SendData(const uint8*, uint32, const char*) override { return RES_SUCCESS; }
    uint32 ReadData(uint8*, uint32*) override { return RES_SUCCESS; }
    uint32 Deinit() override { return RES_SUCCESS; }
    uint32 Post(TransportMsg* msg) { return Deliver(msg); }
};

uint32 Keep(void* message, void* cookie) {
    *static_cast<void**>(cookie) = message;
    return RES_SUCCESS;
}
}  // namespace

TEST(TransportMsg, HeaderAndDataInOneBlock) {
    const uint8 data[3] = {1, 2, 3};
    TransportMsg* msg = TransportMsgCreate(MT_EAP_DATA, data, 3);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->type, MT_EAP_DATA);
    EXPECT_EQ(msg->length, 3u);
    EXPECT_EQ(TransportMsgData(msg), reinterpret_cast<uint8*>(msg) + 8);
    EXPECT_EQ(std::memcmp(TransportMsgData(msg), data, 3), 0);
    TransportMsgFree(msg);
    EXPECT_EQ(TransportMsgCreate(MT_EAP_DATA, nullptr, UINT32_MAX - 7), nullptr);
}

TEST(TransportBase, OobIsUnsupportedAndDeliveryHandsOverOwnership) {
    CNullTransport t;
    CByteBuffer buf;
    EXPECT_EQ(t.ReadOobData(1, nullptr, buf), RES_NOT_IMPLEMENTED);
    EXPECT_EQ(t.WriteOobData(1, nullptr, buf), RES_NOT_IMPLEMENTED);

    // Without a callback the message is freed (the sanitizer build would see a leak).
    EXPECT_EQ(t.Post(TransportMsgCreate(MT_UFD_MOUNTED, nullptr, 0)), RES_NO_CALLBACK);

    void* got = nullptr;
    t.SetCallback(Keep, &got);
    TransportMsg* msg = TransportMsgCreate(MT_UFD_REMOVED, nullptr, 0);
    EXPECT_EQ(t.Post(msg), RES_SUCCESS);
    EXPECT_EQ(got, msg);
    TransportMsgFree(got);
}
