// Debian's wpasupplicant as the daemon's peer: a real enrollee and a real external registrar,
// run as black boxes on veth interfaces inside the namespaces, speaking EAPOL to the bridge
// (tools/eapol_bridge), which speaks the EAP relay datagrams to the daemon. They share none of
// the project's protocol code, so a fault that the test station shares with the daemon shows
// here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "WpaCtrl.h"

extern char** environ;

namespace e2e {
namespace {

const char kSupplicant[] = "/usr/sbin/wpa_supplicant";
const char kFailure[] = "WSC registration protocol did not successfully complete";
const char kEnrollee[] = "WFA-SimpleConfig-Enrollee-1-0";
const char kRegistrar[] = "WFA-SimpleConfig-Registrar-1-0";

// An unconfigured access point (mode 1) with the factory's network.
ApConfig FactoryAp() {
    ApConfig c;
    c.mode = 1;
    c.ssid = "FactoryAP";
    c.keyMgmt = "WPA-EAP";
    c.key = "factory-passphrase";
    return c;
}

// Runs a command of the test's own (ip) as an argument vector; its exit status.
int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A veth pair: the bridge's end and the station's, up.
bool AddVeth(const std::string& bridgeEnd, const std::string& stationEnd,
             const std::string& stationMac) {
    return Run({"ip", "link", "add", bridgeEnd, "type", "veth", "peer", "name", stationEnd,
                "address", stationMac}) == 0 &&
           Run({"ip", "link", "set", bridgeEnd, "up"}) == 0 &&
           Run({"ip", "link", "set", stationEnd, "up"}) == 0;
}

// What a Credential of WPS-CRED-RECEIVED holds.
struct Credential {
    std::string ssid;
    std::string key;
    uint16 authType = 0;
    uint16 encrType = 0;
};

// Reads the attributes of a hex text (a Credential attribute and what it holds).
bool ParseCredentialHex(const std::string& hex, Credential& out) {
    std::vector<uint8> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    bool any = false;
    size_t at = 0;
    while (at + 4 <= b.size()) {
        const uint16 type = static_cast<uint16>(b[at] << 8 | b[at + 1]);
        const size_t len = static_cast<size_t>(b[at + 2] << 8 | b[at + 3]);
        if (at + 4 + len > b.size()) return false;
        const uint8* v = b.data() + at + 4;
        at += 4;
        if (type == 0x100E) continue;  // the Credential: read what it holds
        const std::string text(reinterpret_cast<const char*>(v), len);
        if (type == 0x1045) out.ssid = text;
        if (type == 0x1027) out.key = text;
        if (type == 0x1003 && len == 2) out.authType = static_cast<uint16>(v[0] << 8 | v[1]);
        if (type == 0x100F && len == 2) out.encrType = static_cast<uint16>(v[0] << 8 | v[1]);
        any = true;
        at += len;
    }
    return any && at == b.size();
}

// One wpa_supplicant on a station interface, with the wired driver and one EAP-WSC network
// (disabled until Begin), watched through its control interface.
class CSupplicant {
public:
    CSupplicant(const std::string& ifname, const std::string& identity, const std::string& phase1)
        : m_ifname(ifname), m_dir("/tmp/wpa-" + ifname) {
        m_conf = "/tmp/wpa-" + ifname + ".conf";
        WriteFile(m_conf, "ctrl_interface=" + m_dir +
                              "\nap_scan=0\nwps_cred_processing=1\n"
                              "device_name=E2E Station\nmanufacturer=E2E\n"
                              "network={\n\tkey_mgmt=WPS\n\teap=WSC\n\tidentity=\"" +
                              identity + "\"\n\tphase1=\"" + phase1 +
                              "\"\n\teapol_flags=0\n\tdisabled=1\n}\n");
    }
    ~CSupplicant() { Stop(); }
    CSupplicant(const CSupplicant&) = delete;
    CSupplicant& operator=(const CSupplicant&) = delete;

    // Starts it and attaches to its events.
    bool Start() {
        const std::string log = "/tmp/wpa-" + m_ifname + ".log";
        return m_process.Start(
                   {kSupplicant, "-Dwired", "-i", m_ifname, "-c", m_conf, "-dd", "-f", log},
                   "wpa " + m_ifname) &&
               m_ctrl.Open(m_dir + "/" + m_ifname, kStepMs, "supplicant " + m_ifname);
    }

