// Heaps: locked allocation with counts, their list and their reports.
#include "utilities/mem_heap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys/sys.h"
#include "sys/sys_ending.h"
#include "utilities/stringz.h"
#include "utilities/assertion.h"

volatile int32_t heap_lock;
mem_heap_t *heap_default;

static mem_heap_t heap_list = {&heap_list, &heap_list, 0, 0, {}};
static int32_t heap_id_counter;

// Lock i guards list i of every heap. Each sits on a cache line of its own.
struct alignas(64) heap_stripe_lock_t {
    volatile int32_t lock;
};
static heap_stripe_lock_t stripe_locks[HEAP_STRIPES];
static int32_t stripe_counter;
static thread_local int32_t thread_stripe = -1;

static const char *ShortName(const char *path) { return path ? Str_FileName(path) : "?"; }

static int32_t ThreadStripe(void) {
    if (thread_stripe < 0) {
        thread_stripe = __atomic_fetch_add(&stripe_counter, 1, __ATOMIC_RELAXED) % HEAP_STRIPES;
    }
    return thread_stripe;
}

// Walks take every list lock, always in the same order.
static void LockAllStripes(void) {
    for (int i = 0; i < HEAP_STRIPES; i++) {
        Spin_Lock(&stripe_locks[i].lock);
    }
}

static void UnlockAllStripes(void) {
    for (int i = HEAP_STRIPES - 1; i >= 0; i--) {
        Spin_Unlock(&stripe_locks[i].lock);
    }
}

// (size + 83) rounded down to 16: header, data and trailing fence, in 64 bits
// so that no size can wrap into a small block.
static int64_t BlockBytes(int64_t size) {
    if (size > INT64_MAX - 83) {
        return -1;
    }
    return (size + 83) & ~(int64_t)15;
}

static void LinkFront(mem_link_t *sentinel, mem_block_t *block) {
    mem_link_t *link = (mem_link_t *)block;
    link->next = sentinel->next;
    link->prev = sentinel;
    sentinel->next->prev = link;
    sentinel->next = link;
}

static void Unlink(mem_block_t *block) {
    mem_link_t *link = (mem_link_t *)block;
    link->prev->next = link->next;
    link->next->prev = link->prev;
}

static int32_t ReadTrailFence(const mem_block_t *block) {
    int32_t fence;
    memcpy(&fence, (const char *)(block + 1) + block->size, 4);
    return fence;
}

// Writes the whole header and links the block at the front of this thread's
// list of `heap`. The order is taken under the list's lock, so every list
// stays sorted newest first.
static void LinkNewBlock(mem_heap_t *heap, mem_block_t *block, const char *file, int line, int64_t size) {
    int32_t trail = HEAP_TRAIL_FENCE;
    memcpy((char *)(block + 1) + size, &trail, 4);
    block->magic = HEAP_BLOCK_MAGIC;
    block->fence = HEAP_BLOCK_FENCE;
    block->heap_id = heap->id;
    block->size = size;
    block->file = file;
    block->line = line;
    int32_t stripe = ThreadStripe();
    block->stripe = stripe;
    Spin_Lock(&stripe_locks[stripe].lock);
    int64_t order = __atomic_fetch_add(&heap->serial, 1, __ATOMIC_RELAXED);
    block->order = order;
    block->serial = (int32_t)order;
    LinkFront(&heap->stripes[stripe].blocks, block);
    Spin_Unlock(&stripe_locks[stripe].lock);
}

// Takes a checked block out of its list. 0 when its list number is damaged:
// the block is then left where it is.
static int UnlinkBlock(mem_block_t *block) {
    int32_t stripe = block->stripe;
    if (stripe < 0 || stripe >= HEAP_STRIPES) {
        return 0;
    }
    Spin_Lock(&stripe_locks[stripe].lock);
    Unlink(block);
    Spin_Unlock(&stripe_locks[stripe].lock);
    return 1;
}

// Visits the heap's blocks newest first, merging its lists by order; stops
// when `visit` returns 0. The caller holds every list lock.
template <typename Visit>
static void WalkNewestFirst(mem_heap_t *heap, Visit visit) {
    mem_link_t *at[HEAP_STRIPES];
    for (int i = 0; i < HEAP_STRIPES; i++) {
        at[i] = heap->stripes[i].blocks.next;
    }
    for (;;) {
        int best = -1;
        for (int i = 0; i < HEAP_STRIPES; i++) {
            if (at[i] != &heap->stripes[i].blocks &&
                (best < 0 || ((mem_block_t *)at[i])->order > ((mem_block_t *)at[best])->order)) {
                best = i;
            }
        }
        if (best < 0) {
            return;
        }
        mem_block_t *block = (mem_block_t *)at[best];
        at[best] = at[best]->next;
        if (!visit(block)) {
            return;
        }
    }
}

