// The table of contents: one entry per blob id whether or not the blob is in
// memory, the clean and dirty lists of loaded objects, and the pickers that
// decide what to save and what to drop.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <stddef.h>
#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

// Times are frame clocks; comparing by difference survives the wrap of the
// 32-bit millisecond clock.
static int IsOlder(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) < 0; }

void *SV_AllocZeroed(int64_t size) {
    Spin_Lock(&heap_lock);
    void *block = Malloc(sv.heap, __FILE__, __LINE__, size);
    Spin_Unlock(&heap_lock);
    memset(block, 0, (size_t)size);
    return block;
}

void SV_FreeLocked(void *block) {
    Spin_Lock(&heap_lock);
    Free(block);
    Spin_Unlock(&heap_lock);
}

static void LinkFreeFront(toc_entry_t *entry) {
    entry->free_next = sv.toc_free.free_next;
    entry->free_prev = &sv.toc_free;
    sv.toc_free.free_next->free_prev = entry;
    sv.toc_free.free_next = entry;
}

static void UnlinkFree(toc_entry_t *entry) {
    entry->free_prev->free_next = entry->free_next;
    entry->free_next->free_prev = entry->free_prev;
    entry->free_next = entry;
    entry->free_prev = entry;
}

// ---------------------------------------------------------------------------
// The lists' own state

// A loaded node in the order of unmapping: its access time when placed
// (a later use only makes it younger, and is seen when it comes up), its
// list and when it was linked there.
struct sv_unmap_entry_t {
    blob_t *blob;
    int32_t time;
    int32_t dirty;
    uint64_t serial;
};

static struct {
    int32_t dirty_unordered;  // a blob went dirty with an older clock than the list's front
    // The loaded nodes in the order unmapping takes them: a heap on the
    // access time each had when last placed, so that a pick meets the few
    // nodes it may take instead of every loaded node.
    sv_unmap_entry_t *unmap_order;
    int32_t unmap_count;
    int32_t unmap_capacity;
    uint64_t list_serial;     // the order of linking: from the back of a list first
    int64_t unmap_looked_at;  // statistics: nodes the picks of unmapping met
} blobs;

void SV_BlobsStart(void) {
    blobs = {};
    sv.clean_list.next = sv.clean_list.prev = &sv.clean_list;
    sv.dirty_list.next = sv.dirty_list.prev = &sv.dirty_list;
    sv.toc_free.free_next = sv.toc_free.free_prev = &sv.toc_free;
}

// The order lives in the engine heap, which goes whole at shut-down.
void SV_BlobsEnd(void) { blobs = {}; }

int64_t SV_UnmapLookedAt(void) { return blobs.unmap_looked_at; }

// ---------------------------------------------------------------------------
// The order of unmapping

static int TakenBefore(const sv_unmap_entry_t *a, const sv_unmap_entry_t *b) {
    if (a->time != b->time) {
        return IsOlder(a->time, b->time);
    }
    if (a->dirty != b->dirty) {
        return a->dirty;
    }
    return a->serial < b->serial;
}

// Nodes only: their ids name their entries in the table.
static int32_t *SlotOf(const blob_t *blob) {
    static int32_t none;
    none = 0;
    return SV_IsValidId(blob->id) ? &sv.toc[blob->id].unmap_slot : &none;
}

static void PlaceAt(int32_t slot, const sv_unmap_entry_t *entry) {
    blobs.unmap_order[slot] = *entry;
    *SlotOf(entry->blob) = slot + 1;
}

static int32_t SiftUp(int32_t slot) {
    sv_unmap_entry_t entry = blobs.unmap_order[slot];
    while (slot > 0) {
        int32_t parent = (slot - 1) / 2;
        if (!TakenBefore(&entry, &blobs.unmap_order[parent])) {
            break;
        }
        PlaceAt(slot, &blobs.unmap_order[parent]);
        slot = parent;
    }
    PlaceAt(slot, &entry);
    return slot;
}

static void SiftDown(int32_t slot) {
    sv_unmap_entry_t entry = blobs.unmap_order[slot];
    for (;;) {
        int32_t child = 2 * slot + 1;
        if (child >= blobs.unmap_count) {
            break;
        }
        if (child + 1 < blobs.unmap_count && TakenBefore(&blobs.unmap_order[child + 1], &blobs.unmap_order[child])) {
            child++;
        }
        if (!TakenBefore(&blobs.unmap_order[child], &entry)) {
            break;
        }
        PlaceAt(slot, &blobs.unmap_order[child]);
        slot = child;
    }
    PlaceAt(slot, &entry);
}

