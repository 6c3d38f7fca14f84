// The hunk: allocations that live until the program ends.
#include "utilities/mem_hunk.h"

#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/assertion.h"

// Hands out permanent blocks by moving an offset through one heap block that Hunk_Init must set up
// first. A request that no longer fits gets a heap block of its own, chained from the header. The
// spinlock in that header covers both paths, and no function here gives back a single allocation.
hunk_t *hunk;

struct hunk_overflow_t {
    hunk_overflow_t *prev;
    int32_t magic;
    int32_t reserved;
};
static_assert(sizeof(hunk_overflow_t) == 16, "overflow data must stay 16-byte aligned");

void Hunk_Init(int32_t size) {
    if (hunk) {
        if (hunk->used != 0) {
            Win_ReportAssert("Hunk_Init: Can't reinitialize hunk after it has been used");
            return;
        }
        Heap_LockedFree(hunk);
        hunk = nullptr;
    }
    if (size < 0) {
        size = 0;
    }
    hunk_t *h = (hunk_t *)Heap_LockedMalloc(nullptr, "mem_hunk", 91, (int64_t)size + 40);
    memset(h, 0, 40);
    h->magic = HUNK_MAGIC;
    h->capacity = size;
    hunk = h;
}

void *Hunk_Alloc(int32_t size) {
    if (!hunk) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_hunk", 126);
        return nullptr;
    }
    if (hunk->magic != HUNK_MAGIC) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_hunk", 127);
    }
    if (size < 0) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_hunk", 128);
        return nullptr;
    }
    Spin_Lock(&hunk->lock);
    // Rounding up to 16 keeps the next block aligned: 20 bytes take 32. The 64-bit sums cannot
    // wrap for sizes near INT32_MAX.
    int64_t rounded = ((int64_t)size + 15) & ~(int64_t)15;
    if ((int64_t)hunk->used + rounded <= hunk->capacity) {
        char *block = (char *)(hunk + 1) + hunk->used;
        hunk->count++;
        hunk->used += (int32_t)rounded;
        Spin_Unlock(&hunk->lock);
        return block;
    }
    // `used` stays as it was, so a smaller request can still fit the main block later. The 16
    // extra bytes hold the link in front of the caller's data.
    hunk_overflow_t *over = (hunk_overflow_t *)Heap_LockedMalloc(nullptr, "mem_hunk", 51, rounded + 16);
    over->magic = HUNK_MAGIC;
    over->reserved = 0;
    over->prev = hunk->overflow;
    hunk->overflow = over;
    Spin_Unlock(&hunk->lock);
    return over + 1;
}
