// The document in memory is a chain of snapshots, and each snapshot is one
// step of the undo history. A change appends a snapshot that shares every
// node with its predecessor; undo and redo only move the current id.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <string.h>
#include <time.h>

#include "server/sv_grid.h"
#include "utilities/print.h"
#include "utilities/mt_variable.h"
#include "win/win_misc.h"

// The history steps the engine names itself, in the language of the run: a
// step's text is stored with the document as it was made.
const char16_t *textSnapshotNew = u"New";
const char16_t *textSnapshotImport = u"Import";
const char16_t *textSnapshotCut = u"Cut";
const char16_t *textSnapshotFill = u"Fill";
const char16_t *textSnapshotClearPixels = u"Clear pixels";
const char16_t *textSnapshotPixelTool = u"Pixel tool";
const char16_t *textSnapshotMoveTool = u"Move tool";
const char16_t *textSnapshotPaintBucket = u"Paint bucket tool";
const char16_t *textSnapshotMagicWand = u"Magic wand tool";
const char16_t *textSnapshotSelectAllLasso = u"Select all as lasso";
const char16_t *textSnapshotTransform = u"Transform";
const char16_t *textSnapshotResizeCanvas = u"Resize canvas";
const char16_t *textSnapshotValueToAlpha = u"Value to alpha";
const char16_t *textSnapshotValueToAlphaInverted = u"Value to alpha inverted";
const char16_t *textSnapshotDesaturate = u"Desaturate";
const char16_t *textSnapshotCreatePerspective = u"Create perspective";
const char16_t *textSnapshotMovePerspectivePoint = u"Move perspective point";
const char16_t *textSnapshotMoveSymmetryLine = u"Move symmetry line";
const char16_t *textSnapshotShowSymmetryLine = u"Show symmetry line";
const char16_t *textSnapshotHideSymmetryLine = u"Hide symmetry line";
const char16_t *textSnapshotJuliaSet = u"Julia set";

static toc_entry_t *SnapEntry(int32_t id) {
    if (id <= 0 || id >= sv.toc_count || sv.toc[id].type != BLOB_SNAP) {
        return nullptr;
    }
    return &sv.toc[id];
}

snapshot_t *SV_GetSnapshot(int32_t id) {
    toc_entry_t *entry = SnapEntry(id);
    return entry != nullptr ? (snapshot_t *)entry->loaded : nullptr;
}

// Chains come from documents: a walk never takes more steps than there are
// entries, so a damaged chain with a loop cannot hang the engine.
#define FOR_EACH_SNAPSHOT(id, steps) \
    for (int32_t id = sv.root_snapshot_id, steps = 0; SnapEntry(id) != nullptr && steps < sv.toc_count; \
         id = sv.toc[id].next, steps++)

static void MarkHeadDirty(void) { SV_MarkDirty(&sv_head); }

static void SetCurrent(int32_t id) {
    sv.current_snapshot_id = id;
    sv_current_snapshot = SV_GetSnapshot(id);
    if (sv_current_snapshot != nullptr) {
        sv_current_snapshot->header.access_time = sv.frame_clock;
    }
}

// One more reference on every node of a tree: the new snapshot's layer
// contains it too.
static void AddTreeReferences(int32_t root) {
    int32_t stack[SV_TREE_STACK];
    int32_t count = 0;
    stack[count++] = root;
    while (count > 0) {
        int32_t id = stack[--count];
        if (id <= 0 || id >= sv.toc_count || sv.toc[id].type != BLOB_NODE) {
            continue;
        }
        toc_entry_t *entry = &sv.toc[id];
        entry->refcount++;
        for (int i = 0; i < 4; i++) {
            if (entry->children[i] != 0 && count < SV_TREE_STACK) {
                stack[count++] = entry->children[i];
            }
        }
    }
}

