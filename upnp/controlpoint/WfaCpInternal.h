// Helpers shared by the control point's sources.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "upnp/kit/Xml.h"

struct WfaControlPoint;

namespace wfacp {

inline int32_t Len(const char* text) {
    return static_cast<int32_t>(std::strlen(text));
}

// malloc'd NUL-terminated copy of text[0, length).
char* CopyText(const char* text, int32_t length);
// True when the element's local name is exactly name.
bool NameIs(const XmlNode* node, const char* name);
// First child element of a start node, or null; the rest follow through nextSibling.
XmlNode* FirstChild(XmlNode* node);
// First top-level element whose name does not begin with "!".
XmlNode* TopElement(XmlNode* first);
// The element's content, as FindInnerXml gives it, without walking the document again.
int32_t InnerText(XmlNode* node, char** start);
// Printable ASCII without blanks, quotes, angle brackets or "&": what may go into a request
// line, a header or an XML attribute as it stands.
bool CleanToken(const char* text, int32_t length);
// A URL of the form http://a.b.c.d[:port]/path as a server address and path; false for
// anything else (host names are not resolved). *path is malloc'd.
bool SplitHttpUrl(const char* url, struct sockaddr_in* server, char** path, char* host,
                  int32_t hostSize);

}  // namespace wfacp
