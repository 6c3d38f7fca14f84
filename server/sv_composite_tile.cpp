// Compositing of the layers of a snapshot into one tile. Layer pixels are
// never changed: a source that must change (a live stroke on it, an
// extension of its box, being a merge destination) is first copied into a
// scratch tile. Scratch tiles are recycled per call and never freed, so a
// steady display allocates nothing.
#include "server/sv_database.h"
#include "server/sv_display.h"
#include "server/sv_select_all.h"

#include <string.h>

#include "utilities/blend.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

// Builds one tile from a snapshot's layers: SV_CompositeTile gathers a source per contributing
// layer, topmost first, blends live strokes into them, then merges neighbours until one source is
// left. Sources start as views of pixels owned by nodes or shared tiles, and
// SV_CompositeMakeWritable swaps in a scratch copy before anything is written. Scratch tiles move
// from the free list to the used list and return at the start of the next SV_CompositeTile call,
// so a returned view is valid only until then. The lists and the source array are static and have
// no lock of their own, so calls must not overlap.
#define SINGLE_LAYER_LAST (SV_COMPOSITE_LAYER + 256)
#define SINGLE_GROUP_LAST (SV_COMPOSITE_GROUP + 256)

// The shared whole tiles of one colour that SV_Init makes: transparent, and
// the background (refilled with the current clear colour on use). The flood
// knows a tile of one colour by these pixels.
sv_surface_t *sv_empty_view = &sv.scratch[1];
sv_surface_t *sv_background_view = &sv.scratch[0];

// Both lists are chained through next_free, and a tile is on one of them at a time. Being on the
// used list is what marks pixels as writable.
static sv_tile_t *scratch_free;
static sv_tile_t *scratch_used;
// Index 0 is the topmost source. SV_CompositeTile clamps the layer count to SV_MAX_LAYERS, so the
// array cannot overflow.
static sv_composite_source_t sources[SV_MAX_LAYERS + 1];

// Compares start addresses only, so a view of a scratch tile must keep pixels at the tile's first
// sample and express its box through x0 to y1.
static int IsScratch(const int16_t *pixels) {
    for (sv_tile_t *tile = scratch_used; tile != nullptr; tile = tile->next_free) {
        if (pixels == tile->pixels) {
            return 1;
        }
    }
    return 0;
}

// Frees used tiles as well, so a view from the last SV_CompositeTile call must no longer be read.
// The next pointer is fetched before Free because it lives inside the tile.
void SV_CompositeShutdown(void) {
    sv_tile_t *lists[2] = {scratch_free, scratch_used};
    for (sv_tile_t *tile : lists) {
        while (tile != nullptr) {
            sv_tile_t *next = tile->next_free;
            Spin_Lock(&heap_lock);
            Free(tile);
            Spin_Unlock(&heap_lock);
            tile = next;
        }
    }
    scratch_free = nullptr;
    scratch_used = nullptr;
}

// Counts both lists, so the number changes when tiles are allocated or shut down, not when they
// are taken or recycled.
int32_t SV_CompositeScratchCount(void) {
    int32_t count = 0;
    sv_tile_t *lists[2] = {scratch_free, scratch_used};
    for (sv_tile_t *tile : lists) {
        for (; tile != nullptr; tile = tile->next_free) {
            count++;
        }
    }
    return count;
}

// The pixels are left uninitialised and the tile is on neither list; the caller links it in, and
// whoever uses it must fill the box it declares valid.
static sv_tile_t *NewScratchTile(void) {
    Spin_Lock(&heap_lock);
    sv_tile_t *tile = (sv_tile_t *)Malloc(sv.heap, __FILE__, __LINE__, sizeof(sv_tile_t));
    Spin_Unlock(&heap_lock);
    tile->lead_guard = SV_TILE_GUARD_LEAD;
    tile->trail_guard = SV_TILE_GUARD_TRAIL;
    return tile;
}

