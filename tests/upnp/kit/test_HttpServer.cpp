// The HTTP server over loopback, against curl, python's http.client and a raw peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "KitTestSupport.h"
#include "common/Durations.h"
#include "upnp/kit/HttpServer.h"

namespace {

using kithttp::CPeer;
using kithttp::CVirtualClock;

// The server's callbacks answer by path on the loop's thread, while the test thread plays the
// client and waits on m_state for what they record. A request for /hold is left unanswered and its
// session kept in mp_held, so that a test can answer it later from its own thread.
class KitHttpServer : public ::testing::Test {
protected:
    // Not part of SetUp, because the tests choose the number of sessions, and the one with a
    // virtual clock needs that clock in place before the server is created.
    void StartServer(int32_t sessions) {
        mp_server = CreateHttpServer(m_loop.Loop(), sessions, 0, OnSession, this);
        m_loop.Start();
        // The listen socket starts listening in the loop's first pass.
        m_loop.Run([] {});
        m_loop.Run([] {});
        // The port is not known beforehand, so it is read back once the server listens.
        m_port = HttpServerGetPort(mp_server);
        ASSERT_NE(m_port, 0);
    }
    void TearDown() override {
        if (mp_held) {
            // The reference taken for /hold is given back while the loop still runs, also when a
            // test has returned early from a failed ASSERT.
            HttpSessionRelease(mp_held);
            mp_held = nullptr;
        }
        m_loop.Stop();
    }

    static void OnSession(HttpSession* session, void* tag) {
        session->OnReceive = OnReceive;
        session->user = tag;
        KitHttpServer* self = static_cast<KitHttpServer*>(tag);
        // Counts connections, not requests: several answers with m_sessions at 1 mean that the
        // connection was kept.
        self->m_state.Update([&] { ++self->m_sessions; });
    }

    // Answers only when the request is complete. Until then it counts the call and leaves
    // *consumed alone, so that the body is still whole at the final call.
    static void OnReceive(HttpSession* session, int code, HttpPacket* request, char* body,
                          int32_t* consumed, int32_t length, int done) {
        KitHttpServer* self = static_cast<KitHttpServer*>(session->user);
        if (!done) {
            self->m_state.Update([&] { ++self->m_partials; });
            return;  // the whole body first
        }
        const std::string path(request->path, size_t(request->pathLength));
        if (path == "/stream") {
            static char part1[] = "part1";
            static char part2[] = "part2";
            // The extra header lines start with a line break and do not end with one. The last
            // argument is 1 here and for the static body parts, none of which may be freed.
            HttpSessionStreamHeader(session, 200, "OK",
                                    const_cast<char*>("\r\nContent-Type: text/plain"), 1);
            HttpSessionStreamBody(session, part1, 5, 1, 0);
            // The final 1 ends the answer; the first part was sent with 0 there.
            HttpSessionStreamBody(session, part2, 5, 1, 1);
        } else if (path == "/hold") {
            // The reference is taken before the session is published in mp_held, because the test
            // thread may use it at once. Without it the session could be gone after this callback
            // returns.
            HttpSessionAddRef(session);
            self->m_state.Update([&] { self->mp_held = session; });
        } else {
            // Echo the path and any body with a complete packet.
            const std::string text = path + ":" + std::string(body ? body : "", size_t(length));
            HttpPacket* p = CreateEmptyPacket();
            SetPacketStatus(p, 200, "OK", 2);
            SetPacketVersion(p, "1.1", 3);
            // Content-Length is set by hand from the real text: for "/post:hello" it is 11.
            const std::string n = std::to_string(text.size());
            AddPacketHeader(p, "Content-Length", 14, n.c_str(), int32_t(n.size()));
            p->body = static_cast<char*>(std::malloc(text.size() + 1));
            std::memcpy(p->body, text.data(), text.size());
            p->bodyLength = int32_t(text.size());
            // The packet, with its malloc'd body, is handed over here and not destroyed
            // afterwards.
            HttpSessionSendPacket(session, p);
        }
        // Recorded after the answer was given, so a client can hold its answer a moment before the
        // path appears in m_requests.
        self->m_state.Update([&] { self->m_requests.push_back(path); });
    }

