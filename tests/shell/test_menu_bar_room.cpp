// The menu bar at 200 % in the window of a 1024 x 576 screen, in every
// interface language, read back from the device: the eleven labels keep to
// the bar left of its buttons and to their own places, drawn smaller where
// the menu font leaves them too little room ("Panneau" under the
// full-screen button, "Réglages" past it and "Aide" off the window, in
// French).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "tests/panels/translated_fixture.h"
#include "utilities/mt_system.h"

namespace {

const int32_t kScreenWidth = 1200;
// The window's client area on a 1024 x 576 screen at 200 %.
const int32_t kBarWidth = 984;

class MenuBarRoom : public TranslatedPanelTest {
  protected:
    void SetUp() override {
        scale_level = 3;
        TranslatedPanelTest::SetUp();
    }
    void TearDown() override {
        UI_ForgetMenuBar();
        TranslatedPanelTest::TearDown();
    }
};

TEST_F(MenuBarRoom, TheLabelsKeepLeftOfTheButtonsInEveryLanguage) {
    const int32_t languages[] = {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE,
                                 LANGUAGE_JAPANESE};
    for (int32_t language : languages) {
        SCOPED_TRACE(::testing::Message() << "language " << language);
        SetLanguage(language);
        widget_t *bar_widget = UI_CreateMenuBar(top_bar);
        const int32_t height = UI_Scale(UI_MENU_HEIGHT);
        PlaceWidget(top_bar, 0, 0, kBarWidth, height);
        Think(16, 2);
        WG_UpdateLayout(window);
        menu_bar_t *bar = UI_GetMenuBar();
        ASSERT_NE(bar, nullptr);
        const int32_t buttons = WG_GetX(bar->fullscreen->widget);

        // Every label shows, in its place, its text inside it.
        int32_t shown = 0, right = 0;
        for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next) {
            EXPECT_TRUE(t->widget->visible) << "label " << t->id << " gave way";
            if (!t->widget->visible) {
                continue;
            }
            shown++;
            EXPECT_GE(WG_GetX(t->widget), right) << "label " << t->id << " over the one before";
            right = WG_GetX(t->widget) + WG_GetWidth(t->widget);
            EXPECT_LE(bar->small ? t->small_width : t->text_width, WG_GetWidth(t->widget)) << "label " << t->id;
        }
        EXPECT_EQ(shown, 11);

        EXPECT_LE(right, buttons) << "the labels reach the buttons";

        // On the screen: the labels' ink ends left of the buttons.
        std::vector<screen_pixel_t> with = Screen();
        for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next) {
            t->text[0] = 0;
        }
        std::vector<screen_pixel_t> bare = Screen();
        ink_columns_t ink = InkColumns(with, bare, kScreenWidth, 1, height - 1);
        ASSERT_GE(ink.x1, ink.x0) << "no label drawn";
        EXPECT_LT(ink.x1, buttons) << "a label drawn under the buttons";
        EXPECT_LT(ink.x1, kBarWidth);
        WG_Destroy(bar_widget);
        UI_ForgetMenuBar();
    }
}

}  // namespace
