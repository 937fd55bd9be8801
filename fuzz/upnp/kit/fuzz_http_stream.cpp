// The HTTP stream receiver on any bytes, as a server reading requests or a client reading
// responses, fed in pieces the way the socket's receive step feeds it. The first byte picks
// the side (bit 0), whether the owner keeps partial bodies (bit 1) and the piece size.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "upnp/kit/HttpClient.h"
#include "upnp/kit/HttpStream.h"

namespace {

bool g_keepPartial = false;

void OnMessage(HttpStream* stream, int code, HttpPacket* packet, char* buffer, int32_t* consumed,
               int32_t count, int done, void* user1, void* user2, int* pause) {
    volatile char sink = 0;
    for (int32_t i = 0; buffer && i < count; ++i) sink = static_cast<char>(sink ^ buffer[i]);
    if (packet) {
        if (char* host = GetPacketHeader(packet, "Host", 4))
            sink = static_cast<char>(sink ^ host[0]);
        char* text = nullptr;
        SerializePacket(packet, &text);
        std::free(text);
    }
    *consumed = done || !g_keepPartial ? count : 0;
    // A server owner that answers at once: the stream is ready for the next request.
    if (done && user2 != nullptr) HttpStreamResetRequest(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    const bool server = (data[0] & 1) != 0;
    g_keepPartial = (data[0] & 2) != 0;
    const size_t piece = 1 + (data[0] >> 2) * 37;
    ++data;
    --size;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    EventLoop* loop = CreateEventLoop();
    HttpStream* stream = nullptr;
    StreamSocket* socket = nullptr;
    if (server) {
        socket = CreateStreamSocket(loop, 4096, HttpStreamReceive, nullptr, nullptr, nullptr);
        stream = CreateServerHttpStream(OnMessage, socket, nullptr, stream);
        static_cast<HttpRequestItem*>(QueuePeek(stream->queue))->user2 = stream;
        StreamSocketUseDescriptor(socket, &pair[0], nullptr, stream);
    } else {
        HttpClient* client = CreateHttpClient(1, loop);
        struct sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(80);
        to.sin_addr.s_addr = htonl(0x7f000001);
        static char request[] = "GET / HTTP/1.1\r\n\r\n";
        for (int i = 0; i < 3; ++i)
            HttpClientRequest(client, &to, request, 18, 1, nullptr, 0, 1, OnMessage, nullptr,
                              nullptr);
        stream = static_cast<HttpStream*>(DictionaryGet(client->servers, "127.0.0.1:80", 12));
        socket = CreateStreamSocket(loop, 4096, HttpStreamReceive, nullptr,
                                    client->pool[0]->OnDisconnect, nullptr);
        StreamSocketUseDescriptor(socket, &pair[0], nullptr, stream);
        stream->socket = socket;
        stream->messageComplete = 0;
    }
    // The socket's receive buffer: data from the front, one byte always left free.
    std::vector<char> buffer(size + 1);
    int32_t end = 0;
    int paused = 0;
    for (size_t at = 0; at < size && !StreamSocketIsFree(socket);) {
        const size_t n = size - at < piece ? size - at : piece;
        std::memcpy(buffer.data() + end, data + at, n);
        end += static_cast<int32_t>(n);
        at += n;
        paused = 0;
        for (int guard = 0; guard < 100000 && end > 0 && !StreamSocketIsFree(socket); ++guard) {
            int32_t begin = 0;
            void* user = stream;
            HttpStreamReceive(socket, buffer.data(), &begin, end, nullptr, &user, &paused);
            if (begin < 0 || begin > end) abort();
            std::memmove(buffer.data(), buffer.data() + begin, static_cast<size_t>(end - begin));
            end -= begin;
            if (begin == 0 || paused) break;
        }
    }
    if (!server && !StreamSocketIsFree(socket))
        StreamSocketDisconnect(socket);  // until-close bodies end
    if (server) DestroyHttpStream(stream);
    DestroyLoopObjects(loop);
    close(pair[1]);
    return 0;
}
