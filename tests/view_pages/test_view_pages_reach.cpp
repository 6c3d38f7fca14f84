// "Create guides" filled in from the keyboard as a person fills it: a click
// in the count field, Control+A, then the numbers with Tab between the
// fields, and a click on "Create guide". Tab walks count, position and
// spacing, and skips the spacing while one guide needs none. On the real
// image engine.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_view.h"
#include "corvella/panels/ui_panel_local.h"
#include "server/sv_local.h"
#include "tests/panels/panel_fixture.h"
#include "win/win_input.h"
#include "win/win_keys.h"

namespace {

int32_t held[KEY_COUNT];
int32_t HeldKey(int32_t id) { return held[id]; }

enum { SHIFT = 1, CTRL = 2 };

class CreateGuidesByKeyboard : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        memset(held, 0, sizeof(held));
        win_key_state_hook = HeldKey;
    }
    void TearDown() override {
        win_key_state_hook = nullptr;
        PanelTest::TearDown();
    }
    // A key pressed with the modifiers held, sent to the keyboard target;
    // then a frame passes, as it does between two keys.
    void Key(int32_t key, int32_t modifiers = 0) {
        held[KEY_SHIFT] = (modifiers & SHIFT) != 0;
        held[KEY_CTRL] = (modifiers & CTRL) != 0;
        WG_Send(WG_GetFocus(), MSG_KEY, key, 0, nullptr);
        held[KEY_SHIFT] = held[KEY_CTRL] = 0;
        Think();
    }
    void Type(const char16_t *text) {
        for (; *text; text++) {
            WG_SendChar(*text);
            Think();
        }
    }
    // A click of the mouse at the middle of a widget, or at `dx` from its
    // left edge.
    void Click(widget_t *w, int32_t dx = -1) {
        WG_UpdateLayout(window);
        const wg_rect_t *r = WG_GetContentRect(w);
        int32_t x = dx < 0 ? (r->x0 + r->x1) / 2 : r->x0 + dx, y = (r->y0 + r->y1) / 2;
        wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_DOWN);
        e->mouse.x = x;
        e->mouse.y = y;
        WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
        WG_PumpInput();
        Think();
        WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
        WG_NewInputEvent(WG_EV_POINTER_UP);
        WG_PumpInput();
        Think();
    }
    std::vector<double> Guides(int32_t type) {
        std::vector<double> at;
        for (const guide_t *g = sv_current_snapshot->guides; g; g = g->next) {
            if (g->type == type) {
                at.push_back(g->position);
            }
        }
        return at;
    }
};

TEST_F(CreateGuidesByKeyboard, ThreeTabTenTabTwentyFiveMakesThreeGuidesTwentyFiveApart) {
    OpenDocument("*", true, 0, 0);
    panel_t *panel = nullptr;
    create_guides_page_t *record = PanelTest::Open<create_guides_page_t>(PANEL_VIEW, "/view/rulers/create/", &panel);
    ASSERT_NE(record, nullptr);
    i_field_t *count = record->count_field, *position = record->position_field, *spacing = record->spacing_field;
    // A click after the count's text, then Control+A: the 3 replaces the 1.
    Click(count->widget, 20);
    ASSERT_EQ(WG_GetFocus(), count->widget);
    Key(KEY_A, CTRL);
    Type(u"3");
    Key(KEY_TAB);
    EXPECT_EQ(WG_GetFocus(), position->widget) << "Tab goes from the count to the position";
    EXPECT_EQ(std::u16string(count->text), u"3");
    Type(u"10");
    Key(KEY_TAB);
    EXPECT_EQ(WG_GetFocus(), spacing->widget) << "and on to the spacing, which three guides need";
    Type(u"25");
    Key(KEY_TAB);
    EXPECT_EQ(WG_GetFocus(), count->widget) << "and round to the count";
    Key(KEY_TAB, SHIFT);
    EXPECT_EQ(WG_GetFocus(), spacing->widget) << "Shift+Tab goes back";
    Click(record->create_button->widget);
    EXPECT_EQ(std::u16string(count->text), u"3");
    EXPECT_EQ(std::u16string(position->text), u"10");
    EXPECT_EQ(std::u16string(spacing->text), u"25");
    EXPECT_EQ(Guides(GUIDE_VERTICAL), (std::vector<double>{10, 35, 60}));

    // One guide needs no spacing: Tab then walks between count and position.
    Click(count->widget, 20);
    Key(KEY_A, CTRL);
    Type(u"1");
    EXPECT_FALSE(spacing->widget->enabled);
    Key(KEY_TAB);
    ASSERT_EQ(WG_GetFocus(), position->widget);
    Key(KEY_TAB);
    EXPECT_EQ(WG_GetFocus(), count->widget) << "the spacing is left out";
    Key(KEY_TAB, SHIFT);
    EXPECT_EQ(WG_GetFocus(), position->widget);
    Key(KEY_TAB, SHIFT);
    EXPECT_EQ(WG_GetFocus(), count->widget);
}

}  // namespace
