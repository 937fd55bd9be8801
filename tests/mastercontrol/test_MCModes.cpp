// The life cycle and each mode's set-up: the machines and transports of its row, in order.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "tests/mastercontrol/McHarness.h"

using namespace mctest;

namespace {

struct ModeRow {
    uint32 mode;
    std::string extra;
    std::vector<uint32> started;  // in order
    bool registrar;
    bool enrollee;
    std::vector<uint32> stopped;  // of those started; mode 4 leaves its WLAN relay running
    // The machine the set-up routes to, seen from outside: a peer's first message on this
    // transport (0: the set-up starts none) and the answer on the wire.
    uint32 knockOn;
    std::string answer;
};

// A peer's first message: a station's EAP exchange begins with its MAC text alone, an external
// registrar's or a remote access point's UPnP exchange with an empty message.
void Knock(CFakeTransport* transport, uint32 type) {
    switch (type) {
        case TT_EAP:
            transport->Inject(MT_EAP_DATA, Bytes(kStationMac, kStationMac + 17));
            break;
        case TT_UPNP_DEV:
            transport->Inject(MT_UPNP_DEV_DATA, Bytes());
            break;
        case TT_UPNP_CP:
            transport->Inject(MT_UPNP_CP_DATA, Bytes());
            break;
    }
}

// The first answer on the wire after `before` events and sends: "M1 on T" (the enrollee, or
// the proxy's access point M1) or "start request on T" (a registrar); "" for none yet.
std::string Answer(Wire& wire, size_t eventsBefore, const std::map<uint32, size_t>& sentBefore) {
    std::lock_guard<std::mutex> g(wire.lock);
    for (size_t i = eventsBefore; i < wire.events.size(); i++)
        if (wire.events[i].compare(0, 14, "start request ") == 0)
            return "start request on " + wire.events[i].substr(14);
    for (const auto& entry : wire.sent) {
        auto it = sentBefore.find(entry.first);
        for (size_t i = it == sentBefore.end() ? 0 : it->second; i < entry.second.size(); i++)
            if (entry.second[i].size() > 9 && entry.second[i][9] == 0x04)
                return "M1 on " + std::to_string(entry.first);
    }
    return "";
}

class McModes : public McTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(McModes, SetUpStartsTheRowsMachinesAndTransports) {
    const ModeRow& row = GetParam();
    ASSERT_EQ(Start(row.mode, row.extra), RES_SUCCESS);
    EXPECT_EQ(m_wire.StartOrder(), row.started);
    EXPECT_EQ(m_mc->GetRegistrar() != nullptr, row.registrar);
    EXPECT_EQ(m_mc->GetEnrollee() != nullptr, row.enrollee);
    ASSERT_TRUE(m_app.WaitFor(AM_MODE));
    AmMode mode;
    ASSERT_TRUE(AmReadMode(m_app.Last(AM_MODE).Msg(), &mode));
    EXPECT_EQ(mode.mode, row.mode);

    if (row.knockOn) {
        CFakeTransport* transport = Fake(row.knockOn);
        ASSERT_NE(transport, nullptr);
        size_t eventsBefore;
        std::map<uint32, size_t> sentBefore;
        {
            std::lock_guard<std::mutex> g(m_wire.lock);
            eventsBefore = m_wire.events.size();
            for (const auto& entry : m_wire.sent) sentBefore[entry.first] = entry.second.size();
        }
        Knock(transport, row.knockOn);
        std::string answer;
        Eventually([&] { return !(answer = Answer(m_wire, eventsBefore, sentBefore)).empty(); });
        EXPECT_EQ(answer, row.answer);
    }

