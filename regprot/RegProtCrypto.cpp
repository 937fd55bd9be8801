// Cryptographic helpers of the protocol object, on OpenSSL 3's provider interfaces.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"

namespace {
// RFC 3526 group 5: the 1536-bit MODP prime, generator 2.
const uint8 kPrime[WSC_PUBKEY_LEN] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE4, 0x5B, 0x3D, 0xC2, 0x00, 0x7C, 0xB8, 0xA1, 0x63, 0xBF, 0x05,
    0x98, 0xDA, 0x48, 0x36, 0x1C, 0x55, 0xD3, 0x9A, 0x69, 0x16, 0x3F, 0xA8, 0xFD, 0x24, 0xCF, 0x5F,
    0x83, 0x65, 0x5D, 0x23, 0xDC, 0xA3, 0xAD, 0x96, 0x1C, 0x62, 0xF3, 0x56, 0x20, 0x85, 0x52, 0xBB,
    0x9E, 0xD5, 0x29, 0x07, 0x70, 0x96, 0x96, 0x6D, 0x67, 0x0C, 0x35, 0x4E, 0x4A, 0xBC, 0x98, 0x04,
    0xF1, 0x74, 0x6C, 0x08, 0xCA, 0x23, 0x73, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8 kGenerator[4] = {0x00, 0x00, 0x00, 0x02};

const uint32 kRandomMax = 1024;
const uint32 kAesPiece = 1008;  // with one block of slack the output always fits 1024 bytes
const uint32 kAesOut = 1024;

template <typename T, void (*F)(T*)>
struct OsslFree {
    void operator()(T* p) const { F(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, OsslFree<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree<BN_CTX, BN_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OsslFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, OsslFree<OSSL_PARAM, OSSL_PARAM_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

[[noreturn]] void CryptoFail() {
    throw static_cast<int>(RES_PROTO_CRYPTO_FAILED);
}
void Require(bool ok) {
    if (!ok) CryptoFail();
}

// Wipes a stack area on every exit.
class CWipeOnExit {
public:
    CWipeOnExit(void* p, size_t n) : m_p(p), m_n(n) {}
    ~CWipeOnExit() { OPENSSL_cleanse(m_p, m_n); }
    CWipeOnExit(const CWipeOnExit&) = delete;
    CWipeOnExit& operator=(const CWipeOnExit&) = delete;

private:
    void* m_p;
    size_t m_n;
};

int DefaultRandom(uint8* out, int n) {
    return RAND_bytes(out, n);
}
std::atomic<CRegProt::RandomSource> g_randomSource{&DefaultRandom};

BnPtr Prime() {
    BnPtr p(BN_bin2bn(kPrime, sizeof kPrime, nullptr));
    Require(p != nullptr);
    return p;
}

// A key of the group from the given values; selection says which are present.
DhKeyPtr FromData(const BIGNUM* pub, const BIGNUM* priv, int selection) {
    BnPtr p = Prime();
    BnPtr g(BN_bin2bn(kGenerator, sizeof kGenerator, nullptr));
    Require(g != nullptr);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    Require(bld != nullptr);
    Require(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) == 1);
    Require(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) == 1);
    if (pub) Require(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub) == 1);
    if (priv) Require(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1);
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    Require(params != nullptr);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    Require(ctx != nullptr);
    Require(EVP_PKEY_fromdata_init(ctx.get()) == 1);
    EVP_PKEY* key = nullptr;
    Require(EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) == 1 && key);
    return DhKeyPtr(key);
}

// The group's parameters as a key, made once for the process: every key pair is generated
// from them. Only read afterwards, which OpenSSL allows from any thread.
EVP_PKEY* GroupParams() {
    static const DhKeyPtr params = [] {
        try {
            return FromData(nullptr, nullptr, EVP_PKEY_KEY_PARAMETERS);
        } catch (...) {
            return DhKeyPtr();
        }
    }();
    Require(params != nullptr);
    return params.get();
}

// SHA-256 and AES-128-CBC fetched once for the process: an algorithm passed by name or by
// EVP_sha256() is looked up again on every use. Only read afterwards, which OpenSSL allows
// from any thread.
using MdPtr = std::unique_ptr<EVP_MD, OsslFree<EVP_MD, EVP_MD_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OsslFree<EVP_CIPHER, EVP_CIPHER_free>>;
const EVP_MD* Sha256() {
    static const MdPtr md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    Require(md != nullptr);
    return md.get();
}
const EVP_CIPHER* Aes128Cbc() {
    static const CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    Require(cipher != nullptr);
    return cipher.get();
}
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;

