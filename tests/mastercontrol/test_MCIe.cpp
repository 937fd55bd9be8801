// Information elements byte for byte, an external registrar's selection, the neighbour list
// and the device PIN file.
#include <string>

#include "tests/mastercontrol/McHarness.h"

using namespace mctest;

namespace {

const Bytes kVersion = Tlv(0x104A, {0x10});
// State 2 is how both IE_CONFIGURED and WPS_STATE_CONFIGURED appear on the wire; IE_UNCONFIGURED
// appears as 1.
const Bytes kConfigured = Tlv(0x1044, {0x02});
const Bytes kLocked = Tlv(0x1057, {0x01});

// The value is the text's bytes without a terminating zero, so "AP-1" gives a length of 4.
Bytes Text(uint16 type, const std::string& s) {
    return Tlv(type, Bytes(s.begin(), s.end()));
}

// The probe response's fixed tail after the selected-registrar attributes, for the
// configuration of ConfigText.
Bytes ProbeTail(uint8 responseType) {
    Bytes uuid = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                  0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff};
    // The response type also picks the attribute that carries the UUID: 2 (a registrar) uses
    // 0x1048, 3 (an access point) uses 0x1047, with the same 16 bytes. The order of the list
    // matters, because the tests compare whole bodies.
    return Cat({Tlv(0x103B, {responseType}), Tlv(responseType == 2 ? 0x1048 : 0x1047, uuid),
                Text(0x1021, "Example Networks"), Text(0x1023, "AP-1"), Text(0x1024, "0001"),
                Text(0x1042, "SN42"), Tlv(0x1054, {0x00, 0x06, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01}),
                Text(0x1011, "Wireless AP"), Tlv(0x1008, {0x00, 0x84})});
}

class McIe : public McTest {
protected:
    // Takes the set-up's beacon off the relay so that the next beacon a test reads is its own.
    // Beacons are read as kind 1, probe responses as kind 3. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void StartModeFour() {
        ASSERT_EQ(Start(4), RES_SUCCESS);
        Bytes first;
        ASSERT_TRUE(m_relay.Next(1, &first));  // the set-up's own beacon
    }
};

TEST_F(McIe, BeaconAndProbeResponseByteForByte) {
    StartModeFour();
    Bytes b;
    // The methods go out high byte first: 0x0188 becomes 0x01, 0x88.
    ASSERT_EQ(m_mc->SendBeaconIe(IE_CONFIGURED, IE_REGISTRAR_SELECTED, PWD_ID_PUSH_BUTTON, 0x0188),
              RES_SUCCESS);
    ASSERT_TRUE(m_relay.Next(1, &b));
    EXPECT_EQ(b, Cat({kVersion, kConfigured, Tlv(0x1041, {1}), Tlv(0x1012, {0x00, 0x04}),
                      Tlv(0x1053, {0x01, 0x88})}));
    // The password ID and methods are passed again on purpose: they must be left out because no
    // registrar is selected.
    ASSERT_EQ(m_mc->SendBeaconIe(IE_UNCONFIGURED, IE_NO_REGISTRAR, PWD_ID_PUSH_BUTTON, 0x0188),
              RES_SUCCESS);
    ASSERT_TRUE(m_relay.Next(1, &b));
    EXPECT_EQ(b, Cat({kVersion, Tlv(0x1044, {0x01})}));  // no registrar: no ID, no methods

    // Unlike a beacon, a probe response without a selected registrar still carries 0x1041, with
    // value 0.
    ASSERT_EQ(m_mc->SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_CONFIGURED, IE_NO_REGISTRAR),
              RES_SUCCESS);
    ASSERT_TRUE(m_relay.Next(3, &b));
    EXPECT_EQ(b, Cat({kVersion, kConfigured, Tlv(0x1041, {0}), ProbeTail(3)}));
    ASSERT_EQ(m_mc->SendProbeResponseIe(WPS_RESPONSE_REGISTRAR, WPS_STATE_CONFIGURED,
                                        IE_REGISTRAR_SELECTED, PWD_ID_REGISTRAR_SPECIFIED, 0x0084),
              RES_SUCCESS);
    ASSERT_TRUE(m_relay.Next(3, &b));
    EXPECT_EQ(b, Cat({kVersion, kConfigured, Tlv(0x1041, {1}), Tlv(0x1012, {0x00, 0x05}),
                      Tlv(0x1053, {0x00, 0x84}), ProbeTail(2)}));
}

