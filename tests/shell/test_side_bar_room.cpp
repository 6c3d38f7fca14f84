// The side bar in the window the program builds, on the screens the desktop
// offers: every one of its keys within the window and pressed as a person
// presses it, with the bar's own arrows where the window is too short for
// the whole bar (200 % on a 1366 x 768 screen); the bar at its full size
// and place where it fits.
#include <gtest/gtest.h>

#include <string>

#include "corvella/settings/host.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_side_bar.h"
#include "corvella/widgets/i_public.h"
#include "server/sv_public.h"
#include "tests/shell/product_window.h"
#include "win/win_keys.h"

namespace {

struct RoomCase {
    const char *name;
    int32_t scale_level;
    int32_t window_height;  // what the screen leaves the window
    int flip;               // the tool bar on the right
    int export_bar;
};

void PrintTo(const RoomCase &c, std::ostream *os) { *os << c.name; }

class SideBarRoom : public ProductWindow, public ::testing::WithParamInterface<RoomCase> {
  protected:
    void SetUp() override {
        scale_level = GetParam().scale_level;
        ProductWindow::SetUp();
        WG_SetBottom(root, WG_EDGE_HEIGHT, GetParam().window_height);
        host_values.show_sidebar = 1;
        host_values.flip_toolbar = GetParam().flip;
        ui.export_bar_shown = GetParam().export_bar;
        Settle();
        Frame(16, 120);  // the bars slide out
        bar = (side_bar_t *)WG_GetData(ui.side_bar[GetParam().flip ? 1 : 0]);
    }

    // Where the bar shows its keys: between its arrows when it scrolls,
    // within the window.
    wg_rect_t Shown() {
        WG_UpdateLayout(root);
        wg_rect_t r = *WG_GetContentRect(bar->widget);
        if (bar->scrolls) {
            r.y0 = WG_GetFrameRect(bar->scroll_arrow[0]->widget)->y1;
            r.y1 = WG_GetFrameRect(bar->scroll_arrow[1]->widget)->y0;
        }
        r.y1 = r.y1 < GetParam().window_height ? r.y1 : GetParam().window_height;
        return r;
    }

