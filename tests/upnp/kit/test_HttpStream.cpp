// The receiver's framing, fed straight into HttpStreamReceive whole and one byte at a time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "upnp/kit/HttpClient.h"
#include "upnp/kit/HttpStream.h"

namespace {

// Collects what Record saw over the life of one stream. The body grows over partial and final
// calls alike, and lastCode and status start at -1 so that a value never delivered cannot pass for
// a real one.
struct CRecord {
    std::string body;
    int finals = 0;
    int partials = 0;
    int failures = 0;  // final calls without a packet
    int lastCode = -1;
    int status = -1;
    std::string method;
    std::string header;  // a header value read in the final call
};

// Accepts everything offered and sorts the call by its arguments: done equal to 0 is a partial
// call, done with a packet a finished message, done without one a refusal. Code and body are
// stored before the early returns, so partial and refused messages leave their traces too.
void Record(HttpStream* stream, int code, HttpPacket* packet, char* buffer, int32_t* consumed,
            int32_t count, int done, void* user1, void* user2, int* pause) {
    CRecord* r = static_cast<CRecord*>(user1);
    r->lastCode = code;
    if (buffer && count > 0) r->body.append(buffer, size_t(count));
    *consumed = count;
    if (!done) {
        ++r->partials;
        return;
    }
    ++r->finals;
    if (packet == nullptr) {
        ++r->failures;
        return;
    }
    r->status = packet->statusCode;
    if (packet->method) r->method.assign(packet->method, size_t(packet->methodLength));
    if (char* v = GetPacketHeader(packet, "X-Tag", 5)) r->header = v;
}

// A stream socket on one end of a socket pair, fed by hand the way the socket's receive step
// feeds its data callback.
class CFeeder {
public:
    // End 0 of the pair goes to the stream socket; end 1 stays here as a silent peer, kept open so
    // that the connection does not look closed while bytes are fed by hand.
    CFeeder() : mp_loop(CreateEventLoop()) { socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair); }
    // mp_serverStream is set just for a server stream, which was made directly and has to be
    // destroyed by hand before the loop objects. A client stream is left to its client. End 0 is
    // not closed here because it was handed to the stream socket.
    ~CFeeder() {
        if (mp_serverStream) DestroyHttpStream(mp_serverStream);
        DestroyLoopObjects(mp_loop);
        close(m_pair[1]);
    }
    void ServerStream(CRecord* r) {
        mp_socket = CreateStreamSocket(mp_loop, 4096, HttpStreamReceive, nullptr, nullptr, nullptr);
        mp_stream = mp_serverStream = CreateServerHttpStream(Record, mp_socket, r, nullptr);
        StreamSocketUseDescriptor(mp_socket, &m_pair[0], nullptr, mp_stream);
    }
    // Gets a client stream without a connection: the request is given to the client, its stream is
    // taken from the token, and a socket over the pair is put in place of the pool's. Nothing here
    // runs the loop, so the address and port are not contacted.
    void ClientStream(CRecord* r) {
        mp_client = CreateHttpClient(1, mp_loop);
        struct sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons(80);
        server.sin_addr.s_addr = htonl(0x7f000001);
        // Static, so the bytes stay valid after this method returns. The 18 passed below is their
        // length: 14 for the request line and 4 for the two line ends.
        static char request[] = "GET / HTTP/1.1\r\n\r\n";
        HttpRequestToken* token = HttpClientRequest(mp_client, &server, request, 18, 1, nullptr, 0,
                                                    1, Record, r, nullptr);
        mp_stream = token->stream;
        // Made after the client, as its pool sockets are, so the loop ends it after the client.
        mp_socket = CreateStreamSocket(mp_loop, 4096, HttpStreamReceive, nullptr, nullptr, nullptr);
        // Stands in for the connect the loop would make.
        StreamSocketUseDescriptor(mp_socket, &m_pair[0], nullptr, mp_stream);
        // The socket was made with no callback but the receive one. Borrowing the pool socket's
        // handler lets Close reach the client's own code, which the bodies that run until close
        // depend on.
        mp_socket->OnDisconnect = mp_client->pool[0]->OnDisconnect;
        mp_stream->socket = mp_socket;
        mp_stream->messageComplete = 0;
    }
    // In bytewise mode every byte is a separate arrival, so header lines, line ends and chunk
    // sizes are cut at every possible place.
    void Feed(const std::string& bytes, bool oneByOne) {
        if (!oneByOne) {
            Push(bytes);
            return;
        }
        for (char c : bytes) Push(std::string(1, c));
    }
    void Close() { StreamSocketDisconnect(mp_socket); }
    HttpStream* Stream() { return mp_stream; }

private:
    // Imitates repeated receive steps. Bytes the receiver does not take stay in m_data and are
    // offered again in front of the next ones: if nothing of "HT" is taken, pushing "T" offers
    // "HTT".
    void Push(const std::string& bytes) {
        m_data += bytes;
        int paused = 0;
        // Stops once everything is taken or the socket has become free during a call; the guard
        // bounds the number of rounds.
        for (int guard = 0; guard < 100000 && !m_data.empty() && !StreamSocketIsFree(mp_socket);
             ++guard) {
            std::vector<char> buffer(m_data.begin(), m_data.end());
            buffer.push_back('\0');  // the byte the socket always leaves free
            int32_t begin = 0;
            void* user = mp_stream;
            HttpStreamReceive(mp_socket, buffer.data(), &begin, int32_t(m_data.size()), nullptr,
                              &user, &paused);
            m_data.erase(0, size_t(begin));
            // Nothing taken means the receiver waits for more bytes, so offering the same ones
            // again would only spin.
            if (begin == 0 || paused) break;
        }
    }

