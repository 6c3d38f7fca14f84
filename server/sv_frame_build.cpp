// Building of each frame: walks the union trees of the views, composes the
// tiles whose atlas copy is out of date, converts them to 8-bit BGRA into
// the renderer's atlas through the interface's lock and unlock callbacks,
// lists the tile quads of every view sorted by atlas tile, and uploads one
// level finer than shown within a pixel budget.
#include "server/sv_display.h"

#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

// Pixels, not bytes: 200000 is about twelve full 128 x 128 tiles. It is both the least value
// DetailBudget returns and the limit of the pre-upload pass in SV_BuildFrame.
#define UPLOAD_BUDGET 200000
#define DETAIL_FRAMES 5
// First size of the quad array, which AppendQuad doubles until the next quad fits.
#define QUAD_MIN_CAPACITY 1024

// When nonzero, SV_UploadTile converts through ConvertRowChannel instead of SV_ConvertRowBGRA.
// Only tiles converted while it is set are affected, because a tile that is not dirty is returned
// before any conversion.
int32_t sv_channel_display;
int32_t sv_channel_display_index;

// One array holds the quads of all views and is kept from frame to frame; a build only sets
// quad_count back to 0. Growing it may move it, so the lists store an index into it and
// frame->quads is filled in last.
static sv_quad_t *quads;
static int32_t quad_capacity;
static int32_t quad_count;
// Runs over the whole build, so the pre-upload pass also pays for what the visible pass has
// uploaded.
static int64_t uploaded_pixels;
static int32_t uploaded_tiles;
static int32_t frame_builds;
static int emitting;  // off during the counting and pre-upload passes

// More than this to upload at once shows the views one level coarser for
// a few frames: a whole view of tiles not yet up (another level of detail,
// a jump) would stall the frame. A strip along the edge of a wide view that
// a move brings in is no such thing, and dropping every tile of the view a
// level for it blurred the picture and made the view draw all of it twice:
// the budget grows with the views, to a quarter of their pixels.
static int64_t DetailBudget(const sv_api_t *api) {
    int64_t pixels = 0;
    for (int32_t i = 0; i < api->view_count; i++) {
        const sv_view_t *view = &api->views[i];
        // A view without area adds nothing, and the cast below keeps the product out of 32-bit
        // overflow.
        if (view->width > 0 && view->height > 0) {
            pixels += (int64_t)view->width * view->height;
        }
    }
    // A 1920 x 1080 view has 2073600 pixels, so its budget is 518400. An 800 x 600 view would get
    // 120000 and is raised to 200000.
    return pixels / 4 > UPLOAD_BUDGET ? pixels / 4 : UPLOAD_BUDGET;
}

// Each box is left, top, right, bottom in tile pixels. Bit 1 of the quarter number picks the half
// in x and bit 0 the half in y, so quarter 1 covers x 0 to 64 and y 64 to 128.
static const int32_t QUARTER_BOX[4][4] = {{0, 0, 64, 64}, {0, 64, 64, 128}, {64, 0, 128, 64}, {64, 64, 128, 128}};

// Frames already built keep a pointer to this array in frame->quads, so none of them may be drawn
// after this call. Clearing the capacity makes the next AppendQuad allocate anew.
void SV_FreeFrameQuads(void) {
    if (quads != nullptr) {
        Spin_Lock(&heap_lock);
        Free(quads);
        Spin_Unlock(&heap_lock);
    }
    quads = nullptr;
    quad_capacity = 0;
    quad_count = 0;
}

int32_t SV_FrameQuadCapacity(void) { return quad_capacity; }

static void ViewMode(const sv_view_t *view, int32_t *mode, int32_t *layer_key) {
    *mode = view->mode;
    *layer_key = ATLAS_COMPOSITE;
    // A group view gets the group's offset as its own atlas key, 0 to 256 with both ends included:
    // SV_VIEW_GROUP + 3 gives key 3. The other modes share ATLAS_COMPOSITE.
    if (view->mode >= SV_VIEW_GROUP && view->mode <= SV_VIEW_GROUP + 256) {
        *layer_key = view->mode - SV_VIEW_GROUP;
    }
}

