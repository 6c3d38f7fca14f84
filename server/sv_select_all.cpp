// Whole-layer work driven by the engine's frames: magic wand and bucket fill
// floods, selection combination and the tool input they read.
#include "server/sv_select_all.h"

#include <math.h>
#include <string.h>

#include "brush/sh_flood.h"
#include "brush/sh_span.h"
#include "server/sv_composite_point.h"
#include "server/sv_display.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

// Finds areas of a layered drawing and turns them into selections or fills, a slice per call so
// that a frame can go on. A begin call checks the click, sets the bounds and leaves a flood in
// sv_flood_job; SV_FloodLoop then feeds it composited tiles until it runs out, leaks or grows too
// big, and hands the shape to the wand or bucket finish. SV_SelectLoop works alike on
// sv_select_work, scanning stored tiles for the outermost painted pixels. Both loops return early
// on a deadline or a tile not at hand and pick up from the shared state at the next call. The
// remaining functions fill a layer inside its snapshot's selection or query and change the current
// snapshot directly.
sv_flood_job_t sv_flood_job;
sv_select_work_t sv_select_work;
// The fill opacity starts at 1, so a fill made before the application core has written any input
// is opaque, not invisible.
sv_tool_input_t sv_tool_input = {{0, 0}, {0, 0}, 0, 0, 0, 1.0f};

const char16_t *textFoundLeak = u"Found a leak. Please choose an enclosed area or lower threshold";
const char16_t *textWandAreaTooBig = u"Area too big for magic wand tool";
const char16_t *textWandEmptyArea = u"You can't magic wand an empty area";
const char16_t *textWandAlphaBackgroundVisible =
    u"You can't use magic wand with only alpha when background layer is visible";
const char16_t *textWandAlphaBackgroundSelected =
    u"You can't use magic wand with only alpha when background layer is selected";
const char16_t *textBucketAreaTooBig = u"Area too big for paint bucket tool";
const char16_t *textBucketEmptyArea = u"You can't paint bucket an empty area";
const char16_t *textBucketAlphaBackgroundVisible =
    u"You can't use paint bucket with only alpha when background layer is visible";
const char16_t *textBucketAlphaBackgroundSelected =
    u"You can't use paint bucket with only alpha when background layer is selected";

// The texts of one flood tool, through their variables: the language table
// fills them at start, after these tables are built.
struct flood_texts_t {
    const char16_t *const *too_big;
    const char16_t *const *empty;
    const char16_t *const *alpha_visible;
    const char16_t *const *alpha_selected;
};

static const flood_texts_t wand_texts = {
    &textWandAreaTooBig,
    &textWandEmptyArea,
    &textWandAlphaBackgroundVisible,
    &textWandAlphaBackgroundSelected,
};

static const flood_texts_t bucket_texts = {
    &textBucketAreaTooBig,
    &textBucketEmptyArea,
    &textBucketAlphaBackgroundVisible,
    &textBucketAlphaBackgroundSelected,
};

static void Show(const char16_t *text) {
    if (sv_show_message != nullptr) {
        sv_show_message(text);
    }
}

// Unlike Show, this accepts a null text: sv_flood_job.too_big is null until a first flood has been
// started through BeginFlood.
static void Dismiss(const char16_t *text) {
    if (sv_dismiss_message != nullptr && text != nullptr) {
        sv_dismiss_message(text);
    }
}

// Turns 0..1 into fixed point where 16384 is one: 0.5 gives 8192, and 1.2 gives 19661, cut to
// 16384. The upper limit matters to SV_FillLayerColor, whose premultiplied colours must not exceed
// their alpha.
static inline int32_t ClampQ14(float value) {
    int32_t q = (int32_t)lrintf(value * 16384.0f);
    return q < 0 ? 0 : (q > 0x4000 ? 0x4000 : q);
}

// Layer ids run from 1 to SV_MAX_LAYERS. An id outside that range or an empty slot gives null,
// which callers have to skip; the index itself is not checked and must be below layerCount.
static layer_t *LayerAt(const snapshot_t *snapshot, int32_t index) {
    int32_t id = snapshot->layerOrder[index];
    return id > 0 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
}

static void Stamp(snapshot_t *snapshot) {
    if (snapshot != nullptr) {
        snapshot->header.access_time = sv.frame_clock;
    }
}

