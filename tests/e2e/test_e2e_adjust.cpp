// An adjustment as a person makes it: a stroke, Ctrl+L opens "Brightness &
// exposure", dragging the brightness handle changes the stroke on the
// screen at once, and Cancel gives back exactly the picture from before.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// Rows of the screen that differ between two screenshots within a box.
int DifferentPixels(const screen_t &a, const screen_t &b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            n += a.Luma(x, y) != b.Luma(x, y);
        }
    }
    return n;
}

// On the panel's centre column the slider handles are the first light runs
// of their size: the title's letters there are shorter, the paper around
// the panel much taller, and the OK button comes below them. The centres of
// the runs of `tall` to 2 x `tall` light rows, from the top.
std::vector<int> LightRuns(const screen_t &s, int x, int y0, int y1, int tall) {
    std::vector<int> centres;
    for (int y = y0; y < y1; y++) {
        int run = 0;
        while (y + run < y1 && s.Luma(x, y + run) > 200) {
            run++;
        }
        if (run >= tall && run <= 2 * tall) {
            centres.push_back(y + run / 2);
        }
        y += run;
    }
    return centres;
}

// The centres of the light spans of a row at least `wide` pixels wide.
std::vector<int> LightSpans(const screen_t &s, int y, int x0, int x1, int wide) {
    std::vector<int> centres;
    for (int x = x0; x < x1; x++) {
        int run = 0;
        while (x + run < x1 && s.Luma(x + run, y) > 170) {
            run++;
        }
        if (run >= wide) {
            centres.push_back(x + run / 2);
        }
        x += run;
    }
    return centres;
}

void Click(int x, int y) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y - 20)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
    Xdotool({"click", "1"});
}

TEST_F(EndToEnd, BrightnessPreviewsOnTheScreenAndCancelRestoresIt) {
    program_t program;
    ASSERT_TRUE(StartOnDocument(program, home + "/adjust.cvl"));
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 0);

    // The stroke lies below the panel, which opens centred.
    const int cx = box.x + box.width / 2;
    const int x0 = cx - 200, x1 = cx + 200, y = box.y + box.height * 3 / 4;
    Stroke(x0, x1, y);
    ASSERT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y) == x1 - x0 - 19; }));
    ASSERT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    // Pointer and screen as they will be again after Cancel.
    const int rest_x = box.x + 100, rest_y = box.y + box.height / 3;
    Xdotool({"mousemove", std::to_string(rest_x), std::to_string(rest_y)});
    Pause(500);
    screen_t before = Screenshot();
    ASSERT_FALSE(before.rgba.empty());

    // Ctrl+L: the panel shows its two handles (brightness, exposure).
    std::vector<int> handles;
    const int top = box.y + box.height / 2 - 200, bottom = box.y + box.height / 2 + 200;
    ASSERT_TRUE(WaitFor([&] {
        if (handles.empty()) {
            Xdotool({"key", "ctrl+l"});
            Pause(1000);
        }
        handles = LightRuns(Screenshot(), cx, top, bottom, 14);
        return handles.size() >= 2;
    })) << handles.size() << " handles";
    screen_t opened = Screenshot();
    EXPECT_EQ(PaintedOnRow(opened, x0 + 10, x1 - 10, y), x1 - x0 - 19) << "opening alone changes nothing";

    // Dragging brightness up lightens the stroke on the screen at once.
    Xdotool({"mousemove", std::to_string(cx), std::to_string(handles[0])});
    Pause(150);
    Xdotool({"mousedown", "1"});
    for (int x = cx; x <= cx + 120; x += 10) {
        Xdotool({"mousemove", std::to_string(x), std::to_string(handles[0])});
        Pause(30);
    }
    Xdotool({"mouseup", "1"});
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y) < (x1 - x0) / 10; }))
        << "the preview did not lighten the stroke";

    // Cancel, the right footer button under the handles.
    screen_t adjusted = Screenshot();
    std::vector<int> buttons;
    int button_y = 0;
    for (int row = handles[1] + 15; row < bottom && buttons.size() != 2; row++) {
        buttons = LightSpans(adjusted, row, cx - 200, cx + 200, 60);
        button_y = row + 8;
    }
    ASSERT_EQ(buttons.size(), 2u) << "OK and Cancel";
    Click(buttons[1], button_y);
    Xdotool({"mousemove", std::to_string(rest_x), std::to_string(rest_y)});
    int left = -1;
    EXPECT_TRUE(WaitFor([&] {
        left = DifferentPixels(before, Screenshot(), box.x, box.y, box.x + box.width, box.y + box.height);
        return left == 0;
    })) << left << " pixels differ from the picture before the adjustment";
    EXPECT_TRUE(program.Running());

    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
