#include "upnp/kit/Xml.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "upnp/kit/Alloc.h"
#include "upnp/kit/Containers.h"
#include "upnp/kit/Strings.h"

namespace {

XmlNode* NewNode() {
    return static_cast<XmlNode*>(KitCalloc(1, sizeof(XmlNode)));
}

bool EndsName(char c) {
    return c == '/' || c == ' ' || c == '>' || c == '\t' || c == '\r' || c == '\n';
}

const char* Find(const char* from, const char* end, const char* what, size_t n) {
    for (const char* p = from; p + n <= end; ++p)
        if (std::memcmp(p, what, n) == 0) return p;
    return nullptr;
}

}  // namespace

XmlNode* ParseXml(char* text, int32_t offset, int32_t length) {
    if (text == nullptr || length < 0) return NewNode();
    char* const begin = text + offset;
    char* const end = begin + length;
    char* lt = static_cast<char*>(std::memchr(begin, '<', static_cast<size_t>(length)));
    if (lt == nullptr) return NewNode();
    XmlNode* first = nullptr;
    XmlNode* last = nullptr;
    auto append = [&](XmlNode* node) {
        if (last)
            last->next = node;
        else
            first = node;
        last = node;
    };
    const char* commentEnd = nullptr;
    TokenList* pieces =
        SplitString(text, static_cast<int32_t>(lt - text), static_cast<int32_t>(end - lt), "<", 1);
    for (TokenListItem* it = pieces->first; it; it = it->next) {
        char* piece = it->data;
        int32_t pieceLength = it->length;
        if (pieceLength == 0) continue;
        if (piece[0] == '?' || (commentEnd != nullptr && piece <= commentEnd)) continue;
        if (pieceLength >= 4 && std::memcmp(piece, "!--", 3) == 0) {
            const char* close = Find(piece + 3, end, "-->", 3);
            commentEnd = close ? close : end;
            continue;
        }
        const bool isEnd = piece[0] == '/';
        char* const slash = piece;
        if (isEnd) {
            ++piece;
            --pieceLength;
        }
        char* gt = static_cast<char*>(std::memchr(piece, '>', static_cast<size_t>(pieceLength)));
        int32_t tagLength = gt ? static_cast<int32_t>(gt - piece) : pieceLength;
        bool empty = false;
        if (!isEnd && tagLength > 0 && piece[tagLength - 1] == '/') empty = true;
        // The name is the part before the first blank, split at the first ":".
        char* blank = static_cast<char*>(std::memchr(piece, ' ', static_cast<size_t>(tagLength)));
        const int32_t headLength = blank ? static_cast<int32_t>(blank - piece) : tagLength;
        char* prefix = nullptr;
        int32_t prefixLength = 0;
        char* name = piece;
        int32_t nameLength = headLength;
        char* colon = static_cast<char*>(std::memchr(piece, ':', static_cast<size_t>(headLength)));
        if (colon != nullptr) {
            prefix = piece;
            prefixLength = static_cast<int32_t>(colon - piece);
            name = colon + 1;
            char* second = static_cast<char*>(
                std::memchr(name, ':', static_cast<size_t>(headLength - prefixLength - 1)));
            nameLength =
                second ? static_cast<int32_t>(second - name) : headLength - prefixLength - 1;
        }
        for (int32_t i = 1; i < nameLength; ++i) {
            if (EndsName(name[i])) {
                if (name[i] == '/' && !isEnd) empty = true;
                nameLength = i;
                break;
            }
        }
        if (nameLength <= 0) continue;
        XmlNode* node = NewNode();
        node->name = name;
        node->nameLength = nameLength;
        node->prefix = prefixLength > 0 || prefix ? prefix : nullptr;
        node->prefixLength = prefixLength;
        node->startTag = isEnd ? 0 : -1;
        node->emptyTag = empty ? -1 : 0;
        node->tag = piece;
        node->tagClosed = gt != nullptr ? -1 : 0;
        node->tagLength =
            empty && tagLength > 0 && piece[tagLength - 1] == '/' ? tagLength - 1 : tagLength;
        if (isEnd) {
            node->position = slash;  // the "/", right after the "<"
        } else {
            // After the last ">" before the next "<": the start of the content.
            char* contentStart = piece + pieceLength;
            for (int32_t i = pieceLength; i > 0; --i) {
                if (piece[i - 1] == '>') {
                    contentStart = piece + i;
                    break;
                }
            }
            node->position = contentStart;
        }
        append(node);
        if (empty) {
            XmlNode* close = NewNode();
            close->name = node->name;
            close->nameLength = node->nameLength;
            close->prefix = node->prefix;
            close->prefixLength = node->prefixLength;
            close->startTag = 0;
            close->emptyTag = -1;
            close->position = node->position;
            close->tag = node->tag;
            close->tagLength = node->tagLength;
            close->tagClosed = node->tagClosed;
            append(close);
        }
    }
    FreeTokenList(pieces);
    return first;
}

