// The daemon end to end: the real executable (its durations sped up) inside private
// namespaces, driven through its command socket, the two relays and its files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "tools/TestStation.h"
#include "tools/WlanRelaySim.h"

namespace e2e {
namespace {

const char kRefused[] = "AP Setup is Lock::External Registrar Configuration not allowed";

// The access-point daemon's configuration as the firmware ships it: comments, an empty line,
// leading blanks and a comment after a value.
const char kWlcdConf[] =
    "# wlcd configuration for wlan0\n"
    "ifname wlan0\n"
    "ssid FactorySSID\n"
    "\n"
    "   channel 6\n"
    "os_enable 1\n"
    "wpa_enable 0 # off until configured\n"
    "beacon_int 100\n";

// Files and listeners of one daemon run.
class DaemonTest : public ::testing::Test {
protected:
    void Prepare(const ApConfig& c, bool pinFile = true) {
        WriteFile("/var/wlcd/wsc_config.txt", ApConfigText(c));
        WriteFile("/var/wlcd/wlcd.wlan0.conf", kWlcdConf);
        if (pinFile) WriteFile("/var/wlcd/wps_device_pin.txt", std::string(kDevicePin) + "\n");
        ASSERT_TRUE(settings.Ok());
        ASSERT_TRUE(wlan.Start());
    }
    // An unconfigured access point (mode 1) without a network key, started.
    void StartUnconfigured() {
        ApConfig c;
        c.mode = 1;
        c.ssid = "FactoryAP";
        c.key = "";
        ASSERT_NO_FATAL_FAILURE(Prepare(c));
        ASSERT_TRUE(daemon.Start());
        ASSERT_GE(daemon.WaitForLine(kBannerMode1, kStartMs), 0);
        ASSERT_TRUE(WaitForFile(
            "/tmp/wsc_start_up.txt", [](const std::string&) { return true; }, kStepMs));
        ASSERT_TRUE(WaitForUdpPort(37000, kStepMs));  // the first session's EAP transport
    }
    void StartAndWaitForMode5() {
        ASSERT_TRUE(daemon.Start());
        ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
        ASSERT_TRUE(WaitForFile(
            "/tmp/wsc_start_up.txt", [](const std::string&) { return true; }, kStepMs));
    }
    // The home network's access point (mode 5, the device PIN in its file), started.
    void StartHome() {
        ASSERT_NO_FATAL_FAILURE(Prepare(ApConfig{}));
        ASSERT_NO_FATAL_FAILURE(StartAndWaitForMode5());
    }
    // A station that registers with the device PIN.
    static StationConfig PinStation() {
        StationConfig station;
        station.pin = kDevicePin;
        return station;
    }
    // The network the station received.
    static void ExpectNetwork(const StationResult& r, const char* ssid, const char* key,
                              uint16 authType, uint16 encrType) {
        EXPECT_EQ(r.ssid, ssid);
        EXPECT_EQ(r.key, key);
        EXPECT_EQ(r.authType, authType);
        EXPECT_EQ(r.encrType, encrType);
    }
    // Sends the command and waits for the line it makes the daemon print.
    int Command(const std::string& text, const std::string& expect) {
        const size_t from = daemon.LineCount();
        SendCommand(text);
        return daemon.WaitForLine(expect, kStepMs, from);
    }
    // Gives a PIN on the command socket and waits for the line that says the registrar holds
    // it: a station that connects sooner may meet a registrar without it and get M2D.
    void EnterPin(const std::string& pin) {
        const size_t from = daemon.LineCount();
        SendCommand(pin);
        const int entered = daemon.WaitForLine("pin entered", kStepMs, from);
        ASSERT_GE(entered, 0) << "no \"pin entered\" for " << pin;
        ASSERT_GE(daemon.WaitForLine("Waiting for Client to connect...", kStepMs,
                                     static_cast<size_t>(entered)),
                  0);
    }
    // "ApStatus" and the state it prints.
    std::string Status(const std::string& word = "ApStatus") {
        const size_t from = daemon.LineCount();
        SendCommand(word);
        int i = daemon.WaitForLine(
            [](const std::string& l) { return l == "OFF" || l == "TEMP-ON" || l == "PERM-ON"; },
            kStepMs, from);
        return i < 0 ? "" : daemon.AllLines()[static_cast<size_t>(i)];
    }
    // The daemon ends on "quit" as it does after a start failure: the stack stopped, every
    // thread it joins ended, everything released. Under the sanitizers the leak check runs
    // at that exit, so a leak, like any sanitizer report, fails the test.
    void TearDown() override {
        if (InsideNamespaces()) ExpectCleanQuit(daemon, kStartMs);
    }
    StationResult RunStation(StationConfig config, uint32 frameTimeoutMs = kStepMs) {
        config.frameTimeoutMs = frameTimeoutMs;
        config.log = [](const std::string& line) { std::printf("[station] %s\n", line.c_str()); };
        return CTestStation(config).Run();
    }

