// Information elements, the neighbour list, an external registrar's selection, the device PIN
// and the USB drive actions.
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "aplock/ApLock.h"
#include "common/ByteBuffer.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "common/Tlv.h"
#include "common/slist/slist.h"
#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"
#include "mastercontrol/MC.h"
#include "mastercontrol/MCText.h"
#include "platform/HostPaths.h"
#include "regprot/Records.h"
#include "regprot/RegProt.h"
#include "regprot/Settings.h"
#include "statemachine/RegistrarSM.h"
#include "transport/OobUfd.h"
#include "transport/TransportRouter.h"

namespace {

const uint8 kUfdVersion = 0x10;
const uint32 kUfdPasswordLen = 32;
const uint32 kPinFileLine = 15;
const uint32 kPinLength = 8;

void PutU8(CByteBuffer& buf, uint16 type, uint8 value) {
    TlvAttr<uint8>(type, buf, &value);
}
void PutU16(CByteBuffer& buf, uint16 type, uint16 value) {
    TlvAttr<uint16>(type, buf, &value);
}
void PutBytes(CByteBuffer& buf, uint16 type, const void* value, uint16 len) {
    TlvAttr<uint8*>(type, buf, value, len);
}

// A drive's settings as an application block: its SSID and key, with WPA-PSK.
template <typename Block>
void FillFromUfd(Block* m, const std::string& ssid, const CSecretCopy& key) {
    McCopyText(m->ssid, sizeof(m->ssid), ssid.c_str());
    McCopyText(m->keyMgmt, sizeof(m->keyMgmt), "WPA-PSK");
    uint32 n = key.Length() < sizeof(m->key) ? key.Length() : sizeof(m->key);
    if (n) memcpy(m->key, key.Data(), n);
    m->keyLen = n;
}

bool ApLocked() {
    uint32 s = g_apLockState.load();
    return s == AP_LOCK_TEMPORARY || s == AP_LOCK_PERMANENT;
}

}  // namespace

// ---- Information elements ----------------------------------------------------------------

uint32 MC::SendBeaconIe(uint8 configured, uint8 selectedRegistrar, uint16 devicePasswordId,
                        uint16 selRegConfigMethods) {
    CMutexLock g(m_ieLock);
    return SendBeaconIeLocked(configured, selectedRegistrar, devicePasswordId, selRegConfigMethods);
}

uint32 MC::SendProbeResponseIe(uint8 responseType, uint8 state, uint8 selectedRegistrar,
                               uint16 devicePasswordId, uint16 selRegConfigMethods) {
    CMutexLock g(m_ieLock);
    return SendProbeResponseIeLocked(responseType, state, selectedRegistrar, devicePasswordId,
                                     selRegConfigMethods);
}

uint32 MC::RefreshIes() {
    CMutexLock g(m_ieLock);
    if (!info || !trans) return RES_NOT_INITIALIZED;
    uint16 id = info->GetDevicePwdId();
    uint16 methods = info->GetConfigMethods();
    uint8 configured = m_ieConfigured;
    uint8 selReg = m_ieSelectedRegistrar;
    uint32 rc = SendBeaconIeLocked(configured, selReg, id, methods);
    uint32 rc2 = SendProbeResponseIeLocked(
        WPS_RESPONSE_AP, configured ? WPS_STATE_CONFIGURED : WPS_STATE_UNCONFIGURED, selReg, id,
        methods);
    return rc != RES_SUCCESS ? rc : rc2;
}

uint32 MC::SendIeBody(bool beacon, CByteBuffer& body) {
    // The element's length byte holds the vendor header and the body.
    if (body.GetLength() > MC_MAX_IE_BODY) return RES_MC_FAILURE;
    uint32 rc = beacon ? trans->SendBeaconIe(body.GetBuf(), body.GetLength())
                       : trans->SendProbeResponseIe(body.GetBuf(), body.GetLength());
    return rc == RES_SUCCESS ? RES_SUCCESS : RES_MC_FAILURE;
}

