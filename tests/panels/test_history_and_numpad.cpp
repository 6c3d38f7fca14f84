// Two pages as a person sees them, read back from what the frame drew: the
// colour history page shows every colour the history keeps (seven, each
// row with its swatch, the page full without scrolling and without an empty
// slot, the same seven stored in the settings and loaded back), and the
// numpad's Enter key names the key as the shortcuts name it in every
// language.
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "corvella/panels/p_color_pages.h"
#include "corvella/panels/p_local.h"
#include "corvella/texts/text.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/translated_fixture.h"
#include "utilities/color.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "utilities/stringz.h"

namespace {

std::string U8(const std::u16string &text) {
    char utf8[512];
    Str_WideToUtf8(utf8, text.c_str(), (int)sizeof(utf8));
    return utf8;
}

void ClearHistory(void) {
    while (color_history.next != &color_history) {
        color_history_t *e = color_history.next;
        e->prev->next = e->next;
        e->next->prev = e->prev;
        Mem_Free(e);
    }
}

// The hex codes of the history, newest first.
std::vector<std::u16string> HistoryCodes(void) {
    std::vector<std::u16string> codes;
    for (color_history_t *e = color_history.prev; e != &color_history; e = e->prev) {
        float rgb[3];
        Color_HslToRgb(rgb, e->hue, e->saturation, e->lightness);
        codes.push_back(Color_ToHexText("#", rgb));
    }
    return codes;
}

class HistoryAndNumpad : public TranslatedPanelTest {
  protected:
    void SetUp() override {
        TranslatedPanelTest::SetUp();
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
        TranslatedPanelTest::TearDown();
    }
    float saved_colour[3];
};

TEST_F(HistoryAndNumpad, TheHistoryPageShowsEverySwatchTheHistoryKeepsAndNoEmptySlot) {
    // Eight colours painted one after another, red first.
    const uint32_t painted[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFF8000, 0x8000FF};
    for (uint32_t c : painted) {
        float rgb[3] = {(float)(c >> 16) / 255.0f, (float)((c >> 8) & 0xFF) / 255.0f, (float)(c & 0xFF) / 255.0f};
        Color_RgbToHsl(color_current, rgb);
        Color_HistoryPush();
    }
    const std::vector<std::u16string> kept = HistoryCodes();
    ASSERT_EQ(kept.size(), (size_t)COLOR_HISTORY_MAX);
    ASSERT_EQ(kept.front(), u"#8000FF");
    ASSERT_EQ(kept.back(), u"#00FF00") << "the first colour painted left";

    panel_t *panel = UI_OpenPanelPage(PANEL_COLOR, "/color/history/");
    ASSERT_NE(panel, nullptr);
    Settle();
    page_t *page = UI_CurrentPage(panel);
    color_history_page_t *record = (color_history_page_t *)WG_GetData(page->widget);
    std::vector<screen_pixel_t> frame = Screen();
    const wg_rect_t area = page->widget->rect[WG_BOX_CONTENT];

    // The codes drawn on the page, newest first: the history's, all of them.
    std::vector<std::u16string> drawn;
    for (const std::u16string &text : PageLayout_Texts(window, page->widget, UI_Scale(9))) {
        if (!text.empty() && text[0] == u'#') {
            drawn.push_back(text);
        }
    }
    EXPECT_EQ(drawn, kept);

    // Each row whole inside the page, in the colour of its code at the
    // middle of its swatch; the last row ends where the page does.
    i_list_t *list = record->list;
    EXPECT_FALSE(list->flags & LIST_SCROLL);
    int32_t rows = 0, last_bottom = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next, rows++) {
        i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
        const wg_rect_t r = row->widget->rect[WG_BOX_OUTER];
        EXPECT_GE(r.y0, area.y0) << rows;
        EXPECT_LE(r.y1, area.y1) << rows;
        last_bottom = r.y1 > last_bottom ? r.y1 : last_bottom;
        ASSERT_LT(rows, (int32_t)kept.size());
        float rgb[3];
        Color_ParseHexWide(rgb, kept[rows].c_str());
        const screen_pixel_t &p = frame[(size_t)((r.y0 + r.y1) / 2) * 1200 + r.x0 + UI_Scale(34) / 2];
        const int expect[3] = {(int)(rgb[0] * 255 + 0.5f), (int)(rgb[1] * 255 + 0.5f), (int)(rgb[2] * 255 + 0.5f)};
        EXPECT_NEAR(p.r, expect[0], 3) << U8(kept[rows]);
        EXPECT_NEAR(p.g, expect[1], 3) << U8(kept[rows]);
        EXPECT_NEAR(p.b, expect[2], 3) << U8(kept[rows]);
    }
    EXPECT_EQ(rows, (int32_t)kept.size());
    EXPECT_EQ(last_bottom, area.y1) << "a slot below the last swatch stays empty";

    // The settings hold the same seven, and they come back as they were.
    Color_HistorySave();
    for (int32_t i = 0; i < COLOR_HISTORY_MAX; i++) {
        EXPECT_TRUE(MT_VariableExists(("color_history_hex_" + std::to_string(i)).c_str())) << i;
    }
    EXPECT_FALSE(MT_VariableExists(("color_history_hex_" + std::to_string(COLOR_HISTORY_MAX)).c_str()));
    ClearHistory();
    Color_HistoryLoad();
    EXPECT_EQ(HistoryCodes(), kept);
}

// The Enter key of the numpad carries the key's name as the shortcuts give
// it, never a word for confirming.
TEST_F(HistoryAndNumpad, TheNumpadEnterKeyIsNamedAsTheKeyInEveryLanguage) {
    const struct {
        int32_t language;
        const char16_t *enter;
    } languages[] = {
        {LANGUAGE_ENGLISH, u"Enter"}, {LANGUAGE_FRENCH, u"Entrée"}, {LANGUAGE_GERMAN, u"Eingabe"},
        {LANGUAGE_CHINESE, u"Enter"}, {LANGUAGE_JAPANESE, u"Enter"},
    };
    for (const auto &[language, enter] : languages) {
        SetLanguage(language);
        ASSERT_EQ(std::u16string(textKeyEnter), enter) << language;
        panel_t *panel = UI_OpenPanel(PANEL_NUMPAD);
        ASSERT_NE(panel, nullptr);
        Settle();
        std::vector<std::u16string> texts = PageLayout_Texts(window, UI_CurrentPage(panel)->widget, UI_Scale(9));
        std::string all;
        int found = 0;
        for (const std::u16string &text : texts) {
            found += text == enter;
            all += " \"" + U8(text) + "\"";
        }
        EXPECT_EQ(found, 1) << "language " << language << " drew" << all;
        CloseAll();
    }
}

}  // namespace
