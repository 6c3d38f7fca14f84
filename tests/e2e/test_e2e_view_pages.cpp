// The view panel as a person uses it: the ribbon's View opens it, the arrow
// of "Show grid" turns the grid on and opens the grid page, and the grid's
// blue lines cover the canvas; back on the view panel, the rulers page's
// "Create guide" makes a series of three guides, which show as red lines
// evenly spaced on the canvas. Everything is found on the screenshot, since
// the interface scale follows the screen.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// Helpers of the painting test that this test does not need.

const int BRIGHT = 180;  // label letters on the dark chrome and panels

struct rgb_t {
    int r, g, b;
};

rgb_t Rgb(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    return {(uint8_t)s.rgba[i], (uint8_t)s.rgba[i + 1], (uint8_t)s.rgba[i + 2]};
}

// The ribbon's captions: the row below the menu bar that crosses the most
// words ("Tool", "Line", ... "View", "Layers").
std::vector<span_t> RibbonCaptions(const screen_t &s, const window_box_t &box, int *caption_y) {
    std::vector<span_t> best;
    for (int y = box.y + 90; y < box.y + 240; y++) {
        std::vector<span_t> words = WordsOnRow(s, box.x + 2, box.x + box.width - 2, y, 8);
        if (words.size() > best.size()) {
            best = words;
            *caption_y = y;
        }
    }
    return best;
}

struct rect_t {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool found = false;
};

// The bounding box of what changed between two screenshots below `top`.
rect_t Changed(const screen_t &a, const screen_t &b, int top) {
    rect_t r;
    r.x0 = SCREEN_W, r.y0 = SCREEN_H;
    for (int y = top; y < SCREEN_H; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
            if (a.rgba.compare(i, 3, b.rgba, i, 3) != 0) {
                r.x0 = std::min(r.x0, x), r.x1 = std::max(r.x1, x);
                r.y0 = std::min(r.y0, y), r.y1 = std::max(r.y1, y);
                r.found = true;
            }
        }
    }
    return r;
}

// The panel whose right edge and top (its arrow tip) are known: its title
// bar and body are dark grey over the light canvas, so its left edge is
// where the canvas starts along the title bar, and its bottom where the
// canvas starts below its left margin.
rect_t FindPanel(const screen_t &s, int right, int top) {
    rect_t r;
    r.x1 = right, r.y0 = top;
    int y = top + 12, x = right - 5;
    while (x > 0 && s.Luma(x - 1, y) < 120) {
        x--;
    }
    r.x0 = x;
    int bottom = y;
    while (bottom + 1 < SCREEN_H && s.Luma(x + 5, bottom + 1) < 120) {
        bottom++;
    }
    r.y1 = bottom;
    r.found = r.x1 - r.x0 > 100 && r.y1 - r.y0 > 100;
    return r;
}

// Middle rows of the lines of bright text inside a panel, top to bottom,
// below the arrow tip at its top.
std::vector<int> TextLines(const screen_t &s, const rect_t &r) {
    return RunMiddles(r.y0 + 12, r.y1 + 1, [&](int y) { return !WordsOnRow(s, r.x0 + 4, r.x1 - 4, y, 8).empty(); });
}

// The rightmost bright pixel of a row inside the rectangle: a row's arrow.
int RightmostBright(const screen_t &s, const rect_t &r, int y) {
    for (int x = r.x1 - 2; x > r.x0; x--) {
        if (s.Luma(x, y) >= BRIGHT) {
            return x;
        }
    }
    return -1;
}

void Click(int x, int y) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
    Xdotool({"click", "1"});
    Pause(150);
}

// Pixels of the grid's blue and the guides' red in a rectangle.
int Bluish(const screen_t &s, const rect_t &r) {
    int n = 0;
    for (int y = r.y0; y < r.y1; y++) {
        for (int x = r.x0; x < r.x1; x++) {
            rgb_t p = Rgb(s, x, y);
            n += p.b > p.r + 25 && p.b > 150;
        }
    }
    return n;
}

// Columns that are red over most of a band of rows: the vertical guides.
std::vector<int> RedColumns(const screen_t &s, int x0, int x1, int y0, int y1) {
    std::vector<int> columns;
    for (int x = x0; x < x1; x++) {
        int red = 0;
        for (int y = y0; y < y1; y++) {
            rgb_t p = Rgb(s, x, y);
            red += p.r > 170 && p.g < 110 && p.b < 110;
        }
        if (red > (y1 - y0) * 8 / 10 && (columns.empty() || x - columns.back() > 3)) {
            columns.push_back(x);
        }
    }
    return columns;
}


