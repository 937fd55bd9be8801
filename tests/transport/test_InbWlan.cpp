#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inc/WscError.h"
#include "transport/InbWlan.h"
#include "transport/TransportRouter.h"
#include "transport/TransportTestSupport.h"

namespace {
typedef std::vector<uint8> Bytes;

Bytes Body(uint32 n) {
    Bytes b(n);
    for (uint32 i = 0; i < n; i++) b[i] = static_cast<uint8>(i * 7);
    return b;
}

// A relay report: [type][length field][payload of `carried` bytes].
Bytes Report(uint8 type, uint32 lengthField, uint32 carried) {
    Bytes d = {type, static_cast<uint8>(lengthField), static_cast<uint8>(lengthField >> 8),
               static_cast<uint8>(lengthField >> 16), static_cast<uint8>(lengthField >> 24)};
    Bytes p = Body(carried);
    d.insert(d.end(), p.begin(), p.end());
    return d;
}

const Bytes kPortWord = {'P', 'O', 'R', 'T', 0};
const Bytes kQuitWord = {'Q', 'U', 'I', 'T', 0};

class WlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(relay.Port(), 0);
        wlan.reset(new CInbWlan(0, relay.Port()));
        wlan->SetCallback(MessageSink::Callback, &sink);
        ASSERT_EQ(wlan->Init(), RES_SUCCESS);
        ASSERT_EQ(wlan->StartMonitor(), RES_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(wlan->Deinit(), RES_SUCCESS); }

    Bytes Frame(CFakeRelay& from) {
        Bytes f;
        EXPECT_TRUE(from.Receive(f));
        return f;
    }
    // A beacon report behind `before` delivered messages: once it is in, everything sent
    // before it has been handled.
    void Sync(CFakeRelay& from, size_t before) {
        ASSERT_TRUE(from.SendTo(wlan->GetLocalPort(), Report(4, 38, 38)));
        ASSERT_TRUE(sink.WaitFor(before + 1));
    }

    MessageSink sink;
    CFakeRelay relay;
    std::unique_ptr<CInbWlan> wlan;
};
}  // namespace

TEST_F(WlanTest, InformationElementFrames) {
    Bytes body = Body(100);
    ASSERT_EQ(wlan->SendBeaconIe(body.data(), 100), RES_SUCCESS);
    Bytes f = Frame(relay);
    Bytes head = {0x01, 0x6A, 0, 0, 0, 0xDD, 0x68, 0x00, 0x50, 0xF2, 0x04};
    ASSERT_EQ(f.size(), 111u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 11), head);
    EXPECT_EQ(Bytes(f.begin() + 11, f.end()), body);

    ASSERT_EQ(wlan->SendProbeRequestIe(body.data(), 10), RES_SUCCESS);
    f = Frame(relay);
    EXPECT_EQ(f[0], 2);
    EXPECT_EQ(f.size(), 21u);
    ASSERT_EQ(wlan->SendProbeResponseIe(body.data(), 10), RES_SUCCESS);
    EXPECT_EQ(Frame(relay)[0], 3);

    // The largest body the element's length byte can describe, and one more.
    Bytes big = Body(252);
    ASSERT_EQ(wlan->SendBeaconIe(big.data(), 251), RES_SUCCESS);
    f = Frame(relay);
    EXPECT_EQ(f.size(), 262u);
    EXPECT_EQ(f[6], 255);
    EXPECT_EQ(wlan->SendBeaconIe(big.data(), 252), RES_INVALID_PARAM);
    EXPECT_EQ(wlan->SendBeaconIe(nullptr, 4), RES_INVALID_PARAM);
}

TEST_F(WlanTest, CommandAndStringFrames) {
    ASSERT_EQ(wlan->SendByteCommand7(1), RES_SUCCESS);
    EXPECT_EQ(Frame(relay), (Bytes{0x07, 0x07, 0, 0, 0, 0x01}));
    ASSERT_EQ(wlan->SendByteCommand8(0x80), RES_SUCCESS);
    EXPECT_EQ(Frame(relay), (Bytes{0x08, 0x07, 0, 0, 0, 0x80}));
    ASSERT_EQ(wlan->SendString("abc"), RES_SUCCESS);
    EXPECT_EQ(Frame(relay), (Bytes{0x09, 0x0A, 0, 0, 0, 'a', 'b', 'c', 0}));

    std::string most(WLAN_FRAME_BUFFER - 6, 'x');
    ASSERT_EQ(wlan->SendString(most.c_str()), RES_SUCCESS);
    EXPECT_EQ(Frame(relay).size(), static_cast<size_t>(WLAN_FRAME_BUFFER));
    std::string over(WLAN_FRAME_BUFFER - 5, 'x');
    EXPECT_EQ(wlan->SendString(over.c_str()), RES_INVALID_PARAM);
    EXPECT_EQ(wlan->SendString(nullptr), RES_INVALID_PARAM);

    const uint8 raw[3] = {1, 2, 3};
    ASSERT_EQ(wlan->SendData(raw, 3, nullptr), RES_SUCCESS);
    EXPECT_EQ(Frame(relay), (Bytes{1, 2, 3}));
    EXPECT_EQ(wlan->SendData(raw, 0, nullptr), RES_INVALID_PARAM);
    EXPECT_EQ(wlan->SendData(nullptr, 3, nullptr), RES_INVALID_PARAM);
}

