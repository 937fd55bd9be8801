// The supplicant configuration from settings a peer or a drive chose: whatever the SSID, key
// and identity hold, the text keeps its fixed lines and no value starts a line of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/HostIntegration.h"

namespace {

// Takes a NUL-terminated text of at most `max` bytes from the front of the input.
std::string Take(const uint8_t** data, size_t* size, size_t max) {
    size_t n = 0;
    while (n < *size && n < max && (*data)[n] != 0) n++;
    std::string out(reinterpret_cast<const char*>(*data), n);
    const size_t used = n < *size ? n + 1 : n;
    *data += used;
    *size -= used;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool useEap = data[0] & 1;
    data++;
    size--;
    const std::string ssid = Take(&data, &size, 32);
    const std::string keyMgmt = Take(&data, &size, 19);
    const std::string identity = Take(&data, &size, 32);
    const std::string key(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    std::string text;
    if (!SupplicantConfigText(ssid.c_str(), keyMgmt.c_str(), key.data(),
                              static_cast<uint32>(key.size()), identity.c_str(), useEap, &text))
        return 0;
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    const size_t want = 8 + (useEap || !key.empty() ? 2 : 0);
    if (lines != want || text.find('\0') != std::string::npos ||
        text.find('\r') != std::string::npos)
        __builtin_trap();
    // Between "network={" and "}" every line is one tab-indented setting.
    size_t pos = text.find("network={\n") + 10;
    for (size_t i = 0; i + 5 < want; ++i) {
        if (text[pos] != '\t') __builtin_trap();
        pos = text.find('\n', pos) + 1;
    }
    if (text.compare(pos, std::string::npos, "}\n") != 0) __builtin_trap();
    return 0;
}
