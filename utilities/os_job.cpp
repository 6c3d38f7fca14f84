// Background jobs: a queue of work run by worker threads, with results
// polled by the main thread.
#include "utilities/os_job.h"

#include <string.h>

#include "sys/sys.h"
#include "sys/sys_ending.h"
#include "utilities/mem_heap.h"
#include "utilities/assertion.h"
#include "utilities/mt_thread.h"

job_queue_t *job_queue;
volatile int32_t job_initialised;

// The result block starts on a 16-byte boundary so that any record can live
// in it, whatever the size of the argument block in front of it.
static int64_t RoundUp16(int64_t size) { return (size + 15) & ~(int64_t)15; }

static void ListInit(job_t *head) {
    head->next = head;
    head->prev = head;
}

static void ListUnlink(job_t *job) {
    job->prev->next = job->next;
    job->next->prev = job->prev;
    job->next = nullptr;
    job->prev = nullptr;
}

static void ListAppend(job_t *head, job_t *job) {
    job->prev = head->prev;
    job->next = head;
    head->prev->next = job;
    head->prev = job;
}

// Moves every job of `from`, in order, to the tail of `to`.
static void ListMoveAll(job_t *from, job_t *to) {
    while (from->next != from) {
        job_t *job = from->next;
        ListUnlink(job);
        ListAppend(to, job);
    }
}

static void RunJob(job_queue_t *queue, job_t *job) {
    job->callback(job->argument, job->result);
    // The release order makes the result visible before the flag.
    __atomic_exchange_n(&job->done, 1, __ATOMIC_SEQ_CST);
    Std_SetEvent(queue->ran);
}

// Either side drops its hold on the shared state here; the last one frees it,
// so a worker that outlives the shut-down wait never touches freed memory.
static void ReleaseQueue(job_queue_t *queue) {
    if (__atomic_sub_fetch(&queue->owners, 1, __ATOMIC_SEQ_CST) != 0) {
        return;
    }
    Std_DestroyCriticalSection(queue->lock);
    Std_DestroyEvent(queue->wake);
    Std_DestroyEvent(queue->finished);
    Std_DestroyEvent(queue->ran);
    Mem_Free(queue);
}

void OS_InitJobs(void) {
    // A second start is a fault; going on would leave the running worker
    // without its queue, alive for the rest of the process.
    if (job_initialised) {
        ASSERT(!job_initialised);
        return;
    }
    job_queue_t *queue = (job_queue_t *)Mem_Alloc(sizeof(job_queue_t));
    memset(queue, 0, sizeof(job_queue_t));
    ListInit(&queue->submitted);
    queue->lock = Std_CreateCriticalSection();
    queue->wake = Std_CreateEvent();
    queue->finished = Std_CreateEvent();
    queue->ran = Std_CreateEvent();
    queue->owners = 2;  // this side and the worker
    job_queue = queue;
    job_initialised = 1;
    // The worker gets its queue directly: after a shut-down that stopped
    // waiting for it, it must not pick up the state of a later start.
    if (MT_CreateThread("JOBS", OS_JobWorker, queue) < 0) {
        // Reading, writing and exporting files wait for the worker: the
        // session ends as at a logout, keeping the work, and says why.
        Sys_EndForShortage("the job worker \"JOBS\" could not start");
    }
}

void *OS_CreateJob(job_callback_t callback, int32_t argument_size, int32_t result_size) {
    ASSERT(job_initialised);
    if (argument_size < 0) argument_size = 0;
    if (result_size < 0) result_size = 0;
    int64_t argument_room = RoundUp16(argument_size);
    job_t *job = (job_t *)Mem_Alloc((int64_t)sizeof(job_t) + argument_room + result_size);
    job->next = nullptr;
    job->prev = nullptr;
    job->done = 0;
    job->priority = 0;
    job->callback = callback;
    job->argument_size = argument_size;
    job->result_size = result_size;
    job->magic = JOB_MAGIC;
    job->argument = (uint8_t *)job + sizeof(job_t);
    job->result = (uint8_t *)job->argument + argument_room;
    memset(job->result, 0, (size_t)result_size);
    return job->argument;
}

