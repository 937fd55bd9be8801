// URL splitting and the escapers on any NUL-terminated text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "upnp/kit/Codecs.h"
#include "upnp/kit/Url.h"

// Splits the input as a URL, then checks the URL escaper against its predicted length and the XML
// escaper by a round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    char* host = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    ParseUrl(url.c_str(), &host, &port, &path);
    std::free(host);
    std::free(path);
    std::vector<char> escaped(static_cast<size_t>(UrlEscapedLength(url.c_str())));
    // UrlEscapedLength leaves no room for a terminator, whereas the XML buffer adds one byte for
    // its NUL.
    if (UrlEscape(escaped.data(), url.c_str()) != static_cast<int>(escaped.size())) abort();
    std::vector<char> xml(static_cast<size_t>(XmlEscapedLength(url.c_str())) + 1);
    XmlEscape(xml.data(), url.c_str());
    XmlUnescapeInPlace(xml.data());
    if (std::string(xml.data()) != url.c_str()) abort();
    return 0;
}