// The returned pointer holds only until the next call, which may move the array. The caller must
// fill in the whole quad, since nothing clears it.
static sv_quad_t *AppendQuad(void) {
    if (quad_count + 1 > quad_capacity) {
        int32_t capacity = QUAD_MIN_CAPACITY;
        // With 1024 quads in use the next one needs room for 1025, so the capacity becomes 2048.
        while (capacity < quad_count + 1) {
            capacity <<= 1;
        }
        Spin_Lock(&heap_lock);
        quads = (sv_quad_t *)Realloc(sv.heap, __FILE__, __LINE__, quads, capacity * (int64_t)sizeof(sv_quad_t));
        Spin_Unlock(&heap_lock);
        quad_capacity = capacity;
    }
    return &quads[quad_count++];
}

// Lists a whole tile: the entry's content box is scaled into the document rectangle of the node,
// and the unscaled box becomes the source rectangle in the atlas tile.
void SV_EmitQuad(const sv_api_t *, const sv_atlas_tile_t *entry, int32_t key, int32_t depth) {
    if (!emitting) {
        return;
    }
    const int32_t *box = entry->box;
    // An empty content box shows nothing.
    if (box[2] <= box[0] || box[3] <= box[1]) {
        return;
    }
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, key, depth);
    // Document pixels per tile pixel: 1 at SV_MAX_DEPTH, doubling with each depth above it. Two
    // depths up g is 4, so a box starting at 10 starts 40 document pixels from the node's corner.
    int32_t g = 1 << (SV_MAX_DEPTH - depth);
    sv_quad_t *quad = AppendQuad();
    *quad = {mins[0] + g * box[0], mins[1] + g * box[1], mins[0] + g * box[2], mins[1] + g * box[3], box[0], box[1],
             box[2], box[3], entry->id, 0};
}

// Draws one quarter of a parent tile where its child cannot be shown. The content box is first
// clipped to the quarter, and a quarter without content gives no quad.
void SV_EmitQuarterQuad(const sv_api_t *, const sv_atlas_tile_t *entry, int32_t key, int32_t depth, int32_t q) {
    if (!emitting) {
        return;
    }
    const int32_t *qbox = QUARTER_BOX[q & 3];
    int32_t u0 = qbox[0] > entry->box[0] ? qbox[0] : entry->box[0];
    int32_t v0 = qbox[1] > entry->box[1] ? qbox[1] : entry->box[1];
    int32_t u1 = qbox[2] < entry->box[2] ? qbox[2] : entry->box[2];
    int32_t v1 = qbox[3] < entry->box[3] ? qbox[3] : entry->box[3];
    if (u1 <= u0 || v1 <= v0) {
        return;
    }
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, key, depth);
    int32_t g = 1 << (SV_MAX_DEPTH - depth);
    // The document corner of the quarter, from the same two bits as QUARTER_BOX. Offsets are then
    // taken from the quarter's corner, not the tile's: in quarter 2 a content edge at 70 lies 70 -
    // 64 = 6 tile pixels from ox.
    int32_t ox = (q & 2) ? (mins[0] + maxs[0]) / 2 : mins[0];
    int32_t oy = (q & 1) ? (mins[1] + maxs[1]) / 2 : mins[1];
    sv_quad_t *quad = AppendQuad();
    *quad = {ox + g * (u0 - qbox[0]), oy + g * (v0 - qbox[1]), ox + g * (u1 - qbox[0]), oy + g * (v1 - qbox[1]),
             u0, v0, u1, v1, entry->id, q};
}

#if defined(__SSE2__)
// Two samples: blue, green, red and alpha as bytes in the table's rounding,
// (v x 255 + 8192) >> 14 of the value held to 0..1, in 32 bits; a sample
// whose alpha is 0 gives four zero words.
static inline __m128i ConvertPair(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    // Copies each sample's alpha over its four words and compares with zero. It must use the value
    // before clamping, to match the p[3] == 0 test of the scalar loop.
    __m128i clear = _mm_cmpeq_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF), zero);
    // Holding the words to 0..16384 keeps the results within 0..255 and the products positive.
    v = _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(16384));
    // Swaps words 0 and 2 of each sample, turning red, green, blue, alpha into blue, green, red,
    // alpha.
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    const __m128i scale = _mm_set1_epi16(255), half = _mm_set1_epi32(8192);
    // The product needs more than 16 bits, so its low and high halves are computed apart and
    // interleaved into 32-bit values. For 8192: 8192 x 255 + 8192 = 2097152, and shifted by 14
    // that is 128.
    __m128i lo = _mm_mullo_epi16(v, scale), hi = _mm_mulhi_epi16(v, scale);
    __m128i a = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), 14);
    __m128i b = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), 14);
    return _mm_andnot_si128(clear, _mm_packs_epi32(a, b));
}
#endif

