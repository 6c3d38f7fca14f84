// A torn-off panel lying over the ruler, in the window the program builds,
// read back from the device: while the console is open the furniture covers
// it, and once the console has closed the panel is above the ruler again
// with its close icon showing, without a press on it, and the panels lie in
// the order they lay in before.
#include <gtest/gtest.h>

#include "corvella/settings/host.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel.h"
#include "tests/shell/product_window.h"

namespace {

constexpr int32_t kPerformancePanel = 30;  // floats in the middle when opened

// Where the rectangles overlap; empty (x1 <= x0) when they do not.
wg_rect_t Overlap(const wg_rect_t &a, const wg_rect_t &b) {
    wg_rect_t o;
    o.x0 = a.x0 > b.x0 ? a.x0 : b.x0;
    o.y0 = a.y0 > b.y0 ? a.y0 : b.y0;
    o.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
    o.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
    return o;
}

// The place of a widget among the window's children, bottom first.
int32_t Place(widget_t *w) {
    for (int32_t i = 0; i < ui.window->child_count; i++) {
        if (ui.window->children[i] == w) {
            return i;
        }
    }
    return -1;
}

class PanelsAfterConsole : public ProductWindow {
  protected:
    // The pixels of the close icon over the ruler that differ from the same
    // frame drawn without the icon: what of it shows.
    int32_t CloseIconShowing(panel_t *panel, widget_t *ruler) {
        widget_t *close = panel->close_icon->widget;
        screen_t with = Screen();
        close->visible = 0;
        screen_t without = Screen();
        close->visible = 1;
        const wg_rect_t o = Overlap(close->rect[WG_BOX_OUTER], ruler->rect[WG_BOX_OUTER]);
        int32_t differ = 0;
        for (int32_t y = o.y0; y < o.y1; y++) {
            for (int32_t x = o.x0; x < o.x1; x++) {
                differ += with.At(x, y) != without.At(x, y);
            }
        }
        return differ;
    }
};

TEST_F(PanelsAfterConsole, ATornOffPanelComesBackOverTheRulerWhenTheConsoleCloses) {
    host_values.show_rulers = 1;
    Frame(16, 60);
    Settle();
    Com_RunAction(ACTION_PANEL_PERFORMANCE);
    Settle();
    panel_t *panel = OpenPanel(kPerformancePanel);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->flags & PANEL_FLAG_FLOATING, 0u);
    ASSERT_NE(panel->close_icon, nullptr);

    // The ruler along the right edge of the canvas.
    WG_UpdateLayout(root);
    widget_t *ruler = nullptr;
    for (widget_t *r : {ui.ruler_v, ui.ruler_h}) {
        const wg_rect_t &rr = r->rect[WG_BOX_OUTER];
        if (rr.y1 - rr.y0 > rr.x1 - rr.x0 && rr.x1 - rr.x0 > 0) {
            ruler = r;
        }
    }
    ASSERT_NE(ruler, nullptr) << "no upright ruler shown";
    const wg_rect_t ruler_rect = ruler->rect[WG_BOX_OUTER];

    // Dragged by its title bar to the right until the close icon lies over
    // the ruler.
    const wg_rect_t r = panel->widget->rect[WG_BOX_OUTER];
    const wg_rect_t icon = panel->close_icon->widget->rect[WG_BOX_OUTER];
    int32_t grab_x = (r.x0 + r.x1) / 2, grab_y = r.y0 + 17;
    int32_t dx = (ruler_rect.x0 + ruler_rect.x1) / 2 - (icon.x0 + icon.x1) / 2;
    int32_t dy = (ruler_rect.y0 + ruler_rect.y1) / 2 - grab_y;
    MousePress(grab_x, grab_y);
    MouseMove(grab_x + dx / 2, grab_y + dy / 2);
    MouseMove(grab_x + dx, grab_y + dy);
    MouseRelease(grab_x + dx, grab_y + dy);
    Settle();
    WG_UpdateLayout(root);
    const wg_rect_t over = Overlap(panel->close_icon->widget->rect[WG_BOX_OUTER], ruler_rect);
    ASSERT_GT((over.x1 - over.x0) * (over.y1 - over.y0), 40) << "the close icon lies over the ruler";

    // A second floating panel, opened later, lies above the first.
    ASSERT_NE(UI_OpenPanel(PANEL_NUMPAD), nullptr);
    Settle();
    panel_t *later = OpenPanel(PANEL_NUMPAD);
    ASSERT_NE(later, nullptr);
    ASSERT_GT(Place(later->widget), Place(panel->widget));

    const int32_t shown = CloseIconShowing(panel, ruler);
    EXPECT_GT(shown, 20) << "in the window the panel lies above the ruler";
    EXPECT_GT(Place(panel->widget), Place(ruler));

    // The console open: the furniture over every panel of no moment.
    Com_RunAction(ACTION_PANEL_CONSOLE);
    Frame(16, 60);
    Settle();
    ASSERT_GT(ui_chrome.console.current, 0.0f);
    EXPECT_LT(Place(panel->widget), Place(ruler));
    EXPECT_EQ(CloseIconShowing(panel, ruler), 0);

    // The console closed: the panel is over the ruler again, untouched.
    Com_RunAction(ACTION_PANEL_CONSOLE);
    Frame(16, 60);
    Settle();
    ASSERT_EQ(ui_chrome.console.current, 0.0f);
    EXPECT_GT(Place(panel->widget), Place(ruler)) << "the panel stays under the ruler";
    EXPECT_GT(Place(later->widget), Place(panel->widget)) << "the panels keep their order";
    EXPECT_EQ(CloseIconShowing(panel, ruler), shown);
}

}  // namespace
