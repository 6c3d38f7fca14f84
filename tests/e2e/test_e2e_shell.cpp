// The canvas furniture as a person meets it: a refused stroke shows its
// yellow notice, and a double click on the bottom ruler followed by a drag
// makes a guide whose position balloon and ruler label appear; a page shows
// whole inside the furniture when it opens and after "Fit on screen".
#include "tests/e2e/e2e_lib.h"

namespace {

bool NoticeYellow(e2e_rgb_t p) { return p.r > 230 && p.g > 190 && p.g < 230 && p.b < 120; }
bool BalloonGrey(e2e_rgb_t p) { return p.r == p.g && p.g == p.b && p.r >= 0x48 && p.r <= 0x58; }
bool GuideRed(e2e_rgb_t p) { return p.r > 200 && p.g < 80 && p.b < 80; }

TEST_F(EndToEnd, RefusedStrokeShowsItsNoticeAndARulerMakesAGuide) {
    std::string document = home + "/furniture.cvl";
    e2e_program_t program;
    ASSERT_TRUE(program.Start(document));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 400);
    int cx = box.x + box.width / 2, cy = box.y + box.height / 2;

    // The eraser on a new empty layer is refused with a notice near the top
    // of the canvas. The notice lasts three seconds, longer than the frame
    // after the stroke's end that the screenshot is taken in.
    E2E_Move(cx, cy);
    E2E_Key("ctrl+shift+n");
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().find("[Layer ") != std::string::npos; })) << program.Title();
    E2E_Key("e");
    E2E_Stroke(cx - 100, cx + 100, cy);
    int yellow = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        yellow = E2E_Count(E2E_Screenshot(), box.x, box.y, box.x + box.width, box.y + box.height / 3, NoticeYellow);
        return yellow > 2000;
    })) << "no notice: " << yellow << " yellow pixels";
    // Nothing was painted (the pointer leaves the canvas first: the brush
    // outline follows it).
    E2E_Move(box.x + box.width / 2, box.y + 12);
    EXPECT_EQ(E2E_PaintedOnRow(E2E_Screenshot(), cx - 100, cx + 100, cy), 0);

    // Double click on the bottom ruler and drag: the guide's balloon shows
    // above the ruler while it is held, and its label stays on the ruler.
    int ruler_y = box.y + box.height - 11;
    int x = box.x + box.width / 3;
    E2E_DoubleClick(x, ruler_y, /*hold=*/true);
    E2E_Move(x + 40, ruler_y);
    E2E_Move(x + 80, ruler_y);
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Count(E2E_Screenshot(), x + 80 - 45, ruler_y - 11 - 40, x + 80 + 45, ruler_y - 11, BalloonGrey) > 800;
    })) << "no balloon above the ruler";
    E2E_ButtonUp(1);
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Count(E2E_Screenshot(), x + 80 - 20, ruler_y - 10, x + 80 + 40, ruler_y + 10, GuideRed) > 100;
    })) << "no guide label on the ruler";

    // Once the guide is stored, the close button ends the program at once.
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// The longest run of page white along a row or a column; its first pixel.
int WhiteRun(const e2e_screen_t &s, int x, int y, int dx, int dy, int length, int *start) {
    int best = 0, run = 0;
    for (int i = 0; i < length; i++) {
        run = s.Luma(x + dx * i, y + dy * i) >= 250 ? run + 1 : 0;
        if (run > best) {
            best = run;
            *start = x * dx + y * dy + i - run + 1;
        }
    }
    return best;
}

// Rows or columns of the canvas's grey backdrop (0x999999) within 24 pixels
// outward from an edge of the page, past its shadow.
int Backdrop(const e2e_screen_t &s, int x, int y, int dx, int dy) {
    int n = 0;
    for (int i = 1; i <= 24; i++) {
        e2e_rgb_t p = s.At(x + dx * i, y + dy * i);
        n += p.r == p.g && p.g == p.b && p.r >= 0x99 - 4 && p.r <= 0x99 + 4;
    }
    return n;
}

// The whole page lies in the free canvas area: backdrop beyond each of
// its four edges, so no piece of furniture covers any of them.
::testing::AssertionResult WholePageShown(const e2e_screen_t &s, const e2e_window_box_t &box) {
    int cx = box.x + box.width / 2, top = 0, left = 0;
    int height = WhiteRun(s, cx, box.y, 0, 1, box.height, &top);
    if (height < 100) {
        return ::testing::AssertionFailure() << "no page on the column x " << cx;
    }
    int cy = top + height / 2;
    int width = WhiteRun(s, box.x, cy, 1, 0, box.width, &left);
    int edges[4] = {Backdrop(s, cx, top, 0, -1), Backdrop(s, cx, top + height - 1, 0, 1),
                    Backdrop(s, left, cy, -1, 0), Backdrop(s, left + width - 1, cy, 1, 0)};
    const char *names[4] = {"top", "bottom", "left", "right"};
    for (int i = 0; i < 4; i++) {
        if (edges[i] < 3) {
            return ::testing::AssertionFailure() << "the page's " << names[i] << " edge is covered; page " << left
                                                 << "," << top << " " << width << "x" << height;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(EndToEnd, APageOpensWholeInViewAndFitOnScreenBringsItBack) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start({"--force-new", "--width", "2000", "--height", "1500"}));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    // The zoom in the title, without the saved mark's spaces after it.
    auto zoom = [&] {
        std::string title = program.Title();
        size_t end = title.rfind('%');
        size_t dash = title.rfind(" - ", end);
        return end == std::string::npos || dash == std::string::npos ? std::string() : title.substr(dash, end - dash);
    };
    ASSERT_TRUE(E2E_WaitFor([&] { return !zoom().empty(); })) << program.Title();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);
    e2e_screen_t first = E2E_Still();
    EXPECT_TRUE(WholePageShown(first, box));
    std::string fitted = zoom();

    // Zoomed in, the page overflows the window; Ctrl+0 fits it again.
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    E2E_Key("ctrl+equal");
    ASSERT_TRUE(E2E_WaitFor([&] { return zoom() != fitted; })) << program.Title();
    EXPECT_FALSE(WholePageShown(E2E_Still(), box));
    E2E_Key("ctrl+0");
    ASSERT_TRUE(E2E_WaitFor([&] { return zoom() == fitted; })) << program.Title();
    EXPECT_TRUE(WholePageShown(E2E_Still(), box));
}

}  // namespace
