// Non-validating XML tokenizer with an element tree. Nodes and attributes point into the
// caller's document, which must outlive them; GetXmlAttributes and BuildXmlNamespaceTables
// write blanks and NULs into it.
#pragma once

#include <cstdint>

struct Dictionary;

struct XmlNode {
    char* name;  // local name, after any prefix
    int32_t nameLength;
    char* prefix;  // null when none
    int32_t prefixLength;
    int32_t startTag;  // -1 start (or empty-element) tag, 0 end tag
    int32_t emptyTag;  // -1 for an empty-element tag
    // Start node: first byte of the element's content. End node: the byte after its "<".
    char* position;
    Dictionary* namespaces;  // xmlns declarations; null until BuildXmlNamespaceTables
    XmlNode* next;           // document order
    XmlNode* parent;
    XmlNode* nextSibling;
    XmlNode* closeNode;
    XmlNode* openNode;
    // The tag text: from the byte after "<" to before ">" (or "/>").
    char* tag;
    int32_t tagLength;
    int32_t tagClosed;  // -1 when a ">" ends the tag text
    char* tagOriginal;  // the tag text before BuildXmlNamespaceTables ended values with NUL
};

struct XmlAttribute {
    char* name;
    int32_t nameLength;
    char* prefix;
    int32_t prefixLength;
    XmlNode* node;
    char* value;
    int32_t valueLength;
    XmlAttribute* next;
};

// First node of text[offset, offset + length); null when it holds a "<" but no element; a
// node with all fields empty when it holds no "<".
XmlNode* ParseXml(char* text, int32_t offset, int32_t length);
// 0 well formed (also for null); -1 a node without a name or an end tag with nothing open;
// -2 an end tag that does not match the open element; -3 elements left open.
int BuildXmlTree(XmlNode* first);
// Length of the element's content, its first byte in *start; 0 and null without an end tag.
int32_t FindInnerXml(XmlNode* node, char** start);
// Attributes of a start node, latest first; null when none.
XmlAttribute* GetXmlAttributes(XmlNode* node);
void FreeXmlAttributes(XmlAttribute* list);
void BuildXmlNamespaceTables(XmlNode* first);
void FreeXmlNodeList(XmlNode* first);
