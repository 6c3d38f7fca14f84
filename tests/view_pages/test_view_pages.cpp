// The view panel's pages driven the way their controls drive them, on the
// real image engine: grid steps per unit and what typed sizes become, the
// grid's reset, the channel rows, the display colours, a series of guides
// (counts, units, frame corner, no doubles, no second press), the cursor
// rows and the zoom limits with their percentages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_view.h"
#include "corvella/panels/p_local.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/mem_temp.h"
#include "utilities/mt_variable.h"

namespace {

// Keeps each test's edits to the global settings and the paint cursor from reaching the next test:
// both are copied in SetUp and put back in TearDown, so tests may write to them freely. Open fills
// `panel`, which PathNow and UI_CurrentPage then work on.
class ViewPages : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Copied after the base's SetUp, so the copy holds the state the test itself starts from.
        saved = host_values;
        saved_cursor = host_paint_cursor;
    }
    void TearDown() override {
        host_values = saved;
        host_paint_cursor = saved_cursor;
        // The channel display goes back to fixed values, not to a saved copy; a test that needs
        // another start sets it itself.
        com.show_channel = 0;
        com.channel = 5;
        PanelTest::TearDown();
    }
    // Opens the view panel on a page, lets it settle and gives the page's record.
    template <typename T> T *Open(const char *path, int32_t panel_id = PANEL_VIEW) {
        return PanelTest::Open<T>(panel_id, path, &panel);
    }
    // The current page's path once the panel has settled.
    std::string PathNow() {
        // A command may still be changing pages, so the path is read after settling; without an
        // open panel the result is empty.
        Settle();
        return panel ? panel->path : "";
    }
    // Read anew at each call, because an undoable change puts another snapshot in place. A pointer
    // kept from an earlier call serves for telling whether such a change took place.
    snapshot_t *Doc() { return sv_current_snapshot; }

    host_values_t saved;
    int32_t saved_cursor = 0;
    panel_t *panel = nullptr;
};

// The formatted text belongs to the caller, so it is copied into a string before it is freed.
std::u16string CellText(const i_cell_t *cell) {
    char16_t *text = I_CellFormat(cell);
    std::u16string out = text;
    locked_Free("test", 1, text);
    return out;
}

// Positions come in the order of the snapshot's list and are not sorted, so the expected vectors
// also fix the order in which guides are stored.
std::vector<double> Guides(const snapshot_t *s, int32_t type) {
    std::vector<double> at;
    for (const guide_t *g = s->guides; g; g = g->next) {
        if (g->type == type) {
            at.push_back(g->position);
        }
    }
    return at;
}

// ---- grid ---------------------------------------------------------------------------------------

TEST(GridSteps, PlusAndMinusPerUnit) {
    struct {
        int32_t unit;
        double size, up, down;
    } rows[] = {
        {UNIT_PIXEL, 95, 110, 90},   {UNIT_PIXEL, 100, 110, 90}, {UNIT_PIXEL, 10, 20, 0},
        {UNIT_INCH, 0.5, 0.6, 0.4},  {UNIT_INCH, 1, 2, 0.9},     {UNIT_INCH, 3, 4, 2},
        {UNIT_INCH, 2.5, 4, 2},      {UNIT_MILLIMETER, 10, 11, 9}, {UNIT_CENTIMETER, 0.1, 0.2, 0},
    };
    // 95 and 100 pixels share their neighbours 110 and 90, so a step lands on whole tens instead
    // of adding 10 to 95. Inches change step at 1: up goes to 2, down to 0.9. 2.5 inches steps as
    // 3 does, to 4 or 2. A result of 0 is allowed here; the smallest size is enforced where the
    // size is stored, as the typed 0 in the next test shows.
    for (const auto &r : rows) {
        EXPECT_NEAR(UI_GridSizeUp(r.unit, r.size), r.up, 1e-9) << "unit " << r.unit << " size " << r.size;
        EXPECT_NEAR(UI_GridSizeDown(r.unit, r.size), r.down, 1e-9) << "unit " << r.unit << " size " << r.size;
    }
}