int BuildXmlTree(XmlNode* first) {
    std::vector<XmlNode*> open;
    int result = 0;
    XmlNode* prev = nullptr;
    XmlNode* lastClosed = nullptr;  // the start node that the previous end node closed
    for (XmlNode* node = first; node;) {
        if (node->name == nullptr) {
            result = -1;
            break;
        }
        if (node->name[0] == '!') {
            if (!open.empty() && prev != nullptr) {
                // Inside an element a DOCTYPE or CDATA piece leaves the chain on its own.
                XmlNode* after = node->next;
                prev->next = after;
                if (lastClosed && lastClosed->nextSibling == node)
                    lastClosed->nextSibling = after && after->startTag != 0 ? after : nullptr;
                if (node->namespaces) DestroyDictionary(node->namespaces);
                std::free(node->tagOriginal);
                std::free(node);
                node = after;
                continue;
            }
            prev = node;
            node = node->next;
            continue;
        }
        if (node->startTag == 0) {
            if (open.empty()) {
                result = -1;
                break;
            }
            XmlNode* start = open.back();
            open.pop_back();
            if (start->nameLength != node->nameLength ||
                std::memcmp(start->name, node->name, static_cast<size_t>(node->nameLength)) != 0) {
                result = -2;
                break;
            }
            start->closeNode = node;
            node->openNode = start;
            if (node->next && node->next->startTag != 0) start->nextSibling = node->next;
            lastClosed = start;
        } else {
            node->parent = open.empty() ? nullptr : open.back();
            open.push_back(node);
        }
        prev = node;
        node = node->next;
    }
    if (!open.empty()) result = -3;
    return result;
}

int32_t FindInnerXml(XmlNode* node, char** start) {
    *start = nullptr;
    if (node == nullptr || node->startTag == 0 || node->name == nullptr) return 0;
    std::vector<XmlNode*> open;
    for (XmlNode* n = node; n; n = n->next) {
        if (n->startTag != 0) {
            open.push_back(n);
            continue;
        }
        if (open.empty()) return 0;
        XmlNode* popped = open.back();
        open.pop_back();
        if (popped != node) continue;
        if (n->nameLength != node->nameLength ||
            std::memcmp(n->name, node->name, static_cast<size_t>(n->nameLength)) != 0)
            return 0;
        const int32_t length = static_cast<int32_t>(n->position - node->position) - 1;
        *start = node->position;
        return length > 0 ? length : 0;
    }
    return 0;
}

