/*
 * Turns shapes into plain values and text that tests can compare, and drives a flood over an image
 * held in memory. TestImage keeps its pixels tile by tile, and RunFlood feeds those tiles to the
 * flood one step at a time. Set doesn't update the `constant` flags, so FindConstantTiles has to
 * run after the last Set and before RunFlood.
 */
#include "tests/brush/shape_helpers.h"

#include <string.h>

std::vector<int16_t> Coverage(const shape_t *shape, int32_t level, int32_t x0, int32_t y0, int32_t w, int32_t h,
                              int32_t grow, int32_t feather) {
    std::vector<int16_t> values((size_t)w * h);
    for (int32_t y = 0; y < h; y++) {
        SH_GetSpanRun(shape, level, x0, y0 + y, w, grow, feather, 0, values.data() + (size_t)y * w);
    }
    return values;
}

int64_t CoverageSum(const std::vector<int16_t> &values) {
    int64_t sum = 0;
    for (int16_t v : values) {
        sum += v;
    }
    return sum;
}

std::string DumpLevel(const shape_level_t *level) {
    std::string text;
    for (int32_t row = level->first; row < level->end; row++) {
        text += std::to_string(row) + ":";
        for (const shape_edge_t *e = SH_Row(level, row); e != nullptr; e = e->next) {
            text += " " + std::to_string(e->x) + (e->delta > 0 ? "/+" : "/") + std::to_string(e->delta);
        }
        text += "\n";
    }
    return text;
}

int32_t LiveShapes(void) {
    int32_t count = 0;
    // The list is circular and sh_shapes is its head, which isn't counted.
    for (shape_t *s = sh_shapes.next; s != &sh_shapes; s = s->next) {
        count++;
    }
    return count;
}

void TestImage::Create(int32_t w, int32_t h, const int16_t colour[4]) {
    width = w;
    height = h;
    // Division drops remainders, so sizes that aren't multiples of 128 would lose their edge
    // tiles.
    int32_t count = (w / 128) * (h / 128);
    tiles.assign((size_t)count * 128 * 512, 0);
    for (size_t i = 0; i < tiles.size(); i += 4) {
        memcpy(&tiles[i], colour, 8);
    }
    constant.assign(count, 1);
}

void TestImage::Set(int32_t x, int32_t y, const int16_t colour[4]) {
    // In an image 256 wide, pixel (130, 5) lies in tile 0 * 2 + 1 = 1, at 5 * 512 + 2 * 4 = 2568
    // shorts into it.
    int32_t tile = (y >> 7) * (width / 128) + (x >> 7);
    memcpy(&tiles[(size_t)tile * 128 * 512 + (y & 127) * 512 + (x & 127) * 4], colour, 8);
}

const int16_t *TestImage::Pixel(int32_t x, int32_t y) const {
    int32_t tile = (y >> 7) * (width / 128) + (x >> 7);
    return &tiles[(size_t)tile * 128 * 512 + (y & 127) * 512 + (x & 127) * 4];
}

void TestImage::FindConstantTiles() {
    int32_t count = (width / 128) * (height / 128);
    for (int32_t t = 0; t < count; t++) {
        const int16_t *p = &tiles[(size_t)t * 128 * 512];
        int same = 1;
        // Each pixel is compared with the tile's first; the first difference ends the loop.
        for (int32_t i = 4; i < 128 * 512 && same; i += 4) {
            same = memcmp(p, p + i, 8) == 0;
        }
        constant[t] = (uint8_t)same;
    }
}

shape_t *RunFlood(const TestImage &image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t sx, int32_t sy,
                  int32_t mode, int32_t tolerance, int32_t outside_rule, int *result, int32_t *steps) {
    static const int16_t clear[4] = {0, 0, 0, 0};
    const int16_t *seed = sx >= 0 && sy >= 0 && sx < image.width && sy < image.height ? image.Pixel(sx, sy) : clear;
    // The flood lives in a global because SH_ShapeFromFlood and SH_FreeFlood take no argument.
    sh_current_flood = SH_CreateFlood(x0, y0, x1, y1, seed, mode, tolerance, outside_rule);
    int32_t count = 0;
    *result = SH_FloodTest(sh_current_flood, sx, sy);
    while (*result) {
        int32_t tx, ty;
        // No tile left: *result keeps its nonzero value, which means done.
        if (!SH_FloodNextTile(sh_current_flood, &tx, &ty)) {
            break;
        }
        count++;
        if (tx < 0 || ty < 0 || tx >= image.width || ty >= image.height) {
            *result = SH_FloodTileWhole(tx, ty, clear);
            continue;
        }
        // tx and ty are pixel coordinates, hence the shift by 7 to get the tile.
        int32_t tile = (ty >> 7) * (image.width / 128) + (tx >> 7);
        const int16_t *pixels = &image.tiles[(size_t)tile * 128 * 512];
        *result = image.constant[tile] ? SH_FloodTileWhole(tx, ty, pixels) : SH_FloodTilePoints(tx, ty, pixels);
    }
    if (steps != nullptr) {
        *steps = count;
    }
    // The shape must be made before the flood it is read from is freed.
    shape_t *shape = *result ? SH_ShapeFromFlood() : nullptr;
    SH_FreeFlood();
    return shape;
}