    // Enables its network: it starts EAPOL and so the registration.
    bool Begin() { return m_ctrl.Request("ENABLE_NETWORK 0", kStepMs) == "OK\n"; }

    // The first event that begins with one of the words; "" after the time-out.
    std::string WaitEvent(const std::vector<std::string>& words, uint32 timeoutMs) {
        return m_ctrl.WaitForEvent(
            [&](const std::string& e) {
                for (const std::string& w : words)
                    if (e.compare(0, w.size(), w) == 0) return true;
                return false;
            },
            timeoutMs);
    }

    void Stop() {
        if (m_process.Running()) {
            m_ctrl.Request("TERMINATE", kStepMs);
            if (m_process.WaitForExit(2000) < 0) {
                m_process.Signal(SIGKILL);
                m_process.WaitForExit(kStepMs);
            }
        }
        m_ctrl.Close();
    }

private:
    std::string m_ifname;
    std::string m_dir;
    std::string m_conf;
    CDaemon m_process;
    CWpaCtrl m_ctrl;
};

// A second station that only knocks: on its own veth end it sends EAPOL-Start, answers the
// bridge's Request/Identity with an identity, and counts the EAP-Requests it gets after.
class CKnockingStation {
public:
    explicit CKnockingStation(const std::string& ifname) {
        m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x888E));
        struct sockaddr_ll sll;
        std::memset(&sll, 0, sizeof sll);
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(0x888E);
        sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<struct sockaddr*>(&sll), sizeof sll) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        // Its MAC from the interface itself: /sys shows the host's network namespace.
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
        if (m_fd >= 0 && ioctl(m_fd, SIOCGIFHWADDR, &ifr) == 0)
            std::memcpy(m_mac, ifr.ifr_hwaddr.sa_data, 6);
    }
    ~CKnockingStation() {
        if (m_fd >= 0) close(m_fd);
    }
    CKnockingStation(const CKnockingStation&) = delete;
    CKnockingStation& operator=(const CKnockingStation&) = delete;
    bool Ok() const { return m_fd >= 0; }

    // EAPOL-Start, the bridge's Request/Identity, the identity as Response.
    bool Knock(const std::string& identity) {
        static const uint8 group[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x03};
        if (!Send(group, 1, {})) return false;
        std::vector<uint8> req;
        const uint64_t end = NowMs() + kStepMs;
        for (;;) {
            if (!Next(req, end)) return false;
            if (req[4] == 1 && req.size() >= 9 && req[8] == 1) break;  // Request/Identity
        }
        std::vector<uint8> eap = {2, req[5], 0, static_cast<uint8>(5 + identity.size()), 1};
        eap.insert(eap.end(), identity.begin(), identity.end());
        return Send(m_authenticator, 0, eap);
    }
    // The next EAP-Request other than Request/Identity, from the EAPOL header on; false when
    // none comes within the time.
    bool NextRequest(std::vector<uint8>& out, uint32 ms) {
        const uint64_t end = NowMs() + ms;
        while (Next(out, end))
            if (out[4] == 1 && !(out.size() >= 9 && out[8] == 1)) return true;
        return false;
    }

private:
    bool Send(const uint8* to, uint8 eapolType, const std::vector<uint8>& body) {
        std::vector<uint8> f(to, to + 6);
        f.insert(f.end(), m_mac, m_mac + 6);
        f.insert(f.end(), {0x88, 0x8E, 1, eapolType, 0, static_cast<uint8>(body.size())});
        f.insert(f.end(), body.begin(), body.end());
        return send(m_fd, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size());
    }
    // The next EAP packet to this station, from the EAPOL header on; false after `end`.
    bool Next(std::vector<uint8>& out, uint64_t end) {
        for (;;) {
            uint8 buf[4096];
            ssize_t n = 0;
            if (!RecvBefore(m_fd, buf, sizeof buf, end, &n)) return false;
            if (n < 22 || std::memcmp(buf, m_mac, 6) != 0 || buf[15] != 0) continue;
            std::memcpy(m_authenticator, buf + 6, 6);
            out.assign(buf + 14, buf + n);  // version, type, length, then EAP
            return true;
        }
    }

    int m_fd = -1;
    uint8 m_mac[6] = {};
    uint8 m_authenticator[6] = {};
};

// A factory access point and the settings an external registrar gives it.
struct OpenCase {
    const char* factoryAuth;
    const char* factoryEncr;
    const char* factoryKey;
    const char* newAuth;  // as wpa_cli names them
    const char* newEncr;
    const char* newKey;
    const char* authFlags;  // what wsc_config.txt then holds
    const char* encrFlags;
};

class SupplicantTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InsideNamespaces()) return;
        if (access(kSupplicant, X_OK) != 0) GTEST_SKIP() << "wpasupplicant is not installed";
        if (access(EAPOL_BRIDGE_BINARY, X_OK) != 0) GTEST_SKIP() << "eapol_bridge is not built";
    }
    // The daemon ends on "quit", so a leak or any sanitizer report fails the test.
    void TearDown() override {
        if (InsideNamespaces()) ExpectCleanQuit(daemon, kStartMs);
    }
    // The daemon with this configuration, and the bridge on one veth per station ("br-" and
    // the station's name on the bridge's side) with the options `bridgeArgs`.
    void StartAp(const std::string& config, const char* banner,
                 const std::vector<std::string>& stations,
                 const std::vector<std::string>& bridgeArgs = {}) {
        WriteFile("/var/wlcd/wsc_config.txt", config);
        WriteFile("/var/wlcd/wlcd.wlan0.conf", "ifname wlan0\nssid FactorySSID\nwpa_enable 0\n");
        WriteFile("/var/wlcd/wps_device_pin.txt", std::string(kDevicePin) + "\n");
        std::vector<std::string> args = {EAPOL_BRIDGE_BINARY};
        for (size_t i = 0; i < stations.size(); i++) {
            const std::string br = "br-" + stations[i];
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:5a:00:00:00:%02x", static_cast<unsigned>(i + 10));
            ASSERT_TRUE(AddVeth(br, stations[i], mac));
            args.insert(args.end(), {"--ifname", br});
        }
        args.insert(args.end(), bridgeArgs.begin(), bridgeArgs.end());
        const std::string ports = ReadFile(kPortRange);
        if (!bridgePortRange.empty()) WriteFile(kPortRange, bridgePortRange + "\n");
        ASSERT_TRUE(bridge.Start(args, "bridge"));
        ASSERT_GE(bridge.WaitForLine("ready", kStepMs), 0);
        if (!bridgePortRange.empty()) WriteFile(kPortRange, ports);
        ASSERT_TRUE(daemon.Start());
        ASSERT_GE(daemon.WaitForLine(banner, kStartMs), 0);
        // Mode 1 opens the EAP transport with its first session, shortly after the banner.
        ASSERT_TRUE(WaitForUdpPort(37000, kStepMs));
    }
    void EnterPin(const std::string& pin) {
        const size_t from = daemon.LineCount();
        SendCommand(pin);
        ASSERT_GE(daemon.WaitForLine("pin entered", kStepMs, from), 0);
        ASSERT_GE(daemon.WaitForLine("Waiting for Client to connect...", kStepMs, from), 0);
    }
    // The bridge's line about this station and event, at or after `from`; -1 when none.
    int BridgeLine(const std::string& ifname, const std::string& event, size_t from,
                   uint32 timeoutMs) {
        return bridge.WaitForLine(
            [&](const std::string& l) {
                return l.compare(0, ifname.size() + 4, "br-" + ifname + " ") == 0 &&
                       l.find(" " + event) != std::string::npos;
            },
            timeoutMs, from);
    }

    void KnockDuringRegistration(bool registrar);
    void ConfigureByRegistrar(const OpenCase& c);

    // The network namespace's ports of the system's choice while the bridge starts, as
    // "LOW HIGH"; empty: as they are.
    static constexpr char kPortRange[] = "/proc/sys/net/ipv4/ip_local_port_range";
    std::string bridgePortRange;

    CDaemon bridge;
    CDaemon daemon;
};

// What one registration of a supplicant as enrollee ended with.
struct EnrolleeRun {
    bool success = false;
    bool credentialSeen = false;
    Credential credential;
    std::string last;  // the last WPS event
};

EnrolleeRun RunEnrollee(const std::string& ifname, const std::string& pin) {
    EnrolleeRun r;
    CSupplicant s(ifname, kEnrollee, "pin=" + pin);
    if (!s.Start() || !s.Begin()) return r;
    for (;;) {
        std::string e = s.WaitEvent({"WPS-CRED-RECEIVED", "WPS-SUCCESS", "WPS-FAIL"}, kStepMs);
        r.last = e;
        if (e.compare(0, 17, "WPS-CRED-RECEIVED") == 0) {
            r.credentialSeen = ParseCredentialHex(e.substr(18), r.credential);
            continue;
        }
        r.success = e == "WPS-SUCCESS";
        return r;
    }
}