// Every tile a frame uploads passes through here on the main thread.
void SV_ConvertRowBGRA(uint8_t *dst, const int16_t *src, int32_t count) {
    // Shared by both loops: with SSE2 the scalar loop takes only the remainder, so of 10 pixels
    // eight go through the vector loop and two are left. Without SSE2 it converts all of them.
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        __m128i first = ConvertPair(_mm_loadu_si128((const __m128i *)(src + 4 * i)));
        __m128i second = ConvertPair(_mm_loadu_si128((const __m128i *)(src + 4 * i + 8)));
        _mm_storeu_si128((__m128i *)(dst + 4 * i), _mm_packus_epi16(first, second));
    }
#endif
    for (; i < count; i++) {
        const int16_t *p = src + 4 * i;
        // A pixel with zero alpha comes out as four zero bytes whatever its colour words hold, as
        // in ConvertPair.
        if (p[3] == 0) {
            memset(dst + 4 * i, 0, 4);
            continue;
        }
        // Indexes are clamped: a value outside 0..1 must not read past the table.
        dst[4 * i + 0] = Q14_TO_8[Q14_Index(p[2])];
        dst[4 * i + 1] = Q14_TO_8[Q14_Index(p[1])];
        dst[4 * i + 2] = Q14_TO_8[Q14_Index(p[0])];
        dst[4 * i + 3] = Q14_TO_8[Q14_Index(p[3])];
    }
}

// Shows one channel as grey with the pixel's own alpha. Channels 0 to 3 are red, green, blue and
// alpha, 4 is black, and any other number gives a weighted brightness.
static void ConvertRowChannel(uint8_t *dst, const int16_t *src, int32_t count, int32_t channel) {
    for (int32_t i = 0; i < count; i++) {
        const int16_t *p = src + 4 * i;
        int32_t r = p[0], g = p[1], b = p[2], a = p[3];
        int32_t v;
        switch (channel) {
        case 0:
            v = r;
            break;
        case 1:
            v = g;
            break;
        case 2:
            v = b;
            break;
        case 3:
            v = a;
            break;
        case 4:
            v = 0;
            break;
        default:
            // The weights add up to 16382, so white at 16384 becomes 16382, which still rounds to
            // 255 in 8 bits.
            v = ((r * 4898) >> 14) + ((g * 9617) >> 14) + ((b * 1867) >> 14);
            break;
        }
        int16_t pixel[4] = {(int16_t)v, (int16_t)v, (int16_t)v, (int16_t)a};
        // Goes through the common converter one pixel at a time for the same clamping and
        // rounding; a pixel with zero alpha therefore stays clear in every channel.
        SV_ConvertRowBGRA(dst + 4 * i, pixel, 1);
    }
}

// Boxes that do not meet give a right edge at or before the left, or a bottom at or before the
// top, so callers must test the result. {0, 0, 64, 64} and {80, 0, 128, 64} give {80, 0, 64, 64}.
static void Intersect(int32_t out[4], const int32_t a[4], const int32_t b[4]) {
    out[0] = a[0] > b[0] ? a[0] : b[0];
    out[1] = a[1] > b[1] ? a[1] : b[1];
    out[2] = a[2] < b[2] ? a[2] : b[2];
    out[3] = a[3] < b[3] ? a[3] : b[3];
}

static void StampCurrentSnapshot(void) {
    if (sv_current_snapshot != nullptr) {
        sv_current_snapshot->header.access_time = sv.frame_clock;
    }
}

