#include "transport/InbWlan.h"

#include <cstring>

#include "inc/WscError.h"
#include "inc/WscMessages.h"

namespace {
// Control words, the four letters and a zero byte.
const uint8 kQuit[5] = {'Q', 'U', 'I', 'T', 0};
const uint8 kPort[5] = {'P', 'O', 'R', 'T', 0};

void PutLe32(uint8* p, uint32 v) {
    p[0] = static_cast<uint8>(v);
    p[1] = static_cast<uint8>(v >> 8);
    p[2] = static_cast<uint8>(v >> 16);
    p[3] = static_cast<uint8>(v >> 24);
}

uint32 GetLe32(const uint8* p) {
    return static_cast<uint32>(p[0]) | (static_cast<uint32>(p[1]) << 8) |
           (static_cast<uint32>(p[2]) << 16) | (static_cast<uint32>(p[3]) << 24);
}

bool IsWord(const uint8* data, uint32 length, const uint8 (&word)[5]) {
    return length == sizeof(word) && std::memcmp(data, word, sizeof(word)) == 0;
}

LocalRelayParams WlanRelayParams(uint16 listenPort, uint16 relayPort) {
    LocalRelayParams p{};
    p.listenPort = listenPort;
    p.receiveBuffer = WLAN_RECEIVE_BUFFER;
    p.dropCut = false;  // cut to the buffer: a report claiming more than is left is dropped
    p.ioError = RES_WLAN_IO_ERROR;
    p.noPeer = RES_WLAN_IO_ERROR;
    p.stopWord = kQuit;
    p.stopWordLength = sizeof(kQuit);
    p.stopWordIsWhole = true;  // the five bytes "QUIT\0" and nothing more
    p.firstPeerPort = relayPort;
    return p;
}
}  // namespace

CInbWlan::CInbWlan(uint16 listenPort, uint16 relayPort)
    : CLocalRelayTransport(WlanRelayParams(listenPort, relayPort)) {}

CInbWlan::~CInbWlan() {
    if (IsInitialised()) Deinit();
}

void CInbWlan::OnDatagram(const uint8* data, uint32 length, uint16 fromPort) {
    if (!data) return;
    LearnPort(fromPort);
    if (IsWord(data, length, kPort) || IsWord(data, length, kQuit)) return;
    if (length < WLAN_FRAME_HEAD) return;
    uint8 type = data[0];
    if (type != WLAN_FRAME_BEACON_REPORT && type != WLAN_FRAME_PROBE_RESPONSE_REPORT) return;
    uint32 payload = GetLe32(data + 1);
    if (payload > length - WLAN_FRAME_HEAD) return;
    // The MC takes the IE body as what follows the SSID and MAC address.
    if (payload < WLAN_REPORT_HEAD) return;
    TransportMsg* msg = TransportMsgCreate(
        type == WLAN_FRAME_BEACON_REPORT ? MT_WLAN_BEACON : MT_WLAN_PROBE_RESPONSE,
        data + WLAN_FRAME_HEAD, payload);
    if (!msg) return;
    Deliver(msg);
}

uint32 CInbWlan::SendData(const uint8* data, uint32 length, const char* peerMacText) {
    return SendToPeer(data, length);
}

uint32 CInbWlan::SendIe(uint8 frameType, const uint8* body, uint32 length) {
    if (!body && length) return RES_INVALID_PARAM;
    if (length > WLAN_MAX_IE_BODY) return RES_INVALID_PARAM;
    uint8 frame[WLAN_FRAME_HEAD + WLAN_IE_HEAD + WLAN_MAX_IE_BODY];
    frame[0] = frameType;
    PutLe32(frame + 1, length + WLAN_IE_HEAD);
    uint8* ie = frame + WLAN_FRAME_HEAD;
    ie[0] = 0xDD;
    ie[1] = static_cast<uint8>(length + 4);
    ie[2] = 0x00;
    ie[3] = 0x50;
    ie[4] = 0xF2;
    ie[5] = 0x04;
    if (length) std::memcpy(ie + WLAN_IE_HEAD, body, length);
    return SendToPeer(frame, WLAN_FRAME_HEAD + WLAN_IE_HEAD + length);
}

uint32 CInbWlan::SendBeaconIe(const uint8* body, uint32 length) {
    return SendIe(WLAN_FRAME_BEACON_IE, body, length);
}

uint32 CInbWlan::SendProbeRequestIe(const uint8* body, uint32 length) {
    return SendIe(WLAN_FRAME_PROBE_REQUEST_IE, body, length);
}

uint32 CInbWlan::SendProbeResponseIe(const uint8* body, uint32 length) {
    return SendIe(WLAN_FRAME_PROBE_RESPONSE_IE, body, length);
}

uint32 CInbWlan::SendByteCommand(uint8 frameType, uint8 value) {
    uint8 frame[WLAN_FRAME_HEAD + 1];
    frame[0] = frameType;
    PutLe32(frame + 1, 1 + 6);
    frame[5] = value;
    return SendToPeer(frame, sizeof(frame));
}

uint32 CInbWlan::SendByteCommand7(uint8 value) {
    return SendByteCommand(WLAN_FRAME_BYTE_COMMAND_7, value);
}

uint32 CInbWlan::SendByteCommand8(uint8 value) {
    return SendByteCommand(WLAN_FRAME_BYTE_COMMAND_8, value);
}

uint32 CInbWlan::SendString(const char* text) {
    if (!text) return RES_INVALID_PARAM;
    size_t len = std::strlen(text);
    if (len + 1 > WLAN_FRAME_BUFFER - WLAN_FRAME_HEAD) return RES_INVALID_PARAM;
    uint8 frame[WLAN_FRAME_BUFFER];
    frame[0] = WLAN_FRAME_STRING;
    PutLe32(frame + 1, static_cast<uint32>(len) + 7);
    std::memcpy(frame + WLAN_FRAME_HEAD, text, len + 1);
    return SendToPeer(frame, static_cast<uint32>(WLAN_FRAME_HEAD + len + 1));
}
