#include "regprot/Settings.h"

#include <openssl/crypto.h>

#include <utility>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RecordsInternal.h"
#include "regprot/RegProt.h"
#include "regprot/RegProtFuzz.h"

void SettingsRecordDeleter::operator()(SettingsRecord* rec) const {
    if (!rec) return;
    switch (rec->kind) {
        case SETTINGS_M7_AP:
            delete static_cast<M7ApSettingsRecord*>(rec);
            break;
        case SETTINGS_M7_STA:
            delete static_cast<M7StaSettingsRecord*>(rec);
            break;
        case SETTINGS_M8_AP:
            delete static_cast<M8ApSettingsRecord*>(rec);
            break;
        case SETTINGS_CREDENTIAL_LIST:
            delete static_cast<CredentialListRecord*>(rec);
            break;
    }
}

namespace {
using regprot_detail::ReadBytes;
using regprot_detail::ReadExactScalar;
using regprot_detail::WriteAs;

const uint8 kZeroMac[SIZE_MAC_ADDR] = {0, 0, 0, 0, 0, 0};

[[noreturn]] void Fail(uint32 code) {
    throw static_cast<int>(code);
}

// The authenticator over everything the buffer holds.
void AppendKwa(CByteBuffer& buf, CByteBuffer& authKey) {
    if (authKey.GetLength() < WSC_HASH_LEN) Fail(RES_PROTO_CRYPTO_FAILED);
    uint8 md[WSC_HASH_LEN];
    CRegProt::HmacSha256(authKey.GetBuf(), {{buf.GetBuf(), buf.GetLength()}}, md);
    TlvBase(WSC_ID_KEY_WRAP_AUTH, buf, md, WSC_AUTH_LEN);
    OPENSSL_cleanse(md, sizeof md);
}

// Authentication Type, Encryption Type and the network keys, as both access-point plaintexts
// (M7 and M8) carry them. When there are indexes, each is followed by its key; otherwise the
// first key alone.
template <typename Rec>
void WriteNetwork(const Rec& rec, CByteBuffer& buf) {
    const std::vector<TlvAttr<uint8>>& indexes = rec.networkKeyIndexes;
    const std::vector<TlvAttr<char*>>& keys = rec.networkKeys;
    WriteAs(WSC_ID_AUTH_TYPE, rec.authType, buf);
    WriteAs(WSC_ID_ENCR_TYPE, rec.encrType, buf);
    if (keys.empty() || keys.size() < indexes.size()) Fail(RES_OUT_OF_MEMORY);
    if (indexes.empty()) {
        regprot_detail::WriteNetworkKey(keys.front(), buf);
        return;
    }
    for (size_t i = 0; i < indexes.size(); i++) {
        WriteAs(WSC_ID_NW_KEY_INDEX, indexes[i], buf);
        regprot_detail::WriteNetworkKey(keys[i], buf);
    }
}

void WriteNewPassword(const TlvAttr<char*>& pwd, const TlvAttr<uint16>& id, CByteBuffer& buf) {
    if (pwd.m_len == 0) return;
    WriteAs(WSC_ID_NEW_PWD, pwd, buf);
    WriteAs(WSC_ID_DEVICE_PWD_ID, id, buf);
}

// A nonce of exactly 16 bytes, or the view does not move.
TlvAttr<uint8*> ParseNonce(uint16 type, CTlvView& in, bool copy) {
    CTlvView at = in;
    TlvAttr<uint8*> a = ReadBytes<uint8*>(type, at, WSC_NONCE_LEN, copy);
    if (a.m_len != WSC_NONCE_LEN) throw "length field too small";
    in = at;
    return a;
}

// What WriteNetwork writes: one key alone, or index and key pairs, or no key at all.
template <typename Rec>
void ParseNetwork(Rec& rec, CTlvView& in, bool copy) {
    rec.authType = ReadExactScalar<uint16>(WSC_ID_AUTH_TYPE, in, copy);
    rec.encrType = ReadExactScalar<uint16>(WSC_ID_ENCR_TYPE, in, copy);
    std::vector<TlvAttr<uint8>>& indexes = rec.networkKeyIndexes;
    std::vector<TlvAttr<char*>>& keys = rec.networkKeys;
    indexes.clear();
    keys.clear();
    if (in.PeekType() == WSC_ID_NW_KEY) {
        keys.push_back(ReadBytes<char*>(WSC_ID_NW_KEY, in, SIZE_NW_KEY, copy));
        return;
    }
    while (in.PeekType() == WSC_ID_NW_KEY_INDEX) {
        indexes.push_back(ReadExactScalar<uint8>(WSC_ID_NW_KEY_INDEX, in, copy));
        keys.push_back(ReadBytes<char*>(WSC_ID_NW_KEY, in, SIZE_NW_KEY, copy));
    }
}

void ParseNewPassword(TlvAttr<char*>& pwd, TlvAttr<uint16>& id, CTlvView& in, bool copy) {
    if (in.PeekType() != WSC_ID_NEW_PWD) return;
    pwd = ReadBytes<char*>(WSC_ID_NEW_PWD, in, SIZE_NEW_PWD, copy);
    id = ReadExactScalar<uint16>(WSC_ID_DEVICE_PWD_ID, in, copy);
}

// Passes over whatever precedes the Key Wrap Authenticator, within the plaintext, then checks
// the authenticator over every byte from `start` to it.
void CheckKwa(CTlvView& in, const uint8* start, CByteBuffer& authKey, TlvAttr<uint8*>& kwa,
              bool copy) {
    for (;;) {
        uint16 t = in.PeekType();
        if (t == 0) Fail(RES_PROTO_MISSING_DATA);
        if (t == WSC_ID_KEY_WRAP_AUTH) break;
        CTlvView skipped;
        if (!in.GetTlv(&t, &skipped)) Fail(RES_PROTO_MISSING_DATA);
    }
    const uint8* end = in.Data();
    kwa = ReadBytes<uint8*>(WSC_ID_KEY_WRAP_AUTH, in, WSC_AUTH_LEN, copy);
    if (kwa.m_len != WSC_AUTH_LEN) Fail(RES_PROTO_BAD_AUTHENTICATOR);
    if (g_fuzzSkipAuthChecks) return;
    if (authKey.GetLength() < WSC_HASH_LEN) Fail(RES_PROTO_CRYPTO_FAILED);
    uint8 md[WSC_HASH_LEN];
    CRegProt::HmacSha256(authKey.GetBuf(), {{start, static_cast<uint32>(end - start)}}, md);
    bool same = CRegProt::EqualConstTime(md, kwa.m_value, WSC_AUTH_LEN);
    OPENSSL_cleanse(md, sizeof md);
    if (!same) Fail(RES_PROTO_BAD_AUTHENTICATOR);
}
}  // namespace