    // Brings a key into view as a person would, pressing the bar's arrows,
    // and gives the point to press it at.
    bool Reach(widget_t *item, int32_t *x, int32_t *y, std::string *why) {
        for (int presses = 0; presses <= 8; presses++) {
            const wg_rect_t shown = Shown();
            const wg_rect_t r = *WG_GetFrameRect(item);
            int32_t top = r.y0 > shown.y0 ? r.y0 : shown.y0, bottom = r.y1 < shown.y1 ? r.y1 : shown.y1;
            if (2 * (bottom - top) >= r.y1 - r.y0) {
                *x = (r.x0 + r.x1) / 2;
                *y = (top + bottom) / 2;
                return true;
            }
            widget_t *arrow = bar->scroll_arrow[r.y0 < shown.y0 ? 0 : 1]->widget;
            const wg_rect_t a = *WG_GetFrameRect(arrow);
            if (!bar->scrolls || !arrow->visible || !arrow->enabled || a.y1 > GetParam().window_height) {
                *why = "key at " + std::to_string(r.y0) + ".." + std::to_string(r.y1) + ", shown " +
                       std::to_string(shown.y0) + ".." + std::to_string(shown.y1) + ", no arrow to it in the window";
                return false;
            }
            Click((a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2);
            Frame(16, 2);
        }
        *why = "the arrows never brought it into view";
        return false;
    }

    side_bar_t *bar = nullptr;
};

TEST_P(SideBarRoom, EveryKeyIsWithinReach) {
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->widget->visible);
    snapshot_t *s = SV_BeginChange(u"Something to undo", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(s, 0, u"Layer", 0), nullptr);
    Frame(16, 2);
    struct key_t {
        const char *name;
        widget_t *item;
        int32_t key;
    } keys[] = {
        {"Undo", bar->undo, 0}, {"Redo", bar->redo, 0},           {"Ctrl", bar->ctrl, KEY_CTRL},
        {"Alt", bar->alt, KEY_ALT}, {"Shift", bar->shift, KEY_SHIFT}, {"Tab", bar->tab, KEY_TAB},
    };
    for (const key_t &k : keys) {
        int32_t x = 0, y = 0;
        std::string why;
        ASSERT_TRUE(Reach(k.item, &x, &y, &why)) << k.name << ": " << why;
        // Drawn where it is pressed: the window differs there without it.
        const screen_t with = Screen();
        k.item->visible = 0;
        const screen_t without = Screen();
        k.item->visible = 1;
        int32_t drawn = 0;
        for (int32_t dy = -UI_Scale(12); dy <= UI_Scale(12); dy++) {
            for (int32_t dx = -UI_Scale(20); dx <= UI_Scale(20); dx++) {
                drawn += with.At(x + dx, y + dy) != without.At(x + dx, y + dy);
            }
        }
        EXPECT_GT(drawn, UI_Scale(50)) << k.name << " is not drawn where it is pressed";
        Click(x, y);
        Frame(16, 2);
        if (k.item == bar->undo) {
            EXPECT_NE(SV_GetNextSnapshot(sv_current_snapshot), nullptr) << "Undo undid nothing";
        } else if (k.item == bar->redo) {
            EXPECT_EQ(SV_GetNextSnapshot(sv_current_snapshot), nullptr) << "Redo redid nothing";
        } else {
            EXPECT_EQ(key_latch[k.key], 1) << k.name << " is not latched by its press at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SideBarRoom,
    ::testing::Values(RoomCase{"Scale200On1366x768", 3, 728, 0, 0}, RoomCase{"Scale200On1280x720", 3, 680, 0, 0},
                      RoomCase{"Scale200On1366x768RightHandExportBar", 3, 728, 1, 1},
                      RoomCase{"Scale250On1366x768", 4, 728, 0, 0}, RoomCase{"Scale150On1024x600", 2, 560, 0, 1},
                      RoomCase{"Scale100On800x600", 0, 560, 0, 0}, RoomCase{"Scale100On1280x800", 0, 800, 0, 0}),
    [](const ::testing::TestParamInfo<RoomCase> &info) { return std::string(info.param.name); });

// Where the whole bar fits it keeps its size and its place: 50 pixels below
// the top bar, 303 high, every key at its own place, no arrows.
class SideBarFits : public ProductWindow {};

TEST_F(SideBarFits, TheBarKeepsItsSizeAndPlace) {
    host_values.show_sidebar = 1;
    Settle();
    Frame(16, 120);
    side_bar_t *bar = (side_bar_t *)WG_GetData(ui.side_bar[0]);
    WG_UpdateLayout(root);
    const wg_rect_t r = *WG_GetFrameRect(bar->widget);
    EXPECT_EQ(r.y1 - r.y0, 303);
    EXPECT_EQ(r.y0, WG_GetContentRect(ui.window)->y0 + UI_TitleBarHeight() + UI_TopBarHeight() + 50);
    EXPECT_FALSE(bar->scrolls);
    EXPECT_FALSE(bar->scroll_arrow[0]->widget->visible);
    EXPECT_FALSE(bar->scroll_arrow[1]->widget->visible);
    widget_t *items[] = {bar->undo, bar->redo, bar->ctrl, bar->alt, bar->shift, bar->tab};
    const int32_t content_top = WG_GetContentRect(bar->widget)->y0;
    for (int32_t i = 0; i < 6; i++) {
        const wg_rect_t item = *WG_GetFrameRect(items[i]);
        EXPECT_EQ(item.y0, content_top + 50 * i) << i;
        EXPECT_EQ(item.y1 - item.y0, 50) << i;
    }
}

}  // namespace
