// A storage engine held in memory, with the file engine's interface, for
// documents that never reach a disk.
#include "server/storage/se_mem.h"

#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/print.h"

// Keeps each blob in its own heap allocation, found through a slot table indexed by blob id. Open
// makes an empty store without a table; the first write allocates one and later writes grow it.
// Null data in a slot means no blob under that id: read, in-use and stat test for it, and delete
// puts it back. A read hands out the store's own pointer, good only until that id is written or
// deleted or the store closes.
int SE_MemOpen(void **out_handle, const char16_t *path, int flags, se_open_result_t *out_result) {
    se_mem_t *store = (se_mem_t *)Heap_LockedMalloc(nullptr, "se_mem", 33, sizeof(se_mem_t));
    store->count = 0;
    store->table = nullptr;
    out_result->is_new = 1;
    out_result->reserved = 0;
    out_result->damaged = 0;
    *out_handle = store;
    return 0;
}

int SE_MemUnsupported(void *handle, const char16_t *path) { return SE_ERR_UNSUPPORTED; }

static int MemCommit(void *handle, int vacuum_budget, int unused) { return 0; }

void SE_MemClose(void *handle, int delete_file) {
    se_mem_t *store = (se_mem_t *)handle;
    for (int32_t i = 0; i < store->count; i++) {
        Heap_LockedFree(store->table[i].data);
    }
    Heap_LockedFree(store->table);
    Heap_LockedFree(store);
}

int SE_MemWrite(void *handle, int32_t id, int32_t size, const void *bytes) {
    se_mem_t *store = (se_mem_t *)handle;
    if (id < 0 || size < 0) {
        return ERR_INVALID_BLOB_ID;
    }
    if (id >= store->count) {
        // The table doubles from 2 until it holds the id: id 5 gives 2, 4, 8, so ids 0 to 7 then
        // fit without another move.
        int64_t count = 2;
        while (count < (int64_t)id + 1) {
            count <<= 1;
        }
        store->table = (se_mem_slot_t *)Heap_LockedRealloc(nullptr, "se_mem", 90, store->table,
                                                           count * (int64_t)sizeof(se_mem_slot_t));
        // Realloc leaves the added slots undefined; zeroed, they read as holding no blob.
        memset(store->table + store->count, 0, (size_t)(count - store->count) * sizeof(se_mem_slot_t));
        store->count = (int32_t)count;
    }
    se_mem_slot_t *slot = &store->table[id];
    // The old bytes go before the new are copied, so `bytes` must not be what a read of this id
    // returned.
    Heap_LockedFree(slot->data);
    slot->size = size;
    slot->data = Heap_LockedMalloc(nullptr, "se_mem", 100, size);
    // Null bytes store a blob of `size` zeros.
    if (bytes) {
        memcpy(slot->data, bytes, (size_t)size);
    } else {
        memset(slot->data, 0, (size_t)size);
    }
    return 0;
}

int SE_MemRead(void *handle, int32_t id, int32_t *out_size, void **out_bytes) {
    se_mem_t *store = (se_mem_t *)handle;
    if (id < 0 || id >= store->count || !store->table[id].data) {
        return ERR_COULD_NOT_FIND_BLOB;
    }
    *out_size = store->table[id].size;
    *out_bytes = store->table[id].data;
    return 0;
}

// The bytes of a read stay in the store.
static void MemFree(void *handle, void *bytes) {}

// An id without a blob is no error, and the table keeps its length.
int SE_MemDelete(void *handle, int32_t id) {
    se_mem_t *store = (se_mem_t *)handle;
    if (id >= 0 && id < store->count) {
        Heap_LockedFree(store->table[id].data);
        store->table[id].data = nullptr;
        store->table[id].size = 0;
    }
    return 0;
}

int SE_MemInUse(void *handle, int32_t id) {
    se_mem_t *store = (se_mem_t *)handle;
    return id >= 0 && id < store->count && store->table[id].data != nullptr;
}

int SE_MemStat(void *handle, int32_t *out_size, int32_t *out_free) {
    se_mem_t *store = (se_mem_t *)handle;
    int64_t total = 0;
    for (int32_t i = 0; i < store->count; i++) {
        // Bytes are summed before dividing, so three blobs of 500 bytes count as 1, not 0.
        if (store->table[i].data) {
            total += store->table[i].size;
        }
    }
    *out_size = (int32_t)(total / 1024);
    *out_free = 0;
    return 0;
}

int SE_MemInfo(void *handle, int capacity, char *text) {
    if (capacity > 0) {
        text[0] = 0;
    }
    return 0;
}

// Nobody else reaches a store in memory.
static int MemChanged(void *handle) { return 0; }

// Entries go by position, in the order of se_engine_t. The nulls are lost, keep, kept, verify and
// checked, which callers must test before calling.
const se_engine_t Memory = {
    "Memory",   SE_MemOpen,  SE_MemUnsupported, SE_MemUnsupported, MemCommit,  SE_MemClose, SE_MemWrite,
    SE_MemRead, MemFree,     SE_MemDelete,      SE_MemInUse,       SE_MemStat, SE_MemInfo, MemChanged,
    nullptr,    nullptr,     nullptr,           nullptr,          nullptr,
};