// ---- fill -------------------------------------------------------------------

void SV_FillLayerColor(layer_t *layer) {
    // The fill is shaped by the selection of the layer's own snapshot, not of the current one.
    // FinishBucket relies on this when it puts the flooded area into a temporary snapshot first.
    // Without a selection nothing is filled.
    snapshot_t *snapshot = layer != nullptr ? layer->snapshot : nullptr;
    if (snapshot == nullptr || snapshot->selection == nullptr) {
        return;
    }
    // An inverted selection reaches to infinity; only a frame bounds it.
    if ((snapshot->selectionFlags & 1) && !snapshot->frameSet) {
        return;
    }
    float rgb[3];
    Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
    int32_t r = ClampQ14(rgb[0]), g = ClampQ14(rgb[1]), b = ClampQ14(rgb[2]);
    int32_t a = ClampQ14(sv_tool_input.fill_opacity);
    int32_t flags = SV_LINK_NO_INVERTED_SELECTION;
    // The alpha lock is passed on twice: here as a flag of the link, and below as BLEND_KEEP_ALPHA
    // for the row kernel. A change to one has to keep the other in step.
    if (layer->flags & LAYER_ALPHA_LOCK) {
        flags |= SV_LINK_NO_GROW;
    }
    sv_link_t *link = SV_CreateLink(layer, 0, flags);
    if (link == nullptr) {
        return;
    }
    // The parameter block belongs to the link, which frees it with itself.
    size_t size = 128 * sizeof(im_q14_t) + sizeof(int32_t);
    uint8_t *block = (uint8_t *)Mem_Alloc((int64_t)size);
    im_q14_t *row = (im_q14_t *)block;
    for (int i = 0; i < 128; i++) {
        // Colours are premultiplied by the opacity: full red at half opacity is (16384 * 8192) >>
        // 14 = 8192, equal to its alpha. The largest product is 2 to the 28th, well inside 32
        // bits.
        row[i].r = (int16_t)((r * a) >> 14);
        row[i].g = (int16_t)((g * a) >> 14);
        row[i].b = (int16_t)((b * a) >> 14);
        row[i].a = (int16_t)a;
    }
    int32_t row_flags = (layer->flags & LAYER_ALPHA_LOCK) ? BLEND_KEEP_ALPHA : 0;
    memcpy(block + 128 * sizeof(im_q14_t), &row_flags, sizeof(row_flags));
    link->parameters = block;
    link->row_kernel = SV_KernelBlendRow;
    link->name = "fill";
    SV_QueueLink(link);
}

// ---- selected-layer queries ---------------------------------------------------

int32_t SV_CountSelectedLayers(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    int32_t count = 0;
    for (int32_t i = 0; snapshot != nullptr && i < snapshot->layerCount; i++) {
        layer_t *layer = LayerAt(snapshot, i);
        count += layer != nullptr && (layer->flags & LAYER_SELECTED) ? 1 : 0;
    }
    return count;
}

// Folds the flags of the selected layers: operation 1 is OR, 2 is XOR, 3 is AND. Flags 5 and 6
// give 7, 3 and 4. With three or more layers, XOR leaves the bits set in an odd number of them. No
// selected layer gives 0, as does an operation out of range.
int32_t SV_SelectedLayerFlags(int32_t operation) {
    if (operation < 1 || operation > 3) {
        BUG();
        return 0;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    int32_t flags = 0;
    int any = 0;
    for (int32_t i = 0; snapshot != nullptr && i < snapshot->layerCount; i++) {
        layer_t *layer = LayerAt(snapshot, i);
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        // The first selected layer seeds the result; starting from 0 instead would make the AND
        // come out as 0 whatever the layers hold.
        if (!any) {
            flags = layer->flags;
            any = 1;
        } else if (operation == 1) {
            flags |= layer->flags;
        } else if (operation == 2) {
            flags ^= layer->flags;
        } else {
            flags &= layer->flags;
        }
    }
    return flags;
}

// A table-driven CRC-64, low bit first, over the ids of the selected layers in layer order, so a
// reordering changes the value as well. It starts from all ones and has no final inversion: with
// nothing to hash the result is all ones, not 0.
uint64_t SV_SelectedLayersHash(void) {
    static uint64_t table[256];
    // Entry 1 doubles as the mark that the table is built, since it is non-zero once computed.
    // Entry 0 could not serve, being 0 in a finished table too.
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint64_t c = i;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) ? (c >> 1) ^ 0x95AC9329AC4BC9B5ull : c >> 1;
            }
            table[i] = c;
        }
    }
    uint64_t crc = ~0ull;
    snapshot_t *snapshot = sv_current_snapshot;
    for (int32_t i = 0; snapshot != nullptr && i < snapshot->layerCount; i++) {
        layer_t *layer = LayerAt(snapshot, i);
        // Layers whose group is not their own id stay out, so selecting or deselecting one of
        // those leaves the hash unchanged.
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED) || layer->group != layer->id) {
            continue;
        }
        uint32_t id = (uint32_t)layer->id;
        for (int k = 0; k < 4; k++) {
            crc = table[(crc ^ (id >> (8 * k))) & 0xFF] ^ (crc >> 8);
        }
    }
    return crc;
}

