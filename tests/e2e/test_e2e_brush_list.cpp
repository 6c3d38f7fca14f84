// The brush list as a person uses it: F4 opens it under the ribbon with the
// paint slot's brush highlighted; clicking another brush's row makes it the
// paint brush, so the ribbon's brush picture changes and the same stroke
// paints another mark. Positions are found on the screenshot.
#include "tests/e2e/e2e_lib.h"

namespace {

// The highlighted row's blue (#353B83 to #4850B0 from top to bottom).
bool IsHighlight(const e2e_screen_t &s, int x, int y) {
    e2e_rgb_t c = s.At(x, y);
    return c.r >= 0x30 && c.r <= 0x4C && c.g >= 0x36 && c.g <= 0x54 && c.b >= 0x7E && c.b <= 0xB4;
}

struct band_t {
    bool found = false;
    int left = 0, right = 0, top = 0, bottom = 0;
    int Height() const { return bottom - top + 1; }
};

// The highlighted row: the tallest block of highlight blue at least 100
// pixels wide.
band_t FindHighlight(const e2e_screen_t &s) {
    band_t band;
    if (s.rgba.empty()) {
        return band;
    }
    for (int y = 0; y < E2E_SCREEN_H; y++) {
        int run_left = -1;
        for (int x = 0; x < E2E_SCREEN_W; x++) {
            bool on = IsHighlight(s, x, y);
            if (on && run_left < 0) {
                run_left = x;
            }
            if ((!on || x == E2E_SCREEN_W - 1) && run_left >= 0) {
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

profile_t Profile(const e2e_screen_t &s, int x0, int x1, int y) {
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

TEST_F(EndToEnd, ChoosingAnotherBrushInTheListChangesTheRibbonAndTheStroke) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/brushes.cvl"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 500);
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);

    // A stroke with the brush of the start.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300;
    const int y_first = box.y + box.height - 260, y_second = box.y + box.height - 130;
    E2E_Stroke(x0, x1, y_first);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y_first) > (x1 - x0) / 2; }));
    const int ribbon_bottom = box.y + 110;
    e2e_screen_t before = E2E_Still();

    // F4 opens the list with the paint brush's row lit.
    E2E_Key("F4");
    band_t lit;
    e2e_screen_t list;
    ASSERT_TRUE(E2E_WaitFor([&] { return (lit = FindHighlight(list = E2E_Still())).found && lit.Height() >= 20; }))
        << "no highlighted row";
    E2E_Keep(list, "list");
    const int row_h = lit.Height();

    // Resting on the second row brings up the try-out bubble beside the
    // panel, with that brush's pad.
    const int pencil_y = lit.top + row_h + row_h / 2;
    E2E_Move((lit.left + lit.right) / 2, pencil_y);
    const int bubble_x0 = lit.right + 20, bubble_x1 = lit.right + 200;
    const int bubble_area = (bubble_x1 - bubble_x0) * 40;
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Screenshot(), list, bubble_x0, pencil_y - 20, bubble_x1, pencil_y + 20) > bubble_area / 3;
    })) << "no try-out bubble beside the row";
    E2E_Keep(E2E_Screenshot(), "bubble");

    // The list starts with the brush of the start; the eighth row is the
    // air brush. Choosing it closes the list, hung under the ribbon.
    const int click_x = (lit.left + lit.right) / 2, click_y = lit.top + 7 * row_h + row_h / 2;
    ASSERT_LT(click_y, box.y + box.height);
    E2E_Click(click_x, click_y);
    EXPECT_TRUE(E2E_WaitFor([&] { return !FindHighlight(E2E_Screenshot()).found; })) << "the list did not close";
    // The new brush's picture may come some frames after the list closed,
    // once its tips are made.
    e2e_screen_t after;
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(before, after = E2E_Screenshot(), box.x, box.y + 80, lit.right, ribbon_bottom) > 40;
    })) << "the ribbon's brush picture did not change";
    E2E_Keep(after, "chosen");

    // The same stroke with the new brush paints another mark.
    E2E_Stroke(x0, x1, y_second);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y_second) > 0; }));
    e2e_screen_t painted = E2E_Still();
    E2E_Keep(painted, "painted");
    profile_t first = Profile(painted, x0 + 100, x1 - 100, y_first);
    profile_t second = Profile(painted, x0 + 100, x1 - 100, y_second);
    const int columns = (x1 - 100 - (x0 + 100)) / 8;
    EXPECT_TRUE(abs(first.covered - second.covered) > columns * 2 || abs(first.partial - second.partial) > columns * 2)
        << "covered " << first.covered << " / " << second.covered << ", soft edge " << first.partial << " / "
        << second.partial << " over " << columns << " columns";

    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
