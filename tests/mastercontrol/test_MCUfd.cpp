// The USB drive actions A to G, one drive at a time, over a fake drive transport.
#include <cstring>
#include <string>

#include "regprot/Records.h"
#include "tests/mastercontrol/McHarness.h"

using namespace mctest;

namespace {

const Bytes kVersion = Tlv(0x104A, {0x10});

Bytes SettingsFile(const std::string& ssid, const std::string& key) {
    CredentialListRecord list;
    CredentialRecord c;
    SetAttr<uint8>(c.networkIndex, 0x1026, 1);
    SetAttr(c.ssid, 0x1045, ssid.data(), static_cast<uint16>(ssid.size()));
    SetAttr<uint16>(c.authType, 0x1003, 0x0020);
    SetAttr<uint16>(c.encrType, 0x100F, 0x0008);
    SetAttr<uint8>(c.networkKeyIndex, 0x1028, 1);
    SetAttr(c.networkKey, 0x1027, key.data(), static_cast<uint16>(key.size()));
    uint8 mac[6] = {};
    SetAttr(c.macAddr, 0x1020, mac, 6);
    list.credentials.push_back(std::move(c));
    CByteBuffer buf;
    WriteUfdSettings(list, buf);
    return Cat({kVersion, Bytes(buf.GetBuf(), buf.GetBuf() + buf.GetLength())});
}

Bytes PasswordFile(uint16 id, const Bytes& pwd) {
    Bytes v(20, 0xAA);
    v.push_back(static_cast<uint8>(id >> 8));
    v.push_back(static_cast<uint8>(id));
    v.insert(v.end(), pwd.begin(), pwd.end());
    return Cat({kVersion, Tlv(0x102C, v)});
}

struct Written {
    uint16 id = 0;
    Bytes pwd;
    Bytes hash;
};
Written ReadPasswordFile(const Bytes& file) {
    Written w;
    auto attrs = Attrs(file);
    EXPECT_EQ(attrs.size(), 2u);
    if (attrs.size() != 2) return w;
    EXPECT_EQ(attrs[0], (std::pair<uint16, Bytes>(0x104A, {0x10})));
    const Bytes& v = attrs[1].second;
    EXPECT_EQ(attrs[1].first, 0x102C);
    EXPECT_EQ(v.size(), 20u + 2u + 32u);
    if (v.size() != 54) return w;
    w.hash.assign(v.begin(), v.begin() + 20);
    w.id = static_cast<uint16>(v[20] << 8 | v[21]);
    w.pwd.assign(v.begin() + 22, v.end());
    return w;
}
std::string Hex(const Bytes& b) {
    std::string s;
    char t[3];
    for (uint8 x : b) {
        snprintf(t, sizeof(t), "%02X", x);
        s += t;
    }
    return s;
}

class McUfd : public McTest {
protected:
    void StartWithDrive(uint32 mode) { ASSERT_EQ(Start(mode, "USB_KEY=1\n"), RES_SUCCESS); }
    void Mount() {
        Fake(TT_UFD)->Inject(MT_UFD_MOUNTED, {});
        Drain();
    }
    std::vector<std::pair<uint32, Bytes>> Writes() {
        std::lock_guard<std::mutex> g(m_wire.lock);
        return m_wire.ufdWrites;
    }
    // Mounts the drive; the one file written then, which must be of the type.
    void WrittenOnMount(uint32 type, Bytes& file) {
        Mount();
        auto writes = Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].first, type);
        file = writes[0].second;
    }
    std::string Pin() {
        CSecretCopy p = m_mc->GetDevicePin();
        return p.Data() ? std::string(p.Data(), p.Length()) : std::string();
    }
    void PutFile(uint32 kind, const Bytes& b) {
        std::lock_guard<std::mutex> g(m_wire.lock);
        m_wire.ufdFiles[kind] = b;
    }
};

