// GENA subscriptions of the control point, and the event notifications it receives.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Durations.h"
#include "upnp/controlpoint/WfaControlPoint.h"
#include "upnp/controlpoint/WfaCpInternal.h"
#include "upnp/kit/Codecs.h"
#include "upnp/kit/Strings.h"

WfaCpEventHandlerTable WfaCpEventHandlers = {nullptr, nullptr, nullptr};

namespace {

using wfacp::FirstChild;
using wfacp::Len;
using wfacp::NameIs;

char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
char kExpectationFailed[] = "HTTP/1.1 417 Expectation Failed\r\n\r\n";

WfaControlPoint* ControlPointOf(WfaCpService* service) {
    return WfaCpRoot(service->device)->controlPoint;
}

bool HeaderIs(const HttpHeader* h, const char* name) {
    const int32_t n = Len(name);
    return h->nameLength == n && strncasecmp(h->name, name, static_cast<size_t>(n)) == 0;
}

void AddHeader(HttpPacket* packet, const char* name, const std::string& value, bool* ok) {
    if (AddPacketHeader(packet, name, Len(name), value.data(),
                        static_cast<int32_t>(value.size())) != 0)
        *ok = false;
}

// SUBSCRIBE or UNSUBSCRIBE for the service's event URL; null when it cannot be built.
HttpPacket* BuildEventRequest(WfaCpService* service, const char* method, bool renew,
                              struct sockaddr_in* server) {
    char host[16];
    char* path = nullptr;
    if (!wfacp::SplitHttpUrl(service->eventSubURL, server, &path, host, sizeof host))
        return nullptr;
    HttpPacket* packet = CreateEmptyPacket();
    bool ok = SetPacketDirective(packet, method, Len(method), path, Len(path)) == 0 &&
              SetPacketVersion(packet, "1.1", 3) == 0;
    const std::string hostText = std::string(host) + ":" + std::to_string(ntohs(server->sin_port));
    const std::string timeout = "Second-" + std::to_string(kWfaCpSubscribeSeconds);
    AddHeader(packet, "HOST", hostText, &ok);
    if (std::strcmp(method, "UNSUBSCRIBE") == 0) {
        AddHeader(packet, "User-Agent", kWfaCpProduct, &ok);
        AddHeader(packet, "SID", service->SID ? service->SID : "", &ok);
    } else if (renew) {
        AddHeader(packet, "SID", service->SID ? service->SID : "", &ok);
        AddHeader(packet, "TIMEOUT", timeout, &ok);
        AddHeader(packet, "User-Agent", kWfaCpProduct, &ok);
    } else {
        WfaCpDevice* device = service->device;
        const std::string callback = std::string("<http://") + device->interfaceAddress + ":" +
                                     std::to_string(WfaCpEventPort(ControlPointOf(service))) +
                                     path + ">";
        AddHeader(packet, "NT", "upnp:event", &ok);
        AddHeader(packet, "TIMEOUT", timeout, &ok);
        AddHeader(packet, "User-Agent", kWfaCpProduct, &ok);
        AddHeader(packet, "CALLBACK", callback, &ok);
    }
    std::free(path);
    if (!ok) {
        DestroyPacket(packet);
        return nullptr;
    }
    return packet;
}

void OnSubscribeResponse(HttpStream*, int, HttpPacket* packet, char*, int32_t*, int32_t, int done,
                         void* user1, void* user2, int*) {
    if (!done) return;
    WfaCpService* service = static_cast<WfaCpService*>(user1);
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(user2);
    WfaCpDevice* root = WfaCpRoot(service->device);
    if (packet != nullptr && packet->statusCode == 200 && !root->removed) {
        bool renewalSet = false;
        for (HttpHeader* h = packet->firstHeader; h; h = h->next) {
            if (HeaderIs(h, "SID")) {
                if (service->SID != nullptr || h->valueLength <= 0 ||
                    h->valueLength > kWfaCpMaxSidLength)
                    continue;
                service->SID = wfacp::CopyText(h->value, h->valueLength);
                DictionaryLock(cp->sidTable);
                DictionaryPut(cp->sidTable, service->SID, h->valueLength, service);
                DictionaryUnlock(cp->sidTable);
            } else if (HeaderIs(h, "TIMEOUT") && !renewalSet) {
                // "Second-N"; anything else (as "Second-infinite") renews as if we got what
                // we asked for, and never faster than the floor.
                const char* dash = static_cast<const char*>(
                    memrchr(h->value, '-', static_cast<size_t>(h->valueLength)));
                const char* digits = dash ? dash + 1 : h->value;
                const int32_t n = static_cast<int32_t>(h->value + h->valueLength - digits);
                int32_t seconds = 0;
                if (ParseLong(digits, n, &seconds) != 0 || seconds <= 0)
                    seconds = kWfaCpSubscribeSeconds;
                int64_t delay =
                    static_cast<int64_t>(seconds / 2) * DurationTimerMs(Duration::UpnpCpSecond);
                const int32_t floor = DurationTimerMs(Duration::CpMinRenewal);
                if (delay < floor) delay = floor;
                if (delay > 0x3fffffff) delay = 0x3fffffff;
                WfaCpAddRef(service->device);
                ++root->renewalReferences;
                AddTimer(cp->timers, service, static_cast<int32_t>(delay), WfaCpRenewSubscription,
                         nullptr);
                renewalSet = true;
            }
        }
    }
    WfaCpRelease(service->device);
}

void IgnoreResponse(HttpStream*, int, HttpPacket*, char*, int32_t*, int32_t, int done, void* user1,
                    void*, int*) {
    if (!done) return;
    WfaCpRelease(static_cast<WfaCpService*>(user1)->device);
}

// A new subscription or its end; a device reference travels with the request.
void SendEventRequest(WfaCpService* service, const char* method, HttpResponseCallback reader) {
    WfaControlPoint* cp = ControlPointOf(service);
    struct sockaddr_in server;
    HttpPacket* request = BuildEventRequest(service, method, false, &server);
    if (request == nullptr) return;
    WfaCpAddRef(service->device);
    HttpClientRequestPacket(cp->client, &server, request, reader, service, cp);
}

void SendAnswer(HttpSession* session, int status, const char* text) {
    HttpPacket* answer = CreateEmptyPacket();
    SetPacketVersion(answer, "1.1", 3);
    SetPacketStatus(answer, status, text, Len(text));
    AddPacketHeader(answer, "Server", 6, kWfaCpProduct, Len(kWfaCpProduct));
    AddPacketHeader(answer, "Content-Length", 14, "0", 1);
    HttpSessionSendPacket(session, answer);
}

uint8_t ReadStatus(XmlNode* node, uint8_t last) {
    char* start = nullptr;
    const int32_t n = wfacp::InnerText(node, &start);
    uint32_t value = 0;
    if (start != nullptr && ParseUnsignedLong(start, n, &value) == 0)
        return static_cast<uint8_t>(value & 0xff);
    return last;
}

}  // namespace

