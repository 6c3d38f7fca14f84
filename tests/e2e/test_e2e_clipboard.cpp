// Copying a whole A4 page at 300 dpi, as a person does it: Ctrl+A, then
// Ctrl+C at once. Building the clipboard's formats of 8.7 million pixels
// takes seconds; meanwhile the window keeps drawing the copy's waiting page,
// its bar short of full (every tile sampled, the formats still being built,
// which the bar counts too) and full only once the clipboard holds the
// picture, pixel for pixel.
#include <stdlib.h>

#include <string>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_lib.h"

namespace {

const int PAGE_W = 2480, PAGE_H = 3508;

bool IsBody(const e2e_rgb_t &c) { return abs(c.r - 0x42) <= 3 && abs(c.g - 0x42) <= 3 && abs(c.b - 0x42) <= 3; }

bool IsFill(const e2e_rgb_t &c) { return c.b >= 200 && c.r <= 140; }

enum { NO_BAR, BAR_SHORT_OF_FULL, BAR_FULL };

// The waiting page's progress bar: a run of the bar's blue at least 60
// pixels long on the page's grey body, full when no unfilled track follows
// it (a bar short of full shows the track before the body).
int Bar(const e2e_screen_t &s) {
    for (int y = 200; y < E2E_SCREEN_H - 200; y++) {
        for (int x = 200; x < E2E_SCREEN_W - 200; x++) {
            if (!IsFill(s.At(x, y)) || !IsBody(s.At(x - 12, y - 8))) {
                continue;
            }
            int end = x;
            while (IsFill(s.At(end + 1, y))) {
                end++;
            }
            if (end - x < 60) {
                x = end;
                continue;
            }
            int track = end + 1;
            while (track < E2E_SCREEN_W && !IsBody(s.At(track, y)) && track - end < 400) {
                track++;
            }
            if (!IsBody(s.At(track, y))) {
                x = end;
                continue;
            }
            return track - end <= 5 && IsBody(s.At(end + 12, y - 8)) ? BAR_FULL : BAR_SHORT_OF_FULL;
        }
    }
    return NO_BAR;
}

bool ClipboardHoldsPng(const std::string &home) {
    return TestX11_XclipOut(home, "TARGETS").find("image/png") != std::string::npos;
}

TEST_F(EndToEnd, SelectAllThenCopyOfAnA4PageShowsTheWaitAndReachesTheClipboard) {
    if (!server_up) {
        GTEST_SKIP() << "no X server";
    }
    ASSERT_EQ(access("/usr/bin/xclip", X_OK), 0) << "xclip is not installed (tools/setup installs it)";
    // A page that does not compress to nothing: its PNG takes a while.
    std::string page = home + "/scan.png";
    ASSERT_EQ(0, TestX11_Run({"/usr/bin/convert", "-seed", "7", "-size", std::to_string(PAGE_W) + "x" + std::to_string(PAGE_H),
                              "xc:", "+noise", "Random", "-blur", "0x2", "-depth", "8", "-density", "300", "-units",
                              "PixelsPerInch", "PNG24:" + page}));
    std::string want = TestX11_MagickRgba(home, page);
    ASSERT_EQ((size_t)PAGE_W * PAGE_H * 4, want.size());

    e2e_program_t program;
    ASSERT_TRUE(program.Start(page));
    ASSERT_TRUE(program.WaitForWindow());
    // The picture opened is a change not yet saved: its title ends in "%*".
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().find("[scan] - ") != std::string::npos; }))
        << program.Title();
    ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
    // Something else on the clipboard first, so that the copy is seen to arrive.
    ASSERT_TRUE(TestX11_XclipIn(home, "UTF8_STRING", "before"));
    ASSERT_FALSE(ClipboardHoldsPng(home));

    // While the opened picture is still being drawn, select-all can outlast
    // its wait and put up its own waiting page: the Ctrl+C pressed then
    // copies once the selection is made.
    E2E_Key("ctrl+a");
    E2E_Key("ctrl+c");
    bool waited = false, full_too_soon = false;
    EXPECT_TRUE(E2E_WaitFor([&] {
        int bar = Bar(E2E_Screenshot());
        if (ClipboardHoldsPng(home)) {
            return true;
        }
        waited |= bar == BAR_SHORT_OF_FULL;
        full_too_soon |= bar == BAR_FULL;
        return false;
    })) << "the copy never reached the clipboard";
    EXPECT_TRUE(waited) << "no frame showed \"Copying data to clipboard\" with its bar on the way while the copy was "
                           "being built";
    EXPECT_FALSE(full_too_soon) << "the bar stood full before the clipboard held the picture";

    std::string png = TestX11_XclipOut(home, "image/png");
    ASSERT_FALSE(png.empty());
    std::string copied_path = home + "/copied.png";
    TestEnv_WriteFile(copied_path, png);
    std::string got = TestX11_MagickRgba(home, copied_path);
    ASSERT_EQ(want.size(), got.size()) << "the copy is not the page's size";
    int64_t off = 0;
    for (size_t i = 0; i < got.size(); i++) {
        off += abs((int)(uint8_t)got[i] - (int)(uint8_t)want[i]) > 1;
    }
    EXPECT_EQ(0, off) << "channels of the copy that differ from the page";
    // The page closed by itself once the copy was done.
    EXPECT_TRUE(E2E_WaitFor([] { return Bar(E2E_Screenshot()) == NO_BAR; }));
}

}  // namespace
