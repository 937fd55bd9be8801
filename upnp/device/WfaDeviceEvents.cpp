// SSDP advertisement and GENA eventing of the WFADevice device.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aplock/ApLock.h"
#include "common/Durations.h"
#include "common/Locks.h"
#include "common/OsLayer.h"
#include "upnp/common/WfaNames.h"
#include "upnp/device/WfaDevice.h"
#include "upnp/device/WfaDeviceText.h"
#include "upnp/kit/Codecs.h"
#include "upnp/kit/Strings.h"

namespace {

const char kSsdpGroup[] = "239.255.255.250";
const uint16_t kSsdpPort = 1900;
const int kSsdpTtl = 4;
const char kEventPath[] = "/WFAWLANConfig/event";

std::atomic<uint64_t (*)()> g_testClock{nullptr};

uint64_t NowMs() {
    uint64_t (*clock)() = g_testClock.load();
    return clock ? clock() : OsMonotonicMs();
}

uint32_t GroupAddress() {
    return inet_addr(kSsdpGroup);
}

int32_t Jitter(int32_t range) {
    return range > 0 ? (std::rand() % 65536) % range : 0;
}

std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = "";
    struct in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

struct WfaNoticeTimer {
    WfaDeviceStack* device;
    int number;  // 0 a series, 1 to 4 one notice kind
};

struct WfaSearchAnswer {
    char* target;
    int32_t targetLength;
    WfaDeviceStack* device;
    uint32_t address;  // network order
    uint16_t port;
    uint32_t local;  // the address of the interface on the searcher's link
};

// NT of a notice kind in two pieces, and the USN's suffix after "uuid:" + UDN.
struct SNotice {
    const char* nt1;
    const char* nt2;
    std::string usnSuffix;
};

SNotice NoticeOf(WfaDeviceStack* d, int kind) {
    const char* udn = d->udn ? d->udn : "";
    switch (kind) {
        case 1:
            return {"upnp:rootdevice", "", "::upnp:rootdevice"};
        case 2:
            return {"uuid:", udn, ""};
        case 3:
            return {kWfaDeviceType, "", std::string("::") + kWfaDeviceType};
        default:
            return {kWfaServiceType, "", std::string("::") + kWfaServiceType};
    }
}

// The network mask of each listed address, so that a searcher's link can be told; an address
// whose mask cannot be found counts as a link of its own (mask of all ones).
void ListMasks(WfaDeviceStack* d) {
    std::free(d->masks);
    d->masks = nullptr;
    if (d->addressCount <= 0) return;
    d->masks =
        static_cast<uint32_t*>(std::calloc(static_cast<size_t>(d->addressCount), sizeof(uint32_t)));
    if (d->masks == nullptr) return;
    for (int32_t i = 0; i < d->addressCount; ++i) d->masks[i] = 0xFFFFFFFFu;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr ||
            a->ifa_addr->sa_family != AF_INET)
            continue;
        // Copied out: the board's compiler cannot see that sockaddr is aligned for sockaddr_in.
        struct sockaddr_in in = {}, netmask = {};
        memcpy(&in, a->ifa_addr, sizeof in);
        memcpy(&netmask, a->ifa_netmask, sizeof netmask);
        const uint32_t address = in.sin_addr.s_addr;
        const uint32_t mask = netmask.sin_addr.s_addr;
        for (int32_t i = 0; i < d->addressCount; ++i)
            if (d->addresses[i] == address) d->masks[i] = mask;
    }
    freeifaddrs(list);
}

// The interface whose link the sender is on, or -1: searchers elsewhere get no answer.
int32_t InterfaceOfSender(const WfaDeviceStack* d, uint32_t sender) {
    if (d->masks == nullptr) return -1;
    for (int32_t i = 0; i < d->addressCount; ++i)
        if (((sender ^ d->addresses[i]) & d->masks[i]) == 0) return i;
    return -1;
}