// Tops the free list up to count; tiles in use do not count towards it. With 3 free and a count of
// 5, two are added. Touching their pages here keeps page faults out of later compositing.
void SV_CompositePrepareScratch(int32_t count) {
    int32_t have = 0;
    for (sv_tile_t *tile = scratch_free; tile != nullptr; tile = tile->next_free) {
        have++;
    }
    for (; have < count; have++) {
        sv_tile_t *tile = NewScratchTile();
        SV_FaultInPagesNow(tile->pixels, (int64_t)sizeof(tile->pixels));
        tile->next_free = scratch_free;
        scratch_free = tile;
    }
}

// Copies just the view's box, at the same offsets within the tile, so the box coordinates stay
// valid. Samples outside the box hold leftovers from earlier use and must not be read before
// SV_CompositeExtend fills them. An empty box copies nothing but still gets a tile.
void SV_CompositeMakeWritable(sv_surface_t *view) {
    if (IsScratch(view->pixels)) {
        BUG();
        return;
    }
    sv_tile_t *tile = scratch_free;
    if (tile != nullptr) {
        scratch_free = tile->next_free;
    } else {
        tile = NewScratchTile();
    }
    tile->next_free = scratch_used;
    scratch_used = tile;
    if (view->x1 > view->x0 && view->y1 > view->y0) {
        size_t bytes = (size_t)(view->x1 - view->x0) * 4 * sizeof(int16_t);
        for (int32_t y = view->y0; y < view->y1; y++) {
            int32_t offset = y * SV_TILE_PITCH + view->x0 * 4;
            memcpy(tile->pixels + offset, view->pixels + (int64_t)y * view->pitch + view->x0 * 4, bytes);
        }
    }
    view->pixels = tile->pixels;
    view->pitch = SV_TILE_PITCH;
    view->stride = 4;
    view->tile = tile;
}

// A pixel is four 16-bit channels, the same 8 bytes as the packed colour. Bounds are half open, so
// an empty band writes nothing; the caller keeps the band inside the tile.
static void FillBand(sv_surface_t *view, uint64_t color, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1; y++) {
        int16_t *row = view->pixels + (int64_t)y * view->pitch;
        for (int32_t x = x0; x < x1; x++) {
            memcpy(row + 4 * x, &color, sizeof(color));
        }
    }
}

// Grows the box to the bounding box of old and new, leaving the old pixels as they are. The gap
// between separate rectangles is filled too: a box spanning x 0 to 10 extended by 20 to 30 becomes
// 0 to 30, with 10 to 30 in the given colour.
void SV_CompositeExtend(sv_surface_t *view, uint64_t color, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    if (!IsScratch(view->pixels)) {
        SV_CompositeMakeWritable(view);
    }
    // An empty box has no valid pixels, so its stale corners must not enter the union.
    if (view->x1 <= view->x0 || view->y1 <= view->y0) {
        FillBand(view, color, x0, y0, x1, y1);
        view->x0 = x0, view->y0 = y0, view->x1 = x1, view->y1 = y1;
        return;
    }
    int32_t nx0 = x0 < view->x0 ? x0 : view->x0;
    int32_t ny0 = y0 < view->y0 ? y0 : view->y0;
    int32_t nx1 = x1 > view->x1 ? x1 : view->x1;
    int32_t ny1 = y1 > view->y1 ? y1 : view->y1;
    // Above and below the old box across the whole new width, then left and
    // right of it within its rows.
    FillBand(view, color, nx0, ny0, nx1, view->y0);
    FillBand(view, color, nx0, view->y1, nx1, ny1);
    FillBand(view, color, nx0, view->y0, view->x0, view->y1);
    FillBand(view, color, view->x1, view->y0, nx1, view->y1);
    view->x0 = nx0, view->y0 = ny0, view->x1 = nx1, view->y1 = ny1;
}

