#pragma once
// A stand-in for the USB drive's host side, for tests: a temporary directory that "mounting"
// makes the mount point the mount table reports. Calls are logged as the commands the host
// would run ("mount DEVICE MOUNTPOINT", "umount TARGET"); waits are bounded by 5 s.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/HostPaths.h"
#include "platform/UsbDrive.h"

class CFakeUsbDrive : public CUsbDrive {
public:
    explicit CFakeUsbDrive(std::string root) : m_root(std::move(root)) {}
    bool IsPresent() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_checks++;
        }
        m_cv.notify_all();
        return m_present;
    }
    int Mount(const char* device, const char* mountPoint) override {
        Log(std::string("mount ") + device + " " + mountPoint);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mountStatus == 0) m_isMounted = true;
        return m_mountStatus;
    }
    int Unmount(const char* target) override {
        Log(std::string("umount ") + target);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isMounted = false;
        return 0;
    }
    bool FindMount(const char* device, std::string* devicePath, std::string* mountPoint) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_isMounted || HostPaths().usbDevice != device) return false;
        *devicePath = device;
        *mountPoint = m_tableMountPoint.empty() ? m_root : m_tableMountPoint;
        return true;
    }
    bool MakeDirectory(const char* base, const char* relative) override {
        return UsbMakeDirectories(base, relative);
    }

    // Plugs the drive in or pulls it out.
    void SetPresent(bool present) { m_present = present; }
    // The exit status Mount gives; non-zero leaves the drive unmounted.
    void SetMountStatus(int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mountStatus = status;
    }
    // What the mount table reports as the mount point; the root directory when empty.
    void SetTableMountPoint(std::string mp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tableMountPoint = std::move(mp);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Waits until at least `count` calls were made.
    bool WaitCalls(size_t count) {
        return WaitUntil([&] { return m_calls.size() >= count; });
    }
    // Presence checks, one a monitor round.
    size_t Checks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_checks;
    }
    bool WaitChecks(size_t count) {
        return WaitUntil([&] { return m_checks >= count; });
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    // Waits up to 5 s for `done`, which reads members under the lock.
    template <typename Pred>
    bool WaitUntil(Pred done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), done);
    }
    void Log(const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        m_cv.notify_all();
    }
    std::string m_root;
    std::atomic<bool> m_present{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_mountStatus = 0;
    bool m_isMounted = false;
    size_t m_checks = 0;
    std::string m_tableMountPoint;
    std::vector<std::string> m_calls;
};