// The Jacobi symbol (y / p) for the group's prime, by "posdivsteps": the division steps of
// a constant-time gcd with g + f in place of g - f, so both values stay non-negative and
// the symbol is tracked with the usual rules (reciprocity on a swap, (2 / f) on each
// halving; adding f to g leaves (g / f) alone). Each batch of steps reads only the low 64
// bits of f and g and is then applied to the whole numbers as one 2x2 matrix of
// non-negative entries. The steps are not proven to converge in a bounded count, so after
// a fixed number of batches the answer comes from the library's general routine instead.
#if defined(__SIZEOF_INT128__)
using Word = uint64_t;
using Wide = unsigned __int128;
const int kBatch = 60;  // entries up to 2^60; the low 64 bits stay exact for 61 steps
#else
using Word = uint32_t;  // the board: no 128-bit products
using Wide = uint64_t;
const int kBatch = 30;  // entries up to 2^30, so a * x + b * y + carry fits 64 bits
#endif
const int kWordBits = static_cast<int>(8 * sizeof(Word));
const int kWords = static_cast<int>(WSC_PUBKEY_LEN / sizeof(Word));
const int kMaxSteps = 9000;  // twice the 4400 to 4700 steps that 1536-bit values take

void LoadWords(const uint8 be[WSC_PUBKEY_LEN], Word w[kWords]) {
    for (int i = 0; i < kWords; i++) {
        const uint8* q = be + WSC_PUBKEY_LEN - sizeof(Word) * (i + 1);
        Word v = 0;
        for (size_t j = 0; j < sizeof(Word); j++) v = (v << 8) | q[j];
        w[i] = v;
    }
}

uint64_t Low64(const Word* w) {
    if (sizeof(Word) == 8) return w[0];
    return (static_cast<uint64_t>(w[1]) << 32) | w[0];
}

// out = (a * x + b * y) / 2^kBatch over `len` words; exact, and no larger than x or y.
void Combine(Word* out, const Word* x, const Word* y, uint64_t a, uint64_t b, int len) {
    Wide carry = 0;
    Word prev = 0;
    for (int j = 0; j < len; j++) {
        Wide t = static_cast<Wide>(a) * x[j] + static_cast<Wide>(b) * y[j] + carry;
        Word lo = static_cast<Word>(t);
        carry = t >> kWordBits;
        if (j > 0) out[j - 1] = (prev >> kBatch) | (lo << (kWordBits - kBatch));
        prev = lo;
    }
    out[len - 1] = (prev >> kBatch) | (static_cast<Word>(carry) << (kWordBits - kBatch));
}

