// The HTTP message record: parsed in place from a header block, or built field by field and
// written out with SerializePacket.
#pragma once

#include <cstddef>
#include <cstdint>

struct Dictionary;

struct HttpHeader {
    char* name;
    int32_t nameLength;
    char* value;
    int32_t valueLength;
    int32_t owned;  // name and value belong to the node
    HttpHeader* next;
};

struct HttpPacket {
    char* method;
    int32_t methodLength;
    char* path;
    int32_t pathLength;
    int32_t statusCode;  // -1 for a request
    char* statusText;
    int32_t statusTextLength;
    char* version;  // the text after "HTTP/"
    int32_t versionLength;
    char* body;
    int32_t bodyLength;
    int32_t ownsStrings;  // method, path, status text and body are the packet's
    int32_t ownsVersion;
    HttpHeader* firstHeader;
    HttpHeader* lastHeader;
    Dictionary* headerTable;  // ignore-case name -> value (valueLength in the Ex slot)
    uint32_t localAddress;    // local IPv4 address of the connection it came on
};

// Parses buffer[offset, offset + length), a header block without its blank line, in place:
// NULs are written after the tokens and values, at most at buffer[offset + length], which
// must be writable. Null when the first line or a header line is malformed.
HttpPacket* ParseHttpHeader(char* buffer, int32_t offset, int32_t length);
HttpPacket* CreateEmptyPacket();
// The setters copy their texts. They refuse (-1, nothing changed) texts holding CR or LF, so
// that what the kit writes never splits a line.
int SetPacketDirective(HttpPacket* packet, const char* method, int32_t methodLength,
                       const char* path, int32_t pathLength);
int SetPacketStatus(HttpPacket* packet, int32_t code, const char* text, int32_t textLength);
int SetPacketVersion(HttpPacket* packet, const char* text, int32_t textLength);
int AddPacketHeader(HttpPacket* packet, const char* name, int32_t nameLength, const char* value,
                    int32_t valueLength);
// NUL-terminated value of the named header (any case), or null.
char* GetPacketHeader(HttpPacket* packet, const char* name, int32_t nameLength);
// Deep copy of everything but the body.
HttpPacket* ClonePacket(HttpPacket* packet);
// Allocated wire text (free()), NUL after it; returns its length.
int32_t SerializePacket(HttpPacket* packet, char** out);
// Copy of value with separator inserted after every width bytes, when the value is at least
// two widths long; returns the copy's length.
int32_t FoldHeaderValue(const char* value, int32_t length, const char* separator,
                        int32_t separatorLength, int32_t width, char** out);
void DestroyPacket(HttpPacket* packet);
// After the buffer a parsed packet points into moved by distance: every pointer the packet
// does not own, in [oldStart, oldEnd), follows it; the header table is rebuilt.
void RelocatePacket(HttpPacket* packet, uintptr_t oldStart, uintptr_t oldEnd, ptrdiff_t distance);