// ---- selection settings --------------------------------------------------------

void SV_ClearSelection(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return;
    }
    // Works on the current snapshot in place, without beginning a new step. The inversion bit,
    // spread and blur are reset along with the shape so that they do not carry over to the next
    // selection; the other flag bits are kept.
    SH_ReleaseShape(snapshot->selection);
    snapshot->selection = nullptr;
    snapshot->selectionFlags &= ~1;
    snapshot->selectSpread = 0;
    snapshot->selectBlur = 0;
}

void SV_SetSelectionFeather(int32_t value) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return;
    }
    // The stored blur is twice the given value, held within 0..SH_MAX_FEATHER. Doubling in 64 bits
    // keeps a large value from wrapping: 2000000000 becomes 4000000000 and is clamped, where 32
    // bits would overflow.
    int64_t blur = 2 * (int64_t)value;
    snapshot->selectBlur = (int32_t)(blur < 0 ? 0 : (blur > SH_MAX_FEATHER ? SH_MAX_FEATHER : blur));
}

// ---- flood job ------------------------------------------------------------------

static void EndFloodJob(void) {
    if (sv_flood_job.flood != nullptr && sh_current_flood == sv_flood_job.flood) {
        SH_FreeFlood();
    }
    sv_flood_job.flood = nullptr;
    sh_current_flood = nullptr;
    sv_flood_job.kind = SV_FLOOD_NONE;
    sv_flood_job.steps = 0;
}

