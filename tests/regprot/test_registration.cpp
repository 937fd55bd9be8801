// Whole registrations in memory: an enrollee and a registrar session against each other.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "RegHarness.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RegProtFuzz.h"
#include "test_util.h"

using namespace regtest;
using regprot_test::Hex;

// The tests are never part of the fuzz build: every check here runs.
static_assert(!g_fuzzSkipAuthChecks, "authenticator checks are on outside the fuzz build");

namespace {

const char kPin[] = "12345670";
// The type of the extra attributes the tests insert; the WSC_ACK test writes the same type out as
// the bytes 0x10, 0x49.
const uint16 kVendorExt = 0x1049;

// Copies the whole buffer from its start, wherever its cursor stands, so the result can be
// compared after the buffer has been read or changed.
Bytes Buf(const CByteBuffer& b) {
    return Bytes(b.GetBuf(), b.GetBuf() + b.GetLength());
}

// For attributes whose value is a pointer. The length comes from m_len, so no terminator is
// needed, and a null value gives an empty string: the result alone does not tell an absent
// attribute from an empty one.
template <typename T>
std::string Str(const TlvAttr<T>& a) {
    return a.m_value ? std::string(reinterpret_cast<const char*>(a.m_value), a.m_len) : "";
}

// The width bounds the search for a terminator, as text that fills its field has none.
std::string Field(const char* f, size_t width) {
    return std::string(f, strnlen(f, width));
}

// The attribute of `type` in a message, edited in place.
void EditAttr(Bytes& msg, uint16 type, const std::function<void(Bytes&)>& edit) {
    // The edit may change the value's size, since the message is joined again from its attributes.
    // The Authenticator keeps its old value, so a caller that wants the edit to get past that
    // check has to call ReAuthenticate afterwards. A failed ASSERT returns from this helper and
    // not from the test.
    std::vector<Attr> attrs = SplitAttrs(msg);
    int at = FindAttr(attrs, type);
    ASSERT_GE(at, 0) << std::hex << type;
    edit(attrs[at].value);
    msg = JoinAttrs(attrs);
}

// Like EditAttr, this leaves the Authenticator as it was. The new attribute goes directly behind
// the one of type `after`, which has to be present.
void InsertAfter(Bytes& msg, uint16 after, Attr attr) {
    std::vector<Attr> attrs = SplitAttrs(msg);
    int at = FindAttr(attrs, after);
    ASSERT_GE(at, 0);
    attrs.insert(attrs.begin() + at + 1, attr);
    msg = JoinAttrs(attrs);
}

// The step counts only for a failure. There inBuild has to be false as well: the message was built
// without error and it was the receiver that refused it.
void Expect(const Result& r, uint32 code, Step step) {
    EXPECT_EQ(r.code, code) << std::hex << "0x" << r.code << " at " << StepName(r.step);
    if (code != RES_SUCCESS) {
        EXPECT_EQ(r.step, step) << StepName(r.step);
        EXPECT_FALSE(r.inBuild);
    }
}

}  // namespace

// --- A whole registration ------------------------------------------------------------------

class WholeRegistration : public ::testing::TestWithParam<bool> {};

