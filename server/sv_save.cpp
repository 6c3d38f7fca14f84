// Saving loaded blobs: a writer serialises each, a WRITE request carries it
// to the storage thread and the MD5 of the bytes becomes the entry's digest.
// A frame's nodes go in batches serialised and digested on helper threads;
// the WRITEs leave in the order the blobs were picked, each as soon as it
// is ready, and every digest is in place when the batch is flushed.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <string.h>

#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

static void Serialise(sv_task_t *task) {
    sv_save_job_t *job = (sv_save_job_t *)task;
    Msg_Init(&job->msg, sv.heap);
    job->compression = sv_blob_writers[job->blob->type - 1](&job->msg, job->blob);
    if (job->msg.length < 1 || job->msg.overflow) {
        job->compression = 0;
    }
    if (job->compression >= 1) {
        uint64_t low, high;
        MD5_Hash(&low, &high, job->msg.data, (size_t)job->msg.length);
        memcpy(job->digest, &low, 8);
        memcpy(job->digest + 8, &high, 8);
    }
}

// The box of a node's tile as SV_WriteNode writes it: a tile without
// content is stored as one sample, which fits the empty box.
static void WrittenBox(const sv_node_t *node, uint8_t box[4]) {
    const sv_surface_t *s = &node->surface;
    int stored = s->x0 < s->x1 && s->y0 < s->y1 && s->pixels != nullptr;
    box[0] = (uint8_t)(stored ? s->x0 : SV_TILE_SIZE);
    box[1] = (uint8_t)(stored ? s->y0 : SV_TILE_SIZE);
    box[2] = (uint8_t)(stored ? s->x1 : 0);
    box[3] = (uint8_t)(stored ? s->y1 : 0);
}

// Takes a blob into the batch and marks it clean, so the next pick finds
// the next dirty one. A node is serialised by a helper while the main
// thread picks and sends; the head and snapshots, which read the whole
// engine's state, are serialised here.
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
    SV_MarkClean(blob);
    if (type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED) {
        // Levels above the stored ones are computed from their children and
        // never written.
        return;
    }
    sv_save_job_t *job = &batch->jobs[batch->count++];
    job->task.run = Serialise;
    job->id = id;
    job->blob = blob;
    if (type == BLOB_NODE) {
        WrittenBox((const sv_node_t *)blob, job->box);
        batch->bytes += SV_NodeBytes((const sv_node_t *)blob) + 1;
        SV_TaskAdd(&job->task);
    } else {
        Serialise(&job->task);
        job->task.state = SV_TASK_DONE;
    }
}

void SV_FlushSaves(sv_save_batch_t *batch) {
    for (int32_t i = 0; i < batch->count; i++) {
        sv_save_job_t *job = &batch->jobs[i];
        SV_TaskWait(&job->task);
        if (job->compression < 1) {
            // Stays to be saved again.
            BUG();
            SV_MarkDirty(job->blob);
        } else {
            toc_entry_t *entry = &sv.toc[job->id];
            memcpy(entry->digest, job->digest, 16);
            if (entry->type == BLOB_NODE) {
                memcpy(entry->stored_box, job->box, sizeof(entry->stored_box));
            }
            SV_SendWrite(job->id, job->compression, job->msg.length, job->msg.data);
        }
        Spin_Lock(&heap_lock);
        Free(job->msg.data);
        Spin_Unlock(&heap_lock);
    }
    SV_TasksEnd();
    batch->count = 0;
    batch->bytes = 0;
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
    batch.bytes = 0;
    SV_QueueSave(&batch, id);
    SV_FlushSaves(&batch);
}
