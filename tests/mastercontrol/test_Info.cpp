#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/ByteBuffer.h"
#include "inc/WscError.h"
#include "mastercontrol/Info.h"
#include "mastercontrol/McConfig.h"
#include "platform/FakeNetIf.h"
#include "platform/HostPaths.h"
#include "support/TestFiles.h"

namespace {

const uint8 kWlanMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const char kHex64[] = "7C3A9E51D0B8426F1E9D3C5A7B08F264A5C19E3D7F2B6084C3E1A95D0F7B2846";

// A text getter's result as a string (the getter writes the length it returns).
std::string Text(const Info& info, const char* (Info::*getter)(uint16&) const) {
    uint16 len = 0;
    const char* p = (info.*getter)(len);
    return std::string(p, len);
}

// Both configuration paths in a directory of the test's own, wlan0 answered by a fake.
class InfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_dir = m_tmp.Path();
        m_saved = HostPaths();
        HostPaths().wscConfig = m_dir + "/var_wsc_config.txt";
        HostPaths().wscConfigDefault = m_dir + "/etc_wsc_config.txt";
        m_oldNetIf = SetPlatformNetIf(&m_netIf);
    }
    void TearDown() override {
        SetPlatformNetIf(m_oldNetIf);
        HostPaths() = m_saved;
    }
    uint32 Read(const std::string& text) {
        WriteFile(HostPaths().wscConfig, text);
        return m_info.ReadConfigFile();
    }
    std::string Written() {
        EXPECT_EQ(m_info.WriteConfigFile(), RES_SUCCESS);
        return ReadFile(HostPaths().wscConfig);
    }
    std::string KeyText() {
        CSecretCopy k = m_info.GetNwKey();
        return k.IsSet() ? std::string(k.Data(), k.Length()) : std::string("<unset>");
    }

    CTempDir m_tmp{"info"};
    std::string m_dir;
    HostPathTable m_saved;
    CFakeNetIf m_netIf{kWlanMac};
    CNetIf* m_oldNetIf = nullptr;
    Info m_info;
};

const std::string kSampleConfig =
    "# sample\n" + mctest::ApConfigText(5, true, std::string("0x") + kHex64);

