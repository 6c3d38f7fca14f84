#include "utilities/mem_heap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utilities/stringz.h"
#include "win/win_misc.h"

volatile int32_t heap_lock;
mem_heap_t *heap_default;

static mem_heap_t heap_list = {&heap_list, &heap_list, {nullptr, nullptr}, 0, 0};
static int32_t heap_id_counter;

static const char *ShortName(const char *path) { return path ? Str_FileName(path) : "?"; }

// (size + 83) rounded down to 16: header, data and trailing fence, in 64 bits
// so that no size can wrap into a small block.
static int64_t BlockBytes(int64_t size) {
    if (size > INT64_MAX - 83) {
        return -1;
    }
    return (size + 83) & ~(int64_t)15;
}

static void LinkFront(mem_heap_t *heap, mem_block_t *block) {
    mem_link_t *sentinel = &heap->blocks;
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

static void WriteHeader(mem_heap_t *heap, mem_block_t *block, const char *file, int line, int64_t size) {
    block->magic = HEAP_BLOCK_MAGIC;
    block->fence = HEAP_BLOCK_FENCE;
    block->heap_id = heap->id;
    block->size = size;
    block->serial = heap->serial++;
    block->file = file;
    block->line = line;
    block->reserved0 = 0;
    block->reserved1 = 0;
    int32_t trail = HEAP_TRAIL_FENCE;
    memcpy((char *)(block + 1) + size, &trail, 4);
}

static void HeapTotals(mem_heap_t *heap, int64_t *bytes, int64_t *blocks) {
    *bytes = 0;
    *blocks = 0;
    for (mem_link_t *l = heap->blocks.next; l != &heap->blocks; l = l->next) {
        *bytes += ((mem_block_t *)l)->size;
        *blocks += 1;
    }
}

mem_heap_t *Heap_Create(void) {
    mem_heap_t *heap = (mem_heap_t *)calloc(1, sizeof(mem_heap_t));
    if (!heap) {
        Win_ReportAssert("Heap_Create: Out of memory");
        abort();
    }
    heap->blocks.next = heap->blocks.prev = &heap->blocks;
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
        heap_default = Heap_Create();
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
    if (!block) {
        int64_t total_bytes, total_blocks;
        HeapTotals(heap, &total_bytes, &total_blocks);
        Win_ReportAssert("Malloc(%s:%i): Out of memory (byts: %lld, blks: %lld)\n", ShortName(file), line,
                         (long long)total_bytes, (long long)total_blocks);
        abort();
    }
    if (((uintptr_t)block & 15) != 0) {
        Win_ReportAssert("Malloc(%s:%i): Data block misaligned", ShortName(file), line);
    }
    LinkFront(heap, block);
    WriteHeader(heap, block, file, line, size);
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
    int64_t old_size = block->size;
    Unlink(block);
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
        int64_t total_bytes, total_blocks;
        HeapTotals(heap, &total_bytes, &total_blocks);
        Win_ReportAssert("Realloc(%s:%i): Out of memory (byts: %lld, blks: %lld)\n", ShortName(file), line,
                         (long long)total_bytes, (long long)total_blocks);
        abort();
    }
    LinkFront(heap, moved);
    WriteHeader(heap, moved, file, line, size);
    void *result = moved + 1;
    if (((uintptr_t)result & 15) != 0) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 240);
    }
    return result;
}

void Free(void *data) {
    if (!data) {
        return;
    }
    mem_block_t *block = (mem_block_t *)data - 1;
    if (block->magic != HEAP_BLOCK_MAGIC) {
        // Releasing what is not one of our blocks would corrupt the C
        // library's heap; the block is left alone.
        Win_ReportAssert("Free: Bad magic");
        return;
    }
    if (block->fence != HEAP_BLOCK_FENCE) {
        Win_ReportAssert("Free: Bad fence (1)");
    }
    if (ReadTrailFence(block) != HEAP_TRAIL_FENCE) {
        Win_ReportAssert("Free(%s:%i): Bad fence (2)", ShortName(block->file), block->line);
    }
    Unlink(block);
    memset(block, 0, sizeof(mem_block_t));
    free(block);
}

