// M3 to M8: the proof of the device password in two halves, then the settings.
#include <string.h>

#include <memory>

#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "regprot/RegProtMsgUtil.h"
#include "regprot/RegSession.h"

using namespace regmsg;

namespace {

// Encrypted Settings holding one secret nonce, then its Key Wrap Authenticator.
void WriteSecretSettings(RegSession& s, CByteBuffer& msg, uint16 secretType, const uint8* secret) {
    TlvAttr<uint8*> nonce(secretType, secret, WSC_NONCE_LEN);
    CByteBuffer plain;
    AppendKeyWrapAuth(nonce, plain, s.authKey);
    WriteEncryptedSettings(s, plain, msg);
}

// The revealed secret nonce of a one-nonce Encrypted Settings.
void ReadSecretSettings(RegSession& s, const EncrSettingsRecord& encr, uint16 secretType,
                        uint8* secret) {
    CByteBuffer plain;
    DecryptSettings(s, encr, plain);
    TlvAttr<uint8*> nonce;
    ParseNonceSettings(nonce, secretType, plain, s.authKey);
    RequireLength(nonce, WSC_NONCE_LEN);
    memcpy(secret, nonce.m_value, WSC_NONCE_LEN);
}

void FinishBuild(RegSession& s, CByteBuffer& msg, uint32 start) {
    AppendAuthenticator(s, msg, start);
    StoreSent(s, msg, start);
}

// Nonce and Authenticator of a received message, in this order.
void CheckNonceAndAuth(RegSession& s, const CTlvView& m, const TlvAttr<uint8*>& nonce,
                       const uint8* expected, const TlvAttr<uint8*>& auth) {
    CheckNonce(nonce, expected);
    CheckAuthenticator(s, m, auth);
}

void WriteOptional(CByteBuffer& msg, uint16 type, const CByteBuffer& value) {
    if (value.GetLength() == 0) return;
    if (value.GetLength() > 0xFFFF) Fail(RES_INVALID_PARAM);
    WriteBytes(msg, type, value.GetBuf(), static_cast<uint16>(value.GetLength()));
}

void ReadOptional(CTlvView& in, uint16 type, TlvAttr<uint8*>& a) {
    if (in.PeekType() == type) ReadAttr(a, type, in, 0);
}

// The strongest type both sides support: first match of `order` in offered & supported.
void SelectType(TlvAttr<uint16>& attr, uint16 attrType, uint16 common, const uint16 (&order)[3]) {
    for (uint16 t : order) {
        if (common & t) {
            SetAttr(attr, attrType, t);
            return;
        }
    }
}

const uint16 kAuthOrder[3] = {0x0020, 0x0002, 0x0001};  // WPA2-PSK, WPA-PSK, Open
const uint16 kEncrOrder[3] = {0x0008, 0x0004, 0x0001};  // AES, TKIP, None

const DeviceRecord& Enrollee(RegSession& s) {
    if (!s.enrolleeRecord) Fail(RES_INVALID_PARAM);
    return *s.enrolleeRecord.Get();
}

}  // namespace

uint32 CRegProt::BuildMessageM3(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        ComputePsks(s);
        DrawNonces(s.eSecret1, s.eSecret2);
        ComputeHash(s, s.eSecret1, s.psk1, s.eHash1);
        ComputeHash(s, s.eSecret2, s.psk2, s.eHash2);

        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M3);
        WriteBytes(msg, WSC_ID_REGISTRAR_NONCE, s.registrarNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_E_HASH1, s.eHash1, WSC_HASH_LEN);
        WriteBytes(msg, WSC_ID_E_HASH2, s.eHash2, WSC_HASH_LEN);
        FinishBuild(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM3(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M3Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M3);
        ReadAttr(r.registrarNonce, WSC_ID_REGISTRAR_NONCE, in, SIZE_NONCE);
        ReadAttr(r.eHash1, WSC_ID_E_HASH1, in, SIZE_HASH);
        ReadAttr(r.eHash2, WSC_ID_E_HASH2, in, SIZE_HASH);
        RequireLength(r.eHash1, WSC_HASH_LEN);
        RequireLength(r.eHash2, WSC_HASH_LEN);
        ReadAuthenticator(in, r.authenticator);

        CheckNonceAndAuth(s, m, r.registrarNonce, s.registrarNonce, r.authenticator);
        memcpy(s.eHash1, r.eHash1.m_value, WSC_HASH_LEN);
        memcpy(s.eHash2, r.eHash2.m_value, WSC_HASH_LEN);
        StoreReceived(s, m);
    });
}

