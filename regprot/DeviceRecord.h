#pragma once
// One WSC device as M1, M2 and M2D describe it: the local device (filled by the device
// information) or a peer (filled by the protocol object). Numbers in host order; a text
// field shorter than its width is followed by zero bytes, one of full width has no
// terminator, so readers take at most the field's width.
#include "inc/WscTypes.h"

enum : uint32 {
    DEVREC_NAME_LEN = 32,
    DEVREC_MANUFACTURER_LEN = 64,
    DEVREC_MODEL_NAME_LEN = 32,
    DEVREC_MODEL_NUMBER_LEN = 32,
    DEVREC_SERIAL_NUM_LEN = 32,
    DEVREC_SSID_LEN = 32,
    DEVREC_KEY_MGMT_LEN = 21,
};

// Value-initialise (DeviceRecord r{}; new DeviceRecord()) for the zero-filled peer record.
struct DeviceRecord {
    uint8 version;
    uint8 uuid[16];
    uint8 macAddress[6];
    char deviceName[DEVREC_NAME_LEN];
    uint16 primaryDeviceCategory;
    uint32 primaryDeviceOui;
    uint16 primaryDeviceSubCategory;
    uint16 authTypeFlags;
    uint16 encrTypeFlags;
    uint8 connTypeFlags;
    uint16 configMethods;
    uint8 wscState;  // 1 not configured, 2 configured
    char manufacturer[DEVREC_MANUFACTURER_LEN];
    char modelName[DEVREC_MODEL_NAME_LEN];
    char modelNumber[DEVREC_MODEL_NUMBER_LEN];
    char serialNumber[DEVREC_SERIAL_NUM_LEN];
    uint8 rfBands;
    uint32 osVersion;
    uint32 featureId;
    uint16 assocState;
    uint16 devicePasswordId;
    uint16 configError;
    uint8 isAp;
    char ssid[DEVREC_SSID_LEN];         // local record only
    char keyMgmt[DEVREC_KEY_MGMT_LEN];  // local record only
};
