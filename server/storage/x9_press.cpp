// Worker threads that compress blobs for the storage thread, in slots taken
// in order.
#include "server/storage/x9_press.h"

#include <string.h>
#include <unistd.h>

#include "server/storage/x9_compress.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "utilities/mt_thread.h"

enum { SLOT_FREE, SLOT_QUEUED, SLOT_WORKING, SLOT_DONE, SLOT_TAKEN };

struct x9_press_slot_t {
    int32_t state;
    const uint8_t *data;
    int32_t length;
    int32_t type;
    uint8_t *out;  // default heap; kept for the next job up to X9_PRESS_KEPT_CAPACITY
    int32_t out_capacity;
    int32_t out_size;  // -1 when the compression failed
};

struct x9_press_t {
    std_critical_section_t *lock;
    std_event_t *wake;  // helpers wait here for work
    std_event_t *done;  // the storage thread waits here for a job
    x9_press_slot_t slots[X9_PRESS_SLOTS];
    int32_t oldest;  // ring of slots in queue order
    int32_t count;
    int64_t queued_bytes;
    int32_t quit;
    int32_t running;  // helpers not yet ended
    int32_t workers;  // helpers to start with the first queued block
};

// Under the lock: the first queued job in queue order.
static x9_press_slot_t *FirstQueued(x9_press_t *press) {
    for (int32_t i = 0; i < press->count; i++) {
        x9_press_slot_t *slot = &press->slots[(press->oldest + i) % X9_PRESS_SLOTS];
        if (slot->state == SLOT_QUEUED) {
            return slot;
        }
    }
    return nullptr;
}

static void Helper(void *argument) {
    x9_press_t *press = (x9_press_t *)argument;
    for (;;) {
        Std_EnterCriticalSection(press->lock);
        x9_press_slot_t *slot = FirstQueued(press);
        int quit = press->quit;
        int more = 0;
        if (slot) {
            slot->state = SLOT_WORKING;
            more = FirstQueued(press) != nullptr;
        }
        Std_LeaveCriticalSection(press->lock);
        if (!slot) {
            if (quit) {
                // Wakes the next helper to see the quit too.
                Std_SetEvent(press->wake);
                break;
            }
            // Every queued block and the stop set the event, so an idle
            // helper sleeps until there is something to do.
            Std_WaitEvent(press->wake, -1);
            continue;
        }
        // One signal wakes one helper: pass it on while work is left.
        if (more) {
            Std_SetEvent(press->wake);
        }
        int32_t bound = X9_CompressBound(slot->length, slot->type);
        if (bound > slot->out_capacity) {
            slot->out = (uint8_t *)Heap_LockedRealloc(nullptr, __FILE__, __LINE__, slot->out, bound);
            slot->out_capacity = bound;
        }
        int32_t size = X9_Compress(slot->out, slot->data, slot->length, slot->type);
        Std_EnterCriticalSection(press->lock);
        slot->out_size = size < 0 ? -1 : size;
        slot->state = SLOT_DONE;
        Std_LeaveCriticalSection(press->lock);
        Std_SetEvent(press->done);
    }
    // The last touch of the record: the stop frees it once none is running.
    Std_EnterCriticalSection(press->lock);
    press->running--;
    Std_LeaveCriticalSection(press->lock);
}

int X9_PressWorkers(void) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // The main thread and the storage thread keep a core each.
    long n = cores - 2;
    return (int)(n < 1 ? 1 : n > 4 ? 4 : n);
}

x9_press_t *X9_PressStart(int workers) {
    x9_press_t *press = (x9_press_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, sizeof(x9_press_t));
    memset(press, 0, sizeof(*press));
    press->lock = Std_CreateCriticalSection();
    press->wake = Std_CreateEvent();
    press->done = Std_CreateEvent();
    press->workers = workers < 1 ? 1 : workers;
    return press;
}

// A document that is only opened and looked at never compresses a block:
// the helpers start with the first one.
static void StartHelpers(x9_press_t *press) {
    if (press->running != 0 || press->workers == 0) {
        return;
    }
    int32_t count = press->workers;
    Std_EnterCriticalSection(press->lock);
    press->running = count;
    press->workers = 0;
    Std_LeaveCriticalSection(press->lock);
    int32_t refused = 0;
    for (int32_t i = 0; i < count; i++) {
        refused += MT_CreateThread("DATABASE-PRESS", Helper, press) < 0;
    }
    // Without helpers nothing is queued: the writer compresses each block
    // itself, as it does when the queue is full.
    Std_EnterCriticalSection(press->lock);
    press->running -= refused;
    Std_LeaveCriticalSection(press->lock);
}