// 1 or -1 as (y / p), or 0 when the steps ran out.
int JacobiByDivsteps(const uint8 y[WSC_PUBKEY_LEN]) {
    Word bufs[4][kWords];
    Word* f = bufs[0];
    Word* g = bufs[1];
    Word* nf = bufs[2];
    Word* ng = bufs[3];
    LoadWords(kPrime, f);
    LoadWords(y, g);
    int len = kWords;
    int64_t delta = 1;
    uint64_t jac = 0;  // bit 0: the symbol's sign so far
    for (int steps = 0; steps < kMaxSteps; steps += kBatch) {
        uint64_t fl = Low64(f);  // exact in their low 64 - (steps done) bits
        uint64_t gl = Low64(g);
        uint64_t u = 1, v = 0, q = 0, r = 1;  // f 2^k = u f0 + v g0, g 2^k = q f0 + r g0
        int left = kBatch;
        for (;;) {
            // Every zero bit of g is one halving step.
            int z = __builtin_ctzll(gl | (uint64_t(1) << left));
            gl >>= z;
            u <<= z;
            v <<= z;
            delta += z;
            left -= z;
            jac ^= static_cast<uint64_t>(z) & ((fl >> 1) ^ (fl >> 2));  // f = 3 or 5 mod 8
            if (left == 0) break;
            // g odd: swap when delta > 0 (reciprocity: both 3 mod 4).
            uint64_t m = 0 - static_cast<uint64_t>(delta > 0);
            uint64_t t = (fl ^ gl) & m;
            fl ^= t;
            gl ^= t;
            t = (u ^ q) & m;
            u ^= t;
            q ^= t;
            t = (v ^ r) & m;
            v ^= t;
            r ^= t;
            jac ^= ((fl & gl) >> 1) & m;
            int64_t sm = static_cast<int64_t>(m);
            delta = (delta ^ sm) - sm;
            // Now delta <= 0, so the next 1 - delta steps cannot swap: they add f to g
            // when g is odd and halve. Up to 6 of them at once: g += w f with
            // w = -g / f mod 2^k clears k low bits (f (f^2 - 2) = -1 / f mod 64, f odd).
            int k = left < 6 ? left : 6;
            if (1 - delta < k) k = static_cast<int>(1 - delta);
            uint64_t w = (fl * gl * (fl * fl - 2)) & ((uint64_t(1) << k) - 1);
            gl += w * fl;
            q += w * u;
            r += w * v;
        }
        Combine(nf, f, g, u, v, len);
        Combine(ng, f, g, q, r, len);
        std::swap(f, nf);
        std::swap(g, ng);
        bool one = f[0] == 1;
        for (int j = 1; j < len && one; j++) one = f[j] == 0;
        if (one) return (jac & 1) ? -1 : 1;
        while (len > 128 / kWordBits && f[len - 1] == 0 && g[len - 1] == 0) len--;
    }
    return 0;
}

// The peer's value y is refused unless 1 < y < p - 1 and y lies in the subgroup of order
// q = (p - 1) / 2. For this safe prime that subgroup is the quadratic residues, so Euler's
// criterion (y^q = 1 exactly for a residue) is the Legendre symbol (y / p) = 1, which costs
// far less than the 1535-bit exponentiation.
void CheckPeerValue(const uint8 y[WSC_PUBKEY_LEN]) {
    uint8 bound[WSC_PUBKEY_LEN] = {};
    bound[WSC_PUBKEY_LEN - 1] = 1;
    Require(memcmp(y, bound, WSC_PUBKEY_LEN) > 0);  // y > 1, big-endian at equal length
    memcpy(bound, kPrime, sizeof bound);
    bound[WSC_PUBKEY_LEN - 1]--;  // p - 1 (p ends in 0xFF)
    Require(memcmp(y, bound, WSC_PUBKEY_LEN) < 0);
    int symbol = JacobiByDivsteps(y);
    if (symbol == 0) {
        BnPtr v(BN_bin2bn(y, WSC_PUBKEY_LEN, nullptr));
        BnPtr p = Prime();
        BnCtxPtr bnCtx(BN_CTX_new());
        Require(v && bnCtx);
        symbol = BN_kronecker(v.get(), p.get(), bnCtx.get());
    }
    Require(symbol == 1);
}

// The boundary of the helpers that return a result: Require's code as it was thrown, anything
// else (no memory among it) as a system error.
template <typename Body>
uint32 ResultOf(Body&& body) {
    try {
        return static_cast<uint32>(body());
    } catch (int code) {
        return static_cast<uint32>(code);
    } catch (...) {
        return RES_SYSTEM_ERROR;
    }
}

// A pair just made, handed out with its public value appended to pubKey.
void HandOutPair(DhKeyPtr made, DhKeyPtr& pair, CByteBuffer& pubKey) {
    uint8 pub[WSC_PUBKEY_LEN];
    CRegProt::GetDhPublicKey(made.get(), pub);
    pubKey.Append(WSC_PUBKEY_LEN, pub);
    pair = std::move(made);
}

// First 32 bytes of a key buffer; a shorter key is refused, never read past.
const uint8* HmacKey(const CByteBuffer& key) {
    Require(key.GetLength() >= WSC_HASH_LEN);
    return key.GetBuf();
}
}  // namespace

// --- Diffie-Hellman ---------------------------------------------------------------------

uint32 CRegProt::MakeDhKeyPair(DhKeyPtr& pair, CByteBuffer& pubKey) {
    return ResultOf([&] {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, GroupParams(), nullptr));
        Require(ctx != nullptr);
        Require(EVP_PKEY_keygen_init(ctx.get()) == 1);
        EVP_PKEY* key = nullptr;
        Require(EVP_PKEY_generate(ctx.get(), &key) == 1 && key);
        HandOutPair(DhKeyPtr(key), pair, pubKey);
        return RES_SUCCESS;
    });
}

