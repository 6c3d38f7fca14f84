// The colour panel as a person uses it: F6 opens it on the RGB page (the
// page it showed last), a click on the hex code opens its field, "F00" and
// Enter turn the ribbon's swatch red, Copy puts "FF0000" on the clipboard,
// and the next stroke on the paper is red.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"

namespace {

bool Near(const e2e_rgb_t &c, int r, int g, int b, int tolerance = 6) {
    return abs(c.r - r) <= tolerance && abs(c.g - g) <= tolerance && abs(c.b - b) <= tolerance;
}

bool IsRed(const e2e_rgb_t &c) { return c.r > 220 && c.g < 40 && c.b < 40; }

struct box_t {
    bool found = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The ribbon's swatch: the block of the default paint colour #3366CC near
// the top of the screen.
box_t FindSwatch(const e2e_screen_t &s) {
    box_t box;
    for (int y = 0; y < 250 && !box.found; y++) {
        for (int x = 0; x < E2E_SCREEN_W; x++) {
            if (Near(s.At(x, y), 0x33, 0x66, 0xCC, 2) && Near(s.At(x, y + 6), 0x33, 0x66, 0xCC, 2)) {
                box = {true, x, y, x, y};
                break;
            }
        }
    }
    while (box.found && Near(s.At(box.x1 + 1, box.y0 + 6), 0x33, 0x66, 0xCC, 2)) {
        box.x1++;
    }
    while (box.found && Near(s.At(box.x0 + 2, box.y1 + 1), 0x33, 0x66, 0xCC, 2)) {
        box.y1++;
    }
    return box;
}

// The colour footer under the panel hanging from the swatch: its top band
// (#363636) above the footer grey (#494949), looked for right of the code.
int FindFooterTop(const e2e_screen_t &s, int x, int from) {
    for (int y = from; y < E2E_SCREEN_H - 30; y++) {
        if (Near(s.At(x, y), 0x36, 0x36, 0x36, 3) && Near(s.At(x, y + 1), 0x49, 0x49, 0x49, 3) &&
            Near(s.At(x, y + 25), 0x49, 0x49, 0x49, 3)) {
            return y;
        }
    }
    return -1;
}

TEST_F(EndToEnd, HexCodeTurnsTheColourRedCopyAndPaintUseIt) {
    const char *config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    mkdir(config, 0700);
    mkdir((std::string(config) + "/Corvella").c_str(), 0700);
    TestEnv_WriteFile(std::string(config) + "/Corvella/v1.settings", "color_page=/color/rgb/\n");
    ASSERT_EQ(access("/usr/bin/xclip", X_OK), 0) << "xclip is not installed (tools/setup installs it)";

    e2e_program_t program;
    ASSERT_TRUE(program.Start(home + "/colour.cvl"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    EXPECT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    e2e_window_box_t window = program.Geometry();

    box_t swatch;
    ASSERT_TRUE(E2E_WaitFor([&] { return (swatch = FindSwatch(E2E_Screenshot())).found; })) << "no swatch of #3366CC";
    ASSERT_GT(swatch.x1 - swatch.x0, 8);
    int cx = (swatch.x0 + swatch.x1) / 2;

    E2E_Key("F6");
    int footer = -1;
    ASSERT_TRUE(E2E_WaitFor([&] { return (footer = FindFooterTop(E2E_Still(), cx + 90, swatch.y1)) > 0; }))
        << "the RGB page's footer did not show";

    // The code label opens its field; the typed code and Enter apply it.
    E2E_Click(cx, footer + 18);
    E2E_Still();
    E2E_Type("F00");
    E2E_Key("Return");
    // The swatch's right half shows the new colour (its left half holds the
    // colour from before, to compare, while the panel is open).
    EXPECT_TRUE(E2E_WaitFor([&] { return IsRed(E2E_Screenshot().At(swatch.x1 - 3, (swatch.y0 + swatch.y1) / 2)); }));
    e2e_screen_t shown = E2E_Still();

    // Copy sits at the footer's left end.
    int left = cx - 60;
    while (left > 0 && Near(shown.At(left - 1, footer + 4), 0x49, 0x49, 0x49, 3)) {
        left--;
    }
    E2E_Click(left + 22, footer + 18);
    std::string copied;
    EXPECT_TRUE(E2E_WaitFor([&] { return (copied = E2E_Output({"/usr/bin/xclip", "-selection", "clipboard", "-o"})) == "FF0000"; }))
        << "clipboard: \"" << copied << "\"";

    // "Done" closes the panel; a stroke on the paper is red.
    E2E_Click(cx, footer + 36 + 21);
    const int x0 = window.x + window.width / 2 - 150, x1 = window.x + window.width / 2 + 150;
    const int y = window.y + window.height - 200;
    E2E_Still();
    E2E_Stroke(x0, x1, y);
    int red = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        red = 0;
        for (int x = x0 + 10; x <= x1 - 10; x++) {
            red += IsRed(s.At(x, y));
        }
        return red == x1 - x0 - 19;
    })) << red << " of " << x1 - x0 - 19 << " pixels red";

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(window);
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
