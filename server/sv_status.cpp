// What the engine is doing, for the interface: calculating, saving,
// committing, waiting for the storage thread or synchronised; the small
// queries built on the engine state; and the log of storage calls.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"
#include "utilities/mt_sprintf.h"

// Answers the interface's questions from the counters in sv: SV_GetStatus compares work queued
// with work done, then dirty blobs, then what was sent to storage with what storage acknowledged,
// and returns at the first stage still open. Its progress fractions need a starting point, which
// it keeps in status between calls, so the answer depends on being asked regularly. SV_LogSession
// is a separate strand: it appends entries to sv.session and, when sv_log_session is set, also
// writes them to a text file opened on first use. The remaining functions are small reads and
// setters over sv, many of which give a neutral answer while no document is running.
void (*sv_show_message)(const char16_t *text);
void (*sv_dismiss_message)(const char16_t *text);
// Governs the text file only: SV_LogSession stores its entries in sv.session whether or not this
// is set.
int32_t sv_log_session;

static FILE *session_file;
// Set at the first attempt to open the file, so that a failure is not repeated for every entry
// logged. SV_CloseSessionLog clears it.
static int32_t session_file_tried;

static struct {
    int64_t work_base;      // progress of a calculation counts from here
    int32_t largest_dirty;  // progress of saving counts down from here
    int32_t session_capacity;  // entries of sv.session
} status;

// This zeroes session_capacity too, though sv.session may still hold entries. SV_LogSession then
// works out a new capacity from the entry count, so the entries already there still fit.
void SV_ResetStatus(void) { status = {}; }

int32_t SV_SessionLogCapacity(void) { return status.session_capacity; }

// The order of the tests is the priority of the states: calculation hides unsaved blobs, and
// unsaved blobs hide anything outstanding at the storage. progress may be null and is written only
// for CALCULATING and DIRTY. The baselines in status move even when progress is null, so a plain
// query also affects later fractions.
int SV_GetStatus(float *progress) {
    ASSERT(sv.work_total >= sv.work_done);
    if (sv.work_total != sv.work_done) {
        if (progress != nullptr) {
            // The fraction covers only the work queued since the engine was last seen idle. With
            // work_base 100, work_total 300 and work_done 150 it is 50 / 200 = 0.25. It can fall
            // when more work is queued, because the span grows.
            int64_t span = sv.work_total - status.work_base;
            *progress = span > 0 ? (float)((double)(sv.work_done - status.work_base) / (double)span) : 0.0f;
        }
        // A calculation can dirty more blobs, so the saving that follows measures itself against a
        // fresh maximum.
        status.largest_dirty = 0;
        return SV_STATUS_CALCULATING;
    }
    // Nothing is queued here, so the next calculation counts from this total.
    status.work_base = sv.work_total;
    int32_t parts = sv.dirty_snapshots + sv.dirty_nodes;
    // The head blob belongs to neither the snapshot nor the node count, which is why the total may
    // be one higher than their sum.
    ASSERT(sv.dirty_blobs == parts || sv.dirty_blobs == parts + 1);
    if (sv.dirty_blobs > 0) {
        if (sv.dirty_blobs > status.largest_dirty) {
            // The high-water mark keeps the fraction from going negative when blobs are added
            // during saving. If it reached 8 and 2 are still dirty, progress is 1 - 2/8 = 0.75.
            status.largest_dirty = sv.dirty_blobs;
        }
        if (progress != nullptr) {
            *progress = 1.0f - (float)sv.dirty_blobs / (float)status.largest_dirty;
        }
        return SV_STATUS_DIRTY;
    }
    status.largest_dirty = 0;
    // An acknowledgement can never outnumber what was sent; the comparisons below rely on that for
    // the counters from BYTES to CLONES.
    for (int i = SV_COUNT_BYTES; i <= SV_COUNT_CLONES; i++) {
        ASSERT(SV_Sent(i) >= SV_Acked(i));
    }
    // Tiles a move left out wait for their read: each comes back written
    // again, or standing in, before the new file holds the whole document,
    // and the first commit there waits for them, as it waits for the move's
    // answer, which names them.
    if (SV_LostTilesAwaited() || SV_LeavingFileUnanswered()) {
        return SV_STATUS_PENDING;
    }
    // Tested before the acknowledgements, so data sent after the last commit reads as uncommitted
    // even while its bytes are still on their way.
    if (SV_SentSinceCommit()) {
        return SV_STATUS_UNCOMMITTED;
    }
    if (SV_Acked(SV_COUNT_BYTES) < SV_Sent(SV_COUNT_BYTES) || SV_Acked(SV_COUNT_DELETES) < SV_Sent(SV_COUNT_DELETES) ||
        SV_Acked(SV_COUNT_COMMITS) < SV_Sent(SV_COUNT_COMMITS)) {
        return SV_STATUS_PENDING;
    }
    // Renames and clones are looked at last: SYNCED needs them answered as well as the bytes,
    // deletes and commits above.
    if (SV_Acked(SV_COUNT_RENAMES) >= SV_Sent(SV_COUNT_RENAMES) && SV_Acked(SV_COUNT_CLONES) >= SV_Sent(SV_COUNT_CLONES)) {
        return SV_STATUS_SYNCED;
    }
    return SV_STATUS_PENDING;
}

