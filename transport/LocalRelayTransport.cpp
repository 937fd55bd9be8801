#include "transport/LocalRelayTransport.h"

#include <cstring>
#include <system_error>

#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "transport/LocalRelaySocket.h"

CLocalRelayTransport::CLocalRelayTransport(const LocalRelayParams& params)
    : m_params(params), m_peerPort(params.firstPeerPort) {}

CLocalRelayTransport::~CLocalRelayTransport() {
    if (IsInitialised()) Deinit();
}

uint32 CLocalRelayTransport::Init() {
    if (IsInitialised()) return RES_SUCCESS;
    // The relay is a local peer: listen on loopback only.
    int s = LocalRelaySocketOpen(m_params.listenPort, &m_localPort);
    if (s < 0) return RES_SYSTEM_ERROR;
    m_socket = s;
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 CLocalRelayTransport::StartMonitor() {
    if (!IsInitialised()) return RES_NOT_INITIALIZED;
    if (m_thread.joinable()) return RES_SUCCESS;
    try {
        m_thread = COsThread(kOsStackLarge, &CLocalRelayTransport::RecvThread, this);
    } catch (const std::system_error&) {
        return RES_SYSTEM_ERROR;
    }
    OsSleep(0);
    return RES_SUCCESS;
}

uint32 CLocalRelayTransport::StopMonitor() {
    if (!IsInitialised()) return RES_NOT_INITIALIZED;
    // Without a thread a stop word would stay queued on the socket and end the next one.
    if (m_thread.joinable()) {
        // To our own port, from our own socket: the only sender the thread obeys.
        SendToRelay(m_localPort, m_params.stopWord, m_params.stopWordLength);
        OsSleep(0);
        m_thread.join();
    }
    OsSleep(0);
    return RES_SUCCESS;
}

uint32 CLocalRelayTransport::Deinit() {
    if (!IsInitialised()) return RES_NOT_INITIALIZED;
    StopMonitor();
    OsSocketClose(m_socket);
    m_socket = -1;
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 CLocalRelayTransport::Receive(uint8* buffer, uint32* length, uint16* fromPort) {
    for (;;) {
        bool cut = false;
        int n = LocalRelayReceive(m_socket, buffer, *length, fromPort, &cut);
        if (n < 0) return m_params.ioError;
        // Where a cut datagram would be taken for a shorter message, it is dropped.
        if (cut && m_params.dropCut) continue;
        *length = static_cast<uint32>(n);
        return RES_SUCCESS;
    }
}

uint32 CLocalRelayTransport::ReadData(uint8* buffer, uint32* length) {
    if (!buffer || !length) return RES_INVALID_PARAM;
    uint16 port = 0;
    uint32 rc = Receive(buffer, length, &port);
    if (rc != RES_SUCCESS) return rc;
    LearnPort(port);
    return RES_SUCCESS;
}

bool CLocalRelayTransport::IsStopWord(const uint8* data, uint32 length) const {
    const uint32 wordLength = m_params.stopWordLength;
    if (m_params.stopWordIsWhole ? length != wordLength : length < wordLength) return false;
    return std::memcmp(data, m_params.stopWord, wordLength) == 0;
}

void CLocalRelayTransport::RecvThread() {
    uint8 buf[LOCAL_RELAY_MAX_DATAGRAM];
    const uint32 cap = m_params.receiveBuffer < sizeof(buf) ? m_params.receiveBuffer : sizeof(buf);
    for (;;) {
        uint32 len = cap;
        uint16 port = 0;
        if (Receive(buf, &len, &port) != RES_SUCCESS) {
            OsSleepMs(DurationMs(Duration::RelayReceiveRetry));
            continue;
        }
        // Only our own socket may stop the thread, and it is never taken for the relay.
        if (port == m_localPort) {
            if (IsStopWord(buf, len)) break;
            continue;
        }
        OnDatagram(buf, len, port);
    }
}

bool CLocalRelayTransport::SendToRelay(uint16 port, const uint8* data, uint32 length) {
    struct sockaddr_in to = LocalRelayAddress(port);
    return OsUdpSendTo(m_socket, data, length, &to) == static_cast<int>(length);
}

void CLocalRelayTransport::LearnPort(uint16 fromPort) {
    if (fromPort != 0 && fromPort != m_localPort) m_peerPort = fromPort;
}

uint32 CLocalRelayTransport::SendToPeer(const uint8* data, uint32 length) {
    if (!data || length == 0) return RES_INVALID_PARAM;
    uint16 port = m_peerPort;
    if (port == 0) return m_params.noPeer;
    return SendToRelay(port, data, length) ? RES_SUCCESS : m_params.ioError;
}