void OpenInterfaceSockets(WfaDeviceStack* d) {
    d->ssdpSockets = nullptr;
    if (d->addressCount <= 0) return;
    d->ssdpSockets = static_cast<StreamSocket**>(
        std::calloc(static_cast<size_t>(d->addressCount), sizeof(StreamSocket*)));
    const uint32_t group = GroupAddress();
    for (int32_t i = 0; i < d->addressCount; ++i) {
        StreamSocket* s = CreateUdpSocket(d->loop, kWfaSsdpBufferSize, d->addresses[i], kSsdpPort,
                                          kSsdpPort, 1, nullptr, nullptr, nullptr);
        d->ssdpSockets[i] = s;
        if (s != nullptr) {
            SetMulticastMembership(s, d->addresses[i], group);
            SetMulticastTtl(s, kSsdpTtl);
        }
        if (d->ssdpListen != nullptr) SetMulticastMembership(d->ssdpListen, d->addresses[i], group);
    }
}

void SendAlive(WfaDeviceStack* d, int kind) {
    const SNotice n = NoticeOf(d, kind);
    for (int32_t i = 0; i < d->addressCount; ++i) {
        StreamSocket* s = d->ssdpSockets ? d->ssdpSockets[i] : nullptr;
        if (s == nullptr) continue;
        SetMulticastInterface(s, d->addresses[i]);
        int32_t length = 0;
        char* text =
            WfaFormat(&length,
                      "NOTIFY * HTTP/1.1\r\nLOCATION: http://%s:%d/\r\nHOST: "
                      "239.255.255.250:1900\r\nSERVER: %s" WFA_DEVICE_SERVER_AFTER_SYSTEM
                      "\r\nNTS: ssdp:alive\r\nUSN: "
                      "uuid:%s%s\r\nCACHE-CONTROL: max-age=%d\r\nNT: %s%s\r\n\r\n",
                      AddressText(d->addresses[i]).c_str(), d->httpPort, "POSIX",
                      d->udn ? d->udn : "", n.usnSuffix.c_str(), d->notifyCycle, n.nt1, n.nt2);
        if (text) StreamSocketSend(s, text, length, GroupAddress(), kSsdpPort, kBufferKitFrees);
    }
}

void FreeRecord(void* record) {
    std::free(record);
}

void AddNotice(WfaDeviceStack* d, int number, int32_t delayMs) {
    WfaNoticeTimer* t = static_cast<WfaNoticeTimer*>(std::calloc(1, sizeof(WfaNoticeTimer)));
    if (t == nullptr) return;
    t->device = d;
    t->number = number;
    AddTimer(d->monitor, t, delayMs, WfaDeviceNotifyTimer, FreeRecord);
}

void FreeAnswer(void* record) {
    WfaSearchAnswer* a = static_cast<WfaSearchAnswer*>(record);
    std::free(a->target);
    std::free(a);
}

bool StartsWith(const char* text, int32_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= 0 && static_cast<size_t>(length) >= n && std::memcmp(text, prefix, n) == 0;
}

constexpr auto Is = WfaTextIs;

// ---- Subscribers (device lock held) ----

void FreeSubscriber(WfaSubscriber* s) {
    std::free(s->sid);
    std::free(s->path);
    std::free(s);
}

void ReleaseSubscriber(WfaSubscriber* s) {
    if (--s->references <= 0) FreeSubscriber(s);
}

void Unlink(WfaDeviceStack* d, WfaSubscriber* s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        d->subscribers = s->next;
    if (s->next) s->next->prev = s->prev;
    s->next = s->prev = nullptr;
    // Off the list for good: no further event, and a late NOTIFY failure unlinks nothing.
    s->dead = 1;
    --d->subscriberCount;
}

bool Expired(const WfaSubscriber* s, uint64_t now) {
    return s->expiryMs < now;
}