    CUdpListener settings{3333};
    CWlanRelaySim wlan;
    CDaemon daemon;
};

bool IeHas(const WlanFrame& f, uint8 type, uint16 attr, std::vector<uint8> value) {
    std::vector<uint8> got;
    return f.type == type && FindIeAttr(f.payload, attr, got) && got == value;
}
bool IeLacks(const WlanFrame& f, uint16 attr) {
    std::vector<uint8> got;
    return !FindIeAttr(f.payload, attr, got);
}

// Mode 5 start: banner, device PIN, the access-point daemon configured and restarted, the
// settings summary and datagrams, the start-up marker, the first information elements.
TEST_F(DaemonTest, Mode5StartPublishesTheSettings) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());
    EXPECT_GE(daemon.WaitForLine(std::string("DEVICE PIN: ") + kDevicePin, 0), 0);
    EXPECT_EQ(ReadFile("/tmp/wsc_start_up.txt"), "1\n");

    EXPECT_TRUE(WaitForFile(
        "/var/wlcd/wsc_config_data.txt",
        [](const std::string& s) {
            return s == "state=1\nssid=E2eHome\nauthtype=2\npskpass=home-passphrase\n";
        },
        kStepMs))
        << ReadFile("/var/wlcd/wsc_config_data.txt");
    const std::string conf = ReadFile("/var/wlcd/wlcd.wlan0.conf");
    for (const char* line :
         {"ifname wlan0", "ssid FactorySSID", "channel 6", "os_enable 0", "wpa_enable 0",
          "rsn_enable 1", "rsn_auth_psk 1", "rsn_cipher_aes 1", "rsn_cipher_tkip 0",
          "wpa_cipher_aes 0", "wpa_cipher_tkip 0", "rsn_psk home-passphrase", "beacon_int 100"})
        EXPECT_TRUE(HasLine(conf, line)) << line << " missing in\n" << conf;
    EXPECT_EQ(conf.find('#'), std::string::npos) << conf;
    EXPECT_EQ(conf.find("\n\n"), std::string::npos) << conf;

    // The settings datagrams: the interface line, then the SSID in 33 bytes.
    std::vector<std::string> got = settings.Take(2, kStepMs);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "ifname wlan0");
    EXPECT_EQ(got[1], std::string("E2eHome") + std::string(26, '\0'));

    // The access-point daemon is restarted with the new configuration.
    EXPECT_TRUE(WaitForFile(
        "/tmp/standin.log",
        [](const std::string& s) {
            return s.find("killall -9 wlcd\n") != std::string::npos &&
                   s.find("\nwlcd") != std::string::npos;
        },
        kStepMs))
        << ReadFile("/tmp/standin.log");

    // A configured access point without a selected registrar in its beacon.
    EXPECT_TRUE(wlan.WaitFor(
        [](const WlanFrame& f) {
            return IeHas(f, 1, 0x104A, {0x10}) && IeHas(f, 1, 0x1044, {0x02}) && IeLacks(f, 0x1041);
        },
        kStepMs));
    EXPECT_TRUE(
        wlan.WaitFor([](const WlanFrame& f) { return IeHas(f, 3, 0x103B, {0x03}); }, kStepMs));
}

