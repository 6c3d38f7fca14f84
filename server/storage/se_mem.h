// The in-memory storage engine: blobs kept on the heap, nothing survives close.
#pragma once

#include "server/storage/se_engine.h"

// Lays out the store as a table of slots indexed by blob id, with the engine operations working on
// it; null `data` marks an id without a blob.
struct se_mem_slot_t {
    int32_t size;
    void *data;
};

struct se_mem_t {
    // Slots allocated, not blobs held: 0 until the first write, then a power of two.
    int32_t count;
    se_mem_slot_t *table;
};

int SE_MemOpen(void **out_handle, const char16_t *path, int flags, se_open_result_t *out_result);
int SE_MemUnsupported(void *handle, const char16_t *path);
void SE_MemClose(void *handle, int delete_file);
int SE_MemWrite(void *handle, int32_t id, int32_t size, const void *bytes);
int SE_MemRead(void *handle, int32_t id, int32_t *out_size, void **out_bytes);
int SE_MemDelete(void *handle, int32_t id);
int SE_MemInUse(void *handle, int32_t id);
int SE_MemStat(void *handle, int32_t *out_size, int32_t *out_free);
int SE_MemInfo(void *handle, int capacity, char *text);
