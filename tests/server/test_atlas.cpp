// The atlas tile cache against a CPU atlas: dirty boxes decide what is
// uploaded, eviction takes the least recently used tile that was not handed
// out in the same frame, and snapshot switches keep what stays valid.
#include <string.h>

#include <algorithm>
#include <functional>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"

// A CPU stand-in for the renderer's atlas: one 128 x 128 BGRA tile per
// image id, locked by rectangle as the renderer's callbacks do.
struct CpuAtlas {
    std::vector<uint32_t> pixels;
    std::vector<std::vector<int32_t>> locks;  // tile id, x0, y0, x1, y1
    explicit CpuAtlas(int count) : pixels((size_t)count * 128 * 128, 0) {}
    uint32_t *Lock(int32_t image, const int32_t rect[4]) {
        locks.push_back({-image, rect[0], rect[1], rect[2], rect[3]});
        return &pixels[(size_t)(-image) * 128 * 128];
    }
    void Unlock(int32_t) {}
    // What frame building does with one position: look the tile up or take
    // one, and upload the part that is out of date.
    sv_atlas_tile_t *Upload(int32_t layer, int32_t key, int32_t depth, const int32_t box[4], uint32_t color) {
        sv_atlas_tile_t *entry = SV_AtlasLookup(layer, key, depth);
        if (entry == nullptr) {
            entry = SV_AtlasTakeTile(layer, key, depth);
        }
        if (entry == nullptr || !entry->dirty) {
            return entry;
        }
        SV_AtlasUpdateRect(entry, box);
        int32_t rect[4] = {std::max(entry->box[0], entry->dirty_box[0]), std::max(entry->box[1], entry->dirty_box[1]),
                           std::min(entry->box[2], entry->dirty_box[2]), std::min(entry->box[3], entry->dirty_box[3])};
        if (rect[0] >= rect[2] || rect[1] >= rect[3]) {
            return entry;
        }
        uint32_t *tile = Lock(-entry->id, rect);
        for (int32_t y = rect[1]; y < rect[3]; y++) {
            for (int32_t x = rect[0]; x < rect[2]; x++) {
                tile[y * 128 + x] = color;
            }
        }
        Unlock(-entry->id);
        return entry;
    }
};

using AtlasTest = EngineTest;

TEST_F(AtlasTest, DirtyBoxesDecideWhatIsUploaded) {
    CpuAtlas atlas(SV_AtlasCount());
    int32_t box[4] = {0, 0, 64, 32};
    sv_atlas_tile_t *entry = atlas.Upload(ATLAS_COMPOSITE, 77, 12, box, 0xFF0000FF);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(atlas.locks.size(), 1u);
    EXPECT_EQ(atlas.locks[0], (std::vector<int32_t>{entry->id, 0, 0, 64, 32}));
    EXPECT_EQ(entry->dirty, 0);
    // A clean tile is not uploaded again.
    atlas.Upload(ATLAS_COMPOSITE, 77, 12, box, 0xFF0000FF);
    EXPECT_EQ(atlas.locks.size(), 1u);
    // Marks before the upload add up to their union.
    int32_t a[4] = {2, 3, 4, 5}, b[4] = {10, 1, 12, 4};
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, 77, 12, a);
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, 77, 12, b);
    EXPECT_EQ(std::vector<int32_t>(entry->dirty_box, entry->dirty_box + 4), (std::vector<int32_t>{2, 1, 12, 5}));
    atlas.Upload(ATLAS_COMPOSITE, 77, 12, box, 0xFF00FF00);
    ASSERT_EQ(atlas.locks.size(), 2u);
    EXPECT_EQ(atlas.locks[1], (std::vector<int32_t>{entry->id, 2, 1, 12, 5}));
    const uint32_t *tile = &atlas.pixels[(size_t)entry->id * 128 * 128];
    EXPECT_EQ(tile[1 * 128 + 2], 0xFF00FF00u);
    EXPECT_EQ(tile[0 * 128 + 2], 0xFF0000FFu);  // outside the dirty box: kept
    // A content box that grows makes the whole new box dirty.
    int32_t grown[4] = {0, 0, 100, 32};
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, 77, 12, a);
    atlas.Upload(ATLAS_COMPOSITE, 77, 12, grown, 0xFFFFFFFF);
    EXPECT_EQ(atlas.locks.back(), (std::vector<int32_t>{entry->id, 0, 0, 100, 32}));
    // Marking a position without a tile does nothing and creates none.
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, 78, 12, a);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 78, 12), nullptr);
    // Composite and group tiles of one position are separate entries.
    atlas.Upload(5, 77, 12, box, 0xFF123456);
    EXPECT_NE(SV_AtlasLookup(5, 77, 12), entry);
}

