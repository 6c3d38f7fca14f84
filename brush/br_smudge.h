// Smudge pick-up: the colours a smudge stroke carries along, one buffer per
// level that moves with the brush, optionally blurred over square cells.
#pragma once

#include <stdint.h>

#include "brush/br_scan.h"
#include "utilities/im_pixel.h"

struct stroke_tile_t;

struct br_pickup_t {
    im_q14_t *pixels;
    im_q14_t *centre;
    int32_t side;
    int32_t *cells;  // five int32 per cell: R, G, B, A sums and a sample count
    int32_t *cell_centre;
    int32_t cell_side;
    int32_t x0, x1, y0, y1;  // dab-local, inclusive
    int32_t pending;
};

br_pickup_t *BR_CreatePickup(int32_t side);
void BR_FreePickup(br_pickup_t *pickup);
// The blur shift of a dab at a level: cells are 2^shift pixels wide.
int32_t BR_BlurShift(const dab_t *dab, int32_t level);
// How far from the dab's own pixel a region may reach in this buffer.
int32_t BR_PickupReach(const br_pickup_t *pickup);
br_pickup_t *BR_DabPickup(const dab_t *dab, int32_t level);
void BR_PickupDab(stroke_tile_t *tile, dab_t *dab);
void BR_PickupPrepare(dab_t *dab, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
void BR_PickupAccumulate(dab_t *dab, int32_t level, int32_t y, int32_t x, int32_t count, const im_q14_t *source);
void BR_PickupNormalize(dab_t *dab, int32_t level);
const im_q14_t *BR_PickupSample(dab_t *dab, int32_t level, int32_t y, int32_t x, int32_t count);
void BR_SmudgeJaggedRow(im_q14_t *tile_row, const int16_t *coverage, const int16_t *grain, const int16_t *deckle,
                        const im_q14_t *source, const dab_t *dab, int32_t level, int32_t count);
void BR_ShowPickup(stroke_t *stroke, r_image_t **image);
