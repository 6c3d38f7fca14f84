// The view panel as a person uses it: the ribbon's View opens it, the arrow
// of "Show grid" turns the grid on and opens the grid page, and the grid's
// blue lines cover the canvas; back on the view panel, the rulers page's
// "Create guide" makes a series of three guides, which show as red lines
// evenly spaced on the canvas. Everything is found on the screenshot, since
// the interface scale follows the screen.
#include "tests/e2e/e2e_find.h"

namespace {

const int BRIGHT = 180;  // label letters on the dark chrome and panels

// The ribbon's captions: the row below the menu bar that crosses the most
// words ("Tool", "Line", ... "View", "Layers").
std::vector<e2e_span_t> RibbonCaptions(const e2e_screen_t &s, const e2e_window_box_t &box, int *caption_y) {
    std::vector<e2e_span_t> best;
    for (int y = box.y + 90; y < box.y + 240; y++) {
        std::vector<e2e_span_t> words = E2E_WordsOnRow(s, box.x + 2, box.x + box.width - 2, y, 8);
        if (words.size() > best.size()) {
            best = words;
            *caption_y = y;
        }
    }
    return best;
}

// The panel whose right edge and top (its arrow tip) are known: its title
// bar and body are dark grey over the light canvas, so its left edge is
// where the canvas starts along the title bar, and its bottom where the
// canvas starts below its left margin.
e2e_rect_t FindPanel(const e2e_screen_t &s, int right, int top) {
    e2e_rect_t r;
    int y = top + 12, x = right - 5;
    while (x > 0 && s.Luma(x - 1, y) < 120) {
        x--;
    }
    int bottom = y;
    while (bottom + 1 < E2E_SCREEN_H && s.Luma(x + 5, bottom + 1) >= 0 && s.Luma(x + 5, bottom + 1) < 120) {
        bottom++;
    }
    if (right - x > 100 && bottom - top > 100) {
        r.x0 = x, r.x1 = right, r.y0 = top, r.y1 = bottom;
    }
    return r;
}

// Middle rows of the lines of bright text inside a panel, top to bottom,
// below the arrow tip at its top.
std::vector<int> TextLines(const e2e_screen_t &s, const e2e_rect_t &r) {
    return E2E_RunMiddles(r.y0 + 12, r.y1 + 1, [&](int y) { return !E2E_WordsOnRow(s, r.x0 + 4, r.x1 - 4, y, 8).empty(); });
}

// The rightmost bright pixel of a row inside the rectangle: a row's arrow.
int RightmostBright(const e2e_screen_t &s, const e2e_rect_t &r, int y) {
    for (int x = r.x1 - 2; x > r.x0; x--) {
        if (s.Luma(x, y) >= BRIGHT) {
            return x;
        }
    }
    return -1;
}

// Pixels of the grid's blue and the guides' red in a rectangle.
int Bluish(const e2e_screen_t &s, const e2e_rect_t &r) {
    int n = 0;
    for (int y = r.y0; y < r.y1; y++) {
        for (int x = r.x0; x < r.x1; x++) {
            e2e_rgb_t p = s.At(x, y);
            n += p.b > p.r + 25 && p.b > 150;
        }
    }
    return n;
}

// Columns that are red over most of a band of rows: the vertical guides.
std::vector<int> RedColumns(const e2e_screen_t &s, int x0, int x1, int y0, int y1) {
    std::vector<int> columns;
    for (int x = x0; x < x1; x++) {
        int red = 0;
        for (int y = y0; y < y1; y++) {
            e2e_rgb_t p = s.At(x, y);
            red += p.r > 170 && p.g < 110 && p.b < 110;
        }
        if (red > (y1 - y0) * 8 / 10 && (columns.empty() || x - columns.back() > 3)) {
            columns.push_back(x);
        }
    }
    return columns;
}


TEST_F(EndToEnd, GridPageShowsTheGridAndRulersPageMakesASeriesOfGuides) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);

    // The ribbon's View segment, the last caption but one, opens the panel.
    std::vector<e2e_span_t> captions;
    int caption_y = 0;
    e2e_screen_t before;
    ASSERT_TRUE(E2E_WaitFor([&] {
        before = E2E_Still();
        captions = before.Empty() ? std::vector<e2e_span_t>{} : RibbonCaptions(before, box, &caption_y);
        return captions.size() >= 8;
    })) << "ribbon captions: " << captions.size();
    const e2e_span_t view = captions[captions.size() - 2];
    int ribbon_bottom = caption_y + 14;
    E2E_Click((view.from + view.to) / 2, caption_y - 20);
    // The view page: its title and four switches.
    e2e_screen_t s = E2E_Still();
    e2e_rect_t panel = E2E_ChangedBox(before, s, 0, ribbon_bottom, E2E_SCREEN_W, E2E_SCREEN_H);
    ASSERT_TRUE(panel.Found() && panel.y1 - panel.y0 >= 100 && TextLines(s, panel).size() >= 5)
        << "the view panel did not open";
    std::vector<int> lines = TextLines(s, panel);
    e2e_rect_t canvas;
    canvas.x0 = box.x + 100, canvas.y0 = ribbon_bottom + 20, canvas.x1 = panel.x0 - 20,
    canvas.y1 = box.y + box.height - 60;
    int blue_before = Bluish(s, canvas);

    // "Show grid" is the first row; its arrow shows the grid and opens the page.
    int arrow_x = RightmostBright(s, panel, lines[1]);
    ASSERT_GT(arrow_x, panel.x0);
    E2E_Click(arrow_x - 3, lines[1]);
    int blue_after = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t now = E2E_Still();
        blue_after = now.Empty() ? 0 : Bluish(now, canvas);
        return blue_after > blue_before + 1000;
    })) << "grid pixels " << blue_before << " -> " << blue_after;

    // Back to the view page, then the rulers page and its "Create guide".
    const int panel_right = panel.x1, panel_top = panel.y0;
    s = E2E_Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 3u);
    E2E_Click(panel.x0 + 22, lines[0]);  // the back icon at the title's left
    s = E2E_Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 5u);
    E2E_Click(RightmostBright(s, panel, lines[2]) - 3, lines[2]);
    s = E2E_Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 5u) << "title, show rulers, lock, colour, create";
    E2E_Click((panel.x0 + panel.x1) / 2, lines[4]);

    // The create page: type, count, position, spacing and the button.
    s = E2E_Still();
    panel = FindPanel(s, panel_right, panel_top);
    lines = TextLines(s, panel);
    ASSERT_GE(lines.size(), 4u) << "title, type, count, position";
    E2E_Click(panel.x1 - 40, lines[2]);
    E2E_Key("End");
    for (int i = 0; i < 4; i++) {
        E2E_Key("BackSpace");
    }
    E2E_Type("3");
    E2E_Key("Tab");
    s = E2E_Still();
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
    E2E_Click((panel.x0 + panel.x1) / 2, button_y);

    std::vector<int> red;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t now = E2E_Still();
        red = now.Empty() ? std::vector<int>{} : RedColumns(now, box.x + 80, panel.x0 - 4, canvas.y0, canvas.y1);
        return red.size() >= 3;
    })) << "red guide lines: " << red.size();
    if (red.size() >= 3) {
        EXPECT_GT(red[1] - red[0], 20);
        EXPECT_NEAR(red[2] - red[1], red[1] - red[0], 2) << "evenly spaced";
    }
    E2E_Key("Escape");
}

}  // namespace