TEST_F(AtlasTest, EvictionTakesTheOldestTileNotHandedOutThisFrame) {
    SV_AtlasShutdown();
    SV_AtlasInit(4);
    SV_AtlasBeginFrame();
    for (int32_t key = 1; key <= 4; key++) {
        ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, key, 15), nullptr);
    }
    // All four were handed out in this frame: none may be replaced.
    EXPECT_EQ(SV_AtlasTakeTile(ATLAS_COMPOSITE, 5, 15), nullptr);
    SV_AtlasBeginFrame();
    EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, 1, 15), nullptr);  // a lookup counts as use
    sv_atlas_tile_t *e5 = SV_AtlasTakeTile(ATLAS_COMPOSITE, 5, 15);
    ASSERT_NE(e5, nullptr);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 2, 15), nullptr);  // the oldest stamp
    EXPECT_EQ(e5->dirty, 1);
    EXPECT_EQ(std::vector<int32_t>(e5->box, e5->box + 4), (std::vector<int32_t>{0, 0, 128, 128}));
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 6, 15), nullptr);
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 7, 15), nullptr);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 3, 15), nullptr);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 4, 15), nullptr);
    // 1 (looked up), 5, 6 and 7 are all in use in this frame.
    EXPECT_EQ(SV_AtlasTakeTile(ATLAS_COMPOSITE, 8, 15), nullptr);
    for (int32_t key : {1, 5, 6, 7}) {
        EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, key, 15), nullptr) << key;
    }
    // A marked tile is stamped too, so it outlives an untouched one.
    SV_AtlasBeginFrame();
    int32_t box[4] = {0, 0, 1, 1};
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, 1, 15, box);
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 8, 15), nullptr);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 5, 15), nullptr);
    EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, 1, 15), nullptr);
    // Taking a bound position again gives its tile back.
    EXPECT_EQ(SV_AtlasTakeTile(ATLAS_COMPOSITE, 8, 15), SV_AtlasLookup(ATLAS_COMPOSITE, 8, 15));
}

TEST_F(AtlasTest, FlushAndInvalidation) {
    for (int32_t key = 0; key < 8; key++) {
        SV_AtlasTakeTile(ATLAS_COMPOSITE, key, 15);
        SV_AtlasTakeTile(3, key, 15);
    }
    SV_AtlasInvalidateComposite();
    for (int32_t key = 0; key < 8; key++) {
        EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, key, 15), nullptr);
        EXPECT_NE(SV_AtlasLookup(3, key, 15), nullptr);
    }
    SV_AtlasFlush();
    for (int32_t key = 0; key < 8; key++) {
        EXPECT_EQ(SV_AtlasLookup(3, key, 15), nullptr);
    }
    // Every entry is free again.
    for (int32_t key = 0; key < SV_AtlasCount(); key++) {
        SV_AtlasBeginFrame();
        ASSERT_NE(SV_AtlasTakeTile(9, key, 15), nullptr);
    }
}

// The tile of every node at depth 9 or more of a layer's tree.
static std::vector<std::pair<int32_t, int32_t>> TreePositions(int32_t root) {
    std::vector<std::pair<int32_t, int32_t>> positions;
    std::vector<int32_t> stack = {root};
    while (!stack.empty()) {
        int32_t id = stack.back();
        stack.pop_back();
        if (sv.toc[id].depth > 8) {
            positions.push_back({sv.toc[id].key, sv.toc[id].depth});
        }
        for (int c = 0; c < 4; c++) {
            if (sv.toc[id].children[c]) {
                stack.push_back(sv.toc[id].children[c]);
            }
        }
    }
    return positions;
}

