#include "regprot/Records.h"

#include <utility>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "regprot/RecordsInternal.h"

namespace {
const uint16 kEncrSettingsMin = 32;
const uint16 kOobDevPwdMin = 23;
const uint16 kPrimDevTypeLen = 8;
const uint16 kIvLen = 16;
const uint16 kPubKeyHashLen = 20;

void PutBe16(uint8* p, uint16 v) {
    p[0] = static_cast<uint8>(v >> 8);
    p[1] = static_cast<uint8>(v);
}
void PutBe32(uint8* p, uint32 v) {
    p[0] = static_cast<uint8>(v >> 24);
    p[1] = static_cast<uint8>(v >> 16);
    p[2] = static_cast<uint8>(v >> 8);
    p[3] = static_cast<uint8>(v);
}

uint16 CompoundLength(uint32 fixed, uint32 n) {
    if (fixed + n > 0xFFFF) throw static_cast<int>(RES_INVALID_PARAM);
    return static_cast<uint16>(fixed + n);
}

template <typename T>
void SetBytes(TlvAttr<T>& a, uint16 type, const void* value, uint16 len) {
    TlvAttr<T> owned;
    owned.m_type = type;
    if (len && value) {
        owned.m_value = reinterpret_cast<T>(tlv_detail::CopyBytes(value, len));
        owned.m_len = len;
        owned.m_owns = true;
    }
    a = std::move(owned);
}

template <typename T>
uint32 Counted(const TlvAttr<T>& a) {
    return a.m_len ? 4u + a.m_len : 0u;
}
}  // namespace

void SetAttr(TlvAttr<uint8*>& a, uint16 type, const void* value, uint16 len) {
    SetBytes(a, type, value, len);
}
void SetAttr(TlvAttr<char*>& a, uint16 type, const void* value, uint16 len) {
    SetBytes(a, type, value, len);
}

namespace regprot_detail {
void WriteCredential(const CredentialRecord& rec, CByteBuffer& buf, const uint8* macOverride) {
    TlvAttr<uint8*> zeroMac;
    const TlvAttr<uint8*>* mac = &rec.macAddr;
    if (macOverride) {
        zeroMac.m_type = WSC_ID_MAC_ADDR;
        zeroMac.m_len = SIZE_MAC_ADDR;
        zeroMac.m_value = macOverride;
        mac = &zeroMac;
    }
    // Every mandatory member must hold a value; check before anything is written.
    if (!rec.networkIndex.m_len || !rec.ssid.m_len || !rec.authType.m_len || !rec.encrType.m_len ||
        !rec.networkKeyIndex.m_len || !mac->m_len)
        throw static_cast<int>(RES_INVALID_PARAM);
    uint32 len = 4u + 1 + Counted(rec.ssid) + 4u + 2 + 4u + 2 + 4u + 1 + 4u + rec.networkKey.m_len +
                 Counted(*mac) + Counted(rec.eapType) + Counted(rec.eapIdentity) +
                 (rec.keyLifetime.m_len ? 4u + 4 : 0u) + Counted(rec.rekeyKey) +
                 Counted(rec.x509Cert);
    CompoundTlvHeader header;
    WriteCompoundTlvHeader(header, WSC_ID_CREDENTIAL, CompoundLength(0, len), buf);
    WriteAs(WSC_ID_NW_INDEX, rec.networkIndex, buf);
    WriteAs(WSC_ID_SSID, rec.ssid, buf);
    WriteAs(WSC_ID_AUTH_TYPE, rec.authType, buf);
    WriteAs(WSC_ID_ENCR_TYPE, rec.encrType, buf);
    WriteAs(WSC_ID_NW_KEY_INDEX, rec.networkKeyIndex, buf);
    regprot_detail::WriteNetworkKey(rec.networkKey, buf);
    WriteAs(WSC_ID_MAC_ADDR, *mac, buf);
    if (rec.eapType.m_len) WriteAs(WSC_ID_EAP_TYPE, rec.eapType, buf);
    if (rec.eapIdentity.m_len) WriteAs(WSC_ID_EAP_IDENTITY, rec.eapIdentity, buf);
    if (rec.keyLifetime.m_len) WriteAs(WSC_ID_KEY_LIFETIME, rec.keyLifetime, buf);
    if (rec.rekeyKey.m_len) WriteAs(WSC_ID_REKEY_KEY, rec.rekeyKey, buf);
    if (rec.x509Cert.m_len) WriteAs(WSC_ID_X509_CERT, rec.x509Cert, buf);
}
}  // namespace regprot_detail