// Returns an atlas entry the caller can list a quad for, or null when the node is coarse, no atlas
// tile is free, composing fails or the lock is refused. Only the part of the tile that is both
// content and dirty is composed and converted.
sv_atlas_tile_t *SV_UploadTile(const sv_api_t *api, int32_t mode, int32_t layer_key, const sv_union_t *node) {
    if (node->state == UNION_COARSE) {
        return nullptr;
    }
    sv_atlas_tile_t *entry = SV_AtlasLookup(layer_key, node->key, node->depth);
    if (entry == nullptr) {
        entry = SV_AtlasTakeTile(layer_key, node->key, node->depth);
        if (entry == nullptr) {
            return nullptr;  // every atlas tile already serves this frame
        }
    }
    if (!entry->dirty) {
        return entry;
    }
    StampCurrentSnapshot();
    // Must come before the intersection, which reads the entry's boxes. SV_CountUploadPixels does
    // the same on a copy, so both passes arrive at the same rectangle.
    SV_AtlasUpdateRect(entry, node->box);
    int32_t rect[4];
    Intersect(rect, entry->box, entry->dirty_box);
    // No dirty content to convert, but the entry is still good to draw, so it is returned rather
    // than null.
    if (rect[2] <= rect[0] || rect[3] <= rect[1]) {
        return entry;
    }
    sv_surface_t view;
    sv_surface_t *result =
        SV_CompositeTile(&view, sv_current_snapshot, mode, node->key, node->depth, rect, rect + 2, 0);
    // The row converters step through the source four words per pixel, so another stride cannot be
    // read. The rectangle is marked dirty again before giving up.
    if (result == nullptr || result->stride != 4) {
        ASSERT(result != nullptr && result->stride == 4);
        SV_AtlasMarkDirty(layer_key, node->key, node->depth, rect);
        return nullptr;
    }
    int32_t width = rect[2] - rect[0], height = rect[3] - rect[1];
    int32_t pitch = 0;
    void *pixels = nullptr;
    api->lock(-entry->id, rect[0], rect[1], width, height, &pitch, &pixels);
    if (pixels == nullptr) {
        // A refused lock: the tile stays dirty and is tried again.
        SV_AtlasMarkDirty(layer_key, node->key, node->depth, rect);
        return nullptr;
    }
    for (int32_t y = 0; y < height; y++) {
        // The locked memory starts at the corner of the rectangle and its pitch counts bytes. The
        // composed surface is addressed from the tile's corner instead, with a pitch in 16-bit
        // words, hence rect[1] + y and 4 * rect[0] below.
        uint8_t *dst = (uint8_t *)pixels + (int64_t)y * pitch;
        const int16_t *src = result->pixels + (int64_t)(rect[1] + y) * result->pitch + 4 * rect[0];
        if (sv_channel_display) {
            ConvertRowChannel(dst, src, width, sv_channel_display_index);
        } else {
            SV_ConvertRowBGRA(dst, src, width);
        }
    }
    api->unlock(-entry->id);
    // Counted only after a finished upload, so failed attempts use up no budget.
    uploaded_pixels += (int64_t)width * height;
    uploaded_tiles++;
    return entry;
}

// A dry run of SV_UploadTile: it takes no atlas tile and converts nothing. Its tests and its
// rectangle must stay in step with that function, or the choice of detail in SV_BuildFrame rests
// on wrong totals.
int64_t SV_CountUploadPixels(int32_t layer_key, const sv_union_t *node) {
    if (node->state == UNION_COARSE) {
        return 0;
    }
    sv_atlas_tile_t copy;
    const sv_atlas_tile_t *entry = SV_AtlasLookup(layer_key, node->key, node->depth);
    if (entry != nullptr) {
        if (!entry->dirty) {
            return 0;
        }
        // Works on a copy, because updating the real entry here would change what the later upload
        // finds.
        copy = *entry;
    } else {
        // A tile not in the atlas counts as wholly dirty before the node's box is applied.
        memset(&copy, 0, sizeof(copy));
        copy.box[2] = copy.box[3] = SV_TILE_SIZE;
        copy.dirty_box[2] = copy.dirty_box[3] = SV_TILE_SIZE;
        copy.dirty = 1;
    }
    SV_AtlasUpdateRect(&copy, node->box);
    int32_t rect[4];
    Intersect(rect, copy.box, copy.dirty_box);
    if (rect[2] <= rect[0] || rect[3] <= rect[1]) {
        return 0;
    }
    return (int64_t)(rect[2] - rect[0]) * (rect[3] - rect[1]);
}

