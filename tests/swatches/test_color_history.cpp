// The colour history page following the strokes painted, and the paint
// bucket's options page with its four settings.
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "corvella/settings/host.h"
#include "corvella/panels/p_color_pages.h"
#include "corvella/panels/p_local.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/color.h"
#include "utilities/mem_heap.h"

namespace {

// Takes entries off the front until the circular list holds only its head. Each one is unlinked
// before it is freed, because the loop reads color_history.next again and must not find freed
// memory there.
void ClearHistory(void) {
    while (color_history.next != &color_history) {
        color_history_t *e = color_history.next;
        e->prev->next = e->next;
        e->next->prev = e->prev;
        Mem_Free(e);
    }
}

// A stroke painted in this colour, as the painting tools report it.
void Paint(float r, float g, float b) {
    float rgb[3] = {r, g, b};
    // The push takes no colour of its own, so color_current has to be set before it.
    Color_RgbToHsl(color_current, rgb);
    Color_HistoryPush();
}

// The texts are copies and stay as they were when read, but row points at the live row and is good
// only while that row exists.
struct row_view_t {
    i_row_t *row;
    std::u16string label, value;
};

// The history and the current colour are global, so the history is emptied both before and after
// each test, and the colour is saved and restored around it.
class ColourHistory : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        ClearHistory();
        for (int i = 0; i < 3; i++) {
            saved_colour[i] = color_current[i];
        }
    }
    void TearDown() override {
        ClearHistory();
        for (int i = 0; i < 3; i++) {
            color_current[i] = saved_colour[i];
        }
        PanelTest::TearDown();
    }
    // The extra flags are added after the panel opens but before it settles. The page is taken to
    // exist: there is no null check here.
    color_history_page_t *Open(uint32_t extra_flags = 0) {
        panel = UI_OpenPanelPage(PANEL_COLOR, "/color/history/");
        panel->flags |= extra_flags;
        Settle();
        return (color_history_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    }
    std::vector<row_view_t> Rows(color_history_page_t *record) {
        std::vector<row_view_t> out;
        i_list_t *list = record->list;
        for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
            // The list links the links member inside each row, so stepping back by that member's
            // offset gives the row itself.
            i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
            // A row without a label or a value reads as an empty text.
            out.push_back({row, row->label ? row->label->text : u"", row->value_text ? row->value_text->text : u""});
        }
        return out;
    }
    panel_t *panel = nullptr;
    float saved_colour[3];
};

// The page is opened on an empty history, so the rows seen later must come from the think pass and
// not from opening. Two red strokes and a green one make two rows, not three: a repeated colour
// raises the count of its row.
TEST_F(ColourHistory, RowsFollowTheStrokesNewestFirstWithTheirCounts) {
    color_history_page_t *record = Open();
    EXPECT_TRUE(Rows(record).empty());

    Paint(1, 0, 0);
    Paint(1, 0, 0);
    Paint(0, 1, 0);
    Think();
    std::vector<row_view_t> rows = Rows(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, u"#00FF00");
    EXPECT_EQ(rows[0].value, u"1");
    EXPECT_EQ(rows[1].label, u"#FF0000");
    EXPECT_EQ(rows[1].value, u"2");

    // Red again: its own row moves to the top with one stroke more.
    i_row_t *red = rows[1].row;
    Paint(1, 0, 0);
    Think();
    rows = Rows(record);
    ASSERT_EQ(rows.size(), 2u);
    // Comparing pointers shows that the row was moved rather than destroyed and built anew.
    EXPECT_EQ(rows[0].row, red);
    EXPECT_EQ(rows[0].value, u"3");
    EXPECT_EQ(rows[0].row->index, 0);
    EXPECT_EQ(rows[1].row->index, 1);

    // Seven new colours push the oldest ones out; their rows go on the next frame.
    for (int i = 1; i <= 7; i++) {
        Paint(0, 0, (float)i / 8);
    }
    Think();
    rows = Rows(record);
    // Nine different colours have been painted by now. With red and green both gone, the history
    // can hold seven at most.
    ASSERT_EQ(rows.size(), (size_t)Color_HistoryCount());
    for (const row_view_t &r : rows) {
        EXPECT_NE(r.label, u"#FF0000");
        EXPECT_NE(r.label, u"#00FF00");
    }
    // The last stroke has blue at 7/8, and 0.875 * 255 is 223, or DF in hex.
    EXPECT_EQ(rows[0].label, u"#0000DF");
    EXPECT_EQ(rows[0].value, u"1");
}