// The parameter says whether the enrollee is an access point. That decides the form of the
// settings: M7 and M8 carry access-point records for one, and a station record and a credential
// list for the other.
TEST_P(WholeRegistration, BothSidesAgreeAndTheSettingsArriveWhole) {
    const bool ap = GetParam();
    CRegistration reg(ap, kPin, kPin);
    Result r = reg.RunAll();
    ASSERT_TRUE(r.Ok()) << StepName(r.step) << std::hex << " 0x" << r.code;

    // The three keys are cut from one derived block of 32 + 16 + 32 = 80 bytes. Both sides compute
    // them on their own, so equal keys show that they agree on the shared secret and the nonces.
    EXPECT_EQ(reg.enrollee.authKey.GetLength(), 32u);
    EXPECT_EQ(reg.enrollee.keyWrapKey.GetLength(), 16u);
    EXPECT_EQ(reg.enrollee.emsk.GetLength(), 32u);
    EXPECT_EQ(Buf(reg.enrollee.authKey), Buf(reg.registrar.authKey));
    EXPECT_EQ(Buf(reg.enrollee.keyWrapKey), Buf(reg.registrar.keyWrapKey));
    EXPECT_EQ(Buf(reg.enrollee.emsk), Buf(reg.registrar.emsk));

    // M2's Authenticator covers M1 and M2 up to the Authenticator attribute.
    const Bytes& m1 = reg.sent[STEP_M1];
    const Bytes& m2 = reg.sent[STEP_M2];
    uint8 mac[32];
    CRegProt::HmacSha256(reg.registrar.authKey.GetBuf(),
                         {ByteSpan{m1.data(), static_cast<uint32>(m1.size())},
                          ByteSpan{m2.data(), static_cast<uint32>(m2.size() - 12)}},
                         mac);
    // The Authenticator attribute takes the last 12 bytes of the message, a 4-byte header and 8
    // bytes of value. That is why the HMAC above stops at size - 12, and why just the first 8 of
    // its 32 bytes are compared.
    EXPECT_EQ(Bytes(m2.end() - 8, m2.end()), Bytes(mac, mac + 8));

    // Each side's record of the other: the registrar's from M1, the enrollee's from M2 (which
    // carries no MAC address).
    const DeviceRecord* e = reg.registrar.enrolleeRecord.Get();
    const DeviceRecord* rr = reg.enrollee.registrarRecord.Get();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(rr, nullptr);
    // Hides the helper function Field inside this test. The sizes are the full widths of the
    // record fields, so the comparison also covers the bytes behind a shorter text.
    struct Field {
        const char* name;
        const void* got;
        const void* want;
        size_t size;
    };
    const Field fields[] = {
        {"enrollee UUID", e->uuid, reg.enrolleeDev.uuid, 16},
        {"enrollee MAC address", e->macAddress, reg.enrolleeDev.macAddress, 6},
        {"enrollee manufacturer", e->manufacturer, reg.enrolleeDev.manufacturer, 64},
        {"registrar UUID", rr->uuid, reg.registrarDev.uuid, 16},
        {"registrar manufacturer", rr->manufacturer, reg.registrarDev.manufacturer, 64},
        {"registrar model number", rr->modelNumber, reg.registrarDev.modelNumber, 32},
    };
    for (const Field& f : fields) EXPECT_EQ(0, memcmp(f.got, f.want, f.size)) << f.name;
    EXPECT_EQ(e->isAp, ap ? 1 : 0);
    // The flag follows the enrollee's kind in both records, even in the one the enrollee keeps
    // about the registrar.
    EXPECT_EQ(rr->isAp, ap ? 1 : 0);
    EXPECT_EQ(e->primaryDeviceCategory, reg.enrolleeDev.primaryDeviceCategory);
    EXPECT_EQ(e->osVersion, 0x80000000u);
    EXPECT_EQ(rr->ssid[0], 0);

    if (ap) {
        // SettingsAs gives null when the record is of another kind, so this also checks which form
        // of settings arrived. The ASSERT has to come before the fields are read.
        const M8ApSettingsRecord* got = SettingsAs<M8ApSettingsRecord>(reg.m8Received.get());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Str(got->ssid), "HomeNetwork");
        EXPECT_EQ(got->authType.m_value, 0x0020);
        EXPECT_EQ(got->encrType.m_value, 0x0008);
        ASSERT_EQ(got->networkKeys.size(), 1u);
        EXPECT_EQ(Str(got->networkKeys[0]), "correct horse battery");
        EXPECT_EQ(Bytes(got->macAddress.m_value, got->macAddress.m_value + 6), Hex("021122334455"));
        const M7ApSettingsRecord* m7 = SettingsAs<M7ApSettingsRecord>(reg.m7Received.get());
        ASSERT_NE(m7, nullptr);
        EXPECT_EQ(Str(m7->ssid), "FactorySSID");
        ASSERT_EQ(m7->networkKeys.size(), 1u);
        EXPECT_EQ(Str(m7->networkKeys[0]), "factory key");
        EXPECT_EQ(m7->eSNonce2.m_len, 0) << "the secret nonce stays in the session";
    } else {
        const CredentialListRecord* got = SettingsAs<CredentialListRecord>(reg.m8Received.get());
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->credentials.size(), 1u);
        const CredentialRecord& c = got->credentials[0];
        EXPECT_EQ(Str(c.ssid), "HomeNetwork");
        EXPECT_EQ(Str(c.networkKey), "correct horse battery");
        EXPECT_EQ(c.networkIndex.m_value, 1);
        EXPECT_EQ(Bytes(c.macAddr.m_value, c.macAddr.m_value + 6), Hex("021122334455"));
        // The strongest types both sides support, chosen on a copy of the registrar's record.
        EXPECT_EQ(c.authType.m_value, 0x0020);
        EXPECT_EQ(c.encrType.m_value, 0x0008);
        // The registrar's own credential still holds 0x0001 although 0x0020 and 0x0008 were sent.
        // A choice written into the original would carry over into later registrations that use
        // the same list.
        EXPECT_EQ(reg.credentials.credentials[0].authType.m_value, 0x0001);
        EXPECT_EQ(reg.credentials.credentials[0].encrType.m_value, 0x0001);
        EXPECT_NE(SettingsAs<M7StaSettingsRecord>(reg.m7Received.get()), nullptr);
    }

    // WSC_Done and WSC_ACK leave the Authenticator chain alone.
    EXPECT_EQ(Buf(reg.enrollee.lastSentMessage), reg.sent[STEP_M7]);
    EXPECT_EQ(Buf(reg.enrollee.lastRecvMessage), reg.sent[STEP_M8]);
    EXPECT_EQ(Buf(reg.registrar.lastSentMessage), reg.sent[STEP_M8]);
    EXPECT_EQ(Buf(reg.registrar.lastRecvMessage), reg.sent[STEP_M7]);
}

INSTANTIATE_TEST_SUITE_P(Enrollee, WholeRegistration, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             // gtest builds the test's name from this text, which may hold
                             // letters, digits and underscores but no spaces.
                             return p.param ? "AccessPoint" : "Station";
                         });

TEST(KeyDerivation, SecretWithALeadingZeroByteIsHashedAt192Bytes) {
    CRegistration reg(false, kPin, kPin);
    DhKeyPtr a;
    DhKeyPtr b;
    LendFixedKeys(reg, a, b);
    uint8 pubB[192];
    CRegProt::GetDhPublicKey(b.get(), pubB);
    DhKeyPtr peer;
    CRegProt::MakeDhPeerKey(pubB, sizeof pubB, peer);
    CByteBuffer secret;
    CRegProt::DhSharedSecret(a.get(), peer.get(), secret);
    // The test depends on this length. DhSharedSecret gives the number without its leading zero
    // byte, 191 bytes in place of 192, and the key hash has to be taken over the padded form. With
    // a secret of full length both ways would hash the same bytes and the test would show nothing.
    ASSERT_EQ(secret.GetLength(), 191u) << "the pairs no longer give a short secret";

    ASSERT_TRUE(reg.RunAll().Ok());
    // SHA-256 of g^ab mod p as 192 bytes, computed apart from this code.
    Bytes dhKey = Hex("1b0b8effda0c477264face210c4baed04f9761c441b59a12578a890f4b3d2888");
    // The key derivation key is an HMAC under the hashed secret over the enrollee's nonce, its MAC
    // address and the registrar's nonce, in that order. Another order gives other keys.
    uint8 kdk[32];
    CRegProt::HmacSha256(
        dhKey.data(),
        {ByteSpan{reg.enrollee.enrolleeNonce, 16}, ByteSpan{reg.enrolleeDev.macAddress, 6},
         ByteSpan{reg.enrollee.registrarNonce, 16}},
        kdk);
    CByteBuffer kdkBuf(kdk, sizeof kdk);
    std::string label = "Wi-Fi Easy and Secure Key Derivation";
    // The size of the string leaves out its terminating zero, which must not go into the
    // derivation.
    CByteBuffer labelBuf(reinterpret_cast<uint8*>(&label[0]), static_cast<uint32>(label.size()));
    CByteBuffer keys;
    // The length is in bits: 640 / 8 = 80 bytes, split below at 32 and 48 into the authentication
    // key, the key wrap key and the EMSK.
    CRegProt::KdfExpand(kdkBuf, labelBuf, 640, keys);
    Bytes k = Buf(keys);
    EXPECT_EQ(Buf(reg.enrollee.authKey), Bytes(k.begin(), k.begin() + 32));
    EXPECT_EQ(Buf(reg.registrar.keyWrapKey), Bytes(k.begin() + 32, k.begin() + 48));
    EXPECT_EQ(Buf(reg.registrar.emsk), Bytes(k.begin() + 48, k.begin() + 80));
}

