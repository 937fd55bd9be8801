#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inc/WscError.h"
#include "transport/InbEap.h"
#include "transport/TransportRouter.h"
#include "transport/TransportTestSupport.h"

namespace {
typedef std::vector<uint8> Bytes;

const char kMac[] = "00:11:22:33:44:55";

// A WSC message of `length` bytes whose message type (tenth byte) is `type`.
Bytes WscMsg(uint8 type, uint32 length) {
    Bytes m = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, type};
    for (uint32 i = 0; m.size() < length; i++) m.push_back(static_cast<uint8>(i));
    m.resize(length);
    return m;
}

Bytes MacBytes() {
    Bytes b;
    for (int i = 0; i < 17; i++) b.push_back(static_cast<uint8>(kMac[i]));
    return b;
}

Bytes Ask(uint8 id) {
    return {1, id};
}

// A relay datagram of local type 3 or 4 up to the EAP Type field.
Bytes PassHead(uint8 localType, uint8 id, uint8 eapType) {
    Bytes d(13, 0);
    d[0] = localType;
    Bytes mac = MacBytes();
    d.insert(d.end(), mac.begin(), mac.end());
    d.push_back(2);  // Code
    d.push_back(id);
    d.push_back(0);  // EAP Length: not interpreted
    d.push_back(0);
    d.push_back(eapType);
    return d;
}

Bytes PassWsc(uint8 localType, uint8 id, const Bytes& msg, bool lengthField = false) {
    Bytes d = PassHead(localType, id, 254);
    const uint8 vendor[] = {0x00, 0x37, 0x2A, 0, 0, 0, 1, 4};
    d.insert(d.end(), vendor, vendor + sizeof(vendor));
    d.push_back(lengthField ? 0x02 : 0x00);
    if (lengthField) {
        d.push_back(static_cast<uint8>(msg.size() >> 8));
        d.push_back(static_cast<uint8>(msg.size()));
    }
    d.insert(d.end(), msg.begin(), msg.end());
    return d;
}

Bytes PassIdentity(uint8 localType, uint8 id, const std::string& identity) {
    Bytes d = PassHead(localType, id, 1);
    d.insert(d.end(), identity.begin(), identity.end());
    d.push_back(0xAA);  // the relay's two trailing bytes
    d.push_back(0xBB);
    return d;
}

uint32 Le32(const Bytes& b, size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
           (static_cast<uint32>(b[off + 3]) << 24);
}

class EapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(relay.Port(), 0);
        eap.SetCallback(MessageSink::Callback, &sink);
        ASSERT_EQ(eap.Init(), RES_SUCCESS);
        ASSERT_EQ(eap.StartMonitor(), RES_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(eap.Deinit(), RES_SUCCESS); }

    // Sends a relay datagram that is delivered and waits for it.
    MessageSink::Msg Deliver(const Bytes& d) {
        size_t n = sink.Count();
        EXPECT_TRUE(relay.SendTo(eap.GetLocalPort(), d));
        EXPECT_TRUE(sink.WaitFor(n + 1));
        return sink.At(n);
    }
    Bytes Frame() {
        Bytes f;
        EXPECT_TRUE(relay.Receive(f));
        return f;
    }
    void ExpectHead(const Bytes& f, uint8 localType, uint8 byte1, uint8 code, uint8 id,
                    uint8 opCode, uint32 msgLength) {
        ASSERT_EQ(f.size(), 27u + msgLength);
        EXPECT_EQ(f[0], localType);
        EXPECT_EQ(f[1], byte1);
        for (int i = 2; i < 9; i++) EXPECT_EQ(f[i], 0) << i;
        EXPECT_EQ(Le32(f, 9), msgLength + 14);
        EXPECT_EQ(f[13], code);
        EXPECT_EQ(f[14], id);
        EXPECT_EQ((f[15] << 8) | f[16], static_cast<int>(msgLength + 14));
        const Bytes expanded = {254, 0x00, 0x37, 0x2A, 0, 0, 0, 1};
        EXPECT_EQ(Bytes(f.begin() + 17, f.begin() + 25), expanded);
        EXPECT_EQ(f[25], opCode);
        EXPECT_EQ(f[26], 0);
    }

    MessageSink sink;
    CFakeRelay relay;
    CInbEap eap{0};
};
}  // namespace

