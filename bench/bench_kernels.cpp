// Every row kernel of the engine through the row driver on one 128 x 128
// tile, the transform tile kernel with each interpolation, and beside them a
// copy of the same tile's bytes as the floor any kernel is measured against.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "server/sv_local.h"

namespace {

const int SIDE = 128;
const int64_t PIXELS = SIDE * SIDE;

// dst holds the pristine destination and src the second picture, neither changed by the
// benchmarks; work is the copy that kernels write to. Each has 128 * 128 * 4 = 65,536 values.
struct bench_tile_t {
    std::vector<int16_t> dst, src, work;
};

// Draws 32,768 pixels from a fixed seed, the first half into dst and the second into src. At least
// about a third are opaque.
bench_tile_t MakeTile() {
    bench_tile_t t;
    std::mt19937 rng(3);
    for (int i = 0; i < SIDE * SIDE * 2; i++) {
        std::vector<int16_t> &v = i < SIDE * SIDE ? t.dst : t.src;
        int16_t a = (rng() % 3 == 0) ? 16384 : (int16_t)(rng() % 16385);
        // Colours never exceed their alpha, as premultiplied pixels require: alpha 8000 gives 0 to
        // 8000. The + 1 also avoids a modulus of zero when alpha is 0.
        for (int c = 0; c < 3; c++) v.push_back((int16_t)(rng() % (a + 1)));
        v.push_back(a);
    }
    t.work = t.dst;
    return t;
}

// Built before main and shared by all the benchmarks, so they start from the same pixels.
bench_tile_t tile = MakeTile();

void Report(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * PIXELS);
    state.counters["Mpx/s"] = benchmark::Counter((double)state.iterations() * PIXELS / 1e6, benchmark::Counter::kIsRate);
}

// Describes the whole tile as one job. Strides and pitches count int16_t values, not bytes: 4 per
// pixel and 512 per row. The job only borrows both pointers, so the buffers must outlive it.
sv_tile_job_t TileJob(int16_t *dst, const int16_t *src) {
    sv_tile_job_t job;
    memset(&job, 0, sizeof(job));
    job.depth = 15;
    job.sample_size = 1;
    job.dst = dst;
    job.width = job.height = SIDE;
    job.dst_stride = 4;
    job.dst_pitch = SIDE * 4;
    // The tile sits at (1000, 2000); the paste, gradient and transform parameters below are chosen
    // around this position and have to move with it.
    job.x = 1000;
    job.y = 2000;
    job.src = src;
    job.src_width = job.src_height = SIDE;
    job.src_stride = 4;
    job.src_pitch = SIDE * 4;
    return job;
}

// Runs one kernel through SV_KernelRows, as a link that carries the kernel, its parameters and an
// optional data pointer. Parameters are passed as raw bytes, so their type must be the one the
// kernel expects; kernels without any pass a null pointer and size 0.
void RowKernel(benchmark::State &state, sv_row_kernel_t kernel, const void *parameters, size_t size, void *data) {
    static snapshot_t snapshot;
    sv_link_t link;
    memset(&link, 0, sizeof(link));
    link.row_kernel = kernel;
    link.parameters = link.inline_parameters;
    std::vector<uint8_t> block((const uint8_t *)parameters, (const uint8_t *)parameters + size);
    // Parameters that fit go inside the link; larger ones stay in block, which therefore has to
    // live until the loop is done.
    if (size > sizeof(link.inline_parameters)) {
        link.parameters = block.data();
    } else {
        memcpy(link.inline_parameters, parameters, size);
    }
    link.data = data;
    int16_t clear[4] = {16384, 16384, 16384, 16384};
    memcpy(link.clear, clear, sizeof(clear));
    for (auto _ : state) {
        // Each pass starts from the same valid pixels.
        state.PauseTiming();
        // The sizes are equal, so this copies into the existing storage and work.data() is not
        // moved.
        tile.work = tile.dst;
        state.ResumeTiming();
        // The job is made anew for each pass, so nothing a kernel changes in it can reach the next
        // one.
        sv_tile_job_t job = TileJob(tile.work.data(), tile.src.data());
        SV_KernelRows(&job, &snapshot, &snapshot, &link);
        // Makes the compiler treat the written pixels as used.
        benchmark::ClobberMemory();
    }
    Report(state);
}

// Pauses and resets exactly as RowKernel does, so that overhead weighs equally on both. It copies
// 16,384 * 8 = 131,072 bytes.
void BM_CopyTilePeer(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        tile.work = tile.dst;
        state.ResumeTiming();
        memcpy(tile.work.data(), tile.src.data(), PIXELS * 8);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_CopyTilePeer);

void BM_FillColor(benchmark::State &state) {
    int16_t color[4] = {8000, 4000, 2000, 16384};
    RowKernel(state, SV_KernelFillColor, color, sizeof(color), nullptr);
}
BENCHMARK(BM_FillColor);

void BM_FillClear(benchmark::State &state) { RowKernel(state, SV_KernelFillClear, nullptr, 0, nullptr); }
BENCHMARK(BM_FillClear);

void BM_ScaleAlpha(benchmark::State &state) {
    int16_t k = 9000;
    RowKernel(state, SV_KernelScaleAlpha, &k, sizeof(k), nullptr);
}
BENCHMARK(BM_ScaleAlpha);

