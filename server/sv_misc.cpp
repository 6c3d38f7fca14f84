// Small functions shared by the quadtree, the work links, the kernels and the
// commands: keys and rectangles, the canvas frame, affine transforms of
// points and rectangles, fills and copies in surfaces, the chroma clamp of a
// colour conversion, the layers a view shows, and the interface's density
// that sizes the defaults made for the screen.
#include "server/sv_local.h"

#include <math.h>
#include <string.h>

#include "utilities/math.h"
#include "win/win_misc.h"

// The highest minimum is one unit below the highest maximum, so a frame pushed against the upper
// limit still has room for a width of one.
#define FRAME_MIN (-2097152)
#define FRAME_MAX_MIN 2097151
#define FRAME_MAX 2097152
#define FRAME_LIMIT 50000

// The program passes the interface's density in: the engine reads nothing of
// the platform's interface scale itself.
static int32_t interface_dpi = 96;

void SV_SetInterfaceDpi(int32_t dpi) { interface_dpi = dpi; }

// Scales a length given at 96 dpi, rounding toward zero: 10 at 144 dpi becomes 15. The product is
// formed in 64 bits so a large length can't overflow before the division.
int32_t SV_InterfaceLength(int32_t length) { return (int32_t)((int64_t)length * interface_dpi / 96); }

int SV_IsLargeInterface(void) { return interface_dpi >= 192; }

// A key holds two bits per level, the step from the root in the lowest pair. In each pair the high
// bit picks the x half and the low bit the y half. With depth 2 and key 6 (binary 0110), the steps
// are 2 then 1, so ix = 2 and iy = 1. A depth out of range returns 0 and the empty rectangle.
int SV_NodeRect(int32_t mins[2], int32_t maxs[2], int32_t key, int32_t depth) {
    if (depth < 0 || depth > SV_MAX_DEPTH) {
        mins[0] = mins[1] = SV_EMPTY_MIN;
        maxs[0] = maxs[1] = SV_EMPTY_MAX;
        return 0;
    }
    // The node's side halves with each level, from the whole canvas at depth 0 down to one tile at
    // SV_MAX_DEPTH.
    int32_t size = SV_TILE_SIZE << (SV_MAX_DEPTH - depth);
    int32_t ix = 0, iy = 0;
    // The first step is the most significant bit of each index.
    for (int32_t k = 0; k < depth; k++) {
        int32_t child = (int32_t)(((uint32_t)key >> (2 * k)) & 3);
        ix = (ix << 1) | (child >> 1);
        iy = (iy << 1) | (child & 1);
    }
    mins[0] = CANVAS_ORIGIN + ix * size;
    mins[1] = CANVAS_ORIGIN + iy * size;
    maxs[0] = mins[0] + size;
    maxs[1] = mins[1] + size;
    return 1;
}

// Gives the key of the deepest node holding the point, in the bit layout SV_NodeRect reads, or -1
// when the point is off the canvas.
int32_t SV_KeyFromPoint(int32_t x, int32_t y) {
    // The shift divides by 128 and has to agree with SV_TILE_SIZE. It rounds down, so a point just
    // before the origin gives -1 and is rejected instead of landing in tile 0.
    int64_t tx = ((int64_t)x - CANVAS_ORIGIN) >> 7;
    int64_t ty = ((int64_t)y - CANVAS_ORIGIN) >> 7;
    if (tx < 0 || ty < 0 || tx >= (1 << SV_MAX_DEPTH) || ty >= (1 << SV_MAX_DEPTH)) {
        return -1;
    }
    uint32_t key = 0;
    for (int k = 0; k < SV_MAX_DEPTH; k++) {
        int bit = SV_MAX_DEPTH - 1 - k;
        uint32_t child = (uint32_t)(((tx >> bit) & 1) * 2 + ((ty >> bit) & 1));
        key |= child << (2 * k);
    }
    return (int32_t)key;
}