// A document whose file was lost, found damaged or written into by another
// program is not safe anywhere, whatever was sent.
int SV_IsSynchronized(void) {
    return sv.running && !SV_FileTakesNothing() && SV_GetStatus(nullptr) == SV_STATUS_SYNCED;
}

const char *SV_GetRepairedDamage(void) { return sv.running ? sv.repaired_words : ""; }

// sv.running is part of the loop condition, so without a running document the counts are not read
// and the answer is 0.
int SV_WasRepaired(void) {
    for (int i = 0; sv.running && i < SV_REPAIR_KINDS; i++) {
        if (sv.repair_counts[i] > 0) {
            return 1;
        }
    }
    return 0;
}

// Said only while nothing of the document was found lost since.
const char *SV_GetLetGoParts(void) {
    return sv.running && SV_GetFileState() == SV_FILE_IN_PLACE && SV_DamagedTiles() == 0 ? sv.let_go : "";
}

int SV_LetGoOne(void) { return sv.running && sv.let_go_one; }

// Walks the snapshot chain from the root through next. Only loaded snapshots can be asked for
// their time, so an unloaded one is passed over, and the result is 0 when none is loaded.
int64_t SV_GetNewestStepTime(void) {
    int64_t newest = 0;
    int32_t id = sv.root_snapshot_id;
    // The step limit ends the walk even if the next links form a loop.
    for (int32_t steps = 0; id > 0 && id < sv.toc_count && steps <= sv.toc_count; steps++) {
        const snapshot_t *s = sv.toc[id].type == BLOB_SNAP ? (const snapshot_t *)sv.toc[id].loaded : nullptr;
        if (s != nullptr && s->time > newest) {
            newest = s->time;
        }
        id = sv.toc[id].next;
    }
    return newest;
}

int SV_HasFileName(void) { return sv.running && !SV_InRecovery(); }

// Pass null to ask only whether there is a name. Otherwise the buffer must hold MT_PATH_SIZE
// characters; a longer path is cut and still terminated. When the result is 0 the buffer is left
// as it was.
int SV_GetFileName(char16_t *buffer) {
    if (!SV_HasFileName()) {
        return 0;
    }
    if (buffer != nullptr) {
        const char16_t *path = SV_DocumentPath();
        int n = 0;
        for (; n < MT_PATH_SIZE - 1 && path[n] != 0; n++) {
            buffer[n] = path[n];
        }
        buffer[n] = 0;
    }
    return 1;
}

// Unlike SV_GetFileName, this also answers for a sheltered document, which may have no file name
// in the sense of SV_HasFileName.
int SV_GetDocumentName(char16_t *buffer) {
    if (!SV_HasFileName() && !SV_IsSheltered()) {
        return 0;
    }
    if (buffer != nullptr) {
        Str_WideCopy(buffer, SV_DocumentPath(), MT_PATH_SIZE);
    }
    return 1;
}

