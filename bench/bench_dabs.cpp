// Dab rendering beside libmypaint, both on one thread (the benchmark sets
// libmypaint's OpenMP team to one thread itself): single dabs at six radii,
// two hardnesses and two roundnesses at random positions and along a spiral
// at the round brush's spacing; dabs whose size and angle change from dab
// to dab (BM_Varying*), so that our dab cache cannot serve them from a few
// shapes; and whole recorded strokes of the ink, round and air brushes.
// The benchmark stands in for the image engine: it keeps the stroke tiles
// in a grid and renders each dab into the tiles it touches.
//
// Every row says in its label whether colour is applied inside the timing:
// ours renders the stroke's coverage (the colour is applied when the stroke
// tile is blended into the layer, outside these rows); libmypaint blends the
// coloured dab into its RGBA tiles. Both sides count the dabs they drew
// (counter "dabs"; whole strokes: "dabs/stroke").
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <math.h>
#include <stdio.h>
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>

extern "C" {
#include <mypaint-brush.h>
#include <mypaint-fixed-tiled-surface.h>
}

#include "brush/br_init.h"
#include "corvella/frame/win_brush.h"
#include "corvella/render/r_public.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "brush/br_tile.h"
#include "server/sv_public.h"
#include "utilities/mem_heap.h"
#include "utilities/os_job.h"
#include "utilities/mt_system.h"

