#pragma once
// The access point of the master-control tests as its wsc_config.txt.
#include <string>

#include "inc/WscTypes.h"

namespace mctest {

// Every key once, in the firmware's order, with the mode, USE_UPNP and the network key given.
inline std::string ApConfigText(uint32 mode, bool upnp, const std::string& nwKey) {
    return "CONFIGURED_MODE=" + std::to_string(mode) +
           "\n"
           "REGISTRAR_WIRELESS=0\n"
           "USE_UPNP=" +
           (upnp ? "1" : "0") +
           "\n"
           "UUID=0x000102030405060708090a0b0c0d0eff\n"
           "VERSION=0x10\n"
           "DEVICE_NAME=Wireless AP\n"
           "PRI_DEV_CATEGORY=6\n"
           "PRI_DEV_OUI=0x0050F204\n"
           "PRI_DEV_SUB_CATEGORY=1\n"
           "MAC_ADDRESS=0x001122334455\n"
           "MANUFACTURER=Example Networks\n"
           "MODEL_NAME=AP-1\n"
           "MODEL_NUMBER=0001\n"
           "SERIAL_NUMBER=SN42\n"
           "CONFIG_METHODS=0x84\n"
           "AUTH_TYPE_FLAGS=0x23\n"
           "ENCR_TYPE_FLAGS=0xf\n"
           "CONN_TYPE_FLAGS=0x1\n"
           "RF_BAND=1\n"
           "OS_VER=0x80000000\n"
           "FEATURE_ID=0x80000000\n"
           "SSID=WscNewAP\n"
           "KEY_MGMT=WPA-PSK\n"
           "USB_KEY=0\n"
           "NW_KEY=" +
           nwKey + "\n";
}

}  // namespace mctest