TEST_F(ViewPages, GridPageStepsTypesAndMergesRepeatedStepsIntoOneUndo) {
    OpenDocument("*", true, 400, 300);
    // The unit comes before the size because the 0.5 below is meant in inches, which the size cell
    // then shows unchanged.
    Doc()->unit = UNIT_INCH;
    Doc()->resolution = 300;
    SV_ShowGrid(Doc(), 1);
    ASSERT_EQ(SV_SetGridSize(0.5), 0);
    grid_page_t *record = Open<grid_page_t>("/view/grid/");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(CellText(record->size_cell), u"0.5");

    Send(record, GRID_CMD_SIZE_UP);
    EXPECT_NEAR(SV_GetGridSize(), 0.6, 1e-9);
    EXPECT_EQ(CellText(record->size_cell), u"0.6");
    Send(record, GRID_CMD_SIZE_UP);
    EXPECT_NEAR(SV_GetGridSize(), 0.7, 1e-9);
    SV_Undo();
    EXPECT_NEAR(SV_GetGridSize(), 0.5, 1e-9) << "steps of the size are one undo step";

    // From here typed sizes count in millimetres. The unit is written straight into the snapshot
    // that the undo made current, so no undo step is added for it.
    Doc()->unit = UNIT_MILLIMETER;
    Send(record, GRID_CMD_SIZE_TYPED, 0, u"0");  // typed block size
    EXPECT_NEAR(SV_GetGridSize(), 1.0, 1e-9) << "the smallest grid is 1 mm";
    // A comma is taken as the decimal separator; the cell writes the same value back with a point.
    Send(record, GRID_CMD_SIZE_TYPED, 0, u"12,5");
    EXPECT_NEAR(SV_GetGridSize(), 12.5, 1e-4);
    Think();
    EXPECT_EQ(CellText(record->size_cell), u"12.5");

    struct {
        const char16_t *typed;
        int32_t stored;
    } subdivisions[] = {{u"250", 100}, {u"0", 1}, {u"-7", 1}, {u"abc", 1}, {u"12", 12}};
    // Typed subdivisions are held to 1 through 100: 250 becomes 100, while 0, -7 and text without
    // a number become 1. The row with 12 has to stay last, since the step after the loop counts on
    // it to reach 13.
    for (const auto &row : subdivisions) {
        Send(record, GRID_CMD_THICK_TYPED, 0, row.typed);
        EXPECT_EQ(Doc()->gridSubdiv, row.stored) << "typed into the subdivisions: " << row.stored;
    }
    Send(record, GRID_CMD_THICK_MORE);
    EXPECT_EQ(Doc()->gridSubdiv, 13);
    EXPECT_EQ(MT_GetVariableInt("last_grid_subdiv"), 13) << "subdivisions are remembered for new documents";

    // The style travels as the command's first argument and ends up both in the document and in
    // the remembered variable.
    Send(record, GRID_CMD_STYLE, GRID_LINES_HORZ);
    EXPECT_EQ(Doc()->gridStyle, GRID_LINES_HORZ);
    EXPECT_EQ(MT_GetVariableInt("last_grid_style"), GRID_LINES_HORZ);
}