// --- The device password in two halves -----------------------------------------------------

struct PinCase {
    const char* name;
    const char* enrolleePin;
    // Given to the registrar session. In each case it differs from the enrollee's PIN in one
    // digit, the first or the last, and so in exactly one half.
    const char* registrarPin;
    // Simulates an enrollee that does not check the registrar: its PSKs become the
    // registrar's after its M3 is out, so the registrar is the one to notice.
    bool enrolleeCarriesOn;
    // The step whose message is refused by its receiver. The enrollee receives M4 and M6, the
    // registrar M5 and M7.
    Step failsAt;
};

class WrongPin : public ::testing::TestWithParam<PinCase> {};

// Each side commits to both halves by hash before it reveals a secret for either. A wrong half
// therefore shows up when the matching secret arrives: the registrar's in M4 and M6, the
// enrollee's in M5 and M7.
TEST_P(WrongPin, IsCaughtInTheHalfWhereItDiffers) {
    const PinCase& c = GetParam();
    CRegistration reg(false, c.enrolleePin, c.registrarPin);
    if (c.enrolleeCarriesOn) {
        reg.afterBuild = [&](Step s) {
            // The change has to wait until M3 is built, because M3 carries the enrollee's hashes
            // made with its own PIN. Replaced earlier, the PSKs would go into those hashes too and
            // the registrar would find nothing wrong.
            if (s != STEP_M3) return;
            std::string pin = c.registrarPin;
            const uint8* p = reinterpret_cast<const uint8*>(pin.data());
            uint8 mac[32];
            // Each PSK is the first 16 bytes of an HMAC over one half of the password, here 4
            // characters each. With the registrar's values in place the enrollee accepts M4 and M6
            // and goes on to send its own secrets.
            CRegProt::HmacSha256(reg.enrollee.authKey.GetBuf(), {ByteSpan{p, 4}}, mac);
            memcpy(reg.enrollee.psk1, mac, 16);
            CRegProt::HmacSha256(reg.enrollee.authKey.GetBuf(), {ByteSpan{p + 4, 4}}, mac);
            memcpy(reg.enrollee.psk2, mac, 16);
        };
    }
    Expect(reg.RunAll(), RES_PROTO_CRYPTO_FAILED, c.failsAt);
    // Nothing of the second half is revealed once the first half fails.
    if (c.failsAt <= STEP_M5) {
        // M6 would carry the registrar's secret for the second half. An empty entry in sent means
        // that the run stopped before M6 was built.
        EXPECT_TRUE(reg.sent[STEP_M6].empty());
    }
}

// Changing the first digit, as in 92345670, spoils the half 1234 and leaves 5670 alone; changing
// the last, as in 12345679, does the reverse. Each kind is run once with the enrollee noticing and
// once with the registrar.
INSTANTIATE_TEST_SUITE_P(
    Halves, WrongPin,
    ::testing::Values(PinCase{"FirstHalfSeenByEnrollee", "12345670", "92345670", false, STEP_M4},
                      PinCase{"SecondHalfSeenByEnrollee", "12345670", "12345679", false, STEP_M6},
                      PinCase{"FirstHalfSeenByRegistrar", "92345670", "12345670", true, STEP_M5},
                      PinCase{"SecondHalfSeenByRegistrar", "12345679", "12345670", true, STEP_M7}),
    [](const ::testing::TestParamInfo<PinCase>& p) { return p.param.name; });

// For an odd length the first half gets the extra character: 1234567 splits into 1234 and 567. An
// empty password gives two empty halves, and the registration still succeeds with HMACs over no
// bytes.
TEST(DevicePassword, SplitsIntoTheFirstCeilAndTheLastFloorHalf) {
    const struct {
        const char* pin;
        size_t first;
    } cases[] = {{"12345670", 4}, {"1234567", 4}, {"1234", 2}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        CRegistration reg(false, c.pin, c.pin);
        ASSERT_TRUE(reg.RunAll().Ok());
        std::string pin = c.pin;
        const uint8* p = reinterpret_cast<const uint8*>(pin.data());
        uint8 psk1[32];
        uint8 psk2[32];
        CRegProt::HmacSha256(reg.enrollee.authKey.GetBuf(), {ByteSpan{p, uint32(c.first)}}, psk1);
        // The second half starts where the first ends, so its length is the rest: 7 - 4 = 3 for
        // the seven-digit PIN. The sessions keep 16 of the 32 HMAC bytes, and that is all the loop
        // below compares.
        CRegProt::HmacSha256(reg.enrollee.authKey.GetBuf(),
                             {ByteSpan{p + c.first, uint32(pin.size() - c.first)}}, psk2);
        for (RegSession* s : {&reg.enrollee, &reg.registrar}) {
            EXPECT_EQ(Bytes(s->psk1, s->psk1 + 16), Bytes(psk1, psk1 + 16));
            EXPECT_EQ(Bytes(s->psk2, s->psk2 + 16), Bytes(psk2, psk2 + 16));
        }
    }
}

// --- Damaged and foreign messages ----------------------------------------------------------

