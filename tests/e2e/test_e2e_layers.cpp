// The layer panel as a person uses it: opened with its key, a layer added
// with the panel's plus, renamed in place, painted on, hidden with its eye
// (the stroke leaves the screen) and shown again.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// The selected layer's row: the only part of the screen in this blue.
struct row_box_t {
    bool found = false;
    int left = 0, right = 0, top = 0, bottom = 0;
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
    // Interface pixels at the screen's scale: a row is 34 of them high.
    int Scaled(int v) const { return v * (bottom - top + 1) / 34; }
    // The eye at the row's left end, and the plus in the panel's title bar
    // above the 62 pixels of the details.
    int EyeX() const { return left + Scaled(17); }
    int PlusY() const { return top - Scaled(62 + 17); }
};

bool IsHighlight(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    int r = (uint8_t)s.rgba[i], g = (uint8_t)s.rgba[i + 1], b = (uint8_t)s.rgba[i + 2];
    return abs(r - 0x35) <= 8 && abs(g - 0x3B) <= 8 && abs(b - 0x83) <= 10;
}

row_box_t FindSelectedRow(const screen_t &s) {
    row_box_t box;
    if (s.rgba.empty()) {
        return box;
    }
    box.left = SCREEN_W, box.top = SCREEN_H, box.right = -1, box.bottom = -1;
    int count = 0;
    for (int y = 0; y < SCREEN_H; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            if (IsHighlight(s, x, y)) {
                count++;
                box.left = x < box.left ? x : box.left;
                box.right = x > box.right ? x : box.right;
                box.top = y < box.top ? y : box.top;
                box.bottom = y > box.bottom ? y : box.bottom;
            }
        }
    }
    // A row is wide and about 34 pixels high; the icons and the name take
    // some pixels out of it.
    box.found = count > 2000 && box.right - box.left > 150 && box.bottom - box.top > 20 && box.bottom - box.top < 60;
    return box;
}

void ClickAt(int x, int y, int clicks = 1) {
    Xdotool({"mousemove", std::to_string(x + 30), std::to_string(y)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
    if (clicks == 1) {
        Xdotool({"click", "1"});
    } else {
        Xdotool({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
    }
}

TEST_F(EndToEnd, AddRenamePaintHideAndShowALayer) {
    std::string document = home + "/layers.cvl";
    program_t program;
    ASSERT_TRUE(StartOnDocument(program, document));
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 0);
    EXPECT_NE(program.Title().find("[Layer 1]"), std::string::npos) << program.Title();

    // F7 opens the layer panel with the only layer selected.
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)});
    row_box_t row;
    ASSERT_TRUE(WaitFor([&] {
        if ((row = FindSelectedRow(Screenshot())).found) {
            return true;
        }
        Xdotool({"key", "F7"});
        // Long enough for a slow machine's panel to slide in: a second F7
        // while it still slides would close it again.
        return WaitFor([&] { return (row = FindSelectedRow(Screenshot())).found; }, 8.0);
    })) << "the layer panel did not show a selected row";

    // The plus in the panel's title bar, above the details, adds a layer on top.
    ClickAt(row.EyeX(), row.PlusY());
    ASSERT_TRUE(WaitFor([&] { return program.Title().find("[Layer 2]") != std::string::npos; })) << program.Title();
    ASSERT_TRUE(WaitFor([&] { return (row = FindSelectedRow(Screenshot())).found; }));

    // A double click on the name edits it in place; Return keeps it.
    ClickAt(row.CenterX(), row.CenterY(), 2);
    Pause(500);
    Xdotool({"key", "ctrl+a"});
    Xdotool({"type", "--delay", "50", "Sky"});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return program.Title().find("[Sky]") != std::string::npos; })) << program.Title();

    // A stroke on the new layer, below the panel.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300, y = box.y + box.height - 150;
    ASSERT_GT(y, row.bottom + 150);
    EXPECT_EQ(PaintedOnRow(Screenshot(), x0, x1, y), 0);
    Stroke(x0, x1, y);
    const int full = x1 - x0 - 19;
    int painted = 0;
    EXPECT_TRUE(WaitFor([&] { return (painted = PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y)) == full; }))
        << painted << " of " << full;

    // F7 opens the panel hung under the ribbon's Layers button, and a stroke
    // on the canvas closes such a panel: F7 brings it back.
    Pause(1000);
    ASSERT_TRUE(WaitFor([&] {
        if ((row = FindSelectedRow(Screenshot())).found) {
            return true;
        }
        Xdotool({"key", "F7"});
        // Long enough for a slow machine's panel to slide in: a second F7
        // while it still slides would close it again.
        return WaitFor([&] { return (row = FindSelectedRow(Screenshot())).found; }, 8.0);
    })) << "the layer panel did not come back";

    // The eye hides the layer: the stroke leaves the screen; again, it is back.
    ClickAt(row.EyeX(), row.CenterY());
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 - 20, x1 + 20, y) == 0; }));
    ClickAt(row.EyeX(), row.CenterY());
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y) == full; }));
    EXPECT_NE(program.Title().find("[Sky]"), std::string::npos) << program.Title();

    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
