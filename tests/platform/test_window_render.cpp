// The main window with the real renderer: a lost device and a resize, and
// the next frame is drawn at the new size.
#include <gtest/gtest.h>

#include <vector>

#include "corvella/render/r_public.h"
#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "corvella/frame/win_window.h"

namespace {

// Draws single-colour frames through the renderer in an open window and reads the back buffer to
// see what was drawn. Frame records a rectangle at the renderer's current window size, so after a
// resize it covers the new area.
class RenderedWindow : public PlatformWindow {
  protected:
    int Frame(const r_color_t &colour) {
        R_BeginFrame();
        R_DrawRect(0, 0, r_window_width, r_window_height, &colour, 1);
        R_EndFrame();
        return R_SubmitFrame(&memory, 0, &stats, &reason);
    }
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
};

TEST_F(RenderedWindow, AfterADeviceLossAndAResizeTheNextFrameHasTheNewSize) {
    OpenWindow(100, 100, 900, 650);
    ASSERT_EQ(win_window.renderer_started, 1);
    const r_color_t red = {1, 0, 0}, green = {0, 1, 0};
    ASSERT_EQ(Frame(red), 1);
    uint8_t pixel[4] = {};
    // The last pixel of a 900x650 frame shows that the rectangle reached the far corner.
    ASSERT_TRUE(RB_ReadBackBuffer(899, 649, 1, 1, pixel));
    EXPECT_EQ(pixel[0], 255);

    int32_t resets = rb_reset_count;
    RB_LoseDevice(1);
    Sys_SetWindowSize(1000, 700);
    ASSERT_TRUE(PumpUntil([] { return r_window_width == 1000 && r_window_height == 700; }));
    int drawn = 0;
    // A submit may draw nothing while the device recovers, so a few tries are allowed.
    for (int i = 0; i < 5 && !drawn; i++) {
        drawn = Frame(green);
    }
    ASSERT_EQ(drawn, 1);
    // Loss and resize together must cost one reset, not two.
    EXPECT_EQ(rb_reset_count, resets + 1);
    std::vector<uint8_t> pixels((size_t)1000 * 700 * 4);
    ASSERT_TRUE(RB_ReadBackBuffer(0, 0, 1000, 700, pixels.data()));
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        wrong += !(pixels[i] == 0 && pixels[i + 1] == 255 && pixels[i + 2] == 0);
    }
    EXPECT_EQ(wrong, 0u) << "every pixel of the new size is drawn";
}

}  // namespace
