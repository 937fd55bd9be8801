#pragma once
// The application: the callback thread that handles every report of the master control, the
// UI thread that turns the operator's events into sessions, the push-button thread and the
// command socket, and the start and stop of it all.
//
// Shared objects and who may free them: the two queues are freed by their consumer threads
// as they end, the MC by Provisor::Deinit once no application thread can reach it. Producers
// reach a queue, and the push-button, command and callback threads reach the MC, only under
// the locks that their owners take to take them away; so the push-button and command threads,
// which nothing joins, never touch what has been freed.
#include <atomic>
#include <string>

#include "aplock/ApLock.h"
#include "inc/WscMessages.h"
#include "inc/WscQueue.h"
#include "inc/WscTypes.h"

class MC;
class CProvisorMc;
struct TransportMsg;

constexpr uint32 kUiPinMax = 8;

// The UI queue's message; the receiver frees it.
struct UiMessage {
    uint32 type;
    uint32 action;
    char pin[kUiPinMax + 1];  // at most the first 8 characters of the text, NUL-terminated
    uint32 pinLen;            // the length of the whole text
};

// The master control; made by Provisor::Init, freed by Provisor::Deinit. Only main uses it
// directly; the application's threads reach it through the adapter under a lock.
extern MC* g_mc;
extern CWscQueue* g_cbQueue;
extern CWscQueue* g_uiQueue;
extern std::atomic<uint32> g_mode;
extern std::atomic<bool> g_usbKey;
extern std::atomic<bool> g_useUpnp;
extern std::atomic<bool> g_idle;
extern std::atomic<bool> g_daemonRestarted;

// The command socket's reading of one text.
struct CommandAction {
    enum Kind { IGNORE, QUIT, AP_LOCK, AP_UNLOCK, AP_STATUS, CANCEL, UI, NOT_A_PIN } kind = IGNORE;
    UiMessage ui = {};  // for UI
};
CommandAction ParseCommand(const char* text, uint32 mode);

// Hands the UI thread a message; false when its queue is gone.
bool PostUiMessage(uint32 type, uint32 action, const char* pin = "", uint32 pinLen = 0);
// "KILLUIThread Called", then the UI thread's quit message.
uint32 KILLUIThread();

namespace Provisor {

uint32 Init();
uint32 Deinit();
// The MC's main callback: enqueues on g_cbQueue. The message is the callee's on every path.
uint32 MainCallback(void* msg, void* cookie);
uint32 KillCallbackThread();
// Waits for the UI thread to end.
void JoinUiThread();

void* CbThreadProc(void* arg);
void* UiThreadProc(void* arg);
void* PushButtonThreadProc(void* arg);
void* PinThreadProc(void* arg);

// Installs the master control the threads reach (null: none). Returns once no thread is
// inside a call to the one it replaces.
void SetMc(CProvisorMc* mc);

// One step of each thread, for the threads and for tests. `mc` may be null (no MC).
void HandleAppMessage(const TransportMsg* msg, CProvisorMc* mc);
void HandleUiMessage(const UiMessage& msg, CProvisorMc* mc);
// The callback thread's checks after each wait: lifts an expired temporary lock, and on a
// time-out ends a walk time that is over.
void CheckTimers(bool timedOut, CProvisorMc* mc);
// Acts on one command text (not "quit"), as from 127.0.0.1.
void HandleCommand(const CommandAction& action, CProvisorMc* mc);
void HandlePushButton();

}  // namespace Provisor
