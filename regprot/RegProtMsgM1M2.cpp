// M1, M2, M2D and the key derivation that M2 runs on both sides.
#include <openssl/crypto.h>
#include <string.h>

#include <memory>

#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "regprot/RegProtMsgUtil.h"
#include "regprot/RegSession.h"

using namespace regmsg;

namespace {

// Builds and reads the opening messages of a registration exchange, with RegSession carrying the
// state between the calls. The enrollee builds M1; the registrar processes it and answers with M2,
// or with M2D, which brings neither keys nor settings. Nonces, public keys and device records go
// into the session first, because DeriveKeys takes its input from there and leaves AuthKey,
// KeyWrapKey and EMSK for the steps that follow. The Process methods parse the message into a
// local record before they change the session. Stored sent and received messages are updated at
// the end, once a message is complete or accepted.
const char kKdfLabel[] = "Wi-Fi Easy and Secure Key Derivation";
const uint32 kKdfLabelLen = sizeof kKdfLabel - 1;  // no terminator on the wire
// 640 bits are 80 bytes, so KdfExpand runs (80 + 31) / 32 = 3 HMAC rounds and keeps the first 80
// of the 96 bytes. The number is also hashed into each round, so changing it changes all three
// keys, not just their total length.
const uint32 kKdfBits = 640;                       // AuthKey 32, KeyWrapKey 16, EMSK 32

// Uses the lent pair, or makes one that the session then owns.
void EnsureKeyPair(RegSession& s) {
    // A pair already in the session is kept, so building a message again sends the same public
    // key, though with a new nonce.
    if (s.dhKeyPair) return;
    DhKeyPtr pair;
    // MakeDhKeyPair insists on handing out the public value, but it is dropped here: the callers
    // read it from the session's pair with GetDhPublicKey, which works for a lent pair too.
    CByteBuffer pub;
    uint32 r = CRegProt::MakeDhKeyPair(pair, pub);
    // MakeDhKeyPair reports by return code and does not throw, so its code has to be raised here
    // to reach Guard.
    if (r != RES_SUCCESS) Fail(r);
    s.dhKeyPair.Own(std::move(pair));
}

// Peer public key: exactly 192 bytes, kept as bytes and as a validated key of the group.
void TakePeerKey(RegSession& s, const TlvAttr<uint8*>& pub, uint8* field) {
    // The length comes from the wire while the copy below takes a fixed 192 bytes; a shorter
    // attribute would be read past its end.
    RequireLength(pub, WSC_PUBKEY_LEN);
    memcpy(field, pub.m_value, WSC_PUBKEY_LEN);
    // Throws unless the value lies strictly between 1 and p - 1 and in the right subgroup. The
    // session's peer key is replaced as the last step, so a refused value leaves the earlier key
    // object in place. DhSharedSecret relies on this check and does not repeat it.
    CRegProt::MakeDhPeerKey(field, WSC_PUBKEY_LEN, s.peerPublicKey);
}

// DHKey = SHA-256(g^AB mod p), KDK = HMAC(DHKey, N1 | enrollee MAC | N2), then the KDF.
void DeriveKeys(RegSession& s) {
    // Both nonces must already be in the session as well; nothing here can tell whether they are.
    // The enrollee's record is needed for its MAC address, on the registrar's side too.
    if (!s.dhKeyPair || !s.peerPublicKey || !s.enrolleeRecord) Fail(RES_PROTO_CRYPTO_FAILED);
    CByteBuffer secret;
    CRegProt::DhSharedSecret(s.dhKeyPair.Get(), s.peerPublicKey.get(), secret);
    uint32 len = secret.GetLength();
    // DhSharedSecret turns padding off, so leading zero bytes are missing and the length varies.
    // The upper bound keeps the offset below from going negative.
    if (len == 0 || len > WSC_PUBKEY_LEN) Fail(RES_PROTO_CRYPTO_FAILED);
    // Peers hash the secret at the full 192 bytes, zero bytes in front of a shorter number.
    uint8 padded[WSC_PUBKEY_LEN] = {};
    // A 191-byte secret is copied to offset 1 and padded[0] stays zero. Without this the two sides
    // would still agree with each other here, but not with a peer that hashes all 192 bytes.
    memcpy(padded + WSC_PUBKEY_LEN - len, secret.GetBuf(), len);
    CByteBuffer in(padded, WSC_PUBKEY_LEN);
    CByteBuffer dhKey;
    CRegProt::Sha256Digest(in, dhKey);
    OPENSSL_cleanse(padded, sizeof padded);
    // HmacSha256 takes the key as a bare pointer and reads 32 bytes from it, so the length has to
    // be settled before the call.
    if (dhKey.GetLength() != WSC_HASH_LEN) Fail(RES_PROTO_CRYPTO_FAILED);

    uint8 kdk[WSC_HASH_LEN];
    // The parts are hashed one after another as if joined. Their order and widths are part of the
    // protocol: both sides must feed the same bytes or the Authenticator will not match.
    CRegProt::HmacSha256(
        dhKey.GetBuf(),
        {ByteSpan{s.enrolleeNonce, WSC_NONCE_LEN}, ByteSpan{s.enrolleeRecord->macAddress, 6},
         ByteSpan{s.registrarNonce, WSC_NONCE_LEN}},
        kdk);
    CByteBuffer kdkBuf(kdk, sizeof kdk);
    uint8 label[kKdfLabelLen];
    // Copies the characters without the terminating zero, which would otherwise enter the HMAC
    // input and change the derived keys.
    memcpy(label, kKdfLabel, kKdfLabelLen);
    CByteBuffer labelBuf(label, kKdfLabelLen);
    CByteBuffer keys;
    CRegProt::KdfExpand(kdkBuf, labelBuf, kKdfBits, keys);
    // Has to stay below KdfExpand, which still needs the key through kdkBuf.
    OPENSSL_cleanse(kdk, sizeof kdk);
    if (keys.GetLength() < kKdfBits / 8) Fail(RES_PROTO_CRYPTO_FAILED);

    // The 80 bytes are cut in order: 0 to 31 AuthKey, 32 to 47 KeyWrapKey, 48 to 79 EMSK.
    const uint8* k = keys.GetBuf();
    // The session may hold keys from an earlier derivation. Appending without the reset would
    // leave the old bytes in front, and HmacKey uses the first 32.
    s.authKey.Reset();
    s.authKey.Append(WSC_HASH_LEN, k);
    s.keyWrapKey.Reset();
    s.keyWrapKey.Append(WSC_KWK_LEN, k + WSC_HASH_LEN);
    s.emsk.Reset();
    s.emsk.Append(WSC_HASH_LEN, k + WSC_HASH_LEN + WSC_KWK_LEN);
}

void WritePrimaryDevType(CByteBuffer& msg, const DeviceRecord& d) {
    PrimaryDevTypeRecord p;
    p.category = d.primaryDeviceCategory;
    p.oui = d.primaryDeviceOui;
    p.subCategory = d.primaryDeviceSubCategory;
    WritePrimaryDevTypeTlv(p, msg);
}

void TakePrimaryDevType(DeviceRecord& d, const PrimaryDevTypeRecord& p) {
    d.primaryDeviceCategory = p.category;
    d.primaryDeviceOui = p.oui;
    d.primaryDeviceSubCategory = p.subCategory;
}

// An existing record is filled in place, so fields that a message does not carry keep their
// earlier values. The reference stays owned by the slot or by whoever lent the record.
DeviceRecord& PeerRecord(DeviceRecordSlot& slot) {
    if (!slot) slot.Own(std::unique_ptr<DeviceRecord>(new DeviceRecord()));
    return *slot.Get();
}

// The four texts of a device, each at the full width of its field.
void WriteTexts(CByteBuffer& msg, const DeviceRecord& d) {
    WriteBytes(msg, WSC_ID_MANUFACTURER, d.manufacturer, DEVREC_MANUFACTURER_LEN);
    WriteBytes(msg, WSC_ID_MODEL_NAME, d.modelName, DEVREC_MODEL_NAME_LEN);
    WriteBytes(msg, WSC_ID_MODEL_NUMBER, d.modelNumber, DEVREC_MODEL_NUMBER_LEN);
    WriteBytes(msg, WSC_ID_SERIAL_NUM, d.serialNumber, DEVREC_SERIAL_NUM_LEN);
}

// The reads follow the order in which the Build methods write. Configuration Error is left to the
// callers because its place differs: M1 has it after Device Password ID, M2 before.
void ReadDescription(CTlvView& in, DeviceDescriptionAttrs& d) {
    ReadAttr(d.manufacturer, WSC_ID_MANUFACTURER, in, SIZE_MANUFACTURER);
    ReadAttr(d.modelName, WSC_ID_MODEL_NAME, in, SIZE_MODEL_NAME);
    ReadAttr(d.modelNumber, WSC_ID_MODEL_NUMBER, in, SIZE_MODEL_NUMBER);
    ReadAttr(d.serialNumber, WSC_ID_SERIAL_NUM, in, SIZE_SERIAL_NUM);
    ParsePrimaryDevTypeTlv(d.primDevType, in);
    ReadAttr(d.deviceName, WSC_ID_DEVICE_NAME, in, SIZE_DEVICE_NAME);
    ReadAttr(d.rfBands, WSC_ID_RF_BAND, in);
    ReadAttr(d.assocState, WSC_ID_ASSOC_STATE, in);
}

// The text attributes are pointers with lengths, so their bytes are copied into the record's
// fixed-width fields, which outlast the message buffer.
void FillDescription(DeviceRecord& d, const DeviceDescriptionAttrs& r) {
    CopyToField(d.manufacturer, DEVREC_MANUFACTURER_LEN, r.manufacturer);
    CopyToField(d.modelName, DEVREC_MODEL_NAME_LEN, r.modelName);
    CopyToField(d.modelNumber, DEVREC_MODEL_NUMBER_LEN, r.modelNumber);
    CopyToField(d.serialNumber, DEVREC_SERIAL_NUM_LEN, r.serialNumber);
    TakePrimaryDevType(d, r.primDevType);
    CopyToField(d.deviceName, DEVREC_NAME_LEN, r.deviceName);
    d.rfBands = r.rfBands.m_value;
    d.assocState = r.assocState.m_value;
}

// Manufacturer up to Configuration Error as M2 and M2D carry them.
void ReadRegistrarDescription(CTlvView& in, M2Record& r) {
    ReadDescription(in, r.description);
    ReadAttr(r.configError, WSC_ID_CONFIG_ERROR, in);
}

// Authentication and encryption flags are not set here: the callers do it, since M2D first refuses
// a zero in either of them.
void FillRegistrarDescription(DeviceRecord& d, const M2Record& r) {
    d.connTypeFlags = r.connTypeFlags.m_value;
    d.configMethods = r.configMethods.m_value;
    FillDescription(d, r.description);
    d.configError = r.configError.m_value;
}

}  // namespace

