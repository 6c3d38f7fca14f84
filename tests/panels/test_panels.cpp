// Panels: the state changes of opening, hiding and closing, the ids that
// allow several instances, placement inside the window and the tear-off.
#include <gtest/gtest.h>

#include "corvella/app/com_shell.h"
#include "corvella/panels/p_local.h"
#include "corvella/shell/ui_panel_local.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/mt_variable.h"

namespace {

TEST_F(PanelTest, OpensCentredModalAndSettlesOpen) {
    panel_t *panel = UI_OpenPanel(PANEL_ABOUT);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_OPENING);
    EXPECT_EQ(wg.modal_root[0], panel->widget);
    EXPECT_EQ(UI_GetPanel(panel->widget), panel);
    EXPECT_EQ(panel->width, 320 + 4);
    Settle();
    EXPECT_EQ(panel->state, PANEL_STATE_OPEN);
    EXPECT_EQ(panel->widget->glow, 1.0f);
    EXPECT_NEAR(Left(panel) + panel->width / 2, 600, 1);
    EXPECT_NEAR(Top(panel) + panel->height / 2, 400, 1);
    // The core sees it through the shell interface.
    EXPECT_EQ(Shell_IsPanelOpen(PANEL_ABOUT), 1);
    EXPECT_EQ(Shell_CountPanels(0), 1);
    EXPECT_EQ(Shell_GetPanelFlags(panel->widget) & (int32_t)PANEL_FLAG_MODAL, (int32_t)PANEL_FLAG_MODAL);
}

// What UI_ClosePanel does from each state.
TEST_F(PanelTest, CloseFromEveryState) {
    struct row_t {
        int32_t state;
        float fraction;
        int32_t expected_state;
        float expected_fraction;
        bool destroyed_at_once;
    } rows[] = {
        {PANEL_STATE_OPEN, 1.0f, PANEL_STATE_CLOSING, 0.0f, false},
        {PANEL_STATE_OPENING, 0.3f, PANEL_STATE_CLOSING, 0.7f, false},  // reverses from where it is
        {PANEL_STATE_SHOWING, 0.25f, PANEL_STATE_CLOSING, 0.75f, false},
        {PANEL_STATE_HIDING, 0.4f, PANEL_STATE_CLOSING, 0.4f, false},
        {PANEL_STATE_HIDDEN, 1.0f, PANEL_STATE_HIDDEN, 1.0f, true},  // no animation
        {PANEL_STATE_CLOSING, 0.6f, PANEL_STATE_CLOSING, 0.6f, false},
    };
    for (const row_t &row : rows) {
        panel_t *panel = UI_CreatePanel(PANEL_LINE, nullptr, nullptr, 600, 400, 0);
        panel->state = row.state;
        panel->fraction = row.fraction;
        UI_ClosePanel(panel, -1);
        EXPECT_EQ(panel->state, row.expected_state) << row.state;
        EXPECT_FLOAT_EQ(panel->fraction, row.expected_fraction) << row.state;
        EXPECT_EQ(panel->widget->destroy_requested != 0, row.destroyed_at_once) << row.state;
        // A closing panel is still counted, but no longer found by its id.
        EXPECT_EQ(UI_CountPanels(0), 1);
        EXPECT_EQ(UI_FindPanel(PANEL_LINE), nullptr) << row.state;
        Settle();
        Think(16, 30);
        EXPECT_EQ(UI_CountPanels(0), 0) << row.state;
    }
    UI_ClosePanel(nullptr, 0);  // ignored
}

TEST_F(PanelTest, ToggleWhileClosingOpensAnotherBesideIt) {
    panel_t *first = UI_TogglePanel(PANEL_CANVAS);
    ASSERT_NE(first, nullptr);
    Settle();
    EXPECT_EQ(UI_TogglePanel(PANEL_CANVAS), nullptr);
    EXPECT_EQ(first->state, PANEL_STATE_CLOSING);
    panel_t *second = UI_TogglePanel(PANEL_CANVAS);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(UI_CountPanels(0), 2);
    EXPECT_EQ(UI_FindPanel(PANEL_CANVAS), second);
    // Opening without a path on a shown panel leaves it where it is; another
    // path slides it forward.
    EXPECT_EQ(UI_OpenPanelPage(PANEL_CANVAS, nullptr), second);
    EXPECT_EQ(second->slide_direction, PAGE_FIRST);
    UI_OpenPanelPage(PANEL_CANVAS, "/canvas/");
    EXPECT_EQ(second->slide_direction, PAGE_FIRST);
    UI_OpenPanelPage(PANEL_CANVAS, "/canvas/options/");
    EXPECT_EQ(second->slide_direction, PAGE_FORWARD);
    EXPECT_STREQ(second->path, "/canvas/options/");
}