struct TamperCase {
    const char* name;
    // The message that is altered on its way and, if the edit is refused, also the step at which
    // the run has to fail.
    Step step;
    // Gets the whole registration and not just the message, because authenticating an edited
    // message again takes a session key and the message before it.
    std::function<void(CRegistration&, Bytes&)> edit;
    uint32 code;
};

class Tampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(Tampering, GivesItsResultCode) {
    const TamperCase& c = GetParam();
    CRegistration reg(false, kPin, kPin);
    reg.tamper = [&](Step s, Bytes& m) {
        if (s == c.step) c.edit(reg, m);
    };
    // An edit that is expected to pass runs on to WSC_Done, so it must not upset a later message
    // either. One that is expected to fail runs no further than its own step.
    Expect(reg.Run(c.code == RES_SUCCESS ? STEP_DONE : c.step), c.code, c.step);
}

namespace {
// The last 12 bytes are the Authenticator attribute, so the 13th from the end is the last byte it
// covers. Flipping one bit there leaves the Authenticator itself untouched.
void FlipBeforeAuthenticator(CRegistration&, Bytes& m) {
    m[m.size() - 13] ^= 0x01;
}
// The message is not authenticated again, yet the cases below expect RES_PROTO_BAD_NONCE and not a
// bad Authenticator. This pins the order of the checks: the nonce is compared before the
// Authenticator.
void FlipEnrolleeNonce(CRegistration&, Bytes& m) {
    EditAttr(m, WSC_ID_ENROLLEE_NONCE, [](Bytes& v) { v[3] ^= 0x80; });
}
void FlipRegistrarNonce(CRegistration&, Bytes& m) {
    EditAttr(m, WSC_ID_REGISTRAR_NONCE, [](Bytes& v) { v[15] ^= 0x01; });
}
// The cases below change M2's version without authenticating it again and expect
// RES_PROTO_BAD_VERSION, so the version too is checked ahead of the Authenticator.
void SetVersion(Bytes& m, uint8 v) {
    EditAttr(m, WSC_ID_VERSION, [v](Bytes& val) { val[0] = v; });
}
// Changes the type inside the message but not the handler it goes to, so the handler has to notice
// that it was given a message of another type.
void SetType(Bytes& m, uint8 t) {
    EditAttr(m, WSC_ID_MSG_TYPE, [t](Bytes& val) { val[0] = t; });
}
// The registrar's M2 with an edit in the middle, authenticated again as the registrar would.
std::function<void(CRegistration&, Bytes&)> EditM2AndReAuth(std::function<void(Bytes&)> edit) {
    // The edit is captured by value because the returned function outlives this call's parameter.
    // The key and M1 are read when the edit runs, after the registrar has built M2 and derived its
    // keys.
    return [edit](CRegistration& reg, Bytes& m) {
        edit(m);
        ReAuthenticate(m, reg.registrar.authKey, reg.sent[STEP_M1]);
    };
}
}  // namespace

