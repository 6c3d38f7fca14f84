// The line panel as a person uses it: F3 opens it, a click on "Ruler"
// chooses the ruler, whose guide then shows across the middle of the
// canvas, and a wavering stroke along it comes out as one straight line on
// a line the guide shows.
// The ellipse mode's key shows its guide; a stroke begun inside its circle
// paints along the ellipse, and a press beside the guide turns it.
#include "tests/e2e/e2e_find.h"

namespace {

// The mean row of the pixels of column x that differ, or -1 when none do.
double ChangedCentre(const e2e_screen_t &a, const e2e_screen_t &b, int x, int y0, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y <= y1; y++) {
        if (E2E_Differing(a, b, x, y, x + 1, y + 1) > 0) {
            sum += y;
            n++;
        }
    }
    return n ? sum / n : -1;
}

void Park(const e2e_window_box_t &box) { E2E_Move(box.x + box.width - 5, box.y + 5); }

TEST_F(EndToEnd, ChoosingRulerShowsItsGuideAndAStrokeAlongItIsStraight) {
    std::string document = home + "/ruler.cvl";
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, document));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 0);
    Park(box);
    e2e_screen_t plain = E2E_Still();
    ASSERT_FALSE(plain.Empty());

    // F3 opens the line panel with "Normal", its first row, marked.
    E2E_Key("F3");
    e2e_rect_t normal;
    ASSERT_TRUE(E2E_WaitFor([&] { return (normal = E2E_FindSelectedRow(E2E_Still())).Found(); }));
    // Rows are 34 interface pixels high and separators 10: Normal, Smooth,
    // a separator, Line, then Ruler.
    int row = normal.y1 - normal.y0 + 1;
    int ruler_y = normal.y0 + (row * (34 + 34 + 10 + 34 + 17)) / 34;
    int ruler_x = normal.x0 + (normal.x1 - normal.x0) / 3;
    E2E_Click(ruler_x, ruler_y);
    // The mark moves down to the Ruler row, and the panel, hung under its
    // ribbon label, closes by itself once a mode is chosen (an escape hint
    // for the ruler shows above where it was). The mark may be gone before
    // a screenshot catches it.
    e2e_rect_t marked;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        e2e_rect_t now = E2E_FindSelectedRow(s);
        if (now.Found() && now.y0 > normal.y1) {
            marked = now;
        }
        // Right of the pointer's brush outline, where the Ruler row was.
        return E2E_Differing(plain, s, ruler_x + 40, ruler_y - row / 4, normal.x1 + 1, ruler_y + row / 4) == 0;
    })) << "the line panel stayed open";
    if (marked.Found()) {
        EXPECT_NEAR((marked.y0 + marked.y1) / 2, ruler_y, row / 2);
    }
    Park(box);

    // The guide: a long horizontal line across the canvas that was not
    // there, the ruler's handle line, with the ruler's ends marked above it.
    // Read once the panel has gone and nothing moves any more.
    e2e_screen_t guided = E2E_Still();
    int chrome = normal.y0 - row;  // above the panel's rows: ribbon and menus
    ASSERT_FALSE(guided.Empty());
    int guide_y = -1, guide_count = 0;
    e2e_rect_t guide;
    std::vector<int> long_rows;  // every row the guide crosses from end to end
    for (int y = chrome > 0 ? chrome : 0; y < E2E_SCREEN_H; y++) {
        int n = E2E_Differing(plain, guided, 0, y, E2E_SCREEN_W, y + 1);
        if (n > guide_count) {
            guide_count = n, guide_y = y, guide = E2E_ChangedBox(plain, guided, 0, y, E2E_SCREEN_W, y + 1);
        }
        if (n > 200) {
            long_rows.push_back(y);
        }
    }
    ASSERT_GT(guide_count, 200) << "no guide on the canvas";
    EXPECT_GT(guide.x1 - guide.x0, 200) << guide.x0 << ".." << guide.x1;

    // A hand that wavers 15 pixels up and down just above the guide's long
    // line, away from the handles at its ends.
    int x0 = guide.x0 + 60, x1 = guide.x1 - 60;
    int hand_y = guide_y - 30;
    std::vector<std::pair<int, int>> wavering = {{x0, hand_y + 15}};
    int k = 0;
    for (int x = x0; x <= x1; x += 10, k++) {
        wavering.push_back({x, hand_y + (k % 2 ? -15 : 15)});
    }
    E2E_Drag(wavering);
    Park(box);
    int top = chrome > 0 ? chrome : 0;
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_ChangedBox(guided, E2E_Screenshot(), 0, top, E2E_SCREEN_W, E2E_SCREEN_H).Found(); }))
        << "no stroke on the screen";
    e2e_screen_t stroked = E2E_Still();

    // Every column of the stroke's middle has its paint centred on one row.
    double lowest = 1e9, highest = -1e9;
    int columns = 0;
    for (int x = x0 + 30; x <= x1 - 30; x += 5) {
        double c = ChangedCentre(guided, stroked, x, guide_y - 120, guide_y + 120);
        if (c >= 0) {
            columns++;
            lowest = c < lowest ? c : lowest;
            highest = c > highest ? c : highest;
        }
    }
    int sampled = (x1 - 30 - (x0 + 30)) / 5 + 1;
    EXPECT_GT(columns, sampled * 3 / 4) << "the stroke left gaps";
    EXPECT_LT(highest - lowest, 4.0) << "rows " << lowest << ".." << highest;
    // Paint lies along the whole middle of the line's own row.
    int centre = (int)((lowest + highest) / 2 + 0.5);
    EXPECT_GT(E2E_PaintedOnRow(stroked, x0 + 30, x1 - 30, centre), (x1 - x0 - 60) * 3 / 4);
    // And that row is one of the guide's long lines: the stroke lies where
    // the painter sees the ruler.
    bool on_guide = false;
    std::string rows;
    for (int y : long_rows) {
        on_guide = on_guide || (y >= centre - 2 && y <= centre + 2);
        rows += " " + std::to_string(y);
    }
    EXPECT_TRUE(on_guide) << "stroke on row " << centre << ", the guide's long lines on rows" << rows;

    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
}