uint32 CRegProt::MakeDhKeyPairFromPrivate(const uint8* priv, uint32 privLen, DhKeyPtr& pair,
                                          CByteBuffer& pubKey) {
    if (!priv || privLen == 0 || privLen > WSC_PUBKEY_LEN) return RES_INVALID_PARAM;
    return ResultOf([&] {
        BnPtr x(BN_bin2bn(priv, static_cast<int>(privLen), nullptr));
        Require(x != nullptr);
        BnPtr p = Prime();
        BnPtr pMinus1(BN_dup(p.get()));
        Require(pMinus1 && BN_sub_word(pMinus1.get(), 1) == 1);
        if (BN_cmp(x.get(), BN_value_one()) <= 0 || BN_cmp(x.get(), pMinus1.get()) >= 0)
            return static_cast<uint32>(RES_INVALID_PARAM);
        BnPtr g(BN_bin2bn(kGenerator, sizeof kGenerator, nullptr));
        BnPtr y(BN_new());
        BnCtxPtr bnCtx(BN_CTX_secure_new());
        Require(g && y && bnCtx);
        Require(BN_mod_exp(y.get(), g.get(), x.get(), p.get(), bnCtx.get()) == 1);
        HandOutPair(FromData(y.get(), x.get(), EVP_PKEY_KEYPAIR), pair, pubKey);
        return static_cast<uint32>(RES_SUCCESS);
    });
}

void CRegProt::GetDhPublicKey(EVP_PKEY* pair, uint8 out[WSC_PUBKEY_LEN]) {
    Require(pair != nullptr);
    // The encoded form of a public value of this group is the number padded to 192 bytes.
    size_t len = 0;
    Require(EVP_PKEY_get_octet_string_param(pair, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out,
                                            WSC_PUBKEY_LEN, &len) == 1 &&
            len == WSC_PUBKEY_LEN);
    uint8 any = 0;
    for (uint32 i = 0; i < WSC_PUBKEY_LEN; i++) any |= out[i];
    Require(any != 0);
}

void CRegProt::MakeDhPeerKey(const uint8* pub, uint32 len, DhKeyPtr& peer) {
    Require(pub != nullptr && len == WSC_PUBKEY_LEN);
    CheckPeerValue(pub);
    // A key of the group's parameters that takes the value as its public key (copying only
    // the parameters costs less than duplicating the whole parameter key).
    DhKeyPtr key(EVP_PKEY_new());
    Require(key != nullptr);
    Require(EVP_PKEY_copy_parameters(key.get(), GroupParams()) == 1);
    Require(EVP_PKEY_set1_encoded_public_key(key.get(), pub, len) == 1);
    peer = std::move(key);
}

void CRegProt::DhSharedSecret(EVP_PKEY* own, EVP_PKEY* peer, CByteBuffer& secret) {
    Require(own && peer);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    Require(ctx != nullptr);
    Require(EVP_PKEY_derive_init(ctx.get()) == 1);
    Require(EVP_PKEY_CTX_set_dh_pad(ctx.get(), 0) == 1);
    // The peer key was checked in full when it was made (MakeDhPeerKey); a second check
    // here would cost more than the derivation itself.
    Require(EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) == 1);
    uint8 out[WSC_PUBKEY_LEN];
    CWipeOnExit wipe(out, sizeof out);
    size_t len = sizeof out;
    Require(EVP_PKEY_derive(ctx.get(), out, &len) == 1 && len > 0 && len <= sizeof out);
    secret.Append(static_cast<uint32>(len), out);
}

// --- Random bytes -------------------------------------------------------------------------

void CRegProt::SetRandomSource(RandomSource source) {
    g_randomSource.store(source ? source : &DefaultRandom);
}

void CRegProt::RandomBytes(uint8* out, uint32 n) {
    if (n == 0) return;
    Require(out != nullptr && n <= static_cast<uint32>(INT_MAX));
    if (g_randomSource.load()(out, static_cast<int>(n)) != 1) {
        OPENSSL_cleanse(out, n);
        CryptoFail();
    }
}