uint32 MC::SendBeaconIeLocked(uint8 configured, uint8 selReg, uint16 id, uint16 methods) {
    if (!info || !trans) return RES_MC_FAILURE;
    m_ieConfigured = configured;
    m_ieSelectedRegistrar = selReg;
    try {
        CByteBuffer body;
        PutU8(body, WSC_ID_VERSION, info->GetVersion());
        PutU8(body, WSC_ID_SC_STATE, configured ? WPS_STATE_CONFIGURED : WPS_STATE_UNCONFIGURED);
        if (ApLocked()) PutU8(body, WSC_ID_AP_SETUP_LOCKED, 1);
        if (selReg) {
            PutU8(body, WSC_ID_SEL_REGISTRAR, 1);
            PutU16(body, WSC_ID_DEVICE_PWD_ID, id);
            PutU16(body, WSC_ID_SEL_REG_CFG_METHODS, methods);
        }
        return SendIeBody(true, body);
    } catch (...) {
        return RES_MC_FAILURE;
    }
}

uint32 MC::SendProbeResponseIeLocked(uint8 type, uint8 state, uint8 selReg, uint16 id,
                                     uint16 methods) {
    if (!info || !trans) return RES_MC_FAILURE;
    try {
        CByteBuffer body;
        PutU8(body, WSC_ID_VERSION, info->GetVersion());
        PutU8(body, WSC_ID_SC_STATE, state);
        if (ApLocked()) PutU8(body, WSC_ID_AP_SETUP_LOCKED, 1);
        PutU8(body, WSC_ID_SEL_REGISTRAR, selReg ? 1 : 0);
        if (selReg) {
            PutU16(body, WSC_ID_DEVICE_PWD_ID, id);
            PutU16(body, WSC_ID_SEL_REG_CFG_METHODS, methods);
        }
        PutU8(body, WSC_ID_RESP_TYPE, type);
        PutBytes(body, type == WPS_RESPONSE_REGISTRAR ? WSC_ID_UUID_R : WSC_ID_UUID_E,
                 info->GetUuid(), SIZE_UUID);
        uint16 len = 0;
        const char* text = info->GetManufacturer(len);
        PutBytes(body, WSC_ID_MANUFACTURER, text, len);
        text = info->GetModelName(len);
        PutBytes(body, WSC_ID_MODEL_NAME, text, len);
        text = info->GetModelNumber(len);
        PutBytes(body, WSC_ID_MODEL_NUMBER, text, len);
        text = info->GetSerialNumber(len);
        PutBytes(body, WSC_ID_SERIAL_NUM, text, len);
        PrimaryDevTypeRecord pdt;
        pdt.category = info->GetPriDevCategory();
        pdt.oui = info->GetPriDevOui();
        pdt.subCategory = info->GetPriDevSubCategory();
        WritePrimaryDevTypeTlv(pdt, body);
        text = info->GetDeviceName(len);
        PutBytes(body, WSC_ID_DEVICE_NAME, text, len);
        PutU16(body, WSC_ID_CONFIG_METHODS, info->GetConfigMethods());
        return SendIeBody(false, body);
    } catch (...) {
        return RES_MC_FAILURE;
    }
}

// ---- Reports of the WLAN relay -----------------------------------------------------------

void MC::HandleWlanReport(const TransportMsg* msg) {
    // SSID (32) and MAC (6) head every report; a shorter one is dropped.
    if (msg->length < MC_WLAN_REPORT_HEAD) return;
    const uint8* data = TransportMsgData(msg);
    const uint8* body = data + MC_WLAN_REPORT_HEAD;
    uint32 length = msg->length - MC_WLAN_REPORT_HEAD;
    if (msg->type == MT_WLAN_BEACON)
        ProcessBeacon(data, data + 32, body, length);
    else if (msg->type == MT_WLAN_PROBE_REQUEST)
        ProcessProbeRequest(data + 32, body, length);
    else
        ProcessProbeResponse(data + 32, body, length);
}

