// The colour panel as a person uses it: F6 opens it on the RGB page (the
// page it showed last), a click on the hex code opens its field, "F00" and
// Enter turn the ribbon's swatch red, Copy puts "FF0000" on the clipboard,
// and the next stroke on the paper is red.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

#include <sys/stat.h>

namespace {

struct rgb_t {
    int r = -1, g = -1, b = -1;
};

rgb_t At(const screen_t &s, int x, int y) {
    rgb_t c;
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    if (x >= 0 && x < SCREEN_W && y >= 0 && i + 3 < s.rgba.size()) {
        c.r = (uint8_t)s.rgba[i], c.g = (uint8_t)s.rgba[i + 1], c.b = (uint8_t)s.rgba[i + 2];
    }
    return c;
}

bool Near(const rgb_t &c, int r, int g, int b, int tolerance = 6) {
    return abs(c.r - r) <= tolerance && abs(c.g - g) <= tolerance && abs(c.b - b) <= tolerance;
}

bool IsRed(const rgb_t &c) { return c.r > 220 && c.g < 40 && c.b < 40; }

struct box_t {
    bool found = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The ribbon's swatch: the block of the default paint colour #3366CC near
// the top of the screen.
box_t FindSwatch(const screen_t &s) {
    box_t box;
    for (int y = 0; y < 250 && !box.found; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            if (Near(At(s, x, y), 0x33, 0x66, 0xCC, 2) && Near(At(s, x, y + 6), 0x33, 0x66, 0xCC, 2)) {
                box = {true, x, y, x, y};
                break;
            }
        }
    }
    while (box.found && Near(At(s, box.x1 + 1, box.y0 + 6), 0x33, 0x66, 0xCC, 2)) {
        box.x1++;
    }
    while (box.found && Near(At(s, box.x0 + 2, box.y1 + 1), 0x33, 0x66, 0xCC, 2)) {
        box.y1++;
    }
    return box;
}

// The colour footer under the panel hanging from the swatch: its top band
// (#363636) above the footer grey (#494949), looked for right of the code.
int FindFooterTop(const screen_t &s, int x, int from) {
    for (int y = from; y < SCREEN_H - 30; y++) {
        if (Near(At(s, x, y), 0x36, 0x36, 0x36, 3) && Near(At(s, x, y + 1), 0x49, 0x49, 0x49, 3) &&
            Near(At(s, x, y + 25), 0x49, 0x49, 0x49, 3)) {
            return y;
        }
    }
    return -1;
}

void Click(int x, int y) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
    Xdotool({"click", "1"});
}

TEST_F(EndToEnd, HexCodeTurnsTheColourRedCopyAndPaintUseIt) {
    const char *config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    mkdir(config, 0700);
    mkdir((std::string(config) + "/Corvella").c_str(), 0700);
    TestEnv_WriteFile(std::string(config) + "/Corvella/v1.settings", "color_page=/color/rgb/\n");
    ASSERT_EQ(access("/usr/bin/xclip", X_OK), 0) << "xclip is not installed (tools/setup installs it)";

    program_t program;
    ASSERT_TRUE(program.Start(home + "/colour.cvl"));
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    EXPECT_TRUE(WaitFor([&] { return Output({"/usr/bin/xdotool", "getwindowfocus"}) == program.window; }));
    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    window_box_t window = Geometry(program.window);

    box_t swatch;
    ASSERT_TRUE(WaitFor([&] { return (swatch = FindSwatch(Screenshot())).found; })) << "no swatch of #3366CC";
    ASSERT_GT(swatch.x1 - swatch.x0, 8);
    int cx = (swatch.x0 + swatch.x1) / 2;

    Xdotool({"key", "F6"});
    int footer = -1;
    ASSERT_TRUE(WaitFor([&] { return (footer = FindFooterTop(Screenshot(), cx + 90, swatch.y1)) > 0; }))
        << "the RGB page's footer did not show";
    Pause(500);  // the panel settles

    // The code label opens its field; the typed code and Enter apply it.
    Click(cx, footer + 18);
    Pause(400);
    Xdotool({"type", "--delay", "60", "F00"});
    Xdotool({"key", "Return"});
    // The swatch's right half shows the new colour (its left half holds the
    // colour from before, to compare, while the panel is open).
    EXPECT_TRUE(WaitFor([&] { return IsRed(At(Screenshot(), swatch.x1 - 3, (swatch.y0 + swatch.y1) / 2)); }));
    screen_t shown = Screenshot();

    // Copy sits at the footer's left end.
    int left = cx - 60;
    while (left > 0 && Near(At(shown, left - 1, footer + 4), 0x49, 0x49, 0x49, 3)) {
        left--;
    }
    Click(left + 22, footer + 18);
    std::string copied;
    EXPECT_TRUE(WaitFor([&] { return (copied = Output({"/usr/bin/xclip", "-selection", "clipboard", "-o"})) == "FF0000"; }, 20))
        << "clipboard: \"" << copied << "\"";

    // "Done" closes the panel; a stroke on the paper is red.
    Click(cx, footer + 36 + 21);
    const int x0 = window.x + window.width / 2 - 150, x1 = window.x + window.width / 2 + 150;
    const int y = window.y + window.height - 200;
    Pause(600);
    Stroke(x0, x1, y);
    int red = 0;
    EXPECT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        red = 0;
        for (int x = x0 + 10; x <= x1 - 10; x++) {
            red += IsRed(At(s, x, y));
        }
        return red == x1 - x0 - 19;
    })) << red << " of " << x1 - x0 - 19 << " pixels red";

    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(window);
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
