// The canvas painting of the main view at 1920 x 1080 on the headless device
// (Mesa llvmpipe), on a 4000 x 4000 document of 10 layers: frames per second
// of panning and of zooming through the cached canvas textures, each beside
// its peer that draws the engine's tile quads straight onto the screen; the
// repaint cost of one dab that changes one tile; and an idle frame. Every
// frame runs the engine's frame first, as the program's loop does, and
// reports the canvas textures painted per frame.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <math.h>
#include <string.h>

#include <string>

#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/settings/host.h"
#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "server/sv_display.h"
#include "server/sv_file.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_hunk.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kSide = 4000;
constexpr int32_t kLayers = 10;

widget_t *window;
view_t *view;
int ready;

void Place(widget_t *w, int32_t x, int32_t y, int32_t width, int32_t height) {
    WG_SetLeft(w, WG_EDGE_LEFT, x);
    WG_SetTop(w, WG_EDGE_TOP, y);
    WG_SetRight(w, WG_EDGE_WIDTH, width);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
}

void Settle(void) {
    for (int i = 0; i < 200000; i++) {
        Com_UpdateServerFrame(0);
        if (i > 5 && SV_GetStatus(nullptr) != SV_STATUS_CALCULATING && SV_CountViewRequests() == 0) {
            return;
        }
    }
}

// Each layer holds a 1000 x 1000 block of its own colour, the blocks spread
// over the document so that every region of the view composes several.
void FillLayers(void) {
    snapshot_t *s = SV_BeginChange(u"Layers", nullptr, 0);
    for (int32_t i = 1; i < kLayers; i++) {
        SV_CreateLayer(s, 0, u"Layer", 0);
    }
    const int32_t block = 1000;
    for (int32_t l = 0; l < kLayers && l < s->layerCount; l++) {
        // The engine takes the block over.
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)block * block * (int64_t)sizeof(im_q14_t));
        layer_t *layer = s->layersById[s->layerOrder[l]];
        int16_t r = (int16_t)(l * 1500 % 16384), g = (int16_t)(16384 - l * 1200), b = 8000;
        for (int32_t p = 0; p < block * block; p++) {
            pixels[p] = {r, g, b, 16384};  // premultiplied, opaque
        }
        int32_t x = (l * 700) % (kSide - block) - kSide / 2, y = (l * 1100) % (kSide - block) - kSide / 2;
        SV_PastePixels(layer, x, y, block, block, pixels);
    }
}

void Start(void) {
    if (ready) {
        return;
    }
    TestEnv_Home();
    if (!hunk) {
        Hunk_Init(512 << 20);
    }
    MT_CreateFolders();
    Host_RegisterSettings();
    Host_LoadSettings();
    win_largest_monitor_width = kWidth;
    win_largest_monitor_height = kHeight;
    if (!R_Init(kWidth, kHeight, nullptr)) {
        return;
    }
    WG_Init();
    window = WG_Create(nullptr, "window");
    Place(window, 0, 0, kWidth, kHeight);
    wg.window = window;
    widget_t *area = WG_Create(window, "canvas_area");
    Place(area, 0, 0, kWidth, kHeight);
    view = VI_Create(area, -1, nullptr, 0);
    Place(view->widget, 0, 0, kWidth, kHeight);
    com_shell.view = view;
    com_shell.window = window;
    com_shell.canvas_area = area;
    Com_Init();
    const float white[3] = {0.0f, 0.0f, 1.0f};
    int32_t tiles = Win_GetTileCacheFactor() * 256;
    if (!SV_Init(u"*", kSide, kSide, UNIT_PIXEL, 300, white, tiles, SV_INIT_CREATE)) {
        return;
    }
    FillLayers();
    camera_t c = com.camera;
    c.x = c.y = 0.0f;
    c.zoom = 0.0f;
    c.rotation = 0.0f;
    com.camera = com.target = c;
    VI_SetCamera(view, &com.camera);
    VI_InitCanvasTextures();
    Settle();
    ready = 1;
}

r_frame_memory_t memory;

// The peer of the cached painting: the view's tile quads drawn straight onto
// the screen with the view's transform, one quad each.
void DrawTilesDirectly(void) {
    const frame_t &frame = com.frame;
    for (int32_t l = 0; frame.lists && l < frame.list_count; l++) {
        if (frame.lists[l].view_id != view->id) {
            continue;
        }
        for (int32_t i = frame.lists[l].first; i < frame.lists[l].first + frame.lists[l].count; i++) {
            const sv_quad_t &q = frame.quads[i];
            r_vertex_t v[4];
            VI_QuadOnScreen(view, &q, v);
            r_image_t tile = {};
            tile.id = -q.tile;
            tile.width = tile.height = 128;
            static const uint32_t order[4] = {0, 1, 2, 3};
            R_DrawQuads(4, 4, v, order, &tile, RF_PREMULTIPLIED);
        }
    }
}

