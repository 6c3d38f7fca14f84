// An adjustment as a person makes it: a stroke, Ctrl+L opens "Brightness &
// exposure", dragging the brightness handle changes the stroke on the
// screen at once, and Cancel gives back exactly the picture from before.
#include "tests/e2e/e2e_lib.h"

namespace {

// On the panel's centre column the slider handles are the first light runs
// of their size: the title's letters there are shorter, the paper around
// the panel much taller, and the OK button comes below them. The centres of
// the runs of `tall` to 2 x `tall` light rows, from the top.
std::vector<int> LightRuns(const e2e_screen_t &s, int x, int y0, int y1, int tall) {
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
std::vector<int> LightSpans(const e2e_screen_t &s, int y, int x0, int x1, int wide) {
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

TEST_F(EndToEnd, BrightnessPreviewsOnTheScreenAndCancelRestoresIt) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/adjust.cvl"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 0);

    // The stroke lies below the panel, which opens centred.
    const int cx = box.x + box.width / 2;
    const int x0 = cx - 200, x1 = cx + 200, y = box.y + box.height * 3 / 4;
    E2E_Stroke(x0, x1, y);
    int painted = 0;
    ASSERT_TRUE(E2E_WaitFor([&] { return (painted = E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y)) == x1 - x0 - 19; }))
        << painted << " of " << x1 - x0 - 19 << " pixels painted";
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    // Pointer and screen as they will be again after Cancel.
    const int rest_x = box.x + 100, rest_y = box.y + box.height / 3;
    E2E_Move(rest_x, rest_y);
    e2e_screen_t before = E2E_Still();
    ASSERT_FALSE(before.Empty());

    // Ctrl+L: the panel shows its two handles (brightness, exposure).
    std::vector<int> handles;
    const int top = box.y + box.height / 2 - 200, bottom = box.y + box.height / 2 + 200;
    E2E_Key("ctrl+l");
    e2e_screen_t opened;
    ASSERT_TRUE(E2E_WaitFor([&] {
        handles = LightRuns(opened = E2E_Still(), cx, top, bottom, 14);
        return handles.size() >= 2;
    })) << handles.size() << " handles";
    EXPECT_EQ(E2E_PaintedOnRow(opened, x0 + 10, x1 - 10, y), x1 - x0 - 19) << "opening alone changes nothing";

    // Dragging brightness up lightens the stroke on the screen at once.
    std::vector<std::pair<int, int>> drag;
    for (int x = cx; x <= cx + 120; x += 10) {
        drag.push_back({x, handles[0]});
    }
    E2E_Drag(drag);
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) < (x1 - x0) / 10; }))
        << "the preview did not lighten the stroke";

    // Cancel, the right footer button under the handles.
    e2e_screen_t adjusted = E2E_Still();
    std::vector<int> buttons;
    int button_y = 0;
    for (int row = handles[1] + 15; row < bottom && buttons.size() != 2; row++) {
        buttons = LightSpans(adjusted, row, cx - 200, cx + 200, 60);
        button_y = row + 8;
    }
    ASSERT_EQ(buttons.size(), 2u) << "OK and Cancel";
    E2E_Click(buttons[1], button_y);
    E2E_Move(rest_x, rest_y);
    int left = -1;
    EXPECT_TRUE(E2E_WaitFor([&] {
        left = E2E_Differing(before, E2E_Screenshot(), box.x, box.y, box.x + box.width, box.y + box.height);
        return left == 0;
    })) << left << " pixels differ from the picture before the adjustment";
    EXPECT_TRUE(program.Running());

    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