uint32 CRegProt::FillRandom(uint32 n, CByteBuffer& out) {
    if (n == 0 || n > kRandomMax) return RES_INVALID_PARAM;
    uint8 area[kRandomMax];
    CWipeOnExit wipe(area, sizeof area);
    return ResultOf([&] {
        RandomBytes(area, n);
        out.Append(n, area);
        return RES_SUCCESS;
    });
}

// --- Hashes and HMAC ------------------------------------------------------------------------

void CRegProt::Sha256Digest(CByteBuffer& in, CByteBuffer& out) {
    uint8 md[WSC_HASH_LEN];
    unsigned int mdLen = 0;
    Require(EVP_Digest(in.GetBuf(), in.GetLength(), md, &mdLen, Sha256(), nullptr) == 1 &&
            mdLen == WSC_HASH_LEN);
    out.Append(WSC_HASH_LEN, md);
}

// HMAC (RFC 2104) over the fetched SHA-256 with one digest context: the library's MAC object
// costs a copy, three digest contexts and a parameter lookup on every use. Key pads and the
// inner hash are wiped on return; freeing the context wipes its hash state.
void CRegProt::HmacSha256(const uint8 key[WSC_HASH_LEN], std::initializer_list<ByteSpan> parts,
                          uint8 out[WSC_HASH_LEN]) {
    Require(key != nullptr);
    const EVP_MD* md = Sha256();
    const uint32 block = 64;  // SHA-256's block; the 32-byte key is padded with zeros to it
    uint8 pad[block] = {};
    uint8 inner[WSC_HASH_LEN];
    CWipeOnExit wipePad(pad, sizeof pad);
    CWipeOnExit wipeInner(inner, sizeof inner);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    Require(ctx != nullptr);
    memcpy(pad, key, WSC_HASH_LEN);
    for (uint32 i = 0; i < block; i++) pad[i] ^= 0x36;
    Require(EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), pad, block) == 1);
    for (const ByteSpan& part : parts) {
        if (part.len == 0) continue;
        Require(part.data != nullptr && EVP_DigestUpdate(ctx.get(), part.data, part.len) == 1);
    }
    unsigned int len = 0;
    Require(EVP_DigestFinal_ex(ctx.get(), inner, &len) == 1 && len == WSC_HASH_LEN);
    for (uint32 i = 0; i < block; i++) pad[i] ^= 0x36 ^ 0x5c;  // the inner pad turned outer
    Require(EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), pad, block) == 1 &&
            EVP_DigestUpdate(ctx.get(), inner, sizeof inner) == 1);
    Require(EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == WSC_HASH_LEN);
}

void CRegProt::KdfExpand(CByteBuffer& key, CByteBuffer& label, uint32 bits, CByteBuffer& out) {
    const uint8* k = HmacKey(key);
    uint32 bytes = bits / 8;
    uint32 rounds = (bytes + WSC_HASH_LEN - 1) / WSC_HASH_LEN;
    uint8 counter[4];
    const uint8 total[4] = {static_cast<uint8>(bits >> 24), static_cast<uint8>(bits >> 16),
                            static_cast<uint8>(bits >> 8), static_cast<uint8>(bits)};
    CByteBuffer work;
    uint8 md[WSC_HASH_LEN];
    CWipeOnExit wipe(md, sizeof md);
    for (uint32 i = 1; i <= rounds; i++) {
        counter[0] = static_cast<uint8>(i >> 24);
        counter[1] = static_cast<uint8>(i >> 16);
        counter[2] = static_cast<uint8>(i >> 8);
        counter[3] = static_cast<uint8>(i);
        HmacSha256(k, {{counter, 4}, {label.GetBuf(), label.GetLength()}, {total, 4}}, md);
        work.Append(WSC_HASH_LEN, md);
    }
    Require(work.GetLength() >= bytes);
    out.Append(bytes, work.GetBuf());
}

bool CRegProt::CheckHmac8(CByteBuffer& data, const uint8* expected, CByteBuffer& key) {
    Require(expected != nullptr);
    uint8 md[WSC_HASH_LEN];
    HmacSha256(HmacKey(key), {{data.GetBuf(), data.GetLength()}}, md);
    return EqualConstTime(md, expected, WSC_AUTH_LEN);
}