// A PIN on the command socket, then a station registering over the EAP relay gets the
// network's credentials; the status and success files and the result line follow.
TEST_F(DaemonTest, PinOnTheCommandSocketRegistersAStation) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());
    ASSERT_NO_FATAL_FAILURE(EnterPin("12345670"));
    EXPECT_TRUE(WaitForFile(
        "/var/wlcd/wps_status.txt", [](const std::string& s) { return s == "1\n"; }, kStepMs));
    EXPECT_TRUE(
        wlan.WaitFor([](const WlanFrame& f) { return IeHas(f, 1, 0x1041, {0x01}); }, kStepMs));

    StationConfig station = PinStation();
    StationResult r = RunStation(station);
    ASSERT_TRUE(r.success) << r.failure;
    ExpectNetwork(r, "E2eHome", "home-passphrase", 0x0020, 0x0008);

    EXPECT_GE(daemon.WaitForLine(kSuccess, kStepMs), 0);
    EXPECT_TRUE(WaitForFile(
        "/var/wlcd/wps_success.txt", [](const std::string& s) { return s == "4\n"; }, kStepMs));
    // The walk timer ends with the session: the status goes from 4 to 2.
    EXPECT_TRUE(WaitForFile(
        "/var/wlcd/wps_status.txt", [](const std::string& s) { return s == "2\n"; }, kStepMs))
        << ReadFile("/var/wlcd/wps_status.txt");
    EXPECT_EQ(ReadFile("/var/wlcd/wps_success.txt"), "4\n");

    // The PIN served one registration: the next station meets a registrar without it.
    StationResult again = RunStation(station);
    EXPECT_FALSE(again.success);
    EXPECT_TRUE(again.m2dReceived) << again.failure;

    // A relay that fetches each answer with a request of its own serves as well.
    ASSERT_NO_FATAL_FAILURE(EnterPin("12345670"));
    station.heldReplies = true;
    StationResult held = RunStation(station);
    EXPECT_TRUE(held.success) << held.failure;
    EXPECT_EQ(held.key, "home-passphrase");
}

// Mode 1: an external registrar configures the access point over EAP; the daemon rewrites its
// configuration file and goes on in mode 5 with the new settings.
TEST_F(DaemonTest, Mode1IsConfiguredByAnExternalRegistrar) {
    E2E_RUN_IN_NAMESPACES();
    ApConfig c;
    c.mode = 1;
    c.ssid = "FactoryAP";
    c.keyMgmt = "WPA-EAP";
    c.key = "";  // a factory access point without a network key
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    ASSERT_TRUE(daemon.Start());
    ASSERT_GE(daemon.WaitForLine(kBannerMode1, kStartMs), 0);
    EXPECT_GE(daemon.WaitForLine(std::string("DEVICE PIN: ") + kDevicePin, 0), 0);
    ASSERT_TRUE(WaitForFile(
        "/tmp/wsc_start_up.txt", [](const std::string&) { return true; }, kStepMs));
    // The access point's first session opens the EAP transport after the banner.
    ASSERT_TRUE(WaitForUdpPort(37000, kStepMs));

    StationConfig registrar;
    registrar.registrar = true;
    registrar.pin = kDevicePin;
    registrar.ssid = "E2eConfigured";
    registrar.key = "configured-key-1";
    StationResult r = RunStation(registrar);
    ASSERT_TRUE(r.success) << r.failure;
    EXPECT_EQ(r.ssid, "FactoryAP");

    ASSERT_GE(daemon.WaitForLine(kSuccess, kStepMs), 0);
    ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
    const std::string conf = ReadFile("/var/wlcd/wsc_config.txt");
    for (const char* line :
         {"CONFIGURED_MODE=5", "SSID=E2eConfigured", "KEY_MGMT=WPA-PSK", "NW_KEY=configured-key-1",
          "AUTH_TYPE_FLAGS=0x20", "ENCR_TYPE_FLAGS=0x8", "UUID=0x00112233445566778899aabbccddeeff",
          "MAC_ADDRESS=0x02005e100001"})
        EXPECT_TRUE(HasLine(conf, line)) << line << " missing in\n" << conf;
    EXPECT_TRUE(HasLine(conf, "# Simple Config Configuration File")) << conf;

    // In mode 5 the new settings are what a station now receives.
    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    StationConfig station = PinStation();
    StationResult s = RunStation(station);
    ASSERT_TRUE(s.success) << s.failure;
    EXPECT_EQ(s.ssid, "E2eConfigured");
    EXPECT_EQ(s.key, "configured-key-1");
}

