#include "mastercontrol/McElements.h"

#include <string.h>

#include "common/Tlv.h"
#include "common/TlvView.h"
#include "inc/WscTlvTypes.h"
#include "regprot/Records.h"

namespace {

template <typename T>
T Read(uint16 type, CTlvView& b) {
    return TlvAttr<T>(type, b).m_value;
}
// An attribute that may be left out: its value, or 0 when the next attribute is another.
template <typename T>
T ReadOptional(uint16 type, CTlvView& b) {
    return b.PeekType() == type ? Read<T>(type, b) : T(0);
}
void Skip(uint16 type, CTlvView& b, uint16 maxLen) {
    TlvAttr<uint8*>(type, b, maxLen, false);
}

// What a selected registrar may add: its device password ID and configuration methods.
void ReadSelectedRegistrarExtras(CTlvView& b, uint16* passwordId, uint16* methods) {
    *passwordId = ReadOptional<uint16>(WSC_ID_DEVICE_PWD_ID, b);
    *methods = ReadOptional<uint16>(WSC_ID_SEL_REG_CFG_METHODS, b);
}

// Reads the body through `parse`; false when an attribute is missing or malformed.
template <typename Parse>
bool ParseBody(const uint8* body, uint32 length, Parse parse) {
    try {
        CTlvView b(body, length);
        parse(b);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool McParseBeaconBody(const uint8* body, uint32 length, NeighborRecord* out) {
    NeighborRecord r = {};
    bool ok = ParseBody(body, length, [&r](CTlvView& b) {
        r.version = Read<uint8>(WSC_ID_VERSION, b);
        r.wpsState = Read<uint8>(WSC_ID_SC_STATE, b);
        r.apSetupLocked = ReadOptional<uint8>(WSC_ID_AP_SETUP_LOCKED, b);
        r.selectedRegistrar = ReadOptional<uint8>(WSC_ID_SEL_REGISTRAR, b);
        if (r.selectedRegistrar)
            ReadSelectedRegistrarExtras(b, &r.devicePasswordId, &r.selRegConfigMethods);
    });
    if (!ok) return false;
    out->version = r.version;
    out->wpsState = r.wpsState;
    out->apSetupLocked = r.apSetupLocked;
    out->selectedRegistrar = r.selectedRegistrar;
    out->devicePasswordId = r.devicePasswordId;
    out->selRegConfigMethods = r.selRegConfigMethods;
    return true;
}

bool McParseProbeRequestBody(const uint8* body, uint32 length) {
    return ParseBody(body, length, [](CTlvView& b) {
        Read<uint8>(WSC_ID_VERSION, b);
        Read<uint8>(WSC_ID_REQ_TYPE, b);
        Read<uint16>(WSC_ID_CONFIG_METHODS, b);
        if (b.PeekType() == WSC_ID_UUID_E)
            Skip(WSC_ID_UUID_E, b, SIZE_UUID);
        else if (b.PeekType() == WSC_ID_UUID_R)
            Skip(WSC_ID_UUID_R, b, SIZE_UUID);
        PrimaryDevTypeRecord pdt;
        ParsePrimaryDevTypeTlv(pdt, b);
        Read<uint8>(WSC_ID_RF_BAND, b);
        Read<uint16>(WSC_ID_ASSOC_STATE, b);
        Read<uint16>(WSC_ID_CONFIG_ERROR, b);
        Read<uint16>(WSC_ID_DEVICE_PWD_ID, b);
    });
}

bool McParseProbeResponseBody(const uint8* body, uint32 length) {
    return ParseBody(body, length, [](CTlvView& b) {
        Read<uint8>(WSC_ID_VERSION, b);
        Read<uint8>(WSC_ID_SC_STATE, b);
        ReadOptional<uint8>(WSC_ID_AP_SETUP_LOCKED, b);
        if (Read<uint8>(WSC_ID_SEL_REGISTRAR, b)) {
            uint16 passwordId, methods;
            ReadSelectedRegistrarExtras(b, &passwordId, &methods);
        }
        Read<uint8>(WSC_ID_RESP_TYPE, b);
        if (b.PeekType() == WSC_ID_UUID_R)
            Skip(WSC_ID_UUID_R, b, SIZE_UUID);
        else
            Skip(WSC_ID_UUID_E, b, SIZE_UUID);
        Skip(WSC_ID_MANUFACTURER, b, SIZE_MANUFACTURER);
        Skip(WSC_ID_MODEL_NAME, b, SIZE_MODEL_NAME);
        Skip(WSC_ID_MODEL_NUMBER, b, SIZE_MODEL_NUMBER);
        Skip(WSC_ID_SERIAL_NUM, b, SIZE_SERIAL_NUM);
        PrimaryDevTypeRecord pdt;
        ParsePrimaryDevTypeTlv(pdt, b);
        Skip(WSC_ID_DEVICE_NAME, b, SIZE_DEVICE_NAME);
        Read<uint16>(WSC_ID_CONFIG_METHODS, b);
        ReadOptional<uint8>(WSC_ID_RF_BAND, b);
    });
}

bool McParseSelectedRegistrarBody(const uint8* body, uint32 length, SelectedRegistrarBody* out) {
    SelectedRegistrarBody r = {};
    bool ok = ParseBody(body, length, [&r](CTlvView& b) {
        Read<uint8>(WSC_ID_VERSION, b);
        r.selectedRegistrar = Read<uint8>(WSC_ID_SEL_REGISTRAR, b);
        if (r.selectedRegistrar)
            ReadSelectedRegistrarExtras(b, &r.devicePasswordId, &r.selRegConfigMethods);
    });
    if (ok) *out = r;
    return ok;
}