// --- Writers ---------------------------------------------------------------------------------

void WriteM7ApSettings(const M7ApSettingsRecord& rec, CByteBuffer& buf, CByteBuffer& authKey) {
    WriteAs(WSC_ID_E_SNONCE2, rec.eSNonce2, buf);
    WriteAs(WSC_ID_SSID, rec.ssid, buf);
    WriteAs(WSC_ID_MAC_ADDR, rec.macAddress, buf);
    WriteNetwork(rec, buf);
    AppendKwa(buf, authKey);
}

void AppendM7StaKeyWrapAuth(const M7StaSettingsRecord& rec, CByteBuffer& buf,
                            CByteBuffer& authKey) {
    WriteAs(WSC_ID_E_SNONCE2, rec.eSNonce2, buf);
    if (rec.identityProof.m_len) WriteAs(WSC_ID_IDENTITY_PROOF, rec.identityProof, buf);
    AppendKwa(buf, authKey);
}

void WriteApSettings(const M8ApSettingsRecord& rec, CByteBuffer& buf, CByteBuffer& authKey) {
    if (rec.networkIndex.m_len) WriteAs(WSC_ID_NW_INDEX, rec.networkIndex, buf);
    WriteAs(WSC_ID_SSID, rec.ssid, buf);
    WriteNetwork(rec, buf);
    WriteAs(WSC_ID_MAC_ADDR, rec.macAddress, buf);
    WriteNewPassword(rec.newPassword, rec.devicePasswordId, buf);
    AppendKwa(buf, authKey);
}

void WriteCredentialList(const CredentialListRecord& rec, CByteBuffer& buf, CByteBuffer& authKey) {
    if (rec.credentials.empty()) Fail(RES_PROTO_MISSING_DATA);
    for (const CredentialRecord& c : rec.credentials)
        regprot_detail::WriteCredential(c, buf, nullptr);
    WriteNewPassword(rec.newPassword, rec.devicePasswordId, buf);
    AppendKwa(buf, authKey);
}

void AppendKeyWrapAuth(const TlvAttr<uint8*>& nonce, CByteBuffer& buf, CByteBuffer& authKey) {
    WriteAs(nonce.m_type, nonce, buf);
    AppendKwa(buf, authKey);
}

