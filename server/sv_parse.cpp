// The engine's side of the storage replies: the blobs the link hands over,
// read as written, found damaged or left out by a move, go to their readers
// or stand in.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <string.h>

#include "utilities/im_pixel.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"

static int64_t node_checks_passed;
// Tiles found damaged on the disk when read, each standing in clear.
static int32_t damaged_tiles;
// Set once a read of a tile a move left out went out; cleared by the first
// look that finds none awaited, so that the look costs nothing the rest of
// the time.
static int lost_reads;

const char16_t *textTileDamaged = u"Part of the layer \"%ls\" in the step \"%ls\" of \"%ls\" is damaged on the disk "
                                  u"and shows as clear. The file is kept as it is: to go on with this work, save it "
                                  u"under a new name.";

int64_t SV_NodeChecksPassed(void) { return node_checks_passed; }

int32_t SV_DamagedTiles(void) { return damaged_tiles; }

void SV_ResetDamagedTiles(void) {
    damaged_tiles = 0;
    lost_reads = 0;
}

// The step and the layer a tile belongs to as the person knows them: the
// current step's layer of its id, else the first step from the oldest that
// has one (a tile only an older step shows). Null while no step has it.
static const layer_t *LayerOfTile(const toc_entry_t *entry, const snapshot_t **out_step) {
    *out_step = nullptr;
    if (entry->layer_id < 1 || entry->layer_id > SV_MAX_LAYERS) {
        return nullptr;
    }
    const snapshot_t *current = sv_current_snapshot;
    if (current == nullptr && SV_IsValidId(sv.current_snapshot_id) && sv.toc[sv.current_snapshot_id].type == BLOB_SNAP) {
        current = (const snapshot_t *)sv.toc[sv.current_snapshot_id].loaded;
    }
    if (current != nullptr && current->layersById[entry->layer_id] != nullptr) {
        *out_step = current;
        return current->layersById[entry->layer_id];
    }
    for (int32_t id = sv.root_snapshot_id, steps = 0; SV_IsValidId(id) && sv.toc[id].type == BLOB_SNAP &&
                                                      steps < sv.toc_count;
         id = sv.toc[id].next, steps++) {
        const snapshot_t *step = (const snapshot_t *)sv.toc[id].loaded;
        if (step != nullptr && step->layersById[entry->layer_id] != nullptr) {
            *out_step = step;
            return step->layersById[entry->layer_id];
        }
    }
    return nullptr;
}

// What stands in for a tile that cannot be shown as the file holds it:
// clear, so that its step still shows everything else; on the background,
// which is opaque everywhere and is saved so, the document's background
// colour (premultiplied Q14).
static void StandInColour(const toc_entry_t *entry, int16_t out[4]) {
    memset(out, 0, 4 * sizeof(out[0]));
    const snapshot_t *step;
    const layer_t *layer = LayerOfTile(entry, &step);
    if (layer != nullptr && (layer->flags & LAYER_BACKGROUND)) {
        const snapshot_t *colours = sv_current_snapshot != nullptr ? sv_current_snapshot : step;
        memcpy(out, colours->clearColor, 4 * sizeof(out[0]));
        out[3] = 16384;
    }
}

const char16_t *textBackgroundTileDamaged = u"Part of the layer \"%ls\" in the step \"%ls\" of \"%ls\" is damaged on "
                                            u"the disk and shows in the background colour. The file is kept as it is: "
                                            u"to go on with this work, save it under a new name.";

// The person is told which layer of which step, once; the console names
// every tile.
static void NameStandIn(const toc_entry_t *entry, int32_t id, const char *why) {
    damaged_tiles++;
    const snapshot_t *step;
    const layer_t *layer = LayerOfTile(entry, &step);
    int background = layer != nullptr && (layer->flags & LAYER_BACKGROUND);
    Print_Printf("A tile of \"%ls\" (blob %i) %s and shows %s\n", Str_WideFileName(SV_DocumentPath()), id, why,
                 background ? "in the background colour" : "as clear");
    if (damaged_tiles == 1) {
        SV_ShowMessage(background ? textBackgroundTileDamaged : textTileDamaged, layer != nullptr ? layer->wname : u"?",
                       step != nullptr ? step->wtext : u"?", Str_WideFileName(SV_DocumentPath()));
    }
}