static int Covers(const sv_surface_t *view, const int32_t r[4]) {
    return view->x0 <= r[0] && view->y0 <= r[1] && view->x1 >= r[2] && view->y1 >= r[3];
}

// Moves each channel from the saved value towards the new one by the Q14 mask: saved 1000, new
// 3000 and mask 8192 give 1000 + (2000 * 8192 >> 14) = 2000. Mask 0 restores the saved pixel and
// 0x4000 keeps the new one exactly. There is one mask value per pixel, not per channel.
void SV_MaskRow(int16_t *row, const int16_t *saved, const int16_t *mask, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        int32_t m = mask[i];
        for (int c = 0; c < 4; c++) {
            int32_t old = saved[4 * i + c];
            row[4 * i + c] = (int16_t)(old + (((row[4 * i + c] - old) * m) >> 14));
        }
    }
}

void SV_MaskRowInverted(int16_t *row, const int16_t *saved, const int16_t *mask, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        // The complement is the weight of the new pixel: mask 4096 gives 12288, so three quarters
        // of the change stays.
        int32_t m = 0x4000 - mask[i];
        for (int c = 0; c < 4; c++) {
            int32_t old = saved[4 * i + c];
            row[4 * i + c] = (int16_t)(old + (((row[4 * i + c] - old) * m) >> 14));
        }
    }
}

// Blends the live stroke into the source's own pixels, limited to the overlap of its box and the
// rectangle; the box is not extended here. A selection is honoured by blending the whole row first
// and then pulling it back towards a saved copy.
void SV_CompositeApplyStroke(snapshot_t *snapshot, sv_composite_source_t *source, int32_t key, int32_t depth,
                             const int32_t rect[4]) {
    if (source->stroke_tile == nullptr) {
        return;
    }
    sv_surface_t *view = &source->view;
    int32_t x0 = view->x0 > rect[0] ? view->x0 : rect[0];
    int32_t y0 = view->y0 > rect[1] ? view->y0 : rect[1];
    int32_t x1 = view->x1 < rect[2] ? view->x1 : rect[2];
    int32_t y1 = view->y1 < rect[3] ? view->y1 : rect[3];
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    if (view->stride != 4) {
        ASSERT(view->stride == 4);
        return;
    }
    if (!IsScratch(view->pixels)) {
        SV_CompositeMakeWritable(view);
    }
    int32_t flags = 0;
    if (source->layer->flags & LAYER_BACKGROUND) {
        flags |= 1;
    }
    if (source->layer->flags & LAYER_ALPHA_LOCK) {
        flags |= 2;
    }
    int32_t level = SV_MAX_DEPTH - depth;
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, key, depth);
    int32_t nx = mins[0] >> level, ny = mins[1] >> level;
    shape_t *selection = snapshot->selection;
    int inverted = (snapshot->selectionFlags & 1) != 0;
    // Rows wholly inside or outside the selection can come back as these shared spans, so
    // comparing pointers is enough to recognise them. Inverting the selection swaps their roles.
    const int16_t *outside = inverted ? sh_span_full : sh_span_empty;
    const int16_t *inside = inverted ? sh_span_empty : sh_span_full;
    int16_t saved[SV_TILE_SIZE * 4];
    for (int32_t y = y0; y < y1; y++) {
        int16_t *row = view->pixels + (int64_t)y * view->pitch + 4 * x0;
        const int16_t *span = nullptr;
        if (selection != nullptr) {
            // The span starts at the tile's first sample, unlike row and saved, which start at x0.
            // That is why the mask is later read from span + x0.
            span = SH_GetSpan(selection, level, nx, ny + y, snapshot->selectSpread, snapshot->selectBlur, 0);
            if (span == outside) {
                continue;
            }
            if (span == inside) {
                span = nullptr;
            }
        }
        if (span != nullptr) {
            // The stroke is blended in place, so the old row must be kept before that call for the
            // mask to mix with.
            memcpy(saved, row, (size_t)(x1 - x0) * 4 * sizeof(int16_t));
        }
        BR_BlendTileRow((stroke_tile_t *)source->stroke_tile, x0, y, x1 - x0, flags, (im_q14_t *)row);
        if (span != nullptr) {
            if (inverted) {
                SV_MaskRowInverted(row, saved, span + x0, x1 - x0);
            } else {
                SV_MaskRow(row, saved, span + x0, x1 - x0);
            }
        }
    }
}

