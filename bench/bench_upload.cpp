// The atlas upload's conversion of a composed Q14 tile to 8-bit BGRA, beside
// a memcpy of the same source bytes in the same run.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "server/sv_display.h"

namespace {

// Times the conversion of one tile from 16-bit to 8-bit channels against a plain copy of it; both
// loops read the same tile, built once at startup from a fixed seed.
const int32_t PIXELS = SV_TILE_SIZE * SV_TILE_SIZE;

std::vector<int16_t> MakeTile() {
    std::vector<int16_t> tile((size_t)PIXELS * 4);
    std::mt19937 rng(1);
    for (int32_t i = 0; i < PIXELS; i++) {
        // About a quarter of the pixels come out clear, a quarter opaque (3/4 x 1/3) and half
        // anywhere from 0 to 16384.
        int16_t a = rng() % 4 == 0 ? 0 : (rng() % 3 == 0 ? 16384 : (int16_t)(rng() % 16385));
        for (int c = 0; c < 3; c++) {
            // Colour never exceeds alpha, as in premultiplied pixels; the + 1 also keeps the
            // modulus from being zero when alpha is 0.
            tile[4 * i + c] = (int16_t)(rng() % (a + 1));
        }
        tile[4 * i + 3] = a;
    }
    return tile;
}

std::vector<int16_t> tile = MakeTile();

void BM_ConvertQ14ToBGRA(benchmark::State &state) {
    std::vector<uint8_t> atlas((size_t)PIXELS * 4);
    for (auto _ : state) {
        for (int32_t y = 0; y < SV_TILE_SIZE; y++) {
            // Both offsets count channels, so the same number steps bytes in the atlas but 16-bit
            // values in the tile.
            SV_ConvertRowBGRA(atlas.data() + y * SV_TILE_SIZE * 4, tile.data() + y * SV_TILE_SIZE * 4, SV_TILE_SIZE);
        }
        benchmark::DoNotOptimize(atlas.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
    // Counts source bytes only, four channels of two bytes, so the rate compares directly with the
    // memcpy's.
    state.SetBytesProcessed(state.iterations() * PIXELS * 8);
}

void BM_MemcpySourceTile(benchmark::State &state) {
    std::vector<int16_t> copy(tile.size());
    for (auto _ : state) {
        memcpy(copy.data(), tile.data(), tile.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
    state.SetBytesProcessed(state.iterations() * PIXELS * 8);
}

}  // namespace

BENCHMARK(BM_ConvertQ14ToBGRA);
BENCHMARK(BM_MemcpySourceTile);
BENCHMARK_MAIN();
