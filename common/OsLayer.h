#pragma once
// Thin layer over POSIX threads, locks, condition events, sleep, byte order and UDP sockets.
#include <netinet/in.h>
#include <pthread.h>

#include <cstddef>

#include "inc/WscTypes.h"

typedef pthread_mutex_t* WscLock;
typedef pthread_cond_t* WscEvent;
typedef pthread_t WscThread;
typedef void* (*WscThreadEntry)(void*);

uint32 OsLockCreate(WscLock* lock);
uint32 OsLockDestroy(WscLock lock);
uint32 OsLockAcquire(WscLock lock);
uint32 OsLockRelease(WscLock lock);

// Every thread gets an explicit stack: the C library's default (the 8 MiB stack limit) is
// address space the 32-bit board cannot spare, while the measured high-water marks of the
// daemon's threads stay under 12 KiB. Callers name the size their thread needs on the board.
// Threads that wait and post: timers, the child reaper, the push button.
constexpr size_t kOsStackSmall = 64 * 1024;
// Threads that run the protocol and OpenSSL, queues and callbacks, files, or the UPnP kit.
constexpr size_t kOsStackLarge = 128 * 1024;

// The size a thread asked for as `boardBytes` really gets: sanitizer builds have much larger
// frames, so they get a multiple of it; never below the C library's minimum.
size_t OsStackBytes(size_t boardBytes);

// Starts `entry(arg)` on a stack of OsStackBytes(stackBytes). The thread is joinable.
uint32 OsThreadCreate(WscThread* thread, WscThreadEntry entry, void* arg, size_t stackBytes);
int OsThreadJoin(WscThread thread);

// Condition events wait against the monotonic clock, so a clock step never changes a time-out.
uint32 OsEventCreate(WscEvent* event);
uint32 OsEventDestroy(WscEvent event);
uint32 OsEventSignal(WscEvent event);
uint32 OsEventBroadcast(WscEvent event);
// Waits with `lock` held; timeoutSec 0 waits without limit.
uint32 OsEventWait(WscEvent event, WscLock lock, uint32 timeoutSec);

// An absolute CLOCK_MONOTONIC deadline `ms` milliseconds from now.
struct timespec OsDeadlineAfterMs(uint64_t ms);
// Milliseconds of the monotonic clock.
uint64_t OsMonotonicMs();

void OsSleep(uint32 seconds);
void OsSleepMs(uint32 ms);

uint16 OsByteSwap16(uint16 v);
uint32 OsByteSwap32(uint32 v);

// UDP helpers. Sockets are close-on-exec.
int OsUdpOpen();
// Binds to `addr` (host order; the wildcard address by default). 1 on success, -1 on failure.
int OsUdpBind(int sock, uint16 port, uint32 addr = INADDR_ANY);
int OsUdpSendTo(int sock, const void* data, uint32 len, const struct sockaddr_in* to);
// Blocks until a datagram arrives. Returns the bytes received or -1. When `truncated` is given
// it tells whether the datagram was longer than `cap` (the tail is lost).
int OsUdpRecvFrom(int sock, void* buf, uint32 cap, struct sockaddr_in* from,
                  bool* truncated = nullptr);
void OsSocketClose(int fd);

// Debug trace to standard error when `level` has bit 0x01 or 0x10 set.
void TraceOut(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
