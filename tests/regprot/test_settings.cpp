#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <string>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/Settings.h"
#include "regprot/test_util.h"

using namespace regprot_test;

namespace {
const uint8 kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class Settings : public ::testing::Test {
protected:
    Settings() {
        for (uint8 i = 0; i < 32; i++) m_key[i] = static_cast<uint8>(0x40 + i);
        m_authKey.Append(32, m_key);
        for (uint8 i = 0; i < 16; i++) m_nonce[i] = static_cast<uint8>(0xC0 + i);
    }

    // The body followed by its Key Wrap Authenticator, computed independently.
    Bytes WithKwa(const Bytes& body) const {
        uint8 md[32];
        unsigned int n = 0;
        HMAC(EVP_sha256(), m_key, 32, body.data(), body.size(), md, &n);
        return Cat({body, Attr(WSC_ID_KEY_WRAP_AUTH, Bytes(md, md + 8))});
    }

    template <typename Rec, typename Parse>
    int ParseCode(const Bytes& plain, Parse parse) {
        Bytes copy = plain;
        CByteBuffer b(copy.data(), static_cast<uint32>(copy.size()));
        Rec rec;
        return ThrownInt([&] { parse(rec, b, m_authKey, true); });
    }

    Bytes NonceAttr() const { return Attr(WSC_ID_E_SNONCE2, Bytes(m_nonce, m_nonce + 16)); }

    void FillAp(M8ApSettingsRecord& r) {
        SetAttr(r.ssid, WSC_ID_SSID, "net", 3);
        SetAttr<uint16>(r.authType, WSC_ID_AUTH_TYPE, 0x0020);
        SetAttr<uint16>(r.encrType, WSC_ID_ENCR_TYPE, 0x0008);
        r.networkKeys.emplace_back();
        SetAttr(r.networkKeys.back(), WSC_ID_NW_KEY, "passphrase", 10);
        SetAttr(r.macAddress, WSC_ID_MAC_ADDR, kMac, 6);
    }

    // An M7 of network "net" without keys: the nonce, the first macLength bytes of kMac and
    // the types.
    void FillM7Ap(M7ApSettingsRecord& w, uint16 macLength, uint16 authType, uint16 encrType) {
        SetAttr(w.eSNonce2, WSC_ID_E_SNONCE2, m_nonce, 16);
        SetAttr(w.ssid, WSC_ID_SSID, "net", 3);
        SetAttr(w.macAddress, WSC_ID_MAC_ADDR, kMac, macLength);
        SetAttr<uint16>(w.authType, WSC_ID_AUTH_TYPE, authType);
        SetAttr<uint16>(w.encrType, WSC_ID_ENCR_TYPE, encrType);
    }

    CredentialRecord Credential(const char* ssid) {
        CredentialRecord c;
        SetAttr<uint8>(c.networkIndex, WSC_ID_NW_INDEX, 1);
        SetAttr(c.ssid, WSC_ID_SSID, ssid, static_cast<uint16>(strlen(ssid)));
        SetAttr<uint16>(c.authType, WSC_ID_AUTH_TYPE, 0x0020);
        SetAttr<uint16>(c.encrType, WSC_ID_ENCR_TYPE, 0x0008);
        SetAttr<uint8>(c.networkKeyIndex, WSC_ID_NW_KEY_INDEX, 1);
        SetAttr(c.networkKey, WSC_ID_NW_KEY, "passphrase", 10);
        SetAttr(c.macAddr, WSC_ID_MAC_ADDR, kMac, 6);
        return c;
    }

    uint8 m_key[32];
    uint8 m_nonce[16];
    CByteBuffer m_authKey;
};

Bytes Ap8Body() {
    return Cat({Attr(WSC_ID_SSID, Text("net")), Attr(WSC_ID_AUTH_TYPE, {0x00, 0x20}),
                Attr(WSC_ID_ENCR_TYPE, {0x00, 0x08}), Attr(WSC_ID_NW_KEY, Text("passphrase")),
                Attr(WSC_ID_MAC_ADDR, Bytes(kMac, kMac + 6))});
}
}  // namespace