// Blends list[c - 1] onto the source below it, list[c], and removes the upper entry. The result
// keeps the lower layer's flags, blend mode and opacity for its next merge. The upper source is
// only read, so just the lower one needs a scratch copy.
void SV_CompositeMerge(sv_composite_source_t *list, int32_t *count, int32_t mode, int32_t c, const int32_t rect[4]) {
    if (c < 1 || c >= *count) {
        ASSERT(c >= 1 && c < *count);
        return;
    }
    sv_composite_source_t *src = &list[c - 1];
    sv_composite_source_t *dst = &list[c];
    if (dst->view.stride != 4) {
        ASSERT(dst->view.stride == 4);
        return;
    }
    if (!IsScratch(dst->view.pixels)) {
        SV_CompositeMakeWritable(&dst->view);
    }
    int32_t m[4] = {src->view.x0 > rect[0] ? src->view.x0 : rect[0], src->view.y0 > rect[1] ? src->view.y0 : rect[1],
                    src->view.x1 < rect[2] ? src->view.x1 : rect[2], src->view.y1 < rect[3] ? src->view.y1 : rect[3]};
    if (m[2] > m[0] && m[3] > m[1]) {
        // The destination grows by the overlap with the upper source, not to the whole rectangle.
        // If the overlap already lies within its box, the bands are empty and nothing is filled.
        if (!Covers(&dst->view, rect)) {
            SV_CompositeExtend(&dst->view, dst->clear, m[0], m[1], m[2], m[3]);
        }
        int32_t flags = 0;
        // Other modes blend with no flags, so there a clipped layer does not ask to keep the
        // destination's alpha, nor is the background declared opaque.
        if (mode == SV_COMPOSITE || mode == SV_COMPOSITE_BACKGROUND) {
            int32_t bg = LAYER_BACKGROUND | LAYER_VISIBLE;
            if ((dst->layer->flags & bg) == bg) {
                flags |= BLEND_DST_OPAQUE;
            }
            if (src->layer->flags & LAYER_CLIPPED) {
                flags |= BLEND_KEEP_ALPHA;
            }
        }
        for (int32_t y = m[1]; y < m[3]; y++) {
            im_q14_t *d = (im_q14_t *)(dst->view.pixels + (int64_t)y * dst->view.pitch + 4 * m[0]);
            const im_q14_t *s = (const im_q14_t *)(src->view.pixels + (int64_t)y * src->view.pitch + 4 * m[0]);
            Blend_Row(d, s, src->layer->blend, src->layer->opacity, m[2] - m[0], flags);
        }
    }
    // Entries c to the end move up one place: with 4 sources and c = 2, entries 2 and 3 become 1
    // and 2. The ranges overlap, hence memmove.
    memmove(&list[c - 1], &list[c], sizeof(list[0]) * (size_t)(*count - c));
    (*count)--;
}

static int IsSingleLayerMode(int32_t mode) {
    return (mode >= SV_COMPOSITE_LAYER && mode <= SINGLE_LAYER_LAST) ||
           (mode >= SV_COMPOSITE_GROUP && mode <= SINGLE_GROUP_LAST);
}

// A layer heads its own group when the group id is its own id.
static int IsTopLevel(const layer_t *layer) { return layer->group == layer->id; }

// Returns null for an index outside the order, so callers can probe i - 1 at the top without a
// check. Ids start at 1.
static layer_t *LayerAt(const snapshot_t *snapshot, int32_t index) {
    if (index < 0 || index >= snapshot->layerCount) {
        return nullptr;
    }
    int32_t id = snapshot->layerOrder[index];
    return id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
}