static int32_t Clamp(int32_t value, int32_t lo, int32_t hi) { return value < lo ? lo : (value > hi ? hi : value); }

// Moves both edges into the allowed range, then makes each axis at least one unit long. Edges of
// 3000000 and 3000000 end as 2097151 and 2097152.
void SV_ClampFrameRect(snapshot_t *snapshot) {
    for (int axis = 0; axis < 2; axis++) {
        snapshot->frameMins[axis] = Clamp(snapshot->frameMins[axis], FRAME_MIN, FRAME_MAX_MIN);
        snapshot->frameMaxs[axis] = Clamp(snapshot->frameMaxs[axis], FRAME_MIN, FRAME_MAX);
        if (snapshot->frameMaxs[axis] < snapshot->frameMins[axis] + 1) {
            snapshot->frameMaxs[axis] = snapshot->frameMins[axis] + 1;
        }
    }
}

static int IsInverted(const int32_t mins[2], const int32_t maxs[2]) { return maxs[0] <= mins[0] || maxs[1] <= mins[1]; }

// Settles the frame once; later calls return at the flag. A usable rectangle already in the
// snapshot is kept, otherwise the content bounds are tried, and then a square around the view
// position.
void SV_EnsureFrameRect(snapshot_t *snapshot) {
    if (snapshot->frameSet) {
        return;
    }
    snapshot->frameSet = 1;
    int32_t *mins = snapshot->frameMins;
    int32_t *maxs = snapshot->frameMaxs;
    if (IsInverted(mins, maxs)) {
        SV_GetContentBounds(snapshot, mins, maxs, -1, 0);
        if (IsInverted(mins, maxs)) {
            int32_t half = SV_IsLargeInterface() ? 500 : 250;
            for (int axis = 0; axis < 2; axis++) {
                // Floor keeps negative positions consistent with positive ones. A position of 10.7
                // with half 250 gives -240 to 260.
                int32_t centre = (int32_t)floorf(sv.view_position[axis]);
                mins[axis] = centre - half;
                maxs[axis] = centre + half;
            }
        }
    }
    for (int axis = 0; axis < 2; axis++) {
        // An overlong side is cut around its middle: 0 to 80000 becomes 15000 to 65000. The range
        // clamp comes afterwards because the cut side may still lie beyond the limits.
        if ((int64_t)maxs[axis] - mins[axis] > FRAME_LIMIT) {
            int32_t centre = (int32_t)(((int64_t)mins[axis] + maxs[axis]) >> 1);
            mins[axis] = centre - FRAME_LIMIT / 2;
            maxs[axis] = centre + FRAME_LIMIT / 2;
        }
    }
    SV_ClampFrameRect(snapshot);
}

// Without a frame no node counts as outside. The comparisons are strict, so a node that merely
// touches the frame's edge is still treated as inside.
int SV_IsNodeOutsideFrame(const snapshot_t *snapshot, int32_t key, int32_t depth) {
    if (!snapshot->frameSet) {
        return 0;
    }
    int32_t mins[2], maxs[2];
    if (!SV_NodeRect(mins, maxs, key, depth)) {
        return 1;  // no such node: nothing of it lies in the frame
    }
    for (int axis = 0; axis < 2; axis++) {
        if (maxs[axis] < snapshot->frameMins[axis] || snapshot->frameMaxs[axis] < mins[axis]) {
            return 1;
        }
    }
    return 0;
}

// Copies the four channels in memory order, so writing the packed value back with memcpy, as
// FillRow does, restores the same pixel on any byte order.
uint64_t SV_PackColor(const int16_t color[4]) {
    uint64_t packed;
    memcpy(&packed, color, sizeof(packed));
    return packed;
}

static void FillRow(int16_t *row, uint64_t color, int32_t count) {
    for (int32_t x = 0; x < count; x++) {
        memcpy(row + 4 * x, &color, sizeof(color));
    }
}