TEST_F(EapTest, NothingIsSentBeforeTheRelayHasSpoken) {
    Bytes m = WscMsg(0x05, 40);
    EXPECT_EQ(eap.SendData(m.data(), 40, kMac), RES_EAP_NO_PEER);
    EXPECT_EQ(eap.SendWscStart(), RES_EAP_NO_PEER);
    EXPECT_EQ(eap.SendData(m.data(), 0, kMac), RES_INVALID_PARAM);
    EXPECT_EQ(eap.SendData(nullptr, 3, kMac), RES_INVALID_PARAM);
}

TEST_F(EapTest, ResponseToAPassedRequest) {
    Bytes m1 = WscMsg(0x04, 120);
    MessageSink::Msg got = Deliver(PassWsc(3, 7, m1));
    EXPECT_EQ(got.type, MT_EAP_DATA);
    Bytes expected = MacBytes();
    expected.insert(expected.end(), m1.begin(), m1.end());
    EXPECT_EQ(got.data, expected);

    Bytes m2 = WscMsg(0x05, 400);
    ASSERT_EQ(eap.SendData(m2.data(), 400, nullptr), RES_SUCCESS);
    Bytes f = Frame();
    ExpectHead(f, 5, 0, 2, 7, 4, 400);
    EXPECT_EQ(Bytes(f.begin() + 27, f.end()), m2);
}

TEST_F(EapTest, HeldReplyGoesOutOnTheNextAskForARequest) {
    Deliver(PassWsc(4, 3, WscMsg(0x05, 60)));
    Bytes m3 = WscMsg(0x07, 200);
    ASSERT_EQ(eap.SendData(m3.data(), 200, nullptr), RES_SUCCESS);
    ExpectHead(Frame(), 5, 0, 2, 3, 0, 0);

    ASSERT_TRUE(relay.SendTo(eap.GetLocalPort(), Ask(9)));
    Bytes f = Frame();
    ExpectHead(f, 2, 0, 1, 9, 4, 200);
    EXPECT_EQ(Bytes(f.begin() + 27, f.end()), m3);

    // Nothing held any more: the owner is asked with an empty message.
    MessageSink::Msg got = Deliver(Ask(10));
    EXPECT_EQ(got.type, MT_EAP_DATA);
    EXPECT_TRUE(got.data.empty());
    Bytes none;
    EXPECT_FALSE(relay.Receive(none, 50));
}

TEST_F(EapTest, EmptySendAndWscStartAfterAnAsk) {
    Deliver(Ask(5));
    ASSERT_EQ(eap.SendWscStart(), RES_SUCCESS);
    ExpectHead(Frame(), 2, 0, 1, 5, 1, 0);
    ASSERT_EQ(eap.SendData(nullptr, 0, nullptr), RES_SUCCESS);
    ExpectHead(Frame(), 2, 0xff, 1, 5, 0, 0);
}

TEST_F(EapTest, IdentityAndLengthFieldPayloads) {
    MessageSink::Msg id = Deliver(PassIdentity(3, 1, "WFA-SimpleConfig-Registrar-1-0"));
    EXPECT_EQ(id.type, MT_EAP_IDENTITY);
    ASSERT_EQ(id.data.size(), 47u);
    EXPECT_EQ(std::string(id.data.begin(), id.data.end()),
              std::string(kMac) + "WFA-SimpleConfig-Registrar-1-0");

    Bytes m = WscMsg(0x04, 100);
    MessageSink::Msg data = Deliver(PassWsc(3, 2, m, true));
    EXPECT_EQ(data.type, MT_EAP_DATA);
    EXPECT_EQ(Bytes(data.data.begin() + 17, data.data.end()), m);
}

