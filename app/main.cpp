// The daemon: no arguments, no environment. Runs until it is killed, or until a start that
// failed has been acknowledged on standard input.
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdio>

#include "aplock/ApLock.h"
#include "app/AppOutput.h"
#include "app/HostIntegration.h"
#include "app/Provisor.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "mastercontrol/MC.h"

namespace {

void WaitForEnter() {
    AppPrint("Hit enter to quit application");
    std::getchar();
}

}  // namespace

int main() {
    // One malloc arena for all threads, set before the first thread starts: an arena per thread
    // reserves address space for each (64 MiB here, 1 MiB on the board) and keeps pages of its
    // own dirty, while the daemon's threads mostly wait and hardly contend for the allocator.
    mallopt(M_ARENA_MAX, 1);
    // The daemon never shows the crypto library's error texts: their tables stay unloaded.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
    // Every line of every thread reaches a reader on a pipe as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ApLockSetState(AP_LOCK_OFF);

    if (Provisor::Init() != RES_SUCCESS) {
        AppPrint(" FAILED");
        WaitForEnter();
        AppPrint("\nAll shut down, ready to exit");
        return 0;
    }

    if (g_mc->StartStack() == RES_SUCCESS) {
        Provisor::JoinUiThread();
        OsSleepMs(DurationMs(Duration::AppStopPause));
        g_mc->StopStack();
    } else {
        AppPrint("Unable to start the stack");
        WaitForEnter();
        KILLUIThread();
        Provisor::JoinUiThread();
    }

    g_daemonRestarted = false;
    if (g_supplicantRunning) {
        RunWpaCli("TERMINATE");
        g_supplicantRunning = false;
    }
    Provisor::Deinit();
    AppPrint("\nAll shut down, ready to exit");
    return 0;
}