TEST_F(McUfd, A_UnconfiguredAccessPointTakesTheDrivesSettings) {
    StartWithDrive(1);
    PutFile(0, SettingsFile("UsbNet", "usb-passphrase"));
    m_mc->RequestUfdRead();
    Mount();
    ASSERT_TRUE(m_app.WaitFor(AM_APPLY_AP_SETTINGS));
    AmApplyApSettings ap;
    ASSERT_TRUE(AmReadApplyApSettings(m_app.Last(AM_APPLY_AP_SETTINGS).Msg(), &ap));
    EXPECT_STREQ(ap.ssid, "UsbNet");
    EXPECT_STREQ(ap.keyMgmt, "WPA-PSK");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ap.key), ap.keyLen), "usb-passphrase");
    EXPECT_EQ(ap.force, AM_FORCED);
    std::string cfg = ReadFile(HostPaths().wscConfig);
    EXPECT_NE(cfg.find("CONFIGURED_MODE=5\n"), std::string::npos);
    EXPECT_NE(cfg.find("SSID=UsbNet\n"), std::string::npos);
    EXPECT_NE(cfg.find("NW_KEY=usb-passphrase\n"), std::string::npos);
    // The read is served: the next drive is only released.
    Mount();
    EXPECT_EQ(Writes().back(), (std::pair<uint32, Bytes>(0, Bytes())));
}

TEST_F(McUfd, B_EnrolleeWritesItsDevicePasswordBeforeAnyRead) {
    StartWithDrive(2);
    m_mc->RequestUfdWrite();
    m_mc->RequestUfdRead();
    PutFile(0, SettingsFile("UsbNet", "usb-passphrase"));
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(WrittenOnMount(2, file));
    Written w = ReadPasswordFile(file);
    EXPECT_EQ(w.id & 0x800F, 0x8000);
    EXPECT_EQ(Bytes(m_mc->GetInfo()->GetPublicKeyHash(), m_mc->GetInfo()->GetPublicKeyHash() + 20),
              w.hash);
    EXPECT_EQ(Pin(), Hex(w.pwd));
    EXPECT_EQ(m_app.Count(AM_PROMPT_AP), 1u);
    EXPECT_EQ(m_app.Count(AM_SUPPLICANT_CONFIG), 0u);
    // The read waits for the next drive (E).
    Mount();
    ASSERT_TRUE(m_app.WaitFor(AM_SUPPLICANT_CONFIG));
    AmSupplicantConfig sc;
    ASSERT_TRUE(AmReadSupplicantConfig(m_app.Last(AM_SUPPLICANT_CONFIG).Msg(), &sc));
    EXPECT_STREQ(sc.ssid, "UsbNet");
    EXPECT_EQ(sc.keyLen, 14u);
    EXPECT_EQ(sc.useEap, 0);
}

TEST_F(McUfd, C_RegistrarWritesARegistrarSpecifiedPin) {
    StartWithDrive(5);
    m_mc->RequestUfdPinWrite();
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(WrittenOnMount(3, file));
    Written w = ReadPasswordFile(file);
    EXPECT_EQ(w.id, 5);
    EXPECT_EQ(Pin(), Hex(w.pwd));
    EXPECT_EQ(m_mc->GetInfo()->GetDevicePwdId(), 5);
    EXPECT_TRUE(m_mc->IsPinPending());
    EXPECT_EQ(m_app.Count(AM_PROMPT_REGISTRAR_PIN), 1u);
}

TEST_F(McUfd, D_RegistrarWritesItsSettings) {
    StartWithDrive(5);
    m_mc->RequestUfdWrite();
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(WrittenOnMount(0, file));
    auto attrs = Attrs(file);
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[1].first, 0x100E);
    auto inner = Attrs(attrs[1].second);
    bool sawSsid = false, sawKey = false;
    for (auto& a : inner) {
        if (a.first == 0x1045) sawSsid = a.second == Bytes{'W', 's', 'c', 'N', 'e', 'w', 'A', 'P'};
        if (a.first == 0x1027)
            sawKey = std::string(a.second.begin(), a.second.end()) == "apassphrase1";
    }
    EXPECT_TRUE(sawSsid);
    EXPECT_TRUE(sawKey);
}