uint32 MC::ProcessBeacon(const uint8* ssid, const uint8* mac, const uint8* body, uint32 length) {
    NeighborRecord rec = {};
    if (!McParseBeaconBody(body, length, &rec)) return RES_INVALID_PARAM;
    memcpy(rec.ssid, ssid, sizeof(rec.ssid));
    memcpy(rec.mac, mac, sizeof(rec.mac));

    CMutexLock g(m_ieLock);
    if (!mp_neighborInfoList) return RES_SUCCESS;
    ListItr* it = ListItrCreate(mp_neighborInfoList);
    if (!it) return RES_OUT_OF_MEMORY;
    bool known = false;
    while (void* p = ListItrGetNext(it)) {
        if (memcmp(static_cast<NeighborRecord*>(p)->mac, mac, 6) == 0) {
            known = true;
            break;
        }
    }
    ListItrDelete(it);
    if (known || ListGetCount(mp_neighborInfoList) >= static_cast<int16>(MC_MAX_NEIGHBORS))
        return RES_SUCCESS;
    NeighborRecord* copy = new (std::nothrow) NeighborRecord(rec);
    if (!copy) return RES_OUT_OF_MEMORY;
    if (ListAddItem(mp_neighborInfoList, copy) != 0 && ListFindItem(mp_neighborInfoList, copy) == 0)
        delete copy;
    return RES_SUCCESS;
}

uint32 MC::GetNeighborCount() {
    CMutexLock g(m_ieLock);
    return mp_neighborInfoList ? static_cast<uint32>(ListGetCount(mp_neighborInfoList)) : 0;
}

uint32 MC::ProcessProbeRequest(const uint8* mac, const uint8* body, uint32 length) {
    // Read for its checks only: nothing of a station's request is kept.
    return McParseProbeRequestBody(body, length) ? RES_SUCCESS : RES_INVALID_PARAM;
}

uint32 MC::ProcessProbeResponse(const uint8* mac, const uint8* body, uint32 length) {
    return McParseProbeResponseBody(body, length) ? RES_SUCCESS : RES_INVALID_PARAM;
}

// ---- An external registrar's selection ---------------------------------------------------

void MC::HandleSetSelectedRegistrar(const TransportMsg* msg) {
    SelectedRegistrarBody sr;
    if (!McParseSelectedRegistrarBody(TransportMsgData(msg), msg->length, &sr)) return;
    uint8 selReg = sr.selectedRegistrar;
    uint16 id = sr.devicePasswordId, methods = sr.selRegConfigMethods;
    // Active before the elements go out: whoever sees them finds the session begun.
    SetSessionActive(1);
    SendBeaconIe(IE_CONFIGURED, selReg, id, methods);
    SendProbeResponseIe(WPS_RESPONSE_AP, WPS_STATE_CONFIGURED, selReg, id, methods);
    if (!m_walkTimerRunning) {
        McStartWalkTime();
        if (StartWalkTimer()) PauseUnlocked(DurationMs(Duration::WalkStartPause));
    }
    // The local registrar keeps out of the way while an external one is selected.
    if (mp_regSM) mp_regSM->BlockLocalRegistrar(1);
}

// ---- Device PIN --------------------------------------------------------------------------

uint32 MC::GenerateDevicePin(uint8 report) {
    if (!info) return RES_NOT_INITIALIZED;
    char line[kPinFileLine + 1] = {};
    std::string pin;
    FILE* fp = fopen(HostPaths().devicePinFile.c_str(), "re");
    if (fp) {
        // The PIN ends at the line end: a short line must not carry it into the PIN.
        if (fgets(line, sizeof(line), fp)) {
            const size_t end = strcspn(line, "\r\n");
            pin.assign(line, end < kPinLength ? end : kPinLength);
        }
        fclose(fp);
    }
    if (pin.empty()) pin = g_defaultDevicePin;  // also for a file whose first line is empty
    uint32 rc = info->SetDevicePin(pin.c_str(), static_cast<int>(pin.size()));
    OPENSSL_cleanse(line, sizeof(line));
    if (rc != RES_SUCCESS) return RES_SYSTEM_ERROR;
    if (report) SendToApp(AmCreateText(AM_PRINT, ("DEVICE PIN: " + pin).c_str()));
    OPENSSL_cleanse(&pin[0], pin.size());
    return RES_SUCCESS;
}

// ---- USB drive ---------------------------------------------------------------------------

void MC::HandleUfdData(const TransportMsg* msg) {
    const uint32 mode = info->GetConfiguredMode();
    const bool registrar = IsMode(mode, WscMode::Registrar) || IsMode(mode, WscMode::ConfiguredAp);
    if (!m_ufdReadPending || !registrar) return;
    if (msg->length) {
        const char* text = reinterpret_cast<const char*>(TransportMsgData(msg));
        info->SetDevicePin(text, static_cast<int>(strnlen(text, msg->length)));
    }
    m_ufdReadPending = 0;
}

