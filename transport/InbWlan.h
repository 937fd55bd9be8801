#pragma once
// The WLAN relay transport: hands the WPS information elements that the MC builds to the local
// WLAN relay, and the relay's beacon and probe-response reports to the MC, in small
// [type][length][payload] frames over UDP on the loopback interface.
#include "inc/WscTypes.h"
#include "transport/LocalRelayTransport.h"

enum : uint16 { WLAN_RELAY_PORT = 38000 };

enum : uint32 {
    WLAN_FRAME_HEAD = 5,         // type, 32-bit little-endian length
    WLAN_FRAME_BUFFER = 1024,    // frames to the relay
    WLAN_RECEIVE_BUFFER = 512,   // reports from the relay; longer datagrams are cut
    WLAN_IE_HEAD = 6,            // element id, length, OUI, OUI type
    WLAN_MAX_IE_BODY = 255 - 4,  // what the element's length byte can describe
    WLAN_REPORT_HEAD = 38,       // SSID (32) and MAC address (6) before the IE body
};

// Frame types.
enum : uint8 {
    WLAN_FRAME_BEACON_IE = 1,
    WLAN_FRAME_PROBE_REQUEST_IE = 2,
    WLAN_FRAME_PROBE_RESPONSE_IE = 3,
    WLAN_FRAME_BEACON_REPORT = 4,
    WLAN_FRAME_PROBE_REQUEST_REPORT = 5,
    WLAN_FRAME_PROBE_RESPONSE_REPORT = 6,
    WLAN_FRAME_BYTE_COMMAND_7 = 7,
    WLAN_FRAME_BYTE_COMMAND_8 = 8,
    WLAN_FRAME_STRING = 9,
};

class CInbWlan : public CLocalRelayTransport {
public:
    // The daemon listens on WLAN_RELAY_PORT and talks to the relay there until the relay has
    // sent something; tests pass 0 to listen on a port of the system's choice and their fake
    // relay's port.
    explicit CInbWlan(uint16 listenPort = WLAN_RELAY_PORT, uint16 relayPort = WLAN_RELAY_PORT);
    ~CInbWlan() override;

    // Sends the bytes as they are, without a frame head.
    uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) override;

    // IE bodies of at most WLAN_MAX_IE_BODY bytes, wrapped in the WPS vendor element.
    uint32 SendBeaconIe(const uint8* body, uint32 length);
    uint32 SendProbeRequestIe(const uint8* body, uint32 length);
    uint32 SendProbeResponseIe(const uint8* body, uint32 length);
    uint32 SendByteCommand7(uint8 value);
    uint32 SendByteCommand8(uint8 value);
    // The text with its terminating zero byte; it must fit the frame buffer.
    uint32 SendString(const char* text);

    void OnDatagram(const uint8* data, uint32 length, uint16 fromPort) override;

private:
    uint32 SendIe(uint8 frameType, const uint8* body, uint32 length);
    uint32 SendByteCommand(uint8 frameType, uint8 value);
};
