// SOAP calls of the actions of a remote WFAWLANConfig service, and the readers of their answers.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/controlpoint/WfaControlPoint.h"
#include "upnp/controlpoint/WfaCpInternal.h"
#include "upnp/kit/Alloc.h"
#include "upnp/kit/Codecs.h"
#include "upnp/kit/Strings.h"

namespace {

using wfacp::FirstChild;
using wfacp::NameIs;

const char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:";
const char kEnvelopeTail[] = "></s:Body></s:Envelope>";

struct WfaCpInvocation {
    uint32_t reserved;
    WfaCpResultCallback plain;
    WfaCpDataResultCallback withData;
    void* tag;
    WfaActionIndex action;
};

char* Detach(const std::string& text) {
    return wfacp::CopyText(text.data(), static_cast<int32_t>(text.size()));
}

std::string Element(const char* name, const std::string& content) {
    return std::string("<") + name + ">" + content + "</" + name + ">";
}

std::string Encoded(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) return std::string();
    char* text = nullptr;
    const int n = Base64Encode(bytes, length, &text);
    std::string out(text ? text : "", static_cast<size_t>(n > 0 ? n : 0));
    std::free(text);
    return out;
}

// The next element of the whole document, in document order, named name; null when none.
XmlNode* FindInDocument(XmlNode* first, const std::string& name) {
    for (XmlNode* n = first; n; n = n->next)
        if (n->startTag != 0 && NameIs(n, name.c_str())) return n;
    return nullptr;
}

// A sibling named name, starting with the first child of the previous level.
XmlNode* Descend(XmlNode* level, const char* name) {
    for (XmlNode* n = level; n; n = n->nextSibling)
        if (NameIs(n, name)) return n;
    return nullptr;
}

void Reader(HttpStream*, int code, HttpPacket* packet, char* buffer, int32_t*, int32_t count,
            int done, void* user1, void* user2, int*) {
    if (!done) return;
    WfaCpService* service = static_cast<WfaCpService*>(user1);
    WfaCpInvocation* invocation = static_cast<WfaCpInvocation*>(user2);
    if (invocation->plain) {
        int32_t error = -1;
        if (packet != nullptr)
            error = packet->statusCode == 200 ? 0 : WfaCpReadFault(buffer, count);
        invocation->plain(service, error, invocation->tag);
    } else if (invocation->withData) {
        uint8_t* bytes = nullptr;
        int32_t length = 0;
        int32_t error;
        if (packet == nullptr)
            error = code != 0 ? code : -1;
        else if (packet->statusCode != 200)
            error = WfaCpReadFault(buffer, count);
        else
            error = WfaCpReadOutArgument(buffer, count, invocation->action, &bytes, &length);
        invocation->withData(service, error, invocation->tag, error == 0 ? bytes : nullptr,
                             error == 0 ? length : 0);
        std::free(bytes);
    }
    WfaCpRelease(service->device);
    std::free(invocation);
}

void Invoke(WfaCpService* service, WfaActionIndex action, WfaCpResultCallback plain,
            WfaCpDataResultCallback withData, void* tag, const std::string& arguments) {
    if (service == nullptr) return;
    const WfaAction& spec = kWfaActions[action];
    struct sockaddr_in server;
    char host[16];
    char* path = nullptr;
    if (!wfacp::SplitHttpUrl(service->controlURL, &server, &path, host, sizeof host)) return;
    const std::string body = kEnvelopeHead + std::string(spec.name) + " xmlns:u=\"" +
                             service->serviceType + "\">" + arguments + "</u:" + spec.name +
                             kEnvelopeTail;
    const std::string header =
        std::string("POST ") + path + " HTTP/1.1\r\nHost: " + host + ":" +
        std::to_string(ntohs(server.sin_port)) + "\r\nUser-Agent: " + kWfaCpProduct +
        "\r\nSOAPACTION: \"" + service->serviceType + "#" + spec.name +
        "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    std::free(path);
    WfaCpInvocation* invocation =
        static_cast<WfaCpInvocation*>(KitCalloc(1, sizeof(WfaCpInvocation)));
    invocation->plain = plain;
    invocation->withData = withData;
    invocation->tag = tag;
    invocation->action = action;
    WfaCpAddRef(service->device);
    // One buffer, so that the body does not wait behind the header for an acknowledgement.
    const std::string request = header + body;
    HttpClientRequest(WfaCpRoot(service->device)->controlPoint->client, &server, Detach(request),
                      static_cast<int32_t>(request.size()), 0, nullptr, 0, 0, Reader, service,
                      invocation);
}