// Sets a flood up without running it. The early returns all leave the job at SV_FLOOD_NONE,
// because the old job is ended first and the fields are filled only after the click has passed
// every check.
static void BeginFlood(int32_t kind, int32_t layer_mode, int32_t channel_mode, int32_t tolerance) {
    const flood_texts_t *texts = kind == SV_FLOOD_WAND ? &wand_texts : &bucket_texts;
    FrameLog_IgnoreFrame();
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return;
    }
    Stamp(snapshot);
    Dismiss(*texts->too_big);
    Dismiss(*texts->empty);
    Dismiss(*texts->alpha_visible);
    Dismiss(*texts->alpha_selected);
    // A new click replaces any flood still running, also when it is refused.
    EndFloodJob();

    // The alpha-only mode is refused when the background layer takes part in the composite to be
    // flooded: visible for SV_COMPOSITE, selected for SV_COMPOSITE_SELECTED.
    if (channel_mode == 2) {
        layer_t *background = SV_GetBackgroundLayer(snapshot);
        if (layer_mode == SV_COMPOSITE && background != nullptr && (background->flags & LAYER_VISIBLE)) {
            Show(*texts->alpha_visible);
            return;
        }
        if (layer_mode == SV_COMPOSITE_SELECTED && background != nullptr && (background->flags & LAYER_SELECTED)) {
            Show(*texts->alpha_selected);
            return;
        }
    }

    int32_t mins[2], maxs[2];
    int32_t bounded = 1;
    // A frame overrides both content and selection as the limit. The bounded value handed to
    // SH_CreateFlood stays 1 when a frame or the bucket's selection contributes the limits, and
    // drops to 0 when they come from the content alone.
    if (snapshot->frameSet) {
        mins[0] = snapshot->frameMins[0], mins[1] = snapshot->frameMins[1];
        maxs[0] = snapshot->frameMaxs[0], maxs[1] = snapshot->frameMaxs[1];
    } else {
        int32_t mask = layer_mode == SV_COMPOSITE ? LAYER_VISIBLE : LAYER_SELECTED;
        int content = SV_GetContentBounds(snapshot, mins, maxs, mask, 0);
        // An inverted selection does not count here, as it has no finite box to flood in.
        int has_selection = snapshot->selection != nullptr && !(snapshot->selectionFlags & 1);
        if (content) {
            // Adds a rim of one pixel beyond the content: (10, 20)-(50, 60) becomes (9, 19)-(51,
            // 61).
            mins[0]--, mins[1]--, maxs[0]++, maxs[1]++;
        }
        // The wand needs content to work on. The bucket can also fill an empty layer, provided a
        // finite selection encloses the area.
        if (kind == SV_FLOOD_WAND || !has_selection) {
            if (!content) {
                Show(*texts->empty);
                return;
            }
            bounded = 0;
        } else {
            int32_t box[4];
            SH_GetLevelBounds(snapshot->selection, 2, box);
            if (!content) {
                mins[0] = box[0], mins[1] = box[1], maxs[0] = box[2], maxs[1] = box[3];
            } else {
                // The union of content and selection box: (9, 19)-(51, 61) with (40, 0)-(90, 30)
                // gives (9, 0)-(90, 61). The exact limit to the selection is applied later, in
                // FinishBucket.
                mins[0] = mins[0] < box[0] ? mins[0] : box[0];
                mins[1] = mins[1] < box[1] ? mins[1] : box[1];
                maxs[0] = maxs[0] > box[2] ? maxs[0] : box[2];
                maxs[1] = maxs[1] > box[3] ? maxs[1] : box[3];
            }
        }
    }

    const float *click = kind == SV_FLOOD_WAND ? sv_tool_input.wand_click : sv_tool_input.bucket_click;
    uint64_t packed = SV_SamplePoint(layer_mode, click[0], click[1]);
    int16_t seed[4];
    for (int c = 0; c < 4; c++) {
        // The sample carries four 16-bit channels with channel 0 in the lowest bits:
        // 0x4000000000002000 unpacks to 8192, 0, 0, 16384.
        seed[c] = (int16_t)(uint16_t)(packed >> (16 * c));
    }
    flood_t *flood = SH_CreateFlood(mins[0], mins[1], maxs[0], maxs[1], seed, channel_mode, tolerance, bounded);
    sh_current_flood = flood;
    // The click is floored before the cast, because a cast alone rounds towards zero: -0.5 belongs
    // to pixel -1, not to pixel 0.
    if (!SH_FloodTest(flood, (int32_t)floorf(click[0]), (int32_t)floorf(click[1]))) {
        Show(textFoundLeak);
        SH_FreeFlood();
        return;
    }
    // The settings are copied at the click, so changing them while the flood runs over several
    // frames does not alter its outcome. Fields of the other tool are zeroed, not left from an
    // earlier job.
    sv_flood_job.kind = kind;
    sv_flood_job.flood = flood;
    sv_flood_job.layer_mode = layer_mode;
    sv_flood_job.too_big = *texts->too_big;
    sv_flood_job.steps = 0;
    sv_flood_job.combine = kind == SV_FLOOD_WAND ? sv_tool_input.combine : 0;
    sv_flood_job.spread = kind == SV_FLOOD_BUCKET ? sv_tool_input.bucket_spread : 0;
    sv_flood_job.blur = kind == SV_FLOOD_BUCKET ? sv_tool_input.bucket_blur : 0;
}

void SV_BeginMagicWand(int32_t layer_mode, int32_t channel_mode, int32_t tolerance) {
    BeginFlood(SV_FLOOD_WAND, layer_mode, channel_mode, tolerance);
}

void SV_BeginPaintBucket(int32_t layer_mode, int32_t channel_mode, int32_t tolerance) {
    BeginFlood(SV_FLOOD_BUCKET, layer_mode, channel_mode, tolerance);
}

int32_t SV_GetFloodKind(void) { return sv_flood_job.kind; }