// A tile found damaged in the file the document opened from keeps that
// file as it is, and the storage leaves the tile out of any copy. In a file
// the work moved to (one the storage made of what still read), the stand-in
// is written instead: that file is the work's own.
static void NameClearTile(toc_entry_t *entry, int32_t id, const char *why) {
    NameStandIn(entry, id, why);
    if (SV_WasMovedAfterChange() && SV_GetFileState() == SV_FILE_IN_PLACE) {
        SV_MarkDirty(entry->loaded);
        SV_MarkDirty(&sv_head);
        return;
    }
    SV_SendKeep(&id, 1);
    const snapshot_t *step;
    const layer_t *layer = LayerOfTile(entry, &step);
    SV_NoteDamagedPiece(id, layer != nullptr ? layer->wname : nullptr, step != nullptr ? step->wtext : nullptr,
                        layer != nullptr && (layer->flags & LAYER_BACKGROUND));
}

// The file that held the tile's only copy was another program's by then,
// or damaged; the file the work went on in is the document's own and goes
// on taking it.
static void NameLostTile(const toc_entry_t *entry, int32_t id, int to_others) {
    NameStandIn(entry, id, to_others ? "was destroyed on the disk by another program" : "is damaged on the disk");
}

// One sample at the corner over a rest of the stand-in's colour.
static void MakeStandIn(const toc_entry_t *entry, sv_node_t *node) {
    int16_t colour[4];
    StandInColour(entry, colour);
    memcpy(node->clear, colour, sizeof(node->clear));
    sv_surface_t *s = &node->surface;
    memcpy(s->pixels, colour, sizeof(colour));
    s->x0 = 0;
    s->y0 = 0;
    s->x1 = 1;
    s->y1 = 1;
}

// Set while the stand-in of a tile is read, which fits no box.
static int reading_stand_in;

static int StandInFor(int32_t id, int32_t tag, const char *why);
static void LeaveStepOut(int32_t id, const char *why);
static void AskForLostTile(toc_entry_t *entry, int32_t id);
static void SetStandInBox(toc_entry_t *entry);

int SV_ParseBlobData(int32_t id, int32_t tag, int32_t length, const void *bytes) {
    int32_t start = SV_Now();
    sv_parse_t context;
    memset(&context, 0, sizeof(context));
    context.id = id;
    context.msg = &context.data;
    context.data.data = (uint8_t *)const_cast<void *>(bytes);
    context.data.length = length;
    context.data.capacity = length;
    if (!SV_IsValidId(id)) {
        context.text = 0;
        SV_ReportCorruptBlob(&context, "Blob ID out of bounds");
        return 0;
    }
    toc_entry_t *entry = &sv.toc[id];
    if (tag == SV_CHECK_TAG) {
        // Freed or reused since the check asked for it: nothing to check.
        if (entry->type == BLOB_NODE && !SV_CheckNode(&context)) {
            return 0;
        }
        node_checks_passed++;
        return 1;
    }
    if (entry->type == BLOB_NULL) {
        return 1;  // freed after it was asked for
    }
    if (entry->type > BLOB_PIC) {
        BUG();
        return 0;
    }
    context.text = entry->type == BLOB_HEAD || entry->type == BLOB_SNAP;
    if (tag != entry->serial || entry->loaded != nullptr) {
        return 1;  // an earlier life of the id, or loaded meanwhile
    }
    int readable = 1;
    if (context.text) {
        const uint8_t *text = (const uint8_t *)bytes;
        for (int32_t i = 0; i + 1 < length && readable; i++) {
            uint8_t c = text[i];
            if (c < 32 && c != 9 && c != 10 && c != 13) {
                SV_ReportCorruptBlob(&context, "Text contains illegal character (0x%.2X)", c);
                readable = 0;
            }
        }
        if (readable && (length < 1 || text[length - 1] != 0)) {
            SV_ReportCorruptBlob(&context, "Text data is not zero-terminated");
            readable = 0;
        }
    }
    const int32_t cut_layers = sv.cut_layers;
    blob_t *object = readable ? sv_blob_readers[entry->type - 1](&context) : nullptr;
    if (object == nullptr) {
        // Read as written but making no sense: damage like bytes the disk
        // changed, met the same way. The head has nothing to stand in for
        // it: the open goes back to the save before.
        if (entry->type == BLOB_NODE && !reading_stand_in) {
            return StandInFor(id, tag, "cannot be read");
        }
        if (entry->type == BLOB_SNAP && sv.loading_steps) {
            LeaveStepOut(id, "cannot be read");
            return 1;
        }
        return 0;
    }
    entry = &sv.toc[id];  // the head's reader may have grown the table
    entry->loaded = object;
    entry->flags &= ~(TOC_LOST | TOC_LOST_TO_OTHERS);
    object->access_time = sv.frame_clock;
    SV_ClearRequested(id);
    SV_MarkClean(object);
    // A step whose references to its layers were let go is mended in memory
    // only: a file the work goes on in takes it as mended, never as it was
    // read, or that file would name what cannot be followed again.
    if (entry->type == BLOB_SNAP && sv.cut_layers > cut_layers) {
        SV_MarkDirty(object);
    }
    if (entry->type == BLOB_NODE && !reading_stand_in) {
        const sv_surface_t *s = &((const sv_node_t *)object)->surface;
        if (!SV_TileFitsBox(entry, s->x0, s->y0, s->x1, s->y1)) {
            // Drawn where the head places it, the tile would show some of
            // its samples in the wrong place or hide others: it is damaged.
            MakeStandIn(entry, (sv_node_t *)object);
            SetStandInBox(entry);
            NameClearTile(entry, id, "does not fit the bounds the file gives it");
        }
    }
    if (sv_debug_load_speed.value) {
        Print_Printf("Load blob (%i): speed: %i ms\n", id, SV_Since(SV_Now(), start));
    }
    if (sv_debug_load_latency.value) {
        Print_Printf("Load blob (%i): latency: %i ms\n", id, SV_Since(SV_Now(), SV_RequestTime(id)));
    }
    return 1;
}