TEST_F(ViewPages, GridResetIsOfferedOnlyAwayFromTheDefaults) {
    OpenDocument("*", true, 400, 300);
    SV_ShowGrid(Doc(), 1);
    grid_page_t *record = Open<grid_page_t>("/view/grid/");
    ASSERT_NE(record, nullptr);
    // Resetting first gives a known start whatever values the settings came with, so each change
    // below is the one difference from the defaults.
    Send(record, GRID_CMD_RESET);
    // Checked before a think, so the command itself has to disable the row; the check after Think
    // makes sure the page's own comparison agrees.
    EXPECT_FALSE(record->reset_row->enabled) << "disabled right after pressing it";
    EXPECT_DOUBLE_EQ(Doc()->gridSize, 100);
    Think();
    EXPECT_FALSE(record->reset_row->enabled);

    // Any one difference offers the reset again.
    const std::vector<std::function<void()>> changes = {
        [&] { Send(record, GRID_CMD_SIZE_UP); },
        [&] { Send(record, GRID_CMD_THICK_MORE); },
        [&] { Send(record, GRID_CMD_STYLE, GRID_LINES_VERT); },
        [&] { host_values.grid_alpha = 0.5f; },
        [&] { host_values.grid_color_v2[0] = 100; },
    };
    // Each round ends with a reset, which keeps the changes independent of one another. The first
    // three go through commands and the last two write the settings directly, so the page must
    // notice a difference it did not cause.
    for (size_t i = 0; i < changes.size(); i++) {
        changes[i]();
        Think();
        EXPECT_TRUE(record->reset_row->enabled) << "change " << i;
        Send(record, GRID_CMD_RESET);
        Think();
        EXPECT_FALSE(record->reset_row->enabled) << "change " << i;
    }
    // The loop changed the hue to 100 and the opacity to 0.5; an enabled flag alone would not
    // prove that the reset put the values back.
    EXPECT_EQ(host_values.grid_color_v2[0], 220);
    EXPECT_EQ(host_values.grid_alpha, 0.3f);
}

TEST_F(ViewPages, ShowGridArrowShowsAHiddenGridAndOpensItsPage) {
    OpenDocument("*", true, 400, 300);
    ASSERT_FALSE(Doc()->gridShow);
    view_page_t *record = Open<view_page_t>("/view/");
    ASSERT_NE(record, nullptr);
    Send(record, VIEW_CMD_GRID_PAGE);
    EXPECT_TRUE(Doc()->gridShow);
    EXPECT_EQ(PathNow(), "/view/grid/");

    // The command left this page, so the record is fetched again before use. The grid is visible
    // by now, and the second press therefore tests that the arrow does not act as a toggle.
    record = Open<view_page_t>("/view/");
    ASSERT_NE(record, nullptr);
    Think();
    EXPECT_TRUE(record->grid_visible);
    Send(record, VIEW_CMD_GRID_PAGE);
    EXPECT_TRUE(Doc()->gridShow) << "an open grid stays open";
    EXPECT_EQ(PathNow(), "/view/grid/");
}

// ---- channel and colours --------------------------------------------------------------------------

TEST_F(ViewPages, ChoosingAChannelSwitchesTheDisplayOnAndMarksItsRow) {
    OpenDocument("*", true, 400, 300);
    com.show_channel = 0;
    com.channel = 5;
    channel_page_t *record = Open<channel_page_t>("/view/channel/");
    ASSERT_NE(record, nullptr);
    // Rows are looked up by channel number. The pointer is used again after the choice, so the
    // list has to keep its rows and change just their marks.
    i_row_t *value = I_ListFindRow(record->list, 5);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->grey_selected) << "the current channel shows inactive while the display is off";
    EXPECT_FALSE(value->selected);

    Send(record, CHANNEL_CMD_CHOOSE, 4);  // "Alpha (Inverted)"
    EXPECT_TRUE(com.show_channel);
    EXPECT_EQ(com.channel, 4);
    Think();
    i_row_t *inverted = I_ListFindRow(record->list, 4);
    EXPECT_TRUE(inverted->selected);
    EXPECT_FALSE(inverted->grey_selected);
    // Neither mark may remain on the old row: the grey one stood for the current channel while the
    // display was off, and both now depend on channel 4.
    EXPECT_FALSE(value->selected || value->grey_selected);
}

