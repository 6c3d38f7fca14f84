// Union trees and frame building: which positions a view draws, at which
// resolution, what goes up to the atlas and which quads are listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string.h>
#include <tuple>

#include "tests/common/test_env.h"
#include "tests/server/display_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"

namespace {

class FrameTest : public DisplayTest {
  public:
    frame_t frame{};
    std::vector<sv_view_t> views;

    void TearDown() override {
        if (frame.lists != nullptr) {
            memset(&frame, 0, sizeof(frame));
        }
        DisplayTest::TearDown();
    }

    // Paints a depth-15 tile of a layer: the path above it is loaded, the
    // tile holds `color` inside the box.
    int32_t PaintTile(layer_t *layer, int32_t x, int32_t y, const int32_t box[4], int16_t alpha = 16384) {
        int32_t leaf = AddPath(layer->root, x, y);
        LoadPathAbove(layer, leaf);
        LoadNode(leaf, box, [&](int32_t px, int32_t py, int16_t *p) {
            p[0] = (int16_t)((px * 97) % (alpha + 1));
            p[1] = (int16_t)((py * 31) % (alpha + 1));
            p[2] = (int16_t)(alpha / 2);
            p[3] = alpha;
        });
        return leaf;
    }

    void Build(int32_t union_flags = SV_UNION_NO_LIMIT) {
        sv_api_t api = Api(views);
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, union_flags);
        SV_BuildFrame(&frame, &api);
    }

    std::vector<sv_quad_t> Quads(int32_t list = 0) {
        const sv_quad_list_t &l = frame.lists[list];
        return std::vector<sv_quad_t>(frame.quads + l.first, frame.quads + l.first + l.count);
    }
};

typedef std::tuple<int32_t, int32_t, int32_t, int32_t> rect_t;

TEST_F(FrameTest, QuadsCoverExactlyTheContent) {
    layer_t *top = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    layer_t *hidden = AddLayer(sv_current_snapshot, 0);
    int32_t a[4] = {10, 20, 100, 64};
    int32_t b[4] = {0, 0, 128, 128};
    int32_t c[4] = {50, 0, 51, 1};
    int32_t d[4] = {30, 40, 60, 70};
    PaintTile(top, 0, 0, a);
    PaintTile(top, 128, 0, b);
    PaintTile(background, 128, 0, c);
    PaintTile(background, -128, 256, d);
    PaintTile(hidden, 1024, 1024, b);  // not shown
    views.push_back(MakeView(7, 0, 0, 1200, 1200, 0));
    Build();
    ASSERT_EQ(frame.list_count, 1);
    EXPECT_EQ(frame.lists[0].view_id, 7);
    std::set<rect_t> got, expected = {{10, 20, 100, 64}, {128, 0, 256, 128}, {-128 + 30, 256 + 40, -128 + 60, 256 + 70}};
    std::vector<sv_quad_t> quads = Quads();
    for (size_t i = 0; i < quads.size(); i++) {
        const sv_quad_t &q = quads[i];
        EXPECT_EQ(q.quarter, 0);
        EXPECT_EQ(q.x1 - q.x0, q.u1 - q.u0);  // depth 15: one texel per pixel
        got.insert({q.x0, q.y0, q.x1, q.y1});
        if (i > 0) {
            EXPECT_LE(quads[i - 1].tile, q.tile);  // sorted by atlas tile
        }
    }
    EXPECT_EQ(got, expected);
    // The frame rectangle is the content of all layers.
    int32_t mins[2], maxs[2];
    SV_GetContentBounds(sv_current_snapshot, mins, maxs, -1, 2);
    EXPECT_EQ(frame.mins[0], mins[0]);
    EXPECT_EQ(frame.maxs[1], maxs[1]);

    // What went up is the composite, converted; texels outside the content
    // stay untouched.
    for (const sv_quad_t &q : quads) {
        int32_t key = SV_KeyFromPoint(q.x0, q.y0);
        sv_surface_t out;
        int32_t r[4] = {0, 0, 128, 128};
        sv_surface_t *view = SV_CompositeTile(&out, sv_current_snapshot, 0, key, 15, r, r + 2, 0);
        ASSERT_NE(view, nullptr);
        const uint8_t *tile = cpu_atlas.pixels.data() + (size_t)q.tile * 128 * 128 * 4;
        for (int32_t y = q.v0; y < q.v1; y += 3) {
            for (int32_t x = q.u0; x < q.u1; x += 3) {
                uint8_t bgra[4];
                SV_ConvertRowBGRA(bgra, view->pixels + y * view->pitch + 4 * x, 1);
                ASSERT_EQ(memcmp(tile + y * 512 + x * 4, bgra, 4), 0) << x << " " << y;
            }
        }
        if (q.u0 > 0) {
            EXPECT_EQ(tile[q.v0 * 512 + (q.u0 - 1) * 4], 0xCD);
        }
    }
}

