#pragma once
// What the end-to-end tests share: each test runs itself again inside private namespaces
// (tools/netns-run.sh) and there starts the real daemon, reads its lines, sends it commands
// and reads the files it writes.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inc/WscTypes.h"
#include "support/TestFiles.h"

namespace e2e {

// The daemon's own lines and the sample configuration's device PIN, which every scenario waits
// for or enters.
inline constexpr char kBannerMode1[] = "******* MODE: Access Point *******";
inline constexpr char kBannerMode4[] = "******* MODE: AP with UPnP Proxy *******";
inline constexpr char kBannerMode5[] =
    "******* MODE: AP with built-in Registrar and UPnP Proxy *******";
inline constexpr char kSuccess[] = "WSC registration protocol successfully completed";
inline constexpr char kDevicePin[] = "12345670";  // the PIN file's; its checksum digit is right

// Generous bounds: the e2e build shortens the daemon's own waits, these only catch a hang.
inline constexpr uint32 kStartMs = 60000;
inline constexpr uint32 kStepMs = 20000;

// The monotonic clock in milliseconds, for the tests' own deadlines.
uint64_t NowMs();
// Waits until fd is readable before `end` (a NowMs time) and receives one datagram into buf,
// with recv's result in *n; false when time ran out first.
bool RecvBefore(int fd, void* buf, size_t size, uint64_t end, ssize_t* n);

// The access point's wsc_config.txt: one of the firmware's, with the mode, network and flags
// set.
struct ApConfig {
    int mode = 5;
    std::string ssid = "E2eHome";
    std::string keyMgmt = "WPA-PSK";
    std::string key = "home-passphrase";  // no NW_KEY line when empty...
    bool emptyKeyLine = false;            // ...unless this asks for "NW_KEY=": a key, and empty
    std::string authFlags = "0x20";
    std::string encrFlags = "0x8";
};
std::string ApConfigText(const ApConfig& c);

// The peers' control interfaces take SSIDs and keys as hexadecimal text.
std::string Hex(const std::string& text);

// True in the copy of the test that runs inside the namespaces.
bool InsideNamespaces();

enum class Outer { Passed, Failed, Skipped };
// Runs the current test again inside fresh namespaces and echoes what it prints; `why` holds
// the reason of a skip or failure. `harnessArgs` go to netns-run.sh before its "--".
Outer RunCurrentTestInside(std::string& why, const std::vector<std::string>& harnessArgs = {});

// Inside namespaces made with "--peer": the LAN peer's network namespace, as a path for
// `nsenter --net=`; "" without one.
std::string PeerNamespace();

// In the body of a test: the outer copy runs the inner one and reports its outcome.
#define E2E_RUN_IN_NAMESPACES() E2E_RUN_IN_NAMESPACES_WITH()
// The same with options for netns-run.sh, e.g. E2E_RUN_IN_NAMESPACES_WITH("--peer").
#define E2E_RUN_IN_NAMESPACES_WITH(...)                                           \
    do {                                                                          \
        if (!::e2e::InsideNamespaces()) {                                         \
            std::string why_;                                                     \
            switch (::e2e::RunCurrentTestInside(why_, {__VA_ARGS__})) {           \
                case ::e2e::Outer::Passed:                                        \
                    return;                                                       \
                case ::e2e::Outer::Skipped:                                       \
                    GTEST_SKIP() << why_;                                         \
                case ::e2e::Outer::Failed:                                        \
                    FAIL() << why_;                                               \
            }                                                                     \
            return;                                                               \
        }                                                                         \
        if (::e2e::DaemonPath().empty()) GTEST_SKIP() << "wscd_e2e is not built"; \
    } while (0)

// The daemon executable the tests start: the build with time sped up, or the one that
// WSCD_E2E_DAEMON names; "" when there is none.
std::string DaemonPath();

bool FileExists(const std::string& path);
// Polls until the file's content satisfies `ok`.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& ok,
                 uint32 timeoutMs);
// True once a socket is bound to the UDP port: mode 1 opens its EAP transport with its first
// session, after the banner, and a station's identity sent before it is lost.
bool WaitForUdpPort(uint16 port, uint32 timeoutMs);
bool HasLine(const std::string& text, const std::string& line);

// One datagram to the daemon's command socket (39000), from and to 127.0.0.1 or, with an
// address, from and to that address of the host.
void SendCommand(const std::string& text, const char* address = "127.0.0.1");

// A UDP listener on a local port, as the listener for the settings datagrams.
class CUdpListener {
public:
    explicit CUdpListener(uint16 port);
    ~CUdpListener();
    CUdpListener(const CUdpListener&) = delete;
    CUdpListener& operator=(const CUdpListener&) = delete;
    bool Ok() const { return m_fd >= 0; }
    // The datagrams that arrived, waiting up to timeoutMs until there are `count` of them.
    std::vector<std::string> Take(size_t count, uint32 timeoutMs);

private:
    int m_fd = -1;
};

// The daemon as a child process: its standard output and error are read line by line (each
// echoed as "[wscd] ..."), its standard input is a pipe. Helpers (the EAPOL bridge) run the
// same way under a tag of their own.
class CDaemon {
public:
    CDaemon() = default;
    ~CDaemon();
    CDaemon(const CDaemon&) = delete;
    CDaemon& operator=(const CDaemon&) = delete;

    bool Start();
    // Another program run the same way, its lines echoed as "[tag] ...".
    bool Start(const std::vector<std::string>& args, const std::string& tag);
    // Index of the first line at or after `from` that contains `text`, -1 after the time-out.
    int WaitForLine(const std::string& text, uint32 timeoutMs, size_t from = 0);
    int WaitForLine(const std::function<bool(const std::string&)>& match, uint32 timeoutMs,
                    size_t from = 0);
    size_t LineCount();
    std::vector<std::string> AllLines();
    bool WriteStdin(const std::string& text);
    bool Running() const { return m_pid > 0; }
    // Sends it a signal; false when it has ended.
    bool Signal(int sig);
    bool Started() const { return m_reader.joinable(); }
    // The exit status once it has ended (-1 when it has not within the time); killed by a
    // signal: 128 + the signal.
    int WaitForExit(uint32 timeoutMs);

private:
    void ReadLoop(int fd);

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_tag = "wscd";
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_eof = false;
    int m_status = -1;
};

// Ends the daemon with "quit" as an operator would: it must exit with status 0, the stack
// stopped and everything released, and print no sanitizer report (under the sanitizers the
// leak check runs at that exit). Nothing is checked of a daemon that was never started.
void ExpectCleanQuit(CDaemon& daemon, uint32 timeoutMs);

}  // namespace e2e
