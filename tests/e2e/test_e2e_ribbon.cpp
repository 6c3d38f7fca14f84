// The ribbon as a person uses it: a tool key swaps the tool's label under
// the menu bar, and dragging the paint label's opacity gauge shows the
// try-out balloon under it with the new percentage, which fades out when
// the button is released.
#include "tests/e2e/e2e_find.h"

namespace {

TEST_F(EndToEnd, ToolKeysSwapTheRibbonLabelAndTheOpacityGaugeShowsItsTryOutBalloon) {
    std::string document = home + "/ribbon.cvl";
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, document));
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    // The brush's picture in the ribbon waits for its tips, which a first
    // stroke also waits for: once it shows, the label is final.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300;
    const int y_first = box.y + box.height - 220, y = box.y + box.height - 150;
    E2E_Stroke(x0, x1, y_first);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y_first) > 0; }));

    e2e_rect_t gauge;
    e2e_screen_t paint_label;
    ASSERT_TRUE(E2E_WaitFor([&] { return (gauge = E2E_FindFullOpacityGauge(paint_label = E2E_Still())).Found(); }))
        << "no full opacity gauge in the ribbon";
    const int gauge_x = (gauge.x0 + gauge.x1) / 2, gauge_y = gauge.y0;
    const int band_top = gauge_y - 30, band_bottom = gauge_y + 30, band_right = gauge.x1 + 40;
    const int band_pixels = band_right * (band_bottom - band_top);

    // The eraser's key: its label replaces the paint label (no colour
    // swatch, a clear button); the paint key brings the paint label back.
    E2E_Key("e");
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Screenshot(), paint_label, 0, band_top, band_right, band_bottom) > band_pixels / 50;
    })) << "the ribbon did not change for the eraser";
    E2E_Key("b");
    int left_over = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        return (left_over = E2E_Differing(E2E_Screenshot(), paint_label, 0, band_top, band_right, band_bottom)) == 0;
    })) << left_over << " pixels still differ from the paint label";

    // Press on the gauge and drag it left: opacity goes down, and a balloon
    // with the try-out pad and the percentage hangs under the gauge.
    const int below_top = band_bottom + 10, below_bottom = band_bottom + 70;
    const int below_left = gauge_x - 60, below_right = gauge_x + 60;
    e2e_screen_t before = E2E_Still();
    E2E_Move(gauge_x, gauge_y);
    E2E_ButtonDown(1);
    for (int dx = 0; dx >= -40; dx -= 5) {
        E2E_Move(gauge_x + dx, gauge_y);
    }
    const int area = (below_right - below_left) * (below_bottom - below_top);
    e2e_screen_t during;
    EXPECT_TRUE(E2E_WaitFor([&] {
        during = E2E_Screenshot();
        return E2E_Differing(during, before, below_left, below_top, below_right, below_bottom) > area / 2;
    })) << "no balloon under the gauge";
    // The gauge shows less, and its caption reads another percentage.
    EXPECT_LT(E2E_FindFullOpacityGauge(during).x1, gauge.x1);
    EXPECT_GT(E2E_Differing(during, before, gauge.x0 - 10, gauge_y + 8, gauge.x1 + 10, band_bottom), 10);
    E2E_ButtonUp(1);
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Screenshot(), before, below_left, below_top, below_right, below_bottom) == 0;
    })) << "the balloon did not fade out";

    // The brush paints at the opacity the drag left.
    E2E_Stroke(x0, x1, y);
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > (x1 - x0) / 2; }));

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