// Read the result codes as the order of the checks. Cases that call ReAuthenticate carry a valid
// Authenticator, so their result comes from the edit alone; the others show which check answers
// first when the Authenticator no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Messages, Tampering,
    ::testing::Values(
        TamperCase{"M2FlippedByte", STEP_M2, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M3FlippedByte", STEP_M3, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M4FlippedByte", STEP_M4, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M5FlippedByte", STEP_M5, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M6FlippedByte", STEP_M6, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M7FlippedByte", STEP_M7, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M8FlippedByte", STEP_M8, FlipBeforeAuthenticator, RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M2ChangedEnrolleeNonce", STEP_M2, FlipEnrolleeNonce, RES_PROTO_BAD_NONCE},
        TamperCase{"M2ShortEnrolleeNonce", STEP_M2,
                   [](CRegistration&, Bytes& m) {
                       // A nonce of 15 bytes counts as a wrong nonce, while a public key or hash
                       // of the wrong length further down gives RES_SYSTEM_ERROR.
                       EditAttr(m, WSC_ID_ENROLLEE_NONCE, [](Bytes& v) { v.resize(15); });
                   },
                   RES_PROTO_BAD_NONCE},
        TamperCase{"M3ChangedRegistrarNonce", STEP_M3, FlipRegistrarNonce, RES_PROTO_BAD_NONCE},
        TamperCase{"M6ChangedEnrolleeNonce", STEP_M6, FlipEnrolleeNonce, RES_PROTO_BAD_NONCE},
        TamperCase{"M8ChangedEnrolleeNonce", STEP_M8, FlipEnrolleeNonce, RES_PROTO_BAD_NONCE},
        TamperCase{"M2AuthenticatorNotLast", STEP_M2,
                   [](CRegistration&, Bytes& m) {
                       // The Authenticator has to be the last attribute. Anything behind it would
                       // lie outside what it covers, so M2 is refused although the Authenticator's
                       // own bytes are unchanged.
                       InsertAfter(m, WSC_ID_AUTHENTICATOR, Attr{kVendorExt, {0, 0x37, 0x2a}});
                   },
                   RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M2NoAuthenticator", STEP_M2,
                   [](CRegistration&, Bytes& m) { m.resize(m.size() - 12); },
                   RES_PROTO_MISSING_DATA},
        TamperCase{"M5NoAuthenticator", STEP_M5,
                   [](CRegistration&, Bytes& m) { m.resize(m.size() - 12); },
                   RES_PROTO_MISSING_DATA},
        TamperCase{"M2FourByteAuthenticator", STEP_M2,
                   [](CRegistration&, Bytes& m) {
                       // The 4 bytes that remain are the right ones, so a comparison over just the
                       // received length would succeed. The attribute is present, which is why the
                       // code is not RES_PROTO_MISSING_DATA.
                       EditAttr(m, WSC_ID_AUTHENTICATOR, [](Bytes& v) { v.resize(4); });
                   },
                   RES_PROTO_BAD_AUTHENTICATOR},
        TamperCase{"M1WrongVersion", STEP_M1, [](CRegistration&, Bytes& m) { SetVersion(m, 0x11); },
                   RES_PROTO_BAD_VERSION},
        TamperCase{"M2WrongVersion", STEP_M2, [](CRegistration&, Bytes& m) { SetVersion(m, 0x11); },
                   RES_PROTO_BAD_VERSION},
        TamperCase{"M1WrongType", STEP_M1, [](CRegistration&, Bytes& m) { SetType(m, 5); },
                   RES_PROTO_BAD_MSG_TYPE},
        TamperCase{"M4WrongType", STEP_M4, [](CRegistration&, Bytes& m) { SetType(m, 9); },
                   RES_PROTO_BAD_MSG_TYPE},
        TamperCase{"M1ExtraAfterOsVersion", STEP_M1,
                   [](CRegistration&, Bytes& m) {
                       // An unknown attribute is accepted behind OS Version. The next case puts
                       // the same one behind the public key and is refused, because there the
                       // reader expects a particular attribute next. M1 has no Authenticator to
                       // renew.
                       InsertAfter(m, WSC_ID_OS_VERSION, Attr{kVendorExt, {0, 0x37, 0x2a, 1}});
                   },
                   RES_SUCCESS},
        TamperCase{"M1ExtraInTheMiddle", STEP_M1,
                   [](CRegistration&, Bytes& m) {
                       InsertAfter(m, WSC_ID_PUBLIC_KEY, Attr{kVendorExt, {0, 0x37, 0x2a, 1}});
                   },
                   RES_SYSTEM_ERROR},
        TamperCase{"M2ExtraBeforeAuthenticator", STEP_M2, EditM2AndReAuth([](Bytes& m) {
                       InsertAfter(m, WSC_ID_OS_VERSION, Attr{kVendorExt, {0, 0x37, 0x2a, 1}});
                   }),
                   RES_SUCCESS},
        TamperCase{"M2ExtraInTheMiddle", STEP_M2, EditM2AndReAuth([](Bytes& m) {
                       // The same rule holds for M2: the extra attribute is taken behind OS
                       // Version but not behind the registrar's UUID. The renewed Authenticator is
                       // valid in both cases, so the position makes the difference.
                       InsertAfter(m, WSC_ID_UUID_R, Attr{kVendorExt, {0, 0x37, 0x2a, 1}});
                   }),
                   RES_SYSTEM_ERROR},
        TamperCase{"M1ShortPublicKey", STEP_M1,
                   [](CRegistration&, Bytes& m) {
                       // Leaves 191 of the 192 bytes. The key is refused for its length and is not
                       // padded back to its full size.
                       EditAttr(m, WSC_ID_PUBLIC_KEY, [](Bytes& v) { v.erase(v.begin()); });
                   },
                   RES_SYSTEM_ERROR},
        TamperCase{"M3ShortHash", STEP_M3,
                   [](CRegistration& reg, Bytes& m) {
                       EditAttr(m, WSC_ID_E_HASH1, [](Bytes& v) { v.pop_back(); });
                       // Authenticated with the enrollee's key over M2 and the edited M3, so the
                       // hash that is one byte short is the message's only defect.
                       ReAuthenticate(m, reg.enrollee.authKey, reg.sent[STEP_M2]);
                   },
                   RES_SYSTEM_ERROR},
        TamperCase{"M1Truncated", STEP_M1, [](CRegistration&, Bytes& m) { m.resize(m.size() / 2); },
                   RES_SYSTEM_ERROR},
        TamperCase{"M1PasswordId3", STEP_M1,
                   [](CRegistration&, Bytes& m) {
                       EditAttr(m, WSC_ID_DEVICE_PWD_ID, [](Bytes& v) { v = {0, 3}; });
                   },
                   RES_NOT_IMPLEMENTED},
        TamperCase{"M1PasswordId4", STEP_M1,
                   [](CRegistration&, Bytes& m) {
                       // ID 4 is taken and the registration runs to its end, while ID 3 in the
                       // case before is refused as soon as M1 is read.
                       EditAttr(m, WSC_ID_DEVICE_PWD_ID, [](Bytes& v) { v = {0, 4}; });
                   },
                   RES_SUCCESS},
        TamperCase{"M7CertRequestAfterSettings", STEP_M7,
                   [](CRegistration& reg, Bytes& m) {
                       // The certificate request has its place behind the encrypted settings,
                       // where it is read past. The last case puts it ahead of them and is refused
                       // even with a valid Authenticator.
                       InsertAfter(m, WSC_ID_ENCR_SETTINGS, Attr{WSC_ID_X509_CERT_REQ, {1, 2, 3}});
                       ReAuthenticate(m, reg.enrollee.authKey, reg.sent[STEP_M6]);
                   },
                   RES_SUCCESS},
        TamperCase{"M7CertRequestBeforeSettings", STEP_M7,
                   [](CRegistration& reg, Bytes& m) {
                       InsertAfter(m, WSC_ID_REGISTRAR_NONCE, Attr{WSC_ID_X509_CERT_REQ, {1, 2}});
                       ReAuthenticate(m, reg.enrollee.authKey, reg.sent[STEP_M6]);
                   },
                   RES_SYSTEM_ERROR}),
    [](const ::testing::TestParamInfo<TamperCase>& p) { return p.param.name; });

TEST(M1, AccessPointOnlyWhenNotConfigured) {
    for (uint8 state : {1, 2}) {
        CRegistration reg(true, kPin, kPin);
        // Has to be set before the run, since M1 is built from the enrollee's device record. State
        // 1 makes the registrar record an access point; with state 2 the same device is recorded
        // with isAp 0.
        reg.enrolleeDev.wscState = state;
        ASSERT_TRUE(reg.Run(STEP_M1).Ok());
        EXPECT_EQ(reg.registrar.enrolleeRecord->isAp, state == 1 ? 1 : 0);
        EXPECT_EQ(reg.registrar.enrolleeRecord->ssid[0], 0);
    }
}