void SV_FillScratchTile(uint64_t color) {
    sv_surface_t *scratch = &sv.scratch[0];
    uint64_t first;
    // The first pixel stands for the whole tile. Skipping the fill is right only while the scratch
    // tile is uniform, so code that draws into it must not leave the first pixel's old colour over
    // changed contents.
    memcpy(&first, scratch->pixels, sizeof(first));
    if (first == color) {
        return;
    }
    for (int32_t y = 0; y < SV_TILE_SIZE; y++) {
        FillRow(scratch->pixels + y * scratch->pitch, color, SV_TILE_SIZE);
    }
}

// Keeps a rectangle inside the surface: boxes come from stored nodes.
static int ClipToSurface(const sv_surface_t *surface, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1) {
    // Pitch and stride both count int16_t values, so their quotient is the width in pixels.
    // Callers check the stride first, which keeps this from dividing by zero.
    int32_t width = surface->pitch / surface->stride;
    *x0 = Clamp(*x0, 0, width);
    *x1 = Clamp(*x1, 0, width);
    if (*y0 < 0) {
        *y0 = 0;
    }
    // The bottom edge is cut only for a surface with a tile; for others y1 stays as the caller
    // gave it.
    if (surface->tile != nullptr && *y1 > SV_TILE_SIZE) {
        *y1 = SV_TILE_SIZE;
    }
    return *x1 > *x0 && *y1 > *y0;
}

void SV_FillRectColor(sv_surface_t *surface, uint64_t color, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x1 - x0 < 1) {
        return;
    }
    if (surface->stride != 4) {
        ASSERT(surface->stride == 4);
        return;
    }
    if (!ClipToSurface(surface, &x0, &y0, &x1, &y1)) {
        return;
    }
    for (int32_t y = y0; y < y1; y++) {
        FillRow(surface->pixels + (int64_t)y * surface->pitch + 4 * x0, color, x1 - x0);
    }
}

// Copies the source's own box to the same position in the destination. Equal pitch and stride let
// one offset serve both surfaces, and their pixel memory must not overlap because rows go through
// memcpy.
void SV_CopyRect(sv_surface_t *dst, const sv_surface_t *src) {
    if (dst->pitch != src->pitch || dst->stride != src->stride || src->stride <= 0) {
        ASSERT(dst->pitch == src->pitch && dst->stride == src->stride);
        return;
    }
    int32_t x0 = src->x0, y0 = src->y0, x1 = src->x1, y1 = src->y1;
    // The second clip works on the result of the first, leaving the part common to both surfaces.
    if (!ClipToSurface(src, &x0, &y0, &x1, &y1) || !ClipToSurface(dst, &x0, &y0, &x1, &y1)) {
        return;
    }
    size_t bytes = (size_t)(x1 - x0) * (size_t)src->stride * sizeof(int16_t);
    for (int32_t y = y0; y < y1; y++) {
        int64_t offset = (int64_t)y * src->pitch + (int64_t)x0 * src->stride;
        memcpy(dst->pixels + offset, src->pixels + offset, bytes);
    }
}

// Builds the transform that undoes the given one, for coordinates multiplied by factor: with
// factor 0.5 a translation of 10 becomes -5. The result is assembled in a local, so out and in may
// be the same object.
sv_transform_t *SV_InvertTransform(sv_transform_t *out, const sv_transform_t *in, float factor) {
    sv_transform_t result = *in;
    result.inverse = 1;
    for (int axis = 0; axis < 2; axis++) {
        result.translation[axis] = -factor * in->translation[axis];
        result.centre[axis] = factor * in->centre[axis];
    }
    // Scales whose product is nearly zero are kept as they are, since their reciprocals would be
    // huge or infinite.
    if (fabsf(in->scale[0] * in->scale[1]) > 0.00001f) {
        result.scale[0] = 1.0f / in->scale[0];
        result.scale[1] = 1.0f / in->scale[1];
    }
    float m[4] = {in->m00, in->m01, in->m10, in->m11};
    float inv[4] = {in->m00, in->m01, in->m10, in->m11};
    Math_Inverse2x2(inv, m);
    result.m00 = inv[0];
    result.m01 = inv[1];
    result.m10 = inv[2];
    result.m11 = inv[3];
    *out = result;
    return out;
}