int32_t SV_NewSnapshotBlob(const char16_t *text, int32_t snap_flags) {
    int64_t now = (int64_t)time(nullptr);
    snapshot_t *source = sv_current_snapshot;
    int32_t source_id = sv.current_snapshot_id;
    int32_t id = SV_AllocTocEntry();
    if (id <= 0) {
        return 0;
    }
    toc_entry_t *entry = &sv.toc[id];  // the table may have moved
    entry->type = BLOB_SNAP;
    entry->refcount = 1;
    entry->serial = sv.blob_serial++;
    entry->snap_flags = snap_flags;
    entry->next = 0;
    entry->prev = source_id;
    toc_entry_t *source_entry = SnapEntry(source_id);
    ASSERT(source_entry != nullptr && source_entry->next == 0);
    if (source_entry != nullptr) {
        source_entry->next = id;
    }

    snapshot_t *snapshot = SV_AllocSnapshot(id, source);
    int n = 0;
    for (; text != nullptr && text[n] != 0 && n < 63; n++) {
        snapshot->wtext[n] = text[n];
    }
    snapshot->wtext[n] = 0;
    snapshot->time = now;
    snapshot->workLinks.first = nullptr;
    snapshot->workLinks.last = nullptr;

    if (source != nullptr) {
        for (int i = 0; i < 256; i++) {
            const layer_t *from = source->layersById[i];
            if (from == nullptr) {
                continue;
            }
            layer_t *layer = SV_AllocLayer();
            *layer = *from;
            layer->next_free = nullptr;
            layer->snapshot = snapshot;
            layer->move_source = 0;
            memset(layer->move_bounds, 0, sizeof(layer->move_bounds));
            ASSERT(layer->root != 0);
            snapshot->layersById[i] = layer;
            AddTreeReferences(layer->root);
        }
        guide_t *last = nullptr;
        for (const guide_t *from = source->guides; from != nullptr; from = from->next) {
            guide_t *guide = SV_AllocGuide();
            guide->snapshot = snapshot;
            guide->serial = from->serial;
            guide->type = from->type;
            guide->position = from->position;
            guide->prev = last;
            if (last != nullptr) {
                last->next = guide;
            } else {
                snapshot->guides = guide;
            }
            last = guide;
        }
    }

    snapshot->viewPosition[0] = sv.view_position[0];
    snapshot->viewPosition[1] = sv.view_position[1];
    snapshot->viewLogscale = sv.view_zoom;
    snapshot->viewAngle = sv.view_angle;
    snapshot->viewFlip = sv.view_flip;
    snapshot->viewFlop = sv.view_flop;
    memset(snapshot->changeKey, 0, sizeof(snapshot->changeKey));
    snapshot->moveCount = 0;
    snapshot->moveOffset[0] = 0;
    snapshot->moveOffset[1] = 0;

    entry->loaded = &snapshot->header;
    SV_MarkDirty(&snapshot->header);
    MarkHeadDirty();
    return id;
}

snapshot_t *SV_BeginChange(const char16_t *text, const char *key, int32_t flags) {
    snapshot_t *current = sv_current_snapshot;
    toc_entry_t *entry = SnapEntry(sv.current_snapshot_id);
    if (current == nullptr || entry == nullptr || entry->loaded != &current->header) {
        ASSERT(current != nullptr && entry != nullptr && entry->loaded == &current->header);
        return nullptr;
    }
    current->header.access_time = sv.frame_clock;
    SV_NoteChangeBegun();
    if ((entry->snap_flags & SNAP_TRANSACTION) && !(flags & SV_CHANGE_TRANSACTION)) {
        SV_CommitTransaction();
    }
    if (key != nullptr && strcmp(key, current->changeKey) == 0) {
        // Consecutive changes of the same kind fold into one step.
        SV_MarkDirty(&current->header);
        return current;
    }
    if (entry->next != 0) {
        // A change after undo discards the redo branch with its work.
        SV_CancelLinksAfterCurrent();
        SV_DeleteSnapshotsAfter(entry->next);
    }
    int32_t snap_flags = 0;
    if (flags & SV_CHANGE_TRANSACTION) {
        snap_flags |= SNAP_TRANSACTION;
    }
    if ((flags & SV_CHANGE_PREVIEW) || sv.force_preview) {
        snap_flags |= SNAP_PREVIEW;
    }
    if ((flags & SV_CHANGE_HIDDEN) || sv.force_hide) {
        snap_flags |= SNAP_HIDDEN;
    }
    if ((flags & SV_CHANGE_TEMP) || sv.force_temp) {
        snap_flags |= SNAP_TEMP;
    }
    int32_t id = SV_NewSnapshotBlob(text, snap_flags);
    if (id <= 0) {
        return current;
    }
    SetCurrent(id);
    snapshot_t *snapshot = sv_current_snapshot;
    SV_MarkDirty(&snapshot->header);
    memset(snapshot->changeKey, 0, sizeof(snapshot->changeKey));
    if (key != nullptr) {
        strncpy(snapshot->changeKey, key, sizeof(snapshot->changeKey) - 1);
    }
    SV_MarkDirty(&snapshot->header);
    MarkHeadDirty();
    return snapshot;
}