// The lock goes into every element while it is on; its change refreshes the last ones.
TEST_F(McIe, ApSetupLockIsPublishedAndRefreshed) {
    StartModeFour();
    ApLockSetState(AP_LOCK_PERMANENT);
    ApLockRefreshIes();  // what the application does after "ApLock"
    Bytes b;
    ASSERT_TRUE(m_relay.Next(1, &b));
    // The lock's place is fixed: after the state and before the selected-registrar flag.
    EXPECT_EQ(b, Cat({kVersion, kConfigured, kLocked}));
    ASSERT_TRUE(m_relay.Next(3, &b));
    EXPECT_EQ(b, Cat({kVersion, kConfigured, kLocked, Tlv(0x1041, {0}), ProbeTail(3)}));
    ASSERT_EQ(m_mc->SendBeaconIe(IE_CONFIGURED, IE_REGISTRAR_SELECTED, PWD_ID_PIN, 0x84),
              RES_SUCCESS);
    ASSERT_TRUE(m_relay.Next(1, &b));
    // Index 2 is the third attribute, after version and state, so a selected registrar does not
    // displace the lock.
    EXPECT_EQ(Attrs(b)[2].first, 0x1057);

    ApLockSetState(AP_LOCK_OFF);
    ASSERT_EQ(m_mc->RefreshIes(), RES_SUCCESS);
    ASSERT_TRUE(m_relay.Next(1, &b));
    // The refresh repeats the last beacon's flags, without the lock now.
    EXPECT_EQ(b, Cat({kVersion, kConfigured, Tlv(0x1041, {1}), Tlv(0x1012, {0x00, 0x00}),
                      Tlv(0x1053, {0x00, 0x84})}));
}

// With 4 bytes of type and length per attribute, the body is 15 bytes up to the 0x1041 flag, 25
// for response type and UUID, 68 for the manufacturer, 4 times 36 for the other texts and 18 for
// the two fixed attributes: 270, more than the 255 one length byte can hold.
TEST_F(McIe, BodyTooLongForItsLengthByteIsRefused) {
    std::string longText(64, 'M');
    ASSERT_EQ(Start(4, "MANUFACTURER=" + longText + "\nMODEL_NAME=" + longText.substr(0, 32) +
                           "\nMODEL_NUMBER=" + longText.substr(0, 32) +
                           "\nSERIAL_NUMBER=" + longText.substr(0, 32) +
                           "\nDEVICE_NAME=" + longText.substr(0, 32) + "\n"),
              RES_SUCCESS);
    m_relay.Drain();
    EXPECT_EQ(m_mc->SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_CONFIGURED, IE_NO_REGISTRAR),
              RES_MC_FAILURE);
    Bytes b;
    // The error code alone would not show that nothing went out, so the relay is checked too.
    EXPECT_FALSE(m_relay.Next(3, &b, 200));
    EXPECT_EQ(m_mc->SendBeaconIe(IE_CONFIGURED, IE_NO_REGISTRAR),
              RES_SUCCESS);  // a short one still goes
}

TEST_F(McIe, WithoutWlanRelayTheSendFails) {
    // Mode 3 without further settings starts no transports, so there is no relay to carry the
    // beacon.
    ASSERT_EQ(Start(3), RES_SUCCESS);
    EXPECT_EQ(m_mc->SendBeaconIe(IE_CONFIGURED, IE_NO_REGISTRAR), RES_MC_FAILURE);
}

TEST_F(McIe, ExternalRegistrarSelectionIsPublished) {
    StartModeFour();
    // The registrar's body has no state attribute; the stack inserts its own after the version,
    // which is the only difference in the beacon expected below.
    Bytes body =
        Cat({kVersion, Tlv(0x1041, {1}), Tlv(0x1012, {0x00, 0x04}), Tlv(0x1053, {0x00, 0x80})});
    Fake(TT_UPNP_DEV)->Inject(MT_UPNP_SET_SELECTED_REGISTRAR, body);
    Bytes b;
    ASSERT_TRUE(m_relay.Next(1, &b));
    EXPECT_EQ(b, Cat({kVersion, kConfigured, Tlv(0x1041, {1}), Tlv(0x1012, {0x00, 0x04}),
                      Tlv(0x1053, {0x00, 0x80})}));
    ASSERT_TRUE(m_relay.Next(3, &b));
    EXPECT_EQ(Attrs(b)[3], (std::pair<uint16, Bytes>(0x1012, {0x00, 0x04})));
    EXPECT_TRUE(m_mc->IsSessionActive());

    // Off, with nothing after the flag; a malformed body publishes nothing.
    Fake(TT_UPNP_DEV)->Inject(MT_UPNP_SET_SELECTED_REGISTRAR, Cat({kVersion, Tlv(0x1041, {0})}));
    ASSERT_TRUE(m_relay.Next(1, &b));
    EXPECT_EQ(b, Cat({kVersion, kConfigured}));
    // Three bytes end in the middle of the first attribute's length, so parsing fails before any
    // flag is read.
    Fake(TT_UPNP_DEV)->Inject(MT_UPNP_SET_SELECTED_REGISTRAR, Bytes{0x10, 0x4A, 0x00});
    EXPECT_FALSE(m_relay.Next(1, &b, 200));
}

