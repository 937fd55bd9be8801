// Start and stop of the application: its queues and threads, then the master control.
#include <pthread.h>

#include <memory>
#include <new>

#include "app/AppOutput.h"
#include "app/AppTiming.h"
#include "app/DaemonTransports.h"
#include "app/HostIntegration.h"
#include "app/Provisor.h"
#include "app/ProvisorMc.h"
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
    const AppTiming timing = AppGetTiming();
    try {
        if (!StartQueueThread(&g_cbQueue, &CbThreadProc, &s_cbThread))
            throw "Provisor::Init: cbThread not created";
        ApLockSetReportHook(&ReportToOperator, nullptr);
        OsSleepMs(timing.initPauseMs);
        if (!StartQueueThread(&g_uiQueue, &UiThreadProc, &s_uiThread))
            throw "Provisor::Init: uiThread not created";
        if (!StartDetached(&PushButtonThreadProc, kOsStackSmall))
            throw "Provisor::Init: pbThread not created";
        if (!StartDetached(&PinThreadProc, kOsStackLarge))
            throw "Provisor::Init: pinThread not created";
        OsSleepMs(timing.initPauseMs);
        std::unique_ptr<MC> mc(new (std::nothrow) MC(CreateDaemonTransport));
        if (!mc) throw "Provisor::Init: MC instantiation failed\n";
        if (mc->Init(&MainCallback, nullptr) != RES_SUCCESS) {
            mc.reset();
            throw "Provisor::Init: MC initialization failed\n";
        }
        g_mc = mc.release();
        s_mcAdapter.reset(new CMcAdapter(*g_mc));
        SetMc(s_mcAdapter.get());
        return RES_SUCCESS;
    } catch (...) {
        // Not printed: main reports the failure. The UI thread goes first, so no session
        // can be running on the MC when it is freed.
        StopUiThread();
        ReleaseMc();
        ApLockSetReportHook(nullptr, nullptr);
        StopCbThread();
        return RES_SYSTEM_ERROR;
    }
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
