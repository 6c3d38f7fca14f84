// Frame building into the renderer's own tile atlases: the engine is handed
// RB_LockImage and RB_UnlockImage themselves, as the application core hands
// them, and what it uploads is read back from the device.
#include <gtest/gtest.h>
#include <string.h>

#include "corvella/render/r_public.h"
#include "tests/server/display_fixture.h"

namespace {

class RendererAtlasTest : public DisplayTest {
  public:
    frame_t frame{};
    std::vector<sv_view_t> views;

};

TEST_F(RendererAtlasTest, BuiltTilesLandInTheTileAtlases) {
    layer_t *top = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    // Each box is min x, min y, max x, max y within its tile: the first fills part of a tile, the
    // second all of it.
    const int32_t boxes[2][4] = {{10, 20, 100, 64}, {0, 0, 128, 128}};
    for (int i = 0; i < 2; i++) {
        int32_t leaf = AddPath(top->root, 128 * i, 0);
        LoadPathAbove(top, leaf);
        // Both colour values stay within 0 to 16384, the alpha set below, and vary by column and
        // row so that a shifted or swapped upload shows.
        LoadNode(leaf, boxes[i], [&](int32_t px, int32_t py, int16_t *p) {
            p[0] = (int16_t)((px * 97) % 16385);
            p[1] = (int16_t)((py * 31) % 16385);
            p[2] = 8192;
            p[3] = 16384;
        });
    }
    // Centred on the origin at zoom 0, the view reaches 300 pixels each way and so takes in both
    // tiles, which span x 0 to 256.
    views.push_back(MakeView(7, 0, 0, 600, 600, 0));
    sv_api_t api = Api(views);
    api.lock = RB_LockImage;
    api.unlock = RB_UnlockImage;
    // The counter runs on across frames, so only its growth is checked.
    int32_t locks = rb_lock_count;
    SV_BuildUnionTrees(sv_current_snapshot, &api, 0, 0, SV_UNION_NO_LIMIT);
    SV_BuildFrame(&frame, &api);
    ASSERT_EQ(frame.list_count, 1);
    const sv_quad_list_t &list = frame.lists[0];
    ASSERT_EQ(list.count, 2);
    EXPECT_GE(rb_lock_count, locks + 2);
    for (int32_t i = list.first; i < list.first + list.count; i++) {
        const sv_quad_t &q = frame.quads[i];
        sv_surface_t out;
        int32_t r[4] = {0, 0, 128, 128};
        // The whole tile is composited, so the quad's u and v index it directly.
        sv_surface_t *composite = SV_CompositeTile(&out, sv_current_snapshot, 0, SV_KeyFromPoint(q.x0, q.y0), 15, r,
                                                   r + 2, 0);
        ASSERT_NE(composite, nullptr);
        int32_t pitch = 0;
        void *locked = nullptr;
        // The atlas tile is named by its negated id.
        ASSERT_EQ(RB_LockImage(-q.tile, 0, 0, 128, 128, &pitch, &locked), 1);
        const uint8_t *tile = (const uint8_t *)locked;
        // Only texels inside the quad are compared, every fifth one each way.
        for (int32_t y = q.v0; y < q.v1; y += 5) {
            for (int32_t x = q.u0; x < q.u1; x += 5) {
                uint8_t bgra[4];
                // The composite's pitch counts channel values, the locked image's counts bytes.
                SV_ConvertRowBGRA(bgra, composite->pixels + y * composite->pitch + 4 * x, 1);
                ASSERT_EQ(memcmp(tile + y * pitch + x * 4, bgra, 4), 0) << x << " " << y;
            }
        }
        RB_UnlockImage(-q.tile);
    }
    memset(&frame, 0, sizeof(frame));
}

}  // namespace
