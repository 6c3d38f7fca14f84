// The engine's helper threads. They serialise the nodes a frame saves and
// take their MD5 digests while the main thread sends the ones before (the
// main thread did all of it for every byte of a big document's save), and
// in idle moments they fault in the pages of fresh tile slabs ahead of their
// use (on this class of machine the first write of each large page, zeroed
// by the system, cost the calculation of a big import more than its pixel
// work). A waiting main thread runs the tasks nobody took itself, so every
// batch ends, even where no helper runs (a single core, a forked child).
#include "server/sv_local.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "utilities/standard.h"
#include "utilities/mt_thread.h"

enum { HELPERS = 3, PREFAULT_JOBS = 64 };
// A prefault job covers one large page at most, so the main thread's own
// faults and allocations never queue long behind a helper's.
#define PREFAULT_PIECE ((int64_t)2 << 20)

struct prefault_job_t {
    uint8_t *first;
    int64_t bytes;
};

struct helper_pool_t {
    std_critical_section_t *lock;
    std_event_t *wake;  // helpers wait here for work
    std_event_t *done;  // the main thread waits here for a task
    // The batch of tasks in the order they were added, under the lock.
    sv_task_t *tasks[SV_SAVE_BATCH];
    int32_t count;
    int32_t next;      // the first task nobody took
    // Pages to fault in, a ring under the lock.
    prefault_job_t jobs[PREFAULT_JOBS];
    int32_t job_first;
    int32_t job_count;
    // The jobs the helpers are faulting in now, under the lock: a block is
    // freed only once none of them lies in it.
    prefault_job_t faulting[HELPERS];
    int32_t quit;
    int32_t running;  // helpers not yet ended
    pid_t owner;      // the process that started the helpers
};

static helper_pool_t helper_pool;

// Faults the pages in by touching one byte of each with an atomic "or 0":
// the main thread may already write them, and the touch changes no value.
// A fault takes only the lock of its own mapping; the advice to populate
// held the whole process's address-space lock while it zeroed each large
// page, and a helper preempted there stalled every thread's heap growth.
static void Prefault(const prefault_job_t *job) {
    uint8_t *end = job->first + job->bytes;
    for (uint8_t *p = job->first; p < end; p = (uint8_t *)(((uintptr_t)p | 4095) + 1)) {
        __atomic_fetch_or(p, (uint8_t)0, __ATOMIC_RELAXED);
    }
}

static int Overlaps(const prefault_job_t *job, const uint8_t *first, int64_t bytes) {
    return job->bytes > 0 && job->first < first + bytes && first < job->first + job->bytes;
}

// Under the lock: the next task nobody took, marked taken; null when none.
static sv_task_t *TakeTask(helper_pool_t *pool) {
    if (pool->next >= pool->count) {
        return nullptr;
    }
    sv_task_t *task = pool->tasks[pool->next++];
    task->state = SV_TASK_TAKEN;
    return task;
}

static void RunTask(helper_pool_t *pool, sv_task_t *task) {
    task->run(task);
    Std_EnterCriticalSection(pool->lock);
    task->state = SV_TASK_DONE;
    Std_LeaveCriticalSection(pool->lock);
    Std_SetEvent(pool->done);
}

static void Helper(void *argument) {
    helper_pool_t *pool = (helper_pool_t *)argument;
    for (;;) {
        prefault_job_t job = {nullptr, 0};
        Std_EnterCriticalSection(pool->lock);
        sv_task_t *task = TakeTask(pool);
        int took_job = 0;
        int32_t slot = 0;
        while (slot < HELPERS && pool->faulting[slot].bytes > 0) {
            slot++;
        }
        if (task == nullptr && !pool->quit && pool->job_count > 0 && slot < HELPERS) {
            job = pool->jobs[pool->job_first];
            pool->job_first = (pool->job_first + 1) % PREFAULT_JOBS;
            pool->job_count--;
            pool->faulting[slot] = job;
            took_job = 1;
        }
        int more = pool->next < pool->count || (!pool->quit && pool->job_count > 0);
        int quit = pool->quit;
        Std_LeaveCriticalSection(pool->lock);
        if (more) {
            // One signal wakes one helper: pass it on while work is left.
            Std_SetEvent(pool->wake);
        }
        if (task != nullptr) {
            RunTask(pool, task);
        } else if (took_job) {
            Prefault(&job);
            Std_EnterCriticalSection(pool->lock);
            pool->faulting[slot] = {nullptr, 0};
            Std_LeaveCriticalSection(pool->lock);
            Std_SetEvent(pool->done);
        } else if (quit) {
            Std_SetEvent(pool->wake);  // for the next helper to see it too
            break;
        } else {
            // Every task, prefault job and the stop set the event: an idle
            // helper sleeps until one comes.
            Std_WaitEvent(pool->wake, -1);
        }
    }
    Std_EnterCriticalSection(pool->lock);
    pool->running--;
    Std_LeaveCriticalSection(pool->lock);
    Std_SetEvent(pool->done);
}

