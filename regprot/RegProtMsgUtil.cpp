#include "regprot/RegProtMsgUtil.h"

#include <openssl/crypto.h>
#include <string.h>

#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "regprot/RegProtFuzz.h"

namespace regmsg {

void WriteHeader(CByteBuffer& msg, uint8 version, uint8 msgType) {
    WriteU8(msg, WSC_ID_VERSION, version);
    WriteU8(msg, WSC_ID_MSG_TYPE, msgType);
}

void WriteU8(CByteBuffer& msg, uint16 type, uint8 v) {
    TlvAttr<uint8> a(type, msg, &v);
}
void WriteU16(CByteBuffer& msg, uint16 type, uint16 v) {
    TlvAttr<uint16> a(type, msg, &v);
}
void WriteU32(CByteBuffer& msg, uint16 type, uint32 v) {
    TlvAttr<uint32> a(type, msg, &v);
}
void WriteBytes(CByteBuffer& msg, uint16 type, const void* p, uint16 len) {
    TlvBase a(type, msg, static_cast<const uint8*>(p), len);
}

void WriteEncryptedSettings(RegSession& s, CByteBuffer& plain, CByteBuffer& msg) {
    CByteBuffer cipher;
    CByteBuffer iv;
    CRegProt::AesCbcEncrypt(plain, s.keyWrapKey, cipher, iv);
    if (iv.GetLength() != WSC_IV_LEN || cipher.GetLength() + WSC_IV_LEN > 0xFFFF)
        Fail(RES_PROTO_CRYPTO_FAILED);
    EncrSettingsRecord encr;
    encr.iv = iv.GetBuf();
    encr.data = cipher.GetBuf();
    encr.dataLength = static_cast<uint16>(cipher.GetLength());
    WriteEncrSettingsTlv(encr, msg);
}

void AppendAuthenticator(RegSession& s, CByteBuffer& msg, uint32 start) {
    RequireKeys(s);
    uint8 mac[WSC_HASH_LEN];
    CRegProt::HmacSha256(s.authKey.GetBuf(),
                         {ByteSpan{s.lastRecvMessage.GetBuf(), s.lastRecvMessage.GetLength()},
                          ByteSpan{msg.GetBuf() + start, msg.GetLength() - start}},
                         mac);
    WriteBytes(msg, WSC_ID_AUTHENTICATOR, mac, WSC_AUTH_LEN);
}

void StoreSent(RegSession& s, const CByteBuffer& msg, uint32 start) {
    s.lastSentMessage.Reset();
    s.lastSentMessage.Append(msg.GetLength() - start, msg.GetBuf() + start);
}

void ReadHeader(CTlvView& in, TlvAttr<uint8>& v, TlvAttr<uint8>& t, uint8 version, uint8 msgType) {
    ReadAttr(v, WSC_ID_VERSION, in);
    ReadAttr(t, WSC_ID_MSG_TYPE, in);
    if (v.m_value != version) Fail(RES_PROTO_BAD_VERSION);
    if (t.m_value != msgType) Fail(RES_PROTO_BAD_MSG_TYPE);
}

void CheckNonce(const TlvAttr<uint8*>& nonce, const uint8* expected) {
    if (nonce.m_len != WSC_NONCE_LEN || memcmp(nonce.m_value, expected, WSC_NONCE_LEN) != 0)
        Fail(RES_PROTO_BAD_NONCE);
}

void RequireLength(const TlvAttr<uint8*>& a, uint16 len) {
    if (a.m_len != len) Fail(RES_SYSTEM_ERROR);
}

void ReadAuthenticator(CTlvView& in, TlvAttr<uint8*>& auth, EncrSettingsRecord* encr) {
    bool encrRead = false;
    for (;;) {
        uint16 type = in.PeekType();
        if (type == 0) Fail(RES_PROTO_MISSING_DATA);
        if (type == WSC_ID_AUTHENTICATOR) break;
        if (type == WSC_ID_ENCR_SETTINGS && encr && !encrRead) {
            ParseEncrSettingsTlv(*encr, in);
            encrRead = true;
            continue;
        }
        CTlvView skipped;
        if (!in.GetTlv(&type, &skipped)) Fail(RES_PROTO_MISSING_DATA);
    }
    auth = TlvAttr<uint8*>(WSC_ID_AUTHENTICATOR, in, SIZE_AUTHENTICATOR, false);
}

void CheckAuthenticator(RegSession& s, const CTlvView& m, const TlvAttr<uint8*>& auth) {
    if (g_fuzzSkipAuthChecks) return;
    RequireKeys(s);
    if (auth.m_len != WSC_AUTH_LEN || m.Length() < 4u + WSC_AUTH_LEN)
        Fail(RES_PROTO_BAD_AUTHENTICATOR);
    // Everything before the Authenticator, which must be the last attribute.
    uint32 covered = m.Length() - 4 - WSC_AUTH_LEN;
    uint8 mac[WSC_HASH_LEN];
    CRegProt::HmacSha256(s.authKey.GetBuf(),
                         {ByteSpan{s.lastSentMessage.GetBuf(), s.lastSentMessage.GetLength()},
                          ByteSpan{m.Data(), covered}},
                         mac);
    bool ok = CRegProt::EqualConstTime(mac, auth.m_value, WSC_AUTH_LEN);
    OPENSSL_cleanse(mac, sizeof mac);
    if (!ok) Fail(RES_PROTO_BAD_AUTHENTICATOR);
}

void StoreReceived(RegSession& s, const CTlvView& m) {
    s.lastRecvMessage.Reset();
    s.lastRecvMessage.Append(m.Length(), m.Data());
}

void DecryptSettings(RegSession& s, const EncrSettingsRecord& encr, CByteBuffer& plain) {
    RequireKeys(s);
    if (!encr.iv || !encr.data) Fail(RES_PROTO_MISSING_DATA);
    CRegProt::AesCbcDecrypt(CTlvView(encr.data, encr.dataLength), encr.iv, s.keyWrapKey, plain);
}

void CopyToField(void* field, uint32 width, const void* value, uint16 len) {
    memset(field, 0, width);
    uint32 n = len < width ? len : width;
    if (n && value) memcpy(field, value, n);
}

void RequireKeys(RegSession& s) {
    if (s.authKey.GetLength() < WSC_HASH_LEN || s.keyWrapKey.GetLength() < WSC_KWK_LEN)
        Fail(RES_PROTO_MISSING_DATA);
}

void ComputePsks(RegSession& s) {
    RequireKeys(s);
    // First half: the first ceil(L/2) bytes, second half the rest.
    const uint8* pwd = s.devicePassword.GetBuf();
    uint32 len = s.devicePassword.GetLength();
    uint32 first = (len + 1) / 2;
    uint8 mac[WSC_HASH_LEN];
    CRegProt::HmacSha256(s.authKey.GetBuf(), {ByteSpan{pwd, first}}, mac);
    memcpy(s.psk1, mac, sizeof s.psk1);
    CRegProt::HmacSha256(s.authKey.GetBuf(), {ByteSpan{pwd + first, len - first}}, mac);
    memcpy(s.psk2, mac, sizeof s.psk2);
    OPENSSL_cleanse(mac, sizeof mac);
}

void ComputeHash(RegSession& s, const uint8* secret, const uint8* psk, uint8* out) {
    RequireKeys(s);
    CRegProt::HmacSha256(s.authKey.GetBuf(),
                         {ByteSpan{secret, WSC_NONCE_LEN}, ByteSpan{psk, 16},
                          ByteSpan{s.enrolleePublicKey, WSC_PUBKEY_LEN},
                          ByteSpan{s.registrarPublicKey, WSC_PUBKEY_LEN}},
                         out);
}

void CheckHash(RegSession& s, const uint8* secret, const uint8* psk, const uint8* committed) {
    uint8 hash[WSC_HASH_LEN];
    ComputeHash(s, secret, psk, hash);
    bool ok = CRegProt::EqualConstTime(hash, committed, WSC_HASH_LEN);
    OPENSSL_cleanse(hash, sizeof hash);
    if (!ok) {
        s.pinProofFailed = true;
        Fail(RES_PROTO_CRYPTO_FAILED);
    }
}

// The settings a registrar gives an enrollee (M2 or M8), by the enrollee's role.
SettingsPtr ParseEnrolleeSettings(RegSession& s, CByteBuffer& plain) {
    if (!s.enrolleeRecord) Fail(RES_INVALID_PARAM);
    SettingsPtr rec;
    if (s.enrolleeRecord->isAp) {
        M8ApSettingsRecord* ap = new M8ApSettingsRecord();
        rec.reset(ap);
        ParseM8ApOrCredential(*ap, plain, s.authKey, true);
        ap->keyWrapAuth = TlvAttr<uint8*>();
    } else {
        CredentialListRecord* list = new CredentialListRecord();
        rec.reset(list);
        ParseM8Credentials(*list, plain, s.authKey, true);
        list->keyWrapAuth = TlvAttr<uint8*>();
    }
    return rec;
}

void DrawNonce(uint8* out) {
    CRegProt::RandomBytes(out, WSC_NONCE_LEN);
}

void DrawNonces(uint8* first, uint8* second) {
    // One draw for both: each call into the generator costs about as much as 100 bytes of it.
    uint8 both[2 * WSC_NONCE_LEN];
    CRegProt::RandomBytes(both, sizeof both);
    memcpy(first, both, WSC_NONCE_LEN);
    memcpy(second, both + WSC_NONCE_LEN, WSC_NONCE_LEN);
    OPENSSL_cleanse(both, sizeof both);
}

}  // namespace regmsg
