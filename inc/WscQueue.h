#pragma once
// Blocking FIFO of untyped data pointers that hands work from thread to thread.
//
// Queue kinds (QUEUE_KIND_*): the application callback, the UI, the master control (always
// g_mc_q, whatever object the call is made on), a state machine's queue, the router. One
// consumer per queue.
// The data belongs to the queue from a successful Enqueue until Dequeue hands it out; what is
// still queued at Deinit is released with the deleter given at Enqueue.
#include <pthread.h>

#include "inc/WscMessages.h"
#include "inc/WscTypes.h"

typedef void (*WscQueueDeleter)(void*);

// Releases a block allocated as new uint8[]: the default for queued data.
void WscQueueDeleteBytes(void* data);

class CWscQueue {
public:
    CWscQueue();
    virtual ~CWscQueue();
    CWscQueue(const CWscQueue&) = delete;
    CWscQueue& operator=(const CWscQueue&) = delete;

    uint32 Init();
    uint32 Deinit();
    uint32 Enqueue(uint32 dataSize, uint32 queueKind, void* data,
                   WscQueueDeleter deleter = WscQueueDeleteBytes);
    // timeoutSec 0 waits without limit.
    uint32 Dequeue(uint32* dataSize, uint32 queueKind, uint32 timeoutSec, void** data);
    // The same with a time-out in milliseconds (0 waits without limit).
    uint32 DequeueMs(uint32* dataSize, uint32 queueKind, uint32 timeoutMs, void** data);

    bool IsInitialized();

private:
    struct QueueElement {
        uint32 dataSize;
        uint32 kind;
        void* data;
        WscQueueDeleter deleter;
        QueueElement* prev;
        QueueElement* next;
    };

    CWscQueue* Select(uint32 queueKind);
    void FreeAll();

    bool m_initialised = false;  // guarded by m_lock
    QueueElement* m_pFirst = nullptr;
    QueueElement* m_pLast = nullptr;
    pthread_mutex_t m_lock;
    pthread_cond_t m_notEmpty;
};

// The master-control queue.
extern CWscQueue g_mc_q;