XmlAttribute* GetXmlAttributes(XmlNode* node) {
    if (node == nullptr || node->startTag == 0 || node->tag == nullptr) return nullptr;
    char* tag = node->tag;
    const int32_t tagLength = node->tagLength;
    // Line ends, tabs and NULs act as blanks while splitting; NULs written by earlier calls
    // are put back afterwards so that the values they end stay C strings.
    std::vector<int32_t> nuls;
    for (int32_t i = 0; i < tagLength; ++i) {
        char& c = tag[i];
        // The closing quotes that the namespace tables turned into NUL come back for a while.
        if (c == '\0' && node->tagOriginal != nullptr && node->tagOriginal[i] != '\0') {
            nuls.push_back(i);
            c = node->tagOriginal[i];
        }
        if (c == '\0') nuls.push_back(i);
        if (c == '\r' || c == '\n' || c == '\t' || c == '\0') c = ' ';
    }
    XmlAttribute* list = nullptr;
    TokenList* pieces = SplitStringQuoted(tag, 0, tagLength, " ", 1);
    TokenListItem* it = pieces->first ? pieces->first->next : nullptr;  // skip the name
    while (it) {
        TokenListItem* piece = it;
        it = it->next;
        if (piece->length == 0) continue;
        char* text = piece->data;
        int32_t textLength = piece->length;
        char* prefix = nullptr;
        int32_t prefixLength = 0;
        TokenList* colon = SplitStringQuoted(text, 0, textLength, ":", 1);
        if (colon->count >= 2) {
            prefix = colon->first->data;
            prefixLength = colon->first->length;
            text = colon->first->next->data;
            textLength = static_cast<int32_t>(piece->data + piece->length - text);
        }
        FreeTokenList(colon);
        TokenList* eq = SplitStringQuoted(text, 0, textLength, "=", 1);
        if (eq->count < 2) {
            // Maybe written with blanks around "=": take the text up to the next real piece.
            TokenListItem* look = it;
            while (look && (look->length == 0 || (look->length == 1 && look->data[0] == '=')))
                look = look->next;
            if (look != nullptr) {
                FreeTokenList(eq);
                textLength = static_cast<int32_t>(look->data + look->length - text);
                eq = SplitStringQuoted(text, 0, textLength, "=", 1);
                it = look->next;
            }
        }
        char* name = eq->first->data;
        int32_t nameLength = TrimSpaces(&name, eq->first->length);
        char* value = eq->last->data;
        int32_t valueLength = TrimSpaces(&value, eq->last->length);
        FreeTokenList(eq);
        if (valueLength > 1 && (value[0] == '"' || value[0] == '\'')) {
            const char quote = value[0];
            ++value;
            --valueLength;
            // A closing quote that an earlier call turned into NUL is already gone.
            if (value[valueLength - 1] == quote) --valueLength;
        }
        XmlAttribute* attr = static_cast<XmlAttribute*>(KitCalloc(1, sizeof(XmlAttribute)));
        attr->name = name;
        attr->nameLength = nameLength;
        attr->prefix = prefix;
        attr->prefixLength = prefixLength;
        attr->node = node;
        attr->value = value;
        attr->valueLength = valueLength;
        attr->next = list;
        list = attr;
    }
    FreeTokenList(pieces);
    for (int32_t i : nuls) tag[i] = '\0';
    return list;
}

void FreeXmlAttributes(XmlAttribute* list) {
    while (list) {
        XmlAttribute* next = list->next;
        std::free(list);
        list = next;
    }
}

void BuildXmlNamespaceTables(XmlNode* first) {
    for (XmlNode* node = first; node; node = node->next) {
        if (node->startTag == 0 || node->name == nullptr) continue;
        if (node->namespaces) DestroyDictionary(node->namespaces);
        node->namespaces = CreateDictionary();
        XmlAttribute* attrs = GetXmlAttributes(node);
        for (XmlAttribute* a = attrs; a; a = a->next) {
            const bool isDefault =
                a->prefix == nullptr && a->nameLength == 5 && std::memcmp(a->name, "xmlns", 5) == 0;
            const bool isPrefixed = a->prefix != nullptr && a->prefixLength == 5 &&
                                    std::memcmp(a->prefix, "xmlns", 5) == 0;
            if (!isDefault && !isPrefixed) continue;
            // Only overwrite a byte that still lies inside the tag text.
            if (a->value + a->valueLength >= node->tag + node->tagLength && !node->tagClosed)
                continue;
            if (node->tagOriginal == nullptr) {
                node->tagOriginal =
                    static_cast<char*>(KitMalloc(static_cast<size_t>(node->tagLength) + 1));
                std::memcpy(node->tagOriginal, node->tag, static_cast<size_t>(node->tagLength));
                node->tagOriginal[node->tagLength] =
                    node->tagClosed ? node->tag[node->tagLength] : 0;
            }
            a->value[a->valueLength] = '\0';
            if (isDefault)
                DictionaryPutEx(node->namespaces, "xmlns", 5, a->value, a->valueLength);
            else
                DictionaryPutEx(node->namespaces, a->name, a->nameLength, a->value, a->valueLength);
        }
        FreeXmlAttributes(attrs);
    }
}

void FreeXmlNodeList(XmlNode* first) {
    while (first) {
        XmlNode* next = first->next;
        if (first->namespaces) DestroyDictionary(first->namespaces);
        std::free(first->tagOriginal);
        std::free(first);
        first = next;
    }
}
