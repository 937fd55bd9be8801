// Control point object, SSDP results, the device tables, reference counts and expiry.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/Durations.h"
#include "common/Locks.h"
#include "upnp/controlpoint/WfaControlPoint.h"
#include "upnp/controlpoint/WfaCpInternal.h"
#include "upnp/kit/Alloc.h"
#include "upnp/kit/Sockets.h"
#include "upnp/kit/Url.h"

namespace {

// Kit timers compare wrap-safe within half the 32-bit range.
const int64_t kMaxTimerMs = 0x3fffffff;

using wfacp::Len;

int32_t ScaledDelay(int32_t seconds) {
    int64_t ms = static_cast<int64_t>(seconds) * DurationTimerMs(Duration::UpnpCpSecond);
    if (ms < 0) ms = 0;
    if (ms > kMaxTimerMs) ms = kMaxTimerMs;
    return static_cast<int32_t>(ms);
}

// Decimal number at text, read as far as it goes; 0 when there is none.
int64_t LeadingNumber(const char* text) {
    int64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + (*text - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    return n;
}

void FreeDescriptionRequest(WfaCpDescriptionRequest* record) {
    if (record == nullptr) return;
    std::free(record->location);
    std::free(record->UDN);
    std::free(record);
}

// The values of a table; the caller holds the lock that guards it.
std::vector<void*> Values(Dictionary* table) {
    std::vector<void*> values;
    DictionaryEnumerator* en = CreateDictionaryEnumerator(table);
    while (DictionaryEnumeratorMoveNext(en) == 0) {
        void* value = nullptr;
        DictionaryEnumeratorGet(en, nullptr, nullptr, &value);
        values.push_back(value);
    }
    DestroyDictionaryEnumerator(en);
    return values;
}

// The roots of the trees in the UDN table, taken under the tables' lock.
std::vector<WfaCpDevice*> Roots(WfaControlPoint* cp) {
    std::vector<WfaCpDevice*> roots;
    SemLock(&cp->tablesLock);
    for (void* value : Values(cp->udnTable)) {
        WfaCpDevice* device = static_cast<WfaCpDevice*>(value);
        if (device != nullptr && device->parent == nullptr && !device->removed)
            roots.push_back(device);
    }
    SemUnlock(&cp->tablesLock);
    return roots;
}

void ExpireDevice(void* data);
void Rediscover(void* data);

// The address a location names (network order), 0 when it names none.
uint32_t LocationAddress(const char* location) {
    struct sockaddr_in server;
    char host[16];
    char* path = nullptr;
    if (!wfacp::SplitHttpUrl(location, &server, &path, host, sizeof host)) return 0;
    std::free(path);
    return server.sin_addr.s_addr;
}

// sender: the byebye's source address, null for the control point's own removals. Only the
// host a device was found at may say it is gone, or any host on the LAN could take the
// registrar's access point away.
void HandleByebye(WfaControlPoint* cp, const char* udn, const uint32_t* sender) {
    const int32_t n = Len(udn);
    SemLock(&cp->tablesLock);
    WfaCpDescriptionRequest* pending =
        static_cast<WfaCpDescriptionRequest*>(DictionaryGet(cp->pendingTable, udn, n));
    if (pending != nullptr && sender != nullptr && LocationAddress(pending->location) != *sender)
        pending = nullptr;
    if (pending != nullptr) {
        // The cancelled request finds itself gone from the pending table and leaves the
        // tables alone; the location goes too, or the device could never be found again.
        HttpClientCancel(pending->token);
        DictionaryRemove(cp->pendingTable, udn, n);
        DictionaryRemove(cp->udnTable, udn, n);
        DictionaryRemove(cp->locationTable, pending->location, Len(pending->location));
    }
    WfaCpDevice* device = static_cast<WfaCpDevice*>(DictionaryGet(cp->udnTable, udn, n));
    SemUnlock(&cp->tablesLock);
    if (device == nullptr) return;
    WfaCpDevice* root = WfaCpRoot(device);
    if (root->removed) return;
    if (sender != nullptr && root->hostAddress != *sender) return;
    RemoveTimers(cp->timers, root);
    WfaCpDropTree(cp, root);
}

void HandleAlive(WfaControlPoint* cp, const char* udn, const char* location, int32_t maxAge,
                 int kind) {
    if (maxAge <= 0 || location == nullptr) return;
    const int32_t udnLength = Len(udn);
    const int32_t locationLength = Len(location);
    if (udnLength == 0 || udnLength > kWfaCpMaxUdnLength || !wfacp::CleanToken(udn, udnLength))
        return;
    if (locationLength > kWfaCpMaxUrlLength || !wfacp::CleanToken(location, locationLength)) return;
    SemLock(&cp->tablesLock);
    const bool locationKnown = DictionaryHasKey(cp->locationTable, location, locationLength) != 0;
    const bool udnKnown = DictionaryHasKey(cp->udnTable, udn, udnLength) != 0;
    if (!locationKnown && !udnKnown) {
        struct sockaddr_in server;
        char host[16];
        char* path = nullptr;
        if (static_cast<int32_t>(Values(cp->udnTable).size()) >= kWfaCpMaxTrackedDevices ||
            !wfacp::SplitHttpUrl(location, &server, &path, host, sizeof host)) {
            SemUnlock(&cp->tablesLock);
            return;
        }
        HttpPacket* request = WfaCpBuildRequest(host, ntohs(server.sin_port), path, "GET");
        std::free(path);
        if (request == nullptr) {
            SemUnlock(&cp->tablesLock);
            return;
        }
        WfaCpDescriptionRequest* record =
            static_cast<WfaCpDescriptionRequest*>(KitCalloc(1, sizeof(WfaCpDescriptionRequest)));
        record->maxAge = maxAge;
        record->location = wfacp::CopyText(location, locationLength);
        record->UDN = wfacp::CopyText(udn, udnLength);
        DictionaryPut(cp->locationTable, location, locationLength, record->UDN);
        DictionaryPut(cp->udnTable, udn, udnLength, nullptr);
        DictionaryPut(cp->pendingTable, udn, udnLength, record);
        record->token =
            HttpClientRequestPacket(cp->client, &server, request, WfaCpOnDescription, record, cp);
        SemUnlock(&cp->tablesLock);
        return;
    }
    WfaCpDevice* device = static_cast<WfaCpDevice*>(DictionaryGet(cp->udnTable, udn, udnLength));
    SemUnlock(&cp->tablesLock);
    // An answer to the search for a known device changes nothing.
    if (device == nullptr || kind != 2) return;
    WfaCpDevice* root = WfaCpRoot(device);
    if (root->removed || root->location == nullptr) return;
    const uint32_t now = KitNowMs();
    if (std::strcmp(location, root->location) == 0) {
        root->lastNoticeMs = now;
        RemoveTimers(cp->timers, root);
        AddTimer(cp->timers, root, ScaledDelay(maxAge), ExpireDevice, nullptr);
        return;
    }
    if (now - root->lastNoticeMs <= DurationMs(Duration::CpLocationHoldOff)) return;
    root->lastNoticeMs = now;
    std::free(root->newLocation);
    root->newLocation = wfacp::CopyText(location, locationLength);
    RemoveTimers(cp->timers, root);
    AddTimer(cp->timers, root, DurationTimerMs(Duration::CpRediscover), Rediscover, nullptr);
}

// A device that sent no alive notice within its max-age is gone.
void ExpireDevice(void* data) {
    WfaCpDevice* root = WfaCpRoot(static_cast<WfaCpDevice*>(data));
    char* udn = wfacp::CopyText(root->UDN, Len(root->UDN));
    HandleByebye(root->controlPoint, udn, nullptr);
    std::free(udn);
}

void Rediscover(void* data) {
    WfaCpDevice* root = static_cast<WfaCpDevice*>(data);
    WfaControlPoint* cp = root->controlPoint;
    char* location = root->newLocation;
    root->newLocation = nullptr;
    const int32_t maxAge = root->maxAge;
    char* udn = wfacp::CopyText(root->UDN, Len(root->UDN));
    HandleByebye(cp, udn, nullptr);  // frees the tree
    if (location != nullptr) HandleAlive(cp, udn, location, maxAge, 2);
    std::free(location);
    std::free(udn);
}

int32_t FindDeviceFrom(WfaCpDevice* device, int32_t index, int32_t* seen, WfaCpDevice** found) {
    if (WfaCpIsWfaDevice(device)) {
        if (*seen == index) {
            *found = device;
            return 1;
        }
        ++*seen;
    }
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        if (FindDeviceFrom(child, index, seen, found)) return 1;
    return 0;
}

void Unregister(WfaControlPoint* cp, WfaCpDevice* device) {
    SemLock(&cp->tablesLock);
    if (device->UDN && DictionaryGet(cp->udnTable, device->UDN, Len(device->UDN)) == device)
        DictionaryRemove(cp->udnTable, device->UDN, Len(device->UDN));
    SemUnlock(&cp->tablesLock);
    if (device->parent == nullptr) device->removed = 1;
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        Unregister(cp, child);
    if (device->reported) {
        device->reported = 0;
        if (cp->deviceRemoved) cp->deviceRemoved(device);
        WfaCpRelease(device);
    }
}

void PreSelect(void* object, fd_set*, fd_set*, fd_set*, int32_t*) {
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(object);
    if (__atomic_exchange_n(&cp->addressListChanged, 0, __ATOMIC_SEQ_CST) == 0) return;
    uint32_t* addresses = nullptr;
    const int count = GetLocalAddressList(&addresses);
    for (WfaCpDevice* root : Roots(cp)) {
        const uint32_t address = inet_addr(root->interfaceAddress);
        bool present = false;
        for (int i = 0; i < count && !present; ++i) present = addresses[i] == address;
        if (!present) WfaCpDropTree(cp, root);
    }
    SsdpSearchAgain(cp->searcher);
    std::free(cp->addresses);
    cp->addresses = addresses;
    cp->addressCount = count;
}

}  // namespace

namespace wfacp {

char* CopyText(const char* text, int32_t length) {
    if (length < 0) length = 0;
    char* copy = static_cast<char*>(KitMalloc(static_cast<size_t>(length) + 1));
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

bool NameIs(const XmlNode* node, const char* name) {
    const int32_t n = Len(name);
    return node != nullptr && node->name != nullptr && node->nameLength == n &&
           std::memcmp(node->name, name, static_cast<size_t>(n)) == 0;
}

XmlNode* FirstChild(XmlNode* node) {
    if (node == nullptr || node->startTag == 0 || node->emptyTag != 0) return nullptr;
    XmlNode* child = node->next;
    if (child != nullptr && child->startTag != 0 && child->parent == node) return child;
    return nullptr;
}

XmlNode* TopElement(XmlNode* first) {
    for (XmlNode* n = first; n; n = n->next)
        if (n->startTag != 0 && n->name != nullptr && n->nameLength > 0 && n->name[0] != '!' &&
            n->parent == nullptr)
            return n;
    return nullptr;
}

int32_t InnerText(XmlNode* node, char** start) {
    *start = nullptr;
    if (node == nullptr || node->startTag == 0) return 0;
    if (node->closeNode == nullptr) return FindInnerXml(node, start);
    *start = node->position;
    const intptr_t n = node->closeNode->position - node->position - 1;
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

bool CleanToken(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return false;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '&') return false;
    }
    return true;
}

bool SplitHttpUrl(const char* url, struct sockaddr_in* server, char** path, char* host,
                  int32_t hostSize) {
    *path = nullptr;
    // One scheme only: the kit's splitter would take the host after the last "://".
    if (url == nullptr || std::strncmp(url, "http://", 7) != 0 || std::strstr(url + 7, "://"))
        return false;
    char* h = nullptr;
    char* p = nullptr;
    unsigned short port = 0;
    if (ParseUrl(url, &h, &port, &p) != 0) return false;
    std::memset(server, 0, sizeof *server);
    server->sin_family = AF_INET;
    server->sin_port = htons(port);
    const bool ok = Len(h) < hostSize && inet_pton(AF_INET, h, &server->sin_addr) == 1;
    if (ok) std::snprintf(host, static_cast<size_t>(hostSize), "%s", h);
    std::free(h);
    if (!ok) {
        std::free(p);
        return false;
    }
    if (*p == '\0') {
        std::free(p);
        p = CopyText("/", 1);
    }
    *path = p;
    return true;
}

}  // namespace wfacp

WfaControlPoint* WfaCpCreate(EventLoop* loop, WfaCpDeviceCallback added,
                             WfaCpDeviceCallback removed) {
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(KitCalloc(1, sizeof(WfaControlPoint)));
    cp->hooks = {PreSelect, nullptr, WfaCpDestroy};
    cp->deviceAdded = added;
    cp->deviceRemoved = removed;
    sem_init(&cp->refsLock, 0, 1);
    sem_init(&cp->tablesLock, 0, 1);
    cp->eventServer = CreateHttpServer(loop, 5, 0, WfaCpEventSessionStart, cp);
    cp->sidTable = CreateDictionary();
    cp->udnTable = CreateDictionary();
    cp->locationTable = CreateDictionary();
    cp->pendingTable = CreateDictionary();
    cp->searcher =
        CreateSsdpSearcher(loop, kWfaCpDeviceType, Len(kWfaCpDeviceType), WfaCpOnSsdpResult, cp);
    cp->client = CreateHttpClient(5, loop);
    AddToEventLoop(loop, cp);
    cp->timers = CreateTimerMonitor(loop);
    cp->loop = loop;
    cp->addressListChanged = 0;
    cp->addressCount = GetLocalAddressList(&cp->addresses);
    return cp;
}

WfaCpDevice* WfaCpRoot(WfaCpDevice* device) {
    while (device != nullptr && device->parent != nullptr) device = device->parent;
    return device;
}

int WfaCpIsWfaDevice(const WfaCpDevice* device) {
    const int32_t n = Len(kWfaDeviceTypePrefix);
    if (device == nullptr || device->deviceType == nullptr ||
        std::strncmp(device->deviceType, kWfaDeviceTypePrefix, static_cast<size_t>(n)) != 0)
        return 0;
    return LeadingNumber(device->deviceType + n) > 0 ? 1 : 0;
}

WfaCpService* WfaCpFindService(WfaCpDevice* device, const char* type, int32_t length) {
    if (device == nullptr || type == nullptr || length <= 0) return nullptr;
    const char* lastColon =
        static_cast<const char*>(memrchr(type, ':', static_cast<size_t>(length)));
    const int32_t wantedPrefix = lastColon ? static_cast<int32_t>(lastColon - type) + 1 : 0;
    char version[16] = "";
    const int32_t versionLength = length - wantedPrefix;
    if (versionLength > 0 && versionLength < static_cast<int32_t>(sizeof version))
        std::memcpy(version, type + wantedPrefix, static_cast<size_t>(versionLength));
    const int64_t wantedVersion = LeadingNumber(version);
    for (WfaCpService* s = device->services; s; s = s->next) {
        const char* st = s->serviceType;
        if (st == nullptr) continue;
        const int32_t stLength = Len(st);
        const char* colon = std::strrchr(st, ':');
        const int32_t prefix = colon ? static_cast<int32_t>(colon - st) + 1 : 0;
        if (wantedPrefix < prefix || stLength < wantedPrefix) continue;
        if (std::memcmp(st, type, static_cast<size_t>(wantedPrefix)) != 0) continue;
        if (LeadingNumber(st + prefix) >= wantedVersion) return s;
    }
    return nullptr;
}

WfaCpService* WfaCpFindWlanConfigService(WfaCpDevice* device) {
    return WfaCpFindService(device, kWfaCpWlanConfigType, Len(kWfaCpWlanConfigType));
}

WfaCpDevice* WfaCpFindDevice(WfaCpDevice* device, int32_t index) {
    if (device == nullptr || index < 0) return nullptr;
    int32_t seen = 0;
    WfaCpDevice* found = nullptr;
    FindDeviceFrom(device, index, &seen, &found);
    return found;
}

void WfaCpAddRef(WfaCpDevice* device) {
    WfaCpDevice* root = WfaCpRoot(device);
    if (root == nullptr) return;
    WfaControlPoint* cp = root->controlPoint;
    CSemLock lock(&cp->refsLock);
    ++root->references;
}

void WfaCpRelease(WfaCpDevice* device) {
    WfaCpDevice* root = WfaCpRoot(device);
    if (root == nullptr) return;
    WfaControlPoint* cp = root->controlPoint;
    CSemLock lock(&cp->refsLock);
    if (--root->references <= 0) WfaCpFreeDevice(root);
}

void WfaCpAddressListChanged(WfaControlPoint* cp) {
    if (cp == nullptr || IsEventLoopStopping(cp->loop)) return;
    __atomic_store_n(&cp->addressListChanged, 1, __ATOMIC_SEQ_CST);
    WakeEventLoop(cp->loop);
}

WfaCpDevice* WfaCpGetDeviceByUdn(WfaControlPoint* cp, const char* udn) {
    if (cp == nullptr || udn == nullptr) return nullptr;
    SemLock(&cp->tablesLock);
    WfaCpDevice* device = static_cast<WfaCpDevice*>(DictionaryGet(cp->udnTable, udn, Len(udn)));
    SemUnlock(&cp->tablesLock);
    return device;
}

int WfaCpCheckServerVersion(HttpPacket* header) {
    if (header == nullptr) return 1;
    for (HttpHeader* h = header->firstHeader; h; h = h->next) {
        if (h->nameLength != 6 || strncasecmp(h->name, "SERVER", 6) != 0) continue;
        const char* v = h->value;
        const char* end = v + h->valueLength;
        while (v < end) {
            while (v < end && *v == ' ') ++v;
            const char* token = v;
            while (v < end && *v != ' ') ++v;
            const char* p = token + 5;
            if (v - token < 8 || std::strncmp(token, "UPnP/", 5) != 0 || *p != '1') continue;
            ++p;
            if (p >= v || *p != '.') continue;
            ++p;
            int64_t minor = 0;
            const char* digits = p;
            for (; p < v && *p >= '0' && *p <= '9' && minor < 1000; ++p)
                minor = minor * 10 + (*p - '0');
            if (p > digits && minor >= 1) return 0;
        }
    }
    return 1;
}

HttpPacket* WfaCpBuildRequest(const char* host, int port, const char* path, const char* method) {
    HttpPacket* packet = CreateEmptyPacket();
    char hostText[32];
    const int hostLength = std::snprintf(hostText, sizeof hostText, "%s:%d", host, port);
    if (hostLength <= 0 || hostLength >= static_cast<int>(sizeof hostText) ||
        SetPacketDirective(packet, method, Len(method), path, Len(path)) != 0 ||
        SetPacketVersion(packet, "1.1", 3) != 0 ||
        AddPacketHeader(packet, "Host", 4, hostText, hostLength) != 0 ||
        AddPacketHeader(packet, "User-Agent", 10, kWfaCpProduct, Len(kWfaCpProduct)) != 0) {
        DestroyPacket(packet);
        return nullptr;
    }
    return packet;
}

void WfaCpOnSsdpResult(SsdpSearcher*, char* udn, int alive, char* location, int32_t maxAge,
                       int kind, uint32_t sender, void* user) {
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(user);
    if (udn == nullptr || *udn == '\0') return;
    if (alive == 0)
        HandleByebye(cp, udn, &sender);
    else
        HandleAlive(cp, udn, location, maxAge, kind);
}

void WfaCpOnDescription(HttpStream*, int code, HttpPacket* packet, char* buffer, int32_t*,
                        int32_t count, int done, void* user1, void* user2, int*) {
    if (!done) return;
    WfaCpDescriptionRequest* record = static_cast<WfaCpDescriptionRequest*>(user1);
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(user2);
    const int32_t udnLength = Len(record->UDN);
    SemLock(&cp->tablesLock);
    const bool current = DictionaryGet(cp->pendingTable, record->UDN, udnLength) == record;
    if (current) {
        DictionaryRemove(cp->pendingTable, record->UDN, udnLength);
        DictionaryRemove(cp->locationTable, record->location, Len(record->location));
    }
    SemUnlock(&cp->tablesLock);
    // A request that a byebye cancelled was forgotten by it.
    if (!current) {
        FreeDescriptionRequest(record);
        return;
    }
    bool ok = false;
    // An empty body is a failure like any other: the device is tried again at its next
    // announcement instead of being ignored for the rest of the run.
    if (packet != nullptr && packet->statusCode == 200 && buffer != nullptr && count > 0)
        ok = WfaCpProcessDescriptionFor(cp, buffer, count, record->location, packet->localAddress,
                                        record->maxAge, record->UDN) == 0;
    if (!ok) {
        SemLock(&cp->tablesLock);
        if (DictionaryGet(cp->udnTable, record->UDN, udnLength) == nullptr)
            DictionaryRemove(cp->udnTable, record->UDN, udnLength);
        SemUnlock(&cp->tablesLock);
    }
    FreeDescriptionRequest(record);
}

void WfaCpRegisterDevice(WfaControlPoint* cp, WfaCpDevice* device) {
    if (device->location == nullptr && device->parent != nullptr && device->parent->location)
        device->location = wfacp::CopyText(device->parent->location, Len(device->parent->location));
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        WfaCpRegisterDevice(cp, child);
    SemLock(&cp->tablesLock);
    DictionaryPut(cp->udnTable, device->UDN, Len(device->UDN), device);
    SemUnlock(&cp->tablesLock);
}

void WfaCpDeviceReady(WfaControlPoint* cp, WfaCpDevice* root) {
    for (int32_t i = 0;; ++i) {
        WfaCpDevice* device = WfaCpFindDevice(root, i);
        if (device == nullptr) break;
        device->reported = 1;
        WfaCpAddRef(device);
        if (cp->deviceAdded) cp->deviceAdded(device);
        // The owner may have been told of a removal meanwhile (nothing in this system does).
        if (root->removed) return;
    }
    RemoveTimers(cp->timers, root);
    AddTimer(cp->timers, root, ScaledDelay(root->maxAge), ExpireDevice, nullptr);
}

void WfaCpRemoveDevice(WfaControlPoint* cp, WfaCpDevice* device) {
    if (device->parent == nullptr) {
        device->removed = 1;
        RemoveTimers(cp->timers, device);
    }
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        WfaCpRemoveDevice(cp, child);
    // Requests still in flight hold the tree and end by themselves. Dropping the device's
    // server here would also fail the description request of a discovery that starts right
    // after the removal (re-discovery, a device announced again) on the same server.
    for (WfaCpService* s = device->services; s; s = s->next) RemoveTimers(cp->timers, s);
    if (device->reported) {
        device->reported = 0;
        if (cp->deviceRemoved) cp->deviceRemoved(device);
        WfaCpRelease(device);
    }
    SemLock(&cp->tablesLock);
    if (device->UDN && DictionaryGet(cp->udnTable, device->UDN, Len(device->UDN)) == device)
        DictionaryRemove(cp->udnTable, device->UDN, Len(device->UDN));
    SemUnlock(&cp->tablesLock);
}

void WfaCpDropTree(WfaControlPoint* cp, WfaCpDevice* root) {
    // Read first: the removal cancels the renewals, whose references it then drops here.
    const int32_t references = root->renewalReferences + 1;
    WfaCpRemoveDevice(cp, root);
    for (int32_t i = 0; i < references; ++i) WfaCpRelease(root);
}

void WfaCpFreeService(WfaCpService* s) {
    WfaControlPoint* cp = s->device ? WfaCpRoot(s->device)->controlPoint : nullptr;
    if (cp != nullptr) {
        if (s->SID != nullptr) {
            DictionaryLock(cp->sidTable);
            if (DictionaryGet(cp->sidTable, s->SID, Len(s->SID)) == s)
                DictionaryRemove(cp->sidTable, s->SID, Len(s->SID));
            DictionaryUnlock(cp->sidTable);
        }
        RemoveTimers(cp->timers, s);
    }
    while (WfaCpAction* a = s->actions) {
        s->actions = a->next;
        std::free(a->name);
        std::free(a);
    }
    while (WfaCpStateVariable* v = s->stateVariables) {
        s->stateVariables = v->next;
        std::free(v->name);
        for (int32_t i = 0; i < v->allowedValueCount; ++i) std::free(v->allowedValues[i]);
        std::free(v->allowedValues);
        std::free(v->minimum);
        std::free(v->maximum);
        std::free(v->step);
        std::free(v);
    }
    std::free(s->serviceType);
    std::free(s->serviceId);
    std::free(s->controlURL);
    std::free(s->eventSubURL);
    std::free(s->SCPDURL);
    std::free(s->SID);
    std::free(s);
}

void WfaCpFreeDevice(WfaCpDevice* device) {
    while (WfaCpDevice* child = device->embeddedDevices) {
        device->embeddedDevices = child->nextSibling;
        WfaCpFreeDevice(child);
    }
    while (WfaCpService* s = device->services) {
        device->services = s->next;
        WfaCpFreeService(s);
    }
    char* texts[] = {device->deviceType,      device->UDN,
                     device->location,        device->iconURL,
                     device->presentationURL, device->friendlyName,
                     device->manufacturer,    device->manufacturerURL,
                     device->modelName,       device->modelDescription,
                     device->modelNumber,     device->modelURL,
                     device->newLocation};
    for (char* t : texts) std::free(t);
    std::free(device);
}

void WfaCpDestroy(void* object) {
    WfaControlPoint* cp = static_cast<WfaControlPoint*>(object);
    std::vector<WfaCpDescriptionRequest*> requests;
    SemLock(&cp->tablesLock);
    for (void* value : Values(cp->pendingTable))
        requests.push_back(static_cast<WfaCpDescriptionRequest*>(value));
    SemUnlock(&cp->tablesLock);
    for (WfaCpDevice* root : Roots(cp)) {
        const int32_t references = root->renewalReferences + 1;
        Unregister(cp, root);
        for (int32_t i = 0; i < references; ++i) WfaCpRelease(root);
    }
    // The client went before the control point and answered every request it held, so
    // nothing is left here unless the client could not be made.
    for (WfaCpDescriptionRequest* r : requests) FreeDescriptionRequest(r);
    DestroyDictionary(cp->sidTable);
    DestroyDictionary(cp->udnTable);
    DestroyDictionary(cp->locationTable);
    DestroyDictionary(cp->pendingTable);
    cp->sidTable = cp->udnTable = cp->locationTable = cp->pendingTable = nullptr;
    std::free(cp->addresses);
    cp->addresses = nullptr;
    sem_destroy(&cp->tablesLock);
    sem_destroy(&cp->refsLock);
}
