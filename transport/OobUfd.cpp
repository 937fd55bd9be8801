#include "transport/OobUfd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "platform/HostPaths.h"

namespace {

const char kWscDirectory[] = "SMRTNTKY/WFAWSC";
const char kDefaultPasswordFile[] = "00000000.WFA";
constexpr size_t kFileNameMax = 255;
constexpr uint32 kReadPiece = 256;

// Copies `src` into a fixed text when it fits whole and holds no zero byte.
bool CopyText(char (&dst)[UFD_TEXT_SIZE], const std::string& src) {
    if (src.empty() || src.size() >= UFD_TEXT_SIZE || src.find('\0') != std::string::npos)
        return false;
    std::memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
    return true;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 1 to 8 hexadecimal digits of non-zero value, a dot and "WFA" in any case.
bool IsPasswordFileName(const char* name) {
    size_t digits = 0;
    bool nonZero = false;
    while (IsHexDigit(name[digits])) {
        if (name[digits] != '0') nonZero = true;
        digits++;
    }
    if (digits == 0 || digits > 8 || !nonZero || name[digits] != '.') return false;
    return strcasecmp(name + digits + 1, "WFA") == 0;
}

// The last matching entry in byte order, or the default name when there is none.
std::string NewestPasswordFile(const std::string& dir) {
    std::string best;
    DIR* d = opendir(dir.c_str());
    if (!d) return kDefaultPasswordFile;
    while (struct dirent* e = readdir(d)) {
        if (!IsPasswordFileName(e->d_name)) continue;
        if (best.empty() || std::strcmp(e->d_name, best.c_str()) > 0) best = e->d_name;
    }
    closedir(d);
    return best.empty() ? std::string(kDefaultPasswordFile) : best;
}

std::string HexName(const uint8* nameBytes, const char* extension) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x%02x%02x%02x%s", nameBytes[0], nameBytes[1], nameBytes[2],
                  nameBytes[3], extension);
    return name;
}

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Close() {
        int rc = m_fd >= 0 ? close(m_fd) : 0;
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

}  // namespace

COobUfd::COobUfd() : COobUfd(std::unique_ptr<CUsbDrive>(new CLinuxUsbDrive())) {}

COobUfd::COobUfd(std::unique_ptr<CUsbDrive> drive) : mp_drive(std::move(drive)) {}

COobUfd::~COobUfd() {
    Deinit();
}

uint32 COobUfd::Init() {
    if (!mp_drive) return RES_NOT_INITIALIZED;
    m_initialised = 1;
    return RES_SUCCESS;
}

uint32 COobUfd::StartMonitor() {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (m_thread.joinable()) return RES_SUCCESS;
    m_stopRequested = 0;
    try {
        m_thread = COsThread(kOsStackLarge, &COobUfd::MonitorThread, this);
    } catch (const std::system_error&) {
        return RES_SYSTEM_ERROR;
    }
    return RES_SUCCESS;
}

uint32 COobUfd::StopMonitor() {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!m_thread.joinable()) return RES_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopRequested = 1;
    }
    m_wake.notify_all();
    m_thread.join();
    return RES_SUCCESS;
}

uint32 COobUfd::Deinit() {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    StopMonitor();
    m_initialised = 0;
    return RES_SUCCESS;
}

uint32 COobUfd::SendData(const uint8*, uint32, const char*) {
    return RES_NOT_IMPLEMENTED;
}

uint32 COobUfd::ReadData(uint8*, uint32*) {
    return RES_NOT_IMPLEMENTED;
}

bool COobUfd::WaitRound() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(DurationMs(Duration::UfdRound)),
                    [this] { return m_stopRequested.load() != 0; });
    return !m_stopRequested;
}

void COobUfd::MonitorThread() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_mounted = 0;
    }
    while (WaitRound()) {
        bool mounted;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            mounted = m_mounted != 0;
        }
        if (!mounted) {
            MountRound();
            continue;
        }
        if (mp_drive->IsPresent()) continue;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_mounted = 0;
            m_mountPoint[0] = '\0';
        }
        Notify(MT_UFD_REMOVED);
    }
}

void COobUfd::MountRound() {
    if (!mp_drive->IsPresent()) return;
    const HostPathTable& paths = HostPaths();
    mp_drive->Unmount(paths.usbDevice.c_str());
    if (mp_drive->Mount(paths.usbDevice.c_str(), paths.usbMountPoint.c_str()) != 0) return;
    std::string device, mountPoint;
    if (!mp_drive->FindMount(paths.usbDevice.c_str(), &device, &mountPoint)) return;
    char deviceText[UFD_TEXT_SIZE];
    char mountText[UFD_TEXT_SIZE];
    if (!CopyText(deviceText, device) || !CopyText(mountText, mountPoint)) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::memcpy(m_devicePath, deviceText, sizeof m_devicePath);
        std::memcpy(m_mountPoint, mountText, sizeof m_mountPoint);
        m_mounted = 1;
    }
    Notify(MT_UFD_MOUNTED);
}

uint32 COobUfd::Notify(uint32 type) {
    TransportMsg* msg = TransportMsgCreate(type, nullptr, 0);
    if (!msg) return RES_OUT_OF_MEMORY;
    return Deliver(msg);
}

