// The button, multi-touch and unit-and-resolution pages on the panels' test
// bench with documents of the real image engine: the resolution steppers,
// typed values, the undo steps that unit and resolution edits leave, the
// busy tool's refusal, and the marks and switches of the touch page.
#include <gtest/gtest.h>

#include "corvella/settings/host.h"
#include "corvella/panels/p_buttons.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "server/sv_unit.h"
#include "tests/panels/panel_fixture.h"
#include "win/win_input.h"

namespace {

TEST(ResolutionSteppers, StepThroughTheCommonResolutions) {
    // Below 300 the steps go between the common values 72, 96, 150 and 300, so 100 goes up to 150
    // and down to 96. From 300 on, a step doubles or halves: 301 gives 602, and 150 with the half
    // dropped. The ends hold: 9000 goes up to 9600 instead of 18000, and 1 stays 1 on the way
    // down.
    struct row_t {
        int32_t from, up, down;
    } rows[] = {
        {300, 600, 150}, {301, 602, 150}, {9000, 9600, 4500}, {1, 2, 1},   {100, 150, 96},
        {80, 96, 72},    {72, 96, 71},    {96, 150, 72},      {150, 300, 96}, {9600, 9600, 4800},
    };
    for (const row_t &row : rows) {
        EXPECT_EQ(UI_ResolutionUp(row.from), row.up) << row.from;
        EXPECT_EQ(UI_ResolutionDown(row.from), row.down) << row.from;
    }
}

// Opens a document for each test on top of the panel bench, and puts back the two input globals
// that the tests change.
class ButtonPages : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        R_LoadMedia(0);  // the check marks
        OpenDocument("*", true);
    }
    void TearDown() override {
        // Both globals outlive a test, and a failed ASSERT leaves the test body early, so they are
        // reset here. A capture left on the view would keep the tool busy for the next test.
        wg.pointer_capture = nullptr;
        win_pointer_input_mode = 1;
        PanelTest::TearDown();
    }
    // Counts the snapshots before the current one, so a lone snapshot gives 0. The tests compare
    // against a count taken earlier, which keeps them independent of the steps that opening the
    // document leaves.
    int Steps() {
        int n = 0;
        for (snapshot_t *s = SV_GetPrevSnapshot(sv_current_snapshot); s; s = SV_GetPrevSnapshot(s)) {
            n++;
        }
        return n;
    }
    widget_t *Page(panel_t *panel) { return UI_CurrentPage(panel)->widget; }
};

TEST_F(ButtonPages, ResolutionStepsTypedValuesAndOneUndoStepPerKind) {
    panel_t *panel = UI_OpenPanelPage(PANEL_CANVAS, "/canvas/options/unit-res/");
    ASSERT_NE(panel, nullptr);
    Settle();
    widget_t *page = Page(panel);
    unit_resolution_page_t *record = (unit_resolution_page_t *)WG_GetData(page);
    // The expected values below start from 300: up to 600, then down twice through 300 to 150.
    ASSERT_EQ(sv_current_snapshot->resolution, 300);
    int before = Steps();
    WG_Send(page, UNIT_RES_CMD_RESOLUTION_UP, 0, 0, nullptr);
    EXPECT_EQ(sv_current_snapshot->resolution, 600);
    WG_Send(page, UNIT_RES_CMD_RESOLUTION_DOWN, 0, 0, nullptr);
    WG_Send(page, UNIT_RES_CMD_RESOLUTION_DOWN, 0, 0, nullptr);
    EXPECT_EQ(sv_current_snapshot->resolution, 150);
    struct typed_t {
        const char16_t *text;
        int32_t stored;
    } typed[] = {{u"20000", 9600}, {u"0", 1}, {u"abc", 1}, {u"250", 250}};
    // The values are typed one after another into the same page: 20000 is held to 9600 and 0 is
    // raised to 1. The last one, 250, is what the undo check further down expects to find.
    for (const typed_t &t : typed) {
        WG_Send(page, UNIT_RES_CMD_RESOLUTION_TYPED, 0, 0, (void *)t.text);
        EXPECT_EQ(sv_current_snapshot->resolution, t.stored);
        EXPECT_EQ(record->resolution, t.stored);
        // The document, the page's own copy and the remembered setting must agree after each
        // entry.
        EXPECT_EQ(host_values.last_resolution, t.stored);
    }
    EXPECT_EQ(Steps(), before + 1);  // the resolution edits merged

    // Unit edits merge among themselves, also through the shared entry the
    // resize label uses, and come after the resolution step.
    WG_Send(page, UNIT_RES_CMD_UNIT, UNIT_INCH, 0, nullptr);
    EXPECT_EQ(sv_current_snapshot->unit, UNIT_INCH);
    EXPECT_TRUE(UI_ChangeCanvasUnit(UNIT_MILLIMETER));
    WG_Send(page, UNIT_RES_CMD_UNIT, UNIT_CENTIMETER, 0, nullptr);
    EXPECT_EQ(sv_current_snapshot->unit, UNIT_CENTIMETER);
    EXPECT_EQ(Steps(), before + 2);
    // The rows of the unit list carry the unit's value as their id.
    i_row_t *centimetres = I_ListFindRow(record->list, UNIT_CENTIMETER);
    i_row_t *inches = I_ListFindRow(record->list, UNIT_INCH);
    EXPECT_TRUE(centimetres->selected);
    EXPECT_NE(centimetres->icon, nullptr);
    EXPECT_FALSE(inches->selected);

    // One undo takes back the three merged unit edits together, from centimetres straight to
    // pixels. The resolution belongs to the step before and stays at 250.
    SV_Undo();
    EXPECT_EQ(sv_current_snapshot->unit, UNIT_PIXEL);
    EXPECT_EQ(sv_current_snapshot->resolution, 250);
    Think(16);
    EXPECT_EQ(record->resolution, 250);
}