using regprot_detail::ReadBytes;
using regprot_detail::ReadExactScalar;
using regprot_detail::WriteAs;

void WriteEncrSettingsTlv(const EncrSettingsRecord& rec, CByteBuffer& buf) {
    if (!rec.iv || (rec.dataLength && !rec.data)) throw static_cast<int>(RES_INVALID_PARAM);
    CompoundTlvHeader header;
    WriteCompoundTlvHeader(header, WSC_ID_ENCR_SETTINGS, CompoundLength(kIvLen, rec.dataLength),
                           buf);
    buf.Append(kIvLen, rec.iv);
    buf.Append(rec.dataLength, rec.data);
}

void ParseEncrSettingsTlv(EncrSettingsRecord& rec, CTlvView& in) {
    CTlvView value = ParseCompoundTlv(rec.header, WSC_ID_ENCR_SETTINGS, in, kEncrSettingsMin);
    value.GetBytes(kIvLen, &rec.iv);
    rec.dataLength = static_cast<uint16>(value.Length());
    rec.data = value.Data();
}

void ParseEncrSettingsTlv(EncrSettingsRecord& rec, CByteBuffer& buf) {
    ParseBuffer(buf, [&](CTlvView& in) { ParseEncrSettingsTlv(rec, in); });
}

void WriteOobDevPwdTlv(const OobDevPwdRecord& rec, CByteBuffer& buf) {
    if (!rec.publicKeyHash || (rec.pwdLength && !rec.devPwd))
        throw static_cast<int>(RES_INVALID_PARAM);
    CompoundTlvHeader header;
    WriteCompoundTlvHeader(header, WSC_ID_OOB_DEV_PWD,
                           CompoundLength(kPubKeyHashLen + 2, rec.pwdLength), buf);
    buf.Append(kPubKeyHashLen, rec.publicKeyHash);
    uint8 id[2];
    PutBe16(id, rec.devPwdId);
    buf.Append(2, id);
    buf.Append(rec.pwdLength, rec.devPwd);
}

void ParseOobDevPwdTlv(OobDevPwdRecord& rec, CTlvView& in) {
    CTlvView value = ParseCompoundTlv(rec.header, WSC_ID_OOB_DEV_PWD, in, kOobDevPwdMin);
    value.GetBytes(kPubKeyHashLen, &rec.publicKeyHash);
    value.GetU16(&rec.devPwdId);
    rec.pwdLength = static_cast<uint16>(value.Length());
    rec.devPwd = value.Data();
}

void ParseOobDevPwdTlv(OobDevPwdRecord& rec, CByteBuffer& buf) {
    ParseBuffer(buf, [&](CTlvView& in) { ParseOobDevPwdTlv(rec, in); });
}

void WritePrimaryDevTypeTlv(const PrimaryDevTypeRecord& rec, CByteBuffer& buf) {
    CompoundTlvHeader header;
    WriteCompoundTlvHeader(header, WSC_ID_PRIM_DEV_TYPE, kPrimDevTypeLen, buf);
    uint8 v[kPrimDevTypeLen];
    PutBe16(v, rec.category);
    PutBe32(v + 2, rec.oui);
    PutBe16(v + 6, rec.subCategory);
    buf.Append(kPrimDevTypeLen, v);
}

void ParsePrimaryDevTypeTlv(PrimaryDevTypeRecord& rec, CTlvView& in) {
    // A longer attribute's tail stays inside it: it is not taken for further attributes.
    CTlvView value = ParseCompoundTlv(rec.header, WSC_ID_PRIM_DEV_TYPE, in, kPrimDevTypeLen);
    value.GetU16(&rec.category);
    value.GetU32(&rec.oui);
    value.GetU16(&rec.subCategory);
}