TEST_F(McIe, SelectionIsDroppedOutsideModesFourAndFive) {
    ASSERT_EQ(Start(3, "REGISTRAR_WIRELESS=1\n"), RES_SUCCESS);
    m_relay.Drain();
    // Mode 3 has no UPnP device transport, so the message comes in through the EAP one; its type,
    // not its transport, marks it as a selection.
    Fake(TT_EAP)->Inject(MT_UPNP_SET_SELECTED_REGISTRAR, Cat({kVersion, Tlv(0x1041, {1})}));
    Drain();
    EXPECT_FALSE(m_mc->IsSessionActive());
}

// Builds a report as the relay delivers it: the SSID zero-padded to 32 bytes, 6 bytes of MAC, then
// the element body. The SSID must not exceed 32 characters, since it is copied into that fixed
// field.
Bytes Report(const std::string& ssid, const Bytes& mac, const Bytes& body) {
    Bytes r(32, 0);
    std::copy(ssid.begin(), ssid.end(), r.begin());
    r.insert(r.end(), mac.begin(), mac.end());
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

TEST_F(McIe, NeighboursAreKeptOncePerMacAndCapped) {
    ASSERT_EQ(Start(5), RES_SUCCESS);
    Bytes beacon = Cat({kVersion, kConfigured, Tlv(0x1041, {1}), Tlv(0x1012, {0, 4})});
    Post(MT_WLAN_BEACON, Report("a", {0, 1, 2, 3, 4, 5}, beacon));
    Post(MT_WLAN_BEACON, Report("a", {0, 1, 2, 3, 4, 5}, beacon));
    Post(MT_WLAN_BEACON, Report("b", {0, 1, 2, 3, 4, 6}, beacon));  // differs after a zero byte
    Post(MT_WLAN_BEACON, Report("c", {9, 9, 9, 9, 9, 9}, {0x10, 0x4A}));  // malformed
    // The head is 32 + 6 = 38 bytes, so 37 is one too few.
    Post(MT_WLAN_BEACON, Bytes(37, 1));                                   // shorter than its head
    Post(MT_WLAN_PROBE_REQUEST, Bytes(20, 0));
    Post(MT_WLAN_PROBE_RESPONSE, Report("d", {1, 1, 1, 1, 1, 1}, beacon));
    Drain();
    // Only "a", counted once, and "b" remain: the malformed and short reports, the probe request
    // and the probe response add nothing.
    EXPECT_EQ(m_mc->GetNeighborCount(), 2u);
    // The last MAC byte makes 100 distinct neighbours, which with the two already kept would be
    // 102 without the cap.
    for (uint8 i = 0; i < 100; i++) Post(MT_WLAN_BEACON, Report("n", {7, 7, 7, 7, 7, i}, beacon));
    Drain();
    EXPECT_EQ(m_mc->GetNeighborCount(), static_cast<uint32>(MC_MAX_NEIGHBORS));
    ASSERT_EQ(m_mc->StopStack(), RES_SUCCESS);
    EXPECT_EQ(m_mc->GetNeighborCount(), 0u);
}

TEST_F(McIe, DevicePinFromTheFileElseTheDefault) {
    struct Case {
        const char* file;  // null: no file
        std::string pin;
    };
    const Case cases[] = {
        {nullptr, g_defaultDevicePin},
        {"", g_defaultDevicePin},  // no first line
        {"87654325\n", "87654325"},
        {"1234567890123\n", "12345678"},
        {"1234\n", "1234"},  // the PIN ends at the line end
        {"12345670\r\n", "12345670"},
        {"\n12345670\n", g_defaultDevicePin},  // empty: none
    };
    // One MC serves all cases without being started, so each call must replace the PIN of the case
    // before: the last one must give the default, not the preceding 12345670.
    MakeMc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        // Removing the file first gives the null case no file at all, instead of the one an
        // earlier case wrote.
        remove(HostPaths().devicePinFile.c_str());
        if (c.file) WriteFile(HostPaths().devicePinFile, c.file);
        ASSERT_EQ(m_mc->GenerateDevicePin(MC_PIN_REPORT), RES_SUCCESS);
        uint32 len = 0;
        CSecretCopy pin = m_mc->GetDevicePin(&len);
        EXPECT_EQ(std::string(pin.Data(), len), c.pin);
        ASSERT_TRUE(m_app.WaitFor(AM_PRINT));
        EXPECT_EQ(AmReadText(m_app.Last(AM_PRINT).Msg()), "DEVICE PIN: " + c.pin);
    }
}

}  // namespace