// The entry of a linked node: its id names where it is. A node that left
// the order may still name the place it had, which another node holds now;
// a node of its own id there is a second object of that id, which nothing
// should make.
static int32_t FindInUnmapOrder(const blob_t *blob) {
    int32_t slot = *SlotOf(blob) - 1;
    if (slot < 0 || slot >= blobs.unmap_count) {
        return -1;
    }
    const blob_t *there = blobs.unmap_order[slot].blob;
    if (there == blob) {
        return slot;
    }
    ASSERT(there->id != blob->id);
    return -1;
}

static void EnterUnmapOrder(blob_t *blob, int dirty) {
    if (blobs.unmap_count == blobs.unmap_capacity) {
        int32_t capacity = blobs.unmap_capacity < 256 ? 256 : blobs.unmap_capacity * 2;
        sv_unmap_entry_t *grown = (sv_unmap_entry_t *)SV_AllocZeroed(capacity * (int64_t)sizeof(sv_unmap_entry_t));
        if (blobs.unmap_order != nullptr) {
            memcpy(grown, blobs.unmap_order, (size_t)blobs.unmap_count * sizeof(sv_unmap_entry_t));
            SV_FreeLocked(blobs.unmap_order);
        }
        blobs.unmap_order = grown;
        blobs.unmap_capacity = capacity;
    }
    sv_unmap_entry_t entry = {blob, blob->access_time, dirty, ++blobs.list_serial};
    int32_t slot = blobs.unmap_count++;
    PlaceAt(slot, &entry);
    SiftUp(slot);
}

static void LeaveUnmapOrder(blob_t *blob) {
    int32_t slot = FindInUnmapOrder(blob);
    if (slot < 0) {
        return;
    }
    int32_t last = --blobs.unmap_count;
    if (slot != last) {
        // The last entry fills the hole and may belong above it or below.
        PlaceAt(slot, &blobs.unmap_order[last]);
        if (SiftUp(slot) == slot) {
            SiftDown(slot);
        }
    }
}

int SV_IsValidId(int32_t id) { return id >= 0 && id < sv.toc_count && sv.toc != nullptr; }

int32_t SV_BlobCount(void) { return sv.toc_count; }

void SV_NoteWritten(int32_t id) {
    if (SV_IsValidId(id)) {
        sv.toc[id].flags |= TOC_WRITTEN;
    }
}

int SV_IsComputedNode(int32_t id) {
    const toc_entry_t *entry = &sv.toc[id];
    return entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED;
}

const uint8_t *SV_StoredDigest(int32_t id) {
    const toc_entry_t *entry = &sv.toc[id];
    int written = (entry->flags & TOC_WRITTEN) != 0;
    if (entry->type == BLOB_NULL || SV_IsComputedNode(id)) {
        ASSERT(!written);
        return nullptr;
    }
    ASSERT(written);
    return entry->digest;
}

int SV_MayBeRead(int32_t id) {
    const toc_entry_t *entry = &sv.toc[id];
    return entry->type != BLOB_NODE || entry->n_state == N_STATE_STORED;
}

void SV_ReportReadRefused(int32_t id) {
    Win_ReportAssert("SV_SendRequest: Requesting node with n_state %i not allowed\n", sv.toc[id].n_state);
}

int32_t SV_BlobSerial(int32_t id) { return sv.toc[id].serial; }

// Everything the engine holds goes to the storage again: of the changed file
// the storage keeps only what is still as it was written, and bytes it
// already holds cost it no write.
void SV_MarkEverythingDirty(void) {
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        blob_t *blob = entry->loaded;
        if (blob != nullptr && !blob->on_dirty_list && !SV_IsComputedNode(id)) {
            SV_MarkDirty(blob);
        }
    }
}

void SV_LinkBlobFront(blob_t *list, blob_t *blob) {
    blob->next = list->next;
    blob->prev = list;
    list->next->prev = blob;
    list->next = blob;
    if (blob->type == BLOB_NODE && (list == &sv.clean_list || list == &sv.dirty_list)) {
        EnterUnmapOrder(blob, list == &sv.dirty_list);
    }
}

void SV_MapHead(void) {
    memset(&sv_head, 0, sizeof(sv_head));
    sv_head.type = BLOB_HEAD;
    sv_head.id = 0;
    sv_head.state = BLOB_STATE_CLEAN;
    sv_head.access_time = sv.frame_clock;
    sv_head.dirty_time = sv.frame_clock;
    SV_LinkBlobFront(&sv.clean_list, &sv_head);
    sv.mapped_blobs++;
}

