#include "upnp/device/WfaDevice.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "upnp/common/WfaNames.h"
#include "upnp/common/WfaService.h"
#include "upnp/device/WfaDeviceText.h"
#include "upnp/kit/Codecs.h"
#include "upnp/kit/Decompress.h"
#include "upnp/kit/Strings.h"
#include "upnp/kit/Xml.h"

// Generated at build time: the compressed description template and SCPD response.
#include "WfaDescriptionText.h"
#include "WfaScpdText.h"

WfaDeviceActionHandlerTable WfaDeviceActionHandlers = {};

namespace {

const char kScpdPath[] = "/WFAWLANConfig/scpd.xml";
const char kControlPath[] = "/WFAWLANConfig/control";
const char kSampleBinary[] = "Sample Binary";
const int32_t kSampleBinaryLength = 13;

// Sent as they stand (no folding needed), so they may be static.
char g_descriptionHeaders[] =
    "\r\nCONTENT-TYPE:  text/xml; charset=\"utf-8\"\r\nServer: " WFA_DEVICE_SERVER;
char g_responseHeaders[] =
    "\r\nEXT:\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSERVER: " WFA_DEVICE_SERVER;

constexpr auto Is = WfaTextIs;

bool IsNoCase(const char* text, int32_t length, const char* literal) {
    const size_t n = std::strlen(literal);
    return text != nullptr && length >= 0 && static_cast<size_t>(length) == n &&
           strncasecmp(text, literal, n) == 0;
}

void SendStatus(HttpSession* session, int code, const char* text) {
    int32_t n = 0;
    char* out = WfaFormat(&n,
                          "HTTP/1.1 %d %s\r\nServer: %s" WFA_DEVICE_SERVER_AFTER_SYSTEM
                          "\r\nContent-Length: 0\r\n\r\n",
                          code, text, "POSIX");
    HttpSessionSendRaw(session, out, n, kBufferKitFrees, 1);
}

void SendDescription(HttpSession* session, WfaDeviceStack* device, bool withBody) {
    HttpSessionStreamHeader(session, 200, "OK", g_descriptionHeaders, kBufferStatic);
    if (withBody)
        HttpSessionStreamBody(session, device->description, device->descriptionLength, kBufferCopy,
                              1);
    else
        HttpSessionStreamBody(session, nullptr, 0, kBufferStatic, 1);
}

// ---- Reading SOAP requests ----

struct SArgument {
    const char* name;
    char* content;  // into the body; null for an empty element
    int32_t length;
    bool found;
};

// The start tags directly inside parent named name; f is called for each.
template <class F>
void ForEachChild(XmlNode* parent, const char* name, F f) {
    for (XmlNode* c = parent->next; c && c != parent->closeNode; c = c->next)
        if (c->startTag != 0 && c->parent == parent && Is(c->name, c->nameLength, name)) f(c);
}

// Finds the action's in-arguments in the envelope. Sends the fault and returns false when the
// body is not well formed or an argument is missing.
bool ReadArguments(char* body, int32_t start, int32_t length, HttpSession* session,
                   const char* action, SArgument* args, int count) {
    XmlNode* first = (body && length > 0) ? ParseXml(body, start, length) : nullptr;
    if (first == nullptr || BuildXmlTree(first) != 0) {
        FreeXmlNodeList(first);
        WfaDeviceSendFault(session, 501, "Invalid XML");
        return false;
    }
    for (XmlNode* top = first; top; top = top->next) {
        if (top->parent != nullptr || top->startTag == 0 ||
            !Is(top->name, top->nameLength, "Envelope"))
            continue;
        ForEachChild(top, "Body", [&](XmlNode* bodyNode) {
            ForEachChild(bodyNode, action, [&](XmlNode* actionNode) {
                for (int i = 0; i < count; ++i) {
                    ForEachChild(actionNode, args[i].name, [&](XmlNode* arg) {
                        char* content = nullptr;
                        const int32_t n = arg->emptyTag ? 0 : FindInnerXml(arg, &content);
                        args[i].content = n > 0 ? content : nullptr;
                        args[i].length = n > 0 ? n : 0;
                        args[i].found = true;
                    });
                }
            });
        });
    }
    FreeXmlNodeList(first);
    for (int i = 0; i < count; ++i) {
        if (!args[i].found) {
            WfaDeviceSendFault(session, 402, "Illegal value");
            return false;
        }
    }
    return true;
}

struct CDecoded {
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    explicit CDecoded(const SArgument& a) {
        if (a.content != nullptr && a.length > 0)
            length = Base64Decode(a.content, a.length, &bytes);
        if (bytes == nullptr) length = 0;
    }
    ~CDecoded() { std::free(bytes); }
    CDecoded(const CDecoded&) = delete;
    CDecoded& operator=(const CDecoded&) = delete;
};

// The actions whose in-argument is a WSC message: an empty one is no message to hand on.
bool CarriesMessage(WfaActionIndex action) {
    return action == kWfaPutMessage || action == kWfaPutWLANResponse ||
           action == kWfaSetSelectedRegistrar;
}

}  // namespace

