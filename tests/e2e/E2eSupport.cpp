/*
 * Support for tests that run a real daemon inside network namespaces. RunCurrentTestInside starts
 * the same test binary again under a harness script, filtered to the current test and marked by an
 * environment variable, and turns the outcome into passed, skipped or failed. InsideNamespaces
 * reads that mark, so a test can tell which of the two runs it is in. CDaemon spawns a process
 * whose output a reader thread collects as lines under a mutex; waiters sleep on a condition
 * variable until a line matches or the output ends. Commands reach the daemon as UDP datagrams.
 */
#include "E2eSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/Hex.h"

extern char** environ;

namespace e2e {

namespace {

// Set to 1 for the inner run; it is what tells the inner run from the outer one.
const char kInsideVar[] = "WSCD_E2E_INSIDE";
const int kSkipStatus = 77;  // netns-run.sh: no namespaces here

std::string SelfPath() {
    char buf[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

// Spawns argv with stdout and stderr into one pipe; returns the pid, -1 on failure.
pid_t SpawnWithPipe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int* outFd, int* inFd) {
    int out[2];
    int in[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of spawned programs; the child gets just
    // the copies dup2 makes as 0, 1 and 2. A write end leaked into some other child would hold
    // back the end of output that ReadToEnd waits for.
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    if (inFd && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // Without an input pipe the child reads /dev/null and sees the end of input at once, so it
    // cannot take the test's own stdin.
    if (inFd)
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers borrow from args, which has to stay unchanged until the spawn is done.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path, and it returns its error number
    // instead of setting errno.
    int r = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its copy of the write end, or reading would never reach the end once
    // the child is gone.
    close(out[1]);
    if (inFd) close(in[0]);
    if (r != 0) {
        close(out[0]);
        if (inFd) close(in[1]);
        return -1;
    }
    *outFd = out[0];
    // The out parameters are set only on success; from then on the caller owns the descriptors and
    // must close them.
    if (inFd) *inFd = in[1];
    return pid;
}

// Reads the pipe to its end, handing on each piece as it comes.
void ReadToEnd(int fd, const std::function<void(const char*, size_t)>& piece) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // 0 comes once the last write end is closed, which includes copies inherited by the
        // child's own children. A read error is treated as the end too.
        if (n <= 0) return;
        piece(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> CurrentEnv() {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.emplace_back(*e);
    return env;
}

}  // namespace

// A steady clock, so deadlines built on it do not move when the system time is changed.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Waits for one datagram until `end`, a time on the NowMs clock. False means the time ran out or
// poll failed, and *n is untouched; true means recv was called, and *n holds its result, which may
// be -1.
bool RecvBefore(int fd, void* buf, size_t size, uint64_t end, ssize_t* n) {
    const uint64_t now = NowMs();
    // Must come before the subtraction below: the times are unsigned, so end - now would wrap to a
    // huge wait.
    if (now >= end) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(end - now)) <= 0) return false;
    *n = recv(fd, buf, size, 0);
    return true;
}

std::string ApConfigText(const ApConfig& c) {
    std::ostringstream t;
    t << "# e2e access point\n"
      << "CONFIGURED_MODE=" << c.mode << "\n"
      << "REGISTRAR_WIRELESS=0\n"
         "USE_UPNP=0\n"
         "UUID=0x00112233445566778899aabbccddeeff\n"
         "VERSION=0x10\n"
         "DEVICE_NAME=E2E Access Point\n"
         "PRI_DEV_CATEGORY=6\n"
         "PRI_DEV_OUI=0x0050F204\n"
         "PRI_DEV_SUB_CATEGORY=1\n"
         "MAC_ADDRESS=\n"
         "MANUFACTURER=E2E Maker\n"
         "MODEL_NAME=E2E Router\n"
         "MODEL_NUMBER=R-1\n"
         "SERIAL_NUMBER=0001\n"
         "CONFIG_METHODS=0x84\n"
      << "AUTH_TYPE_FLAGS=" << c.authFlags << "\n"
      << "ENCR_TYPE_FLAGS=" << c.encrFlags << "\n"
      << "CONN_TYPE_FLAGS=0x1\n"
         "RF_BAND=1\n"
         "OS_VER=0x80000000\n"
         "FEATURE_ID=0x80000000\n"
      << "SSID=" << c.ssid << "\n"
      << "KEY_MGMT=" << c.keyMgmt << "\n"
      << "USB_KEY=0\n";
    // With an empty key the line is left out, unless emptyKeyLine asks for a bare "NW_KEY=", so a
    // config can have either no key line or an empty one.
    if (!c.key.empty() || c.emptyKeyLine) t << "NW_KEY=" << c.key << "\n";
    return t.str();
}

std::string Hex(const std::string& text) {
    return LowerHex(text);
}

bool InsideNamespaces() {
    const char* v = std::getenv(kInsideVar);
    return v && std::strcmp(v, "1") == 0;
}

std::string DaemonPath() {
    const char* chosen = std::getenv("WSCD_E2E_DAEMON");
    // A variable that is set but empty counts as unset, and the built-in path is used. Whichever
    // path is chosen, the result is empty if it cannot be executed.
    const std::string p = chosen && *chosen ? chosen : WSCD_E2E_BINARY;
    return p.empty() || access(p.c_str(), X_OK) != 0 ? "" : p;
}

std::string PeerNamespace() {
    const char* v = std::getenv("NETNS_RUN_PEER");
    return v ? v : "";
}

Outer RunCurrentTestInside(std::string& why, const std::vector<std::string>& harnessArgs) {
    // Null outside a running test, so this may be called only from within one.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> args = {WSCD_NETNS_RUN, "--mac", "02:00:5e:10:00:01"};
    args.insert(args.end(), harnessArgs.begin(), harnessArgs.end());
    // "--" separates the harness's own options, which come before it, from the command it is to
    // run.
    args.insert(args.end(), {"--", SelfPath(), filter, "--gtest_color=no"});
    std::vector<std::string> env = CurrentEnv();
    env.push_back(std::string(kInsideVar) + "=1");
    int out = -1;
    pid_t pid = SpawnWithPipe(args, env, &out, nullptr);
    if (pid < 0) {
        why = "cannot start netns-run.sh";
        return Outer::Failed;
    }
    std::string all;
    // Output is passed on as it arrives, so a run that hangs still shows how far it got; the copy
    // in `all` is for the search below. Reading to the end comes before waitpid, because a child
    // blocked on a full pipe would never exit.
    ReadToEnd(out, [&](const char* data, size_t length) {
        all.append(data, length);
        fwrite(data, 1, length, stdout);
        fflush(stdout);
    });
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipStatus) {
        why = "no namespaces here (needs root, unshare and ip)";
        return Outer::Skipped;
    }
    // A skipped test also exits with 0, so the status alone would count it as passed; the mark in
    // the output tells them apart.
    if (all.find("[  SKIPPED ]") != std::string::npos && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
        why = "skipped inside the namespaces";
        return Outer::Skipped;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outer::Passed;
    why = "the test inside the namespaces failed (its output is above)";
    return Outer::Failed;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Looks every 50 ms, and at least once even with a timeout of 0. The file may be seen half
// written, so `ok` should accept only content that is complete.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& ok,
                 uint32 timeoutMs) {
    const uint64_t end = NowMs() + timeoutMs;
    for (;;) {
        if (FileExists(path) && ok(ReadFile(path))) return true;
        if (NowMs() >= end) return false;
        usleep(50 * 1000);
    }
}

bool WaitForUdpPort(uint16 port, uint32 timeoutMs) {
    char want[8];
    // The kernel's table shows ports as four upper-case hex digits after the address: 39000 is
    // looked for as ":9858 ". That table covers IPv4 sockets only.
    std::snprintf(want, sizeof want, ":%04X ", port);
    const uint64_t end = NowMs() + timeoutMs;
    while (ReadFile("/proc/net/udp").find(want) == std::string::npos) {
        if (NowMs() >= end) return false;
        usleep(20 * 1000);
    }
    return true;
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : SplitLines(text))
        if (l == line) return true;
    return false;
}

// Returns void because the fatal gtest checks need it: a failed one leaves this function but not
// the caller, which goes on.
void SendCommand(const std::string& text, const char* address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, address, &to.sin_addr), 1);
    // Sends from the same address it sends to, with a port the kernel picks, so the receiver sees
    // that address as the source.
    struct sockaddr_in from = to;
    from.sin_port = 0;
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof from), 0);
    to.sin_port = htons(39000);
    ssize_t n =
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
    // Closed before the check, since a failed check returns at once.
    close(fd);
    ASSERT_EQ(n, static_cast<ssize_t>(text.size()));
}

