// The tile-by-tile flood of the magic wand and paint bucket on 4096 x 4096
// pixels (an empty bounded layer, noise with a tolerance, a maze of
// one-pixel corridors), each beside a plain scan-line flood fill of the same
// pixels with the same colour test, in filled Mpixel/s.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "brush/sh_flood.h"
#include "brush/sh_main.h"
#include "brush/sh_span.h"

namespace {

// Must stay a multiple of 128, because pixels are addressed by shifting coordinates right by 7:
// 4096 / 128 gives 32 tiles a side, 1024 in all. The largest pixel index, 16,777,215, still fits
// the int32_t arithmetic used below.
const int32_t SIZE = 4096;
const int32_t TILES = SIZE / 128;

// One test picture held twice, so that each fill reads the layout it is written for. SetPixel and
// Blank write both copies; a write to only one would make the two fills work on different pixels.
// A tile takes 128 * 512 values, four int16_t per pixel, and constant has one flag per tile.
struct image_t {
    std::vector<int16_t> tiles;  // tile-major, as the engine hands them out
    std::vector<int16_t> rows;   // the same pixels row-major, for the plain fill
    std::vector<uint8_t> constant;
    int32_t seed_x, seed_y, mode, tolerance;
};

// Writes both copies but leaves the constant flags alone, so Finish has to follow. For x = 130, y
// = 5 the tile is 0 * 32 + 1 = 1, its value offset is 65536 + 5 * 512 + 2 * 4 = 68104, and the
// row-major offset is (5 * 4096 + 130) * 4 = 82440.
void SetPixel(image_t *image, int32_t x, int32_t y, const int16_t *p) {
    int32_t tile = (y >> 7) * TILES + (x >> 7);
    memcpy(&image->tiles[(size_t)tile * 128 * 512 + (y & 127) * 512 + (x & 127) * 4], p, 8);
    memcpy(&image->rows[((size_t)y * SIZE + x) * 4], p, 8);
}

// Sets a tile's flag when every pixel equals its first one, stopping at the first difference.
// TileFlood picks the tile step by this flag, so a stale 1 would have a mixed tile treated as a
// single colour.
void Finish(image_t *image) {
    image->constant.assign(TILES * TILES, 0);
    for (int32_t t = 0; t < TILES * TILES; t++) {
        const int16_t *p = &image->tiles[(size_t)t * 128 * 512];
        int same = 1;
        for (int32_t i = 4; i < 128 * 512 && same; i += 4) {
            same = memcmp(p, p + i, 8) == 0;
        }
        image->constant[t] = (uint8_t)same;
    }
}

// Leaves constant empty and the seed, mode and tolerance at zero; the caller has to draw, call
// Finish and set the rest.
image_t *Blank(const int16_t *colour) {
    image_t *image = new image_t();
    image->tiles.resize((size_t)SIZE * SIZE * 4);
    image->rows.resize((size_t)SIZE * SIZE * 4);
    for (size_t i = 0; i < image->tiles.size(); i += 4) {
        memcpy(&image->tiles[i], colour, 8);
        memcpy(&image->rows[i], colour, 8);
    }
    return image;
}

// Every tile is constant here, so TileFlood takes the whole-tile step throughout.
image_t *EmptyImage() {
    static const int16_t clear[4] = {0, 0, 0, 0};
    image_t *image = Blank(clear);
    Finish(image);
    image->seed_x = image->seed_y = 2000;
    image->mode = 0;
    image->tolerance = 0;
    return image;
}

image_t *NoiseImage() {
    static const int16_t clear[4] = {0, 0, 0, 0};
    image_t *image = Blank(clear);
    std::mt19937 random(5);
    for (int32_t y = 0; y < SIZE; y++) {
        for (int32_t x = 0; x < SIZE; x++) {
            // The modulus is one above 0x4000, so full value can occur too.
            int16_t v = (int16_t)(random() % 0x4001);
            const int16_t p[4] = {v, v, v, 0x4000};
            SetPixel(image, x, y, p);
        }
    }
    Finish(image);
    // Fixes the seed colour at mid-range whatever the noise put there. Doing it after Finish is
    // fine, since the other pixels of that tile are still noise and its flag remains 0.
    const int16_t middle[4] = {0x2000, 0x2000, 0x2000, 0x4000};
    SetPixel(image, 2048, 2048, middle);
    image->seed_x = image->seed_y = 2048;
    image->mode = 1;
    // The accepted range is 0x2000 - 0x1800 = 0x0800 to 0x3800 inclusive, 12,289 of the 16,385
    // possible values.
    image->tolerance = 0x1800;  // three quarters of the values match
    return image;
}

// Carves the maze by a depth-first walk over cells, with cell (cx, cy) at pixel (2 * cx + 1, 2 *
// cy + 1) and walls between. Each cell is entered once, so the corridors connect everything
// without loops: 2047 * 2047 cells plus one opening per further cell make 8,380,417 open pixels.
image_t *MazeImage() {
    static const int16_t wall[4] = {0, 0, 0, 0x4000};
    static const int16_t open[4] = {0x4000, 0x4000, 0x4000, 0x4000};
    image_t *image = Blank(wall);
    std::mt19937 random(9);
    int32_t cells = (SIZE - 1) / 2;
    std::vector<uint8_t> visited((size_t)cells * cells, 0);
    // An explicit stack, because the walk can get far deeper than recursive calls would allow.
    std::vector<int32_t> stack = {0};
    visited[0] = 1;
    SetPixel(image, 1, 1, open);
    while (!stack.empty()) {
        int32_t c = stack.back();
        int32_t cx = c % cells, cy = c / cells;
        int32_t options[4], n = 0;
        const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
        for (int d = 0; d < 4; d++) {
            int32_t x = cx + dx[d], y = cy + dy[d];
            if (x >= 0 && y >= 0 && x < cells && y < cells && !visited[(size_t)y * cells + x]) {
                options[n++] = d;
            }
        }
        // Dead end: step back to the previous cell, which may still have unvisited neighbours. The
        // walk ends when even cell 0 has none.
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        int d = options[random() % n];
        int32_t x = cx + dx[d], y = cy + dy[d];
        visited[(size_t)y * cells + x] = 1;
        // Opens the wall pixel between the two cells: going right from cell (0, 0) opens pixel (2,
        // 1), then the cell's own pixel (3, 1).
        SetPixel(image, 2 * cx + 1 + dx[d], 2 * cy + 1 + dy[d], open);
        SetPixel(image, 2 * x + 1, 2 * y + 1, open);
        stack.push_back(y * cells + x);
    }
    Finish(image);
    image->seed_x = image->seed_y = 1;
    image->mode = 0;
    image->tolerance = 0;
    return image;
}

// Builds a picture at its first use and keeps it for the whole run, so both fills get identical
// pixels. The index must be 0, 1 or 2.
image_t *Image(int which) {
    static image_t *images[3];
    if (images[which] == nullptr) {
        images[which] = which == 0 ? EmptyImage() : which == 1 ? NoiseImage() : MazeImage();
    }
    return images[which];
}

// The engine's loop: the tile of the first pending point, a constant or an
// ordinary tile step, until nothing is pending. Returns the filled pixels.
int64_t tile_steps;

int64_t TileFlood(const image_t *image, shape_t **out_shape) {
    tile_steps = 0;
    const int16_t *seed = &image->rows[((size_t)image->seed_y * SIZE + image->seed_x) * 4];
    // The tile steps and SH_FreeFlood take no flood argument, so the flood has to be in this
    // global before they run.
    sh_current_flood = SH_CreateFlood(0, 0, SIZE, SIZE, seed, image->mode, image->tolerance, 1);
    SH_FloodTest(sh_current_flood, image->seed_x, image->seed_y);
    int32_t tx, ty;
    while (SH_FloodNextTile(sh_current_flood, &tx, &ty)) {
        // tx and ty are pixel coordinates: the seed at 2000, 2000 lies in tile 15 * 32 + 15 = 495.
        int32_t tile = (ty >> 7) * TILES + (tx >> 7);
        const int16_t *pixels = &image->tiles[(size_t)tile * 128 * 512];
        tile_steps++;
        if (image->constant[tile]) {
            SH_FloodTileWhole(tx, ty, pixels);
        } else {
            SH_FloodTilePoints(tx, ty, pixels);
        }
    }
    // The count and the shape are both taken from the flood's tiles, so they must come before
    // SH_FreeFlood.
    int64_t filled = 0;
    for (flood_bits_t *t = sh_current_flood->all_tiles; t != nullptr; t = t->all_next) {
        for (int i = 0; i < 2048; i++) {
            filled += __builtin_popcount(t->filled[i]);
        }
    }
    if (out_shape != nullptr) {
        *out_shape = SH_ShapeFromFlood();
    }
    SH_FreeFlood();
    return filled;
}

// A plain scan-line flood fill over the row-major pixels.
int64_t PlainFlood(const image_t *image, std::vector<uint8_t> *mask, std::vector<int32_t> *stack) {
    const int16_t *px = image->rows.data();
    const int16_t *seed = px + ((size_t)image->seed_y * SIZE + image->seed_x) * 4;
    int32_t mode = image->mode, tol = image->tolerance;
    // Mode 1 compares the first three channels, mode 2 only the fourth, any other mode all four.
    // The tolerance is inclusive and applies to each channel separately.
    auto match = [&](int32_t x, int32_t y) {
        const int16_t *p = px + ((size_t)y * SIZE + x) * 4;
        int first = mode == 2 ? 3 : 0, last = mode == 1 ? 2 : 3;
        for (int c = first; c <= last; c++) {
            int32_t d = p[c] - seed[c];
            if (d > tol || -d > tol) {
                return false;
            }
        }
        return true;
    };
    // Clearing the mask is part of the measured fill, since each run needs a fresh one.
    memset(mask->data(), 0, mask->size());
    uint8_t *m = mask->data();
    stack->clear();
    stack->push_back(image->seed_y * SIZE + image->seed_x);
    int64_t filled = 0;
    while (!stack->empty()) {
        int32_t at = stack->back();
        stack->pop_back();
        int32_t x = at % SIZE, y = at / SIZE;
        // A point can be filled by another run after it was pushed, so it is checked again when
        // popped.
        if (m[at] || !match(x, y)) {
            continue;
        }
        int32_t left = x, right = x;
        while (left > 0 && !m[y * SIZE + left - 1] && match(left - 1, y)) {
            left--;
        }
        while (right + 1 < SIZE && !m[y * SIZE + right + 1] && match(right + 1, y)) {
            right++;
        }
        // The run is marked before its neighbours are searched, so rows above and below cannot
        // lead back into it.
        memset(m + (size_t)y * SIZE + left, 1, (size_t)(right - left + 1));
        filled += right - left + 1;
        for (int32_t ny = y - 1; ny <= y + 1; ny += 2) {
            if (ny < 0 || ny >= SIZE) {
                continue;
            }
            int in_run = 0;
            for (int32_t i = left; i <= right; i++) {
                int open = !m[ny * SIZE + i] && match(i, ny);
                // Pushes only the first pixel of each open stretch: open, open, closed, open gives
                // two pushes. The popped point then spreads both ways along its row.
                if (open && !in_run) {
                    stack->push_back(ny * SIZE + i);
                }
                in_run = open;
            }
        }
    }
    return filled;
}

void Report(benchmark::State &state, int64_t filled) {
    // Pixels of one flood times the number of floods, in millions; kIsRate divides by the elapsed
    // time.
    state.counters["Mpixel/s"] =
        benchmark::Counter((double)filled * (double)state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["filled"] = (double)filled;
}

void BM_TileFlood(benchmark::State &state) {
    // The span cache and the picture are prepared before the loop, so neither is timed.
    SH_InitSpanCache();
    const image_t *image = Image((int)state.range(0));
    int64_t filled = 0;
    for (auto _ : state) {
        filled = TileFlood(image, nullptr);
    }
    Report(state, filled);
    // TileFlood resets the counter at its start, so this is the count of the last flood alone.
    state.counters["tile steps"] = (double)tile_steps;
}

void BM_PlainScanlineFlood(benchmark::State &state) {
    const image_t *image = Image((int)state.range(0));
    // Mask and stack outlive the iterations, which keeps their allocation out of most of the
    // timing.
    std::vector<uint8_t> mask((size_t)SIZE * SIZE);
    std::vector<int32_t> stack;
    int64_t filled = 0;
    for (auto _ : state) {
        filled = PlainFlood(image, &mask, &stack);
    }
    Report(state, filled);
}

// The flood followed by the selection shape made from it (all 13 levels
// and the outlines), for the figure a user waits on.
void BM_TileFloodToShape(benchmark::State &state) {
    SH_InitSpanCache();
    const image_t *image = Image((int)state.range(0));
    int64_t filled = 0;
    for (auto _ : state) {
        shape_t *shape = nullptr;
        filled = TileFlood(image, &shape);
        // Each pass makes its own shape, so releasing it is inside the measured time.
        SH_ReleaseShape(shape);
    }
    Report(state, filled);
}

// 0 empty bounded layer, 1 noise with tolerance, 2 maze.
BENCHMARK(BM_TileFlood)->ArgName("image")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScanlineFlood)->ArgName("image")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileFloodToShape)->ArgName("image")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