// Untouched means exactly two layers, both empty and free of clipping and locks, no guides, and
// the first layer in the order visible. The visibility of the second layer does not matter. This
// looks at content only; SV_IsUnchangedNewDocument judges by history instead.
int SV_IsUntouchedDocument(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    // Counts the snapshot as used in this frame, since its layers are read below.
    snapshot->header.access_time = sv.frame_clock;
    if (snapshot->layerCount != 2 || snapshot->guides != nullptr) {
        return 0;
    }
    for (int i = 0; i < 2; i++) {
        int32_t id = snapshot->layerOrder[i];
        // Ids are checked against 1 to SV_MAX_LAYERS before they index layersById; an id out of
        // range makes the document count as touched.
        const layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        if (layer == nullptr || (layer->flags & (LAYER_CLIPPED | LAYER_PIXEL_LOCK | LAYER_ALPHA_LOCK)) ||
            !SV_IsLayerEmpty(layer)) {
            return 0;
        }
        if (i == 0 && !(layer->flags & LAYER_VISIBLE)) {
            return 0;
        }
    }
    return 1;
}

int32_t SV_CountMiscRequests(void) { return SV_CountRequested(SV_REQ_MISC); }
int32_t SV_CountViewRequests(void) { return SV_CountRequested(SV_REQ_VIEW); }
int32_t SV_CountCalcRequests(void) { return SV_CountRequested(SV_REQ_CALC); }

int SV_IsPointSelected(float x, float y) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    // floorf rather than a plain cast, because a cast rounds toward zero: x = -0.5 belongs to
    // pixel -1, not to pixel 0.
    int32_t px = (int32_t)floorf(x);
    int32_t py = (int32_t)floorf(y);
    snapshot->header.access_time = sv.frame_clock;
    if (snapshot->selection == nullptr) {
        return 0;
    }
    // Run tests at level 0 read the shape in canvas pixels.
    return SH_TestSpan(snapshot->selection, 0, px, py, 1) != -1;
}

const char *SV_BlobTypeName(int32_t id) {
    if (!SV_IsValidId(id)) {
        return "UNKNOWN";
    }
    switch (sv.toc[id].type) {
    case BLOB_HEAD: return "HEAD";
    case BLOB_SNAP: return "SNAP";
    case BLOB_NODE: return "NODE";
    case BLOB_PIC: return "PIC";
    default: return "UNKNOWN";
    }
}

// The text is freed as soon as the hook returns, so a hook that needs it longer must make its own
// copy. With no hook installed the text is formatted and dropped.
void SV_ShowMessage(const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    char16_t *text = MT_VaPrintfWide(format, args);
    va_end(args);
    if (text == nullptr) {
        return;
    }
    if (sv_show_message != nullptr) {
        sv_show_message(text);
    }
    // Free on the shared heap is called under heap_lock here, as are the other heap calls in this
    // file.
    Spin_Lock(&heap_lock);
    Free(text);
    Spin_Unlock(&heap_lock);
}

static void OpenSessionFile(void) {
    // Set before anything can fail, so the early returns below also count as a try.
    session_file_tried = 1;
    char16_t path[MT_PATH_SIZE];
    char system_path[4096];
    if (MT_GetPathEx(PATH_LOG, u"session.txt", path) == nullptr ||
        !MT_PathToSystem(system_path, sizeof(system_path), path)) {
        return;
    }
    // Mode "w" empties the file, so a log reopened after SV_CloseSessionLog starts from nothing.
    session_file = fopen(system_path, "w");
    if (session_file != nullptr) {
        Win_RegisterPanicFile(&session_file);
    }
}

