#include "platform/UsbDrive.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/HostPaths.h"
#include "platform/Process.h"

namespace {

constexpr size_t kMountLineMax = 255;

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// Copies one blank-separated field starting at *p, decoding \ooo escapes, and moves *p past it.
bool NextField(const char** p, std::string* out) {
    const char* s = *p;
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '\0' || *s == '\n') return false;
    out->clear();
    while (*s && *s != ' ' && *s != '\t' && *s != '\n') {
        if (s[0] == '\\' && IsOctal(s[1]) && IsOctal(s[2]) && IsOctal(s[3])) {
            out->push_back(
                static_cast<char>(((s[1] - '0') << 6) | ((s[2] - '0') << 3) | (s[3] - '0')));
            s += 4;
            continue;
        }
        out->push_back(*s++);
    }
    *p = s;
    return true;
}

}  // namespace

bool UsbFindMountEntry(const char* tablePath, const char* device, std::string* devicePath,
                       std::string* mountPoint) {
    if (!tablePath || !device) return false;
    FILE* f = std::fopen(tablePath, "re");
    if (!f) return false;
    char line[kMountLineMax + 2];
    bool found = false;
    bool skipping = false;  // inside the tail of an over-long line
    while (!found && std::fgets(line, sizeof line, f)) {
        size_t len = std::strlen(line);
        bool complete = len > 0 && line[len - 1] == '\n';
        if (skipping || (!complete && len > kMountLineMax)) {
            skipping = !complete;
            continue;
        }
        const char* p = line;
        std::string dev, mnt;
        if (!NextField(&p, &dev) || !NextField(&p, &mnt)) continue;
        if (dev != device) continue;
        if (devicePath) *devicePath = dev;
        if (mountPoint) *mountPoint = mnt;
        found = true;
    }
    std::fclose(f);
    return found;
}

bool UsbMakeDirectories(const char* base, const char* relative) {
    if (!base || !relative || !*base) return false;
    struct stat st;
    if (stat(base, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string path = base;
    const char* s = relative;
    while (*s) {
        while (*s == '/') s++;
        const char* e = s;
        while (*e && *e != '/') e++;
        if (e == s) break;
        std::string part(s, e);
        if (part == "." || part == "..") return false;
        path += '/';
        path += part;
        if (mkdir(path.c_str(), 0755) != 0) {
            if (errno != EEXIST) return false;
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        s = e;
    }
    return true;
}

bool CLinuxUsbDrive::IsPresent() {
    struct stat st;
    return stat(HostPaths().usbStorage.c_str(), &st) == 0;
}

int CLinuxUsbDrive::Mount(const char* device, const char* mountPoint) {
    if (!device || !mountPoint) return -1;
    const std::string& prog = HostPaths().mountProgram;
    const char* argv[] = {prog.c_str(), "-t", "vfat", device, mountPoint, nullptr};
    return ProcessRun(argv);
}

int CLinuxUsbDrive::Unmount(const char* target) {
    if (!target || !*target) return -1;
    const std::string& prog = HostPaths().umountProgram;
    const char* argv[] = {prog.c_str(), target, nullptr};
    return ProcessRun(argv);
}

bool CLinuxUsbDrive::FindMount(const char* device, std::string* devicePath,
                               std::string* mountPoint) {
    return UsbFindMountEntry(HostPaths().mountTable.c_str(), device, devicePath, mountPoint);
}

bool CLinuxUsbDrive::MakeDirectory(const char* base, const char* relative) {
    return UsbMakeDirectories(base, relative);
}
