// A tile with smudge work pending holds the display at the levels coarser
// than it, so that half-smudged tiles never show.
#include <gtest/gtest.h>

#include <string.h>

#include "brush/br_stroke.h"
#include "brush/br_tile.h"
#include "server/sv_display.h"
#include "tests/server/engine_fixture.h"

namespace {

class SmudgeFloorTest : public EngineTest {
  public:
    void TearDown() override {
        SV_FreeUnionTrees();
        SV_CompositeShutdown();
        SV_FreeFrameQuads();
        EngineTest::TearDown();
    }
};

TEST_F(SmudgeFloorTest, PendingSmudgeRaisesTheFloorLevel) {
    static stroke_t stroke;
    static stroke_tile_t tile;
    int32_t leaf = AddPath(background->root, 0, 0);
    sv_link_t link;
    memset(&link, 0, sizeof(link));
    for (int32_t id = background->root; id != 0;) {
        if (sv.toc[id].depth >= 9 && sv.toc[id].loaded == nullptr) {
            SV_CreateNodeObject(id, &link);
        }
        int32_t depth = sv.toc[id].depth;
        id = depth < 15 ? sv.toc[id].children[(sv.toc[leaf].key >> (2 * depth)) & 3] : 0;
    }
    tile.stroke = &stroke;
    sv.toc[leaf].stroke_tile = &tile;
    sv.toc[leaf].work[0] = 1;
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.width = view.height = 300;
    view.flip[0] = view.flip[1] = 1.0f;
    sv_api_t api = {1, 0, &view, nullptr, nullptr};
    struct Case {
        float smudge;
        int32_t floor;
    } cases[] = {{0.0f, 0}, {0.00001f, 0}, {0.5f, 1}};  // below one Q14 step counts as none
    for (const Case &c : cases) {
        stroke.params.smudge = c.smudge;
        SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
        EXPECT_EQ(SV_GetFloorMip(), c.floor) << c.smudge;
    }
    // Without pending work the tile shows at its own level.
    sv.toc[leaf].work[0] = 0;
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    EXPECT_EQ(SV_GetFloorMip(), 0);
}

}  // namespace
