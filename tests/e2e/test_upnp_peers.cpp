// The daemon's UPnP side against real peers on a LAN: the real executable in its namespaces,
// Debian's wpa_supplicant (an external registrar, a station) and hostapd (a remote access
// point) in a second namespace joined to it by a veth pair (netns-run.sh --peer). The peers are
// black boxes, driven through their configuration files, control sockets and logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "WpaCtrl.h"
#include "tools/TestStation.h"
#include "tools/WlanRelaySim.h"

namespace e2e {
namespace {

// The LAN peers take longer over their steps than the daemon alone.
const uint32 kPeerStepMs = 30000;

const char kWpaSupplicant[] = "/usr/sbin/wpa_supplicant";
const char kHostapd[] = "/usr/sbin/hostapd";
const char kDaemonMac[] = "02:00:5e:10:00:01";  // wlan0's, from the harness

std::string SampleConfig() {
    return ReadFile(std::string(WSCD_SAMPLE_DIR) + "/wsc_config.txt");
}

// The sample configuration with another mode.
std::string SampleConfigInMode(int mode) {
    std::string out;
    for (const std::string& line : SplitLines(SampleConfig()))
        out += (line.rfind("CONFIGURED_MODE=", 0) == 0 ? "CONFIGURED_MODE=" + std::to_string(mode)
                                                       : line) +
               "\n";
    return out;
}

// The sample's line of the key, "" without one.
std::string SampleLine(const std::string& key) {
    for (const std::string& line : SplitLines(SampleConfig()))
        if (line.rfind(key, 0) == 0) return line;
    return "";
}

// The sample's UUID line "UUID=0x<32 digits>" as a UPnP peer writes it: 8-4-4-4-12, lower case.
std::string SampleUuid() {
    const std::string line = SampleLine("UUID=0x");
    if (line.size() != 7 + 32) return "";
    std::string hex = line.substr(7);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// A beacon's information element that names a selected registrar with the device password ID.
bool IeSelected(const WlanFrame& f, const std::vector<uint8>& passwordId) {
    std::vector<uint8> selected;
    std::vector<uint8> id;
    return f.type == 1 && FindIeAttr(f.payload, 0x1041, selected) &&
           selected == std::vector<uint8>{1} && FindIeAttr(f.payload, 0x1012, id) &&
           id == passwordId;
}

// The information elements of the beacons the daemon published, one a line.
std::string Beacons(CWlanRelaySim& wlan) {
    std::string out;
    for (const WlanFrame& f : wlan.Frames())
        if (f.type == 1) out += DescribeIeBody(f.payload) + "\n";
    return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One daemon, its relays, and the peers started in the LAN namespace.
class UpnpPeerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (InsideNamespaces()) ExpectCleanQuit(daemon, kStartMs);
    }
    // Inside the namespaces: skips unless the peer namespace and the program are there.
    void RequirePeer(const char* program) {
        if (PeerNamespace().empty()) GTEST_SKIP() << "no peer namespace";
        if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        if (access("/usr/bin/nsenter", X_OK) != 0) GTEST_SKIP() << "nsenter is missing";
    }
    void Prepare(const std::string& config) {
        WriteFile("/var/wlcd/wsc_config.txt", config);
        WriteFile("/var/wlcd/wlcd.wlan0.conf",
                  ReadFile(std::string(WSCD_SAMPLE_DIR) + "/wlcd.wlan0.conf"));
        WriteFile("/var/wlcd/wps_device_pin.txt", std::string(kDevicePin) + "\n");
    }
    void StartDaemon(const char* banner) {
        ASSERT_TRUE(daemon.Start());
        ASSERT_GE(daemon.WaitForLine(banner, kStartMs), 0);
        // The relay announces its port at once when it starts: the daemon, listening by now,
        // sends its next information elements there (a mode-4 daemon sends none until an
        // external registrar selects itself, long after the announcement).
        ASSERT_TRUE(wlan.Start());
    }
    // wpa_supplicant without a radio, as an external registrar on peer0; `extra` is added to
    // its configuration file.
    void StartRegistrar(const std::string& extra = "") {
        ASSERT_EQ(mkdir("/tmp/er", 0700), 0);
        WriteFile("/tmp/er.conf",
                  "ctrl_interface=/tmp/er\n"
                  "device_name=E2E External Registrar\n"
                  "manufacturer=E2E\n"
                  "uuid=6b1f3c2e-8d4a-4f0e-9a37-2c5d8e1f4a60\n" +
                      extra);
        ASSERT_TRUE(registrar.Start({"/usr/bin/nsenter", "--net=" + PeerNamespace(), kWpaSupplicant,
                                     "-Dnone", "-ipeer0", "-c/tmp/er.conf"},
                                    "er"));
        ASSERT_TRUE(er.Open("/tmp/er/peer0", kPeerStepMs));
        ASSERT_EQ(er.Request("WPS_ER_START"), "OK\n");
    }
    // The registrar's "WPS-ER-AP-ADD <uuid> <mac> ..." for the access point with the UUID,
    // once it has its M1 (the MAC address comes from there).
    std::string WaitForApAdded(const std::string& uuid) {
        return er.WaitForEvent(
            [&](const std::string& e) {
                return StartsWith(e, "WPS-ER-AP-ADD " + uuid + " ") &&
                       e.find(std::string(" ") + kDaemonMac + " ") != std::string::npos;
            },
            kPeerStepMs);
    }
    // The registrar refuses an operation on an access point while its last request there is
    // unanswered: such a request is retried for a few seconds, until the answer has come.
    bool ErRequest(const std::string& command) {
        for (int i = 0; i < 75; i++) {
            if (er.Request(command) == "OK\n") return true;
            usleep(200 * 1000);
        }
        return false;
    }
    // Learns the access point's settings with its PIN; the event's text after the UUID.
    std::string Learn(const std::string& uuid) {
        if (!ErRequest("WPS_ER_LEARN " + uuid + " " + kDevicePin)) return "refused";
        const std::string e = er.WaitForEvent("WPS-ER-AP-SETTINGS uuid=" + uuid, kPeerStepMs);
        const size_t at = e.find(uuid);
        return at == std::string::npos ? "" : e.substr(at + uuid.size());
    }
    void ExpectConfigured(const std::string& ssid, const std::string& key) {
        const std::string conf = ReadFile("/var/wlcd/wsc_config.txt");
        for (const std::string& line :
             {std::string("CONFIGURED_MODE=5"), "SSID=" + ssid, "NW_KEY=" + key,
              std::string("KEY_MGMT=WPA-PSK"), std::string("AUTH_TYPE_FLAGS=0x20"),
              std::string("ENCR_TYPE_FLAGS=0x8"), SampleLine("UUID=")})
            EXPECT_TRUE(HasLine(conf, line)) << line << " missing in\n" << conf;
    }

    CWlanRelaySim wlan;
    CDaemon daemon;
    CDaemon registrar;
    CWpaCtrl er;
};

// Mode 1: the registrar finds the access point under the UUID of its configuration, learns
// its settings twice, configures it (mode 5 follows, with the new settings in its file) and
// then learns the new settings from the same daemon.
TEST_F(UpnpPeerTest, ExternalRegistrarLearnsAndConfiguresTheAccessPoint) {
    E2E_RUN_IN_NAMESPACES_WITH("--peer");
    ASSERT_NO_FATAL_FAILURE(RequirePeer(kWpaSupplicant));
    const std::string uuid = SampleUuid();
    ASSERT_EQ(uuid.size(), 36u) << "no UUID in the sample configuration";
    ASSERT_NO_FATAL_FAILURE(Prepare(SampleConfigInMode(1)));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(kBannerMode1));
    ASSERT_NO_FATAL_FAILURE(StartRegistrar());

