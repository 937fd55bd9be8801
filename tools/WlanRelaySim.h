#pragma once
// A simulated WLAN relay: announces its port to the daemon's WLAN relay transport and collects
// the information elements and commands that the daemon sends it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inc/WscTypes.h"

struct WlanFrame {
    uint8 type = 0;
    std::vector<uint8> payload;  // for IE frames: the IE body, without the vendor header
};

// "type=value" for every attribute of an IE body, hexadecimal values; "" when it does not
// parse.
std::string DescribeIeBody(const std::vector<uint8>& body);
// The value of the first attribute of the type in an IE body; false when absent.
bool FindIeAttr(const std::vector<uint8>& body, uint16 type, std::vector<uint8>& value);

class CWlanRelaySim {
public:
    explicit CWlanRelaySim(uint16 daemonPort = 38000) : m_daemonPort(daemonPort) {}
    ~CWlanRelaySim() { Stop(); }
    CWlanRelaySim(const CWlanRelaySim&) = delete;
    CWlanRelaySim& operator=(const CWlanRelaySim&) = delete;

    // Opens the socket and starts the thread that announces the port (once a second until a
    // frame arrives) and receives frames. `onFrame` runs on that thread.
    bool Start(std::function<void(const WlanFrame&)> onFrame = nullptr);
    void Stop();

    std::vector<WlanFrame> Frames();
    // Waits until a frame satisfying `match` has arrived (any time since Start).
    bool WaitFor(const std::function<bool(const WlanFrame&)>& match, uint32 timeoutMs);

private:
    void Loop();

    const uint16 m_daemonPort;
    int m_socket = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    std::function<void(const WlanFrame&)> m_onFrame;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<WlanFrame> m_frames;
};