void SendText(HttpSession* session, const char* text) {
    HttpSessionSendRaw(session, const_cast<char*>(text), static_cast<int32_t>(std::strlen(text)),
                       kBufferCopy, 1);
}

void SendSubscriptionAnswer(HttpSession* session, const char* sid, long timeout) {
    int32_t n = 0;
    char* text = WfaFormat(&n,
                           "HTTP/1.1 200 OK\r\nSERVER: %s" WFA_DEVICE_SERVER_AFTER_SYSTEM
                           "\r\nSID: %s\r\nTIMEOUT: Second-%ld\r\nContent-Length: "
                           "0\r\n\r\n",
                           "POSIX", sid, timeout);
    HttpSessionSendRaw(session, text, n, kBufferKitFrees, 1);
}

void OnNotifySent(HttpStream*, int code, HttpPacket* packet, char*, int32_t* consumed,
                  int32_t count, int done, void* user1, void* user2, int*) {
    if (consumed) *consumed = count;
    if (!done) return;
    WfaSubscriber* s = static_cast<WfaSubscriber*>(user1);
    WfaDeviceStack* d = static_cast<WfaDeviceStack*>(user2);
    CSemLock lock(&d->lock);
    if (--s->references <= 0) {
        FreeSubscriber(s);
        return;
    }
    if (packet == nullptr && !s->dead) {
        // Not delivered: the subscriber is gone.
        s->dead = 1;
        Unlink(d, s);
        ReleaseSubscriber(s);
    }
}

// Lock held.
void Notify(WfaDeviceStack* d, WfaSubscriber* s, const char* body) {
    const std::string host = AddressText(s->address);
    const int32_t bodyLength = static_cast<int32_t>(std::strlen(body));
    int32_t n = 0;
    char* text =
        WfaFormat(&n,
                  "NOTIFY %s HTTP/1.1\r\nSERVER: %s" WFA_DEVICE_SERVER_AFTER_SYSTEM
                  "\r\nHOST: "
                  "%s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: "
                  "upnp:propchange\r\nSID: %s\r\nSEQ: %d\r\nContent-Length: %d\r\n\r\n<?xml "
                  "version=\"1.0\" encoding=\"utf-8\"?><e:propertyset "
                  "xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><%s></e:property></"
                  "e:propertyset>",
                  s->path, "POSIX", host.c_str(), s->port, s->sid, s->seq, bodyLength + 137, body);
    if (text == nullptr) return;
    s->seq = s->seq == INT32_MAX ? 1 : s->seq + 1;
    ++s->references;
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = s->address;
    to.sin_port = htons(s->port);
    // The client frees the text also when it refuses the request; then no completion comes.
    if (HttpClientRequest(d->client, &to, text, n, 0, nullptr, 0, 0, OnNotifySent, s, d) == nullptr)
        --s->references;
}

// Lock held.
void SendEventLocked(WfaDeviceStack* d, const char* body) {
    const uint64_t now = NowMs();
    for (WfaSubscriber* s = d->subscribers; s; s = s->next)
        if (!Expired(s, now)) Notify(d, s, body);
}

void SetValue(WfaDeviceStack* d, char** slot, const char* name, char* value) {
    if (d == nullptr || value == nullptr) {
        std::free(value);
        return;
    }
    char* body = WfaFormat(nullptr, "%s>%s</%s", name, value, name);
    CSemLock lock(&d->lock);
    std::free(*slot);
    *slot = value;
    if (body) SendEventLocked(d, body);
    std::free(body);
}

// Fills buffer with the 32 hexadecimal digits of a fresh SID; false when the generator fails.
bool MakeSid(std::string* sid) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    std::string digits;
    for (unsigned char b : random) {
        digits += kHex[b >> 4];
        digits += kHex[b & 0x0F];
    }
    *sid = "uuid:" + digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) +
           "-" + digits.substr(16, 4) + "-" + digits.substr(20, 12);
    return true;
}

