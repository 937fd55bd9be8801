#pragma once
// A client of the control socket of wpa_supplicant or hostapd, run as black boxes: one socket
// for requests and their replies, one attached socket for the events.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

class CWpaCtrl {
public:
    CWpaCtrl() = default;
    ~CWpaCtrl() { Close(); }
    CWpaCtrl(const CWpaCtrl&) = delete;
    CWpaCtrl& operator=(const CWpaCtrl&) = delete;

    // Waits for the program's socket to appear, connects both sockets and attaches for events,
    // which are echoed as "[tag] ...".
    bool Open(const std::string& socketPath, uint32_t timeoutMs, const std::string& tag = "ctrl");
    // Detaches and closes both sockets; the program may have ended already.
    void Close();
    // The reply to one request; "" when none came in time.
    std::string Request(const std::string& command, uint32_t timeoutMs = 10000);
    // The first event (without its "<N>" level and trailing line end) since the last match that
    // satisfies `match`; "" after the time-out.
    std::string WaitForEvent(const std::function<bool(const std::string&)>& match,
                             uint32_t timeoutMs);
    std::string WaitForEvent(const std::string& contains, uint32_t timeoutMs);

private:
    int Connect(const std::string& socketPath, std::string& localPath);
    // Reads events that have arrived, waiting up to waitMs for the first.
    void ReadEvents(int waitMs);

    int m_request = -1;
    int m_events = -1;
    std::string m_requestPath;
    std::string m_eventsPath;
    std::string m_tag = "ctrl";
    std::vector<std::string> m_pending;
};

}  // namespace e2e