TEST(M1, ShortTextIsStoredWithZerosBehind) {
    CRegistration reg(false, kPin, kPin);
    // Edits whatever message it is given without looking at the step, which is enough because the
    // run ends at M1.
    reg.tamper = [](Step, Bytes& m) {
        EditAttr(m, WSC_ID_MANUFACTURER, [](Bytes& v) { v = {'A', 'B'}; });
    };
    ASSERT_TRUE(reg.Run(STEP_M1).Ok());
    const char* got = reg.registrar.enrolleeRecord->manufacturer;
    EXPECT_EQ(Field(got, 64), "AB");
    // Two characters and 62 zeros fill the field of 64, so no earlier contents are left behind a
    // shorter text.
    EXPECT_EQ(Bytes(got + 2, got + 64), Bytes(62, 0));
}

// --- Settings in M2 and the choice of types in M8 --------------------------------------------

TEST(M2Settings, AreCheckedAndHandedOnlyToACallerThatTakesThem) {
    for (bool ap : {false, true}) {
        for (bool take : {false, true}) {
            SCOPED_TRACE(std::string(ap ? "access point" : "station") + (take ? ", taken" : ""));
            CRegistration reg(ap, kPin, kPin);
            reg.settingsInM2 = true;
            reg.takeM2Settings = take;
            ASSERT_TRUE(reg.RunAll().Ok());
            // Checked before the split on take, so that a run without received settings still
            // shows that M2 did carry them. The session has to go on to the end whether or not the
            // caller asked for them.
            ASSERT_GE(FindAttr(SplitAttrs(reg.sent[STEP_M2]), WSC_ID_ENCR_SETTINGS), 0);
            if (!take) {
                EXPECT_EQ(reg.m2Received, nullptr);
                continue;
            }
            if (ap) {
                const M8ApSettingsRecord* got =
                    SettingsAs<M8ApSettingsRecord>(reg.m2Received.get());
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(Str(got->ssid), "HomeNetwork");
            } else {
                const CredentialListRecord* got =
                    SettingsAs<CredentialListRecord>(reg.m2Received.get());
                ASSERT_NE(got, nullptr);
                ASSERT_EQ(got->credentials.size(), 1u);
                EXPECT_EQ(Str(got->credentials[0].ssid), "HomeNetwork");
            }
        }
    }
}

TEST(M2Settings, ADamagedOneFailsM2) {
    CRegistration reg(false, kPin, kPin);
    reg.settingsInM2 = true;
    reg.tamper = [&](Step s, Bytes& m) {
        if (s != STEP_M2) return;
        // The first 16 bytes of the value are the IV, so byte 20 lies in the encrypted data. M2 is
        // authenticated again afterwards, and the settings have to be refused by a check of their
        // own. The test holds the step but not the code.
        EditAttr(m, WSC_ID_ENCR_SETTINGS, [](Bytes& v) { v[20] ^= 1; });
        ReAuthenticate(m, reg.registrar.authKey, reg.sent[STEP_M1]);
    };
    Result r = reg.Run(STEP_M2);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.step, STEP_M2);
    EXPECT_EQ(reg.m2Received, nullptr);
}

TEST(M8, ChoosesTheStrongestCommonTypesOnACopy) {
    // The choice is the highest bit present in both masks. In the second row 0x0023 & 0x0003
    // leaves 0x0003, so 0x0002 is wanted; in the last 0x0023 & 0x0004 is 0, and the credential's
    // own 0x0010 stays.
    const struct {
        uint16 enrolleeAuth, offeredAuth, wantAuth;
        uint16 enrolleeEncr, offeredEncr, wantEncr;
    } cases[] = {
        {0x0023, 0x0023, 0x0020, 0x000C, 0x000C, 0x0008},
        {0x0023, 0x0003, 0x0002, 0x000C, 0x0004, 0x0004},
        {0x0023, 0x0001, 0x0001, 0x000D, 0x0001, 0x0001},
        {0x0023, 0x0004, 0x0010, 0x000C, 0x0002, 0x0002},  // nothing in common: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offeredAuth);
        CRegistration reg(false, kPin, kPin);
        reg.enrolleeDev.authTypeFlags = c.enrolleeAuth;
        reg.enrolleeDev.encrTypeFlags = c.enrolleeEncr;
        reg.offeredAuthTypes = c.offeredAuth;
        reg.offeredEncrTypes = c.offeredEncr;
        // 0x0010 and 0x0002 are in none of the enrollee's masks above, so a value that was kept
        // can be told from one that was chosen.
        SetAttr<uint16>(reg.credentials.credentials[0].authType, WSC_ID_AUTH_TYPE, 0x0010);
        SetAttr<uint16>(reg.credentials.credentials[0].encrType, WSC_ID_ENCR_TYPE, 0x0002);
        ASSERT_TRUE(reg.RunAll().Ok());
        const CredentialListRecord* got = SettingsAs<CredentialListRecord>(reg.m8Received.get());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->credentials[0].authType.m_value, c.wantAuth);
        EXPECT_EQ(got->credentials[0].encrType.m_value, c.wantEncr);
        EXPECT_EQ(reg.credentials.credentials[0].authType.m_value, 0x0010);
        EXPECT_EQ(reg.credentials.credentials[0].encrType.m_value, 0x0002);
    }
}

