// Shapes (selections): their list, creation from rectangles and lassos,
// copies, moves, references and point tests.
#include "brush/sh_main.h"

#include <math.h>
#include <string.h>

#include "brush/sh_ant.h"
#include "utilities/assertion.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"

// Keeps all shapes in a ring around this sentinel and builds them from a finest level with four
// cells per pixel each way. Rectangles, lassos and floods all end in SH_FinishShape, which
// normalises that level, halves it step by step into the coarser ones and only then traces the
// outlines, since these are read from the levels. Copies and moves start from an existing shape
// and reuse its outlines. Each new shape starts with one reference, and SH_ReleaseShape unlinks
// and frees it when the last is gone.
shape_t sh_shapes = {&sh_shapes, &sh_shapes, 0, 0, 0, {}, {}};

// Copies and moved shapes take a new number too; 0 is not given out at the start, and the
// shapeInfo command refuses it.
static uint32_t next_guid = 1;

// The shape joins the end of the list at once, while its levels and outlines are still null; the
// caller has to fill them before others walk the list. The one reference belongs to the caller.
shape_t *SH_CreateShape(void) {
    shape_t *shape = (shape_t *)Mem_Alloc(sizeof(shape_t));
    memset(shape, 0, sizeof(*shape));
    shape->guid = next_guid++;
    shape->refcount = 1;
    shape->prev = sh_shapes.prev;
    shape->next = &sh_shapes;
    sh_shapes.prev->next = shape;
    sh_shapes.prev = shape;
    return shape;
}

// True when every row has exactly two crossings, at the level's own left and right bounds. A level
// without rows would pass as well, so SH_FinishShape rejects empty ones first.
static int IsPlainRect(const shape_level_t *level) {
    for (int32_t row = level->first; row < level->end; row++) {
        const shape_edge_t *edge = level->rows[row - level->first];
        if (edge == nullptr || edge->x != level->x0 || edge->next == nullptr || edge->next->x != level->x1 ||
            edge->next->next != nullptr) {
            return 0;
        }
    }
    return 1;
}

// Levels 1..12 from level 0, then the outlines.
static void BuildCoarseLevels(shape_t *shape) {
    // Each level is made from the one before, so the order matters. Level 2 matches document
    // pixels, and a cell of level 12 spans 1024 of them.
    for (int L = 1; L < SH_LEVELS; L++) {
        shape->levels[L] = SH_HalveLevel(shape->levels[L - 1]);
    }
}

static void TraceOutlines(shape_t *shape) {
    // j counts from document resolution, so outlines 0 and 1 stay null, as does any outline with
    // too many points.
    for (int32_t j = 0; j <= 10; j++) {
        shape->outlines[j + 2] = SH_TraceAnts(shape, j);
    }
}

// Takes ownership of level0 whatever the result: it becomes the shape's finest level, or it is
// freed and null returned when no row has a crossing. The caller must not touch it afterwards.
shape_t *SH_FinishShape(shape_level_t *level0) {
    // The input is consumed, so it is normalised where it stands.
    shape_level_t *normal = level0;
    SH_NormalizeLevelInPlace(normal);
    int any = 0;
    for (int32_t row = normal->first; row < normal->end && !any; row++) {
        any = SH_Row(normal, row) != nullptr;
    }
    if (!any) {
        SH_FreeLevel(normal);
        return nullptr;
    }
    shape_t *shape = SH_CreateShape();
    shape->levels[0] = normal;
    shape->plain_rect = IsPlainRect(normal);
    BuildCoarseLevels(shape);
    TraceOutlines(shape);
    return shape;
}

shape_t *SH_RectShape(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    shape_level_t *level = SH_CreateLevel(4 * x0, 4 * y0, 4 * x1, 4 * y1);
    SH_AddRectRows(level, 4 * x0, 4 * y0, 4 * x1, 4 * y1);
    return SH_FinishShape(level);
}

shape_t *SH_LassoShape(int32_t count, const float *xs, const float *ys) {
    // Two points enclose nothing; the smoothed path would only add rounding
    // slivers along the line.
    if (count < 3) {
        return nullptr;
    }
    // Each of the count - 1 segments adds at most 10 points, so this limit is not reached.
    int32_t limit = 11 * count;
    float *outx = (float *)Temp_Alloc(__FILE__, __LINE__, limit * (int64_t)sizeof(float));
    float *outy = (float *)Temp_Alloc(__FILE__, __LINE__, limit * (int64_t)sizeof(float));
    int32_t n = 0;
    for (int32_t i = 0; i + 1 < count; i++) {
        float px[4], py[4];
        for (int k = 0; k < 4; k++) {
            int32_t index = i - 1 + k;
            // The first and last points are repeated where the curve needs a neighbour beyond the
            // end.
            index = index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
            px[k] = xs[index];
            py[k] = ys[index];
        }
        float length = sqrtf((px[2] - px[1]) * (px[2] - px[1]) + (py[2] - py[1]) * (py[2] - py[1]));
        // Aims at one sample every two units, with 1 to 10 per segment: length 8 gives step 0.25
        // and four samples, while length 100 is held at step 0.1 and ten samples.
        float step = 2.0f / (length > 1.0f ? length : 1.0f);
        step = step > 1.0f ? 1.0f : (step < 0.1f ? 0.1f : step);
        for (int k = 0; k < 10; k++) {
            float t = (float)k * step;
            // The end of a segment is the start of the next, so t = 1 is left out; the margin also
            // catches a product that rounds to just below 1.
            if (!(t < 0.9999f)) {
                break;
            }
            ASSERT(n < limit);
            if (n >= limit) {
                break;
            }
            outx[n] = Math_CatmullRom(t, px, 4, 1);
            outy[n] = Math_CatmullRom(t, py, 4, 1);
            n++;
        }
    }
    shape_level_t *level = SH_PolygonLevel(n, outx, outy);
    locked_Free(__FILE__, __LINE__, outy);
    locked_Free(__FILE__, __LINE__, outx);
    return SH_FinishShape(level);
}