// wpa_supplicant as an external registrar with the access point's PIN (`pin`) that gives it
// new settings (auth and encr as wpa_cli names them); its last WPS event, "" for none.
std::string RunRegistrar(const std::string& pin, const std::string& ssid, const char* auth,
                         const char* encr, const std::string& key) {
    CSupplicant er("reg", kRegistrar,
                   "pin=" + pin + " new_ssid=" + Hex(ssid) + " new_auth=" + auth +
                       " new_encr=" + encr + " new_key=" + Hex(key));
    if (!er.Start() || !er.Begin()) return "";
    return er.WaitEvent({"WPS-SUCCESS", "WPS-FAIL"}, kStepMs);
}

// Mode 5: wpa_supplicant as an enrollee with the PIN entered on the command socket gets the
// network's credential; a wrong PIN fails on both sides and the next right one succeeds, all
// against one daemon.
TEST_F(SupplicantTest, EnrolleesRegisterInARowWithThePin) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartAp(ApConfigText(ApConfig{}), kBannerMode5, {"sta"}));
    struct Case {
        const char* stationPin;
        bool success;
    };
    const Case cases[] = {
        {kDevicePin, true}, {kDevicePin, true}, {"12345671", false}, {kDevicePin, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stationPin);
        ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
        const size_t from = daemon.LineCount();
        EnrolleeRun r = RunEnrollee("sta", c.stationPin);
        if (!c.success) {
            EXPECT_FALSE(r.success) << r.last;
            EXPECT_FALSE(r.credentialSeen);
            EXPECT_GE(daemon.WaitForLine(kFailure, kStepMs, from), 0);
        } else {
            ASSERT_TRUE(r.success) << r.last;
            ASSERT_TRUE(r.credentialSeen);
            EXPECT_EQ(r.credential.ssid, "E2eHome");
            EXPECT_EQ(r.credential.key, "home-passphrase");
            EXPECT_EQ(r.credential.authType, 0x0020);
            EXPECT_EQ(r.credential.encrType, 0x0008);
            EXPECT_GE(daemon.WaitForLine(kSuccess, kStepMs, from), 0);
        }
        // The session is over once the walk timer has ended it: status 2.
        ASSERT_TRUE(WaitForFile(
            "/var/wlcd/wps_status.txt", [](const std::string& s) { return s == "2\n"; }, kStepMs))
            << ReadFile("/var/wlcd/wps_status.txt");
    }
}

// The bridge starts before the daemon, and a port of the system's choice can be one that the
// daemon binds itself: with only the daemon's EAP relay port and one other to choose from,
// the bridge takes the other, and the daemon starts and registers an enrollee.
TEST_F(SupplicantTest, TheBridgeLeavesTheDaemonItsRelayPort) {
    E2E_RUN_IN_NAMESPACES();
    bridgePortRange = "37000 37001";
    ASSERT_NO_FATAL_FAILURE(StartAp(ApConfigText(ApConfig{}), kBannerMode5, {"sta"}));
    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    EnrolleeRun r = RunEnrollee("sta", kDevicePin);
    EXPECT_TRUE(r.success) << r.last;
}

