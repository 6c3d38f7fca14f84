// The colour swatches as a person uses them: a stroke in the starting blue,
// the colour panel opened on its swatches page (the page it showed last),
// a tap on the first swatch of the palette, and the next stroke painted in
// that swatch's colour below the panel.
#include <stdlib.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"

namespace {

struct area_t {
    int count = 0, x0 = E2E_SCREEN_W, y0 = E2E_SCREEN_H, x1 = -1, y1 = -1;
    int CenterX() const { return (x0 + x1) / 2; }
    int CenterY() const { return (y0 + y1) / 2; }
};

// Where the screen shows this colour (within a few steps per channel).
area_t Find(const e2e_screen_t &s, int r, int g, int b) {
    area_t a;
    for (int y = 0; y < E2E_SCREEN_H; y++) {
        for (int x = 0; x < E2E_SCREEN_W; x++) {
            e2e_rgb_t c = s.At(x, y);
            if (abs(c.r - r) <= 4 && abs(c.g - g) <= 4 && abs(c.b - b) <= 4) {
                a.count++;
                a.x0 = x < a.x0 ? x : a.x0;
                a.y0 = y < a.y0 ? y : a.y0;
                a.x1 = x > a.x1 ? x : a.x1;
                a.y1 = y > a.y1 ? y : a.y1;
            }
        }
    }
    return a;
}

// Painted pixels of a row that lean to red (1) or to blue (-1).
int Leaning(const e2e_screen_t &s, int x0, int x1, int y, int sign) {
    int n = 0;
    for (int x = x0; x <= x1; x++) {
        e2e_rgb_t c = s.At(x, y);
        n += c.r >= 0 && c.r + c.g + c.b < 3 * 235 && sign * (c.r - c.b) > 40;
    }
    return n;
}

TEST_F(EndToEnd, APickedSwatchPaintsTheNextStroke) {
    // The colour panel opens on the page it showed last.
    std::string config = std::string(getenv("XDG_CONFIG_HOME")) + "/Corvella";
    ASSERT_EQ(system(("mkdir -p '" + config + "'").c_str()), 0);
    TestEnv_WriteFile(config + "/v1.settings", "color_page=/color/swatches/\n");

    std::string document = home + "/swatches.cvl";
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, document));
    e2e_window_box_t box = program.Geometry();

    // The first stroke is in the starting blue.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300;
    const int y_blue = box.y + box.height - 200, y_pink = box.y + box.height - 130;
    E2E_Stroke(x0, x1, y_blue);
    EXPECT_TRUE(E2E_WaitFor([&] { return Leaning(E2E_Screenshot(), x0 + 10, x1 - 10, y_blue, -1) > (x1 - x0) / 2; }))
        << "the first stroke is not blue";

    // F6 opens the colour panel on the swatches page: the first swatch of the
    // starting palette is a light red, #D98C8C.
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    E2E_Key("F6");
    area_t swatch;
    ASSERT_TRUE(E2E_WaitFor([&] { return (swatch = Find(E2E_Still(), 0xD9, 0x8C, 0x8C)).count > 400; }))
        << "no swatch of the starting palette on the screen: " << swatch.count;
    EXPECT_LT(swatch.x1 - swatch.x0, 80) << "one swatch, not a band of them";

    // A tap on it makes it the paint colour; the panel stays open beside the canvas.
    e2e_screen_t before = E2E_Screenshot();
    E2E_Click(swatch.CenterX(), swatch.CenterY());
    // The check mark moves onto the picked swatch.
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Screenshot(), before, swatch.x0, swatch.y0, swatch.x1 + 1, swatch.y1 + 1) > 20;
    })) << "no check mark on the picked swatch";
    // The next stroke is in the swatch's light red.
    E2E_Stroke(x0, x1, y_pink);
    EXPECT_TRUE(E2E_WaitFor([&] { return Leaning(E2E_Screenshot(), x0 + 10, x1 - 10, y_pink, 1) > (x1 - x0) / 2; }))
        << "the second stroke is not in the swatch's colour";
    // The stroke may first show fainter than it ends (its tiles composited
    // over more than one frame): it is judged once the window stands still.
    e2e_screen_t after = E2E_Still();
    EXPECT_GT(E2E_PaintedOnRow(after, x0 + 10, x1 - 10, y_pink), (x1 - x0) / 2);
    EXPECT_GT(Leaning(after, x0 + 10, x1 - 10, y_blue, -1), (x1 - x0) / 2) << "the first stroke changed";

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
