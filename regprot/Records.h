#pragma once
// Compound attributes (Encrypted Settings, OOB Device Password, Primary Device Type,
// Credential) and the records into which messages and information elements are read.
//
// Records are plain structures of TlvAttr members in the order of their attributes; a member
// of length 0 is absent. Members own their value only when parsed or filled with a copy.
// Parse failures throw the codec's texts, writers throw int RES_INVALID_PARAM for an empty required
// value.
#include "common/ByteBuffer.h"
#include "common/Tlv.h"
#include "common/TlvView.h"
#include "inc/WscTypes.h"

// --- Filling members ------------------------------------------------------------------

// An integer or Boolean member with its type and value.
template <typename T>
void SetAttr(TlvAttr<T>& a, uint16 type, T value) {
    a.m_type = type;
    a.m_len = sizeof(T);
    a.m_value = value;
    a.m_pos = nullptr;
}
// An octet or text member holding its own copy of len bytes (len 0 empties it).
void SetAttr(TlvAttr<uint8*>& a, uint16 type, const void* value, uint16 len);
void SetAttr(TlvAttr<char*>& a, uint16 type, const void* value, uint16 len);

// --- Compound attributes --------------------------------------------------------------

struct EncrSettingsRecord {
    CompoundTlvHeader header;
    const uint8* iv = nullptr;    // 16 bytes
    const uint8* data = nullptr;  // encrypted data
    uint16 dataLength = 0;
};

struct OobDevPwdRecord {
    CompoundTlvHeader header;
    const uint8* publicKeyHash = nullptr;  // 20 bytes
    uint16 devPwdId = 0;
    const uint8* devPwd = nullptr;
    uint16 pwdLength = 0;
};

struct PrimaryDevTypeRecord {
    CompoundTlvHeader header;
    uint16 category = 0;
    uint32 oui = 0;
    uint16 subCategory = 0;
};

struct CredentialRecord {
    CompoundTlvHeader header;
    TlvAttr<uint8> networkIndex;
    TlvAttr<uint8*> ssid;
    TlvAttr<uint16> authType;
    TlvAttr<uint16> encrType;
    TlvAttr<uint8> networkKeyIndex;
    TlvAttr<char*> networkKey;
    TlvAttr<uint8*> macAddr;
    TlvAttr<uint8*> eapType;
    TlvAttr<uint8*> eapIdentity;
    TlvAttr<uint32> keyLifetime;
    TlvAttr<uint8*> rekeyKey;
    TlvAttr<uint8*> x509Cert;
    TlvAttr<bool> keyProvidedAuto;
    TlvAttr<bool> oneXEnabled;
};

// Writers append at the buffer's cursor. Parsers take the whole attribute off the view (or the
// buffer's cursor) and read its fields from its own value only, so nothing is read past the
// attribute's length; Encrypted Settings and OOB Device Password point into the parsed bytes.
void WriteEncrSettingsTlv(const EncrSettingsRecord& rec, CByteBuffer& buf);
void ParseEncrSettingsTlv(EncrSettingsRecord& rec, CTlvView& in);
void ParseEncrSettingsTlv(EncrSettingsRecord& rec, CByteBuffer& buf);
void WriteOobDevPwdTlv(const OobDevPwdRecord& rec, CByteBuffer& buf);
void ParseOobDevPwdTlv(OobDevPwdRecord& rec, CTlvView& in);
void ParseOobDevPwdTlv(OobDevPwdRecord& rec, CByteBuffer& buf);
void WritePrimaryDevTypeTlv(const PrimaryDevTypeRecord& rec, CByteBuffer& buf);
void ParsePrimaryDevTypeTlv(PrimaryDevTypeRecord& rec, CTlvView& in);
void ParsePrimaryDevTypeTlv(PrimaryDevTypeRecord& rec, CByteBuffer& buf);
// Writes the seven mandatory members, then EAP Type, EAP Identity, Key Lifetime, Rekey Key
// and X.509 Certificate when present.
void WriteCredentialTlv(const CredentialRecord& rec, CByteBuffer& buf);
// A Credential without Network Key Index but with a Network Key gets index 1.
void ParseCredentialTlv(CredentialRecord& rec, CTlvView& in, bool copy);
void ParseCredentialTlv(CredentialRecord& rec, CByteBuffer& buf, bool copy);

// --- Message records ------------------------------------------------------------------

// Manufacturer up to Association State, in the order M1, M2 and M2D carry them.
struct DeviceDescriptionAttrs {
    TlvAttr<char*> manufacturer;
    TlvAttr<char*> modelName;
    TlvAttr<char*> modelNumber;
    TlvAttr<char*> serialNumber;
    PrimaryDevTypeRecord primDevType;
    TlvAttr<char*> deviceName;
    TlvAttr<uint8> rfBands;
    TlvAttr<uint16> assocState;
};