// Mode 1: wpa_supplicant as an external registrar with the access point's PIN configures it
// over EAP; the daemon goes on in mode 5 with the new settings in wsc_config.txt, and a real
// enrollee then receives them.
TEST_F(SupplicantTest, ExternalRegistrarConfiguresTheAccessPoint) {
    E2E_RUN_IN_NAMESPACES();
    ASSERT_NO_FATAL_FAILURE(StartAp(ApConfigText(FactoryAp()), kBannerMode1, {"reg", "sta"}));
    // A registrar with a wrong PIN first: refused, and the access point stays as it was.
    for (const char* wrong : {"12345671", "87654325"}) {
        SCOPED_TRACE(wrong);
        const size_t from = daemon.LineCount();
        EXPECT_EQ(RunRegistrar(wrong, "E2eWrong", "WPA2PSK", "CCMP", "wrong-key-123"), "WPS-FAIL");
        EXPECT_GE(daemon.WaitForLine(kFailure, kStepMs, from), 0);
    }
    EXPECT_TRUE(HasLine(ReadFile("/var/wlcd/wsc_config.txt"), "CONFIGURED_MODE=1"));
    EXPECT_EQ(RunRegistrar(kDevicePin, "E2eConfigured", "WPA2PSK", "CCMP", "configured-key-1"),
              "WPS-SUCCESS");
    ASSERT_GE(daemon.WaitForLine(kSuccess, kStepMs), 0);
    ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
    const std::string conf = ReadFile("/var/wlcd/wsc_config.txt");
    for (const char* line :
         {"CONFIGURED_MODE=5", "SSID=E2eConfigured", "KEY_MGMT=WPA-PSK", "NW_KEY=configured-key-1",
          "AUTH_TYPE_FLAGS=0x20", "ENCR_TYPE_FLAGS=0x8"})
        EXPECT_TRUE(HasLine(conf, line)) << line << " missing in\n" << conf;

    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    EnrolleeRun r = RunEnrollee("sta", kDevicePin);
    ASSERT_TRUE(r.success) << r.last;
    EXPECT_EQ(r.credential.ssid, "E2eConfigured");
    EXPECT_EQ(r.credential.key, "configured-key-1");

    // The configured access point is reconfigured by the registrar.
    ASSERT_TRUE(WaitForFile(
        "/var/wlcd/wps_status.txt", [](const std::string& t) { return t == "2\n"; }, kStepMs));
    EXPECT_EQ(RunRegistrar(kDevicePin, "E2eAgain", "WPA2PSK", "CCMP", "configured-key-2"),
              "WPS-SUCCESS");
    ASSERT_TRUE(WaitForFile(
        "/var/wlcd/wsc_config.txt",
        [](const std::string& t) { return HasLine(t, "SSID=E2eAgain"); }, kStepMs))
        << ReadFile("/var/wlcd/wsc_config.txt");
}

// Open networks both ways: a factory access point without a key is configured with one, and
// one with a key is configured as an open network; neither side sends a key the network lacks.
void SupplicantTest::ConfigureByRegistrar(const OpenCase& c) {
    ApConfig factory = FactoryAp();
    factory.keyMgmt = c.factoryKey[0] ? "WPA-PSK" : "NONE";
    factory.key = c.factoryKey;
    factory.emptyKeyLine = true;
    factory.authFlags = c.factoryAuth;
    factory.encrFlags = c.factoryEncr;
    ASSERT_NO_FATAL_FAILURE(StartAp(ApConfigText(factory), kBannerMode1, {"reg", "sta"}));
    EXPECT_EQ(RunRegistrar(kDevicePin, "E2eOpen", c.newAuth, c.newEncr, c.newKey), "WPS-SUCCESS");
    ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
    const std::string conf = ReadFile("/var/wlcd/wsc_config.txt");
    for (const std::string& line :
         {std::string("SSID=E2eOpen"), std::string("AUTH_TYPE_FLAGS=") + c.authFlags,
          std::string("ENCR_TYPE_FLAGS=") + c.encrFlags})
        EXPECT_TRUE(HasLine(conf, line)) << line << " missing in\n" << conf;
    std::string key;
    for (const std::string& line : SplitLines(conf))
        if (line.compare(0, 7, "NW_KEY=") == 0) key = line.substr(7);
    EXPECT_EQ(key, c.newKey) << conf;

    // A real enrollee then gets the network as it is: no key where it has none.
    ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    EnrolleeRun r = RunEnrollee("sta", kDevicePin);
    ASSERT_TRUE(r.success) << r.last;
    ASSERT_TRUE(r.credentialSeen);
    EXPECT_EQ(r.credential.ssid, "E2eOpen");
    EXPECT_EQ(r.credential.key, c.newKey);
    EXPECT_EQ(r.credential.authType, std::stoi(c.authFlags, nullptr, 16));
    EXPECT_EQ(r.credential.encrType, std::stoi(c.encrFlags, nullptr, 16));
}

TEST_F(SupplicantTest, ExternalRegistrarGivesAnOpenFactoryAccessPointAKey) {
    E2E_RUN_IN_NAMESPACES();
    ConfigureByRegistrar({"0x1", "0x1", "", "WPA2PSK", "CCMP", "configured-key-1", "0x20", "0x8"});
}

TEST_F(SupplicantTest, ExternalRegistrarMakesTheNetworkOpen) {
    E2E_RUN_IN_NAMESPACES();
    ConfigureByRegistrar({"0x20", "0x8", "factory-passphrase", "OPEN", "NONE", "", "0x1", "0x1"});
}

