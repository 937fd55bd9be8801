// Sessions against peers on the real state machines: the registrar's PIN session, the
// unconfigured access point configured by an external registrar, the ends of a PIN's life.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "inc/WscTlvTypes.h"
#include "tests/mastercontrol/McHarness.h"

using namespace mctest;

namespace {

const char kPin[] = "12345670";
using Ind = CFakeDriverRequest::Indication;

Bytes Identity(const char* identity) {
    std::string s = std::string(kStationMac) + identity;
    return Bytes(s.begin(), s.end());
}
Bytes MacOnly() {
    return Bytes(kStationMac, kStationMac + 17);
}
const char kOtherMac[] = "02:11:22:33:44:99";
Bytes IdentityFrom(const char* mac, const char* identity) {
    std::string s = std::string(mac) + identity;
    return Bytes(s.begin(), s.end());
}
const char kEnrolleeId[] = "WFA-SimpleConfig-Enrollee-1-0";
const char kRegistrarId[] = "WFA-SimpleConfig-Registrar-1-0";
// The AM_PRINT lines so far.
std::vector<std::string> Printed(App& app) {
    std::lock_guard<std::mutex> g(app.lock);
    std::vector<std::string> out;
    for (auto& m : app.msgs)
        if (m.type == AM_PRINT) out.push_back(AmReadText(m.Msg()));
    return out;
}
size_t DropLines(App& app) {
    size_t n = 0;
    for (const std::string& l : Printed(app))
        n += l == std::string("EAP identity of ") + kOtherMac +
                      " dropped: a registration session is running";
    return n;
}
uint8 ResultOf(App& app) {
    uint8 ok = 0xFF;
    AmReadResult(app.Last(AM_RESULT).Msg(), &ok);
    return ok;
}

class McSessions : public McTest {
protected:
    // A station enrollee with `pin`, wired to the MC's EAP transport both ways.
    void MakeStation(const std::string& pin) {
        m_fx.reset(new regtest::CRegistration(false, pin, pin));
        m_station.reset(new Peer<CEnrolleeSM>(&m_fx->proto, &m_fx->enrolleeDev));
        m_station->mcEap = Fake(TT_EAP);
        m_wire.SetEapPeer(m_station->sm.get());
        ASSERT_EQ(m_station->sm->Start(nullptr, nullptr, nullptr,
                                       reinterpret_cast<const uint8*>(pin.data()), pin.size()),
                  RES_SUCCESS);
    }
    // The station shows up: its identity reaches the MC, then it sends M1.
    void StationArrives() {
        ASSERT_NE(Fake(TT_EAP), nullptr);
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity("WFA-SimpleConfig-Enrollee-1-0"));
        Drain();
        CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, MacOnly().data(), 17),
                                m_station->sm.get());
    }
    // A registrar session with the PIN, and a station with it that registers.
    void StationRegistersWithPin() {
        McStartWalkTime();
        ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
        MakeStation(kPin);
        StationArrives();
        ASSERT_TRUE(Eventually([&] { return m_station->Count(SM_EVENT_SUCCESS) == 1; }));
    }
    void TearDown() override {
        m_wire.SetEapPeer(nullptr);
        m_wire.SetUpnpPeer(nullptr);
        // The peers end first: their machines' sends go into the MC's EAP transport.
        m_station.reset();
        m_er.reset();
        if (m_mc) m_mc->Deinit();
        McTest::TearDown();
    }

    // A registrar over EAP with the PIN that gives the fixture's settings; `ap` when the MC's
    // side is the access point.
    void MakeRegistrar(bool ap, const std::string& pin) {
        m_fx.reset(new regtest::CRegistration(ap, pin, pin));
        m_er.reset(new Peer<CRegistrarSM>(&m_fx->proto, &m_fx->registrarDev));
        m_er->mcEap = Fake(TT_EAP);
        m_wire.SetEapPeer(m_er->sm.get());
        ASSERT_EQ(m_er->sm->Start(nullptr, 1, 0), RES_SUCCESS);
        m_er->sm->SetSessionSettings(&m_fx->credentials, &m_fx->apSettings);
        m_er->sm->SetDevicePassword(reinterpret_cast<const uint8*>(pin.data()),
                                    static_cast<uint32>(pin.size()));
    }
    // An external registrar with the access point's PIN.
    void MakeExternalRegistrar() { MakeRegistrar(true, g_defaultDevicePin); }

    std::unique_ptr<regtest::CRegistration> m_fx;
    std::unique_ptr<Peer<CEnrolleeSM>> m_station;
    std::unique_ptr<Peer<CRegistrarSM>> m_er;
};

