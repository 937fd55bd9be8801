#pragma once
// Encrypted settings: the plaintexts of M4 to M8 (and M2 with settings), each ending with a
// Key Wrap Authenticator, and the unencrypted settings file of the USB flash drive.
//
// Writers append to a buffer that holds nothing else of the plaintext and throw their
// failures; parsers read from the buffer's cursor (the start of the decrypted plaintext),
// never past its data, and throw int result codes (RES_PROTO_MISSING_DATA missing data or
// authenticator, RES_PROTO_CRYPTO_FAILED HMAC failure, RES_PROTO_BAD_AUTHENTICATOR authenticator
// mismatch or short) or the codec's texts. A record parsed with copy set keeps nothing that points
// into the plaintext.
#include <memory>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "inc/WscTypes.h"
#include "regprot/Records.h"

enum SettingsKind : uint8 {
    SETTINGS_M7_AP = 1,
    SETTINGS_M7_STA = 2,
    SETTINGS_M8_AP = 3,
    SETTINGS_CREDENTIAL_LIST = 4,
};

// Common head of the four settings records, so one pointer can carry any of them (the
// session's staSettings and apSettings, the state machine's success notification).
struct SettingsRecord {
    const SettingsKind kind;

protected:
    explicit SettingsRecord(SettingsKind k) : kind(k) {}
    ~SettingsRecord() = default;
};

// The head of a record of kind K.
template <SettingsKind K>
struct SettingsOf : SettingsRecord {
    static constexpr SettingsKind kKind = K;

protected:
    SettingsOf() : SettingsRecord(K) {}
    ~SettingsOf() = default;
};

struct M7ApSettingsRecord : SettingsOf<SETTINGS_M7_AP> {
    TlvAttr<uint8*> eSNonce2;
    TlvAttr<uint8*> ssid;
    TlvAttr<uint8*> macAddress;
    TlvAttr<uint16> authType;
    TlvAttr<uint16> encrType;
    std::vector<TlvAttr<uint8>> networkKeyIndexes;
    std::vector<TlvAttr<char*>> networkKeys;
    TlvAttr<uint8*> keyWrapAuth;
};

struct M7StaSettingsRecord : SettingsOf<SETTINGS_M7_STA> {
    TlvAttr<uint8*> eSNonce2;
    TlvAttr<char*> identityProof;
    TlvAttr<uint8*> keyWrapAuth;
};

struct M8ApSettingsRecord : SettingsOf<SETTINGS_M8_AP> {
    TlvAttr<uint8> networkIndex;
    TlvAttr<uint8*> ssid;
    TlvAttr<uint16> authType;
    TlvAttr<uint16> encrType;
    std::vector<TlvAttr<uint8>> networkKeyIndexes;
    std::vector<TlvAttr<char*>> networkKeys;
    TlvAttr<uint8*> macAddress;
    TlvAttr<char*> newPassword;
    TlvAttr<uint16> devicePasswordId;
    TlvAttr<uint8*> keyWrapAuth;
};

struct CredentialListRecord : SettingsOf<SETTINGS_CREDENTIAL_LIST> {
    std::vector<CredentialRecord> credentials;
    TlvAttr<char*> newPassword;
    TlvAttr<uint16> devicePasswordId;
    TlvAttr<uint8*> keyWrapAuth;
};

// The record as its own kind, or null when it is of another kind.
template <typename T>
T* SettingsAs(SettingsRecord* rec) {
    return rec && rec->kind == T::kKind ? static_cast<T*>(rec) : nullptr;
}
template <typename T>
const T* SettingsAs(const SettingsRecord* rec) {
    return rec && rec->kind == T::kKind ? static_cast<const T*>(rec) : nullptr;
}

// Frees a settings record of any kind.
struct SettingsRecordDeleter {
    void operator()(SettingsRecord* rec) const;
};
using SettingsPtr = std::unique_ptr<SettingsRecord, SettingsRecordDeleter>;

// --- Writers (authKey: the first 32 bytes are the HMAC key) ----------------------------
void WriteM7ApSettings(const M7ApSettingsRecord& rec, CByteBuffer& buf, CByteBuffer& authKey);
void AppendM7StaKeyWrapAuth(const M7StaSettingsRecord& rec, CByteBuffer& buf, CByteBuffer& authKey);
void WriteApSettings(const M8ApSettingsRecord& rec, CByteBuffer& buf, CByteBuffer& authKey);
void WriteCredentialList(const CredentialListRecord& rec, CByteBuffer& buf, CByteBuffer& authKey);
// One-nonce plaintexts: the nonce member (its type and 16 bytes), then the authenticator.
void AppendKeyWrapAuth(const TlvAttr<uint8*>& nonce, CByteBuffer& buf, CByteBuffer& authKey);

// --- Parsers --------------------------------------------------------------------------
void ParseM7ApSettings(M7ApSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                       bool copy);
void ParseM7Settings(M7StaSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey, bool copy);
void ParseM8ApSettings(M8ApSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                       bool copy);
void ParseM8Credentials(CredentialListRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                        bool copy);
// An access point's M8 settings in either form: access-point settings, or Credentials (the
// first one taken as the access point's network).
void ParseM8ApOrCredential(M8ApSettingsRecord& rec, CByteBuffer& plain, CByteBuffer& authKey,
                           bool copy);
// The nonce (exactly 16 bytes) of the given type is copied into `nonce`.
void ParseNonceSettings(TlvAttr<uint8*>& nonce, uint16 nonceType, CByteBuffer& plain,
                        CByteBuffer& authKey);

// The USB flash drive's settings file: the Credential attributes alone, each with a MAC
// Address of six zero bytes; no authenticator, no encryption.
void WriteUfdSettings(const CredentialListRecord& rec, CByteBuffer& buf);