// One record type serves three pages, each bound to its own colour and opacity. The pointers in
// the table lead into the global settings, so a write here is what the page sees at its next
// think.
TEST_F(ViewPages, ColorPagesResetTheirOwnColorAndOpacity) {
    OpenDocument("*", true, 400, 300);
    struct {
        const char *path;
        float *color;
        float *alpha;
        float hue, opacity;
    } pages[] = {
        {"/view/grid/color/", host_values.grid_color_v2, &host_values.grid_alpha, 220, 0.3f},
        {"/view/rulers/color/", host_values.guide_color_v2, &host_values.guide_alpha, 0, 1.0f},
        {"/view/cursor/spotlight", host_values.spotlight_color, &host_values.spotlight_alpha, 60, 0.4f},
    };
    for (const auto &p : pages) {
        color_setting_page_t *record = Open<color_setting_page_t>(p.path);
        ASSERT_NE(record, nullptr) << p.path;
        Think();
        // No reset comes before this check, so the test needs the settings to start at their
        // defaults.
        EXPECT_FALSE(record->reset_row->enabled) << p.path;
        p.color[1] = 0.5f;
        Think();
        EXPECT_TRUE(record->reset_row->enabled) << p.path;
        Send(record, COLOR_SETTING_CMD_RESET);
        EXPECT_EQ(p.color[1], 1.0f) << p.path;
        *p.alpha = 0.9f;
        // Hue and opacity are both off their defaults now, and a single reset has to restore the
        // two together.
        p.color[0] = 10;
        Think();
        EXPECT_TRUE(record->reset_row->enabled) << p.path;
        Send(record, COLOR_SETTING_CMD_RESET);
        EXPECT_EQ(p.color[0], p.hue) << p.path;
        EXPECT_EQ(*p.alpha, p.opacity) << p.path;
        EXPECT_FALSE(record->reset_row->enabled) << p.path;
    }
}

// ---- guides -------------------------------------------------------------------------------------

TEST_F(ViewPages, GuideSeriesInEveryUnitAndFromTheFrameCorner) {
    OpenDocument("*", true, 0, 0);
    snapshot_t *s = Doc();
    s->resolution = 300;
    struct {
        int32_t unit;
        double position, spacing;
        std::vector<double> at;
    } rows[] = {
        {UNIT_PIXEL, 10, 25, {10, 35, 60}},
        {UNIT_MILLIMETER, 10, 25, {118, 413, 709}},
        {UNIT_INCH, 0.5, 0.25, {150, 225, 300}},
        {UNIT_CENTIMETER, 1, 1, {118, 236, 354}},
    };
    // Each position is converted and rounded as a whole. At 300 pixels per inch, 10, 35 and 60 mm
    // are 118.11, 413.39 and 708.66, giving 118, 413 and 709. Adding a rounded spacing of 295
    // twice to 118 would end at 708 instead.
    for (const auto &r : rows) {
        // Cleared before each unit, as guides left from the row before would show up in the list
        // and could be counted as doubles.
        SV_ClearGuides(s);
        s->unit = r.unit;
        EXPECT_EQ(UI_AddGuideSeries(s, GUIDE_VERTICAL, 3, r.position, r.spacing, nullptr), 3) << "unit " << r.unit;
        EXPECT_EQ(Guides(s, GUIDE_VERTICAL), r.at) << "unit " << r.unit;
        // The result is the number of guides really added, so repeating the series gives 0.
        EXPECT_EQ(UI_AddGuideSeries(s, GUIDE_VERTICAL, 3, r.position, r.spacing, nullptr), 0) << "no doubles";
        EXPECT_EQ(Guides(s, GUIDE_VERTICAL).size(), 3u);
    }
    SV_ClearGuides(s);
    s->unit = UNIT_PIXEL;
    // The frame's corner shifts the series: horizontal guides add the second number, 40 + 10 = 50
    // and then 55, and vertical ones the first, -200 + 10 = -190.
    const int32_t frame[2] = {-200, 40};
    EXPECT_EQ(UI_AddGuideSeries(s, GUIDE_HORIZONTAL, 2, 10, 5, frame), 2);
    EXPECT_EQ(Guides(s, GUIDE_HORIZONTAL), (std::vector<double>{50, 55}));
    // With no spacing both guides fall on -190, and the second is dropped as a double.
    EXPECT_EQ(UI_AddGuideSeries(s, GUIDE_VERTICAL, 2, 10, 0, frame), 1) << "a spacing of 0 gives one guide";
    EXPECT_EQ(Guides(s, GUIDE_VERTICAL), (std::vector<double>{-190}));
}