bool CRegProt::EqualConstTime(const uint8* a, const uint8* b, uint32 len) {
    return CRYPTO_memcmp(a, b, len) == 0;
}

// --- AES-128-CBC -----------------------------------------------------------------------------

void CRegProt::AesCbcEncrypt(CByteBuffer& plain, CByteBuffer& key, CByteBuffer& cipher,
                             CByteBuffer& iv) {
    if (plain.GetLength() == 0) throw static_cast<int>(RES_INVALID_PARAM);
    Require(key.GetLength() >= WSC_KWK_LEN);
    uint8 ivBytes[WSC_IV_LEN];
    RandomBytes(ivBytes, sizeof ivBytes);
    iv.Reset();
    iv.Append(WSC_IV_LEN, ivBytes);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Require(ctx != nullptr);
    Require(EVP_EncryptInit_ex2(ctx.get(), Aes128Cbc(), key.GetBuf(), ivBytes, nullptr) == 1);
    uint8 area[kAesOut];
    CWipeOnExit wipe(area, sizeof area);
    const uint8* in = plain.GetBuf();
    uint32 remaining = plain.GetLength();
    while (remaining > 0) {
        uint32 piece = remaining < kAesPiece ? remaining : kAesPiece;
        int outLen = 0;
        Require(EVP_EncryptUpdate(ctx.get(), area, &outLen, in, static_cast<int>(piece)) == 1);
        cipher.Append(static_cast<uint32>(outLen), area);
        in += piece;
        remaining -= piece;
    }
    int outLen = 0;
    Require(EVP_EncryptFinal_ex(ctx.get(), area, &outLen) == 1);
    cipher.Append(static_cast<uint32>(outLen), area);
}

void CRegProt::AesCbcDecrypt(CByteBuffer& cipher, CByteBuffer& iv, CByteBuffer& key,
                             CByteBuffer& plain) {
    Require(iv.GetLength() >= WSC_IV_LEN);
    AesCbcDecrypt(CTlvView(cipher.GetBuf(), cipher.GetLength()), iv.GetBuf(), key, plain);
    cipher.RewindToStart();
    cipher.Advance(cipher.GetLength());
}

void CRegProt::AesCbcDecrypt(CTlvView cipher, const uint8* iv, CByteBuffer& key,
                             CByteBuffer& plain) {
    Require(!cipher.Empty() && iv != nullptr && key.GetLength() >= WSC_KWK_LEN);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Require(ctx != nullptr);
    Require(EVP_DecryptInit_ex2(ctx.get(), Aes128Cbc(), key.GetBuf(), iv, nullptr) == 1);
    CByteBuffer work;  // wiped when released
    uint8 area[kAesOut];
    CWipeOnExit wipe(area, sizeof area);
    while (!cipher.Empty()) {
        uint32 piece = cipher.Length() < kAesPiece ? cipher.Length() : kAesPiece;
        const uint8* in = nullptr;
        cipher.GetBytes(piece, &in);
        int outLen = 0;
        Require(EVP_DecryptUpdate(ctx.get(), area, &outLen, in, static_cast<int>(piece)) == 1);
        work.Append(static_cast<uint32>(outLen), area);
    }
    int outLen = 0;
    Require(EVP_DecryptFinal_ex(ctx.get(), area, &outLen) == 1);
    work.Append(static_cast<uint32>(outLen), area);
    plain.Append(work.GetLength(), work.GetBuf());
    plain.RewindToStart();
}

// --- Nonce check -------------------------------------------------------------------------------

uint32 CRegProt::CheckNonceAttr(const uint8* nonce, CByteBuffer& msg, uint32 type) {
    if (type != WSC_ID_REGISTRAR_NONCE && type != WSC_ID_ENROLLEE_NONCE) return RES_INVALID_PARAM;
    uint32 result = RES_PROTO_MISSING_DATA;
    CTlvView in = msg.GetView();
    uint16 t = 0;
    CTlvView value;
    while (in.GetTlv(&t, &value)) {
        if (t != type) continue;
        bool same = nonce && value.Length() == WSC_NONCE_LEN &&
                    EqualConstTime(value.Data(), nonce, WSC_NONCE_LEN);
        result = same ? RES_SUCCESS : RES_PROTO_BAD_NONCE;
        break;
    }
    msg.RewindToStart();
    return result;
}
