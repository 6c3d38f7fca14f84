// The digests of the blobs a frame saves, taken side by side: MD5 runs at
// about 700 MB/s on one core, and the main thread hashed every byte of a big
// document's save before the storage thread saw it. The caller takes runs
// too, so a batch always ends, even where no helper runs (a forked child).
#include "server/sv_local.h"

#include <string.h>
#include <unistd.h>

#include "utilities/hash.h"
#include "utilities/standard.h"
#include "win/win_mt_thread.h"

enum { DIGEST_HELPERS = 3 };

struct digest_pool_t {
    std_critical_section_t *lock;
    std_event_t *wake;  // helpers wait here for a batch
    std_event_t *done;  // the caller waits here for the batch's last run
    // The batch, under the lock.
    const uint8_t *const *data;
    const int32_t *lengths;
    uint8_t (*digests)[16];
    int32_t count;
    int32_t next;      // the first run nobody took
    int32_t finished;  // runs whose digest is in place
    int32_t quit;
    int32_t running;  // helpers not yet ended
    pid_t owner;      // the process that started the helpers
};

static digest_pool_t digest_pool;

static void Digest(const uint8_t *data, int32_t length, uint8_t digest[16]) {
    uint64_t low, high;
    MD5_Hash(&low, &high, data, (size_t)length);
    memcpy(digest, &low, 8);
    memcpy(digest + 8, &high, 8);
}

// Under the lock: the index of a run to take, or -1.
static int32_t TakeRun(digest_pool_t *pool) { return pool->next < pool->count ? pool->next++ : -1; }

// Takes runs until none is left; 1 when it finished the batch's last.
static int WorkOnBatch(digest_pool_t *pool) {
    int last = 0;
    for (;;) {
        Std_EnterCriticalSection(pool->lock);
        int32_t i = TakeRun(pool);
        const uint8_t *data = i >= 0 ? pool->data[i] : nullptr;
        int32_t length = i >= 0 ? pool->lengths[i] : 0;
        uint8_t *digest = i >= 0 ? pool->digests[i] : nullptr;
        int more = pool->next < pool->count;
        Std_LeaveCriticalSection(pool->lock);
        if (i < 0) {
            return last;
        }
        if (more) {
            // One signal wakes one helper: pass it on while runs are left.
            Std_SetEvent(pool->wake);
        }
        Digest(data, length, digest);
        Std_EnterCriticalSection(pool->lock);
        last = ++pool->finished == pool->count;
        Std_LeaveCriticalSection(pool->lock);
    }
}

static void Helper(void *argument) {
    digest_pool_t *pool = (digest_pool_t *)argument;
    for (;;) {
        if (WorkOnBatch(pool)) {
            Std_SetEvent(pool->done);
        }
        Std_EnterCriticalSection(pool->lock);
        int quit = pool->quit;
        Std_LeaveCriticalSection(pool->lock);
        if (quit) {
            Std_SetEvent(pool->wake);  // for the next helper to see it too
            break;
        }
        Std_WaitEvent(pool->wake, 100);
    }
    Std_EnterCriticalSection(pool->lock);
    pool->running--;
    Std_LeaveCriticalSection(pool->lock);
}

static void Start(digest_pool_t *pool) {
    // A forked child may have copied the lock held by a helper of its parent:
    // it makes its own (the parent's stay with the parent).
    if (pool->lock == nullptr || (pool->owner != 0 && pool->owner != getpid())) {
        pool->lock = Std_CreateCriticalSection();
        pool->wake = Std_CreateEvent();
        pool->done = Std_CreateEvent();
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int32_t helpers = cores > DIGEST_HELPERS + 1 ? DIGEST_HELPERS : (int32_t)(cores > 1 ? cores - 1 : 0);
    pool->quit = 0;
    pool->owner = getpid();
    pool->running = helpers;
    for (int32_t i = 0; i < helpers; i++) {
        MT_CreateThread("SAVE-DIGEST", Helper, pool);
    }
}

void SV_DigestRuns(const uint8_t *const *data, const int32_t *lengths, uint8_t (*digests)[16], int32_t count) {
    digest_pool_t *pool = &digest_pool;
    if (count <= 1) {
        for (int32_t i = 0; i < count; i++) {
            Digest(data[i], lengths[i], digests[i]);
        }
        return;
    }
    if (pool->owner != getpid()) {
        Start(pool);
    }
    Std_EnterCriticalSection(pool->lock);
    pool->data = data;
    pool->lengths = lengths;
    pool->digests = digests;
    pool->count = count;
    pool->next = 0;
    pool->finished = 0;
    Std_LeaveCriticalSection(pool->lock);
    Std_SetEvent(pool->wake);
    WorkOnBatch(pool);
    for (;;) {
        Std_EnterCriticalSection(pool->lock);
        int all = pool->finished == pool->count;
        if (all) {
            pool->count = 0;  // nothing of this batch is touched again
        }
        Std_LeaveCriticalSection(pool->lock);
        if (all) {
            return;
        }
        Std_WaitEvent(pool->done, 10);
    }
}

void SV_StopDigestHelpers(void) {
    digest_pool_t *pool = &digest_pool;
    if (pool->owner != getpid()) {
        return;
    }
    Std_EnterCriticalSection(pool->lock);
    pool->quit = 1;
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