void WriteUfdSettings(const CredentialListRecord& rec, CByteBuffer& buf) {
    if (rec.credentials.empty()) Fail(RES_PROTO_MISSING_DATA);
    for (const CredentialRecord& c : rec.credentials)
        regprot_detail::WriteCredential(c, buf, kZeroMac);
}

// --- Parsers ---------------------------------------------------------------------------------

void ParseM7ApSettings(M7ApSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                       bool copy) {
    ParseBuffer(plain, [&](CTlvView& in) {
        const uint8* start = in.Data();
        rec.eSNonce2 = ParseNonce(WSC_ID_E_SNONCE2, in, copy);
        rec.ssid = ReadBytes<uint8*>(WSC_ID_SSID, in, SIZE_SSID, copy);
        rec.macAddress = ReadBytes<uint8*>(WSC_ID_MAC_ADDR, in, SIZE_MAC_ADDR, copy);
        ParseNetwork(rec, in, copy);
        CheckKwa(in, start, authKey, rec.keyWrapAuth, copy);
    });
}

void ParseM7Settings(M7StaSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                     bool copy) {
    ParseBuffer(plain, [&](CTlvView& in) {
        const uint8* start = in.Data();
        rec.eSNonce2 = ParseNonce(WSC_ID_E_SNONCE2, in, copy);
        if (in.PeekType() == WSC_ID_IDENTITY_PROOF)
            rec.identityProof = ReadBytes<char*>(WSC_ID_IDENTITY_PROOF, in, 0, copy);
        CheckKwa(in, start, authKey, rec.keyWrapAuth, copy);
    });
}

void ParseM8ApSettings(M8ApSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                       bool copy) {
    ParseBuffer(plain, [&](CTlvView& in) {
        const uint8* start = in.Data();
        if (in.PeekType() == WSC_ID_NW_INDEX)
            rec.networkIndex = ReadExactScalar<uint8>(WSC_ID_NW_INDEX, in, copy);
        rec.ssid = ReadBytes<uint8*>(WSC_ID_SSID, in, SIZE_SSID, copy);
        ParseNetwork(rec, in, copy);
        rec.macAddress = ReadBytes<uint8*>(WSC_ID_MAC_ADDR, in, SIZE_MAC_ADDR, copy);
        ParseNewPassword(rec.newPassword, rec.devicePasswordId, in, copy);
        CheckKwa(in, start, authKey, rec.keyWrapAuth, copy);
    });
}

void ParseM8Credentials(CredentialListRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                        bool copy) {
    ParseBuffer(plain, [&](CTlvView& in) {
        const uint8* start = in.Data();
        rec.credentials.clear();
        do {
            CredentialRecord c;
            ParseCredentialTlv(c, in, copy);
            rec.credentials.push_back(std::move(c));
        } while (in.PeekType() == WSC_ID_CREDENTIAL);
        ParseNewPassword(rec.newPassword, rec.devicePasswordId, in, copy);
        CheckKwa(in, start, authKey, rec.keyWrapAuth, copy);
    });
}

void ParseM8ApOrCredential(M8ApSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                           bool copy) {
    if (plain.PeekType() != WSC_ID_CREDENTIAL) {
        ParseM8ApSettings(rec, plain, authKey, copy);
        return;
    }
    // A registrar that counts a configured access point as a station sends a Credential:
    // its first network is the access point's.
    CredentialListRecord list;
    ParseM8Credentials(list, plain, authKey, copy);
    CredentialRecord& c = list.credentials.front();
    rec.networkIndex = std::move(c.networkIndex);
    rec.ssid = std::move(c.ssid);
    rec.authType = std::move(c.authType);
    rec.encrType = std::move(c.encrType);
    rec.networkKeyIndexes.clear();
    rec.networkKeys.clear();
    rec.networkKeyIndexes.push_back(std::move(c.networkKeyIndex));
    rec.networkKeys.push_back(std::move(c.networkKey));
    rec.macAddress = std::move(c.macAddr);
    rec.newPassword = std::move(list.newPassword);
    rec.devicePasswordId = std::move(list.devicePasswordId);
    rec.keyWrapAuth = std::move(list.keyWrapAuth);
}

void ParseNonceSettings(TlvAttr<uint8*>& nonce, uint16 nonceType, CByteBuffer& plain,
                        CByteBuffer& authKey) {
    ParseBuffer(plain, [&](CTlvView& in) {
        const uint8* start = in.Data();
        TlvAttr<uint8*> got = ParseNonce(nonceType, in, true);
        TlvAttr<uint8*> kwa;
        CheckKwa(in, start, authKey, kwa, true);
        nonce = std::move(got);
    });
}