// A step read at the open goes, and the steps on either side close up: each
// step holds all its layers, so the others lose nothing, and the open
// counts the tiles' references again without it.
static void LeaveStepOut(int32_t id, const char *why) {
    toc_entry_t *entry = &sv.toc[id];
    int32_t prev = entry->prev, next = entry->next;
    if (SV_IsValidId(prev) && sv.toc[prev].type == BLOB_SNAP && sv.toc[prev].next == id) {
        sv.toc[prev].next = next;
    }
    if (SV_IsValidId(next) && sv.toc[next].type == BLOB_SNAP && sv.toc[next].prev == id) {
        sv.toc[next].prev = prev;
    }
    if (sv.root_snapshot_id == id) {
        sv.root_snapshot_id = next;
    }
    if (sv.current_snapshot_id == id) {
        sv.current_snapshot_id = prev > 0 ? prev : next;
    }
    SV_FreeBlob(id);
    sv.unread_steps++;
    Print_Printf("A history step of \"%ls\" (blob %i) %s and is left out\n", Str_WideFileName(SV_DocumentPath()), id,
                 why);
}

// The box of the stand-in read into the entry: the box under which a file
// that takes it holds it, so that one the work moves to opens again with
// the tile standing in, not damaged.
static void SetStandInBox(toc_entry_t *entry) {
    const sv_surface_t *s = &((const sv_node_t *)entry->loaded)->surface;
    entry->box[0] = (uint8_t)s->x0;
    entry->box[1] = (uint8_t)s->y0;
    entry->box[2] = (uint8_t)s->x1;
    entry->box[3] = (uint8_t)s->y1;
}

// A tile stands in (one sample of the stand-in's colour over a rest of it),
// so that the step still shows everything else; nothing of the damaged bytes
// is taken.
static int StandInFor(int32_t id, int32_t tag, const char *why) {
    toc_entry_t *entry = &sv.toc[id];
    int16_t colour[4];
    StandInColour(entry, colour);
    uint8_t blank[SV_NODE_HEADER + 4];
    memset(blank, 0, sizeof(blank));
    blank[0] = 0x4E;
    blank[1] = 1;
    blank[2] = 1;
    blank[3] = 8;
    blank[4] = 4;
    blank[13] = 1;  // width
    blank[17] = 1;  // height
    for (int c = 0; c < 4; c++) {
        blank[21 + c] = Q14_TO_8[colour[c]];
        blank[SV_NODE_HEADER + c] = Q14_TO_8[colour[c]];
    }
    int lost = (entry->flags & TOC_LOST) != 0, to_others = (entry->flags & TOC_LOST_TO_OTHERS) != 0;
    reading_stand_in = 1;
    int parsed = SV_ParseBlobData(id, tag, (int32_t)sizeof(blank), blank);
    reading_stand_in = 0;
    if (!parsed) {
        return 0;
    }
    entry = &sv.toc[id];
    SetStandInBox(entry);
    if (!lost) {
        NameClearTile(entry, id, why);
        return 1;
    }
    // The file the work goes on in is sound and takes the stand-in, so
    // that it never names a blob it lacks.
    SV_MarkDirty(entry->loaded);
    SV_MarkDirty(&sv_head);
    NameLostTile(entry, id, to_others);
    return 1;
}

