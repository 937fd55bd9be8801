#pragma once
// Process-wide values that several threads and subsystems share: the AP setup lock, the
// failure counter that sets its temporary form, the operator's cancel flag and the number of
// external registrars subscribed to the UPnP device.
//
// This library needs only the foundation and the platform layer, so the state machines, the
// master control, the application and the UPnP device all link it without linking each other.
// What the lock changes elsewhere (the information elements, the operator's print-out) is
// reached through hooks that the master control and the application register.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "inc/WscTypes.h"

enum : uint32 {
    AP_LOCK_OFF = 0,
    AP_LOCK_TEMPORARY = 1,  // set by the failure counter, lifted after its time
    AP_LOCK_PERMANENT = 2,  // set by the AP-lock file or the operator; no timer lifts it
};

// Guards every change of the lock state together with the time it was set. Statically
// initialised, so it exists before main and outlives every thread.
extern std::mutex g_apLockMutex;
// Written only under g_apLockMutex; a reader that needs no consistency with the time (the
// information-element builders) may read it without the mutex.
extern std::atomic<uint32> g_apLockState;
// Set by the operator's "Cancel"; while it is set every state machine aborts its session.
extern std::atomic<uint32> g_cancelFlag;
// The UPnP device's subscriber count as stored at the last subscription; 0: none present.
extern std::atomic<int32> g_externalRegistrarCount;

// Failures within the window (Duration::ApLockWindow) that set the temporary lock, which holds
// for Duration::ApLockHold.
constexpr uint32 kApLockFailureLimit = 30;

// Test seam: a failure limit (0: kApLockFailureLimit) and a clock (null: the monotonic one)
// of the test's own. The lock's durations are set through the durations' test hook.
void ApLockSetTestCounter(uint32 failureLimit, uint64_t (*nowMs)());

// Hooks run outside g_apLockMutex. A hook is never running any more once its setter has
// returned with null, so an owner clears it before it goes away (and not while holding a lock
// that the hook takes).
typedef void (*ApLockRefreshHook)(void* cookie);  // rebuild the information elements
typedef void (*ApLockReportHook)(const char* text, void* cookie);  // tell the operator
void ApLockSetRefreshHook(ApLockRefreshHook hook, void* cookie);
void ApLockSetReportHook(ApLockReportHook hook, void* cookie);
// Runs the refresh hook, if any: for every change of the state made outside this library.
void ApLockRefreshIes();

// The state read under the mutex.
uint32 ApLockGetState();
// The operator's commands and the AP-lock file: sets the state (the lock time is cleared).
void ApLockSetState(uint32 state);
// Lifts a temporary lock whose time is over; true when it did (the caller then rebuilds the
// information elements). A permanent lock is never lifted here.
bool ApLockLiftExpired();
// Forgets the failures counted so far (a fresh start of the counter).
void ApLockClearFailures();

// Present when the AP-lock file can be opened for reading; its content does not matter.
bool IsApLockFilePresent();

namespace Provisor {
// Counts one failed protocol step of the access point's own enrollee. The failure limit
// reached within the window sets the temporary lock (only over no lock: a permanent lock
// stays), rebuilds the information elements and reports "Detected Brute Force Attack::AP
// Setup Temp Lock". A failure that comes once the window is over empties the count and is
// not itself counted.
void CountPinFailure();
}  // namespace Provisor
