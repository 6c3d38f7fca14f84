// The console as a person meets it, with the helpers of the main end-to-end
// test: its key opens it, a typed command's answer appears in it (and
// reaches another program when the console is copied), and the platform's
// pen-injection command typed there paints a stroke whose width follows the
// pressure.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

struct rgb_t {
    int r, g, b;
};

rgb_t At(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    if (x < 0 || y < 0 || x >= SCREEN_W || y >= SCREEN_H || i + 3 >= s.rgba.size()) {
        return {-1, -1, -1};
    }
    return {(uint8_t)s.rgba[i], (uint8_t)s.rgba[i + 1], (uint8_t)s.rgba[i + 2]};
}

int CountIn(const screen_t &s, int x0, int y0, int x1, int y1, const std::function<bool(rgb_t)> &match) {
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            n += match(At(s, x, y)) ? 1 : 0;
        }
    }
    return n;
}

bool ConsoleGrey(rgb_t p) { return p.r == 0x23 && p.g == 0x23 && p.b == 0x23; }
bool Highlight(rgb_t p) { return p.r == 0x3E && p.g == 0x66 && p.b == 0x99; }

// How many pixels of a screen column between y0 and y1 are darker than the paper.
int PaintedInColumn(const screen_t &s, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; y++) {
        n += s.Luma(x, y) >= 0 && s.Luma(x, y) < 200;
    }
    return n;
}

void Type(const std::string &line) {
    Xdotool({"type", "--delay", "30", line});
    Pause(100);
    Xdotool({"key", "Return"});
}

TEST_F(EndToEnd, TheConsoleAnswersAndInjectsAPenStroke) {
    std::string document = home + "/console.cvl";
    program_t program;
    ASSERT_TRUE(program.Start(document));
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    ASSERT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.height, 400);
    int top_half = box.y + box.height / 2;

    // Control+` slides the console down over the top half of the window.
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height - 60)});
    screen_t shown = Screenshot();
    int grey_before = CountIn(shown, box.x, box.y + 40, box.x + box.width, top_half - 20, ConsoleGrey);
    Xdotool({"key", "ctrl+grave"});
    ASSERT_TRUE(WaitFor(
        [&] {
            shown = Screenshot();
            return CountIn(shown, box.x, box.y + 40, box.x + box.width, top_half - 20, ConsoleGrey) >
                   box.width * (box.height / 2 - 60) / 2;
        },
        30.0))
        << "no console; grey pixels before: " << grey_before;

    // layerList's answer appears in it: the whole console copied with
    // Control+A holds the echo and the answer after it.
    Type("layerList");
    std::string copied;
    EXPECT_TRUE(WaitFor(
        [&] {
            Xdotool({"key", "ctrl+a"});
            Pause(200);
            copied = TestX11_XclipOut(home, "UTF8_STRING");
            // The typed line may show before Enter is handled: wait for
            // the answer too.
            size_t at = copied.rfind("]layerList");
            return at != std::string::npos && copied.find(" layers, ", at) != std::string::npos;
        },
        30.0))
        << copied;
    size_t echo = copied.rfind("]layerList");
    ASSERT_NE(echo, std::string::npos);
    EXPECT_NE(copied.find("----FLAGS", echo), std::string::npos) << copied.substr(echo);
    EXPECT_NE(copied.find(" layers, ", echo), std::string::npos) << copied.substr(echo);

    // While Control+A is held the whole store shows highlighted; letting A
    // go removes the highlight.
    Xdotool({"keydown", "ctrl+a"});
    EXPECT_TRUE(WaitFor(
        [&] { return CountIn(Screenshot(), box.x, box.y + 30, box.x + box.width, top_half, Highlight) > 5000; }, 30.0));
    Xdotool({"keyup", "a"});
    Xdotool({"keyup", "ctrl"});
    EXPECT_TRUE(WaitFor(
        [&] { return CountIn(Screenshot(), box.x, box.y + 30, box.x + box.width, top_half, Highlight) == 0; }, 30.0));

    // A pen stroke from light to full pressure below the console: it is
    // thin where it starts and wide where it ends.
    int y = box.height * 4 / 5;
    int x0 = box.width / 4, x1 = box.width * 3 / 4;
    Type("pen_inject_stroke " + std::to_string(x0) + " " + std::to_string(y) + " " + std::to_string(x1) + " " +
         std::to_string(y) + " 60 0.05 1");
    int thin = 0, wide = 0;
    int xa = box.x + x0 + (x1 - x0) / 8, xb = box.x + x1 - (x1 - x0) / 8;
    int sy = box.y + y;
    EXPECT_TRUE(WaitFor(
        [&] {
            screen_t s = Screenshot();
            thin = PaintedInColumn(s, xa, sy - 60, sy + 60);
            wide = PaintedInColumn(s, xb, sy - 60, sy + 60);
            return thin > 0 && wide > thin * 2;
        },
        30.0))
        << "thin " << thin << " wide " << wide;
    // One unbroken horizontal line, nothing above it.
    screen_t s = Screenshot();
    EXPECT_EQ(PaintedOnRow(s, xa, xb, sy), xb - xa + 1);
    EXPECT_EQ(PaintedInColumn(s, xb, sy - 110, sy - 70), 0);

    // The console key hides it again, and the program ends cleanly.
    Xdotool({"key", "ctrl+grave"});
    EXPECT_TRUE(WaitFor(
        [&] { return CountIn(Screenshot(), box.x, box.y + 40, box.x + box.width, top_half - 20, ConsoleGrey) < 100; },
        30.0));
    // The canvas takes the mouse again where the console was.
    int ry = box.y + box.height / 3;
    Stroke(box.x + x0, box.x + x1, ry);
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), box.x + x0 + 10, box.x + x1 - 10, ry) > (x1 - x0) / 2; }));
    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(Geometry(program.window));
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