uint32 CRegProt::BuildMessageM1(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const DeviceRecord* e = s.enrolleeRecord.Get();
        if (!e) Fail(RES_INVALID_PARAM);
        DrawNonce(s.enrolleeNonce);
        EnsureKeyPair(s);
        // Taken from the pair each time, so that the bytes sent belong to the key in use, lent or
        // made here. The value is padded to 192 bytes.
        GetDhPublicKey(s.dhKeyPair.Get(), s.enrolleePublicKey);

        // The message may begin behind bytes already in the buffer; start tells StoreSent where it
        // does.
        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M1);
        WriteBytes(msg, WSC_ID_UUID_E, e->uuid, sizeof e->uuid);
        WriteBytes(msg, WSC_ID_MAC_ADDR, e->macAddress, sizeof e->macAddress);
        WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_PUBLIC_KEY, s.enrolleePublicKey, WSC_PUBKEY_LEN);
        WriteU16(msg, WSC_ID_AUTH_TYPE_FLAGS, e->authTypeFlags);
        WriteU16(msg, WSC_ID_ENCR_TYPE_FLAGS, e->encrTypeFlags);
        WriteU8(msg, WSC_ID_CONN_TYPE_FLAGS, e->connTypeFlags);
        WriteU16(msg, WSC_ID_CONFIG_METHODS, e->configMethods);
        WriteU8(msg, WSC_ID_SC_STATE, e->wscState);
        WriteTexts(msg, *e);
        WritePrimaryDevType(msg, *e);
        WriteBytes(msg, WSC_ID_DEVICE_NAME, e->deviceName, DEVREC_NAME_LEN);
        WriteU8(msg, WSC_ID_RF_BAND, e->rfBands);
        WriteU16(msg, WSC_ID_ASSOC_STATE, e->assocState);
        WriteU16(msg, WSC_ID_DEVICE_PWD_ID, e->devicePasswordId);
        WriteU16(msg, WSC_ID_CONFIG_ERROR, e->configError);
        WriteU32(msg, WSC_ID_OS_VERSION, e->osVersion);
        StoreSent(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM1(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        // m keeps the whole message for StoreReceived, while the copy below is used up by the
        // reads.
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M1Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M1);
        ReadAttr(r.uuidE, WSC_ID_UUID_E, in, SIZE_UUID);
        ReadAttr(r.macAddr, WSC_ID_MAC_ADDR, in, SIZE_MAC_ADDR);
        ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
        ReadAttr(r.publicKey, WSC_ID_PUBLIC_KEY, in, SIZE_PUB_KEY);
        ReadAttr(r.authTypeFlags, WSC_ID_AUTH_TYPE_FLAGS, in);
        ReadAttr(r.encrTypeFlags, WSC_ID_ENCR_TYPE_FLAGS, in);
        ReadAttr(r.connTypeFlags, WSC_ID_CONN_TYPE_FLAGS, in);
        ReadAttr(r.configMethods, WSC_ID_CONFIG_METHODS, in);
        ReadAttr(r.scState, WSC_ID_SC_STATE, in);
        ReadDescription(in, r.description);
        ReadAttr(r.devPwdId, WSC_ID_DEVICE_PWD_ID, in);
        ReadAttr(r.configError, WSC_ID_CONFIG_ERROR, in);
        ReadAttr(r.osVersion, WSC_ID_OS_VERSION, in);
        // Attributes after OS Version are not ours to read.

        RequireLength(r.enrolleeNonce, WSC_NONCE_LEN);
        // Parsing is finished at this point. A message that fails in the reads above has not
        // changed the session.
        DeviceRecord& e = PeerRecord(s.enrolleeRecord);
        CopyToField(e.uuid, sizeof e.uuid, r.uuidE);
        CopyToField(e.macAddress, sizeof e.macAddress, r.macAddr);
        memcpy(s.enrolleeNonce, r.enrolleeNonce.m_value, WSC_NONCE_LEN);
        TakePeerKey(s, r.publicKey, s.enrolleePublicKey);

        e.authTypeFlags = r.authTypeFlags.m_value;
        e.encrTypeFlags = r.encrTypeFlags.m_value;
        e.connTypeFlags = r.connTypeFlags.m_value;
        e.configMethods = r.configMethods.m_value;
        e.wscState = r.scState.m_value;
        FillDescription(e, r.description);
        e.devicePasswordId = r.devPwdId.m_value;
        e.configError = r.configError.m_value;
        // Machine-specified and rekey passwords are not supported.
        if (e.devicePasswordId == 2 || e.devicePasswordId == 3) Fail(RES_NOT_IMPLEMENTED);
        e.osVersion = r.osVersion.m_value;
        // The result decides which settings BuildMessageM2 accepts. Category 6, subcategory 1 and
        // state 1 give 1 and call for M8ApSettingsRecord; the same device with state 2 gives 0 and
        // calls for CredentialListRecord.
        e.isAp =
            (e.primaryDeviceCategory == 6 && e.primaryDeviceSubCategory == 1 && e.wscState == 1)
                ? 1
                : 0;
        // An M1 refused above, for its key or its password ID, does not become the session's last
        // received message.
        StoreReceived(s, m);
    });
}

