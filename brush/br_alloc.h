// The brush pools: recycled dab records and 128 x 128 tile buffers. Buffers
// cycle clean -> in a tile -> returned -> zeroed in idle time -> clean and
// are never given back to the heap.
#pragma once

#include <stdint.h>

#include "brush/br_scan.h"

#define BR_TILE_SIDE 128
#define BR_TILE_PIXELS (BR_TILE_SIDE * BR_TILE_SIDE)
#define BR_BUFFER_COVERAGE 1
#define BR_BUFFER_COLOUR 4

struct br_buffer_t {
    br_buffer_t *next;
    int32_t kind;
    int32_t pad;
};
static_assert(sizeof(br_buffer_t) == 16, "the tile data follows a 16-byte header");

struct br_pools_t {
    br_buffer_t *clean_colour;
    dab_t *free_dabs;
    br_buffer_t *clean_coverage;
    br_buffer_t *returned_colour;
    br_buffer_t *returned_coverage;
};

extern br_pools_t br_pools;

dab_t *BR_AllocDab(stroke_t *stroke, int32_t stage, float x, float y, float major, float minor, float angle,
                   float opacity, float flow, float bristle, float texture, float interior, float ramp_start,
                   float ramp_end, const int16_t colour[3], int32_t mirror, int32_t flags);
// Unlinks a dab, releases its stroke reference and puts it on the free dab list.
void BR_FreeDab(dab_t *dab);
int16_t *BR_AllocTileBuffer(void);
// Makes clean coverage buffers until `count` wait in the pools: a stroke's
// first tiles otherwise clear fresh memory page by page in its own frame.
void BR_PrepareCoverageBuffers(int32_t count);
// A colour buffer: `dirty_first` takes the returned list first (its content
// is about to be overwritten) and skips the zeroing.
int16_t *BR_AllocColourBuffer(int dirty_first);
void BR_FreeTileBuffer(int16_t *data);
// Zeroes returned buffers until the clock reaches `deadline` (Std_Milliseconds).
void BR_ClearBrushTiles(uint32_t deadline);
// Gives every pooled dab record and buffer back to the heap (the brush
// engine's shut-down; records in use stay theirs).
void BR_FreePools(void);
