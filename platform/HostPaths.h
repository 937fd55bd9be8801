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
    // The configuration file; the defaults are read when it is absent and never written.
    std::string wscConfig = "/var/wlcd/wsc_config.txt";
    std::string wscConfigDefault = "/etc/defaults/wsc_config.txt";
    // The AP-lock file: present means a permanent AP setup lock.
    std::string apLockFile = "/var/wlcd/wps_ap_lock.txt";
};

// The one table of the process. Written only before the threads that read it start.
HostPathTable& HostPaths();
