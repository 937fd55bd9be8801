#pragma once
// Host side of the USB flash drive: presence, mounting, the mount table and the WSC
// directory. The transport talks only to CUsbDrive; the daemon uses CLinuxUsbDrive and
// tests a fake over a temporary directory.
#include <string>

class CUsbDrive {
public:
    virtual ~CUsbDrive() = default;

    // A USB mass-storage device is attached.
    virtual bool IsPresent() = 0;
    // Mounts `device` as vfat at `mountPoint`; the exit status, 0 on success.
    virtual int Mount(const char* device, const char* mountPoint) = 0;
    // Unmounts a device or a mount point; the exit status, 0 on success.
    virtual int Unmount(const char* target) = 0;
    // The first mount-table entry whose device field is exactly `device`.
    virtual bool FindMount(const char* device, std::string* devicePath,
                           std::string* mountPoint) = 0;
    // Creates `relative` (slash-separated) under the existing directory `base`.
    virtual bool MakeDirectory(const char* base, const char* relative) = 0;
};

// The real host: presence and the mount table from HostPaths(), mount and umount run as
// argument vectors (never through a shell), directories made by system calls.
class CLinuxUsbDrive : public CUsbDrive {
public:
    bool IsPresent() override;
    int Mount(const char* device, const char* mountPoint) override;
    int Unmount(const char* target) override;
    bool FindMount(const char* device, std::string* devicePath, std::string* mountPoint) override;
    bool MakeDirectory(const char* base, const char* relative) override;
};

// Reads a mount table in the /proc/mounts format at `tablePath`. Fields are split at blanks
// and their octal escapes (\040) decoded; lines over 255 characters are skipped whole.
bool UsbFindMountEntry(const char* tablePath, const char* device, std::string* devicePath,
                       std::string* mountPoint);

// mkdir -p of `relative` under `base` by system calls. A component that exists must be a
// directory and not a symbolic link, so a drive cannot point the daemon elsewhere.
bool UsbMakeDirectories(const char* base, const char* relative);
