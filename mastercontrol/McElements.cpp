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
void Skip(uint16 type, CTlvView& b, uint16 maxLen) {
    TlvAttr<uint8*>(type, b, maxLen, false);
}

}  // namespace

bool McParseBeaconBody(const uint8* body, uint32 length, NeighborRecord* out) {
    try {
        CTlvView b(body, length);
        NeighborRecord r = {};
        r.version = Read<uint8>(WSC_ID_VERSION, b);
        r.wpsState = Read<uint8>(WSC_ID_SC_STATE, b);
        if (b.PeekType() == WSC_ID_AP_SETUP_LOCKED)
            r.apSetupLocked = Read<uint8>(WSC_ID_AP_SETUP_LOCKED, b);
        if (b.PeekType() == WSC_ID_SEL_REGISTRAR)
            r.selectedRegistrar = Read<uint8>(WSC_ID_SEL_REGISTRAR, b);
        if (r.selectedRegistrar) {
            if (b.PeekType() == WSC_ID_DEVICE_PWD_ID)
                r.devicePasswordId = Read<uint16>(WSC_ID_DEVICE_PWD_ID, b);
            if (b.PeekType() == WSC_ID_SEL_REG_CFG_METHODS)
                r.selRegConfigMethods = Read<uint16>(WSC_ID_SEL_REG_CFG_METHODS, b);
        }
        out->version = r.version;
        out->wpsState = r.wpsState;
        out->apSetupLocked = r.apSetupLocked;
        out->selectedRegistrar = r.selectedRegistrar;
        out->devicePasswordId = r.devicePasswordId;
        out->selRegConfigMethods = r.selRegConfigMethods;
        return true;
    } catch (...) {
        return false;
    }
}

bool McParseProbeRequestBody(const uint8* body, uint32 length) {
    try {
        CTlvView b(body, length);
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
        return true;
    } catch (...) {
        return false;
    }
}

bool McParseProbeResponseBody(const uint8* body, uint32 length) {
    try {
        CTlvView b(body, length);
        Read<uint8>(WSC_ID_VERSION, b);
        Read<uint8>(WSC_ID_SC_STATE, b);
        if (b.PeekType() == WSC_ID_AP_SETUP_LOCKED) Read<uint8>(WSC_ID_AP_SETUP_LOCKED, b);
        if (Read<uint8>(WSC_ID_SEL_REGISTRAR, b)) {
            if (b.PeekType() == WSC_ID_DEVICE_PWD_ID) Read<uint16>(WSC_ID_DEVICE_PWD_ID, b);
            if (b.PeekType() == WSC_ID_SEL_REG_CFG_METHODS)
                Read<uint16>(WSC_ID_SEL_REG_CFG_METHODS, b);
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
        if (b.PeekType() == WSC_ID_RF_BAND) Read<uint8>(WSC_ID_RF_BAND, b);
        return true;
    } catch (...) {
        return false;
    }
}

bool McParseSelectedRegistrarBody(const uint8* body, uint32 length, SelectedRegistrarBody* out) {
    try {
        CTlvView b(body, length);
        SelectedRegistrarBody r = {};
        Read<uint8>(WSC_ID_VERSION, b);
        r.selectedRegistrar = Read<uint8>(WSC_ID_SEL_REGISTRAR, b);
        if (r.selectedRegistrar) {
            if (b.PeekType() == WSC_ID_DEVICE_PWD_ID)
                r.devicePasswordId = Read<uint16>(WSC_ID_DEVICE_PWD_ID, b);
            if (b.PeekType() == WSC_ID_SEL_REG_CFG_METHODS)
                r.selRegConfigMethods = Read<uint16>(WSC_ID_SEL_REG_CFG_METHODS, b);
        }
        *out = r;
        return true;
    } catch (...) {
        return false;
    }
}
