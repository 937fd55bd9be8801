#include "upnp/kit/Url.h"

#include <cstdlib>
#include <cstring>

#include "upnp/kit/Alloc.h"

namespace {

char* CopyOf(const char* text, size_t length) {
    char* copy = static_cast<char*>(KitMalloc(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

int ParseUrl(const char* url, char** host, unsigned short* port, char** path) {
    *host = nullptr;
    *path = nullptr;
    *port = 80;
    if (url == nullptr) return -1;
    // The text after the last "://"; the scheme is not checked.
    const char* start = url;
    for (const char* p = std::strstr(url, "://"); p != nullptr; p = std::strstr(p + 1, "://"))
        start = p + 3;
    const char* slash = std::strchr(start, '/');
    const size_t hostPartLength = slash ? static_cast<size_t>(slash - start) : std::strlen(start);
    const char* colon = static_cast<const char*>(std::memchr(start, ':', hostPartLength));
    const size_t hostLength = colon ? static_cast<size_t>(colon - start) : hostPartLength;
    unsigned short value = 80;
    if (colon != nullptr) {
        // Strict: a port that overflows or holds other bytes must not wrap to another one.
        const char* digits = colon + 1;
        const char* end = start + hostPartLength;
        const char* second = static_cast<const char*>(std::memchr(digits, ':', end - digits));
        if (second != nullptr) end = second;
        if (digits == end) return -1;
        unsigned long n = 0;
        for (const char* p = digits; p < end; ++p) {
            if (*p < '0' || *p > '9') return -1;
            n = n * 10 + static_cast<unsigned long>(*p - '0');
            if (n > 65535) return -1;
        }
        if (n == 0) return -1;
        value = static_cast<unsigned short>(n);
    }
    char* h = CopyOf(start, hostLength);
    char* p = slash ? CopyOf(slash, std::strlen(slash)) : CopyOf("", 0);
    if (h == nullptr || p == nullptr) {
        std::free(h);
        std::free(p);
        return -1;
    }
    *host = h;
    *port = value;
    *path = p;
    return 0;
}
