// The 16 reusable temporary buffers, lent and given back by pointer.
#pragma once

#include <stdint.h>

#define TEMP_SLOTS 16

struct temp_slot_t {
    int32_t in_use;
    void *buffer;
    int64_t capacity;
};

extern temp_slot_t temp_slots[TEMP_SLOTS];

void *Temp_Alloc(const char *file, int line, int64_t size);
void locked_Free(const char *file, int line, void *pointer);
