// The engine's helper threads. They take the MD5 digests of the blobs a
// frame saves while the main thread serialises the next ones (MD5 runs at
// about 700 MB/s on one core, and the main thread hashed every byte of a big
// document's save before), and in idle moments they fault in the pages of
// fresh tile slabs ahead of their use (on this class of machine the first
// write of each large page, zeroed by the system, cost the calculation of a
// big import more than its pixel work). The main thread takes the digest
// runs nobody took when it waits, so every batch ends, even where no helper
// runs (a single core, a forked child).
#include "server/sv_local.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "utilities/hash.h"
#include "utilities/standard.h"
#include "win/win_mt_thread.h"

enum { HELPERS = 3, PREFAULT_JOBS = 64 };
// A prefault job covers one large page at most, so the main thread's own
// faults and allocations never queue long behind a helper's.
#define PREFAULT_PIECE ((int64_t)2 << 20)

struct digest_run_t {
    const uint8_t *data;
    int32_t length;
    uint8_t *digest;
};

struct prefault_job_t {
    uint8_t *first;
    int64_t bytes;
};

struct helper_pool_t {
    std_critical_section_t *lock;
    std_event_t *wake;  // helpers wait here for work
    std_event_t *done;  // the main thread waits here for the batch's last run
    // The digest batch, under the lock.
    digest_run_t runs[SV_SAVE_BATCH];
    int32_t count;
    int32_t next;      // the first run nobody took
    int32_t finished;  // runs whose digest is in place
    // Pages to fault in, a ring under the lock.
    prefault_job_t jobs[PREFAULT_JOBS];
    int32_t job_first;
    int32_t job_count;
    int32_t quit;
    int32_t running;  // helpers not yet ended
    pid_t owner;      // the process that started the helpers
};

static helper_pool_t helper_pool;

static void Digest(const digest_run_t *run) {
    uint64_t low, high;
    MD5_Hash(&low, &high, run->data, (size_t)run->length);
    memcpy(run->digest, &low, 8);
    memcpy(run->digest + 8, &high, 8);
}

static void Prefault(const prefault_job_t *job) {
#ifdef MADV_POPULATE_WRITE
    // Faults the pages in as a write would, without writing: the main thread
    // may already use them meanwhile. Only advice: failure changes nothing.
    madvise(job->first, (size_t)job->bytes, MADV_POPULATE_WRITE);
#else
    (void)job;
#endif
}

// Under the lock: takes the next digest run into `run`; 0 when none is left.
static int TakeRun(helper_pool_t *pool, digest_run_t *run) {
    if (pool->next >= pool->count) {
        return 0;
    }
    *run = pool->runs[pool->next++];
    return 1;
}

// Digests a taken run; signals the waiting main thread when it was the last.
static void FinishRun(helper_pool_t *pool, const digest_run_t *run, int signal) {
    Digest(run);
    Std_EnterCriticalSection(pool->lock);
    int last = ++pool->finished == pool->count;
    Std_LeaveCriticalSection(pool->lock);
    if (last && signal) {
        Std_SetEvent(pool->done);
    }
}

static void Helper(void *argument) {
    helper_pool_t *pool = (helper_pool_t *)argument;
    for (;;) {
        digest_run_t run;
        prefault_job_t job;
        Std_EnterCriticalSection(pool->lock);
        int took_run = TakeRun(pool, &run);
        int took_job = 0;
        if (!took_run && !pool->quit && pool->job_count > 0) {
            job = pool->jobs[pool->job_first];
            pool->job_first = (pool->job_first + 1) % PREFAULT_JOBS;
            pool->job_count--;
            took_job = 1;
        }
        int more = pool->next < pool->count || (!pool->quit && pool->job_count > 0);
        int quit = pool->quit;
        Std_LeaveCriticalSection(pool->lock);
        if (more) {
            // One signal wakes one helper: pass it on while work is left.
            Std_SetEvent(pool->wake);
        }
        if (took_run) {
            FinishRun(pool, &run, 1);
        } else if (took_job) {
            Prefault(&job);
        } else if (quit) {
            Std_SetEvent(pool->wake);  // for the next helper to see it too
            break;
        } else {
            Std_WaitEvent(pool->wake, 100);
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
    pool->finished = 0;
    pool->job_first = 0;
    pool->job_count = 0;
    pool->quit = 0;
    pool->owner = getpid();
    pool->running = helpers;
    for (int32_t i = 0; i < helpers; i++) {
        MT_CreateThread("ENGINE-HELPER", Helper, pool);
    }
    return helpers;
}

void SV_DigestAdd(const uint8_t *data, int32_t length, uint8_t digest[16]) {
    helper_pool_t *pool = &helper_pool;
    Start(pool);
    digest_run_t run = {data, length, digest};
    Std_EnterCriticalSection(pool->lock);
    int full = pool->count == SV_SAVE_BATCH;
    if (!full) {
        pool->runs[pool->count++] = run;
    }
    Std_LeaveCriticalSection(pool->lock);
    if (full) {
        SV_DigestWait();
        SV_DigestAdd(data, length, digest);
        return;
    }
    Std_SetEvent(pool->wake);
}

void SV_DigestWait(void) {
    helper_pool_t *pool = &helper_pool;
    if (pool->owner != getpid()) {
        return;  // nothing was added in this process
    }
    for (;;) {
        digest_run_t run;
        Std_EnterCriticalSection(pool->lock);
        int took = TakeRun(pool, &run);
        Std_LeaveCriticalSection(pool->lock);
        if (!took) {
            break;
        }
        FinishRun(pool, &run, 0);
    }
    for (;;) {
        Std_EnterCriticalSection(pool->lock);
        int all = pool->finished == pool->count;
        if (all) {
            // Nothing of this batch is touched again.
            pool->count = 0;
            pool->next = 0;
            pool->finished = 0;
        }
        Std_LeaveCriticalSection(pool->lock);
        if (all) {
            return;
        }
        Std_WaitEvent(pool->done, 10);
    }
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

void SV_StopHelpers(void) {
    helper_pool_t *pool = &helper_pool;
    if (pool->owner != getpid()) {
        return;
    }
    SV_DigestWait();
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