// Starts the helpers in this process when they do not run here yet; the
// number started, which is 0 on a single core.
static int32_t Start(helper_pool_t *pool) {
    if (pool->owner == getpid()) {
        return pool->running;
    }
    // A forked child may have copied the lock held by a helper of its parent:
    // it makes its own (the parent's stay with the parent).
    if (pool->lock == nullptr || (pool->owner != 0 && pool->owner != getpid())) {
        pool->lock = Std_CreateCriticalSection();
        pool->wake = Std_CreateEvent();
        pool->done = Std_CreateEvent();
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int32_t helpers = cores > HELPERS + 1 ? HELPERS : (int32_t)(cores > 1 ? cores - 1 : 0);
    pool->count = 0;
    pool->next = 0;
    pool->job_first = 0;
    pool->job_count = 0;
    memset(pool->faulting, 0, sizeof(pool->faulting));
    pool->quit = 0;
    pool->owner = getpid();
    pool->running = helpers;
    int32_t started = 0;
    for (int32_t i = 0; i < helpers; i++) {
        started += MT_CreateThread("ENGINE-HELPER", Helper, pool) >= 0;
    }
    // Fewer helpers only make the engine slower: whoever waits for a task
    // runs it itself.
    Std_EnterCriticalSection(pool->lock);
    pool->running -= helpers - started;
    Std_LeaveCriticalSection(pool->lock);
    return started;
}

void SV_TaskAdd(sv_task_t *task) {
    helper_pool_t *pool = &helper_pool;
    Start(pool);
    Std_EnterCriticalSection(pool->lock);
    int full = pool->count == SV_SAVE_BATCH;
    if (!full) {
        task->state = SV_TASK_QUEUED;
        pool->tasks[pool->count++] = task;
    }
    Std_LeaveCriticalSection(pool->lock);
    if (full) {
        SV_TasksEnd();
        SV_TaskAdd(task);
        return;
    }
    Std_SetEvent(pool->wake);
}

void SV_TaskWait(sv_task_t *task) {
    helper_pool_t *pool = &helper_pool;
    if (pool->owner != getpid()) {
        return;  // nothing was added in this process
    }
    for (;;) {
        Std_EnterCriticalSection(pool->lock);
        int state = task->state;
        // Tasks are taken in order: while this one waits, so do those after.
        sv_task_t *mine = state == SV_TASK_QUEUED ? TakeTask(pool) : nullptr;
        Std_LeaveCriticalSection(pool->lock);
        if (state == SV_TASK_DONE) {
            return;
        }
        if (mine != nullptr) {
            RunTask(pool, mine);
        } else {
            Std_WaitEvent(pool->done, 10);
        }
    }
}

void SV_TasksEnd(void) {
    helper_pool_t *pool = &helper_pool;
    if (pool->owner != getpid()) {
        return;
    }
    Std_EnterCriticalSection(pool->lock);
    int32_t count = pool->count;
    Std_LeaveCriticalSection(pool->lock);
    for (int32_t i = 0; i < count; i++) {
        SV_TaskWait(pool->tasks[i]);
    }
    // Nothing of this batch is touched again.
    Std_EnterCriticalSection(pool->lock);
    pool->count = 0;
    pool->next = 0;
    Std_LeaveCriticalSection(pool->lock);
}

void SV_PrefaultPages(void *block, int64_t bytes) {
    helper_pool_t *pool = &helper_pool;
    if (block == nullptr || bytes <= 0 || Start(pool) == 0) {
        return;
    }
    Std_EnterCriticalSection(pool->lock);
    for (int64_t at = 0; at < bytes && pool->job_count < PREFAULT_JOBS; at += PREFAULT_PIECE) {
        prefault_job_t job = {(uint8_t *)block + at, bytes - at < PREFAULT_PIECE ? bytes - at : PREFAULT_PIECE};
        pool->jobs[(pool->job_first + pool->job_count) % PREFAULT_JOBS] = job;
        pool->job_count++;
    }
    Std_LeaveCriticalSection(pool->lock);
    Std_SetEvent(pool->wake);
}

void SV_ForgetPrefaults(void *block, int64_t bytes) {
    helper_pool_t *pool = &helper_pool;
    if (block == nullptr || bytes <= 0 || pool->owner != getpid()) {
        return;
    }
    const uint8_t *first = (const uint8_t *)block;
    Std_EnterCriticalSection(pool->lock);
    int32_t kept = 0;
    for (int32_t i = 0; i < pool->job_count; i++) {
        const prefault_job_t &job = pool->jobs[(pool->job_first + i) % PREFAULT_JOBS];
        if (!Overlaps(&job, first, bytes)) {
            pool->jobs[(pool->job_first + kept++) % PREFAULT_JOBS] = job;
        }
    }
    pool->job_count = kept;
    Std_LeaveCriticalSection(pool->lock);
    for (;;) {
        Std_EnterCriticalSection(pool->lock);
        int busy = 0;
        for (const prefault_job_t &job : pool->faulting) {
            busy |= Overlaps(&job, first, bytes);
        }
        Std_LeaveCriticalSection(pool->lock);
        if (!busy) {
            return;
        }
        Std_WaitEvent(pool->done, 10);
    }
}

void SV_FaultInPagesNow(void *block, int64_t bytes) {
    if (block == nullptr || bytes <= 0) {
        return;
    }
    prefault_job_t job = {(uint8_t *)block, bytes};
    Prefault(&job);
}

void SV_StopHelpers(void) {
    helper_pool_t *pool = &helper_pool;
    if (pool->owner != getpid()) {
        return;
    }
    SV_TasksEnd();
    Std_EnterCriticalSection(pool->lock);
    pool->quit = 1;
    pool->job_count = 0;  // pages not yet faulted in fault in at their use
    Std_LeaveCriticalSection(pool->lock);
    Std_SetEvent(pool->wake);
    for (;;) {
        Std_EnterCriticalSection(pool->lock);
        int running = pool->running;
        Std_LeaveCriticalSection(pool->lock);
        if (running == 0) {
            break;
        }
        Std_WaitEvent(pool->done, 10);
        Std_SetEvent(pool->wake);
    }
    pool->owner = 0;
}
