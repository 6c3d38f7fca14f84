// The page that waits for pending work before the window closes: Return is
// not a way out of it. The page keeps waiting and closes the window itself
// once the work is stored; only a click on "Close without saving" leaves
// without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "corvella/panels/p_local.h"
#include "server/sv_local.h"
#include "tests/panels/panel_fixture.h"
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
    EXPECT_TRUE(sv.running) << "Return ended the engine with the work unstored";
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING);

    // The page goes on waiting and closes the window once all is stored.
    ASSERT_TRUE(Until([] { return win_quit.quit != 0; }));
    if (sv.running) {
        SV_Shutdown();
    }
    OpenDocument("closing.cvl", false);
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Julia set");

    // A click on "Close without saving" still leaves at once.
    win_quit = win_quit_t{};
    Cmd_Execute("drawJuliaSet 1024 1024");
    panel = UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
    EXPECT_FALSE(sv.running);
    EXPECT_NE(win_quit.quit, 0);
}

}  // namespace
