// The test station against the daemon's own EAP transport, with the protocol core answering on
// the daemon's side: the relay datagrams of both ends fit, in both roles and both relay styles.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "regprot/RegSession.h"
#include "support/Credential.h"
#include "tools/TestStation.h"
#include "transport/InbEap.h"

namespace {

struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<uint32, Bytes>> messages;

    static uint32 Callback(void* message, void* cookie) {
        auto* self = static_cast<Inbox*>(cookie);
        auto* msg = static_cast<TransportMsg*>(message);
        const uint8* d = TransportMsgData(msg);
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->messages.emplace_back(msg->type, Bytes(d, d + msg->length));
        }
        self->changed.notify_all();
        TransportMsgFree(message);
        return RES_SUCCESS;
    }
    // The next identity or WSC message (other deliveries skipped); false after 5 s.
    bool Next(uint32& type, Bytes& data) {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            if (!changed.wait_for(g, std::chrono::seconds(5), [&] { return !messages.empty(); }))
                return false;
            auto m = messages.front();
            messages.pop_front();
            if (m.first != MT_EAP_IDENTITY && m.first != MT_EAP_DATA) continue;
            if (m.second.size() < 17) continue;
            type = m.first;
            data.assign(m.second.begin() + 17, m.second.end());
            return true;
        }
    }
};

void FillDevice(DeviceRecord& d, uint8 tag, bool ap) {
    d = DeviceRecord{};
    d.version = 0x10;
    for (uint8 i = 0; i < 16; i++) d.uuid[i] = static_cast<uint8>(tag + i);
    d.macAddress[5] = tag;
    d.authTypeFlags = 0x0023;
    d.encrTypeFlags = 0x000d;
    d.connTypeFlags = 1;
    d.configMethods = 0x0084;
    d.wscState = ap ? 1 : 2;
    d.primaryDeviceCategory = ap ? 6 : 1;
    d.primaryDeviceSubCategory = 1;
    d.rfBands = 1;
    d.isAp = ap;
    std::strcpy(d.manufacturer, "maker");
    std::strcpy(d.modelName, "model");
    std::strcpy(d.modelNumber, "1");
    std::strcpy(d.serialNumber, "2");
    std::strcpy(d.deviceName, ap ? "ap" : "registrar");
}

Bytes Out(CByteBuffer& b) {
    return Bytes(b.GetBuf(), b.GetBuf() + b.GetLength());
}

class StationTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        eap.SetCallback(&Inbox::Callback, &inbox);
        ASSERT_EQ(eap.Init(), RES_SUCCESS);
        ASSERT_EQ(eap.StartMonitor(), RES_SUCCESS);
        config.daemonPort = eap.GetLocalPort();
        config.pin = "12345670";
        config.frameTimeoutMs = 5000;
        config.heldReplies = GetParam();
    }
    void TearDown() override { eap.Deinit(); }

    // The daemon side's device in the session, with the station's PIN.
    void SetUpDaemonSide(uint8 tag, bool ap) {
        FillDevice(local, tag, ap);
        (ap ? s.enrolleeRecord : s.registrarRecord).Lend(&local);
        s.devicePassword.Append(static_cast<uint32>(config.pin.size()),
                                reinterpret_cast<const uint8*>(config.pin.data()));
    }

    void Send(const Bytes& m) {
        ASSERT_EQ(eap.SendData(m.data(), static_cast<uint32>(m.size()), nullptr), RES_SUCCESS);
    }

    // One step of the daemon side: it takes the station's next message and builds its answer.
    struct DaemonStep {
        std::function<uint32(CByteBuffer& in)> take;
        std::function<uint32(CByteBuffer& out)> answer;
    };
    // Plays the daemon side through its steps; after the last, which only takes, the empty
    // frame that closes the exchange.
    void PlayDaemon(const std::vector<DaemonStep>& steps) {
        for (size_t i = 0; i < steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            uint32 type = 0;
            Bytes data;
            ASSERT_TRUE(inbox.Next(type, data));
            CByteBuffer in(data.data(), static_cast<uint32>(data.size()));
            ASSERT_EQ(steps[i].take(in), RES_SUCCESS);
            if (i + 1 == steps.size()) break;
            CByteBuffer out;
            ASSERT_EQ(steps[i].answer(out), RES_SUCCESS);
            Send(Out(out));
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(eap.SendData(nullptr, 0, nullptr), RES_SUCCESS);
    }

    Inbox inbox;
    CInbEap eap{0};
    StationConfig config;
    CRegProt proto;
    DeviceRecord local;
    RegSession s;
};

