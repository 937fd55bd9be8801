#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/kit/Codecs.h"
#include "upnp/kit/Decompress.h"
#include "upnp/kit/Url.h"

namespace {

std::string Encode64(const std::string& in) {
    char* out = nullptr;
    int n = Base64Encode(reinterpret_cast<const unsigned char*>(in.data()), int(in.size()), &out);
    std::string s = out ? std::string(out, size_t(n)) : std::string();
    std::free(out);
    return s;
}

std::string Decode64(const std::string& in) {
    unsigned char* out = nullptr;
    int n = Base64Decode(in.data(), int(in.size()), &out);
    std::string s = out ? std::string(reinterpret_cast<char*>(out), size_t(n)) : std::string();
    if (out) {
        EXPECT_EQ(out[n], 0);
    }
    std::free(out);
    return s;
}

TEST(KitBase64, KnownVectorsBothWays) {
    const struct {
        const char* plain;
        const char* coded;
    } cases[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Encode64(c.plain), c.coded);
        EXPECT_EQ(Decode64(c.coded), c.plain);
    }
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(Base64Encode(nullptr, 0, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(KitBase64, DecodeSkipsForeignBytesAndShortTails) {
    EXPECT_EQ(Decode64("Zm9v\r\nYmFy\n"), "foobar");
    EXPECT_EQ(Decode64("Zm 9v-Y*g"), "foob");
    EXPECT_EQ(Decode64("Zm9vY"), "foo");  // a lone last character gives nothing
    EXPECT_EQ(Decode64("===="), "");
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(char(i));
    EXPECT_EQ(Decode64(Encode64(binary)), binary);
}

TEST(KitUrlEscape, KeepsSafeSetAndEscapesTheRest) {
    char out[64];
    EXPECT_EQ(UrlEscapedLength(""), 1);
    EXPECT_EQ(UrlEscape(out, " "), 4);
    EXPECT_STREQ(out, "%20");
    const char* text = "aZ09;/?:@=+$-_.*<&\xff";
    EXPECT_EQ(UrlEscape(out, text), UrlEscapedLength(text));
    EXPECT_STREQ(out, "aZ09;/?:@=+$-_.*%3C%26%FF");
}

TEST(KitXmlEscape, EscapesAndUnescapesTheFiveEntities) {
    const char* text = "a\"b'c<d>e&f";
    char out[64];
    EXPECT_EQ(XmlEscapedLength(text), int(std::strlen("a&quot;b&apos;c&lt;d&gt;e&amp;f")));
    EXPECT_EQ(XmlEscape(out, text), XmlEscapedLength(text));
    EXPECT_STREQ(out, "a&quot;b&apos;c&lt;d&gt;e&amp;f");
    EXPECT_EQ(XmlUnescapeInPlace(out), int(std::strlen(text)));
    EXPECT_STREQ(out, text);
    char other[] = "&#65;&amp;amp;&lt";
    XmlUnescapeInPlace(other);
    EXPECT_STREQ(other, "&#65;&amp;&lt");  // unknown or cut entities stay as they are
}

TEST(KitUrl, SplitsHostPortAndPath) {
    const struct {
        const char* url;
        int result;
        const char* host;
        unsigned short port;
        const char* path;
    } cases[] = {
        {"http://10.0.0.1:49152/desc.xml", 0, "10.0.0.1", 49152, "/desc.xml"},
        {"http://host/a/b?c", 0, "host", 80, "/a/b?c"},
        {"http://host:8080", 0, "host", 8080, ""},
        {"host", 0, "host", 80, ""},
        {"x://y://z:1/p", 0, "z", 1, "/p"},
        {"http://h:70000/", -1, nullptr, 0, nullptr},
        {"http://h:80x/", -1, nullptr, 0, nullptr},
        {"http://h:/", -1, nullptr, 0, nullptr},
        {"http://h:-1/", -1, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        char* host = nullptr;
        char* path = nullptr;
        unsigned short port = 0;
        ASSERT_EQ(ParseUrl(c.url, &host, &port, &path), c.result) << c.url;
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_STREQ(path, c.path);
        } else {
            EXPECT_EQ(host, nullptr);
            EXPECT_EQ(path, nullptr);
        }
        std::free(host);
        std::free(path);
    }
}

std::string Expand(const std::vector<unsigned char>& in, int expanded, bool* ok) {
    char* out = DecompressText(in.data(), int(in.size()), expanded);
    *ok = out != nullptr;
    std::string s = out ? std::string(out, size_t(expanded)) : std::string();
    if (out) {
        EXPECT_EQ(out[expanded], 0);
    }
    std::free(out);
    return s;
}

TEST(KitDecompress, ExpandsLiteralsAndBackReferences) {
    bool ok = false;
    // "abc", then copy 3 from 3 back, then "d" and nothing.
    EXPECT_EQ(Expand({3, 'a', 'b', 'c', 3 | (3 << 6), 0, 1, 'd', 0, 0}, 7, &ok), "abcabcd");
    EXPECT_TRUE(ok);
    // Distance 5 = 1 + 4 * 1.
    EXPECT_EQ(Expand({5, '1', '2', '3', '4', '5', 2 | (1 << 6), 1}, 7, &ok), "1234512");
    EXPECT_TRUE(ok);
    // The output stops at the expanded length.
    EXPECT_EQ(Expand({4, 'w', 'x', 'y', 'z', 0, 0}, 2, &ok), "wx");
    EXPECT_TRUE(ok);
}

TEST(KitDecompress, RefusesInputThatDoesNotAddUp) {
    const struct {
        std::vector<unsigned char> data;
        int expanded;
    } cases[] = {
        {{5, 'a', 'b'}, 5},                   // literals beyond the input
        {{2, 'a', 'b', 3 | (3 << 6), 0}, 5},  // copy from before the start
        {{2, 'a', 'b', 3, 0}, 5},             // copy with distance 0
        {{2, 'a', 'b', 0, 0}, 5},             // input ends before the text
        {{2, 'a', 'b'}, 4},                   // no back-reference bytes
        {{}, 1},
    };
    for (const auto& c : cases) {
        bool ok = true;
        Expand(c.data, c.expanded, &ok);
        EXPECT_FALSE(ok) << c.data.size();
    }
    EXPECT_EQ(DecompressText(nullptr, 0, -1), nullptr);
}

TEST(KitDecompress, EncoderRoundTrips) {
    std::string xml =
        "<?xml version=\"1.0\"?>\r\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">";
    for (int i = 0; i < 60; ++i)
        xml += "<action><name>Put" + std::to_string(i) +
               "</name><argumentList><argument><name>NewMessage</name><direction>in</direction>"
               "</argument></argumentList></action>\r\n";
    xml += "</scpd>";
    std::string noise;
    unsigned x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(char(x >> 24));
    }
    for (const std::string& text :
         {xml, noise, std::string(), std::string(2000, 'a'), std::string("ab")}) {
        unsigned char* packed = nullptr;
        const int n = CompressText(text.data(), int(text.size()), &packed);
        ASSERT_NE(packed, nullptr);
        char* back = DecompressText(packed, n, int(text.size()));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back, text.size()), text);
        if (text == xml) {
            EXPECT_LT(n, int(text.size()) / 3);
        }
        std::free(back);
        std::free(packed);
    }
}

}  // namespace