job_t *OS_StartJob(void *argument) {
    job_t *job = (job_t *)((uint8_t *)argument - sizeof(job_t));
    ASSERT(job->magic == JOB_MAGIC);
    ASSERT(job_initialised);
    job_queue_t *queue = job_queue;
    if (job->magic != JOB_MAGIC || !queue) {
        // Not a job of ours, or no worker to run it: queueing it would hand
        // a foreign block to the worker.
        return nullptr;
    }
    Std_EnterCriticalSection(queue->lock);
    ListAppend(&queue->submitted, job);
    Std_LeaveCriticalSection(queue->lock);
    Std_SetEvent(queue->wake);
    return job;
}

void OS_SetJobPriority(job_t *job, int32_t priority) {
    ASSERT(job->magic == JOB_MAGIC);
    if (job->magic == JOB_MAGIC) {
        __atomic_exchange_n(&job->priority, priority, __ATOMIC_SEQ_CST);
    }
}

int OS_FinishJob(job_t *job, void *destination) {
    ASSERT(job_initialised);
    if (__atomic_load_n(&job->done, __ATOMIC_ACQUIRE) == 0) {
        return 0;
    }
    ASSERT(job->magic == JOB_MAGIC);
    if (job->magic != JOB_MAGIC) {
        return 0;
    }
    if (destination) {
        memcpy(destination, job->result, (size_t)job->result_size);
    }
    // A stale pointer to a collected job then fails the magic test.
    job->magic = 0;
    Mem_Free(job);
    return 1;
}

int OS_WaitJob(job_t *job, int32_t milliseconds) {
    ASSERT(job_initialised);
    uint32_t start = Std_Milliseconds();
    while (__atomic_load_n(&job->done, __ATOMIC_ACQUIRE) == 0) {
        int32_t left = milliseconds - (int32_t)(Std_Milliseconds() - start);
        if (left <= 0 || job_queue == nullptr) {
            return 0;
        }
        // Any job's end wakes the wait; the flag tells whether it was this one.
        Std_WaitEvent(job_queue->ran, left);
    }
    return 1;
}

void OS_JobWorker(void *argument) {
    job_queue_t *queue = (job_queue_t *)argument;
    job_t taken;
    ListInit(&taken);

    while (!__atomic_load_n(&queue->quit, __ATOMIC_ACQUIRE)) {
        // A submitter holding the lock is never waited for: the jobs it adds
        // are picked up in a later round.
        if (Sys_TryLockMutex(queue->lock)) {
            ListMoveAll(&queue->submitted, &taken);
            Std_LeaveCriticalSection(queue->lock);
            if (taken.next == &taken) {
                Std_WaitEvent(queue->wake, -1);
            }
        }
        job_t *best = nullptr;
        for (job_t *job = taken.next; job != &taken; job = job->next) {
            // Strictly greater: among equals the one nearest the head, the
            // first submitted, wins.
            if (!best || __atomic_load_n(&job->priority, __ATOMIC_RELAXED) >
                             __atomic_load_n(&best->priority, __ATOMIC_RELAXED)) {
                best = job;
            }
        }
        if (best) {
            ListUnlink(best);
            RunJob(queue, best);
        }
    }

    // Shutting down: whatever is left runs in submission order.
    Std_EnterCriticalSection(queue->lock);
    ListMoveAll(&queue->submitted, &taken);
    Std_LeaveCriticalSection(queue->lock);
    while (taken.next != &taken) {
        job_t *job = taken.next;
        ListUnlink(job);
        RunJob(queue, job);
    }

    __atomic_exchange_n(&queue->worker_done, 1, __ATOMIC_SEQ_CST);
    Std_SetEvent(queue->finished);
    ReleaseQueue(queue);
}

void OS_ShutdownJobs(void) {
    if (!job_initialised) {
        return;
    }
    job_queue_t *queue = job_queue;
    __atomic_exchange_n(&queue->quit, 1, __ATOMIC_SEQ_CST);
    Std_SetEvent(queue->wake);
    // At most 1000 ms: a job that never ends must not hold up the exit.
    uint32_t start = Std_Milliseconds();
    while (!__atomic_load_n(&queue->worker_done, __ATOMIC_ACQUIRE)) {
        uint32_t spent = Std_Milliseconds() - start;
        if (spent > 1000) {
            break;
        }
        Std_WaitEvent(queue->finished, (int)(1000 - spent) + 1);
    }
    // When the worker is still running a job it keeps the lock and the events
    // alive and frees them itself once it ends.
    job_queue = nullptr;
    job_initialised = 0;
    ReleaseQueue(queue);
}