// Here the strokes come before the page, so opening it must build rows for entries already in the
// history. Blue was painted last and is row 0; red is row 1.
TEST_F(ColourHistory, ChoosingARowSetsTheColourAndClosesOnlyATransientPanel) {
    Paint(1, 0, 0);
    Paint(0, 0, 1);
    color_history_page_t *record = Open();
    std::vector<row_view_t> rows = Rows(record);
    ASSERT_EQ(rows.size(), 2u);
    WG_Send(rows[1].row->widget, MSG_CLICK, 0, 0, nullptr);
    EXPECT_EQ(std::u16string(Color_ToHexText("#", Color_CurrentRgb())), u"#FF0000");
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING) << "a floating panel stays";
    UI_ClosePanel(panel, PANEL_CLOSE_FADE);
    // The first panel has to be gone before the page is opened again with other flags.
    for (int i = 0; i < 200 && ui_panels.next != &ui_panels; i++) {
        Think();
    }

    record = Open(PANEL_FLAG_TRANSIENT);
    rows = Rows(record);
    // Row 0 must still be blue. Had choosing red counted as a stroke, red would have moved to the
    // top and this click would give #FF0000.
    WG_Send(rows[0].row->widget, MSG_CLICK, 0, 0, nullptr);
    EXPECT_EQ(std::u16string(Color_ToHexText("#", Color_CurrentRgb())), u"#0000FF") << "choosing paints nothing";
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

// Saving the whole of host_values covers whichever settings a test changes. The bucket is selected
// before the page opens because the page closes itself under another tool.
class BucketOptions : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        saved = host_values;
        saved_tool = com.selected_tool;
        com.selected_tool = TOOL_BUCKET;
    }
    void TearDown() override {
        host_values = saved;
        com.selected_tool = saved_tool;
        PanelTest::TearDown();
    }
    host_values_t saved;
    int32_t saved_tool = 0;
};

// Each entry sets a start value, sends one command to the page and checks the result. Typed values
// are held to -20..20 for the spread and 0..20 for the blur, so 99 gives 20 and -5 gives 0; text
// that is no number gives 0 and does not keep the old 5. Steps move by one, 3 to 4 or 9 to 8, and
// stop at the ends.
TEST_F(BucketOptions, StepsAndTypedValuesStayInRange) {
    panel_t *panel = UI_OpenPanel(PANEL_BUCKET_OPTIONS);
    Settle();
    widget_t *page = UI_CurrentPage(panel)->widget;
    struct {
        int32_t command;
        const char16_t *typed;
        int32_t start;
        int32_t *value;
        int32_t expect;
    } steps[] = {
        {1003, u"99", 0, &host_values.bucket_spread, 20},   {1003, u"-99", 0, &host_values.bucket_spread, -20},
        {1003, u"7", 0, &host_values.bucket_spread, 7},     {1003, u"abc", 5, &host_values.bucket_spread, 0},
        {1002, nullptr, 20, &host_values.bucket_spread, 20}, {1002, nullptr, 3, &host_values.bucket_spread, 4},
        {1004, nullptr, -20, &host_values.bucket_spread, -20}, {1004, nullptr, 0, &host_values.bucket_spread, -1},
        {1006, u"-5", 3, &host_values.bucket_blur, 0},      {1006, u"25", 3, &host_values.bucket_blur, 20},
        {1005, nullptr, 20, &host_values.bucket_blur, 20},  {1005, nullptr, 0, &host_values.bucket_blur, 1},
        {1007, nullptr, 0, &host_values.bucket_blur, 0},    {1007, nullptr, 9, &host_values.bucket_blur, 8},
    };
    for (const auto &s : steps) {
        *s.value = s.start;
        // The typed text travels as the message's pointer argument; the step commands send null.
        WG_Send(page, s.command, 0, 0, (void *)s.typed);
        EXPECT_EQ(*s.value, s.expect) << s.command << " from " << s.start;
    }
}

TEST_F(BucketOptions, CheckRowsToggleTheirSettingsAndAnotherToolClosesThePage) {
    // Opposite start values make the clicks show a real toggle, 1 to 0 and 0 to 1; a handler that
    // stored a fixed value would fail on one of them.
    host_values.bucket_all_layers = 1;
    host_values.bucket_only_alpha = 0;
    panel_t *panel = UI_OpenPanel(PANEL_BUCKET_OPTIONS);
    Settle();
    bucket_options_page_t *record = (bucket_options_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    // The rows are found by position: the all-layers setting must come first and the alpha one
    // second.
    i_row_t *first = (i_row_t *)((char *)record->list->rows.next - offsetof(i_row_t, links));
    i_row_t *second = (i_row_t *)((char *)record->list->rows.next->next - offsetof(i_row_t, links));
    WG_Send(first->widget, MSG_CLICK, 0, 0, nullptr);
    WG_Send(second->widget, MSG_CLICK, 0, 0, nullptr);
    EXPECT_EQ(host_values.bucket_all_layers, 0);
    EXPECT_EQ(host_values.bucket_only_alpha, 1);
    // A pass with the bucket still selected must leave the panel open. The change of tool is then
    // noticed by the next think pass.
    Think();
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING);
    com.selected_tool = TOOL_PAINT;
    Think();
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

}  // namespace