void SV_CancelFlood(void) { EndFloodJob(); }

// The new selection of a combination, consuming both inputs' references.
static shape_t *Combine(shape_t *a, shape_t *b, int32_t op) {
    // Both shapes must exist. Only level 0 is combined, and SH_FinishShape makes the result usable
    // as a selection. The order counts for SH_SUBTRACT: callers pass the shape to keep from first
    // and the one to take away second.
    shape_t *result = SH_FinishShape(SH_CombineLevels(a->levels[0], b->levels[0], op));
    SH_ReleaseShape(a);
    SH_ReleaseShape(b);
    return result;
}

// Takes over the caller's reference to the area on every path: released if no step can begin,
// consumed by the combination, or kept as the new selection.
static void FinishWandOrLasso(shape_t *area) {
    snapshot_t *snapshot =
        SV_BeginChange(sv_flood_job.kind == SV_FLOOD_WAND ? textSnapshotMagicWand : textSnapshotSelectAllLasso, nullptr, 0);
    if (snapshot == nullptr) {
        SH_ReleaseShape(area);
        return;
    }
    shape_t *old = snapshot->selection;
    // Without an old selection there is nothing to combine with, so the area becomes the selection
    // whatever the combination says.
    if (sv_flood_job.combine != 0 && old != nullptr) {
        snapshot->selection = Combine(old, area, sv_flood_job.combine);
    } else {
        SH_ReleaseShape(old);
        snapshot->selection = area;
        snapshot->selectionFlags &= ~1;
    }
}

// Fills by way of a temporary snapshot whose selection is the flooded area limited to the user's
// selection. Once the fill is queued, a visible step is begun and gets the user's own selection
// back, so the bucket leaves the selection as it was.
static void FinishBucket(shape_t *area) {
    snapshot_t *temp = SV_BeginChange(u"Temp snapshot", nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN);
    if (temp == nullptr) {
        SH_ReleaseShape(area);
        return;
    }
    // The user's selection: its reference moves from the temporary snapshot
    // to the visible step below.
    shape_t *old = temp->selection;
    int32_t old_flags = temp->selectionFlags, old_spread = temp->selectSpread, old_blur = temp->selectBlur;
    if (old == nullptr) {
        temp->selection = area;
    } else {
        // One reference for the combination to consume; the temporary
        // snapshot's own stays in hand.
        SH_RetainShape(old);
        // An inverted selection covers everything outside its shape, so limiting the area to it
        // means taking that shape away. Either way the result is an ordinary finite shape, which
        // is why the inversion bit is cleared next; SV_FillLayerColor would otherwise refuse it
        // when no frame is set.
        temp->selection = (old_flags & 1) ? Combine(area, old, SH_SUBTRACT) : Combine(old, area, SH_INTERSECT);
    }
    temp->selectionFlags &= ~1;
    // The bucket's own spread and blur apply to this fill alone; the user's values are put back on
    // the visible step.
    temp->selectSpread = sv_flood_job.spread;
    temp->selectBlur = sv_flood_job.blur;
    Color_HistoryPush();
    layer_t *layer = SV_GetLastSelectedLayer(temp);
    if (layer != nullptr) {
        SV_FillLayerColor(layer);
    }
    snapshot_t *step = SV_BeginChange(textSnapshotPaintBucket, nullptr, 0);
    if (step != nullptr) {
        // Whatever selection the new step came with is released before the saved reference takes
        // its place. Of the flags, only the inversion bit is restored from the saved ones.
        SH_ReleaseShape(step->selection);
        step->selection = old;
        step->selectSpread = old_spread;
        step->selectBlur = old_blur;
        step->selectionFlags = (step->selectionFlags & ~1) | (old_flags & 1);
    } else {
        SH_ReleaseShape(old);
    }
    // Comes last, when the visible step has been begun and nothing here uses the temporary
    // snapshot any more; it runs as well when that step could not be made.
    SV_ZombifyTempSnapshots();
}