// An access point takes its new settings in either form a registrar sends: access-point
// settings, or a Credential (a registrar that counts a configured access point as a station);
// an open network's empty key arrives empty in both.
TEST(M8, AccessPointTakesApSettingsOrACredentialWithOrWithoutAKey) {
    for (bool credentialForm : {false, true}) {
        for (const char* key : {"correct horse battery", ""}) {
            SCOPED_TRACE(std::string(credentialForm ? "credential" : "ap settings") + " key '" +
                         key + "'");
            CRegistration reg(true, kPin, kPin);
            const uint16 keyLen = static_cast<uint16>(strlen(key));
            const uint16 type = *key ? 0x0020 : 0x0001;  // WPA2-PSK, or open
            reg.apSettings.networkKeys[0] = TlvAttr<char*>();
            SetAttr(reg.apSettings.networkKeys[0], WSC_ID_NW_KEY, key, keyLen);
            SetAttr<uint16>(reg.apSettings.authType, WSC_ID_AUTH_TYPE, type);
            CredentialRecord& c = reg.credentials.credentials[0];
            SetAttr(c.networkKey, WSC_ID_NW_KEY, key, keyLen);
            SetAttr<uint16>(c.authType, WSC_ID_AUTH_TYPE, type);
            // Stops short of M8, which is then built and processed by hand so that the test can
            // pick the form of the settings.
            ASSERT_TRUE(reg.Run(STEP_M7).Ok());
            // Such a registrar takes the configured access point for a station.
            if (credentialForm) reg.registrar.enrolleeRecord.Get()->isAp = 0;
            CByteBuffer m8;
            // The cast gives both arms a common type, as pointers to the two record types do not
            // convert to each other.
            const SettingsRecord* give = credentialForm
                                             ? static_cast<const SettingsRecord*>(&reg.credentials)
                                             : &reg.apSettings;
            // Offering no types (0, 0) leaves nothing in common with the enrollee, so the types
            // set above are sent unchanged. The check on authType below relies on that.
            ASSERT_EQ(reg.proto.BuildMessageM8(reg.registrar, m8, give, 0, 0), RES_SUCCESS);
            Bytes wire = Buf(m8);
            CByteBuffer in(wire.data(), static_cast<uint32>(wire.size()));
            SettingsPtr got;
            ASSERT_EQ(reg.proto.ProcessMessageM8(reg.enrollee, in, got), RES_SUCCESS);
            // In both forms the enrollee hands back access-point settings: a received Credential
            // is turned into that record, with its one key as the single entry of networkKeys.
            const auto* ap = SettingsAs<M8ApSettingsRecord>(got.get());
            ASSERT_NE(ap, nullptr);
            EXPECT_EQ(Str(ap->ssid), "HomeNetwork");
            EXPECT_EQ(ap->authType.m_value, type);
            ASSERT_EQ(ap->networkKeys.size(), 1u);
            EXPECT_EQ(Str(ap->networkKeys[0]), key);
            EXPECT_EQ(ap->macAddress.m_len, 6u);
        }
    }
}

TEST(M8, RefusesMissingOrEmptySettings) {
    CRegistration reg(false, kPin, kPin);
    ASSERT_TRUE(reg.Run(STEP_M7).Ok());
    CByteBuffer out;
    EXPECT_EQ(reg.proto.BuildMessageM8(reg.registrar, out, nullptr, 0x23, 0xd), RES_INVALID_PARAM);
    CredentialListRecord empty;
    // A null pointer and a list without entries give different codes: the first is a wrong
    // argument, the second settings with nothing in them. The refused call before this one leaves
    // the session able to reach this check.
    EXPECT_EQ(reg.proto.BuildMessageM8(reg.registrar, out, &empty, 0x23, 0xd),
              RES_PROTO_MISSING_DATA);
    // An access point needs its settings in M7 too.
    CRegistration apReg(true, kPin, kPin);
    ASSERT_TRUE(apReg.Run(STEP_M6).Ok());
    EXPECT_EQ(apReg.proto.BuildMessageM7(apReg.enrollee, out, nullptr), RES_INVALID_PARAM);
}

// --- M2D, WSC_ACK, WSC_NACK, WSC_Done and the message type -------------------------------------

class ShortMessages : public ::testing::Test {
protected:
    // M1 taken by a registrar without a device password, which answers M2D.
    void SetUp() override {
        // A failed ASSERT in SetUp keeps gtest from running the test body, so the tests can rely
        // on m2dBytes being filled.
        ASSERT_TRUE(reg.Run(STEP_M1).Ok());
        CByteBuffer m2d;
        ASSERT_EQ(reg.proto.BuildMessageM2D(reg.registrar, m2d), RES_SUCCESS);
        m2dBytes = Buf(m2d);
    }
    // Parses a copy of exactly the message's size, so m2dBytes stays unchanged for the next use.
    uint32 TakeM2D(const Bytes& m) {
        Bytes exact(m);
        CByteBuffer in(exact.data(), static_cast<uint32>(exact.size()));
        return reg.proto.ProcessMessageM2D(reg.enrollee, in);
    }
    // Call this after TakeM2D: the enrollee learns the registrar's nonce from M2D, and the WSC_ACK
    // has to carry that nonce for the registrar to accept it.
    Bytes Ack() {
        CByteBuffer out;
        EXPECT_EQ(reg.proto.BuildMessageAck(reg.enrollee, out), RES_SUCCESS);
        return Buf(out);
    }
    uint32 TakeAck(Bytes m) {
        CByteBuffer in(m.data(), static_cast<uint32>(m.size()));
        return reg.proto.ProcessMessageAck(reg.registrar, in);
    }

    // The registrar has an empty password while the enrollee has one, the situation in which M2D
    // is the answer.
    CRegistration reg{false, kPin, ""};
    Bytes m2dBytes;
};

TEST_F(ShortMessages, M2DIsAcknowledged) {
    ASSERT_EQ(TakeM2D(m2dBytes), RES_SUCCESS);
    const DeviceRecord* rr = reg.enrollee.registrarRecord.Get();
    ASSERT_NE(rr, nullptr);
    EXPECT_EQ(0, memcmp(rr->manufacturer, reg.registrarDev.manufacturer, 64));
    EXPECT_EQ(0, memcmp(rr->modelNumber, reg.registrarDev.modelNumber, 32));
    // M2D passes on the registrar's nonce as well as its description. The WSC_ACK built next
    // depends on it.
    EXPECT_EQ(0, memcmp(reg.enrollee.registrarNonce, reg.registrar.registrarNonce, 16));
    EXPECT_EQ(TakeAck(Ack()), RES_SUCCESS);
    // Neither M2D's answer nor the WSC_ACK moves the Authenticator chain of the enrollee.
    EXPECT_EQ(Buf(reg.enrollee.lastSentMessage), reg.sent[STEP_M1]);
    EXPECT_EQ(Buf(reg.registrar.lastRecvMessage), reg.sent[STEP_M1]);
}