namespace {

const int32_t SIDE = 2048;
const char *LABEL_OURS = "coverage only, colour outside the timing";
const char *LABEL_PEER = "colour blended inside the timing";

// A surface in front of libmypaint's own that counts the dabs its brush
// engine draws, and passes everything on.
struct counting_surface_t {
    MyPaintSurface parent;  // first: libmypaint sees a plain surface
    MyPaintSurface *inner;
    int64_t dabs;
};

int CountDab(MyPaintSurface *self, float x, float y, float radius, float r, float g, float b, float opaque,
             float hardness, float eraser, float aspect, float angle, float lock_alpha, float colorize) {
    counting_surface_t *c = (counting_surface_t *)self;
    c->dabs++;
    return mypaint_surface_draw_dab(c->inner, x, y, radius, r, g, b, opaque, hardness, eraser, aspect, angle,
                                    lock_alpha, colorize);
}

void CountGetColor(MyPaintSurface *self, float x, float y, float radius, float *r, float *g, float *b, float *a) {
    mypaint_surface_get_color(((counting_surface_t *)self)->inner, x, y, radius, r, g, b, a);
}

void CountBegin(MyPaintSurface *self) { mypaint_surface_begin_atomic(((counting_surface_t *)self)->inner); }

void CountEnd(MyPaintSurface *self, MyPaintRectangle *roi) {
    mypaint_surface_end_atomic(((counting_surface_t *)self)->inner, roi);
}

void CountingSurface(counting_surface_t *c, MyPaintSurface *inner) {
    memset(c, 0, sizeof(*c));
    c->parent.draw_dab = CountDab;
    c->parent.get_color = CountGetColor;
    c->parent.begin_atomic = CountBegin;
    c->parent.end_atomic = CountEnd;
    c->parent.refcount = 1;
    c->inner = inner;
}
const float ROUND_SPACING = 0.025f;  // the round brush preset

// Stroke tiles by tile position, as the image engine finds them.
struct tile_grid_t {
    std::unordered_map<int64_t, stroke_tile_t *> tiles;
};

int64_t TileKey(int32_t tx, int32_t ty) { return ((int64_t)ty << 32) ^ (uint32_t)tx; }

void RenderDab(stroke_t *s, tile_grid_t *grid, dab_t *dab) {
    for (int32_t ty = dab->y0 >> 7; ty <= (dab->y1 - 1) >> 7; ty++) {
        for (int32_t tx = dab->x0 >> 7; tx <= (dab->x1 - 1) >> 7; tx++) {
            stroke_tile_t *&t = grid->tiles[TileKey(tx, ty)];
            if (!t) {
                t = BR_CreateStrokeTile(s, 0, tx * 128, ty * 128, nullptr);
            }
            BR_RenderDabToTile(t, dab);
        }
    }
    BR_FreeDab(dab);
}

void RenderPending(stroke_t *s, tile_grid_t *grid) {
    while (s->pending.next != &s->pending) {
        RenderDab(s, grid, (dab_t *)s->pending.next);
    }
}

struct setup_t {
    brush_t *round[2];  // hardness 0.5 and 1
};

setup_t *Setup(void) {
    static setup_t setup;
    static int done;
    if (!done) {
        done = 1;
        OS_InitJobs();
        // Brushes keep their previews in renderer images: a headless device.
        win_largest_monitor_width = 1920;
        win_largest_monitor_height = 1080;
        R_Init(256, 256, nullptr);
        Win_ConnectBrushEngine();
        BR_Init();
        for (int frame = 0; frame < 60000; frame++) {
            BR_UpdateJobs();
            int pending = 0;
            for (brush_t *b = br.first; b; b = b->next) {
                pending |= b->tip_a_job || b->tip_b_job || b->deckle_job || b->grain_job;
            }
            if (!pending) {
                break;
            }
            usleep(1000);
        }
        for (int i = 0; i < 2; i++) {
            brush_t *b = BR_CreateBrush(0);
            b->params.hardness = i ? 1.0f : 0.5f;
            b->params.flags = 0;
            job_t *job = BR_CreateTipJob(1 - b->params.hardness, 0, "");
            void *tip = nullptr;
            while (!(tip = BR_GetTextureResult(job))) {
                usleep(1000);
            }
            BR_FreeTip(b->tip_a);
            b->tip_a = (br_tip_t *)tip;
            setup.round[i] = b;
        }
    }
    return &setup;
}

struct dab_case_t {
    float radius;
    float hardness;
    float roundness;
    int spiral;
};

dab_case_t Case(const benchmark::State &state) {
    return {(float)state.range(0), state.range(1) / 100.0f, state.range(2) / 100.0f, (int)state.range(3)};
}

std::vector<float> Positions(const dab_case_t &c, int count) {
    std::vector<float> xy;
    uint32_t seed = 12345;
    float angle = 0, turn = 0;
    for (int i = 0; i < count; i++) {
        if (c.spiral) {
            // An Archimedean spiral whose arc step is the spacing.
            float rr = 20 + 3 * c.radius * turn / 6.2831853f;
            float step = ROUND_SPACING * 2 * c.radius;
            angle += step / rr;
            turn = angle;
            float rmax = SIDE / 2 - c.radius;
            rr = fmodf(rr, rmax > 21 ? rmax : 21);
            xy.push_back(SIDE / 2 + rr * cosf(angle));
            xy.push_back(SIDE / 2 + rr * sinf(angle));
        } else {
            for (int k = 0; k < 2; k++) {
                seed = seed * 1664525u + 1013904223u;
                xy.push_back(c.radius + (seed >> 8) / 16777216.0f * (SIDE - 2 * c.radius));
            }
        }
    }
    return xy;
}

int BatchSize(const dab_case_t &c) {
    double pixels = M_PI * c.radius * c.radius * c.roundness;
    int n = (int)(400000 / (pixels + 50));
    return n < 1 ? 1 : (n > 2048 ? 2048 : n);
}

void Report(benchmark::State &state, const dab_case_t &c, int64_t dabs) {
    state.counters["dabs"] = (double)dabs;
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
    state.counters["Mpx/s"] = benchmark::Counter(dabs * M_PI * c.radius * c.radius * c.roundness / 1e6,
                                                 benchmark::Counter::kIsRate);
}

// Size factor (0.5 to 1.5, mean 1) and angle of dab i: fixed ones for the
// single-dab rows, changing ones for the varying rows.
void Shape(int vary, size_t i, float *scale, float *angle) {
    if (!vary) {
        *scale = 1;
        *angle = 30;
        return;
    }
    uint32_t h = (uint32_t)i * 2654435761u;
    h ^= h >> 15;
    *scale = 0.5f + (h & 1023) / 1023.0f;
    *angle = (float)((h >> 10) % 3600) / 10.0f;
}

void DabsOurs(benchmark::State &state, int vary) {
    dab_case_t c = Case(state);
    setup_t *setup = Setup();
    brush_t *b = setup->round[c.hardness >= 1 ? 1 : 0];
    BR_PurgeDabCache();
    int64_t hits0 = br_dab_cache.hits, misses0 = br_dab_cache.misses;
    // The maximum kind (ink) composes every pixel of every dab, as the peer
    // does; build-up stops working on pixels that reached the opacity.
    stroke_t *s = BR_BeginStroke(b, &b->params, BR_KIND_MAX, 2 * c.radius, 1, 0, "bench");
    tile_grid_t grid;
    std::vector<float> xy = Positions(c, 4096);
    int batch = BatchSize(c);
    int16_t black[3] = {0, 0, 0};
    int64_t dabs = 0;
    size_t next = 0, shape = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; i++, next = (next + 1) % 4096) {
            float scale, angle;
            Shape(vary, shape++, &scale, &angle);
            float major = 2 * c.radius * scale;
            dab_t *d = BR_AllocDab(s, 0, xy[2 * next], xy[2 * next + 1], major, major * c.roundness, angle, 1, 1, 1,
                                   0, 1, 0, 0, black, 0, 0);
            RenderDab(s, &grid, d);
        }
        dabs += batch;
    }
    Report(state, c, dabs);
    int64_t hits = br_dab_cache.hits - hits0, misses = br_dab_cache.misses - misses0;
    state.counters["cache hit %"] = 100.0 * (double)hits / (double)(hits + misses + 1);
    state.SetLabel(LABEL_OURS);
    BR_FreeStroke(s);
    BR_PurgeDabCache();
}