    kittest::CLoopThread m_loop;
    kittest::CWaitable m_state;
    HttpServer* mp_server = nullptr;
    uint16_t m_port = 0;
    int m_sessions = 0;
    int m_partials = 0;
    std::vector<std::string> m_requests;
    // While this is not null the fixture owns one reference to the session, so whoever releases it
    // must also clear the pointer.
    HttpSession* mp_held = nullptr;
};

// One python connection makes two streamed requests, a HEAD and a plain one. Body bytes sent after
// the HEAD would be taken for the start of the next answer, so the correct /packet answer also
// proves that there were none. The HTTP/1.0 request uses a raw socket, whose read loop ends only
// when the server closes.
TEST_F(KitHttpServer, KeepAliveChunkedFor11PlainFor10AndHeadWithPython) {
    if (!kithttp::HaveProgram("python3")) GTEST_SKIP() << "no python3";
    StartServer(5);
    const std::string script =
        "import http.client,socket,sys\n"
        "c=http.client.HTTPConnection('127.0.0.1'," +
        std::to_string(m_port) +
        ")\n"
        "for i in range(2):\n"
        "  c.request('GET','/stream'); r=c.getresponse()\n"
        "  print(r.status, r.getheader('Transfer-Encoding'), r.read().decode())\n"
        "s1=c.sock\n"
        "c.request('HEAD','/stream'); r=c.getresponse(); print('HEAD', r.status, repr(r.read()))\n"
        "c.request('GET','/packet'); r=c.getresponse(); print(r.status, r.read().decode())\n"
        "print('same' if c.sock is s1 else 'new')\n"
        "s=socket.create_connection(('127.0.0.1'," +
        std::to_string(m_port) +
        "))\n"
        "s.sendall(b'GET /stream HTTP/1.0\\r\\n\\r\\n'); d=b''\n"
        "while True:\n"
        "  x=s.recv(4096)\n"
        "  if not x: break\n"
        "  d+=x\n"
        "print(repr(d))\n";
    // The quoted PYEOF keeps the shell from touching quotes and backslashes in the script. Errors
    // are merged into the output, so a python traceback shows up in the failure message.
    const std::string out =
        kithttp::RunProgram("python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\" 2>&1");
    EXPECT_NE(out.find("200 chunked part1part2\n200 chunked part1part2\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("HEAD 200 b''\n200 /packet:\nsame\n"), std::string::npos) << out;
    // HTTP/1.0: a 1.1 status line, no chunks, and the server closes after the answer.
    EXPECT_NE(out.find("b'HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\npart1part2'"),
              std::string::npos)
        << out;
}

TEST_F(KitHttpServer, CurlHeadAndHttp10) {
    if (!kithttp::HaveProgram("curl")) GTEST_SKIP() << "no curl";
    StartServer(5);
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port);
    // The -I option makes curl send HEAD, so the headers announce chunks though no body follows.
    std::string out = kithttp::RunProgram("curl -sS -I --max-time 5 " + url + "/stream 2>&1");
    EXPECT_NE(out.find("HTTP/1.1 200 OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Transfer-Encoding: chunked"), std::string::npos) << out;
    // An HTTP/1.0 client does not know chunks, so the output must be the bare body, without chunk
    // sizes.
    out = kithttp::RunProgram("curl -sS --http1.0 --max-time 5 " + url + "/stream 2>&1");
    EXPECT_EQ(out, "part1part2");
    out = kithttp::RunProgram("curl -sS --max-time 5 -d hello " + url + "/post 2>&1");
    EXPECT_EQ(out, "/post:hello");
}

// Four requests arrive in one write. Only Content-Length: 3 tells where "xyz" ends and the next
// GET begins, and each request must wait until the answer before it is complete.
TEST_F(KitHttpServer, PipelinedRequestsAreAnsweredInOrder) {
    StartServer(5);
    CPeer peer(m_port);
    ASSERT_TRUE(peer.Connected());
    peer.Send(
        "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzGET /stream "
        "HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n\r\n");
    const std::string in = peer.ReadUntil("/c:");
    const size_t a = in.find("/a:");
    const size_t b = in.find("/b:xyz");
    // Each chunk is its size in hex, a line break, the data and a line break; the size 0 ends the
    // body.
    const size_t s = in.find("5\r\npart1\r\n5\r\npart2\r\n0\r\n\r\n");
    const size_t c = in.find("/c:");
    ASSERT_NE(a, std::string::npos) << in;
    ASSERT_NE(b, std::string::npos) << in;
    ASSERT_NE(s, std::string::npos) << in;
    ASSERT_NE(c, std::string::npos) << in;
    EXPECT_LT(a, b);
    EXPECT_LT(b, s);
    EXPECT_LT(s, c);
    // One connection makes one session, however many requests it carries.
    EXPECT_EQ(m_sessions, 1);
}

TEST_F(KitHttpServer, IdleAndRequestTimeOuts) {
    // Set up before the server, so that the timers are measured on this clock from the start.
    CVirtualClock clock;
    StartServer(5);
    // Connected and silent: closed after the idle time, not before.
    CPeer silent(m_port);
    // The server must have seen the connection before time moves; otherwise its idle timer would
    // start only after the jump.
    ASSERT_TRUE(m_state.WaitUntil([&] { return m_sessions == 1; }));
    m_loop.Run([] {});  // its idle timer runs from here
    // Stops 500 ms before the limit, and the 1000 ms that follow end 500 ms past it.
    clock.Advance(DurationTimerMs(Duration::HttpServerIdle) - 500, m_loop.Loop());
    EXPECT_FALSE(silent.ClosedWithin(100));
    clock.Advance(1000, m_loop.Loop());
    EXPECT_TRUE(silent.ClosedWithin(3000));

    // After an answer the connection idles again.
    CPeer kept(m_port);
    kept.Send("GET /x HTTP/1.1\r\n\r\n");
    kept.ReadUntil("/x:");
    m_loop.Run([] {});  // the answer's finish, and its idle timer, are done
    clock.Advance(DurationTimerMs(Duration::HttpServerIdle) + 500, m_loop.Loop());
    EXPECT_TRUE(kept.ClosedWithin(3000));

    // A body that stops coming: the request's deadline closes it.
    CPeer slow(m_port);
    slow.Send("POST /s HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    // A partial call proves that the header has been read and the request's deadline is running.
    ASSERT_TRUE(m_state.WaitUntil([&] { return m_partials >= 1; }));
    clock.Advance(DurationTimerMs(Duration::HttpServerRequest) - 2000, m_loop.Loop());
    // Now 5 of the 10 bytes have come. The new data must not extend the deadline, so 500 ms past
    // it, after the 2500 ms below, the connection is closed.
    slow.Send("de");
    EXPECT_FALSE(slow.ClosedWithin(200));
    clock.Advance(2500, m_loop.Loop());
    EXPECT_TRUE(slow.ClosedWithin(3000));
    // Only the kept client completed a request; the silent and the slow one must never reach the
    // end of OnReceive.
    EXPECT_EQ(m_requests, std::vector<std::string>{"/x"});
}

TEST_F(KitHttpServer, RefusedRequestsGetTheirStatusAndAClose) {
    StartServer(5);
    // The cases cover a bad request line, a header without a colon, a declared body that is too
    // large, a negative length, a header that passes the size limit before its end has come, and a
    // chunk size that is not hex.
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /p HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /p HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'x'), "HTTP/1.1 431 "},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx", "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        CPeer peer(m_port);
        peer.Send(c.request);
        EXPECT_TRUE(peer.ClosedWithin(3000)) << c.request.substr(0, 40);
        // Position 0 means that the refusal is the first thing the client gets. The connection
        // cannot be used afterwards, so each case opens its own.
        EXPECT_EQ(peer.Received().find(c.status), 0u) << peer.Received();
    }
    EXPECT_TRUE(m_requests.empty());
}