void MC::UfdRelease() {
    CByteBuffer empty;
    trans->WriteOobData(TT_UFD, UFD_FILE_SETTINGS, info->GetMacAddress(), empty);
}

uint32 MC::UfdReadCredential(CByteBuffer& file, std::string* ssid, CSecretCopy* key) {
    file.RewindToStart();
    TlvAttr<uint8>(WSC_ID_VERSION, file);
    CredentialRecord cred;
    ParseCredentialTlv(cred, file, true);
    *ssid = std::string(reinterpret_cast<const char*>(cred.ssid.m_value), cred.ssid.m_len);
    uint32 len = cred.networkKey.m_value ? cred.networkKey.m_len : 0;
    *key = CSecretCopy(len ? cred.networkKey.m_value : "", len);  // the record wipes its copy
    return RES_SUCCESS;
}

uint32 MC::UfdReadPassword(CByteBuffer& file) {
    file.RewindToStart();
    TlvAttr<uint8>(WSC_ID_VERSION, file);
    OobDevPwdRecord rec;
    ParseOobDevPwdTlv(rec, file);
    // A password over 32 bytes does not fit the 64 characters: the PIN stays as it was.
    char hex[2 * kUfdPasswordLen + 1];
    if (BinToHex(hex, sizeof(hex), rec.devPwd, rec.pwdLength))
        info->SetDevicePin(hex, static_cast<int>(2 * rec.pwdLength));
    OPENSSL_cleanse(hex, sizeof(hex));
    info->SetDevicePwdId(rec.devPwdId);
    m_pinPending = 1;
    return RES_SUCCESS;
}

uint32 MC::UfdWritePassword(uint16 fixedId, uint32 fileKind) {
    uint8 pwd[kUfdPasswordLen];
    uint16 id = fixedId;
    CByteBuffer random;
    uint32 rc = CRegProt::FillRandom(kUfdPasswordLen + 2, random);
    if (rc != RES_SUCCESS) return rc;
    memcpy(pwd, random.GetBuf(), kUfdPasswordLen);
    if (!fixedId) {
        const uint8* r = random.GetBuf() + kUfdPasswordLen;
        id = static_cast<uint16>(0x8000 + ((r[0] << 8 | r[1]) & 0x7FF0));
    }
    OPENSSL_cleanse(random.GetBuf(), random.GetLength());
    char hex[2 * kUfdPasswordLen + 1];
    BinToHex(hex, sizeof(hex), pwd, kUfdPasswordLen);
    info->SetDevicePin(hex, static_cast<int>(2 * kUfdPasswordLen));
    OPENSSL_cleanse(hex, sizeof(hex));
    if (fixedId) {
        info->SetDevicePwdId(fixedId);
        m_pinPending = 1;
    }
    CByteBuffer file;
    PutU8(file, WSC_ID_VERSION, kUfdVersion);
    OobDevPwdRecord rec;
    rec.publicKeyHash = info->GetPublicKeyHash();
    rec.devPwdId = id;
    rec.devPwd = pwd;
    rec.pwdLength = kUfdPasswordLen;
    WriteOobDevPwdTlv(rec, file);
    OPENSSL_cleanse(pwd, sizeof(pwd));
    rc = trans->WriteOobData(TT_UFD, fileKind, info->GetMacAddress(), file);
    OPENSSL_cleanse(file.GetBuf(), file.GetLength());
    return rc;
}