COobUfd::DriveState COobUfd::Snapshot() {
    DriveState s;
    std::lock_guard<std::mutex> lock(m_lock);
    s.mounted = m_mounted != 0;
    std::memcpy(s.mountPoint, m_mountPoint, sizeof s.mountPoint);
    std::memcpy(s.devicePath, m_devicePath, sizeof s.devicePath);
    return s;
}

void COobUfd::Release(const char* devicePath) {
    mp_drive->Unmount(devicePath);
    std::lock_guard<std::mutex> lock(m_lock);
    m_mountPoint[0] = '\0';
}

uint32 COobUfd::BuildFilePath(uint32 fileKind, const uint8* nameBytes, std::string* path) {
    DriveState s = Snapshot();
    return BuildFilePathIn(s.mountPoint, fileKind, nameBytes, path);
}

uint32 COobUfd::BuildFilePathIn(const char* mountPoint, uint32 fileKind, const uint8* nameBytes,
                                std::string* path) {
    if (!mountPoint[0]) return RES_NOT_INITIALIZED;
    if (fileKind > UFD_FILE_REGISTRAR_PIN || !path) return RES_INVALID_PARAM;
    if ((fileKind == UFD_FILE_DEVICE_PASSWORD || fileKind == UFD_FILE_REGISTRAR_PIN) && !nameBytes)
        return RES_INVALID_PARAM;
    if (!mp_drive->MakeDirectory(mountPoint, kWscDirectory)) return RES_UFD_FILE_ERROR;
    std::string dir = std::string(mountPoint) + "/" + kWscDirectory;
    std::string name;
    switch (fileKind) {
        case UFD_FILE_SETTINGS:
            name = "00000000.WSC";
            break;
        case UFD_FILE_DEVICE_PASSWORD:
            name = HexName(nameBytes, ".WFA");
            break;
        case UFD_FILE_NEWEST_PASSWORD:
            name = NewestPasswordFile(dir);
            break;
        default:
            name = HexName(nameBytes, ".WSC");
            break;
    }
    if (name.size() > kFileNameMax) return RES_INVALID_PARAM;
    *path = dir + "/" + name;
    return RES_SUCCESS;
}

uint32 COobUfd::FilePathOnDrive(const DriveState& s, uint32 fileKind, const uint8* nameBytes,
                                std::string* path) {
    if (!s.mounted) return RES_UFD_NOT_MOUNTED;
    if (fileKind > UFD_FILE_REGISTRAR_PIN) return RES_INVALID_PARAM;
    // Unmounted by an earlier read or write: the mount point is a bare directory of the root
    // file system until the drive is plugged in again.
    if (!s.mountPoint[0]) return RES_UFD_FILE_ERROR;
    uint32 rc = BuildFilePathIn(s.mountPoint, fileKind, nameBytes, path);
    return rc == RES_SUCCESS || rc == RES_INVALID_PARAM ? rc : RES_UFD_FILE_ERROR;
}

uint32 COobUfd::ReadOobData(uint32 fileKind, const uint8* nameBytes, CByteBuffer& out) {
    DriveState s = Snapshot();
    std::string path;
    uint32 rc = FilePathOnDrive(s, fileKind, nameBytes, &path);
    if (rc != RES_SUCCESS) return rc;

    CFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return RES_UFD_FILE_ERROR;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return RES_UFD_FILE_ERROR;
    if (st.st_size < 0 || st.st_size > static_cast<off_t>(UFD_MAX_FILE_SIZE))
        return RES_UFD_READ_ERROR;
    uint32 size = static_cast<uint32>(st.st_size);

    // Read whole before anything is appended, so a failure leaves the buffer as it was; a
    // file that grows meanwhile is refused, not cut.
    std::vector<uint8> data;
    data.reserve(size);
    uint8 piece[kReadPiece];
    for (;;) {
        ssize_t n = read(fd.Get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RES_UFD_READ_ERROR;
        if (n == 0) break;
        if (data.size() + static_cast<size_t>(n) > size) return RES_UFD_READ_ERROR;
        data.insert(data.end(), piece, piece + n);
    }
    if (data.size() != size) return RES_UFD_READ_ERROR;
    fd.Close();
    try {
        if (size) out.Append(size, data.data());
    } catch (...) {
        return RES_OUT_OF_MEMORY;
    }
    Release(s.devicePath);
    return RES_SUCCESS;
}

uint32 COobUfd::WriteOobData(uint32 fileKind, const uint8* nameBytes, CByteBuffer& in) {
    DriveState s = Snapshot();
    if (in.GetLength() == 0) {
        Release(s.devicePath);
        return RES_SUCCESS;
    }
    std::string path;
    uint32 rc = FilePathOnDrive(s, fileKind, nameBytes, &path);
    if (rc != RES_SUCCESS) return rc;

    if (unlink(path.c_str()) != 0 && errno != ENOENT) return RES_UFD_FILE_ERROR;
    CFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0) return RES_UFD_FILE_ERROR;
    const uint8* p = in.GetBuf();
    uint32 left = in.GetLength();
    while (left > 0) {
        ssize_t n = write(fd.Get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return RES_UFD_WRITE_ERROR;
        p += n;
        left -= static_cast<uint32>(n);
    }
    if (fsync(fd.Get()) != 0 || fd.Close() != 0) return RES_UFD_WRITE_ERROR;
    if (const uint32 settle = DurationMs(Duration::UfdWriteSettle)) OsSleepMs(settle);
    Release(s.devicePath);
    return RES_SUCCESS;
}