// Follows the key two bits at a time from the low end: key 9 at depth 2 takes child 1, then child
// 2. Returns 0 when the branch ends early or the entry is not a node; depth 0 tests the root
// itself. Pixels need not be loaded for this.
int32_t SV_FindLayerNode(int32_t root, int32_t key, int32_t depth) {
    int32_t id = root;
    for (int32_t k = 0; k < depth && id != 0; k++) {
        if (!SV_IsValidId(id) || sv.toc[id].type != BLOB_NODE) {
            return 0;
        }
        id = sv.toc[id].children[((uint32_t)key >> (2 * k)) & 3];
    }
    return SV_IsValidId(id) && sv.toc[id].type == BLOB_NODE ? id : 0;
}

// Copies the view, not the pixels, and declares the whole rectangle valid. The tile is not on the
// used list, so any later write goes to a scratch copy first.
static void SetShared(sv_composite_source_t *source, const sv_surface_t *shared, const int32_t r[4], layer_t *layer,
                      uint64_t clear) {
    source->view = *shared;
    source->view.x0 = r[0], source->view.y0 = r[1], source->view.x1 = r[2], source->view.y1 = r[3];
    source->stroke_tile = nullptr;
    source->layer = layer;
    source->clear = clear;
}

// Returns out, or null when some needed node is not ready. Null mins or maxs stand for the tile's
// own edge, and bounds are half open and relative to the tile. The result may point straight at a
// layer's pixels, so callers must only read it.
sv_surface_t *SV_CompositeTile(sv_surface_t *out, snapshot_t *snapshot, int32_t mode, int32_t key, int32_t depth,
                               const int32_t *mins, const int32_t *maxs, int32_t flags) {
    // Step 1: the previous call's scratch tiles are free again.
    while (scratch_used != nullptr) {
        sv_tile_t *tile = scratch_used;
        scratch_used = tile->next_free;
        tile->next_free = scratch_free;
        scratch_free = tile;
    }
    int32_t r[4] = {0, 0, SV_TILE_SIZE, SV_TILE_SIZE};
    if (mins != nullptr) {
        r[0] = mins[0], r[1] = mins[1];
    }
    if (maxs != nullptr) {
        r[2] = maxs[0], r[3] = maxs[1];
    }
    const sv_surface_t *empty = sv_empty_view;
    const sv_surface_t *background = sv_background_view;
    uint64_t clear_color = SV_PackColor(snapshot->clearColor);

    int32_t layer_count = snapshot->layerCount < 0 ? 0 : snapshot->layerCount;
    if (layer_count > SV_MAX_LAYERS) {
        layer_count = SV_MAX_LAYERS;
    }
    // The mode's overrides go into a copy of the flags, so the snapshot's layers stay unchanged.
    int32_t adjusted[SV_MAX_LAYERS];
    int32_t selected = 0;
    // The total has to be known before the next loop, because the background's treatment depends
    // on it.
    for (int32_t i = 0; i < layer_count; i++) {
        const layer_t *layer = LayerAt(snapshot, i);
        selected += layer != nullptr && (layer->flags & LAYER_SELECTED) != 0;
    }
    for (int32_t i = 0; i < layer_count; i++) {
        const layer_t *layer = LayerAt(snapshot, i);
        int32_t f = layer != nullptr ? layer->flags : 0;
        if (f & LAYER_BACKGROUND) {
            if (mode == SV_COMPOSITE_BACKGROUND) {
                f |= LAYER_VISIBLE;
            } else if (mode == SV_COMPOSITE_SELECTED) {
                if (f & LAYER_SELECTED) {
                    f |= LAYER_VISIBLE;
                } else if (selected >= 2) {
                    f = (f & ~LAYER_VISIBLE) | LAYER_SELECTED;
                }
            }
        }
        adjusted[i] = f;
    }

    int single = IsSingleLayerMode(mode);
    int32_t n = 0;
    // Set instead of returning at once, so the loop still visits the remaining layers and one call
    // can request all their stored nodes.
    int wait = 0;
    for (int32_t i = 0; i < layer_count; i++) {
        layer_t *layer = LayerAt(snapshot, i);
        if (layer == nullptr) {
            continue;
        }
        int32_t f = adjusted[i];
        int included;
        // The background is included here even when hidden; it then contributes a transparent tile
        // instead of its pixels.
        if (mode == SV_COMPOSITE) {
            included = (f & (LAYER_BACKGROUND | LAYER_VISIBLE)) != 0;
        } else if (mode == SV_COMPOSITE_BACKGROUND) {
            included = (f & LAYER_VISIBLE) != 0;
        } else if (mode == SV_COMPOSITE_SELECTED) {
            included = (f & LAYER_SELECTED) != 0;
        } else if (mode >= SV_COMPOSITE_LAYER && mode <= SINGLE_LAYER_LAST) {
            // The layer id is the offset from the mode's base, so a mode 3 above the base picks
            // layer 3. Visibility is not part of this test.
            included = layer->id == mode - SV_COMPOSITE_LAYER;
        } else if (mode >= SV_COMPOSITE_GROUP && mode <= SINGLE_GROUP_LAST) {
            included = layer->group == mode - SV_COMPOSITE_GROUP;
        } else {
            BUG();
            included = 1;
        }
        if (!included) {
            continue;
        }
        if (layer->flags & LAYER_CLIPPED) {
            // A clipped layer shows only through a visible base.
            int32_t base = -1;
            for (int32_t j = i + 1; j < layer_count; j++) {
                const layer_t *below = LayerAt(snapshot, j);
                if (below != nullptr && IsTopLevel(below) && !(below->flags & LAYER_CLIPPED)) {
                    base = j;
                    break;
                }
            }
            // The adjusted flags are used, so a background that the mode forces visible counts as
            // a base.
            if (base < 0 || !(adjusted[base] & LAYER_VISIBLE)) {
                continue;
            }
        }
        sv_composite_source_t *source = &sources[n];
        // Decided before the node lookup, so a hidden background neither waits for its pixels nor
        // requests them.
        int hidden_background = (f & LAYER_BACKGROUND) && !(f & LAYER_VISIBLE) && !single;
        if (hidden_background) {
            SetShared(source, empty, r, layer, 0);
            n++;
            continue;
        }
        int32_t id = SV_FindLayerNode(layer->root, key, depth);
        if (id != 0) {
            toc_entry_t *entry = &sv.toc[id];
            // SV_COMPOSE_NO_WAIT accepts pixels with work still pending, but a node that is not
            // loaded at all holds the tile back regardless.
            if (!(flags & SV_COMPOSE_NO_WAIT) && (entry->work[0] != 0 || entry->work[1] != 0)) {
                wait = 1;
                continue;
            }
            if (entry->loaded == nullptr) {
                // Only a node on disk can be asked for; others are being made.
                if ((flags & SV_COMPOSE_REQUEST) && entry->n_state == N_STATE_STORED) {
                    SV_SendRequest(id, SV_REQ_CALC);
                }
                wait = 1;
                continue;
            }
            sv_node_t *node = (sv_node_t *)entry->loaded;
            node->header.access_time = sv.frame_clock;
            source->view = node->surface;
            source->stroke_tile = entry->stroke_tile;
            source->layer = layer;
            source->clear = SV_PackColor(node->clear);
            n++;
            // The background has to fill the whole rectangle, and its new area takes the
            // snapshot's current clear colour rather than the node's. Other layers keep their
            // smaller box until a merge or the final step needs more.
            if ((f & LAYER_BACKGROUND) && !Covers(&source->view, r)) {
                SV_CompositeExtend(&source->view, clear_color, r[0], r[1], r[2], r[3]);
            }
            continue;
        }
        // No node here.
        const layer_t *above = nullptr;
        for (int32_t j = i - 1; j >= 0; j--) {
            const layer_t *candidate = LayerAt(snapshot, j);
            if (candidate != nullptr && IsTopLevel(candidate)) {
                above = candidate;
                break;
            }
        }
        if (!(layer->flags & LAYER_CLIPPED) && above != nullptr && (above->flags & LAYER_CLIPPED)) {
            SetShared(source, empty, r, layer, 0);  // the clipped layers above keep a base
            n++;
            continue;
        }
        // A temporary gradient directly above needs this layer as its merge partner, so the layer
        // gets a source even without a node. Otherwise only a background does.
        const layer_t *next_up = LayerAt(snapshot, i - 1);
        if (next_up == nullptr || !(next_up->flags & LAYER_TEMP_GRADIENT)) {
            if (!(f & LAYER_BACKGROUND)) {
                continue;
            }
            if (mode == SV_COMPOSITE_BACKGROUND || (f & LAYER_VISIBLE) || single) {
                SV_FillScratchTile(clear_color);
                SetShared(source, background, r, layer, clear_color);
            } else {
                SetShared(source, empty, r, layer, 0);
            }
        } else if ((f & LAYER_BACKGROUND) && (f & LAYER_VISIBLE)) {
            SV_FillScratchTile(clear_color);
            SetShared(source, background, r, layer, clear_color);
        } else {
            SetShared(source, empty, r, layer, 0);
        }
        n++;
    }
    if (wait) {
        return nullptr;
    }
    // Nothing contributes, so the shared transparent tile is returned without taking a scratch
    // tile.
    if (n == 0) {
        *out = *empty;
        out->x0 = r[0], out->y0 = r[1], out->x1 = r[2], out->y1 = r[3];
        return out;
    }
    // Strokes go in before any merge, so each is subject to its own layer's blend mode, opacity
    // and clipping.
    if (!(flags & SV_COMPOSE_NO_STROKES)) {
        for (int32_t i = 0; i < n; i++) {
            SV_CompositeApplyStroke(snapshot, &sources[i], key, depth, r);
        }
    }
    // Temporary gradients first, so that the layer under one lends the pair
    // its blend mode and opacity; then clipped layers onto their bases.
    for (;;) {
        // Keeps the last match, the one nearest the bottom. The bottom source is not searched
        // because it has nothing to merge onto.
        int32_t lowest = -1;
        for (int32_t i = 0; i < n - 1; i++) {
            if (sources[i].layer->flags & LAYER_TEMP_GRADIENT) {
                lowest = i;
            }
        }
        if (lowest < 0) {
            break;
        }
        SV_CompositeMerge(sources, &n, mode, lowest + 1, r);
    }
    for (;;) {
        // Working upwards matters when clipped layers are stacked: with A and B clipped over base
        // C, B merges onto C first and A then meets C. Starting with A would blend it onto B
        // instead.
        int32_t lowest = -1;
        for (int32_t i = 0; i < n - 1; i++) {
            if (sources[i].layer->flags & LAYER_CLIPPED) {
                lowest = i;
            }
        }
        if (lowest < 0) {
            break;
        }
        SV_CompositeMerge(sources, &n, mode, lowest + 1, r);
    }
    // The two lowest sources merge first, so each layer blends with the finished result of what
    // lies beneath it. The last source left is never blended onto anything, so its own blend mode
    // and opacity are not applied.
    while (n > 1) {
        SV_CompositeMerge(sources, &n, mode, n - 1, r);
    }
    // A lone layer may cover only part of the rectangle; the rest is filled so that callers can
    // read all of it.
    if (!Covers(&sources[0].view, r)) {
        SV_CompositeExtend(&sources[0].view, sources[0].clear, r[0], r[1], r[2], r[3]);
    }
    *out = sources[0].view;
    return out;
}