// The caller holds every list lock.
static void HeapTotals(mem_heap_t *heap, int64_t *bytes, int64_t *blocks) {
    *bytes = 0;
    *blocks = 0;
    for (int i = 0; i < HEAP_STRIPES; i++) {
        for (mem_link_t *l = heap->stripes[i].blocks.next; l != &heap->stripes[i].blocks; l = l->next) {
            *bytes += ((mem_block_t *)l)->size;
            *blocks += 1;
        }
    }
}

[[noreturn]] static void OutOfMemory(const char *what, mem_heap_t *heap, const char *file, int line) {
    int64_t total_bytes, total_blocks;
    LockAllStripes();
    HeapTotals(heap, &total_bytes, &total_blocks);
    UnlockAllStripes();
    Win_ReportShortage("%s(%s:%i): Out of memory (byts: %lld, blks: %lld)\n", what, ShortName(file), line,
                     (long long)total_bytes, (long long)total_blocks);
    abort();
}

mem_heap_t *Heap_Create(void) {
    mem_heap_t *heap = (mem_heap_t *)aligned_alloc(alignof(mem_heap_t), sizeof(mem_heap_t));
    if (!heap) {
        Win_ReportShortage("Heap_Create: Out of memory");
        abort();
    }
    memset(heap, 0, sizeof(*heap));
    for (int i = 0; i < HEAP_STRIPES; i++) {
        heap->stripes[i].blocks.next = heap->stripes[i].blocks.prev = &heap->stripes[i].blocks;
    }
    heap->id = ++heap_id_counter;
    heap->next = heap_list.next;
    heap->prev = &heap_list;
    heap_list.next->prev = heap;
    heap_list.next = heap;
    return heap;
}

mem_heap_t *Heap_New(void) {
    Spin_Lock(&heap_lock);
    mem_heap_t *heap = Heap_Create();
    Spin_Unlock(&heap_lock);
    return heap;
}

mem_heap_t *Heap_Default(void) {
    Spin_Lock(&heap_lock);
    if (!heap_default) {
        __atomic_store_n(&heap_default, Heap_Create(), __ATOMIC_RELEASE);
    }
    mem_heap_t *heap = heap_default;
    Spin_Unlock(&heap_lock);
    return heap;
}

// Out of memory is the end of the process unless the caller says it can
// go on without the block (pictures and other data from outside).
static void *Allocate(mem_heap_t *heap, const char *file, int line, int64_t size, int fatal) {
    if (size < 0) {
        Win_ReportAssert("Malloc(%s:%i): usersize == %lld", ShortName(file), line, (long long)size);
        return nullptr;
    }
    int64_t bytes = BlockBytes(size);
    if (bytes < 1) {
        Win_ReportAssert("Malloc(%s:%i): size == %lld", ShortName(file), line, (long long)bytes);
        return nullptr;
    }
    mem_block_t *block = (mem_block_t *)aligned_alloc(16, (size_t)bytes);
    if (!block && !fatal) {
        return nullptr;
    }
    if (!block && Sys_ReleaseMemoryReserve()) {
        // The room kept for this moment lets the block be had, and the
        // session ends as at a logout, with room to save the work.
        block = (mem_block_t *)aligned_alloc(16, (size_t)bytes);
        // On the stack: the caller holds the heap lock.
        char why[200];
        snprintf(why, sizeof(why), "Malloc(%s:%i) of %lld bytes found no memory", ShortName(file), line,
                 (long long)size);
        Sys_EndForShortage(why);
    }
    if (!block) {
        OutOfMemory("Malloc", heap, file, line);
    }
    if (((uintptr_t)block & 15) != 0) {
        Win_ReportAssert("Malloc(%s:%i): Data block misaligned", ShortName(file), line);
    }
    LinkNewBlock(heap, block, file, line, size);
    void *data = block + 1;
    if (((uintptr_t)data & 15) != 0) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 171);
    }
    return data;
}

void *Malloc(mem_heap_t *heap, const char *file, int line, int64_t size) {
    return Allocate(heap, file, line, size, 1);
}