TEST_F(ButtonPages, NothingChangesWhileTheToolIsBusy) {
    panel_t *panel = UI_OpenPanelPage(PANEL_CANVAS, "/canvas/options/unit-res/");
    Settle();
    widget_t *page = Page(panel);
    Com_SetTool(TOOL_PAINT, 0);
    wg.pointer_capture = view_widget;  // a stroke in progress
    // Without a busy tool the refusals below would prove nothing, so this is checked first.
    ASSERT_TRUE(Com_IsToolBusy());
    int before = Steps();
    // Obeyed in this order, the commands would take the resolution from 300 to 600, 72 and 71, so
    // they cannot cancel out and pass unnoticed.
    WG_Send(page, UNIT_RES_CMD_UNIT, UNIT_INCH, 0, nullptr);
    WG_Send(page, UNIT_RES_CMD_RESOLUTION_UP, 0, 0, nullptr);
    WG_Send(page, UNIT_RES_CMD_RESOLUTION_TYPED, 0, 0, (void *)u"72");
    WG_Send(page, UNIT_RES_CMD_RESOLUTION_DOWN, 0, 0, nullptr);
    EXPECT_EQ(sv_current_snapshot->unit, UNIT_PIXEL);
    EXPECT_EQ(sv_current_snapshot->resolution, 300);
    EXPECT_EQ(Steps(), before);
}

TEST_F(ButtonPages, TouchChoicesMarkTheirRowsAndEnableTheSwitches) {
    // Set before the panel opens, so that the page's first marks come from these values.
    host_values.one_finger_touch = 1;
    host_values.two_finger_touch = 0;
    panel_t *panel = UI_OpenPanel(PANEL_SETTINGS_MULTI_TOUCH);
    ASSERT_NE(panel, nullptr);
    Settle();
    widget_t *page = Page(panel);
    multi_touch_page_t *record = (multi_touch_page_t *)WG_GetData(page);
    // A row counts as marked when it has an icon and that icon has an image. The id must exist in
    // the list, since the found row is used unchecked.
    auto marked = [&](int32_t id) { return I_ListFindRow(record->list, id)->icon != nullptr &&
                                           I_ListFindRow(record->list, id)->icon->image != nullptr; };
    EXPECT_TRUE(marked(1));
    // Two-finger rows have the setting plus 1000 as their id, so 0 is row 1000 and 1 is row 1001.
    // One-finger rows use the setting itself, which keeps the two groups apart in one list.
    EXPECT_TRUE(marked(1000));
    EXPECT_FALSE(record->tap_row->enabled);
    EXPECT_TRUE(record->resize_row->enabled);

    WG_Send(page, TOUCH_CMD_TWO_FINGERS, 1001, 0, nullptr);  // "Pinch zoom"
    Think(16);
    EXPECT_EQ(host_values.two_finger_touch, 1);
    EXPECT_TRUE(marked(1001));
    EXPECT_FALSE(marked(1000));
    EXPECT_FALSE(marked(1002));
    EXPECT_TRUE(marked(1));  // the one-finger mark stays
    EXPECT_TRUE(record->tap_row->enabled);
    EXPECT_TRUE(record->expose_row->enabled);

    // With the tablet service the pen resize switch stays off.
    win_pointer_input_mode = 3;
    // The mode changed without a message to the page, so the switch has to follow it within a
    // frame.
    Think(16);
    EXPECT_FALSE(record->resize_row->enabled);
    // Back to the mode that allowed the switch, so that the one-finger choice alone keeps it off
    // below.
    win_pointer_input_mode = 1;
    WG_Send(page, TOUCH_CMD_ONE_FINGER, 2, 0, nullptr);  // "Current tool"
    Think(16);
    EXPECT_EQ(host_values.one_finger_touch, 2);
    EXPECT_FALSE(record->resize_row->enabled);
    EXPECT_TRUE(marked(2));
    EXPECT_FALSE(marked(1));

    WG_Send(page, TOUCH_CMD_OK, 0, 0, nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(ButtonPages, TheButtonComboListsEveryFunctionAndWritesTheSetting) {
    panel_t *panel = UI_OpenPanel(PANEL_SETTINGS_RIGHT_BUTTON);
    ASSERT_NE(panel, nullptr);
    Settle();
    widget_t *page = Page(panel);
    button_settings_page_t *record = (button_settings_page_t *)WG_GetData(page);
    i_row_t *right = nullptr;
    // The rows form a ring closed by the list's own head, where the walk ends. The cast relies on
    // the links standing at the start of the row.
    for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        if (row->combo && !right) {
            right = row;
        }
    }
    ASSERT_NE(right, nullptr);
    // The combo points at the setting itself, not at a copy held by the page.
    EXPECT_EQ(right->combo->value, &host_values.right_button);
    // The separator counts as an entry too. The count is asserted because index 21 is read below.
    ASSERT_EQ(right->combo->count, 22);
    EXPECT_EQ(right->combo->entries[0].id, 200);
    EXPECT_EQ(std::u16string(right->combo->entries[2].text), u"---");
    EXPECT_EQ(right->combo->entries[21].id, 1);
    EXPECT_GE(panel->page_width, 300);
    WG_Send(page, BUTTONS_CMD_OK, 0, 0, nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

}  // namespace
