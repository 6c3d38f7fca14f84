// The page that waits for pending work before the window closes: Return is
// not a way out of it. The page keeps waiting and closes the window itself
// once the work is stored; only a click on "Close without saving" leaves
// without it. On a full disk at 200 % it still fits a window of a
// 1280-pixel wide screen, its whole text readable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvella/panels/p_local.h"
#include "corvella/widgets/wg_local.h"
#include "server/sv_public.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/panel_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/command.h"
#include "win/win_input.h"
#include "win/win_keys.h"

namespace {

class KeptPages : public PanelTest {
  protected:
    void TearDown() override {
        win_quit = win_quit_t{};
        PanelTest::TearDown();
    }
};

TEST_F(KeptPages, ReturnOnTheClosingPageWaitsForTheWorkAndOnlyAClickLeavesWithoutIt) {
    OpenDocument("closing.cvl", true);
    Sync();
    // Work the engine has still to compute and store.
    Cmd_Execute("drawJuliaSet 1024 1024");
    ASSERT_NE(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    panel_t *panel = UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(std::u16string(panel->button1->label), u"Close without saving");

    WG_Send(panel->widget, MSG_KEY, KEY_ENTER, 0, nullptr);
    WG_Send(panel->widget, MSG_KEY, KEY_ENTER, 2, nullptr);
    EXPECT_TRUE(SV_IsRunning()) << "Return ended the engine with the work unstored";
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING);

    // The page goes on waiting and closes the window once all is stored.
    ASSERT_TRUE(Until([] { return win_quit.quit != 0; }));
    if (SV_IsRunning()) {
        SV_Shutdown();
    }
    OpenDocument("closing.cvl", false);
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Julia set");

    // A click on "Close without saving" still leaves at once.
    win_quit = win_quit_t{};
    Cmd_Execute("drawJuliaSet 1024 1024");
    panel = UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
    EXPECT_FALSE(SV_IsRunning());
    EXPECT_NE(win_quit.quit, 0);
}

// The window's client area on a 1280 x 720 screen.
const int32_t kWindowWidth = 1236, kWindowHeight = 676;

class WaitingRoom : public RoomTest {
  protected:
    void SetUp() override {
        RoomTest::SetUp();
        PlaceWidget(window, 0, 0, kWindowWidth, kWindowHeight);
        Think();
    }
    void TearDown() override {
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        ZoneTest_RemoveFaults();
        win_quit = win_quit_t{};
        RoomTest::TearDown();
    }
};

// At 200 % the disk's words beside the footer's buttons (three on the page
// before closing, with Save as) are far wider than the window: each page
// that waits for the work still shows whole in it, with every word of the
// text on the screen, in order, and clear of the buttons.
TEST_F(WaitingRoom, OnAFullDiskTheWaitingPagesFitTheWindowWithTheirWholeText) {
    const std::u16string told = u"Disk is full: your work is kept and will be saved as soon as there is room";
    std::u16string words;
    for (char16_t c : told) {
        if (c != u' ') {
            words += c;
        }
    }
    ZoneTest_InstallFaults();
    OpenDocument("full.cvl", true);
    Sync();
    zone_fault.full_folder = Path("full.cvl");
    ZoneTest_SetDiskFull(1);
    ASSERT_NE(SV_CreateLayer(SV_BeginChange(u"Change", nullptr, 0), 0, u"Held", 0), nullptr);
    ASSERT_TRUE(Until([] { return SV_IsDiskFull(); }));
    for (int32_t id : {PANEL_WAIT_SAVING_AND_QUIT, PANEL_WAIT_SAVING}) {
        SCOPED_TRACE(id == PANEL_WAIT_SAVING ? "saving" : "before closing");
        panel_t *panel = UI_OpenPanel(id);
        ASSERT_NE(panel, nullptr);
        Settle();
        Think(16, 30);  // Save as comes in, and the page eases to its size
        std::vector<widget_t *> buttons;
        for (i_button_t *b : {panel->button1, panel->button2, panel->cancel_button}) {
            if (b) {
                buttons.push_back(b->widget);
            }
        }
        if (id == PANEL_WAIT_SAVING_AND_QUIT) {
            ASSERT_EQ(buttons.size(), 3u);
            EXPECT_EQ(std::u16string(panel->button2->label), u"Save as");
        }

        wg_rect_t whole = Rect(panel->widget);
        EXPECT_GE(whole.x0, 0) << "the page's left edge off the window";
        EXPECT_LE(whole.x1, kWindowWidth) << "the page's right edge off the window";
        EXPECT_GE(whole.y0, 0);
        EXPECT_LE(whole.y1, kWindowHeight);
        // Every glyph drawn whole inside the window, and none of the text's
        // under a button.
        std::u16string cut, under;
        for (const painted_t &p : PageLayout_Paint(window, panel->widget)) {
            if (!p.glyph || p.hidden || p.character == 0) {
                continue;
            }
            if (p.visible.x0 != p.drawn.x0 || p.visible.x1 != p.drawn.x1 || p.drawn.x0 < 0 ||
                p.drawn.x1 > kWindowWidth) {
                cut += (char16_t)p.character;
            }
            for (widget_t *b : buttons) {
                wg_rect_t r = Rect(b);
                bool over = p.drawn.x0 < r.x1 && p.drawn.x1 > r.x0 && p.drawn.y0 < r.y1 && p.drawn.y1 > r.y0;
                if (over && !WG_IsWithin(p.widget, b)) {
                    under += (char16_t)p.character;
                }
            }
        }
        EXPECT_EQ(Narrow(cut.c_str()), "") << "cut off";
        EXPECT_EQ(Narrow(under.c_str()), "") << "under a button";
        // The words read as they stand, in order.
        std::u16string shown;
        for (const std::u16string &text : PageLayout_Texts(window, panel->widget, UI_Scale(9))) {
            shown += text;
        }
        EXPECT_NE(shown.find(words), std::u16string::npos) << Narrow(shown.c_str());
        std::string faults;
        for (const std::string &f : PageLayout_Faults(window, panel->widget)) {
            faults += f + "\n";
        }
        EXPECT_EQ(faults, "");
        CloseAll();
    }
}

}  // namespace