void *Realloc(mem_heap_t *heap, const char *file, int line, void *data, int64_t size) {
    if (!data) {
        return Malloc(heap, file, line, size);
    }
    mem_block_t *block = (mem_block_t *)data - 1;
    if (block->magic != HEAP_BLOCK_MAGIC) {
        // A block without our magic was never ours to resize: stop here
        // rather than hand a foreign pointer to the C library.
        Win_ReportAssert("Realloc(%s:%i): Bad magic", ShortName(file), line);
        return nullptr;
    }
    if (block->fence != HEAP_BLOCK_FENCE) {
        Win_ReportAssert("Realloc(%s:%i): Bad fence (1)", ShortName(file), line);
    }
    if (ReadTrailFence(block) != HEAP_TRAIL_FENCE) {
        Win_ReportAssert("Realloc(%s:%i): Bad fence (2)", ShortName(file), line);
    }
    int64_t bytes = size < 0 ? -1 : BlockBytes(size);
    if (bytes < 1) {
        Win_ReportAssert("Realloc(%s:%i): usersize == %lld", ShortName(file), line, (long long)size);
        return nullptr;
    }
    if (!UnlinkBlock(block)) {
        Win_ReportAssert("Realloc(%s:%i): Bad fence (1)", ShortName(file), line);
        return nullptr;
    }
    int64_t old_size = block->size;
    mem_block_t *moved = (mem_block_t *)realloc(block, (size_t)bytes);
    if (moved && ((uintptr_t)moved & 15) != 0) {
        // The C library only promises 16-byte alignment for malloc on this
        // platform; keep the guarantee whatever realloc did.
        mem_block_t *aligned = (mem_block_t *)aligned_alloc(16, (size_t)bytes);
        if (aligned) {
            memcpy(aligned, moved, (size_t)(64 + (old_size < size ? old_size : size)));
        }
        free(moved);
        moved = aligned;
    }
    if (!moved) {
        OutOfMemory("Realloc", heap, file, line);
    }
    LinkNewBlock(heap, moved, file, line, size);
    void *result = moved + 1;
    if (((uintptr_t)result & 15) != 0) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 240);
    }
    return result;
}

// The checks of Free; 0 when the block must be left alone.
static int CheckFreedBlock(const mem_block_t *block) {
    if (block->magic != HEAP_BLOCK_MAGIC) {
        // Releasing what is not one of our blocks would corrupt the C
        // library's heap; the block is left alone.
        Win_ReportAssert("Free: Bad magic");
        return 0;
    }
    if (block->fence != HEAP_BLOCK_FENCE) {
        Win_ReportAssert("Free: Bad fence (1)");
    }
    if (ReadTrailFence(block) != HEAP_TRAIL_FENCE) {
        Win_ReportAssert("Free(%s:%i): Bad fence (2)", ShortName(block->file), block->line);
    }
    return 1;
}

void Free(void *data) {
    if (!data) {
        return;
    }
    mem_block_t *block = (mem_block_t *)data - 1;
    if (!CheckFreedBlock(block)) {
        return;
    }
    if (!UnlinkBlock(block)) {
        Win_ReportAssert("Free: Bad fence (1)");
        return;
    }
    // A zero header makes a second Free of the block a "Bad magic".
    memset(block, 0, sizeof(mem_block_t));
    free(block);
}

void Heap_LockedFree(void *block) { Free(block); }

static mem_heap_t *DefaultHeap(void) {
    mem_heap_t *heap = __atomic_load_n(&heap_default, __ATOMIC_ACQUIRE);
    return heap ? heap : Heap_Default();
}

void *Heap_LockedMalloc(mem_heap_t *heap, const char *file, int line, int64_t size) {
    return Allocate(heap ? heap : DefaultHeap(), file, line, size, 1);
}

void *Heap_LockedTryMalloc(mem_heap_t *heap, const char *file, int line, int64_t size) {
    return Allocate(heap ? heap : DefaultHeap(), file, line, size, 0);
}

void *Heap_LockedRealloc(mem_heap_t *heap, const char *file, int line, void *block, int64_t size) {
    return Realloc(heap ? heap : DefaultHeap(), file, line, block, size);
}

void Heap_Destroy(mem_heap_t *heap) {
    if (!heap) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 502);
        return;
    }
    Spin_Lock(&heap_lock);
    LockAllStripes();
    for (int i = 0; i < HEAP_STRIPES; i++) {
        mem_link_t *sentinel = &heap->stripes[i].blocks;
        mem_link_t *l = sentinel->next;
        while (l != sentinel) {
            mem_link_t *next = l->next;
            mem_block_t *block = (mem_block_t *)l;
            if (CheckFreedBlock(block)) {
                Unlink(block);
                memset(block, 0, sizeof(mem_block_t));
                free(block);
            }
            l = next;
        }
    }
    UnlockAllStripes();
    heap->prev->next = heap->next;
    heap->next->prev = heap->prev;
    if (heap == heap_default) {
        __atomic_store_n(&heap_default, (mem_heap_t *)nullptr, __ATOMIC_RELEASE);
    }
    free(heap);
    Spin_Unlock(&heap_lock);
}

