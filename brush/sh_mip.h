// Selection shape levels: sorted crossing lists per row at one resolution,
// and the pooled crossings they are made of.
#pragma once

#include <stdint.h>

#define SH_LEVELS 13
#define SH_UNION 1
#define SH_SUBTRACT 2
#define SH_INTERSECT 3

// One crossing of a row: the winding changes by delta at x.
struct shape_edge_t {
    shape_edge_t *next;
    int32_t x;
    int32_t delta;
};

// Level L has 4 / 2^L canvas pixels per unit; level 0 counts quarter pixels.
struct shape_level_t {
    shape_level_t *next, *prev;
    int32_t id;      // never reused; the span cache keys on it
    int32_t x0, x1;  // x1 exclusive
    int32_t first, end;  // rows [first, end)
    shape_edge_t **rows;  // end - first + 1 heads sorted by ascending x
};

// The global list of live levels (sentinel) and the id counter.
extern shape_level_t sh_levels;
extern int32_t sh_level_count;

shape_level_t *SH_CreateLevel(int32_t x0, int32_t first, int32_t x1, int32_t end);
void SH_FreeLevel(shape_level_t *level);
void SH_AddCrossing(shape_level_t *level, int32_t x, int32_t row, int32_t delta);
// Puts a crossing at the head of its row; the caller keeps the row sorted by
// adding in descending x (equal x: the later one comes first, as with
// SH_AddCrossing).
void SH_PrependCrossing(shape_level_t *level, int32_t x, int32_t row, int32_t delta);
void SH_AddLine(shape_level_t *level, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void SH_AddRectRows(shape_level_t *level, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Adds a block of 128 x 128 mask bytes (rows top-down, nonzero inside) whose
// top-left pixel is (x, y): per row +1 where a run starts and -1 where it
// ends, a run reaching the row's end closing at x + 128.
void SH_AddMaskRows(shape_level_t *level, int32_t x, int32_t y, const uint8_t *mask);
shape_level_t *SH_PolygonLevel(int32_t count, const float *xs, const float *ys);
// A new level with only the crossings where the nonzero-winding state
// changes, as +1 on entering and -1 on leaving, and the bounds shrunk to
// what is used; the input is unchanged.
shape_level_t *SH_NormalizeLevel(const shape_level_t *level);
// The same on a level of one's own, reusing its crossings.
void SH_NormalizeLevelInPlace(shape_level_t *level);
shape_level_t *SH_CombineLevels(const shape_level_t *a, const shape_level_t *b, int32_t op);
// Level L + 1 from level L: rows 2k and 2k + 1 merge, both ends of every run
// floored; the result is normalised.
shape_level_t *SH_HalveLevel(const shape_level_t *level);
shape_level_t *SH_CopyLevel(const shape_level_t *level, int32_t dx, int32_t dy);
int32_t SH_CountCrossings(const shape_level_t *level);
// -1 entirely outside, 1 entirely inside, 0 mixed for the run [x, x + count).
int SH_TestLevelRun(const shape_level_t *level, int32_t x, int32_t row, int32_t count);

static inline shape_edge_t *SH_Row(const shape_level_t *level, int32_t row) {
    return row >= level->first && row < level->end ? level->rows[row - level->first] : nullptr;
}