TEST_F(McSessions, PinSessionRegistersAStationWithStatusFilesAndIndicationsInOrder) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    McStartWalkTime();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
    EXPECT_EQ(Status(), "1\n");
    EXPECT_TRUE(m_mc->IsSessionActive());
    MakeStation(kPin);
    StationArrives();

    ASSERT_TRUE(Eventually([&] { return m_station->Count(SM_EVENT_SUCCESS) == 1; }));
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
    uint8 ok = 0;
    ASSERT_TRUE(AmReadResult(m_app.Last(AM_RESULT).Msg(), &ok));
    EXPECT_EQ(ok, 1);
    {
        std::lock_guard<std::mutex> g(m_station->lock);
        const auto* creds = SettingsAs<CredentialListRecord>(m_station->lastExtra.get());
        ASSERT_NE(creds, nullptr);
        ASSERT_EQ(creds->credentials.size(), 1u);
        const auto& key = creds->credentials[0].networkKey;
        EXPECT_EQ(std::string(key.m_value, key.m_len), "apassphrase1");  // at its own length
    }
    // The success ends the walk timer: the elements go off and the status becomes 2.
    ASSERT_TRUE(m_driver.WaitCalls(5));
    ASSERT_TRUE(Eventually([&] { return Status() == "2\n"; }));
    EXPECT_EQ(ReadFile(HostPaths().wpsSuccess), "4\n");
    EXPECT_EQ(m_driver.Calls(), (std::vector<Ind>{Ind{2, 120, 1}, Ind{0, 0, 5}, Ind{0, 0, 5},
                                                  Ind{2, 300, 4}, Ind{0, 0, 5}}));
    EXPECT_EQ(m_driver.IfName(), "wlan0");
    EXPECT_FALSE(m_mc->IsSessionActive());
}

TEST_F(McSessions, SecondIdentityDuringASessionIsReported) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity("someone"));
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity("someone else"));
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Bytes{'0', '2', ':'});  // shorter than the MAC text
    Drain();
    EXPECT_EQ(Status(), "3\n");
    EXPECT_EQ(m_driver.Calls(), (std::vector<Ind>{Ind{2, 120, 3}}));
}

// The walk time over, the PIN is gone: a station with it only meets a registrar without one.
TEST_F(McSessions, PinIsEmptiedWhenTheWalkTimeEnds) {
    m_durations.Set(Duration::WalkTime, 200);
    ASSERT_EQ(Start(5), RES_SUCCESS);
    McStartWalkTime();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return Status() == "2\n"; }));
    MakeStation(kPin);
    StationArrives();
    ASSERT_TRUE(m_app.WaitFor(AM_ENROLLEE_REQUEST));  // the registrar answered with M2D
    AmEnrolleeRequest er;
    ASSERT_TRUE(AmReadEnrolleeRequest(m_app.Last(AM_ENROLLEE_REQUEST).Msg(), &er));
    EXPECT_EQ(std::memcmp(er.uuid, m_fx->enrolleeDev.uuid, 16), 0);
    EXPECT_EQ(m_station->Count(SM_EVENT_SUCCESS), 0u);
    // An empty PIN leaves it empty and publishes nothing.
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, "", MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
    EXPECT_EQ(Status(), "2\n");
}

// Walk times one after another each end with their report, timed by one thread that sleeps
// between them: each new PIN is published (status 1) and its walk time still ends (status 2).
TEST_F(McSessions, SuccessiveWalkTimesEachEnd) {
    m_durations.Set(Duration::WalkTime, 150);
    ASSERT_EQ(Start(5), RES_SUCCESS);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        McStartWalkTime();
        ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
        EXPECT_EQ(Status(), "1\n");
        ASSERT_TRUE(Eventually([&] { return Status() == "2\n"; }));
        ASSERT_TRUE(m_driver.WaitCalls(2 * (i + 1)));
    }
    EXPECT_EQ(m_driver.Calls(), (std::vector<Ind>{Ind{2, 120, 1}, Ind{0, 0, 5}, Ind{2, 120, 1},
                                                  Ind{0, 0, 5}, Ind{2, 120, 1}, Ind{0, 0, 5}}));
}

// With no thread to be had, a session begins without its walk time instead of ending the
// daemon, and the next session has its walk time again.
TEST_F(McSessions, SessionGoesOnWhenNoWalkTimerThreadCanBeHad) {
    m_durations.Set(Duration::WalkTime, 150);
    auto child = [this] {
        bool ok = Start(5) == RES_SUCCESS && NoThreadsFromHere();
        McStartWalkTime();
        ok = ok &&
             m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN) == RES_SUCCESS &&
             Status() == "1\n";
        ok = ok && ThreadsAgain();
        McStartWalkTime();
        ok = ok &&
             m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN) == RES_SUCCESS &&
             Eventually([&] { return Status() == "2\n"; });
        _exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A status file is replaced whole, and only when its text changes: one that already holds the
