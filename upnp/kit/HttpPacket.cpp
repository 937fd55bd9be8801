#include "upnp/kit/HttpPacket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/kit/Alloc.h"
#include "upnp/kit/Containers.h"
#include "upnp/kit/Strings.h"

namespace {

const int32_t kFoldWidth = 800;

char* Copy(const char* text, int32_t length) {
    char* copy = static_cast<char*>(KitMalloc(static_cast<size_t>(length) + 1));
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

bool HasLineBreak(const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n') return true;
    return false;
}

bool Contains(const char* text, int32_t length, char c) {
    return length > 0 && std::memchr(text, c, static_cast<size_t>(length)) != nullptr;
}

HttpPacket* NewPacket() {
    HttpPacket* packet = static_cast<HttpPacket*>(KitCalloc(1, sizeof(HttpPacket)));
    packet->statusCode = -1;
    packet->headerTable = CreateDictionaryIgnoreCase();
    return packet;
}

void AppendNode(HttpPacket* packet, HttpHeader* node) {
    if (packet->lastHeader)
        packet->lastHeader->next = node;
    else
        packet->firstHeader = node;
    packet->lastHeader = node;
}

void PutTable(HttpPacket* packet, HttpHeader* node) {
    DictionaryPutEx(packet->headerTable, node->name, node->nameLength, node->value,
                    node->valueLength);
}

// The last token's text after its "/", or false when there is none.
bool VersionOf(TokenListItem* token, char** version, int32_t* length) {
    char* slash =
        static_cast<char*>(std::memchr(token->data, '/', static_cast<size_t>(token->length)));
    if (slash == nullptr) return false;
    *version = slash + 1;
    *length = static_cast<int32_t>(token->data + token->length - *version);
    return true;
}

int32_t SeparatorCount(int32_t length, int32_t width) {
    const int32_t n = length / width;
    return n >= 2 ? n : 0;
}

void AppendFolded(std::string& out, const char* value, int32_t length, const char* separator,
                  int32_t separatorLength, int32_t width) {
    if (SeparatorCount(length, width) == 0) {
        out.append(value, static_cast<size_t>(length));
        return;
    }
    for (int32_t done = 0; done < length; done += width) {
        if (done > 0) out.append(separator, static_cast<size_t>(separatorLength));
        const int32_t piece = length - done < width ? length - done : width;
        out.append(value + done, static_cast<size_t>(piece));
    }
}

}  // namespace

HttpPacket* ParseHttpHeader(char* buffer, int32_t offset, int32_t length) {
    if (buffer == nullptr || length <= 0) return nullptr;
    TokenList* lines = SplitString(buffer, offset, length, "\r\n", 2);
    TokenListItem* line = lines->first;
    TokenList* words = SplitString(line->data, 0, line->length, " ", 1);
    HttpPacket* packet = NewPacket();
    bool ok = true;
    TokenListItem* w1 = words->first;
    TokenListItem* w2 = w1->next;
    if (w1->length >= 5 && std::memcmp(w1->data, "HTTP/", 5) == 0) {
        // Status line: version, a three-digit code, and the reason's first word.
        packet->version = w1->data + 5;
        packet->versionLength = w1->length - 5;
        ok = w2 != nullptr && w2->length == 3;
        for (int32_t i = 0; ok && i < 3; ++i) ok = w2->data[i] >= '0' && w2->data[i] <= '9';
        if (ok) {
            packet->statusCode =
                (w2->data[0] - '0') * 100 + (w2->data[1] - '0') * 10 + (w2->data[2] - '0');
            if (w2->next) {
                packet->statusText = w2->next->data;
                packet->statusTextLength = w2->next->length;
            } else {
                packet->statusText = w2->data + w2->length;
            }
            packet->version[packet->versionLength] = '\0';
        }
    } else {
        ok = w2 != nullptr && w2->next != nullptr && w1->length > 0 && w2->length > 0 &&
             VersionOf(words->last, &packet->version, &packet->versionLength);
        if (ok) {
            packet->method = w1->data;
            packet->methodLength = w1->length;
            packet->path = w2->data;
            packet->pathLength = w2->length;
            packet->method[packet->methodLength] = '\0';
            packet->path[packet->pathLength] = '\0';
            packet->version[packet->versionLength] = '\0';
        }
    }
    FreeTokenList(words);
    for (line = line->next; ok && line && line->length > 0; line = line->next) {
        HttpHeader* last = packet->lastHeader;
        if ((line->data[0] == ' ' || line->data[0] == '\t') && last != nullptr) {
            // A folded line continues the previous header.
            const int32_t add = line->length - 1;
            char* joined =
                static_cast<char*>(KitMalloc(static_cast<size_t>(last->valueLength + add) + 1));
            std::memcpy(joined, last->value, static_cast<size_t>(last->valueLength));
            std::memcpy(joined + last->valueLength, line->data + 1, static_cast<size_t>(add));
            joined[last->valueLength + add] = '\0';
            if (!last->owned) {
                last->name = Copy(last->name, last->nameLength);
                last->owned = 1;
            } else {
                std::free(last->value);
            }
            last->value = joined;
            last->valueLength += add;
            PutTable(packet, last);
            continue;
        }
        char* colon =
            static_cast<char*>(std::memchr(line->data, ':', static_cast<size_t>(line->length)));
        if (colon == nullptr || colon == line->data) {
            ok = false;
            break;
        }
        HttpHeader* node = static_cast<HttpHeader*>(KitCalloc(1, sizeof(HttpHeader)));
        node->name = line->data;
        node->nameLength = static_cast<int32_t>(colon - line->data);
        char* value = colon + 1;
        node->valueLength =
            TrimSpaces(&value, static_cast<int32_t>(line->data + line->length - value));
        node->value = value;
        node->name[node->nameLength] = '\0';
        node->value[node->valueLength] = '\0';
        AppendNode(packet, node);
        PutTable(packet, node);
    }
    FreeTokenList(lines);
    if (!ok) {
        DestroyPacket(packet);
        return nullptr;
    }
    return packet;
}

HttpPacket* CreateEmptyPacket() {
    HttpPacket* packet = NewPacket();
    packet->ownsStrings = 1;
    packet->ownsVersion = 1;
    packet->version = Copy("1.0", 3);
    packet->versionLength = 3;
    return packet;
}

int SetPacketDirective(HttpPacket* packet, const char* method, int32_t methodLength,
                       const char* path, int32_t pathLength) {
    if (packet == nullptr || methodLength < 0 || pathLength < 0) return -1;
    // A blank would also split the request line.
    if (HasLineBreak(method, methodLength) || HasLineBreak(path, pathLength) ||
        Contains(method, methodLength, ' ') || Contains(path, pathLength, ' '))
        return -1;
    if (packet->ownsStrings) {
        std::free(packet->method);
        std::free(packet->path);
    }
    packet->method = Copy(method, methodLength);
    packet->methodLength = methodLength;
    packet->path = Copy(path, pathLength);
    packet->pathLength = pathLength;
    if (!packet->ownsStrings) {
        packet->statusText = nullptr;
        packet->statusTextLength = 0;
        packet->body = nullptr;
        packet->bodyLength = 0;
    }
    packet->ownsStrings = 1;
    return 0;
}

int SetPacketStatus(HttpPacket* packet, int32_t code, const char* text, int32_t textLength) {
    if (packet == nullptr || textLength < 0 || HasLineBreak(text, textLength)) return -1;
    if (packet->ownsStrings) {
        std::free(packet->statusText);
    } else {
        packet->method = nullptr;
        packet->path = nullptr;
        packet->body = nullptr;
        packet->methodLength = packet->pathLength = packet->bodyLength = 0;
        packet->ownsStrings = 1;
    }
    packet->statusCode = code;
    packet->statusText = Copy(text, textLength);
    packet->statusTextLength = textLength;
    return 0;
}

int SetPacketVersion(HttpPacket* packet, const char* text, int32_t textLength) {
    if (packet == nullptr || textLength < 0 || HasLineBreak(text, textLength) ||
        Contains(text, textLength, ' '))
        return -1;
    if (packet->ownsVersion) std::free(packet->version);
    packet->version = Copy(text, textLength);
    packet->versionLength = textLength;
    packet->ownsVersion = 1;
    return 0;
}

int AddPacketHeader(HttpPacket* packet, const char* name, int32_t nameLength, const char* value,
                    int32_t valueLength) {
    if (packet == nullptr || nameLength <= 0 || valueLength < 0) return -1;
    if (HasLineBreak(name, nameLength) || HasLineBreak(value, valueLength) ||
        Contains(name, nameLength, ':'))
        return -1;
    HttpHeader* node = static_cast<HttpHeader*>(KitCalloc(1, sizeof(HttpHeader)));
    node->name = Copy(name, nameLength);
    node->nameLength = nameLength;
    node->value = Copy(value, valueLength);
    node->valueLength = valueLength;
    node->owned = 1;
    AppendNode(packet, node);
    PutTable(packet, node);
    return 0;
}

char* GetPacketHeader(HttpPacket* packet, const char* name, int32_t nameLength) {
    if (packet == nullptr || name == nullptr) return nullptr;
    void* value = nullptr;
    int32_t valueLength = 0;
    DictionaryGetEx(packet->headerTable, name, nameLength, &value, &valueLength);
    // Values are NUL-terminated already: in place by the parser, or as owned copies.
    return static_cast<char*>(value);
}

HttpPacket* ClonePacket(HttpPacket* packet) {
    if (packet == nullptr) return nullptr;
    HttpPacket* clone = NewPacket();
    clone->ownsStrings = 1;
    clone->ownsVersion = 1;
    clone->statusCode = packet->statusCode;
    clone->localAddress = packet->localAddress;
    if (packet->method) {
        clone->method = Copy(packet->method, packet->methodLength);
        clone->methodLength = packet->methodLength;
    }
    if (packet->path) {
        clone->path = Copy(packet->path, packet->pathLength);
        clone->pathLength = packet->pathLength;
    }
    if (packet->statusText) {
        clone->statusText = Copy(packet->statusText, packet->statusTextLength);
        clone->statusTextLength = packet->statusTextLength;
    }
    clone->version = Copy(packet->version ? packet->version : "", packet->versionLength);
    clone->versionLength = packet->versionLength;
    for (HttpHeader* h = packet->firstHeader; h; h = h->next) {
        if (AddPacketHeader(clone, h->name, h->nameLength, h->value, h->valueLength) == 0) continue;
        // A received value with a bare CR or LF stays as it came, owned by the clone.
        HttpHeader* node = static_cast<HttpHeader*>(KitCalloc(1, sizeof(HttpHeader)));
        node->name = Copy(h->name, h->nameLength);
        node->nameLength = h->nameLength;
        node->value = Copy(h->value, h->valueLength);
        node->valueLength = h->valueLength;
        node->owned = 1;
        AppendNode(clone, node);
        PutTable(clone, node);
    }
    return clone;
}

int32_t FoldHeaderValue(const char* value, int32_t length, const char* separator,
                        int32_t separatorLength, int32_t width, char** out) {
    *out = nullptr;
    if (value == nullptr || length < 0 || width <= 0) return 0;
    std::string folded;
    AppendFolded(folded, value, length, separator, separatorLength, width);
    *out = Copy(folded.data(), static_cast<int32_t>(folded.size()));
    return static_cast<int32_t>(folded.size());
}

int32_t SerializePacket(HttpPacket* packet, char** out) {
    *out = nullptr;
    if (packet == nullptr) return 0;
    std::string text;
    const char* version = packet->version ? packet->version : "1.0";
    const size_t versionLength = packet->version ? size_t(packet->versionLength) : 3;
    if (packet->statusCode == -1) {
        if (packet->method) text.append(packet->method, size_t(packet->methodLength));
        text += ' ';
        if (packet->path) text.append(packet->path, size_t(packet->pathLength));
        text += " HTTP/";
        text.append(version, versionLength);
    } else {
        text += "HTTP/";
        text.append(version, versionLength);
        char code[16];
        std::snprintf(code, sizeof code, " %d ", packet->statusCode);
        text += code;
        if (packet->statusText) text.append(packet->statusText, size_t(packet->statusTextLength));
    }
    text += "\r\n";
    DictionaryEnumerator* en = CreateDictionaryEnumerator(packet->headerTable);
    while (DictionaryEnumeratorMoveNext(en) == 0) {
        char* name = nullptr;
        int32_t nameLength = 0;
        void* value = nullptr;
        int32_t valueLength = 0;
        DictionaryEnumeratorGetEx(en, &name, &nameLength, &value, &valueLength);
        const char* v = static_cast<const char*>(value);
        // A received value with a line break in it would split the header block.
        if (HasLineBreak(name, nameLength) || (v && HasLineBreak(v, valueLength))) continue;
        text.append(name, size_t(nameLength));
        text += ": ";
        if (v) AppendFolded(text, v, valueLength, "\r\n ", 3, kFoldWidth);
        text += "\r\n";
    }
    DestroyDictionaryEnumerator(en);
    text += "\r\n";
    if (packet->body && packet->bodyLength > 0)
        text.append(packet->body, size_t(packet->bodyLength));
    *out = Copy(text.data(), static_cast<int32_t>(text.size()));
    return static_cast<int32_t>(text.size());
}

void DestroyPacket(HttpPacket* packet) {
    if (packet == nullptr) return;
    for (HttpHeader* h = packet->firstHeader; h;) {
        HttpHeader* next = h->next;
        if (h->owned) {
            std::free(h->name);
            std::free(h->value);
        }
        std::free(h);
        h = next;
    }
    if (packet->ownsStrings) {
        std::free(packet->method);
        std::free(packet->path);
        std::free(packet->statusText);
        std::free(packet->body);
    }
    if (packet->ownsVersion) std::free(packet->version);
    DestroyDictionary(packet->headerTable);
    std::free(packet);
}

void RelocatePacket(HttpPacket* packet, uintptr_t oldStart, uintptr_t oldEnd, ptrdiff_t distance) {
    if (packet == nullptr || distance == 0) return;
    auto move = [&](char*& p) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (p != nullptr && at >= oldStart && at <= oldEnd)
            p = reinterpret_cast<char*>(at + static_cast<uintptr_t>(distance));
    };
    if (!packet->ownsStrings) {
        move(packet->method);
        move(packet->path);
        move(packet->statusText);
        move(packet->body);
    }
    if (!packet->ownsVersion) move(packet->version);
    for (HttpHeader* h = packet->firstHeader; h; h = h->next) {
        if (h->owned) continue;
        move(h->name);
        move(h->value);
    }
    // The table holds the same value pointers: put them again, in the same order.
    for (HttpHeader* h = packet->firstHeader; h; h = h->next) PutTable(packet, h);
}