uint32 CRegProt::BuildMessageM4(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        ComputePsks(s);
        DrawNonces(s.rSecret1, s.rSecret2);
        ComputeHash(s, s.rSecret1, s.psk1, s.rHash1);
        ComputeHash(s, s.rSecret2, s.psk2, s.rHash2);

        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M4);
        WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
        WriteBytes(msg, WSC_ID_R_HASH1, s.rHash1, WSC_HASH_LEN);
        WriteBytes(msg, WSC_ID_R_HASH2, s.rHash2, WSC_HASH_LEN);
        WriteSecretSettings(s, msg, WSC_ID_R_SNONCE1, s.rSecret1);
        FinishBuild(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM4(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M4Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M4);
        ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
        ReadAttr(r.rHash1, WSC_ID_R_HASH1, in, SIZE_HASH);
        ReadAttr(r.rHash2, WSC_ID_R_HASH2, in, SIZE_HASH);
        RequireLength(r.rHash1, WSC_HASH_LEN);
        RequireLength(r.rHash2, WSC_HASH_LEN);
        ParseEncrSettingsTlv(r.encrSettings, in);
        ReadAuthenticator(in, r.authenticator);

        CheckNonceAndAuth(s, m, r.enrolleeNonce, s.enrolleeNonce, r.authenticator);
        memcpy(s.rHash1, r.rHash1.m_value, WSC_HASH_LEN);
        memcpy(s.rHash2, r.rHash2.m_value, WSC_HASH_LEN);
        ReadSecretSettings(s, r.encrSettings, WSC_ID_R_SNONCE1, s.rSecret1);
        // Fails when the registrar does not hold the first half of our password.
        CheckHash(s, s.rSecret1, s.psk1, s.rHash1);
        StoreReceived(s, m);
    });
}

uint32 CRegProt::BuildMessageM5(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        RequireKeys(s);
        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M5);
        WriteBytes(msg, WSC_ID_REGISTRAR_NONCE, s.registrarNonce, WSC_NONCE_LEN);
        WriteSecretSettings(s, msg, WSC_ID_E_SNONCE1, s.eSecret1);
        FinishBuild(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM5(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M5Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M5);
        ReadAttr(r.registrarNonce, WSC_ID_REGISTRAR_NONCE, in, SIZE_NONCE);
        ParseEncrSettingsTlv(r.encrSettings, in);
        ReadAuthenticator(in, r.authenticator);

        CheckNonceAndAuth(s, m, r.registrarNonce, s.registrarNonce, r.authenticator);
        ReadSecretSettings(s, r.encrSettings, WSC_ID_E_SNONCE1, s.eSecret1);
        // Fails when the enrollee's password differs in its first half.
        CheckHash(s, s.eSecret1, s.psk1, s.eHash1);
        StoreReceived(s, m);
    });
}

uint32 CRegProt::BuildMessageM6(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        RequireKeys(s);
        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M6);
        WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
        WriteSecretSettings(s, msg, WSC_ID_R_SNONCE2, s.rSecret2);
        FinishBuild(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM6(RegSession& s, CByteBuffer& msg) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M6Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M6);
        ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
        ParseEncrSettingsTlv(r.encrSettings, in);
        ReadAuthenticator(in, r.authenticator);

        CheckNonceAndAuth(s, m, r.enrolleeNonce, s.enrolleeNonce, r.authenticator);
        ReadSecretSettings(s, r.encrSettings, WSC_ID_R_SNONCE2, s.rSecret2);
        // Fails when the registrar does not hold the second half of our password.
        CheckHash(s, s.rSecret2, s.psk2, s.rHash2);
        StoreReceived(s, m);
    });
}

