// A page as a painter meets it: it opens whole inside the part of the window
// that the furniture leaves free, and Ctrl+0 ("Fit on screen") brings it
// back there after a zoom. The page is found on the screenshot by its white.
#include "tests/e2e/e2e_lib.h"

namespace {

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
