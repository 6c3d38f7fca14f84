// Stroke tiles: 128 x 128 buffers aligned with the layer's tiles in which a
// stroke's dabs build up before they are composited onto the layer.
#pragma once

#include <stdint.h>

#include "brush/br_alloc.h"
#include "utilities/im_pixel.h"

#define BR_SCRATCH_ROW 640

struct stroke_tile_t {
    br_link_t link;
    stroke_tile_t *children[4];  // top-left, top-right, bottom-left, bottom-right
    stroke_t *stroke;
    int32_t level;
    int32_t x0, x1, y0, y1;  // level pixels, x1 = x0 + 127
    int16_t *buffer[2];
    int16_t scratch[BR_SCRATCH_ROW];
};

stroke_tile_t *BR_CreateStrokeTile(stroke_t *stroke, int32_t level, int32_t x0, int32_t y0, const im_q14_t *pixels);
void BR_RenderDabToTile(stroke_tile_t *tile, dab_t *dab);
const int16_t *BR_GetTileRow(stroke_tile_t *tile, int32_t x, int32_t y, int32_t count);
im_q14_t *BR_BlendTileRow(stroke_tile_t *tile, int32_t x, int32_t y, int32_t count, int32_t flags, im_q14_t *dst);
void BR_FreeStrokeTile(stroke_tile_t *tile);
// Renders one dab at once into the stroke's level-0 tiles inside
// [0, width] x [0, height], creating the tiles it needs.
void BR_RenderDab(stroke_t *stroke, dab_t *dab, int32_t width, int32_t height);
// The stroke's level-0 tile whose top-left corner is (x0, y0), or null.
stroke_tile_t *BR_FindStrokeTile(stroke_t *stroke, int32_t x0, int32_t y0);