// What the daemon writes for kSampleConfig: the template, byte for byte.
const char kSampleWritten[] =
    "# Simple Config Configuration File\n"
    "# Lines that start with # are treated as comments\n"
    "# Each line should not exceed 80 characters\n"
    "# Format: TYPE=value\n"
    "#\n"
    "# Configured Mode: 1=Unconfigured AP, 2=Client, 3=Registrar,\n"
    "# 4=AP with Proxy, 5 = AP with Proxy and Registrar\n"
    "CONFIGURED_MODE=5\n"
    "# Is the standalone Registrar (mode 3) wireless-enabled\n"
    "# Yes: 1, No:0\n"
    "REGISTRAR_WIRELESS=0\n"
    "# Should UPnP be used (for modes 1 and 3)\n"
    "# Yes: 1, No:0\n"
    "USE_UPNP=1\n"
    "UUID=0x000102030405060708090a0b0c0d0eff\n"
    "VERSION=0x10\n"
    "DEVICE_NAME=Wireless AP\n"
    "# Primary Device Categories: Please refer to the SC spec for\n"
    "# values for the following types\n"
    "PRI_DEV_CATEGORY=6\n"
    "PRI_DEV_OUI=0x50f204\n"
    "PRI_DEV_SUB_CATEGORY=1\n"
    "# MAC Address of the local device, 6 byte value\n"
    "MAC_ADDRESS=0x021122334455\n"
    "MANUFACTURER=Example Networks\n"
    "MODEL_NAME=AP-1\n"
    "MODEL_NUMBER=0001\n"
    "SERIAL_NUMBER=SN42\n"
    "# Config Methods: bitwise OR of values \n"
    "CONFIG_METHODS=0x84\n"
    "# Auth type flags: bitwise OR of values \n"
    "AUTH_TYPE_FLAGS=0x23\n"
    "# Encr type flags: bitwise OR of values \n"
    "ENCR_TYPE_FLAGS=0xf\n"
    "CONN_TYPE_FLAGS=0x1\n"
    "RF_BAND=1\n"
    "OS_VER=0x80000000\n"
    "FEATURE_ID=0x80000000\n"
    "# SSID:\n"
    "# For unconfigured client: What it should connect to when\n"
    "# starting EAP-WSC\n"
    "# Example: SSID=WscSecureAP\n"
    "# For unconfigured AP: Initial broadcast SSID\n"
    "# Example: SSID=WscNewAP\n"
    "# For Registrar: SSID that the supplicant must connect to when\n"
    "# starting EAP-WSC\n"
    "# Example: SSID=WscNewAP\n"
    "# For AP with Registrar: Broadcast SSID\n"
    "# Example: SSID=WscSecureAP\n"
    "SSID=WscNewAP\n"
    "# Key Mgmt for Supplicant (Client, Registrar):\n"
    "# Unconfigured, doing WSC: WPA-EAP IEEE8021X\n"
    "# Configured after WSC (will be done by the s/w): WPA-PSK\n"
    "# Key Mgmt for Hostapd (AP, AP with Registrar):\n"
    "# Unconfigured, doing WSC: WPA-EAP\n"
    "# Configured after WSC (will be done by the s/w): WPA-PSK\n"
    "# Configured, plus Registrar: WPA-EAP WPA-PSK\n"
    "KEY_MGMT=WPA-PSK\n"
    "# Are we using a USB key to transfer PIN/Credential?\n"
    "# Yes: 1, No:0\n"
    "USB_KEY=0\n"
    "# Is the Network Key set?\n"
    "# Yes: 0xValue or passphrase, No: comment out line\n"
    "# NW_KEY=0x7C3A9E51D0B8426F1E9D3C5A7B08F264A5C19E3D7F2B6084C3E1A95D0F7B2846\n"
    "# NW_KEY=passphrase\n"
    "NW_KEY=0x7C3A9E51D0B8426F1E9D3C5A7B08F264A5C19E3D7F2B6084C3E1A95D0F7B2846\n";

