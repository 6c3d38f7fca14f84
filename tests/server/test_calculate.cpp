// The calculation loop on a small engine: new and copied nodes, mip levels,
// waiting for nodes from storage, sources read through rectangle requests.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "brush/br_alloc.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/standard.h"

namespace {

// Valid premultiplied pixels that differ from sample to sample.
int16_t PatternValue(int32_t x, int32_t y, int32_t seed) { return (int16_t)(((x * 37 + y * 91 + seed) & 8191) + 1); }

void PatternKernel(sv_row_job_t *job, void *parameters) {
    int32_t seed = *(const int32_t *)parameters;
    for (int32_t i = 0; i < job->width; i++) {
        int16_t a = PatternValue(job->x + i, job->y, seed);
        int16_t *p = job->row + 4 * i;
        p[0] = (int16_t)(a / 2);
        p[1] = (int16_t)(a / 3);
        p[2] = (int16_t)(a / 4);
        p[3] = a;
    }
}

class CalcTest : public EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        sv_debug_node_requests.value = 0;
    }

    sv_link_t *Queue(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, sv_row_kernel_t kernel,
                     const void *parameters, size_t size, int32_t flags = 0) {
        sv_link_t *link = SV_CreateLink(layer, 0, flags);
        link->bounds[0] = x0;
        link->bounds[1] = y0;
        link->bounds[2] = x1;
        link->bounds[3] = y1;
        link->row_kernel = kernel;
        memcpy(link->parameters, parameters, size);
        SV_QueueLink(link);
        return link;
    }

    int64_t Pending() {
        int64_t n = 0;
        for (auto &q : sv.queues) n += q.pushed - q.popped;
        return n;
    }

    // A new layer holding the pattern over the rectangle, calculated.
    layer_t *PatternLayer(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t seed) {
        SV_BeginChange(u"Fill", nullptr, 0);
        layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
        Queue(layer, x0, y0, x1, y1, PatternKernel, &seed, sizeof(seed));
        SV_CalcLoop(0);
        return layer;
    }

    // The READ requests collected in the outgoing packet: each is the type
    // byte, the id and the tag.
    std::vector<int32_t> Reads() {
        std::vector<int32_t> ids;
        EXPECT_EQ(SV_Packet()->length % 9, 0);
        for (int32_t at = 0; at + 9 <= SV_Packet()->length; at += 9) {
            EXPECT_EQ(SV_Packet()->data[at], X9_MSG_READ);
            int32_t id;
            memcpy(&id, SV_Packet()->data + at + 1, 4);
            ids.push_back(id);
        }
        return ids;
    }

    int32_t Find(const layer_t *layer, int32_t x, int32_t y, int32_t depth) {
        int32_t key = SV_KeyFromPoint(x, y);
        int32_t id = layer->root;
        for (int32_t d = 0; d < depth && id != 0; d++) id = sv.toc[id].children[(key >> (2 * d)) & 3];
        return id;
    }

    // The pixel a node holds at a global sample of its depth; outside its
    // content box the node's clear colour.
    std::vector<int16_t> Sample(int32_t id, int32_t gx, int32_t gy) {
        if (id == 0) return {0, 0, 0, 0};
        sv_node_t *node = sv.toc[id].node;
        EXPECT_NE(node, nullptr);
        int32_t g = (node->maxs[0] - node->mins[0]) / 128;
        int32_t u = gx - node->mins[0] / g, v = gy - node->mins[1] / g;
        const sv_surface_t &s = node->surface;
        if (u < s.x0 || u >= s.x1 || v < s.y0 || v >= s.y1) return {node->clear[0], node->clear[1], node->clear[2], node->clear[3]};
        const int16_t *p = s.pixels + v * s.pitch + 4 * u;
        return {p[0], p[1], p[2], p[3]};
    }

    // The 2 x 2 mean (rounded down) of the samples one depth finer under a
    // sample of a depth, each from the node that holds it.
    std::vector<int32_t> FinerMean(const layer_t *layer, int32_t depth, int32_t u, int32_t v) {
        int32_t g = 1 << (15 - depth);
        std::vector<int32_t> sum(4, 0);
        for (int32_t j = 0; j < 2; j++) {
            for (int32_t i = 0; i < 2; i++) {
                int32_t fx = 2 * u + i, fy = 2 * v + j;
                std::vector<int16_t> p = Sample(Find(layer, fx * (g / 2), fy * (g / 2), depth + 1), fx, fy);
                for (int c = 0; c < 4; c++) sum[c] += p[c];
            }
        }
        for (int c = 0; c < 4; c++) sum[c] >>= 2;
        return sum;
    }
};

