// One HTTP request to the device as a peer sends it: the dispatcher, the SOAP readers with
// their handlers, and the GENA subscription requests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzDevice.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/HttpStream.h"

namespace {

void KeepBytes(HttpSession* session, const unsigned char* bytes, int32_t length) {
    volatile unsigned char sum = 0;
    for (int32_t i = 0; i < length; ++i) sum = static_cast<unsigned char>(sum + bytes[i]);
    WfaDeviceRespondPutMessage(session, bytes, length);
}

void KeepWlanResponse(HttpSession* session, const unsigned char* bytes, int32_t length, uint8_t,
                      const char* mac) {
    volatile size_t n = std::strlen(mac);
    (void)n;
    KeepBytes(session, bytes, length);
}

void AnswerDeviceInfo(HttpSession* session) {
    WfaDeviceRespondGetDeviceInfo(session, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kHttpMaxHeaderBytes + kHttpMaxBodyBytes)) return 0;
    WfaDeviceStack* device = fuzzdev::Device();
    HttpSession* session = fuzzdev::Session();
    WfaDeviceActionHandlers.PutMessage = KeepBytes;
    WfaDeviceActionHandlers.SetSelectedRegistrar = KeepBytes;
    WfaDeviceActionHandlers.PutWLANResponse = KeepWlanResponse;
    WfaDeviceActionHandlers.GetDeviceInfo = AnswerDeviceInfo;

    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos || blank > static_cast<size_t>(kHttpMaxHeaderBytes)) return 0;
    // The header and the body in separate buffers, each exactly as long as the peer made it,
    // with the one writable byte the header parser may use.
    std::string header = text.substr(0, blank);
    header.push_back('\0');
    std::string body = text.substr(blank + 4);
    HttpPacket* request = ParseHttpHeader(&header[0], 0, static_cast<int32_t>(blank));
    if (request == nullptr) return 0;
    char* copy = static_cast<char*>(std::malloc(body.size() + 1));
    std::memcpy(copy, body.data(), body.size());
    WfaDeviceDispatchRequest(session, request, copy, 0, static_cast<int32_t>(body.size()));
    std::free(copy);
    DestroyPacket(request);
    WfaDeviceFreeSubscribers(device);
    return 0;
}
