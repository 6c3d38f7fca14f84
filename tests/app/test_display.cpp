// The engine's frame driven by the application core into the real
// renderer's tile atlases (a headless device on Mesa): the tiles the view
// shows are uploaded through the core's lock callback, which stamps each
// tile with the engine frame that wrote it, and hold the document's pixels.
#include <string.h>

#include "corvella/render/r_public.h"
#include "server/sv_file.h"
#include "tests/app/app_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"

namespace {

class DisplayTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        win_largest_monitor_width = 1920;
        win_largest_monitor_height = 1080;
        ASSERT_TRUE(R_Init(64, 64, nullptr)) << "no headless OpenGL device";
    }
    void TearDown() override {
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        R_Shutdown();
        AppTest::TearDown();
    }
};

TEST_F(DisplayTest, VisibleTilesReachTheAtlasesWithTheirUploadFrame) {
    OpenDocument("*", true);
    // An opaque blue block around the canvas origin, at the view's centre.
    snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
    layer_t *top = s->layersById[s->layerOrder[0]];
    const int32_t w = 200, h = 100;
    im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
    for (int32_t i = 0; i < w * h; i++) {
        pixels[i] = {0, 0, 16384, 16384};
    }
    SV_PastePixels(top, -100, -50, w, h, pixels);
    int32_t locks = rb_lock_count;
    int32_t frames = 0;
    for (; frames < 2000 && (SV_GetStatus(nullptr) == SV_STATUS_CALCULATING || com.frame.list_count == 0 ||
                             com.frame.lists[0].count == 0 || com.tile_locks == 0);
         frames++) {
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    }
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    }
    ASSERT_EQ(com.frame.list_count, 1);
    EXPECT_EQ(com.frame.lists[0].view_id, view->id);
    ASSERT_GT(com.frame.lists[0].count, 0);
    EXPECT_GT(rb_lock_count, locks);
    EXPECT_GT(com.tile_locks, 0);
    // Every tile of the view's quads was written through the callback, in
    // a frame the engine has run.
    const sv_quad_list_t &list = com.frame.lists[0];
    int blue_seen = 0;
    for (int32_t i = list.first; i < list.first + list.count; i++) {
        const sv_quad_t &q = com.frame.quads[i];
        ASSERT_LT(q.tile, com.upload_frame_count);
        EXPECT_GT(com.upload_frames[q.tile], 0);
        EXPECT_LE(com.upload_frames[q.tile], SV_GetFrameCounter());
        // The centre of a quad inside the block shows the block's blue.
        int32_t cx = (q.x0 + q.x1) / 2, cy = (q.y0 + q.y1) / 2;
        if (cx > -90 && cx < 90 && cy > -40 && cy < 40) {
            int32_t pitch = 0;
            void *locked = nullptr;
            int32_t u = (q.u0 + q.u1) / 2, v = (q.v0 + q.v1) / 2;
            ASSERT_EQ(RB_LockImage(-q.tile, 0, 0, 128, 128, &pitch, &locked), 1);
            const uint8_t *bgra = (const uint8_t *)locked + v * pitch + u * 4;
            EXPECT_EQ(bgra[0], 255);
            EXPECT_EQ(bgra[1], 0);
            EXPECT_EQ(bgra[2], 0);
            EXPECT_EQ(bgra[3], 255);
            RB_UnlockImage(-q.tile);
            blue_seen++;
        }
    }
    EXPECT_GT(blue_seen, 0);
}

}  // namespace