// ---- Creation and destruction ----

WfaDeviceStack* WfaDeviceCreate(EventLoop* loop, const char* friendlyName, const char* udn,
                                const char* serial, int32_t notifyCycle, uint16_t port) {
    if (loop == nullptr) return nullptr;
    WfaDeviceStack* d = static_cast<WfaDeviceStack*>(std::calloc(1, sizeof(WfaDeviceStack)));
    if (d == nullptr) return nullptr;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    d->hooks = {WfaDevicePreSelect, nullptr, WfaDeviceDestroy};
    d->loop = loop;
    if (udn != nullptr) {
        std::string text = std::string("uuid:") + udn;
        d->udnText = strdup(text.c_str());
        d->udn = d->udnText + 5;
    }
    if (serial != nullptr) d->serial = strdup(serial);
    sem_init(&d->lock, 0, 1);

    d->monitor = CreateTimerMonitor(loop);
    d->server = CreateHttpServer(loop, kWfaHttpSessions, port, WfaDeviceSessionStart, d);
    d->httpPort = HttpServerGetPort(d->server);
    // Made before the device joins the loop, so that the loop's end destroys it first and its
    // last NOTIFY completions still find the device.
    d->client = CreateHttpClient(kWfaHttpClientSockets, loop);
    AddToEventLoop(loop, d);
    WfaDeviceSsdpInit(d, loop, notifyCycle);

    char* templ = DecompressText(kWfaDescriptionTemplate, kWfaDescriptionTemplate_LENGTH,
                                 kWfaDescriptionTemplate_EXPANDED_LENGTH);
    if (templ != nullptr) {
        const char* fills[3] = {friendlyName ? friendlyName : "", d->serial ? d->serial : "",
                                d->udn ? d->udn : ""};
        std::string text;
        text.reserve(static_cast<size_t>(kWfaDescriptionTemplate_EXPANDED_LENGTH) + 256);
        int next = 0;
        for (const char* p = templ; *p; ++p) {
            if (p[0] == '%' && p[1] == 's' && next < 3) {
                text += fills[next++];
                ++p;
            } else {
                text += *p;
            }
        }
        std::free(templ);
        d->description = strdup(text.c_str());
        d->descriptionLength = static_cast<int32_t>(text.size());
    }
    return d;
}

void WfaDeviceDestroy(void* object) {
    WfaDeviceStack* d = static_cast<WfaDeviceStack*>(object);
    WfaDeviceSendByebye(d);
    WfaDeviceFreeSubscribers(d);
    sem_destroy(&d->lock);
    std::free(d->staStatus);
    std::free(d->apStatus);
    std::free(d->wlanEvent);
    std::free(d->addresses);
    std::free(d->masks);
    std::free(d->ssdpSockets);
    std::free(d->udnText);
    std::free(d->serial);
    std::free(d->description);
    std::free(d->seriesTimer);
}

HttpServer* WfaDeviceGetHttpServer(WfaDeviceStack* device) {
    return device ? device->server : nullptr;
}

void WfaDeviceAddressListChanged(WfaDeviceStack* device) {
    if (device == nullptr) return;
    device->addressListChanged = 1;
    WakeEventLoop(device->loop);
}

// ---- HTTP ----

void WfaDeviceSessionStart(HttpSession* session, void* device) {
    session->OnReceive = WfaDeviceSessionReceive;
    session->user = device;
}