TEST_F(AtlasTest, SwitchingSnapshotsKeepsTilesOfSharedTrees) {
    SV_AtlasShutdown();
    SV_AtlasInit(256);
    AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    Paint(2, 0, 0, 10, 10);
    Paint(1, 0, 0, 10, 10);
    Paint(1, 20000, 0, 20010, 10);  // a second path in layer 1 only, apart from depth 8
    snapshot_t *before = SV_GetSnapshot(sv.toc[sv.current_snapshot_id].prev);
    snapshot_t *after = sv_current_snapshot;
    auto bind = [&](int32_t layer, int32_t root) {
        for (auto &p : TreePositions(root)) {
            SV_AtlasTakeTile(layer, p.first, p.second);
        }
    };
    auto bound = [&](int32_t layer, int32_t root) {
        int count = 0;
        for (auto &p : TreePositions(root)) {
            count += SV_AtlasLookup(layer, p.first, p.second) != nullptr;
        }
        return count;
    };
    int32_t far_key = SV_KeyFromPoint(20000, 0);
    auto bind_all = [&]() {
        SV_AtlasFlush();
        bind(ATLAS_COMPOSITE, after->layersById[1]->root);
        bind(1, after->layersById[1]->root);
        bind(2, after->layersById[2]->root);
    };
    // Undo: layer 2 is shared and keeps its tiles; layer 1 loses the tiles
    // on its changed path and keeps the others.
    bind_all();
    int layer2 = bound(2, after->layersById[2]->root);
    EXPECT_EQ(layer2, 7);
    SV_AtlasSwitchSnapshot(before, after);
    EXPECT_EQ(bound(2, after->layersById[2]->root), layer2);
    EXPECT_EQ(SV_AtlasLookup(1, far_key, 15), nullptr);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, far_key, 15), nullptr);
    // The first path is shared from depth 9 down: its tiles stay.
    EXPECT_NE(SV_AtlasLookup(1, SV_KeyFromPoint(0, 0), 15), nullptr);
    EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, SV_KeyFromPoint(0, 0), 9), nullptr);
    struct {
        const char *what;
        std::function<void(layer_t *)> change;
        bool kept;
    } cases[] = {
        {"opacity by 0.005", [](layer_t *l) { l->opacity -= 0.005f; }, true},
        {"opacity by 0.02", [](layer_t *l) { l->opacity -= 0.02f; }, false},
        {"blend mode", [](layer_t *l) { l->blend = 3; }, false},
        {"visibility", [](layer_t *l) { l->flags &= ~LAYER_VISIBLE; }, false},
        {"selection only", [](layer_t *l) { l->flags ^= LAYER_SELECTED; }, true},
    };
    for (auto &c : cases) {
        SV_AtlasFlush();
        bind(ATLAS_COMPOSITE, after->layersById[2]->root);
        bind(2, after->layersById[2]->root);
        layer_t saved = *after->layersById[2];
        c.change(after->layersById[2]);
        SV_AtlasSwitchSnapshot(before, after);
        EXPECT_EQ(bound(2, after->layersById[2]->root), c.kept ? layer2 : 0) << c.what;
        EXPECT_EQ(bound(ATLAS_COMPOSITE, after->layersById[2]->root), c.kept ? layer2 : 0) << c.what;
        *after->layersById[2] = saved;
    }
    // A different background colour drops every composite tile but no
    // group tile.
    bind_all();
    after->clearColor[0] = 1000;
    SV_AtlasSwitchSnapshot(before, after);
    EXPECT_EQ(bound(ATLAS_COMPOSITE, before->layersById[1]->root), 0);
    EXPECT_EQ(bound(2, after->layersById[2]->root), layer2);
    after->clearColor[0] = before->clearColor[0];
    // A layer only one snapshot has loses all its tiles.
    bind_all();
    snapshot_t *extra = SV_BeginChange(u"x", nullptr, 0);
    layer_t *added = SV_CreateLayer(extra, 0, nullptr, 0);
    QueueRect(added, 0, 0, 10, 10);
    Work();
    bind(added->id, added->root);
    EXPECT_EQ(bound(added->id, added->root), 7);
    SV_AtlasSwitchSnapshot(after, extra);
    EXPECT_EQ(bound(added->id, added->root), 0);
    EXPECT_EQ(bound(2, after->layersById[2]->root), layer2);
}