void Heap_LockedFree(void *block) {
    Spin_Lock(&heap_lock);
    Free(block);
    Spin_Unlock(&heap_lock);
}

static void *LockedAllocate(mem_heap_t *heap, const char *file, int line, int64_t size, int fatal) {
    Spin_Lock(&heap_lock);
    if (!heap) {
        if (!heap_default) {
            heap_default = Heap_Create();
        }
        heap = heap_default;
    }
    void *data = Allocate(heap, file, line, size, fatal);
    Spin_Unlock(&heap_lock);
    return data;
}

void *Heap_LockedMalloc(mem_heap_t *heap, const char *file, int line, int64_t size) {
    return LockedAllocate(heap, file, line, size, 1);
}

void *Heap_LockedTryMalloc(mem_heap_t *heap, const char *file, int line, int64_t size) {
    return LockedAllocate(heap, file, line, size, 0);
}

void *Heap_LockedRealloc(mem_heap_t *heap, const char *file, int line, void *block, int64_t size) {
    Spin_Lock(&heap_lock);
    if (!heap) {
        if (!heap_default) {
            heap_default = Heap_Create();
        }
        heap = heap_default;
    }
    void *data = Realloc(heap, file, line, block, size);
    Spin_Unlock(&heap_lock);
    return data;
}

void Heap_Destroy(mem_heap_t *heap) {
    if (!heap) {
        Win_ReportAssert("Assert fail in %s @ %i", "mem_heap", 502);
        return;
    }
    Spin_Lock(&heap_lock);
    mem_link_t *l = heap->blocks.next;
    while (l != &heap->blocks) {
        mem_link_t *next = l->next;
        Free((mem_block_t *)l + 1);
        l = next;
    }
    heap->prev->next = heap->next;
    heap->next->prev = heap->prev;
    if (heap == heap_default) {
        heap_default = nullptr;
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
    for (mem_link_t *l = heap->blocks.next; l != &heap->blocks; l = l->next) {
        mem_block_t *block = (mem_block_t *)l;
        if (block->magic != HEAP_BLOCK_MAGIC) {
            Win_ReportAssert("Sanity: Bad magic");
            // Nothing behind a damaged header can be trusted, its size least.
            break;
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
    }
    Spin_Unlock(&heap_lock);
}

void Heap_Totals(int64_t *out_heaps, int64_t *out_blocks, int64_t *out_bytes) {
    *out_heaps = *out_blocks = *out_bytes = 0;
    Spin_Lock(&heap_lock);
    for (mem_heap_t *h = heap_list.next; h != &heap_list; h = h->next) {
        int64_t bytes, blocks;
        HeapTotals(h, &bytes, &blocks);
        *out_heaps += 1;
        *out_blocks += blocks;
        *out_bytes += bytes;
    }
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
        heap_default = Heap_Create();
    }
    *out_bytes = 0;
    *out_blocks = 0;
    heap_group_t *groups = (heap_group_t *)calloc(HEAP_REPORT_GROUPS, sizeof(heap_group_t));
    int count = 0;
    for (mem_heap_t *h = heap_list.next; h != &heap_list && groups; h = h->next) {
        for (mem_link_t *l = h->blocks.next; l != &h->blocks; l = l->next) {
            mem_block_t *block = (mem_block_t *)l;
            const char *name = ShortName(block->file);
            if (!MatchPattern(name, pattern)) {
                continue;
            }
            int g = 0;
            while (g < count && !(groups[g].line == block->line && strcasecmp(groups[g].name, name) == 0)) {
                g++;
            }
            if (g == count) {
                if (count == HEAP_REPORT_GROUPS) {
                    break;
                }
                snprintf(groups[g].name, sizeof(groups[g].name), "%s", name);
                groups[g].line = block->line;
                count++;
            }
            groups[g].blocks++;
            groups[g].bytes += block->size;
        }
    }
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
