#include "platform/PushButton.h"

#include <errno.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/PlatformSlot.h"

namespace {

constexpr int kPushButtonProtocol = 17;
constexpr unsigned kPushButtonGroups = 1;
constexpr size_t kPressBufferSize = 1040;

// Never destroyed: the thread that waits on it is never joined and may still be waiting
// while the process ends.
CNetlinkPushButton& NetlinkButton() {
    static CNetlinkPushButton* s_netlinkButton = new CNetlinkPushButton();
    return *s_netlinkButton;
}
CPlatformSlot<CPushButton> s_button(&NetlinkButton());

}  // namespace

CNetlinkPushButton::~CNetlinkPushButton() {
    if (m_sock >= 0) close(m_sock);
}

bool CNetlinkPushButton::Open() {
    if (m_sock >= 0) return true;
    int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, kPushButtonProtocol);
    if (s < 0) return false;
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof(addr));
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<__u32>(getpid());
    addr.nl_groups = kPushButtonGroups;
    if (bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) < 0) {
        close(s);
        return false;
    }
    m_sock = s;
    return true;
}

bool CNetlinkPushButton::WaitPress() {
    if (m_sock < 0) return false;
    char buf[kPressBufferSize];
    for (;;) {
        ssize_t n = recv(m_sock, buf, sizeof(buf), 0);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        close(m_sock);
        m_sock = -1;
        return false;
    }
}

CPushButton& PlatformPushButton() {
    return s_button.Get();
}

CPushButton* SetPlatformPushButton(CPushButton* button) {
    return s_button.Set(button);
}
