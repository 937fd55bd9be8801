#pragma once
// The fixed host paths the daemon uses. Production code reads them from here and nowhere
// else, so tests redirect a path by assigning it before any thread starts.
#include <string>

struct HostPathTable {
    // USB flash drive: a mass-storage device is present while usbStorage exists.
    std::string usbStorage = "/proc/scsi/usb-storage";
    std::string mountTable = "/proc/mounts";
    std::string usbDevice = "/dev/sda1";
    std::string usbMountPoint = "/mnt/usbflash";
    std::string mountProgram = "/bin/mount";
    std::string umountProgram = "/bin/umount";
};

// The one table of the process. Written only before the threads that read it start.
HostPathTable& HostPaths();