const char* DataTypeOf(const char* stateVariable) {
    for (const WfaStateVariable& v : kWfaStateVariables)
        if (std::strcmp(v.name, stateVariable) == 0) return v.dataType;
    return "";
}

std::string Escaped(const char* text) {
    std::string escaped(static_cast<size_t>(XmlEscapedLength(text)) + 1, '\0');
    escaped.resize(static_cast<size_t>(XmlEscape(&escaped[0], text)));
    return escaped;
}

// The action's in-arguments in the order the service table lists them.
std::string InArguments(WfaActionIndex action, const WfaCpActionValues& values) {
    const WfaAction& spec = kWfaActions[action];
    std::string arguments;
    for (int32_t i = 0; i < spec.argumentCount; ++i) {
        const WfaArgument& argument = spec.arguments[i];
        if (!argument.in) continue;
        const char* type = DataTypeOf(argument.relatedStateVariable);
        std::string content;
        if (std::strcmp(type, "bin.base64") == 0)
            content = Encoded(values.bytes, values.length);
        else if (std::strcmp(type, "ui1") == 0)
            content = std::to_string(values.eventType);
        else if (std::strcmp(type, "string") == 0)
            content = Escaped(values.mac ? values.mac : "");
        arguments += Element(argument.name, content);
    }
    return arguments;
}

}  // namespace

int32_t WfaCpReadFault(char* body, int32_t length) {
    if (body == nullptr || length <= 0) return 500;
    XmlNode* first = ParseXml(body, 0, length);
    int32_t result = 500;
    if (BuildXmlTree(first) == 0) {
        XmlNode* n = Descend(wfacp::TopElement(first), "Envelope");
        const char* const levels[] = {"Body", "Fault", "detail", "UPnPError", "errorCode"};
        for (const char* level : levels) {
            if (n == nullptr) break;
            n = Descend(FirstChild(n), level);
        }
        if (n != nullptr) {
            char* start = nullptr;
            const int32_t size = wfacp::InnerText(n, &start);
            int32_t code = 0;
            // Only a positive code is a fault's: 0 would read as success, and negative ones as
            // the codes given to an answer that never came.
            if (start != nullptr && ParseLong(start, size, &code) == 0 && code > 0) result = code;
        }
    }
    FreeXmlNodeList(first);
    return result;
}

int32_t WfaCpReadOutArgument(char* body, int32_t length, WfaActionIndex action, uint8_t** out,
                             int32_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    const char* outArgument = WfaOutArgument(action);
    if (outArgument == nullptr) return -2;
    if (body == nullptr || length <= 0) return -2;
    XmlNode* first = ParseXml(body, 0, length);
    BuildXmlTree(first);  // read as far as it goes
    XmlNode* response = FindInDocument(first, std::string(kWfaActions[action].name) + "Response");
    int32_t found = 0;
    for (XmlNode* c = FirstChild(response); c; c = c->nextSibling) {
        if (!NameIs(c, outArgument)) continue;
        if (++found > 1) break;
        char* start = nullptr;
        const int32_t n = wfacp::InnerText(c, &start);
        unsigned char* bytes = nullptr;
        const int count = start ? Base64Decode(start, n, &bytes) : 0;
        *out = bytes;
        *outLength = count;
    }
    FreeXmlNodeList(first);
    if (found == 1) return 0;
    std::free(*out);
    *out = nullptr;
    *outLength = 0;
    return -2;
}

void WfaCpInvoke(WfaCpService* s, WfaActionIndex action, WfaCpResultCallback cb, void* tag,
                 const WfaCpActionValues& values) {
    if (s == nullptr || action < 0 || action >= kWfaActionCount) return;
    Invoke(s, action, cb, nullptr, tag, InArguments(action, values));
}

void WfaCpInvoke(WfaCpService* s, WfaActionIndex action, WfaCpDataResultCallback cb, void* tag,
                 const WfaCpActionValues& values) {
    if (s == nullptr || action < 0 || action >= kWfaActionCount) return;
    Invoke(s, action, nullptr, cb, tag, InArguments(action, values));
}
