// The whole engine loop on a 4096 x 4096 layer: a fill with one colour and
// then its inversion, each queued as one work link and worked by frames at
// the default time slice until the calculation is done and until every
// changed blob has been written. This is the engine's end-to-end time and
// has no peer: no other program was found that does the same work (tiles,
// mip levels, undo snapshots, compression and storage, within a frame's
// slice). The second row is a floor, not a peer: only the pixel arithmetic,
// the same pixels filled and inverted by a plain loop over one buffer.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/sv_local.h"
#include "utilities/standard.h"

namespace {

const int32_t SIZE = 4096;

using clock_type = std::chrono::steady_clock;

double Ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct run_t {
    int frames_to_pixels = 0;
    int frames_to_saved = 0;
    double ms_to_pixels = 0;
    double ms_to_saved = 0;
    double worst_overrun = -1000;
    int frames_over_2ms = 0;
    double worst_cpu_overrun = -1000;
};

double ThreadCpuMs() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Frames as the interface runs them, with one view at 100 %, until the work
// is done and then until every changed blob has been written (a titled
// document commits only when saved).
run_t RunUntilIdle() {
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.focused = 1;
    view.width = 1600;
    view.height = 1000;
    view.position[0] = view.position[1] = SIZE / 2;
    view.flip[0] = view.flip[1] = 1;
    sv_api_t api;
    memset(&api, 0, sizeof(api));
    api.view_count = 1;
    api.views = &view;
    run_t run;
    clock_type::time_point start = clock_type::now();
    for (int frame = 0; frame < 200000; frame++) {
        clock_type::time_point begin = clock_type::now();
        double cpu_begin = ThreadCpuMs();
        if (!SV_Frame(nullptr, &api, nullptr, nullptr, 0x52)) {
            break;
        }
        // The frame's deadline is the end of the slice it took (adapted at
        // its start); the stages stop two milliseconds before it.
        double took = Ms(clock_type::now() - begin);
        double over = took - (sv.time_slice + sv_extra_time.value);
        run.worst_overrun = over > run.worst_overrun ? over : run.worst_overrun;
        run.frames_over_2ms += over >= 2.0;
        // The same on the thread's own processor time: what the engine did
        // beyond its slice, without the time other processes took the core.
        double cpu_over = ThreadCpuMs() - cpu_begin - (sv.time_slice + sv_extra_time.value);
        run.worst_cpu_overrun = cpu_over > run.worst_cpu_overrun ? cpu_over : run.worst_cpu_overrun;
        int status = SV_GetStatus(nullptr);
        if (status != SV_STATUS_CALCULATING && run.frames_to_pixels == 0) {
            run.frames_to_pixels = frame + 1;
            run.ms_to_pixels = Ms(clock_type::now() - start);
        }
        if (status >= SV_STATUS_UNCOMMITTED) {
            run.frames_to_saved = frame + 1;
            run.ms_to_saved = Ms(clock_type::now() - start);
            break;
        }
        // The interface draws between frames; an idle engine is not spun.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run;
}

void Publish(benchmark::State &state, const char *name, const run_t &run) {
    std::string n = name;
    state.counters[n + "_frames_pixels"] = run.frames_to_pixels;
    state.counters[n + "_ms_pixels"] = run.ms_to_pixels;
    state.counters[n + "_frames_saved"] = run.frames_to_saved;
    state.counters[n + "_ms_saved"] = run.ms_to_saved;
    state.counters[n + "_worst_overrun_ms"] = run.worst_overrun;
    state.counters[n + "_frames_over_2ms"] = run.frames_over_2ms;
    state.counters[n + "_worst_cpu_overrun_ms"] = run.worst_cpu_overrun;
}

void BM_EngineFillAndInvert(benchmark::State &state) {
    char home[] = "/tmp/cvl-bench-fill-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string h = home;
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    std::u16string path;
    for (char c : h + "/fill.cvl") path.push_back((char16_t)c);
    for (auto _ : state) {
        const float white[3] = {0, 0, 1};
        if (!SV_Init(path.c_str(), SIZE, SIZE, 0, 72, white, 256, SV_INIT_CREATE)) {
            state.SkipWithError("the engine did not start");
            return;
        }
        snapshot_t *snapshot = SV_BeginChange(u"Fill", nullptr, 0);
        layer_t *layer = SV_CreateLayer(snapshot, 0, u"Fill", 0);
        sv_link_t *fill = SV_CreateLink(layer, 0, SV_LINK_NO_FRAME);
        fill->bounds[0] = fill->bounds[1] = 0;
        fill->bounds[2] = fill->bounds[3] = SIZE;
        fill->row_kernel = SV_KernelFillColor;
        const int16_t color[4] = {12000, 6000, 2000, 16384};
        memcpy(fill->parameters, color, sizeof(color));
        SV_QueueLink(fill);
        run_t filled = RunUntilIdle();

        int32_t layer_id = layer->id;
        snapshot = SV_BeginChange(u"Invert", nullptr, 0);
        layer = snapshot->layersById[layer_id];
        sv_link_t *invert =
            SV_CreateLink(layer, sv.toc[snapshot->header.id].prev, SV_LINK_NO_FRAME | SV_LINK_SOURCE_NODE | SV_LINK_SOURCE_SNAPSHOT);
        invert->source_layer = layer_id;
        invert->bounds[0] = invert->bounds[1] = 0;
        invert->bounds[2] = invert->bounds[3] = SIZE;
        invert->row_kernel = SV_KernelAdjust;
        const int32_t invert_id = 6;
        memcpy(invert->parameters, &invert_id, sizeof(invert_id));
        SV_QueueLink(invert);
        run_t inverted = RunUntilIdle();
        SV_Shutdown();
        Publish(state, "fill", filled);
        Publish(state, "invert", inverted);
    }
    state.SetLabel("engine end to end, no peer");
    std::string cleanup = "rm -rf -- " + h;  // a folder this run made
    (void)!system(cleanup.c_str());
}
BENCHMARK(BM_EngineFillAndInvert)->Iterations(Bench_Rounds(1))->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same pixels in one buffer, filled, then inverted.
void BM_PlainFillAndInvertFloor(benchmark::State &state) {
    std::vector<int16_t> pixels((size_t)SIZE * SIZE * 4);
    for (auto _ : state) {
        const int16_t color[4] = {12000, 6000, 2000, 16384};
        for (size_t i = 0; i < pixels.size(); i += 4) memcpy(&pixels[i], color, sizeof(color));
        for (size_t i = 0; i < pixels.size(); i += 4) {
            int16_t a = pixels[i + 3];
            if (a != 0) {
                for (int c = 0; c < 3; c++) pixels[i + c] = (int16_t)(a - pixels[i + c]);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel("floor: pixel arithmetic only, not a peer");
}
BENCHMARK(BM_PlainFillAndInvertFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
