// The checking heap: every block carries a header with its owner's source
// file and line and is fenced on both sides.
#pragma once

#include <stdint.h>

#include "utilities/spin.h"

#define HEAP_BLOCK_MAGIC 0x41CD0611
#define HEAP_BLOCK_FENCE 0x29AE1A05
#define HEAP_TRAIL_FENCE 0x71FA3210

struct mem_link_t {
    mem_link_t *next;
    mem_link_t *prev;
};

// Exactly 64 bytes, so the data behind it keeps the block's 16-byte alignment.
struct mem_block_t {
    mem_block_t *next;
    mem_block_t *prev;
    const char *file;
    int32_t line;
    int32_t magic;
    int32_t heap_id;
    int32_t stripe;  // which of the heap's lists holds the block
    int64_t size;
    int64_t order;  // the heap's count of blocks made when this one was: newest is highest
    int32_t serial;
    int32_t fence;
};
static_assert(sizeof(mem_block_t) == 64, "heap block header must be 64 bytes");

// Threads link their blocks into lists of their own, each under its own
// lock, so threads that allocate side by side do not wait for each other.
// A walk merges the lists by `order` and so meets the newest block first,
// as if the heap had one list.
#define HEAP_STRIPES 16

struct alignas(64) mem_stripe_t {
    mem_link_t blocks;  // circular list of live blocks; this link is its sentinel
};

struct mem_heap_t {
    mem_heap_t *next;
    mem_heap_t *prev;
    int32_t id;
    alignas(64) int64_t serial;  // the next block's order; its low 32 bits are the block's serial
    mem_stripe_t stripes[HEAP_STRIPES];
};

extern volatile int32_t heap_lock;
extern mem_heap_t *heap_default;

// heap_lock guards the heap list, the default heap pointer and the id
// counter, and callers hold it around these. The block lists have locks of
// their own, taken after heap_lock, held only to link or unlink a block: the
// system's allocation and release happen outside them.
// These expect heap_lock to be held.
mem_heap_t *Heap_Create(void);
void *Malloc(mem_heap_t *heap, const char *file, int line, int64_t size);
void *Realloc(mem_heap_t *heap, const char *file, int line, void *block, int64_t size);
void Free(void *block);
char *Heap_Report(const char *pattern, int64_t *out_bytes, int64_t *out_blocks);

// These take heap_lock themselves.
mem_heap_t *Heap_New(void);
mem_heap_t *Heap_Default(void);
void Heap_Destroy(mem_heap_t *heap);
void Sanity(mem_heap_t *heap);
void Heap_LockedFree(void *block);
void *Heap_LockedMalloc(mem_heap_t *heap, const char *file, int line, int64_t size);
void *Heap_LockedRealloc(mem_heap_t *heap, const char *file, int line, void *block, int64_t size);
// As Heap_LockedMalloc, but exhausted memory returns null instead of ending
// the process: for blocks whose size comes from outside data.
void *Heap_LockedTryMalloc(mem_heap_t *heap, const char *file, int line, int64_t size);
// Counts heaps, live blocks and their bytes over all heaps.
void Heap_Totals(int64_t *out_heaps, int64_t *out_blocks, int64_t *out_bytes);
// Live blocks and their bytes in one heap.
void Heap_Count(mem_heap_t *heap, int64_t *out_blocks, int64_t *out_bytes);

// The usual call site: a block of the default heap owned by the caller's line.
#define Mem_Alloc(size) Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (size))
#define Mem_Realloc(block, size) Heap_LockedRealloc(nullptr, __FILE__, __LINE__, (block), (size))
#define Mem_Free(block) Heap_LockedFree(block)
#define Mem_TryAlloc(size) Heap_LockedTryMalloc(nullptr, __FILE__, __LINE__, (size))
