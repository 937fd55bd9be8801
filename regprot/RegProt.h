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
#include "common/TlvView.h"
#include "inc/WscError.h"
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

    uint32 Init() { return RES_SUCCESS; }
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
    // 2..p-2 or outside the subgroup of order (p - 1) / 2 is refused
    // (RES_PROTO_CRYPTO_FAILED). This is the one check of the peer's value.
    static void MakeDhPeerKey(const uint8* pub, uint32 len, DhKeyPtr& peer);
    // Appends g^(ab) mod p, big-endian without leading zero bytes. The peer must come from
    // MakeDhPeerKey, which has validated it; it is not checked again here.
    static void DhSharedSecret(EVP_PKEY* own, EVP_PKEY* peer, CByteBuffer& secret);

    // n in 1..1024: appends n random bytes and returns RES_SUCCESS; otherwise RES_INVALID_PARAM. A
    // failing generator gives RES_PROTO_CRYPTO_FAILED and appends nothing. Never throws.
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
    // The same over borrowed ciphertext and a 16-byte IV, which are only read.
    static void AesCbcDecrypt(CTlvView cipher, const uint8* iv, CByteBuffer& key,
                              CByteBuffer& plain);

    // Whether the first attribute of `type` (Enrollee or Registrar Nonce) in the message
    // carries `nonce`: RES_SUCCESS, RES_PROTO_BAD_NONCE another (or shorter) nonce,
    // RES_PROTO_MISSING_DATA none. The cursor is back at the start afterwards. Another type:
    // RES_INVALID_PARAM, cursor untouched. Never throws.
    static uint32 CheckNonceAttr(const uint8* nonce, CByteBuffer& msg, uint32 type);

    // Messages (M1..M8, M2D, WSC_ACK, WSC_NACK, WSC_Done)
    //
    // Each returns RES_SUCCESS or the result code of its failure and throws nothing. Builders
    // append the message at the output buffer's cursor; processors read the message from
    // the buffer's cursor up to its data length, never beyond, and leave the cursor where it
    // was. Call them in protocol order on one session: each relies on what the previous ones
    // stored there.

    // Enrollee: M1 from the session's enrolleeRecord (a key pair is made when none is lent).
    uint32 BuildMessageM1(RegSession& session, CByteBuffer& msg);
    // Registrar: checks M1 and fills the enrollee's record (made when the session has none).
    uint32 ProcessMessageM1(RegSession& session, CByteBuffer& msg);
    // Registrar: derives the keys and appends M2; with settings (an M8ApSettingsRecord for an
    // access point, a CredentialListRecord for a station) they travel encrypted in it.
    uint32 BuildMessageM2(RegSession& session, CByteBuffer& msg,
                          const SettingsRecord* settings = nullptr);
    // Enrollee: checks M2, derives the keys, fills the registrar's record. Settings that M2
    // carries are not yet proved by the device password: they go to `settings` only when it
    // is given, and must not be applied before ProcessMessageM6 has succeeded; without a
    // place they are checked and freed.
    uint32 ProcessMessageM2(RegSession& session, CByteBuffer& msg, SettingsPtr* settings = nullptr);
    // Registrar without a device password.
    uint32 BuildMessageM2D(RegSession& session, CByteBuffer& msg);
    uint32 ProcessMessageM2D(RegSession& session, CByteBuffer& msg);

    // The proof of the device password: enrollee builds M3, M5, M7 and takes M4, M6, M8;
    // the registrar the other way round. A password that differs in its first half fails
    // ProcessMessageM4 (enrollee) or ProcessMessageM5 (registrar) with RES_PROTO_CRYPTO_FAILED, one
    // that differs in its second half ProcessMessageM6 or ProcessMessageM7.
    uint32 BuildMessageM3(RegSession& session, CByteBuffer& msg);
    uint32 ProcessMessageM3(RegSession& session, CByteBuffer& msg);
    uint32 BuildMessageM4(RegSession& session, CByteBuffer& msg);
    uint32 ProcessMessageM4(RegSession& session, CByteBuffer& msg);
    uint32 BuildMessageM5(RegSession& session, CByteBuffer& msg);
    uint32 ProcessMessageM5(RegSession& session, CByteBuffer& msg);
    uint32 BuildMessageM6(RegSession& session, CByteBuffer& msg);
    uint32 ProcessMessageM6(RegSession& session, CByteBuffer& msg);
    // Enrollee: an M7ApSettingsRecord for an access point (required), an M7StaSettingsRecord
    // for a station (null: the session's staSettings, made when it has none). The record is
    // not changed.
    uint32 BuildMessageM7(RegSession& session, CByteBuffer& msg, const SettingsRecord* settings);
    // Registrar: on success the enrollee's settings record goes to `settings`.
    uint32 ProcessMessageM7(RegSession& session, CByteBuffer& msg, SettingsPtr& settings);
    // Registrar: an M8ApSettingsRecord for an access point, a CredentialListRecord for a
    // station, whose credentials get the strongest authentication and encryption types of
    // authTypes / encrTypes that the enrollee supports (on a copy: the record is not changed).
    uint32 BuildMessageM8(RegSession& session, CByteBuffer& msg, const SettingsRecord* settings,
                          uint16 authTypes, uint16 encrTypes);
    // Enrollee: on success the settings record for this device goes to `settings`.
    uint32 ProcessMessageM8(RegSession& session, CByteBuffer& msg, SettingsPtr& settings);

    // Short messages tied to the session by its two nonces; they leave lastSentMessage and
    // lastRecvMessage alone. A wrong version or type gives RES_PROTO_BAD_VERSION, a foreign nonce
    // RES_PROTO_BAD_NONCE.
    uint32 BuildMessageAck(RegSession& session, CByteBuffer& msg);
    uint32 BuildMessageNack(RegSession& session, CByteBuffer& msg, uint16 configError);
    uint32 BuildMessageDone(RegSession& session, CByteBuffer& msg);
    uint32 ProcessMessageAck(RegSession& session, CByteBuffer& msg);
    // configError is written only when the WSC_NACK checks.
    uint32 ProcessMessageNack(RegSession& session, CByteBuffer& msg, uint16& configError);
    uint32 ProcessMessageDone(RegSession& session, CByteBuffer& msg);

    // The Message Type of any message; the cursor is left where the message begins.
    // RES_SYSTEM_ERROR (msgType untouched) when it does not begin with Version and Message Type.
    uint32 GetMsgType(uint32& msgType, CByteBuffer& msg);

private:
    uint8 m_version;
};