struct M1Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> uuidE;
    TlvAttr<uint8*> macAddr;
    TlvAttr<uint8*> enrolleeNonce;
    TlvAttr<uint8*> publicKey;
    TlvAttr<uint16> authTypeFlags;
    TlvAttr<uint16> encrTypeFlags;
    TlvAttr<uint8> connTypeFlags;
    TlvAttr<uint16> configMethods;
    TlvAttr<uint8> scState;
    DeviceDescriptionAttrs description;
    TlvAttr<uint16> devPwdId;
    TlvAttr<uint16> configError;
    TlvAttr<uint32> osVersion;
};

// M2 and M2D (an M2D leaves Public Key, Device Password ID, OS Version, Encrypted Settings
// and Authenticator absent).
struct M2Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> enrolleeNonce;
    TlvAttr<uint8*> registrarNonce;
    TlvAttr<uint8*> uuidR;
    TlvAttr<uint8*> publicKey;
    TlvAttr<uint16> authTypeFlags;
    TlvAttr<uint16> encrTypeFlags;
    TlvAttr<uint8> connTypeFlags;
    TlvAttr<uint16> configMethods;
    DeviceDescriptionAttrs description;
    TlvAttr<uint16> configError;
    TlvAttr<uint16> devPwdId;
    TlvAttr<uint32> osVersion;
    EncrSettingsRecord encrSettings;
    TlvAttr<uint8*> authenticator;
};

struct M3Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> registrarNonce;
    TlvAttr<uint8*> eHash1;
    TlvAttr<uint8*> eHash2;
    TlvAttr<uint8*> authenticator;
};

struct M4Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> enrolleeNonce;
    TlvAttr<uint8*> rHash1;
    TlvAttr<uint8*> rHash2;
    EncrSettingsRecord encrSettings;
    TlvAttr<uint8*> authenticator;
};

struct M5Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> registrarNonce;
    EncrSettingsRecord encrSettings;
    TlvAttr<uint8*> authenticator;
};

struct M6Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> enrolleeNonce;
    EncrSettingsRecord encrSettings;
    TlvAttr<uint8*> authenticator;
};

struct M7Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> registrarNonce;
    EncrSettingsRecord encrSettings;
    TlvAttr<uint8*> x509CertReq;
    TlvAttr<uint8*> authenticator;
};

struct M8Record {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> enrolleeNonce;
    EncrSettingsRecord encrSettings;
    TlvAttr<uint8*> x509Cert;
    TlvAttr<uint8*> authenticator;
};

// WSC_ACK and WSC_Done.
struct AckDoneRecord {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> enrolleeNonce;
    TlvAttr<uint8*> registrarNonce;
};

struct NackRecord {
    TlvAttr<uint8> version;
    TlvAttr<uint8> msgType;
    TlvAttr<uint8*> enrolleeNonce;
    TlvAttr<uint8*> registrarNonce;
    TlvAttr<uint16> configError;
};

// --- Information element records ------------------------------------------------------

struct BeaconIeRecord {
    TlvAttr<uint8> version;
    TlvAttr<uint8> scState;
    TlvAttr<bool> apSetupLocked;
    TlvAttr<bool> selRegistrar;
    TlvAttr<uint16> devPwdId;
    TlvAttr<uint16> selRegCfgMethods;
};

struct ProbeRequestIeRecord {
    TlvAttr<uint8> version;
    TlvAttr<uint8> reqType;
    TlvAttr<uint16> configMethods;
    TlvAttr<uint8*> uuid;  // UUID-E or UUID-R by the sender's role
    PrimaryDevTypeRecord primDevType;
    TlvAttr<uint8> rfBands;
    TlvAttr<uint16> assocState;
    TlvAttr<uint16> configError;
    TlvAttr<uint16> devPwdId;
};

struct ProbeResponseIeRecord {
    TlvAttr<uint8> version;
    TlvAttr<uint8> scState;
    TlvAttr<bool> apSetupLocked;
    TlvAttr<bool> selRegistrar;
    TlvAttr<uint16> devPwdId;
    TlvAttr<uint16> selRegCfgMethods;
    TlvAttr<uint8> respType;
    TlvAttr<uint8*> uuidE;
    TlvAttr<char*> manufacturer;
    TlvAttr<char*> modelName;
    TlvAttr<char*> modelNumber;
    TlvAttr<char*> serialNumber;
    PrimaryDevTypeRecord primDevType;
    TlvAttr<char*> deviceName;
    TlvAttr<uint16> configMethods;
    TlvAttr<uint8> rfBands;
};

// The one-nonce plaintexts of M4 (R-SNonce1), M5 (E-SNonce1) and M6 (R-SNonce2).
struct NonceSettingsRecord {
    TlvAttr<uint8*> nonce;
    TlvAttr<uint8*> keyWrapAuth;
};