// A second station knocks with its EAP identity in the middle of a registration: the running
// registration must complete, the knocking station hears nothing while it runs, and it may
// start once that registration has ended. The knock is set by construction, however fast or
// slow the exchange runs: the bridge holds the knocking station's identity and relays it the
// moment before the supplicant's second message (M3 of an enrollee, M4 of a registrar), when
// the daemon has sent its own and waits for that one.
void SupplicantTest::KnockDuringRegistration(bool registrar) {
    // The daemon's message before which the knock comes, and the supplicant's it waits for.
    const std::string daemonSent = registrar ? "M3" : "M2";
    const std::string knockBefore = registrar ? "M4" : "M3";
    const std::vector<std::string> knock = {"--knock-before", knockBefore, "br-knock"};
    if (registrar) {
        ASSERT_NO_FATAL_FAILURE(
            StartAp(ApConfigText(FactoryAp()), kBannerMode1, {"sta", "knock"}, knock));
    } else {
        ASSERT_NO_FATAL_FAILURE(
            StartAp(ApConfigText(ApConfig{}), kBannerMode5, {"sta", "knock"}, knock));
    }
    CKnockingStation knocker("knock");
    ASSERT_TRUE(knocker.Ok());
    if (!registrar) {
        ASSERT_NO_FATAL_FAILURE(EnterPin(kDevicePin));
    }
    const size_t from = bridge.LineCount();
    const size_t daemonFrom = daemon.LineCount();
    ASSERT_TRUE(knocker.Knock(kEnrollee));
    ASSERT_GE(BridgeLine("knock", "held identity", from, kStepMs), 0);

    const std::string phase1 =
        std::string("pin=") + kDevicePin +
        (registrar ? " new_ssid=" + Hex("E2eConfigured") +
                         " new_auth=WPA2PSK new_encr=CCMP new_key=" + Hex("configured-key-1")
                   : "");
    CSupplicant s("sta", registrar ? kRegistrar : kEnrollee, phase1);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Begin());
    EXPECT_EQ(s.WaitEvent({"WPS-SUCCESS", "WPS-FAIL"}, kStepMs), "WPS-SUCCESS");
    EXPECT_GE(daemon.WaitForLine(
                  [](const std::string& l) {
                      return l.find("dropped: a registration session is running") !=
                             std::string::npos;
                  },
                  kStepMs, daemonFrom),
              0)
        << "the daemon did not drop the knocking station's identity";
    const int sent = BridgeLine("sta", "sent " + daemonSent, from, kStepMs);
    const int knocked = BridgeLine("knock", "(during another station's exchange)", from, kStepMs);
    const int last =
        BridgeLine("sta", registrar ? "relayed WSC_ACK" : "relayed WSC_Done", from, kStepMs);
    ASSERT_GE(sent, 0);
    ASSERT_GE(knocked, 0);
    ASSERT_GE(last, 0);
    EXPECT_LT(sent, knocked) << "the knock came before the daemon's " << daemonSent;
    EXPECT_LT(knocked, last) << "the knock came after the registration: it tested nothing";
    EXPECT_GE(daemon.WaitForLine(kSuccess, kStepMs, daemonFrom), 0);
    std::vector<uint8> heard;
    EXPECT_FALSE(knocker.NextRequest(heard, 200)) << "the knocking station was answered";
    s.Stop();

    // Once the registration has ended, the other station is served.
    if (registrar) {
        ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs), 0);
        EXPECT_TRUE(HasLine(ReadFile("/var/wlcd/wsc_config.txt"), "SSID=E2eConfigured"));
    } else {
        ASSERT_TRUE(WaitForFile(
            "/var/wlcd/wps_status.txt", [](const std::string& t) { return t == "2\n"; }, kStepMs));
    }
    ASSERT_TRUE(knocker.Knock(kEnrollee));
    ASSERT_TRUE(knocker.NextRequest(heard, kStepMs));
    // EAPOL header, then EAP: code, id, length, expanded type, vendor, op-code WSC_Start.
    ASSERT_GE(heard.size(), 17u);
    EXPECT_EQ(heard[8], 254);
    EXPECT_EQ(heard[16], 1);
}

TEST_F(SupplicantTest, ASecondStationKnockingLeavesAnEnrolleesRegistrationAlone) {
    E2E_RUN_IN_NAMESPACES();
    KnockDuringRegistration(false);
}

TEST_F(SupplicantTest, ASecondStationKnockingLeavesAnExternalRegistrarsSessionAlone) {
    E2E_RUN_IN_NAMESPACES();
    KnockDuringRegistration(true);
}

}  // namespace
}  // namespace e2e