TEST_F(FrameTest, TransparentPixelsBecomeFourZeroBytes) {
    layer_t *top = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    background->flags = LAYER_BACKGROUND;  // hidden: the layer alone shows
    int32_t box[4] = {0, 0, 4, 1};
    int32_t leaf = PaintTile(top, 0, 0, box);
    int16_t *p = Pixel(leaf, 2, 0);
    p[0] = 9000, p[1] = 100, p[2] = 7, p[3] = 0;  // colour without alpha
    views.push_back(MakeView(1, 64, 64, 200, 200, 0));
    Build();
    ASSERT_EQ(frame.lists[0].count, 1);
    const uint8_t *texel = cpu_atlas.pixels.data() + (size_t)frame.quads[0].tile * 65536 + 2 * 4;
    EXPECT_EQ(texel[0] | texel[1] | texel[2] | texel[3], 0);
    EXPECT_NE(texel[-4 + 3], 0);
}

TEST_F(FrameTest, CleanTilesCauseNoLockAndKeepTheirQuads) {
    int32_t box[4] = {0, 0, 128, 128};
    PaintTile(background, 0, 0, box);
    PaintTile(background, 128, 128, box);
    views.push_back(MakeView(1, 128, 128, 600, 600, 0));
    Build();
    EXPECT_EQ(cpu_atlas.locks, 2);
    EXPECT_EQ(cpu_atlas.unlocks, 2);
    std::vector<sv_quad_t> first = Quads();
    ASSERT_EQ(first.size(), 2u);
    cpu_atlas.locks = cpu_atlas.unlocks = 0;
    Build();
    EXPECT_EQ(cpu_atlas.locks, 0);
    EXPECT_EQ(cpu_atlas.unlocks, 0);
    std::vector<sv_quad_t> second = Quads();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(memcmp(first.data(), second.data(), sizeof(sv_quad_t) * 2), 0);

    // A dirty part goes up alone.
    int32_t dirty[4] = {5, 6, 7, 9};
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, SV_KeyFromPoint(0, 0), 15, dirty);
    Build();
    ASSERT_EQ(cpu_atlas.lock_calls.size(), 3u);
    int32_t id = SV_AtlasLookup(ATLAS_COMPOSITE, SV_KeyFromPoint(0, 0), 15)->id;
    EXPECT_EQ(cpu_atlas.lock_calls[2], (std::vector<int32_t>{-id, 5, 6, 2, 3}));
}

TEST_F(FrameTest, RefusedLockKeepsTheTileDirty) {
    int32_t box[4] = {0, 0, 128, 128};
    PaintTile(background, 0, 0, box);
    views.push_back(MakeView(1, 64, 64, 100, 100, 0));
    cpu_atlas.refuse = 1;
    Build();
    EXPECT_EQ(frame.lists[0].count, 0);
    cpu_atlas.refuse = 0;
    Build();
    EXPECT_EQ(frame.lists[0].count, 1);
    EXPECT_EQ(cpu_atlas.locks, 2);
}

TEST_F(FrameTest, PendingChildIsDrawnAsAQuarterOfItsParent) {
    int32_t box[4] = {0, 0, 128, 128};
    // The depth-14 parent covers 256 x 256 pixels from (0, 0); its child in
    // quadrant 3 (right, lower) has work queued.
    int32_t leaf = PaintTile(background, 128, 128, box);
    int32_t sibling = PaintTile(background, 0, 0, box);
    sv.toc[leaf].work[0] = 1;
    views.push_back(MakeView(1, 128, 128, 600, 600, 0));
    Build();
    std::vector<sv_quad_t> quads = Quads();
    ASSERT_EQ(quads.size(), 2u);
    const sv_quad_t *quarter = quads[0].quarter != 0 ? &quads[0] : &quads[1];
    const sv_quad_t *whole = quads[0].quarter != 0 ? &quads[1] : &quads[0];
    EXPECT_EQ(quarter->quarter, 3);
    EXPECT_EQ(std::vector<int32_t>({quarter->x0, quarter->y0, quarter->x1, quarter->y1}),
              std::vector<int32_t>({128, 128, 256, 256}));
    EXPECT_EQ(std::vector<int32_t>({quarter->u0, quarter->v0, quarter->u1, quarter->v1}),
              std::vector<int32_t>({64, 64, 128, 128}));
    const sv_atlas_tile_t *parent = SV_AtlasLookup(ATLAS_COMPOSITE, sv.toc[leaf].key & ((1 << 28) - 1), 14);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(quarter->tile, parent->id);
    EXPECT_EQ(whole->quarter, 0);
    EXPECT_EQ(whole->x1, 128);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, sv.toc[leaf].key, 15), nullptr);  // never uploaded
    (void)sibling;
}

