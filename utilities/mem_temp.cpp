// Temporary allocations in a few fixed slots.
#include "utilities/mem_temp.h"

#include "utilities/mem_heap.h"
#include "utilities/assertion.h"

// Lends scratch buffers from a fixed table under one spinlock. Temp_Alloc takes the first free
// slot and enlarges its buffer if needed; locked_Free finds the slot by pointer and clears only
// its mark, so the memory stays for a later borrower.
temp_slot_t temp_slots[TEMP_SLOTS];
static volatile int32_t temp_lock;

void *Temp_Alloc(const char *file, int line, int64_t size) {
    Spin_Lock(&temp_lock);
    int i = 0;
    while (i < TEMP_SLOTS && temp_slots[i].in_use) {
        i++;
    }
    if (i == TEMP_SLOTS) {
        Win_ReportAssert("Found a bug at %s @ %i", "mem_temp", 59);
        Spin_Unlock(&temp_lock);
        return nullptr;
    }
    temp_slot_t *slot = &temp_slots[i];
    if (slot->capacity < size) {
        // Doubling from 2 turns a request for 100 into 128, and later requests up to 128 in this
        // slot skip the heap.
        int64_t capacity = 2;
        while (capacity < size) {
            capacity <<= 1;
        }
        slot->buffer = Heap_LockedRealloc(nullptr, "mem_temp", 52, slot->buffer, capacity);
        slot->capacity = capacity;
    }
    // A slot that lends nothing (a 0-byte request on a fresh slot) stays
    // free: the borrower has no pointer to give back.
    if (slot->buffer) {
        slot->in_use = 1;
    }
    void *buffer = slot->buffer;
    Spin_Unlock(&temp_lock);
    return buffer;
}

void locked_Free(const char *file, int line, void *pointer) {
    // Unused slots have a null buffer, so the search below would match null to one of them.
    if (!pointer) {
        return;
    }
    Spin_Lock(&temp_lock);
    int i = 0;
    // Searches free slots too: a returned buffer keeps its address there, which tells a second
    // free from an unknown pointer.
    while (i < TEMP_SLOTS && temp_slots[i].buffer != pointer) {
        i++;
    }
    if (i == TEMP_SLOTS) {
        Win_ReportAssert("locked_Free(%s:%i): Couldn't find pointer", file, line);
    } else if (!temp_slots[i].in_use) {
        Win_ReportAssert("locked_Free(%s:%i): Freeing pointer twice", file, line);
    } else {
        temp_slots[i].in_use = 0;
    }
    Spin_Unlock(&temp_lock);
}
