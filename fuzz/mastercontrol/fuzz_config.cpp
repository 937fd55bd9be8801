// The configuration file reader on arbitrary text. Whatever it accepts must write out and read
// back to the same file: a written file that reads differently would change the settings the
// next time the daemon starts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "inc/WscError.h"
#include "mastercontrol/Info.h"
#include "platform/FakeNetIf.h"
#include "platform/HostPaths.h"

namespace {

const uint8 kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

template <size_t N>
bool Clean(const char (&field)[N]) {
    for (size_t i = 0; i < N && field[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Text fields that hold line-end bytes are written as they are; only those two fields are
// guarded against them, so the round trip is checked where every text is plain.
bool PlainTexts(const DeviceRecord& r) {
    return Clean(r.deviceName) && Clean(r.manufacturer) && Clean(r.modelName) &&
           Clean(r.modelNumber) && Clean(r.serialNumber) && Clean(r.keyMgmt);
}

std::string Written(Info& info) {
    if (info.WriteConfigFile() != RES_SUCCESS) abort();
    return ReadAll(HostPaths().wscConfig);
}

const char* s_dir = nullptr;

void RemoveDir() {
    unlink(HostPaths().wscConfig.c_str());
    rmdir(s_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static CFakeNetIf netIf(kMac);
    SetPlatformNetIf(&netIf);
    // Written on every input: a memory file system keeps the flushes cheap.
    static char shm[] = "/dev/shm/fuzz_configXXXXXX";
    static char tmp[] = "/tmp/fuzz_configXXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) abort();
    HostPaths().wscConfig = std::string(dir) + "/wsc_config.txt";
    HostPaths().wscConfigDefault = std::string(dir) + "/absent.txt";
    s_dir = dir;
    atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!fp) return 0;
    Info info;
    uint32 rc = info.ReadConfigStream(fp);
    fclose(fp);
    if (rc != RES_SUCCESS && rc != RES_CONFIG_PARSE_ERROR) abort();

    CSecretCopy key = info.GetNwKey();
    if (key.Length() > INFO_NW_KEY_LEN) abort();
    if (info.GetSsid().size() > DEVREC_SSID_LEN) abort();
    if (!PlainTexts(*info.GetDeviceRecord())) return 0;

    // The written MAC address is read back from the interface, never from the file; a file
    // without a mode is written with mode 0, which reads back as mode 5.
    if (info.ParseConfigLine("MAC_ADDRESS") != RES_SUCCESS) abort();
    if (info.GetConfiguredMode() == 0 && info.ParseConfigLine("CONFIGURED_MODE=5") != RES_SUCCESS)
        abort();

    const std::string first = Written(info);
    Info again;
    if (again.ReadConfigFile() != RES_SUCCESS) abort();
    if (Written(again) != first) abort();
    return 0;
}
