#pragma once
// The fixed host paths the daemon uses. Production code reads them from here and nowhere
// else, so tests redirect a path by assigning it before any thread starts.
#include <cstdint>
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
    // Host integration: the access-point daemon's configuration, the settings summary and
    // the start-up marker.
    std::string apDaemonConf = "/var/wlcd/wlcd.wlan0.conf";
    std::string settingsSummary = "/var/wlcd/wsc_config_data.txt";
    std::string startUpMarker = "/tmp/wsc_start_up.txt";
    // Programs: a bare name is looked up on the search path; the supplicant's tools and its
    // configuration are in the working directory.
    std::string apDaemonProgram = "wlcd";
    std::string killallProgram = "killall";
    std::string supplicantProgram = "./wpa_supplicant";
    std::string supplicantCli = "./wpa_cli";
    std::string supplicantConfig = "config.conf";
    // Local UDP ports: the listener told of new settings, and the operator's command socket.
    uint16_t settingsPort = 3333;
    uint16_t commandPort = 39000;
    // Registration status (1 started, 2 failed or over, 3 overlap, 4 success) and the last
    // success; the device PIN file, read only.
    std::string wpsStatus = "/var/wlcd/wps_status.txt";
    std::string wpsSuccess = "/var/wlcd/wps_success.txt";
    std::string devicePinFile = "/var/wlcd/wps_device_pin.txt";
    // The interface the driver indications go to.
    std::string wlanInterface = "wlan0";
};

// The one table of the process. Written only before the threads that read it start.
HostPathTable& HostPaths();
