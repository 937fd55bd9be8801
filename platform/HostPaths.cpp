#include "platform/HostPaths.h"

HostPathTable& HostPaths() {
    static HostPathTable s_paths;
    return s_paths;
}
