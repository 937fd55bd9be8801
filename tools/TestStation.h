#pragma once
// A test station behind a simulated EAP relay: it speaks the relay datagrams to the daemon's EAP
// transport and runs one registration over them with the protocol core, as an enrollee (a
// station that wants the network's credentials) or as an external registrar (which configures
// the access point).
#include <functional>
#include <string>

#include "inc/WscTypes.h"
#include "tools/EapRelayFrame.h"

struct StationConfig {
    bool registrar = false;
    std::string pin;
    std::string macText = "02:5a:00:00:00:01";
    uint16 daemonPort = 37000;
    // How long to wait for each frame of the daemon.
    uint32 frameTimeoutMs = 10000;
    // Packets as local type 4, each answer fetched with a local type 1 request.
    bool heldReplies = false;
    // What an external registrar gives the access point.
    std::string ssid = "E2eNetwork";
    std::string key = "e2e-passphrase-1";
    uint16 authType = 0x0020;  // WPA2-PSK
    uint16 encrType = 0x0008;  // AES
    // Another station knocking mid-session: once the daemon's message of this name (say "M2")
    // has arrived, before it is answered, this station's relay also carries the EAP identity
    // of the station with knockMac (a registrar's identity when knockAsRegistrar).
    std::string knockAfter;
    std::string knockMac = "02:5a:00:00:00:99";
    bool knockAsRegistrar = false;
    // Empty frames that end a failed exchange: the station stays for all of them, so none is
    // left to reach the next station's relay socket (the access point's own enrollee ends a
    // failed exchange over EAP with two).
    uint32 endFrames = 1;
    // Each step of the exchange, as a line of text.
    std::function<void(const std::string&)> log;
};

struct StationResult {
    bool success = false;
    std::string failure;
    // The daemon ended the exchange before it sent any WSC message.
    bool endedBeforeFirstMessage = false;
    bool m2dReceived = false;
    std::string lastReceived;      // name of the last WSC message taken, "" for none
    uint32 endFramesReceived = 0;  // empty frames that ended a failed exchange
    // Enrollee: the credential of M8. Registrar: the access point's current settings of M7.
    std::string ssid;
    std::string key;
    uint16 authType = 0;
    uint16 encrType = 0;
};

class CTestStation {
public:
    explicit CTestStation(const StationConfig& config) : m_config(config) {}
    StationResult Run();

private:
    const StationConfig m_config;
};
