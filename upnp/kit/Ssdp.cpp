/*
 * Finds UPnP devices by SSDP: it multicasts searches and reports the answers and the NOTIFY
 * announcements that pass its checks through one callback. A searcher keeps two UDP sockets, one
 * bound to the SSDP port for announcements and one on a random port that sends searches and gets
 * their answers. The event loop polls both through the hooks; readable sockets are drained, and
 * each non-empty datagram is parsed, filtered and reported before the next is read into the same
 * buffer. Searching again refreshes the interface list, which decides both where groups are joined
 * and where searches go out.
 */
#include "upnp/kit/Ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upnp/kit/Alloc.h"
#include "upnp/kit/HttpPacket.h"
#include "upnp/kit/Sockets.h"
#include "upnp/kit/Strings.h"
#include "upnp/kit/Url.h"

namespace {

const char* const kSsdpGroup = "239.255.255.250";
const uint16_t kSsdpPort = 1900;
const int kSearchTtl = 4;
// The group address and port are spelled out here as well as in kSsdpGroup and kSsdpPort, so a
// change must touch both places. The empty line at the end closes the header.
const char kSearchFormat[] =
    "M-SEARCH * HTTP/1.1\r\nMX: 3\r\nST: %s\r\nHOST: 239.255.255.250:1900\r\nMAN: "
    "\"ssdp:discover\"\r\n\r\n";

bool JoinGroup(int fd, uint32_t interfaceAddress) {
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = inet_addr(kSsdpGroup);
    mreq.imr_interface.s_addr = interfaceAddress;
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
}

// Header names match when they begin with the expected name, in any case.
bool NameIs(const HttpHeader* h, const char* name) {
    size_t n = strlen(name);
    return h->nameLength >= static_cast<int32_t>(n) && strncasecmp(h->name, name, n) == 0;
}

bool BeginsWith(const char* text, int32_t length, const char* prefix, int32_t prefixLength) {
    return length >= prefixLength &&
           strncasecmp(text, prefix, static_cast<size_t>(prefixLength)) == 0;
}

// Leading decimal number of a NUL-terminated text, 0 when there is none.
int32_t LeadingNumber(const char* text) {
    // Out-of-range text is clamped: "7abc" gives 7, "-3" gives 0 and "99999999999" gives
    // 2147483647.
    long v = strtol(text, nullptr, 10);
    if (v < 0) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Splits at commas, then at "=", and stops at the first max-age that has a value: "public,
// max-age=1800" gives 1800. Without one the result is 0, and a negative number also becomes 0.
int32_t ReadMaxAge(char* value, int32_t length) {
    int32_t maxAge = 0;
    TokenList* pieces = SplitString(value, 0, length, ",", 1);
    for (TokenListItem* piece = pieces->first; piece; piece = piece->next) {
        TokenList* parts = SplitString(piece->data, 0, piece->length, "=", 1);
        TokenListItem* key = parts->first;
        TokenListItem* val = key->next;
        char* k = key->data;
        int32_t kl = TrimSpaces(&k, key->length);
        bool found = false;
        if (val && kl == 7 && strncasecmp(k, "max-age", 7) == 0) {
            char* v = val->data;
            int32_t vl = TrimSpaces(&v, val->length);
            int32_t n = 0;
            ParseLong(v, vl, &n);  // a number followed by junk still counts, as with atoi
            maxAge = n < 0 ? 0 : n;
            found = true;
        }
        FreeTokenList(parts);
        if (found) break;
    }
    FreeTokenList(pieces);
    return maxAge;
}

// The UDN of a USN value: after "uuid:", up to the first "::"; NUL-terminated in place.
char* ReadUsn(char* value, int32_t length) {
    TokenList* parts = SplitString(value, 0, length, "::", 2);
    TokenListItem* first = parts->first;
    char* usn = nullptr;
    if (first->length >= 5 && strncasecmp(first->data, "uuid:", 5) == 0) {
        first->data[first->length] = '\0';
        usn = first->data + 5;
    }
    FreeTokenList(parts);
    return usn;
}

// True only when the URL's host is the sender's own address in dotted form, so a device can
// announce locations only on itself. A host name does not resolve here and so does not match an
// ordinary sender.
bool LocationFromSender(const char* location, uint32_t sender) {
    char* host = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    if (ParseUrl(location, &host, &port, &path) != 0) return false;
    bool same = inet_addr(host) == sender;
    free(host);
    free(path);
    return same;
}

// What one datagram said; null or 0 means the header was absent or unusable. The strings are
// borrowed from the header values, so nothing here is freed. When a header is repeated, the last
// one counts.
struct CDatagramFacts {
    char* usn = nullptr;
    char* location = nullptr;
    int32_t maxAge = 0;
};

// LOCATION, CACHE-CONTROL and USN, common to answers and announcements.
void ReadCommonHeader(HttpHeader* h, CDatagramFacts* facts) {
    if (NameIs(h, "LOCATION")) {
        h->value[h->valueLength] = '\0';
        facts->location = h->value;
    } else if (NameIs(h, "CACHE-CONTROL")) {
        facts->maxAge = ReadMaxAge(h->value, h->valueLength);
    } else if (NameIs(h, "USN")) {
        facts->usn = ReadUsn(h->value, h->valueLength);
    }
}

char g_noUsn[] = "";

void SendSearch(SsdpSearcher* s) {
    if (s->searchDescriptor == -1) return;
    // The format's size already counts its NUL and the two characters of "%s", so adding the
    // target's length always leaves enough room.
    size_t size = sizeof kSearchFormat + static_cast<size_t>(s->targetLength);
    char* request = static_cast<char*>(KitMalloc(size));
    int length = snprintf(request, size, kSearchFormat, s->target);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(kSsdpGroup);
    to.sin_port = htons(kSsdpPort);
    for (int i = 0; i < s->addressCount; ++i) {
        struct in_addr ifAddress;
        ifAddress.s_addr = s->addresses[i];
        // One copy goes out per interface, so the outgoing interface must be set before each send.
        // If that fails, the send is skipped, as it would leave through the interface chosen
        // earlier. With no addresses nothing is sent.
        if (setsockopt(s->searchDescriptor, IPPROTO_IP, IP_MULTICAST_IF, &ifAddress,
                       sizeof ifAddress) != 0)
            continue;
        sendto(s->searchDescriptor, request, static_cast<size_t>(length), MSG_NOSIGNAL,
               reinterpret_cast<struct sockaddr*>(&to), sizeof to);
    }
    free(request);
}

void Receive(SsdpSearcher* s, int fd) {
    // The extra byte is for the terminator that SsdpHandleDatagram writes behind the data.
    char* buffer = static_cast<char*>(KitMalloc(kSsdpDatagramSize + 1));
    // The cap keeps a busy network from holding the loop's thread; datagrams left over make the
    // socket readable again in the next pass.
    for (int i = 0; i < kSsdpMaxDatagramsPerPass; ++i) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        memset(&from, 0, sizeof from);
        ssize_t n = recvfrom(fd, buffer, kSsdpDatagramSize, 0,
                             reinterpret_cast<struct sockaddr*>(&from), &fromLength);
        // The sockets are non-blocking, so an empty queue ends the loop here, as does any other
        // error.
        if (n < 0) break;
        if (n == 0) continue;  // an empty datagram says nothing
        SsdpHandleDatagram(s, buffer, static_cast<int32_t>(n), from.sin_addr.s_addr);
    }
    free(buffer);
}

void SsdpSearcherBeforeSelect(void* object, fd_set* readSet, fd_set*, fd_set*, int32_t*) {
    SsdpSearcher* s = static_cast<SsdpSearcher*>(object);
    if (s->listenDescriptor != -1) FD_SET(s->listenDescriptor, readSet);
    if (s->searchDescriptor != -1) FD_SET(s->searchDescriptor, readSet);
}

void SsdpSearcherAfterSelect(void* object, int result, fd_set* readSet, fd_set*, fd_set*) {
    // After a timeout or an error the sets say nothing about readable sockets.
    if (result <= 0) return;
    SsdpSearcher* s = static_cast<SsdpSearcher*>(object);
    if (s->listenDescriptor != -1 && FD_ISSET(s->listenDescriptor, readSet))
        Receive(s, s->listenDescriptor);
    if (s->searchDescriptor != -1 && FD_ISSET(s->searchDescriptor, readSet))
        Receive(s, s->searchDescriptor);
}

// Releases what the searcher owns but not the searcher itself. Nulls and -1 are left behind so
// that the other functions see closed sockets.
void SsdpSearcherDestroy(void* object) {
    SsdpSearcher* s = static_cast<SsdpSearcher*>(object);
    free(s->target);
    free(s->addresses);
    s->target = nullptr;
    s->addresses = nullptr;
    if (s->listenDescriptor != -1) close(s->listenDescriptor);
    if (s->searchDescriptor != -1) close(s->searchDescriptor);
    s->listenDescriptor = s->searchDescriptor = -1;
}

}  // namespace

