#include "transport/InbIp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"

namespace {

// The stop word with its terminating zero: 17 bytes.
const char kStopWord[] = "Terminate Thread";
constexpr size_t kStopWordSize = sizeof kStopWord;

int OpenStreamSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Empties a non-blocking descriptor of whatever is left in it.
void Drain(int fd) {
    uint8 junk[64];
    while (read(fd, junk, sizeof junk) > 0) {
    }
}

}  // namespace

CInbIp::CInbIp(uint16 port) : m_port(port) {}

CInbIp::~CInbIp() {
    Deinit();
}

uint32 CInbIp::Init() {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (m_initialised) return RES_SUCCESS;
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) return RES_SYSTEM_ERROR;
    m_readerDone = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_readerDone < 0 || fcntl(m_stopPipe[0], F_SETFL, O_NONBLOCK) != 0) {
        close(m_stopPipe[0]);
        close(m_stopPipe[1]);
        if (m_readerDone >= 0) close(m_readerDone);
        m_stopPipe[0] = m_stopPipe[1] = m_readerDone = -1;
        return RES_SYSTEM_ERROR;
    }
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 CInbIp::StartMonitor() {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (m_running) return RES_IP_ALREADY_RUNNING;
    // A stop word that the last run never read must not end this one.
    Drain(m_stopPipe[0]);
    m_stopText.clear();
    int sock = OpenStreamSocket();
    if (sock < 0) return RES_SYSTEM_ERROR;
    m_running = 1;
    try {
        m_thread = COsThread(kOsStackLarge, &CInbIp::ClientThread, this, sock);
    } catch (const std::system_error&) {
        close(sock);
        m_running = 0;
        return RES_SYSTEM_ERROR;
    }
    if (const uint32 settle = DurationMs(Duration::IpStartSettle)) OsSleepMs(settle);
    return RES_SUCCESS;
}

uint32 CInbIp::StopMonitor() {
    std::lock_guard<std::mutex> control(m_controlLock);
    return StopLocked();
}

uint32 CInbIp::StopLocked() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!m_running) return RES_IP_NOT_RUNNING;
    ssize_t n;
    do {
        n = write(m_stopPipe[1], kStopWord, kStopWordSize);
    } while (n < 0 && errno == EINTR);
    // Without the word the thread cannot be told to end: it keeps running, and so says so.
    if (n != static_cast<ssize_t>(kStopWordSize)) return RES_SYSTEM_ERROR;
    if (m_thread.joinable()) m_thread.join();
    m_running = 0;
    return RES_SUCCESS;
}

uint32 CInbIp::Deinit() {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (m_running && StopLocked() != RES_SUCCESS) return RES_SYSTEM_ERROR;
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    close(m_readerDone);
    m_stopPipe[0] = m_stopPipe[1] = m_readerDone = -1;
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 CInbIp::SendData(const uint8* data, uint32 length, const char*) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!data || length == 0) return RES_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(m_sendLock);
    int sock = m_connSocket.load();
    if (sock < 0) return RES_IP_NOT_CONNECTED;
    while (length > 0) {
        ssize_t n = send(sock, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return RES_IP_SEND_ERROR;
        data += n;
        length -= static_cast<uint32>(n);
    }
    return RES_SUCCESS;
}

uint32 CInbIp::ReadData(uint8*, uint32*) {
    return RES_NOT_IMPLEMENTED;
}

void CInbIp::SetConnection(int sock) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_connSocket = sock;
}

bool CInbIp::TakeStopWord() {
    char buf[64];
    ssize_t n = read(m_stopPipe[0], buf, sizeof buf);
    if (n < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (n == 0) return true;  // write end closed
    m_stopText.append(buf, static_cast<size_t>(n));
    if (m_stopText.find(std::string(kStopWord, kStopWordSize)) != std::string::npos) {
        m_stopText.clear();
        return true;
    }
    if (m_stopText.size() > kStopWordSize) m_stopText.erase(0, m_stopText.size() - kStopWordSize);
    return false;
}

bool CInbIp::WaitRetry() {
    uint64_t deadline = OsMonotonicMs() + DurationMs(Duration::IpRetry);
    for (;;) {
        uint64_t now = OsMonotonicMs();
        if (now >= deadline) return true;
        struct pollfd p = {m_stopPipe[0], POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(deadline - now));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        if (rc == 0) return true;
        if (TakeStopWord()) return false;
    }
}

bool CInbIp::WaitConnected() {
    for (;;) {
        struct pollfd p[2] = {{m_stopPipe[0], POLLIN, 0}, {m_readerDone, POLLIN, 0}};
        int rc = poll(p, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return true;
        if (p[0].revents && TakeStopWord()) return true;
        if (p[1].revents) return false;
    }
}

void CInbIp::ClientThread(int sock) {
    struct sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(m_port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    for (;;) {
        SetConnection(-1);
        if (sock < 0) sock = OpenStreamSocket();
        if (sock < 0) return;
        // A socket whose connect failed is in no defined state: each attempt gets a new one.
        while (connect(sock, reinterpret_cast<const struct sockaddr*>(&peer), sizeof peer) != 0) {
            close(sock);
            sock = -1;
            if (!WaitRetry()) return;
            sock = OpenStreamSocket();
            if (sock < 0) return;
        }
        uint64_t count;
        while (read(m_readerDone, &count, sizeof count) > 0) {
        }
        SetConnection(sock);
        COsThread reader;
        try {
            reader = COsThread(kOsStackLarge, &CInbIp::ReaderThread, this, sock);
        } catch (const std::system_error&) {
            SetConnection(-1);
            close(sock);
            sock = -1;
            if (!WaitRetry()) return;
            continue;
        }
        bool stop = WaitConnected();
        // Ends the reader's receive and any send in progress before the socket is closed.
        shutdown(sock, SHUT_RDWR);
        reader.join();
        SetConnection(-1);
        close(sock);
        sock = -1;
        if (stop) return;
    }
}

void CInbIp::ReaderThread(int sock) {
    uint8 buf[IP_READ_MAX];
    for (;;) {
        ssize_t n = recv(sock, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        DeliverToOwner(buf, static_cast<uint32>(n));
    }
    // No connection from here on; the connection thread closes the socket.
    m_connSocket = -1;
    uint64_t one = 1;
    ssize_t rc = write(m_readerDone, &one, sizeof one);
    (void)rc;
}

void CInbIp::DeliverToOwner(const uint8* data, uint32 length) {
    TransportMsg* msg = TransportMsgCreate(MT_IP_DATA, data, length);
    if (!msg) return;
    Deliver(msg);
}