void Sanity(mem_heap_t *heap) {
    if (!heap) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 576);
        return;
    }
    Spin_Lock(&heap_lock);
    LockAllStripes();
    WalkNewestFirst(heap, [heap](mem_block_t *block) {
        if (block->magic != HEAP_BLOCK_MAGIC) {
            Win_ReportAssert("Sanity: Bad magic");
            // Nothing behind a damaged header can be trusted, its size least.
            return 0;
        }
        if (block->fence != HEAP_BLOCK_FENCE) {
            Win_ReportAssert("Sanity: Bad fence (1)");
        }
        if (block->heap_id != heap->id) {
            Win_ReportAssert("Sanity(%s:%i): Bad heap id (%i != %i)", ShortName(block->file), block->line,
                             block->heap_id, heap->id);
        }
        if (ReadTrailFence(block) != HEAP_TRAIL_FENCE) {
            Win_ReportAssert("Sanity(%s:%i): Bad fence (2)", ShortName(block->file), block->line);
        }
        return 1;
    });
    UnlockAllStripes();
    Spin_Unlock(&heap_lock);
}

void Heap_Count(mem_heap_t *heap, int64_t *out_blocks, int64_t *out_bytes) {
    Spin_Lock(&heap_lock);
    LockAllStripes();
    HeapTotals(heap, out_bytes, out_blocks);
    UnlockAllStripes();
    Spin_Unlock(&heap_lock);
}

void Heap_Totals(int64_t *out_heaps, int64_t *out_blocks, int64_t *out_bytes) {
    *out_heaps = *out_blocks = *out_bytes = 0;
    Spin_Lock(&heap_lock);
    LockAllStripes();
    for (mem_heap_t *h = heap_list.next; h != &heap_list; h = h->next) {
        int64_t bytes, blocks;
        HeapTotals(h, &bytes, &blocks);
        *out_heaps += 1;
        *out_blocks += blocks;
        *out_bytes += bytes;
    }
    UnlockAllStripes();
    Spin_Unlock(&heap_lock);
}

// '*' runs skip ahead to the next occurrence of the pattern's next character,
// without backtracking.
static int MatchPattern(const char *name, const char *pattern) {
    while (*pattern) {
        if (*pattern == '*') {
            while (*pattern == '*') {
                pattern++;
            }
            if (!*pattern) {
                return 1;
            }
            while (*name && *name != *pattern) {
                name++;
            }
            if (!*name) {
                return 0;
            }
            continue;
        }
        if (*name != *pattern) {
            return 0;
        }
        name++;
        pattern++;
    }
    return *name == 0;
}

struct heap_group_t {
    char name[64];
    int32_t line;
    int32_t blocks;
    int64_t bytes;
};

enum { HEAP_REPORT_GROUPS = 4096 };

char *Heap_Report(const char *pattern, int64_t *out_bytes, int64_t *out_blocks) {
    if (!heap_default) {
        __atomic_store_n(&heap_default, Heap_Create(), __ATOMIC_RELEASE);
    }
    *out_bytes = 0;
    *out_blocks = 0;
    heap_group_t *groups = (heap_group_t *)calloc(HEAP_REPORT_GROUPS, sizeof(heap_group_t));
    int count = 0;
    LockAllStripes();
    for (mem_heap_t *h = heap_list.next; h != &heap_list && groups; h = h->next) {
        WalkNewestFirst(h, [&](mem_block_t *block) {
            const char *name = ShortName(block->file);
            if (!MatchPattern(name, pattern)) {
                return 1;
            }
            int g = 0;
            while (g < count && !(groups[g].line == block->line && strcasecmp(groups[g].name, name) == 0)) {
                g++;
            }
            if (g == count) {
                if (count == HEAP_REPORT_GROUPS) {
                    return 0;
                }
                snprintf(groups[g].name, sizeof(groups[g].name), "%s", name);
                groups[g].line = block->line;
                count++;
            }
            groups[g].blocks++;
            groups[g].bytes += block->size;
            return 1;
        });
    }
    UnlockAllStripes();
    int64_t size = (int64_t)count * 320 + 64;
    char *text = (char *)Malloc(heap_default, __FILE__, 403, size);
    text[0] = 0;
    int64_t used = 0;
    for (int g = 0; g < count; g++) {
        char label[80];  // a 63-character name, a colon and a line number
        snprintf(label, sizeof(label), "%s:%i", groups[g].name, groups[g].line);
        int n = snprintf(text + used, (size_t)(size - used - 1), "    %-28s %6i blocks %12lld bytes (%.1f MB)\n", label,
                         groups[g].blocks, (long long)groups[g].bytes, (double)groups[g].bytes / 1024000.0);
        if (n > 0) {
            used += n;
        }
        if (used >= size - 1) {
            Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 415);
            used = size - 2;
        }
        *out_bytes += groups[g].bytes;
        *out_blocks += groups[g].blocks;
    }
    free(groups);
    return text;
}