// The nearest snapshot along prev (direction 0) or next (1) links that is
// neither hidden nor a zombie; 0 when there is none. A zombie is a temporary
// step whose operation has ended (the visible "Transform" step of a lifted
// selection, with the source cleared): it waits only for its deletion and is
// no state the user made.
static int32_t VisibleNeighbour(int32_t id, int direction) {
    toc_entry_t *entry = SnapEntry(id);
    for (int32_t steps = 0; entry != nullptr && steps < sv.toc_count; steps++) {
        id = direction ? entry->next : entry->prev;
        entry = SnapEntry(id);
        if (entry != nullptr && !(entry->snap_flags & (SNAP_HIDDEN | SNAP_ZOMBIE))) {
            return id;
        }
    }
    return 0;
}

static void MoveCurrent(int32_t id) {
    snapshot_t *target = SV_GetSnapshot(id);
    if (target == nullptr) {
        return;
    }
    snapshot_t *from = sv_current_snapshot;
    SV_AtlasSwitchSnapshot(target, from);
    SetCurrent(id);
    SV_FollowBackground(from, target);
    MarkHeadDirty();
}

void SV_Redo(void) {
    if (sv.undo_locked) {
        return;
    }
    ASSERT(sv.current_snapshot_id > 0 && SV_GetSnapshot(sv.current_snapshot_id) != nullptr);
    int32_t id = VisibleNeighbour(sv.current_snapshot_id, 1);
    if (id != 0) {
        MoveCurrent(id);
    }
}

void SV_Undo(void) {
    if (sv.undo_locked) {
        return;
    }
    toc_entry_t *entry = SnapEntry(sv.current_snapshot_id);
    if (entry == nullptr) {
        return;
    }
    if (entry->snap_flags & SNAP_ADJUSTING) {
        // During an adjustment the marked snapshot is the newest, so nothing
        // happens; where a resize or transform started, undo goes forward.
        SV_Redo();
        return;
    }
    int32_t id = VisibleNeighbour(sv.current_snapshot_id, 0);
    if (id != 0) {
        MoveCurrent(id);
    }
}

// Jumps straight to a step of the visible history, as repeated undo or redo
// would arrive there; refused while a tool holds the history or when the id
// names no visible step.
int SV_GoToSnapshot(int32_t id) {
    if (sv.undo_locked) {
        return 0;
    }
    toc_entry_t *entry = SnapEntry(id);
    if (entry == nullptr || (entry->snap_flags & (SNAP_HIDDEN | SNAP_ZOMBIE)) || SV_GetSnapshot(id) == nullptr) {
        return 0;
    }
    if (id != sv.current_snapshot_id) {
        MoveCurrent(id);
    }
    return 1;
}

snapshot_t *SV_GetPrevSnapshot(const snapshot_t *snapshot) {
    return snapshot != nullptr ? SV_GetSnapshot(VisibleNeighbour(snapshot->header.id, 0)) : nullptr;
}

snapshot_t *SV_GetNextSnapshot(const snapshot_t *snapshot) {
    return snapshot != nullptr ? SV_GetSnapshot(VisibleNeighbour(snapshot->header.id, 1)) : nullptr;
}

int32_t SV_ListSteps(int32_t *out, int32_t capacity) {
    int32_t count = 0;
    FOR_EACH_SNAPSHOT(id, steps) {
        if (count < capacity) {
            out[count] = id;
        }
        count++;
    }
    return count;
}

int32_t SV_GetStepFlags(int32_t id) {
    toc_entry_t *entry = SnapEntry(id);
    return entry != nullptr ? entry->snap_flags : 0;
}

static void ClearFlagOnAll(int32_t flag) {
    FOR_EACH_SNAPSHOT(id, steps) {
        if (sv.toc[id].snap_flags & flag) {
            sv.toc[id].snap_flags &= ~flag;
            MarkHeadDirty();
        }
    }
}

static void ClearChangeKeys(void) {
    FOR_EACH_SNAPSHOT(id, steps) {
        snapshot_t *snapshot = SV_GetSnapshot(id);
        if (snapshot != nullptr) {
            memset(snapshot->changeKey, 0, sizeof(snapshot->changeKey));
        }
    }
}