void BM_EraseToClear(benchmark::State &state) {
    int16_t amount = 8192;
    RowKernel(state, SV_KernelEraseToClear, &amount, sizeof(amount), nullptr);
}
BENCHMARK(BM_EraseToClear);

void BM_CopyRow(benchmark::State &state) { RowKernel(state, SV_KernelCopyRow, nullptr, 0, nullptr); }
BENCHMARK(BM_CopyRow);

void BM_BlendRow(benchmark::State &state) {
    sv_blend_row_t row;
    // Takes as many pixels from the start of src as the row structure holds.
    memcpy(row.pixels, tile.src.data(), sizeof(row.pixels));
    row.flags = 0;
    RowKernel(state, SV_KernelBlendRow, &row, sizeof(row), nullptr);
}
BENCHMARK(BM_BlendRow);

void BM_BlendSource(benchmark::State &state) {
    // The benchmark argument goes in as the second field, so one kernel is measured with three
    // different settings.
    sv_blend_source_t blend = {0.7f, (int32_t)state.range(0), 0};
    RowKernel(state, SV_KernelBlendSource, &blend, sizeof(blend), nullptr);
}
BENCHMARK(BM_BlendSource)->Arg(0)->Arg(3)->Arg(9);

void BM_PastePixels(benchmark::State &state) {
    // Same origin and size as the tile, so the pasted block covers every pixel of it.
    sv_paste_t block = {1000, 2000, SIDE, SIDE};
    RowKernel(state, SV_KernelPastePixels, &block, sizeof(block), tile.src.data());
}
BENCHMARK(BM_PastePixels);

void BM_LinearGradient(benchmark::State &state) {
    // The line runs diagonally past the tile on both ends: the corner (1000, 2000) lies a third of
    // the way along and (1127, 2127) about three quarters, so every pixel is interpolated.
    sv_gradient_t g = {{900, 1900}, {1200, 2200}, {0, 0, 8000, 16384}, {16384, 4000, 0, 16384}};
    RowKernel(state, SV_KernelLinearGradient, &g, sizeof(g), nullptr);
}
BENCHMARK(BM_LinearGradient);

void BM_RadialGradient(benchmark::State &state) {
    // Centred on the tile with the second point 136 away; the farthest corner is only about 91
    // from the centre, so the whole tile lies within the ramp.
    sv_gradient_t g = {{1064, 2064}, {1200, 2064}, {0, 0, 8000, 16384}, {16384, 4000, 0, 8192}};
    RowKernel(state, SV_KernelRadialGradient, &g, sizeof(g), nullptr);
}
BENCHMARK(BM_RadialGradient);

// The adjust kernels by id: levels, colour balance, alpha levels, inverted
// value to alpha, value to alpha, desaturate, invert.
void BM_Adjust(benchmark::State &state) {
    // The id is followed directly by its sixteen floats and passed as one block; floats not listed
    // are zero.
    struct {
        int32_t id;
        float p[16];
    } params = {(int32_t)state.range(0), {0.1f, 1.5f, 30.0f, 1.2f, 0.05f}};
    // Id 1 gets its own first two values; the remaining ones stay as set above.
    if (params.id == 1) {
        params.p[0] = 0.05f;
        params.p[1] = -0.1f;
    }
    RowKernel(state, SV_KernelAdjust, &params, sizeof(params), nullptr);
}
BENCHMARK(BM_Adjust)->DenseRange(0, 6);

// The transform reads a source grown by two samples on every side.
void BM_Transform(benchmark::State &state) {
    // 136 samples a side, which is four more than the tile on each edge.
    const int side = SIDE + 8;
    std::vector<int16_t> source((size_t)side * side * 4);
    std::mt19937 rng(5);
    for (auto &v : source) v = (int16_t)(rng() % 16385);
    sv_transform_job_t params;
    memset(&params, 0, sizeof(params));
    params.transform.centre[0] = 1064;
    params.transform.centre[1] = 2064;
    params.transform.scale[0] = params.transform.scale[1] = 1.05f;
    // A rotation by about 0.1 radian, as cos 0.1 is 0.995 and sin 0.1 is 0.0998, about the middle
    // of the tile and combined with a scale of 1.05.
    params.transform.m00 = params.transform.m11 = 0.995f;
    params.transform.m01 = -0.0998f;
    params.transform.m10 = 0.0998f;
    params.interpolation = (int32_t)state.range(0);
    for (auto _ : state) {
        sv_tile_job_t job = TileJob(tile.work.data(), source.data() + (4 * side + 4) * 4);
        // The source starts at the corner of the grown block, not at the tile's first pixel, so
        // size, pitch and rectangle must all describe that block. The rectangle runs from (996,
        // 1996) to (1132, 2132), with the far edges exclusive.
        job.src = source.data();
        job.src_width = job.src_height = side;
        job.src_pitch = side * 4;
        job.src_rect[0] = 1000 - 4;
        job.src_rect[1] = 2000 - 4;
        job.src_rect[2] = 1000 - 4 + side;
        job.src_rect[3] = 2000 - 4 + side;
        SV_KernelTransform(&job, &params);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_Transform)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