TEST_F(Settings, M7ApWithIndexesRoundTrip) {
    M7ApSettingsRecord w;
    FillM7Ap(w, 6, 0x0020, 0x0008);
    for (uint8 i = 1; i <= 2; i++) {
        w.networkKeyIndexes.emplace_back();
        SetAttr<uint8>(w.networkKeyIndexes.back(), WSC_ID_NW_KEY_INDEX, i);
        std::string key = "key" + std::to_string(i);
        w.networkKeys.emplace_back();
        SetAttr(w.networkKeys.back(), WSC_ID_NW_KEY, key.data(), 4);
    }
    CByteBuffer b;
    WriteM7ApSettings(w, b, m_authKey);
    EXPECT_EQ(
        Contents(b),
        WithKwa(Cat({NonceAttr(), Attr(WSC_ID_SSID, Text("net")),
                     Attr(WSC_ID_MAC_ADDR, Bytes(kMac, kMac + 6)),
                     Attr(WSC_ID_AUTH_TYPE, {0x00, 0x20}), Attr(WSC_ID_ENCR_TYPE, {0x00, 0x08}),
                     Attr(WSC_ID_NW_KEY_INDEX, {1}), Attr(WSC_ID_NW_KEY, Text("key1")),
                     Attr(WSC_ID_NW_KEY_INDEX, {2}), Attr(WSC_ID_NW_KEY, Text("key2"))})));

    b.RewindToStart();
    M7ApSettingsRecord r;
    ParseM7ApSettings(r, b, m_authKey, true);
    ASSERT_EQ(r.networkKeys.size(), 2u);
    ASSERT_EQ(r.networkKeyIndexes.size(), 2u);
    EXPECT_EQ(r.networkKeyIndexes[1].m_value, 2);
    EXPECT_EQ(Str(r.networkKeys[1]), "key2");
    EXPECT_EQ(Str(r.ssid), "net");
    EXPECT_EQ(r.encrType.m_value, 0x0008);
}

TEST_F(Settings, M7ApOneKeyWithoutIndexAndTheRestSkipped) {
    Bytes plain =
        WithKwa(Cat({NonceAttr(), Attr(WSC_ID_SSID, Text("net")), Attr(WSC_ID_MAC_ADDR, {1}),
                     Attr(WSC_ID_AUTH_TYPE, {0x00, 0x01}), Attr(WSC_ID_ENCR_TYPE, {0x00, 0x01}),
                     Attr(WSC_ID_NW_KEY, Text("k1")), Attr(WSC_ID_NW_KEY_INDEX, {2}),
                     Attr(WSC_ID_NW_KEY, Text("k2"))}));
    CByteBuffer b(plain.data(), static_cast<uint32>(plain.size()));
    M7ApSettingsRecord r;
    ParseM7ApSettings(r, b, m_authKey, true);
    ASSERT_EQ(r.networkKeys.size(), 1u);
    EXPECT_TRUE(r.networkKeyIndexes.empty());
    EXPECT_EQ(Str(r.networkKeys[0]), "k1");

    // One key and no index writes exactly one Network Key.
    M7ApSettingsRecord w;
    FillM7Ap(w, 1, 1, 1);
    w.networkKeys.emplace_back();
    SetAttr(w.networkKeys.back(), WSC_ID_NW_KEY, "k1", 2);
    CByteBuffer out;
    WriteM7ApSettings(w, out, m_authKey);
    Bytes expect =
        WithKwa(Cat({NonceAttr(), Attr(WSC_ID_SSID, Text("net")), Attr(WSC_ID_MAC_ADDR, {0x02}),
                     Attr(WSC_ID_AUTH_TYPE, {0x00, 0x01}), Attr(WSC_ID_ENCR_TYPE, {0x00, 0x01}),
                     Attr(WSC_ID_NW_KEY, Text("k1"))}));
    EXPECT_EQ(Contents(out), expect);
}

TEST_F(Settings, M7StationRoundTrip) {
    M7StaSettingsRecord w;
    SetAttr(w.eSNonce2, WSC_ID_E_SNONCE2, m_nonce, 16);
    CByteBuffer bare;
    AppendM7StaKeyWrapAuth(w, bare, m_authKey);
    EXPECT_EQ(Contents(bare), WithKwa(NonceAttr()));

    SetAttr(w.identityProof, WSC_ID_IDENTITY_PROOF, "proof", 5);
    CByteBuffer b;
    AppendM7StaKeyWrapAuth(w, b, m_authKey);
    b.RewindToStart();
    M7StaSettingsRecord r;
    ParseM7Settings(r, b, m_authKey, true);
    EXPECT_EQ(Str(r.identityProof), "proof");
    EXPECT_EQ(Bytes(r.eSNonce2.m_value, r.eSNonce2.m_value + 16), Bytes(m_nonce, m_nonce + 16));
}