// text is left as it is (same inode), one with another text, a longer one included, is
// replaced, and one removed is written again; no temporary is left beside it.
TEST_F(McSessions, StatusFileIsRewrittenOnlyWhenItsTextChanges) {
    const std::string path = HostPaths().wpsStatus;
    auto inode = [&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    WriteWpsStatusFile(WPS_STATUS_STARTED);
    ASSERT_EQ(Status(), "1\n");
    const ino_t first = inode();
    WriteWpsStatusFile(WPS_STATUS_STARTED);
    EXPECT_EQ(Status(), "1\n");
    EXPECT_EQ(inode(), first) << "an unchanged file was rewritten";
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
    } cases[] = {
        {"another status", "3\n"},
        {"the same status with more after it", "2\nx"},
        {"the same status cut short", "2"},
        {"no file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        if (c.before) {
            FILE* fp = fopen(path.c_str(), "w");
            ASSERT_NE(fp, nullptr);
            fputs(c.before, fp);
            fclose(fp);
        }
        WriteWpsStatusFile(WPS_STATUS_FAILED);
        EXPECT_EQ(Status(), "2\n");
        EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    }
}

// "Cancel": every machine aborts once, the PIN goes, and the flag is cleared again so that
// later sessions run (in mode 4 nothing else would ever clear it).
TEST_F(McSessions, CancelAbortsEveryMachineOnceThenClearsTheFlag) {
    for (uint32 mode : {5u, 4u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Start(mode), RES_SUCCESS);
        if (mode == 5) {
            ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN),
                      RES_SUCCESS);
        }
        size_t results = m_app.Count(AM_RESULT);
        g_cancelFlag = 1;
        m_mc->CancelRaised();
        ASSERT_TRUE(Eventually([&] { return g_cancelFlag.load() == 0; }));
        EXPECT_GE(m_app.Count(AM_RESULT), results + (mode == 5 ? 2 : 1));
        ASSERT_EQ(m_mc->StopStack(), RES_SUCCESS);
    }
}

TEST_F(McSessions, CancelledPinNoLongerRegisters) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    McStartWalkTime();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
    g_cancelFlag = 1;
    m_mc->CancelRaised();
    ASSERT_TRUE(Eventually([&] { return g_cancelFlag.load() == 0; }));
    Drain();
    MakeStation(kPin);
    StationArrives();
    ASSERT_TRUE(m_app.WaitFor(AM_ENROLLEE_REQUEST));
    EXPECT_EQ(m_station->Count(SM_EVENT_SUCCESS), 0u);
}

// Mode 1 configured by an external registrar over EAP: the new settings go to the
// configuration file with mode 5 and the stack runs on in mode 5 with the same machines.
class McSwitch : public McSessions, public ::testing::WithParamInterface<bool> {};

TEST_P(McSwitch, ExternalRegistrarConfiguresModeOneIntoModeFive) {
    bool wep = GetParam();
    ASSERT_EQ(Start(1), RES_SUCCESS);
    CRegistrarSM* reg = m_mc->GetRegistrar();
    CEnrolleeSM* enr = m_mc->GetEnrollee();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_NO_WLAN, PWD_ID_PIN),
              RES_SUCCESS);
    EXPECT_EQ(m_wire.StartOrder(), (std::vector<uint32>{2, 8}));

    // The external registrar knows the access point's PIN and hands it new settings.
    ASSERT_NO_FATAL_FAILURE(MakeExternalRegistrar());
    if (wep) {
        SetAttr(m_fx->apSettings.encrType, 0x100F, static_cast<uint16>(0x0002));
        m_fx->apSettings.networkKeys[0] = TlvAttr<char*>();
        SetAttr(m_fx->apSettings.networkKeys[0], 0x1027, "\x01\x02\xab\xcd\xef", 5);
    }
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity("WFA-SimpleConfig-Registrar-1-0 v2"));

    ASSERT_TRUE(m_app.WaitFor(AM_MODE, 2));
    AmMode mode;
    ASSERT_TRUE(AmReadMode(m_app.Last(AM_MODE).Msg(), &mode));
    EXPECT_EQ(mode.mode, 5u);
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
    std::string cfg = ReadFile(HostPaths().wscConfig);
    EXPECT_NE(cfg.find("CONFIGURED_MODE=5\n"), std::string::npos);
    EXPECT_NE(cfg.find("SSID=HomeNetwork\n"), std::string::npos);
    EXPECT_NE(cfg.find(wep ? "NW_KEY=0102ABCDEF\n" : "NW_KEY=correct horse battery\n"),
              std::string::npos)
        << cfg;
    EXPECT_EQ(m_mc->GetRegistrar(), reg);  // the machines of mode 1 are kept
    EXPECT_EQ(m_mc->GetEnrollee(), enr);
    EXPECT_TRUE(m_wire.Started(TT_WLAN));
    ASSERT_TRUE(Eventually([&] { return ReadFile(HostPaths().wpsSuccess) == "4\n"; }));

    // In mode 5 the kept registrar registers a station with a PIN.
    m_wire.SetEapPeer(nullptr);
    m_er.reset();
    ASSERT_NO_FATAL_FAILURE(StationRegistersWithPin());
}