namespace {

// The session's owner mark: the first incomplete request was examined for "Expect"; the
// connection was refused and closes.
const int kMarkExpectSeen = 1;
const int kMarkRefused = 2;

// A request whose body is past the device's limit is refused, and the connection closed, as
// soon as the limit shows: in its Content-Length or in what has arrived.
bool BodyTooLarge(HttpPacket* request, int32_t length) {
    if (length > kWfaMaxRequestBodyBytes) return true;
    const char* declared = request ? GetPacketHeader(request, "Content-Length", 14) : nullptr;
    if (declared == nullptr) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(declared, &end, 10);
    return end != declared && n > static_cast<unsigned long>(kWfaMaxRequestBodyBytes);
}

}  // namespace

void WfaDeviceSessionReceive(HttpSession* session, int code, HttpPacket* request, char* body,
                             int32_t* consumed, int32_t length, int done) {
    if (session->ownerMark & kMarkRefused) {
        *consumed = length;  // the connection is closing; nothing more is read from it
        return;
    }
    if (code == 0 && BodyTooLarge(request, length)) {
        static char kTooLarge[] =
            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        *consumed = length;
        session->ownerMark |= kMarkRefused | kMarkExpectSeen;
        session->closeAfterResponse = 1;
        HttpSessionSendRaw(session, kTooLarge, static_cast<int32_t>(sizeof kTooLarge - 1),
                           kBufferStatic, 1);
        HttpSessionDisconnect(session);
        return;
    }
    if (!done) {
        // The body stays unconsumed and is offered whole once complete.
        if (request == nullptr || (session->ownerMark & kMarkExpectSeen)) return;
        session->ownerMark |= kMarkExpectSeen;
        const char* expect = GetPacketHeader(request, "Expect", 6);
        if (expect == nullptr) return;
        if (IsNoCase(expect, static_cast<int32_t>(std::strlen(expect)), "100-Continue")) {
            static char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            HttpSessionSendRaw(session, kContinue, static_cast<int32_t>(sizeof kContinue - 1),
                               kBufferStatic, 0);
            return;
        }
        static char kFailed[] = "HTTP/1.1 417 Expectation Failed\r\n\r\n";
        HttpSessionSendRaw(session, kFailed, static_cast<int32_t>(sizeof kFailed - 1),
                           kBufferStatic, 1);
        HttpSessionDisconnect(session);
        return;
    }
    if (code != 0 || request == nullptr) return;
    WfaDeviceDispatchRequest(session, request, body, *consumed, length);
    *consumed = length;
}

void WfaDeviceDispatchRequest(HttpSession* session, HttpPacket* request, char* body, int32_t start,
                              int32_t length) {
    WfaDeviceStack* device = static_cast<WfaDeviceStack*>(session->user);
    const char* method = request->method;
    const int32_t methodLength = request->methodLength;
    const bool head = Is(method, methodLength, "HEAD");
    if (head || Is(method, methodLength, "GET")) {
        const bool root = Is(request->path, request->pathLength, "/");
        const bool scpd = Is(request->path, request->pathLength, kScpdPath);
        if (root || (head && scpd)) {
            SendDescription(session, device, !head);
        } else if (scpd) {
            char* text = DecompressText(kWfaScpdResponse, kWfaScpdResponse_LENGTH,
                                        kWfaScpdResponse_EXPANDED_LENGTH);
            if (text == nullptr) {
                SendStatus(session, 404, "File Not Found");
                return;
            }
            HttpSessionSendRaw(session, text, kWfaScpdResponse_EXPANDED_LENGTH, kBufferKitFrees, 1);
        } else {
            SendStatus(session, 404, "File Not Found");
        }
        return;
    }
    if (Is(method, methodLength, "POST")) {
        if (WfaDeviceDispatchControl(session, request, body, start, length) == 1)
            WfaDeviceSendFault(session, 401, "Invalid Action");
        return;
    }
    if (Is(method, methodLength, "SUBSCRIBE")) {
        WfaDeviceReadSubscribe(request, session);
        return;
    }
    if (Is(method, methodLength, "UNSUBSCRIBE")) {
        WfaDeviceUnsubscribe(request, session);
        return;
    }
    SendStatus(session, 400, "Bad Request");
}

