#include "upnp/kit/Codecs.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "upnp/kit/Alloc.h"

namespace {

bool UrlKeeps(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr(";/?:@=+$-_.*", c) != nullptr;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

struct Entity {
    char ch;
    const char* text;
    int length;
};
const Entity kEntities[] = {
    {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'&', "&amp;", 5},
};

}  // namespace

int UrlEscape(char* output, const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    char* out = output;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (UrlKeeps(*p)) {
            *out++ = static_cast<char>(*p);
        } else {
            *out++ = '%';
            *out++ = kHex[*p >> 4];
            *out++ = kHex[*p & 0x0F];
        }
    }
    *out++ = '\0';
    return static_cast<int>(out - output);
}

int UrlEscapedLength(const char* text) {
    int n = 1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        n += UrlKeeps(*p) ? 1 : 3;
    return n;
}

int Base64Encode(const unsigned char* data, int length, char** out) {
    *out = nullptr;
    if (data == nullptr || length <= 0) return 0;
    if (length > (INT_MAX / 4) * 3 - 3) return 0;
    const int textLength = (length + 2) / 3 * 4;
    char* text = static_cast<char*>(KitMalloc(static_cast<size_t>(textLength) + 1));
    char* w = text;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        *w++ = kBase64Alphabet[(v >> 18) & 0x3F];
        *w++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *w++ = kBase64Alphabet[(v >> 6) & 0x3F];
        *w++ = kBase64Alphabet[v & 0x3F];
    }
    const int rest = length - i;
    if (rest > 0) {
        unsigned v = unsigned(data[i]) << 16;
        if (rest == 2) v |= unsigned(data[i + 1]) << 8;
        *w++ = kBase64Alphabet[(v >> 18) & 0x3F];
        *w++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *w++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
        *w++ = '=';
    }
    *w = '\0';
    *out = text;
    return textLength;
}

int Base64Decode(const char* text, int length, unsigned char** out) {
    *out = nullptr;
    if (text == nullptr || length <= 0) return 0;
    // Every four alphabet characters give at most three bytes.
    const size_t capacity = static_cast<size_t>(length) / 4 * 3 + 3;
    unsigned char* data = static_cast<unsigned char*>(KitMalloc(capacity + 1));
    int n = 0;
    unsigned group = 0;
    int have = 0;
    for (int i = 0; i < length; ++i) {
        const int v = Base64Value(static_cast<unsigned char>(text[i]));
        if (v < 0) continue;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++have == 4) {
            data[n++] = static_cast<unsigned char>(group >> 16);
            data[n++] = static_cast<unsigned char>(group >> 8);
            data[n++] = static_cast<unsigned char>(group);
            group = 0;
            have = 0;
        }
    }
    if (have == 2) {
        data[n++] = static_cast<unsigned char>(group >> 4);
    } else if (have == 3) {
        data[n++] = static_cast<unsigned char>(group >> 10);
        data[n++] = static_cast<unsigned char>(group >> 2);
    }
    if (n == 0) {
        std::free(data);
        return 0;
    }
    data[n] = '\0';
    *out = data;
    return n;
}

int XmlEscape(char* output, const char* text) {
    char* out = output;
    for (const char* p = text; *p; ++p) {
        const Entity* hit = nullptr;
        for (const Entity& e : kEntities)
            if (e.ch == *p) hit = &e;
        if (hit != nullptr) {
            std::memcpy(out, hit->text, static_cast<size_t>(hit->length));
            out += hit->length;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return static_cast<int>(out - output);
}

int XmlEscapedLength(const char* text) {
    int n = 0;
    for (const char* p = text; *p; ++p) {
        int add = 1;
        for (const Entity& e : kEntities)
            if (e.ch == *p) add = e.length;
        n += add;
    }
    return n;
}

int XmlUnescapeInPlace(char* text) {
    char* w = text;
    for (const char* r = text; *r;) {
        const Entity* hit = nullptr;
        if (*r == '&') {
            for (const Entity& e : kEntities)
                if (std::strncmp(r, e.text, static_cast<size_t>(e.length)) == 0) hit = &e;
        }
        if (hit != nullptr) {
            *w++ = hit->ch;
            r += hit->length;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return static_cast<int>(w - text);
}
