/*
 * Drives the kit's listen, stream and UDP sockets on a live event loop against plain sockets on
 * the loopback interface. The loop runs in a CLoopThread, and its callbacks write what they see
 * into a CServer, CClient or CUdp record through Update, while the test thread blocks in WaitUntil
 * until the record shows the expected state. Work that must not interleave with the loop's
 * callbacks is passed to Run. Since callbacks hold plain pointers to the records, a record has to
 * outlive the loop or the connection that reports to it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "upnp/kit/Sockets.h"

using kittest::CLoopThread;
using kittest::CWaitable;

namespace {

// In network byte order, like the addresses the kit takes and returns, so it can be compared with
// them directly.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Plain blocking peer sockets, independent of the kit.
int PeerConnect(uint16_t port) {
    // The caller owns the returned descriptor; on failure it is closed here and -1 comes back.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = kittest::Ipv4("127.0.0.1", port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// With doListen false the port is bound but nobody listens on it, which makes connects to it fail
// while keeping the port from being taken by someone else.
int PeerListen(uint16_t* port, bool doListen = true) {
    return doListen ? kittest::LoopbackListener(port, 4) : kittest::LoopbackTcpSocket(port);
}

// Gathers bytes until at least want have arrived. A timeout, an error or a closed connection ends
// it early, so a short result is the sign of failure. The result can also be longer than want,
// since recv takes whatever is there; ms limits each wait, not the whole read.
std::string PeerRead(int fd, size_t want, int ms = 5000) {
    std::string out;
    char buf[65536];
    while (out.size() < want) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A partial send fails the test as well. MSG_NOSIGNAL turns a write to a closed connection into an
// error instead of a SIGPIPE that would end the process.
void PeerWrite(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// What a listen socket's owner sees.
struct CServer {
    CWaitable w;
    int connects = 0;
    int disconnects = 0;
    int sendOks = 0;
    std::string received;
    std::vector<int32_t> offered;  // byte counts offered to OnData
    int consumeMode = 0;           // 0 all, 1 half then all, 2 nothing
    bool echo = false;
    bool pauseAfterFirst = false;
    StreamSocket* last = nullptr;
};

CServer* ServerOf(ListenSocket* ls) {
    return static_cast<CServer*>(ListenSocketGetTag(ls));
}

// Finds the record through the listen socket's tag and stores it as the connection's user pointer,
// which is how the other callbacks get it back.
void SrvConnect(ListenSocket* ls, StreamSocket* s, void** user) {
    CServer* srv = ServerOf(ls);
    *user = srv;
    srv->w.Update([&] {
        ++srv->connects;
        srv->last = s;
    });
}

void SrvDisconnect(ListenSocket* ls, StreamSocket*, void* user) {
    CServer* srv = static_cast<CServer*>(user);
    srv->w.Update([&] { ++srv->disconnects; });
}

void SrvSendOk(ListenSocket*, StreamSocket*, void* user) {
    CServer* srv = static_cast<CServer*>(user);
    srv->w.Update([&] { ++srv->sendOks; });
}

// Takes as much as consumeMode says, records the offer and moves begin by the amount taken;
// whatever lies beyond begin is left for a later call. Echo and pause act after the record is
// updated.
void SrvData(ListenSocket*, StreamSocket* s, char* buffer, int32_t* begin, int32_t end,
             ListenSocketCallback*, void** user, int* paused) {
    CServer* srv = static_cast<CServer*>(*user);
    buffer[end] = '\0';  // the kit always leaves this byte
    int32_t take = end - *begin;
    // Halves the offers with an even index, judged before this one is added. Ten bytes are offered
    // first and 5 taken; the second offer has index 1, so its 5 are taken whole. A single byte is
    // not halved, as that would take nothing.
    if (srv->consumeMode == 1 && take > 1 && srv->offered.size() % 2 == 0) take /= 2;
    if (srv->consumeMode == 2) take = 0;
    std::string chunk(buffer + *begin, static_cast<size_t>(take));
    // Both fields change in one Update, so a waiting test cannot see an offer without the bytes
    // taken from it.
    srv->w.Update([&] {
        srv->offered.push_back(end - *begin);
        srv->received += chunk;
    });
    *begin += take;
    if (srv->echo && take > 0) {
        // The receive buffer is reused after this call, so the echo needs memory of its own;
        // kBufferKitFrees hands that memory to the kit, and it is not freed here.
        char* copy = static_cast<char*>(malloc(static_cast<size_t>(take)));
        memcpy(copy, chunk.data(), chunk.size());
        StreamSocketSend(s, copy, take, 0, 0, kBufferKitFrees);
    }
    // The size is read after the push, so 1 means the first offer. Later offers do not pause
    // again.
    if (srv->pauseAfterFirst && srv->offered.size() == 1) *paused = 1;
}

class KitListen : public ::testing::Test {
protected:
    void SetUp() override {}
    // Port 0 leaves the choice of port to the kit. The tag must be set before the loop starts,
    // because SrvConnect reads it for the first connection.
    ListenSocket* Make(int32_t pool, int32_t bufferSize = 4096) {
        ListenSocket* ls = CreateListenSocket(m_loop.Loop(), pool, 0, bufferSize, SrvConnect,
                                              SrvDisconnect, SrvData, nullptr, SrvSendOk);
        ListenSocketSetTag(ls, &m_srv);
        return ls;
    }
    // Timers fire at the start of a pass, before the listen socket's turn in it: only once a
    // second pass has begun is the socket surely listening (a slow or emulated CPU shows it).
    void StartListening() {
        m_loop.Run([] {});
        m_loop.Run([] {});
    }
    // Declared first, destroyed last: the loop is stopped before what its callbacks record.
    CServer m_srv;
    CLoopThread m_loop;
};

TEST_F(KitListen, EchoesAndRedeliversAPartialConsume) {
    m_srv.echo = true;
    m_srv.consumeMode = 1;
    ListenSocket* ls = Make(2);
    uint16_t port = ListenSocketGetPort(ls);
    ASSERT_GE(port, kKitRandomPortLow);
    ASSERT_LT(port, kKitRandomPortLow + kKitRandomPortCount);
    m_loop.Start();
    StartListening();
    int fd = PeerConnect(port);
    ASSERT_GE(fd, 0);
    PeerWrite(fd, "0123456789");
    EXPECT_EQ(PeerRead(fd, 10), "0123456789");
    ASSERT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.received.size() == 10; }));
    // Half taken, then called again at once with the remainder at the front.
    EXPECT_EQ(m_srv.offered, (std::vector<int32_t>{10, 5}));
    EXPECT_EQ(StreamSocketGetRemoteAddress(m_srv.last), kLoopback);
    close(fd);
    EXPECT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.disconnects == 1; }));
}

TEST_F(KitListen, FullPoolAcceptsNoMoreUntilOneIsFree) {
    ListenSocket* ls = Make(1);
    m_loop.Start();
    StartListening();
    int first = PeerConnect(ListenSocketGetPort(ls));
    ASSERT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.connects == 1; }));
    // The kernel completes this connect by itself, so it succeeds although the one pool socket is
    // taken and the kit has not accepted it.
    int second = PeerConnect(ListenSocketGetPort(ls));  // waits in the backlog
    ASSERT_GE(second, 0);
    EXPECT_FALSE(m_srv.w.WaitUntil([&] { return m_srv.connects == 2; }, 200));
    close(first);
    EXPECT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.connects == 2; }));
    // Still one at this point: the first connection's end made room for the second, which is open
    // until the close below.
    EXPECT_EQ(m_srv.disconnects, 1);
    close(second);
    EXPECT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.disconnects == 2; }));
}

TEST_F(KitListen, PauseHoldsDataUntilResume) {
    m_srv.consumeMode = 1;  // first call takes half, then pauses
    m_srv.pauseAfterFirst = true;
    ListenSocket* ls = Make(1);
    m_loop.Start();
    StartListening();
    int fd = PeerConnect(ListenSocketGetPort(ls));
    PeerWrite(fd, "abcdefgh");
    ASSERT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.offered.size() == 1; }));
    // These bytes arrive during the pause, so they must not cause a call for the next 200 ms.
    PeerWrite(fd, "XY");
    EXPECT_FALSE(m_srv.w.WaitUntil([&] { return m_srv.offered.size() > 1; }, 200));
    EXPECT_EQ(m_srv.received, "abcd");
    StreamSocketResume(m_srv.last);
    // The left-over half comes first, then the new bytes.
    ASSERT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.received == "abcdefghXY"; }));
    // Of the 8 bytes the first call took 4. An offer of exactly 4 shows that the rest is handed
    // over before the socket reads "XY"; with both together it would be 6.
    EXPECT_EQ(m_srv.offered[1], 4);
    close(fd);
}

struct CMoved {
    intptr_t distance = 0;
    int calls = 0;
};

TEST_F(KitListen, BufferGrowsBoundedAndKeepsItsNulByte) {
    m_srv.consumeMode = 2;  // never consumes: the peer fills the buffer
    ListenSocket* ls = Make(1, 4096);
    // Static so that the callback, a lambda without captures, can reach it. It is reset on the
    // next line because it would otherwise keep its counts when the test is repeated in one
    // process.
    static CMoved moved;
    moved = CMoved{};
    m_loop.Start();
    StartListening();
    int fd = PeerConnect(ListenSocketGetPort(ls));
    ASSERT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.connects == 1; }));
    uintptr_t before = 0;
    // Runs on the loop so that the address is noted and the callback installed with no receive in
    // between; a move that slipped through would spoil the sum checked below.
    m_loop.Run([&] {
        before = reinterpret_cast<uintptr_t>(m_srv.last->buffer);
        ListenSocketSetBufferMovedCallback(ls, m_srv.last,
                                           [](ListenSocket*, StreamSocket*, void*, intptr_t d) {
                                               ++moved.calls;
                                               moved.distance += d;
                                           });
    });
    std::string block(5000, 'x');
    // 5000 bytes do not fit into 4096, so the buffer has to grow. As nothing is consumed, later
    // offers repeat the earlier bytes, and the last one reaches 5000 however the data was split on
    // the way.
    PeerWrite(fd, block);
    ASSERT_TRUE(
        m_srv.w.WaitUntil([&] { return !m_srv.offered.empty() && m_srv.offered.back() == 5000; }));
    m_loop.Run([&] {
        EXPECT_GE(m_srv.last->bufferSize, 8192);
        // Every move was reported, and the distances add up to where the buffer is now.
        uintptr_t after = reinterpret_cast<uintptr_t>(m_srv.last->buffer);
        // Growing may leave the buffer at its old address, in which case no move is to be
        // reported. Either outcome passes as long as the report and the address agree.
        EXPECT_EQ(moved.calls > 0, after != before);
        EXPECT_EQ(moved.distance, static_cast<intptr_t>(after - before));
    });

    // Past the limit the peer is cut off instead of growing the buffer for ever.
    std::string more(kStreamSocketMaxBufferSize, 'y');
    // Sent without PeerWrite, because the kit may cut the connection in the middle and a short or
    // failed send is then expected.
    send(fd, more.data(), more.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(m_srv.w.WaitUntil([&] { return m_srv.disconnects == 1; }));
    // The loop is still running, so the vector is read under the record's lock. The limit below is
    // one less than the buffer size because of the byte kept for the terminator.
    std::lock_guard<std::mutex> g(m_srv.w.Mutex());
    EXPECT_LE(m_srv.offered.back(), kStreamSocketMaxBufferSize - 1);
    close(fd);
}

TEST_F(KitListen, BusyPortIsNotSwappedForAnother) {
    uint16_t port = 0;
    int taken = PeerListen(&port);
    ListenSocket* ls = CreateListenSocket(m_loop.Loop(), 1, port, 1024, SrvConnect, SrvDisconnect,
                                          SrvData, nullptr, nullptr);
    // Failure is reported as port 0 and descriptor -1 on an object that still exists, not as a
    // null pointer.
    EXPECT_EQ(ListenSocketGetPort(ls), 0);
    EXPECT_EQ(ls->descriptor, -1);
    int fd = -1;
    EXPECT_EQ(BindTcpSocket(kLoopback, port, &fd), 0);
    EXPECT_EQ(fd, -1);
    // An error other than a taken port is not retried for ever.
    EXPECT_EQ(BindTcpSocket(inet_addr("203.0.113.1"), 0, &fd), 0);
    EXPECT_EQ(BindRandomUdpPort(inet_addr("203.0.113.1"), &fd), 0);
    EXPECT_EQ(fd, -1);
    close(taken);
}

// What a client stream socket's owner sees.
struct CClient {
    CWaitable w;
    // One entry per connect callback, 1 for success and 0 for failure, so a result reported twice
    // shows as an extra entry.
    std::vector<int> connects;
    int disconnects = 0;
    int sendOks = 0;
    std::string received;
    bool pauseOnData = false;
};

void CliData(StreamSocket*, char* buffer, int32_t* begin, int32_t end, StreamInterruptCallback*,
             void** user, int* paused) {
    CClient* c = static_cast<CClient*>(*user);
    std::string chunk(buffer + *begin, static_cast<size_t>(end - *begin));
    c->w.Update([&] { c->received += chunk; });
    *begin = end;
    if (c->pauseOnData) *paused = 1;
}
void CliConnect(StreamSocket*, int ok, void* user) {
    CClient* c = static_cast<CClient*>(user);
    c->w.Update([&] { c->connects.push_back(ok); });
}
void CliDisconnect(StreamSocket*, void* user) {
    CClient* c = static_cast<CClient*>(user);
    c->w.Update([&] { ++c->disconnects; });
}
void CliSendOk(StreamSocket*, void* user) {
    CClient* c = static_cast<CClient*>(user);
    c->w.Update([&] { ++c->sendOks; });
}

class KitStream : public ::testing::Test {
protected:
    // The socket is made before the loop's thread starts, so the two do not touch the loop at the
    // same time.
    void SetUp() override {
        mp_sock =
            CreateStreamSocket(m_loop.Loop(), 2048, CliData, CliConnect, CliDisconnect, CliSendOk);
        m_loop.Start();
    }
    CClient m_cli;  // outlives the loop, as above
    CLoopThread m_loop;
    StreamSocket* mp_sock = nullptr;
};

TEST_F(KitStream, ConnectsSendsAndReceives) {
    uint16_t port = 0;
    int lfd = PeerListen(&port);
    char empty[1] = {0};
    // Before the connect even an empty send is refused with kSendClosed; once connected, the same
    // call gives kSendDone.
    EXPECT_EQ(StreamSocketSend(mp_sock, empty, 0, 0, 0, kBufferStatic), kSendClosed);
    StreamSocketConnectTo(mp_sock, htonl(INADDR_ANY), kLoopback, port, nullptr, &m_cli);
    int fd = accept(lfd, nullptr, nullptr);
    ASSERT_TRUE(m_cli.w.WaitUntil([&] { return !m_cli.connects.empty(); }));
    EXPECT_EQ(m_cli.connects[0], 1);
    EXPECT_EQ(StreamSocketGetLocalAddress(mp_sock), kLoopback);
    EXPECT_EQ(StreamSocketSend(mp_sock, empty, 0, 0, 0, kBufferStatic), kSendDone);
    char hello[] = "hello";
    EXPECT_EQ(StreamSocketSend(mp_sock, hello, 5, 0, 0, kBufferCopy), kSendDone);
    EXPECT_EQ(PeerRead(fd, 5), "hello");
    PeerWrite(fd, "world");
    EXPECT_TRUE(m_cli.w.WaitUntil([&] { return m_cli.received == "world"; }));
    close(fd);
    EXPECT_TRUE(m_cli.w.WaitUntil([&] { return m_cli.disconnects == 1; }));
    EXPECT_EQ(StreamSocketIsFree(mp_sock), 1);
    close(lfd);
}

TEST_F(KitStream, RefusedConnectIsAFailureAtOnce) {
    uint16_t port = 0;
    int closedPort = PeerListen(&port, false);  // bound, not listening: refuses
    auto t0 = std::chrono::steady_clock::now();
    StreamSocketConnectTo(mp_sock, htonl(INADDR_ANY), kLoopback, port, nullptr, &m_cli);
    ASSERT_TRUE(m_cli.w.WaitUntil([&] { return !m_cli.connects.empty(); }));
    EXPECT_EQ(m_cli.connects, (std::vector<int>{0}));
    // A refusal is known to the kernel at once, so it has to be reported from that event and not
    // from some later timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(StreamSocketIsFree(mp_sock), 1);
    // An immediate connect error (no route to this address) is reported the same way.
    StreamSocketConnectTo(mp_sock, htonl(INADDR_ANY), htonl(INADDR_ANY), 0, nullptr, &m_cli);
    EXPECT_TRUE(m_cli.w.WaitUntil([&] { return m_cli.connects.size() == 2; }));
    EXPECT_EQ(m_cli.connects.back(), 0);
    close(closedPort);
}

TEST_F(KitStream, AFailedConnectIsReportedToItsOwnAttemptOnly) {
    // A listen queue that is full drops further SYNs: a connect to it stays under way.
    uint16_t port = 0;
    int lfd = PeerListen(&port, false);
    listen(lfd, 0);
    std::vector<int> fillers;
    struct sockaddr_in to = kittest::Ipv4("127.0.0.1", port);
    // These connects occupy the accept queue, which nobody empties. They are non-blocking because
    // one that does not complete would otherwise hold up the test, and their results do not
    // matter.
    for (int i = 0; i < 2; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(f);
    }
    CClient other;
    int freeAfterFailure = -1;
    // The state is read inside the same Run, before the loop can get to the deferred failure
    // report; read from the test thread it might already be free again.
    m_loop.Run([&] {
        // No such local address: the socket cannot be bound, the failure is reported later.
        StreamSocketConnectTo(mp_sock, inet_addr("203.0.113.1"), kLoopback, port, nullptr, &m_cli);
        freeAfterFailure = StreamSocketIsFree(mp_sock);
    });
    EXPECT_EQ(freeAfterFailure, 0);  // not to be handed on before its owner knows
    ASSERT_TRUE(m_cli.w.WaitUntil([&] { return !m_cli.connects.empty(); }));
    EXPECT_EQ(m_cli.connects, (std::vector<int>{0}));
    EXPECT_EQ(StreamSocketIsFree(mp_sock), 1);

    // A new attempt made before an earlier failure was reported is not ended by it.
    m_loop.Run([&] {
        StreamSocketConnectTo(mp_sock, inet_addr("203.0.113.1"), kLoopback, port, nullptr, &m_cli);
        StreamSocketConnectTo(mp_sock, htonl(INADDR_ANY), kLoopback, port, nullptr, &other);
    });
    EXPECT_FALSE(other.w.WaitUntil([&] { return !other.connects.empty(); }, 300));
    EXPECT_EQ(StreamSocketIsFree(mp_sock), 0);
    // The record other is a local and is gone before the fixture stops its loop, so the pending
    // attempt has to end here.
    m_loop.Run([&] { StreamSocketDisconnect(mp_sock); });
    for (int f : fillers) close(f);
    close(lfd);
}

TEST_F(KitStream, QueuedSendsKeepTheirBytesAndSurviveAClosedPeer) {
    uint16_t port = 0;
    int lfd = PeerListen(&port);
    StreamSocketConnectTo(mp_sock, htonl(INADDR_ANY), kLoopback, port, nullptr, &m_cli);
    int fd = accept(lfd, nullptr, nullptr);
    ASSERT_TRUE(m_cli.w.WaitUntil([&] { return !m_cli.connects.empty(); }));
    // More than the kernel takes at once: the rest goes out from the loop.
    const size_t big = 8 * 1024 * 1024;
    std::vector<char> data(big, 'a');
    int first =
        StreamSocketSend(mp_sock, data.data(), static_cast<int32_t>(big), 0, 0, kBufferCopy);
    EXPECT_EQ(first, kSendQueued);
    char tail[] = "TAIL";
    // Queued behind the large block even though it is tiny: sending it straight away would put it
    // ahead of bytes still waiting.
    EXPECT_EQ(StreamSocketSend(mp_sock, tail, 4, 0, 0, kBufferCopy), kSendQueued);
    std::fill(data.begin(), data.end(), 'b');  // copies were taken
    tail[0] = 'X';
    std::string got = PeerRead(fd, big + 4);
    ASSERT_EQ(got.size(), big + 4);
    // The caller's array was filled with 'b' while the queue was still draining, so a single 'b'
    // at the peer would mean that the queue points into the caller's memory.
    EXPECT_EQ(got.find('b'), std::string::npos);
    EXPECT_EQ(got.substr(big), "TAIL");
    EXPECT_TRUE(m_cli.w.WaitUntil([&] { return m_cli.sendOks >= 1; }));

    // Writing to a closed peer must not raise SIGPIPE; the socket ends up disconnected.
    // Paused, the socket does not notice the close by reading: only its sends meet it.
    m_cli.pauseOnData = true;
    // The byte is there to cause one CliData call, which pauses the socket before the peer closes.
    PeerWrite(fd, "p");
    ASSERT_TRUE(m_cli.w.WaitUntil([&] { return m_cli.received == "p"; }));
    close(fd);
    // The first send after the close can still succeed in the kernel, and a later one meets the
    // error, so sending is repeated. With 20 ms per round the 50 rounds take about a second at
    // most in waits.
    for (int i = 0; i < 50 && !StreamSocketIsFree(mp_sock); ++i) {
        char* chunk = static_cast<char*>(calloc(1, 65536));
        StreamSocketSend(mp_sock, chunk, 65536, 0, 0, kBufferKitFrees);
        m_cli.w.WaitUntil([&] { return m_cli.disconnects > 0; }, 20);
    }
    EXPECT_TRUE(m_cli.w.WaitUntil([&] { return m_cli.disconnects == 1; }));
    close(lfd);
}

// UDP owner state.
struct CUdp {
    CWaitable w;
    std::vector<std::string> datagrams;
    // Kept in network byte order, while senderPort is in host order, as the comparisons with
    // kLoopback and ntohs show.
    uint32_t senderAddress = 0;
    uint16_t senderPort = 0;
};

// Gets one whole datagram per call, so there is no begin to move and nothing can be left over. The
// text is built from the length, not from a terminator.
void UdpData(StreamSocket*, char* buffer, int32_t length, uint32_t address, uint16_t port,
             void* user, void*, int*) {
    CUdp* u = static_cast<CUdp*>(user);
    std::string d(buffer, static_cast<size_t>(length));
    u->w.Update([&] {
        u->datagrams.push_back(d);
        u->senderAddress = address;
        u->senderPort = port;
    });
}

TEST(KitUdp, DatagramsBothWaysAndStrayPacketsDoNotCloseIt) {
    CUdp u;  // outlives the loop
    CLoopThread loop;
    StreamSocket* s =
        CreateUdpSocket(loop.Loop(), 2048, kLoopback, kKitRandomPortLow,
                        kKitRandomPortLow + kKitRandomPortCount, 0, UdpData, nullptr, &u);
    ASSERT_NE(s, nullptr);
    uint16_t port = UdpSocketGetPort(s);
    ASSERT_GE(port, kKitRandomPortLow);
    loop.Start();

    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = kittest::Ipv4("127.0.0.1", port);
    sendto(peer, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);  // empty datagram
    sendto(peer, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(u.w.WaitUntil([&] { return !u.datagrams.empty(); }));
    // The empty datagram was sent first, yet only "ping" is recorded: it must neither reach the
    // callback nor be taken for a closed connection.
    EXPECT_EQ(u.datagrams, (std::vector<std::string>{"ping"}));
    struct sockaddr_in me;
    socklen_t len = sizeof me;
    // The peer was never bound by hand; its first sendto gave it a port, which is read back here
    // for the comparison and the reply.
    getsockname(peer, reinterpret_cast<sockaddr*>(&me), &len);
    EXPECT_EQ(u.senderAddress, kLoopback);
    EXPECT_EQ(u.senderPort, ntohs(me.sin_port));

    // A send that fails (broadcast without permission) is lost alone.
    char bad[] = "x";
    EXPECT_EQ(StreamSocketSend(s, bad, 1, htonl(INADDR_BROADCAST), 9, kBufferStatic), kSendClosed);
    char pong[] = "pong";
    EXPECT_EQ(StreamSocketSend(s, pong, 4, kLoopback, ntohs(me.sin_port), kBufferStatic),
              kSendDone);
    char buf[16];
    struct pollfd p = {peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 4);
    // Arrives after the failed broadcast, so receiving it shows that the error did not close the
    // socket.
    sendto(peer, "again", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_TRUE(u.w.WaitUntil([&] { return u.datagrams.size() == 2; }));
    EXPECT_EQ(StreamSocketIsFree(s), 0);
    close(peer);
}

TEST(KitUdp, FixedPortAndInterfaceListInAPrivateNetwork) {
    int rc = kittest::RunInNetNamespace(nullptr, [] {
        // Starts as a bad non-null pointer, so finding null afterwards proves that the function
        // wrote to it even with nothing to list.
        uint32_t* list = reinterpret_cast<uint32_t*>(1);
        if (GetLocalAddressList(&list) != 0 || list != nullptr) return 1;  // loopback only
        EventLoop* loop = CreateEventLoop();
        StreamSocket* s = CreateUdpSocket(loop, 1024, htonl(INADDR_ANY), 1900, 1900, 0, UdpData,
                                          nullptr, nullptr);
        if (!s || UdpSocketGetPort(s) != 1900) return 2;
        // Taken without address reuse: a fixed port gives null, not another port.
        if (CreateUdpSocket(loop, 1024, htonl(INADDR_ANY), 1900, 1900, 1, UdpData, nullptr,
                            nullptr) != nullptr)
            return 3;
        DestroyLoopObjects(loop);
        return 0;
    });
    // The result -1 means the namespace could not be set up. Other non-zero results come from the
    // function itself, a different number for each failed step.
    if (rc == -1) GTEST_SKIP() << "needs root for a network namespace";
    EXPECT_EQ(rc, 0);

    // A non-loopback interface is listed (records stepped by their real size).
    rc = kittest::RunInNetNamespace(
        "ip link add kv0 type veth peer name kv1 && ip addr add 127.0.1.1/24 dev kv0 && "
        "ip addr add 127.0.2.1/24 dev kv1 && ip link set kv0 up && ip link set kv1 up",
        [] {
            uint32_t* list = nullptr;
            int n = GetLocalAddressList(&list);
            // Adds 10 so that the wrong count can be read from the result: 11 means one address
            // was found, 10 none.
            if (n != 2) return 10 + n;
            uint32_t a = inet_addr("127.0.1.1"), b = inet_addr("127.0.2.1");
            // Either order passes, as the order of the interfaces is not part of what is checked.
            // The list belongs to the caller and is freed below.
            bool ok = (list[0] == a && list[1] == b) || (list[0] == b && list[1] == a);
            free(list);
            return ok ? 0 : 4;
        });
    EXPECT_EQ(rc, 0);
}

}  // namespace