void SV_FloodLoop(uint32_t deadline) {
    if (sv_flood_job.kind == SV_FLOOD_NONE || !sv.running || SV_GetStatus(nullptr) <= 1) {
        return;
    }
    // A panel that closed the flood freed it already.
    if (sh_current_flood != sv_flood_job.flood) {
        // Forgotten before the job ends, so that EndFloodJob does not free it a second time.
        sv_flood_job.flood = nullptr;
        EndFloodJob();
        return;
    }
    Dismiss(textFoundLeak);
    Dismiss(sv_flood_job.too_big);
    snapshot_t *snapshot = sv_current_snapshot;
    Stamp(snapshot);
    flood_t *flood = sv_flood_job.flood;
    int32_t tx, ty;
    while (flood != nullptr && SH_FloodNextTile(flood, &tx, &ty)) {
        // Leaving here, or below for a tile that cannot be composed yet, keeps the job and its
        // flood, so a later call carries on.
        if (SV_DeadlineReached((int32_t)deadline)) {
            return;
        }
        sv_surface_t out;
        sv_surface_t *view =
            SV_CompositeTile(&out, snapshot, sv_flood_job.layer_mode, SV_KeyFromPoint(tx, ty), SV_MAX_DEPTH, nullptr, nullptr,
                             SV_COMPOSE_REQUEST);
        if (view == nullptr) {
            return;
        }
        // Recognises the two shared one-colour tiles by their pixel pointer, without reading
        // pixels. These go through SH_FloodTileWhole; a tile with pixels of its own takes the
        // point path even if it happens to be uniform.
        int whole = (sv_empty_view != nullptr && view->pixels == sv_empty_view->pixels) ||
                    (sv_background_view != nullptr && view->pixels == sv_background_view->pixels);
        int result = whole ? SH_FloodTileWhole(tx, ty, view->pixels) : SH_FloodTilePoints(tx, ty, view->pixels);
        if (!result) {
            Show(textFoundLeak);
            EndFloodJob();
            return;
        }
        // The limit allows 8001 tiles; the 8002nd makes steps exceed it and ends the job.
        if (++sv_flood_job.steps > SV_FLOOD_MAX_STEPS) {
            Show(sv_flood_job.too_big);
            EndFloodJob();
            return;
        }
    }
    FrameLog_IgnoreFrame();
    shape_t *area;
    if (sv_flood_job.kind == SV_FLOOD_LASSO) {
        // For this kind the flood has filled the part to leave out, so the area is the flood's
        // rectangle minus the filled shape. If nothing was filled, the whole rectangle remains.
        // The shape and the bounds are taken from the live flood and must be read before
        // EndFloodJob frees it.
        shape_t *filled = SH_ShapeFromFlood();
        shape_t *rect = SH_RectShape(flood->x0, flood->y0, flood->x1, flood->y1);
        area = filled != nullptr && rect != nullptr ? Combine(rect, filled, SH_SUBTRACT) : rect;
    } else {
        area = SH_ShapeFromFlood();
    }
    int32_t kind = sv_flood_job.kind;
    EndFloodJob();
    if (area == nullptr) {
        return;
    }
    sv_flood_job.kind = kind;  // the finishing steps read the job
    if (kind == SV_FLOOD_BUCKET) {
        FinishBucket(area);
    } else {
        FinishWandOrLasso(area);
    }
    sv_flood_job.kind = SV_FLOOD_NONE;
}

// ---- select all as rectangle ----------------------------------------------------

int32_t SV_GetSelectWorkMode(void) { return sv_select_work.mode; }

// The node of a layer at depth 15 that holds the tile at (x, y), or 0.
static int32_t TileNode(const layer_t *layer, int32_t x, int32_t y) {
    // Walks the quadtree in the table of contents, so no node needs to be loaded. Two bits of the
    // key choose the child at each depth, lowest first: a key ending in binary 0110 takes child 2,
    // then child 1. A 0 on the way means that nothing is stored there.
    int32_t key = SV_KeyFromPoint(x, y);
    int32_t id = layer->root;
    for (int32_t depth = 0; depth < SV_MAX_DEPTH && id != 0; depth++) {
        if (!SV_IsValidId(id) || sv.toc[id].type != BLOB_NODE) {
            return 0;
        }
        id = sv.toc[id].children[(key >> (2 * depth)) & 3];
    }
    return id;
}

