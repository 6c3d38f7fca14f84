// What one frame of the real window costs on software OpenGL: the program's
// own widget tree at 1920 x 1080 (the default window as start-up builds it,
// the layer panel open) with a 263-pixel brush outline moving over the
// canvas, hovering and painting, beside the floor of any frame: one
// full-window textured quad and present. Under an X server the frames are
// presented to a real window as the program does; without one, to the
// headless device.
//
// Software OpenGL rasterises on threads of its own, so the time of the
// calling thread alone says little: every row counts the processor time of
// the whole process (getrusage around the frames, glFinish inside the span
// so the rasteriser's work is done before it closes) and the main thread's
// share, each per frame.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <SDL.h>
#include <math.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_public.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/view/vi_paint.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "corvella/view/vi_local.h"
#include "tests/app/round_brush.h"
#include "tests/common/test_env.h"
#include "tests/widgets/pointer_input.h"
#include "tests/widgets/widget_test_env.h"
#include "utilities/print.h"
#include "win/win_input.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_window.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr float kBrushSize = 263.0f;

widget_t *root;
SDL_Window *window;
r_image_t *floor_image;
r_frame_memory_t memory;
int ready;
// Pixels of the back buffer rasterised again, over the frames measured.
int64_t redrawn_pixels;

int Focused(void) { return 1; }

// The engine's atlas tiles as the program gives them for this monitor: with
// fewer, a screen of tiles does not fit and every frame composes them again.
int32_t ProgramAtlasTiles(void) {
    int32_t per_side = VI_LargeTextureSize() / 128;
    return Win_GetTileCacheFactor() * per_side * per_side;
}
int32_t NoKeyHeld(int32_t) { return 0; }

double Seconds(const timeval &t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

// Processor seconds of the whole process and of the calling thread.
// RUSAGE_SELF sums every thread, Mesa's rasteriser threads among them.
void ProcessorTimes(double *process, double *thread) {
    rusage all = {}, self = {};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &self);
    *process = Seconds(all.ru_utime) + Seconds(all.ru_stime);
    *thread = Seconds(self.ru_utime) + Seconds(self.ru_stime);
}

void Think(int32_t ms = 16) {
    Com_Frame(ms);
    WG_ThinkRecursive(root, ms);
    Com_UpdateServerFrame(0);
}

// The window as the program paints it each frame; the frame hash decides
// whether anything is drawn, and glFinish keeps the rasteriser's work inside
// the measured span.
void Paint(void) {
    win_frame_count++;  // as the program's frame loop counts each frame
    WG_UpdateLayout(root);
    R_BeginFrame();
    WG_Paint(root);
    R_EndFrame();
    rb_frame_stats_t stats = {};
    const char *reason = "";
    if (R_SubmitFrame(&memory, 0, &stats, &reason)) {
        const r_rect_t &r = stats.redrawn;
        redrawn_pixels += (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0);
    }
    glFinish();
}

void Start(void) {
    if (ready) {
        return;
    }
    ready = -1;
    // The headless rows' device goes first: a surfaceless context still
    // current when the window's context is made fails the window's.
    R_Shutdown();
    TestEnv_Home();
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    WidgetTest_InitHunk();
    MT_CreateFolders();
    Host_RegisterSettings();
    Host_LoadSettings();
    Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
    win_scale_level = 0;
    win_largest_monitor_width = kWidth;
    win_largest_monitor_height = kHeight;
    win_focus_hook = Focused;
    win_key_state_hook = NoKeyHeld;
    if (getenv("DISPLAY") && SDL_Init(SDL_INIT_VIDEO) == 0) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    }
    WG_Init();
    root = WG_Create(nullptr, "root");
    WG_SetRight(root, WG_EDGE_WIDTH, kWidth);
    WG_SetBottom(root, WG_EDGE_HEIGHT, kHeight);
    if (!R_Init(kWidth, kHeight, window)) {
        return;
    }
    R_LoadMedia(0);
    VI_InitCanvasTextures();
    Com_Init();
    com_window = {Win_GetWindowState, Win_SetWindowState, Win_SetWindowOpacity};
    wg.pre_hook = Com_PreMessageHook;
    wg.post_hook = Com_PostMessageHook;
    const float white[3] = {0.0f, 0.0f, 1.0f};
    if (SV_Init(u"*", 0, 0, UNIT_PIXEL, 300, white, ProgramAtlasTiles(), SV_INIT_CREATE | SV_INIT_EMPTY_LAYER) != 1) {
        return;
    }
    if (!Test_UseRoundBrush()) {
        return;
    }
    br.params->size = kBrushSize;
    UI_InstallPages();
    UI_CreateWindow(root);
    Com_RunAction(ACTION_PANEL_LAYER);  // the layer panel, hung under the ribbon
    for (int i = 0; i < 120; i++) {
        Think();
    }
    std::vector<uint8_t> pixels(256 * 256 * 4, 200);
    floor_image = R_CreateImage("floor", 256, 256, pixels.data(), ATLAS_UNIQUE, IMG_RGBA8);
    Paint();
    ready = 1;
}