uint32 CRegProt::BuildMessageM7(RegSession& s, CByteBuffer& msg, const SettingsRecord* settings) {
    return Guard([&] {
        RequireKeys(s);
        CByteBuffer plain;
        // E-S2 goes into a copy: the given record is not the place for a secret nonce.
        if (Enrollee(s).isAp) {
            const M7ApSettingsRecord* ap = SettingsAs<M7ApSettingsRecord>(settings);
            if (!ap) Fail(RES_INVALID_PARAM);
            M7ApSettingsRecord rec(*ap);
            SetAttr(rec.eSNonce2, WSC_ID_E_SNONCE2, s.eSecret2, WSC_NONCE_LEN);
            WriteM7ApSettings(rec, plain, s.authKey);
        } else {
            if (settings && !SettingsAs<M7StaSettingsRecord>(settings)) Fail(RES_INVALID_PARAM);
            if (!settings) {
                if (!s.staSettings) s.staSettings.Own(SettingsPtr(new M7StaSettingsRecord()));
                settings = s.staSettings.Get();
            }
            const M7StaSettingsRecord* sta = SettingsAs<M7StaSettingsRecord>(settings);
            if (!sta) Fail(RES_INVALID_PARAM);
            M7StaSettingsRecord rec(*sta);
            SetAttr(rec.eSNonce2, WSC_ID_E_SNONCE2, s.eSecret2, WSC_NONCE_LEN);
            AppendM7StaKeyWrapAuth(rec, plain, s.authKey);
        }

        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M7);
        WriteBytes(msg, WSC_ID_REGISTRAR_NONCE, s.registrarNonce, WSC_NONCE_LEN);
        WriteEncryptedSettings(s, plain, msg);
        WriteOptional(msg, WSC_ID_X509_CERT_REQ, s.x509CertRequest);
        FinishBuild(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM7(RegSession& s, CByteBuffer& msg, SettingsPtr& settings) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M7Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M7);
        ReadAttr(r.registrarNonce, WSC_ID_REGISTRAR_NONCE, in, SIZE_NONCE);
        ParseEncrSettingsTlv(r.encrSettings, in);
        ReadOptional(in, WSC_ID_X509_CERT_REQ, r.x509CertReq);
        ReadAuthenticator(in, r.authenticator);

        CheckNonceAndAuth(s, m, r.registrarNonce, s.registrarNonce, r.authenticator);
        CByteBuffer plain;
        DecryptSettings(s, r.encrSettings, plain);
        SettingsPtr rec;
        TlvAttr<uint8*>* eSNonce2 = nullptr;
        if (Enrollee(s).isAp) {
            M7ApSettingsRecord* ap = new M7ApSettingsRecord();
            rec.reset(ap);
            ParseM7ApSettings(*ap, plain, s.authKey, true);
            ap->keyWrapAuth = TlvAttr<uint8*>();
            eSNonce2 = &ap->eSNonce2;
        } else {
            M7StaSettingsRecord* sta = new M7StaSettingsRecord();
            rec.reset(sta);
            ParseM7Settings(*sta, plain, s.authKey, true);
            sta->keyWrapAuth = TlvAttr<uint8*>();
            eSNonce2 = &sta->eSNonce2;
        }
        RequireLength(*eSNonce2, WSC_NONCE_LEN);
        memcpy(s.eSecret2, eSNonce2->m_value, WSC_NONCE_LEN);
        // The secret nonce stays in the session only.
        *eSNonce2 = TlvAttr<uint8*>();
        // Fails when the enrollee's password differs in its second half.
        CheckHash(s, s.eSecret2, s.psk2, s.eHash2);
        StoreReceived(s, m);
        settings = std::move(rec);
    });
}

uint32 CRegProt::BuildMessageM8(RegSession& s, CByteBuffer& msg, const SettingsRecord* settings,
                                uint16 authTypes, uint16 encrTypes) {
    return Guard([&] {
        if (!settings) Fail(RES_INVALID_PARAM);
        RequireKeys(s);
        const DeviceRecord& e = Enrollee(s);
        CByteBuffer plain;
        if (e.isAp) {
            const M8ApSettingsRecord* ap = SettingsAs<M8ApSettingsRecord>(settings);
            if (!ap) Fail(RES_INVALID_PARAM);
            WriteApSettings(*ap, plain, s.authKey);
        } else {
            const CredentialListRecord* list = SettingsAs<CredentialListRecord>(settings);
            if (!list) Fail(RES_INVALID_PARAM);
            if (list->credentials.empty()) Fail(RES_PROTO_MISSING_DATA);
            // The types are chosen for this enrollee on a copy: the given record serves the
            // next enrollees as well.
            CredentialListRecord rec(*list);
            for (CredentialRecord& c : rec.credentials) {
                SelectType(c.authType, WSC_ID_AUTH_TYPE, authTypes & e.authTypeFlags, kAuthOrder);
                SelectType(c.encrType, WSC_ID_ENCR_TYPE, encrTypes & e.encrTypeFlags, kEncrOrder);
            }
            WriteCredentialList(rec, plain, s.authKey);
        }

        uint32 start = msg.GetPos();
        WriteHeader(msg, m_version, WSC_MSG_M8);
        WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
        WriteEncryptedSettings(s, plain, msg);
        WriteOptional(msg, WSC_ID_X509_CERT, s.x509Cert);
        FinishBuild(s, msg, start);
    });
}

uint32 CRegProt::ProcessMessageM8(RegSession& s, CByteBuffer& msg, SettingsPtr& settings) {
    return Guard([&] {
        const CTlvView m = msg.GetView();
        CTlvView in = m;
        M8Record r;
        ReadHeader(in, r.version, r.msgType, m_version, WSC_MSG_M8);
        ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
        ParseEncrSettingsTlv(r.encrSettings, in);
        ReadOptional(in, WSC_ID_X509_CERT, r.x509Cert);
        ReadAuthenticator(in, r.authenticator);

        CheckNonceAndAuth(s, m, r.enrolleeNonce, s.enrolleeNonce, r.authenticator);
        CByteBuffer plain;
        DecryptSettings(s, r.encrSettings, plain);
        SettingsPtr rec = ParseEnrolleeSettings(s, plain);
        StoreReceived(s, m);
        settings = std::move(rec);
    });
}
