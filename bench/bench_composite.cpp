// SV_CompositeTile over stacks of 1, 4, 16 and 64 full layers in NORMAL and
// in mixed blend modes, beside a memcpy of the same layer bytes in the same
// run. Bytes per second compare the two; items are layer pixels composited.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_display.h"
#include "utilities/blend.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"


namespace {

// Sets up the server's globals by hand and times the compositing of the one tile position that all
// layers fill. MakeDocument releases the previous document and builds a new one before each run's
// timed loop, because the globals sv, sv_head and sv_current_snapshot hold one document at a time.
// It adds an opaque background to the requested layers, so the counters and the memcpy peer work
// with layers + 1 as well.
const int32_t TILE_BYTES = SV_TILE_SIZE * SV_TILE_SIZE * 8;

// A one-snapshot document whose layers all hold a full tile at (0, 0).
void MakeDocument(int32_t layers, bool mixed) {
    static bool made = false;
    // The library may call a benchmark several times while it settles the iteration count, so the
    // earlier document must be released first. The heap goes last, as the scratch pixels and other
    // parts were given it to allocate from, and all of this precedes the memset that wipes sv.
    if (made) {
        SV_CompositeShutdown();
        SV_BlobsEnd();
        SV_AllocEnd();
        Heap_Destroy(sv.heap);
    }
    made = true;
    memset(&sv, 0, sizeof(sv));
    sv.heap = Heap_New();
    sv.blob_serial = 1;
    SV_StorageReset(SV_StorageCalls());
    Msg_Init(SV_Packet(), sv.heap);
    SV_BlobsStart();
    for (int i = 0; i < 2; i++) {
        // Malloc on this heap is called with heap_lock held. 131072 bytes are 128 x 128 pixels of
        // four 16-bit channels.
        Spin_Lock(&heap_lock);
        int16_t *pixels = (int16_t *)Malloc(sv.heap, __FILE__, __LINE__, 131072);
        Spin_Unlock(&heap_lock);
        memset(pixels, 0, 131072);
        sv.scratch[i] = {pixels, SV_TILE_PITCH, 4, 0, 0, 128, 128, nullptr};
    }
    memset(&sv_head, 0, sizeof(sv_head));
    sv_head.type = BLOB_HEAD;
    sv_head.state = BLOB_STATE_CLEAN;
    SV_LinkBlobFront(&sv.clean_list, &sv_head);
    SV_ResetToc(1);
    SV_AllocTocEntry();
    SV_AllocTocEntry();
    // Entry 1 belongs to the snapshot, matching the id passed to SV_AllocSnapshot and the current
    // and root ids below.
    sv.toc[1].type = BLOB_SNAP;
    snapshot_t *snapshot = SV_AllocSnapshot(1, nullptr);
    sv.toc[1].loaded = &snapshot->header;
    sv.current_snapshot_id = sv.root_snapshot_id = 1;
    sv_current_snapshot = snapshot;
    int16_t clear[4] = {12000, 9000, 3000, 16384};
    memcpy(snapshot->clearColor, clear, sizeof(clear));
    std::mt19937 rng(1);
    int32_t key = SV_KeyFromPoint(0, 0);
    for (int32_t id = 1; id <= layers + 1; id++) {
        bool background = id == layers + 1;
        layer_t *layer = SV_AllocLayer();
        memset(layer, 0, sizeof(*layer));
        layer->snapshot = snapshot;
        layer->id = layer->group = id;
        layer->flags = LAYER_VISIBLE | (background ? LAYER_BACKGROUND : 0);
        layer->opacity = background ? 1.0f : 0.8f;
        // Mixed layers cycle through mode values 0 to 10: id 10 gives 10, id 11 gives 0.
        layer->blend = mixed && !background ? (id % 11) : BLEND_NORMAL;
        layer->root = SV_CreateNode(N_STATE_NEW, id, 0, 0);
        int32_t node = layer->root;
        // Walks from root to leaf, two key bits per level, lowest first, adding them to the node's
        // own key. A key of 54 (binary 110110) would pick children 2, 1, 3 and then 0s, with node
        // keys 2, 6 and 54. The depth of 15 has to match the one Composite passes.
        for (int32_t depth = 0; depth < 15; depth++) {
            int32_t child = (key >> (2 * depth)) & 3;
            int32_t next = SV_CreateNode(N_STATE_NEW, id, sv.toc[node].key | (child << (2 * depth)), depth + 1);
            sv.toc[node].children[child] = next;
            node = next;
        }
        sv_link_t link;
        memset(&link, 0, sizeof(link));
        if (background) {
            memcpy(link.clear, clear, sizeof(clear));
        }
        sv_node_t *object = SV_CreateNodeObject(node, &link);
        object->surface.x0 = object->surface.y0 = 0;
        object->surface.x1 = object->surface.y1 = SV_TILE_SIZE;
        for (int32_t i = 0; i < SV_TILE_SIZE * SV_TILE_SIZE; i++) {
            int16_t *p = object->surface.pixels + (i / SV_TILE_SIZE) * SV_TILE_PITCH + 4 * (i % SV_TILE_SIZE);
            // The condition groups as (background || one in three), so the background is fully
            // opaque. Colours stay at or below alpha.
            int16_t a = background || rng() % 3 == 0 ? 16384 : (int16_t)(rng() % 16385);
            p[0] = (int16_t)(rng() % (a + 1)), p[1] = (int16_t)(rng() % (a + 1)), p[2] = (int16_t)(rng() % (a + 1));
            p[3] = a;
        }
        snapshot->layersById[id] = layer;
        snapshot->layerOrder[id - 1] = id;
        snapshot->layerCount = id;
    }
}

void Composite(benchmark::State &state, bool mixed) {
    int32_t layers = (int32_t)state.range(0);
    MakeDocument(layers, mixed);
    int32_t key = SV_KeyFromPoint(0, 0);
    sv_surface_t out;
    for (auto _ : state) {
        sv_surface_t *view = SV_CompositeTile(&out, sv_current_snapshot, 0, key, 15, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(view->pixels);
        benchmark::ClobberMemory();
    }
    // Arg(1) thus counts two tiles per iteration, the layer and the background.
    state.SetItemsProcessed(state.iterations() * (layers + 1) * SV_TILE_SIZE * SV_TILE_SIZE);
    state.SetBytesProcessed(state.iterations() * (layers + 1) * (int64_t)TILE_BYTES);
}

void BM_CompositeNormal(benchmark::State &state) { Composite(state, false); }
void BM_CompositeMixed(benchmark::State &state) { Composite(state, true); }

// The same layer bytes moved by memcpy into one tile.
void BM_MemcpyLayers(benchmark::State &state) {
    int32_t layers = (int32_t)state.range(0) + 1;
    std::vector<uint8_t> src((size_t)layers * TILE_BYTES, 7);
    std::vector<uint8_t> dst(TILE_BYTES);
    for (auto _ : state) {
        for (int32_t i = 0; i < layers; i++) {
            memcpy(dst.data(), src.data() + (size_t)i * TILE_BYTES, TILE_BYTES);
            // Inside the loop because each copy overwrites the last; otherwise the compiler could
            // keep just the final one.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * layers * SV_TILE_SIZE * SV_TILE_SIZE);
    state.SetBytesProcessed(state.iterations() * layers * (int64_t)TILE_BYTES);
}

}  // namespace

BENCHMARK(BM_CompositeNormal)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_CompositeMixed)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_MemcpyLayers)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_MAIN();
