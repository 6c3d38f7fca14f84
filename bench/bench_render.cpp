// The renderer's costs, each beside its peer in the same run: the frame hash
// beside memcpy of the same bytes, and a synthetic interface frame (3,000
// glyph quads, 2,000 rectangles, 50 images, 4 render-target scenes) recorded
// and replayed at 1920 x 1080 on the headless device (Mesa llvmpipe), with
// its draw calls per frame.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "corvella/render/r_local.h"
#include "utilities/mt_system.h"

namespace {

struct Scene {
    std::vector<r_image_t *> glyphs;
    std::vector<r_image_t *> pictures;
    std::vector<r_image_t *> targets;
};

Scene *scene;

void Start(void) {
    if (scene) {
        return;
    }
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    if (!R_Init(1920, 1080, nullptr)) {
        return;
    }
    scene = new Scene;
    std::vector<uint8_t> pixels(128 * 128 * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = (uint8_t)(i * 7);
    }
    // Glyphs are small alpha pictures in the interface atlas, as the glyph
    // cache makes them.
    for (int i = 0; i < 96; i++) {
        scene->glyphs.push_back(R_CreateImage("glyph", 12, 16, pixels.data(), ATLAS_UI, IMG_ALPHA8));
    }
    for (int i = 0; i < 50; i++) {
        int32_t side = 24 + (i % 4) * 24;
        scene->pictures.push_back(R_CreateImage("picture", side, side, pixels.data(), ATLAS_UI, IMG_RGBA8));
    }
    for (int i = 0; i < 4; i++) {
        scene->targets.push_back(R_CreateRenderTarget("render-target", 256, 256));
    }
}

// One interface frame: panels of rectangles and text, pictures, and four
// off-screen scenes drawn into targets and composited.
void RecordFrame(void) {
    static const r_color_t panel = {0.2f, 0.22f, 0.25f}, text = {0.9f, 0.9f, 0.9f}, accent = {0.3f, 0.6f, 1.0f};
    R_BeginFrame();
    for (int t = 0; t < 4; t++) {
        R_SetRenderTarget(scene->targets[t], 1);
        R_PushClip(R_CLIP_TAG_OFFSCREEN);
        R_SetClip(nullptr);
        for (int i = 0; i < 50; i++) {
            R_DrawRect((i * 13) % 240, (i * 29) % 240, 16, 10, &accent, 0.8f);
        }
        for (int i = 0; i < 100; i++) {
            R_DrawImage((i * 17) % 240, (i * 11) % 240, scene->glyphs[i % 96], &text, 1, 0);
        }
        R_PopClip(R_CLIP_TAG_OFFSCREEN);
        R_SetRenderTarget(nullptr, 0);
        R_SetClip(nullptr);
    }
    // The window: 2,000 rectangles (panels, rows, separators) in groups
    // under 40 clip rectangles, with the text over them.
    int glyph = 0;
    for (int group = 0; group < 40; group++) {
        R_PushClip(R_CLIP_TAG_CHILDREN);
        r_rect_t clip = {(group % 8) * 240, (group / 8) * 216, (group % 8) * 240 + 240, (group / 8) * 216 + 216};
        R_SetClip(&clip);
        for (int i = 0; i < 2000 / 40 - (group < 4 ? 1 : 0); i++) {
            R_DrawRect(clip.x0 + (i % 5) * 46, clip.y0 + (i / 5) * 20, 44, 18, &panel, 1);
        }
        for (int i = 0; i < (3000 - 400) / 40; i++, glyph++) {
            R_DrawImage(clip.x0 + (i % 20) * 11, clip.y0 + (i / 20) * 20 + 2, scene->glyphs[glyph % 96], &text, 1, 0);
        }
        R_PopClip(R_CLIP_TAG_CHILDREN);
    }
    for (int i = 0; i < 50; i++) {
        R_DrawImage((i * 97) % 1800, (i * 53) % 1000, scene->pictures[i], nullptr, 1, 0);
    }
    for (int t = 0; t < 4; t++) {
        R_DrawRect(10 + t * 270, 820, 4, 4, &accent, 1);  // the composite's frame
        R_DrawImage(10 + t * 270, 820, scene->targets[t], nullptr, 1, RF_PREMULTIPLIED);
    }
    R_EndFrame();
}

void BM_FrameHash(benchmark::State &state) {
    Start();
    int32_t bytes = (int32_t)state.range(0);
    r_cbuffer.used = 0;
    uint8_t *data = R_AllocCommand(bytes);
    for (int32_t i = 0; i < bytes; i++) {
        data[i] = (uint8_t)(i * 31);
    }
    uint64_t h1 = 0, h2 = 0;
    for (auto _ : state) {
        R_GetCommandBufferHash(&h1, &h2);
        benchmark::DoNotOptimize(h1);
        benchmark::DoNotOptimize(h2);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}

void BM_MemcpyPeer(benchmark::State &state) {
    size_t bytes = (size_t)state.range(0);
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}

void BM_InterfaceFrame(benchmark::State &state) {
    Start();
    if (!scene) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    int64_t draws = 0, records = 0;
    for (auto _ : state) {
        RecordFrame();
        R_SubmitFrame(&memory, 1, &stats, &reason);
        draws += stats.draw_calls;
        records += stats.primitives;
        if (state.range(0)) {
            // Waits for the rasteriser: the frame is on the back buffer.
            uint8_t pixel[4];
            RB_ReadBackBuffer(0, 0, 1, 1, pixel);
        }
    }
    state.counters["draws/frame"] = benchmark::Counter((double)draws / (double)state.iterations());
    state.counters["triangles/draw"] = benchmark::Counter((double)records / (double)(draws > 0 ? draws : 1));
    state.counters["bytes/frame"] = benchmark::Counter((double)R_GetCommandBufferSize());
}

void BM_RecordOnly(benchmark::State &state) {
    Start();
    if (!scene) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    for (auto _ : state) {
        RecordFrame();
        uint64_t h1, h2;
        R_GetCommandBufferHash(&h1, &h2);
        benchmark::DoNotOptimize(h1);
    }
}

}  // namespace

BENCHMARK(BM_FrameHash)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_MemcpyPeer)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_RecordOnly)->Unit(benchmark::kMillisecond);
// 0: recorded, replayed and presented; 1: and waited for until drawn.
BENCHMARK(BM_InterfaceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
