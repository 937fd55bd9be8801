#pragma once
// What the EAP and WLAN relay transports share: a UDP socket bound to 127.0.0.1, a receive thread
// that takes datagrams only from 127.0.0.1 and hands each to the relay, and the stop word that
// the transport sends itself, and the port of the relay it answers. A relay adds only its frames.
#include <atomic>

#include "common/OsThread.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"

// How one relay's datagrams are received and its thread stopped; fixed by the relay.
struct LocalRelayParams {
    uint16 listenPort;      // 0: a port of the system's choice (tests)
    uint32 receiveBuffer;   // the receive thread's buffer, at most LOCAL_RELAY_MAX_DATAGRAM
    bool dropCut;           // a datagram longer than the buffer is dropped, not cut
    uint32 ioError;         // the result of a failed receive or send
    uint32 noPeer;          // the result of a send while no relay port is known
    uint16 firstPeerPort;   // the relay's port until it has sent something (0: none)
    const uint8* stopWord;  // what StopMonitor sends to its own socket
    uint32 stopWordLength;
    bool stopWordIsWhole;  // the stop word must be the whole datagram, not only its start
};

enum : uint32 { LOCAL_RELAY_MAX_DATAGRAM = 2048 };

// The receive thread calls into the relay: each relay's destructor calls Deinit, so that the
// thread ends before the relay's own members go.
class CLocalRelayTransport : public CTransportBase {
public:
    ~CLocalRelayTransport() override;

    // Opens the socket on 127.0.0.1.
    uint32 Init() override;
    uint32 StartMonitor() override;
    // Sends the stop word from the socket to itself and waits for the thread.
    uint32 StopMonitor() override;
    // One datagram from 127.0.0.1 (others are discarded); teaches the relay its peer's port.
    uint32 ReadData(uint8* buffer, uint32* length) override;
    // Stops the thread, then closes the socket.
    uint32 Deinit() override;

    // The bound port (after Init).
    uint16 GetLocalPort() const { return m_localPort; }
    // The port of 127.0.0.1 that sends go to: the last one a datagram came from.
    uint16 GetPeerPort() const { return m_peerPort.load(); }

    // Interprets one datagram that the relay sent from `fromPort` of 127.0.0.1 (the receive
    // thread's step, open for the fuzz targets). Never called with the transport's own port.
    virtual void OnDatagram(const uint8* data, uint32 length, uint16 fromPort) = 0;

protected:
    explicit CLocalRelayTransport(const LocalRelayParams& params);

    // A datagram came from `fromPort`: sends go there from now on. Our own port, whose stop
    // word must never make us talk to ourselves, and port 0 are ignored.
    void LearnPort(uint16 fromPort);
    // One datagram to the relay's port from the transport's socket: RES_INVALID_PARAM without
    // bytes, the relay's noPeer while no port is known, its ioError when not every byte went out.
    uint32 SendToPeer(const uint8* data, uint32 length);

private:
    void RecvThread();
    uint32 Receive(uint8* buffer, uint32* length, uint16* fromPort);
    bool IsStopWord(const uint8* data, uint32 length) const;
    // To 127.0.0.1:port; true when every byte went out.
    bool SendToRelay(uint16 port, const uint8* data, uint32 length);

    const LocalRelayParams m_params;
    COsThread m_thread;
    int m_socket = -1;
    uint16 m_localPort = 0;
    std::atomic<uint16> m_peerPort;
};