void DabsLibmypaint(benchmark::State &state, int vary) {
    dab_case_t c = Case(state);
    MyPaintFixedTiledSurface *fixed = mypaint_fixed_tiled_surface_new(SIDE, SIDE);
    counting_surface_t counting;
    CountingSurface(&counting, mypaint_fixed_tiled_surface_interface(fixed));
    MyPaintSurface *surface = &counting.parent;
    std::vector<float> xy = Positions(c, 4096);
    int batch = BatchSize(c);
    size_t next = 0, shape = 0;
    for (auto _ : state) {
        mypaint_surface_begin_atomic(surface);
        for (int i = 0; i < batch; i++, next = (next + 1) % 4096) {
            float scale, angle;
            Shape(vary, shape++, &scale, &angle);
            mypaint_surface_draw_dab(surface, xy[2 * next], xy[2 * next + 1], c.radius * scale, 0, 0, 0, 1,
                                     c.hardness, 1, 1 / c.roundness, angle, 0, 0);
        }
        mypaint_surface_end_atomic(surface, nullptr);
    }
    Report(state, c, counting.dabs);
    state.SetLabel(LABEL_PEER);
    mypaint_surface_unref(counting.inner);
}

void BM_DabsOurs(benchmark::State &state) { DabsOurs(state, 0); }
void BM_DabsLibmypaint(benchmark::State &state) { DabsLibmypaint(state, 0); }
void BM_VaryingOurs(benchmark::State &state) { DabsOurs(state, 1); }
void BM_VaryingLibmypaint(benchmark::State &state) { DabsLibmypaint(state, 1); }

void VaryingArgs(benchmark::internal::Benchmark *b) {
    for (int radius : {4, 16, 64}) {
        for (int hardness : {50, 100}) {
            b->Args({radius, hardness, 50, 0});
        }
    }
    b->ArgNames({"r", "hard", "round", "spiral"});
}

void DabArgs(benchmark::internal::Benchmark *b) {
    for (int radius : {1, 4, 16, 64, 256, 500}) {
        for (int hardness : {50, 100}) {
            for (int roundness : {100, 25}) {
                for (int spiral : {0, 1}) {
                    b->Args({radius, hardness, roundness, spiral});
                }
            }
        }
    }
    b->ArgNames({"r", "hard", "round", "spiral"});
}

// ---- whole strokes -----------------------------------------------------------

const int32_t STROKE_SIDE = 3200;

// A recorded-looking 10,000-sample gesture, 2 pixels apart, with pressure
// changing along it; it stays inside the canvas.
std::vector<float> Recorded(void) {
    std::vector<float> s;
    float time = 0;
    for (int i = 0; i < 10000; i++) {
        float u = i / 10000.0f * 6.2831853f;
        float values[4] = {1600 + 1150 * sinf(3 * u), 1600 + 1150 * sinf(2 * u + 0.5f),
                           0.35f + 0.6f * fabsf(sinf(u * 7)), time};
        time += 0.004f;
        s.insert(s.end(), values, values + 4);
    }
    return s;
}

double PathLength(const std::vector<float> &s) {
    double length = 0;
    for (size_t i = 4; i < s.size(); i += 4) {
        length += hypot(s[i] - s[i - 4], s[i + 1] - s[i - 3]);
    }
    return length;
}

brush_t *Preset(const char *path) {
    Setup();
    for (brush_t *b = br.first; b; b = b->next) {
        if (!strcmp(b->path, path)) {
            return b;
        }
    }
    return nullptr;
}

const char *const stroke_presets[3] = {"/brush/ink", "/brush/round-brush", "/brush/air-brush"};