INSTANTIATE_TEST_SUITE_P(Keys, McSwitch, ::testing::Values(false, true));

// A configured access point's own enrollee succeeds with an external registrar's settings:
// they go to the configuration file and mode 5 is set up again with them, so a station then
// receives them. A station's registration by the registrar brings no settings to take.
TEST_F(McSessions, ModeFiveTakesTheSettingsOfAnExternalRegistrar) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    ASSERT_TRUE(m_app.WaitFor(AM_MODE, 1));
    const std::string before = ReadFile(HostPaths().wscConfig);

    // The registrar's result of a station's registration: nothing changes.
    MC::PostToMc(SmNotificationCreate(SM_EVENT_SUCCESS, SettingsPtr(new M7StaSettingsRecord()),
                                      nullptr, SM_ROLE_REGISTRAR),
                 nullptr);
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT, 1));
    EXPECT_EQ(ResultOf(m_app), 1);
    EXPECT_EQ(ReadFile(HostPaths().wscConfig), before);
    EXPECT_EQ(m_app.Count(AM_MODE), 1u);

    // The enrollee's result with the settings of the registrar's M8.
    auto* rec = new M8ApSettingsRecord();
    SetAttr(rec->ssid, WSC_ID_SSID, "Reconfigured", 12);
    SetAttr<uint16>(rec->authType, WSC_ID_AUTH_TYPE, 0x0020);
    SetAttr<uint16>(rec->encrType, WSC_ID_ENCR_TYPE, 0x0008);
    rec->networkKeys.emplace_back();
    SetAttr(rec->networkKeys.back(), WSC_ID_NW_KEY, "a new passphrase", 16);
    MC::PostToMc(
        SmNotificationCreate(SM_EVENT_SUCCESS, SettingsPtr(rec), nullptr, SM_ROLE_ENROLLEE),
        nullptr);
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT, 2));
    EXPECT_EQ(ResultOf(m_app), 1);
    ASSERT_TRUE(m_app.WaitFor(AM_MODE, 2));
    std::string cfg = ReadFile(HostPaths().wscConfig);
    for (const char* line :
         {"CONFIGURED_MODE=5\n", "SSID=Reconfigured\n", "NW_KEY=a new passphrase\n"})
        EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;

    ASSERT_NO_FATAL_FAILURE(StationRegistersWithPin());
    std::lock_guard<std::mutex> g(m_station->lock);
    const auto* creds = SettingsAs<CredentialListRecord>(m_station->lastExtra.get());
    ASSERT_NE(creds, nullptr);
    ASSERT_EQ(creds->credentials.size(), 1u);
    const CredentialRecord& c = creds->credentials[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.ssid.m_value), c.ssid.m_len),
              "Reconfigured");
    EXPECT_EQ(std::string(c.networkKey.m_value, c.networkKey.m_len), "a new passphrase");
}

