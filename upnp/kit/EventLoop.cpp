/*
 * Runs a select loop over an array of objects whose hooks are called before and after each wait.
 * Timers are such an object too: FireTimers runs as a before-select hook, fires what is due and
 * shortens the wait to the next expiry. Other threads reach the loop through timers and the wake
 * pipe, so adding or removing an object safely is a zero-delay timer that does the work on the
 * loop's thread. When stopped, the loop destroys its objects first and closes the pipe last.
 */
#include "upnp/kit/EventLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "upnp/kit/Alloc.h"

namespace {

// One lock for every loop of the process: it guards the wake pipes. A constant-initialised
// mutex needs no reference count, so no loop can ever see it half created or destroyed.
std::mutex g_kitLock;

std::atomic<bool> g_clockFrozen{false};
std::atomic<uint32_t> g_frozenMs{0};

// One day, the longest wait when no hook asks for less; 86,400,000 still fits an int32_t.
const int32_t kDefaultWaitMs = 86400 * 1000;

struct LoopRequest {
    EventLoop* loop;
    void* object;
};

// Destroy releases what the object holds and must leave the record itself alone, because it is
// freed here.
void FreeObject(void* object) {
    LoopObject* o = static_cast<LoopObject*>(object);
    if (o->Destroy) o->Destroy(object);
    free(object);
}

// Runs inside a before-select pass. RunEventLoop rereads the array and its count at each step, so
// the new object gets its BeforeSelect in that same pass, even if the array has moved.
void AddRequestFired(void* data) {
    LoopRequest* req = static_cast<LoopRequest*>(data);
    AddToEventLoop(req->loop, req->object);
    free(req);
}

void RemoveRequestFired(void* data) {
    LoopRequest* req = static_cast<LoopRequest*>(data);
    EventLoop* loop = req->loop;
    // Index 0 is the loop's own timer monitor, never removed this way.
    for (int32_t i = 1; i < loop->objectCount; ++i) {
        if (loop->objects[i] != req->object) continue;
        for (int32_t j = i + 1; j < loop->objectCount; ++j) loop->objects[j - 1] = loop->objects[j];
        --loop->objectCount;
        // Keeps the running pass from skipping an object. With the pass at 3 and index 2 removed,
        // the object from 4 slides to 3; passIndex drops to 2 and the loop's increment lands on 3
        // again.
        if (i <= loop->passIndex) --loop->passIndex;
        FreeObject(req->object);
        break;
    }
    free(req);
}

void RequestDropped(void* data) {
    free(data);
}

// Ends when read finds nothing more, which needs the descriptor to be non-blocking. Bytes left in
// the pipe would make every later select return at once.
void DrainPipe(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

void KitFreezeClock(int frozen, uint32_t ms) {
    // The value goes in before the flag, so a thread that sees the clock newly frozen does not
    // read the old time.
    g_frozenMs = ms;
    g_clockFrozen = frozen != 0;
}

void KitSetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

uint32_t KitNowMs() {
    if (g_clockFrozen) return g_frozenMs;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The value wraps after about 49.7 days. KitTimeBefore copes while two times lie less than
    // 2^31 ms apart: 4294967290 against 10 gives a difference of -16, so it is earlier.
    return static_cast<uint32_t>(ms);
}

EventLoop* CreateEventLoop() {
    // The parentheses zero the object array fields, which AddToEventLoop relies on when the timer
    // monitor is added below.
    EventLoop* loop = new EventLoop();
    loop->stop = 0;
    loop->wakeRead = -1;
    loop->wakeWrite = -1;
    loop->passIndex = -1;
    // Added before anything else, so the monitor holds index 0, which RemoveRequestFired never
    // touches.
    loop->timerMonitor = CreateTimerMonitor(loop);
    return loop;
}

// Takes no lock: call it before the loop runs or on its thread, otherwise use SafeAddToEventLoop.
// Capacity grows 8, 16, 32 and so on.
void AddToEventLoop(EventLoop* loop, void* object) {
    if (loop->objectCount == loop->objectCapacity) {
        int32_t capacity = loop->objectCapacity ? loop->objectCapacity * 2 : 8;
        loop->objects = static_cast<void**>(
            KitRealloc(loop->objects, static_cast<size_t>(capacity) * sizeof(void*)));
        loop->objectCapacity = capacity;
    }
    loop->objects[loop->objectCount++] = object;
}

void SafeAddToEventLoop(EventLoop* loop, void* object) {
    LoopRequest* req = static_cast<LoopRequest*>(KitMalloc(sizeof(LoopRequest)));
    req->loop = loop;
    req->object = object;
    AddTimer(loop->timerMonitor, req, 0, AddRequestFired, RequestDropped);
}

// The object is removed and freed later on the loop's thread, so it must stay valid after this
// call returns.
void SafeRemoveFromEventLoop(EventLoop* loop, void* object) {
    if (loop->stop) return;  // the final pass destroys it
    LoopRequest* req = static_cast<LoopRequest*>(KitMalloc(sizeof(LoopRequest)));
    req->loop = loop;
    req->object = object;
    AddTimer(loop->timerMonitor, req, 0, RemoveRequestFired, RequestDropped);
}

// Goes in index order, so the loop's timer monitor is first and the destroy callbacks of its
// pending timers run while the other objects still exist.
static void DestroyObjects(EventLoop* loop) {
    for (int32_t i = 0; i < loop->objectCount; ++i) FreeObject(loop->objects[i]);
    free(loop->objects);
    // Cleared so that DestroyEventLoop can call this again after a run and find nothing to do.
    loop->objects = nullptr;
    loop->objectCount = 0;
    loop->objectCapacity = 0;
    loop->timerMonitor = nullptr;
}

void RunEventLoop(EventLoop* loop) {
    int fds[2];
    // Without a pipe the loop still runs, but WakeEventLoop then returns without effect.
    if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    if (fds[0] != -1) {
        KitSetNonBlocking(fds[0]);
        // A full pipe already guarantees a wake-up: never block a waker on it.
        KitSetNonBlocking(fds[1]);
    }
    {
        // Published before stop is first read. A StopEventLoop call that still found wakeWrite at
        // -1 had already set stop, so the loop below does not miss it.
        std::lock_guard<std::mutex> guard(g_kitLock);
        loop->wakeRead = fds[0];
        loop->wakeWrite = fds[1];
    }

    while (!loop->stop) {
        fd_set readSet, writeSet, errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&errorSet);
        int32_t timeoutMs = kDefaultWaitMs;
        // Scanning the whole set means hooks need not report their highest descriptor.
        const int maxFd = FD_SETSIZE;
        {
            std::lock_guard<std::mutex> guard(g_kitLock);
            if (loop->wakeRead != -1) FD_SET(loop->wakeRead, &readSet);
        }
        // The position lives in the loop record so that a removal during the pass can correct it.
        for (loop->passIndex = 0; loop->passIndex < loop->objectCount; ++loop->passIndex) {
            LoopObject* o = static_cast<LoopObject*>(loop->objects[loop->passIndex]);
            if (o->BeforeSelect) o->BeforeSelect(o, &readSet, &writeSet, &errorSet, &timeoutMs);
        }
        // A timer added with a negative delay can leave a negative wait, which select would
        // refuse.
        if (timeoutMs < 0) timeoutMs = 0;
        struct timeval tv;
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
        int result = select(maxFd, &readSet, &writeSet, &errorSet, &tv);
        // After a failure, such as an interrupting signal, the sets are undefined; cleared, they
        // show no hook a ready descriptor.
        if (result == -1) {
            FD_ZERO(&readSet);
            FD_ZERO(&writeSet);
            FD_ZERO(&errorSet);
        }
        if (result > 0 && loop->wakeRead != -1 && FD_ISSET(loop->wakeRead, &readSet))
            DrainPipe(loop->wakeRead);
        for (loop->passIndex = 0; loop->passIndex < loop->objectCount; ++loop->passIndex) {
            LoopObject* o = static_cast<LoopObject*>(loop->objects[loop->passIndex]);
            if (o->AfterSelect) o->AfterSelect(o, result, &readSet, &writeSet, &errorSet);
        }
    }
    loop->passIndex = -1;

    // Done without g_kitLock, because a Destroy hook may wake the loop and the mutex is not
    // recursive.
    DestroyObjects(loop);
    // Closing and resetting under the lock keeps a late waker from writing to a descriptor number
    // that has been reused.
    std::lock_guard<std::mutex> guard(g_kitLock);
    if (loop->wakeRead != -1) close(loop->wakeRead);
    if (loop->wakeWrite != -1) close(loop->wakeWrite);
    loop->wakeRead = -1;
    loop->wakeWrite = -1;
}

// May be called from any thread. The byte stays in the pipe until drained, so a wake that comes
// just before select still ends that wait.
void WakeEventLoop(EventLoop* loop) {
    std::lock_guard<std::mutex> guard(g_kitLock);
    if (loop->wakeWrite == -1) return;
    char space = ' ';
    ssize_t n = write(loop->wakeWrite, &space, 1);
    (void)n;
}

void StopEventLoop(EventLoop* loop) {
    // Set before waking; the other way round the loop could wake, see no stop and go back to
    // waiting.
    loop->stop = 1;
    WakeEventLoop(loop);
}

int IsEventLoopStopping(EventLoop* loop) {
    return loop->stop ? 1 : 0;
}

void DestroyEventLoop(EventLoop* loop) {
    if (!loop) return;
    DestroyObjects(loop);  // nothing left after a run
    delete loop;
}

void DestroyLoopObjects(EventLoop* loop) {
    DestroyEventLoop(loop);
}

TimerMonitor* CreateTimerMonitor(EventLoop* loop) {
    TimerMonitor* m = static_cast<TimerMonitor*>(KitCalloc(1, sizeof(TimerMonitor)));
    m->hooks = {FireTimers, nullptr, DestroyTimerMonitor};
    m->loop = loop;
    m->removed = CreateLinkedList();
    m->events = CreateLinkedList();
    AddToEventLoop(loop, m);
    return m;
}

// Keeps events sorted by expiry. The data pointer is also the key for RemoveTimers, and destroy
// runs only for an event that is removed or flushed, not after it has fired.
void AddTimer(TimerMonitor* monitor, void* data, int32_t delayMs, TimerCallback callback,
              TimerCallback destroy) {
    TimerEvent* ev = static_cast<TimerEvent*>(KitMalloc(sizeof(TimerEvent)));
    ev->expiry = KitNowMs() + static_cast<uint32_t>(delayMs);
    ev->data = data;
    ev->callback = callback;
    ev->destroy = destroy;

    LinkedList* events = monitor->events;
    LinkedListLock(events);
    LinkedListNode* n = LinkedListFirst(events);
    while (n && KitTimeBefore(static_cast<TimerEvent*>(LinkedListData(n))->expiry, ev->expiry))
        n = LinkedListNext(n);
    // In front of the first event due at the same time or later: equal expiry, newest first.
    if (n)
        LinkedListInsertBefore(n, ev);
    else
        LinkedListAppend(events, ev);
    bool first = LinkedListData(LinkedListFirst(events)) == ev;
    // Only a new earliest event can make the current wait too long. The wake takes g_kitLock
    // inside the list lock, so never take the list lock while holding g_kitLock.
    if (first) WakeEventLoop(monitor->loop);
    LinkedListUnlock(events);
}

void RemoveTimers(TimerMonitor* monitor, void* data) {
    LinkedList* unlinked = nullptr;
    LinkedList* events = monitor->events;
    LinkedListLock(events);
    LinkedListNode* n = LinkedListFirst(events);
    while (n) {
        TimerEvent* ev = static_cast<TimerEvent*>(LinkedListData(n));
        if (ev->data != data) {
            n = LinkedListNext(n);
            continue;
        }
        if (!unlinked) unlinked = CreateLinkedList();
        LinkedListAppend(unlinked, ev);
        n = LinkedListRemoveNode(n);
    }
    // The note is made with the events lock still held, in the lock order FireTimers uses, so an
    // event is either found in the queue or noted after its batch was taken.
    if (!unlinked) {
        // The event may sit in a firing batch that is under way.
        LinkedListLock(monitor->removed);
        LinkedListAppend(monitor->removed, data);
        LinkedListUnlock(monitor->removed);
    }
    LinkedListUnlock(events);
    // Destroy callbacks run with both locks released, so they may use the monitor again.
    if (!unlinked) return;
    while (!QueueIsEmpty(unlinked)) {
        TimerEvent* ev = static_cast<TimerEvent*>(QueueDequeue(unlinked));
        if (ev->destroy) ev->destroy(ev->data);
        free(ev);
    }
    DestroyLinkedList(unlinked);
}

void FireTimers(void* object, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                int32_t* timeoutMs) {
    TimerMonitor* monitor = static_cast<TimerMonitor*>(object);
    const uint32_t now = KitNowMs();
    LinkedList* batch = CreateLinkedList();

    LinkedListLock(monitor->events);
    // Both locks are held while old notes are cleared and the batch is taken. A note from an
    // earlier pass could otherwise cancel a new event that has the same data pointer.
    LinkedListLock(monitor->removed);
    while (!QueueIsEmpty(monitor->removed)) QueueDequeue(monitor->removed);
    while (!QueueIsEmpty(monitor->events)) {
        TimerEvent* ev = static_cast<TimerEvent*>(QueuePeek(monitor->events));
        if (!KitTimeBefore(ev->expiry, now)) break;  // due at now fires next pass
        LinkedListAppend(batch, QueueDequeue(monitor->events));
    }
    LinkedListUnlock(monitor->removed);
    LinkedListUnlock(monitor->events);

    // Callbacks run without the list locks and may add or remove timers. The notes are read afresh
    // before each event, so one callback can still cancel a later event of its own batch.
    while (!QueueIsEmpty(batch)) {
        TimerEvent* ev = static_cast<TimerEvent*>(QueueDequeue(batch));
        int removedCount = 0;
        LinkedListLock(monitor->removed);
        LinkedListNode* n = LinkedListFirst(monitor->removed);
        while (n) {
            if (LinkedListData(n) == ev->data) {
                ++removedCount;
                n = LinkedListRemoveNode(n);
            } else {
                n = LinkedListNext(n);
            }
        }
        LinkedListUnlock(monitor->removed);
        if (removedCount == 0) {
            if (ev->callback) ev->callback(ev->data);
        } else if (ev->destroy) {
            ev->destroy(ev->data);
        }
        free(ev);
    }
    DestroyLinkedList(batch);

    // Read after the callbacks so that timers they added count. With expiry 1500 and now 1200 the
    // wait drops to 300, unless another hook already asked for less.
    LinkedListLock(monitor->events);
    if (!QueueIsEmpty(monitor->events)) {
        TimerEvent* ev = static_cast<TimerEvent*>(QueuePeek(monitor->events));
        int32_t left = static_cast<int32_t>(ev->expiry - now);
        if (left < *timeoutMs) *timeoutMs = left;
    }
    LinkedListUnlock(monitor->events);
}

void FlushTimers(TimerMonitor* monitor) {
    // Take the events off under the lock; destroy callbacks run without it.
    LinkedListLock(monitor->events);
    LinkedList* pending = CreateLinkedList();
    while (!QueueIsEmpty(monitor->events)) LinkedListAppend(pending, QueueDequeue(monitor->events));
    LinkedListUnlock(monitor->events);
    while (!QueueIsEmpty(pending)) {
        TimerEvent* ev = static_cast<TimerEvent*>(QueueDequeue(pending));
        if (ev->destroy) ev->destroy(ev->data);
        free(ev);
    }
    DestroyLinkedList(pending);
}

// Flushes first, while the events list and its lock still exist. The record itself is freed by
// FreeObject.
void DestroyTimerMonitor(void* object) {
    TimerMonitor* monitor = static_cast<TimerMonitor*>(object);
    FlushTimers(monitor);
    DestroyLinkedList(monitor->removed);
    DestroyLinkedList(monitor->events);
}