TEST_F(Settings, M8ApLayoutAndNewPassword) {
    M8ApSettingsRecord w;
    FillAp(w);
    CByteBuffer b;
    WriteApSettings(w, b, m_authKey);
    EXPECT_EQ(Contents(b), WithKwa(Ap8Body()));  // SSID first, MAC right before the authenticator

    SetAttr<uint8>(w.networkIndex, WSC_ID_NW_INDEX, 1);
    SetAttr(w.newPassword, WSC_ID_NEW_PWD, "12345670", 8);
    SetAttr<uint16>(w.devicePasswordId, WSC_ID_DEVICE_PWD_ID, 0);
    CByteBuffer full;
    WriteApSettings(w, full, m_authKey);
    EXPECT_EQ(Contents(full), WithKwa(Cat({Attr(WSC_ID_NW_INDEX, {1}), Ap8Body(),
                                           Attr(WSC_ID_NEW_PWD, Text("12345670")),
                                           Attr(WSC_ID_DEVICE_PWD_ID, {0, 0})})));
    full.RewindToStart();
    M8ApSettingsRecord r;
    ParseM8ApSettings(r, full, m_authKey, true);
    EXPECT_EQ(r.networkIndex.m_value, 1);
    EXPECT_EQ(Str(r.newPassword), "12345670");
    EXPECT_EQ(r.devicePasswordId.m_len, 2);
    EXPECT_EQ(Str(r.macAddress), std::string(reinterpret_cast<const char*>(kMac), 6));

    // A New Password without its Device Password ID is not written.
    w.devicePasswordId = TlvAttr<uint16>();
    CByteBuffer bad;
    EXPECT_EQ(ThrownInt([&] { WriteApSettings(w, bad, m_authKey); }), RES_INVALID_PARAM);
}

TEST_F(Settings, CredentialListsWithOneAndSeveralKeys) {
    for (int count : {1, 2}) {
        CredentialListRecord w;
        w.credentials.push_back(Credential("first"));
        if (count == 2) w.credentials.push_back(Credential("second"));
        CByteBuffer b;
        WriteCredentialList(w, b, m_authKey);
        b.RewindToStart();
        CredentialListRecord r;
        ParseM8Credentials(r, b, m_authKey, true);
        ASSERT_EQ(r.credentials.size(), static_cast<size_t>(count));
        EXPECT_EQ(Str(r.credentials[0].ssid), "first");
        if (count == 2) {
            EXPECT_EQ(Str(r.credentials[1].ssid), "second");
        }
        EXPECT_EQ(Str(r.credentials[0].networkKey), "passphrase");
        EXPECT_EQ(r.credentials[0].header.location, nullptr);
        EXPECT_EQ(r.credentials[0].networkKey.m_pos, nullptr);
    }

    // A Credential without Network Key Index is read as index 1.
    Bytes cred =
        Attr(WSC_ID_CREDENTIAL,
             Cat({Attr(WSC_ID_NW_INDEX, {1}), Attr(WSC_ID_SSID, Text("s")),
                  Attr(WSC_ID_AUTH_TYPE, {0, 0x20}), Attr(WSC_ID_ENCR_TYPE, {0, 8}),
                  Attr(WSC_ID_NW_KEY, Text("k")), Attr(WSC_ID_MAC_ADDR, {1, 2, 3, 4, 5, 6})}));
    Bytes plain = WithKwa(cred);
    CByteBuffer b(plain.data(), static_cast<uint32>(plain.size()));
    CredentialListRecord r;
    ParseM8Credentials(r, b, m_authKey, true);
    ASSERT_EQ(r.credentials.size(), 1u);
    EXPECT_EQ(r.credentials[0].networkKeyIndex.m_value, 1);

    CredentialListRecord empty;
    CByteBuffer out;
    EXPECT_EQ(ThrownInt([&] { WriteCredentialList(empty, out, m_authKey); }),
              RES_PROTO_MISSING_DATA);
    EXPECT_EQ(ThrownInt([&] { WriteUfdSettings(empty, out); }), RES_PROTO_MISSING_DATA);
}