void SV_ZombifyTempSnapshots(void) {
    FOR_EACH_SNAPSHOT(id, steps) {
        if (sv.toc[id].snap_flags & SNAP_TEMP) {
            sv.toc[id].snap_flags = (sv.toc[id].snap_flags & ~SNAP_TEMP) | SNAP_ZOMBIE;
            MarkHeadDirty();
        }
    }
}

void SV_ClearPreviewFlags(void) { ClearFlagOnAll(SNAP_PREVIEW); }

void SV_ClearAdjustingFlags(void) { ClearFlagOnAll(SNAP_ADJUSTING); }

static int TransactionCount(void) {
    int count = 0;
    FOR_EACH_SNAPSHOT(id, steps) {
        if (sv.toc[id].snap_flags & SNAP_TRANSACTION) {
            count++;
        }
    }
    return count;
}

void SV_BeginTransaction(void) {
    if (TransactionCount() > 0) {
        SV_CommitTransaction();
    }
    if (sv_debug_transaction.value) {
        Print_Printf("BEGIN TRANSACTION\n");
    }
}

void SV_CommitTransaction(void) {
    MarkHeadDirty();
    if (sv_debug_transaction.value) {
        Print_Printf("COMMIT TRANSACTION\n");
    }
    ClearFlagOnAll(SNAP_TRANSACTION);
    SV_ZombifyTempSnapshots();
    ClearFlagOnAll(SNAP_ADJUSTING);
    ClearChangeKeys();
    ClearFlagOnAll(SNAP_PREVIEW);
}

void SV_RollbackTransaction(void) {
    if (TransactionCount() > 0) {
        if (sv_debug_transaction.value) {
            Print_Printf("ROLLBACK TRANSACTION\n");
        }
        toc_entry_t *entry = SnapEntry(sv.current_snapshot_id);
        int32_t id = sv.current_snapshot_id;
        for (int32_t steps = 0; entry != nullptr && (entry->snap_flags & SNAP_TRANSACTION) && steps < sv.toc_count;
             steps++) {
            ASSERT(SnapEntry(entry->prev) != nullptr);
            if (SnapEntry(entry->prev) == nullptr) {
                break;
            }
            id = entry->prev;
            entry = SnapEntry(id);
        }
        snapshot_t *from = sv_current_snapshot;
        SetCurrent(id);
        SV_FollowBackground(from, sv_current_snapshot);
        SV_CancelLinksAfterCurrent();
        entry = SnapEntry(id);
        if (entry != nullptr && entry->next != 0) {
            SV_DeleteSnapshotsAfter(entry->next);
        }
        entry = SnapEntry(id);
        ASSERT(entry == nullptr || entry->next == 0);
        SV_ZombifyTempSnapshots();
        ClearChangeKeys();
        SV_AtlasFlush();
    }
    ClearFlagOnAll(SNAP_PREVIEW);
    ClearFlagOnAll(SNAP_ADJUSTING);
}

int SV_DeleteSnapshot(int32_t id) {
    toc_entry_t *entry = SnapEntry(id);
    if (entry == nullptr) {
        return ERR_INVALID_BLOB_ID;
    }
    if (id == sv.current_snapshot_id) {
        ASSERT(id != sv.current_snapshot_id);
        return ERR_INVALID_BLOB_ID;
    }
    snapshot_t *snapshot = (snapshot_t *)entry->loaded;
    if (snapshot != nullptr) {
        snapshot->header.access_time = sv.frame_clock;
        // Release the layer trees in stack order, then any layer that is not
        // in the order, so that no tree keeps a reference of a dead snapshot.
        int32_t layers = snapshot->layerCount < 0 ? 0 : (snapshot->layerCount > SV_MAX_LAYERS ? SV_MAX_LAYERS : snapshot->layerCount);
        for (int32_t i = 0; i < layers; i++) {
            int32_t layer_id = snapshot->layerOrder[i];
            if (layer_id < 1 || layer_id > SV_MAX_LAYERS || snapshot->layersById[layer_id] == nullptr) {
                continue;
            }
            layer_t *layer = snapshot->layersById[layer_id];
            SV_ReleaseNodeTree(layer->root);
            SV_FreeLayerRecord(layer);
            snapshot->layersById[layer_id] = nullptr;
        }
        for (int i = 0; i < 256; i++) {
            if (snapshot->layersById[i] != nullptr) {
                SV_ReleaseNodeTree(snapshot->layersById[i]->root);
                SV_FreeLayerRecord(snapshot->layersById[i]);
                snapshot->layersById[i] = nullptr;
            }
        }
        ASSERT(snapshot->workLinks.first == nullptr);
        SH_ReleaseShape(snapshot->selection);
        snapshot->selection = nullptr;
        for (guide_t *guide = snapshot->guides; guide != nullptr;) {
            guide_t *next = guide->next;
            SV_FreeGuideRecord(guide);
            guide = next;
        }
        snapshot->guides = nullptr;
        SV_FreeSnapshotRecord(snapshot);
        entry->loaded = nullptr;
    }
    int32_t prev = entry->prev, next = entry->next;
    if (SnapEntry(prev) != nullptr) {
        sv.toc[prev].next = next;
    }
    if (SnapEntry(next) != nullptr) {
        sv.toc[next].prev = prev;
    }
    if (id == sv.root_snapshot_id) {
        ASSERT(SnapEntry(next) != nullptr);
        sv.root_snapshot_id = next;
    }
    SV_FreeBlob(id);
    MarkHeadDirty();
    return 0;
}

