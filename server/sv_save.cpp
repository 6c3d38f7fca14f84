// Saving loaded blobs: a writer serialises each, a WRITE request carries it
// to the storage thread and the MD5 of the bytes becomes the entry's digest.
// A frame's nodes go in batches whose digests are taken on helper threads
// while the next are serialised; the WRITEs leave in the order the blobs
// were picked, and every digest is in place when the batch is flushed.
#include "server/sv_local.h"

#include <string.h>

#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

// Serialises a blob into the batch's next place, marks it clean, so the
// next pick finds the next dirty one, and sends its WRITE at once: the
// storage thread compresses it while the helpers take its digest and the
// main thread serialises the next.
static void Prepare(sv_save_batch_t *batch, int32_t id) {
    if (!SV_IsValidId(id) || sv.toc[id].loaded == nullptr) {
        BUG();
        return;
    }
    toc_entry_t *entry = &sv.toc[id];
    blob_t *blob = entry->loaded;
    int32_t type = entry->type;
    if (type < BLOB_HEAD || type > BLOB_PIC) {
        BUG();
        return;
    }
    if (type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED) {
        // Levels above the stored ones are computed from their children and
        // never written.
        SV_MarkClean(blob);
        return;
    }
    int32_t n = batch->count;
    msg_t *msg = &batch->msgs[n];
    Msg_Init(msg, sv.heap);
    int compression = sv_blob_writers[type - 1](msg, blob);
    if (msg->length < 1 || msg->overflow || compression < 1) {
        BUG();
        Spin_Lock(&heap_lock);
        Free(msg->data);
        Spin_Unlock(&heap_lock);
        return;
    }
    batch->ids[n] = id;
    batch->count++;
    SV_MarkClean(blob);
    SV_SendWrite(id, compression, msg->length, msg->data);
    SV_DigestAdd(msg->data, msg->length, batch->digests[n]);
}

void SV_FlushSaves(sv_save_batch_t *batch) {
    int32_t n = batch->count;
    if (n == 0) {
        return;
    }
    SV_DigestWait();
    for (int32_t i = 0; i < n; i++) {
        memcpy(sv.toc[batch->ids[i]].digest, batch->digests[i], 16);
        Spin_Lock(&heap_lock);
        Free(batch->msgs[i].data);
        Spin_Unlock(&heap_lock);
    }
    batch->count = 0;
}

void SV_QueueSave(sv_save_batch_t *batch, int32_t id) {
    int node = SV_IsValidId(id) && sv.toc[id].type == BLOB_NODE;
    // The head and the snapshots name the nodes' digests: those of the
    // batch are taken first.
    if (!node) {
        SV_FlushSaves(batch);
    }
    uint32_t start = Std_Milliseconds();
    Prepare(batch, id);
    if (!node || batch->count == SV_SAVE_BATCH) {
        SV_FlushSaves(batch);
    }
    if (sv_debug_save_speed.value) {
        Print_Printf("Save blob type %i (%i): %i ms\n", SV_IsValidId(id) ? sv.toc[id].type : 0, id,
                     (int)(Std_Milliseconds() - start));
    }
}

void SV_SaveBlob(int32_t id) {
    sv_save_batch_t batch;
    batch.count = 0;
    SV_QueueSave(&batch, id);
    SV_FlushSaves(&batch);
}
