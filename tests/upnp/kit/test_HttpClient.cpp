// The HTTP client over loopback against a small python server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "KitTestSupport.h"
#include "common/Durations.h"
#include "upnp/kit/HttpClient.h"

namespace {

using kithttp::CVirtualClock;

// Answers "HTTP/1.1 200" with the body "<connection number>:<path>[:<request body>]"; the path
// /never gets no answer; in mode "dropsecond" the first connection closes when its second
// request comes, unanswered.
const char kServer[] = R"PY(
import socket, sys, threading
mode = sys.argv[1]
ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', 0)); ls.listen(8); ls.settimeout(20)
import os
print(ls.getsockname()[1], os.getpid(), flush=True)
count = 0
def serve(c, n):
    data = b''; seen = 0
    while True:
        while b'\r\n\r\n' not in data:
            x = c.recv(65536)
            if not x:
                return
            data += x
        head, data = data.split(b'\r\n\r\n', 1)
        lines = head.decode().split('\r\n')
        path = lines[0].split(' ')[1]
        length = 0
        for l in lines[1:]:
            k, v = l.split(':', 1)
            if k.lower() == 'content-length': length = int(v)
        while len(data) < length:
            data += c.recv(65536)
        body, data = data[:length], data[length:]
        seen += 1
        if mode == 'dropsecond' and n == 1 and seen == 2:
            c.close(); return
        if path == '/never':
            continue
        text = ('%d:%s' % (n, path)).encode() + ((b':' + body) if body else b'')
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(text) + text)
while True:
    try:
        c, _ = ls.accept()
    except socket.timeout:
        break
    count += 1
    threading.Thread(target=serve, args=(c, count), daemon=True).start()
)PY";

// What one request ended with, written by OnResponse on the final call only. The -1 defaults do
// not mark a pending request, because status is also -1 when a request ends without a packet;
// calls is what tells whether the request has ended.
struct CResult {
    int calls = 0;
    int code = -1;
    int status = -1;
    std::string body;
};