TEST_F(EapTest, ShortOrCutDatagramsAreDropped) {
    Bytes wsc = PassWsc(3, 1, {});            // 44 bytes, the shortest WSC datagram
    Bytes withLen = PassWsc(3, 1, {}, true);  // 46
    Bytes ident = PassIdentity(3, 1, "");     // 37
    const Bytes cases[] = {
        {1},
        Bytes(wsc.begin(), wsc.begin() + 34),
        Bytes(ident.begin(), ident.end() - 1),
        Bytes(wsc.begin(), wsc.end() - 1),
        Bytes(withLen.begin(), withLen.end() - 1),
        PassWsc(3, 1, WscMsg(0x04, 3000)),  // over the receive buffer
        {9, 1, 2, 3},                       // unknown local type
    };
    for (const Bytes& d : cases) ASSERT_TRUE(relay.SendTo(eap.GetLocalPort(), d));
    // The shortest valid datagrams come through, and are the first to.
    MessageSink::Msg got = Deliver(wsc);
    EXPECT_EQ(got.data.size(), 17u);
    EXPECT_EQ(Deliver(withLen).data.size(), 17u);
    EXPECT_EQ(Deliver(ident).data.size(), 17u);
    EXPECT_EQ(sink.Count(), 3u);
}

TEST_F(EapTest, OpCodesByMessageType) {
    struct Case {
        uint8 type;
        uint8 op;
    };
    const Case cases[] = {{0x04, 4}, {0x09, 4}, {0x0C, 4}, {0x0D, 2},
                          {0x0E, 3}, {0x0F, 5}, {0x10, 0}, {0x03, 0}};
    for (const Case& c : cases) {
        Bytes m = WscMsg(c.type, 12);
        EXPECT_EQ(CInbEap::OpCodeFor(m.data(), 12), c.op) << int(c.type);
    }
    Bytes m = WscMsg(0x04, 12);
    EXPECT_EQ(CInbEap::OpCodeFor(m.data(), 9), EAP_OP_NONE);  // no tenth byte

    Deliver(PassWsc(3, 1, WscMsg(0x04, 20)));
    Bytes bad = WscMsg(0x10, 30);
    EXPECT_EQ(eap.SendData(bad.data(), 30, nullptr), RES_EAP_IO_ERROR);
    EXPECT_EQ(eap.SendData(m.data(), 9, nullptr), RES_EAP_IO_ERROR);
    Bytes big = WscMsg(0x04, EAP_MAX_WSC_MESSAGE + 1);
    EXPECT_EQ(eap.SendData(big.data(), EAP_MAX_WSC_MESSAGE + 1, nullptr), RES_INVALID_PARAM);
    Bytes most = WscMsg(0x04, EAP_MAX_WSC_MESSAGE);
    EXPECT_EQ(eap.SendData(most.data(), EAP_MAX_WSC_MESSAGE, nullptr), RES_SUCCESS);
    EXPECT_EQ(Frame().size(), 2048u);
    Bytes none;
    EXPECT_FALSE(relay.Receive(none, 50));
}

TEST_F(EapTest, OnlyOwnSocketMayStopTheThread) {
    // "QUIT" from another loopback address is discarded and teaches no port.
    CFakeRelay stranger("127.0.0.2");
    ASSERT_NE(stranger.Port(), 0);
    ASSERT_TRUE(stranger.SendTo(eap.GetLocalPort(), {'Q', 'U', 'I', 'T'}));
    // From the relay's own port it is not a stop word either.
    ASSERT_TRUE(relay.SendTo(eap.GetLocalPort(), {'Q', 'U', 'I', 'T'}));
    Deliver(Ask(4));  // the thread still runs
    EXPECT_EQ(eap.SendWscStart(), RES_SUCCESS);
    Bytes f = Frame();
    EXPECT_EQ(f.size(), 27u);
    Bytes none;
    EXPECT_FALSE(stranger.Receive(none, 50));
}