namespace {

typedef void (*WfaReader)(char* body, int32_t start, int32_t length, HttpSession* session);

struct SAction {
    WfaActionIndex action;
    WfaReader reader;  // null: the handler is called directly
    WfaSessionHandler WfaDeviceActionHandlerTable::*direct;
};

const SAction kActions[] = {
    {kWfaDelAPSettings, WfaDeviceReadDelAPSettings, nullptr},
    {kWfaDelSTASettings, WfaDeviceReadDelSTASettings, nullptr},
    {kWfaGetAPSettings, WfaDeviceReadGetAPSettings, nullptr},
    {kWfaGetDeviceInfo, nullptr, &WfaDeviceActionHandlerTable::GetDeviceInfo},
    {kWfaGetSTASettings, WfaDeviceReadGetSTASettings, nullptr},
    {kWfaPutMessage, WfaDeviceReadPutMessage, nullptr},
    {kWfaPutWLANResponse, WfaDeviceReadPutWLANResponse, nullptr},
    {kWfaRebootAP, WfaDeviceReadRebootAP, nullptr},
    {kWfaRebootSTA, WfaDeviceReadRebootSTA, nullptr},
    {kWfaResetAP, WfaDeviceReadResetAP, nullptr},
    {kWfaResetSTA, WfaDeviceReadResetSTA, nullptr},
    {kWfaSetAPSettings, WfaDeviceReadSetAPSettings, nullptr},
    {kWfaSetSelectedRegistrar, WfaDeviceReadSetSelectedRegistrar, nullptr},
    {kWfaSetSTASettings, nullptr, &WfaDeviceActionHandlerTable::SetSTASettings},
};

}  // namespace

int WfaDeviceDispatchControl(HttpSession* session, HttpPacket* request, char* body, int32_t start,
                             int32_t length) {
    const char* action = nullptr;
    int32_t actionLength = 0;
    for (HttpHeader* h = request->firstHeader; h; h = h->next) {
        if (!IsNoCase(h->name, h->nameLength, "SOAPACTION") || h->value == nullptr) continue;
        TokenList* pieces = SplitString(h->value, 0, h->valueLength, "#", 1);
        if (pieces == nullptr) continue;
        TokenListItem* last = pieces->last;
        // The closing quote goes, whatever the last character is.
        if (last != nullptr && last->length > 0) {
            action = last->data;
            actionLength = last->length - 1;
        } else {
            action = nullptr;
            actionLength = 0;
        }
        FreeTokenList(pieces);
    }
    if (!Is(request->path, request->pathLength, kControlPath)) return 1;
    if (action == nullptr) return 1;
    for (const SAction& a : kActions) {
        if (!Is(action, actionLength, kWfaActions[a.action].name)) continue;
        if (a.reader != nullptr) {
            a.reader(body, start, length, session);
            return 0;
        }
        WfaSessionHandler handler = WfaDeviceActionHandlers.*(a.direct);
        if (handler == nullptr)
            WfaDeviceSendFault(session, 501, "No Function Handler");
        else
            handler(session);
        return 0;
    }
    return 1;
}

// ---- Readers ----

void WfaDeviceReadArgument(char* body, int32_t start, int32_t length, HttpSession* session,
                           WfaActionIndex action, WfaArgHandler handler) {
    SArgument arg = {WfaFirstInArgument(action), nullptr, 0, false};
    if (!ReadArguments(body, start, length, session, kWfaActions[action].name, &arg, 1)) return;
    CDecoded decoded(arg);
    if (CarriesMessage(action) && decoded.length <= 0) {
        WfaDeviceSendFault(session, 402, "Illegal value");
        return;
    }
    if (handler == nullptr) {
        WfaDeviceSendFault(session, 501, "No Function Handler");
        return;
    }
    handler(session, decoded.bytes, decoded.length);
}

void WfaDeviceReadPutWLANResponse(char* body, int32_t start, int32_t length, HttpSession* session) {
    const WfaAction& action = kWfaActions[kWfaPutWLANResponse];
    SArgument args[3] = {{action.arguments[0].name, nullptr, 0, false},
                         {action.arguments[1].name, nullptr, 0, false},
                         {action.arguments[2].name, nullptr, 0, false}};
    if (!ReadArguments(body, start, length, session, action.name, args, 3)) return;
    CDecoded decoded(args[0]);
    if (decoded.length <= 0) {
        WfaDeviceSendFault(session, 402, "Illegal value");
        return;
    }
    uint32_t type = 0;
    if (args[1].content == nullptr ||
        ParseUnsignedLong(args[1].content, args[1].length, &type) != 0) {
        WfaDeviceSendFault(session, 402, "Illegal value");
        return;
    }
    static char empty[1] = {0};
    char* mac = empty;
    if (args[2].content != nullptr) {
        // The byte behind the content is the "<" of the end tag, inside the body.
        mac = args[2].content;
        mac[args[2].length] = '\0';
        XmlUnescapeInPlace(mac);
    }
    WfaWlanResponseHandler handler = WfaDeviceActionHandlers.PutWLANResponse;
    if (handler == nullptr) {
        WfaDeviceSendFault(session, 501, "No Function Handler");
        return;
    }
    handler(session, decoded.bytes, decoded.length, static_cast<uint8_t>(type & 0xFF), mac);
}