void SV_UnlinkBlob(blob_t *blob) {
    if (blob->next == nullptr || blob->prev == nullptr) {
        return;
    }
    if (blob->type == BLOB_NODE && blob->next != blob) {
        LeaveUnmapOrder(blob);
    }
    blob->prev->next = blob->next;
    blob->next->prev = blob->prev;
    blob->next = blob;
    blob->prev = blob;
}

void SV_ResetToc(int with_free_list) {
    sv.toc_count = 32;
    SV_ForgetRequests();
    SV_GrowRequests(32);
    sv.toc = (toc_entry_t *)SV_AllocZeroed(32 * (int64_t)sizeof(toc_entry_t));
    sv.toc_free.free_next = &sv.toc_free;
    sv.toc_free.free_prev = &sv.toc_free;
    for (int i = 31; i >= 0; i--) {
        toc_entry_t *entry = &sv.toc[i];
        if (with_free_list) {
            LinkFreeFront(entry);
        } else {
            entry->free_next = entry;
            entry->free_prev = entry;
        }
    }
}

int SV_GrowToc(int32_t new_count, int with_free_list) {
    if (new_count < 0 || new_count > SV_MAX_BLOB_ID + 1) {
        return ERR_INVALID_BLOB_ID;
    }
    int32_t count = (new_count + 31) & ~31;
    int32_t old_count = sv.toc_count;
    if (count <= old_count) {
        return 0;
    }
    toc_entry_t *old_toc = sv.toc;
    toc_entry_t *toc = (toc_entry_t *)SV_AllocZeroed(count * (int64_t)sizeof(toc_entry_t));
    SV_GrowRequests(count);
    memcpy(toc, old_toc, (size_t)old_count * sizeof(toc_entry_t));
    // Free links point into the old array (or at the sentinel): move them.
    auto moved = [&](toc_entry_t *p) -> toc_entry_t * {
        if (p >= old_toc && p < old_toc + old_count) {
            return toc + (p - old_toc);
        }
        return p;
    };
    for (int32_t i = 0; i < old_count; i++) {
        toc[i].free_next = moved(toc[i].free_next);
        toc[i].free_prev = moved(toc[i].free_prev);
    }
    sv.toc_free.free_next = moved(sv.toc_free.free_next);
    sv.toc_free.free_prev = moved(sv.toc_free.free_prev);
    sv.toc = toc;
    sv.toc_count = count;
    for (int32_t i = old_count; i < count; i++) {
        if (with_free_list) {
            LinkFreeFront(&toc[i]);
        } else {
            toc[i].free_next = &toc[i];
            toc[i].free_prev = &toc[i];
        }
    }
    SV_FreeLocked(old_toc);
    return 0;
}

int32_t SV_AllocTocEntry(void) {
    if (sv.toc_free.free_next == &sv.toc_free) {
        int32_t grown = sv.toc_count * 3 / 2;
        if (SV_GrowToc(grown > 64 ? grown : 64, 1) != 0) {
            BUG();
            return -1;
        }
    }
    toc_entry_t *entry = sv.toc_free.free_next;
    UnlinkFree(entry);
    memset(entry, 0, offsetof(toc_entry_t, free_next));
    return (int32_t)(entry - sv.toc);
}

int SV_FreeBlob(int32_t id) {
    if (!SV_IsValidId(id)) {
        return ERR_INVALID_BLOB_ID;
    }
    toc_entry_t *entry = &sv.toc[id];
    if (entry->type == BLOB_NULL) {
        ASSERT(entry->type != BLOB_NULL);
        return ERR_INVALID_BLOB_ID;
    }
    SV_ClearRequested(id);
    LinkFreeFront(entry);
    if (entry->flags & TOC_WRITTEN) {
        entry->flags &= ~TOC_WRITTEN;
        SV_SendDelete(id);
    }
    SV_MarkDirty(&sv_head);
    entry->type = BLOB_NULL;
    entry->refcount = 0;
    entry->loaded = nullptr;
    return 0;
}

static void CountDirty(const blob_t *blob, int delta) {
    sv.dirty_blobs += delta;
    if (blob->type == BLOB_SNAP) {
        sv.dirty_snapshots += delta;
    } else if (blob->type == BLOB_NODE) {
        sv.dirty_nodes += delta;
    }
}

