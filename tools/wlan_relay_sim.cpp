// A simulated WLAN relay: announces its port to the daemon and prints every information
// element and command frame that the daemon sends it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/WlanRelaySim.h"
#include "transport/InbWlan.h"

namespace {

const char* FrameName(uint8 type) {
    switch (type) {
        case WLAN_FRAME_BEACON_IE:
            return "beacon IE";
        case WLAN_FRAME_PROBE_REQUEST_IE:
            return "probe-request IE";
        case WLAN_FRAME_PROBE_RESPONSE_IE:
            return "probe-response IE";
        case WLAN_FRAME_BYTE_COMMAND_7:
            return "command 7";
        case WLAN_FRAME_BYTE_COMMAND_8:
            return "command 8";
        case WLAN_FRAME_STRING:
            return "string";
        default:
            return "frame";
    }
}

void Print(const WlanFrame& f) {
    std::string text;
    if (f.type >= WLAN_FRAME_BEACON_IE && f.type <= WLAN_FRAME_PROBE_RESPONSE_IE) {
        text = DescribeIeBody(f.payload);
    } else if (f.type == WLAN_FRAME_STRING) {
        text.assign(f.payload.begin(), f.payload.end());
        while (!text.empty() && text.back() == '\0') text.pop_back();
    } else {
        for (uint8 b : f.payload) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", b);
            text += hex;
        }
    }
    std::printf("[wlan relay] %s: %s\n", FrameName(f.type), text.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    uint16 port = WLAN_RELAY_PORT;
    int seconds = 0;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = static_cast<uint16>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: wlan_relay_sim [--port DAEMON_PORT] [--seconds N]\n");
            return 2;
        }
    }
    // Ends on SIGINT or SIGTERM, or after the given time.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    CWlanRelaySim relay(port);
    if (!relay.Start(Print)) {
        std::fprintf(stderr, "wlan_relay_sim: no socket\n");
        return 1;
    }
    std::printf("[wlan relay] announcing to port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    if (seconds > 0) alarm(static_cast<unsigned>(seconds));
    int sig = 0;
    sigwait(&set, &sig);
    relay.Stop();
    return 0;
}