TEST_F(McUfd, E_ClientWithoutSettingsTakesARegistrarsPinAndBegins) {
    StartWithDrive(2);
    Bytes pwd(32);
    for (size_t i = 0; i < pwd.size(); i++) pwd[i] = static_cast<uint8>(i * 7);
    PutFile(3, PasswordFile(5, pwd));
    m_mc->RequestUfdRead();
    Mount();
    EXPECT_EQ(Pin(), Hex(pwd));
    EXPECT_TRUE(m_mc->IsPinPending());
    ASSERT_TRUE(m_app.WaitFor(AM_SUPPLICANT_CONFIG));
    AmSupplicantConfig sc;
    ASSERT_TRUE(AmReadSupplicantConfig(m_app.Last(AM_SUPPLICANT_CONFIG).Msg(), &sc));
    EXPECT_STREQ(sc.identity, "WFA-SimpleConfig-Enrollee-1-0");
    EXPECT_EQ(sc.useEap, 1);
    EXPECT_EQ(m_app.Count(AM_SUPPLICANT_PLACEHOLDER), 1u);
    EXPECT_TRUE(m_wire.Started(TT_EAP));  // the client's session over EAP
}

TEST_F(McUfd, E_NothingOnTheDriveLeavesTheReadPending) {
    StartWithDrive(2);
    m_mc->RequestUfdRead();
    Mount();
    EXPECT_EQ(m_app.Count(AM_SUPPLICANT_CONFIG), 0u);
    PutFile(0, SettingsFile("Later", "later-key-01"));
    Mount();
    EXPECT_TRUE(m_app.WaitFor(AM_SUPPLICANT_CONFIG));
}

TEST_F(McUfd, F_RegistrarReadsAnEnrolleesPasswordAndPrompts) {
    StartWithDrive(5);
    Bytes pwd(32, 0x5C);
    PutFile(2, PasswordFile(0x8010, pwd));
    m_mc->RequestUfdRead();
    Mount();
    EXPECT_EQ(Pin(), Hex(pwd));
    EXPECT_EQ(m_mc->GetInfo()->GetDevicePwdId(), 0x8010);
    EXPECT_EQ(m_app.Count(AM_PROMPT_REGISTRAR), 1u);
    {
        std::lock_guard<std::mutex> g(m_wire.lock);
        ASSERT_FALSE(m_wire.ufdReadNames.empty());
        EXPECT_EQ(m_wire.ufdReadNames.back().first, 2u);
        EXPECT_EQ(m_wire.ufdReadNames.back().second, Bytes(6, 0));  // no M2D yet
    }
    // A password too long for the PIN leaves the PIN as it was.
    PutFile(2, PasswordFile(0x8020, Bytes(40, 1)));
    m_mc->RequestUfdRead();
    Mount();
    EXPECT_EQ(Pin(), Hex(pwd));
}

TEST_F(McUfd, G_NothingRequestedReleasesTheDrive) {
    StartWithDrive(5);
    Mount();
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint32, Bytes>>{{0, Bytes()}}));
    EXPECT_EQ(m_app.Count(AM_PROMPT_REGISTRAR) + m_app.Count(AM_PROMPT_AP), 0u);
}

TEST_F(McUfd, DeviceTextFromTheDriveTransportBecomesThePin) {
    StartWithDrive(5);
    m_mc->RequestUfdRead();
    Fake(TT_UFD)->Inject(MT_UFD_DATA, Bytes{'4', '4', '3', '3', '2', '2', '1', '1', 0});
    Drain();
    EXPECT_EQ(Pin(), "44332211");
    m_mc->StopStack();
    // In mode 1 it is dropped and the request stays.
    StartWithDrive(1);
    m_mc->RequestUfdRead();
    Fake(TT_UFD)->Inject(MT_UFD_DATA, Bytes{'1', 0});
    Drain();
    EXPECT_NE(Pin(), "1");
}

}  // namespace