// Where the pointer is at a step: a circle of 300 pixels around the middle
// of the window, 7 degrees a frame, so every frame moves the outline.
void Place(int64_t step, int32_t *x, int32_t *y) {
    double angle = (double)(step % 360) * 7.0 * 3.14159265358979 / 180.0;
    *x = kWidth / 2 + (int32_t)(300.0 * cos(angle));
    *y = kHeight / 2 + (int32_t)(300.0 * sin(angle));
}

void Report(benchmark::State &state, double process, double thread, int64_t frames, int64_t drawn) {
    double n = frames > 0 ? (double)frames : 1.0;
    state.counters["cpu_ms/frame"] = benchmark::Counter(process * 1000.0 / n);
    state.counters["main_ms/frame"] = benchmark::Counter(thread * 1000.0 / n);
    state.counters["drawn/frame"] = benchmark::Counter((double)drawn / n);
    state.counters["redrawn_px/frame"] = benchmark::Counter((double)redrawn_pixels / n);
    state.SetLabel(window ? "window" : "headless");
}

enum mode_t { HOVER, PAINT };

void BM_WindowFrame(benchmark::State &state) {
    Start();
    if (ready != 1) {
        state.SkipWithError("no OpenGL device or no window");
        return;
    }
    mode_t mode = (mode_t)state.range(0);
    int64_t step = 0;
    int32_t x, y;
    Place(step, &x, &y);
    Test_MouseMove(x, y);
    Think();
    Paint();
    if (mode == PAINT) {
        // A first round lays the paint down (the engine's tiles and the
        // view's textures come into being once); the frames measured then
        // paint over it as a stroke does that crosses its own paint.
        Test_MousePress(x, y);
        for (int i = 0; i < 60; i++) {
            step++;
            Place(step, &x, &y);
            Test_MouseMove(x, y);
            Think();
            Paint();
        }
    }
    int32_t drawn_before = rb_frames_presented;
    redrawn_pixels = 0;
    double process0, thread0;
    ProcessorTimes(&process0, &thread0);
    for (auto _ : state) {
        step++;
        Place(step, &x, &y);
        Test_MouseMove(x, y);
        Think();
        Paint();
    }
    double process1, thread1;
    ProcessorTimes(&process1, &thread1);
    if (mode == PAINT) {
        Test_MouseRelease(x, y);
        Think();
    }
    Report(state, process1 - process0, thread1 - thread0, (int64_t)state.iterations(),
           rb_frames_presented - drawn_before);
}

// The least a frame can cost: one textured quad over the whole window,
// rasterised and presented. Its shade alternates, so that each frame draws
// every pixel again.
void BM_FloorFrame(benchmark::State &state) {
    Start();
    if (ready != 1) {
        state.SkipWithError("no OpenGL device or no window");
        return;
    }
    r_frame_memory_t floor_memory = {};
    int32_t drawn_before = rb_frames_presented;
    redrawn_pixels = 0;
    double process0, thread0;
    ProcessorTimes(&process0, &thread0);
    int64_t frame = 0;
    for (auto _ : state) {
        const r_color_t shade = {1.0f, 1.0f, (frame++ & 1) ? 1.0f : 0.9f};
        R_BeginFrame();
        R_DrawImageStretched(0, 0, kWidth, kHeight, floor_image, &shade, 1.0f);
        R_EndFrame();
        rb_frame_stats_t stats = {};
        const char *reason = "";
        R_SubmitFrame(&floor_memory, 1, &stats, &reason);
        const r_rect_t &r = stats.redrawn;
        redrawn_pixels += (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0);
        glFinish();
    }
    double process1, thread1;
    ProcessorTimes(&process1, &thread1);
    Report(state, process1 - process0, thread1 - thread0, (int64_t)state.iterations(),
           rb_frames_presented - drawn_before);
    // The window's frame is drawn whole again after the floor's.
    memory = r_frame_memory_t{};
}

// A page of ten layers, each a band of translucent colour across it, the
// bands overlapping; the view pans over it and zooms in and out of it. The
// short run makes the page a tenth as large.
int32_t PageSide(void) { return Bench_Short() ? 400 : 4000; }

int view_ready;

// Engine frames until the view's tiles are in (a bounded wait: a frame
// measured later still takes whatever the engine has not finished).
void Settle(void) {
    for (int i = 0; i < 2000; i++) {
        Think();
        if (i > 5 && SV_GetStatus(nullptr) != SV_STATUS_CALCULATING && SV_CountViewRequests() == 0) {
            break;
        }
        usleep(500);
    }
}