// The AP setup lock by command: while it is on, an external registrar is refused and the
// beacon says so; unlocked, the registrar gets the access point's M1.
TEST_F(DaemonTest, ApLockCommandsRefuseAnExternalRegistrar) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());
    EXPECT_EQ(Status(), "OFF");
    // The command socket takes nothing from another host: wlan0's address stands for one.
    SendCommand("ApLock", "192.168.77.1");
    EXPECT_EQ(Status(), "OFF");
    SendCommand("ApLock");  // prints nothing: the status shows it
    EXPECT_EQ(Status(), "PERM-ON");
    EXPECT_TRUE(
        wlan.WaitFor([](const WlanFrame& f) { return IeHas(f, 1, 0x1057, {0x01}); }, kStepMs));

    StationConfig registrar;
    registrar.registrar = true;
    registrar.pin = kDevicePin;
    const size_t before = daemon.LineCount();
    StationResult refused = RunStation(registrar);
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.endedBeforeFirstMessage) << refused.failure;
    EXPECT_GE(daemon.WaitForLine(kRefused, kStepMs, before), 0);

    SendCommand("apunlock");  // the words are taken in any letter case
    EXPECT_EQ(Status("APSTATUS"), "OFF");
    EXPECT_TRUE(wlan.WaitFor(
        [](const WlanFrame& f) {
            return f.type == 1 && IeLacks(f, 0x1057) && IeHas(f, 1, 0x1044, {0x02});
        },
        kStepMs));
    const size_t unlocked = daemon.LineCount();
    StationResult served = RunStation(registrar);
    EXPECT_TRUE(served.success) << served.failure;
    EXPECT_LT(daemon.WaitForLine(kRefused, 0, unlocked), 0);
}

// The AP-lock file present at start locks AP setup for good: no timer lifts it.
TEST_F(DaemonTest, ApLockFileLocksUntilUnlocked) {
    E2E_RUN_IN_NAMESPACES();
    WriteFile("/var/wlcd/wps_ap_lock.txt", "");
    ASSERT_NO_FATAL_FAILURE(StartHome());
    EXPECT_GE(daemon.WaitForLine("###ApLock###", 0), 0);
    EXPECT_EQ(Status(), "PERM-ON");
    // Longer than a temporary lock lasts in this build (300 s / 20).
    usleep(16 * 1000 * 1000);
    EXPECT_EQ(Status(), "PERM-ON");
    SendCommand("ApUnLock");
    EXPECT_EQ(Status(), "OFF");
}

// Thirty failed registrations of the access point's enrollee (an external registrar with a
// wrong PIN) set the temporary lock, which refuses registrars until its time is over.
TEST_F(DaemonTest, ThirtyFailedRegistrationsLockApSetupForAWhile) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());

    StationConfig wrong;
    wrong.registrar = true;
    wrong.pin = "11111115";
    // A failed guess ends with two empty frames: the station takes both, so the second
    // cannot reach the next attempt's socket.
    StationConfig guess = wrong;
    guess.endFrames = 2;
    for (int i = 0; i < 30; i++) {
        StationResult r = RunStation(guess);
        ASSERT_FALSE(r.success);
        ASSERT_FALSE(r.endedBeforeFirstMessage) << "attempt " << i + 1 << ": " << r.failure;
        ASSERT_EQ(r.endFramesReceived, 2u) << "attempt " << i + 1;
    }
    ASSERT_GE(daemon.WaitForLine("Detected Brute Force Attack::AP Setup Temp Lock", kStepMs), 0);
    EXPECT_EQ(Status(), "TEMP-ON");

    const size_t before = daemon.LineCount();
    StationConfig right = wrong;
    right.pin = kDevicePin;
    StationResult refused = RunStation(right);
    EXPECT_TRUE(refused.endedBeforeFirstMessage) << refused.failure;
    EXPECT_GE(daemon.WaitForLine(kRefused, kStepMs, before), 0);

    // The lock lifts after its time (sped up here); the status then shows it off.
    std::string status;
    for (int i = 0; i < 240 && status != "OFF"; i++) {
        usleep(250 * 1000);
        status = Status();
    }
    ASSERT_EQ(status, "OFF");
    StationResult served = RunStation(right);
    EXPECT_TRUE(served.success) << served.failure;
}

