// The canvas furniture as a person meets it, with the helpers of the main
// end-to-end test: a refused stroke shows its yellow notice, and a double
// click on the bottom ruler followed by a drag makes a guide whose position
// balloon and ruler label appear.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

struct rgb_t {
    int r, g, b;
};

rgb_t Pixel(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    if (x < 0 || y < 0 || x >= SCREEN_W || y >= SCREEN_H || i + 3 >= s.rgba.size()) {
        return {-1, -1, -1};
    }
    return {(uint8_t)s.rgba[i], (uint8_t)s.rgba[i + 1], (uint8_t)s.rgba[i + 2]};
}

// Pixels of a colour within a rectangle of the screen.
int Count(const screen_t &s, int x0, int y0, int x1, int y1, const std::function<bool(rgb_t)> &match) {
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            n += match(Pixel(s, x, y)) ? 1 : 0;
        }
    }
    return n;
}

bool NoticeYellow(rgb_t p) { return p.r > 230 && p.g > 190 && p.g < 230 && p.b < 120; }
bool BalloonGrey(rgb_t p) { return p.r == p.g && p.g == p.b && p.r >= 0x48 && p.r <= 0x58; }
bool GuideRed(rgb_t p) { return p.r > 200 && p.g < 80 && p.b < 80; }

void Move(int x, int y) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
}

TEST_F(EndToEnd, RefusedStrokeShowsItsNoticeAndARulerMakesAGuide) {
    std::string document = home + "/furniture.cvl";
    program_t program;
    ASSERT_TRUE(program.Start(document));
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    ASSERT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 400);
    int cx = box.x + box.width / 2, cy = box.y + box.height / 2;

    // The eraser on a new empty layer is refused with a notice
    // near the top of the canvas.
    Move(cx, cy);
    Xdotool({"key", "ctrl+shift+n"});
    ASSERT_TRUE(WaitFor([&] { return program.Title().find("[Layer ") != std::string::npos; })) << program.Title();
    // The notice lasts three seconds: on a loaded machine the screenshot may
    // come too late, so the refused stroke is tried again.
    screen_t shown;
    EXPECT_TRUE(WaitFor(
        [&] {
            Move(cx, cy);
            Xdotool({"key", "e"});
            Pause(300);
            Stroke(cx - 100, cx + 100, cy);
            shown = Screenshot();
            return Count(shown, box.x, box.y, box.x + box.width, box.y + box.height / 3, NoticeYellow) > 2000;
        },
        60.0))
        << "no notice";
    // Nothing was painted (the pointer leaves the canvas first: the brush
    // outline follows it).
    Move(box.x + box.width / 2, box.y + 12);
    Pause(300);
    EXPECT_EQ(PaintedOnRow(Screenshot(), cx - 100, cx + 100, cy), 0);

    // Double click on the bottom ruler and drag: the guide's balloon shows
    // above the ruler while it is held, and its label stays on the ruler.
    int ruler_y = box.y + box.height - 11;
    int x = box.x + box.width / 3;
    Move(x, ruler_y);
    Xdotool({"click", "1", "mousedown", "1"});
    Pause(200);
    Move(x + 40, ruler_y);
    Move(x + 80, ruler_y);
    EXPECT_TRUE(WaitFor(
        [&] {
            shown = Screenshot();
            return Count(shown, x + 80 - 45, ruler_y - 11 - 40, x + 80 + 45, ruler_y - 11, BalloonGrey) > 800;
        },
        20.0))
        << "no balloon above the ruler";
    Xdotool({"mouseup", "1"});
    EXPECT_TRUE(WaitFor(
        [&] {
            shown = Screenshot();
            return Count(shown, x + 80 - 20, ruler_y - 10, x + 80 + 40, ruler_y + 10, GuideRed) > 100;
        },
        20.0))
        << "no guide label on the ruler";

    // Once the guide is stored, the close button ends the program at once.
    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(Geometry(program.window));
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
