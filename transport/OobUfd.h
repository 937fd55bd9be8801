#pragma once
// Transport 1: the USB flash drive, the out-of-band channel. It watches for a drive, mounts
// it, announces MT_UFD_MOUNTED and MT_UFD_REMOVED, and reads and writes the WSC files in
// SMRTNTKY/WFAWSC on the drive for the MC.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/OsThread.h"
#include "inc/WscMessages.h"
#include "inc/WscTypes.h"
#include "platform/UsbDrive.h"
#include "transport/TransportBase.h"

class CByteBuffer;

// Which WSC file of the drive; "hex" is the first four name bytes in lower-case hexadecimal.
enum UfdFileKind : uint32 {
    UFD_FILE_SETTINGS = 0,         // "00000000.WSC"
    UFD_FILE_DEVICE_PASSWORD = 1,  // hex ".WFA"
    UFD_FILE_NEWEST_PASSWORD = 2,  // the last non-zero hexadecimal ".WFA" name, else 00000000.WFA
    UFD_FILE_REGISTRAR_PIN = 3,    // hex ".WSC"
};

enum : uint32 {
    UFD_TEXT_SIZE = 128,            // mount point and device path, with their terminating zero
    UFD_MAX_FILE_SIZE = 64 * 1024,  // a file read from the drive is refused beyond this
};

class COobUfd : public CTransportBase {
public:
    COobUfd();  // the host's drive
    explicit COobUfd(std::unique_ptr<CUsbDrive> drive);
    ~COobUfd() override;  // stops the monitor if the owner did not

    uint32 Init() override;
    uint32 StartMonitor() override;
    uint32 StopMonitor() override;
    uint32 SendData(const uint8* data, uint32 length, const char* peerMacText) override;
    uint32 ReadData(uint8* buffer, uint32* length) override;
    // Appends the whole file of the kind to `out`; the drive is unmounted after a success.
    uint32 ReadOobData(uint32 fileKind, const uint8* nameBytes, CByteBuffer& out) override;
    // Replaces the file of the kind by `in`; an empty buffer only unmounts the drive.
    uint32 WriteOobData(uint32 fileKind, const uint8* nameBytes, CByteBuffer& in) override;
    uint32 Deinit() override;

    // The file's path under the mount point, creating the directory first. RES_NOT_INITIALIZED with
    // no mount point, RES_INVALID_PARAM for a bad kind or missing name bytes, RES_UFD_FILE_ERROR
    // when the directory cannot be made.
    uint32 BuildFilePath(uint32 fileKind, const uint8* nameBytes, std::string* path);

private:
    struct DriveState {
        bool mounted = false;
        char mountPoint[UFD_TEXT_SIZE] = {};
        char devicePath[UFD_TEXT_SIZE] = {};
    };

    void MonitorThread();
    // Sleeps one round; false when a stop was asked for.
    bool WaitRound();
    void MountRound();
    uint32 Notify(uint32 type);
    DriveState Snapshot();
    uint32 BuildFilePathIn(const char* mountPoint, uint32 fileKind, const uint8* nameBytes,
                           std::string* path);
    // Checks of a read or write, then the path: RES_UFD_NOT_MOUNTED, RES_INVALID_PARAM or
    // RES_UFD_FILE_ERROR on failure.
    uint32 FilePathOnDrive(const DriveState& s, uint32 fileKind, const uint8* nameBytes,
                           std::string* path);
    // Unmounts after a read or write and forgets the mount point, so nothing is written
    // under the bare mount directory of the root file system afterwards.
    void Release(const char* devicePath);

    std::unique_ptr<CUsbDrive> mp_drive;

    std::mutex m_controlLock;  // serialises Start, Stop and Deinit
    COsThread m_thread;

    // m_lock guards the three below: the monitor writes them, readers and writers of files
    // take copies. m_wake is the monitor's sleep, cut short by a stop.
    std::mutex m_lock;
    std::condition_variable m_wake;
    char m_mountPoint[UFD_TEXT_SIZE] = {};  // empty when no drive is mounted
    char m_devicePath[UFD_TEXT_SIZE] = {};
    uint8 m_mounted = 0;  // from the mount announcement until the drive is removed
    std::atomic<uint8> m_stopRequested{0};
};