    ASSERT_EQ(m_mc->StopStack(), RES_SUCCESS);
    EXPECT_EQ(m_mc->GetRegistrar(), nullptr);
    EXPECT_EQ(m_mc->GetEnrollee(), nullptr);
    std::vector<std::string> events = m_wire.Events();
    for (uint32 t : row.stopped)
        EXPECT_NE(std::find(events.begin(), events.end(), "stop " + std::to_string(t)),
                  events.end())
            << t;
    EXPECT_EQ(m_mc->StopStack(), RES_STACK_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, McModes,
    ::testing::Values(ModeRow{1, "", {}, true, true, {}, 0, ""},
                      ModeRow{2, "", {}, false, true, {}, 0, ""},
                      ModeRow{3, "", {}, true, false, {}, 0, ""},
                      ModeRow{3,
                              "REGISTRAR_WIRELESS=1\nUSE_UPNP=1\n",
                              {2, 3, 7},
                              true,
                              false,
                              {2, 3, 7},
                              TT_UPNP_CP,
                              "start request on 7"},
                      ModeRow{4, "", {2, 8, 3}, true, false, {2, 8}, TT_UPNP_DEV, "M1 on 8"},
                      ModeRow{5, "", {3, 2}, true, true, {3, 2}, TT_EAP, "M1 on 2"},
                      ModeRow{
                          5, "USB_KEY=1\n", {3, 2, 1}, true, true, {3, 2, 1}, TT_EAP, "M1 on 2"}));

TEST_F(McTest, InitTwiceAndWithoutCallback) {
    MakeMc();
    EXPECT_EQ(m_mc->Init(App::Callback, &m_app), RES_ALREADY_INITIALIZED);
    MC other;
    EXPECT_EQ(other.StartStack(), RES_NOT_INITIALIZED);
    m_mc->Deinit();
    EXPECT_EQ(other.Init(nullptr, nullptr), RES_SYSTEM_ERROR);
    EXPECT_EQ(other.Deinit(), RES_NOT_INITIALIZED);
}

TEST_F(McTest, ModeFourStopsAtTheFirstTransportThatFails) {
    m_wire.failInit.insert(TT_EAP);
    EXPECT_EQ(Start(4), RES_STACK_FAILURE);
    EXPECT_TRUE(m_wire.StartOrder().empty());
    EXPECT_EQ(m_app.Count(AM_MODE), 0u);
    EXPECT_EQ(m_mc->GetRegistrar(), nullptr);  // nothing is left behind
    EXPECT_FALSE(m_mc->IsStackStarted());
}

// A machine whose thread cannot be had fails the start, which leaves nothing behind: a later
// start, with threads to be had, succeeds.
TEST_F(McTest, MachineWithoutAThreadFailsTheStartCleanly) {
    auto child = [this] {
        MakeMc();
        bool ok = NoThreadsFromHere() && Start(5) == RES_STACK_FAILURE && !m_mc->GetRegistrar() &&
                  !m_mc->GetEnrollee() && !m_mc->IsStackStarted() && m_wire.StartOrder().empty() &&
                  m_app.Count(AM_MODE) == 0;
        ok = ok && ThreadsAgain() && m_mc->StartStack() == RES_SUCCESS && m_mc->GetRegistrar() &&
             m_mc->GetEnrollee();
        _exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(McTest, ModeFiveWithoutWlanRelayStartsNoEapAndAppliesNothing) {
    m_wire.failInit.insert(TT_WLAN);
    EXPECT_EQ(Start(5), RES_STACK_FAILURE);
    EXPECT_FALSE(m_wire.Started(TT_EAP));
    EXPECT_EQ(m_app.Count(AM_APPLY_AP_SETTINGS), 0u);
}

TEST_F(McTest, ModeFiveAppliesTheKeyAtItsLengthAndPrintsThePin) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    ASSERT_TRUE(m_app.WaitFor(AM_APPLY_AP_SETTINGS));
    AmApplyApSettings ap;
    ASSERT_TRUE(AmReadApplyApSettings(m_app.Last(AM_APPLY_AP_SETTINGS).Msg(), &ap));
    EXPECT_STREQ(ap.ssid, "WscNewAP");
    EXPECT_EQ(ap.keyLen, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ap.key), 12), "apassphrase1");
    EXPECT_EQ(ap.force, AM_FORCED);
    // No PIN file: the default PIN, printed for the operator.
    EXPECT_EQ(AmReadText(m_app.Last(AM_PRINT).Msg()),
              std::string("DEVICE PIN: ") + g_defaultDevicePin);
    // The stack publishes itself as configured, no registrar selected.
    Bytes beacon;
    ASSERT_TRUE(m_relay.Next(1, &beacon));
    EXPECT_EQ(beacon, Cat({Tlv(0x104A, {0x10}), Tlv(0x1044, {2})}));
}

TEST_F(McTest, ModeOneWithoutKeyMakesNone) {
    // Mode 1 makes no key: it has no network of its own yet.
    ASSERT_EQ(Start(1, "NW_KEY=\n"), RES_SUCCESS);
    EXPECT_TRUE(m_wire.StartOrder().empty());
}

// The stack can be started again after it stopped, and Deinit stops a started stack.
TEST_F(McTest, RestartAndDeinitWhileStarted) {
    ASSERT_EQ(Start(4), RES_SUCCESS);
    EXPECT_EQ(m_mc->StartStack(), RES_STACK_STARTED);
    ASSERT_EQ(m_mc->StopStack(), RES_SUCCESS);
    ASSERT_EQ(m_mc->StartStack(), RES_SUCCESS);
    EXPECT_NE(m_mc->GetRegistrar(), nullptr);
    EXPECT_EQ(m_mc->Deinit(), RES_SUCCESS);
    EXPECT_EQ(m_mc->Deinit(), RES_NOT_INITIALIZED);
}

}  // namespace

// A kill between the configuration file's temporary and its rename leaves the temporary (with
// the new key) behind: the next start removes it, and only files of that form.
TEST_F(McTest, StartRemovesStaleTemporariesOfTheConfigurationFile) {
    const std::string stale = HostPaths().wscConfig + ".Ab12Cd";
    const std::vector<std::string> kept = {HostPaths().wscConfig + ".keep",
                                           HostPaths().wscConfig + ".Ab12C-",
                                           m_dir + "/other.txt.Ab12Cd"};
    WriteFile(stale, "NW_KEY=the new key\n");
    for (const std::string& k : kept) WriteFile(k, "x");
    ASSERT_EQ(Start(5), RES_SUCCESS);
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    for (const std::string& k : kept) EXPECT_EQ(access(k.c_str(), F_OK), 0) << k;
}
