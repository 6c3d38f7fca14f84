// Panels on a small window at 200 %: a 720-pixel window, and panels hung
// under a ribbon segment whose bottom lies at 230 as in the program. A
// panel whose page is taller than the room below its top ends at the
// window's bottom with its footer on the screen, and its page scrolls by
// the wheel, the scroll bar and the keys until its last row is reached;
// a scrollable list inside keeps the wheel to itself; a panel that fits is
// left as it was.
#include <gtest/gtest.h>

#include <vector>

#include "corvella/shell/ui_panel_local.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_local.h"
#include "tests/panels/panel_fixture.h"
#include "win/win_keys.h"

namespace {

const int32_t kWindowHeight = 720, kOpenerBottom = 230;

class PanelRoom : public RoomTest {
  protected:
    void SetUp() override {
        RoomTest::SetUp();
        PlaceWidget(window, 0, 0, 1200, kWindowHeight);
        Think();
    }
    panel_t *Hang(int32_t id, const char *path, int32_t x) {
        panel_t *panel =
            UI_CreatePanel(id, nullptr, path, x, kOpenerBottom, PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT);
        Settle();
        return panel;
    }
    // The page's list, and its last row.
    i_list_t *List(panel_t *panel) {
        std::vector<widget_t *> lists = WidgetsOf(UI_CurrentPage(panel)->widget, I_ListProc);
        return lists.empty() ? nullptr : (i_list_t *)WG_GetData(lists[0]);
    }
    widget_t *LastRow(panel_t *panel) {
        i_list_t *list = List(panel);
        return list ? ((i_row_t *)list->rows.prev)->widget : nullptr;
    }
    // A widget shows whole between the panel's title bar and its footer.
    bool Shows(panel_t *panel, widget_t *w) {
        wg_rect_t r = Rect(w), content = Rect(panel->content);
        return r.y0 >= content.y0 && r.y1 <= content.y1;
    }
    // What a click at the middle of a widget would land on is that widget
    // or something inside it.
    bool Reachable(widget_t *w) {
        wg_rect_t r = Rect(w);
        widget_t *hit = WG_HitTest(window, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        return hit && WG_IsWithin(hit, w);
    }
    void WheelAt(widget_t *w, int32_t delta) {
        wg_rect_t r = Rect(w);
        WG_DispatchButton(WG_BTN_WHEEL, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, WG_DEVICE_MOUSE, delta, 0);
    }
};

TEST_F(PanelRoom, TheLinePanelEndsAtTheWindowBottomAndItsLastRowScrollsIntoReach) {
    panel_t *panel = Hang(PANEL_LINE, "/line/", 150);
    wg_rect_t r = Rect(panel->widget);
    EXPECT_EQ(UI_PanelTop(panel), kOpenerBottom + 1) << "still hung under its opener";
    EXPECT_LE(r.y1, kWindowHeight) << "its bottom on the screen";
    ASSERT_TRUE(panel->scrolls);
    EXPECT_TRUE(panel->scroll_bar->visible);
    EXPECT_GE(Rect(panel->scroll_bar).x0, Rect(panel->content).x1) << "the bar beside the page, not over it";
    widget_t *last = LastRow(panel);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(Shows(panel, last)) << "Symmetry lies below at first";

    WheelAt(panel->content, -120);
    EXPECT_EQ(panel->scroll, 120 * metric_wheel_step / 4);
    WheelAt(panel->content, -12000);
    Think();
    EXPECT_TRUE(Shows(panel, last));
    EXPECT_TRUE(Reachable(last));

    // The keys, where the panel takes them, and the bar's thumb.
    for (int i = 0; i < 10; i++) {
        WG_Send(panel->widget, MSG_KEY, KEY_PAGEUP, 0, nullptr);
    }
    EXPECT_EQ(panel->scroll, 0);
    WG_Send(panel->widget, MSG_KEY, KEY_DOWN, 0, nullptr);
    EXPECT_EQ(panel->scroll, UI_Scale(PANEL_LEAST_PAGE));
    WG_Send(panel->widget, MSG_KEY, KEY_UP, 0, nullptr);
    EXPECT_EQ(panel->scroll, 0);
    wg_rect_t bar = Rect(panel->scroll_bar);
    WG_Send(panel->scroll_bar, MSG_POINTER_DOWN, 0, 2, nullptr);
    WG_Send(panel->scroll_bar, MSG_POINTER_DRAG, 0, bar.y1 - bar.y0, nullptr);
    Think();
    EXPECT_TRUE(Shows(panel, last)) << "the thumb dragged to the bottom shows the end";
    EXPECT_EQ(Rect(last).y1, Rect(panel->content).y1) << "scrolled exactly to the page's end";
    CloseAll();
}

TEST_F(PanelRoom, TheColourPanelKeepsDoneOnTheScreen) {
    panel_t *panel = Hang(PANEL_COLOR, "/color/wheel/", 600);
    ASSERT_NE(panel->wide_button, nullptr);
    wg_rect_t done = Rect(panel->wide_button->widget);
    EXPECT_LE(done.y1, kWindowHeight);
    EXPECT_TRUE(Reachable(panel->wide_button->widget));
    CloseAll();
}

TEST_F(PanelRoom, APanelThatFitsKeepsItsWholeHeightAndNoBar) {
    PlaceWidget(window, 0, 0, 1200, 800);
    Think();
    panel_t *panel =
        UI_CreatePanel(PANEL_LINE, nullptr, "/line/", 150, 61, PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT);
    Settle();
    EXPECT_FALSE(panel->scrolls);
    EXPECT_FALSE(panel->scroll_bar->visible);
    EXPECT_EQ(panel->height, UI_PanelHeightFor(panel, panel->page_height));
    EXPECT_TRUE(Shows(panel, LastRow(panel)));
    WheelAt(panel->content, -120);
    EXPECT_EQ(panel->scroll, 0);
    // The same panel lower down is cut, and grows whole again when the
    // window does.
    CloseAll();
    panel = Hang(PANEL_LINE, "/line/", 150);
    EXPECT_TRUE(panel->scrolls);
    PlaceWidget(window, 0, 0, 1200, 800 + 400);
    Think();
    EXPECT_FALSE(panel->scrolls);
    EXPECT_EQ(panel->height, UI_PanelHeightFor(panel, panel->page_height));
    CloseAll();
}

// The shortcut page keeps room around it on a large window, but never so
// much of a small one that its list shows only two rows: at 200 % on a
// 720-pixel window it shows five at least, and the panel still fits.
TEST_F(PanelRoom, TheShortcutListShowsSeveralRowsOnASmallWindow) {
    panel_t *panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    i_list_t *list = List(panel);
    ASSERT_NE(list, nullptr);
    wg_rect_t shown = Rect(list->widget);
    EXPECT_GE(shown.y1 - shown.y0, 5 * list->row_height) << "the rows the list shows";
    EXPECT_FALSE(panel->scrolls) << "the panel fits the window";
    EXPECT_LE(Rect(panel->widget).y1, kWindowHeight);
    CloseAll();
}

// The shortcut list scrolls on its own: in a panel that is cut as well, the
// wheel over the list moves the list, and the panel only where the list is
// not.
TEST_F(PanelRoom, AScrollingListInsideACutPanelKeepsTheWheel) {
    PlaceWidget(window, 0, 0, 1200, 300);
    Think();
    panel_t *panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    ASSERT_TRUE(panel->scrolls) << "a 300-pixel window at 200 % cuts the shortcut page";
    i_list_t *list = List(panel);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(I_ListIsScrollable(list));
    int32_t list_before = list->scroll, panel_before = panel->scroll;
    WheelAt(list->widget, -120);
    EXPECT_GT(list->scroll, list_before);
    EXPECT_EQ(panel->scroll, panel_before);
    CloseAll();
}

}  // namespace
