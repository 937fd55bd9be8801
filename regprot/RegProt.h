#pragma once
// The registration protocol object: one stateless instance shared by both state machines.
// All state of a registration lives in the caller's RegSession.
//
// Helpers that throw raise a plain int result code (RES_PROTO_CRYPTO_FAILED for every
// library failure, RES_INVALID_PARAM for a bad argument); the others return one.
#include <openssl/evp.h>

#include <initializer_list>
#include <memory>

#include "common/ByteBuffer.h"
#include "inc/WscTypes.h"
#include "regprot/Records.h"
#include "regprot/Settings.h"

struct RegSession;
struct DeviceRecord;

// Sizes used throughout the protocol.
enum : uint32 {
    WSC_NONCE_LEN = 16,
    WSC_HASH_LEN = 32,  // HMAC-SHA-256 output, hashes, AuthKey, EMSK, HMAC key
    WSC_KWK_LEN = 16,   // KeyWrapKey, AES-128 key
    WSC_IV_LEN = 16,
    WSC_AUTH_LEN = 8,  // Authenticator and Key Wrap Authenticator
    WSC_PUBKEY_LEN = 192,
};

// Message Type values.
enum : uint8 {
    WSC_MSG_M1 = 4,
    WSC_MSG_M2 = 5,
    WSC_MSG_M2D = 6,
    WSC_MSG_M3 = 7,
    WSC_MSG_M4 = 8,
    WSC_MSG_M5 = 9,
    WSC_MSG_M6 = 10,
    WSC_MSG_M7 = 11,
    WSC_MSG_M8 = 12,
    WSC_MSG_ACK = 13,
    WSC_MSG_NACK = 14,
    WSC_MSG_DONE = 15,
};

struct EvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
// A Diffie-Hellman key (pair, or a peer's public value alone) that its holder frees.
using DhKeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Borrowed bytes, for HMACs over several pieces.
struct ByteSpan {
    const uint8* data;
    uint32 len;
};

class CRegProt {
public:
    CRegProt() : m_version(0x10) {}
    ~CRegProt() = default;
    CRegProt(const CRegProt&) = delete;
    CRegProt& operator=(const CRegProt&) = delete;

    uint32 Init() { return 0x1001; }
    uint8 GetVersion() const { return m_version; }

    // --- Cryptographic helpers -------------------------------------------------------

    // A new pair over the 1536-bit MODP group (generator 2); appends its 192-byte public
    // value. The pair is stored in `pair` only on success. Never throws.
    static uint32 MakeDhKeyPair(DhKeyPtr& pair, CByteBuffer& pubKey);
    // The same with a chosen private value (big-endian, 1..192 bytes, 1 < x < p - 1), so
    // tests can lend a session a known pair. Never throws.
    static uint32 MakeDhKeyPairFromPrivate(const uint8* priv, uint32 privLen, DhKeyPtr& pair,
                                           CByteBuffer& pubKey);
    // Writes the pair's public value as exactly 192 big-endian bytes, zeros in front.
    static void GetDhPublicKey(EVP_PKEY* pair, uint8 out[WSC_PUBKEY_LEN]);
    // The peer's public value (exactly 192 bytes) as a key of the group; a value outside
    // 2..p-2 or outside the group's subgroup is refused (RES_PROTO_CRYPTO_FAILED).
    static void MakeDhPeerKey(const uint8* pub, uint32 len, DhKeyPtr& peer);
    // Appends g^(ab) mod p, big-endian without leading zero bytes; the peer is validated
    // before it is used.
    static void DhSharedSecret(EVP_PKEY* own, EVP_PKEY* peer, CByteBuffer& secret);

    // n in 1..1024: appends n random bytes and returns 0x1001; otherwise 0x1005. A failing
    // generator gives RES_PROTO_CRYPTO_FAILED and appends nothing. Never throws.
    static uint32 FillRandom(uint32 n, CByteBuffer& out);
    // n random bytes into `out`; throws RES_PROTO_CRYPTO_FAILED when the generator fails.
    static void RandomBytes(uint8* out, uint32 n);
    // The generator behind FillRandom and RandomBytes (RAND_bytes; null restores it), so
    // tests can make it fail. Returns 1 on success as RAND_bytes does.
    using RandomSource = int (*)(uint8* out, int n);
    static void SetRandomSource(RandomSource source);

    // Appends SHA-256 of the input's bytes (from its base for its data length).
    static void Sha256Digest(CByteBuffer& in, CByteBuffer& out);
    // HMAC-SHA-256 keyed with the first 32 bytes of `key` over the pieces in order.
    static void HmacSha256(const uint8 key[WSC_HASH_LEN], std::initializer_list<ByteSpan> parts,
                           uint8 out[WSC_HASH_LEN]);
    // Key derivation function (HMAC-SHA-256 in counter mode): appends bits / 8 bytes.
    // The key buffer must hold at least 32 bytes.
    static void KdfExpand(CByteBuffer& key, CByteBuffer& label, uint32 bits, CByteBuffer& out);
    // True when the first 8 bytes of HMAC-SHA-256(key, data) equal `expected` (constant time).
    static bool CheckHmac8(CByteBuffer& data, const uint8* expected, CByteBuffer& key);
    // Constant-time comparison of secrets, hashes and authenticators.
    static bool EqualConstTime(const uint8* a, const uint8* b, uint32 len);

    // Draws a fresh IV into `iv` (emptied first) and appends AES-128-CBC with PKCS#7
    // padding of the plaintext's bytes under the first 16 bytes of `key`.
    static void AesCbcEncrypt(CByteBuffer& plain, CByteBuffer& key, CByteBuffer& cipher,
                              CByteBuffer& iv);
    // Appends the unpadded plaintext and rewinds `plain` to its start for parsing; the
    // ciphertext's cursor ends past it. Wrong key, IV or padding: RES_PROTO_CRYPTO_FAILED.
    static void AesCbcDecrypt(CByteBuffer& cipher, CByteBuffer& iv, CByteBuffer& key,
                              CByteBuffer& plain);

    // Whether the first attribute of `type` (Enrollee or Registrar Nonce) in the message
    // carries `nonce`: 0x1001, 0x6005 another (or shorter) nonce, 0x6001 none. The cursor
    // is back at the start afterwards. Another type: 0x1005, cursor untouched. Never throws.
    static uint32 CheckNonceAttr(const uint8* nonce, CByteBuffer& msg, uint32 type);

    // Messages (M1..M8, M2D, WSC_ACK, WSC_NACK, WSC_Done)

private:
    uint8 m_version;
};
