// A device description read into the control point's tree: every kept URL must be usable.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "upnp/controlpoint/WfaControlPoint.h"

namespace {

// Checks a device, then its children one level deeper; the root counts as depth 0.
void Check(WfaCpDevice* d, int depth) {
    if (depth > kWfaCpMaxDeviceDepth) abort();
    if (d->UDN == nullptr || std::strlen(d->UDN) > size_t(kWfaCpMaxUdnLength)) abort();
    for (WfaCpService* s = d->services; s; s = s->next) {
        const char* urls[] = {s->controlURL, s->eventSubURL, s->SCPDURL};
        for (const char* u : urls)
            if (u == nullptr || std::strncmp(u, "http://127.0.0.1", 16) != 0 ||
                (u[16] != ':' && u[16] != '/' && u[16] != '\0') ||
                std::strpbrk(u, " \r\n\"<>&") != nullptr)
                abort();
    }
    // The result is ignored; the call only runs the search from each device in the tree.
    WfaCpFindWlanConfigService(d);
    for (WfaCpDevice* c = d->embeddedDevices; c; c = c->nextSibling) Check(c, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // A writable copy of exactly the input's length, with no terminator added, so the parser must
    // rely on the length it is given.
    std::vector<char> text(data, data + size);
    WfaCpDevice* root =
        WfaCpParseDescription(nullptr, text.data(), static_cast<int32_t>(size),
                              "http://127.0.0.1:49152/desc.xml", inet_addr("127.0.0.1"), 1800);
    if (root == nullptr) return 0;
    Check(root, 0);
    for (int32_t i = 0; WfaCpFindDevice(root, i); ++i) {
        if (i > kWfaCpMaxDevicesPerTree) abort();
    }
    WfaCpFreeDevice(root);
    return 0;
}