// The brush's default blue, against the white paper and the grey guide.
bool Blue(e2e_rgb_t c) { return c.b > c.r + 60 && c.b > c.g + 30; }

TEST_F(EndToEnd, AStrokeInsideTheEllipseGuidePaintsOnItAndAPressBesideItTurnsIt) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 0);
    Park(box);
    e2e_screen_t plain = E2E_Still();
    ASSERT_FALSE(plain.Empty());
    ASSERT_EQ(program.Title().find('*'), std::string::npos) << program.Title();

    // The guide: a square with the circle in it about the canvas's middle,
    // found in the window's middle half (the mode's escape hint shows at
    // the canvas's left).
    E2E_Key("ctrl+5");
    int left = box.x + box.width / 4, right = box.x + box.width * 3 / 4;
    e2e_screen_t guided;
    e2e_rect_t frame;
    ASSERT_TRUE(E2E_WaitFor([&] {
        guided = E2E_Still();
        frame = E2E_ChangedBox(plain, guided, left, box.y, right, box.y + box.height);
        return frame.Found() && frame.x1 - frame.x0 > 100;
    })) << "no ellipse guide";
    int cx = (frame.x0 + frame.x1) / 2, cy = (frame.y0 + frame.y1) / 2;
    // The circle touches the square's sides; the corner handles stick out
    // of the square by a few pixels.
    int r = (frame.x1 - frame.x0) / 2 - 8;
    ASSERT_GT(r, 60);

    // Begun halfway between the centre and the circle's left, moving down:
    // the paint runs down the circle's left, not where the pen went.
    std::vector<std::pair<int, int>> inside;
    for (int k = 0; k <= 10; k++) {
        inside.push_back({cx - r / 2, cy + 8 * k});
    }
    E2E_Drag(inside);
    Park(box);
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().find('*') != std::string::npos; })) << program.Title();
    e2e_screen_t first;
    ASSERT_TRUE(E2E_WaitFor([&] {
        first = E2E_Still();
        return E2E_Count(first, cx - r - 8, cy + 10, cx - r + 20, cy + 40, Blue) > 20;
    })) << "no paint on the circle's left";
    EXPECT_EQ(E2E_Count(first, cx - r / 2 - 10, cy, cx - r / 2 + 10, cy + 80, Blue), 0) << "paint where the pen went";

    // Begun beside the guide, well outside its square on the right, moving
    // up: the guide turns after the pen and nothing is painted.
    std::vector<std::pair<int, int>> beside;
    for (int k = 0; k <= 10; k++) {
        beside.push_back({frame.x1 + 60, cy - 8 * k});
    }
    E2E_Drag(beside);
    Park(box);
    e2e_screen_t second;
    ASSERT_TRUE(E2E_WaitFor([&] {
        second = E2E_Still();
        return E2E_Differing(guided, second, frame.x0, frame.y0, frame.x0 + 20, frame.y0 + 20) > 0;
    })) << "a press beside the guide did not turn it";
    EXPECT_EQ(E2E_Count(second, frame.x1 + 40, cy - 80, frame.x1 + 80, cy, Blue), 0) << "paint where the pen went";
    EXPECT_EQ(E2E_Count(second, cx + r - 20, cy - 40, cx + r + 8, cy - 10, Blue), 0) << "paint on the circle's right";
    // The first stroke lies on the circle's left; the guide's right half
    // and the canvas beside it stay without paint.
    EXPECT_EQ(E2E_Count(first, cx + 10, frame.y0 - 20, frame.x1 + 100, frame.y1 + 20, Blue), 0);
    EXPECT_EQ(E2E_Count(second, cx + 10, frame.y0 - 20, frame.x1 + 100, frame.y1 + 20, Blue), 0)
        << "a press that turns the guide painted";

    // Closed without keeping the untitled painting.
    ASSERT_TRUE(E2E_CloseWithoutSaving(box));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