void ParsePrimaryDevTypeTlv(PrimaryDevTypeRecord& rec, CByteBuffer& buf) {
    ParseBuffer(buf, [&](CTlvView& in) { ParsePrimaryDevTypeTlv(rec, in); });
}

void WriteCredentialTlv(const CredentialRecord& rec, CByteBuffer& buf) {
    regprot_detail::WriteCredential(rec, buf, nullptr);
}

namespace {
// The attributes contained in a Credential, read from its own value only.
void ReadCredentialValue(CredentialRecord& rec, CTlvView& in, bool copy) {
    rec.networkIndex = ReadExactScalar<uint8>(WSC_ID_NW_INDEX, in, copy);
    rec.ssid = ReadBytes<uint8*>(WSC_ID_SSID, in, SIZE_SSID, copy);
    rec.authType = ReadExactScalar<uint16>(WSC_ID_AUTH_TYPE, in, copy);
    rec.encrType = ReadExactScalar<uint16>(WSC_ID_ENCR_TYPE, in, copy);

    if (in.PeekType() == WSC_ID_NW_KEY_INDEX) {
        rec.networkKeyIndex = ReadExactScalar<uint8>(WSC_ID_NW_KEY_INDEX, in, copy);
    } else if (in.PeekType() == WSC_ID_NW_KEY) {
        // Peers that leave the index out mean the first key.
        SetAttr<uint8>(rec.networkKeyIndex, WSC_ID_NW_KEY_INDEX, 1);
    } else {
        return;
    }

    rec.networkKey = ReadBytes<char*>(WSC_ID_NW_KEY, in, SIZE_NW_KEY, copy);
    rec.macAddr = ReadBytes<uint8*>(WSC_ID_MAC_ADDR, in, SIZE_MAC_ADDR, copy);
    if (in.PeekType() == WSC_ID_EAP_TYPE)
        rec.eapType = ReadBytes<uint8*>(WSC_ID_EAP_TYPE, in, SIZE_EAP_TYPE, copy);
    if (in.PeekType() == WSC_ID_EAP_IDENTITY)
        rec.eapIdentity = ReadBytes<uint8*>(WSC_ID_EAP_IDENTITY, in, 0, copy);
    if (in.PeekType() == WSC_ID_KEY_PROVIDED_AUTO)
        rec.keyProvidedAuto = ReadExactScalar<bool>(WSC_ID_KEY_PROVIDED_AUTO, in, copy);
    if (in.PeekType() == WSC_ID_8021X_ENABLED)
        rec.oneXEnabled = ReadExactScalar<bool>(WSC_ID_8021X_ENABLED, in, copy);

    for (uint16 t = in.PeekType(); t != 0; t = in.PeekType()) {
        if (t == WSC_ID_X509_CERT) {
            rec.x509Cert = ReadBytes<uint8*>(WSC_ID_X509_CERT, in, 0, copy);
        } else if (t == WSC_ID_REKEY_KEY) {
            rec.rekeyKey = ReadBytes<uint8*>(WSC_ID_REKEY_KEY, in, 0, copy);
        } else if (t == WSC_ID_KEY_LIFETIME) {
            rec.keyLifetime = ReadExactScalar<uint32>(WSC_ID_KEY_LIFETIME, in, copy);
        } else if (t == WSC_ID_NW_KEY_INDEX) {
            break;
        } else {
            CTlvView unknown;
            if (!in.GetTlv(&t, &unknown)) break;
        }
    }
}
}  // namespace

void ParseCredentialTlv(CredentialRecord& rec, CTlvView& in, bool copy) {
    CTlvView rest = in;
    CompoundTlvHeader header;
    CTlvView value = ParseCompoundTlv(header, WSC_ID_CREDENTIAL, rest, 0);
    rec.header = header;
    if (copy) rec.header.location = nullptr;
    ReadCredentialValue(rec, value, copy);
    in = rest;
}

void ParseCredentialTlv(CredentialRecord& rec, CByteBuffer& buf, bool copy) {
    ParseBuffer(buf, [&](CTlvView& in) { ParseCredentialTlv(rec, in, copy); });
}