uint32 CRegProt::BuildMessageM2(RegSession& s, CByteBuffer& msg, const SettingsRecord* settings) {
    return Guard([&] {
        const DeviceRecord* reg = s.registrarRecord.Get();
        // The enrollee's record, normally filled by ProcessMessageM1, supplies the MAC address for
        // the keys and the isAp choice below.
        if (!reg || !s.enrolleeRecord) Fail(RES_INVALID_PARAM);
        // The new nonce enters the key derivation, so it must be drawn before DeriveKeys; drawing
        // it later would send a nonce that does not fit the keys.
        DrawNonce(s.registrarNonce);
        EnsureKeyPair(s);
        GetDhPublicKey(s.dhKeyPair.Get(), s.registrarPublicKey);
        DeriveKeys(s);

        // Prepared after DeriveKeys because the writers need the new AuthKey, and before the first
        // write to msg, so that settings of the wrong kind fail with msg untouched.
        CByteBuffer plain;
        if (settings) {
            if (s.enrolleeRecord->isAp) {
                const M8ApSettingsRecord* ap = SettingsAs<M8ApSettingsRecord>(settings);
                if (!ap) Fail(RES_INVALID_PARAM);
                WriteApSettings(*ap, plain, s.authKey);
            } else {
                const CredentialListRecord* list = SettingsAs<CredentialListRecord>(settings);
                if (!list) Fail(RES_INVALID_PARAM);
                WriteCredentialList(*list, plain, s.authKey);
            }
        }

        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M2);
        WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_REGISTRAR_NONCE, s.registrarNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_UUID_R, reg->uuid, sizeof reg->uuid);
        WriteBytes(msg, WSC_ID_PUBLIC_KEY, s.registrarPublicKey, WSC_PUBKEY_LEN);
        WriteU16(msg, WSC_ID_AUTH_TYPE_FLAGS, reg->authTypeFlags);
        WriteU16(msg, WSC_ID_ENCR_TYPE_FLAGS, reg->encrTypeFlags);
        WriteU8(msg, WSC_ID_CONN_TYPE_FLAGS, reg->connTypeFlags);
        WriteU16(msg, WSC_ID_CONFIG_METHODS, reg->configMethods);
        WriteTexts(msg, *reg);
        WritePrimaryDevType(msg, *reg);
        WriteBytes(msg, WSC_ID_DEVICE_NAME, reg->deviceName, DEVREC_NAME_LEN);
        WriteU8(msg, WSC_ID_RF_BAND, reg->rfBands);
        WriteU16(msg, WSC_ID_ASSOC_STATE, reg->assocState);
        WriteU16(msg, WSC_ID_CONFIG_ERROR, reg->configError);
        WriteU16(msg, WSC_ID_DEVICE_PWD_ID, reg->devicePasswordId);
        WriteU32(msg, WSC_ID_OS_VERSION, reg->osVersion);
        // A null settings pointer gives an M2 without this attribute. It goes in before the
        // Authenticator, which closes the message.
        if (settings) WriteEncryptedSettings(s, plain, msg);
        AppendAuthenticator(s, msg, start);
        // Comes after the Authenticator so that the stored copy equals what is sent.
        StoreSent(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM2(RegSession& s, CByteBuffer& msg, SettingsPtr* settings) {
    return Guard([&] {
        // DeriveKeys needs the enrollee's own MAC address, and isAp is read from this record
        // further down.
        if (!s.enrolleeRecord) Fail(RES_INVALID_PARAM);
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M2Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M2);
        ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
        ReadAttr(r.registrarNonce, WSC_ID_REGISTRAR_NONCE, in, SIZE_NONCE);
        ReadAttr(r.uuidR, WSC_ID_UUID_R, in, SIZE_UUID);
        ReadAttr(r.publicKey, WSC_ID_PUBLIC_KEY, in, SIZE_PUB_KEY);
        ReadAttr(r.authTypeFlags, WSC_ID_AUTH_TYPE_FLAGS, in);
        ReadAttr(r.encrTypeFlags, WSC_ID_ENCR_TYPE_FLAGS, in);
        ReadAttr(r.connTypeFlags, WSC_ID_CONN_TYPE_FLAGS, in);
        ReadAttr(r.configMethods, WSC_ID_CONFIG_METHODS, in);
        ReadRegistrarDescription(in, r);
        ReadAttr(r.devPwdId, WSC_ID_DEVICE_PWD_ID, in);
        ReadAttr(r.osVersion, WSC_ID_OS_VERSION, in);
        ReadAuthenticator(in, r.authenticator, &r.encrSettings);

        // Compared before anything is stored, so an answer to a different M1 leaves the session as
        // it was.
        CheckNonce(r.enrolleeNonce, s.enrolleeNonce);
        RequireLength(r.registrarNonce, WSC_NONCE_LEN);
        memcpy(s.registrarNonce, r.registrarNonce.m_value, WSC_NONCE_LEN);
        TakePeerKey(s, r.publicKey, s.registrarPublicKey);
        // AuthKey depends on the nonce and public key of this very message, so those are stored
        // and the keys derived before the Authenticator can be checked. The registrar's record is
        // written after that check.
        DeriveKeys(s);
        CheckAuthenticator(s, m, r.authenticator);

        DeviceRecord& reg = PeerRecord(s.registrarRecord);
        CopyToField(reg.uuid, sizeof reg.uuid, r.uuidR);
        reg.authTypeFlags = r.authTypeFlags.m_value;
        reg.encrTypeFlags = r.encrTypeFlags.m_value;
        FillRegistrarDescription(reg, r);
        reg.osVersion = r.osVersion.m_value;
        reg.devicePasswordId = r.devPwdId.m_value;

        // Settings in M2 come before any proof of the device password: they are checked
        // and handed only to a caller that asks for them, and freed otherwise.
        SettingsPtr received;
        // A null iv means that M2 carried no encrypted settings; received then stays empty.
        if (r.encrSettings.iv) {
            CByteBuffer plain;
            DecryptSettings(s, r.encrSettings, plain);
            received = ParseEnrolleeSettings(s, plain);
        }
        // Sets the flag but does not clear it: with an enrollee that is no AP, reg.isAp keeps its
        // value.
        if (s.enrolleeRecord->isAp) reg.isAp = 1;
        StoreReceived(s, m);
        // Done last, so the caller's pointer changes only when the whole message was accepted and
        // had settings. Otherwise it keeps what it held.
        if (settings && received) *settings = std::move(received);
    });
}

uint32 CRegProt::BuildMessageM2D(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const DeviceRecord* reg = s.registrarRecord.Get();
        if (!reg) Fail(RES_INVALID_PARAM);
        // M2D needs no key pair and derives nothing, so this nonce is just sent and kept in the
        // session.
        DrawNonce(s.registrarNonce);

        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M2D);
        WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_REGISTRAR_NONCE, s.registrarNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_UUID_R, reg->uuid, sizeof reg->uuid);
        WriteU16(msg, WSC_ID_AUTH_TYPE_FLAGS, reg->authTypeFlags);
        WriteU16(msg, WSC_ID_ENCR_TYPE_FLAGS, reg->encrTypeFlags);
        WriteU8(msg, WSC_ID_CONN_TYPE_FLAGS, reg->connTypeFlags);
        WriteU16(msg, WSC_ID_CONFIG_METHODS, reg->configMethods);
        WriteTexts(msg, *reg);
        WritePrimaryDevType(msg, *reg);
        WriteBytes(msg, WSC_ID_DEVICE_NAME, reg->deviceName, DEVREC_NAME_LEN);
        WriteU8(msg, WSC_ID_RF_BAND, reg->rfBands);
        WriteU16(msg, WSC_ID_ASSOC_STATE, reg->assocState);
        WriteU16(msg, WSC_ID_CONFIG_ERROR, reg->configError);
        WriteU32(msg, WSC_ID_OS_VERSION, reg->osVersion);
        StoreSent(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM2D(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        // M2's record serves here too; its public key, password ID, OS version, settings and
        // Authenticator members are not read into.
        M2Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M2D);
        ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
        ReadAttr(r.registrarNonce, WSC_ID_REGISTRAR_NONCE, in, SIZE_NONCE);
        ReadAttr(r.uuidR, WSC_ID_UUID_R, in, SIZE_UUID);
        ReadAttr(r.authTypeFlags, WSC_ID_AUTH_TYPE_FLAGS, in);
        ReadAttr(r.encrTypeFlags, WSC_ID_ENCR_TYPE_FLAGS, in);
        ReadAttr(r.connTypeFlags, WSC_ID_CONN_TYPE_FLAGS, in);
        ReadAttr(r.configMethods, WSC_ID_CONFIG_METHODS, in);
        ReadRegistrarDescription(in, r);
        // OS Version and what follows are not needed.

        CheckNonce(r.enrolleeNonce, s.enrolleeNonce);
        RequireLength(r.registrarNonce, WSC_NONCE_LEN);
        memcpy(s.registrarNonce, r.registrarNonce.m_value, WSC_NONCE_LEN);
        DeviceRecord& reg = PeerRecord(s.registrarRecord);
        CopyToField(reg.uuid, sizeof reg.uuid, r.uuidR);
        // Refused before the flags reach the record, so earlier flags survive a zero in either
        // one. The nonce and UUID have been taken over by then.
        if (r.authTypeFlags.m_value == 0 || r.encrTypeFlags.m_value == 0)
            Fail(RES_PROTO_BAD_VERSION);
        reg.authTypeFlags = r.authTypeFlags.m_value;
        reg.encrTypeFlags = r.encrTypeFlags.m_value;
        // OS version and device password ID are not updated by M2D; a record filled earlier keeps
        // them.
        FillRegistrarDescription(reg, r);
        StoreReceived(s, m);
    });
}
