// The console as a person meets it: its key opens it, a typed command's
// answer appears in it (and reaches another program when the console is
// copied), and the platform's pen-injection command typed there paints a
// stroke whose width follows the pressure.
#include "tests/e2e/e2e_lib.h"
#include "tests/common/test_x11.h"

namespace {

bool ConsoleGrey(e2e_rgb_t p) { return p.r == 0x23 && p.g == 0x23 && p.b == 0x23; }
bool Highlight(e2e_rgb_t p) { return p.r == 0x3E && p.g == 0x66 && p.b == 0x99; }

// The console's grey over most of the window's upper half, or almost none of it.
int ConsoleGreyAbove(const e2e_window_box_t &box) {
    return E2E_Count(E2E_Screenshot(), box.x, box.y + 40, box.x + box.width, box.y + box.height / 2 - 20,
                     ConsoleGrey);
}
bool ConsoleShown(const e2e_window_box_t &box) { return ConsoleGreyAbove(box) > box.width * (box.height / 2 - 60) / 2; }
bool ConsoleGone(const e2e_window_box_t &box) { return ConsoleGreyAbove(box) < 100; }

// Types a console line, then copies the whole console with Control+A once
// the answer is drawn; true once the copy holds the line's echo and `after`
// behind it.
bool TypeAndCopy(const std::string &home, const std::string &line, const std::string &after, std::string *copied) {
    E2E_TypeLine(line);
    E2E_Still();
    E2E_Key("ctrl+a");
    return E2E_WaitFor([&] {
        *copied = TestX11_XclipOut(home, "UTF8_STRING");
        size_t at = copied->rfind("]" + line);
        return at != std::string::npos && copied->find(after, at) != std::string::npos;
    });
}

// How many pixels of a screen column between y0 and y1 are darker than the paper.
int PaintedInColumn(const e2e_screen_t &s, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; y++) {
        n += s.Luma(x, y) >= 0 && s.Luma(x, y) < 200;
    }
    return n;
}

