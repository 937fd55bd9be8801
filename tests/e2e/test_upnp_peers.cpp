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

namespace {

using e2e::CDaemon;
using e2e::CWpaCtrl;
using e2e::Lines;
using e2e::ReadFile;
using e2e::WaitForFile;
using e2e::WriteFile;

// Generous bounds: the e2e build shortens the daemon's own waits, these only catch a hang.
const uint32 kStartMs = 60000;
const uint32 kStepMs = 30000;

const char kWpaSupplicant[] = "/usr/sbin/wpa_supplicant";
const char kHostapd[] = "/usr/sbin/hostapd";
const char kDevicePin[] = "12345670";

std::string SampleConfig() { return ReadFile(std::string(WSCD_SAMPLE_DIR) + "/wsc_config.txt"); }

// The sample configuration with another mode.
std::string SampleConfigInMode(int mode) {
    std::string out;
    for (const std::string& line : Lines(SampleConfig()))
        out += (line.rfind("CONFIGURED_MODE=", 0) == 0 ? "CONFIGURED_MODE=" + std::to_string(mode)
                                                        : line) +
               "\n";
    return out;
}

// One daemon, its relays, and the peers started in the LAN namespace.
class UpnpPeerTest : public ::testing::Test {
protected:
    // Inside the namespaces: skips unless the peer namespace and the program are there.
    void RequirePeer(const char* program) {
        if (e2e::PeerNamespace().empty()) GTEST_SKIP() << "no peer namespace";
        if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        if (access("/usr/bin/nsenter", X_OK) != 0) GTEST_SKIP() << "nsenter is missing";
    }
    void Prepare(const std::string& config) {
        WriteFile("/var/wlcd/wsc_config.txt", config);
        WriteFile("/var/wlcd/wlcd.wlan0.conf", ReadFile(std::string(WSCD_SAMPLE_DIR) +
                                                        "/wlcd.wlan0.conf"));
        WriteFile("/var/wlcd/wps_device_pin.txt", std::string(kDevicePin) + "\n");
        ASSERT_TRUE(wlan.Start());
    }
    void StartDaemon(const char* banner) {
        ASSERT_TRUE(daemon.Start());
        ASSERT_GE(daemon.WaitForLine(banner, kStartMs), 0);
    }
    CWlanRelaySim wlan;
    CDaemon daemon;
};

std::string LinesWith(const std::string& text, const std::string& word) {
    std::string out;
    for (const std::string& line : Lines(text))
        if (line.find(word) != std::string::npos) out += line + "\n";
    return out;
}

// Runs a shell script in the LAN peer's namespace; true when it succeeded.
bool InPeer(const std::string& script) {
    const std::string command =
        "/usr/bin/nsenter --net=" + e2e::PeerNamespace() + " /bin/sh -ec '" + script + "'";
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
    ASSERT_TRUE(remoteAp.Start({"/usr/bin/nsenter", "--net=" + e2e::PeerNamespace(), kHostapd,
                                "-d", "-f", "/tmp/remote-ap.log", "/tmp/remote-ap.conf"},
                               "hostapd"));
    CWpaCtrl ap;
    ASSERT_TRUE(ap.Open("/tmp/hostapd/ap0", kStepMs));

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
            [&](const std::string& s) { return s.find(text) != std::string::npos; }, kStepMs);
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
    ASSERT_TRUE(station.Start({"/usr/bin/nsenter", "--net=" + e2e::PeerNamespace(),
                               kWpaSupplicant, "-Dwired", "-ista0", "-c/tmp/station.conf"},
                              "station"));
    EXPECT_GE(daemon.WaitForLine("An Enrollee is requesting permission to connect.", kStepMs,
                                 before),
              0)
        << "the station's M1 never reached the registrar";
    EXPECT_TRUE(logHas(std::string("PutWLANResponse ev_type=2 mac_addr=") + kStationMac))
        << "no answer addressed to the station; hostapd saw:\n"
        << LinesWith(ReadFile("/tmp/remote-ap.log"), "PutWLANResponse");
}

}  // namespace
