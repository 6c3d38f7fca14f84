// Selection shapes: an area of the canvas kept as crossing lists at thirteen
// resolutions, with a marching-ants outline per document level; shared
// between snapshots by reference count.
#pragma once

#include <stdint.h>

#include "brush/sh_mip.h"

// One marching-ants outline: count / 2 independent segments in canvas pixels.
struct sh_outline_t {
    int32_t capacity;
    int32_t count;
    float *points;
};

struct shape_t {
    shape_t *next, *prev;
    uint32_t guid;
    int32_t plain_rect;  // level 0 is one axis-aligned rectangle
    int32_t refcount;
    shape_level_t *levels[SH_LEVELS];
    sh_outline_t *outlines[SH_LEVELS];  // 0 and 1 always null
};

// The global list of live shapes (sentinel).
extern shape_t sh_shapes;

shape_t *SH_CreateShape(void);
shape_t *SH_FinishShape(shape_level_t *level0);
shape_t *SH_RectShape(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
shape_t *SH_LassoShape(int32_t count, const float *xs, const float *ys);
// A shape of its own (new GUID, reference count 1) with every level and
// outline copied; not marked a plain rectangle.
shape_t *SH_CopyShape(const shape_t *shape);
shape_t *SH_MoveShape(const shape_t *shape, int32_t dx, int32_t dy);
void SH_RetainShape(shape_t *shape);
void SH_ReleaseShape(shape_t *shape);
int SH_TestSpan(const shape_t *shape, int32_t level, int32_t x, int32_t row, int32_t count);
shape_t *SH_FindShape(uint32_t guid);
// Bounds of one level in that level's units (level 0: four per canvas
// pixel): min x, min y, max x, max y, maxima exclusive.
void SH_GetLevelBounds(const shape_t *shape, int32_t level, int32_t bounds[4]);
