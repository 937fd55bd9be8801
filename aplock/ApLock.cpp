#include "aplock/ApLock.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/Durations.h"
#include "common/OsLayer.h"
#include "platform/HostPaths.h"

std::mutex g_apLockMutex;
std::atomic<uint32> g_apLockState{AP_LOCK_OFF};
std::atomic<uint32> g_cancelFlag{0};
std::atomic<int32> g_externalRegistrarCount{0};

namespace {

const char kBruteForceText[] = "Detected Brute Force Attack::AP Setup Temp Lock";

// All of these are guarded by g_apLockMutex.
uint32 s_failureLimit = kApLockFailureLimit;
uint64_t (*s_nowMs)() = &OsMonotonicMs;
uint64_t g_apLockTime = 0;        // when the temporary lock was set
uint32 g_pinFailCount = 0;        // failures in the current window
uint64_t g_pinFailFirstTime = 0;  // the window's first failure

// Guards the hooks and is held while one runs, so clearing a hook waits for a running call.
std::mutex s_hookMutex;
ApLockRefreshHook s_refreshHook = nullptr;
void* s_refreshCookie = nullptr;
ApLockReportHook s_reportHook = nullptr;
void* s_reportCookie = nullptr;

void Report(const char* text) {
    std::lock_guard<std::mutex> g(s_hookMutex);
    if (s_reportHook) s_reportHook(text, s_reportCookie);
}

}  // namespace

void ApLockSetTestCounter(uint32 failureLimit, uint64_t (*nowMs)()) {
    std::lock_guard<std::mutex> g(g_apLockMutex);
    s_failureLimit = failureLimit ? failureLimit : kApLockFailureLimit;
    s_nowMs = nowMs ? nowMs : &OsMonotonicMs;
}

void ApLockSetRefreshHook(ApLockRefreshHook hook, void* cookie) {
    std::lock_guard<std::mutex> g(s_hookMutex);
    s_refreshHook = hook;
    s_refreshCookie = cookie;
}

void ApLockSetReportHook(ApLockReportHook hook, void* cookie) {
    std::lock_guard<std::mutex> g(s_hookMutex);
    s_reportHook = hook;
    s_reportCookie = cookie;
}

void ApLockRefreshIes() {
    std::lock_guard<std::mutex> g(s_hookMutex);
    if (s_refreshHook) s_refreshHook(s_refreshCookie);
}

uint32 ApLockGetState() {
    std::lock_guard<std::mutex> g(g_apLockMutex);
    return g_apLockState.load();
}

void ApLockSetState(uint32 state) {
    std::lock_guard<std::mutex> g(g_apLockMutex);
    g_apLockState = state;
    g_apLockTime = 0;
}

bool ApLockLiftExpired() {
    std::lock_guard<std::mutex> g(g_apLockMutex);
    if (g_apLockState != AP_LOCK_TEMPORARY) return false;
    if (s_nowMs() - g_apLockTime < DurationMs(Duration::ApLockHold)) return false;
    g_apLockState = AP_LOCK_OFF;
    g_apLockTime = 0;
    return true;
}

void ApLockClearFailures() {
    std::lock_guard<std::mutex> g(g_apLockMutex);
    g_pinFailCount = 0;
    g_pinFailFirstTime = 0;
}

bool IsApLockFilePresent() {
    // Non-blocking, so a FIFO put in its place cannot hold the command thread.
    int fd = open(HostPaths().apLockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void Provisor::CountPinFailure() {
    {
        std::lock_guard<std::mutex> g(g_apLockMutex);
        const uint64_t now = s_nowMs();
        if (g_pinFailCount == 0) {
            g_pinFailCount = 1;
            g_pinFailFirstTime = now;
        } else {
            ++g_pinFailCount;
        }
        // The window does not slide: a failure after it empties the count and is not counted.
        if (now - g_pinFailFirstTime >= DurationMs(Duration::ApLockWindow)) {
            g_pinFailCount = 0;
            return;
        }
        if (g_pinFailCount < s_failureLimit) return;
        g_pinFailCount = 0;
        // Only an unlocked AP becomes temporarily locked: a permanent lock must not turn into
        // one that the timer lifts, and a running temporary lock keeps its time.
        if (g_apLockState != AP_LOCK_OFF) return;
        g_apLockState = AP_LOCK_TEMPORARY;
        g_apLockTime = now;
    }
    ApLockRefreshIes();
    Report(kBruteForceText);
}
