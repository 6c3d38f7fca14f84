// Dropping node objects that have not been used for a while, so that the
// number of mapped nodes stays within the memory budget. A dirty node is
// saved first; the next use reads it back. A node whose queued work has
// waited that long goes too, as its tile stands: the budget holds however
// long the rings are, and the work reads it back when it comes to it.
// A clean node leaves only once the storage looked for another program's
// writes after its last use: the engine's clock may run far ahead of a
// storage thread on a busy machine, and a node dropped before a write was
// reported is lost with the file's copy.
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"

#include <string.h>

#include "utilities/print.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

int SV_UnmapBlob(sv_node_t *node) {
    if (node->header.type != BLOB_NODE || node->magic != SV_NODE_MAGIC) {
        BUG();
        return 0;
    }
    int32_t id = node->header.id;
    int32_t access_time = node->header.access_time;
    if (node->header.on_dirty_list) {
        if (SV_InFlightAboveLimit(0) || SV_WorkWaitsForSave()) {
            return 0;
        }
        SV_SaveBlob(id);
    }
    node->header.access_time = sv.frame_clock;
    if (node->surface.tile != nullptr) {
        SV_FreeTile(node->surface.tile);
        node->surface.tile = nullptr;
        node->surface.pixels = nullptr;
    }
    SV_FreeNodeObject(node);
    toc_entry_t *entry = &sv.toc[id];
    if (entry->n_state != N_STATE_COMPUTED) {
        entry->n_state = N_STATE_STORED;
    }
    entry->node = nullptr;
    entry->loaded = nullptr;
    memset(entry->digest, 0, sizeof(entry->digest));
    if (sv_debug_unmap.value) {
        Print_Printfln("Unmapped blob %i (access time: %i)", id, access_time);
    }
    return 1;
}

// How far above the budget clean nodes may wait for the storage to vouch
// for the file: as far as the frame's first step of unmapping, so that a
// storage that lags never lets memory grow beyond it.
#define UNVOUCHED_MARGIN 200

void SV_UnmapDownTo(int32_t limit, int32_t stop) {
    int begun = 0;
    while (sv.mapped_nodes > limit) {
        if (SV_DeadlineReached(stop)) {
            return;
        }
        if (!begun) {
            SV_KeepSampleBlobs();
            begun = 1;
        }
        blob_t *blob = SV_PickBlobToUnmap();
        if (blob == nullptr) {
            return;
        }
        // A clean node's only other copy is in the file, and another program
        // may have written over it while the node was still here to be kept:
        // it stays until the storage has looked since its last use, however
        // far the engine's clock ran meanwhile. The nodes used later wait
        // with it.
        if (!blob->on_dirty_list && sv.mapped_nodes <= sv.mapped_budget + UNVOUCHED_MARGIN &&
            !SV_FileVouchesFor(blob->access_time)) {
            SV_AskFileToVouchFor(blob->access_time);
            return;
        }
        if (!SV_UnmapBlob((sv_node_t *)blob)) {
            return;
        }
    }
}

void SV_UnmapLoop(int32_t stop, int32_t margin) { SV_UnmapDownTo(sv.mapped_budget + margin, stop); }