    ASSERT_NE(WaitForApAdded(uuid), "") << "the registrar never added the access point";
    // The registrar ends each learning with WSC_NACK: the next one needs a device that
    // answered it.
    for (int round = 1; round <= 2; round++)
        EXPECT_EQ(Learn(uuid),
                  " ssid=DemoHome auth_type=0x0020 encr_type=0x0008 key=demo-home-passphrase")
            << "learning, round " << round;

    const size_t before = daemon.LineCount();
    ASSERT_TRUE(ErRequest("WPS_ER_CONFIG " + uuid + " " + kDevicePin + " " + Hex("E2eLan") +
                          " WPA2PSK CCMP " + Hex("lan-configured-1")));
    ASSERT_GE(daemon.WaitForLine(kSuccess, kPeerStepMs, before), 0);
    ASSERT_GE(daemon.WaitForLine(kBannerMode5, kStartMs, before), 0);
    ExpectConfigured("E2eLan", "lan-configured-1");

    // The UPnP device stays with the switch to mode 5 and serves the new settings.
    for (int round = 1; round <= 2; round++)
        EXPECT_EQ(Learn(uuid),
                  " ssid=E2eLan auth_type=0x0020 encr_type=0x0008 key=lan-configured-1")
            << "learning in mode 5, round " << round;
}

// Mode 4: the registrar adds the access point (its M1 from GetDeviceInfo), takes its network's
// settings and, given a station's PIN, makes itself the selected registrar: the access point's
// beacon says so. A station's registration cannot start here: in this mode the daemon does not
// begin the EAP exchange (no WSC_Start follows a station's identity), so no enrollee message
// reaches the proxy.
TEST_F(UpnpPeerTest, ExternalRegistrarBecomesTheProxysSelectedRegistrar) {
    E2E_RUN_IN_NAMESPACES_WITH("--peer");
    ASSERT_NO_FATAL_FAILURE(RequirePeer(kWpaSupplicant));
    const std::string uuid = SampleUuid();
    ASSERT_NO_FATAL_FAILURE(Prepare(SampleConfigInMode(4)));
    ASSERT_NO_FATAL_FAILURE(StartDaemon(kBannerMode4));
    // The registrar selects itself only at an access point whose settings it has: here those
    // of a network of its own configuration (kept from connecting: it has no radio).
    ASSERT_NO_FATAL_FAILURE(
        StartRegistrar("network={\n"
                       "  ssid=\"E2eProxied\"\n"
                       "  key_mgmt=WPA-PSK\n"
                       "  psk=\"proxied-passphrase\"\n"
                       "  disabled=1\n"
                       "}\n"));
    ASSERT_NE(WaitForApAdded(uuid), "") << "the registrar never added the access point";
    ASSERT_TRUE(ErRequest("WPS_ER_SET_CONFIG " + uuid + " 0"));

    // Selected for a PIN: device password ID 0.
    ASSERT_TRUE(ErRequest("WPS_ER_PIN any 49226874"));
    EXPECT_TRUE(wlan.WaitFor(
        [](const WlanFrame& f) {
            return IeSelected(f, {0x00, 0x00});
        },
        kPeerStepMs))
        << "beacons:\n"
        << Beacons(wlan);
}

std::string LinesWith(const std::string& text, const std::string& word) {
    std::string out;
    for (const std::string& line : SplitLines(text))
        if (line.find(word) != std::string::npos) out += line + "\n";
    return out;
}

// Runs a shell script in the LAN peer's namespace; true when it succeeded.
bool InPeer(const std::string& script) {
    const std::string command =
        "/usr/bin/nsenter --net=" + PeerNamespace() + " /bin/sh -ec '" + script + "'";
    return std::system(command.c_str()) == 0;
}

const char kRemoteApConf[] =
    "interface=ap0\n"
    "driver=wired\n"
    "ctrl_interface=/tmp/hostapd\n"
    "ieee8021x=1\n"
    "eap_server=1\n"
    "eapol_version=2\n"
    "wps_state=2\n"
    "uuid=5a0b7c3d-1e2f-4a5b-8c9d-0e1f2a3b4c5d\n"
    "device_name=E2E Remote AP\n"
    "manufacturer=E2E\n"
    "model_name=Remote AP\n"
    "model_number=1\n"
    "serial_number=1\n"
    "device_type=6-0050F204-1\n"
    "config_methods=label display push_button keypad\n"
    "upnp_iface=peer0\n"
    "friendly_name=E2E Remote AP\n"
    "ssid=RemoteNet\n";

// Mode 3 with UPnP: hostapd is the remote access point, with its WFADevice on the LAN and an
// enrollee station on a wired port of its own (ap0, its 802.1X authenticator; sta0, a second
// wpa_supplicant). The daemon's control point finds and subscribes to it; the station's M1,
// relayed by hostapd as a WLANEvent, reaches the daemon's registrar, whose answer goes back as
// PutWLANResponse addressed to the station. This mode has no PIN for an enrollee (neither the
// command socket nor the button act in it), so the answer is M2D.
TEST_F(UpnpPeerTest, StandaloneRegistrarServesARemoteAccessPointsEnrollee) {
    E2E_RUN_IN_NAMESPACES_WITH("--peer");
    ASSERT_NO_FATAL_FAILURE(RequirePeer(kHostapd));
    ASSERT_NO_FATAL_FAILURE(RequirePeer(kWpaSupplicant));
    const char kStationMac[] = "02:5a:00:00:00:33";
    ASSERT_TRUE(InPeer(std::string("ip link add ap0 type veth peer name sta0 address ") +
                       kStationMac + "; ip link set ap0 up; ip link set sta0 up"));
    WriteFile("/tmp/remote-ap.conf", kRemoteApConf);
    CDaemon remoteAp;
    ASSERT_TRUE(remoteAp.Start({"/usr/bin/nsenter", "--net=" + PeerNamespace(), kHostapd, "-d",
                                "-f", "/tmp/remote-ap.log", "/tmp/remote-ap.conf"},
                               "hostapd"));
    CWpaCtrl ap;
    ASSERT_TRUE(ap.Open("/tmp/hostapd/ap0", kPeerStepMs));

    std::string config = SampleConfigInMode(3);
    for (const char* key : {"USE_UPNP=", "REGISTRAR_WIRELESS="}) {
        const size_t at = config.find(std::string("\n") + key);
        ASSERT_NE(at, std::string::npos) << key;
        config[at + 1 + std::string(key).size()] = key[0] == 'U' ? '1' : '0';
    }
    ASSERT_NO_FATAL_FAILURE(Prepare(config));
    ASSERT_NO_FATAL_FAILURE(StartDaemon("******* MODE: Registrar *******"));
    // hostapd's own log is the only place that shows its subscribers and what a registrar
    // answered.
    const auto logHas = [](const std::string& text) {
        return WaitForFile(
            "/tmp/remote-ap.log",
            [&](const std::string& s) { return s.find(text) != std::string::npos; }, kPeerStepMs);
    };
    ASSERT_TRUE(logHas("WPS UPnP: Assigned SID")) << "the control point never subscribed";

    WriteFile("/tmp/station.conf",
              "ctrl_interface=/tmp/station\n"
              "ap_scan=0\n"
              "device_name=E2E Station\n"
              "network={\n"
              "  key_mgmt=WPS\n"
              "  eap=WSC\n"
              "  identity=\"WFA-SimpleConfig-Enrollee-1-0\"\n"
              "  phase1=\"pin=49226874\"\n"
              "  eapol_flags=0\n"
              "}\n");
    const size_t before = daemon.LineCount();
    CDaemon station;
    ASSERT_TRUE(station.Start({"/usr/bin/nsenter", "--net=" + PeerNamespace(), kWpaSupplicant,
                               "-Dwired", "-ista0", "-c/tmp/station.conf"},
                              "station"));
    EXPECT_GE(
        daemon.WaitForLine("An Enrollee is requesting permission to connect.", kPeerStepMs, before),
        0)
        << "the station's M1 never reached the registrar";
    EXPECT_TRUE(logHas(std::string("PutWLANResponse ev_type=2 mac_addr=") + kStationMac))
        << "no answer addressed to the station; hostapd saw:\n"
        << LinesWith(ReadFile("/tmp/remote-ap.log"), "PutWLANResponse");
}

}  // namespace
}  // namespace e2e