TEST(Eap, StopWithoutThreadLeavesNoQuitForTheNextOne) {
    MessageSink sink;
    CFakeRelay relay;
    CInbEap eap(0);
    eap.SetCallback(MessageSink::Callback, &sink);
    EXPECT_EQ(eap.StartMonitor(), RES_NOT_INITIALIZED);
    EXPECT_EQ(eap.StopMonitor(), RES_NOT_INITIALIZED);
    ASSERT_EQ(eap.Init(), RES_SUCCESS);
    EXPECT_EQ(eap.StopMonitor(), RES_SUCCESS);
    ASSERT_EQ(eap.StartMonitor(), RES_SUCCESS);
    EXPECT_EQ(eap.StartMonitor(), RES_SUCCESS);
    ASSERT_TRUE(relay.SendTo(eap.GetLocalPort(), Ask(1)));
    EXPECT_TRUE(sink.WaitFor(1));
    // Stop and start again: the relay's port is still known.
    EXPECT_EQ(eap.StopMonitor(), RES_SUCCESS);
    ASSERT_EQ(eap.StartMonitor(), RES_SUCCESS);
    EXPECT_EQ(eap.SendWscStart(), RES_SUCCESS);
    Bytes f;
    EXPECT_TRUE(relay.Receive(f));
    EXPECT_EQ(eap.Deinit(), RES_SUCCESS);
    EXPECT_EQ(eap.Deinit(), RES_NOT_INITIALIZED);
}

TEST(Eap, ThroughTheRouter) {
    CInbEap* made = nullptr;
    int count = 0;
    CTransportRouter router([&](uint32 type) -> std::unique_ptr<CTransportBase> {
        if (type != TT_EAP) return nullptr;
        count++;
        made = new CInbEap(0);
        return std::unique_ptr<CTransportBase>(made);
    });
    MessageSink mc, sm;
    ASSERT_EQ(router.Init(), RES_SUCCESS);
    router.SetMasterCallback(MessageSink::Callback, &mc);
    router.SetSmCallback(MessageSink::Callback, &sm);
    ASSERT_EQ(router.StartTransport(TT_EAP), RES_SUCCESS);
    ASSERT_EQ(router.StartTransport(TT_EAP), RES_SUCCESS);
    EXPECT_EQ(count, 1);

    CFakeRelay relay;
    EXPECT_EQ(router.SendStartRequest(TT_EAP), RES_EAP_NO_PEER);
    ASSERT_TRUE(
        relay.SendTo(made->GetLocalPort(), PassIdentity(3, 6, "WFA-SimpleConfig-Enrollee-1-0")));
    ASSERT_TRUE(mc.WaitFor(1));
    EXPECT_EQ(mc.At(0).type, MT_EAP_IDENTITY);
    EXPECT_EQ(router.SendStartRequest(TT_EAP), RES_SUCCESS);
    Bytes f;
    ASSERT_TRUE(relay.Receive(f));
    EXPECT_EQ(f[25], EAP_OP_WSC_START);
    EXPECT_EQ(f[14], 6);

    ASSERT_TRUE(relay.SendTo(made->GetLocalPort(), PassWsc(3, 7, WscMsg(0x04, 50))));
    ASSERT_TRUE(sm.WaitFor(1));
    EXPECT_EQ(sm.At(0).data.size(), 67u);
    Bytes m2 = WscMsg(0x05, 80);
    EXPECT_EQ(router.SendToTransport(TT_EAP, m2.data(), 80, kMac), RES_SUCCESS);
    ASSERT_TRUE(relay.Receive(f));
    EXPECT_EQ(f.size(), 107u);
    EXPECT_EQ(router.Deinit(), RES_SUCCESS);
}
