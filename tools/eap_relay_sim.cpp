// A simulated EAP relay with one test station behind it: runs a registration with the daemon
// over the EAP relay datagrams and prints what the station received.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/TestStation.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: eap_relay_sim [--enrollee|--registrar] [--pin PIN] [--mac MAC]\n"
                 "                     [--port DAEMON_PORT] [--timeout MS] [--held]\n"
                 "                     [--ssid SSID --key KEY]  (registrar: settings to give)\n");
}

}  // namespace

int main(int argc, char** argv) {
    StationConfig config;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--enrollee") {
            config.registrar = false;
        } else if (a == "--registrar") {
            config.registrar = true;
        } else if (a == "--pin") {
            config.pin = value();
        } else if (a == "--mac") {
            config.macText = value();
        } else if (a == "--port") {
            config.daemonPort = static_cast<uint16>(std::atoi(value().c_str()));
        } else if (a == "--timeout") {
            config.frameTimeoutMs = static_cast<uint32>(std::atoi(value().c_str()));
        } else if (a == "--held") {
            config.heldReplies = true;
        } else if (a == "--ssid") {
            config.ssid = value();
        } else if (a == "--key") {
            config.key = value();
        } else {
            Usage();
            return 2;
        }
    }
    const char* role = config.registrar ? "registrar" : "station";
    config.log = [role](const std::string& line) {
        std::printf("[%s] %s\n", role, line.c_str());
        std::fflush(stdout);
    };
    StationResult r = CTestStation(config).Run();
    if (r.success) {
        if (config.registrar) {
            std::printf("[%s] access point's settings before: ssid=%s auth=0x%04x encr=0x%04x\n",
                        role, r.ssid.c_str(), r.authType, r.encrType);
            std::printf("[%s] gave the access point: ssid=%s key=%s\n", role, config.ssid.c_str(),
                        config.key.c_str());
        } else {
            std::printf("[%s] CREDENTIALS RECEIVED: ssid=%s key=%s auth=0x%04x encr=0x%04x\n", role,
                        r.ssid.c_str(), r.key.c_str(), r.authType, r.encrType);
        }
        std::printf("[%s] REGISTRATION OK\n", role);
        return 0;
    }
    std::printf("[%s] REGISTRATION FAILED: %s\n", role, r.failure.c_str());
    return 1;
}