TEST_F(EndToEnd, TheConsoleAnswersAndInjectsAPenStroke) {
    std::string document = home + "/console.cvl";
    e2e_program_t program;
    ASSERT_TRUE(program.Start(document));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 400);
    int top_half = box.y + box.height / 2;
    auto console_grey = [&](const e2e_screen_t &s) {
        return E2E_Count(s, box.x, box.y + 40, box.x + box.width, top_half - 20, ConsoleGrey);
    };

    // Control+` slides the console down over the top half of the window.
    E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
    int grey_before = console_grey(E2E_Screenshot());
    E2E_Key("ctrl+grave");
    ASSERT_TRUE(E2E_WaitFor([&] { return console_grey(E2E_Screenshot()) > box.width * (box.height / 2 - 60) / 2; }))
        << "no console; grey pixels before: " << grey_before;

    // layerList's answer appears in it: the whole console copied with
    // Control+A, once the answer is drawn, holds the echo and the answer
    // after it.
    std::string copied;
    EXPECT_TRUE(TypeAndCopy(home, "layerList", " layers, ", &copied)) << copied;
    size_t echo = copied.rfind("]layerList");
    ASSERT_NE(echo, std::string::npos);
    EXPECT_NE(copied.find("----FLAGS", echo), std::string::npos) << copied.substr(echo);
    EXPECT_NE(copied.find(" layers, ", echo), std::string::npos) << copied.substr(echo);

    // While Control+A is held the whole store shows highlighted; letting A
    // go removes the highlight.
    E2E_KeyDown("ctrl+a");
    EXPECT_TRUE(E2E_WaitFor(
        [&] { return E2E_Count(E2E_Screenshot(), box.x, box.y + 30, box.x + box.width, top_half, Highlight) > 5000; }));
    E2E_KeyUp("a");
    E2E_KeyUp("ctrl");
    EXPECT_TRUE(E2E_WaitFor(
        [&] { return E2E_Count(E2E_Screenshot(), box.x, box.y + 30, box.x + box.width, top_half, Highlight) == 0; }));

    // A pen stroke from light to full pressure below the console: it is
    // thin where it starts and wide where it ends.
    int y = box.height * 4 / 5;
    int x0 = box.width / 4, x1 = box.width * 3 / 4;
    E2E_TypeLine("pen_inject_stroke " + std::to_string(x0) + " " + std::to_string(y) + " " + std::to_string(x1) + " " +
                 std::to_string(y) + " 60 0.05 1");
    int thin = 0, wide = 0;
    int xa = box.x + x0 + (x1 - x0) / 8, xb = box.x + x1 - (x1 - x0) / 8;
    int sy = box.y + y;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        thin = PaintedInColumn(s, xa, sy - 60, sy + 60);
        wide = PaintedInColumn(s, xb, sy - 60, sy + 60);
        return thin > 0 && wide > thin * 2;
    })) << "thin " << thin << " wide " << wide;
    // One unbroken horizontal line, nothing above it.
    e2e_screen_t s = E2E_Still();
    EXPECT_EQ(E2E_PaintedOnRow(s, xa, xb, sy), xb - xa + 1);
    EXPECT_EQ(PaintedInColumn(s, xb, sy - 110, sy - 70), 0);

    // The console key hides it again, and the program ends cleanly.
    E2E_Key("ctrl+grave");
    EXPECT_TRUE(E2E_WaitFor([&] { return console_grey(E2E_Screenshot()) < 100; }));
    // The canvas takes the mouse again where the console was.
    int ry = box.y + box.height / 3;
    E2E_Stroke(box.x + x0, box.x + x1, ry);
    EXPECT_TRUE(E2E_WaitFor(
        [&] { return E2E_PaintedOnRow(E2E_Screenshot(), box.x + x0 + 10, box.x + x1 - 10, ry) > (x1 - x0) / 2; }));
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// A pen that stops on the canvas while still pressed: the stroke reaches
// it on the screen with nothing further from the pen, as far as the
// stabiliser lets it (by default it keeps the end half a sample behind the
// pen, on purpose, until the lift); the lift takes the end the rest of the
// way. The packets come in one console line, so they reach the canvas in
// one go, as a quick hand sends them.
TEST_F(EndToEnd, APenThatStopsPressedHasItsStrokeDrawnUpToIt) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start(home + "/rest.cvl"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 400);
    E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
    E2E_Key("ctrl+grave");
    ASSERT_TRUE(E2E_WaitFor([&] { return ConsoleShown(box); })) << "no console";

    const int y = box.height * 4 / 5, x0 = box.width / 4, step = 16, samples = 10, xn = x0 + step * samples;
    std::string line = "pen_inject " + std::to_string(x0) + " " + std::to_string(y) + " 0";
    for (int i = 0; i <= samples; i++) {
        line += ";pen_inject " + std::to_string(x0 + step * i) + " " + std::to_string(y) + " 0.8";
    }
    E2E_TypeLine(line);
    const int sy = box.y + y, held_end = box.x + xn - step / 2;
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Screenshot().Luma(held_end, sy) < 200; }))
        << "the stroke's end never came while the pen rested";
    e2e_screen_t resting = E2E_Still();
    EXPECT_EQ(E2E_PaintedOnRow(resting, box.x + x0 + step, held_end, sy), held_end - box.x - x0 - step + 1);
    EXPECT_GE(resting.Luma(box.x + xn + 2, sy), 200) << "the stabiliser's hold is gone";

    E2E_TypeLine("pen_inject " + std::to_string(xn) + " " + std::to_string(y) + " 0");
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Screenshot().Luma(box.x + xn, sy) < 200; })) << "the lift drew no end";
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_Key("ctrl+grave");
    EXPECT_TRUE(E2E_WaitFor([&] { return ConsoleGone(box); }));
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// Closed by the arrow at its lower right end, the console gives the keys
// back: a tool key, Escape and the console key itself work as they did
// before it opened, and what is typed goes into the console once it is
// open again. The click is a quick one, pressed and released before the
// console's next frame.
TEST_F(EndToEnd, TheKeysComeBackWhenTheConsoleClosesByItsArrow) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/arrow.cvl")) << E2E_Messages();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 400);
    const int mid = box.x + box.width / 2;
    auto console_bottom = [&](const e2e_screen_t &s) {
        int bottom = -1;
        for (int y = box.y + 30; y < box.y + box.height * 3 / 4; y++) {
            bottom = ConsoleGrey(s.At(mid, y)) ? y : bottom;
        }
        return bottom;
    };
    auto console_open = [&] { return ConsoleShown(box); };
    auto console_closed = [&] { return ConsoleGone(box); };

    E2E_Move(mid, box.y + box.height - 60);
    E2E_Key("ctrl+grave");
    ASSERT_TRUE(E2E_WaitFor(console_open)) << "no console";
    // The arrow: the light picture in the corner of the console's last rows.
    e2e_screen_t s = E2E_Still();
    int bottom = console_bottom(s);
    ASSERT_GT(bottom, 0);
    e2e_rect_t arrow;
    for (int y = bottom - 40; y <= bottom; y++) {
        for (int x = box.x + box.width - 60; x < box.x + box.width; x++) {
            if (s.Luma(x, y) > 150) {
                arrow.Add(x, y);
            }
        }
    }
    ASSERT_TRUE(arrow.Found()) << "no arrow at the console's lower right end";
    E2E_QuickClick((arrow.x0 + arrow.x1) / 2, (arrow.y0 + arrow.y1) / 2);
    ASSERT_TRUE(E2E_WaitFor(console_closed)) << "the arrow did not close the console";
    E2E_Move(mid, box.y + box.height - 60);

    // A tool key changes the ribbon's label.
    e2e_screen_t before = E2E_Still();
    E2E_Key("e");
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(before, E2E_Screenshot(), box.x, box.y + 30, box.x + box.width, box.y + 130) > 50;
    })) << "E did not reach the window";
    // Escape goes back to the painting tool: the label as it was.
    E2E_Key("Escape");
    e2e_screen_t after;
    if (!E2E_WaitFor([&] {
            after = E2E_Still();
            return E2E_Differing(before, after, box.x, box.y + 30, box.x + box.width, box.y + 130) == 0;
        })) {
        E2E_Keep(before, "console-arrow-before");
        E2E_Keep(after, "console-arrow-after-escape");
        ADD_FAILURE() << "Escape did not reach the window";
    }
    // The console key opens it again, and typing goes into it.
    E2E_Key("ctrl+grave");
    ASSERT_TRUE(E2E_WaitFor(console_open)) << "the console key did not reach the window";
    std::string copied;
    EXPECT_TRUE(TypeAndCopy(home, "layerList", "", &copied)) << copied;
    E2E_Key("ctrl+grave");
    EXPECT_TRUE(E2E_WaitFor(console_closed));
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