void Frame(bool direct) {
    win_frame_count++;
    Com_UpdateServerFrame(0);
    R_BeginFrame();
    if (direct) {
        R_PushClip(R_CLIP_TAG_CHILDREN);
        R_SetClip(nullptr);
        float w = view->width, h = view->height;
        const r_vertex_t whole[4] = {{0, 0, 0, 0, 255, 255, 255, 255},
                                     {w, 0, 1, 0, 255, 255, 255, 255},
                                     {w, h, 1, 1, 255, 255, 255, 255},
                                     {0, h, 0, 1, 255, 255, 255, 255}};
        VI_DrawCanvasBackground(view, whole);
        DrawTilesDirectly();
        R_PopClip(R_CLIP_TAG_CHILDREN);
    } else {
        WG_Paint(window);
    }
    R_EndFrame();
    rb_frame_stats_t stats = {};
    const char *reason = "";
    R_SubmitFrame(&memory, 1, &stats, &reason);
}

enum motion_t { PAN, ZOOM, DAB, IDLE };

void Move(int64_t step, motion_t motion) {
    camera_t c = com.camera;
    if (motion == PAN) {
        // Back and forth over 1200 canvas pixels, 9 pixels a frame.
        int64_t k = step % 266;
        c.x = (float)(k < 133 ? k : 266 - k) * 9.0f - 600.0f;
    } else if (motion == ZOOM) {
        // Zoom between 50 % and 300 % and back, 0.05 a frame.
        int64_t k = step % 64;
        c.zoom = -1.6f + (float)(k < 32 ? k : 64 - k) * 0.05f;
    } else if (motion == DAB) {
        // A 16 x 16 block pasted into one tile of the top layer.
        snapshot_t *s = SV_BeginChange(u"Dab", "dab", 0);
        layer_t *top = s->layersById[s->layerOrder[0]];
        int16_t shade = (int16_t)(step * 97 % 16384);
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc(16 * 16 * (int64_t)sizeof(im_q14_t));
        for (int32_t p = 0; p < 16 * 16; p++) {
            pixels[p] = {shade, 0, 0, 16384};
        }
        SV_PastePixels(top, 40, 40, 16, 16, pixels);
        for (int i = 0; i < 50 && SV_GetStatus(nullptr) == SV_STATUS_CALCULATING; i++) {
            Com_UpdateServerFrame(0);
        }
        return;
    } else {
        return;
    }
    com.camera = com.target = c;
    VI_SetCamera(view, &com.camera);
}

void Run(benchmark::State &state, motion_t motion, bool direct) {
    Start();
    if (!ready) {
        state.SkipWithError("no headless device or document");
        return;
    }
    Frame(direct);
    int32_t paints = vi_paint_stats.subcanvas_paints;
    int64_t step = 0;
    for (auto _ : state) {
        Move(step++, motion);
        Frame(direct);
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["repaints/frame"] =
        (double)(vi_paint_stats.subcanvas_paints - paints) / (double)(state.iterations() ? state.iterations() : 1);
    camera_t c = com.camera;
    c.x = c.y = 0.0f;
    c.zoom = 0.0f;
    com.camera = com.target = c;
    VI_SetCamera(view, &com.camera);
    Settle();
}

void BM_PanCached(benchmark::State &state) { Run(state, PAN, false); }
void BM_PanDirectTiles(benchmark::State &state) { Run(state, PAN, true); }
void BM_ZoomCached(benchmark::State &state) { Run(state, ZOOM, false); }
void BM_ZoomDirectTiles(benchmark::State &state) { Run(state, ZOOM, true); }
// Only the region holding the dab's tile repaints, and only that tile.
void BM_OneDabCached(benchmark::State &state) { Run(state, DAB, false); }
void BM_OneDabDirectTiles(benchmark::State &state) { Run(state, DAB, true); }
void BM_IdleFrameCached(benchmark::State &state) { Run(state, IDLE, false); }
void BM_IdleFrameDirectTiles(benchmark::State &state) { Run(state, IDLE, true); }

BENCHMARK(BM_PanCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(3.0));
BENCHMARK(BM_PanDirectTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(3.0));
BENCHMARK(BM_ZoomCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(3.0));
BENCHMARK(BM_ZoomDirectTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(3.0));
BENCHMARK(BM_OneDabCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(2.0));
BENCHMARK(BM_OneDabDirectTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(2.0));
BENCHMARK(BM_IdleFrameCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(2.0));
BENCHMARK(BM_IdleFrameDirectTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench_Seconds(2.0));

}  // namespace

BENCHMARK_MAIN();