// Mode 1 as registrar with settings of its own making: the station gets them, and the
// access point takes them itself in mode 5.
TEST_F(McSessions, UnconfiguredAccessPointRegistersAStationWithItsOwnSettings) {
    ASSERT_EQ(Start(1, "NW_KEY=\n"), RES_SUCCESS);
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_WLAN, PWD_ID_PIN),
              RES_SUCCESS);
    m_relay.Drain();
    ASSERT_EQ(m_mc->PrepareRegistrarCredential("WscconfAP2"), RES_SUCCESS);
    McStartWalkTime();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_AP_REGISTRAR, "00000000", MC_WLAN, PWD_ID_PUSH_BUTTON),
              RES_SUCCESS);
    Bytes beacon;
    ASSERT_TRUE(m_relay.Next(1, &beacon));
    auto attrs = Attrs(beacon);
    ASSERT_EQ(attrs.size(), 5u);
    EXPECT_EQ(attrs[3], (std::pair<uint16, Bytes>(0x1012, {0x00, 0x04})));

    MakeStation("00000000");
    StationArrives();
    ASSERT_TRUE(Eventually([&] { return m_station->Count(SM_EVENT_SUCCESS) == 1; }));
    std::string key;
    {
        std::lock_guard<std::mutex> g(m_station->lock);
        const auto* creds = SettingsAs<CredentialListRecord>(m_station->lastExtra.get());
        ASSERT_NE(creds, nullptr);
        const auto& c = creds->credentials[0];
        EXPECT_EQ(std::string(c.ssid.m_value, c.ssid.m_value + c.ssid.m_len), "WscconfAP2");
        key.assign(c.networkKey.m_value, c.networkKey.m_len);
    }
    EXPECT_EQ(key.size(), 32u);  // 16 random bytes in hexadecimal
    ASSERT_TRUE(m_app.WaitFor(AM_MODE, 2));
    std::string cfg = ReadFile(HostPaths().wscConfig);
    EXPECT_NE(cfg.find("CONFIGURED_MODE=5\n"), std::string::npos);
    EXPECT_NE(cfg.find("SSID=WscconfAP2\n"), std::string::npos);
    EXPECT_NE(cfg.find("NW_KEY=" + key + "\n"), std::string::npos) << cfg;
}

// The client (mode 2) registers with a registrar and hands the credential to the supplicant.
TEST_F(McSessions, ClientHandsItsCredentialToTheSupplicant) {
    ASSERT_EQ(Start(2, "PRI_DEV_CATEGORY=1\n"), RES_SUCCESS);  // a computer
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_CLIENT, kPin, MC_NO_WLAN, PWD_ID_PIN), RES_SUCCESS);
    ASSERT_EQ(m_wire.StartOrder(), (std::vector<uint32>{2}));
    ASSERT_NO_FATAL_FAILURE(MakeRegistrar(false, kPin));
    m_er->sm->SetTypeFlags(0x0023, 0x000d);
    // The access point's registrar opens the exchange: the client sends M1.
    CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, MacOnly().data(), 17),
                            m_mc->GetEnrollee());
    ASSERT_TRUE(m_app.WaitFor(AM_SUPPLICANT_CONFIG, 2));
    AmSupplicantConfig sc;
    ASSERT_TRUE(AmReadSupplicantConfig(m_app.Last(AM_SUPPLICANT_CONFIG).Msg(), &sc));
    EXPECT_STREQ(sc.ssid, "HomeNetwork");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sc.key), sc.keyLen), "correct horse battery");
    EXPECT_EQ(sc.useEap, 0);
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
    std::vector<std::string> events = m_wire.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "stop 2"), events.end());
}

// The AP setup lock refuses an external registrar: the enrollee's session is aborted.
TEST_F(McSessions, LockedAccessPointRefusesAnExternalRegistrar) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    ApLockSetState(AP_LOCK_PERMANENT);
    size_t results = m_app.Count(AM_RESULT);
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity("WFA-SimpleConfig-Registrar-1-0"));
    ASSERT_TRUE(m_app.WaitFor(AM_PRINT_OWNED));
    EXPECT_EQ(AmReadText(m_app.Last(AM_PRINT_OWNED).Msg()),
              "AP Setup is Lock::External Registrar Configuration not allowed");
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT, results + 1));
}