TEST_F(CalcTest, EmptyQueuesAndPastDeadlinesDoNothing) {
    SV_CalcLoop(0);
    SV_CalcLoop((int32_t)Std_Milliseconds() - 5);
    SV_BeginChange(u"Fill", nullptr, 0);
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int32_t seed = 3;
    Queue(layer, 0, 0, 300, 200, PatternKernel, &seed, sizeof(seed));
    int64_t pending = Pending();
    ASSERT_GT(pending, 0);
    SV_CalcLoop((int32_t)Std_Milliseconds() - 5);
    EXPECT_EQ(Pending(), pending);
    EXPECT_EQ(sv.work_done, 0);
    SV_CalcLoop(0);
    EXPECT_EQ(Pending(), 0);
    EXPECT_EQ(sv.work_done, sv.work_total);
    EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_DIRTY);
}

// After the last item on each finest node, depths 14 to 9 hold the 2 x 2
// averages (rounded down) of the depth below, also for a box that starts on
// odd samples; outside a node's box its clear colour counts.
TEST_F(CalcTest, MipLevelsAreTwoByTwoAverages) {
    int32_t seed = 11;
    layer_t *layer = PatternLayer(3, 5, 301, 141, seed);
    ASSERT_EQ(Pending(), 0);
    // The finest level holds exactly the pattern.
    for (int32_t y = 5; y < 141; y += 7)
        for (int32_t x = 3; x < 301; x += 5) ASSERT_EQ(Sample(Find(layer, x, y, 15), x, y)[3], PatternValue(x, y, seed));
    for (int32_t depth = 14; depth >= 9; depth--) {
        int32_t g = 1 << (15 - depth);
        for (int32_t v = 5 / g; v <= 140 / g; v++) {
            for (int32_t u = 3 / g; u <= 300 / g; u++) {
                std::vector<int32_t> mean = FinerMean(layer, depth, u, v);
                std::vector<int16_t> got = Sample(Find(layer, u * g, v * g, depth), u, v);
                for (int c = 0; c < 4; c++)
                    ASSERT_EQ(got[c], mean[c]) << "depth " << depth << " sample " << u << "," << v << " c" << c;
            }
        }
    }
}