// Stores one entry stamped with the frame clock. Null names and details become empty text, and
// long ones are cut to the size of the entry's fields.
void SV_LogSession(const char *name, const char *detail, int32_t id, int32_t size) {
    // The time origin is set only for the very first entry. Checking session_dropped as well keeps
    // the origin once old entries have been discarded.
    if (sv.session_count == 0 && sv.session_dropped == 0) {
        sv.session_start = sv.frame_clock;
    }
    // At the limit the older half is dropped in one move, so the cost of shifting is paid once per
    // half log rather than per entry. With a limit of 1000, entries 500 to 999 move to the front,
    // 500 remain and session_dropped grows by 500.
    if (sv.session_count >= SV_SESSION_LOG_KEPT) {
        int32_t half = SV_SESSION_LOG_KEPT / 2;
        memmove(sv.session, sv.session + half, (size_t)(sv.session_count - half) * sizeof(sv_session_entry_t));
        sv.session_count -= half;
        sv.session_dropped += half;
    }
    if (sv.session_count >= status.session_capacity) {
        // Capacity is the smallest power of two that holds one more entry, and at least 1024. With
        // 1024 entries present the loop stops at 2048.
        int64_t capacity = 1;
        while (capacity < (int64_t)sv.session_count + 1) {
            capacity *= 2;
        }
        if (capacity < 1024) {
            capacity = 1024;
        }
        Spin_Lock(&heap_lock);
        sv.session = (sv_session_entry_t *)Realloc(sv.heap, __FILE__, __LINE__, sv.session,
                                                    capacity * (int64_t)sizeof(sv_session_entry_t));
        Spin_Unlock(&heap_lock);
        status.session_capacity = (int32_t)capacity;
    }
    sv_session_entry_t *entry = &sv.session[sv.session_count++];
    snprintf(entry->name, sizeof(entry->name), "%s", name != nullptr ? name : "");
    snprintf(entry->detail, sizeof(entry->detail), "%s", detail != nullptr ? detail : "");
    entry->time = sv.frame_clock;
    entry->size = size;
    // Clears the sign bit, so the stored id is never negative.
    entry->id = id & 0x7FFFFFFF;
    if (!sv_log_session) {
        return;
    }
    if (session_file == nullptr && !session_file_tried) {
        OpenSessionFile();
    }
    if (session_file == nullptr) {
        return;
    }
    char seconds[32];
    // The clock difference is in milliseconds: 1500 is written as 1.500.
    snprintf(seconds, sizeof(seconds), "%.3f", (double)(entry->time - sv.session_start) / 1000.0);
    fprintf(session_file, "%-9s %-8s ", seconds, entry->name);
    // A commit is drawn as a rule across the log, which separates the calls of one commit from
    // those of the next; its detail, id and size are not written to the file.
    if (strcasecmp(entry->name, "COMMIT") == 0) {
        fputs("------------------------------------\n", session_file);
    } else {
        fprintf(session_file, "%-8s id:%-7i size:%i\n", entry->detail, entry->id, entry->size);
    }
}

void SV_CloseSessionLog(void) {
    if (session_file != nullptr) {
        fclose(session_file);
        session_file = nullptr;
    }
    // Lets the next logged entry try to open the file again.
    session_file_tried = 0;
}

// Pointer, count and capacity are cleared together, so a later SV_LogSession allocates from
// scratch; with session_dropped also zero, it sets a new time origin.
void SV_FreeSessionLog(void) {
    SV_CloseSessionLog();
    if (sv.session != nullptr) {
        Spin_Lock(&heap_lock);
        Free(sv.session);
        Spin_Unlock(&heap_lock);
    }
    sv.session = nullptr;
    sv.session_count = 0;
    status.session_capacity = 0;
    sv.session_dropped = 0;
}

// Writes the debug figures into buffer, cut to size and terminated. Snapshots are counted along
// the chain from the root, nodes by scanning the whole table, so a snapshot outside the chain does
// not appear.
void SV_CockpitText(char *buffer, int size) {
    int32_t snaps = 0, mapped_snaps = 0, zombies = 0, unsaved_snaps = 0;
    // steps bounds the walk by the table size, in case the chain loops.
    for (int32_t id = sv.root_snapshot_id, steps = 0; SV_IsValidId(id) && id > 0 && sv.toc[id].type == BLOB_SNAP &&
                                                      steps < sv.toc_count;
         id = sv.toc[id].next, steps++) {
        snaps++;
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->loaded != nullptr) {
            mapped_snaps++;
            // on_dirty_list can only be read from a loaded blob, so unsaved figures cover loaded
            // ones.
            unsaved_snaps += entry->loaded->on_dirty_list != 0;
        }
        zombies += (entry->snap_flags & SNAP_ZOMBIE) != 0;
    }
    int32_t nodes = 0, tiled = 0, mapped_nodes = 0, unsaved_nodes = 0;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type != BLOB_NODE) {
            continue;
        }
        nodes++;
        // Counts nodes that are not computed from their children.
        tiled += entry->n_state != N_STATE_COMPUTED;
        if (entry->loaded != nullptr) {
            mapped_nodes++;
            unsaved_nodes += entry->loaded->on_dirty_list != 0;
        }
    }
    int64_t unworked[SV_QUEUE_ROWS];
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        // Entries still waiting in each queue row. The text below prints rows 0 to 4, so
        // SV_QUEUE_ROWS must be at least 5.
        unworked[row] = sv.queues[row].pushed - sv.queues[row].popped;
    }
    // Bytes sent and not yet acknowledged; 2500000 prints as 2.50 MB.
    int64_t pending = SV_Sent(SV_COUNT_BYTES) - SV_Acked(SV_COUNT_BYTES);
    snprintf(buffer, (size_t)size,
             "...file:       %.2f MB\n"
             "...vacuum:     %.2f MB\n"
             "...tocsize:    %i\n"
             "...req-misc:   %i\n"
             "...req-view:   %i\n"
             "...req-calc:   %i\n"
             "...pending:    %.2f MB\n"
             "...dblatency:  %i ms\n"
             "...timeslice:  %i ms\n"
             "...snaps:      %i\n"
             ".....mapped:   %i\n"
             ".....zombie:   %i\n"
             ".....unsaved:  %i\n"
             "...nodes:      %i\n"
             ".....tiled:    %i\n"
             ".....mapped:   %i\n"
             ".....unsaved:  %i\n"
             "...work4:      %lld\n"
             "...work3:      %lld\n"
             "...work2:      %lld\n"
             "...work1:      %lld\n"
             "...work0:      %lld\n",
             SV_GetFileSize() / 1000.0, SV_GetFreeSize() / 1000.0, sv.toc_count, SV_CountMiscRequests(),
             SV_CountViewRequests(), SV_CountCalcRequests(), pending / 1000000.0, SV_DatabaseLatency(), sv.time_slice, snaps,
             mapped_snaps, zombies, unsaved_snaps, nodes, tiled, mapped_nodes, unsaved_nodes, (long long)unworked[4],
             (long long)unworked[3], (long long)unworked[2], (long long)unworked[1], (long long)unworked[0]);
}

