#pragma once
// Shared pieces of the application tests: the host table pointed into a temporary directory
// with every pause at zero, and a settings listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/TestDurations.h"
#include "platform/FakeProcess.h"
#include "platform/HostPaths.h"
#include "support/LocalSocket.h"
#include "support/TestFiles.h"

inline mode_t FileMode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A UDP socket on 127.0.0.1 with a port of the system's choice.
class CUdpListener {
public:
    uint16_t Port() const { return m_sock.Port(); }
    // The datagrams waiting now.
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        char buf[2048];
        for (;;) {
            ssize_t n = recv(m_sock.Fd(), buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    CLocalSocket m_sock{SOCK_DGRAM};
};

// Points the host table into a temporary directory, the settings port at a listener, the
// programs at a fake, and every pause at zero; puts it all back afterwards.
class CAppHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedPaths = HostPaths();
        HostPathTable& p = HostPaths();
        p.apDaemonConf = m_dir.File("wlcd.wlan0.conf");
        p.settingsSummary = m_dir.File("wsc_config_data.txt");
        p.startUpMarker = m_dir.File("wsc_start_up.txt");
        p.supplicantConfig = m_dir.File("config.conf");
        p.apLockFile = m_dir.File("wps_ap_lock.txt");
        p.settingsPort = m_listener.Port();
        for (Duration d : {Duration::AppInitPause, Duration::AppModePause, Duration::AppStopPause,
                           Duration::WpaCliPause, Duration::SupplicantConfigPause,
                           Duration::SupplicantStartPause, Duration::SettingsNoticePause,
                           Duration::ApDaemonRestartDelay, Duration::ApDaemonSoftRestartDelay,
                           Duration::ApDaemonRestartGap})
            m_durations.Set(d, 0);
        m_durations.Set(Duration::AppCallbackCheck, 20);
        m_savedProcess = SetPlatformProcess(&m_process);
    }
    void TearDown() override {
        SetPlatformProcess(m_savedProcess);
        HostPaths() = m_savedPaths;
    }
    CTempDir m_dir{"apptest"};
    CUdpListener m_listener;
    CFakeProcess m_process;
    HostPathTable m_savedPaths;
    CTestDurations m_durations;  // put back when the fixture goes
    CProcess* m_savedProcess = nullptr;
};
