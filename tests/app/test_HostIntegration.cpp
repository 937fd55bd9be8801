/*
 * Runs the host-side helpers on real files in a temporary directory and compares what they leave
 * behind. The access point tests write a configuration, call ApplyApSettings and then look at the
 * rewritten configuration, the summary file and the datagrams at a local listener. The supplicant
 * tests read the written configuration and the commands recorded by a fake process layer, so no
 * program is started. CAppHostTest redirects the shared host table in SetUp, so the tests take
 * their paths from HostPaths() and not from fixed names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/HostIntegration.h"
#include "inc/WscError.h"

namespace {

using Lines = std::vector<std::string>;

class ApSettings : public CAppHostTest {
protected:
    Lines ConfAfter() { return SplitLines(ReadFile(HostPaths().apDaemonConf)); }
    Lines Summary() { return SplitLines(ReadFile(HostPaths().settingsSummary)); }
};

// The switches that the rewrite appends, in this order, to a configuration that has none of them.
// The chosen security then turns its own from 0 to 1, and the tests find them by position.
const Lines kResetLines = {"os_enable 0",      "wpa_enable 0",      "rsn_enable 0",
                           "wpa_cipher_aes 0", "wpa_cipher_tkip 0", "rsn_cipher_aes 0",
                           "rsn_cipher_tkip 0"};

}  // namespace

TEST_F(ApSettings, Wpa2PassphraseOnAConfigurationWithoutSecurityLines) {
    WriteFile(HostPaths().apDaemonConf, "ifname wlan0\nchannel 6\n");
    ASSERT_EQ(RES_SUCCESS, ApplyApSettings("HomeNet", "WPA-PSK", "secretpass12", 12,
                                           AUTH_FLAG_WPA2_PSK, ENCR_FLAG_AES));
    // The file's own two lines stay in front, so switch i lands at index i + 2: rsn_enable, the
    // third, at 4 and rsn_cipher_aes, the sixth, at 7.
    Lines want = {"ifname wlan0", "channel 6"};
    want.insert(want.end(), kResetLines.begin(), kResetLines.end());
    want[2] = "os_enable 0";
    want[4] = "rsn_enable 1";
    want[7] = "rsn_cipher_aes 1";
    want.push_back("rsn_auth_psk 1");
    want.push_back("rsn_psk secretpass12");
    EXPECT_EQ(want, ConfAfter());
    EXPECT_EQ((Lines{"state=1", "ssid=HomeNet", "authtype=2", "pskpass=secretpass12"}), Summary());
    // Both files hold the passphrase in clear text, so the mode must leave them to their owner.
    EXPECT_EQ(0600u, FileMode(HostPaths().apDaemonConf));
    EXPECT_EQ(0600u, FileMode(HostPaths().settingsSummary));
    // The interface line, then the SSID padded to 32 bytes and a NUL.
    Lines datagrams = m_listener.Drain();
    ASSERT_EQ(2u, datagrams.size());
    EXPECT_EQ("ifname wlan0", datagrams[0]);
    // 7 letters and 26 zero bytes make 33: the 32 of the padded SSID and the closing NUL.
    EXPECT_EQ(std::string("HomeNet") + std::string(26, '\0'), datagrams[1]);
}

TEST_F(ApSettings, KeyKindsAndOpenNetworkShapeLinesAndSummary) {
    // 64 hexadecimal digits are taken as the key itself, not as a passphrase: the configuration
    // marks it with "HEX:", the summary with "0x".
    const std::string hex(64, 'a');
    struct Case {
        const char* name;
        uint16 auth, encr;
        std::string key;
        Lines confTail;  // the lines after the seven reset lines and ifname
        Lines summary;
    } cases[] = {
        {"wpa tkip hex",
         AUTH_FLAG_WPA_PSK,
         ENCR_FLAG_TKIP,
         hex,
         {"wpa_auth_psk 1", "wpa_psk HEX:" + hex},
         {"state=1", "ssid=S", "authtype=1", "pskpass=0x" + hex}},
        {"open", AUTH_FLAG_OPEN, 0, "", {}, {"state=1", "ssid=S", "authtype=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HostPaths().apDaemonConf, "ifname wlan0\n");
        ASSERT_EQ(RES_SUCCESS, ApplyApSettings("S", "WPA-PSK", c.key.c_str(),
                                               static_cast<uint32>(c.key.size()), c.auth, c.encr));
        Lines conf = ConfAfter();
        // One ifname line and seven switches make 8; with fewer, begin() + 8 below would run past
        // the end.
        ASSERT_GE(conf.size(), 8u);
        Lines tail(conf.begin() + 8, conf.end());
        EXPECT_EQ(c.confTail, tail);
        EXPECT_EQ(c.summary, Summary());
        m_listener.Drain();
    }
    // The open network switches open-system on; WPA with TKIP its own two lines.
    WriteFile(HostPaths().apDaemonConf, "os_enable 0\n");
    // A null SSID is written as state=0 with an empty ssid line. The os_enable line already in the
    // file is changed where it stands, at index 0.
    ApplyApSettings(nullptr, "WPA-PSK", nullptr, 0, AUTH_FLAG_OPEN, 0);
    EXPECT_EQ("os_enable 1", ConfAfter()[0]);
    EXPECT_EQ((Lines{"state=0", "ssid=", "authtype=0"}), Summary());
}

// Both PSK families at once: each switches its own lines on, WPA's first.
TEST_F(ApSettings, WpaAndWpa2TogetherSetBothFamilies) {
    WriteFile(HostPaths().apDaemonConf, "ifname wlan0\n");
    ASSERT_EQ(RES_SUCCESS, ApplyApSettings("S", "WPA-PSK", "passphrase9", 11,
                                           AUTH_FLAG_WPA_PSK | AUTH_FLAG_WPA2_PSK,
                                           ENCR_FLAG_TKIP | ENCR_FLAG_AES));
    // Both ciphers apply to both families, so all four cipher switches are on. The key appears
    // once for each family here, but once in all in the summary, which has two authtype lines.
    EXPECT_EQ(
        (Lines{"ifname wlan0", "os_enable 0", "wpa_enable 1", "rsn_enable 1", "wpa_cipher_aes 1",
               "wpa_cipher_tkip 1", "rsn_cipher_aes 1", "rsn_cipher_tkip 1", "wpa_auth_psk 1",
               "rsn_auth_psk 1", "wpa_psk passphrase9", "rsn_psk passphrase9"}),
        ConfAfter());
    EXPECT_EQ((Lines{"state=1", "ssid=S", "authtype=1", "authtype=2", "pskpass=passphrase9"}),
              Summary());
}

TEST_F(ApSettings, CommentsBlanksAndLongFilesSurviveTheRewrite) {
    std::string conf = "  ifname wlan0 # the radio\n# a whole comment\n\n\nchannel 6#x\nmode ap\n";
    // With the 70 lines below, this 210-character line shows that neither a long line nor a long
    // file is cut short.
    const std::string longLine = "vendor_ie " + std::string(200, 'x');
    conf += longLine + "\n";
    for (int i = 0; i < 70; ++i) conf += "key" + std::to_string(i) + " v\n";
    conf += "last 1";  // no line end at the end of the file
    WriteFile(HostPaths().apDaemonConf, conf);
    // The empty key is not null, and that is enough for a rewrite that adds the switches; with all
    // three pointers null the call does nothing.
    ASSERT_EQ(RES_SUCCESS, ApplyApSettings(nullptr, nullptr, "", 0, 0, 0));
    Lines got = ConfAfter();
    // Four lines up to the long one, 70 keys, the last line and seven switches: 82. So key69 is at
    // 4 + 69 = 73 and "last 1" at 74.
    ASSERT_EQ(4u + 70u + 1u + kResetLines.size(), got.size());
    // Leading blanks go and the comment is cut at its '#', but the blank before the '#' stays.
    EXPECT_EQ("ifname wlan0 ", got[0]);
    EXPECT_EQ("channel 6", got[1]);
    EXPECT_EQ("mode ap", got[2]);
    EXPECT_EQ(longLine, got[3]);
    EXPECT_EQ("key69 v", got[73]);
    EXPECT_EQ("last 1", got[74]);
    EXPECT_EQ("ifname wlan0 ", m_listener.Drain().at(0));  // no SSID: no second datagram
}

TEST_F(ApSettings, ValueThatWouldBreakALineChangesNothing) {
    const std::string before = "ifname wlan0\n";
    WriteFile(HostPaths().apDaemonConf, before);
    // 64 characters with a 'z' at the end: at this length the key has to be hexadecimal
    // throughout. The other two cases carry a line break that would add a setting of its own.
    const std::string notHex = std::string(63, 'a') + "z";
    struct Case {
        const char* ssid;
        std::string key;
    } cases[] = {{"S", "pass\nrsn_enable 0"}, {"S\nstate=0", "password"}, {"S", notHex}};
    for (const Case& c : cases) {
        EXPECT_EQ(RES_INVALID_PARAM,
                  ApplyApSettings(c.ssid, "WPA-PSK", c.key.data(),
                                  static_cast<uint32>(c.key.size()), AUTH_FLAG_WPA2_PSK, 0));
    }
    // The values must be checked before the first write: the configuration is unchanged, nothing
    // was sent and no summary exists.
    EXPECT_EQ(before, ReadFile(HostPaths().apDaemonConf));
    EXPECT_TRUE(m_listener.Drain().empty());
    EXPECT_EQ(-1, access(HostPaths().settingsSummary.c_str(), F_OK));
}

TEST_F(ApSettings, NothingGivenDoesNothingAndAMissingConfigurationEndsTheProcess) {
    // The temporary directory has no configuration yet. With nothing given the call succeeds
    // without one; with an SSID it needs the file and exits with code 1.
    EXPECT_EQ(RES_SUCCESS, ApplyApSettings(nullptr, nullptr, nullptr, 0, 0, 0));
    // EXPECT_EXIT runs the call in a child process, so its exit does not end the test program.
    EXPECT_EXIT(ApplyApSettings("S", nullptr, nullptr, 0, 0, 0), ::testing::ExitedWithCode(1),
                "Can't open .*wlcd.wlan0.conf for reading .");
}

namespace {
class Supplicant : public CAppHostTest {
protected:
    void TearDown() override {
        // StartSupplicant does nothing while this global flag is up, so a flag left set would make
        // a later test's start write no file.
        g_supplicantRunning = false;
        CAppHostTest::TearDown();
    }
    std::string Conf() { return ReadFile(HostPaths().supplicantConfig); }
};
const char kHead[] =
    "ctrl_interface=/var/run/wpa_supplicant\neapol_version=1\nap_scan=1\nnetwork={\n";
}  // namespace

TEST_F(Supplicant, ConfigurationQuotesOnlyWhatIsSafeToQuote) {
    // 66 characters: 64 hexadecimal digits and a tail "XX". The psk line takes the first 64
    // without quotes and drops the tail.
    const std::string hexKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefXX";
    struct Case {
        // In the third row the SSID is the bytes 61 22 62 0a, hence the unquoted ssid=6122620a.
        const char* ssid;
        // Without a key, as in the last row, the proto and psk lines are both left out.
        std::string key;
        const char* identity;
        bool useEap;
        std::string body;  // between the header and "\tscan_ssid=1\n}\n"
    } cases[] = {
        {"Home", "password", nullptr, false,
         "\tssid=\"Home\"\n\tkey_mgmt=WPA-PSK\n\tproto=WPA\n\tpsk=\"password\"\n"},
        // A quote in the passphrase: the PSK it stands for.
        {"Home", "pass\"word", nullptr, false,
         "\tssid=\"Home\"\n\tkey_mgmt=WPA-PSK\n\tproto=WPA\n"
         "\tpsk=716b66a0e20d816b6e4e4a3e9d2312441a4a09820baef6268648b45a04d7b185\n"},
        // A quote or a line end in the SSID: its bytes in hexadecimal.
        {"a\"b\n", hexKey, nullptr, false,
         "\tssid=6122620a\n\tkey_mgmt=WPA-PSK\n\tproto=WPA\n\tpsk=" + hexKey.substr(0, 64) + "\n"},
        // EAP: the identity, no key even when one is given.
        {"Home", "password", "WFA-SimpleConfig-Enrollee-1-0", true,
         "\tssid=\"Home\"\n\tkey_mgmt=WPA-PSK\n\teap=WSC\n"
         "\tidentity=\"WFA-SimpleConfig-Enrollee-1-0\"\n"},
        {"Home", "", nullptr, false, "\tssid=\"Home\"\n\tkey_mgmt=WPA-PSK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(RES_SUCCESS,
                  WriteSupplicantConfig(c.ssid, "WPA-PSK", c.key.data(),
                                        static_cast<uint32>(c.key.size()), c.identity, c.useEap));
        EXPECT_EQ(kHead + c.body + "\tscan_ssid=1\n}\n", Conf());
        EXPECT_EQ(0600u, FileMode(HostPaths().supplicantConfig));
    }
    // Long enough for a raw key, but 'g' is no hexadecimal digit: the call fails instead of
    // quoting it as a passphrase.
    const std::string notHex(64, 'g');
    EXPECT_EQ(RES_SUPPLICANT_CONFIG_ERROR,
              WriteSupplicantConfig("Home", "WPA-PSK", notHex.data(), 64, nullptr, false));
    // A line break in the key management would add a psk line of its own, so it is refused like
    // one in a value.
    EXPECT_EQ(RES_SUPPLICANT_CONFIG_ERROR,
              WriteSupplicantConfig("Home", "WPA-PSK\n\tpsk=x", "password", 8, nullptr, false));
    // The directory "missing" does not exist, so the file cannot be created there.
    HostPaths().supplicantConfig = m_dir.File("missing/config.conf");
    EXPECT_EQ(RES_SUPPLICANT_CONFIG_ERROR,
              WriteSupplicantConfig("Home", "WPA-PSK", "password", 8, nullptr, false));
}

TEST_F(Supplicant, StartedOnceThenDrivenByItsControlTool) {
    ASSERT_EQ(RES_SUCCESS, StartSupplicant("JunkAP", "WPA-PSK", "90417263", 8, nullptr, false));
    EXPECT_TRUE(g_supplicantRunning);
    EXPECT_EQ(RES_SUCCESS, StartSupplicant("Other", "WPA-PSK", "password", 8, nullptr, false));
    EXPECT_NE(std::string::npos, Conf().find("JunkAP"));  // the second start wrote nothing
    RunWpaCli("RECONFIGURE");
    const std::vector<std::string> want = {
        "./wpa_supplicant -ieth0 -Ieth1 -Dhwdrv -c " + HostPaths().supplicantConfig + " -ddd",
        "./wpa_cli -ieth1 RECONFIGURE > /dev/null"};
    // Two commands for three calls: the second start ran no program, as the flag was already up.
    EXPECT_EQ(want, m_process.Calls());

    // With the flag down a start is tried again. A program that does not start gives
    // RES_SYSTEM_ERROR and leaves the flag down.
    g_supplicantRunning = false;
    m_process.SetStartOk(false);
    EXPECT_EQ(RES_SYSTEM_ERROR, StartSupplicant("S", "WPA-PSK", "password", 8, nullptr, false));
    EXPECT_FALSE(g_supplicantRunning);
    HostPaths().supplicantConfig = m_dir.File("missing/config.conf");
    // The program would fail here too, but the configuration is written first, so its failure
    // decides the code.
    EXPECT_EQ(RES_SUPPLICANT_START_ERROR,
              StartSupplicant("S", "WPA-PSK", "password", 8, nullptr, false));
}

TEST_F(CAppHostTest, DaemonRestartsAndTheStartUpMarker) {
    EXPECT_TRUE(RestartApDaemon(true));
    EXPECT_TRUE(RestartApDaemon(false));
    // true kills the daemon with signal 9, false with killall's default signal; both then start it
    // again.
    EXPECT_EQ((std::vector<std::string>{"killall -9 wlcd", "wlcd", "killall wlcd", "wlcd"}),
              m_process.Calls());
    m_process.SetStartOk(false);
    EXPECT_FALSE(RestartApDaemon(true));

    // A link at the marker's name is replaced, never followed.
    const std::string target = m_dir.File("elsewhere");
    // Writing through the link would overwrite this text, so "keep" must still be here after the
    // marker is written.
    WriteFile(target, "keep");
    ASSERT_EQ(0, symlink(target.c_str(), HostPaths().startUpMarker.c_str()));
    ASSERT_TRUE(WriteStartUpMarker());
    EXPECT_EQ("1\n", ReadFile(HostPaths().startUpMarker));
    EXPECT_EQ("keep", ReadFile(target));
}