// A session and its connection have separate lives: once the connection is gone the session loses
// its stream, but the held reference keeps the object usable. Every later send on it must return
// kHttpSendClosed.
TEST_F(KitHttpServer, HeldSessionOutlivesItsConnection) {
    StartServer(1);  // one pool socket: the next client gets the same one
    CPeer first(m_port);
    first.Send("GET /hold HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(m_state.WaitUntil([&] { return mp_held != nullptr; }));
    // The connection goes while the owner still holds the session.
    HttpSessionDisconnect(mp_held);
    EXPECT_TRUE(first.ClosedWithin(3000));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // The stream pointer is read on the loop's thread, and the loop allows about 5 s for it to
        // become null.
        m_loop.Run([&] { gone = mp_held->stream == nullptr; });
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(gone);
    // The freed pool socket takes the next client at once, though nothing else wakes the loop.
    CPeer second(m_port);
    second.Send("GET /mine HTTP/1.1\r\n\r\n");
    EXPECT_NE(second.ReadUntil("/mine:", 2000).find("/mine:"), std::string::npos);
    // The late answer of the first client must not reach the second.
    HttpPacket* late = CreateEmptyPacket();
    SetPacketStatus(late, 500, "Late", 4);
    EXPECT_EQ(HttpSessionSendPacket(mp_held, late), kHttpSendClosed);
    static char raw[] = "late";
    EXPECT_EQ(HttpSessionSendRaw(mp_held, raw, 4, 1, 1), kHttpSendClosed);
    EXPECT_EQ(HttpSessionStreamHeader(mp_held, 200, "OK", nullptr, 1), kHttpSendClosed);
    EXPECT_EQ(HttpSessionStreamBody(mp_held, raw, 4, 1, 1), kHttpSendClosed);
    // Gives stray bytes 200 ms to arrive before the received text is searched for them.
    EXPECT_FALSE(second.ClosedWithin(200));
    EXPECT_EQ(second.Received().find("Late"), std::string::npos);
    EXPECT_EQ(second.Received().find("late"), std::string::npos);
    HttpSessionRelease(mp_held);
    mp_held = nullptr;
    // A null session has a return code of its own, different from that of a closed one.
    EXPECT_EQ(HttpSessionSendRaw(nullptr, raw, 4, 1, 1), kHttpSendNoSession);
}

TEST_F(KitHttpServer, AnsweringAResetConnectionDoesNotEndTheProcess) {
    StartServer(5);
    {
        CPeer peer(m_port);
        peer.Send("GET /hold HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(m_state.WaitUntil([&] { return mp_held != nullptr; }));
        peer.Reset();
    }
    // Writes to a reset connection fail with EPIPE or ECONNRESET, never with SIGPIPE.
    std::vector<char> piece(65536, 'x');
    int result = 0;
    // The first writes after a reset may still succeed, so header and body pieces are sent until
    // one call fails, at most 50 times with 2 ms between them.
    for (int i = 0; i < 50 && result >= 0; ++i) {
        result = i == 0 ? HttpSessionStreamHeader(mp_held, 200, "OK", nullptr, 1)
                        : HttpSessionStreamBody(mp_held, piece.data(), int32_t(piece.size()), 2, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(result, kHttpSendClosed);
}

TEST_F(KitHttpServer, HeldRequestFollowsAGrowingReceiveBuffer) {
    StartServer(5);
    // A request that nearly fills the 4096-byte buffer, with the start of a pipelined one
    // behind it, makes the buffer grow after the read while the owner holds the request.
    const std::string big(3500, 'v');
    CPeer peer(m_port);
    // The first request takes 3544 bytes and the unfinished second one 320, together 3864 of the
    // 4096. The second has no blank line, so the server has to keep reading for it.
    peer.Send("GET /hold HTTP/1.1\r\nX-Big: " + big +
              "\r\nX-Tag: kept\r\n\r\nGET /next HTTP/1.1\r\n" + std::string(300, 'p'));
    ASSERT_TRUE(m_state.WaitUntil([&] { return mp_held != nullptr; }));
    std::string tag, value;
    // The stream and its packet are read on the loop's thread, because the buffer may move there.
    // The values are copied into strings for the checks outside.
    m_loop.Run([&] {
        HttpPacket* request = HttpStreamGetPacket(mp_held->stream);
        ASSERT_NE(request, nullptr);
        tag = GetPacketHeader(request, "x-tag", 5);
        value = GetPacketHeader(request, "X-BIG", 5);
        EXPECT_STREQ(request->path, "/hold");
        EXPECT_STREQ(request->lastHeader->value, "kept");
    });
    EXPECT_EQ(tag, "kept");
    EXPECT_EQ(value, big);
}

TEST_F(KitHttpServer, LongExtraHeadersAreFoldedAndLinesWithoutColonDropped) {
    StartServer(5);
    // Answered from the test thread through a held session.
    CPeer peer(m_port);
    peer.Send("GET /hold HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(m_state.WaitUntil([&] { return mp_held != nullptr; }));
    // The three kinds of line each meet their own rule: B is too long and gets folded, the one
    // without a colon is dropped, and C, with a bare line feed inside, is dropped whole.
    std::string extra = "\r\nA: short\r\nno colon line\r\nB: " + std::string(1700, 'b') +
                        "\r\nC: x\ny" + std::string(600, ' ');
    // Allocated with malloc, passed with the flag 0 and not freed here. The copy includes the NUL.
    char* text = static_cast<char*>(std::malloc(extra.size() + 1));
    std::memcpy(text, extra.c_str(), extra.size() + 1);
    EXPECT_GE(HttpSessionStreamHeader(mp_held, 200, "OK", text, 0), 0);
    // An empty last part sends only the closing "0" chunk, which is what the peer waits for.
    EXPECT_GE(HttpSessionStreamBody(mp_held, nullptr, 0, 1, 1), 0);
    const std::string in = peer.ReadUntil("0\r\n\r\n");
    EXPECT_EQ(in.find("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nA: short\r\nB: "), 0u)
        << in.substr(0, 100);
    EXPECT_EQ(in.find("no colon"), std::string::npos);
    // The value folded is the line after "B:", its blank included.
    EXPECT_NE(in.find("B: " + std::string(799, 'b') + "\r\n " + std::string(800, 'b') + "\r\n " +
                      std::string(101, 'b') + "\r\n\r\n0\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(in.find("C: x"), std::string::npos);  // a bare line feed never goes out
}

}  // namespace
