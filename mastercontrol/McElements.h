#pragma once
// The WPS information element bodies other devices send (beacons, probe requests and
// responses) and an external registrar's SetSelectedRegistrar body, read with bounds checks.
// Each reader returns false for a body that lacks a required attribute or holds one too short,
// and then leaves nothing filled in that the caller may use.
#include "inc/WscTypes.h"

enum : uint8 {
    WPS_STATE_UNCONFIGURED = 1,  // Wi-Fi Protected Setup State
    WPS_STATE_CONFIGURED = 2,
};
enum : uint8 {
    WPS_RESPONSE_REGISTRAR = 2,  // Response Type; this one carries UUID-R, the others UUID-E
    WPS_RESPONSE_AP = 3,
};

// One access point seen in a beacon.
struct NeighborRecord {
    char ssid[32];
    uint8 mac[6];
    uint8 version;
    uint8 wpsState;
    uint8 apSetupLocked;
    uint8 selectedRegistrar;
    uint16 devicePasswordId;
    uint16 selRegConfigMethods;
};

// Fills the parsed members of `out` (version to selRegConfigMethods); absent values are 0.
bool McParseBeaconBody(const uint8* body, uint32 length, NeighborRecord* out);
bool McParseProbeRequestBody(const uint8* body, uint32 length);
bool McParseProbeResponseBody(const uint8* body, uint32 length);

struct SelectedRegistrarBody {
    uint8 selectedRegistrar;
    uint16 devicePasswordId;     // 0 when absent or not selected
    uint16 selRegConfigMethods;  // 0 when absent or not selected
};
bool McParseSelectedRegistrarBody(const uint8* body, uint32 length, SelectedRegistrarBody* out);