TEST_F(PanelTest, OpenShakesTheOpenPanelUnlessSeveralAreAllowed) {
    panel_t *line = UI_OpenPanel(PANEL_LINE);
    EXPECT_EQ(line->widget->shake_time, 0);
    EXPECT_EQ(UI_OpenPanel(PANEL_LINE), line);
    EXPECT_EQ(line->widget->shake_time, 225);
    EXPECT_EQ(UI_CountPanels(0), 1);

    // The colour panel allows several: the first opens on the remembered
    // page, a second one beside it ignores the memory.
    MT_SetVariable("color_page", u"/color/rgb/");
    panel_t *color1 = UI_OpenPanel(PANEL_COLOR);
    panel_t *color2 = UI_OpenPanel(PANEL_COLOR);
    EXPECT_NE(color1, color2);
    EXPECT_STREQ(color1->path, "/color/rgb/");
    EXPECT_STREQ(color2->path, "/color/wheel/");
    EXPECT_TRUE(color1->flags & PANEL_FLAG_OPTIONS);  // from the page table's row
    // A stored path the page table does not know falls back.
    UI_ClosePanel(color1, -1);
    UI_ClosePanel(color2, -1);
    Settle();
    Think(16, 30);
    MT_SetVariable("color_page", u"/no/such/page/");
    EXPECT_STREQ(UI_OpenPanel(PANEL_COLOR)->path, "/color/wheel/");
}

TEST_F(PanelTest, HidingThePanels) {
    panel_t *transient = UI_CreatePanel(PANEL_ZOOM, nullptr, nullptr, 600, 300, PANEL_FLAG_TRANSIENT);
    panel_t *plain = UI_OpenPanel(PANEL_CANVAS);
    // Keep-shown and not modal: a modal page would step aside for the newer
    // modal message below, one page at a time.
    panel_t *kept = UI_OpenPanel(PANEL_SETTINGS_WINDOW_OPACITY);
    Settle();
    panel_t *still_opening = UI_OpenPanel(PANEL_MESSAGE);  // keep-shown, but not open yet
    Think(16, 2);
    ASSERT_EQ(still_opening->state, PANEL_STATE_OPENING);

    Shell_ToggleAllPanelsHidden();
    Think();
    EXPECT_EQ(transient->state, PANEL_STATE_CLOSING);
    EXPECT_EQ(plain->state, PANEL_STATE_HIDING);
    EXPECT_EQ(kept->state, PANEL_STATE_OPEN);
    EXPECT_EQ(still_opening->state, PANEL_STATE_HIDING);
    Settle();
    EXPECT_EQ(plain->state, PANEL_STATE_HIDDEN);
    EXPECT_FALSE(plain->widget->visible);

    // Any new panel shows the hidden ones again.
    UI_OpenPanel(PANEL_LINE);
    EXPECT_EQ(ui.panels_hidden, 0);
    Think();
    EXPECT_EQ(plain->state, PANEL_STATE_SHOWING);
    Settle();
    EXPECT_EQ(plain->state, PANEL_STATE_OPEN);
    EXPECT_TRUE(plain->widget->visible);
}

TEST_F(PanelTest, ClampKeepsThePanelReachable) {
    panel_t *panel = UI_OpenPanel(PANEL_ABOUT);  // floating, not kept to the top bar
    Settle();
    struct row_t {
        int32_t left, top, expected_left, expected_top;
    } rows[] = {
        {-500, 300, 0, 300},
        {5000, 300, 1200 - panel->width, 300},
        {300, -40, 300, 0},
        {300, 5000, 300, 800 - 1 - 34},  // the title bar stays inside
    };
    for (const row_t &row : rows) {
        UI_PlacePanel(panel, row.left, row.top);
        UI_ClampPanel(panel);
        EXPECT_EQ(Left(panel), row.expected_left) << row.left << "," << row.top;
        EXPECT_EQ(Top(panel), row.expected_top) << row.left << "," << row.top;
    }
    // A panel kept to the top bar stays within its width.
    panel_t *line = UI_OpenPanel(PANEL_LINE);
    UI_PlacePanel(line, 0, 300);
    UI_ClampPanel(line);
    EXPECT_EQ(Left(line), 100);
    UI_PlacePanel(line, 1100, 300);
    UI_ClampPanel(line);
    EXPECT_EQ(Left(line) + line->width, 1100);
}