// The datagram needs room for length + 1 bytes and is modified. The strings given to
// OnSearchResult last only for that call, so a callback that keeps them must copy them.
void SsdpHandleDatagram(SsdpSearcher* s, char* datagram, int32_t length, uint32_t sender) {
    datagram[length] = '\0';
    HttpPacket* packet = ParseHttpHeader(datagram, 0, length);
    if (!packet) return;
    CDatagramFacts facts;
    // A status code other than -1 marks an answer to a search; otherwise the packet is a request.
    // Answers are reported with source 1 and alive -1, announcements with source 2.
    if (packet->statusCode != -1) {
        if (packet->statusCode == 200) {
            for (HttpHeader* h = packet->firstHeader; h; h = h->next) ReadCommonHeader(h, &facts);
            if (facts.location && LocationFromSender(facts.location, sender))
                s->OnSearchResult(s, facts.usn ? facts.usn : g_noUsn, -1, facts.location,
                                  facts.maxAge, 1, sender, s->user);
        }
    } else if (packet->method && strncmp(packet->method, "NOTIFY", 6) == 0) {
        bool ntMatches = false;
        int alive = 0;
        for (HttpHeader* h = packet->firstHeader; h; h = h->next) {
            h->name[h->nameLength] = '\0';
            // NT needs an exact length: NameIs compares only the beginning and would take NTS for
            // NT.
            if (h->nameLength == 2 && strncasecmp(h->name, "NT", 2) == 0) {
                h->value[h->valueLength] = '\0';
                // The type must match up to its last colon and the version must be at least the
                // one wanted. For target "urn:a:device:b:2" the prefix is 15 characters, so an NT
                // ending in ":3" matches and one ending in ":1" does not. The prefix test comes
                // first because it proves the value is long enough to read the version behind it.
                ntMatches = BeginsWith(h->value, h->valueLength, s->target, s->typePrefixLength) &&
                            LeadingNumber(h->value + s->typePrefixLength) >= s->version;
            } else if (NameIs(h, "NTS")) {
                if (BeginsWith(h->value, h->valueLength, "ssdp:alive", 10)) {
                    alive = -1;
                } else {
                    alive = 0;
                    ntMatches = false;
                }
            } else {
                ReadCommonHeader(h, &facts);
            }
        }
        bool considered = alive == 0 || ntMatches;
        bool fromSender = facts.location && LocationFromSender(facts.location, sender);
        // An alive announcement needs a matching type and a location on the sender. Any other is
        // reported with alive 0 and may carry a null location, which the callback must expect.
        if (considered && (alive == 0 || fromSender))
            s->OnSearchResult(s, facts.usn ? facts.usn : g_noUsn, alive, facts.location,
                              facts.maxAge, 2, sender, s->user);
    }
    DestroyPacket(packet);
}

