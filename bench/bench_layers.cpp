// A long session's document beside a new one: the same strokes and the same
// idle frames in a document of one painted layer and in one of 250, each
// layer with paint of its own. What a stroke or an idle frame costs should
// follow what it changes, not how many layers the document holds, so the
// rows of the two documents should stay close. There is no peer: no other
// program was found that keeps a layered document in a paged store within a
// frame's slice; the one-layer document is the row to read the other by.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench/bench_run.h"
#include "server/sv_local.h"
#include "tests/server/paint_rect.h"

namespace {

const int32_t SIZE = 2048;

struct document_t {
    std::string home;
    sv_view_t view;
    sv_api_t api;
};

// One view at 50 % that shows the whole canvas, as the interface gives it.
void MakeView(document_t *doc) {
    memset(&doc->view, 0, sizeof(doc->view));
    doc->view.focused = 1;
    doc->view.width = 1100;
    doc->view.height = 1100;
    doc->view.zoom = 1.0f;
    doc->view.position[0] = doc->view.position[1] = SIZE / 2;
    doc->view.flip[0] = doc->view.flip[1] = 1;
    memset(&doc->api, 0, sizeof(doc->api));
    doc->api.view_count = 1;
    doc->api.views = &doc->view;
}

int Frame(document_t *doc) { return SV_Frame(nullptr, &doc->api, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY); }

// Frames until nothing is left to calculate, read or write.
int Settle(document_t *doc) {
    for (int i = 0; i < 200000; i++) {
        if (!Frame(doc)) {
            return 0;
        }
        if (SV_GetStatus(nullptr) >= SV_STATUS_UNCOMMITTED && SV_CountViewRequests() == 0) {
            return 1;
        }
    }
    return 0;
}

void Paint(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int16_t shade) {
    const int16_t color[4] = {shade, (int16_t)(shade / 2), 2000, 16384};
    PaintRect(layer, x0, y0, x1, y1, color);
}

// A new document with `layers` layers above the background, each painted
// in a place of its own, as a session that kept a layer a round leaves it.
int MakeDocument(document_t *doc, int32_t layers) {
    char home[] = "/tmp/cvl-bench-layers-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        return 0;
    }
    doc->home = home;
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (doc->home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (doc->home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (doc->home + "/cache").c_str(), 1);
    std::u16string path;
    for (char c : doc->home + "/layers.cvl") {
        path.push_back((char16_t)c);
    }
    MakeView(doc);
    const float white[3] = {0, 0, 1};
    if (!SV_Init(path.c_str(), SIZE, SIZE, 0, 72, white, 256, SV_INIT_CREATE)) {
        return 0;
    }
    for (int32_t i = 0; i < layers; i++) {
        snapshot_t *snapshot = SV_BeginChange(u"Layer", nullptr, 0);
        layer_t *layer = SV_CreateLayer(snapshot, 0, nullptr, 0);
        if (layer == nullptr) {
            return 0;
        }
        int32_t x = (i * 373) % (SIZE - 600), y = (i * 541) % (SIZE - 400);
        Paint(layer, x, y, x + 600, y + 400, (int16_t)(2000 + i * 40));
        if (!Settle(doc)) {
            return 0;
        }
    }
    return 1;
}

void EndDocument(document_t *doc) {
    SV_Shutdown();
    std::string cleanup = "rm -rf -- " + doc->home;  // a folder this run made
    (void)!system(cleanup.c_str());
}

// Ten strokes across the canvas on the top layer, each a dab of 32 pixels
// every 8 pixels, as a brush queues its dabs, each worked to its end.
void BM_TenStrokes(benchmark::State &state) {
    document_t doc;
    if (!MakeDocument(&doc, (int32_t)state.range(0))) {
        state.SkipWithError("the document was not made");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        for (int32_t s = 0; s < 10; s++) {
            snapshot_t *snapshot = SV_BeginChange(u"Stroke", nullptr, 0);
            layer_t *top = SV_GetActiveLayerOrTop();
            if (top == nullptr || top->snapshot != snapshot) {
                top = snapshot->layersById[snapshot->layerCount > 1 ? SV_GetActiveLayerOrTop()->id : 1];
            }
            int32_t y = 100 + ((round * 10 + s) * 97) % (SIZE - 200);
            for (int32_t x = 64; x < SIZE - 96; x += 8) {
                Paint(top, x, y, x + 32, y + 32, (int16_t)(1000 + s * 500));
            }
            if (!Settle(&doc)) {
                state.SkipWithError("the strokes did not settle");
                break;
            }
        }
        round++;
    }
    state.SetLabel("engine end to end, no peer");
    EndDocument(&doc);
}
BENCHMARK(BM_TenStrokes)->Arg(1)->Arg(250)->Iterations(Bench_Rounds(3))->Unit(benchmark::kMillisecond);

// A frame of a document nobody touches: nothing to calculate, read or write.
void BM_IdleFrame(benchmark::State &state) {
    document_t doc;
    if (!MakeDocument(&doc, (int32_t)state.range(0))) {
        state.SkipWithError("the document was not made");
        return;
    }
    for (auto _ : state) {
        if (!Frame(&doc)) {
            state.SkipWithError("the frame failed");
            break;
        }
    }
    state.counters["mapped_nodes"] = sv.mapped_nodes;
    state.counters["mapped_budget"] = sv.mapped_budget;
    state.SetLabel("engine idle frame, no peer");
    EndDocument(&doc);
}
BENCHMARK(BM_IdleFrame)->Arg(1)->Arg(250)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
