#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upnp/kit/Containers.h"
#include "upnp/kit/Xml.h"

namespace {

// Owns a writable copy of the document and its node list.
class CXmlDoc {
public:
    explicit CXmlDoc(const std::string& text) : m_text(text.begin(), text.end()) {
        m_text.push_back('\0');
        mp_first = ParseXml(m_text.data(), 0, static_cast<int32_t>(text.size()));
    }
    ~CXmlDoc() { FreeXmlNodeList(mp_first); }
    XmlNode* First() const { return mp_first; }
    XmlNode* Find(const std::string& name, int nth = 0) const {
        for (XmlNode* n = mp_first; n; n = n->next)
            if (n->startTag && Name(n) == name && nth-- == 0) return n;
        return nullptr;
    }
    static std::string Name(const XmlNode* n) {
        return std::string(n->name, size_t(n->nameLength));
    }
    static std::string Inner(XmlNode* n) {
        char* start = nullptr;
        int32_t length = FindInnerXml(n, &start);
        return start ? std::string(start, size_t(length)) : std::string("<none>");
    }

private:
    std::vector<char> m_text;
    XmlNode* mp_first;
};

TEST(KitXml, TreeResults) {
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"no tags at all", -1},
        {"<?xml version=\"1.0\"?>", 0},
        {"<a><b/></a>", 0},
        {"<a></b>", -2},
        {"<a>", -3},
        {"<r><a></b></r>", -3},
        {"</a>", -1},
        {"<a><!-- <b> </c> --></a>", 0},
        {"<!DOCTYPE r><r/>", 0},
    };
    for (const auto& c : cases) {
        CXmlDoc doc(c.text);
        EXPECT_EQ(BuildXmlTree(doc.First()), c.result) << c.text;
    }
    EXPECT_EQ(BuildXmlTree(nullptr), 0);
    CXmlDoc decl("<?xml version=\"1.0\"?>");
    EXPECT_EQ(decl.First(), nullptr);
    CXmlDoc none("plain");
    ASSERT_NE(none.First(), nullptr);
    EXPECT_EQ(none.First()->name, nullptr);
}

TEST(KitXml, SoapEnvelopeNamesChildrenAndInnerText) {
    CXmlDoc doc(
        "<?xml version=\"1.0\"?>\r\n<s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " s:encodingStyle=\"enc\"><s:Body><u:PutMessage xmlns:u=\"urn:x\">"
        "<NewInMessage>AAEC a&gt;b</NewInMessage><Empty/><Other>x > y</Other>"
        "</u:PutMessage></s:Body></s:Envelope>");
    ASSERT_EQ(BuildXmlTree(doc.First()), 0);
    XmlNode* env = doc.First();
    EXPECT_EQ(CXmlDoc::Name(env), "Envelope");
    EXPECT_EQ(std::string(env->prefix, size_t(env->prefixLength)), "s");
    XmlNode* body = env->next;
    EXPECT_EQ(CXmlDoc::Name(body), "Body");
    EXPECT_EQ(body->parent, env);
    XmlNode* action = body->next;
    EXPECT_EQ(CXmlDoc::Name(action), "PutMessage");
    XmlNode* arg = action->next;
    EXPECT_EQ(CXmlDoc::Inner(arg), "AAEC a&gt;b");
    XmlNode* empty = arg->nextSibling;
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CXmlDoc::Name(empty), "Empty");
    EXPECT_EQ(empty->emptyTag, -1);
    EXPECT_EQ(CXmlDoc::Inner(empty), "");
    XmlNode* other = empty->nextSibling;
    ASSERT_NE(other, nullptr);
    // Content holding a bare ">" starts after it.
    EXPECT_EQ(CXmlDoc::Inner(other), " y");
    EXPECT_EQ(other->nextSibling, nullptr);
    EXPECT_EQ(other->parent, action);
    EXPECT_EQ(CXmlDoc::Inner(doc.Find("Body")).substr(0, 13), "<u:PutMessage");
}

TEST(KitXml, AttributesAndNamespaces) {
    CXmlDoc doc(
        "<root xmlns=\"urn:d\" xmlns:s='urn:s'\r\n\ta = \"1 2\" b ='x' c=\"v\"><s:k/></root>");
    ASSERT_EQ(BuildXmlTree(doc.First()), 0);
    XmlNode* root = doc.First();
    XmlAttribute* attrs = GetXmlAttributes(root);
    std::vector<std::string> seen;
    for (XmlAttribute* a = attrs; a; a = a->next)
        seen.push_back((a->prefix ? std::string(a->prefix, size_t(a->prefixLength)) + ":" : "") +
                       std::string(a->name, size_t(a->nameLength)) + "=" +
                       std::string(a->value, size_t(a->valueLength)));
    FreeXmlAttributes(attrs);
    const std::vector<std::string> want = {"c=v", "b=x", "a=1 2", "xmlns:s=urn:s", "xmlns=urn:d"};
    EXPECT_EQ(seen, want);
    BuildXmlNamespaceTables(doc.First());
    ASSERT_NE(root->namespaces, nullptr);
    EXPECT_STREQ(static_cast<char*>(DictionaryGet(root->namespaces, "xmlns", 5)), "urn:d");
    EXPECT_STREQ(static_cast<char*>(DictionaryGet(root->namespaces, "s", 1)), "urn:s");
    // A second reading after the tables wrote their NULs gives the same values.
    attrs = GetXmlAttributes(root);
    int found = 0;
    for (XmlAttribute* a = attrs; a; a = a->next)
        if (std::string(a->name, size_t(a->nameLength)) == "s")
            found += std::string(a->value, size_t(a->valueLength)) == "urn:s";
    FreeXmlAttributes(attrs);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(static_cast<char*>(DictionaryGet(root->namespaces, "s", 1)), "urn:s");
}

TEST(KitXml, BangNodeInsideElementLeavesOnlyItself) {
    CXmlDoc doc("<r><a>1</a><![CDATA[zz]]><b>2</b><!DOCTYPE q><c>3</c></r>");
    ASSERT_EQ(BuildXmlTree(doc.First()), 0);
    std::vector<std::string> order;
    for (XmlNode* n = doc.First(); n; n = n->next)
        order.push_back(std::string(n->startTag ? "" : "/") + CXmlDoc::Name(n));
    const std::vector<std::string> want = {"r", "a", "/a", "b", "/b", "c", "/c", "/r"};
    EXPECT_EQ(order, want);
    XmlNode* a = doc.Find("a");
    ASSERT_NE(a->nextSibling, nullptr);
    EXPECT_EQ(CXmlDoc::Name(a->nextSibling), "b");
    ASSERT_NE(a->nextSibling->nextSibling, nullptr);
    EXPECT_EQ(CXmlDoc::Name(a->nextSibling->nextSibling), "c");
    EXPECT_EQ(CXmlDoc::Inner(doc.Find("c")), "3");
}

TEST(KitXml, TruncatedAndOddTagsStayInBounds) {
    for (const char* text : {"<", "<a", "<a b='x", "<a xmlns='q", "</", "<a/", "<:>", "<a:b:c>",
                             "<!--", "<a><!-- x", "<a\tb=1>t</a>", "< a>"}) {
        CXmlDoc doc(text);
        BuildXmlTree(doc.First());
        BuildXmlNamespaceTables(doc.First());
        for (XmlNode* n = doc.First(); n; n = n->next) {
            char* s = nullptr;
            FindInnerXml(n, &s);
            FreeXmlAttributes(GetXmlAttributes(n));
        }
    }
}

}  // namespace
