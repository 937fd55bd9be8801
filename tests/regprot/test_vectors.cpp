// A whole registration against known answers from outside this code: registration_vectors.py
// computed every key, hash, message and settings plaintext from the protocol's definitions
// with fixed private values, nonces, IVs and PIN; here the protocol object runs the same
// registration and must arrive at the same bytes. A mistake that both sides of an in-memory
// exchange share (the public keys swapped in the hashes, a padded shared secret, a wrong
// field order) agrees with itself, never with the vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "RegHarness.h"
#include "inc/WscTlvTypes.h"
#include "support/Hex.h"
#include "test_util.h"

using namespace regtest;

namespace {

std::string ToHex(const uint8* p, size_t n) {
    return LowerHex(p, n);
}
std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}
std::string ToHex(const CByteBuffer& b) {
    return ToHex(b.GetBuf(), b.GetLength());
}
template <typename T>
std::string AttrHex(const TlvAttr<T>& a) {
    return a.m_value ? ToHex(reinterpret_cast<const uint8*>(a.m_value), a.m_len) : "";
}

// "name hex" lines of the committed vectors file.
std::map<std::string, std::string> LoadVectors() {
    std::map<std::string, std::string> v;
    std::ifstream f(REGISTRATION_VECTORS);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string name, hex;
        if (s >> name >> hex) v[name] = hex;
    }
    return v;
}

// The random generator hands out exactly the nonces and IV queued for the message being built;
// a draw beyond them fails the build.
std::deque<uint8> g_draws;
int QueuedRandom(uint8* out, int n) {
    if (n < 0 || g_draws.size() < static_cast<size_t>(n)) return 0;
    for (int i = 0; i < n; i++) {
        out[i] = g_draws.front();
        g_draws.pop_front();
    }
    return 1;
}

struct Scenario {
    const char* name;
    bool ap;  // the enrollee is an unconfigured access point
};

class RegistrationVectors : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        vec = LoadVectors();
        ASSERT_FALSE(vec.empty()) << "no vectors in " << REGISTRATION_VECTORS;
        CRegProt::SetRandomSource(&QueuedRandom);
    }
    void TearDown() override {
        CRegProt::SetRandomSource(nullptr);
        g_draws.clear();
    }
    std::string V(const std::string& name) {
        const std::string key = std::string(GetParam().name) + "." + name;
        auto it = vec.find(key);
        if (it == vec.end()) it = vec.find("input." + name);
        EXPECT_NE(it, vec.end()) << key;
        return it == vec.end() ? "" : it->second;
    }
    Bytes In(const std::string& name) { return regprot_test::Hex(V(name)); }

    std::map<std::string, std::string> vec;
};

// What each build draws, in the order the protocol draws it.
const std::map<Step, std::vector<const char*>> kDraws = {
    {STEP_M1, {"n1"}},           {STEP_M2, {"n2"}},
    {STEP_M3, {"e_s1", "e_s2"}}, {STEP_M4, {"r_s1", "r_s2", "iv_m4"}},
    {STEP_M5, {"iv_m5"}},        {STEP_M6, {"iv_m6"}},
    {STEP_M7, {"iv_m7"}},        {STEP_M8, {"iv_m8"}},
};