// A second station knocking in the middle of a registration, with an enrollee's or a
// registrar's identity, is dropped with a line: the running station gets only the answers it
// asked for and registers; in mode 5 against the built-in registrar, in mode 1 against an
// external registrar configuring the access point.
TEST_F(DaemonTest, SecondStationKnockingMidSessionIsDropped) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());
    const char kKnocker[] = "02:5a:00:00:00:99";
    const std::string dropped =
        std::string("EAP identity of ") + kKnocker + " dropped: a registration session is running";
    for (bool asRegistrar : {false, true}) {
        SCOPED_TRACE(asRegistrar ? "a registrar knocks" : "an enrollee knocks");
        ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
        const size_t before = daemon.LineCount();
        StationConfig station = PinStation();
        station.knockAfter = "M4";
        station.knockMac = kKnocker;
        station.knockAsRegistrar = asRegistrar;
        StationResult r = RunStation(station);
        ASSERT_TRUE(r.success) << r.failure;
        EXPECT_EQ(r.key, "home-passphrase");
        EXPECT_GE(daemon.WaitForLine(dropped, kStepMs, before), 0);
        ASSERT_GE(daemon.WaitForLine(kSuccess, kStepMs, before), 0);
        // The session over, the other station is served.
        StationConfig other;
        other.macText = kKnocker;
        StationResult next = RunStation(other);
        EXPECT_FALSE(next.endedBeforeFirstMessage) << next.failure;
        EXPECT_TRUE(next.m2dReceived) << next.failure;  // no PIN for it
    }
}

TEST_F(DaemonTest, SecondStationKnockingDuringModeOneConfigurationIsDropped) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartUnconfigured());
    StationConfig registrar;
    registrar.registrar = true;
    registrar.pin = kDevicePin;
    registrar.ssid = "E2eConfigured";
    registrar.key = "configured-key-1";
    registrar.knockAfter = "M5";
    registrar.knockMac = "02:5a:00:00:00:98";
    StationResult r = RunStation(registrar);
    ASSERT_TRUE(r.success) << r.failure;
    // A factory access point without a key shows none in M7: not 64 zero bytes.
    EXPECT_EQ(r.key, "");
    EXPECT_GE(daemon.WaitForLine("EAP identity of 02:5a:00:00:00:98 dropped", kStepMs), 0);
    ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
    EXPECT_TRUE(HasLine(ReadFile("/var/wlcd/wsc_config.txt"), "SSID=E2eConfigured"));
}

// A PIN given the moment a registration has ended is taken (or refused aloud), never lost:
// the next station registers with it.
TEST_F(DaemonTest, PinRightAfterARegistrationIsTaken) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());
    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    StationConfig station = PinStation();
    ASSERT_TRUE(RunStation(station).success);
    const size_t after = daemon.LineCount();
    SendCommand("87654325");  // at once, before the daemon has reported the result
    ASSERT_GE(daemon.WaitForLine(kSuccess, kStepMs), 0);
    const int taken = daemon.WaitForLine(
        [](const std::string& l) {
            return l.find("pin entered") != std::string::npos ||
                   l.find("PIN refused") != std::string::npos;
        },
        kStepMs, after);
    ASSERT_GE(taken, 0) << "the PIN was dropped without a word";
    // Refused aloud is allowed while the daemon still counts the session as running; taken,
    // the PIN must outlive the end of the first walk time.
    if (daemon.AllLines()[static_cast<size_t>(taken)].find("pin entered") == std::string::npos)
        return;
    usleep(300 * 1000);  // past the end of the first walk time's timer
    StationConfig next;
    next.pin = "87654325";
    next.macText = "02:5a:00:00:00:02";
    StationResult r = RunStation(next);
    EXPECT_TRUE(r.success) << r.failure;
}