TEST_F(ShortMessages, M2DWithoutTypeFlagsIsRefused) {
    // Either mask being zero is enough for a refusal, and its code is the one for a bad version.
    // Each round starts from the untouched M2D, so the two faults do not add up.
    for (uint16 type : {WSC_ID_AUTH_TYPE_FLAGS, WSC_ID_ENCR_TYPE_FLAGS}) {
        Bytes m = m2dBytes;
        EditAttr(m, type, [](Bytes& v) { v = {0, 0}; });
        EXPECT_EQ(TakeM2D(m), RES_PROTO_BAD_VERSION);
    }
    Bytes m = m2dBytes;
    SetType(m, WSC_MSG_M2);
    EXPECT_EQ(TakeM2D(m), RES_PROTO_BAD_MSG_TYPE);
}

TEST_F(ShortMessages, AckIsCheckedAfterItIsRead) {
    ASSERT_EQ(TakeM2D(m2dBytes), RES_SUCCESS);
    const Bytes ack = Ack();
    const struct {
        const char* name;
        std::function<void(Bytes&)> edit;
        uint32 code;
    } cases[] = {
        {"swapped nonces",
         [](Bytes& m) {
             auto a = SplitAttrs(m);
             // Attributes 2 and 3 are the Enrollee Nonce and the Registrar Nonce. Both values are
             // right in themselves, so this shows that each is compared with its own counterpart.
             std::swap(a[2].value, a[3].value);
             m = JoinAttrs(a);
         },
         RES_PROTO_BAD_NONCE},
        {"type of a WSC_NACK", [](Bytes& m) { SetType(m, WSC_MSG_NACK); }, RES_PROTO_BAD_VERSION},
        {"version 0x11", [](Bytes& m) { SetVersion(m, 0x11); }, RES_PROTO_BAD_VERSION},
        {"no Registrar Nonce, wrong type",
         [](Bytes& m) {
             auto a = SplitAttrs(m);
             a.pop_back();
             m = JoinAttrs(a);
             // Two faults at once. The result is the reader's RES_SYSTEM_ERROR and not the code
             // for a wrong type, so the whole message is read before its type is judged.
             SetType(m, WSC_MSG_NACK);
         },
         RES_SYSTEM_ERROR},
        {"short Registrar Nonce",
         [](Bytes& m) { EditAttr(m, WSC_ID_REGISTRAR_NONCE, [](Bytes& v) { v.resize(8); }); },
         RES_PROTO_BAD_NONCE},
        {"attribute after the last",
         [](Bytes& m) {
             // Type 0x1049, length 1 and the value 7. An extra attribute at the end is passed
             // over.
             m.insert(m.end(), {0x10, 0x49, 0, 1, 7});
         },
         RES_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = ack;
        c.edit(m);
        // All cases run against the same registrar session. The last one is accepted after five
        // refusals, so a refused WSC_ACK must not disturb the nonces the session holds.
        EXPECT_EQ(TakeAck(m), c.code);
    }
}

TEST_F(ShortMessages, NackHandsBackItsConfigurationError) {
    ASSERT_EQ(TakeM2D(m2dBytes), RES_SUCCESS);
    CByteBuffer out;
    ASSERT_EQ(reg.proto.BuildMessageNack(reg.enrollee, out, 18), RES_SUCCESS);
    Bytes nack = Buf(out);
    uint16 err = 0;
    {
        Bytes m = nack;
        CByteBuffer in(m.data(), static_cast<uint32>(m.size()));
        EXPECT_EQ(reg.proto.ProcessMessageNack(reg.registrar, in, err), RES_SUCCESS);
        EXPECT_EQ(err, 18);
    }
    // A value of its own, so that the check after the refusal can see that err was not written.
    // The caller may use err only when the result is RES_SUCCESS.
    err = 7;
    Bytes m = nack;
    FlipRegistrarNonce(reg, m);
    CByteBuffer in(m.data(), static_cast<uint32>(m.size()));
    EXPECT_EQ(reg.proto.ProcessMessageNack(reg.registrar, in, err), RES_PROTO_BAD_NONCE);
    EXPECT_EQ(err, 7);
    // WSC_Done of a foreign type.
    CByteBuffer done;
    // This message comes from the same session and its nonces fit, so its type is what the WSC_ACK
    // handler objects to. As in the table above, that gives RES_PROTO_BAD_VERSION.
    ASSERT_EQ(reg.proto.BuildMessageDone(reg.enrollee, done), RES_SUCCESS);
    Bytes d = Buf(done);
    CByteBuffer din(d.data(), static_cast<uint32>(d.size()));
    EXPECT_EQ(reg.proto.ProcessMessageAck(reg.registrar, din), RES_PROTO_BAD_VERSION);
}

TEST(MessageType, IsReadAndTheCursorLeftAtTheStart) {
    CRegistration reg(false, kPin, kPin);
    ASSERT_TRUE(reg.Run(STEP_M3).Ok());
    Bytes m3 = reg.sent[STEP_M3];
    CByteBuffer in(m3.data(), static_cast<uint32>(m3.size()));
    uint32 type = 0;
    EXPECT_EQ(reg.proto.GetMsgType(type, in), RES_SUCCESS);
    // M3 carries the type value 7, not 3. Reading it must not move the cursor, because the handler
    // chosen by the type parses the message again from its start.
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(in.GetPos(), 0u);

    // A message that begins with its Message Type.
    Bytes bad(m3.begin() + 5, m3.end());
    CByteBuffer badIn(bad.data(), static_cast<uint32>(bad.size()));
    // Shows that a failed call leaves type alone. The cursor has to be back at the start in that
    // case too.
    type = 99;
    EXPECT_EQ(reg.proto.GetMsgType(type, badIn), RES_SYSTEM_ERROR);
    EXPECT_EQ(type, 99u);
    EXPECT_EQ(badIn.GetPos(), 0u);
}