// The pixel of a loaded node's view at tile coordinates (x, y) differs from
// the node's clear colour.
sv_node_t *SV_GetNodeForScan(int32_t id) {
    if (!SV_IsValidId(id) || sv.toc[id].type != BLOB_NODE) {
        return nullptr;
    }
    blob_t *loaded = sv.toc[id].loaded;
    if (loaded != nullptr) {
        // A hit counts as a use in the current frame.
        loaded->access_time = sv.frame_clock;
        return (sv_node_t *)loaded;
    }
    // The scan waits for this node alone: its request goes out now, not
    // with the frame's flush. Only a stored node can be read; any other is
    // still being made.
    if (sv.toc[id].n_state == N_STATE_STORED) {
        SV_SendRequest(id, SV_REQ_CALC);
        SV_FlushPacket();
    }
    return nullptr;
}

// Compares all four 16-bit channels at once with the node's clear colour. Pitch and stride count
// 16-bit units, not bytes, and (x, y) must lie inside the node's box.
static int Counts(const sv_node_t *node, int32_t x, int32_t y) {
    const int16_t *p = node->surface.pixels + y * node->surface.pitch + x * node->surface.stride;
    return memcmp(p, node->clear, 8) != 0;
}

// Scans one tile of the pass; 1 done (result updated when found), 0 wait.
static int ScanTile(const layer_t *layer, int32_t pass, int32_t x, int32_t y, uint32_t deadline) {
    int32_t id = TileNode(layer, x, y);
    // A tile without a node holds nothing to find, so it is done at once, even past the deadline.
    if (id == 0) {
        return 1;
    }
    if (SV_DeadlineReached((int32_t)deadline)) {
        return 0;
    }
    sv_node_t *node = SV_GetNodeForScan(id);
    if (node == nullptr) {
        return 0;
    }
    // Only the touched box of the node is scanned, cut to the tile's 128 pixels.
    int32_t bx0 = sv.toc[id].box[0], by0 = sv.toc[id].box[1];
    int32_t bx1 = sv.toc[id].box[2] < 128 ? sv.toc[id].box[2] : 128;
    int32_t by1 = sv.toc[id].box[3] < 128 ? sv.toc[id].box[3] : 128;
    sv_select_work_t *w = &sv_select_work;
    int vertical = pass == 1 || pass == 4;  // scans rows of pixels
    int forward = pass == 1 || pass == 2;
    int32_t outer0 = vertical ? by0 : bx0, outer1 = vertical ? by1 : bx1;
    int32_t inner0 = vertical ? bx0 : by0, inner1 = vertical ? bx1 : by1;
    // Lines are walked inward from the side the pass looks for, so the first differing pixel
    // settles this tile. Passes 1 to 4 find the top, left, right and bottom edge. In pass 4, a
    // tile at y 256 whose lowest painted row is 100 gives 356.
    for (int32_t i = 0; i < outer1 - outer0; i++) {
        int32_t o = forward ? outer0 + i : outer1 - 1 - i;
        for (int32_t n = inner0; n < inner1; n++) {
            if (!(vertical ? Counts(node, n, o) : Counts(node, o, n))) {
                continue;
            }
            w->found[pass - 1] = 1;
            int32_t at = (vertical ? y : x) + o;
            switch (pass) {
            case 1:
                // Merged with the value so far, not assigned, because other tiles on the same line
                // and other layers contribute to the same edge.
                w->result_mins[1] = at < w->result_mins[1] ? at : w->result_mins[1];
                break;
            case 2:
                w->result_mins[0] = at < w->result_mins[0] ? at : w->result_mins[0];
                break;
            case 3:
                w->result_maxs[0] = at > w->result_maxs[0] ? at : w->result_maxs[0];
                break;
            default:
                w->result_maxs[1] = at > w->result_maxs[1] ? at : w->result_maxs[1];
                break;
            }
            return 1;
        }
    }
    return 1;
}