// Walks the four children and either counts or uploads and lists them. The node itself is used
// only to stand in for a child, so a root without children yields nothing. The sum has meaning
// only with count_only; an upload pass returns 0.
int64_t SV_EmitUnionTree(const sv_api_t *api, int32_t floor_level, int64_t budget, int32_t mode, int32_t layer_key,
                         const sv_union_t *node, int count_only) {
    int64_t sum = 0;
    for (int32_t q = 0; q < 4; q++) {
        const sv_union_t *child = node->children[q];
        if (child == nullptr) {
            continue;
        }
        // A budget of 0 means no limit. The check comes before each child, so the last tile
        // uploaded may go past the budget.
        if (budget > 0 && uploaded_pixels > budget) {
            break;
        }
        // Lower levels are finer. With floor_level 1, a level 0 child is replaced by its parent's
        // quarter if the parent is ready; if it is not, the child is used unless it is pending.
        if (child->state == UNION_PENDING || (child->level < floor_level && node->state == UNION_READY)) {
            // The parent stands in for this quarter.
            if (count_only) {
                sum += SV_CountUploadPixels(layer_key, node);
            } else {
                sv_atlas_tile_t *entry = SV_UploadTile(api, mode, layer_key, node);
                if (entry != nullptr) {
                    SV_EmitQuarterQuad(api, entry, node->key, node->depth, q);
                }
            }
        } else if (child->children[0] || child->children[1] || child->children[2] || child->children[3]) {
            sum += SV_EmitUnionTree(api, floor_level, budget, mode, layer_key, child, count_only);
        } else if (count_only) {
            sum += SV_CountUploadPixels(layer_key, child);
        } else {
            sv_atlas_tile_t *entry = SV_UploadTile(api, mode, layer_key, child);
            // A tile that could not be provided is left out of this frame's list.
            if (entry != nullptr) {
                SV_EmitQuad(api, entry, child->key, child->depth);
            }
        }
    }
    return sum;
}

int32_t SV_GetPictureDetail(void) { return sv.picture_detail[0]; }

// The floor is the highest of the stored detail and what each root asks for, so one root can make
// all views coarser.
int32_t SV_GetFloorMip(void) {
    int32_t floor_level = sv.picture_detail[1];
    for (int32_t i = 0; i < SV_UnionRootCount(); i++) {
        const sv_union_t *root = SV_UnionRoot(i);
        if (root == nullptr) {
            continue;
        }
        // A pending root with a live smudge lifts the floor one above its own level: level 0 asks
        // for 1.
        int32_t own = root->state == UNION_PENDING && root->live_smudge ? root->level + 1 : 0;
        int32_t below = SV_UnionFloorLevel(root);
        floor_level = own > floor_level ? own : floor_level;
        floor_level = below > floor_level ? below : floor_level;
    }
    return floor_level;
}

// The visible pass, and the only one with emitting on. The lists belong to the frame and are freed
// by the next SV_BuildFrame on it.
void SV_EmitQuadsAndUploadTiles(frame_t *frame, const sv_api_t *api, int32_t floor_level) {
    int32_t views = api->view_count < 0 ? 0 : api->view_count;
    views = views > SV_UnionRootCount() ? SV_UnionRootCount() : views;
    frame->list_count = views;
    Spin_Lock(&heap_lock);
    // One element more than needed keeps the size above zero when there are no views.
    frame->lists = (sv_quad_list_t *)Malloc(sv.heap, __FILE__, __LINE__, (views + 1) * (int64_t)sizeof(sv_quad_list_t));
    Spin_Unlock(&heap_lock);
    emitting = 1;
    StampCurrentSnapshot();
    for (int32_t i = 0; i < views; i++) {
        int32_t mode, layer_key;
        ViewMode(&api->views[i], &mode, &layer_key);
        frame->lists[i].view_id = api->views[i].id;
        frame->lists[i].first = quad_count;
        const sv_union_t *root = SV_UnionRoot(i);
        if (root != nullptr) {
            // Budget 0: whatever is visible is uploaded however much it is; SV_BuildFrame has
            // already set the floor to keep the amount down.
            SV_EmitUnionTree(api, floor_level, 0, mode, layer_key, root, 0);
        }
        frame->lists[i].count = quad_count - frame->lists[i].first;
    }
    emitting = 0;
}