// Texts on the command socket that are not commands are refused in mode 5, not taken for a
// PIN: the real PIN still registers a station at once.
TEST_F(DaemonTest, TextThatIsNoPinIsRefused) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartHome());
    ASSERT_GE(Command("hello", "Command refused"), 0);
    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    StationConfig station = PinStation();
    StationResult r = RunStation(station);
    EXPECT_TRUE(r.success) << r.failure;
}

// Mode 1 to mode 5 with settings Info refuses (a line break in the SSID): a failure on every
// report, the configuration file unchanged, and the access point still ready for the next
// registrar, whose settings take it to mode 5.
TEST_F(DaemonTest, FailedSwitchToModeFiveIsReportedAndModeOneGoesOn) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartUnconfigured());
    const std::string before = ReadFile("/var/wlcd/wsc_config.txt");
    StationConfig bad;
    bad.registrar = true;
    bad.pin = kDevicePin;
    bad.ssid = "Bad\nSSID";
    StationResult r = RunStation(bad);
    EXPECT_TRUE(r.success) << r.failure;  // the protocol itself ran to its end
    ASSERT_GE(daemon.WaitForLine("The new settings could not be applied", kStepMs), 0);
    ASSERT_GE(
        daemon.WaitForLine("WSC registration protocol did not successfully complete", kStepMs), 0);
    EXPECT_LT(daemon.WaitForLine(kSuccess, 0), 0);
    EXPECT_TRUE(WaitForFile(
        "/var/wlcd/wps_status.txt", [](const std::string& s) { return s == "2\n"; }, kStepMs));
    EXPECT_FALSE(FileExists("/var/wlcd/wps_success.txt"));
    EXPECT_EQ(ReadFile("/var/wlcd/wsc_config.txt"), before);

    StationConfig good = bad;
    good.ssid = "E2eConfigured";
    good.key = "configured-key-1";
    StationResult ok = RunStation(good);
    ASSERT_TRUE(ok.success) << ok.failure;
    ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
    EXPECT_TRUE(HasLine(ReadFile("/var/wlcd/wsc_config.txt"), "SSID=E2eConfigured"));
}

// An open network (authentication Open, encryption None, no key): a station gets it with an
// empty key, and no key is made up for it.
TEST_F(DaemonTest, OpenNetworkIsHandedOut) {
    E2E_RUN_IN_NAMESPACES();
    ApConfig c;
    c.key = "";
    c.authFlags = "0x1";
    c.encrFlags = "0x1";
    c.keyMgmt = "NONE";
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForMode5());
    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    StationResult r = RunStation(PinStation());
    ASSERT_TRUE(r.success) << r.failure;
    ExpectNetwork(r, "E2eHome", "", 0x0001, 0x0001);
    EXPECT_EQ(ReadFile("/var/wlcd/wsc_config.txt").find("\nNW_KEY="), std::string::npos);
}

// No configuration file at all: the start fails, and a line on standard input ends the
// daemon cleanly.
TEST_F(DaemonTest, StartFailureEndsCleanlyAfterALineOnStandardInput) {
    E2E_RUN_IN_NAMESPACES();
    WriteFile("/var/wlcd/wlcd.wlan0.conf", kWlcdConf);
    ASSERT_TRUE(daemon.Start());
    ASSERT_GE(daemon.WaitForLine("Unable to start the stack", kStartMs), 0);
    ASSERT_GE(daemon.WaitForLine("Hit enter to quit application", kStepMs), 0);
    EXPECT_EQ(daemon.WaitForExit(500), -1) << "ended before its line";
    ASSERT_TRUE(daemon.WriteStdin("\n"));
    EXPECT_GE(daemon.WaitForLine("All shut down, ready to exit", kStepMs), 0);
    EXPECT_EQ(daemon.WaitForExit(kStepMs), 0);
}

}  // namespace
}  // namespace e2e