TEST_F(PanelTest, KeepsItsDistanceToTheNearerEdgesWhenTheWindowResizes) {
    panel_t *panel = UI_OpenPanel(PANEL_ABOUT);
    Settle();
    UI_PlacePanel(panel, 1200 - panel->width - 50, 800 - panel->height - 40);
    Think();
    PlaceWidget(window, 0, 0, 1000, 700);
    Think();
    EXPECT_EQ(Left(panel), 1000 - panel->width - 50);
    EXPECT_EQ(Top(panel), 700 - panel->height - 40);
    EXPECT_TRUE(ui_panel_remembered[PANEL_ABOUT]);
    EXPECT_EQ(ui_panel_remembered_x[PANEL_ABOUT], Left(panel) + panel->width / 2);
}

wg_pointer_t At(float x, float y) {
    wg_pointer_t p = {};
    p.x = x;
    p.y = y;
    return p;
}

// A panel hung under a ribbon segment is torn off by dragging its title
// bar; an options panel loses its footer band at the same moment.
TEST_F(PanelTest, DraggingTearsThePanelOffItsOpener) {
    int opener = 0;
    panel_t *panel = UI_CreatePanel(PANEL_OPTIONS, &opener, nullptr, 400, 100,
                                    PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT);
    ASSERT_TRUE(panel->flags & PANEL_FLAG_FOOTER);
    Settle();
    int32_t height = panel->height;
    int32_t left = Left(panel), top = Top(panel);
    wg_pointer_t press = At(20, 10);
    WG_Send(panel->widget, MSG_POINTER_DOWN, 0, 0, &press);
    wg_pointer_t drag = At(70, 40);
    WG_Send(panel->widget, MSG_POINTER_DRAG, 0, 0, &drag);
    EXPECT_EQ(panel->opener, nullptr);
    EXPECT_TRUE(panel->flags & PANEL_FLAG_FLOATING);
    EXPECT_FALSE(panel->flags & (PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT | PANEL_FLAG_FOOTER));
    EXPECT_EQ(Left(panel), left + 50);
    EXPECT_EQ(Top(panel), top + 30);
    EXPECT_EQ(panel->height, height - 42);
    Think(16, 40);  // the panel shrinks by the footer band
    EXPECT_EQ(WG_GetHeight(panel->widget), height - 42);
    // From now on it is remembered and reopens there.
    Think();
    EXPECT_TRUE(ui_panel_remembered[PANEL_OPTIONS]);

    // A press in the footer band drags nothing.
    panel_t *save = UI_OpenPanel(PANEL_SAVE);
    Settle();
    int32_t save_left = Left(save);
    wg_pointer_t footer = At(20, (float)save->height - 10);
    WG_Send(save->widget, MSG_POINTER_DOWN, 0, 0, &footer);
    wg_pointer_t away = At(120, (float)save->height + 40);
    WG_Send(save->widget, MSG_POINTER_DRAG, 0, 0, &away);
    EXPECT_EQ(Left(save), save_left);
}

TEST(PanelArrow, TipDepthPerInterfaceLevel) {
    const int32_t expected[5] = {3, 4, 5, 6, 8};
    for (int32_t level = 0; level < 5; level++) {
        EXPECT_EQ(UI_PanelArrowTip(level), expected[level]);
    }
}

TEST(PanelTable, EveryRowCarriesItsOwnId) {
    UI_InstallPages();
    for (int32_t row = 0; row < PANEL_COUNT; row++) {
        EXPECT_EQ(ui_panel_table[row].id, row);
    }
    // Every default page of the table is a row of the page table.
    for (const panel_def_t &row : ui_panel_table) {
        if (row.path && row.path[0] == '/' && row.id != PANEL_RATE_US) {
            EXPECT_NE(UI_FindPage(row.path), nullptr) << row.path;
        }
    }
    UI_SetPageTable(nullptr);
}

}  // namespace