// The downsampling of one finer node into its parent, for fine nodes that
// store only part of their tile and for boxes at every edge: each coarse
// sample of the box is the 2 x 2 mean (rounded down) of the fine samples,
// those outside the stored part counting as the clear colour, over the
// whole 16-bit range; samples outside the box stay as they were.
TEST_F(CalcTest, DownsamplingTakesTheClearColourOutsideTheStoredPart) {
    layer_t *layer = PatternLayer(0, 0, 256, 256, 5);
    ASSERT_EQ(Pending(), 0);
    sv_node_t *fine = sv.toc[Find(layer, 130, 10, 15)].node;
    sv_node_t *coarse = sv.toc[Find(layer, 130, 10, 14)].node;
    ASSERT_NE(fine, nullptr);
    ASSERT_NE(coarse, nullptr);
    const int32_t fx0 = fine->mins[0], fy0 = fine->mins[1];  // 128, 0
    const int32_t stored[][4] = {{0, 0, 128, 128}, {3, 5, 125, 127}, {1, 0, 128, 1},
                                 {64, 64, 67, 66}, {128, 128, 0, 0}, {0, 1, 127, 128}};
    const int32_t boxes[][4] = {{0, 0, 128, 128}, {2, 4, 10, 6}, {126, 126, 2, 2}, {10, 0, 118, 2}, {0, 62, 6, 66}};
    uint32_t random = 12345;
    for (const auto &part : stored) {
        for (const auto &box : boxes) {
            sv_surface_t &fs = fine->surface;
            fs.x0 = part[0], fs.y0 = part[1], fs.x1 = part[2], fs.y1 = part[3];
            for (int32_t i = 0; i < SV_TILE_SIZE * SV_TILE_PITCH; i++) {
                random = random * 1103515245u + 12345u;
                fs.pixels[i] = (int16_t)(random >> 16);
            }
            const int16_t clear[4] = {-32768, 32767, 16384, -1};
            memcpy(fine->clear, clear, sizeof(clear));
            std::vector<int16_t> before(coarse->surface.pixels, coarse->surface.pixels + SV_TILE_SIZE * SV_TILE_PITCH);
            SV_MipDownsample(coarse, fine, fx0 + box[0], fy0 + box[1], box[2], box[3]);
            int wrong = 0;
            for (int32_t v = 0; v < SV_TILE_SIZE; v++) {
                for (int32_t u = 0; u < SV_TILE_SIZE; u++) {
                    // Coarse sample (u, v) of the parent, which starts at 0, 0.
                    int32_t fx = 2 * u - fx0, fy = 2 * v - fy0;
                    bool inside = fx >= box[0] && fx < box[0] + box[2] && fy >= box[1] && fy < box[1] + box[3];
                    std::vector<int32_t> mean = inside ? FinerMean(layer, 14, u, v) : std::vector<int32_t>();
                    for (int c = 0; c < 4; c++) {
                        int32_t expected = inside ? mean[c] : before[(size_t)(v * SV_TILE_PITCH + 4 * u + c)];
                        wrong += coarse->surface.pixels[v * SV_TILE_PITCH + 4 * u + c] != expected;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "stored " << part[0] << "," << part[1] << "-" << part[2] << "," << part[3]
                                << " box " << box[0] << "," << box[1] << " " << box[2] << "x" << box[3];
        }
    }
}

// A node shared with the previous snapshot gets a private copy with the
// previous pixels; the change then leaves the previous node alone.
TEST_F(CalcTest, CopiedNodeTakesThePreviousPixelsAndLeavesThemAlone) {
    SV_BeginChange(u"Pattern", nullptr, 0);
    layer_t *first = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int32_t seed = 5;
    Queue(first, 0, 0, 200, 100, PatternKernel, &seed, sizeof(seed));
    SV_CalcLoop(0);
    int32_t old_id = Find(first, 50, 50, 15);
    int32_t far_id = Find(first, 150, 50, 15);
    std::vector<std::vector<int16_t>> before;
    for (int32_t y = 0; y < 100; y++)
        for (int32_t x = 0; x < 128; x++) before.push_back(Sample(old_id, x, y));

    SV_BeginChange(u"Red", nullptr, 0);
    layer_t *second = sv_current_snapshot->layersById[first->id];
    int16_t red[4] = {16384, 0, 0, 16384};
    Queue(second, 40, 40, 60, 60, SV_KernelFillColor, red, sizeof(red));
    SV_CalcLoop(0);
    ASSERT_EQ(Pending(), 0);
    int32_t new_id = Find(second, 50, 50, 15);
    EXPECT_NE(new_id, old_id);
    EXPECT_EQ(Find(second, 150, 50, 15), far_id);  // untouched nodes stay shared
    size_t i = 0;
    for (int32_t y = 0; y < 100; y++) {
        for (int32_t x = 0; x < 128; x++, i++) {
            ASSERT_EQ(Sample(old_id, x, y), before[i]) << x << "," << y;
            bool inside = x >= 40 && x < 60 && y >= 40 && y < 60;
            std::vector<int16_t> want = inside ? std::vector<int16_t>{16384, 0, 0, 16384} : before[i];
            ASSERT_EQ(Sample(new_id, x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(CheckReferenceCounts(), "");
}

// An item whose source node is in storage waits at the head of its ring;
// the node is asked for once, and the item runs when it has arrived.
TEST_F(CalcTest, WaitingItemRunsOnceItsNodeArrivesWithOneRequest) {
    SV_BeginChange(u"Pattern", nullptr, 0);
    layer_t *first = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int32_t seed = 9;
    Queue(first, 0, 0, 128, 128, PatternKernel, &seed, sizeof(seed));
    SV_CalcLoop(0);
    int32_t stored = Find(first, 50, 50, 15);
    toc_entry_t *entry = &sv.toc[stored];
    blob_t *object = entry->loaded;
    SV_MarkClean(object);
    entry->loaded = nullptr;
    entry->n_state = N_STATE_STORED;

    SV_BeginChange(u"Red", nullptr, 0);
    layer_t *second = sv_current_snapshot->layersById[first->id];
    int16_t red[4] = {16384, 0, 0, 16384};
    Queue(second, 40, 40, 60, 60, SV_KernelFillColor, red, sizeof(red));
    SV_Packet()->length = 0;
    SV_RequestForCalc();
    ASSERT_EQ(Reads(), std::vector<int32_t>{stored});
    EXPECT_EQ(SV_CountCalcRequests(), 1);

    SV_CalcLoop(0);
    int64_t waiting = Pending();
    EXPECT_EQ(waiting, 1);  // the coarser levels were worked, the finest item waits
    SV_CalcLoop(0);
    SV_RequestForCalc();
    EXPECT_EQ(Pending(), waiting);
    EXPECT_EQ(Reads(), std::vector<int32_t>{stored});

    // The storage client hands the node over and clears its request bit.
    entry = &sv.toc[stored];
    entry->loaded = object;
    entry->n_state = N_STATE_LOADED;
    SV_ClearRequested(stored);
    SV_CalcLoop(0);
    EXPECT_EQ(Pending(), 0);
    int32_t copy = Find(second, 50, 50, 15);
    EXPECT_EQ(Sample(copy, 10, 10)[3], PatternValue(10, 10, seed));
    EXPECT_EQ(Sample(copy, 50, 50), (std::vector<int16_t>{16384, 0, 0, 16384}));
    EXPECT_EQ(Reads(), std::vector<int32_t>{stored});
}

// The first item on a new node starts from the link's clear colour: the
// background colour on the background layer, transparent elsewhere; a link
// with flag 0x1 changes pixels without marking atlas tiles dirty.
TEST_F(CalcTest, NewNodesStartFromTheClearColour) {
    const int16_t paper[4] = {9000, 10000, 11000, 16384};
    memcpy(sv_current_snapshot->clearColor, paper, sizeof(paper));
    SV_BeginChange(u"Touch", nullptr, 0);
    layer_t *ground = sv_current_snapshot->layersById[background->id];
    layer_t *top = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int16_t keep = 16384;  // scaling by 1.0 leaves what the node starts with
    Queue(ground, 10, 10, 50, 30, SV_KernelScaleAlpha, &keep, sizeof(keep));
    Queue(top, 10, 10, 50, 30, SV_KernelScaleAlpha, &keep, sizeof(keep));
    SV_CalcLoop(0);
    SV_AtlasTakeTile(ATLAS_COMPOSITE, sv.toc[Find(top, 20, 20, 15)].key, 15);
    sv_atlas_tile_t *shown = SV_AtlasLookup(ATLAS_COMPOSITE, sv.toc[Find(top, 20, 20, 15)].key, 15);
    ASSERT_NE(shown, nullptr);
    shown->dirty = 0;
    Queue(top, 60, 60, 70, 70, SV_KernelScaleAlpha, &keep, sizeof(keep), SV_LINK_SECOND_COUNTER);
    SV_CalcLoop(0);
    ASSERT_EQ(Pending(), 0);
    EXPECT_EQ(shown->dirty, 0);
    for (int32_t y = 10; y < 30; y += 3) {
        for (int32_t x = 10; x < 50; x += 3) {
            ASSERT_EQ(Sample(Find(ground, x, y, 15), x, y), std::vector<int16_t>(paper, paper + 4));
            ASSERT_EQ(Sample(Find(top, x, y, 15), x, y), std::vector<int16_t>(4, 0));
        }
    }
    Queue(top, 20, 20, 22, 22, SV_KernelScaleAlpha, &keep, sizeof(keep));
    SV_CalcLoop(0);
    EXPECT_NE(shown->dirty, 0);
}

// Preparing for the first stroke faults in the pages of the tiles it will
// make, and nothing else: no tile is handed out, no change is begun, and
// the tiles painted afterwards come from those pages with exactly the
// pixels their kernel wrote.
TEST_F(CalcTest, PreparedTilesAreFaultedInAndLeaveTheDocumentAsItWas) {
    sv.running = 1;
    snapshot_t *current = sv_current_snapshot;
    int32_t snapshot_id = sv.current_snapshot_id;
    int32_t tiles = sv.tile_count;
    ASSERT_EQ(SV_PrepareTiles(), 1);
    ASSERT_EQ(SV_PrepareTiles(), 1);  // a second call adds nothing
    EXPECT_EQ(sv.tile_count, tiles);
    EXPECT_EQ(sv_current_snapshot, current);
    EXPECT_EQ(sv.current_snapshot_id, snapshot_id);
    EXPECT_TRUE(CheckAll().empty());
    // The brush's prepared buffers wait clean: a stroke takes them as zero.
    int32_t clean = 0;
    for (br_buffer_t *b = br_pools.clean_coverage; b; b = b->next, clean++) {
        const int16_t *data = (const int16_t *)(b + 1);
        for (int32_t i = 0; i < BR_TILE_PIXELS; i++) {
            ASSERT_EQ(data[i], 0);
        }
    }
    BR_FreePools();
    EXPECT_GE(clean, 1);

    sv_tile_t *next = SV_TileLists()->tile_slab;
    ASSERT_NE(next, nullptr);
    const long page = sysconf(_SC_PAGESIZE);
    // The large pages the prepared tiles fill wholly.
    const size_t large = (size_t)2 << 20;
    size_t bytes = SV_PREPARED_TILES * sizeof(sv_tile_t) / large * large;
    size_t pages = (bytes + (size_t)page - 1) / (size_t)page;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(next, pages * (size_t)page, resident.data()), 0);
    size_t in = 0;
    for (unsigned char r : resident) in += r & 1;
    EXPECT_EQ(in, pages) << "pages of the prepared tiles not yet in";

    const int32_t seed = 5;
    layer_t *layer = PatternLayer(0, 0, 200, 200, seed);
    ASSERT_EQ(Pending(), 0);
    sv_node_t *node = sv.toc[Find(layer, 10, 10, 15)].node;
    ASSERT_NE(node, nullptr);
    EXPECT_GE((uint8_t *)node->surface.tile, (uint8_t *)next);
    EXPECT_LT((uint8_t *)node->surface.tile, (uint8_t *)next + bytes);
    for (int32_t y = 0; y < 200; y += 7) {
        for (int32_t x = 0; x < 200; x += 7) {
            std::vector<int16_t> p = Sample(Find(layer, x, y, 15), x, y);
            int16_t a = PatternValue(x, y, seed);
            ASSERT_EQ(p, (std::vector<int16_t>{(int16_t)(a / 2), (int16_t)(a / 3), (int16_t)(a / 4), a})) << x << "," << y;
        }
    }
}

// A link that reads its layer moved by a canvas offset gets the source
// pixels through a rectangle request of the compositor, shifted by the
// offset; it waits while a source node is still being computed.
TEST_F(CalcTest, OffsetSourceComesThroughARectangleRequest) {
    SV_BeginChange(u"Pattern", nullptr, 0);
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int32_t seed = 11;
    Queue(layer, -10, -10, 80, 80, PatternKernel, &seed, sizeof(seed));
    SV_CalcLoop(0);
    ASSERT_EQ(Pending(), 0);
    snapshot_t *source = sv_current_snapshot;

    snapshot_t *moved = SV_BeginChange(u"Move", nullptr, 0);
    layer_t *target = moved->layersById[layer->id];
    int32_t rebuilt = SV_ReleaseNodeTree(target->root);
    (void)rebuilt;
    target->root = SV_CreateNode(N_STATE_NEW, target->id, 0, 0);
    sv_link_t *link = SV_CreateLink(target, source->header.id, SV_LINK_SOURCE_OFFSET);
    link->bounds[0] = 0;
    link->bounds[1] = 0;
    link->bounds[2] = 64;
    link->bounds[3] = 64;
    link->offset[0] = 5;
    link->offset[1] = -3;
    link->source_layer = layer->id;
    link->row_kernel = SV_KernelCopyRow;
    // A source node with work of its own keeps the link waiting.
    int32_t busy = Find(layer, 10, 10, 15);
    sv.toc[busy].work[1]++;
    SV_QueueLink(link);
    SV_CalcLoop(0);
    EXPECT_GT(Pending(), 0);
    sv.toc[busy].work[1]--;
    SV_CalcLoop(0);
    ASSERT_EQ(Pending(), 0);
    for (int32_t y = 0; y < 64; y += 3) {
        for (int32_t x = 0; x < 64; x += 3) {
            ASSERT_EQ(Sample(Find(target, x, y, 15), x, y)[3], PatternValue(x - 5, y + 3, seed)) << x << "," << y;
        }
    }
}

}  // namespace
