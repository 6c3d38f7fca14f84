// The canvas furniture as a person meets it: a refused stroke shows its
// yellow notice, and a double click on the bottom ruler followed by a drag
// makes a guide whose position balloon and ruler label appear.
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

}  // namespace