// The tests issue requests from the test thread while the client works on m_loop's thread.
// OnResponse receives the fixture as user1 and the CResult as user2, stores the outcome through
// m_state, and the test waits for it with WaitCalls.
class KitHttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The client is created before the loop's thread starts, so nothing runs on the loop yet.
        // The 5 is the number of pool sockets that the six-server test exceeds by one.
        mp_client = CreateHttpClient(5, m_loop.Loop());
        m_loop.Start();
    }
    void TearDown() override {
        // The loop stops first: its callbacks write into m_results through m_state, and both are
        // destroyed after this method returns. The kill comes before pclose, because pclose waits
        // for the process to end and the script by itself leaves only after 20 s without a new
        // connection.
        m_loop.Stop();
        // The test for a pid above 0 matters, since kill with pid 0 would signal the whole process
        // group of the test.
        if (m_serverPid > 0) kill(m_serverPid, SIGTERM);
        if (mp_server) pclose(mp_server);
        if (mp_server) std::remove(m_script);
    }
    // Writes the script to a temporary file, starts it and reads its first line, the port and the
    // pid: "40123 987" gives m_port 40123 and m_serverPid 987. The script prints that line only
    // after listen, so a client may connect as soon as this returns true. Any failure returns
    // false and the calling test is skipped.
    bool StartServer(const char* mode) {
        if (!kithttp::HaveProgram("python3")) return false;
        // mkstemp replaces the X's inside m_script itself, so the same array later names the file
        // for popen and for the removal in TearDown.
        const int fd = mkstemp(m_script);
        if (fd < 0) return false;
        close(fd);
        FILE* f = std::fopen(m_script, "w");
        std::fputs(kServer, f);
        std::fclose(f);
        mp_server = popen((std::string("python3 ") + m_script + " " + mode).c_str(), "r");
        char line[32] = "";
        if (!mp_server || !std::fgets(line, sizeof line, mp_server)) return false;
        int port = 0;
        if (std::sscanf(line, "%d %d", &port, &m_serverPid) != 2) return false;
        m_port = uint16_t(port);
        return m_port != 0;
    }
    static struct sockaddr_in Address(uint16_t port) { return kittest::Ipv4("127.0.0.1", port); }
    // Partial calls report nothing consumed and leave the result alone; only the call with done
    // set stores anything. The copy of the body has to be made here, since the result is read
    // later on another thread.
    static void OnResponse(HttpStream*, int code, HttpPacket* packet, char* buffer,
                           int32_t* consumed, int32_t count, int done, void* user1, void* user2,
                           int*) {
        KitHttpClient* self = static_cast<KitHttpClient*>(user1);
        CResult* r = static_cast<CResult*>(user2);
        *consumed = 0;
        if (!done) return;
        self->m_state.Update([&] {
            ++r->calls;
            r->code = code;
            // A missing packet becomes status -1, which the tests use to tell a request that
            // failed or was cancelled from one that was answered.
            r->status = packet ? packet->statusCode : -1;
            r->body = buffer ? std::string(buffer, size_t(count)) : "";
        });
    }
    // Builds a request without a body; for "/a" the header is 28 bytes, counted without a final
    // NUL. Port 0 means the python server's port. The malloc'd header is passed with the flag 0
    // and not freed here, unlike the static buffers of the POST test, which go with 1. The
    // returned token is what HttpClientCancel takes.
    HttpRequestToken* Get(const std::string& path, CResult* r, uint16_t port = 0) {
        const std::string text = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        char* header = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(header, text.data(), text.size());
        const struct sockaddr_in a = Address(port ? port : m_port);
        return HttpClientRequest(mp_client, &a, header, int32_t(text.size()), 0, nullptr, 0, 0,
                                 OnResponse, this, r);
    }
    // Waits for at least the given number of calls, so a test that needs exactly one answer also
    // has to check r->calls. The time is real time, also in tests that run on a virtual clock.
    bool WaitCalls(CResult* r, int calls = 1, int ms = 5000) {
        return m_state.WaitUntil([&] { return r->calls >= calls; }, ms);
    }
    // Waits until the request at the head of the server's queue has gone out on a connection:
    // its response deadline runs from then, whatever a loaded machine made of the connect, and
    // the server has that connection to count. A connection closed while its connect is still
    // under way may never reach the server's accept, so the next one would be its first.
    bool WaitSent(uint16_t port) {
        const std::string key = "127.0.0.1:" + std::to_string(port);
        // 500 tries with 10 ms between them come to about 5 s, in line with the default of
        // WaitCalls.
        for (int i = 0; i < 500; ++i) {
            bool sent = false;
            // The check runs on the loop's thread and under the client's lock, so the stream
            // cannot change between the lookup and the reads of its fields.
            m_loop.Run([&] {
                sem_wait(&mp_client->lock);
                HttpStream* s = static_cast<HttpStream*>(
                    DictionaryGet(mp_client->servers, key.data(), int32_t(key.size())));
                // All three parts are needed: a server without a table entry gives null, a stream
                // may have no socket yet, and one with a socket may still be connecting.
                sent = s != nullptr && s->socket != nullptr && !s->connecting;
                sem_post(&mp_client->lock);
            });
            if (sent) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Results live as long as the fixture: a test that fails and returns early leaves the
    // client to answer its requests into them until TearDown has stopped the loop.
    CResult& NewResult() {
        std::lock_guard<std::mutex> g(m_state.Mutex());
        // The client keeps the address of each result while its request is open. emplace_back on a
        // deque leaves references to the existing elements valid, where a growing vector would
        // move them.
        m_results.emplace_back();
        return m_results.back();
    }
    std::vector<CResult*> NewResults(size_t count) {
        std::vector<CResult*> results;
        for (size_t i = 0; i < count; ++i) results.push_back(&NewResult());
        return results;
    }

    std::deque<CResult> m_results;
    kittest::CLoopThread m_loop;
    kittest::CWaitable m_state;
    HttpClient* mp_client = nullptr;
    FILE* mp_server = nullptr;
    uint16_t m_port = 0;
    // The pid the script reports about itself, because popen hands out only a FILE pointer. 0
    // means there is no process to signal.
    pid_t m_serverPid = 0;
    char m_script[64] = "/tmp/kit_http_server_XXXXXX";
};

// The number before the colon in each body is the server's count of connections, so "1:" in all
// three answers proves that they shared one connection. Waiting for the last request is enough,
// since the answers come in the order of the queue.
TEST_F(KitHttpClient, KeepsOneConnectionPerServerAndQueuesInOrder) {
    if (!StartServer("keepalive")) GTEST_SKIP() << "no python3";
    CResult &a = NewResult(), &b = NewResult(), &c = NewResult();
    Get("/a", &a);
    Get("/b", &b);
    // A request with a body, sent as two buffers.
    static char head[] = "POST /c HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    // Static, because the client gets the addresses and sends from its own thread after the call
    // has returned. The length 4 leaves out the terminating NUL and matches the Content-Length in
    // head.
    static char body[] = "data";
    const struct sockaddr_in addr = Address(m_port);
    HttpClientRequest(mp_client, &addr, head, int32_t(std::strlen(head)), 1, body, 4, 1, OnResponse,
                      this, &c);
    ASSERT_TRUE(WaitCalls(&c));
    EXPECT_EQ(a.body, "1:/a");
    EXPECT_EQ(b.body, "1:/b");
    EXPECT_EQ(c.body, "1:/c:data");
    EXPECT_EQ(c.status, 200);
}

// A connection that has already served a request may be closed by the server at any time, so its
// loss is not reported: the request is sent once more on a new connection. The body "2:/b" shows
// the second connection, and calls == 1 that the caller noticed nothing of the first try.
TEST_F(KitHttpClient, ResendsOnANewConnectionAfterAKeptOneIsLost) {
    if (!StartServer("dropsecond")) GTEST_SKIP() << "no python3";
    CResult &a = NewResult(), &b = NewResult();
    Get("/a", &a);
    ASSERT_TRUE(WaitCalls(&a));
    Get("/b", &b);  // goes on the kept connection, which the server then drops
    ASSERT_TRUE(WaitCalls(&b));
    EXPECT_EQ(a.body, "1:/a");
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(b.body, "2:/b");
}

// The counterpart of the resend test: this connection has never carried an answer, so its loss
// ends the request with code 0 and no packet. The closer thread accepts just one connection.
TEST_F(KitHttpClient, FreshConnectionLostFailsTheRequest) {
    // A server that accepts and closes at once: no message ever completes on it.
    uint16_t port = 0;
    const int ls = kittest::LoopbackListener(&port, 4);
    ASSERT_GE(ls, 0);
    std::thread closer([ls] {
        int c = accept(ls, nullptr, nullptr);
        char buf[256];
        // The request is read before the close, so the connection is lost after sending, not
        // during the connect. The short request fits in the 256 bytes, which leaves no unread data
        // that would turn the close into a reset.
        recv(c, buf, sizeof buf, 0);
        close(c);
    });
    CResult& r = NewResult();
    Get("/x", &r, port);
    // The outcome is kept and checked only after the join: a failing ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the process.
    const bool failed = WaitCalls(&r);
    closer.join();
    close(ls);
    ASSERT_TRUE(failed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.status, -1);  // no packet
}

// The server reads /never and stays silent, so /next waits behind it. An answer to the cancelled
// request could still arrive on that connection, so it cannot be used for /next, which gets the
// server's second one.
TEST_F(KitHttpClient, CancelInFlightClosesAndTheRestGoesOnANewConnection) {
    if (!StartServer("keepalive")) GTEST_SKIP() << "no python3";
    CResult &never = NewResult(), &next = NewResult();
    HttpRequestToken* token = Get("/never", &never);
    Get("/next", &next);
    ASSERT_TRUE(WaitSent(m_port));  // in flight, on a connection the server accepts
    HttpClientCancel(token);
    ASSERT_TRUE(WaitCalls(&next));
    // A cancelled request still gets its callback, once and without a packet, so an owner can
    // release what belongs to the request there.
    EXPECT_EQ(never.calls, 1);
    EXPECT_EQ(never.status, -1);
    EXPECT_EQ(next.body, "2:/next");
    // A null token has to be accepted.
    HttpClientCancel(nullptr);
}

// The limit counts the request in flight along with those waiting: of limit + 1 requests only the
// last is refused, with code 0. Dropping the server then ends all the accepted ones with
// kHttpInterruptDropped, so a caller can tell the two cases apart.
TEST_F(KitHttpClient, QueueLimitAndDropServer) {
    if (!StartServer("keepalive")) GTEST_SKIP() << "no python3";
    std::vector<CResult*> results = NewResults(kHttpClientMaxQueuedRequests + 1);
    // Every request asks for /never, so none is answered and leaves the queue while it is being
    // filled.
    for (CResult* r : results) Get("/never", r);
    // The one past the limit fails at once.
    ASSERT_TRUE(WaitCalls(results.back()));
    EXPECT_EQ(results.back()->code, 0);
    EXPECT_EQ(results.front()->calls, 0);
    ASSERT_TRUE(WaitSent(m_port));  // the first connection is the server's first
    HttpClientDropServer(mp_client, "127.0.0.1", m_port);
    for (int i = 0; i < kHttpClientMaxQueuedRequests; ++i) {
        ASSERT_TRUE(WaitCalls(results[size_t(i)]));
        EXPECT_EQ(results[size_t(i)]->code, kHttpInterruptDropped);
    }
    // The server stays known and serves again.
    CResult& again = NewResult();
    Get("/again", &again);
    ASSERT_TRUE(WaitCalls(&again));
    EXPECT_EQ(again.body, "2:/again");
}

// After the idle time the client closes the kept connection by itself, and the next request opens
// the server's second one.
TEST_F(KitHttpClient, IdleCloseThenReconnect) {
    CVirtualClock clock;
    if (!StartServer("keepalive")) GTEST_SKIP() << "no python3";
    CResult &a = NewResult(), &b = NewResult();
    Get("/a", &a);
    ASSERT_TRUE(WaitCalls(&a));
    // An empty Run waits for a turn of the loop, so that the work following the answer, with the
    // start of the idle timer, is done before the clock moves.
    m_loop.Run([] {});
    clock.Advance(DurationTimerMs(Duration::HttpClientIdle) + 500, m_loop.Loop());
    // Two turns let the expired timer and the close that follows it run before /b is queued.
    m_loop.Run([] {});
    m_loop.Run([] {});
    Get("/b", &b);
    ASSERT_TRUE(WaitCalls(&b));
    EXPECT_EQ(a.body, "1:/a");
    EXPECT_EQ(b.body, "2:/b");
}

TEST_F(KitHttpClient, DropAndCancelDuringAConnectLeaveTheServerUsable) {
    // A listen queue that is full drops further SYNs: the client's connect stays under way.
    uint16_t port = 0;
    // With a backlog of 0 Linux still queues one finished connection, so the first filler takes
    // that place and the second makes sure that it is taken.
    const int ls = kittest::LoopbackListener(&port, 0);
    ASSERT_GE(ls, 0);
    struct sockaddr_in a = Address(port);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, so connect returns at once even when its SYN is dropped. The result does
        // not matter, but the descriptors must stay open to keep the queue full.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    CResult &dropped = NewResult(), &cancelled = NewResult(), &later = NewResult();
    Get("/a", &dropped, port);
    // These turns let the client begin its connect, so that the drop finds it halfway; the same
    // goes for the cancel below.
    m_loop.Run([] {});
    m_loop.Run([] {});
    HttpClientDropServer(mp_client, "127.0.0.1", port);
    ASSERT_TRUE(WaitCalls(&dropped));
    EXPECT_EQ(dropped.code, kHttpInterruptDropped);
    HttpRequestToken* token = Get("/b", &cancelled, port);
    m_loop.Run([] {});
    m_loop.Run([] {});
    HttpClientCancel(token);
    ASSERT_TRUE(WaitCalls(&cancelled));
    EXPECT_EQ(cancelled.status, -1);
    // Now the server answers: a later request must get a connection of its own.
    std::atomic<bool> stop{false};
    // The thread must loop, because the fillers come out of the queue first: they send nothing,
    // are closed after 200 ms, and make room for the client's own connection.
    std::thread server([&] {
        while (!stop) {
            struct pollfd p {
                ls, POLLIN, 0
            };
            // The short timeout makes the thread look at stop again at least every 50 ms when
            // nobody connects.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(ls, nullptr, nullptr);
            char buf[1024];
            struct pollfd q {
                c, POLLIN, 0
            };
            if (poll(&q, 1, 200) > 0 && recv(c, buf, sizeof buf, 0) > 0) {
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                // The size less 1 leaves out the NUL. MSG_NOSIGNAL turns a write to a closed peer
                // into an error where SIGPIPE would end the test process.
                send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            }
            close(c);
        }
    });
    Get("/c", &later, port);
    // Longer than the default wait, as the kernel repeats a dropped SYN only after growing delays.
    // The result is checked after the thread is joined.
    const bool answered = WaitCalls(&later, 1, 8000);
    stop = true;
    server.join();
    for (int f : fillers) close(f);
    close(ls);
    ASSERT_TRUE(answered);
    EXPECT_EQ(later.body, "ok");
}

// Servers on loopback that answer each request with their index and close the connection.
class CAnswerOnceServers {
public:
    // All listeners are opened before the thread starts, and the vectors do not change afterwards,
    // so Serve and Port read them without a lock.
    explicit CAnswerOnceServers(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t port = 0;
            const int ls = kittest::LoopbackListener(&port, 4);
            m_listeners.push_back(ls);
            m_ports.push_back(port);
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~CAnswerOnceServers() {
        // The thread is joined before the listeners are closed; otherwise Serve could poll or
        // accept on a descriptor number that has been closed and given out again.
        m_stop = true;
        m_thread.join();
        for (int ls : m_listeners) close(ls);
    }
    uint16_t Port(size_t i) const { return m_ports[i]; }

private:
    void Serve() {
        while (!m_stop) {
            std::vector<struct pollfd> fds;
            for (int ls : m_listeners) fds.push_back({ls, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            // fds is built in the order of m_listeners, so i names the same server in both. Server
            // 3 answers with the body "3" and Content-Length 1.
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                int c = accept(m_listeners[i], nullptr, nullptr);
                char buf[1024];
                struct pollfd q {
                    c, POLLIN, 0
                };
                // A connection that sends nothing for 500 ms is closed unanswered, so it cannot
                // hold up the other servers, which share this one thread.
                if (poll(&q, 1, 500) > 0 && recv(c, buf, sizeof buf, 0) > 0) {
                    const std::string body = std::to_string(i);
                    const std::string answer =
                        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
                    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                close(c);
            }
        }
    }

    std::vector<int> m_listeners;
    std::vector<uint16_t> m_ports;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(KitHttpClient, SixServersShareFivePoolSockets) {
    // The sixth waits for a pool socket to come free.
    CAnswerOnceServers servers(6);
    std::vector<CResult*> results = NewResults(6);
    // All six requests are issued before the first wait, so that they compete for the five
    // sockets. The bodies also prove that each request reached its own server.
    for (size_t i = 0; i < 6; ++i) Get("/", results[i], servers.Port(i));
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(WaitCalls(results[i]));
        EXPECT_EQ(results[i]->body, std::to_string(i));
    }
}

TEST_F(KitHttpClient, FullIdleTableGivesUpItsOldestStreams) {
    CVirtualClock clock;
    // Four servers more than the idle table takes, so that each round has to push some out.
    const size_t count = size_t(kHttpClientMaxIdleServers) + 4;
    CAnswerOnceServers servers(count);
    // The second round uses the same ports, so servers whose streams were given up in the first
    // must be reachable again.
    for (int round = 0; round < 2; ++round) {
        std::vector<CResult*> results = NewResults(count);
        for (size_t i = 0; i < count; ++i) Get("/", results[i], servers.Port(i));
        for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(WaitCalls(results[i]));
            EXPECT_EQ(results[i]->body, std::to_string(i));
        }
        m_loop.Run([] {});
        // Every stream times out idle; past the limit the oldest are given up.
        clock.Advance(DurationTimerMs(Duration::HttpClientIdle) + 500, m_loop.Loop());
        m_loop.Run([] {});
        m_loop.Run([] {});
        int32_t idle = 0;
        m_loop.Run([&] {
            sem_wait(&mp_client->lock);
            idle = mp_client->idleCount;
            sem_post(&mp_client->lock);
        });
        // The count may stand one above the limit but not further. The lower bound shows that only
        // the surplus was given up and not the whole table.
        EXPECT_LE(idle, kHttpClientMaxIdleServers + 1);
        EXPECT_GE(idle, kHttpClientMaxIdleServers);
    }
}

TEST_F(KitHttpClient, UnansweredRequestFailsAtItsDeadline) {
    CVirtualClock clock;
    if (!StartServer("keepalive")) GTEST_SKIP() << "no python3";
    CResult &never = NewResult(), &next = NewResult();
    Get("/never", &never);
    Get("/next", &next);
    ASSERT_TRUE(WaitSent(m_port));
    // Stops 1 s short of the deadline, where 200 ms of real waiting must bring no call. The 2 s
    // that follow end 1 s past it.
    clock.Advance(DurationTimerMs(Duration::HttpClientResponse) - 1000, m_loop.Loop());
    EXPECT_FALSE(WaitCalls(&never, 1, 200));
    clock.Advance(2000, m_loop.Loop());
    ASSERT_TRUE(WaitCalls(&never));
    EXPECT_EQ(never.code, 0);
    EXPECT_EQ(never.status, -1);
    ASSERT_TRUE(WaitCalls(&next));
    // The timed-out connection is not reused, so the waiting request goes out on the server's
    // second one.
    EXPECT_EQ(next.body, "2:/next");
}

TEST_F(KitHttpClient, UnreachableServerBacksOffThenGivesUp) {
    CVirtualClock clock;
    // A port bound but not listening: every connect is refused at once, and no other process
    // can take the port and answer meanwhile.
    uint16_t port = 0;
    const int probe = kittest::LoopbackTcpSocket(&port);
    CResult& r = NewResult();
    Get("/x", &r, port);
    uint32_t virtualMs = 0;
    // Connects after 0, 1, 2, 4 and 8 s: given up on the sixth failure, 15 s in.
    bool given = false;
    // Time moves in steps of 100 ms with up to 5 ms of real waiting each, since the wait for the
    // next connect starts only when the last one has failed. One long jump would not run through
    // the whole series.
    while (!given && virtualMs < 20000) {
        clock.Advance(100, m_loop.Loop());
        virtualMs += 100;
        given = m_state.WaitUntil([&] { return r.calls > 0; }, 5);
    }
    close(probe);
    ASSERT_TRUE(WaitCalls(&r));
    EXPECT_EQ(r.code, kHttpInterruptDestroyed);
    // The delays add up to 0 + 1 + 2 + 4 + 8 = 15 s. The upper bound leaves room for a loop that
    // lags behind the virtual clock on a busy machine.
    EXPECT_GE(virtualMs, 14000u);
    EXPECT_LT(virtualMs, 19000u);
}

}  // namespace