int X9_PressQueue(x9_press_t *press, const uint8_t *data, int32_t length, int32_t type) {
    StartHelpers(press);
    Std_EnterCriticalSection(press->lock);
    int ok = press->running > 0 && press->count < X9_PRESS_SLOTS && press->queued_bytes + length <= X9_PRESS_MAX_BYTES;
    if (ok) {
        x9_press_slot_t *slot = &press->slots[(press->oldest + press->count) % X9_PRESS_SLOTS];
        slot->state = SLOT_QUEUED;
        slot->data = data;
        slot->length = length;
        slot->type = type;
        slot->out_size = 0;
        press->count++;
        press->queued_bytes += length;
    }
    Std_LeaveCriticalSection(press->lock);
    if (ok) {
        Std_SetEvent(press->wake);
    }
    return ok;
}

// Waits until the oldest job is neither queued nor being worked on.
static x9_press_slot_t *WaitOldest(x9_press_t *press) {
    x9_press_slot_t *slot = &press->slots[press->oldest];
    for (;;) {
        Std_EnterCriticalSection(press->lock);
        int state = slot->state;
        Std_LeaveCriticalSection(press->lock);
        if (state != SLOT_QUEUED && state != SLOT_WORKING) {
            return slot;
        }
        Std_WaitEvent(press->done, 10);
    }
}

// Only the storage thread moves the oldest end of the ring or queues.
static void DropOldest(x9_press_t *press) {
    Std_EnterCriticalSection(press->lock);
    x9_press_slot_t *slot = &press->slots[press->oldest];
    press->queued_bytes -= slot->length;
    slot->state = SLOT_FREE;
    slot->data = nullptr;
    // The head grows with the document and passes through every slot in
    // turn: kept, each slot would hold a copy of its largest form.
    uint8_t *large = nullptr;
    if (slot->out_capacity > X9_PRESS_KEPT_CAPACITY) {
        large = slot->out;
        slot->out = nullptr;
        slot->out_capacity = 0;
    }
    press->oldest = (press->oldest + 1) % X9_PRESS_SLOTS;
    press->count--;
    Std_LeaveCriticalSection(press->lock);
    if (large != nullptr) {
        Heap_LockedFree(large);
    }
}

const uint8_t *X9_PressTake(x9_press_t *press, const uint8_t *data, int32_t *out_size) {
    *out_size = 0;
    Std_EnterCriticalSection(press->lock);
    int match = press->count > 0 && press->slots[press->oldest].data == data;
    Std_LeaveCriticalSection(press->lock);
    if (!match) {
        return nullptr;
    }
    x9_press_slot_t *slot = WaitOldest(press);
    Std_EnterCriticalSection(press->lock);
    slot->state = SLOT_TAKEN;
    Std_LeaveCriticalSection(press->lock);
    *out_size = slot->out_size;
    return slot->out_size < 0 ? nullptr : slot->out;
}

const uint8_t *X9_PressOldest(x9_press_t *press) {
    return press->count > 0 ? press->slots[press->oldest].data : nullptr;
}

void X9_PressRelease(x9_press_t *press) {
    if (press->count > 0 && press->slots[press->oldest].state == SLOT_TAKEN) {
        DropOldest(press);
    }
}

int64_t X9_PressKeptBytes(x9_press_t *press) {
    int64_t bytes = 0;
    Std_EnterCriticalSection(press->lock);
    for (int i = 0; i < X9_PRESS_SLOTS; i++) {
        bytes += press->slots[i].out_capacity;
    }
    Std_LeaveCriticalSection(press->lock);
    return bytes;
}

void X9_PressDrain(x9_press_t *press) {
    while (press->count > 0) {
        WaitOldest(press);
        DropOldest(press);
    }
}

void X9_PressStop(x9_press_t *press) {
    X9_PressDrain(press);
    Std_EnterCriticalSection(press->lock);
    press->quit = 1;
    Std_LeaveCriticalSection(press->lock);
    for (;;) {
        Std_EnterCriticalSection(press->lock);
        int running = press->running;
        Std_LeaveCriticalSection(press->lock);
        if (running == 0) {
            break;
        }
        Std_SetEvent(press->wake);
        Std_WaitEvent(press->done, 1);
    }
    for (int i = 0; i < X9_PRESS_SLOTS; i++) {
        if (press->slots[i].out) {
            Heap_LockedFree(press->slots[i].out);
        }
    }
    Std_DestroyEvent(press->wake);
    Std_DestroyEvent(press->done);
    Std_DestroyCriticalSection(press->lock);
    Heap_LockedFree(press);
}
