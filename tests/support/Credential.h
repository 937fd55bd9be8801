#pragma once
// A Credential with every member filled: network index 1, WPA2-PSK and AES, the given SSID,
// key index, key and MAC address.
#include <string>

#include "inc/WscTlvTypes.h"
#include "regprot/Records.h"

inline CredentialRecord FullCredential(const std::string& ssid, uint8 keyIndex,
                                       const std::string& key, const uint8* mac) {
    CredentialRecord c;
    SetAttr<uint8>(c.networkIndex, WSC_ID_NW_INDEX, 1);
    SetAttr(c.ssid, WSC_ID_SSID, ssid.data(), static_cast<uint16>(ssid.size()));
    SetAttr<uint16>(c.authType, WSC_ID_AUTH_TYPE, 0x0020);
    SetAttr<uint16>(c.encrType, WSC_ID_ENCR_TYPE, 0x0008);
    SetAttr<uint8>(c.networkKeyIndex, WSC_ID_NW_KEY_INDEX, keyIndex);
    SetAttr(c.networkKey, WSC_ID_NW_KEY, key.data(), static_cast<uint16>(key.size()));
    SetAttr(c.macAddr, WSC_ID_MAC_ADDR, mac, 6);
    return c;
}