// While a session runs, another station's EAP identity, enrollee's or registrar's, is
// dropped with a line and changes nothing: the running station registers. Once the session
// has ended the other station is let in.
TEST_F(McSessions, AnotherStationsIdentityLeavesARunningSessionAlone) {
    for (const char* intruder : {kEnrolleeId, kRegistrarId}) {
        SCOPED_TRACE(intruder);
        ASSERT_EQ(Start(5), RES_SUCCESS);
        McStartWalkTime();
        ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
        MakeStation(kPin);
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity(kEnrolleeId));
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, IdentityFrom(kOtherMac, intruder));
        Drain();
        EXPECT_EQ(DropLines(m_app), 1u);
        EXPECT_EQ(Status(), "3\n");  // still reported as an overlap
        const size_t results = m_app.Count(AM_RESULT);
        // The registrar's M2 is held back from the station until the intruder has knocked.
        m_wire.SetEapPeer(nullptr);
        CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, MacOnly().data(), 17),
                                m_station->sm.get());
        Bytes m2;
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> g(m_wire.lock);
            for (const Bytes& b : m_wire.sent[TT_EAP])
                if (b.size() >= 10 && b[9] == 0x05) m2 = b;
            return !m2.empty();
        }));
        ASSERT_TRUE(Eventually([&] { return m_mc->GetRegistrar()->SessionUnderWay(nullptr); }));
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, IdentityFrom(kOtherMac, intruder));
        Drain();
        EXPECT_EQ(DropLines(m_app), 2u);
        m_wire.SetEapPeer(m_station->sm.get());
        Bytes framed = MacOnly();
        framed.insert(framed.end(), m2.begin(), m2.end());
        CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, framed.data(), framed.size()),
                                m_station->sm.get());
        ASSERT_TRUE(Eventually([&] { return m_station->Count(SM_EVENT_SUCCESS) == 1; }));
        ASSERT_TRUE(m_app.WaitFor(AM_RESULT, results + 1));
        EXPECT_EQ(ResultOf(m_app), 1);
        EXPECT_EQ(m_app.Count(AM_RESULT), results + 1);  // nothing else ended or began
        EXPECT_EQ(DropLines(m_app), 2u);
        // The registrar reports before it closes the exchange: the closing frame may trail
        // the result.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> g(m_wire.lock);
            const std::vector<Bytes>& eap = m_wire.sent[TT_EAP];
            return std::any_of(eap.begin(), eap.end(), [](const Bytes& b) { return b.empty(); });
        }));
        {
            std::lock_guard<std::mutex> g(m_wire.lock);
            // One empty frame, the one that closes the registration; no M1 of the access
            // point's enrollee.
            size_t empty = 0;
            for (const Bytes& b : m_wire.sent[TT_EAP]) {
                empty += b.empty();
                if (b.size() >= 10) {
                    EXPECT_NE(b[9], 0x04);
                }
            }
            EXPECT_EQ(empty, 1u);
        }
        // Ended: the other station's identity is taken.
        Drain();
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, IdentityFrom(kOtherMac, intruder));
        Drain();
        EXPECT_EQ(DropLines(m_app), 2u);
        m_wire.SetEapPeer(nullptr);
        m_station.reset();
        ASSERT_EQ(m_mc->StopStack(), RES_SUCCESS);
        {
            std::lock_guard<std::mutex> g(m_wire.lock);
            m_wire.sent.clear();
        }
        std::lock_guard<std::mutex> g(m_app.lock);
        m_app.msgs.clear();
    }
}

// Mode 1: an external registrar's session is left alone by another station's identity of
// either kind, and an enrollee's identity while no session runs does not point the router at
// the idle registrar: a registrar on UPnP still gets the access point's M1.
TEST_F(McSessions, ModeOneSessionAndRoutingAreLeftAloneByOtherStations) {
    ASSERT_EQ(Start(1), RES_SUCCESS);
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_NO_WLAN, PWD_ID_PIN),
              RES_SUCCESS);
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, IdentityFrom(kOtherMac, kEnrolleeId));
    Drain();
    Fake(TT_UPNP_DEV)->Inject(MT_UPNP_DEV_DATA, Bytes());  // GetDeviceInfo
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(m_wire.lock);
        return m_wire.sent[TT_UPNP_DEV].size() == 1 && m_wire.sent[TT_UPNP_DEV][0][9] == 0x04;
    }));
    // That session is under way (over UPnP): every EAP identity is another station's.
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity(kRegistrarId));
    Drain();
    {
        std::lock_guard<std::mutex> g(m_wire.lock);
        EXPECT_TRUE(m_wire.sent[TT_EAP].empty());
    }
    m_wire.SetEapPeer(nullptr);
    g_cancelFlag = 1;  // end it
    m_mc->CancelRaised();
    ASSERT_TRUE(Eventually([&] { return g_cancelFlag.load() == 0; }));
    Drain();

    MakeExternalRegistrar();
    const size_t results = m_app.Count(AM_RESULT);
    // The registrar does not hear the M1 yet: the session cannot end before the other
    // station's identities are handled, however the threads are scheduled.
    m_wire.SetEapPeer(nullptr);
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity(kRegistrarId));
    ASSERT_TRUE(Eventually([&] { return m_mc->GetEnrollee()->SessionUnderWay(nullptr); }));
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, IdentityFrom(kOtherMac, kEnrolleeId));
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, IdentityFrom(kOtherMac, kRegistrarId));
    Drain();
    EXPECT_EQ(DropLines(m_app), 2u);
    // Its own station asks again: the same M1, heard this time, and the registration runs.
    m_wire.SetEapPeer(m_er->sm.get());
    Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity(kRegistrarId));
    ASSERT_TRUE(m_app.WaitFor(AM_MODE, 2));
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT, results + 1));
    EXPECT_EQ(ResultOf(m_app), 1);
    EXPECT_EQ(DropLines(m_app), 2u);
    EXPECT_NE(ReadFile(HostPaths().wscConfig).find("SSID=HomeNetwork\n"), std::string::npos);
}