// ---- Answers ----

void WfaDeviceSendFault(HttpSession* session, int errorCode, const char* description) {
    int32_t bodyLength = 0;
    char* body = WfaFormat(
        &bodyLength,
        "<s:Envelope\r\n xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
        "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
        "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>%d</errorCode><errorDescription>%s"
        "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>",
        errorCode, description);
    int32_t headerLength = 0;
    char* header =
        WfaFormat(&headerLength, "HTTP/1.1 500 Internal\r\nContent-Length: %d\r\n\r\n", bodyLength);
    const int r = HttpSessionSendRaw(session, header, headerLength, kBufferKitFrees, 0);
    if (r < 0) {
        std::free(body);
        return;
    }
    HttpSessionSendRaw(session, body, bodyLength, kBufferKitFrees, 1);
}

void WfaDeviceSendResponse(HttpSession* session, const char* serviceType, const char* action,
                           const char* outArgumentXml) {
    int32_t length = 0;
    char* body =
        WfaFormat(&length,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                  "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:%sResponse "
                  "xmlns:u=\"%s\">%s</u:%sResponse></s:Body></s:Envelope>",
                  action, serviceType, outArgumentXml, action);
    const int r = HttpSessionStreamHeader(session, 200, "OK", g_responseHeaders, kBufferStatic);
    if (r == kHttpSendClosing || r == kHttpSendClosed || r == kHttpSendNoSession) {
        std::free(body);
        return;
    }
    HttpSessionStreamBody(session, body, length, kBufferKitFrees, 1);
}

void WfaDeviceRespond(HttpSession* session, WfaActionIndex action, const unsigned char* bytes,
                      int32_t length) {
    const char* element = WfaOutArgument(action);
    if (element == nullptr) {
        WfaDeviceSendResponse(session, kWfaServiceType, kWfaActions[action].name, "");
        return;
    }
    char* text = nullptr;
    if (bytes != nullptr && length > 0) Base64Encode(bytes, length, &text);
    const std::string xml =
        std::string("<") + element + ">" + (text ? text : "") + "</" + element + ">";
    std::free(text);
    WfaDeviceSendResponse(session, kWfaServiceType, kWfaActions[action].name, xml.c_str());
}

// ---- Default handlers ----

void WfaDeviceRespondSample(HttpSession* session, WfaActionIndex action) {
    WfaDeviceRespond(session, action, reinterpret_cast<const unsigned char*>(kSampleBinary),
                     kSampleBinaryLength);
}

void WfaDeviceUseDefaultHandlers() {
    WfaDeviceActionHandlers.DelAPSettings = WfaDeviceDefaultDelAPSettings;
    WfaDeviceActionHandlers.DelSTASettings = WfaDeviceDefaultDelSTASettings;
    WfaDeviceActionHandlers.GetAPSettings = WfaDeviceDefaultGetAPSettings;
    WfaDeviceActionHandlers.GetSTASettings = WfaDeviceDefaultGetSTASettings;
    WfaDeviceActionHandlers.RebootAP = WfaDeviceDefaultRebootAP;
    WfaDeviceActionHandlers.RebootSTA = WfaDeviceDefaultRebootSTA;
    WfaDeviceActionHandlers.ResetAP = WfaDeviceDefaultResetAP;
    WfaDeviceActionHandlers.ResetSTA = WfaDeviceDefaultResetSTA;
    WfaDeviceActionHandlers.SetAPSettings = WfaDeviceDefaultSetAPSettings;
    WfaDeviceActionHandlers.SetSTASettings = WfaDeviceDefaultSetSTASettings;
}

void WfaDeviceHoldSession(HttpSession* session) {
    HttpSessionAddRef(session);
}

void WfaDeviceReleaseSession(HttpSession* session) {
    HttpSessionRelease(session);
}