// The daemon side as registrar: WSC_Start after the identity, M2, M4, M6, M8, then the empty
// frame that closes the exchange.
TEST_P(StationTest, EnrolleeReceivesTheCredential) {
    StationResult result;
    std::thread station([&] { result = CTestStation(config).Run(); });

    SetUpDaemonSide(0x50, false);
    CredentialListRecord creds;
    creds.credentials.push_back(FullCredential("Net", 1, "secret-key", local.macAddress));

    uint32 type = 0;
    Bytes data;
    ASSERT_TRUE(inbox.Next(type, data));
    EXPECT_EQ(type, static_cast<uint32>(MT_EAP_IDENTITY));
    EXPECT_EQ(std::string(data.begin(), data.end()), kIdentityEnrollee);
    ASSERT_EQ(eap.SendWscStart(), RES_SUCCESS);
    SettingsPtr got;
    PlayDaemon({
        {[&](CByteBuffer& in) { return proto.ProcessMessageM1(s, in); },
         [&](CByteBuffer& out) { return proto.BuildMessageM2(s, out); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageM3(s, in); },
         [&](CByteBuffer& out) { return proto.BuildMessageM4(s, out); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageM5(s, in); },
         [&](CByteBuffer& out) { return proto.BuildMessageM6(s, out); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageM7(s, in, got); },
         [&](CByteBuffer& out) { return proto.BuildMessageM8(s, out, &creds, 0x0023, 0x000d); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageDone(s, in); }, nullptr},
    });
    station.join();
    EXPECT_TRUE(result.success) << result.failure;
    EXPECT_EQ(result.ssid, "Net");
    EXPECT_EQ(result.key, "secret-key");
    EXPECT_EQ(result.authType, 0x0020);
}

// The daemon side as an access point's enrollee: M1 at once after a registrar's identity, a
// WSC_Done answered with WSC_ACK; the station gives its settings in M8.
TEST_P(StationTest, RegistrarConfiguresTheAccessPoint) {
    config.registrar = true;
    config.ssid = "NewNet";
    config.key = "new-key-1234";
    StationResult result;
    std::thread station([&] { result = CTestStation(config).Run(); });

    SetUpDaemonSide(0xa0, true);
    M7ApSettingsRecord current;
    SetAttr(current.ssid, WSC_ID_SSID, "OldNet", 6);
    SetAttr(current.macAddress, WSC_ID_MAC_ADDR, local.macAddress, 6);
    SetAttr<uint16>(current.authType, WSC_ID_AUTH_TYPE, 0x0001);
    SetAttr<uint16>(current.encrType, WSC_ID_ENCR_TYPE, 0x0001);
    current.networkKeys.emplace_back();
    SetAttr(current.networkKeys.back(), WSC_ID_NW_KEY, "old", 3);

    uint32 type = 0;
    Bytes data;
    ASSERT_TRUE(inbox.Next(type, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), kIdentityRegistrar);
    CByteBuffer m1;
    ASSERT_EQ(proto.BuildMessageM1(s, m1), RES_SUCCESS);
    Send(Out(m1));
    SettingsPtr got;
    PlayDaemon({
        {[&](CByteBuffer& in) { return proto.ProcessMessageM2(s, in); },
         [&](CByteBuffer& out) { return proto.BuildMessageM3(s, out); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageM4(s, in); },
         [&](CByteBuffer& out) { return proto.BuildMessageM5(s, out); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageM6(s, in); },
         [&](CByteBuffer& out) { return proto.BuildMessageM7(s, out, &current); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageM8(s, in, got); },
         [&](CByteBuffer& out) { return proto.BuildMessageDone(s, out); }},
        {[&](CByteBuffer& in) { return proto.ProcessMessageAck(s, in); }, nullptr},
    });
    station.join();
    EXPECT_TRUE(result.success) << result.failure;
    EXPECT_EQ(result.ssid, "OldNet");
    const auto* ap = SettingsAs<M8ApSettingsRecord>(got.get());
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ap->ssid.m_value), ap->ssid.m_len),
              "NewNet");
}

// A daemon that ends the exchange at once (a refused registrar) is told apart from a timeout.
TEST_P(StationTest, AnEmptyFrameBeforeAnyMessageIsARefusal) {
    config.registrar = true;
    StationResult result;
    std::thread station([&] { result = CTestStation(config).Run(); });
    uint32 type = 0;
    Bytes data;
    ASSERT_TRUE(inbox.Next(type, data));
    ASSERT_EQ(eap.SendData(nullptr, 0, nullptr), RES_SUCCESS);
    station.join();
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.endedBeforeFirstMessage);
}

INSTANTIATE_TEST_SUITE_P(RelayStyles, StationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "HeldReplies" : "AnswerNow";
                         });

}  // namespace
