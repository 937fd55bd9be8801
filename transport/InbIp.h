#pragma once
// Transport 6: WSC messages carried raw over TCP to a local peer. A client that connects to
// 127.0.0.1, retries while the peer is absent, and hands every chunk it reads to its owner.
#include <atomic>
#include <mutex>
#include <string>

#include "common/OsThread.h"
#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "transport/TransportBase.h"

enum : uint32 {
    IP_PEER_PORT = 27645,
    IP_READ_MAX = 2048,  // the most one MT_IP_DATA message carries
};

class CInbIp : public CTransportBase {
public:
    explicit CInbIp(uint16 port = IP_PEER_PORT);
    ~CInbIp() override;  // calls Deinit

    uint32 Init() override;
    uint32 StartMonitor() override;
    uint32 StopMonitor() override;
    // Sends all the bytes, or reports RES_IP_SEND_ERROR.
    uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) override;
    uint32 ReadData(uint8* buffer, uint32* length) override;
    uint32 Deinit() override;

    bool IsConnected() const { return m_connSocket.load() >= 0; }

private:
    // The connection thread owns every socket: it opens, connects, watches and closes them.
    void ClientThread(int sock);
    // Waits up to one retry interval for the stop word; false when the thread must end.
    bool WaitRetry();
    // Waits while connected; true when the thread must end, false when the reader ended.
    bool WaitConnected();
    // True when the stop word arrived or the pipe failed.
    bool TakeStopWord();
    void ReaderThread(int sock);
    void DeliverToOwner(const uint8* data, uint32 length);
    void SetConnection(int sock);
    uint32 StopLocked();  // StopMonitor with m_controlLock held

    uint16 m_port;

    std::mutex m_controlLock;  // serialises Start, Stop and Deinit
    std::atomic<uint8> m_running{0};
    // Read and written by SendData under m_sendLock; cleared under it before a close.
    std::atomic<int> m_connSocket{-1};
    std::mutex m_sendLock;
    int m_stopPipe[2] = {-1, -1};
    int m_readerDone = -1;   // eventfd the reader signals as it ends
    std::string m_stopText;  // what the connection thread has read of the pipe
    COsThread m_thread;
};