// The callback URL "<http://a.b.c.d[:port][/path]>": false when it does not parse or names
// another host than the subscriber's own.
bool ParseCallback(const char* value, uint32_t peer, uint32_t* address, uint16_t* port,
                   std::string* path) {
    const char* scheme = std::strstr(value, "://");
    if (scheme == nullptr) return false;
    // Events go out as plain HTTP requests: no other scheme names anything this device speaks.
    const char* open = value[0] == '<' ? value + 1 : value;
    if (scheme - open != 4 || strncasecmp(open, "http", 4) != 0) return false;
    const size_t valueLength = std::strlen(value);
    if (valueLength == 0) return false;
    // The closing ">" goes.
    const char* end = value + valueLength - 1;
    const char* rest = scheme + 3;
    if (rest > end) return false;
    const char* slash =
        static_cast<const char*>(std::memchr(rest, '/', static_cast<size_t>(end - rest)));
    const char* hostEnd = slash ? slash : end;
    const char* colon =
        static_cast<const char*>(std::memchr(rest, ':', static_cast<size_t>(hostEnd - rest)));
    const std::string host(rest, static_cast<size_t>((colon ? colon : hostEnd) - rest));
    int32_t number = 80;
    if (colon != nullptr &&
        ParseLong(colon + 1, static_cast<int32_t>(hostEnd - colon - 1), &number) != 0)
        return false;
    if (number < 1 || number > 65535) return false;
    struct in_addr parsed;
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    // Events go only to the subscriber itself, never to a third host it names.
    if (peer == 0 || parsed.s_addr != peer) return false;
    *address = parsed.s_addr;
    *port = static_cast<uint16_t>(number);
    *path = slash ? std::string(slash, static_cast<size_t>(end - slash)) : std::string("/");
    return true;
}

void SendInitialEvent(WfaDeviceStack* d, WfaSubscriber* s) {
    char* body = WfaFormat(nullptr,
                           "STAStatus>%s</STAStatus></e:property><e:property><APStatus>%s</"
                           "APStatus></e:property><e:property><WLANEvent>%s</WLANEvent",
                           d->staStatus ? d->staStatus : "", d->apStatus ? d->apStatus : "",
                           d->wlanEvent ? d->wlanEvent : "");
    if (body) Notify(d, s, body);
    std::free(body);
}