TEST_F(InfoTest, ReadsEveryKeyAndWritesTheTemplateByteForByte) {
    ASSERT_EQ(Read(kSampleConfig), RES_SUCCESS);
    const DeviceRecord& r = *m_info.GetDeviceRecord();
    EXPECT_EQ(m_info.GetConfiguredMode(), 5u);
    EXPECT_EQ(r.wscState, 2);
    EXPECT_EQ(m_info.IsAp(), 1);
    EXPECT_EQ(m_info.GetRegistrarWireless(), 0);
    EXPECT_EQ(m_info.GetUseUpnp(), 1);
    EXPECT_EQ(m_info.GetUuid()[0], 0x00);
    EXPECT_EQ(m_info.GetUuid()[15], 0xff);
    EXPECT_EQ(m_info.GetVersion(), 0x10);
    EXPECT_EQ(Text(m_info, &Info::GetDeviceName), "Wireless AP");
    EXPECT_EQ(Text(m_info, &Info::GetManufacturer), "Example Networks");
    EXPECT_EQ(Text(m_info, &Info::GetModelName), "AP-1");
    EXPECT_EQ(Text(m_info, &Info::GetModelNumber), "0001");
    EXPECT_EQ(Text(m_info, &Info::GetSerialNumber), "SN42");
    EXPECT_EQ(m_info.GetPriDevCategory(), 6);
    EXPECT_EQ(m_info.GetPriDevOui(), 0x0050F204u);
    EXPECT_EQ(m_info.GetPriDevSubCategory(), 1);
    EXPECT_EQ(memcmp(m_info.GetMacAddress(), kWlanMac, 6), 0);  // the interface's, not the file's
    EXPECT_EQ(m_netIf.LastIfName(), "wlan0");
    EXPECT_EQ(m_info.GetConfigMethods(), 0x84);
    EXPECT_EQ(m_info.GetAuthTypeFlags(), 0x23);
    EXPECT_EQ(m_info.GetEncrTypeFlags(), 0xf);
    EXPECT_EQ(m_info.GetConnTypeFlags(), 1);
    EXPECT_EQ(m_info.GetRfBand(), 1);
    EXPECT_EQ(m_info.GetOsVersion(), 0x80000000u);
    EXPECT_EQ(m_info.GetFeatureId(), 0x80000000u);
    EXPECT_EQ(m_info.GetSsid(), "WscNewAP");
    EXPECT_EQ(m_info.GetKeyMgmt(), "WPA-PSK");
    EXPECT_EQ(m_info.GetUsbKey(), 0);
    EXPECT_EQ(KeyText(), kHex64);

    EXPECT_EQ(Written(), kSampleWritten);
    struct stat st;
    ASSERT_EQ(stat(HostPaths().wscConfig.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What was written reads back to the same record and key.
    Info again;
    ASSERT_EQ(again.ReadConfigFile(), RES_SUCCESS);
    EXPECT_EQ(memcmp(again.GetDeviceRecord(), m_info.GetDeviceRecord(), sizeof(DeviceRecord)), 0);
    EXPECT_EQ(std::string(again.GetNwKey().Data()), kHex64);
}

TEST_F(InfoTest, KeyIsTheTextBeforeTheFirstEqualsSign) {
    struct Case {
        const char* line;
        uint32 result;
        const char* name;  // DEVICE_NAME afterwards
        const char* ssid;  // SSID afterwards
    } cases[] = {
        {"DEVICE_NAME=My UUID box", RES_SUCCESS, "My UUID box", "base"},
        {"DEVICE_NAME=SSID=evil", RES_SUCCESS, "SSID=evil", "base"},
        {"SSID=NW_KEY DEVICE_NAME", RES_SUCCESS, "base", "NW_KEY DEVICE_NAME"},
        {"MY_SSID=evil", RES_SUCCESS, "base", "base"},
        {"SSIDX=evil", RES_SUCCESS, "base", "base"},
        {"  SSID =spaced", RES_SUCCESS, "base", "spaced"},
        {"SSID=", RES_SUCCESS, "base", ""},
        {"   # SSID=comment", RES_SUCCESS, "base", "base"},
        {"just words", RES_SUCCESS, "base", "base"},
        {"SSID", RES_CONFIG_PARSE_ERROR, "base", "base"},
        {"DEVICE_NAME", RES_CONFIG_PARSE_ERROR, "base", "base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(m_info.ParseConfigLine("DEVICE_NAME=base"), RES_SUCCESS);
        ASSERT_EQ(m_info.SetSsid("base"), RES_SUCCESS);
        const uint8 uuidBefore = m_info.GetUuid()[0];
        EXPECT_EQ(m_info.ParseConfigLine(c.line), c.result);
        EXPECT_EQ(Text(m_info, &Info::GetDeviceName), c.name);
        EXPECT_EQ(m_info.GetSsid(), c.ssid);
        EXPECT_EQ(m_info.GetUuid()[0], uuidBefore);
    }
}

TEST_F(InfoTest, ConfiguredModeSetsStateAndAccessPointFlag) {
    struct Case {
        const char* value;
        uint32 mode;
        uint8 state;
        uint8 isAp;
    } cases[] = {
        {"1", 1, 1, 1}, {"2", 2, 1, 0}, {"3", 3, 2, 0}, {"4", 4, 2, 1},
        {"5", 5, 2, 1}, {"0", 5, 2, 1}, {"7", 5, 2, 1}, {"x", 5, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(m_info.ParseConfigLine(std::string("CONFIGURED_MODE=") + c.value), RES_SUCCESS);
        EXPECT_EQ(m_info.GetConfiguredMode(), c.mode);
        EXPECT_EQ(m_info.GetDeviceRecord()->wscState, c.state);
        EXPECT_EQ(m_info.IsAp(), c.isAp);
    }
}

TEST_F(InfoTest, NumbersAndFlags) {
    const char* lines[] = {
        "USE_UPNP=2",   "REGISTRAR_WIRELESS=abc", "USB_KEY= -3", "PRI_DEV_CATEGORY=-1",
        "VERSION=10",   "CONFIG_METHODS=0X8cz",   "RF_BAND=258", "OS_VER=0x1ffffffff",
        "FEATURE_ID=zz"};
    for (const char* l : lines) ASSERT_EQ(m_info.ParseConfigLine(l), RES_SUCCESS) << l;
    EXPECT_EQ(m_info.GetUseUpnp(), 1);
    EXPECT_EQ(m_info.GetRegistrarWireless(), 0);
    EXPECT_EQ(m_info.GetUsbKey(), 1);
    EXPECT_EQ(m_info.GetPriDevCategory(), 0xffff);  // cut to the field
    EXPECT_EQ(m_info.GetVersion(), 0x10);           // hexadecimal without "0x"
    EXPECT_EQ(m_info.GetConfigMethods(), 0x8c);
    EXPECT_EQ(m_info.GetRfBand(), 2);
    EXPECT_EQ(m_info.GetOsVersion(), 0xffffffffu);
    EXPECT_EQ(m_info.GetFeatureId(), 0u);
}

TEST_F(InfoTest, NetworkKeyKeepsAPassphraseWholeAndWritesItBack) {
    const std::string pass15 = "fifteen-chars!!";
    const std::string hex63 = std::string(kHex64).substr(1);
    struct Case {
        std::string value;
        std::string key;      // stored, or "<unset>"
        std::string written;  // the NW_KEY line written back, "" for none
    } cases[] = {
        {std::string("0x") + kHex64, kHex64, std::string("NW_KEY=0x") + kHex64},
        {std::string("0X") + kHex64, kHex64, std::string("NW_KEY=0x") + kHex64},
        {kHex64, kHex64, std::string("NW_KEY=0x") + kHex64},
        {pass15, pass15, "NW_KEY=" + pass15},
        {"0xsecret", "0xsecret", "NW_KEY=0xsecret"},  // a passphrase that begins with 0x
        {"0x" + hex63, "<unset>", ""},  // 65 characters: not a hex key, too long a passphrase
        {std::string(64, 'p'), std::string(64, 'p'), "NW_KEY=" + std::string(64, 'p')},
        {"", "", "NW_KEY="},
        {std::string(65, 'p'), "<unset>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(Read("SSID=a\nNW_KEY=" + c.value + "\n"), RES_SUCCESS);
        EXPECT_EQ(KeyText(), c.key);
        std::string out = Written();
        size_t at = out.find("\nNW_KEY=");
        std::string line = at == std::string::npos ? "" : out.substr(at + 1);
        if (!line.empty()) line.pop_back();
        EXPECT_EQ(line, c.written);
        ASSERT_EQ(m_info.ReadConfigFile(), RES_SUCCESS);  // and reads back the same
        EXPECT_EQ(KeyText(), c.key);
    }
    // A file without the line leaves no key from the one before.
    ASSERT_EQ(Read("SSID=a\n"), RES_SUCCESS);
    EXPECT_FALSE(m_info.IsNwKeySet());
    EXPECT_EQ(KeyText(), "<unset>");
}

TEST_F(InfoTest, ShortOrMalformedUuidLeavesTheFieldAlone) {
    const std::string good = "UUID=0x00112233445566778899aabbccddeeff";
    ASSERT_EQ(m_info.ParseConfigLine(good), RES_SUCCESS);
    const std::string before(reinterpret_cast<const char*>(m_info.GetUuid()), 16);
    for (const std::string& l :
         {std::string("UUID=0x0011"), std::string("UUID="), good.substr(0, good.size() - 1),
          good.substr(0, good.size() - 1) + "g"}) {
        SCOPED_TRACE(l);
        EXPECT_EQ(m_info.ParseConfigLine(l), RES_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_info.GetUuid()), 16), before);
    }
    EXPECT_EQ(m_info.GetUuid()[15], 0xff);
}

TEST_F(InfoTest, LongLinesAreTakenWholeNeverSplit) {
    // Past the 99 characters the file asks for, the tail of a line is still that line.
    std::string name = "DEVICE_NAME=" + std::string(100, 'n') + "SSID=evil";
    ASSERT_EQ(Read(name + "\nKEY_MGMT=WPA-PSK\n"), RES_SUCCESS);
    EXPECT_EQ(Text(m_info, &Info::GetDeviceName), std::string(32, 'n'));  // cut to the field
    EXPECT_EQ(m_info.GetSsid(), "");
    EXPECT_EQ(m_info.GetKeyMgmt(), "WPA-PSK");

    // A comment of any length is skipped; any other line over the limit is refused.
    ASSERT_EQ(Read("#" + std::string(10000, 'c') + "SSID=evil\nSSID=ok\n"), RES_SUCCESS);
    EXPECT_EQ(m_info.GetSsid(), "ok");
    EXPECT_EQ(Read("SSID=" + std::string(10000, 's') + "\nKEY_MGMT=late\n"),
              RES_CONFIG_PARSE_ERROR);
    EXPECT_EQ(m_info.GetSsid(), "ok");
    EXPECT_EQ(m_info.GetKeyMgmt(), "WPA-PSK");
}

TEST_F(InfoTest, LineBreakingBytesInSsidOrKeyAreRefused) {
    ASSERT_EQ(m_info.SetSsid("Home"), RES_SUCCESS);
    ASSERT_EQ(m_info.SetNwKey("secret12", 8), RES_SUCCESS);
    for (const char* bad : {"a\nNW_KEY=x", "a\rb", "a\tb", "a\x7f"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(m_info.SetSsid(bad), RES_INVALID_PARAM);
        EXPECT_EQ(m_info.SetNwKey(bad, static_cast<uint32>(strlen(bad))), RES_INVALID_PARAM);
    }
    EXPECT_EQ(m_info.SetNwKey("ab\0cd", 5), RES_INVALID_PARAM);
    EXPECT_EQ(m_info.GetSsid(), "Home");
    EXPECT_EQ(KeyText(), "secret12");

    EXPECT_EQ(Read("SSID=a\tb\n"), RES_CONFIG_PARSE_ERROR);
    EXPECT_EQ(Read(std::string("NW_KEY=a\0b\n", 11)), RES_CONFIG_PARSE_ERROR);
    // A CRLF line end is a line end, not a byte of the value.
    ASSERT_EQ(Read("SSID=Home\r\nNW_KEY=secret12\r\nDEVICE_NAME=AP \r\n"), RES_SUCCESS);
    EXPECT_EQ(m_info.GetSsid(), "Home");
    EXPECT_EQ(KeyText(), "secret12");
    EXPECT_EQ(Text(m_info, &Info::GetDeviceName), "AP ");  // trailing blanks are kept
}

TEST_F(InfoTest, ReadsTheDefaultsWhenTheFileIsAbsentButWritesOnlyTheFile) {
    EXPECT_EQ(m_info.ReadConfigFile(), RES_CONFIG_FILE_MISSING);
    EXPECT_EQ(m_info.GetConfiguredMode(), 0u);
    WriteFile(HostPaths().wscConfigDefault, "CONFIGURED_MODE=1\nSSID=FromDefaults\n");
    ASSERT_EQ(m_info.ReadConfigFile(), RES_SUCCESS);
    EXPECT_EQ(m_info.GetConfiguredMode(), 1u);
    EXPECT_EQ(m_info.GetSsid(), "FromDefaults");
    ASSERT_EQ(m_info.SetSsid("Changed"), RES_SUCCESS);
    ASSERT_EQ(m_info.WriteConfigFile(), RES_SUCCESS);
    EXPECT_EQ(ReadFile(HostPaths().wscConfigDefault), "CONFIGURED_MODE=1\nSSID=FromDefaults\n");
    EXPECT_NE(ReadFile(HostPaths().wscConfig).find("\nSSID=Changed\n"), std::string::npos);
}

TEST_F(InfoTest, FailedLineStopsTheReadAndKeepsWhatCameBefore) {
    ASSERT_EQ(m_info.SetDevicePwdId(4), RES_SUCCESS);
    EXPECT_EQ(Read("CONFIGURED_MODE=3\n\n   \t\nSSID\nUSE_UPNP=1\n"), RES_CONFIG_PARSE_ERROR);
    EXPECT_EQ(m_info.GetConfiguredMode(), 3u);
    EXPECT_EQ(m_info.GetUseUpnp(), 0);
    EXPECT_EQ(m_info.GetDevicePwdId(), 0);  // cleared after a failed read too
}

TEST_F(InfoTest, MacAddressFromTheInterfaceOrLeftAsItWas) {
    ASSERT_EQ(m_info.ParseConfigLine("MAC_ADDRESS"), RES_SUCCESS);  // needs no "="
    EXPECT_EQ(memcmp(m_info.GetMacAddress(), kWlanMac, 6), 0);

    Info other;
    CFakeNetIf failing(kWlanMac, ENODEV);
    SetPlatformNetIf(&failing);
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.ParseConfigLine("MAC_ADDRESS=0x001122334455"), RES_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), strerror(ENODEV));
    CFakeNetIf noSocket(kWlanMac, NETIF_NO_SOCKET);
    SetPlatformNetIf(&noSocket);
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.ParseConfigLine("MAC_ADDRESS=0x001122334455"), RES_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const uint8 zero[6] = {};
    EXPECT_EQ(memcmp(other.GetMacAddress(), zero, 6), 0);
    SetPlatformNetIf(&m_netIf);
}

TEST_F(InfoTest, FailedWriteReportsItAndLeavesTheOldFile) {
    ASSERT_EQ(Read(kSampleConfig), RES_SUCCESS);
    ASSERT_EQ(m_info.WriteConfigFile(), RES_SUCCESS);
    const std::string before = ReadFile(HostPaths().wscConfig);
    HostPaths().wscConfig = m_dir + "/missing/wsc_config.txt";
    EXPECT_EQ(m_info.WriteConfigFile(), RES_CONFIG_FILE_MISSING);
    HostPaths().wscConfig = m_dir + "/var_wsc_config.txt";
    EXPECT_EQ(ReadFile(HostPaths().wscConfig), before);
    std::string cmd = "test $(ls '" + m_dir + "' | wc -l) -eq 1";
    EXPECT_EQ(system(cmd.c_str()), 0);  // no temporary file left behind

    // No key set: no NW_KEY line.
    ASSERT_EQ(m_info.SetNwKey("", 0), RES_SYSTEM_ERROR);
    EXPECT_EQ(Written().find("\nNW_KEY"), std::string::npos);
}

TEST_F(InfoTest, Setters) {
    std::string k65(65, 'k');
    ASSERT_EQ(m_info.SetNwKey("12345678", 8), RES_SUCCESS);
    EXPECT_EQ(m_info.SetNwKey(k65.data(), 65), RES_SYSTEM_ERROR);
    EXPECT_FALSE(m_info.IsNwKeySet());
    EXPECT_EQ(m_info.GetNwKey().Data(), nullptr);
    EXPECT_EQ(m_info.GetNwKey().Length(), 0u);

    EXPECT_EQ(m_info.GetDevicePin().Data(), nullptr);
    EXPECT_EQ(m_info.SetDevicePin("12345670", 0), RES_SYSTEM_ERROR);
    EXPECT_EQ(m_info.SetDevicePin("12345670tail", 8), RES_SUCCESS);
    EXPECT_STREQ(m_info.GetDevicePin().Data(), "12345670");
    EXPECT_EQ(m_info.SetDevicePin("99", 8), RES_SUCCESS);  // never read past the text
    EXPECT_EQ(m_info.GetDevicePin().Length(), 2u);
    EXPECT_EQ(m_info.SetDevicePin("x", -1), RES_SYSTEM_ERROR);
    EXPECT_STREQ(m_info.GetDevicePin().Data(), "99");

    EXPECT_EQ(m_info.SetDevicePwdId(0), RES_UNCHANGED);
    EXPECT_EQ(m_info.SetDevicePwdId(4), RES_SUCCESS);
    EXPECT_EQ(m_info.SetAuthTypeFlags(0x22), RES_SUCCESS);
    EXPECT_EQ(m_info.SetAuthTypeFlags(0x22), RES_UNCHANGED);
    EXPECT_EQ(m_info.SetEncrTypeFlags(0), RES_UNCHANGED);

    EXPECT_EQ(m_info.SetSsid("a-very-long-ssid-of-more-than-32-bytes"), RES_SUCCESS);
    EXPECT_EQ(m_info.GetSsid(), "a-very-long-ssid-of-more-than-32");
    EXPECT_EQ(m_info.SetConfiguredMode(1), RES_SUCCESS);
    EXPECT_EQ(m_info.GetDeviceRecord()->wscState, 0);  // not touched

    CByteBuffer pub;
    uint8 bytes[193];
    for (int i = 0; i < 193; ++i) bytes[i] = static_cast<uint8>(i);
    pub.Append(191, bytes);
    EXPECT_EQ(m_info.SetPublicKey(pub), RES_SYSTEM_ERROR);
    EXPECT_EQ(m_info.GetPublicKey()[0], 0);
    pub.Append(1, bytes + 191);
    EXPECT_EQ(m_info.SetPublicKey(pub), RES_SUCCESS);
    EXPECT_EQ(memcmp(m_info.GetPublicKey(), bytes, 192), 0);
    CByteBuffer hash;
    hash.Append(32, bytes + 1);
    EXPECT_EQ(m_info.SetPublicKeyHash(hash), RES_SUCCESS);
    EXPECT_EQ(m_info.GetPublicKeyHash()[0], 1);
    hash.Append(1, bytes);
    EXPECT_EQ(m_info.SetPublicKeyHash(hash), RES_SYSTEM_ERROR);
}

// Readers on other threads get copies: replacing the PIN, SSID or key under them never frees
// what they hold (the sanitizer build catches a use after free here).
TEST_F(InfoTest, CopiesSurviveConcurrentReplacement) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::string pin = std::to_string(10000000 + i % 1000);
            m_info.SetDevicePin(pin.c_str(), static_cast<int>(pin.size()));
            m_info.SetSsid(i % 2 ? "EvenNetwork" : "OddNet");
            m_info.SetNwKey(i % 2 ? "passphrase-one" : "pass-two", i % 2 ? 14 : 8);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        CSecretCopy pin = m_info.GetDevicePin();
        if (pin.IsSet()) {
            ASSERT_EQ(strlen(pin.Data()), 8u);
        }
        std::string ssid = m_info.GetSsid();
        ASSERT_TRUE(ssid.empty() || ssid == "EvenNetwork" || ssid == "OddNet") << ssid;
        CSecretCopy key = m_info.GetNwKey();
        if (key.IsSet()) {
            ASSERT_TRUE(key.Length() == 14 || key.Length() == 8);
        }
    }
    stop = true;
    writer.join();
}

}  // namespace
