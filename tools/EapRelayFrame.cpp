#include "tools/EapRelayFrame.h"

#include "transport/InbEap.h"

const char kIdentityEnrollee[] = "WFA-SimpleConfig-Enrollee-1-0";
const char kIdentityRegistrar[] = "WFA-SimpleConfig-Registrar-1-0";

namespace {

const uint8 kVendorId[3] = {0x00, 0x37, 0x2A};
const uint8 kVendorType[4] = {0x00, 0x00, 0x00, 0x01};

// Local type, 12 bytes the daemon does not read, the MAC text.
void PutRelayHead(Bytes& b, uint8 localType, const std::string& macText) {
    b.push_back(localType);
    b.insert(b.end(), 12, 0);
    std::string mac = macText;
    mac.resize(17, '0');
    b.insert(b.end(), mac.begin(), mac.end());
}

void PutBe16(Bytes& b, uint32 v) {
    b.push_back(static_cast<uint8>(v >> 8));
    b.push_back(static_cast<uint8>(v));
}

// The relay head and an EAP-Response up to its type; `dataLength` bytes follow the type.
Bytes StartResponse(uint8 localType, const std::string& macText, uint8 identifier, uint8 eapType,
                    uint32 dataLength) {
    Bytes b;
    PutRelayHead(b, localType, macText);
    b.push_back(EAP_CODE_RESPONSE);
    b.push_back(identifier);
    PutBe16(b, 5 + dataLength);  // code, identifier, length and type count in the EAP length
    b.push_back(eapType);
    return b;
}

}  // namespace

Bytes BuildRelayIdentity(uint8 localType, const std::string& macText, uint8 identifier,
                         const std::string& identity) {
    Bytes b = StartResponse(localType, macText, identifier, EAP_TYPE_IDENTITY,
                            static_cast<uint32>(identity.size()));
    b.insert(b.end(), identity.begin(), identity.end());
    // The relay's two trailing bytes, which are not part of the identity.
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes BuildRelayWsc(uint8 localType, const std::string& macText, uint8 identifier, uint8 opCode,
                    const Bytes& message) {
    // Vendor-Id, Vendor-Type, Op-Code and Flags come before the message.
    Bytes b = StartResponse(localType, macText, identifier, EAP_TYPE_EXPANDED,
                            9 + static_cast<uint32>(message.size()));
    b.insert(b.end(), kVendorId, kVendorId + 3);
    b.insert(b.end(), kVendorType, kVendorType + 4);
    b.push_back(opCode);
    b.push_back(0);  // flags: no Length field, no fragments
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

Bytes BuildRelayRequestNext(uint8 identifier) {
    return Bytes{EAP_LOCAL_REQUEST_NEXT, identifier};
}

bool ParseDaemonFrame(const uint8* data, uint32 length, DaemonFrame& out) {
    if (length < EAP_FRAME_HEAD) return false;
    const uint32 eapLen = static_cast<uint32>(data[9]) | (static_cast<uint32>(data[10]) << 8) |
                          (static_cast<uint32>(data[11]) << 16) |
                          (static_cast<uint32>(data[12]) << 24);
    const uint32 eapLenBe = (static_cast<uint32>(data[15]) << 8) | data[16];
    const uint32 msgLen = length - EAP_FRAME_HEAD;
    if (eapLen != msgLen + 14 || eapLenBe != eapLen) return false;
    if (data[17] != EAP_TYPE_EXPANDED) return false;
    for (int i = 0; i < 3; i++)
        if (data[18 + i] != kVendorId[i]) return false;
    for (int i = 0; i < 4; i++)
        if (data[21 + i] != kVendorType[i]) return false;
    out.localType = data[0];
    out.byte1 = data[1];
    out.code = data[13];
    out.identifier = data[14];
    out.opCode = data[25];
    out.flags = data[26];
    out.message.assign(data + EAP_FRAME_HEAD, data + length);
    return true;
}

uint8 WscMessageType(const Bytes& message) {
    return message.size() >= 10 ? message[9] : 0;
}

const char* WscMessageName(uint8 type) {
    static const char* const names[] = {"M1", "M2", "M2D", "M3",      "M4",       "M5",
                                        "M6", "M7", "M8",  "WSC_ACK", "WSC_NACK", "WSC_Done"};
    return type >= 4 && type <= 15 ? names[type - 4] : "unknown";
}