// ---------------------------------------------------------------------------
// The engine's state as the interface reads and steers it. The interface
// never reaches into the state record: what it may know and change is
// here, so the engine can keep its own invariants about the rest.

int SV_IsRunning(void) { return sv.running; }

int32_t SV_FrameClock(void) { return sv.frame_clock; }

int32_t SV_FrameNumber(void) { return sv.frame_counter; }

int32_t SV_DirtyBlobCount(void) { return sv.dirty_blobs; }

// The same test that makes SV_GetStatus report CALCULATING.
int SV_WorkQueued(void) { return sv.work_total != sv.work_done; }


// The storage says a full disk with a reply of its own, no words; the
// person is told in the interface's language.
const char16_t *textDiskFull = u"Disk is full: your work is kept and will be saved as soon as there is room";

// Reads the pointer at the time of the call, so a text assigned to textDiskFull later is the one
// returned.
const char16_t *SV_DiskFullText(void) { return textDiskFull; }

const char16_t *textSavingBehind = u"Saving is falling behind: your work is kept and is being saved as the computer allows";

const char16_t *SV_SavingBehindText(void) { return textSavingBehind; }

// A change that has waited this long for the file means the machine leaves
// the engine too little time to save: the person hears it while it lasts.
// A change kept for the person's Save waits for no machine.
int SV_IsSavingBehind(void) {
    int32_t since = 0;
    // The order matters: since is used only after SV_AwaitsAutoCommit has said that a change is
    // waiting. A full disk is left out because it has its own message.
    return SV_AwaitsAutoCommit(&since) && !SV_IsDiskFull() && SV_Since(SV_Now(), since) >= SV_BEHIND_MS;
}

// The console keeps a line each time saving starts to fall behind.
void SV_TellSavingBehind(void) {
    int behind = SV_IsSavingBehind();
    if (behind && !sv.behind_told) {
        Print_Printf("%ls\n", textSavingBehind);
    }
    // Stored both ways, so once saving has caught up the next delay is printed again.
    sv.behind_told = behind;
}

// A head or a snapshot is written whole; a snapshot is well below this.
#define SNAPSHOT_BYTES_AT_MOST 4096

