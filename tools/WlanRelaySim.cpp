#include "tools/WlanRelaySim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/OsLayer.h"
#include "transport/InbWlan.h"
#include "transport/LocalRelaySocket.h"

std::string DescribeIeBody(const std::vector<uint8>& body) {
    std::string out;
    size_t i = 0;
    while (i < body.size()) {
        if (body.size() - i < 4) return "";
        const uint16 type = static_cast<uint16>((body[i] << 8) | body[i + 1]);
        const size_t len = static_cast<size_t>((body[i + 2] << 8) | body[i + 3]);
        if (body.size() - i - 4 < len) return "";
        char head[16];
        std::snprintf(head, sizeof head, "%s%04x=", out.empty() ? "" : " ", type);
        out += head;
        for (size_t k = 0; k < len; k++) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", body[i + 4 + k]);
            out += hex;
        }
        i += 4 + len;
    }
    return out;
}

bool FindIeAttr(const std::vector<uint8>& body, uint16 type, std::vector<uint8>& value) {
    size_t i = 0;
    while (body.size() - i >= 4) {
        const uint16 t = static_cast<uint16>((body[i] << 8) | body[i + 1]);
        const size_t len = static_cast<size_t>((body[i + 2] << 8) | body[i + 3]);
        if (body.size() - i - 4 < len) return false;
        if (t == type) {
            value.assign(body.begin() + static_cast<long>(i + 4),
                         body.begin() + static_cast<long>(i + 4 + len));
            return true;
        }
        i += 4 + len;
    }
    return false;
}

bool CWlanRelaySim::Start(std::function<void(const WlanFrame&)> onFrame) {
    uint16 port = 0;
    m_socket = LocalRelaySocketOpen(0, &port);
    if (m_socket < 0) return false;
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        OsSocketClose(m_socket);
        m_socket = -1;
        return false;
    }
    m_onFrame = std::move(onFrame);
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void CWlanRelaySim::Stop() {
    if (m_thread.joinable()) {
        const char b = 'q';
        if (write(m_stopPipe[1], &b, 1) < 0) {
        }
        m_thread.join();
    }
    for (int& fd : m_stopPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (m_socket >= 0) OsSocketClose(m_socket);
    m_socket = -1;
}

void CWlanRelaySim::Loop() {
    const struct sockaddr_in daemon = LocalRelayAddress(m_daemonPort);
    static const uint8 kAnnounce[5] = {'P', 'O', 'R', 'T', 0};
    bool heard = false;
    for (;;) {
        if (!heard) OsUdpSendTo(m_socket, kAnnounce, sizeof kAnnounce, &daemon);
        struct pollfd p[2] = {{m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        int r = poll(p, 2, heard ? -1 : 1000);
        if (r < 0) return;
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        uint8 buf[WLAN_FRAME_BUFFER];
        uint16 from = 0;
        bool truncated = false;
        int n = LocalRelayReceive(m_socket, buf, sizeof buf, &from, &truncated);
        if (n < static_cast<int>(WLAN_FRAME_HEAD) || truncated || from != m_daemonPort) continue;
        heard = true;
        WlanFrame f;
        f.type = buf[0];
        const uint32 len = static_cast<uint32>(buf[1]) | (static_cast<uint32>(buf[2]) << 8) |
                           (static_cast<uint32>(buf[3]) << 16) |
                           (static_cast<uint32>(buf[4]) << 24);
        const uint32 have = static_cast<uint32>(n) - WLAN_FRAME_HEAD;
        const uint8* payload = buf + WLAN_FRAME_HEAD;
        if (f.type >= WLAN_FRAME_BEACON_IE && f.type <= WLAN_FRAME_PROBE_RESPONSE_IE) {
            // The vendor element: DD, length, OUI 00 50 F2, type 04, then the body.
            if (have < WLAN_IE_HEAD || len != have || payload[0] != 0xDD || payload[1] != have - 2)
                continue;
            f.payload.assign(payload + WLAN_IE_HEAD, payload + have);
        } else {
            f.payload.assign(payload, payload + have);
        }
        if (m_onFrame) m_onFrame(f);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_frames.push_back(std::move(f));
        }
        m_changed.notify_all();
    }
}

std::vector<WlanFrame> CWlanRelaySim::Frames() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_frames;
}

bool CWlanRelaySim::WaitFor(const std::function<bool(const WlanFrame&)>& match, uint32 timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    size_t seen = 0;
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        for (; seen < m_frames.size(); seen++)
            if (match(m_frames[seen])) return true;
        return false;
    });
}
