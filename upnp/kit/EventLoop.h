// Kit event loop and timers. One thread runs a loop; every hook and timer callback runs there.
#pragma once

#include <sys/select.h>

#include <atomic>
#include <cstdint>

#include "upnp/kit/Containers.h"

struct EventLoop;

typedef void (*BeforeSelectHook)(void* object, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                                 int32_t* timeoutMs);
typedef void (*AfterSelectHook)(void* object, int selectResult, fd_set* readSet, fd_set* writeSet,
                                fd_set* errorSet);
typedef void (*DestroyHook)(void* object);

// First fields of every object that lives in a loop, in this order; any may be null.
// Loop objects are allocated with malloc/calloc: the loop frees the record with free()
// after calling Destroy.
struct LoopObject {
    BeforeSelectHook BeforeSelect;
    AfterSelectHook AfterSelect;
    DestroyHook Destroy;
};

typedef void (*TimerCallback)(void* data);

struct TimerEvent {
    uint32_t expiry;  // monotonic milliseconds, compared wrap-safe
    void* data;
    TimerCallback callback;
    TimerCallback destroy;
};

struct TimerMonitor {
    LoopObject hooks;
    EventLoop* loop;
    LinkedList* removed;
    LinkedList* events;
};

struct EventLoop {
    std::atomic<int32_t> stop;
    int wakeRead;   // -1 while the loop does not run
    int wakeWrite;  // -1 while the loop does not run
    TimerMonitor* timerMonitor;
    void** objects;
    int32_t objectCount;
    int32_t objectCapacity;
    int32_t passIndex;  // the object the current pass stands on
};

// Monotonic milliseconds cut to 32 bits; compare them with KitTimeBefore.
uint32_t KitNowMs();
inline bool KitTimeBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
// Test seam: while frozen, KitNowMs returns the given value.
void KitFreezeClock(int frozen, uint32_t ms);

// Sets O_NONBLOCK on a descriptor.
void KitSetNonBlocking(int fd);

EventLoop* CreateEventLoop();
void AddToEventLoop(EventLoop* loop, void* object);
void SafeAddToEventLoop(EventLoop* loop, void* object);
void SafeRemoveFromEventLoop(EventLoop* loop, void* object);
// Runs until stopped, then destroys every object. The loop record stays valid so that
// StopEventLoop and WakeEventLoop stay safe; its owner frees it with DestroyEventLoop once
// the running thread has been joined.
void RunEventLoop(EventLoop* loop);
void StopEventLoop(EventLoop* loop);
void WakeEventLoop(EventLoop* loop);
int IsEventLoopStopping(EventLoop* loop);
// Frees the record of a loop whose RunEventLoop has returned.
void DestroyEventLoop(EventLoop* loop);
// For a loop that never ran: destroys and frees every object, then the loop record.
void DestroyLoopObjects(EventLoop* loop);

TimerMonitor* CreateTimerMonitor(EventLoop* loop);
void AddTimer(TimerMonitor* monitor, void* data, int32_t delayMs, TimerCallback callback,
              TimerCallback destroy);
void RemoveTimers(TimerMonitor* monitor, void* data);
void FireTimers(void* monitor, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                int32_t* timeoutMs);
void FlushTimers(TimerMonitor* monitor);
void DestroyTimerMonitor(void* monitor);
