// Reading a description into the device tree, fetching and reading the SCPDs.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Durations.h"
#include "common/Locks.h"
#include "upnp/controlpoint/WfaControlPoint.h"
#include "upnp/controlpoint/WfaCpInternal.h"
#include "upnp/kit/Alloc.h"
#include "upnp/kit/Strings.h"

namespace {

using wfacp::CopyText;
using wfacp::FirstChild;
using wfacp::InnerText;
using wfacp::NameIs;

struct SParse {
    WfaControlPoint* cp;
    std::string base;  // ends in "/"
    int32_t maxAge;
    char interfaceAddress[16];
    uint32_t hostAddress;  // every URL of the tree must name it
    int32_t devices;
    int32_t services;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The element's text without surrounding blanks (descriptions are often indented).
int32_t TrimmedInner(XmlNode* node, char** start) {
    int32_t n = InnerText(node, start);
    if (*start == nullptr) return 0;
    while (n > 0 && IsBlank(**start)) {
        ++*start;
        --n;
    }
    while (n > 0 && IsBlank((*start)[n - 1])) --n;
    return n;
}

char* InnerCopy(XmlNode* node) {
    char* start = nullptr;
    int32_t n = TrimmedInner(node, &start);
    if (n > kWfaCpMaxTextLength) n = kWfaCpMaxTextLength;
    return CopyText(start, n);
}

void Replace(char** field, char* value) {
    std::free(*field);
    *field = value;
}

int32_t MaxVersionOf(XmlNode* element) {
    int32_t version = 1;
    XmlAttribute* attrs = GetXmlAttributes(element);
    for (XmlAttribute* a = attrs; a; a = a->next) {
        if (a->nameLength != 10 || strncasecmp(a->name, "MaxVersion", 10) != 0) continue;
        int32_t v = 0;
        ParseLong(a->value, a->valueLength, &v);
        version = v;
        break;  // the list is latest first: the last one written wins
    }
    FreeXmlAttributes(attrs);
    return version;
}

// A URL that the control point may use: clean, bounded, on the description's own host.
bool UsableUrl(const std::string& url, uint32_t hostAddress) {
    if (url.size() > static_cast<size_t>(kWfaCpMaxUrlLength) ||
        !wfacp::CleanToken(url.c_str(), static_cast<int32_t>(url.size())))
        return false;
    struct sockaddr_in server;
    char host[16];
    char* path = nullptr;
    if (!wfacp::SplitHttpUrl(url.c_str(), &server, &path, host, sizeof host)) return false;
    std::free(path);
    return server.sin_addr.s_addr == hostAddress;
}

std::string Join(const std::string& base, const char* text, int32_t length) {
    if (length > 0 && text[0] == '/')
        return base + std::string(text + 1, static_cast<size_t>(length - 1));
    return base + std::string(text, static_cast<size_t>(length));
}

// presentationURL and icon urls.
std::string ResolveA(const std::string& base, const char* text, int32_t length) {
    const std::string t(text, static_cast<size_t>(length));
    if (t.find("://") != std::string::npos) return t;
    return Join(base, text, length);
}

// SCPDURL, controlURL, eventSubURL.
std::string ResolveB(const std::string& base, const char* text, int32_t length) {
    if (length > 6 && std::memcmp(text, "http:/", 6) == 0)
        return std::string(text, static_cast<size_t>(length));
    return Join(base, text, length);
}

char* ResolvedCopyA(const SParse& st, XmlNode* node) {
    char* start = nullptr;
    const int32_t n = TrimmedInner(node, &start);
    const std::string url = ResolveA(st.base, start ? start : "", n);
    if (url.size() > static_cast<size_t>(kWfaCpMaxUrlLength)) return nullptr;
    return CopyText(url.data(), static_cast<int32_t>(url.size()));
}

void ParseIcons(WfaCpDevice* device, const SParse& st, XmlNode* iconList) {
    for (XmlNode* icon = FirstChild(iconList); icon; icon = icon->nextSibling) {
        if (!NameIs(icon, "icon")) continue;
        for (XmlNode* url = FirstChild(icon); url; url = url->nextSibling)
            if (NameIs(url, "url")) Replace(&device->iconURL, ResolvedCopyA(st, url));
    }
}

// A service lacking one of its five elements, or naming a URL elsewhere, is left out.
WfaCpService* ParseService(XmlNode* element, WfaCpDevice* device, const SParse& st) {
    XmlNode* fields[5] = {};
    const char* const names[5] = {"serviceType", "serviceId", "SCPDURL", "controlURL",
                                  "eventSubURL"};
    for (XmlNode* c = FirstChild(element); c; c = c->nextSibling)
        for (int i = 0; i < 5; ++i)
            if (NameIs(c, names[i])) fields[i] = c;
    char* texts[5] = {};
    int32_t lengths[5] = {};
    for (int i = 0; i < 5; ++i) {
        if (fields[i] == nullptr) return nullptr;
        lengths[i] = TrimmedInner(fields[i], &texts[i]);
        if (lengths[i] <= 0 || lengths[i] > kWfaCpMaxUrlLength) return nullptr;
    }
    if (!wfacp::CleanToken(texts[0], lengths[0]) || !wfacp::CleanToken(texts[1], lengths[1]))
        return nullptr;
    std::string urls[3];
    for (int i = 0; i < 3; ++i) {
        urls[i] = ResolveB(st.base, texts[2 + i], lengths[2 + i]);
        if (!UsableUrl(urls[i], st.hostAddress)) return nullptr;
    }
    WfaCpService* s = static_cast<WfaCpService*>(KitCalloc(1, sizeof(WfaCpService)));
    s->maxVersion = MaxVersionOf(element);
    s->serviceType = CopyText(texts[0], lengths[0]);
    s->serviceId = CopyText(texts[1], lengths[1]);
    s->SCPDURL = CopyText(urls[0].data(), static_cast<int32_t>(urls[0].size()));
    s->controlURL = CopyText(urls[1].data(), static_cast<int32_t>(urls[1].size()));
    s->eventSubURL = CopyText(urls[2].data(), static_cast<int32_t>(urls[2].size()));
    s->device = device;
    return s;
}

WfaCpDevice* ParseDevice(XmlNode* element, SParse& st, int32_t depth) {
    if (depth > kWfaCpMaxDeviceDepth || st.devices >= kWfaCpMaxDevicesPerTree) return nullptr;
    ++st.devices;
    WfaCpDevice* d = static_cast<WfaCpDevice*>(KitCalloc(1, sizeof(WfaCpDevice)));
    d->controlPoint = st.cp;
    d->maxAge = st.maxAge;
    d->maxVersion = MaxVersionOf(element);
    std::memcpy(d->interfaceAddress, st.interfaceAddress, sizeof d->interfaceAddress);
    struct STextField {
        const char* name;
        char** field;
    } const texts[] = {{"deviceType", &d->deviceType},
                       {"friendlyName", &d->friendlyName},
                       {"manufacturer", &d->manufacturer},
                       {"manufacturerURL", &d->manufacturerURL},
                       {"modelDescription", &d->modelDescription},
                       {"modelName", &d->modelName},
                       {"modelNumber", &d->modelNumber},
                       {"modelURL", &d->modelURL}};
    for (XmlNode* c = FirstChild(element); c; c = c->nextSibling) {
        if (NameIs(c, "deviceList")) {
            for (XmlNode* e = FirstChild(c); e; e = e->nextSibling) {
                if (!NameIs(e, "device")) continue;
                WfaCpDevice* child = ParseDevice(e, st, depth + 1);
                if (child == nullptr) continue;
                child->parent = d;
                child->nextSibling = d->embeddedDevices;
                d->embeddedDevices = child;
            }
        } else if (NameIs(c, "UDN")) {
            char* start = nullptr;
            int32_t n = TrimmedInner(c, &start);
            if (n < 6) continue;
            if (std::strncmp(start, "uuid:", 5) == 0) {
                start += 5;
                n -= 5;
            }
            if (n <= kWfaCpMaxUdnLength && wfacp::CleanToken(start, n))
                Replace(&d->UDN, CopyText(start, n));
        } else if (NameIs(c, "iconList")) {
            ParseIcons(d, st, c);
        } else if (NameIs(c, "presentationURL")) {
            Replace(&d->presentationURL, ResolvedCopyA(st, c));
        } else if (NameIs(c, "serviceList")) {
            for (XmlNode* e = FirstChild(c); e; e = e->nextSibling) {
                if (!NameIs(e, "service") || st.services >= kWfaCpMaxServicesPerTree) continue;
                WfaCpService* s = ParseService(e, d, st);
                if (s == nullptr) continue;
                ++st.services;
                s->next = d->services;
                d->services = s;
            }
        } else {
            for (const STextField& t : texts)
                if (NameIs(c, t.name)) Replace(t.field, InnerCopy(c));
        }
    }
    // A device without a UDN cannot be tracked: it is left out with what it embeds.
    if (d->UDN == nullptr) {
        WfaCpFreeDevice(d);
        return nullptr;
    }
    return d;
}

void CountServices(WfaCpDevice* root, WfaCpDevice* device) {
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        CountServices(root, child);
    for (WfaCpService* s = device->services; s; s = s->next) ++root->pendingScpds;
}

// UDNs of the tree: unique within it and not taken by a device already known.
bool UdnsFree(WfaControlPoint* cp, WfaCpDevice* device, std::vector<const char*>& seen) {
    for (const char* u : seen)
        if (std::strcmp(u, device->UDN) == 0) return false;
    seen.push_back(device->UDN);
    SemLock(&cp->tablesLock);
    const bool taken = DictionaryGet(cp->udnTable, device->UDN,
                                     static_cast<int32_t>(std::strlen(device->UDN))) != nullptr;
    SemUnlock(&cp->tablesLock);
    if (taken) return false;
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        if (!UdnsFree(cp, child, seen)) return false;
    return true;
}

void ScpdFinished(WfaCpDevice* root, int code);

void FetchScpds(WfaCpDevice* device) {
    for (WfaCpDevice* child = device->embeddedDevices; child; child = child->nextSibling)
        FetchScpds(child);
    WfaCpDevice* root = WfaCpRoot(device);
    WfaControlPoint* cp = root->controlPoint;
    for (WfaCpService* s = device->services; s; s = s->next) {
        struct sockaddr_in server;
        char host[16];
        char* path = nullptr;
        HttpPacket* request = nullptr;
        if (wfacp::SplitHttpUrl(s->SCPDURL, &server, &path, host, sizeof host))
            request = WfaCpBuildRequest(host, ntohs(server.sin_port), path, "GET");
        std::free(path);
        if (request == nullptr) {
            root->failed = 1;
            ScpdFinished(root, 0);
            continue;
        }
        // Each fetch holds the tree, so that an answer after a removal finds it still there.
        WfaCpAddRef(device);
        HttpClientRequestPacket(cp->client, &server, request, WfaCpOnScpd, device, s);
    }
}

void ScpdFinished(WfaCpDevice* root, int code) {
    if (--root->pendingScpds > 0 || root->removed) return;
    WfaControlPoint* cp = root->controlPoint;
    if (!root->failed) {
        WfaCpDeviceReady(cp, root);
        return;
    }
    // A client that gave the server up answers with a code too; only the loop's end, which
    // unregisters every tree itself, leaves a failed tree in place.
    if (code == 0 || !IsEventLoopStopping(cp->loop)) WfaCpDropTree(cp, root);
}

WfaCpDevice* ParseTree(WfaControlPoint* cp, char* text, int32_t length, const char* location,
                       uint32_t localAddress, int32_t maxAge) {
    struct sockaddr_in server;
    char host[16];
    char* path = nullptr;
    if (text == nullptr || length <= 0 ||
        !wfacp::SplitHttpUrl(location, &server, &path, host, sizeof host))
        return nullptr;
    std::free(path);
    XmlNode* first = ParseXml(text, 0, length);
    if (BuildXmlTree(first) != 0) {
        FreeXmlNodeList(first);
        return nullptr;
    }
    XmlNode* top = wfacp::TopElement(first);
    SParse st;
    st.cp = cp;
    st.maxAge = maxAge;
    st.hostAddress = server.sin_addr.s_addr;
    st.devices = 0;
    st.services = 0;
    struct in_addr local;
    local.s_addr = localAddress;
    if (inet_ntop(AF_INET, &local, st.interfaceAddress, sizeof st.interfaceAddress) == nullptr)
        st.interfaceAddress[0] = '\0';
    XmlNode* urlBase = nullptr;
    XmlNode* deviceElement = nullptr;
    for (XmlNode* c = FirstChild(top); c; c = c->nextSibling) {
        if (urlBase == nullptr && NameIs(c, "URLBase")) urlBase = c;
        if (deviceElement == nullptr && NameIs(c, "device")) deviceElement = c;
    }
    if (urlBase != nullptr) {
        char* start = nullptr;
        const int32_t n = TrimmedInner(urlBase, &start);
        st.base.assign(start ? start : "", static_cast<size_t>(n));
        if (st.base.empty() || st.base.back() != '/') st.base += '/';
    } else {
        char base[64];
        std::snprintf(base, sizeof base, "http://%s:%d/", host, ntohs(server.sin_port));
        st.base = base;
    }
    WfaCpDevice* root = deviceElement ? ParseDevice(deviceElement, st, 0) : nullptr;
    FreeXmlNodeList(first);
    if (root == nullptr) return nullptr;
    root->location = CopyText(location, static_cast<int32_t>(std::strlen(location)));
    root->hostAddress = server.sin_addr.s_addr;
    return root;
}

}  // namespace

WfaCpDevice* WfaCpParseDescription(WfaControlPoint* cp, char* text, int32_t length,
                                   const char* location, uint32_t localAddress, int32_t maxAge) {
    return ParseTree(cp, text, length, location, localAddress, maxAge);
}

int WfaCpProcessDescription(WfaControlPoint* cp, char* text, int32_t length, const char* location,
                            uint32_t localAddress, int32_t maxAge) {
    return WfaCpProcessDescriptionFor(cp, text, length, location, localAddress, maxAge, nullptr);
}

int WfaCpProcessDescriptionFor(WfaControlPoint* cp, char* text, int32_t length,
                               const char* location, uint32_t localAddress, int32_t maxAge,
                               const char* expectedUdn) {
    WfaCpDevice* root = ParseTree(cp, text, length, location, localAddress, maxAge);
    if (root == nullptr) return 1;
    std::vector<const char*> seen;
    // The pending entry of the announced UDN is the only one the tree may take over.
    if (expectedUdn != nullptr && std::strcmp(root->UDN, expectedUdn) != 0) {
        WfaCpFreeDevice(root);
        return 1;
    }
    if (!UdnsFree(cp, root, seen)) {
        WfaCpFreeDevice(root);
        return 1;
    }
    // An accepted notice with another location may come at once.
    root->lastNoticeMs = KitNowMs() - DurationMs(Duration::CpLocationHoldOff) - 1;
    // The discovery reference, held from registration until the tree is removed.
    root->references = 1;
    WfaCpRegisterDevice(cp, root);
    root->pendingScpds = 0;
    CountServices(root, root);
    if (root->pendingScpds == 0) {
        WfaCpDeviceReady(cp, root);
        return 0;
    }
    // One count for the fetching itself, so that a request that cannot be made ends the
    // stage only after every other one is queued.
    ++root->pendingScpds;
    FetchScpds(root);
    ScpdFinished(root, 0);
    return 0;
}

void WfaCpOnScpd(HttpStream*, int code, HttpPacket* packet, char* buffer, int32_t*, int32_t count,
                 int done, void* user1, void* user2, int*) {
    if (!done) return;
    WfaCpDevice* device = static_cast<WfaCpDevice*>(user1);
    WfaCpService* service = static_cast<WfaCpService*>(user2);
    WfaCpDevice* root = WfaCpRoot(device);
    if (!root->removed) {
        if (packet != nullptr && packet->statusCode == 200) {
            if (WfaCpParseScpd(buffer, count, service) != 0) root->failed = 5;
        } else {
            root->failed = 1;
        }
        ScpdFinished(root, code);
    }
    WfaCpRelease(device);
}

int WfaCpParseScpd(char* text, int32_t length, WfaCpService* service) {
    if (text == nullptr || length <= 0) return -1;
    XmlNode* first = ParseXml(text, 0, length);
    if (BuildXmlTree(first) != 0) {
        FreeXmlNodeList(first);
        return -1;
    }
    XmlNode* top = wfacp::TopElement(first);
    int32_t actions = 0;
    int32_t variables = 0;
    for (XmlNode* c = FirstChild(top); c; c = c->nextSibling) {
        if (NameIs(c, "actionList")) {
            for (XmlNode* a = FirstChild(c); a && actions < kWfaCpMaxActions; a = a->nextSibling) {
                if (!NameIs(a, "action")) continue;
                WfaCpAction* action = static_cast<WfaCpAction*>(KitCalloc(1, sizeof(WfaCpAction)));
                for (XmlNode* f = FirstChild(a); f; f = f->nextSibling)
                    if (NameIs(f, "name")) Replace(&action->name, InnerCopy(f));
                action->next = service->actions;
                service->actions = action;
                ++actions;
            }
        } else if (NameIs(c, "serviceStateTable")) {
            for (XmlNode* v = FirstChild(c); v && variables < kWfaCpMaxStateVariables;
                 v = v->nextSibling) {
                if (!NameIs(v, "stateVariable")) continue;
                WfaCpStateVariable* var =
                    static_cast<WfaCpStateVariable*>(KitCalloc(1, sizeof(WfaCpStateVariable)));
                var->service = service;
                for (XmlNode* f = FirstChild(v); f; f = f->nextSibling) {
                    if (NameIs(f, "name")) {
                        Replace(&var->name, InnerCopy(f));
                    } else if (NameIs(f, "allowedValueList")) {
                        for (XmlNode* av = FirstChild(f); av; av = av->nextSibling) {
                            if (!NameIs(av, "allowedValue") ||
                                var->allowedValueCount >= kWfaCpMaxAllowedValues)
                                continue;
                            var->allowedValues = static_cast<char**>(KitRealloc(
                                var->allowedValues,
                                sizeof(char*) * static_cast<size_t>(var->allowedValueCount + 1)));
                            var->allowedValues[var->allowedValueCount++] = InnerCopy(av);
                        }
                    } else if (NameIs(f, "allowedValueRange")) {
                        for (XmlNode* r = FirstChild(f); r; r = r->nextSibling) {
                            if (NameIs(r, "minimum")) Replace(&var->minimum, InnerCopy(r));
                            if (NameIs(r, "maximum")) Replace(&var->maximum, InnerCopy(r));
                            if (NameIs(r, "step")) Replace(&var->step, InnerCopy(r));
                        }
                    }
                }
                var->next = service->stateVariables;
                service->stateVariables = var;
                ++variables;
            }
        }
    }
    FreeXmlNodeList(first);
    return 0;
}