TEST_F(ViewPages, CreateGuidesPageCountsClampsAndIgnoresASecondPress) {
    OpenDocument("*", true, 0, 0);
    create_guides_page_t *record = Open<create_guides_page_t>("/view/rulers/create/");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::u16string(record->spacing_field->text), u"100");
    EXPECT_FALSE(record->spacing_row->enabled) << "one guide needs no spacing";
    // An index of -1 takes the disabled field out of the Tab order; it gets index 2 once more than
    // one guide is asked for.
    EXPECT_EQ(record->spacing_field->tab_index, -1);

    struct {
        const char16_t *typed, *shown;
    } counts[] = {{u"0", u"1"}, {u"-4", u"1"}, {u"", u"1"}, {u"500", u"100"}, {u"3", u"3"}};
    // The page writes the corrected count, 1 through 100, back into the field. The last row leaves
    // 3 there, which the series below is made with.
    for (const auto &c : counts) {
        I_FieldSetText(record->count_field, c.typed);
        Send(record, CREATE_GUIDES_CMD_COUNT, 0, record->count_field->text);
        EXPECT_EQ(std::u16string(record->count_field->text), c.shown);
    }
    Think();
    EXPECT_TRUE(record->spacing_row->enabled);
    EXPECT_EQ(record->spacing_field->tab_index, 2);

    I_FieldSetText(record->position_field, u"10");
    I_FieldSetText(record->spacing_field, u"25");
    // Just the position sends its command, yet the spacing field's 25 counts too: its initial 100
    // would give 110 and 210 instead of 35 and 60.
    Send(record, CREATE_GUIDES_CMD_POSITION, 0, record->position_field->text);
    snapshot_t *before = Doc();
    Send(record, CREATE_GUIDES_CMD_CREATE);
    EXPECT_EQ(Guides(Doc(), GUIDE_VERTICAL), (std::vector<double>{10, 35, 60}));
    EXPECT_NE(Doc(), before) << "an undoable change";
    EXPECT_FALSE(record->create_button->widget->enabled);

    snapshot_t *after = Doc();
    // The command is sent although the button is disabled, so the page has to refuse it by itself
    // and not rely on the button.
    Send(record, CREATE_GUIDES_CMD_CREATE);
    EXPECT_EQ(Doc(), after) << "a second press makes no step";

    // A changed input offers the button again; guides that are there stay single.
    I_FieldSetText(record->spacing_field, u"50");
    Send(record, CREATE_GUIDES_CMD_SPACING, 0, record->spacing_field->text);
    EXPECT_TRUE(record->create_button->widget->enabled);
    Send(record, CREATE_GUIDES_CMD_CREATE);
    // The series is now 10, 60 and 110. The first two exist already, so one guide is added, and
    // the undo below takes away 110 alone.
    EXPECT_EQ(Guides(Doc(), GUIDE_VERTICAL), (std::vector<double>{10, 35, 60, 110}));
    SV_Undo();
    EXPECT_EQ(Guides(Doc(), GUIDE_VERTICAL), (std::vector<double>{10, 35, 60}));

    // The same series once more changes nothing, not even the history.
    I_FieldSetText(record->spacing_field, u"25");
    Send(record, CREATE_GUIDES_CMD_SPACING, 0, record->spacing_field->text);
    // Taken again because the undo made another snapshot current. The changed input has offered
    // the button anew, so this press is stopped by finding all three guides in place.
    after = Doc();
    Send(record, CREATE_GUIDES_CMD_CREATE);
    EXPECT_EQ(Doc(), after);
}

TEST_F(ViewPages, RulersPageOffersDeletingOnlyWithGuidesAndTheDeletePageClearsThem) {
    OpenDocument("*", true, 0, 0);
    rulers_page_t *record = Open<rulers_page_t>("/view/rulers/");
    ASSERT_NE(record, nullptr);
    Think();
    EXPECT_FALSE(record->delete_row->enabled);
    // The guides go into the snapshot that the change hands out, which makes them an undo step of
    // their own beneath the later deletion.
    snapshot_t *s = SV_BeginChange(u"test guides", nullptr, 0);
    ASSERT_NE(s, nullptr);
    UI_AddGuideSeries(s, GUIDE_HORIZONTAL, 2, 0, 10, nullptr);
    Think();
    EXPECT_TRUE(record->delete_row->enabled);

    Send(record, RULERS_CMD_DELETE_PAGE);
    EXPECT_EQ(PathNow(), "/view/rulers/delete/");
    // The delete page was reached by a command and not through Open, so there is no typed record;
    // its widget is fetched from the panel after PathNow has let the page change finish.
    page_t *page = UI_CurrentPage(panel);
    WG_Send(page->widget, DELETE_GUIDES_CMD_DELETE, 0, 0, nullptr);
    EXPECT_EQ(Doc()->guides, nullptr);
    EXPECT_EQ(PathNow(), "/view/rulers/");
    SV_Undo();
    EXPECT_EQ(Guides(Doc(), GUIDE_HORIZONTAL).size(), 2u) << "deleting is one undo step";
}

