// The brush list as a person uses it: F4 opens it under the ribbon with the
// paint slot's brush highlighted; clicking another brush's row makes it the
// paint brush, so the ribbon's brush picture changes and the same stroke
// paints another mark. Positions are found on the screenshot.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// The highlighted row's blue (#353B83 to #4850B0 from top to bottom).
bool IsHighlight(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    int r = (uint8_t)s.rgba[i], g = (uint8_t)s.rgba[i + 1], b = (uint8_t)s.rgba[i + 2];
    return r >= 0x30 && r <= 0x4C && g >= 0x36 && g <= 0x54 && b >= 0x7E && b <= 0xB4;
}

struct band_t {
    bool found = false;
    int left = 0, right = 0, top = 0, bottom = 0;
    int Height() const { return bottom - top + 1; }
};

// The highlighted row: the tallest block of highlight blue at least 100
// pixels wide.
band_t FindHighlight(const screen_t &s) {
    band_t band;
    if (s.rgba.empty()) {
        return band;
    }
    for (int y = 0; y < SCREEN_H; y++) {
        int run_left = -1;
        for (int x = 0; x < SCREEN_W; x++) {
            bool on = IsHighlight(s, x, y);
            if (on && run_left < 0) {
                run_left = x;
            }
            if ((!on || x == SCREEN_W - 1) && run_left >= 0) {
                int right = on ? x : x - 1;
                if (right - run_left >= 100) {
                    if (!band.found || y > band.bottom + 1) {
                        band = {true, run_left, right, y, y};
                    } else {
                        band.bottom = y;
                    }
                }
                run_left = -1;
            }
        }
    }
    return band;
}

// The vertical extent of a stroke across a column: pixels darker than the
// paper, and how many of them are only partly covered (the soft edge).
struct profile_t {
    int covered = 0;
    int partial = 0;
};

profile_t Profile(const screen_t &s, int x0, int x1, int y) {
    profile_t p;
    for (int x = x0; x < x1; x += 8) {
        for (int dy = -40; dy <= 40; dy++) {
            int luma = s.Luma(x, y + dy);
            p.covered += luma >= 0 && luma < 245;
            p.partial += luma >= 60 && luma < 200;
        }
    }
    return p;
}

// With CORVELLA_E2E_SHOTS naming a folder, the screenshots are kept there
// (raw RGBA, 1280 x 800) to be looked at.
void Keep(const screen_t &s, const std::string &name) {
    const char *folder = getenv("CORVELLA_E2E_SHOTS");
    if (folder != nullptr && !s.rgba.empty()) {
        TestEnv_WriteFile(std::string(folder) + "/" + name + ".rgba", s.rgba);
    }
}

TEST_F(EndToEnd, ChoosingAnotherBrushInTheListChangesTheRibbonAndTheStroke) {
    program_t program;
    ASSERT_TRUE(StartOnDocument(program, home + "/brushes.cvl"));
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.height, 500);
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)});

    // A stroke with the brush of the start.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300;
    const int y_first = box.y + box.height - 260, y_second = box.y + box.height - 130;
    Stroke(x0, x1, y_first);
    ASSERT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y_first) > (x1 - x0) / 2; }));
    Pause(500);
    const int ribbon_bottom = box.y + 110;
    screen_t before = Screenshot();

    // F4 opens the list with the paint brush's row lit.
    Xdotool({"key", "F4"});
    band_t lit;
    ASSERT_TRUE(WaitFor([&] { return (lit = FindHighlight(Screenshot())).found && lit.Height() >= 20; }))
        << "no highlighted row";
    Pause(600);  // the panel has settled
    screen_t list = Screenshot();
    Keep(list, "list");
    lit = FindHighlight(list);
    ASSERT_TRUE(lit.found);
    const int row_h = lit.Height();

    // Resting on the second row brings up the try-out bubble beside the
    // panel, with that brush's pad.
    const int pencil_y = lit.top + row_h + row_h / 2;
    Xdotool({"mousemove", std::to_string((lit.left + lit.right) / 2), std::to_string(pencil_y)});
    const int bubble_x0 = lit.right + 20, bubble_x1 = lit.right + 200;
    const int bubble_area = (bubble_x1 - bubble_x0) * 40;
    EXPECT_TRUE(WaitFor([&] {
        return Differing(Screenshot(), list, bubble_x0, pencil_y - 20, bubble_x1, pencil_y + 20) > bubble_area / 3;
    })) << "no try-out bubble beside the row";
    Keep(Screenshot(), "bubble");

    // The list starts with the brush of the start; the eighth row is the
    // air brush. Choosing it closes the list, hung under the ribbon.
    const int click_x = (lit.left + lit.right) / 2, click_y = lit.top + 7 * row_h + row_h / 2;
    ASSERT_LT(click_y, box.y + box.height);
    Xdotool({"mousemove", std::to_string(click_x), std::to_string(click_y)});
    Pause(200);
    Xdotool({"click", "1"});
    EXPECT_TRUE(WaitFor([&] { return !FindHighlight(Screenshot()).found; })) << "the list did not close";
    Pause(500);
    screen_t after = Screenshot();
    Keep(after, "chosen");
    EXPECT_GT(Differing(before, after, box.x, box.y + 80, lit.right, ribbon_bottom), 40)
        << "the ribbon's brush picture did not change";

    // The same stroke with the new brush paints another mark.
    Stroke(x0, x1, y_second);
    ASSERT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y_second) > 0; }));
    Pause(1000);
    screen_t painted = Screenshot();
    Keep(painted, "painted");
    profile_t first = Profile(painted, x0 + 100, x1 - 100, y_first);
    profile_t second = Profile(painted, x0 + 100, x1 - 100, y_second);
    const int columns = (x1 - 100 - (x0 + 100)) / 8;
    EXPECT_TRUE(abs(first.covered - second.covered) > columns * 2 || abs(first.partial - second.partial) > columns * 2)
        << "covered " << first.covered << " / " << second.covered << ", soft edge " << first.partial << " / "
        << second.partial << " over " << columns << " columns";

    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