    EventLoop* mp_loop;
    int m_pair[2];
    StreamSocket* mp_socket;
    HttpClient* mp_client = nullptr;
    HttpStream* mp_stream = nullptr;
    HttpStream* mp_serverStream = nullptr;
    std::string m_data;
};

struct SCase {
    const char* name;
    std::string bytes;
    int finals;
    int failures;
    int status;
    std::string body;
    bool closeEnds = false;  // the body runs until the connection closes
};

TEST(KitHttpStream, ResponseFramingWholeAndByteByByte) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Chunk sizes are hexadecimal: 8000 and 8001 are 32768 and 32769 bytes, together 65537, the
    // same total as the refused Content-Length. The first chunk has been delivered by then, so its
    // 32768 letters are expected although the message fails.
    const SCase cases[] = {
        {"length", ok + "Content-Length: 5\r\nX-Tag: a\r\n\r\nhello", 1, 0, 200, "hello"},
        {"chunked with extensions and trailer",
         ok + "Transfer-Encoding: Chunked\r\n\r\n5;name=v\r\nhello\r\n6 ; x\r\n world\r\n0\r\nX-T: "
              "1\r\n\r\n",
         1, 0, 200, "hello world"},
        {"chunked wins over a length",
         ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 1, 0,
         200, "abcd"},
        {"1.1 without length has no body", ok + "Server: x\r\n\r\n", 1, 0, 200, ""},
        {"informational skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 1, 0,
         201, "ok"},
        {"204 ignores its length", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", 1, 0,
         204, ""},
        {"304 ignores its length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", 1, 0,
         304, ""},
        {"1.0 until close", "HTTP/1.0 200 OK\r\n\r\nall of it", 1, 0, 200, "all of it", true},
        {"close-marked 1.1 until close", ok + "Connection: close\r\n\r\nrest", 1, 0, 200, "rest",
         true},
        {"negative length", ok + "Content-Length: -1\r\n\r\nxx", 1, 1, -1, ""},
        {"overflowing length", ok + "Content-Length: 99999999999\r\n\r\nxx", 1, 1, -1, ""},
        {"length with junk", ok + "Content-Length: 4x\r\n\r\nxxxx", 1, 1, -1, ""},
        {"two different lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 1, 1,
         -1, ""},
        {"same length twice", ok + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nab", 1, 0, 200,
         "ab"},
        {"length past the body limit", ok + "Content-Length: 65537\r\n\r\n", 1, 1, -1, ""},
        {"negative chunk", ok + "Transfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n", 1, 1,
         -1, ""},
        {"chunk without digits", ok + "Transfer-Encoding: chunked\r\n\r\n;x\r\nab\r\n0\r\n\r\n", 1,
         1, -1, ""},
        {"chunk too large", ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\nab\r\n0\r\n\r\n", 1,
         1, -1, ""},
        {"chunks past the body limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n8000\r\n" + std::string(0x8000, 'a') +
             "\r\n8001\r\n" + std::string(0x8001, 'b') + "\r\n0\r\n\r\n",
         1, 1, -1, std::string(0x8000, 'a')},
        {"chunk data without its line end",
         ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", 1, 1, -1, "ab"},
        {"header past its limit", ok + "X-Big: " + std::string(9000, 'h') + "\r\n\r\n", 1, 1, -1,
         ""},
        {"unparsable header", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\nbody", 1, 1, -1, ""},
    };
    for (const SCase& c : cases) {
        for (bool oneByOne : {false, true}) {
            CRecord r;
            {
                // The feeder lives in an inner scope and r outside it: calls made during teardown
                // still have a valid record and are counted before the checks, so a message
                // reported twice would show as two finals.
                CFeeder f;
                f.ClientStream(&r);
                f.Feed(c.bytes, oneByOne);
                if (c.closeEnds) {
                    // Without a length or chunks the end of the body is unknown, so no final call
                    // may come before the close, however many bytes have arrived.
                    EXPECT_EQ(r.finals, 0) << c.name;
                    f.Close();
                }
            }
            const std::string what = std::string(c.name) + (oneByOne ? " (bytewise)" : "");
            EXPECT_EQ(r.finals, c.finals) << what;
            EXPECT_EQ(r.failures, c.failures) << what;
            if (c.failures == 0) {
                EXPECT_EQ(r.status, c.status) << what;
            }
            EXPECT_EQ(r.body, c.body) << what;
        }
    }
}

TEST(KitHttpStream, RequestFramingAndRefusals) {
    // The oversized header has no line end after its value, so 431 has to come while the header is
    // still incomplete. A declared length of 70000 gets 413 though no body byte follows, and the
    // sign in "+3" makes that length invalid.
    const struct {
        const char* name;
        std::string bytes;
        int code;  // what the server is told to answer, 0 for a request
        std::string method;
        std::string body;
    } cases[] = {
        {"post with length", "POST /c HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 0, "POST", "abc"},
        {"post without length has no body", "POST /c HTTP/1.1\r\nHost: h\r\n\r\nignored", 0, "POST",
         ""},
        {"chunked post",
         "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n", 0, "POST",
         "xyz"},
        {"1.0 get", "GET / HTTP/1.0\r\n\r\n", 0, "GET", ""},
        {"unparsable request", "GARBAGE\r\n\r\n", 400, "", ""},
        {"bad length", "POST /c HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", 400, "", ""},
        {"body too large", "POST /c HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", 413, "", ""},
        {"header too large", "GET / HTTP/1.1\r\nX: " + std::string(8200, 'x'), 431, "", ""},
    };
    for (const auto& c : cases) {
        for (bool oneByOne : {false, true}) {
            CRecord r;
            {
                CFeeder f;
                f.ServerStream(&r);
                f.Feed(c.bytes, oneByOne);
            }
            const std::string what = std::string(c.name) + (oneByOne ? " (bytewise)" : "");
            // Holds for the post without a length as well: the bytes "ignored" after its header
            // must become neither a body nor a second message.
            EXPECT_EQ(r.finals, 1) << what;
            if (c.code != 0) {
                EXPECT_EQ(r.failures, 1) << what;
                EXPECT_EQ(r.lastCode, c.code) << what;
            } else {
                EXPECT_EQ(r.method, c.method) << what;
                EXPECT_EQ(r.body, c.body) << what;
            }
        }
    }
}

// Calls HttpStreamReceive directly instead of through CFeeder, because the same buffer has to be
// overwritten after each arrival.
TEST(KitHttpStream, BodyInPartsGetsACopiedPacket) {
    // Three arrivals: two partial calls and the final one; the packet of the later calls must
    // not point at header bytes that are gone.
    struct SParts {
        int calls = 0;
        std::string tags;
    } parts;
    auto cb = [](HttpStream*, int, HttpPacket* packet, char*, int32_t* consumed, int32_t count, int,
                 void* user1, void*, int*) {
        SParts* p = static_cast<SParts*>(user1);
        ++p->calls;
        *consumed = count;
        if (char* v = GetPacketHeader(packet, "X-Tag", 5)) p->tags += v;
    };
    EventLoop* loop = CreateEventLoop();
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    StreamSocket* socket =
        CreateStreamSocket(loop, 4096, HttpStreamReceive, nullptr, nullptr, nullptr);
    HttpStream* stream = CreateServerHttpStream(cb, socket, &parts, nullptr);
    StreamSocketUseDescriptor(socket, &pair[0], nullptr, stream);
    // The length of 6 is split 2 + 2 + 2. The header is in the first piece alone, so finding X-Tag
    // in the later calls needs a packet with its own bytes; one "t" per call gives "ttt".
    const std::string pieces[] = {"PUT /x HTTP/1.1\r\nX-Tag: t\r\nContent-Length: 6\r\n\r\nab",
                                  "cd", "ef"};
    for (const std::string& piece : pieces) {
        std::vector<char> buffer(piece.begin(), piece.end());
        buffer.push_back('\0');
        int32_t begin = 0;
        void* user = stream;
        int paused = 0;
        HttpStreamReceive(socket, buffer.data(), &begin, int32_t(piece.size()), nullptr, &user,
                          &paused);
        // Leftovers are not carried into the next piece here, so each arrival has to be consumed
        // whole.
        EXPECT_EQ(begin, int32_t(piece.size()));
        std::memset(buffer.data(), 'z', buffer.size());  // the socket reuses its buffer
    }
    EXPECT_EQ(parts.calls, 3);
    EXPECT_EQ(parts.tags, "ttt");
    DestroyHttpStream(stream);
    DestroyLoopObjects(loop);
    close(pair[1]);
}

}  // namespace
