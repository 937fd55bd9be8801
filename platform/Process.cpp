#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/OsThread.h"
#include "platform/PlatformSlot.h"

extern char** environ;

namespace {

CLinuxProcess s_linuxProcess;
CPlatformSlot<CProcess> s_process(&s_linuxProcess);

// A spawn's file actions; released on every path.
class CSpawnActions {
public:
    CSpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~CSpawnActions() {
        if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
    }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;
    bool Prepare(bool quiet) {
        if (!m_ok) return false;
        if (quiet && posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null",
                                                      O_WRONLY, 0) != 0)
            return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Every descriptor of the daemon is opened close-on-exec; this also covers one that a
        // library opened without the flag.
        if (posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) != 0)
            return false;
#endif
        return true;
    }
    const posix_spawn_file_actions_t* Get() const {
        return &m_actions;
    }

private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

pid_t Spawn(const char* const* argv, bool quiet) {
    if (!argv || !argv[0] || !*argv[0]) return -1;
    const bool isPath = std::strchr(argv[0], '/') != nullptr;
    // POSIX lets posix_spawn report a failed exec only as the child's exit status 127 (some
    // C libraries, and qemu-user, do): refuse a path that cannot be run before spawning.
    if (isPath && access(argv[0], X_OK) != 0) return -1;
    CSpawnActions actions;
    if (!actions.Prepare(quiet)) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    char* const* args = const_cast<char* const*>(argv);
    int rc = isPath ? posix_spawn(&pid, argv[0], actions.Get(), nullptr, args, environ)
                    : posix_spawnp(&pid, argv[0], actions.Get(), nullptr, args, environ);
    return rc == 0 ? pid : -1;
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int ProcessRun(const char* const* argv, bool quiet) {
    pid_t pid = Spawn(argv, quiet);
    if (pid <= 0) return -1;
    return Reap(pid);
}

pid_t ProcessStart(const char* const* argv, bool quiet) {
    pid_t pid = Spawn(argv, quiet);
    if (pid <= 0) return -1;
    // The reaper owns nothing but the process id, so it may outlive everything else.
    try {
        COsThread(kOsStackSmall, [pid] { Reap(pid); }).detach();
    } catch (...) {
        // Without a thread the child is still running; it stays a zombie once it ends.
    }
    return pid;
}

CProcess& PlatformProcess() {
    return s_process.Get();
}

CProcess* SetPlatformProcess(CProcess* process) {
    return s_process.Set(process);
}
