// XML tokenizer, tree, inner text, attributes and namespace tables on any document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "upnp/kit/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // Exactly the input's bytes, so that any read past them is caught.
    std::vector<char> text(data, data + size);
    XmlNode* first = ParseXml(text.data(), 0, static_cast<int32_t>(size));
    BuildXmlTree(first);
    BuildXmlNamespaceTables(first);
    for (XmlNode* n = first; n; n = n->next) {
        char* start = nullptr;
        const int32_t length = FindInnerXml(n, &start);
        if (start && (start < text.data() || start + length > text.data() + size)) abort();
        XmlAttribute* attrs = GetXmlAttributes(n);
        for (XmlAttribute* a = attrs; a; a = a->next)
            if (a->value < text.data() || a->value + a->valueLength > text.data() + size) abort();
        FreeXmlAttributes(attrs);
    }
    FreeXmlNodeList(first);
    return 0;
}