SsdpSearcher* CreateSsdpSearcher(EventLoop* loop, const char* target, int32_t targetLength,
                                 SsdpSearchResultCallback onSearchResult, void* user) {
    SsdpSearcher* s = static_cast<SsdpSearcher*>(KitCalloc(1, sizeof(SsdpSearcher)));
    s->hooks = {SsdpSearcherBeforeSelect, SsdpSearcherAfterSelect, SsdpSearcherDestroy};
    s->OnSearchResult = onSearchResult;
    s->user = user;
    if (targetLength < 0) targetLength = 0;
    s->target = static_cast<char*>(KitMalloc(static_cast<size_t>(targetLength) + 1));
    memcpy(s->target, target, static_cast<size_t>(targetLength));
    s->target[targetLength] = '\0';
    s->targetLength = targetLength;
    // Splits the target behind its last colon into type prefix and version; without a colon the
    // prefix is empty and the version is read from the start.
    const char* lastColon =
        static_cast<const char*>(memrchr(s->target, ':', static_cast<size_t>(targetLength)));
    s->typePrefixLength = lastColon ? static_cast<int32_t>(lastColon - s->target) + 1 : 0;
    s->version = LeadingNumber(s->target + s->typePrefixLength);

    s->addressCount = GetLocalAddressList(&s->addresses);

    s->listenDescriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Answers come back to the port a search was sent from, hence a socket of its own. If no port
    // can be bound the descriptor is -1: searches are then skipped, but announcements still
    // arrive.
    BindRandomUdpPort(htonl(INADDR_ANY), &s->searchDescriptor);
    if (s->searchDescriptor != -1) {
        unsigned char ttl = kSearchTtl;
        setsockopt(s->searchDescriptor, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    // Address reuse must be set before bind, so that other SSDP programs on the host that also set
    // it can share the port. Failing here or in bind ends the process.
    int one = 1;
    if (s->listenDescriptor == -1 ||
        setsockopt(s->listenDescriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        exit(1);
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kSsdpPort);
    if (bind(s->listenDescriptor, reinterpret_cast<struct sockaddr*>(&any), sizeof any) != 0) {
        printf("SSDPListenSocket bind");
        fflush(stdout);
        exit(1);
    }
    // Receive reads until there is nothing left, so a blocking socket would stall the loop's
    // thread.
    KitSetNonBlocking(s->listenDescriptor);
    if (s->searchDescriptor != -1) KitSetNonBlocking(s->searchDescriptor);
    for (int i = 0; i < s->addressCount; ++i) {
        // A failed join is only logged; the other interfaces still deliver announcements.
        if (!JoinGroup(s->listenDescriptor, s->addresses[i])) {
            printf("SSDPListenSocket setsockopt mreq");
            fflush(stdout);
        }
    }
    AddToEventLoop(loop, s);
    SendSearch(s);
    return s;
}

void SsdpSearchAgain(SsdpSearcher* s) {
    free(s->addresses);
    s->addresses = nullptr;
    s->addressCount = GetLocalAddressList(&s->addresses);
    // Interfaces that are already members refuse a second join; the result is ignored, so only new
    // ones are added.
    for (int i = 0; i < s->addressCount; ++i) JoinGroup(s->listenDescriptor, s->addresses[i]);
    SendSearch(s);
}
