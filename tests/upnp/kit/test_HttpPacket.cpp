/*
 * Checks how HTTP header blocks become packets and packets become text, all in memory and without
 * a network. A parsed packet points into the buffer it was parsed from, so CParsed keeps text and
 * packet together, while the clone and relocation tests overwrite the old buffer to prove that
 * nothing refers to it any more. Built packets go the opposite way, from CreateEmptyPacket through
 * the setters to SerializePacket, whose text the caller frees.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/kit/HttpPacket.h"

namespace {

// Owns the text and the packet that points into it, so the packet may be used only while this
// object lives. A refused block leaves mp_packet null.
struct CParsed {
    explicit CParsed(const std::string& block) : m_text(block.begin(), block.end()) {
        m_text.push_back('\r');  // the blank line's first byte takes the last NUL
        // The length passed leaves out the extra byte: for "GET" it is 3, in a buffer of 4.
        mp_packet = ParseHttpHeader(m_text.data(), 0, static_cast<int32_t>(block.size()));
    }
    ~CParsed() { DestroyPacket(mp_packet); }
    std::vector<char> m_text;
    HttpPacket* mp_packet;
};

// Takes the length from the caller and so needs no terminating NUL. A null pointer gives "<null>",
// which keeps it apart from an empty text.
std::string Str(const char* p, int32_t n) {
    return p ? std::string(p, size_t(n)) : "<null>";
}

TEST(KitHttpPacket, ParsesRequestAndResponseLines) {
    CParsed req("SUBSCRIBE /evt HTTP/1.1\r\nHOST: 10.0.0.1:80\r\nNT : upnp:event\r\nX:   padded  ");
    ASSERT_NE(req.mp_packet, nullptr);
    HttpPacket* p = req.mp_packet;
    // -1 marks a request; a response carries its status code here.
    EXPECT_EQ(p->statusCode, -1);
    EXPECT_STREQ(p->method, "SUBSCRIBE");
    EXPECT_STREQ(p->path, "/evt");
    EXPECT_STREQ(p->version, "1.1");
    EXPECT_STREQ(GetPacketHeader(p, "host", 4), "10.0.0.1:80");
    EXPECT_STREQ(GetPacketHeader(p, "NT ", 3), "upnp:event");  // the blank stays in the name
    EXPECT_EQ(GetPacketHeader(p, "NT", 2), nullptr);
    EXPECT_STREQ(GetPacketHeader(p, "x", 1), "padded");

    CParsed resp("HTTP/1.1 404 Not Found\r\nContent-Length: 0");
    ASSERT_NE(resp.mp_packet, nullptr);
    EXPECT_EQ(resp.mp_packet->statusCode, 404);
    // Only the first word of "Not Found" is kept as the status text.
    EXPECT_EQ(Str(resp.mp_packet->statusText, resp.mp_packet->statusTextLength), "Not");
    EXPECT_STREQ(resp.mp_packet->version, "1.1");
    CParsed bare("HTTP/1.0 200");
    ASSERT_NE(bare.mp_packet, nullptr);
    EXPECT_EQ(bare.mp_packet->statusTextLength, 0);
}

TEST(KitHttpPacket, RefusesMalformedBlocks) {
    // Each block breaks one rule: a missing path, version or slash, a status that is absent, not
    // numeric or four digits long, a header without a colon or without a name, and an empty first
    // line.
    for (const char* block :
         {"GET", "GET /", "GET / HTTP1.1", "HTTP/1.1", "HTTP/1.1 2x0 OK", "HTTP/1.1 2000 OK",
          "GET / HTTP/1.1\r\nNoColon", "GET / HTTP/1.1\r\n: v", "\r\nHost: x"}) {
        CParsed p(block);
        EXPECT_EQ(p.mp_packet, nullptr) << block;
    }
}

TEST(KitHttpPacket, FoldedAndRepeatedHeaders) {
    CParsed p(
        "NOTIFY / HTTP/1.1\r\nSID: uuid:1\r\nLong: part one\r\n\tpart two\r\n more\r\nSID: uuid:2");
    ASSERT_NE(p.mp_packet, nullptr);
    // Folded lines are joined without their leading blank and with nothing in its place, so "part
    // one" and "part two" become "part onepart two".
    EXPECT_STREQ(GetPacketHeader(p.mp_packet, "long", 4), "part onepart twomore");
    // A lookup finds the last of two equal names, though both stay in the list, as the count below
    // shows.
    EXPECT_STREQ(GetPacketHeader(p.mp_packet, "SID", 3), "uuid:2");
    int sids = 0;
    for (HttpHeader* h = p.mp_packet->firstHeader; h; h = h->next)
        sids += Str(h->name, h->nameLength) == "SID";
    EXPECT_EQ(sids, 2);
    HttpPacket* clone = ClonePacket(p.mp_packet);
    std::memset(p.m_text.data(), 'x', p.m_text.size());  // the clone owns every byte
    EXPECT_STREQ(clone->method, "NOTIFY");
    EXPECT_STREQ(GetPacketHeader(clone, "LONG", 4), "part onepart twomore");
    EXPECT_STREQ(GetPacketHeader(clone, "sid", 3), "uuid:2");
    DestroyPacket(clone);
}

TEST(KitHttpPacket, SerializesBuiltPacketsAndFoldsLongValues) {
    HttpPacket* p = CreateEmptyPacket();
    ASSERT_EQ(SetPacketDirective(p, "GET", 3, "/desc.xml", 9), 0);
    SetPacketVersion(p, "1.1", 3);
    AddPacketHeader(p, "HOST", 4, "1.2.3.4:5", 9);
    AddPacketHeader(p, "A", 1, "1", 1);
    AddPacketHeader(p, "host", 4, "6.7.8.9:1", 9);  // replaces the value, keeps its place
    // A line break in a name, value or path would start a header line of its own. Such calls
    // return -1 and leave the packet as it was, which the serialized text confirms.
    EXPECT_EQ(AddPacketHeader(p, "X", 1, "a\r\nInjected: 1", 14), -1);
    EXPECT_EQ(AddPacketHeader(p, "X\n", 2, "a", 1), -1);
    EXPECT_EQ(SetPacketDirective(p, "GET", 3, "/a\r\nB: c", 8), -1);
    char* text = nullptr;
    int32_t n = SerializePacket(p, &text);
    EXPECT_EQ(std::string(text, size_t(n)),
              "GET /desc.xml HTTP/1.1\r\nHOST: 6.7.8.9:1\r\nA: 1\r\n\r\n");
    // The length returned does not count the NUL behind the text.
    EXPECT_EQ(text[n], '\0');
    std::free(text);
    DestroyPacket(p);

    HttpPacket* r = CreateEmptyPacket();
    SetPacketStatus(r, 200, "OK", 2);
    AddPacketHeader(r, "S", 1, std::string(1000, 'a').c_str(), 1000);
    // 1700 bytes go out as 800, 800 and 100, each continuation line starting with a blank, while
    // the 1000 bytes above stay on one line.
    AddPacketHeader(r, "L", 1, std::string(1700, 'b').c_str(), 1700);
    n = SerializePacket(r, &text);
    const std::string wire(text, size_t(n));
    EXPECT_EQ(wire.find("HTTP/1.0 200 OK\r\nS: " + std::string(1000, 'a') + "\r\n"), 0u);
    EXPECT_NE(wire.find("L: " + std::string(800, 'b') + "\r\n " + std::string(800, 'b') + "\r\n " +
                        std::string(100, 'b') + "\r\n\r\n"),
              std::string::npos);
    std::free(text);
    DestroyPacket(r);
    char* folded = nullptr;
    // Ten characters in pieces of 4 give 4 + 4 + 2, and two separators make 12.
    EXPECT_EQ(FoldHeaderValue("abcdefghij", 10, "|", 1, 4, &folded), 12);
    EXPECT_STREQ(folded, "abcd|efgh|ij");
    std::free(folded);
}

TEST(KitHttpPacket, RelocateFollowsAMovedBuffer) {
    std::string block = "POST /ctl HTTP/1.1\r\nSOAPACTION: \"urn:x#Put\"\r\nContent-Length: 4";
    std::vector<char> a(block.begin(), block.end());
    a.push_back('\r');
    HttpPacket* p = ParseHttpHeader(a.data(), 0, int32_t(block.size()));
    ASSERT_NE(p, nullptr);
    std::vector<char> b(a);  // the same bytes, elsewhere
    const uintptr_t start = reinterpret_cast<uintptr_t>(a.data());
    // Takes the old buffer's bounds and the distance to the new one; the packet's pointers have to
    // move by that distance.
    RelocatePacket(p, start, start + a.size(), b.data() - a.data());
    std::memset(a.data(), 'x', a.size());
    EXPECT_STREQ(p->path, "/ctl");
    EXPECT_STREQ(p->version, "1.1");
    EXPECT_STREQ(GetPacketHeader(p, "soapaction", 10), "\"urn:x#Put\"");
    EXPECT_STREQ(p->lastHeader->value, "4");
    DestroyPacket(p);
}

}  // namespace