TEST_F(EndToEnd, GridPageShowsTheGridAndRulersPageMakesASeriesOfGuides) {
    program_t program;
    ASSERT_TRUE(StartReady(program, "--force-new"));
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 600);

    // The ribbon's View segment, the last caption but one, opens the panel.
    std::vector<span_t> captions;
    int caption_y = 0;
    screen_t before;
    ASSERT_TRUE(WaitFor([&] {
        before = Still();
        captions = before.rgba.empty() ? std::vector<span_t>{} : RibbonCaptions(before, box, &caption_y);
        return captions.size() >= 8;
    })) << "ribbon captions: " << captions.size();
    const span_t view = captions[captions.size() - 2];
    int ribbon_bottom = caption_y + 14;
    rect_t panel;
    ASSERT_TRUE(WaitFor([&] {
        Click((view.from + view.to) / 2, caption_y - 20);
        screen_t s = Still();
        panel = Changed(before, s, ribbon_bottom);
        // The view page: its title and four switches.
        if (!panel.found || panel.y1 - panel.y0 < 100 || TextLines(s, panel).size() < 5) {
            Xdotool({"key", "Escape"});
            return false;
        }
        return true;
    })) << "the view panel did not open";
    screen_t s = Still();
    std::vector<int> lines = TextLines(s, panel);
    rect_t canvas = {box.x + 100, ribbon_bottom + 20, panel.x0 - 20, box.y + box.height - 60, true};
    int blue_before = Bluish(s, canvas);

    // "Show grid" is the first row; its arrow shows the grid and opens the page.
    int arrow_x = RightmostBright(s, panel, lines[1]);
    ASSERT_GT(arrow_x, panel.x0);
    Click(arrow_x - 3, lines[1]);
    int blue_after = 0;
    EXPECT_TRUE(WaitFor([&] {
        screen_t now = Still();
        blue_after = now.rgba.empty() ? 0 : Bluish(now, canvas);
        return blue_after > blue_before + 1000;
    })) << "grid pixels " << blue_before << " -> " << blue_after;

    // Back to the view page, then the rulers page and its "Create guide".
    const int panel_right = panel.x1, panel_top = panel.y0;
    s = Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 3u);
    Click(panel.x0 + 22, lines[0]);  // the back icon at the title's left
    s = Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 5u);
    Click(RightmostBright(s, panel, lines[2]) - 3, lines[2]);
    s = Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 5u) << "title, show rulers, lock, colour, create";
    Click((panel.x0 + panel.x1) / 2, lines[4]);

    // The create page: type, count, position, spacing and the button.
    s = Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 4u) << "title, type, count, position";
    Click(panel.x1 - 40, lines[2]);
    Xdotool({"key", "End"});
    for (int i = 0; i < 4; i++) {
        Xdotool({"key", "BackSpace"});
    }
    Xdotool({"type", "3"});
    Xdotool({"key", "Tab"});
    s = Still();
    // The button: the widest light bar below the fields.
    int button_y = -1;
    for (int y = lines[3] + 20; y < panel.y1 && button_y < 0; y++) {
        int light = 0;
        for (int x = panel.x0; x < panel.x1; x++) {
            light += s.Luma(x, y) > 190;
        }
        button_y = light > (panel.x1 - panel.x0) * 7 / 10 ? y + 10 : -1;
    }
    ASSERT_GT(button_y, 0) << "no Create guide button";
    Click((panel.x0 + panel.x1) / 2, button_y);

    std::vector<int> red;
    EXPECT_TRUE(WaitFor([&] {
        screen_t now = Still();
        red = now.rgba.empty() ? std::vector<int>{} : RedColumns(now, box.x + 80, panel.x0 - 4, canvas.y0, canvas.y1);
        return red.size() >= 3;
    })) << "red guide lines: " << red.size();
    if (red.size() >= 3) {
        EXPECT_GT(red[1] - red[0], 20);
        EXPECT_NEAR(red[2] - red[1], red[1] - red[0], 2) << "evenly spaced";
    }
    Xdotool({"key", "Escape"});
}

}  // namespace
