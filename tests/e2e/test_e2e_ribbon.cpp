// The ribbon as a person uses it: a tool key swaps the tool's label under
// the menu bar, and dragging the paint label's opacity gauge shows the
// try-out balloon under it with the new percentage, which fades out when
// the button is released.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// The gauge fill's light blue.
bool IsGaugeFill(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    int r = (uint8_t)s.rgba[i], g = (uint8_t)s.rgba[i + 1], b = (uint8_t)s.rgba[i + 2];
    return abs(r - 95) <= 12 && abs(g - 176) <= 12 && b >= 240;
}

struct gauge_box_t {
    bool found = false;
    int left = 0, right = 0, y = 0;
    int CenterX() const { return (left + right) / 2; }
};

// The opacity gauge of the paint label at 100 %: the rightmost run of fill
// pixels in the top part of the screen (the size gauge beside it is nearly
// empty).
gauge_box_t FindOpacityGauge(const screen_t &s) {
    gauge_box_t box;
    if (s.rgba.empty()) {
        return box;
    }
    for (int y = 0; y < 200; y++) {
        for (int x = SCREEN_W - 1; x >= 0; x--) {
            if (IsGaugeFill(s, x, y) && (!box.found || x > box.right)) {
                int left = x;
                while (left > 0 && IsGaugeFill(s, left - 1, y)) {
                    left--;
                }
                if (x - left >= 20) {
                    box = {true, left, x, y};
                }
                break;
            }
        }
    }
    return box;
}

TEST_F(EndToEnd, ToolKeysSwapTheRibbonLabelAndTheOpacityGaugeShowsItsTryOutBalloon) {
    std::string document = home + "/ribbon.cvl";
    program_t program;
    ASSERT_TRUE(StartOnDocument(program, document));
    window_box_t box = Geometry(program.window);
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)});

    gauge_box_t gauge;
    screen_t paint_label;
    ASSERT_TRUE(WaitFor([&] { return (gauge = FindOpacityGauge(paint_label = Screenshot())).found; }))
        << "no full opacity gauge in the ribbon";
    const int band_top = gauge.y - 30, band_bottom = gauge.y + 30, band_right = gauge.right + 40;
    const int band_pixels = band_right * (band_bottom - band_top);

    // The eraser's key: its label replaces the paint label (no colour
    // swatch, a clear button); the paint key brings the paint label back.
    Xdotool({"key", "e"});
    EXPECT_TRUE(WaitFor([&] {
        return Differing(Screenshot(), paint_label, 0, band_top, band_right, band_bottom) > band_pixels / 50;
    })) << "the ribbon did not change for the eraser";
    Xdotool({"key", "b"});
    int left_over = 0;
    EXPECT_TRUE(WaitFor([&] {
        return (left_over = Differing(Screenshot(), paint_label, 0, band_top, band_right, band_bottom)) == 0;
    })) << left_over << " pixels still differ from the paint label";

    // Press on the gauge and drag it left: opacity goes down, and a balloon
    // with the try-out pad and the percentage hangs under the gauge.
    const int below_top = band_bottom + 10, below_bottom = band_bottom + 70;
    const int below_left = gauge.CenterX() - 60, below_right = gauge.CenterX() + 60;
    screen_t before = Screenshot();
    Xdotool({"mousemove", std::to_string(gauge.CenterX()), std::to_string(gauge.y)});
    Pause(150);
    Xdotool({"mousedown", "1"});
    for (int dx = 0; dx >= -40; dx -= 5) {
        Xdotool({"mousemove", std::to_string(gauge.CenterX() + dx), std::to_string(gauge.y)});
        Pause(30);
    }
    const int area = (below_right - below_left) * (below_bottom - below_top);
    screen_t during;
    EXPECT_TRUE(WaitFor([&] {
        during = Screenshot();
        return Differing(during, before, below_left, below_top, below_right, below_bottom) > area / 2;
    })) << "no balloon under the gauge";
    // The gauge shows less, and its caption reads another percentage.
    EXPECT_LT(FindOpacityGauge(during).right, gauge.right);
    EXPECT_GT(Differing(during, before, gauge.left - 10, gauge.y + 8, gauge.right + 10, band_bottom), 10);
    Xdotool({"mouseup", "1"});
    EXPECT_TRUE(WaitFor([&] {
        return Differing(Screenshot(), before, below_left, below_top, below_right, below_bottom) == 0;
    })) << "the balloon did not fade out";

    // The brush paints at the opacity the drag left.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300, y = box.y + box.height - 150;
    Stroke(x0, x1, y);
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y) > (x1 - x0) / 2; }));

    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