TEST_F(Settings, NonceSettingsRoundTrip) {
    NonceSettingsRecord w;
    SetAttr(w.nonce, WSC_ID_R_SNONCE1, m_nonce, 16);
    CByteBuffer b;
    AppendKeyWrapAuth(w.nonce, b, m_authKey);
    EXPECT_EQ(Contents(b), WithKwa(Attr(WSC_ID_R_SNONCE1, Bytes(m_nonce, m_nonce + 16))));
    b.RewindToStart();
    NonceSettingsRecord r;
    ParseNonceSettings(r.nonce, WSC_ID_R_SNONCE1, b, m_authKey);
    EXPECT_EQ(Bytes(r.nonce.m_value, r.nonce.m_value + 16), Bytes(m_nonce, m_nonce + 16));

    // Another nonce type, or a short nonce, is refused.
    b.RewindToStart();
    EXPECT_EQ(ThrownText([&] { ParseNonceSettings(r.nonce, WSC_ID_R_SNONCE2, b, m_authKey); }),
              "unexpected type");
    Bytes shortNonce = WithKwa(Attr(WSC_ID_R_SNONCE1, Bytes(m_nonce, m_nonce + 15)));
    CByteBuffer s(shortNonce.data(), static_cast<uint32>(shortNonce.size()));
    EXPECT_EQ(ThrownText([&] { ParseNonceSettings(r.nonce, WSC_ID_R_SNONCE1, s, m_authKey); }),
              "length field too small");
}

TEST_F(Settings, AuthenticatorChecks) {
    auto parseAp = [](M8ApSettingsRecord& r, CByteBuffer& b, CByteBuffer& k, bool c) {
        ParseM8ApSettings(r, b, k, c);
    };
    Bytes good = WithKwa(Ap8Body());
    EXPECT_EQ(ParseCode<M8ApSettingsRecord>(good, parseAp), 0);

    Bytes flipped = good;
    flipped[6] ^= 0x01;  // inside the SSID
    Bytes kwaFlipped = good;
    kwaFlipped.back() ^= 0x80;
    Bytes missing = Ap8Body();
    Bytes shortKwa = Cat({Ap8Body(), Attr(WSC_ID_KEY_WRAP_AUTH, {1, 2, 3, 4})});
    // An unknown attribute before the authenticator is passed over and covered by it.
    Bytes unknown = WithKwa(Cat({Ap8Body(), Attr(WSC_ID_PERM_CFG_METHODS, {0, 0x84})}));
    // An attribute that claims more bytes than the plaintext holds.
    Bytes overrun = Cat({Ap8Body(), Bytes{0x10, 0xFF, 0x01, 0x00, 0, 0}});
    struct {
        const char* name;
        const Bytes& plain;
        int code;
    } cases[] = {{"flipped", flipped, RES_PROTO_BAD_AUTHENTICATOR},
                 {"kwa flipped", kwaFlipped, RES_PROTO_BAD_AUTHENTICATOR},
                 {"missing", missing, RES_PROTO_MISSING_DATA},
                 {"short", shortKwa, RES_PROTO_BAD_AUTHENTICATOR},
                 {"unknown", unknown, 0},
                 {"overrun", overrun, RES_PROTO_MISSING_DATA}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseCode<M8ApSettingsRecord>(c.plain, parseAp), c.code) << c.name;

    CByteBuffer otherKey;
    otherKey.Append(32, good.data());
    Bytes copy = good;
    CByteBuffer b(copy.data(), static_cast<uint32>(copy.size()));
    M8ApSettingsRecord r;
    EXPECT_EQ(ThrownInt([&] { ParseM8ApSettings(r, b, otherKey, true); }),
              RES_PROTO_BAD_AUTHENTICATOR);
}

// What lies in the buffer's memory past the plaintext is never read as plaintext.
TEST_F(Settings, MissingAuthenticatorWithStaleBytesBeyondTheData) {
    M8ApSettingsRecord w;
    FillAp(w);
    CByteBuffer b;
    WriteApSettings(w, b, m_authKey);  // body, then the authenticator
    uint32 bodyLen = b.GetLength() - 12;
    b.Reset();
    Bytes body = Ap8Body();
    b.Append(bodyLen, body.data());  // the old authenticator bytes stay in memory after it
    b.RewindToStart();
    M8ApSettingsRecord r;
    EXPECT_EQ(ThrownInt([&] { ParseM8ApSettings(r, b, m_authKey, true); }), RES_PROTO_MISSING_DATA);
}

