/*
 * Checks the cryptographic helpers of CRegProt against fixed answers and against OpenSSL computing
 * the same values: Diffie-Hellman, key derivation, SHA-256 and HMAC, AES-CBC, random bytes and the
 * nonce check. Some helpers return a result code and others throw it as an int, which ThrownInt
 * turns into a value, 0 meaning that nothing was thrown. The random source is shared by the
 * process, so tests that need predictable or failing randomness replace it through
 * RandomSourceGuard.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "regprot/test_util.h"

using namespace regprot_test;

namespace {
const char kLabel[] = "Wi-Fi Easy and Secure Key Derivation";

int ZeroSource(uint8* out, int n) {
    memset(out, 0, static_cast<size_t>(n));
    return 1;
}
// Returning 0 reports failure, where ZeroSource returns 1 for success.
int FailingSource(uint8*, int) {
    return 0;
}

// Restores the real generator whatever a test does.
struct RandomSourceGuard {
    explicit RandomSourceGuard(CRegProt::RandomSource s) { CRegProt::SetRandomSource(s); }
    // As a destructor this also runs when a fatal assertion leaves the test early.
    ~RandomSourceGuard() { CRegProt::SetRandomSource(nullptr); }
};

// The values wrap after 255, so byte 256 is 0 again; the longer AES inputs below rely on that only
// for variety.
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8>(i);
    return b;
}

void Load(CByteBuffer& b, const Bytes& v) {
    b.Append(static_cast<uint32>(v.size()), v.data());
}

Bytes Secret(EVP_PKEY* own, EVP_PKEY* peer) {
    CByteBuffer s;
    CRegProt::DhSharedSecret(own, peer, s);
    return Contents(s);
}

}  // namespace

TEST(Crypto, SmallPrivateValuesPadPublicKeyAndSecret) {
    // x = 2 gives the public value 4; with the peer's x = 3 (public 8) the secret is 2^6.
    const uint8 two = 2, three = 3;
    DhKeyPtr a, b;
    CByteBuffer pubA, pubB;
    ASSERT_EQ(CRegProt::MakeDhKeyPairFromPrivate(&two, 1, a, pubA), RES_SUCCESS);
    ASSERT_EQ(CRegProt::MakeDhKeyPairFromPrivate(&three, 1, b, pubB), RES_SUCCESS);
    // The public value is padded to the 192 bytes of the 1536-bit prime, so 4 becomes 191 zero
    // bytes and a 4. The secret further down is not padded.
    Bytes expectA(192, 0);
    expectA[191] = 4;
    EXPECT_EQ(Contents(pubA), expectA);

    DhKeyPtr peer;
    CRegProt::MakeDhPeerKey(pubB.GetBuf(), pubB.GetLength(), peer);
    EXPECT_EQ(Secret(a.get(), peer.get()), Bytes{0x40});  // no leading zero bytes
}

TEST(Crypto, KeyPairsAgreeOverTheStandardGroup) {
    DhKeyPtr a, b;
    CByteBuffer pubA, pubB;
    ASSERT_EQ(CRegProt::MakeDhKeyPair(a, pubA), RES_SUCCESS);
    // One side uses a chosen private value because the independent computation below has to know
    // it; the other side's is random.
    const Bytes privB = Counting(40);
    ASSERT_EQ(CRegProt::MakeDhKeyPairFromPrivate(privB.data(), 40, b, pubB), RES_SUCCESS);
    ASSERT_EQ(pubA.GetLength(), 192u);
    ASSERT_EQ(pubB.GetLength(), 192u);

    DhKeyPtr peerA, peerB;
    CRegProt::MakeDhPeerKey(pubA.GetBuf(), 192, peerA);
    CRegProt::MakeDhPeerKey(pubB.GetBuf(), 192, peerB);
    Bytes ab = Secret(a.get(), peerB.get());
    EXPECT_EQ(ab, Secret(b.get(), peerA.get()));

    // The same value computed independently over the library's copy of the prime.
    BIGNUM* p = BN_get_rfc3526_prime_1536(nullptr);
    // Raises the first side's public value to the second side's private value, which is the secret
    // as the second side computes it.
    BIGNUM* x = BN_bin2bn(privB.data(), 40, nullptr);
    BIGNUM* ya = BN_bin2bn(pubA.GetBuf(), 192, nullptr);
    BIGNUM* s = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_EQ(BN_mod_exp(s, ya, x, p, ctx), 1);
    // BN_num_bytes does not count leading zero bytes, and the shared secret comes without them
    // too. The comparison therefore also holds in a run where the random key makes the secret
    // shorter than 192 bytes.
    Bytes expect(static_cast<size_t>(BN_num_bytes(s)));
    BN_bn2bin(s, expect.data());
    EXPECT_EQ(ab, expect);
    BN_CTX_free(ctx);
    BN_free(s);
    BN_free(ya);
    BN_free(x);
    BN_free(p);
}

// The peer's values are checked in test_peer_value.cpp.
TEST(Crypto, ChosenPrivateValueOfOneIsRefused) {
    DhKeyPtr pair;
    CByteBuffer pub;
    // With a private value of 1 the shared secret would be the peer's public value itself, which
    // anyone listening can see.
    const uint8 one = 1;
    EXPECT_EQ(CRegProt::MakeDhKeyPairFromPrivate(&one, 1, pair, pub), RES_INVALID_PARAM);
    EXPECT_EQ(pub.GetLength(), 0u);
}

// The accepted range is 1 to 1024 bytes. Each buffer starts with three bytes, so the length shows
// that random bytes are added behind existing content: 1024 of them make 1027, and a refused
// request leaves 3.
TEST(Crypto, FillRandomBounds) {
    struct {
        uint32 n;
        uint32 result;
        uint32 appended;
    } cases[] = {{0, RES_INVALID_PARAM, 0},
                 {1025, RES_INVALID_PARAM, 0},
                 {1, RES_SUCCESS, 1},
                 {1024, RES_SUCCESS, 1024}};
    for (const auto& c : cases) {
        CByteBuffer b;
        b.Append(3, reinterpret_cast<const uint8*>("abc"));
        EXPECT_EQ(CRegProt::FillRandom(c.n, b), c.result) << c.n;
        EXPECT_EQ(b.GetLength(), 3 + c.appended) << c.n;
    }
}

TEST(Crypto, GeneratorFailureFailsTheOperation) {
    RandomSourceGuard guard(&FailingSource);
    CByteBuffer b;
    EXPECT_EQ(CRegProt::FillRandom(16, b), 0x6002u);
    EXPECT_EQ(b.GetLength(), 0u);
    uint8 nonce[16];
    EXPECT_EQ(ThrownInt([&] { CRegProt::RandomBytes(nonce, 16); }), RES_PROTO_CRYPTO_FAILED);

    CByteBuffer plain, key, cipher, iv;
    Load(plain, Bytes(16, 1));
    Load(key, Counting(16));
    // The encryption draws its IV from the random source, so a failing source must stop it before
    // any cipher text is written.
    EXPECT_EQ(ThrownInt([&] { CRegProt::AesCbcEncrypt(plain, key, cipher, iv); }),
              RES_PROTO_CRYPTO_FAILED);
    EXPECT_EQ(cipher.GetLength(), 0u);
}

TEST(Crypto, KdfExpandKnownAnswer) {
    CByteBuffer key, label, out;
    Load(key, Counting(32));
    label.Append(sizeof kLabel - 1, reinterpret_cast<const uint8*>(kLabel));
    // The length is in bits: 640 bits are 80 bytes, which takes three HMAC rounds of 32 bytes with
    // the last one cut to 16.
    CRegProt::KdfExpand(key, label, 640, out);
    ASSERT_EQ(out.GetLength(), 80u);
    EXPECT_EQ(Bytes(out.GetBuf(), out.GetBuf() + 16), Hex("9a11d831eac2fa168c4d8000827b0d18"));

    // 256 bits: one round, counter 1, computed here with the one-shot HMAC.
    CByteBuffer one;
    CRegProt::KdfExpand(key, label, 256, one);
    // The input of one round is a 32-bit counter, the label without its terminating zero, and the
    // output length in bits, also 32-bit. Both numbers are big-endian, so 256 is 00 00 01 00.
    Bytes input = Cat({Bytes{0, 0, 0, 1}, Text(kLabel), Bytes{0, 0, 1, 0}});
    uint8 md[32];
    unsigned int mdLen = 0;
    HMAC(EVP_sha256(), key.GetBuf(), 32, input.data(), input.size(), md, &mdLen);
    EXPECT_EQ(Contents(one), Bytes(md, md + 32));

    CByteBuffer shortKey, none;
    // The derivation works with a 32-byte key; one half as long must throw.
    Load(shortKey, Counting(16));
    EXPECT_EQ(ThrownInt([&] { CRegProt::KdfExpand(shortKey, label, 640, none); }),
              RES_PROTO_CRYPTO_FAILED);
}

TEST(Crypto, Sha256AndHmac8) {
    CByteBuffer in, out;
    Load(in, Text("abc"));
    CRegProt::Sha256Digest(in, out);
    EXPECT_EQ(Contents(out),
              Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    CByteBuffer key, data;
    Load(key, Counting(40));  // only the first 32 bytes key the HMAC
    Load(data, Text("message"));
    uint8 md[32];
    CRegProt::HmacSha256(key.GetBuf(), {{data.GetBuf(), data.GetLength()}}, md);
    Bytes expected(md, md + 8);
    expected.push_back(0xEE);  // bytes after the eighth are not looked at
    EXPECT_TRUE(CRegProt::CheckHmac8(data, expected.data(), key));
    // One flipped bit in the eighth byte, the last one compared, has to be enough to fail the
    // check.
    expected[7] ^= 1;
    EXPECT_FALSE(CRegProt::CheckHmac8(data, expected.data(), key));
}

// The HMAC is built on the digest directly: held against the library's HMAC at lengths
// around SHA-256's 64-byte block (padding into a second block at 56), with the data given
// whole and cut into pieces, empty ones among them.
TEST(Crypto, HmacMatchesLibraryAcrossBlockEdgesAndPieces) {
    Bytes key = Counting(32);
    for (auto& b : key) b = static_cast<uint8>(b * 37 + 11);
    // 55 is the longest tail that shares a block with its padding, as 55 + 1 + 8 = 64, and 119 is
    // the same point one block later. HMAC hashes a 64-byte key block ahead of the data, which
    // leaves these edges where they are.
    for (size_t n : {0, 1, 31, 55, 56, 63, 64, 65, 119, 120, 128, 200, 1000}) {
        Bytes data(n);
        for (size_t i = 0; i < n; i++) data[i] = static_cast<uint8>(i * 7 + n);
        uint8 expected[32];
        unsigned int len = 0;
        HMAC(EVP_sha256(), key.data(), 32, data.data(), n, expected, &len);
        ASSERT_EQ(len, 32u);
        uint8 whole[32];
        CRegProt::HmacSha256(key.data(), {{data.data(), static_cast<uint32>(n)}}, whole);
        EXPECT_EQ(0, memcmp(whole, expected, 32)) << n << " bytes whole";
        // Both are offsets into the data, with a <= b <= n. For n = 200, a is 66 and b is 200 - 66
        // - 50 = 84, so the pieces are 66, 0, 18 and 116 bytes long.
        uint32 a = static_cast<uint32>(n / 3), b = static_cast<uint32>(n - n / 3 - n / 4);
        uint8 pieces[32];
        CRegProt::HmacSha256(key.data(),
                             {{data.data(), a},
                              {nullptr, 0},
                              {data.data() + a, b - a},
                              {data.data() + b, static_cast<uint32>(n) - b}},
                             pieces);
        EXPECT_EQ(0, memcmp(pieces, expected, 32)) << n << " bytes in pieces";
    }
}

TEST(Crypto, AesCbcKnownAnswerAndSizes) {
    RandomSourceGuard guard(&ZeroSource);  // IV zero
    CByteBuffer plain, key, cipher, iv;
    Load(plain, Bytes(16, 0));
    Load(key, Counting(16));
    Load(iv, Bytes(40, 0x55));  // emptied before the IV goes in
    CRegProt::AesCbcEncrypt(plain, key, cipher, iv);
    EXPECT_EQ(Contents(iv), Bytes(16, 0));
    // 16 bytes of plaintext give 32 of cipher text: input that already fills its blocks gets a
    // whole block of padding, so there is always padding to remove.
    EXPECT_EQ(Contents(cipher),
              Hex("c6a13b37878f5b826f4f8162a1c8d879b1a29273be2c4207a5ace393398cb6fb"));

    CByteBuffer back;
    CRegProt::AesCbcDecrypt(cipher, iv, key, back);
    EXPECT_EQ(Contents(back), Bytes(16, 0));
    // The plaintext is left at its start, ready to be read, while the cipher text has been read to
    // its end.
    EXPECT_EQ(back.GetPos(), 0u);
    EXPECT_EQ(cipher.GetPos(), cipher.GetLength());

    struct {
        // Sizes go up to the next multiple of 16 with at least one byte of padding: 15 becomes 16,
        // 17 becomes 32, and 3000 becomes 188 blocks or 3008 bytes.
        uint32 in, out;
    } sizes[] = {{1, 16}, {15, 16}, {17, 32}, {1009, 1024}, {3000, 3008}};
    for (const auto& s : sizes) {
        CByteBuffer p, c, v, r;
        Load(p, Counting(s.in));
        CRegProt::AesCbcEncrypt(p, key, c, v);
        EXPECT_EQ(c.GetLength(), s.out) << s.in;
        CRegProt::AesCbcDecrypt(c, v, key, r);
        EXPECT_EQ(Contents(r), Counting(s.in)) << s.in;
    }

    CByteBuffer empty, c2, v2;
    // An empty plaintext is refused and not turned into a lone block of padding.
    EXPECT_EQ(ThrownInt([&] { CRegProt::AesCbcEncrypt(empty, key, c2, v2); }), RES_INVALID_PARAM);
}

TEST(Crypto, AesCbcDecryptFailures) {
    CByteBuffer plain, key, cipher, iv;
    Load(plain, Text("settings plaintext"));
    Load(key, Counting(16));
    CRegProt::AesCbcEncrypt(plain, key, cipher, iv);

    CByteBuffer otherKey;
    Load(otherKey, Bytes(16, 0x77));
    // A wrong key gives garbage whose padding looks valid about once in 256 IVs: then the
    // plaintext must still not come back.
    CByteBuffer out1;
    int wrongKey = ThrownInt([&] { CRegProt::AesCbcDecrypt(cipher, iv, otherKey, out1); });
    if (wrongKey == 0)
        EXPECT_NE(Contents(out1), Text("settings plaintext"));
    else
        EXPECT_EQ(wrongKey, RES_PROTO_CRYPTO_FAILED);

    Bytes odd = Contents(cipher);
    // 18 bytes of plaintext make 32 of cipher text; the 31 left here are not a whole number of
    // blocks.
    odd.pop_back();
    CByteBuffer oddBuf(odd.data(), static_cast<uint32>(odd.size())), out2;
    EXPECT_EQ(ThrownInt([&] { CRegProt::AesCbcDecrypt(oddBuf, iv, key, out2); }),
              RES_PROTO_CRYPTO_FAILED);

    // An empty cipher text lacks even the one block that padding always produces, so it is an
    // error and not an empty plaintext.
    CByteBuffer none, out3;
    EXPECT_EQ(ThrownInt([&] { CRegProt::AesCbcDecrypt(none, iv, key, out3); }),
              RES_PROTO_CRYPTO_FAILED);
}

// The nonce is found by its attribute type behind other attributes. One that is there but differs
// or has the wrong length is a bad nonce; one that is absent, or announces 16 bytes where only
// three follow, counts as missing data.
TEST(Crypto, CheckNonceAttr) {
    const Bytes nonce = Counting(16);
    Bytes other = nonce;
    // Only the last byte differs, so a comparison that stopped early would accept it.
    other[15] ^= 0xFF;
    const Bytes head = Cat({Attr(WSC_ID_VERSION, {0x10}), Attr(WSC_ID_MSG_TYPE, {7})});
    struct {
        const char* name;
        Bytes msg;
        uint32 result;
    } cases[] = {
        {"third", Cat({head, Attr(WSC_ID_REGISTRAR_NONCE, nonce)}), RES_SUCCESS},
        {"other", Cat({head, Attr(WSC_ID_REGISTRAR_NONCE, other)}), RES_PROTO_BAD_NONCE},
        {"short",
         Cat({head, Attr(WSC_ID_REGISTRAR_NONCE, Bytes(nonce.begin(), nonce.begin() + 8))}),
         RES_PROTO_BAD_NONCE},
        {"absent", Cat({head, Attr(WSC_ID_ENROLLEE_NONCE, nonce)}), RES_PROTO_MISSING_DATA},
        {"truncated", Cat({head, Bytes{0x10, 0x39, 0x00, 0x10, 1, 2, 3}}), RES_PROTO_MISSING_DATA},
    };
    for (auto& c : cases) {
        CByteBuffer msg(c.msg.data(), static_cast<uint32>(c.msg.size()));
        EXPECT_EQ(CRegProt::CheckNonceAttr(nonce.data(), msg, WSC_ID_REGISTRAR_NONCE), c.result)
            << c.name;
        // The check must not consume the message: the read position stays at the start whether the
        // nonce matched or not.
        EXPECT_EQ(msg.GetPos(), 0u) << c.name;
    }
    Bytes m = cases[0].msg;
    CByteBuffer msg(m.data(), static_cast<uint32>(m.size()));
    // Five bytes is the length of the version attribute, a four-byte header and one byte of value.
    // The check has to return to the position the caller had, not simply to the start.
    msg.Advance(5);
    EXPECT_EQ(CRegProt::CheckNonceAttr(nonce.data(), msg, WSC_ID_MSG_TYPE), 0x1005u);
    EXPECT_EQ(msg.GetPos(), 5u);
}