// Engine frames until everything the engine holds is written to its file.
// The pasted layers are saved in the background at the storage thread's
// pace; a row begun before that ends counts the saving as the view's cost,
// more or less of it by how fast the disk was. A bounded wait, like Settle's.
void Saved(void) {
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        Think();
        usleep(1000);
    }
}

void StartView(void) {
    if (view_ready) {
        return;
    }
    view_ready = -1;
    SV_Shutdown();
    const float white[3] = {0.0f, 0.0f, 1.0f};
    int32_t side = PageSide();
    if (SV_Init(u"*", side, side, UNIT_PIXEL, 300, white, ProgramAtlasTiles(), SV_INIT_CREATE | SV_INIT_EMPTY_LAYER) != 1) {
        return;
    }
    int32_t band = side / 5;
    for (int32_t l = 0; l < 10; l++) {
        snapshot_t *s = SV_BeginChange(u"Band", nullptr, 0);
        if (s == nullptr) {
            return;
        }
        layer_t *layer = SV_CreateLayer(s, 0, u"Band", 0);
        if (layer == nullptr) {
            return;
        }
        int32_t y0 = l * (side - band) / 9;
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)side * band * (int64_t)sizeof(im_q14_t));
        for (int64_t i = 0; i < (int64_t)side * band; i++) {
            int16_t a = 9000;
            pixels[i] = {(int16_t)((l & 1) ? a : 0), (int16_t)(l % 3 == 0 ? a : 0), (int16_t)((l & 4) ? a : 2000), a};
        }
        SV_PastePixels(layer, 0, y0, side, band, pixels);
        Settle();
    }
    for (int i = 0; i < 60; i++) {
        Think();
        Paint();
    }
    view_ready = 1;
}

// The camera at a step: panning, a circle of a fifth of the page around its
// middle at 100 %, 37 pixels a frame; zooming, from 100 % out to where the
// page fits and back, a tenth of a zoom level a frame.
camera_t ViewCamera(int64_t step, int zoom) {
    camera_t c = com.camera;
    float side = (float)PageSide();
    c.rotation = 0.0f;
    if (zoom) {
        int64_t k = step % 50;
        c.x = c.y = side * 0.5f;
        c.zoom = 0.1f * (float)(k < 25 ? k : 50 - k);
    } else {
        double radius = side * 0.2, angle = (double)step * 37.0 / radius;
        c.x = side * 0.5f + (float)(radius * cos(angle));
        c.y = side * 0.5f + (float)(radius * sin(angle));
        c.zoom = 0.0f;
    }
    return c;
}

void SetCamera(const camera_t &c) {
    com.camera = com.target = c;
    VI_SetCamera(com_shell.view, &com.camera);
}

void BM_ViewFrame(benchmark::State &state) {
    Start();
    if (ready == 1) {
        StartView();
    }
    if (ready != 1 || view_ready != 1) {
        state.SkipWithError("no OpenGL device, no window or no document");
        return;
    }
    int zoom = (int)state.range(0);
    Test_MouseMove(2, kHeight - 2);  // the pointer off the canvas
    int64_t step = 0;
    SetCamera(ViewCamera(step, zoom));
    Settle();
    Paint();
    Saved();
    int32_t drawn_before = rb_frames_presented;
    int64_t texels_before = vi_paint_stats.texels;
    redrawn_pixels = 0;
    double process0, thread0;
    ProcessorTimes(&process0, &thread0);
    for (auto _ : state) {
        step++;
        SetCamera(ViewCamera(step, zoom));
        Think();
        Paint();
    }
    double process1, thread1;
    ProcessorTimes(&process1, &thread1);
    Report(state, process1 - process0, thread1 - thread0, (int64_t)state.iterations(),
           rb_frames_presented - drawn_before);
    // Texels of the view's cached textures painted again.
    state.counters["texels/frame"] =
        benchmark::Counter((double)(vi_paint_stats.texels - texels_before) / (double)state.iterations());
}

}  // namespace

BENCHMARK(BM_FloorFrame)->Unit(benchmark::kMillisecond)->MinTime(Bench_Seconds(2.0))->UseRealTime();
// 0: the outline hovering; 1: painting.
BENCHMARK(BM_WindowFrame)->Arg(HOVER)->Arg(PAINT)->Unit(benchmark::kMillisecond)->MinTime(Bench_Seconds(2.0))->UseRealTime();
// A page of 4000 x 4000 pixels and ten layers; 0: panning, 1: zooming.
BENCHMARK(BM_ViewFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(Bench_Seconds(2.0))->UseRealTime();
BENCHMARK(BM_FloorFrame)->Unit(benchmark::kMillisecond)->MinTime(Bench_Seconds(2.0))->UseRealTime();
