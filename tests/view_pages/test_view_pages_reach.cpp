// "Create guides" filled in from the keyboard as a person fills it: a click
// in the count field, Control+A, then the numbers with Tab between the
// fields, and a click on "Create guide". Tab walks count, position and
// spacing, and skips the spacing while one guide needs none. On the real
// image engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_view.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "tests/panels/panel_fixture.h"
#include "tests/widgets/test_keys.h"

namespace {

class CreateGuidesByKeyboard : public PanelTest {
  protected:
    // A key, then a frame passes, as it does between two keys.
    void Key(int32_t key, int32_t modifiers = 0) {
        TestKey(key, modifiers);
        Think();
    }
    void Type(const char16_t *text) {
        for (; *text; text++) {
            char16_t one[2] = {*text, 0};
            TestType(one);
            Think();
        }
    }
    // A click at the middle of a widget, or at `dx` from its left edge.
    void ClickOn(widget_t *w, int32_t dx = -1) {
        WG_UpdateLayout(window);
        const wg_rect_t *r = WG_GetContentRect(w);
        Click(dx < 0 ? (r->x0 + r->x1) / 2 : r->x0 + dx, (r->y0 + r->y1) / 2);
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
    ClickOn(count->widget, 20);
    ASSERT_EQ(WG_GetFocus(), count->widget);
    Key(KEY_A, TEST_CTRL);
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
    Key(KEY_TAB, TEST_SHIFT);
    EXPECT_EQ(WG_GetFocus(), spacing->widget) << "Shift+Tab goes back";
    ClickOn(record->create_button->widget);
    EXPECT_EQ(std::u16string(count->text), u"3");
    EXPECT_EQ(std::u16string(position->text), u"10");
    EXPECT_EQ(std::u16string(spacing->text), u"25");
    EXPECT_EQ(Guides(GUIDE_VERTICAL), (std::vector<double>{10, 35, 60}));

    // One guide needs no spacing: Tab then walks between count and position.
    ClickOn(count->widget, 20);
    Key(KEY_A, TEST_CTRL);
    Type(u"1");
    EXPECT_FALSE(spacing->widget->enabled);
    Key(KEY_TAB);
    ASSERT_EQ(WG_GetFocus(), position->widget);
    Key(KEY_TAB);
    EXPECT_EQ(WG_GetFocus(), count->widget) << "the spacing is left out";
    Key(KEY_TAB, TEST_SHIFT);
    EXPECT_EQ(WG_GetFocus(), position->widget);
    Key(KEY_TAB, TEST_SHIFT);
    EXPECT_EQ(WG_GetFocus(), count->widget);
}

}  // namespace