CUdpListener::CUdpListener(uint16 port) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        close(m_fd);
        // -1 marks a listener that could not bind; the destructor then has nothing to close.
        m_fd = -1;
    }
}

CUdpListener::~CUdpListener() {
    if (m_fd >= 0) close(m_fd);
}

// Waits until `count` datagrams are in or the time is up, then goes on with a zero wait and takes
// whatever is already queued. The result can thus be longer than asked: with count 2 and three
// waiting, all three are returned, which lets a test notice one too many.
std::vector<std::string> CUdpListener::Take(size_t count, uint32 timeoutMs) {
    std::vector<std::string> got;
    const uint64_t end = NowMs() + timeoutMs;
    for (;;) {
        const uint64_t now = NowMs();
        const int wait = got.size() >= count || now >= end ? 0 : static_cast<int>(end - now);
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0) return got;
        char buf[2048];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n < 0) return got;
        got.emplace_back(buf, static_cast<size_t>(n));
    }
}

CDaemon::~CDaemon() {
    if (m_pid > 0) {
        // The process has to go first: its end closes the write side of the output pipe, which
        // lets the reader thread finish. The join is needed because destroying a joinable
        // std::thread terminates the program.
        kill(m_pid, SIGKILL);
        WaitForExit(10000);
    }
    if (m_stdin >= 0) close(m_stdin);
    if (m_reader.joinable()) m_reader.join();
}