// A switch from mode 1 that cannot be completed (Info refuses the SSID, the file cannot be
// written) is a failure: result, status and success files say so, Info and the file keep
// mode 1's settings, and a fresh enrollee session serves the next registrar.
TEST_F(McSessions, FailedSwitchIsReportedAndLeavesModeOneWhole) {
    struct Case {
        const char* name;
        const char* ssid;
        bool unwritable;
    } cases[] = {
        {"an SSID Info refuses", "Home\nNet", false},
        {"a file that cannot be written", "HomeNetwork", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(HostPaths().wpsSuccess.c_str());
        ASSERT_EQ(Start(1), RES_SUCCESS);
        const std::string path = HostPaths().wscConfig;
        const std::string before = ReadFile(path);
        if (c.unwritable) HostPaths().wscConfig = m_dir + "/missing/wsc_config.txt";
        ASSERT_EQ(m_mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_NO_WLAN, PWD_ID_PIN),
                  RES_SUCCESS);
        MakeExternalRegistrar();
        SetAttr(m_fx->apSettings.ssid, 0x1045, c.ssid, static_cast<uint16>(strlen(c.ssid)));
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity(kRegistrarId));
        ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
        EXPECT_EQ(ResultOf(m_app), 0);
        ASSERT_TRUE(Eventually([&] { return Status() == "2\n"; }));
        EXPECT_EQ(ReadFile(HostPaths().wpsSuccess), "");
        EXPECT_EQ(m_app.Count(AM_MODE), 1u);
        HostPaths().wscConfig = path;
        EXPECT_EQ(ReadFile(path), before);
        Info* info = m_mc->GetInfo();
        EXPECT_EQ(info->GetSsid(), "WscNewAP");
        EXPECT_EQ(info->GetConfiguredMode(), 1u);
        CSecretCopy key = info->GetNwKey();
        EXPECT_EQ(std::string(key.Data(), key.Length()), "apassphrase1");

        // The access point is still ready: a registrar with good settings configures it.
        Drain();
        m_wire.SetEapPeer(nullptr);
        m_er.reset();
        MakeExternalRegistrar();
        Fake(TT_EAP)->Inject(MT_EAP_IDENTITY, Identity(kRegistrarId));
        ASSERT_TRUE(m_app.WaitFor(AM_MODE, 2));
        ASSERT_TRUE(m_app.WaitFor(AM_RESULT, 2));
        EXPECT_EQ(ResultOf(m_app), 1);
        EXPECT_NE(ReadFile(path).find("CONFIGURED_MODE=5\n"), std::string::npos);
        m_wire.SetEapPeer(nullptr);
        m_er.reset();
        m_mc->Deinit();
        m_mc.reset();
        std::lock_guard<std::mutex> g(m_app.lock);
        m_app.msgs.clear();
    }
}

// Mode 1 configured over UPnP: a registrar's message right after the access point's WSC_Done
// finds no machine of the old session to answer it; once mode 5 is set up, a GetDeviceInfo
// gets the new session's M1.
TEST_F(McSessions, SwitchOverUpnpAnswersNothingUntilModeFiveIsSetUp) {
    ASSERT_EQ(Start(1), RES_SUCCESS);
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_AP_ENROLLEE, nullptr, MC_NO_WLAN, PWD_ID_PIN),
              RES_SUCCESS);
    MakeExternalRegistrar();
    m_wire.SetEapPeer(nullptr);
    m_er->mcEap = nullptr;
    m_er->mcUpnp = Fake(TT_UPNP_DEV);
    m_wire.SetUpnpPeer(m_er->sm.get());
    CFakeTransport* upnp = Fake(TT_UPNP_DEV);
    Peer<CRegistrarSM>* er = m_er.get();
    m_wire.onUpnpSend = [upnp, er](const Bytes& sent) {
        if (sent.size() < 10 || sent[9] != 0x0F) return;
        // WSC_Done: the registrar's next PutMessage comes at once; what it sends itself after
        // the Done (its acknowledgement) is kept out of the count below.
        er->mcUpnp = nullptr;
        upnp->Inject(MT_UPNP_DEV_DATA,
                     Bytes{0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x22, 0x00, 0x01, 0x05});
    };
    upnp->Inject(MT_UPNP_DEV_DATA, Bytes());  // GetDeviceInfo
    ASSERT_TRUE(m_app.WaitFor(AM_MODE, 2));
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
    EXPECT_EQ(ResultOf(m_app), 1);
    m_wire.onUpnpSend = nullptr;
    m_wire.SetUpnpPeer(nullptr);
    Drain();
    auto m1s = [&] {
        std::lock_guard<std::mutex> g(m_wire.lock);
        size_t n = 0;
        for (const Bytes& b : m_wire.sent[TT_UPNP_DEV]) n += b.size() >= 10 && b[9] == 0x04;
        return n;
    };
    OsSleepMs(100);
    EXPECT_EQ(m1s(), 1u);
    upnp->Inject(MT_UPNP_DEV_DATA, Bytes());
    ASSERT_TRUE(Eventually([&] { return m1s() == 2; }));

    // As after a switch over EAP, a station given a PIN registers over the EAP relay.
    g_cancelFlag = 1;  // ends the registrar's session begun above
    m_mc->CancelRaised();
    ASSERT_TRUE(Eventually([&] { return g_cancelFlag.load() == 0; }));
    Drain();
    m_er.reset();
    ASSERT_NO_FATAL_FAILURE(StationRegistersWithPin());
}

