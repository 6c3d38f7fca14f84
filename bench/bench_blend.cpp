// Blend_Row and Blend_ColorRow for every mode, on one 128-pixel row and on a
// whole 128 x 128 tile, beside a memcpy of the same destination bytes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "utilities/blend.h"

namespace {

// Builds one tile of random premultiplied pixels at program start, then times the blend calls and
// memcpy over its first row or all 128 rows. The benchmark bodies share the global tile: each
// copies dst into work before timing, writes to work, and reads src or coverage, so no run depends
// on the one before. Register adds the rows while globals are being initialised, which has to
// happen before BENCHMARK_MAIN runs them.
const int SIDE = 128;

struct tile_t {
    std::vector<im_q14_t> dst, src, work;
    std::vector<int16_t> coverage;
};

tile_t MakeTile() {
    tile_t t;
    std::mt19937 rng(1);
    // Keeps pixels premultiplied: alpha is chosen first and each colour is drawn modulo a + 1, so
    // it can't exceed alpha, and a = 0 forces black. About a third are set to 16384 (opaque)
    // outright, since a uniform draw would hardly ever give that value. The fixed seed makes the
    // pixels the same in each process.
    auto pixel = [&]() {
        int16_t a = (rng() % 3 == 0) ? 16384 : (int16_t)(rng() % 16385);
        return im_q14_t{(int16_t)(rng() % (a + 1)), (int16_t)(rng() % (a + 1)), (int16_t)(rng() % (a + 1)), a};
    };
    for (int i = 0; i < SIDE * SIDE; i++) {
        t.dst.push_back(pixel());
        t.src.push_back(pixel());
        t.coverage.push_back((int16_t)(rng() % 16385));
    }
    t.work = t.dst;
    return t;
}

tile_t tile = MakeTile();
const int16_t color[3] = {12000, 4000, 9000};

void Report(benchmark::State &state, int64_t pixels) {
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * (int64_t)sizeof(im_q14_t));
    // Seconds per pixel, shown with its SI prefix (n, p).
    state.counters["time_per_px"] =
        benchmark::Counter((double)state.iterations() * pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Row(benchmark::State &state, int mode, float opacity, int flags, int rows) {
    // Each run starts from the same valid pixels, whatever the run before left.
    tile.work = tile.dst;
    // The reset above is not timed; later iterations blend over what earlier ones left in work.
    for (auto _ : state) {
        for (int y = 0; y < rows; y++) {
            Blend_Row(&tile.work[y * SIDE], &tile.src[y * SIDE], mode, opacity, SIDE, flags);
        }
        // Makes the compiler assume the pixels are read, so it can't drop the stores as dead.
        benchmark::ClobberMemory();
    }
    Report(state, (int64_t)rows * SIDE);
}

void ColorRow(benchmark::State &state, int mode, int flags, int rows) {
    tile.work = tile.dst;
    for (auto _ : state) {
        for (int y = 0; y < rows; y++) {
            Blend_ColorRow(&tile.work[y * SIDE], &tile.coverage[y * SIDE], mode, color, SIDE, flags);
        }
        benchmark::ClobberMemory();
    }
    Report(state, (int64_t)rows * SIDE);
}

void Memcpy(benchmark::State &state, int rows) {
    tile.work = tile.dst;
    for (auto _ : state) {
        for (int y = 0; y < rows; y++) {
            memcpy(&tile.work[y * SIDE], &tile.src[y * SIDE], SIDE * sizeof(im_q14_t));
        }
        benchmark::ClobberMemory();
    }
    Report(state, (int64_t)rows * SIDE);
}

const struct {
    int mode;
    const char *name;
} row_modes[] = {{BLEND_NORMAL, "NORMAL"},         {BLEND_MULTIPLY, "MULTIPLY"},     {BLEND_SCREEN, "SCREEN"},
                 {BLEND_OVERLAY, "OVERLAY"},       {BLEND_LIGHTEN, "LIGHTEN"},       {BLEND_DARKEN, "DARKEN"},
                 {BLEND_COLOR_DODGE, "COLOR_DODGE"}, {BLEND_COLOR_BURN, "COLOR_BURN"}, {BLEND_CVL_DODGE, "CVL_DODGE"},
                 {BLEND_CVL_BURN, "CVL_BURN"},     {BLEND_COLOR, "COLOR"},           {BLEND_ERASE, "ERASE"},
                 {BLEND_COPY, "COPY"},             {BLEND_REPLACE, "REPLACE"}};
const struct {
    int mode;
    const char *name;
} color_modes[] = {{BLEND_NORMAL, "NORMAL"},
                   {BLEND_MULTIPLY, "MULTIPLY"},
                   {BLEND_ERASE, "ERASE"},
                   {BLEND_MARKER, "MARKER"},
                   {BLEND_COPY, "COPY"}};

int Register() {
    for (int rows : {1, SIDE}) {
        std::string shape = rows == 1 ? "row128" : "tile128x128";
        benchmark::RegisterBenchmark(("memcpy/" + shape).c_str(), Memcpy, rows);
        for (auto &m : row_modes) {
            // The name is a temporary that dies with this statement; the library keeps its own
            // copy, along with the mode, opacity, flags and row count.
            benchmark::RegisterBenchmark(("Blend_Row/" + std::string(m.name) + "/" + shape).c_str(), Row, m.mode,
                                         0.7f, 0, rows);
        }
        benchmark::RegisterBenchmark(("Blend_Row/NORMAL_opacity1/" + shape).c_str(), Row, BLEND_NORMAL, 1.0f, 0,
                                     rows);
        benchmark::RegisterBenchmark(("Blend_Row/NORMAL_DST_OPAQUE/" + shape).c_str(), Row, BLEND_NORMAL, 1.0f,
                                     BLEND_DST_OPAQUE, rows);
        benchmark::RegisterBenchmark(("Blend_Row/NORMAL_KEEP_ALPHA/" + shape).c_str(), Row, BLEND_NORMAL, 0.7f,
                                     BLEND_KEEP_ALPHA, rows);
        // A clipped layer of another mode, as the compositor blends it.
        benchmark::RegisterBenchmark(("Blend_Row/MULTIPLY_KEEP_ALPHA/" + shape).c_str(), Row, BLEND_MULTIPLY, 0.7f,
                                     BLEND_KEEP_ALPHA, rows);
        for (auto &m : color_modes) {
            benchmark::RegisterBenchmark(("Blend_ColorRow/" + std::string(m.name) + "/" + shape).c_str(), ColorRow,
                                         m.mode, 0, rows);
        }
    }
    return 0;
}

// Gives Register a place to run before main; the int itself carries nothing.
int registered = Register();

} // namespace

BENCHMARK_MAIN();