void AddSubscriber(WfaDeviceStack* d, HttpSession* session, const char* callback, long timeout) {
    CSemLock lock(&d->lock);
    const uint64_t now = NowMs();
    for (WfaSubscriber* s = d->subscribers; s;) {
        WfaSubscriber* next = s->next;
        if (Expired(s, now)) {
            Unlink(d, s);
            ReleaseSubscriber(s);
        }
        s = next;
    }
    const uint32_t peer =
        session->connection ? StreamSocketGetRemoteAddress(session->connection) : 0;
    int32_t fromPeer = 0;
    for (WfaSubscriber* s = d->subscribers; s; s = s->next)
        if (s->address == peer) ++fromPeer;
    // One host may not take the slots that other registrars need.
    if (d->subscriberCount >= kWfaMaxSubscribers || fromPeer >= kWfaMaxSubscribersPerHost) {
        SendText(session, "HTTP/1.1 412 Too Many Subscribers\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    std::string path;
    if (callback == nullptr || !ParseCallback(callback, peer, &address, &port, &path)) {
        SendText(session, "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    std::string sid;
    if (!MakeSid(&sid)) {
        SendText(session, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    WfaSubscriber* s = static_cast<WfaSubscriber*>(std::calloc(1, sizeof(WfaSubscriber)));
    if (s == nullptr) return;
    s->sid = strdup(sid.c_str());
    s->sidLength = static_cast<int32_t>(sid.size());
    s->address = address;
    s->port = port;
    s->path = static_cast<char*>(std::malloc(static_cast<size_t>(UrlEscapedLength(path.c_str()))));
    s->pathLength = UrlEscape(s->path, path.c_str()) - 1;
    s->references = 1;
    s->expiryMs = now + static_cast<uint64_t>(timeout > 0 ? timeout : 0) * 1000u;
    s->next = d->subscribers;
    if (d->subscribers) d->subscribers->prev = s;
    d->subscribers = s;
    ++d->subscriberCount;
    g_externalRegistrarCount = d->subscriberCount;
    SendSubscriptionAnswer(session, s->sid, timeout);
    SendInitialEvent(d, s);
}

}  // namespace

void WfaDeviceSetTestClock(uint64_t (*nowMs)()) {
    g_testClock = nowMs;
}

// ---- SSDP ----

void WfaDeviceSsdpInit(WfaDeviceStack* d, EventLoop* loop, int32_t notifyCycle) {
    d->loop = loop;
    d->notifyCycle = notifyCycle;
    d->addressCount = GetLocalAddressList(&d->addresses);
    ListMasks(d);
    d->ssdpListen = CreateUdpSocket(loop, kWfaSsdpBufferSize, htonl(INADDR_ANY), kSsdpPort,
                                    kSsdpPort, 1, WfaDeviceSsdpReceive, nullptr, d);
    if (d->ssdpListen == nullptr) {
        // Another SSDP user holds the port: the device still serves HTTP; it answers no
        // searches, and announces itself only where an interface socket could be bound.
        std::printf("SSDPListenSocket bind\n");
        std::fflush(stdout);
    }
    OpenInterfaceSockets(d);
}

void WfaDevicePreSelect(void* object, fd_set*, fd_set*, fd_set*, int32_t*) {
    WfaDeviceStack* d = static_cast<WfaDeviceStack*>(object);
    if (!d->notificationStarted) {
        d->notificationStarted = 1;
        WfaDeviceSendByebye(d);
        WfaNoticeTimer* series =
            static_cast<WfaNoticeTimer*>(std::calloc(1, sizeof(WfaNoticeTimer)));
        if (series != nullptr) {
            series->device = d;
            series->number = 0;
            d->seriesTimer = series;
            // Reused for the device's life and freed with it.
            AddTimer(d->monitor, series, Jitter(DurationTimerMs(Duration::SsdpFirstNoticeSpread)),
                     WfaDeviceNotifyTimer, nullptr);
        }
    }
    if (d->addressListChanged.exchange(0) != 0) {
        for (int32_t i = 0; i < d->addressCount; ++i)
            if (d->ssdpSockets && d->ssdpSockets[i])
                SafeRemoveFromEventLoop(d->loop, d->ssdpSockets[i]);
        std::free(d->ssdpSockets);
        std::free(d->addresses);
        d->ssdpSockets = nullptr;
        d->addresses = nullptr;
        d->addressCount = GetLocalAddressList(&d->addresses);
        ListMasks(d);
        OpenInterfaceSockets(d);
        for (int kind = 1; kind <= 4; ++kind)
            AddNotice(d, kind, Jitter(DurationTimerMs(Duration::SsdpFirstNoticeSpread)));
    }
}

void WfaDeviceNotifyTimer(void* record) {
    WfaNoticeTimer* t = static_cast<WfaNoticeTimer*>(record);
    WfaDeviceStack* d = t->device;
    if (t->number != 0) {
        SendAlive(d, t->number);
        std::free(t);
        return;
    }
    const int32_t spread = DurationTimerMs(Duration::SsdpNoticeSpread);
    for (int kind = 1; kind <= 4; ++kind) AddNotice(d, kind, Jitter(spread));
    for (int kind = 1; kind <= 4; ++kind)
        AddNotice(d, kind, DurationTimerMs(Duration::SsdpSecondBurst) + Jitter(spread));
    const int32_t low = d->notifyCycle / 4;
    const int32_t range = d->notifyCycle / 2 - low;
    const int32_t seconds = low + (range > 0 ? (std::rand() % 65536) % range : 0);
    AddTimer(d->monitor, t, seconds * DurationTimerMs(Duration::UpnpDeviceSecond),
             WfaDeviceNotifyTimer, nullptr);
}

void WfaDeviceSendByebye(WfaDeviceStack* d) {
    for (int32_t i = 0; i < d->addressCount; ++i) {
        StreamSocket* s = d->ssdpSockets ? d->ssdpSockets[i] : nullptr;
        if (s == nullptr) continue;
        SetMulticastInterface(s, d->addresses[i]);
        for (int round = 0; round < 2; ++round) {
            for (int kind = 1; kind <= 4; ++kind) {
                const SNotice n = NoticeOf(d, kind);
                int32_t length = 0;
                char* text =
                    WfaFormat(&length,
                              "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: "
                              "ssdp:byebye\r\nUSN: uuid:%s%s\r\nNT: %s%s\r\nContent-Length: "
                              "0\r\n\r\n",
                              d->udn ? d->udn : "", n.usnSuffix.c_str(), n.nt1, n.nt2);
                if (text)
                    StreamSocketSend(s, text, length, GroupAddress(), kSsdpPort, kBufferKitFrees);
            }
        }
    }
}

void WfaDeviceSsdpReceive(StreamSocket*, char* buffer, int32_t length, uint32_t senderAddress,
                          uint16_t senderPort, void* user, void*, int*) {
    WfaDeviceReadMSearch(static_cast<WfaDeviceStack*>(user), buffer, length, senderAddress,
                         senderPort);
}

void WfaDeviceReadMSearch(WfaDeviceStack* d, const char* datagram, int32_t length,
                          uint32_t senderAddress, uint16_t senderPort) {
    if (d == nullptr || datagram == nullptr || length <= 0 || length > kWfaSsdpBufferSize) return;
    // The parser may end the last token with a NUL just behind the header.
    std::string copy(datagram, static_cast<size_t>(length));
    copy.push_back('\0');
    const size_t blank = copy.find("\r\n\r\n");
    const int32_t headerLength = blank == std::string::npos ? length : static_cast<int32_t>(blank);
    HttpPacket* p = ParseHttpHeader(&copy[0], 0, headerLength);
    if (p == nullptr) return;
    uint32_t mx = 0;
    const char* st = nullptr;
    const char* man = nullptr;
    const char* mxText = nullptr;
    bool ok = Is(p->method, p->methodLength, "M-SEARCH") && p->path && p->pathLength > 0 &&
              p->path[0] == '*' && Is(p->version, p->versionLength, "1.1");
    if (ok) {
        st = GetPacketHeader(p, "ST", 2);
        man = GetPacketHeader(p, "MAN", 3);
        mxText = GetPacketHeader(p, "MX", 2);
        ok = st != nullptr && man != nullptr && std::strcmp(man, "\"ssdp:discover\"") == 0 &&
             mxText != nullptr &&
             ParseUnsignedLong(mxText, static_cast<int32_t>(std::strlen(mxText)), &mx) == 0;
    }
    const int32_t link = ok ? InterfaceOfSender(d, senderAddress) : -1;
    // A flood of searches holds no more than the named number of answers.
    if (link < 0 || d->pendingSearches >= kWfaMaxPendingSearchAnswers) {
        DestroyPacket(p);
        return;
    }
    if (mx > kWfaMaxSearchDelaySeconds) mx = kWfaMaxSearchDelaySeconds;
    WfaSearchAnswer* a = static_cast<WfaSearchAnswer*>(std::calloc(1, sizeof(WfaSearchAnswer)));
    if (a == nullptr) {
        DestroyPacket(p);
        return;
    }
    a->target = strdup(st);
    a->targetLength = static_cast<int32_t>(std::strlen(st));
    a->device = d;
    a->address = senderAddress;
    a->port = senderPort;
    a->local = d->addresses[link];
    DestroyPacket(p);
    const int32_t seconds = mx > 0 ? (std::rand() % 65536) % static_cast<int32_t>(mx) : 0;
    ++d->pendingSearches;
    AddTimer(d->monitor, a, seconds * DurationTimerMs(Duration::UpnpDeviceSecond),
             WfaDeviceAnswerMSearch, FreeAnswer);
}

void WfaDeviceAnswerMSearch(void* record) {
    WfaSearchAnswer* a = static_cast<WfaSearchAnswer*>(record);
    WfaDeviceStack* d = a->device;
    --d->pendingSearches;
    const char* target = a->target;
    const int32_t n = a->targetLength;
    const std::string uuid = std::string("uuid:") + (d->udn ? d->udn : "");
    int kinds[4];
    int kindCount = 0;
    bool echo = false;  // the answer's ST repeats the search target
    if (Is(target, n, "ssdp:all")) {
        for (int k = 1; k <= 4; ++k) kinds[kindCount++] = k;
    } else if (Is(target, n, "upnp:rootdevice")) {
        kinds[kindCount++] = 1;
    } else if (Is(target, n, uuid.c_str())) {
        kinds[kindCount++] = 2;
    } else if (n > 45 && StartsWith(target, n, kWfaDeviceTypePrefix) &&
               std::atoi(target + std::strlen(kWfaDeviceTypePrefix)) <= 1) {
        kinds[kindCount++] = 3;
        echo = true;
    } else if (n > 50 && StartsWith(target, n, kWfaServiceTypePrefix) &&
               std::atoi(target + std::strlen(kWfaServiceTypePrefix)) <= 1) {
        kinds[kindCount++] = 4;
        echo = true;
    }
    // Once per kind, from the interface on the searcher's link, naming that interface.
    if (kindCount > 0) {
        EventLoop* temporary = CreateEventLoop();
        StreamSocket* s = CreateUdpSocket(temporary, kWfaSsdpBufferSize, a->local,
                                          kKitRandomPortLow, 65500, 1, nullptr, nullptr, nullptr);
        for (int k = 0; s != nullptr && k < kindCount; ++k) {
            const SNotice notice = NoticeOf(d, kinds[k]);
            int32_t length = 0;
            char* text = WfaFormat(&length,
                                   "HTTP/1.1 200 OK\r\nLOCATION: http://%s:%d/\r\nEXT:\r\nSERVER: "
                                   "%s" WFA_DEVICE_SERVER_AFTER_SYSTEM
                                   "\r\nUSN: uuid:%s%s\r\nCACHE-CONTROL: "
                                   "max-age=%d\r\nST: %s%s\r\n\r\n",
                                   AddressText(a->local).c_str(), d->httpPort, "POSIX",
                                   d->udn ? d->udn : "", notice.usnSuffix.c_str(), d->notifyCycle,
                                   echo ? target : notice.nt1, echo ? "" : notice.nt2);
            if (text) StreamSocketSend(s, text, length, a->address, a->port, kBufferKitFrees);
        }
        DestroyLoopObjects(temporary);
    }
    FreeAnswer(a);
}

// ---- GENA ----

void WfaDeviceReadSubscribe(HttpPacket* request, HttpSession* session) {
    WfaDeviceStack* d = static_cast<WfaDeviceStack*>(session->user);
    const char* sid = GetPacketHeader(request, "SID", 3);
    const char* callback = GetPacketHeader(request, "Callback", 8);
    const char* timeoutHeader = GetPacketHeader(request, "Timeout", 7);
    int32_t timeout = kWfaDefaultSubscriptionSeconds;
    if (timeoutHeader != nullptr) {
        std::string copy(timeoutHeader);
        TokenList* pieces = SplitString(&copy[0], 0, static_cast<int32_t>(copy.size()), "-", 1);
        if (pieces != nullptr && pieces->count == 2) {
            TokenListItem* seconds = pieces->first->next;
            if (!(seconds->length == 8 && strncasecmp(seconds->data, "INFINITE", 8) == 0)) {
                int32_t value = 0;
                // The converted value counts even with trailing characters.
                ParseLong(seconds->data, seconds->length, &value);
                timeout = value;
            }
        }
        FreeTokenList(pieces);
    }
    const bool eventPath = Is(request->path, request->pathLength, kEventPath);
    if (sid == nullptr) {
        if (!eventPath) {
            SendText(session, "HTTP/1.1 412 Invalid Service Name\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (timeout > kWfaMaxSubscriptionSeconds) timeout = kWfaMaxSubscriptionSeconds;
        AddSubscriber(d, session, callback, timeout);
        return;
    }
    // Renewal.
    CSemLock lock(&d->lock);
    const size_t sidLength = std::strlen(sid);
    WfaSubscriber* found = nullptr;
    if (eventPath)
        for (WfaSubscriber* s = d->subscribers; s && !found; s = s->next)
            if (static_cast<size_t>(s->sidLength) == sidLength &&
                std::memcmp(s->sid, sid, sidLength) == 0)
                found = s;
    if (found == nullptr) {
        SendText(session, "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // A renewal is held to the same cap as a new subscription.
    if (timeout > kWfaMaxSubscriptionSeconds) timeout = kWfaMaxSubscriptionSeconds;
    found->expiryMs = NowMs() + static_cast<uint64_t>(timeout > 0 ? timeout : 0) * 1000u;
    SendSubscriptionAnswer(session, found->sid, timeout);
}

void WfaDeviceUnsubscribe(HttpPacket* request, HttpSession* session) {
    WfaDeviceStack* d = static_cast<WfaDeviceStack*>(session->user);
    // Answered, so that the request does not hold a connection of the server.
    if (!Is(request->path, request->pathLength, kEventPath)) {
        SendText(session, "HTTP/1.1 412 Invalid Service Name\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const char* sid = GetPacketHeader(request, "SID", 3);
    WfaSubscriber* found = nullptr;
    {
        CSemLock lock(&d->lock);
        const size_t sidLength = sid ? std::strlen(sid) : 0;
        for (WfaSubscriber* s = d->subscribers; s && sid && !found; s = s->next)
            if (static_cast<size_t>(s->sidLength) == sidLength &&
                std::memcmp(s->sid, sid, sidLength) == 0)
                found = s;
        if (found != nullptr) {
            Unlink(d, found);
            ReleaseSubscriber(found);
        }
    }
    if (found != nullptr)
        SendText(session, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    else
        SendText(session, "HTTP/1.1 412 Invalid SID\r\nContent-Length: 0\r\n\r\n");
}

void WfaDeviceSetSTAStatus(WfaDeviceStack* device, uint8_t value) {
    SetValue(device, device ? &device->staStatus : nullptr, "STAStatus",
             WfaFormat(nullptr, "%u", static_cast<unsigned>(value)));
}

void WfaDeviceSetAPStatus(WfaDeviceStack* device, uint8_t value) {
    SetValue(device, device ? &device->apStatus : nullptr, "APStatus",
             WfaFormat(nullptr, "%u", static_cast<unsigned>(value)));
}

void WfaDeviceSetWLANEvent(WfaDeviceStack* device, const unsigned char* bytes, int32_t length) {
    char* text = nullptr;
    if (bytes != nullptr && length > 0) Base64Encode(bytes, length, &text);
    if (text == nullptr) text = strdup("");
    SetValue(device, device ? &device->wlanEvent : nullptr, "WLANEvent", text);
}

void WfaDeviceFreeSubscribers(WfaDeviceStack* d) {
    WfaSubscriber* s = d->subscribers;
    while (s) {
        WfaSubscriber* next = s->next;
        FreeSubscriber(s);
        s = next;
    }
    d->subscribers = nullptr;
    d->subscriberCount = 0;
}
