// A long session's document costs what changes in it, not what it holds: a
// stroke in a document of many layers looks at no more loaded nodes to keep
// within the memory budget than the same stroke in a document of few, an
// idle frame merges no layer's tree again, and what the display keeps of an
// earlier frame is what a fresh merge would give after every kind of change.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "server/sv_display.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

namespace {

const int32_t SIZE = 512;

// The engine's clock moves only when the test moves it, so that how long
// ago a node was used never depends on how fast the machine is nor on how
// many frames waited for the storage thread.
uint32_t fake_now;
uint32_t FakeClock(void) { return fake_now; }

class KeptCosts : public ::testing::Test {
  protected:
    void SetUp() override {
        MT_CreateFolders();
        MT_SetVariableInt64("auto_save", 1);
        path = TestEnv_Home() + "/layers.cvl";
        flags_at_start = print_flags;
        Print_SetFlags(PRINT_NO_STDOUT);
        fake_now = 1000000;
        Std_SetClockHook(FakeClock);
        // One view that shows the whole canvas at its finest level.
        memset(&view, 0, sizeof(view));
        view.focused = 1;
        view.width = view.height = SIZE + 40;
        view.position[0] = view.position[1] = SIZE / 2;
        view.flip[0] = view.flip[1] = 1.0f;
        memset(&api, 0, sizeof(api));
        api.view_count = 1;
        api.views = &view;
    }
    void TearDown() override {
        if (sv.running) {
            SV_Shutdown();
        }
        Std_SetClockHook(nullptr);
        Print_SetFlags(flags_at_start);
    }
    void Frame() { ASSERT_EQ(SV_Frame(nullptr, &api, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1); }
    // The clock moved on, as the frame of a later moment sees it.
    void Later(uint32_t ms) {
        fake_now += ms;
        sv.frame_clock = SV_Now();
    }
    // Frames until nothing is left to calculate, write or read for the view;
    // the storage thread answers in its own time, which the engine's clock
    // standing still does not measure.
    void Settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_NO_FATAL_FAILURE(Frame());
            if (SV_GetStatus(nullptr) >= SV_STATUS_UNCOMMITTED && SV_CountViewRequests() == 0) {
                return;
            }
        }
        FAIL() << "the engine did not settle";
    }
    void Paint(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int16_t shade) {
        const int16_t color[4] = {shade, (int16_t)(shade / 2), 1000, 16384};
        PaintRect(layer, x0, y0, x1, y1, color);
    }
    // A new document of `layers` layers above the background, each painted
    // in a place of its own, as a session that kept a layer a round leaves it.
    void MakeDocument(int32_t layers) {
        unlink(path.c_str());
        const float white[3] = {0.0f, 0.0f, 1.0f};
        ASSERT_EQ(SV_Init(Wide(path).c_str(), SIZE, SIZE, UNIT_PIXEL, 72, white, 64, SV_INIT_CREATE), 1);
        for (int32_t i = 0; i < layers; i++) {
            snapshot_t *snapshot = SV_BeginChange(u"Layer", nullptr, 0);
            layer_t *layer = SV_CreateLayer(snapshot, 0, nullptr, 0);
            ASSERT_NE(layer, nullptr);
            int32_t x = (i * 67) % (SIZE - 100), y = (i * 131) % (SIZE - 80);
            Paint(layer, x, y, x + 100, y + 80, (int16_t)(2000 + i * 200));
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
    }
    // A stroke across the canvas on the top layer, worked to its end.
    void Stroke(int32_t y, int16_t shade) {
        snapshot_t *snapshot = SV_BeginChange(u"Stroke", nullptr, 0);
        layer_t *top = SV_GetActiveLayerOrTop();
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(top->snapshot, snapshot);
        Paint(top, 10, y, SIZE - 10, y + 30, shade);
        ASSERT_NO_FATAL_FAILURE(Settle());
    }

    std::string path;
    int32_t flags_at_start = 0;
    sv_view_t view;
    sv_api_t api;
};

// Every loaded node of the document's visible layers is shown (the view
// holds the whole canvas) and so used at every frame, and there are more
// of them than the budget: before each item a stroke's calculation works,
// the engine looks for a node to unmap and finds none that may go.
TEST_F(KeptCosts, AStrokeLooksAtNoMoreLoadedNodesInADocumentOfManyLayers) {
    const int32_t layer_counts[] = {3, 48};
    int64_t looked_at[2] = {0, 0};
    int32_t mapped[2] = {0, 0};
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(layer_counts[c]);
        ASSERT_NO_FATAL_FAILURE(MakeDocument(layer_counts[c]));
        // Idle frames, long enough for every node to have been placed in the
        // order of unmapping longer than the idle time ago, then a frame
        // over the budget sees the uses since: within the strokes, no node
        // comes up used since it was placed.
        for (int i = 0; i < SV_IDLE_MS + 100; i += 10) {
            Later(10);
            ASSERT_NO_FATAL_FAILURE(Frame());
        }
        sv.mapped_budget = 16;
        ASSERT_NO_FATAL_FAILURE(Frame());
        mapped[c] = sv.mapped_nodes;
        // The frame that works a stroke, with the clock standing still: its
        // whole calculation, and not the frames that wait on the storage.
        for (int32_t s = 0; s < 3; s++) {
            snapshot_t *snapshot = SV_BeginChange(u"Stroke", nullptr, 0);
            layer_t *top = SV_GetActiveLayerOrTop();
            ASSERT_EQ(top->snapshot, snapshot);
            Paint(top, 10, 100 + s * 120, SIZE - 10, 130 + s * 120, (int16_t)(3000 + s * 3000));
            int64_t before = SV_UnmapLookedAt();
            ASSERT_NO_FATAL_FAILURE(Frame());
            looked_at[c] += SV_UnmapLookedAt() - before;
            ASSERT_NE(SV_GetStatus(nullptr), SV_STATUS_CALCULATING) << "the frame worked the whole stroke";
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
        SV_Shutdown();
    }
    ASSERT_GT(mapped[1], 4 * mapped[0]) << "the many layers keep many more nodes loaded";
    ASSERT_GT(mapped[0], 16) << "both documents are over the budget";
    // A stroke's calculation looks for a node to unmap before each of its
    // items: with a look at every loaded node each time, the many layers'
    // document looked at each of its nodes dozens of times over.
    EXPECT_GT(looked_at[0], 0);
    EXPECT_LT(looked_at[1], mapped[1]) << "few layers: " << looked_at[0] << ", many: " << looked_at[1];
    EXPECT_LT(looked_at[1], 4 * looked_at[0]) << "few layers: " << looked_at[0] << ", many: " << looked_at[1];
}

// Once the view's nodes are loaded and nothing changes, frames give the
// display what they gave before instead of merging every shown layer's
// tree again, the prefetch builds as much as the frame's own.
TEST_F(KeptCosts, AnIdleFrameMergesNoLayerTreeAgain) {
    const int32_t layer_counts[] = {3, 48};
    for (int32_t layers : layer_counts) {
        SCOPED_TRACE(layers);
        ASSERT_NO_FATAL_FAILURE(MakeDocument(layers));
        // Every build of the prefetch rotation made once, its nodes read.
        for (int i = 0; i < 10; i++) {
            ASSERT_NO_FATAL_FAILURE(Frame());
        }
        ASSERT_NO_FATAL_FAILURE(Settle());
        int64_t built = SV_UnionNodesBuilt(), kept = SV_UnionBuildsKept();
        for (int i = 0; i < 20; i++) {
            ASSERT_NO_FATAL_FAILURE(Frame());
        }
        EXPECT_EQ(SV_UnionNodesBuilt() - built, 0);
        EXPECT_GE(SV_UnionBuildsKept() - kept, 20) << "at least the frame's own build, every frame";
        SV_Shutdown();
    }
}

// The first difference of two union trees, or empty.
std::string Difference(const sv_union_t *a, const sv_union_t *b, const std::string &at = "root") {
    if (a == nullptr || b == nullptr) {
        return a == b ? "" : at + (a == nullptr ? ": missing" : ": extra");
    }
    if (a->state != b->state || a->live_smudge != b->live_smudge || a->level != b->level || a->depth != b->depth ||
        a->key != b->key || memcmp(a->box, b->box, sizeof(a->box)) != 0) {
        return at + ": differs (state " + std::to_string(a->state) + " / " + std::to_string(b->state) + ", box " +
               std::to_string(a->box[0]) + "," + std::to_string(a->box[1]) + "," + std::to_string(a->box[2]) + "," +
               std::to_string(a->box[3]) + " / " + std::to_string(b->box[0]) + "," + std::to_string(b->box[1]) +
               "," + std::to_string(b->box[2]) + "," + std::to_string(b->box[3]) + ")";
    }
    for (int q = 0; q < 4; q++) {
        std::string d = Difference(a->children[q], b->children[q], at + "/" + std::to_string(q));
        if (!d.empty()) {
            return d;
        }
    }
    return "";
}

// Every loaded node at the depths the view uses (to `finest`) in a layer's
// tree whose use is older than `time`, as text.
void StaleNodes(int32_t id, int32_t finest, int32_t time, std::string *out) {
    if (!SV_IsValidId(id) || sv.toc[id].type != BLOB_NODE || sv.toc[id].depth > finest) {
        return;
    }
    const toc_entry_t *entry = &sv.toc[id];
    if (entry->depth > SV_COMPUTED_DEPTH && entry->loaded != nullptr && entry->loaded->access_time != time) {
        *out += " " + std::to_string(id);
    }
    for (int q = 0; q < 4; q++) {
        StaleNodes(entry->children[q], finest, time, out);
    }
}

// What the frames keep of the view's merged layers is what a fresh merge
// makes, after each kind of change to the layers, their paint or the step
// shown; and a kept build given again marks its nodes used as a fresh one
// does.
TEST_F(KeptCosts, TheKeptMergeOfTheLayersIsAFreshOneAfterEveryChange) {
    ASSERT_NO_FATAL_FAILURE(MakeDocument(6));
    struct change_t {
        const char *what;
        std::function<void()> apply;
    };
    auto layer_at = [](int32_t index) {
        return sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[index]];
    };
    const change_t changes[] = {
        {"a stroke", [&] { Stroke(300, 9000); }},
        {"more of the stroke's step",
         [&] { Paint(sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]], 20, 20, 200, 60, 15000); }},
        {"a shown node unmapped",
         [&] {
             std::vector<int32_t> ids;
             for (int32_t id = 0; id < sv.toc_count; id++) {
                 if (sv.toc[id].type == BLOB_NODE && sv.toc[id].depth > SV_COMPUTED_DEPTH && sv.toc[id].loaded != nullptr &&
                     !sv.toc[id].loaded->on_dirty_list) {
                     ids.push_back(id);
                 }
             }
             ASSERT_FALSE(ids.empty());
             ASSERT_EQ(SV_UnmapBlob(sv.toc[ids.front()].node), 1);
         }},
        {"a layer hidden within the step", [&] { SV_SetLayerVisible(layer_at(3), 0); }},
        {"paint where no layer had any",
         [&] {
             layer_t *layer = SV_BeginChange(u"Paint", nullptr, 0)->layersById[layer_at(2)->id];
             Paint(layer, SIZE - 90, SIZE - 90, SIZE - 1, SIZE - 1, 12000);
         }},
        {"undo", [] { SV_Undo(); }},
        {"redo", [] { SV_Redo(); }},
        {"a layer hidden",
         [&] {
             SV_BeginChange(u"Hide", nullptr, 0);
             SV_SetLayerVisible(layer_at(1), 0);
         }},
        {"a layer shown again",
         [&] {
             SV_BeginChange(u"Show", nullptr, 0);
             SV_SetLayerVisible(layer_at(1), 1);
         }},
        {"a layer deleted",
         [&] {
             snapshot_t *snapshot = SV_BeginChange(u"Delete", nullptr, 0);
             ASSERT_EQ(SV_DeleteLayer(snapshot, 0, 1), 0);
         }},
        {"two layers merged",
         [&] {
             snapshot_t *snapshot = SV_BeginChange(u"Merge", nullptr, 0);
             ASSERT_EQ(SV_MergeDown(snapshot, 0, SV_MERGE_NORMAL), 0);
         }},
        {"undo of the merge", [] { SV_Undo(); }},
        {"the view moved, zoomed and turned",
         [&] {
             view.position[0] = SIZE / 2 + 20;
             view.zoom = 1.5f;  // a level coarser
             view.rotation = 30.0f;
         }},
    };
    for (const change_t &change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_NO_FATAL_FAILURE(Settle());
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
        int64_t kept = SV_UnionBuildsKept();
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
        ASSERT_EQ(SV_UnionBuildsKept(), kept + 1) << "an unchanged build is given again";

        // Right after the change, and once the engine has worked it.
        change.apply();
        for (const char *when : {"at once", "settled"}) {
            SCOPED_TRACE(when);
            if (strcmp(when, "settled") == 0) {
                ASSERT_NO_FATAL_FAILURE(Settle());
            }
            Later(1000);
            SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
            ASSERT_EQ(SV_UnionRootCount(), 1);
            sv_union_t *fresh = SV_BuildViewUnion(sv_current_snapshot, &view, 0, 0, 0, nullptr);
            EXPECT_EQ(Difference(SV_UnionRoot(0), fresh), "");
            SV_FreeUnionTree(fresh);
        }
        // Given again at a later moment, the build marks what it shows as
        // used then.
        Later(1000);
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
        std::string stale;
        for (int32_t i = 0; i < sv_current_snapshot->layerCount; i++) {
            const layer_t *layer = layer_at(i);
            if (layer->flags & LAYER_VISIBLE) {
                StaleNodes(layer->root, SV_MAX_DEPTH - (int32_t)view.zoom, sv.frame_clock, &stale);
            }
        }
        EXPECT_EQ(stale, "") << "nodes shown but not marked used";
    }
}

// A turn of the view, with nothing else of it changed, shows other parts of
// the canvas: the merge kept from before the turn is not given again. A view
// of the canvas's middle loses the corners when it turns by 45 degrees and
// finds them again when it turns back.
TEST_F(KeptCosts, AViewTurnedAloneIsMergedAgain) {
    ASSERT_NO_FATAL_FAILURE(MakeDocument(3));
    view.width = view.height = SIZE / 2 + 40;
    for (float angle : {45.0f, 0.0f}) {
        SCOPED_TRACE(angle);
        ASSERT_NO_FATAL_FAILURE(Settle());
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
        int64_t kept = SV_UnionBuildsKept();
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
        ASSERT_EQ(SV_UnionBuildsKept(), kept + 1) << "an unchanged build is given again";

        view.rotation = angle;
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
        ASSERT_EQ(SV_UnionRootCount(), 1);
        sv_union_t *fresh = SV_BuildViewUnion(sv_current_snapshot, &view, 0, 0, 0, nullptr);
        EXPECT_EQ(Difference(SV_UnionRoot(0), fresh), "");
        SV_FreeUnionTree(fresh);
    }
}

}  // namespace
