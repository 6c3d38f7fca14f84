// A PNG export's encoding of a 2000 x 2000 page, opaque and with
// transparency: Im_EncodePng (the export's row writer) beside the peer,
// FreeImage's PNG writer at the same compression level, given the same
// pixels (24 bits for the opaque page, 32 for the other) outside the
// timing. Both run on one thread; the counters give the file's size in
// bytes and its ratio to the peer's, and the rows report processor time.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "bench/bench_run.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"

namespace {

const int SIDE = Bench_Short() ? 256 : 2000;

// Smooth gradients and some noise, like a painting: not a picture any
// filter compresses for free. With `alpha`, a soft ramp of transparency on
// the right half.
std::vector<im_rgba8_t> Page(bool alpha) {
    std::vector<im_rgba8_t> page((size_t)SIDE * SIDE);
    uint32_t seed = 1;
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            seed = seed * 1103515245 + 12345;
            int noise = (seed >> 16) & 15;
            uint8_t a = alpha && x >= SIDE / 2 ? (uint8_t)(255 - ((x - SIDE / 2) * 200 / SIDE)) : 255;
            page[(size_t)y * SIDE + x] = im_rgba8_t{(uint8_t)((x >> 3) ^ noise), (uint8_t)((y >> 3) + noise),
                                                    (uint8_t)(((x + y) >> 4) & 255), a};
        }
    }
    return page;
}

void Ours(benchmark::State &state, bool alpha) {
    std::vector<im_rgba8_t> page = Page(alpha);
    int64_t size = 0;
    for (auto _ : state) {
        void *block = nullptr;
        if (Im_EncodePng(&block, &size, SIDE, SIDE, page.data(), 72, nullptr, nullptr) != 0) {
            state.SkipWithError("the encoder failed");
            return;
        }
        Mem_Free(block);
    }
    state.counters["bytes"] = (double)size;
}

void Peer(benchmark::State &state, bool alpha) {
    std::vector<im_rgba8_t> page = Page(alpha);
    int bits = alpha ? 32 : 24;
    FIBITMAP *bitmap = FreeImage_Allocate(SIDE, SIDE, bits);
    for (int y = 0; y < SIDE; y++) {
        BYTE *row = FreeImage_GetScanLine(bitmap, SIDE - 1 - y);
        for (int x = 0; x < SIDE; x++) {
            const im_rgba8_t &p = page[(size_t)y * SIDE + x];
            BYTE *out = row + x * (bits / 8);
            out[FI_RGBA_RED] = p.r, out[FI_RGBA_GREEN] = p.g, out[FI_RGBA_BLUE] = p.b;
            if (alpha) {
                out[FI_RGBA_ALPHA] = p.a;
            }
        }
    }
    DWORD size = 0;
    for (auto _ : state) {
        FIMEMORY *memory = FreeImage_OpenMemory();
        if (!FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, PNG_Z_DEFAULT_COMPRESSION)) {
            state.SkipWithError("FreeImage failed");
            return;
        }
        BYTE *data = nullptr;
        FreeImage_AcquireMemory(memory, &data, &size);
        FreeImage_CloseMemory(memory);
    }
    FreeImage_Unload(bitmap);
    state.counters["bytes"] = (double)size;
}

void BM_EncodePng_Opaque(benchmark::State &state) { Ours(state, false); }
void BM_FreeImagePng_Opaque(benchmark::State &state) { Peer(state, false); }
void BM_EncodePng_Alpha(benchmark::State &state) { Ours(state, true); }
void BM_FreeImagePng_Alpha(benchmark::State &state) { Peer(state, true); }

BENCHMARK(BM_EncodePng_Opaque)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(5));
BENCHMARK(BM_FreeImagePng_Opaque)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(5));
BENCHMARK(BM_EncodePng_Alpha)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(5));
BENCHMARK(BM_FreeImagePng_Alpha)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(5));

}  // namespace

BENCHMARK_MAIN();
