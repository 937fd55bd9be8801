#include "WpaCtrl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "E2eSupport.h"

namespace e2e {

namespace {

bool FillAddress(const std::string& path, struct sockaddr_un& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, path.data(), path.size());
    return true;
}

// Strips the "<N>" level that the program puts before each event, and any line end after it.
std::string EventText(const char* data, size_t length) {
    std::string e(data, length);
    if (!e.empty() && e[0] == '<') {
        const size_t close = e.find('>');
        if (close != std::string::npos) e.erase(0, close + 1);
    }
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e;
}

}  // namespace

void CWpaCtrl::Close() {
    if (m_events >= 0) {
        const char detach[] = "DETACH";
        send(m_events, detach, sizeof detach - 1, 0);
        close(m_events);
        unlink(m_eventsPath.c_str());
        m_events = -1;
    }
    if (m_request >= 0) {
        close(m_request);
        unlink(m_requestPath.c_str());
        m_request = -1;
    }
    m_pending.clear();
}

int CWpaCtrl::Connect(const std::string& socketPath, std::string& localPath) {
    static std::atomic<int> counter{0};
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    localPath = "/tmp/e2e_ctrl_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    unlink(localPath.c_str());
    struct sockaddr_un local;
    struct sockaddr_un remote;
    if (!FillAddress(localPath, local) || !FillAddress(socketPath, remote) ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<struct sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        unlink(localPath.c_str());
        return -1;
    }
    return fd;
}

bool CWpaCtrl::Open(const std::string& socketPath, uint32_t timeoutMs, const std::string& tag) {
    m_tag = tag;
    const uint64_t end = NowMs() + timeoutMs;
    for (;;) {
        struct stat st;
        if (stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            m_request = Connect(socketPath, m_requestPath);
            m_events = Connect(socketPath, m_eventsPath);
            if (m_request >= 0 && m_events >= 0) break;
            Close();  // one of the two failed: both again on the next round
        }
        if (NowMs() >= end) return false;
        usleep(50 * 1000);
    }
    const char attach[] = "ATTACH";
    if (send(m_events, attach, sizeof attach - 1, 0) < 0) return false;
    for (;;) {
        char buf[4096];
        ssize_t n = 0;
        if (!RecvBefore(m_events, buf, sizeof buf, end, &n) || n <= 0) return false;
        if (std::string(buf, static_cast<size_t>(n)) == "OK\n") return true;
    }
}

std::string CWpaCtrl::Request(const std::string& command, uint32_t timeoutMs) {
    if (m_request < 0 || send(m_request, command.data(), command.size(), 0) < 0) return "";
    struct pollfd p = {m_request, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0) return "";
    char buf[8192];
    const ssize_t n = recv(m_request, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

void CWpaCtrl::ReadEvents(int waitMs) {
    for (;;) {
        struct pollfd p = {m_events, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return;
        char buf[8192];
        const ssize_t n = recv(m_events, buf, sizeof buf, 0);
        if (n <= 0) return;
        m_pending.push_back(EventText(buf, static_cast<size_t>(n)));
        std::printf("[%s] %s\n", m_tag.c_str(), m_pending.back().c_str());
        std::fflush(stdout);
        waitMs = 0;
    }
}

std::string CWpaCtrl::WaitForEvent(const std::function<bool(const std::string&)>& match,
                                   uint32_t timeoutMs) {
    if (m_events < 0) return "";
    const uint64_t end = NowMs() + timeoutMs;
    for (;;) {
        for (size_t i = 0; i < m_pending.size(); i++) {
            if (!match(m_pending[i])) continue;
            const std::string found = m_pending[i];
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(i) + 1);
            return found;
        }
        m_pending.clear();
        const uint64_t now = NowMs();
        if (now >= end) return "";
        ReadEvents(static_cast<int>(end - now));
    }
}

std::string CWpaCtrl::WaitForEvent(const std::string& contains, uint32_t timeoutMs) {
    return WaitForEvent([&](const std::string& e) { return e.find(contains) != std::string::npos; },
                        timeoutMs);
}

}  // namespace e2e