// ---- cursor and zoom options ----------------------------------------------------------------------

TEST_F(ViewPages, CursorRefinementsFollowTheCursorChoice) {
    OpenDocument("*", true, 400, 300);
    // Cursor 10 with both settings on is the state in which the three rows are offered; each step
    // below takes one condition away.
    host_values.show_cursor_for_pen = 1;
    host_values.optimize_cursor_for_recording = 1;
    host_paint_cursor = 10;
    cursor_page_t *record = Open<cursor_page_t>("/view/cursor/");
    ASSERT_NE(record, nullptr);
    // The rows get their enabled state when the page thinks, so a think comes before each reading.
    // The order is crosshair, recording, spotlight.
    auto enabled = [&] {
        Think();
        return std::vector<int>{record->crosshair_row->enabled, record->recording_row->enabled,
                                record->spotlight_row->enabled};
    };
    EXPECT_EQ(enabled(), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(I_ListFindRow(record->list, 10)->selected);

    Send(record, CURSOR_CMD_CHOOSE, 12);  // "Arrow"
    EXPECT_EQ(host_paint_cursor, 12);
    EXPECT_TRUE(I_ListFindRow(record->list, 12)->selected);
    EXPECT_FALSE(I_ListFindRow(record->list, 10)->selected);
    EXPECT_EQ(enabled(), (std::vector<int>{0, 0, 0}));

    Send(record, CURSOR_CMD_CHOOSE, 10);
    host_values.optimize_cursor_for_recording = 0;
    // The spotlight row depends on the recording setting as well, while the other two need just
    // the cursor choice and the pen setting.
    EXPECT_EQ(enabled(), (std::vector<int>{1, 1, 0}));
    host_values.show_cursor_for_pen = 0;
    EXPECT_EQ(enabled(), (std::vector<int>{0, 0, 0}));

    // Switched off first, so that the check below shows the command turning the spotlight on as it
    // opens the page.
    host_values.show_contour_spotlight = 0;
    Send(record, CURSOR_CMD_SPOTLIGHT_PAGE);
    EXPECT_TRUE(host_values.show_contour_spotlight);
    EXPECT_EQ(PathNow(), "/view/cursor/spotlight");
}

TEST(ZoomPercent, FormatFollowsTheLimit) {
    struct {
        float limit;
        const char16_t *format;
    } rows[] = {{-6, u"%.0f"}, {0, u"%.0f"}, {2, u"%.0f"}, {3, u"%.1f"}, {4, u"%.2f"},
                {5, u"%.3f"},  {6, u"%.4f"}, {7, u"%.5f"}, {8, u"%.6f"}};
    // A limit n stands for 100 / 2^n percent, and the format has the decimals this needs: n - 2
    // from limit 2 on, none below. Limit 8 is 0.390625 %, hence six places.
    for (const auto &r : rows) {
        EXPECT_EQ(std::u16string(UI_ZoomPercentFormat(r.limit)), r.format) << r.limit;
    }
}

TEST_F(ViewPages, ZoomLimitsStepWithinTheirRangesAndShowTheirPercentages) {
    OpenDocument("*", true, 0, 0);
    // Limits are powers of two with the sign turned: -6 is 100 * 64 = 6400 % and 1 is 100 / 2 = 50
    // %.
    host_values.zoom_in_limit = -6;
    host_values.zoom_out_limit = 1;
    zoom_options_page_t *record = Open<zoom_options_page_t>("/zoom/options/", PANEL_ZOOM);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(CellText(record->in_cell), u"6400%");
    EXPECT_EQ(CellText(record->out_cell), u"50%");

    Send(record, ZOOM_OPTIONS_CMD_IN_PLUS);  // at 6400 % it stays
    EXPECT_EQ(host_values.zoom_in_limit, -6);
    std::vector<std::u16string> in;
    // Six presses lead from -6 to 0; the seventh shows that zooming in cannot be limited below 100
    // %.
    for (int i = 0; i < 7; i++) {
        Send(record, ZOOM_OPTIONS_CMD_IN_MINUS);
        in.push_back(CellText(record->in_cell));
    }
    EXPECT_EQ(in, (std::vector<std::u16string>{u"3200%", u"1600%", u"800%", u"400%", u"200%", u"100%", u"100%"}));

    std::vector<std::u16string> out;
    // Starting at 1, three presses reach 4, which is 6.25 %, and the fourth has to stay there.
    for (int i = 0; i < 4; i++) {
        Send(record, ZOOM_OPTIONS_CMD_OUT_MINUS);
        Think();
        out.push_back(CellText(record->out_cell));
    }
    EXPECT_EQ(out, (std::vector<std::u16string>{u"25%", u"12.5%", u"6.25%", u"6.25%"}));
    EXPECT_EQ(host_values.zoom_out_limit, 4);
    // Four presses go from 4 back to 0; the fifth tests the stop at 100 %.
    Send(record, ZOOM_OPTIONS_CMD_OUT_PLUS);
    Send(record, ZOOM_OPTIONS_CMD_OUT_PLUS);
    Send(record, ZOOM_OPTIONS_CMD_OUT_PLUS);
    Send(record, ZOOM_OPTIONS_CMD_OUT_PLUS);
    Send(record, ZOOM_OPTIONS_CMD_OUT_PLUS);
    Think();
    EXPECT_EQ(CellText(record->out_cell), u"100%");

    // On an unbounded canvas either limit at 100 % makes latching pointless.
    Think();
    EXPECT_FALSE(record->latch_row->enabled);
    EXPECT_TRUE(record->out_row->enabled);
    // Both limits must leave 100 %, since one of them there is enough to disable the row: out
    // becomes 2 and the press takes in from 0 to -1.
    host_values.zoom_out_limit = 2;
    Send(record, ZOOM_OPTIONS_CMD_IN_PLUS);
    Think();
    EXPECT_TRUE(record->latch_row->enabled);
}

TEST_F(ViewPages, FramedCanvasLatchesAlwaysAndHasNoZoomOutLimit) {
    OpenDocument("*", true, 400, 300);
    // With this limit the latch row is disabled on an unbounded canvas, so its being enabled here
    // comes from the frame.
    host_values.zoom_in_limit = 0;
    zoom_options_page_t *record = Open<zoom_options_page_t>("/zoom/options/", PANEL_ZOOM);
    ASSERT_NE(record, nullptr);
    Think();
    EXPECT_TRUE(record->latch_row->enabled);
    EXPECT_FALSE(record->out_row->enabled);
}

TEST_F(ViewPages, SwitchingSnapRotationOnSnapsTheViewAtOnce) {
    OpenDocument("*", true, 400, 300);
    host_values.snap_angle = 0;
    zoom_options_page_t *record = Open<zoom_options_page_t>("/zoom/options/", PANEL_ZOOM);
    ASSERT_NE(record, nullptr);
    // 5 degrees lies within the 8 that snap to 0. The 20 further down is outside, so sending the
    // same command with the setting on leaves it alone.
    com.target.rotation = 5;
    host_values.snap_angle = 1;  // the row toggles its check before it sends its command
    Send(record, ZOOM_OPTIONS_CMD_SNAP_ROTATION);
    EXPECT_EQ(com.target.rotation, 0);
    com.target.rotation = 20;
    Send(record, ZOOM_OPTIONS_CMD_SNAP_ROTATION);
    EXPECT_EQ(com.target.rotation, 20) << "beyond 8 degrees the view stays";
}

}  // namespace