// The forward path scales about the centre, applies the matrix, then translates. The inverse path
// runs these steps backwards, so the flag must match how the fields were built. With centre 10,
// scale 2, translation 5 and an identity matrix, 12 goes to 19, and the inverted transform brings
// 19 back to 12.
void SV_TransformPoint(float point[2], const sv_transform_t *t) {
    float x = point[0], y = point[1];
    if (!t->inverse) {
        x = (x - t->centre[0]) * t->scale[0];
        y = (y - t->centre[1]) * t->scale[1];
        float rx = t->m00 * x + t->m01 * y;
        float ry = t->m10 * x + t->m11 * y;
        point[0] = rx + t->centre[0] + t->translation[0];
        point[1] = ry + t->centre[1] + t->translation[1];
    } else {
        x = x + t->translation[0] - t->centre[0];
        y = y + t->translation[1] - t->centre[1];
        float rx = t->m00 * x + t->m01 * y;
        float ry = t->m10 * x + t->m11 * y;
        point[0] = rx * t->scale[0] + t->centre[0];
        point[1] = ry * t->scale[1] + t->centre[1];
    }
}

// Replaces the rectangle with the whole-number box around its four transformed corners; all four
// are needed because a rotation can make any of them the extreme one. A square from 0 to 10 turned
// 45 degrees about its middle spans about -2.07 to 12.07 and becomes -3 to 13.
void SV_TransformRect(int32_t mins[2], int32_t maxs[2], const sv_transform_t *transform) {
    float lo[2] = {1e9f, 1e9f};
    float hi[2] = {-1e9f, -1e9f};
    for (int corner = 0; corner < 4; corner++) {
        float p[2] = {(float)((corner & 1) ? maxs[0] : mins[0]), (float)((corner & 2) ? maxs[1] : mins[1])};
        SV_TransformPoint(p, transform);
        for (int axis = 0; axis < 2; axis++) {
            lo[axis] = fminf(lo[axis], p[axis]);
            hi[axis] = fmaxf(hi[axis], p[axis]);
        }
    }
    for (int axis = 0; axis < 2; axis++) {
        mins[axis] = (int32_t)floorf(lo[axis]);
        maxs[axis] = (int32_t)ceilf(hi[axis]);
    }
}

static int InRange(int32_t value) { return value >= 0 && value <= (1 << 20) - 1; }

// The largest chroma factor that keeps y + t * v / 0x4000 within 0..a.
static int32_t ChromaLimit(int32_t y, int32_t a, int32_t t, int32_t v) {
    if (t == 0) {
        return v;
    }
    int32_t candidates[2] = {(int32_t)(((int64_t)-y * 16384) / t), (int32_t)(((int64_t)(a - y) * 16384) / t)};
    for (int i = 0; i < 2; i++) {
        if (candidates[i] >= 0 && candidates[i] < v) {
            v = candidates[i];
        }
    }
    return v;
}