uint16_t WfaCpEventPort(WfaControlPoint* cp) {
    return HttpServerGetPort(cp->eventServer);
}

void WfaCpSubscribe(WfaCpService* service) {
    if (service == nullptr) return;
    SendEventRequest(service, "SUBSCRIBE", OnSubscribeResponse);
}

void WfaCpRenewSubscription(void* data) {
    WfaCpService* service = static_cast<WfaCpService*>(data);
    WfaControlPoint* cp = ControlPointOf(service);
    WfaCpDevice* root = WfaCpRoot(service->device);
    // The timer's reference now travels with the request.
    --root->renewalReferences;
    struct sockaddr_in server;
    // An answer that carried no SID left nothing to renew: a renewal with an empty SID is
    // refused, and the subscription would lapse. Subscribe anew instead.
    HttpPacket* request = BuildEventRequest(service, "SUBSCRIBE", service->SID != nullptr, &server);
    if (request == nullptr) {
        WfaCpRelease(service->device);
        return;
    }
    HttpClientRequestPacket(cp->client, &server, request, OnSubscribeResponse, service, cp);
}

void WfaCpUnsubscribe(WfaCpService* service) {
    if (service == nullptr || service->SID == nullptr) return;
    SendEventRequest(service, "UNSUBSCRIBE", IgnoreResponse);
}