TEST_F(FrameTest, UndoKeepsTheTilesOfSharedTrees) {
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int32_t box[4] = {0, 0, 128, 128};
    int32_t far = 4096;  // a tile in another depth-9 subtree
    PaintTile(layer, 0, 0, box);
    PaintTile(layer, far, 0, box);
    views.push_back(MakeView(1, 2048, 64, 4400, 300, 0));
    Build();
    EXPECT_EQ(cpu_atlas.locks, 2);

    snapshot_t *next = SV_BeginChange(u"Paint", nullptr, 0);
    layer_t *copy = next->layersById[layer->id];
    int32_t changed = CopyOnWrite(copy, 0, 0);
    LoadPathAbove(copy, changed);
    LoadNode(changed, box, [](int32_t, int32_t, int16_t *p) { p[0] = p[1] = p[2] = p[3] = 16384; });
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, sv.toc[changed].key, 15, box);  // what the calculation does
    cpu_atlas.locks = 0;
    cpu_atlas.lock_calls.clear();
    Build();
    EXPECT_EQ(cpu_atlas.locks, 1);

    SV_Undo();
    ASSERT_EQ(sv_current_snapshot, layer->snapshot);
    cpu_atlas.locks = 0;
    cpu_atlas.lock_calls.clear();
    Build();
    // Only the tile whose tree differs goes up again.
    ASSERT_EQ(cpu_atlas.locks, 1);
    const sv_atlas_tile_t *shared = SV_AtlasLookup(ATLAS_COMPOSITE, SV_KeyFromPoint(far, 0), 15);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(cpu_atlas.lock_calls[0][0], -shared->id);
    EXPECT_EQ(Quads().size(), 2u);
}

TEST_F(FrameTest, ViewRequestsAreCapped) {
    // Sixty depth-9 tiles on disk in a row, none asked for yet.
    for (int32_t i = 0; i < 60; i++) {
        int32_t id = AddPath(background->root, i * 8192, 0, 9);
        sv.toc[id].n_state = N_STATE_STORED;
    }
    views.push_back(MakeView(1, 30 * 8192, 0, 8000, 100, 6));
    sv_api_t api = Api(views);
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
    EXPECT_EQ(Requested(SV_REQ_VIEW).size(), 50u);
    EXPECT_TRUE(Requested(SV_REQ_CALC).empty());
    // Requests already out count against the cap.
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
    EXPECT_EQ(Requested(SV_REQ_VIEW).size(), 50u);
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    EXPECT_EQ(Requested(SV_REQ_VIEW).size(), 60u);
}

// The deepest depth of a union tree and the nodes that lie outside the
// frame rectangle (touching counts as inside).
void Walk(const sv_union_t *node, int32_t *deepest, int32_t *outside) {
    *deepest = std::max(*deepest, node->depth);
    const snapshot_t *s = sv_current_snapshot;
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, node->key, node->depth);
    if (s->frameSet && (maxs[0] < s->frameMins[0] || mins[0] > s->frameMaxs[0] || maxs[1] < s->frameMins[1] ||
                        mins[1] > s->frameMaxs[1])) {
        (*outside)++;
    }
    for (const sv_union_t *child : node->children) {
        if (child != nullptr) {
            Walk(child, deepest, outside);
        }
    }
}

