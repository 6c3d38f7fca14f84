// Dab placement speed: a recorded 10,000-sample pen stroke fed through
// BR_AddStrokePoint at three brush sizes. The figures are placement and the
// dab records with their keys (recycled through the dab pool); nothing is
// rendered. The peer is libmypaint's brush engine fed the same samples with
// the same size and spacing (pressure to size as ours), drawing onto a
// surface that only counts the dabs: its placement and dynamics, no pixels.
// Both sides report their dabs per stroke.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <vector>

extern "C" {
#include <mypaint-brush.h>
#include <mypaint-surface.h>
}

#include "brush/br_brush.h"
#include "brush/br_stage.h"
#include "brush/br_stroke.h"

namespace {

std::vector<float> Recorded(int count) {
    std::vector<float> s;
    float x = 500, y = 500, heading = 0, time = 0;
    for (int i = 0; i < count; i++) {
        heading += 0.05f * sinf(i * 0.013f) + 0.02f * cosf(i * 0.031f);
        x += 2.0f * cosf(heading);
        y += 2.0f * sinf(heading);
        time += 0.004f;
        float values[7] = {x, y, 0.3f + 0.6f * fabsf(sinf(i * 0.002f)), 0.2f, 0.1f, fmodf(i * 0.1f, 360), time};
        s.insert(s.end(), values, values + 7);
    }
    return s;
}

void BM_PlaceRecordedStroke(benchmark::State &state) {
    static brush_t *brush = BR_CreateBrush(~0u);
    static const std::vector<float> samples = Recorded(10000);
    brush_params_t p;
    BR_DefaultParams(&p, ~0u);
    p.size = (float)state.range(0);
    p.flags = BRF_PRESSURE_SIZE;
    int64_t dabs = 0;
    for (auto _ : state) {
        stroke_t *s = BR_BeginStroke(brush, &p, BR_KIND_BUILDUP, p.size, 1, 0, nullptr);
        for (size_t i = 0; i < samples.size(); i += 7) {
            const float *v = &samples[i];
            const pen_sample_t sample = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], 0};
            BR_AddStrokePoint(s, &sample);
        }
        BR_EndStroke(s);
        dabs += s->dab_count;
        BR_FreeStroke(s);
    }
    state.counters["samples/s"] = benchmark::Counter((double)state.iterations() * 10000, benchmark::Counter::kIsRate);
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
    state.counters["dabs/stroke"] = (double)dabs / (double)state.iterations();
}

// A surface that draws nothing and counts the dabs it is given.
struct counting_surface_t {
    MyPaintSurface parent;
    int64_t dabs;
};

int CountDab(MyPaintSurface *self, float, float, float, float, float, float, float, float, float, float, float, float,
             float) {
    ((counting_surface_t *)self)->dabs++;
    return 1;
}

void NoColor(MyPaintSurface *, float, float, float, float *r, float *g, float *b, float *a) {
    *r = *g = *b = 0;
    *a = 0;
}

void NoAtomic(MyPaintSurface *) {}
void NoAtomicEnd(MyPaintSurface *, MyPaintRectangle *) {}

void BM_PlaceRecordedStrokeLibmypaint(benchmark::State &state) {
    static const std::vector<float> samples = Recorded(10000);
    brush_params_t p;
    BR_DefaultParams(&p, ~0u);
    float size = (float)state.range(0);
    counting_surface_t surface;
    memset(&surface, 0, sizeof(surface));
    surface.parent.draw_dab = CountDab;
    surface.parent.get_color = NoColor;
    surface.parent.begin_atomic = NoAtomic;
    surface.parent.end_atomic = NoAtomicEnd;
    surface.parent.refcount = 1;
    for (auto _ : state) {
        MyPaintBrush *brush = mypaint_brush_new();
        mypaint_brush_from_defaults(brush);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, logf(size / 2));
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_DABS_PER_ACTUAL_RADIUS, 1 / (2 * p.spacing));
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_DABS_PER_BASIC_RADIUS, 0);
        mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_DABS_PER_SECOND, 0);
        // Pressure scales the size, as BRF_PRESSURE_SIZE does on our side.
        mypaint_brush_set_mapping_n(brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, MYPAINT_BRUSH_INPUT_PRESSURE, 2);
        mypaint_brush_set_mapping_point(brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, MYPAINT_BRUSH_INPUT_PRESSURE,
                                        0, 0, -1.5f);
        mypaint_brush_set_mapping_point(brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, MYPAINT_BRUSH_INPUT_PRESSURE,
                                        1, 1, 0);
        mypaint_brush_new_stroke(brush);
        for (size_t i = 0; i < samples.size(); i += 7) {
            const float *v = &samples[i];
            mypaint_brush_stroke_to(brush, &surface.parent, v[0], v[1], v[2], v[3], v[4], 0.004);
        }
        mypaint_brush_unref(brush);
    }
    state.counters["samples/s"] = benchmark::Counter((double)state.iterations() * 10000, benchmark::Counter::kIsRate);
    state.counters["dabs/s"] = benchmark::Counter((double)surface.dabs, benchmark::Counter::kIsRate);
    state.counters["dabs/stroke"] = (double)surface.dabs / (double)state.iterations();
}

}  // namespace

BENCHMARK(BM_PlaceRecordedStroke)->Arg(7)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceRecordedStrokeLibmypaint)->Arg(7)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
