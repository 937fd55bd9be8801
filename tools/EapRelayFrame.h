#pragma once
// The relay's side of the EAP relay datagrams: what a relay sends the daemon (an EAP packet of
// a station, local type 3 or 4, or a request for the next EAP-Request, local type 1) and how it
// reads the daemon's frames (local types 2 and 5).
#include <string>
#include <vector>

#include "inc/WscTypes.h"

using Bytes = std::vector<uint8>;

enum : uint8 {
    EAP_LOCAL_REQUEST_NEXT = 1,
    EAP_LOCAL_DAEMON_REQUEST = 2,
    EAP_LOCAL_PACKET_ANSWER_NOW = 3,
    EAP_LOCAL_PACKET_ANSWER_LATER = 4,
    EAP_LOCAL_DAEMON_RESPONSE = 5,
};

enum : uint8 {
    EAP_CODE_REQUEST = 1,
    EAP_CODE_RESPONSE = 2,
    EAP_TYPE_IDENTITY = 1,
    EAP_TYPE_EXPANDED = 254,
};

// Station identities: the daemon tells registrars from enrollees by them.
extern const char kIdentityEnrollee[];
extern const char kIdentityRegistrar[];

// Local type 3 or 4 carrying an EAP-Response/Identity of the station with this MAC text
// (17 characters).
Bytes BuildRelayIdentity(uint8 localType, const std::string& macText, uint8 identifier,
                         const std::string& identity);
// Local type 3 or 4 carrying an EAP-Response of the expanded WSC type with the message.
Bytes BuildRelayWsc(uint8 localType, const std::string& macText, uint8 identifier, uint8 opCode,
                    const Bytes& message);
// Local type 1: the relay asks for the EAP-Request that carries this identifier.
Bytes BuildRelayRequestNext(uint8 identifier);

// One frame of the daemon.
struct DaemonFrame {
    uint8 localType = 0;
    uint8 byte1 = 0;  // 0xff: an empty frame that ends the exchange
    uint8 code = 0;
    uint8 identifier = 0;
    uint8 opCode = 0;
    uint8 flags = 0;
    Bytes message;  // the WSC message, empty when the frame has none

    bool Empty() const { return message.empty() && opCode == 0; }
};
// False for a datagram too short for the head or whose lengths disagree with its size.
bool ParseDaemonFrame(const uint8* data, uint32 length, DaemonFrame& out);

// The Message Type of a WSC message (its tenth byte), 0 when it has none.
uint8 WscMessageType(const Bytes& message);
const char* WscMessageName(uint8 type);