TEST_F(FrameTest, UnionTreesFollowZoomFrameAndMode) {
    int32_t box[4] = {0, 0, 128, 128};
    PaintTile(background, 0, 0, box);
    views.push_back(MakeView(1, 0, 0, 400, 400, 2));  // 25 %
    sv_api_t api = Api(views);
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    int32_t deepest = 0, count = 0;
    Walk(SV_UnionRoot(0), &deepest, &count);
    EXPECT_EQ(deepest, 13);
    EXPECT_EQ(SV_UnionRoot(0)->children[0], nullptr);  // no layer has a node there

    // A frame rectangle elsewhere leaves only the coarse nodes that reach it.
    snapshot_t *snapshot = sv_current_snapshot;
    snapshot->frameSet = 1;
    snapshot->frameMins[0] = snapshot->frameMins[1] = 1000;
    snapshot->frameMaxs[0] = snapshot->frameMaxs[1] = 2000;
    views[0].zoom = 0;
    SV_BuildUnionTrees(snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    deepest = 0, count = 0;
    Walk(SV_UnionRoot(0), &deepest, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(deepest, 12);  // the depth-12 node of (0, 0) reaches to 1024
    snapshot->frameSet = 0;

    // Selected layers show in mode 3 even when hidden; mode 0 leaves them out.
    layer_t *hidden = AddLayer(snapshot, LAYER_SELECTED);
    PaintTile(hidden, 512, 512, box);
    views[0] = MakeView(1, 512, 512, 100, 100, 0, SV_VIEW_SELECTED);
    SV_BuildUnionTrees(snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    deepest = 0, count = 0;
    Walk(SV_UnionRoot(0), &deepest, &count);
    EXPECT_EQ(deepest, 15);
    views[0].mode = SV_VIEW_VISIBLE;
    SV_BuildUnionTrees(snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    deepest = 0, count = 0;
    Walk(SV_UnionRoot(0), &deepest, &count);
    EXPECT_LT(deepest, 15);
}

TEST_F(FrameTest, EmptyDocumentGivesTheEmptyFrameAndNoQuads) {
    views.push_back(MakeView(1, 0, 0, 800, 600, 0));
    views.push_back(MakeView(2, 0, 0, 800, 600, 1));
    Build();
    EXPECT_EQ(frame.mins[0], SV_EMPTY_MIN);
    EXPECT_EQ(frame.maxs[0], SV_EMPTY_MAX);
    ASSERT_EQ(frame.list_count, 2);
    EXPECT_EQ(frame.lists[0].count + frame.lists[1].count, 0);
    EXPECT_EQ(frame.lists[1].view_id, 2);
}

}  // namespace

#include "tools/cvlengine/cvl_render.h"

namespace {

// The frame builder alone, with the countdown of a coarser picture detail
// that the frame stage keeps.
int BuildOnly(frame_t *frame, const sv_api_t *api) {
    if (sv.picture_detail[2] > 0 && --sv.picture_detail[2] == 0) {
        sv.picture_detail[1] = sv.picture_detail[0];
    }
    SV_BuildUnionTrees(sv_current_snapshot, api, 0, 0, 0);
    SV_BuildFrame(frame, api);
    return 1;
}

TEST_F(FrameTest, RenderedViewShowsTheComposite) {
    layer_t *top = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    top->opacity = 0.5f;
    int16_t clear[4] = {16384, 0, 0, 16384};
    memcpy(sv_current_snapshot->clearColor, clear, sizeof(clear));
    int32_t box[4] = {0, 0, 64, 128};
    int32_t leaf = AddPath(top->root, 0, 0);
    LoadPathAbove(top, leaf);
    LoadNode(leaf, box, [](int32_t, int32_t, int16_t *p) { p[0] = 0, p[1] = 0, p[2] = 16384, p[3] = 16384; });
    // A 256 x 128 view at 100 % centred on (64, 64): screen x = canvas x + 64.
    sv_view_t view = MakeView(1, 64, 64, 256, 128, 0);
    im_rgba8_t *picture = CvlRender_View(&view, BuildOnly);
    ASSERT_NE(picture, nullptr);
    im_rgba8_t inside = picture[10 * 256 + 64 + 20];    // canvas (20, 10): blue at half over red
    im_rgba8_t outside = picture[10 * 256 + 64 + 100];  // canvas (100, 10): no tile, the paper shows
    EXPECT_NEAR(inside.r, 128, 1);
    EXPECT_NEAR(inside.b, 128, 1);
    EXPECT_EQ(inside.a, 255);
    EXPECT_EQ(outside.r, 255);
    EXPECT_EQ(outside.b, 0);
    EXPECT_EQ(outside.a, 255);
    Spin_Lock(&heap_lock);
    Free(picture);
    Spin_Unlock(&heap_lock);

    std::string home = TestEnv_Home();
    std::u16string path;
    for (char c : home + "/view.png") {
        path += (char16_t)c;
    }
    ASSERT_EQ(CvlRender_ViewToPng(&view, BuildOnly, path.c_str()), 1);
    std::string png = TestEnv_ReadFile(home + "/view.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace

namespace {

TEST_F(FrameTest, CoarserPictureDetailShowsParentsAndPreUploadsTheFinerLevel) {
    int32_t box[4] = {0, 0, 128, 128};
    int32_t leaf = PaintTile(background, 0, 0, box);
    views.push_back(MakeView(1, 128, 128, 600, 600, 0));
    sv.picture_detail[1] = 1;
    Build();
    // The depth-14 parent stands in for its one child, as a quarter.
    std::vector<sv_quad_t> quads = Quads();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].quarter, 0);  // the child of (0, 0) is quadrant 0
    EXPECT_EQ(std::vector<int32_t>({quads[0].x0, quads[0].y0, quads[0].x1, quads[0].y1}),
              std::vector<int32_t>({0, 0, 128, 128}));
    EXPECT_EQ(std::vector<int32_t>({quads[0].u0, quads[0].v0, quads[0].u1, quads[0].v1}),
              std::vector<int32_t>({0, 0, 64, 64}));
    const sv_atlas_tile_t *parent = SV_AtlasLookup(ATLAS_COMPOSITE, sv.toc[leaf].key & ((1 << 28) - 1), 14);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(quads[0].tile, parent->id);
    // The finer tile went up ahead of time without a quad of its own.
    const sv_atlas_tile_t *fine = SV_AtlasLookup(ATLAS_COMPOSITE, sv.toc[leaf].key, 15);
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->dirty, 0);
    EXPECT_EQ(cpu_atlas.locks, 2);
}

TEST_F(FrameTest, TooManyPixelsLowerThePictureDetail) {
    int32_t box[4] = {0, 0, 128, 128};
    // Thirteen whole tiles are more than 200000 pixels.
    for (int32_t i = 0; i < 13; i++) {
        PaintTile(background, i * 128, 0, box);
    }
    views.push_back(MakeView(1, 832, 64, 1700, 200, 0));
    sv.picture_detail[0] = 0;
    Build();
    EXPECT_EQ(sv.picture_detail[1], 1);
    EXPECT_EQ(sv.picture_detail[2], 5);
    // This frame already shows the coarser level: quarters of depth-14 tiles.
    for (const sv_quad_t &q : Quads()) {
        EXPECT_EQ(q.x1 - q.x0, 128);
        EXPECT_EQ(q.u1 - q.u0, 64);
    }
}

// A move that brings a row of tiles into a wide view uploads them at the
// view's level; a whole view of tiles not yet up still shows the coarser
// level for a few frames, as does a narrow view's strip beyond 200000 pixels.
TEST_F(FrameTest, TheDetailDropsForAWholeViewOfNewTilesNotForAStripAlongItsEdge) {
    const struct {
        const char *what;
        int32_t width, height, columns, rows;
        int drops;
    } cases[] = {
        {"a row along a wide view", 1920, 1080, 16, 1, 0},
        {"a wide view's whole area", 1920, 1080, 16, 9, 1},
        {"a row along a narrow view", 1700, 100, 13, 1, 1},
    };
    int32_t box[4] = {0, 0, 128, 128};
    int32_t painted_columns = 0, painted_rows = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case paints what the ones before did not: all its tiles are new.
        for (int32_t row = 0; row < c.rows; row++) {
            for (int32_t column = 0; column < c.columns; column++) {
                if (row >= painted_rows || column >= painted_columns) {
                    PaintTile(background, column * 128, row * 128, box);
                }
            }
        }
        painted_columns = std::max(painted_columns, c.columns);
        painted_rows = std::max(painted_rows, c.rows);
        SV_AtlasFlush();
        views.clear();
        views.push_back(MakeView(1, (float)(c.columns * 64), (float)(c.rows * 64), c.width, c.height, 0));
        sv.picture_detail[0] = sv.picture_detail[1] = sv.picture_detail[2] = 0;
        Build();
        EXPECT_EQ(sv.picture_detail[1], c.drops);
        for (const sv_quad_t &q : Quads()) {
            EXPECT_EQ(q.u1 - q.u0, c.drops ? 64 : 128) << "the level the frame shows";
        }
    }
}

}  // namespace

namespace {

TEST_F(FrameTest, AViewOffTheCanvasIsReported) {
    views.push_back(MakeView(1, 1e8f, 0, 100, 100, 0, SV_VIEW_VISIBLE));
    sv_api_t api = Api(views);
    ReportCatcher catcher;
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, 0);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "SV_BuildUnionTrees: Got NULL root (comp: 0, origin: 100000000.0 0.0)\n");
}

}  // namespace
