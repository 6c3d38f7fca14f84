// The tools' waiting pages: they close themselves once the work is done,
// and closing one earlier cancels the work it waits for.
#include <gtest/gtest.h>

#include "server/sv_local.h"
#include "server/sv_select_all.h"
#include "tests/export/export_fixture.h"

namespace {

TEST_F(ExportTest, ClosingTheMagicWandPageCancelsTheFlood) {
    OpenDocument("*", true);
    PaintSomething();
    sv_tool_input.wand_click[0] = 20.0f;
    sv_tool_input.wand_click[1] = 20.0f;
    SV_BeginMagicWand(0, 0, 10);
    ASSERT_NE(SV_GetFloodKind(), 0);
    panel_t *panel = UI_OpenPanel(PANEL_WAIT_MAGIC_WAND);
    Think();
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING) << "stays while the flood runs";
    ClosePanels();
    EXPECT_EQ(SV_GetFloodKind(), 0);
}

TEST_F(ExportTest, WaitingPagesCloseThemselvesWhenNothingRuns) {
    OpenDocument("*", true);
    for (int32_t id : {PANEL_WAIT_PAINT_BUCKET, PANEL_WAIT_SELECT_ALL, PANEL_WAIT_CLIPBOARD}) {
        panel_t *panel = UI_OpenPanel(id);
        ASSERT_NE(panel, nullptr);
        Think();
        // Closing or already gone: either way no longer found.
        EXPECT_EQ(UI_FindPanel(id), nullptr) << id;
        ClosePanels();
    }
}

}  // namespace