void SV_MarkDirty(blob_t *blob) {
    sv.tree_changes++;
    if (!blob->on_dirty_list) {
        ASSERT(blob->state == BLOB_STATE_CLEAN);
        CountDirty(blob, 1);
    }
    SV_NoteUnsaved();
    blob->access_time = sv.frame_clock;
    blob->dirty_time = sv.frame_clock;
    blob->state = BLOB_STATE_DIRTY;
    blob->on_dirty_list = 1;
    SV_UnlinkBlob(blob);
    blob_t *front = sv.dirty_list.next;
    if (front != &sv.dirty_list && IsOlder(blob->dirty_time, front->dirty_time)) {
        blobs.dirty_unordered = 1;
    }
    SV_LinkBlobFront(&sv.dirty_list, blob);
}

void SV_MarkClean(blob_t *blob) {
    if (blob->on_dirty_list) {
        CountDirty(blob, -1);
        blob->on_dirty_list = 0;
        blob->state = BLOB_STATE_CLEAN;
        SV_UnlinkBlob(blob);
        SV_LinkBlobFront(&sv.clean_list, blob);
        if (sv.dirty_list.next == &sv.dirty_list) {
            blobs.dirty_unordered = 0;
        }
    } else {
        ASSERT(blob->state == BLOB_STATE_CLEAN);
    }
}

// Marking dirty moves a blob to the front with the current clock, so the
// list normally runs from the newest at the front to the oldest at the back
// and the first blob from the back that may be saved is the oldest such: a
// walk of the whole list for every blob saved made saving a big document
// quadratic. Only after the clock was set back is the whole list searched.
blob_t *SV_PickBlobToSave(void) {
    blob_t *best = nullptr;
    for (blob_t *blob = sv.dirty_list.prev; blob != &sv.dirty_list; blob = blob->prev) {
        if (blob->type == BLOB_NODE) {
            const toc_entry_t *entry = &sv.toc[blob->id];
            if (entry->work[0] != 0 || entry->work[1] != 0) {
                continue;  // queued work will change it again
            }
        }
        if (best == nullptr || IsOlder(blob->dirty_time, best->dirty_time)) {
            best = blob;
            if (!blobs.dirty_unordered) {
                break;
            }
        }
    }
    return best;
}

// Unmapping takes the node unused longest, the dirty one on a tie between
// the lists and the one met first from the back of its list on a tie within
// one. The heap keeps that order on the access time each node had when it
// was placed; a use only sets the time, so an entry may be older than its
// node, never younger, and a pick that meets such an entry at the top
// places it again by its new time. A pick thus meets the nodes it may take
// and those used since they last came up, not every loaded node: a document
// of many layers keeps many more loaded than the budget, and the loop of
// the calculation picks before each item it works.
blob_t *SV_PickBlobToUnmap(void) {
    while (blobs.unmap_count > 0) {
        sv_unmap_entry_t *top = &blobs.unmap_order[0];
        blobs.unmap_looked_at++;
        // No node was used later than its entry says.
        if ((int32_t)((uint32_t)sv.frame_clock - (uint32_t)top->time) < SV_IDLE_MS) {
            return nullptr;
        }
        if (top->time == top->blob->access_time) {
            return top->blob;
        }
        top->time = top->blob->access_time;
        SiftDown(0);
    }
    return nullptr;
}

// The only use that makes a node older: its entry takes the earlier time
// and rises to it.
void SV_LetBlobGo(blob_t *blob) {
    blob->access_time = (int32_t)((uint32_t)sv.frame_clock - SV_IDLE_MS);
    int32_t slot = blob->type == BLOB_NODE ? FindInUnmapOrder(blob) : -1;
    if (slot >= 0 && IsOlder(blob->access_time, blobs.unmap_order[slot].time)) {
        blobs.unmap_order[slot].time = blob->access_time;
        SiftUp(slot);
    }
}

blob_t *SV_GetLoadedBlob(int32_t id) {
    if (!SV_IsValidId(id) || sv.toc[id].type == BLOB_NULL) {
        return nullptr;
    }
    blob_t *blob = sv.toc[id].loaded;
    if (blob != nullptr) {
        blob->access_time = sv.frame_clock;
        return blob;
    }
    SV_SendRequest(id, SV_REQ_CALC);
    return nullptr;
}

int SV_AllSnapshotsLoaded(void) {
    for (int32_t i = 0; i < sv.toc_count; i++) {
        if (sv.toc[i].type == BLOB_SNAP && sv.toc[i].loaded == nullptr) {
            return 0;
        }
    }
    return 1;
}

int SV_AllBlobsLoaded(void) {
    for (int32_t i = 0; i < sv.toc_count; i++) {
        const toc_entry_t *entry = &sv.toc[i];
        if (entry->type == BLOB_NULL || entry->loaded != nullptr) {
            continue;
        }
        if (entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED) {
            continue;
        }
        return 0;
    }
    return 1;
}