bool CDaemon::Start() {
    return Start({DaemonPath()}, "wscd");
}

bool CDaemon::Start(const std::vector<std::string>& args, const std::string& tag) {
    int out = -1;
    m_tag = tag;
    m_pid = SpawnWithPipe(args, CurrentEnv(), &out, &m_stdin);
    if (m_pid < 0) return false;
    // The reader thread takes over the descriptor and closes it when the output ends.
    m_reader = std::thread([this, out] { ReadLoop(out); });
    return true;
}

void CDaemon::ReadLoop(int fd) {
    std::string partial;
    ReadToEnd(fd, [&](const char* data, size_t length) {
        partial.append(data, length);
        size_t nl;
        // Cuts pieces of any size into lines: after "ab\ncd" the line "ab" is stored and "cd"
        // waits for the next piece.
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            std::printf("[%s] %s\n", m_tag.c_str(), line.c_str());
            std::fflush(stdout);
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(line);
            m_changed.notify_all();
        }
    });
    close(fd);
    std::lock_guard<std::mutex> g(m_lock);
    // Output that ends without a newline still counts as a last line.
    if (!partial.empty()) {
        std::printf("[%s] %s\n", m_tag.c_str(), partial.c_str());
        m_lines.push_back(partial);
    }
    // Wakes waiters for good: no more lines can come, so they need not sit out their timeout.
    m_eof = true;
    m_changed.notify_all();
}

int CDaemon::WaitForLine(const std::string& text, uint32 timeoutMs, size_t from) {
    return WaitForLine(
        [&](const std::string& line) { return line.find(text) != std::string::npos; }, timeoutMs,
        from);
}

// Returns the index of the first match at or after `from`, or -1 when the time or the output ends
// without one. Passing that index plus one as the next `from` finds just later lines. `match` runs
// under the lock and may see a line again on each wake, so it must not call methods here that take
// the lock.
int CDaemon::WaitForLine(const std::function<bool(const std::string&)>& match, uint32 timeoutMs,
                         size_t from) {
    std::unique_lock<std::mutex> g(m_lock);
    int found = -1;
    m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < m_lines.size(); i++)
            if (match(m_lines[i])) {
                found = static_cast<int>(i);
                return true;
            }
        return m_eof;
    });
    return found;
}

size_t CDaemon::LineCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines.size();
}

std::vector<std::string> CDaemon::AllLines() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

bool CDaemon::Signal(int sig) {
    // The test on m_pid matters: kill with 0 or -1 would signal a whole group of processes instead
    // of one.
    return m_pid > 0 && kill(m_pid, sig) == 0;
}

bool CDaemon::WriteStdin(const std::string& text) {
    return m_stdin >= 0 &&
           write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Gives the exit code, or 128 plus the signal number, so a SIGKILL reads as 137; -1 means it did
// not end in time. It polls because waitpid has no timeout.
int CDaemon::WaitForExit(uint32 timeoutMs) {
    if (m_pid <= 0) return m_status;
    const uint64_t end = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // Once reaped, the pid may be given to another process, so it is forgotten here; later
            // calls return the kept status.
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (r < 0 || NowMs() >= end) return -1;
        usleep(20 * 1000);
    }
}

void ExpectCleanQuit(CDaemon& daemon, uint32 timeoutMs) {
    if (!daemon.Started()) return;
    if (daemon.Running()) {
        SendCommand("quit");
        EXPECT_EQ(daemon.WaitForExit(timeoutMs), 0) << "no clean end on \"quit\"";
    }
    // The predicate matches nothing, so this lasts until the output ends or the time is up.
    // Without it the check below could miss what was printed last, such as a sanitizer's report at
    // exit.
    daemon.WaitForLine([](const std::string&) { return false; }, timeoutMs);  // the pipe's end
    for (const std::string& line : daemon.AllLines())
        EXPECT_TRUE(line.find("Sanitizer") == std::string::npos &&
                    line.find("runtime error") == std::string::npos)
            << line;
}

}  // namespace e2e
