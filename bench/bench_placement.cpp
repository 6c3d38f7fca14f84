// Dab placement speed: a recorded 10,000-sample pen stroke fed through
// BR_AddStrokePoint at three brush sizes. The figures are placement and the
// dab records with their keys (recycled through the dab pool); nothing is
// rendered.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <vector>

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
            BR_AddStrokePoint(s, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        }
        BR_EndStroke(s);
        dabs += s->dab_count;
        BR_FreeStroke(s);
    }
    state.counters["samples/s"] = benchmark::Counter((double)state.iterations() * 10000, benchmark::Counter::kIsRate);
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
    state.counters["dabs/stroke"] = (double)dabs / (double)state.iterations();
}

}  // namespace

BENCHMARK(BM_PlaceRecordedStroke)->Arg(7)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