// An estimate of what the file still lacks: bytes sent but unacknowledged, plus a size for each
// blob on the dirty list. Snapshots are counted at their upper limit, so the sum may be too high.
int64_t SV_CountUnwrittenBytes(void) {
    if (!sv.running) {
        return 0;
    }
    int64_t bytes = SV_Sent(SV_COUNT_BYTES) - SV_Acked(SV_COUNT_BYTES);
    // The list is circular with sv.dirty_list as its sentinel, so an empty list ends the loop at
    // once.
    for (const blob_t *blob = sv.dirty_list.next; blob != &sv.dirty_list; blob = blob->next) {
        const toc_entry_t *entry = SV_IsValidId(blob->id) ? &sv.toc[blob->id] : nullptr;
        if (entry == nullptr) {
            continue;
        }
        if (entry->type == BLOB_NODE) {
            // Levels computed from their children are never written.
            bytes += entry->n_state == N_STATE_COMPUTED ? 0 : SV_NodeBytes((const sv_node_t *)blob) + 1;
        } else if (entry->type == BLOB_HEAD) {
            // The head grows with the table: 10000 entries give 480256 bytes. The cast comes first
            // so that the product is formed in 64 bits.
            bytes += (int64_t)sv.toc_count * 48 + 256;
        } else {
            bytes += SNAPSHOT_BYTES_AT_MOST;
        }
    }
    return bytes;
}


const char16_t *SV_GetDocumentPath(void) { return sv.running ? SV_DocumentPath() : u""; }


// Adds unlike quantities, bytes and counts together, so the number itself has no unit. It is
// useful for comparing two readings: a difference shows that work was done, sent or acknowledged
// in between.
int64_t SV_CountProgress(void) {
    if (!sv.running) {
        return 0;
    }
    int64_t moved = sv.work_done;
    for (int i = SV_COUNT_BYTES; i <= SV_COUNT_FSCKS; i++) {
        moved += SV_Sent(i) + SV_Acked(i);
    }
    return moved;
}

int32_t SV_GetFrameCounter(void) { return sv.frame_counter; }

void SV_TouchBlob(blob_t *blob) { blob->access_time = sv.frame_clock; }

mem_heap_t *SV_GetHeap(void) { return sv.heap; }

void SV_SetUndoLocked(int locked) { sv.undo_locked = locked != 0; }

void SV_SetSavingDisabled(int disabled) { sv.saving_disabled = disabled != 0; }

int SV_IsSavingDisabled(void) { return sv.saving_disabled; }

// Only ever lowers the slice. With a maximum of 20 the limit is 16: a slice of 18 becomes 16 and
// one of 10 stays.
void SV_LimitTimeSliceAfterBusy(void) {
    int32_t limit = sv_max_time_slice.value - 4;
    sv.time_slice = sv.time_slice < limit ? sv.time_slice : limit;
}

void SV_SetDeadlineOverride(int32_t ms) { sv.deadline_override = ms; }

void SV_EnableSessionLog(void) { sv_log_session = 1; }

int32_t SV_GetSnapshotCap(void) { return sv.snapshot_cap; }

// The cap lives in the head blob, which is only there while a document is.
void SV_SetSnapshotCap(int32_t cap) {
    sv.snapshot_cap = cap;
    if (sv.running) {
        SV_MarkDirty(&sv_head);
    }
}

// Scans the table from id 1 and leaves out snapshots marked hidden or zombie.
int32_t SV_CountVisibleSnapshots(void) {
    int32_t n = 0;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_SNAP && !(entry->snap_flags & (SNAP_HIDDEN | SNAP_ZOMBIE))) {
            n++;
        }
    }
    return n;
}

// Flags every snapshot but the current one as hidden and zombie, loaded or not, since the flags
// sit in the table entry. Their blobs are not removed here; vacuum_now asks for that work.
void SV_HideOtherSnapshots(void) {
    for (int32_t id = 1; id < sv.toc_count; id++) {
        if (sv.toc[id].type == BLOB_SNAP && id != sv.current_snapshot_id) {
            sv.toc[id].snap_flags |= SNAP_HIDDEN | SNAP_ZOMBIE;
        }
    }
    // The flags belong to the table, which is saved with the head, so the head must be marked
    // dirty for them to be stored.
    SV_MarkDirty(&sv_head);
    sv.vacuum_now = 1;
}

// True only for a document in recovery, not sheltered, whose single snapshot is both root and
// current and still carries SNAP_FIRST. A second step would give the root a next or move the
// current id, and either makes this 0.
int SV_IsUnchangedNewDocument(void) {
    if (!sv.running || !SV_InRecovery() || SV_IsSheltered() || sv.current_snapshot_id != sv.root_snapshot_id ||
        !SV_IsValidId(sv.root_snapshot_id)) {
        return 0;
    }
    const toc_entry_t *root = &sv.toc[sv.root_snapshot_id];
    return root->type == BLOB_SNAP && root->next == 0 && (root->snap_flags & SNAP_FIRST) != 0;
}