void SV_YCbCrToRgb(int16_t out[4], const int16_t in[4]) {
    int32_t y = in[0], cb = in[1], cr = in[2], a = in[3];
    // The coefficients are fixed point with 14 fraction bits, so 22970 means about 1.402. Chroma
    // is signed around zero, and the products of 16-bit inputs fit in 32 bits.
    int32_t cr_r = (22970 * cr) >> 14;
    int32_t cb_g = (-5638 * cb) >> 14;
    int32_t cr_g = (-11700 * cr) >> 14;
    int32_t cb_b = (29032 * cb) >> 14;
    int32_t r = y + cr_r, g = y + cb_g + cr_g, b = y + cb_b;
    // Testing a - r as well as r checks both ends, 0 and alpha, for each channel.
    if (!(InRange(r) && InRange(g) && InRange(b) && InRange(a - r) && InRange(a - g) && InRange(a - b))) {
        int32_t v = 0x4000;
        // One factor is narrowed by all three channels in turn and then shared, so colour
        // differences shrink in proportion while luma stays put.
        v = ChromaLimit(y, a, cr_r, v);
        v = ChromaLimit(y, a, cb_g + cr_g, v);
        v = ChromaLimit(y, a, cb_b, v);
        r = y + cr_r * v / 0x4000;
        g = y + cb_g * v / 0x4000 + cr_g * v / 0x4000;
        b = y + cb_b * v / 0x4000;
    }
    // The two green terms are cut separately and may land one unit outside;
    // a premultiplied channel never leaves 0..alpha.
    int32_t hi = a < 0 ? 0 : a;
    out[0] = (int16_t)Clamp(r, 0, hi);
    out[1] = (int16_t)Clamp(g, 0, hi);
    out[2] = (int16_t)Clamp(b, 0, hi);
    out[3] = (int16_t)a;
}

// Writes the roots of matching layers in layer order and returns their number; out_ids needs room
// for SV_MAX_LAYERS entries. An unknown mode reports a bug and yields none.
int32_t SV_ViewLayerRoots(int32_t *out_ids, const snapshot_t *snapshot, const sv_view_t *view) {
    int32_t mode = view->mode;
    int32_t group = -1;
    if (mode >= SV_VIEW_GROUP && mode <= SV_VIEW_GROUP + SV_MAX_LAYERS) {
        group = mode - SV_VIEW_GROUP;
    } else if (mode != SV_VIEW_VISIBLE && mode != SV_VIEW_HIDDEN && mode != SV_VIEW_SELECTED) {
        BUG();
        return 0;
    }
    int32_t count = 0;
    int32_t layers = Clamp(snapshot->layerCount, 0, SV_MAX_LAYERS);
    for (int32_t i = 0; i < layers; i++) {
        int32_t id = snapshot->layerOrder[i];
        // Layer ids start at 1, and an entry without a layer behind it is skipped.
        if (id < 1 || id > SV_MAX_LAYERS || snapshot->layersById[id] == nullptr) {
            continue;
        }
        const layer_t *layer = snapshot->layersById[id];
        int shown;
        if (group >= 0) {
            // A group view goes by membership alone, so hidden layers of the group are listed too.
            shown = layer->group == group;
        } else if (mode == SV_VIEW_VISIBLE) {
            shown = (layer->flags & LAYER_VISIBLE) != 0;
        } else if (mode == SV_VIEW_HIDDEN) {
            shown = (layer->flags & LAYER_VISIBLE) == 0;
        } else {
            shown = (layer->flags & LAYER_SELECTED) != 0;
        }
        if (shown) {
            out_ids[count++] = layer->root;
        }
    }
    return count;
}

// Adds a layer only when the snapshot has exactly one, and that one is unselected and empty. The
// existing layer is left in place.
void SV_EnsureLayer(snapshot_t *snapshot, int32_t layer_flags) {
    if (snapshot->layerCount != 1) {
        return;
    }
    int32_t id = snapshot->layerOrder[0];
    if (id < 1 || id > SV_MAX_LAYERS || snapshot->layersById[id] == nullptr) {
        return;
    }
    const layer_t *layer = snapshot->layersById[id];
    if (layer->flags & LAYER_SELECTED) {
        return;
    }
    int32_t root = layer->root;
    // A root that isn't a valid node entry counts as empty, so control falls through to the
    // creation below; a node counts as empty when all four children are zero.
    if (root > 0 && root < sv.toc_count && sv.toc[root].type == BLOB_NODE) {
        const int32_t *children = sv.toc[root].children;
        if (children[0] || children[1] || children[2] || children[3]) {
            return;
        }
    }
    SV_CreateLayer(snapshot, 0, nullptr, layer_flags);
}