int SV_ParseDamagedBlob(int32_t id, int32_t tag) {
    // A file check asked for it: the check fails, as any tile it cannot
    // take fails it.
    if (!SV_IsValidId(id) || tag == SV_CHECK_TAG) {
        SV_ReportError("File is corrupt: Could not read blob %i\n", id);
        return 0;
    }
    toc_entry_t *entry = &sv.toc[id];
    if (entry->type == BLOB_NULL || tag != entry->serial || entry->loaded != nullptr) {
        return 1;  // freed, reused or loaded since it was asked for
    }
    if (entry->type == BLOB_SNAP && sv.loading_steps) {
        LeaveStepOut(id, "is damaged on the disk");
        return 1;
    }
    // The file is being left (another program wrote into it, or it is
    // damaged) and the work is on its way to a file of its own: a tile not
    // found as written there may lie elsewhere in the other program's copy,
    // maybe not yet written whole. Asked again, it is read from the file
    // the work goes on in, which took it if it was anywhere, else stands in.
    if (entry->type == BLOB_NODE && SV_WorkIsLeaving() && !(entry->flags & TOC_LOST)) {
        AskForLostTile(entry, id);
        return 1;
    }
    // The head has no stand-in: the open goes back to the save before.
    if (entry->type != BLOB_NODE) {
        SV_ReportError("File is corrupt: Could not read blob %i\n", id);
        SV_NoteDamageAtOpen();
        return 0;
    }
    return StandInFor(id, tag, "is damaged on the disk");
}

int SV_LostTilesAwaited(void) {
    for (int32_t id = 1; lost_reads && id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if ((entry->flags & TOC_LOST) && entry->type == BLOB_NODE && entry->loaded == nullptr) {
            return 1;
        }
    }
    lost_reads = 0;
    return 0;
}

static void AskForLostTile(toc_entry_t *entry, int32_t id) {
    entry->flags |= TOC_LOST;
    if (SV_GetFileState() == SV_FILE_CHANGED) {
        entry->flags |= TOC_LOST_TO_OTHERS;
    }
    lost_reads = 1;
    SV_ClearRequested(id);
    SV_SendRequest(id, SV_REQ_MISC);
}

// A tile the head lists as stored that the file lacks: damage, the tile
// lost. It is read as any tile is, so that it stands in and is named, and
// the file is kept as it is, never called whole.
int SV_ParseMissingBlob(int32_t id) {
    if (SV_IsValidId(id) && sv.toc[id].type == BLOB_NODE && sv.toc[id].loaded == nullptr && SV_MayBeRead(id)) {
        SV_SendRequest(id, SV_REQ_MISC);
    }
    return 1;
}

int SV_ParseLostBlob(int32_t id) {
    if (!SV_IsValidId(id)) {
        return 1;
    }
    toc_entry_t *entry = &sv.toc[id];
    if (entry->type == BLOB_NULL || (entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED)) {
        return 1;  // freed since, or never stored
    }
    if (entry->loaded != nullptr) {
        SV_MarkDirty(entry->loaded);
        SV_MarkDirty(&sv_head);  // a tile standing in clear since has a box of its own
        return 1;
    }
    // Only tiles leave memory; the head and the steps stay while the
    // document is open.
    if (entry->type != BLOB_NODE) {
        BUG();
        return 1;
    }
    // The id names a tile made since, whose bytes are still to be computed
    // from the steps before: what the storage could not take under it was
    // another piece's (damage in the table can name any id), and nothing of
    // this tile is lost.
    if (!SV_MayBeRead(id)) {
        return 1;
    }
    // Written since it left memory, it may have reached the new file after
    // the move: the storage answers a read of it after every write sent so
    // far, with the tile or with the damage.
    AskForLostTile(entry, id);
    return 1;
}
