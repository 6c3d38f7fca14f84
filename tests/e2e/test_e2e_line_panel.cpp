// The line panel as a person uses it: F3 opens it, a click on "Ruler"
// chooses the ruler, whose guide then shows across the middle of the
// canvas, and a wavering stroke along it comes out as one straight line.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

struct box_t {
    bool found = false;
    int left = SCREEN_W, right = -1, top = SCREEN_H, bottom = -1;
    void Add(int x, int y) {
        left = x < left ? x : left;
        right = x > right ? x : right;
        top = y < top ? y : top;
        bottom = y > bottom ? y : bottom;
    }
};

// The selected row of an open panel: the only part of the screen in this blue.
box_t FindSelectedRow(const screen_t &s) {
    box_t box;
    if (s.rgba.empty()) {
        return box;
    }
    int count = 0;
    for (int y = 0; y < SCREEN_H; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
            int r = (uint8_t)s.rgba[i], g = (uint8_t)s.rgba[i + 1], b = (uint8_t)s.rgba[i + 2];
            if (abs(r - 0x35) <= 8 && abs(g - 0x3B) <= 8 && abs(b - 0x83) <= 10) {
                count++;
                box.Add(x, y);
            }
        }
    }
    box.found = count > 1500 && box.right - box.left > 150 && box.bottom - box.top > 20 && box.bottom - box.top < 60;
    return box;
}

// Where two screenshots differ below the chrome.
box_t Changed(const screen_t &a, const screen_t &b, int top) {
    box_t box;
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) {
        return box;
    }
    for (int y = top; y < SCREEN_H; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
            if (a.rgba.compare(i, 3, b.rgba, i, 3) != 0) {
                box.Add(x, y);
            }
        }
    }
    box.found = box.right >= 0;
    return box;
}

// The mean row of the pixels of column x that differ, or -1 when none do.
double ChangedCentre(const screen_t &a, const screen_t &b, int x, int y0, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y <= y1; y++) {
        size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
        if (a.rgba.compare(i, 3, b.rgba, i, 3) != 0) {
            sum += y;
            n++;
        }
    }
    return n ? sum / n : -1;
}

void Park(const window_box_t &box) {
    Xdotool({"mousemove", std::to_string(box.x + box.width - 5), std::to_string(box.y + 5)});
    Pause(300);
}

TEST_F(EndToEnd, ChoosingRulerShowsItsGuideAndAStrokeAlongItIsStraight) {
    std::string document = home + "/ruler.cvl";
    program_t program;
    ASSERT_TRUE(StartOnDocument(program, document));
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 0);
    Park(box);
    screen_t plain = Screenshot();
    ASSERT_FALSE(plain.rgba.empty());

    // F3 opens the line panel with "Normal", its first row, marked.
    Xdotool({"key", "F3"});
    box_t normal;
    ASSERT_TRUE(WaitFor([&] { return (normal = FindSelectedRow(Screenshot())).found; }));
    Pause(500);  // the panel settles
    normal = FindSelectedRow(Screenshot());
    ASSERT_TRUE(normal.found);
    // Rows are 34 interface pixels high and separators 10: Normal, Smooth,
    // a separator, Line, then Ruler.
    int row = normal.bottom - normal.top + 1;
    int ruler_y = normal.top + (row * (34 + 34 + 10 + 34 + 17)) / 34;
    int ruler_x = normal.left + (normal.right - normal.left) / 3;
    Xdotool({"mousemove", std::to_string(ruler_x + 20), std::to_string(ruler_y)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(ruler_x), std::to_string(ruler_y)});
    Pause(150);
    Xdotool({"click", "1"});
    // The mark moves down to the Ruler row, and the panel, hung under its
    // ribbon label, closes by itself once a mode is chosen (an escape hint
    // for the ruler shows above where it was). The mark may be gone before
    // a screenshot catches it.
    box_t marked;
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        box_t now = FindSelectedRow(s);
        if (now.found && now.top > normal.bottom) {
            marked = now;
        }
        // Right of the pointer's brush outline, where the Ruler row was.
        return Differing(plain, s, ruler_x + 40, ruler_y - row / 4, normal.right + 1, ruler_y + row / 4) == 0;
    })) << "the line panel stayed open";
    if (marked.found) {
        EXPECT_NEAR((marked.top + marked.bottom) / 2, ruler_y, row / 2);
    }
    Park(box);

    // The guide: a long horizontal line across the canvas that was not
    // there, the ruler's handle line, with the ruler's ends marked above it.
    // Read once the panel has gone and nothing moves any more.
    screen_t guided = Still();
    int chrome = normal.top - row;  // above the panel's rows: ribbon and menus
    ASSERT_FALSE(guided.rgba.empty());
    int guide_y = -1, guide_count = 0;
    box_t guide;
    for (int y = chrome > 0 ? chrome : 0; y < SCREEN_H; y++) {
        int n = 0;
        box_t line;
        for (int x = 0; x < SCREEN_W; x++) {
            size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
            if (plain.rgba.compare(i, 3, guided.rgba, i, 3) != 0) {
                n++;
                line.Add(x, y);
            }
        }
        if (n > guide_count) {
            guide_count = n, guide_y = y, guide = line;
        }
    }
    ASSERT_GT(guide_count, 200) << "no guide on the canvas";
    EXPECT_GT(guide.right - guide.left, 200) << guide.left << ".." << guide.right;

    // A hand that wavers 15 pixels up and down just above the handle line,
    // away from the handles at its ends.
    int x0 = guide.left + 60, x1 = guide.right - 60;
    int hand_y = guide_y - 30;
    Xdotool({"mousemove", std::to_string(x0), std::to_string(hand_y + 15)});
    Pause(100);
    Xdotool({"mousedown", "1"});
    int k = 0;
    for (int x = x0; x <= x1; x += 10, k++) {
        Xdotool({"mousemove", std::to_string(x), std::to_string(hand_y + (k % 2 ? -15 : 15))});
        Pause(15);
    }
    Xdotool({"mouseup", "1"});
    Park(box);
    screen_t stroked;
    bool painted = WaitFor(
        [&] {
            stroked = Screenshot();
            return Changed(guided, stroked, chrome > 0 ? chrome : 0).found;
        },
        30.0);
    ASSERT_TRUE(painted) << "no stroke on the screen";
    Pause(500);
    stroked = Screenshot();

    // Every column of the stroke's middle has its paint centred on one row.
    double lowest = 1e9, highest = -1e9;
    int columns = 0;
    for (int x = x0 + 30; x <= x1 - 30; x += 5) {
        double c = ChangedCentre(guided, stroked, x, guide_y - 120, guide_y - 6);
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
    EXPECT_GT(PaintedOnRow(stroked, x0 + 30, x1 - 30, centre), (x1 - x0 - 60) * 3 / 4);

    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