// Brings quads of the same atlas tile together. qsort does not keep the order of equal elements,
// so quads of one tile may come out in any order.
static int CompareQuads(const void *a, const void *b) {
    int32_t x = ((const sv_quad_t *)a)->tile, y = ((const sv_quad_t *)b)->tile;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The order matters: count, settle the floor, upload and list, sort, then upload ahead. The frame
// must be zeroed or come from an earlier build, since a non-null lists pointer is freed.
void SV_BuildFrame(frame_t *frame, const sv_api_t *api) {
    if (frame == nullptr || api == nullptr) {
        return;
    }
    uint32_t start = Std_Milliseconds();
    SV_AtlasBeginFrame();
    frame_builds++;
    quad_count = 0;
    uploaded_pixels = 0;
    uploaded_tiles = 0;
    emitting = 0;
    if (frame->lists != nullptr) {
        Spin_Lock(&heap_lock);
        Free(frame->lists);
        Spin_Unlock(&heap_lock);
    }
    memset(frame, 0, sizeof(*frame));
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        // Without a snapshot the frame stays zeroed: no lists and no quads.
        return;
    }
    snapshot->header.access_time = sv.frame_clock;
    snapshot_t *next = SV_GetNextSnapshot(snapshot);
    if (next != nullptr) {
        next->header.access_time = sv.frame_clock;
    }
    frame->preview = SV_IsValidId(sv.current_snapshot_id) &&
                     (sv.toc[sv.current_snapshot_id].snap_flags & SNAP_PREVIEW) != 0;
    if (snapshot->frameSet) {
        memcpy(frame->mins, snapshot->frameMins, sizeof(frame->mins));
        memcpy(frame->maxs, snapshot->frameMaxs, sizeof(frame->maxs));
    } else {
        SV_GetContentBounds(snapshot, frame->mins, frame->maxs, -1, 2);
    }

    int32_t floor_level = SV_GetFloorMip();
    int32_t views = api->view_count < 0 ? 0 : api->view_count;
    int64_t total = 0;
    for (int32_t i = 0; i < views; i++) {
        const sv_union_t *root = SV_UnionRoot(i);
        ASSERT(root != nullptr);
        const layer_t *last = snapshot->layerCount > 0 ? snapshot->layersById[snapshot->layerOrder[snapshot->layerCount - 1]]
                                                      : nullptr;
        ASSERT(last != nullptr && (last->flags & LAYER_BACKGROUND));
        if (root == nullptr) {
            continue;
        }
        int32_t mode, layer_key;
        ViewMode(&api->views[i], &mode, &layer_key);
        // The counting pass: it uploads nothing and only measures what this floor would cost.
        total += SV_EmitUnionTree(api, floor_level, 0, mode, layer_key, root, 1);
    }
    if (total > DetailBudget(api)) {
        // Too much at once: show one level coarser for a few frames.
        sv.picture_detail[1] = sv.picture_detail[0] + 1;
        // Set together with picture_detail[1], which SV_GetFloorMip reads as its starting value.
        sv.picture_detail[2] = DETAIL_FRAMES;
    }

    // Asked again because the budget test may just have raised it; with picture_detail[0] at 0 the
    // floor is then at least 1.
    floor_level = SV_GetFloorMip();
    FrameLog_Begin("SV_EmitQuadsAndUploadTiles( frame, api, floormip )");
    SV_EmitQuadsAndUploadTiles(frame, api, floor_level);
    FrameLog_End();

    FrameLog_Begin("SV_SortQuadLists( frame )");
    for (int32_t i = 0; i < frame->list_count; i++) {
        if (frame->lists[i].count > 1) {
            // Each view's range is sorted by itself, so first and count stay valid.
            qsort(quads + frame->lists[i].first, (size_t)frame->lists[i].count, sizeof(sv_quad_t), CompareQuads);
        }
    }
    FrameLog_End();

    // At floor 0 there is no finer level to prepare.
    if (floor_level > 0) {
        FrameLog_Begin("SV_PreUploadUnion( frame, api, floormip - 1, 200000 )");
        for (int32_t i = 0; i < views && i < SV_UnionRootCount(); i++) {
            const sv_union_t *root = SV_UnionRoot(i);
            if (root == nullptr) {
                continue;
            }
            int32_t mode, layer_key;
            ViewMode(&api->views[i], &mode, &layer_key);
            // With emitting off this fills the atlas without adding quads. If the visible pass has
            // already uploaded more than 200000 pixels, nothing is uploaded here.
            SV_EmitUnionTree(api, floor_level - 1, UPLOAD_BUDGET, mode, layer_key, root, 0);
        }
        FrameLog_End();
    }
    // Taken once no more quads can be added and the array can no longer move. The frame only
    // borrows it: the next build overwrites it.
    frame->quads = quads;
    if (sv_debug_upload.value && uploaded_tiles > 0) {
        Print_Printf("Frame %i: uploaded %6i pixels in %i tiles in %i ms\n", frame_builds, (int32_t)uploaded_pixels,
                     uploaded_tiles, (int32_t)(Std_Milliseconds() - start));
    }
}
