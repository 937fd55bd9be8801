/*
 * Checks the TLV readers and writers of the record types against bytes laid out by hand. A test
 * builds its input with Attr and Cat, or writes a record into a CByteBuffer and rewinds it, then
 * parses and compares the fields and often the cursor, because the cursor decides where the next
 * attribute is read. Refusals are seen through ThrownText for failures thrown as text and
 * ThrownInt for those thrown as a result code. A parsed record can point into the bytes it was
 * read from, so those bytes have to outlive it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inc/WscTlvTypes.h"
#include "regprot/Records.h"
#include "regprot/test_util.h"
#include "support/Credential.h"

using namespace regprot_test;

namespace {
CredentialRecord FullCredential() {
    const uint8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The leading :: reaches the helper of the same name outside this unnamed namespace. An
    // unqualified call would find this function, which takes no arguments, and not compile.
    return ::FullCredential("home", 2, "secretkey", mac);
}

// The attributes a Credential starts with: index, SSID "ab", WPA2-PSK, AES.
Bytes CredentialHead() {
    // The Network Key Index, Network Key and MAC Address are left to the caller: the tests below
    // append all three, leave the index out, or end the Credential here.
    return Cat({Attr(WSC_ID_NW_INDEX, {1}), Attr(WSC_ID_SSID, {'a', 'b'}),
                Attr(WSC_ID_AUTH_TYPE, {0x00, 0x20}), Attr(WSC_ID_ENCR_TYPE, {0x00, 0x08})});
}
}  // namespace

TEST(Records, EncrSettingsSmallestLength) {
    // One byte below the minimum of 32, which is 16 bytes of IV and 16 of data. The Version
    // attribute adds 5 more bytes, so a read of 32 would not run out of buffer: the refusal has to
    // come from the length field.
    Bytes tooShort =
        Cat({Attr(WSC_ID_ENCR_SETTINGS, Bytes(31, 0xAA)), Attr(WSC_ID_VERSION, {0x10})});
    CByteBuffer a(tooShort.data(), static_cast<uint32>(tooShort.size()));
    EncrSettingsRecord r;
    EXPECT_EQ(ThrownText([&] { ParseEncrSettingsTlv(r, a); }), "length field too small");

    Bytes value(32);
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<uint8>(i);
    Bytes ok = Cat({Attr(WSC_ID_ENCR_SETTINGS, value), Attr(WSC_ID_VERSION, {0x10})});
    CByteBuffer b(ok.data(), static_cast<uint32>(ok.size()));
    ParseEncrSettingsTlv(r, b);
    // The record points into ok itself: the IV begins after the 4-byte header, the data 16 bytes
    // later at 20, and 32 - 16 = 16 bytes of data remain. The cursor stops at 4 + 32 = 36, just
    // before the Version attribute.
    EXPECT_EQ(r.iv, ok.data() + 4);
    EXPECT_EQ(r.data, ok.data() + 20);
    EXPECT_EQ(r.dataLength, 16);
    EXPECT_EQ(b.GetPos(), 36u);

    CByteBuffer out;
    WriteEncrSettingsTlv(r, out);
    EXPECT_EQ(Contents(out), Attr(WSC_ID_ENCR_SETTINGS, value));
}

TEST(Records, OobDevPwdEmptyPasswordWritesButIsNotRead) {
    uint8 hash[20];
    for (int i = 0; i < 20; i++) hash[i] = static_cast<uint8>(0xA0 + i);
    OobDevPwdRecord w;
    w.publicKeyHash = hash;
    w.devPwdId = 0x1234;
    CByteBuffer empty;
    WriteOobDevPwdTlv(w, empty);
    // 4 header bytes + 20 of hash + 2 of password ID = 26. The length field does not count the
    // header, hence 22 in its low byte.
    ASSERT_EQ(empty.GetLength(), 26u);
    EXPECT_EQ(Contents(empty)[3], 22);
    uint8 version = 0x10;
    TlvAttr<uint8>(WSC_ID_VERSION, empty, &version);  // as in a drive file, more follows
    empty.RewindToStart();
    OobDevPwdRecord r;
    EXPECT_EQ(ThrownText([&] { ParseOobDevPwdTlv(r, empty); }), "length field too small");

    const uint8 pwd[] = {'1', '2', '3', '4', '5', '6', '7', '0'};
    w.devPwd = pwd;
    // With 8 password bytes the length field becomes 30, and the reader gets the password's size
    // back as 30 - 22 = 8.
    w.pwdLength = sizeof pwd;
    CByteBuffer full;
    WriteOobDevPwdTlv(w, full);
    full.RewindToStart();
    ParseOobDevPwdTlv(r, full);
    EXPECT_EQ(0, memcmp(r.publicKeyHash, hash, 20));
    EXPECT_EQ(r.devPwdId, 0x1234);
    ASSERT_EQ(r.pwdLength, sizeof pwd);
    EXPECT_EQ(0, memcmp(r.devPwd, pwd, sizeof pwd));
    EXPECT_EQ(full.GetPos(), full.GetLength());
}

TEST(Records, PrimaryDevTypeBytesAndLongerAttribute) {
    PrimaryDevTypeRecord w;
    w.category = 6;
    w.oui = 0x0050F204;
    w.subCategory = 1;
    CByteBuffer b;
    WritePrimaryDevTypeTlv(w, b);
    EXPECT_EQ(Contents(b),
              (Bytes{0x10, 0x54, 0x00, 0x08, 0x00, 0x06, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01}));

    // Two extra bytes that look like an attribute start must not be parsed as one.
    Bytes longer = Cat({Attr(WSC_ID_PRIM_DEV_TYPE, {0, 6, 0, 0x50, 0xF2, 4, 0, 1, 0x10, 0x4A}),
                        Attr(WSC_ID_VERSION, {0x10})});
    CByteBuffer in(longer.data(), static_cast<uint32>(longer.size()));
    PrimaryDevTypeRecord r;
    ParsePrimaryDevTypeTlv(r, in);
    EXPECT_EQ(r.category, 6);
    EXPECT_EQ(r.oui, 0x0050F204u);
    EXPECT_EQ(r.subCategory, 1);
    // The cursor moves by the attribute's stated length, 4 + 10 = 14, and not by the 8 bytes the
    // fields use. Stopping at 12 would make the two extra bytes the next type.
    EXPECT_EQ(in.GetPos(), 14u);
    EXPECT_EQ(in.PeekType(), WSC_ID_VERSION);
}

TEST(Records, CredentialRoundTrip) {
    CredentialRecord c = FullCredential();
    SetAttr(c.eapIdentity, WSC_ID_EAP_IDENTITY, "id", 2);
    SetAttr<uint32>(c.keyLifetime, WSC_ID_KEY_LIFETIME, 3600);
    SetAttr<bool>(c.keyProvidedAuto, WSC_ID_KEY_PROVIDED_AUTO, true);  // never written
    CByteBuffer b;
    WriteCredentialTlv(c, b);
    Bytes expect =
        Attr(WSC_ID_CREDENTIAL,
             Cat({Attr(WSC_ID_NW_INDEX, {1}), Attr(WSC_ID_SSID, {'h', 'o', 'm', 'e'}),
                  Attr(WSC_ID_AUTH_TYPE, {0x00, 0x20}), Attr(WSC_ID_ENCR_TYPE, {0x00, 0x08}),
                  Attr(WSC_ID_NW_KEY_INDEX, {2}), Attr(WSC_ID_NW_KEY, Text("secretkey")),
                  Attr(WSC_ID_MAC_ADDR, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),
                  Attr(WSC_ID_EAP_IDENTITY, {'i', 'd'}),
                  Attr(WSC_ID_KEY_LIFETIME, {0, 0, 0x0E, 0x10})}));
    EXPECT_EQ(Contents(b), expect);

    b.RewindToStart();
    CredentialRecord r;
    // The last argument true makes the record own its network key, as m_owns shows below; the next
    // test passes false and finds m_owns false.
    ParseCredentialTlv(r, b, true);
    EXPECT_EQ(b.GetPos(), b.GetLength());
    EXPECT_EQ(r.networkKeyIndex.m_value, 2);
    EXPECT_EQ(Str(r.networkKey), "secretkey");
    EXPECT_TRUE(r.networkKey.m_owns);
    EXPECT_EQ(r.keyLifetime.m_value, 3600u);
    EXPECT_EQ(Str(r.eapIdentity), "id");
    EXPECT_EQ(r.keyProvidedAuto.m_len, 0);
}

TEST(Records, CredentialWithoutKeyIndexReadsIndexOne) {
    Bytes cred = Attr(WSC_ID_CREDENTIAL, Cat({CredentialHead(), Attr(WSC_ID_NW_KEY, Text("k1")),
                                              Attr(WSC_ID_MAC_ADDR, {1, 2, 3, 4, 5, 6})}));
    CByteBuffer b(cred.data(), static_cast<uint32>(cred.size()));
    CredentialRecord r;
    ParseCredentialTlv(r, b, false);
    // The missing index is filled in as a whole attribute, with type, length and value, so code
    // that tests m_len sees it as present.
    EXPECT_EQ(r.networkKeyIndex.m_type, WSC_ID_NW_KEY_INDEX);
    EXPECT_EQ(r.networkKeyIndex.m_len, 1);
    EXPECT_EQ(r.networkKeyIndex.m_value, 1);
    EXPECT_EQ(Str(r.networkKey), "k1");
    EXPECT_FALSE(r.networkKey.m_owns);
    EXPECT_EQ(b.GetPos(), b.GetLength());
}

TEST(Records, CredentialEndingAtEncryptionTypeAndFollowedByAnother) {
    Bytes first = Attr(WSC_ID_CREDENTIAL, CredentialHead());
    Bytes second =
        Attr(WSC_ID_CREDENTIAL, Cat({CredentialHead(), Attr(WSC_ID_NW_KEY_INDEX, {1}),
                                     Attr(WSC_ID_NW_KEY, Text("k2")), Attr(WSC_ID_MAC_ADDR, {9})}));
    Bytes both = Cat({first, second});
    CByteBuffer b(both.data(), static_cast<uint32>(both.size()));
    CredentialRecord r1, r2;
    ParseCredentialTlv(r1, b, true);
    // Nothing follows the Encryption Type, so not even the default index of 1 is filled in, unlike
    // in the test above. The cursor stops at the first Credential's end, 4 + 23 = 27, and the
    // second one's header is not taken as more of its contents.
    EXPECT_EQ(r1.networkKeyIndex.m_len, 0);
    EXPECT_EQ(r1.networkKey.m_len, 0);
    EXPECT_EQ(r1.macAddr.m_len, 0);
    EXPECT_EQ(b.GetPos(), first.size());
    ParseCredentialTlv(r2, b, true);
    EXPECT_EQ(Str(r2.networkKey), "k2");
    EXPECT_EQ(b.GetPos(), both.size());
}

TEST(Records, CredentialUnknownAttributesPassedOverAndContentsBounded) {
    // An unknown attribute, then a Key Lifetime inside the Credential.
    Bytes inner = Cat({CredentialHead(), Attr(WSC_ID_NW_KEY, Text("k")), Attr(WSC_ID_MAC_ADDR, {}),
                       Attr(0x10FF, {7, 7}), Attr(WSC_ID_KEY_LIFETIME, {0, 0, 0, 5})});
    Bytes cred = Attr(WSC_ID_CREDENTIAL, inner);
    CByteBuffer b(cred.data(), static_cast<uint32>(cred.size()));
    CredentialRecord r;
    ParseCredentialTlv(r, b, true);
    EXPECT_EQ(r.keyLifetime.m_value, 5u);

    // A contained attribute that runs past the Credential's own length is refused even
    // though the bytes follow in the buffer.
    Bytes cut =
        Attr(WSC_ID_CREDENTIAL, Cat({Attr(WSC_ID_NW_INDEX, {1}), Attr(WSC_ID_SSID, {'a'})}));
    // Byte 3 is the low byte of the length, which drops from 10 to 9. The buffer still holds all
    // 14 bytes, so a reader bounded by the buffer alone would accept the SSID.
    cut[3] -= 1;  // the SSID now ends one byte after the Credential
    CByteBuffer c(cut.data(), static_cast<uint32>(cut.size()));
    CredentialRecord r2;
    EXPECT_EQ(ThrownText([&] { ParseCredentialTlv(r2, c, true); }), "buffer overflow error");
    EXPECT_EQ(c.GetPos(), 0u);  // nothing taken from a Credential that did not parse
    CTlvView v(cut.data(), static_cast<uint32>(cut.size()));
    EXPECT_EQ(ThrownText([&] { ParseCredentialTlv(r2, v, true); }), "buffer overflow error");
    EXPECT_EQ(v.Data(), cut.data());
}

TEST(Records, CredentialWriteRefusesEmptyMandatoryMember) {
    CredentialRecord c = FullCredential();
    SetAttr(c.ssid, WSC_ID_SSID, nullptr, 0);
    CByteBuffer b;
    // The refusal comes as a result code, not as text, and the output stays empty: no Credential
    // header is left behind for a record that cannot be written.
    EXPECT_EQ(ThrownInt([&] { WriteCredentialTlv(c, b); }), RES_INVALID_PARAM);
    EXPECT_EQ(b.GetLength(), 0u);
}

// An open network's Credential: its Network Key is written with length 0 and read back empty.
TEST(Records, CredentialOfAnOpenNetworkHasAnEmptyKey) {
    CredentialRecord c = FullCredential();
    SetAttr<uint16>(c.authType, WSC_ID_AUTH_TYPE, 0x0001);
    SetAttr<uint16>(c.encrType, WSC_ID_ENCR_TYPE, 0x0001);
    SetAttr(c.networkKey, WSC_ID_NW_KEY, nullptr, 0);
    CByteBuffer b;
    WriteCredentialTlv(c, b);
    // Type and a zero length, with no value. The empty key has to be present as an attribute,
    // whereas an empty SSID is refused in the test above.
    const Bytes emptyKey = {0x10, 0x27, 0x00, 0x00};
    Bytes written(b.GetBuf(), b.GetBuf() + b.GetLength());
    EXPECT_NE(std::search(written.begin(), written.end(), emptyKey.begin(), emptyKey.end()),
              written.end());
    b.RewindToStart();
    CredentialRecord r;
    ParseCredentialTlv(r, b, true);
    EXPECT_EQ(r.networkKey.m_len, 0u);
    EXPECT_EQ(r.authType.m_value, 0x0001);
    EXPECT_EQ(b.GetPos(), b.GetLength());
}

// Every integer inside a Credential is exactly its width: a longer or shorter one is refused,
// not read from its first bytes.
TEST(Records, CredentialIntegersAreExactlyTheirWidth) {
    struct Case {
        const char* name;
        uint16 type;
        Bytes value;
    } cases[] = {
        {"Network Index of 2 bytes", WSC_ID_NW_INDEX, {0, 1}},
        {"Authentication Type of 4 bytes", WSC_ID_AUTH_TYPE, {0, 0, 0, 0x20}},
        {"Encryption Type of 3 bytes", WSC_ID_ENCR_TYPE, {0, 0, 8}},
        {"Network Key Index of 2 bytes", WSC_ID_NW_KEY_INDEX, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> parts = {Attr(WSC_ID_NW_INDEX, {1}),
                                    Attr(WSC_ID_SSID, {'n'}),
                                    Attr(WSC_ID_AUTH_TYPE, {0, 0x20}),
                                    Attr(WSC_ID_ENCR_TYPE, {0, 8}),
                                    Attr(WSC_ID_NW_KEY_INDEX, {1}),
                                    Attr(WSC_ID_NW_KEY, {'k'}),
                                    Attr(WSC_ID_MAC_ADDR, {2, 0, 0, 0, 0, 1})};
        // Swaps the altered attribute in at its usual place, found by its big-endian type. The
        // rest stays valid, so the wrong width is the one thing that can cause a refusal.
        for (Bytes& p : parts)
            if (((p[0] << 8) | p[1]) == c.type) p = Attr(c.type, c.value);
        Bytes body;
        for (const Bytes& p : parts) body.insert(body.end(), p.begin(), p.end());
        Bytes cred = Attr(WSC_ID_CREDENTIAL, body);
        CByteBuffer b(cred.data(), static_cast<uint32>(cred.size()));
        CredentialRecord r;
        // An empty text means nothing was thrown. Which text is thrown is left open here.
        EXPECT_FALSE(ThrownText([&] { ParseCredentialTlv(r, b, true); }).empty()) << c.name;
    }
}
