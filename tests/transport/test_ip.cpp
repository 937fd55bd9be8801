#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/OsLayer.h"
#include "common/TestDurations.h"
#include "inc/WscError.h"
#include "support/LocalSocket.h"
#include "transport/InbIp.h"
#include "transport/TransportRouter.h"
#include "transport/TransportTestSupport.h"

namespace {

// The local peer: a TCP socket on an ephemeral loopback port, listening only when asked.
class CPeer {
public:
    uint16 Port() const { return m_socket.Port(); }
    bool Listen() { return listen(m_socket.Fd(), 4) == 0; }
    // The next connection, or -1 after 5 s.
    int Accept() {
        struct pollfd p = {m_socket.Fd(), POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return -1;
        return accept4(m_socket.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    CLocalSocket m_socket{SOCK_STREAM};
};

// Waits until the messages that reached the sink hold `n` bytes together.
bool WaitBytes(MessageSink& sink, size_t n) {
    std::unique_lock<std::mutex> g(sink.lock);
    return sink.changed.wait_for(g, std::chrono::seconds(5), [&] {
        size_t total = 0;
        for (const auto& m : sink.messages) total += m.data.size();
        return total >= n;
    });
}

// Reads from `fd` until end of stream or `want` bytes.
std::vector<uint8> ReadAll(int fd, size_t want) {
    std::vector<uint8> got;
    uint8 buf[4096];
    while (got.size() < want) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

bool WaitConnected(const CInbIp& ip, bool connected) {
    for (int i = 0; i < 500; i++) {
        if (ip.IsConnected() == connected) return true;
        OsSleepMs(10);
    }
    return false;
}

class IpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_peer.Port(), 0);
        mp_ip.reset(new CInbIp(m_peer.Port()));
        mp_ip->SetCallback(MessageSink::Callback, &m_owner);
        ASSERT_EQ(mp_ip->Init(), RES_SUCCESS);
    }
    // Starts the monitor and waits until it is connected; `conn` is the peer's end.
    void StartConnected(int& conn) {
        ASSERT_EQ(mp_ip->StartMonitor(), RES_SUCCESS);
        conn = m_peer.Accept();
        ASSERT_GE(conn, 0);
        ASSERT_TRUE(WaitConnected(*mp_ip, true));
    }
    CTestDurations m_durations{{Duration::IpRetry, 20}, {Duration::IpStartSettle, 0}};
    CPeer m_peer;
    MessageSink m_owner;
    std::unique_ptr<CInbIp> mp_ip;
};

}  // namespace

TEST_F(IpTest, ResultsOfTheLifecycle) {
    CInbIp fresh(m_peer.Port());
    const uint8 b[1] = {1};
    EXPECT_EQ(fresh.StartMonitor(), RES_NOT_INITIALIZED);
    EXPECT_EQ(fresh.StopMonitor(), RES_NOT_INITIALIZED);
    EXPECT_EQ(fresh.SendData(b, 1, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(fresh.Deinit(), RES_NOT_INITIALIZED);

    EXPECT_EQ(mp_ip->SendData(b, 1, nullptr), RES_IP_NOT_CONNECTED);
    EXPECT_EQ(mp_ip->SendData(nullptr, 1, nullptr), RES_INVALID_PARAM);
    EXPECT_EQ(mp_ip->SendData(b, 0, nullptr), RES_INVALID_PARAM);
    uint8 buf[4];
    uint32 len = sizeof buf;
    EXPECT_EQ(mp_ip->ReadData(buf, &len), RES_NOT_IMPLEMENTED);
    EXPECT_EQ(mp_ip->StopMonitor(), RES_IP_NOT_RUNNING);
    EXPECT_EQ(mp_ip->StartMonitor(), RES_SUCCESS);
    EXPECT_EQ(mp_ip->StartMonitor(), RES_IP_ALREADY_RUNNING);
    EXPECT_EQ(mp_ip->StopMonitor(), RES_SUCCESS);
    EXPECT_EQ(mp_ip->StopMonitor(), RES_IP_NOT_RUNNING);
    EXPECT_EQ(mp_ip->Deinit(), RES_SUCCESS);
    EXPECT_EQ(mp_ip->Deinit(), RES_NOT_INITIALIZED);
}

TEST_F(IpTest, RetriesUntilThePeerListensAndStopsWhileRetrying) {
    ASSERT_EQ(mp_ip->StartMonitor(), RES_SUCCESS);
    EXPECT_FALSE(mp_ip->IsConnected());
    ASSERT_TRUE(m_peer.Listen());
    int conn = m_peer.Accept();
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(WaitConnected(*mp_ip, true));
    EXPECT_EQ(mp_ip->StopMonitor(), RES_SUCCESS);
    close(conn);

    // A long retry interval does not delay the stop.
    CTestDurations slow{{Duration::IpRetry, 60000}};
    CPeer absent;
    CInbIp ip(absent.Port());
    ASSERT_EQ(ip.Init(), RES_SUCCESS);
    ASSERT_EQ(ip.StartMonitor(), RES_SUCCESS);
    uint64_t start = OsMonotonicMs();
    EXPECT_EQ(ip.StopMonitor(), RES_SUCCESS);
    EXPECT_LT(OsMonotonicMs() - start, 5000u);
}

TEST_F(IpTest, ChunksOfAWriteAreDeliveredAndAClosedPeerIsReconnected) {
    ASSERT_TRUE(m_peer.Listen());
    ASSERT_EQ(mp_ip->StartMonitor(), RES_SUCCESS);
    int conn = m_peer.Accept();
    ASSERT_GE(conn, 0);
    std::vector<uint8> sent(3000);
    for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<uint8>(i * 13 + 1);
    ASSERT_EQ(send(conn, sent.data(), sent.size(), 0), 3000);
    close(conn);
    ASSERT_TRUE(WaitBytes(m_owner, 3000));
    {
        std::lock_guard<std::mutex> lock(m_owner.lock);
        std::vector<uint8> joined;
        for (const auto& m : m_owner.messages) {
            EXPECT_EQ(m.type, MT_IP_DATA);
            EXPECT_LE(m.data.size(), static_cast<size_t>(IP_READ_MAX));
            EXPECT_FALSE(m.data.empty());
            joined.insert(joined.end(), m.data.begin(), m.data.end());
        }
        EXPECT_EQ(joined, sent);
    }
    // The transport connects anew and the new connection carries data both ways.
    int again = m_peer.Accept();
    ASSERT_GE(again, 0);
    ASSERT_TRUE(WaitConnected(*mp_ip, true));
    const uint8 hello[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(mp_ip->SendData(hello, 5, "00:11:22:33:44:55"), RES_SUCCESS);
    EXPECT_EQ(ReadAll(again, 5), std::vector<uint8>(hello, hello + 5));
    close(again);
}

TEST_F(IpTest, ALargeSendArrivesWhole) {
    ASSERT_TRUE(m_peer.Listen());
    int conn = -1;
    ASSERT_NO_FATAL_FAILURE(StartConnected(conn));
    std::vector<uint8> big(4 << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8>(i ^ (i >> 8));
    std::vector<uint8> got;
    std::thread reader([&] { got = ReadAll(conn, big.size()); });
    EXPECT_EQ(mp_ip->SendData(big.data(), static_cast<uint32>(big.size()), nullptr), RES_SUCCESS);
    reader.join();
    EXPECT_TRUE(got == big);
    close(conn);
}

TEST_F(IpTest, StopWhileConnectedClosesAndANewRunConnectsAgain) {
    ASSERT_TRUE(m_peer.Listen());
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        int conn = -1;
        ASSERT_NO_FATAL_FAILURE(StartConnected(conn));
        EXPECT_EQ(mp_ip->StopMonitor(), RES_SUCCESS);
        EXPECT_FALSE(mp_ip->IsConnected());
        const uint8 b[1] = {1};
        EXPECT_EQ(mp_ip->SendData(b, 1, nullptr), RES_IP_NOT_CONNECTED);
        EXPECT_TRUE(ReadAll(conn, 1).empty());  // the peer sees the end of the stream
        close(conn);
    }
    // Deinit while connected stops the threads first.
    int conn = -1;
    ASSERT_NO_FATAL_FAILURE(StartConnected(conn));
    EXPECT_EQ(mp_ip->Deinit(), RES_SUCCESS);
    EXPECT_TRUE(ReadAll(conn, 1).empty());
    close(conn);
}

// Through the router: what the peer sends reaches the state-machine callback, and what a
// state machine sends to transport 6 reaches the peer.
TEST(IpRouter, DataFlowsBothWays) {
    CTestDurations durations{{Duration::IpRetry, 20}, {Duration::IpStartSettle, 0}};
    CPeer peer;
    ASSERT_TRUE(peer.Listen());
    CTransportRouter router([&](uint32 type) -> std::unique_ptr<CTransportBase> {
        if (type != TT_IP) return nullptr;
        return std::unique_ptr<CTransportBase>(new CInbIp(peer.Port()));
    });
    MessageSink sm;
    ASSERT_EQ(router.Init(), RES_SUCCESS);
    router.SetSmCallback(MessageSink::Callback, &sm);
    ASSERT_EQ(router.StartTransport(TT_IP), RES_SUCCESS);
    EXPECT_EQ(router.StartTransport(TT_IP), RES_IP_ALREADY_RUNNING);
    int conn = peer.Accept();
    ASSERT_GE(conn, 0);
    const uint8 m1[4] = {0x10, 0x4a, 0x00, 0x01};
    ASSERT_EQ(send(conn, m1, sizeof m1, 0), 4);
    ASSERT_TRUE(WaitBytes(sm, 4));
    {
        std::lock_guard<std::mutex> lock(sm.lock);
        EXPECT_EQ(sm.messages.at(0).type, MT_IP_DATA);
        EXPECT_EQ(sm.messages.at(0).data, std::vector<uint8>(m1, m1 + 4));
    }
    uint32 rc = RES_IP_NOT_CONNECTED;
    for (int i = 0; i < 500 && rc == RES_IP_NOT_CONNECTED; i++) {
        rc = router.SendToTransport(TT_IP, m1, sizeof m1, nullptr);
        if (rc == RES_IP_NOT_CONNECTED) OsSleepMs(10);
    }
    EXPECT_EQ(rc, RES_SUCCESS);
    EXPECT_EQ(ReadAll(conn, 4), std::vector<uint8>(m1, m1 + 4));
    EXPECT_EQ(router.Deinit(), RES_SUCCESS);
    EXPECT_TRUE(ReadAll(conn, 1).empty());
    close(conn);
}
