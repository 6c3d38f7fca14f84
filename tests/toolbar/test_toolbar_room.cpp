// The tool bar at 200 % in the window of a 1024 x 576 screen, its column too
// short for the buttons: under an adjustment's tool the buttons slide out
// and a picture takes the column under the upper scroll arrow, whole, not
// cut by the arrow's strip. Read back from the device.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_bubble.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_toolbar.h"
#include "tests/panels/panel_fixture.h"

namespace {

const int32_t kScreenWidth = 1200, kScreenHeight = 800;
// The tool bar's column in a window 536 pixels high.
const int32_t kColumnHeight = 536;

class ToolBarRoom : public RoomTest {
  protected:
    void SetUp() override {
        RoomTest::SetUp();
        bar_widget = UI_CreateToolBar(window, 0);
        PlaceWidget(bar_widget, 0, 0, UI_Scale(51), kColumnHeight);
        bar = UI_GetToolBar(bar_widget);
        ASSERT_NE(bar, nullptr);
        Think(16);
    }
    void TearDown() override {
        wg.last_pointer = wg_pointer_t{};
        RoomTest::TearDown();
        UI_ForgetBubbles();
    }
    widget_t *bar_widget = nullptr;
    tool_bar_t *bar = nullptr;
};

TEST_F(ToolBarRoom, ThePictureThatSlidesInStandsUnderTheUpperArrow) {
    ASSERT_TRUE(bar->scrolls) << "the column is too short for the buttons";
    // An adjustment's own tool, which the buttons make way for.
    const int32_t saved_tool = com.selected_tool;
    com.selected_tool = TOOL_ADJUST_VALUE;
    Think(100, 6);
    com.selected_tool = saved_tool;
    ASSERT_EQ(bar->slide, 1.0f);
    ASSERT_TRUE(bar->null_picture->widget->visible);
    ASSERT_NE(bar->null_picture->image, nullptr);
    WG_UpdateLayout(window);
    const wg_rect_t arrow = *WG_GetFrameRect(bar->scroll_arrow[0]->widget);
    const wg_rect_t picture = *WG_GetFrameRect(bar->swap);
    EXPECT_GE(picture.y0, arrow.y1) << "the picture stands behind the arrow";

    std::vector<screen_pixel_t> with = PaintStill();
    bar->null_picture->widget->visible = 0;
    std::vector<screen_pixel_t> without = PaintStill();
    int32_t in_strip = 0, below = 0;
    for (int32_t y = arrow.y0; y < picture.y1; y++) {
        for (int32_t x = arrow.x0; x < arrow.x1; x++) {
            size_t i = (size_t)y * kScreenWidth + x;
            int differs = memcmp(&with[i], &without[i], 3) != 0;
            (y < arrow.y1 ? in_strip : below) += differs;
        }
    }
    EXPECT_GT(below, 100) << "the picture shows";
    EXPECT_EQ(in_strip, 0) << "the picture reaches into the arrow's strip";
}

}  // namespace