void WfaCpEventSessionStart(HttpSession* session, void* cp) {
    session->OnReceive = WfaCpReceiveEvent;
    session->user = cp;
}

void WfaCpReceiveEvent(HttpSession* session, int code, HttpPacket* header, char* body, int32_t*,
                       int32_t length, int done) {
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(session->user);
    if (header == nullptr || code != 0) return;  // the server answers what it cannot read
    char* expect = GetPacketHeader(header, "Expect", 6);
    if (!done) {
        // Before any body byte came: the sender waits for our word to send it.
        if (expect != nullptr && length == 0) {
            if (strcasecmp(expect, "100-Continue") == 0) {
                HttpSessionSendRaw(session, kContinue, Len(kContinue), kBufferStatic, 0);
            } else {
                HttpSessionSendRaw(session, kExpectationFailed, Len(kExpectationFailed),
                                   kBufferStatic, 1);
                HttpSessionDisconnect(session);
            }
        }
        return;
    }
    if (expect != nullptr && strcasecmp(expect, "100-Continue") != 0) {
        HttpSessionSendRaw(session, kExpectationFailed, Len(kExpectationFailed), kBufferStatic, 1);
        HttpSessionDisconnect(session);
        return;
    }
    const char* sid = nullptr;
    int32_t sidLength = 0;
    for (HttpHeader* h = header->firstHeader; h; h = h->next) {
        if (HeaderIs(h, "SID")) {
            sid = h->value;
            sidLength = h->valueLength;
            break;
        }
    }
    WfaCpService* service = nullptr;
    if (sid != nullptr) {
        DictionaryLock(cp->sidTable);
        service = static_cast<WfaCpService*>(DictionaryGet(cp->sidTable, sid, sidLength));
        DictionaryUnlock(cp->sidTable);
    }
    // Only the device that the subscription went to may speak for it.
    if (service != nullptr && session->connection != nullptr &&
        StreamSocketGetRemoteAddress(session->connection) !=
            WfaCpRoot(service->device)->hostAddress)
        service = nullptr;
    if (service == nullptr) {
        SendAnswer(session, 412, "Failed");
        return;
    }
    SendAnswer(session, 200, "OK");
    const int32_t prefix = Len(kWfaServiceTypePrefix);
    if (Len(service->serviceType) > prefix &&
        std::strncmp(service->serviceType, kWfaServiceTypePrefix, static_cast<size_t>(prefix)) == 0)
        WfaCpParseEvent(body, length, service);
}

void WfaCpParseEvent(char* body, int32_t length, WfaCpService* service) {
    if (body == nullptr || length <= 0) return;
    XmlNode* first = ParseXml(body, 0, length);
    BuildXmlTree(first);  // parsed as far as it goes
    uint8_t staStatus = 0;
    uint8_t apStatus = 0;
    for (XmlNode* top = wfacp::TopElement(first); top; top = top->nextSibling) {
        if (!NameIs(top, "propertyset")) continue;
        for (XmlNode* property = FirstChild(top); property; property = property->nextSibling) {
            if (!NameIs(property, "property")) continue;
            for (XmlNode* v = FirstChild(property); v; v = v->nextSibling) {
                if (NameIs(v, "STAStatus")) {
                    staStatus = ReadStatus(v, staStatus);
                    if (WfaCpEventHandlers.STAStatus)
                        WfaCpEventHandlers.STAStatus(service, staStatus);
                } else if (NameIs(v, "APStatus")) {
                    apStatus = ReadStatus(v, apStatus);
                    if (WfaCpEventHandlers.APStatus) WfaCpEventHandlers.APStatus(service, apStatus);
                } else if (NameIs(v, "WLANEvent")) {
                    char* start = nullptr;
                    const int32_t n = wfacp::InnerText(v, &start);
                    unsigned char* bytes = nullptr;
                    const int count = start ? Base64Decode(start, n, &bytes) : 0;
                    if (WfaCpEventHandlers.WLANEvent)
                        WfaCpEventHandlers.WLANEvent(service, bytes, count);
                    std::free(bytes);
                }
            }
        }
    }
    FreeXmlNodeList(first);
}