// A PIN given the moment a registration has succeeded is not lost to the ending walk timer:
// the next station registers with it.
TEST_F(McSessions, PinRightAfterARegistrationIsKept) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    McStartWalkTime();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, kPin, MC_WLAN, PWD_ID_PIN), RES_SUCCESS);
    MakeStation(kPin);
    StationArrives();
    ASSERT_TRUE(Eventually([&] { return !m_mc->IsSessionActive(); }, 5000));
    McStartWalkTime();
    ASSERT_EQ(m_mc->BeginSession(MC_SESSION_REGISTRAR, "87654325", MC_WLAN, PWD_ID_PIN),
              RES_SUCCESS);
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
    Drain();
    OsSleepMs(100);  // the first walk timer has ended by now
    m_wire.SetEapPeer(nullptr);
    m_station.reset();
    MakeStation("87654325");
    StationArrives();
    ASSERT_TRUE(Eventually([&] { return m_station->Count(SM_EVENT_SUCCESS) == 1; }))
        << "the second PIN was lost";
    EXPECT_EQ(m_station->Count(SM_EVENT_FAILURE), 0u);
}

// An open network (authentication Open, encryption None, no key) is handed out with an empty
// Network Key: no key is made up, none of 64 zero bytes sent.
TEST_F(McSessions, OpenNetworkIsHandedOutWithAnEmptyKey) {
    ASSERT_EQ(Start(5, "AUTH_TYPE_FLAGS=0x1\nENCR_TYPE_FLAGS=0x1\nNW_KEY=\n"), RES_SUCCESS);
    EXPECT_EQ(m_mc->GetInfo()->GetNwKey().Length(), 0u);
    ASSERT_NO_FATAL_FAILURE(StationRegistersWithPin());
    std::lock_guard<std::mutex> g(m_station->lock);
    const auto* creds = SettingsAs<CredentialListRecord>(m_station->lastExtra.get());
    ASSERT_NE(creds, nullptr);
    EXPECT_EQ(creds->credentials[0].networkKey.m_len, 0u);
    EXPECT_EQ(creds->credentials[0].authType.m_value, 0x0001);
    EXPECT_EQ(creds->credentials[0].encrType.m_value, 0x0001);
}

// In mode 3 a failed session leaves the registrar reachable: the next station registers.
TEST_F(McSessions, ModeThreeKeepsRoutingToItsRegistrarAfterAFailure) {
    ASSERT_EQ(Start(3, "REGISTRAR_WIRELESS=1\n"), RES_SUCCESS);
    m_mc->GetRegistrar()->SetDevicePassword(reinterpret_cast<const uint8*>(kPin), 8);
    MakeStation("87654325");  // a wrong PIN fails the session
    CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, MacOnly().data(), 17),
                            m_station->sm.get());
    ASSERT_TRUE(m_app.WaitFor(AM_RESULT));
    Drain();
    m_wire.SetEapPeer(nullptr);
    m_station.reset();
    MakeStation(kPin);
    CStateMachine::PostToSm(TransportMsgCreate(MT_EAP_DATA, MacOnly().data(), 17),
                            m_station->sm.get());
    ASSERT_TRUE(Eventually([&] { return m_station->Count(SM_EVENT_SUCCESS) == 1; }));
}

}  // namespace