TEST_F(WlanTest, ReportsAreDeliveredWithTheirLength) {
    struct Case {
        Bytes datagram;
        uint32 type;  // 0: not delivered
    };
    const Case cases[] = {
        {Report(4, 42, 42), MT_WLAN_BEACON},
        {Report(6, 42, 50), MT_WLAN_PROBE_RESPONSE},  // trailing bytes are not part of it
        {Report(4, 100, 50), 0},                      // claims more than it carries
        {Report(4, 37, 37), 0},                       // no room for SSID and MAC address
        {Report(5, 42, 42), 0},                       // probe-request reports are not wanted
        {Report(1, 42, 42), 0},
        {Report(4, 0xFFFFFFFF, 10), 0},
        {{4, 42, 0}, 0},
        {kPortWord, 0},
    };
    std::vector<std::pair<uint32, uint32>> expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(relay.SendTo(wlan->GetLocalPort(), c.datagram));
        if (c.type) expected.push_back({c.type, 42});
    }
    Sync(relay, expected.size());
    ASSERT_EQ(sink.Count(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); i++) {
        MessageSink::Msg m = sink.At(i);
        EXPECT_EQ(m.type, expected[i].first) << i;
        EXPECT_EQ(m.data.size(), expected[i].second) << i;
        EXPECT_EQ(m.data, Body(42)) << i;
    }
}

TEST_F(WlanTest, RelayPortIsLearnedAndKeptAcrossRestarts) {
    // Before the relay has spoken, frames go to the configured relay port.
    ASSERT_EQ(wlan->SendByteCommand7(1), RES_SUCCESS);
    Frame(relay);

    CFakeRelay moved;
    ASSERT_TRUE(moved.SendTo(wlan->GetLocalPort(), kPortWord));
    Sync(moved, 0);
    EXPECT_EQ(sink.Count(), 1u);  // the announcement itself is not delivered
    EXPECT_EQ(wlan->GetPeerPort(), moved.Port());

    // Stopping sends the stop word to ourselves; it must not teach our own port.
    ASSERT_EQ(wlan->StopMonitor(), RES_SUCCESS);
    ASSERT_EQ(wlan->StartMonitor(), RES_SUCCESS);
    EXPECT_EQ(wlan->GetPeerPort(), moved.Port());
    ASSERT_EQ(wlan->SendByteCommand7(2), RES_SUCCESS);
    EXPECT_EQ(Frame(moved), (Bytes{0x07, 0x07, 0, 0, 0, 0x02}));
    Bytes none;
    EXPECT_FALSE(relay.Receive(none, 50));
}

TEST_F(WlanTest, StopWordOnlyFromItsOwnSocket) {
    CFakeRelay stranger("127.0.0.2");
    ASSERT_TRUE(stranger.SendTo(wlan->GetLocalPort(), kQuitWord));
    ASSERT_TRUE(relay.SendTo(wlan->GetLocalPort(), kQuitWord));
    Sync(relay, 0);  // the thread still runs
    EXPECT_EQ(wlan->GetPeerPort(), relay.Port());
    ASSERT_EQ(wlan->StopMonitor(), RES_SUCCESS);
    EXPECT_EQ(wlan->StopMonitor(), RES_SUCCESS);
}

TEST(Wlan, LifecycleAndRouterForwarders) {
    CFakeRelay relay;
    CInbWlan* made = nullptr;
    CTransportRouter router([&](uint32 type) -> std::unique_ptr<CTransportBase> {
        if (type != TT_WLAN) return nullptr;
        made = new CInbWlan(0, relay.Port());
        EXPECT_EQ(made->StartMonitor(), RES_NOT_INITIALIZED);
        EXPECT_EQ(made->StopMonitor(), RES_NOT_INITIALIZED);
        return std::unique_ptr<CTransportBase>(made);
    });
    MessageSink mc;
    ASSERT_EQ(router.Init(), RES_SUCCESS);
    router.SetMasterCallback(MessageSink::Callback, &mc);
    ASSERT_EQ(router.StartTransport(TT_WLAN), RES_SUCCESS);
    ASSERT_EQ(router.StartTransport(TT_WLAN), RES_SUCCESS);

    // Each of the router's senders reaches the relay as a frame of its own type.
    const uint8 body[4] = {0x10, 0x4A, 0x00, 0x01};
    const struct {
        const char* name;
        std::function<uint32()> send;
        uint8 frameType;
        size_t size;
    } senders[] = {
        {"SendBeaconIe", [&] { return router.SendBeaconIe(body, 4); }, WLAN_FRAME_BEACON_IE, 15},
        {"SendProbeRequestIe", [&] { return router.SendProbeRequestIe(body, 4); },
         WLAN_FRAME_PROBE_REQUEST_IE, 15},
        {"SendProbeResponseIe", [&] { return router.SendProbeResponseIe(body, 4); },
         WLAN_FRAME_PROBE_RESPONSE_IE, 15},
        {"SendWlanByteCommand7", [&] { return router.SendWlanByteCommand7(1); },
         WLAN_FRAME_BYTE_COMMAND_7, 6},
        {"SendWlanByteCommand8", [&] { return router.SendWlanByteCommand8(1); },
         WLAN_FRAME_BYTE_COMMAND_8, 6},
        {"SendWlanString", [&] { return router.SendWlanString("ab"); }, WLAN_FRAME_STRING, 8},
    };
    Bytes f;
    for (const auto& s : senders) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.send(), RES_SUCCESS);
        ASSERT_TRUE(relay.Receive(f));
        EXPECT_EQ(f[0], s.frameType);
        EXPECT_EQ(f.size(), s.size);
    }
    EXPECT_EQ(router.SendStartRequest(TT_WLAN), RES_INVALID_PARAM);

    ASSERT_TRUE(relay.SendTo(made->GetLocalPort(), Report(6, 40, 40)));
    ASSERT_TRUE(mc.WaitFor(1));
    EXPECT_EQ(mc.At(0).type, MT_WLAN_PROBE_RESPONSE);
    EXPECT_EQ(mc.At(0).data.size(), 40u);
    EXPECT_EQ(router.Deinit(), RES_SUCCESS);
}
