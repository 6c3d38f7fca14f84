// The User interface page at 200 % in a window of a 1280 x 720 screen:
// choosing another scale brings the restart note in, and the page grows by
// it without pushing its OK button out of the window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "corvella/frame/win_init.h"
#include "corvella/panels/p_local.h"
#include "corvella/panels/p_settings.h"
#include "corvella/shell/ui_panel_local.h"
#include "tests/panels/panel_fixture.h"

namespace {

// The window's client area on a 1280 x 720 screen.
const int32_t kWindowWidth = 1236, kWindowHeight = 676;

class UserInterfaceRoom : public RoomTest {
  protected:
    void SetUp() override {
        RoomTest::SetUp();
        saved_scale_to_save = win_scale_level_to_save;
        win_scale_level_to_save = win_scale_level;
        PlaceWidget(window, 0, 0, kWindowWidth, kWindowHeight);
        Think();
    }
    void TearDown() override {
        win_scale_level_to_save = saved_scale_to_save;
        RoomTest::TearDown();
    }
    // The page's height eases (and overshoots) to its end.
    void Ease() { Think(16, 120); }

    int32_t saved_scale_to_save = 0;
};

TEST_F(UserInterfaceRoom, AnotherScaleKeepsOkInsideTheWindow) {
    panel_t *panel = nullptr;
    user_interface_page_t *record = Open<user_interface_page_t>(PANEL_SETTINGS_USER_INTERFACE, nullptr, &panel);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(panel->button1, nullptr) << "the OK button in the footer";
    const int32_t first_top = UI_PanelTop(panel);
    for (int32_t scale : {0, 3, 1}) {
        SCOPED_TRACE(scale);
        Send(record, INTERFACE_CMD_SCALE, scale);
        Ease();
        ASSERT_EQ(panel->page_height, scale == 3 ? record->short_height : record->full_height);
        wg_rect_t whole = Rect(panel->widget), ok = Rect(panel->button1->widget);
        EXPECT_GE(whole.y0, 0);
        EXPECT_LE(whole.y1, kWindowHeight) << "the page's foot in the window";
        EXPECT_LE(ok.y1, kWindowHeight) << "OK in the window";
        EXPECT_GE(ok.y0, whole.y0);
        // The note shows whole above the footer when it is there.
        if (scale != 3) {
            wg_rect_t note = Rect(record->note_row->widget), content = Rect(panel->content);
            EXPECT_GE(note.y0, content.y0);
            EXPECT_LE(note.y1, content.y1) << "the restart note shows";
        }
    }
    EXPECT_LE(UI_PanelTop(panel), first_top) << "the page rose to make room, it did not sink";
}

// In the window of a 1024 x 576 screen the page cannot show whole: choosing
// another scale scrolls it to the restart note, which shows on the screen
// above OK.
TEST_F(UserInterfaceRoom, OnALowWindowTheRestartNoteComesIntoSight) {
    const int32_t width = 984, height = 536;
    PlaceWidget(window, 0, 0, width, height);
    Think();
    panel_t *panel = nullptr;
    user_interface_page_t *record = Open<user_interface_page_t>(PANEL_SETTINGS_USER_INTERFACE, nullptr, &panel);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(panel->scrolls) << "the page is taller than the window leaves it";
    Send(record, INTERFACE_CMD_SCALE, 0);
    Ease();
    wg_rect_t note = Rect(record->note_row->widget), content = Rect(panel->content);
    EXPECT_GE(note.y0, content.y0);
    EXPECT_LE(note.y1, content.y1) << "the restart note is in sight";
    wg_rect_t ok = Rect(panel->button1->widget);
    EXPECT_LE(ok.y1, height) << "OK in the window";
    // On the screen: the note's words inside its row.
    std::vector<screen_pixel_t> shown = Screen();
    int32_t ink = 0;
    for (int32_t y = std::max(note.y0, content.y0); y < std::min(note.y1, content.y1); y++) {
        for (int32_t x = note.x0; x < note.x1; x++) {
            const screen_pixel_t &p = shown[(size_t)y * 1200 + x];
            const screen_pixel_t &left = shown[(size_t)y * 1200 + note.x0 + 2];
            ink += abs(p.r - left.r) + abs(p.g - left.g) + abs(p.b - left.b) > 60;
        }
    }
    EXPECT_GT(ink, 100) << "the note's words show";
    // Back at the scale in use the note goes, and the row just chosen stays
    // in sight.
    Send(record, INTERFACE_CMD_SCALE, 3);
    Ease();
    wg_rect_t chosen = Rect(record->scale_rows[3]->widget);
    content = Rect(panel->content);
    EXPECT_GE(chosen.y0, content.y0);
    EXPECT_LE(chosen.y1, content.y1);
}

}  // namespace
