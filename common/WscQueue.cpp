#include "inc/WscQueue.h"

#include <errno.h>
#include <time.h>

#include <new>

#include "common/OsLayer.h"
#include "common/WscAssert.h"
#include "inc/WscError.h"

CWscQueue g_mc_q;

void WscQueueDeleteBytes(void* data) {
    delete[] static_cast<uint8*>(data);
}

namespace {
class Guard {
public:
    explicit Guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Guard() { pthread_mutex_unlock(m_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    pthread_mutex_t* m_;
};
}  // namespace

// The locks live as long as the object, so a producer racing the consumer's Deinit only
// ever meets a cleared flag, never a destroyed mutex.
CWscQueue::CWscQueue() {
    pthread_mutex_init(&m_lock, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_notEmpty, &attr);
    pthread_condattr_destroy(&attr);
}

CWscQueue::~CWscQueue() {
    Deinit();
    pthread_cond_destroy(&m_notEmpty);
    pthread_mutex_destroy(&m_lock);
}

CWscQueue* CWscQueue::Select(uint32 queueKind) {
    return queueKind == QUEUE_KIND_MC ? &g_mc_q : this;
}

bool CWscQueue::IsInitialized() {
    Guard g(&m_lock);
    return m_initialised;
}

uint32 CWscQueue::Init() {
    Guard g(&m_lock);
    if (m_initialised) return RES_QUEUE_STATE;
    m_pFirst = m_pLast = nullptr;
    m_initialised = true;
    return RES_SUCCESS;
}

void CWscQueue::FreeAll() {
    QueueElement* e = m_pFirst;
    while (e) {
        QueueElement* next = e->next;
        if (e->data && e->deleter) e->deleter(e->data);
        delete e;
        e = next;
    }
    m_pFirst = m_pLast = nullptr;
}

uint32 CWscQueue::Deinit() {
    Guard g(&m_lock);
    if (!m_initialised) return RES_QUEUE_STATE;
    FreeAll();
    m_initialised = false;
    pthread_cond_broadcast(&m_notEmpty);  // a waiter sees the cleared flag and leaves
    return RES_SUCCESS;
}

uint32 CWscQueue::Enqueue(uint32 dataSize, uint32 queueKind, void* data, WscQueueDeleter deleter) {
    CWscQueue* q = Select(queueKind);
    bool wake = false;
    {
        Guard g(&q->m_lock);
        if (!q->m_initialised) return RES_QUEUE_STATE;
        QueueElement* e = new (std::nothrow)
            QueueElement{dataSize, queueKind, data, deleter, q->m_pLast, nullptr};
        if (!e) return RES_OUT_OF_MEMORY;
        if (q->m_pLast) {
            WSC_ASSERT(q->m_pFirst != nullptr, queueKind == QUEUE_KIND_MC
                                                   ? "g_mc_q.m_pFirst != __null"
                                                   : "m_pFirst != __null");
            q->m_pLast->next = e;
        } else {
            WSC_ASSERT(q->m_pFirst == nullptr, queueKind == QUEUE_KIND_MC
                                                   ? "g_mc_q.m_pFirst == __null"
                                                   : "m_pFirst == __null");
            q->m_pFirst = e;
            wake = true;
        }
        q->m_pLast = e;
    }
    // Signalled once the lock is free: a consumer woken under it would only block on the
    // lock again, two more switches per message. Producers stop before a queue is freed (the
    // router's callback lock, the application's queue lock), so the queue outlives this.
    if (wake) pthread_cond_signal(&q->m_notEmpty);
    return RES_SUCCESS;
}

uint32 CWscQueue::Dequeue(uint32* dataSize, uint32 queueKind, uint32 timeoutSec, void** data) {
    return DequeueMs(dataSize, queueKind, timeoutSec * 1000u, data);
}

uint32 CWscQueue::DequeueMs(uint32* dataSize, uint32 queueKind, uint32 timeoutMs, void** data) {
    CWscQueue* q = Select(queueKind);
    Guard g(&q->m_lock);
    if (!q->m_initialised || !data) return RES_QUEUE_STATE;
    struct timespec deadline = OsDeadlineAfterMs(timeoutMs);
    while (!q->m_pFirst) {
        int rc = timeoutMs == 0 ? pthread_cond_wait(&q->m_notEmpty, &q->m_lock)
                                : pthread_cond_timedwait(&q->m_notEmpty, &q->m_lock, &deadline);
        if (!q->m_initialised) return RES_QUEUE_STATE;
        if (rc == ETIMEDOUT && !q->m_pFirst) return RES_QUEUE_TIMEOUT;
        if (rc != 0 && rc != ETIMEDOUT) return RES_QUEUE_WAIT_FAILED;
    }
    QueueElement* e = q->m_pFirst;
    WSC_ASSERT(q->m_pLast != nullptr,
               queueKind == QUEUE_KIND_MC ? "g_mc_q.m_pLast != __null" : "m_pLast != __null");
    q->m_pFirst = e->next;
    if (q->m_pFirst) {
        q->m_pFirst->prev = nullptr;
    } else {
        WSC_ASSERT(q->m_pLast == e, queueKind == QUEUE_KIND_MC ? "g_mc_q.m_pLast == pQueueElement"
                                                               : "m_pLast == pQueueElement");
        q->m_pLast = nullptr;
    }
    if (dataSize) *dataSize = e->dataSize;
    *data = e->data;
    delete e;
    return RES_SUCCESS;
}
