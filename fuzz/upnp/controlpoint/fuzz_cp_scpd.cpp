// A service description read into a service record.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "upnp/controlpoint/WfaControlPoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::vector<char> text(data, data + size);
    // Zeroed so that both lists start out null and the walks below end even if nothing was parsed.
    WfaCpService* service = static_cast<WfaCpService*>(calloc(1, sizeof(WfaCpService)));
    WfaCpParseScpd(text.data(), static_cast<int32_t>(size), service);
    // The parser's result is not looked at: the limits must hold for whatever was linked, so the
    // nodes themselves are counted.
    int32_t actions = 0;
    for (WfaCpAction* a = service->actions; a; a = a->next) ++actions;
    int32_t variables = 0;
    for (WfaCpStateVariable* v = service->stateVariables; v; v = v->next) {
        if (v->allowedValueCount > kWfaCpMaxAllowedValues) abort();
        ++variables;
    }
    if (actions > kWfaCpMaxActions || variables > kWfaCpMaxStateVariables) abort();
    WfaCpFreeService(service);
    return 0;
}