TEST_F(Settings, ParsedRecordOutlivesThePlaintext) {
    M7ApSettingsRecord r;
    Bytes kwa;
    {
        auto plain = std::make_unique<Bytes>(
            WithKwa(Cat({NonceAttr(), Attr(WSC_ID_SSID, Text("net")), Attr(WSC_ID_MAC_ADDR, {1, 2}),
                         Attr(WSC_ID_AUTH_TYPE, {0x00, 0x20}), Attr(WSC_ID_ENCR_TYPE, {0x00, 0x08}),
                         Attr(WSC_ID_NW_KEY, Text("k1"))})));
        kwa.assign(plain->end() - 8, plain->end());
        CByteBuffer b(plain->data(), static_cast<uint32>(plain->size()));
        ParseM7ApSettings(r, b, m_authKey, true);
        memset(plain->data(), 0xEE, plain->size());
    }
    EXPECT_EQ(Bytes(r.eSNonce2.m_value, r.eSNonce2.m_value + 16), Bytes(m_nonce, m_nonce + 16));
    EXPECT_EQ(Str(r.ssid), "net");
    EXPECT_EQ(Str(r.networkKeys[0]), "k1");
    ASSERT_EQ(r.keyWrapAuth.m_len, 8);
    EXPECT_EQ(Bytes(r.keyWrapAuth.m_value, r.keyWrapAuth.m_value + 8), kwa);
    // Nothing is left pointing into the freed plaintext.
    for (const TlvBase* m :
         {static_cast<const TlvBase*>(&r.eSNonce2), static_cast<const TlvBase*>(&r.ssid),
          static_cast<const TlvBase*>(&r.authType), static_cast<const TlvBase*>(&r.networkKeys[0]),
          static_cast<const TlvBase*>(&r.keyWrapAuth)})
        EXPECT_EQ(m->m_pos, nullptr);
}

TEST_F(Settings, OrderAndWriteFailures) {
    Bytes swapped =
        WithKwa(Cat({Attr(WSC_ID_SSID, Text("net")), NonceAttr(), Attr(WSC_ID_MAC_ADDR, {1}),
                     Attr(WSC_ID_AUTH_TYPE, {0, 1}), Attr(WSC_ID_ENCR_TYPE, {0, 1})}));
    Bytes copy = swapped;
    CByteBuffer b(copy.data(), static_cast<uint32>(copy.size()));
    M7ApSettingsRecord r;
    EXPECT_EQ(ThrownText([&] { ParseM7ApSettings(r, b, m_authKey, true); }), "unexpected type");

    M8ApSettingsRecord noKey;
    FillAp(noKey);
    noKey.networkKeys.clear();
    CByteBuffer out;
    EXPECT_EQ(ThrownInt([&] { WriteApSettings(noKey, out, m_authKey); }), RES_OUT_OF_MEMORY);

    M8ApSettingsRecord fewKeys;
    FillAp(fewKeys);
    for (uint8 i = 1; i <= 2; i++) {
        fewKeys.networkKeyIndexes.emplace_back();
        SetAttr<uint8>(fewKeys.networkKeyIndexes.back(), WSC_ID_NW_KEY_INDEX, i);
    }
    CByteBuffer out2;
    EXPECT_EQ(ThrownInt([&] { WriteApSettings(fewKeys, out2, m_authKey); }), RES_OUT_OF_MEMORY);
}

TEST_F(Settings, UfdSettingsCarryZeroMac) {
    CredentialListRecord w;
    w.credentials.push_back(Credential("first"));
    w.credentials.push_back(Credential("second"));
    SetAttr(w.newPassword, WSC_ID_NEW_PWD, "12345670", 8);
    CByteBuffer b;
    WriteUfdSettings(w, b);
    Bytes zeroMac = Attr(WSC_ID_MAC_ADDR, Bytes(6, 0));
    EXPECT_EQ(zeroMac, Hex("1020000600 0000000000"));
    CredentialRecord expect1 = Credential("first"), expect2 = Credential("second");
    SetAttr(expect1.macAddr, WSC_ID_MAC_ADDR, Bytes(6, 0).data(), 6);
    SetAttr(expect2.macAddr, WSC_ID_MAC_ADDR, Bytes(6, 0).data(), 6);
    CByteBuffer e;
    WriteCredentialTlv(expect1, e);
    WriteCredentialTlv(expect2, e);
    EXPECT_EQ(Contents(b), Contents(e));  // credentials only: no password, no authenticator
    EXPECT_EQ(Str(w.credentials[0].macAddr), std::string(reinterpret_cast<const char*>(kMac), 6));
}
