// Shared helpers of the selection tests: coverage reads, level dumps and a
// flood driver that plays the image engine over a tiled test image.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "brush/sh_flood.h"
#include "brush/sh_main.h"
#include "brush/sh_span.h"

// Coverage of the rectangle [x0, x0 + w) x [y0, y0 + h) at a document level.
std::vector<int16_t> Coverage(const shape_t *shape, int32_t level, int32_t x0, int32_t y0, int32_t w, int32_t h,
                              int32_t grow = 0, int32_t feather = 0);
int64_t CoverageSum(const std::vector<int16_t> &values);
// Every row of a level as "row: x/+1 x/-1 ..." lines.
std::string DumpLevel(const shape_level_t *level);
// Counts the live shapes.
int32_t LiveShapes(void);

// A test image in 128 x 128 tiles of Q14 RGBA; the engine's shared constant
// tiles are tiles whose pixels are all alike.
struct TestImage {
    int32_t width = 0, height = 0;  // multiples of 128, origin 0
    std::vector<int16_t> tiles;     // tile-major, 128 * 512 shorts per tile
    std::vector<uint8_t> constant;

    void Create(int32_t w, int32_t h, const int16_t colour[4]);
    void Set(int32_t x, int32_t y, const int16_t colour[4]);
    const int16_t *Pixel(int32_t x, int32_t y) const;
    // Marks the tiles whose pixels are all one colour.
    void FindConstantTiles();
};

// Runs a flood at (sx, sy) as the image engine would: bounds, the seed test,
// then tile steps until nothing is pending. Returns the shape (null when
// nothing was filled or the flood failed); *result: 1 done, 0 leaked or the
// seed failed. Outside the image every tile is transparent.
shape_t *RunFlood(const TestImage &image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t sx, int32_t sy,
                  int32_t mode, int32_t tolerance, int32_t outside_rule, int *result, int32_t *steps = nullptr);