void BM_StrokeOurs(benchmark::State &state) {
    brush_t *b = Preset(stroke_presets[state.range(0)]);
    float size = (float)state.range(1);
    static const std::vector<float> samples = Recorded();
    int64_t dabs = 0;
    for (auto _ : state) {
        stroke_t *s = BR_BeginStroke(b, &b->params, b->params.kind, size, b->params.opacity, 0, "bench");
        s->seed = 1;
        tile_grid_t grid;
        for (size_t i = 0; i < samples.size(); i += 4) {
            const pen_sample_t sample = {samples[i], samples[i + 1], samples[i + 2], 0, 0, 0, samples[i + 3], 0};
            BR_AddStrokePoint(s, &sample);
            RenderPending(s, &grid);
        }
        BR_EndStroke(s);
        RenderPending(s, &grid);
        dabs += s->dab_count;
        BR_FreeStroke(s);
        BR_ClearBrushTiles(Std_Milliseconds() + 1000);
    }
    state.counters["dabs/stroke"] = (double)dabs / state.iterations();
    state.SetLabel(LABEL_OURS);
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
    // At 2,000 px/s one 16 ms frame moves the pen 32 px: the share of the
    // stroke's time that those 32 px take, in milliseconds.
    state.counters["frame ms"] = benchmark::Counter(PathLength(samples) / 32.0 / 1000.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_StrokeLibmypaint(benchmark::State &state) {
    brush_t *b = Preset(stroke_presets[state.range(0)]);
    float size = (float)state.range(1);
    static const std::vector<float> samples = Recorded();
    MyPaintFixedTiledSurface *fixed = mypaint_fixed_tiled_surface_new(STROKE_SIDE, STROKE_SIDE);
    counting_surface_t counting;
    CountingSurface(&counting, mypaint_fixed_tiled_surface_interface(fixed));
    MyPaintSurface *surface = &counting.parent;
    for (auto _ : state) {
        MyPaintBrush *brush = mypaint_brush_new();
        mypaint_brush_from_defaults(brush);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_OPAQUE, b->params.opacity);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_OPAQUE_MULTIPLY, 1);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, logf(size / 2));
        // A hardness of 0 makes the peer's dabs empty and skipped; the air
        // brush's soft tip is closest to its softest dab that still paints.
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_HARDNESS,
                                     b->params.hardness > 0.05f ? b->params.hardness : 0.05f);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_DABS_PER_ACTUAL_RADIUS,
                                     1 / (2 * b->params.spacing));
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_DABS_PER_BASIC_RADIUS, 0);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_DABS_PER_SECOND, 0);
        mypaint_brush_new_stroke(brush);
        mypaint_surface_begin_atomic(surface);
        for (size_t i = 0; i < samples.size(); i += 4) {
            mypaint_brush_stroke_to(brush, surface, samples[i], samples[i + 1], samples[i + 2], 0, 0, 0.004);
        }
        mypaint_surface_end_atomic(surface, nullptr);
        mypaint_brush_unref(brush);
    }
    state.counters["dabs/stroke"] = (double)counting.dabs / state.iterations();
    state.counters["frame ms"] = benchmark::Counter(PathLength(samples) / 32.0 / 1000.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.SetLabel(LABEL_PEER);
    mypaint_surface_unref(counting.inner);
}

void StrokeArgs(benchmark::internal::Benchmark *b) {
    for (int preset : {0, 1, 2}) {
        for (int size : {2, 8, 20, 1000}) {
            b->Args({preset, size});
        }
    }
    b->ArgNames({"preset", "size"})->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(2));
}

}  // namespace

BENCHMARK(BM_DabsOurs)->Apply(DabArgs);
BENCHMARK(BM_DabsLibmypaint)->Apply(DabArgs);
BENCHMARK(BM_VaryingOurs)->Apply(VaryingArgs);
BENCHMARK(BM_VaryingLibmypaint)->Apply(VaryingArgs);
BENCHMARK(BM_StrokeOurs)->Apply(StrokeArgs);
BENCHMARK(BM_StrokeLibmypaint)->Apply(StrokeArgs);

int main(int argc, char **argv) {
    // libmypaint renders a batch of dabs with an OpenMP team; one thread
    // here, as our side runs on one. The OpenMP runtime is libmypaint's own
    // (loaded with it), so it is looked up rather than linked; a libmypaint
    // built without OpenMP runs on one thread anyway.
    void (*set_threads)(int) = (void (*)(int))dlsym(RTLD_DEFAULT, "omp_set_num_threads");
    if (set_threads) {
        set_threads(1);
    }
    fprintf(stderr, "libmypaint threads: %s\n", set_threads ? "1 (set)" : "1 (no OpenMP)");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