// A null outline, meaning too many points, stays null in the copy. At least one slot is allocated,
// so an empty outline still gets an array, and slots beyond the count are zeroed.
static sh_outline_t *CopyOutline(const sh_outline_t *outline, float dx, float dy) {
    if (outline == nullptr) {
        return nullptr;
    }
    sh_outline_t *copy = (sh_outline_t *)Mem_Alloc(sizeof(sh_outline_t));
    copy->capacity = outline->capacity;
    copy->count = outline->count;
    int32_t slots = outline->capacity > outline->count ? outline->capacity : outline->count;
    copy->points = (float *)Mem_Alloc((int64_t)(slots > 0 ? slots : 1) * 2 * (int64_t)sizeof(float));
    memset(copy->points, 0, (size_t)(slots > 0 ? slots : 1) * 2 * sizeof(float));
    if (outline->points != nullptr) {
        for (int32_t i = 0; i < outline->count; i++) {
            copy->points[2 * i] = outline->points[2 * i] + dx;
            copy->points[2 * i + 1] = outline->points[2 * i + 1] + dy;
        }
    }
    return copy;
}

shape_t *SH_CopyShape(const shape_t *shape) {
    shape_t *copy = SH_CreateShape();
    for (int L = 0; L < SH_LEVELS; L++) {
        copy->levels[L] = shape->levels[L] != nullptr ? SH_CopyLevel(shape->levels[L], 0, 0) : nullptr;
        copy->outlines[L] = CopyOutline(shape->outlines[L], 0, 0);
    }
    return copy;
}

shape_t *SH_MoveShape(const shape_t *shape, int32_t dx, int32_t dy) {
    // Only level 0 moves by the exact offset; the coarser levels are halved
    // again from it, so that repeated moves by small offsets cannot leave
    // them behind the finest level.
    shape_t *moved = SH_CreateShape();
    moved->levels[0] = SH_CopyLevel(shape->levels[0], dx * 4, dy * 4);
    BuildCoarseLevels(moved);
    for (int L = 0; L < SH_LEVELS; L++) {
        // Outline points are in document pixels at every level, so the same offset suits them all
        // and nothing is traced again.
        moved->outlines[L] = CopyOutline(shape->outlines[L], (float)dx, (float)dy);
    }
    return moved;
}

void SH_RetainShape(shape_t *shape) {
    if (shape != nullptr) {
        shape->refcount++;
    }
}

static void FreeOutline(sh_outline_t *outline) {
    if (outline != nullptr) {
        Mem_Free(outline->points);
        Mem_Free(outline);
    }
}

// Only the last reference frees the shape. The sentinel ensures that both neighbours exist, so
// unlinking needs no special case for the ends of the list.
void SH_ReleaseShape(shape_t *shape) {
    if (shape == nullptr) {
        return;
    }
    if (--shape->refcount > 0) {
        return;
    }
    shape->prev->next = shape->next;
    shape->next->prev = shape->prev;
    for (int L = 0; L < SH_LEVELS; L++) {
        SH_FreeLevel(shape->levels[L]);
        FreeOutline(shape->outlines[L]);
    }
    Mem_Free(shape);
}

// level counts from document resolution here, 0 to 10, so 0 reads levels[2]; -1 reports a null
// shape or a level out of range.
int SH_TestSpan(const shape_t *shape, int32_t level, int32_t x, int32_t row, int32_t count) {
    if (shape == nullptr || level < 0 || level > 10) {
        return -1;
    }
    return SH_TestLevelRun(shape->levels[level + 2], x, row, count);
}

// Adds no reference: a caller that keeps the result must retain it.
shape_t *SH_FindShape(uint32_t guid) {
    for (shape_t *shape = sh_shapes.next; shape != &sh_shapes; shape = shape->next) {
        if (shape->guid == guid) {
            return shape;
        }
    }
    return nullptr;
}

// Unlike SH_TestSpan, this takes the raw level index and clamps it to the valid range. The bounds
// are left, top, right, bottom in cells of that level, with right and bottom exclusive.
void SH_GetLevelBounds(const shape_t *shape, int32_t level, int32_t bounds[4]) {
    const shape_level_t *l = shape->levels[level < 0 ? 0 : (level >= SH_LEVELS ? SH_LEVELS - 1 : level)];
    bounds[0] = l->x0;
    bounds[1] = l->first;
    bounds[2] = l->x1;
    bounds[3] = l->end;
}
