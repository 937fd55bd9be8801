// Start and stop of the application: its queues and threads, then the master control.
#include <pthread.h>

#include <memory>
#include <new>

#include "app/AppOutput.h"
#include "app/DaemonTransports.h"
#include "app/HostIntegration.h"
#include "app/Provisor.h"
#include "app/ProvisorMc.h"
#include "common/Durations.h"
#include "common/OsLayer.h"
#include "inc/WscError.h"
#include "mastercontrol/MC.h"

MC* g_mc = nullptr;

namespace {

WscThread s_cbThread = 0;
WscThread s_uiThread = 0;
std::unique_ptr<CMcAdapter> s_mcAdapter;

// The AP setup lock's report ("Detected Brute Force Attack...") goes out as an owned print.
void ReportToOperator(const char* text, void*) {
    TransportMsg* msg = AmCreateText(AM_PRINT_OWNED, text);
    if (msg) Provisor::MainCallback(msg, nullptr);
}

// Starts a consumer thread on a new queue; the thread frees the queue as it ends.
bool StartQueueThread(CWscQueue** slot, WscThreadEntry entry, WscThread* thread) {
    CWscQueue* q = new (std::nothrow) CWscQueue();
    if (!q) return false;
    if (q->Init() != RES_SUCCESS) {
        delete q;
        return false;
    }
    *slot = q;
    if (OsThreadCreate(thread, entry, q, kOsStackLarge) != RES_SUCCESS) {
        *thread = 0;
        *slot = nullptr;
        q->Deinit();
        delete q;
        return false;
    }
    return true;
}

// The push-button and command threads are never joined: they end with the process.
bool StartDetached(WscThreadEntry entry, size_t stackBytes) {
    WscThread t = 0;
    if (OsThreadCreate(&t, entry, nullptr, stackBytes) != RES_SUCCESS) return false;
    pthread_detach(t);
    return true;
}

// Takes the MC away from the application's threads, then stops and frees it.
void ReleaseMc() {
    Provisor::SetMc(nullptr);
    s_mcAdapter.reset();
    if (!g_mc) return;
    g_mc->Deinit();
    delete g_mc;
    g_mc = nullptr;
}

void StopUiThread() {
    if (!s_uiThread) return;
    KILLUIThread();
    OsThreadJoin(s_uiThread);
    s_uiThread = 0;
}

void StopCbThread() {
    if (!s_cbThread) return;
    Provisor::KillCallbackThread();
    OsThreadJoin(s_cbThread);
    s_cbThread = 0;
}

}  // namespace

uint32 Provisor::Init() {
    g_mc = nullptr;
    g_daemonRestarted = false;
    g_supplicantRunning = false;
    g_usbKey = false;
    g_useUpnp = false;
    g_idle = true;
    s_cbThread = s_uiThread = 0;
    auto start = [] {
        if (!StartQueueThread(&g_cbQueue, &CbThreadProc, &s_cbThread)) return false;
        ApLockSetReportHook(&ReportToOperator, nullptr);
        OsSleepMs(DurationMs(Duration::AppInitPause));
        if (!StartQueueThread(&g_uiQueue, &UiThreadProc, &s_uiThread)) return false;
        if (!StartDetached(&PushButtonThreadProc, kOsStackSmall)) return false;
        if (!StartDetached(&PinThreadProc, kOsStackLarge)) return false;
        OsSleepMs(DurationMs(Duration::AppInitPause));
        std::unique_ptr<MC> mc(new (std::nothrow) MC(CreateDaemonTransport));
        if (!mc || mc->Init(&MainCallback, nullptr) != RES_SUCCESS) return false;
        g_mc = mc.release();
        s_mcAdapter.reset(new CMcAdapter(*g_mc));
        SetMc(s_mcAdapter.get());
        return true;
    };
    bool started = false;
    try {
        started = start();
    } catch (...) {
        // An object that could not be built fails the start like any other failure.
    }
    if (started) return RES_SUCCESS;
    // Not printed: main reports the failure. The UI thread goes first, so no session can be
    // running on the MC when it is freed.
    StopUiThread();
    ReleaseMc();
    ApLockSetReportHook(nullptr, nullptr);
    StopCbThread();
    return RES_SYSTEM_ERROR;
}

uint32 Provisor::Deinit() {
    ReleaseMc();
    ApLockSetReportHook(nullptr, nullptr);
    StopCbThread();
    return RES_SUCCESS;
}

void Provisor::JoinUiThread() {
    if (!s_uiThread) return;
    OsThreadJoin(s_uiThread);
    s_uiThread = 0;
}