int SV_DeleteSnapshotsAfter(int32_t id) {
    if (SnapEntry(id) == nullptr) {
        return ERR_INVALID_BLOB_ID;
    }
    int result = 0;
    for (int32_t steps = 0; SnapEntry(id) != nullptr && steps < sv.toc_count && result == 0; steps++) {
        int32_t next = sv.toc[id].next;
        result = SV_DeleteSnapshot(id);
        id = next;
    }
    SV_SettleCancelledNodes();
    return result;
}

int SV_HasPendingWork(int32_t id) {
    for (int32_t steps = 0; SnapEntry(id) != nullptr && steps < sv.toc_count; steps++) {
        const snapshot_t *snapshot = SV_GetSnapshot(id);
        if (snapshot != nullptr && snapshot->workLinks.first != nullptr) {
            return 1;
        }
        id = sv.toc[id].prev;
    }
    return 0;
}

// Newer snapshots compute their tiles from older ones: a snapshot goes only
// when neither it, an older one nor its successor has work queued.
static int MayDelete(int32_t id) {
    const toc_entry_t *entry = &sv.toc[id];
    if ((entry->snap_flags & SNAP_TRANSACTION) || id == sv.current_snapshot_id) {
        return 0;
    }
    const toc_entry_t *next = SnapEntry(entry->next);
    if (next != nullptr && (next->snap_flags & SNAP_TRANSACTION)) {
        return 0;
    }
    if (next != nullptr && SV_HasPendingWork(entry->next)) {
        return 0;
    }
    return !SV_HasPendingWork(id);
}

int32_t SV_SnapshotLimitSetting(void) {
    if (!MT_VariableExists("last_snapshot_limit")) {
        return SV_DEFAULT_SNAPSHOT_LIMIT;
    }
    // The store holds the text as it was written; a hand-edited value is
    // brought into the range the settings page keeps, as the application
    // core does with its own copy. A cap of one would delete the step a
    // running stroke still builds on.
    return SV_ClampSnapshotLimit(MT_GetVariableInt("last_snapshot_limit"));
}

int32_t SV_ClampSnapshotLimit(int32_t limit) {
    if (limit <= 0) {
        return 0;
    }
    return limit < SV_MIN_SNAPSHOT_LIMIT ? SV_MIN_SNAPSHOT_LIMIT
           : limit > SV_MAX_SNAPSHOT_LIMIT ? SV_MAX_SNAPSHOT_LIMIT
                                           : limit;
}

void SV_AutoDeleteSnapshotLoop(void) {
    FOR_EACH_SNAPSHOT(id, steps) {
        if ((sv.toc[id].snap_flags & SNAP_ZOMBIE) && MayDelete(id)) {
            SV_DeleteSnapshot(id);
            return;
        }
    }
    if (sv.snapshot_cap == 0) {
        return;
    }
    int32_t count = 0;
    FOR_EACH_SNAPSHOT(id, steps) {
        if (!(sv.toc[id].snap_flags & (SNAP_ZOMBIE | SNAP_HIDDEN))) {
            count++;
        }
    }
    if (count <= sv.snapshot_cap) {
        return;
    }
    FOR_EACH_SNAPSHOT(id, steps) {
        if (MayDelete(id)) {
            SV_DeleteSnapshot(id);
            return;
        }
    }
}