void SV_SelectLoop(uint32_t deadline) {
    sv_select_work_t *w = &sv_select_work;
    if (w->mode == 0 || !sv.running || SV_GetStatus(nullptr) <= 1) {
        return;
    }
    ASSERT(w->index < w->count);
    snapshot_t *snapshot = sv_current_snapshot;
    if (!w->started) {
        // The application core fills the list, the result and the mode; the
        // cursor starts at the first entry.
        w->started = 1;
        memset(w->found, 0, sizeof(w->found));
        if (w->count > 0) {
            w->cursor[0] = w->entries[0].mins[0];
            w->cursor[1] = w->entries[0].mins[1];
        }
    }
    while (w->index < w->count) {
        sv_select_entry_t *e = &w->entries[w->index];
        layer_t *layer = e->layer_id > 0 && e->layer_id <= SV_MAX_LAYERS ? snapshot->layersById[e->layer_id] : nullptr;
        // Takes the layer through its four passes; mode ends at 5. An entry whose layer no longer
        // exists skips the loop and adds nothing.
        while (layer != nullptr && w->mode >= 1 && w->mode <= 4) {
            int32_t pass = w->mode;
            int vertical = pass == 1 || pass == 4;
            int forward = pass == 1 || pass == 2;
            // Tiles: outer lines (tile rows for passes 1 and 4, columns for
            // 2 and 3) in the pass's direction, each walked across.
            int32_t *outer = vertical ? &w->cursor[1] : &w->cursor[0];
            int32_t *inner = vertical ? &w->cursor[0] : &w->cursor[1];
            int32_t outer_min = vertical ? e->mins[1] : e->mins[0], outer_max = vertical ? e->maxs[1] : e->maxs[0];
            int32_t inner_min = vertical ? e->mins[0] : e->mins[1], inner_max = vertical ? e->maxs[0] : e->maxs[1];
            int line_done = 0;
            if (*outer < outer_min || *outer >= outer_max) {
                line_done = 1;  // every line visited
            } else if (*inner >= inner_max) {
                // The end of a line: the pass ends when it found something.
                if (w->found[pass - 1]) {
                    line_done = 1;
                } else {
                    *outer += forward ? 128 : -128;
                    *inner = inner_min;
                    continue;
                }
            } else {
                // On a wait the cursor still points at this tile, so the next call scans it again.
                if (!ScanTile(layer, pass, w->cursor[0], w->cursor[1], deadline)) {
                    return;
                }
                *inner += 128;
                continue;
            }
            if (line_done) {
                w->mode++;
                int32_t next = w->mode;
                if (next <= 4) {
                    int next_vertical = next == 1 || next == 4;
                    int next_forward = next == 1 || next == 2;
                    // Passes 2 to 4 get their start here. A backward pass begins at the last tile
                    // inside the exclusive maximum: with a maximum of 384 that is 256.
                    int32_t start_outer = next_forward ? (next_vertical ? e->mins[1] : e->mins[0])
                                                       : (next_vertical ? e->maxs[1] : e->maxs[0]) - 128;
                    int32_t start_inner = next_vertical ? e->mins[0] : e->mins[1];
                    w->cursor[next_vertical ? 1 : 0] = start_outer;
                    w->cursor[next_vertical ? 0 : 1] = start_inner;
                }
            }
        }
        ASSERT(layer == nullptr || w->mode == 5);
        w->index++;
        // The finds are per layer, while the result is kept, so the final rectangle spans all the
        // listed layers.
        memset(w->found, 0, sizeof(w->found));
        if (w->index < w->count) {
            w->mode = 1;
            w->cursor[0] = w->entries[w->index].mins[0];
            w->cursor[1] = w->entries[w->index].mins[1];
        }
    }
    // The index is left at count, so whoever starts the next run has to set it back or the ASSERT
    // at the top fails.
    w->mode = 0;
    w->started = 0;
    // When no pixel was found, the result still holds its starting values. Those must have the
    // minimum above the maximum for the present selection to be left alone.
    if (w->result_maxs[1] >= w->result_mins[1] && w->result_maxs[0] >= w->result_mins[0]) {
        SH_ReleaseShape(snapshot->selection);
        // Shapes are built at four units per pixel, and the inclusive maximum becomes exclusive:
        // pixels 10 to 19 turn into 40..80, ten pixels wide.
        int32_t x0 = w->result_mins[0] * 4, y0 = w->result_mins[1] * 4;
        int32_t x1 = (w->result_maxs[0] + 1) * 4, y1 = (w->result_maxs[1] + 1) * 4;
        shape_level_t *level = SH_CreateLevel(x0, y0, x1, y1);
        SH_AddRectRows(level, x0, y0, x1, y1);
        snapshot->selection = SH_FinishShape(level);
    }
}