void MC::HandleUfdMounted() {
    const uint32 mode = info->GetConfiguredMode();
    const uint8* mac = info->GetMacAddress();
    const bool m1 = IsMode(mode, WscMode::UnconfiguredAp), m2 = IsMode(mode, WscMode::Client);
    const bool m35 = IsMode(mode, WscMode::Registrar) || IsMode(mode, WscMode::ConfiguredAp);
    // The drive's settings file as its SSID and key; false when it has none.
    auto readSettings = [&](std::string* ssid, CSecretCopy* key) {
        CByteBuffer file;
        if (trans->ReadOobData(TT_UFD, UFD_FILE_SETTINGS, mac, file) != RES_SUCCESS) return false;
        UfdReadCredential(file, ssid, key);
        OPENSSL_cleanse(file.GetBuf(), file.GetLength());
        return true;
    };

    if (m_ufdReadPending && m1) {  // A: settings for the unconfigured access point
        m_ufdReadPending = 0;
        std::string ssid;
        CSecretCopy key;
        if (!readSettings(&ssid, &key)) return;
        AmApplyApSettings m = {};
        FillFromUfd(&m, ssid, key);
        m.force = 1;
        m.hasKey = 1;
        SendToApp(AmCreateApplyApSettings(m));
        OPENSSL_cleanse(m.key, sizeof(m.key));
        if (info->SetSsid(ssid.c_str()) != RES_SUCCESS) return;
        info->SetKeyMgmt("WPA-PSK");
        if (info->SetNwKey(key.Data(), key.Length()) != RES_SUCCESS) return;
        info->SetConfiguredMode(ModeValue(WscMode::ConfiguredAp));
        info->WriteConfigFile();  // the running stack keeps its mode-1 machines
        return;
    }
    if (m_ufdWritePending && (m1 || m2)) {  // B: the enrollee's device password
        if (UfdWritePassword(PWD_ID_RANDOM, UFD_FILE_NEWEST_PASSWORD) == RES_SUCCESS)
            SendToApp(AmCreateEmpty(AM_PROMPT_AP));
        m_ufdWritePending = 0;
        return;
    }
    if (m_ufdWritePinPending && m35) {  // C: a registrar-specified PIN for a client
        printf("Writing Registrar-specified PIN onto the USB ....\n");
        fflush(stdout);
        if (UfdWritePassword(PWD_ID_REGISTRAR_SPECIFIED, UFD_FILE_REGISTRAR_PIN) == RES_SUCCESS)
            SendToApp(AmCreateEmpty(AM_PROMPT_REGISTRAR_PIN));
        m_ufdWritePinPending = 0;
        return;
    }
    if (m_ufdWritePending && m35) {  // D: the network's settings in the clear
        printf("Writing unencrypted settings onto the USB Key....\n");
        fflush(stdout);
        m_ufdWritePending = 0;
        if (!mp_credentialList) {
            UfdRelease();
            return;
        }
        CByteBuffer file;
        PutU8(file, WSC_ID_VERSION, kUfdVersion);
        WriteUfdSettings(*mp_credentialList, file);
        uint32 rc = trans->WriteOobData(TT_UFD, UFD_FILE_SETTINGS, mac, file);
        OPENSSL_cleanse(file.GetBuf(), file.GetLength());
        if (rc != RES_SUCCESS) UfdRelease();
        return;
    }
    if (m_ufdReadPending && m2) {  // E: settings, else a registrar's PIN, for the client
        std::string ssid;
        CSecretCopy key;
        if (readSettings(&ssid, &key)) {
            AmSupplicantConfig sc = {};
            FillFromUfd(&sc, ssid, key);
            SendToApp(AmCreateSupplicantConfig(sc));
            OPENSSL_cleanse(sc.key, sizeof(sc.key));
            PauseUnlocked(DurationMs(Duration::McShortPause));
            m_ufdReadPending = 0;
            return;
        }
        CByteBuffer pinFile;
        if (trans->ReadOobData(TT_UFD, UFD_FILE_REGISTRAR_PIN, mac, pinFile) != RES_SUCCESS) return;
        UfdReadPassword(pinFile);
        OPENSSL_cleanse(pinFile.GetBuf(), pinFile.GetLength());
        m_ufdReadPending = 0;
        BeginSessionLocked(MC_SESSION_CLIENT, nullptr, MC_NO_WLAN, PWD_ID_PIN);
        return;
    }
    if (m_ufdReadPending && m35) {  // F: an enrollee's device password for the registrar
        CByteBuffer file;
        if (trans->ReadOobData(TT_UFD, UFD_FILE_NEWEST_PASSWORD, m_lastEnrolleeMac, file) !=
            RES_SUCCESS) {
            UfdRelease();
            return;
        }
        UfdReadPassword(file);
        OPENSSL_cleanse(file.GetBuf(), file.GetLength());
        SendToApp(AmCreateEmpty(AM_PROMPT_REGISTRAR));
        m_ufdReadPending = 0;
        return;
    }
    UfdRelease();  // G
}