TEST_P(RegistrationVectors, EveryValueOfTheRegistrationIsTheKnownAnswer) {
    const bool ap = GetParam().ap;
    const Bytes pin = In("pin");
    CRegistration reg(ap, std::string(pin.begin(), pin.end()), std::string(pin.begin(), pin.end()));

    // The key pairs from the fixed private values.
    const Bytes a = In("enrollee_private");
    const Bytes b = In("registrar_private");
    DhKeyPtr ea;
    DhKeyPtr rb;
    CByteBuffer pke;
    CByteBuffer pkr;
    ASSERT_EQ(CRegProt::MakeDhKeyPairFromPrivate(a.data(), static_cast<uint32>(a.size()), ea, pke),
              RES_SUCCESS);
    ASSERT_EQ(CRegProt::MakeDhKeyPairFromPrivate(b.data(), static_cast<uint32>(b.size()), rb, pkr),
              RES_SUCCESS);
    EXPECT_EQ(ToHex(pke), V("pke"));
    EXPECT_EQ(ToHex(pkr), V("pkr"));
    reg.enrollee.dhKeyPair.Lend(ea.get());
    reg.registrar.dhKeyPair.Lend(rb.get());

    const Step last = ap ? STEP_ACK : STEP_DONE;
    static const char* const kNames[STEP_COUNT] = {"m1", "m2", "m3", "m4",   "m5",
                                                   "m6", "m7", "m8", "done", "ack"};
    for (int s = STEP_M1; s <= last; s++) {
        const Step step = static_cast<Step>(s);
        SCOPED_TRACE(StepName(step));
        g_draws.clear();
        auto d = kDraws.find(step);
        if (d != kDraws.end())
            for (const char* name : d->second) {
                const Bytes x = In(name);
                g_draws.insert(g_draws.end(), x.begin(), x.end());
            }
        Result r = reg.RunStep(step);
        ASSERT_TRUE(r.Ok()) << std::hex << "0x" << r.code << (r.inBuild ? " building" : "");
        EXPECT_TRUE(g_draws.empty()) << "drew fewer random bytes than its nonces and IV";
        // The whole message: every attribute, the ciphertext under the fixed IV and the
        // Authenticator over the previous message and this one.
        EXPECT_EQ(ToHex(reg.sent[step]), V(kNames[step]));
        if (step >= STEP_M2 && step <= STEP_M8) {
            const Bytes& m = reg.sent[step];
            ASSERT_GE(m.size(), 12u);
            EXPECT_EQ(ToHex(m.data() + m.size() - 8, 8),
                      V(std::string(kNames[step]) + ".authenticator"));
        }
        // The plaintext of the Encrypted Settings under the expected KeyWrapKey, which ends
        // in the Key Wrap Authenticator.
        if (step >= STEP_M4 && step <= STEP_M8) {
            std::vector<Attr> attrs = SplitAttrs(reg.sent[step]);
            int at = FindAttr(attrs, WSC_ID_ENCR_SETTINGS);
            ASSERT_GE(at, 0);
            Bytes& es = attrs[static_cast<size_t>(at)].value;
            ASSERT_GT(es.size(), 16u);
            Bytes kwkBytes = In("key_wrap_key");
            CByteBuffer iv(es.data(), 16);
            CByteBuffer cipher(es.data() + 16, static_cast<uint32>(es.size() - 16));
            CByteBuffer kwk(kwkBytes.data(), static_cast<uint32>(kwkBytes.size()));
            CByteBuffer plain;
            ASSERT_EQ(
                regprot_test::ThrownInt([&] { CRegProt::AesCbcDecrypt(cipher, iv, kwk, plain); }),
                0)
                << "no plaintext under the expected KeyWrapKey";
            EXPECT_EQ(ToHex(plain), V(std::string(kNames[step]) + ".plaintext"));
            ASSERT_GE(plain.GetLength(), 8u);
            EXPECT_EQ(ToHex(plain.GetBuf() + plain.GetLength() - 8, 8),
                      V(std::string(kNames[step]) + ".kwa"));
        }
    }

    // The derived keys, as both sides hold them.
    for (RegSession* s : {&reg.enrollee, &reg.registrar}) {
        SCOPED_TRACE(s == &reg.enrollee ? "enrollee" : "registrar");
        EXPECT_EQ(ToHex(s->authKey), V("auth_key"));
        EXPECT_EQ(ToHex(s->keyWrapKey), V("key_wrap_key"));
        EXPECT_EQ(ToHex(s->emsk), V("emsk"));
        EXPECT_EQ(ToHex(s->psk1, 16), V("psk1"));
        EXPECT_EQ(ToHex(s->psk2, 16), V("psk2"));
        EXPECT_EQ(ToHex(s->eHash1, 32), V("e_hash1"));
        EXPECT_EQ(ToHex(s->eHash2, 32), V("e_hash2"));
        EXPECT_EQ(ToHex(s->rHash1, 32), V("r_hash1"));
        EXPECT_EQ(ToHex(s->rHash2, 32), V("r_hash2"));
    }

    // The steps of the derivation that no session keeps: the shared secret as the library
    // hands it out (without its leading zero byte), DHKey over it as 192 bytes, KDK and the
    // 80 bytes of key material.
    DhKeyPtr peer;
    const Bytes pkrBytes = In("pkr");
    CRegProt::MakeDhPeerKey(pkrBytes.data(), static_cast<uint32>(pkrBytes.size()), peer);
    CByteBuffer secret;
    CRegProt::DhSharedSecret(ea.get(), peer.get(), secret);
    EXPECT_EQ(ToHex(secret), V("dh_secret"));
    ASSERT_LE(secret.GetLength(), static_cast<uint32>(WSC_PUBKEY_LEN));
    uint8 padded[WSC_PUBKEY_LEN] = {};
    std::memcpy(padded + WSC_PUBKEY_LEN - secret.GetLength(), secret.GetBuf(), secret.GetLength());
    CByteBuffer paddedBuf(padded, sizeof padded);
    CByteBuffer dhKey;
    CRegProt::Sha256Digest(paddedBuf, dhKey);
    EXPECT_EQ(ToHex(dhKey), V("dh_key"));
    const Bytes n1 = In("n1");
    const Bytes n2 = In("n2");
    uint8 kdk[WSC_HASH_LEN];
    CRegProt::HmacSha256(
        dhKey.GetBuf(),
        {ByteSpan{n1.data(), 16}, ByteSpan{reg.enrolleeDev.macAddress, 6}, ByteSpan{n2.data(), 16}},
        kdk);
    EXPECT_EQ(ToHex(kdk, sizeof kdk), V("kdk"));
    CByteBuffer kdkBuf(kdk, sizeof kdk);
    char label[] = "Wi-Fi Easy and Secure Key Derivation";
    CByteBuffer labelBuf(reinterpret_cast<uint8*>(label), sizeof label - 1);
    CByteBuffer material;
    CRegProt::KdfExpand(kdkBuf, labelBuf, 640, material);
    EXPECT_EQ(ToHex(material), V("auth_key") + V("key_wrap_key") + V("emsk"));

    // The settings as the receivers took them from the decrypted plaintexts.
    const std::string home = ToHex(reinterpret_cast<const uint8*>("HomeNetwork"), 11);
    const std::string key = ToHex(reinterpret_cast<const uint8*>("correct horse battery"), 21);
    const std::string settingsMac = "021122334455";
    if (ap) {
        const auto* m7 = SettingsAs<M7ApSettingsRecord>(reg.m7Received.get());
        ASSERT_NE(m7, nullptr);
        EXPECT_EQ(AttrHex(m7->ssid), ToHex(reinterpret_cast<const uint8*>("FactorySSID"), 11));
        EXPECT_EQ(AttrHex(m7->macAddress), ToHex(reg.enrolleeDev.macAddress, 6));
        EXPECT_EQ(m7->authType.m_value, 0x0020);
        EXPECT_EQ(m7->encrType.m_value, 0x0008);
        ASSERT_EQ(m7->networkKeys.size(), 1u);
        EXPECT_EQ(AttrHex(m7->networkKeys[0]),
                  ToHex(reinterpret_cast<const uint8*>("factory key"), 11));
        const auto* m8 = SettingsAs<M8ApSettingsRecord>(reg.m8Received.get());
        ASSERT_NE(m8, nullptr);
        EXPECT_EQ(AttrHex(m8->ssid), home);
        EXPECT_EQ(m8->authType.m_value, 0x0020);
        EXPECT_EQ(m8->encrType.m_value, 0x0008);
        ASSERT_EQ(m8->networkKeys.size(), 1u);
        EXPECT_EQ(AttrHex(m8->networkKeys[0]), key);
        EXPECT_EQ(AttrHex(m8->macAddress), settingsMac);
    } else {
        const auto* list = SettingsAs<CredentialListRecord>(reg.m8Received.get());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->credentials.size(), 1u);
        const CredentialRecord& c = list->credentials[0];
        EXPECT_EQ(c.networkIndex.m_value, 1);
        EXPECT_EQ(AttrHex(c.ssid), home);
        EXPECT_EQ(c.authType.m_value, 0x0020);
        EXPECT_EQ(c.encrType.m_value, 0x0008);
        EXPECT_EQ(c.networkKeyIndex.m_value, 1);
        EXPECT_EQ(AttrHex(c.networkKey), key);
        EXPECT_EQ(AttrHex(c.macAddr), settingsMac);
    }
}

INSTANTIATE_TEST_SUITE_P(Enrollees, RegistrationVectors,
                         ::testing::Values(Scenario{"station", false}, Scenario{"ap", true}),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.ap ? "AccessPoint" : "Station");
                         });

}  // namespace
