// The language page through the program's own translation table: the
// restart notice reads in the language chosen, and the flags stand whole at
// the rows' ends. The shortcut editor with a damaged shortcuts file says,
// on both of its pages, that the changes made there will not last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/texts/text.h"
#include "corvella/render/r_public.h"
#include "tests/common/test_env.h"
#include "tests/panels/page_layout.h"
#include "tests/settings_pages/shortcut_fixture.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"
#include "win/win_keys.h"

namespace {

using namespace shortcut_test;

// Counts on the key codes of the letters following one another, A, B, C.
enum { KEY_C = KEY_A + 2 };

// Puts the program's own table in place of the bench's dictionary and starts each test in English
// with no other language waiting for a restart. The three globals are put back before the base
// class takes the bench down.
class LanguageNotice : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        R_LoadMedia(0);  // the flags
        saved_dictionary = win_dictionary;
        saved_language = win_language;
        saved_language_to_save = win_language_to_save;
        win_dictionary = dictionary_list;
        win_language = LANGUAGE_ENGLISH;
        win_language_to_save = LANGUAGE_ENGLISH;
    }
    void TearDown() override {
        win_dictionary = saved_dictionary;
        win_language = saved_language;
        win_language_to_save = saved_language_to_save;
        PanelTest::TearDown();
    }
    const dictionary_t *saved_dictionary = nullptr;
    int32_t saved_language = LANGUAGE_ENGLISH, saved_language_to_save = LANGUAGE_ENGLISH;
};

// The program's table row of the notice, found by the text's name.
const dictionary_t *NoticeRow(void) {
    // Goes from the name to the address of the text's variable, then to the dictionary row with
    // that same address. The result is null when the name is not listed or when its text has no
    // row.
    for (const text_identifier_t *id = text_identifiers; id->text; id++) {
        if (std::u16string(id->identifier) == u"textComPleaseRestartCorvella") {
            for (const dictionary_t *row = dictionary_list; row->text; row++) {
                if (row->text == id->text) {
                    return row;
                }
            }
        }
    }
    return nullptr;
}

// Finds the entry by its language and not by its position. A language without an entry, or with a
// null text, gives an empty string.
std::u16string InTable(const dictionary_t *row, int32_t language) {
    for (const dictionary_entry_t &entry : row->entries) {
        if (entry.language == language && entry.text) {
            return entry.text;
        }
    }
    return u"";
}

TEST_F(LanguageNotice, TheRestartNoticeReadsInTheLanguageChosen) {
    const dictionary_t *row = NoticeRow();
    ASSERT_NE(row, nullptr) << "the notice is a text of the translation table";
    const std::u16string english = u"Please restart Corvella";
    // The later checks that a notice differs from the English mean something only if this is the
    // English the table has.
    ASSERT_EQ(InTable(row, LANGUAGE_ENGLISH), english);

    panel_t *panel = nullptr;
    language_page_t *record = Open<language_page_t>(PANEL_SETTINGS_LANGUAGE, nullptr, &panel);
    ASSERT_NE(record, nullptr);
    // For each language, the bits its notice's label must carry to select a font, and whether its
    // text has characters of the East Asian scripts.
    struct {
        int32_t language;
        uint32_t font;
        bool ideographs;
    } languages[] = {{LANGUAGE_FRENCH, TF_SCRIPT, false},
                     {LANGUAGE_GERMAN, 0x8000000, false},
                     {LANGUAGE_CHINESE, 0x20000000, true},
                     {LANGUAGE_JAPANESE, TF_JAPANESE, true}};
    std::vector<std::u16string> seen;
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language);
        Send(record, LANGUAGE_CMD_CHOOSE, l.language);
        Settle();
        // The row may have no label while there is nothing to say, which counts as an empty
        // notice.
        std::u16string notice = record->notice_row->label ? record->notice_row->label->text : u"";
        EXPECT_EQ(notice, InTable(row, l.language));
        EXPECT_NE(notice, english) << "the notice stays English";
        EXPECT_FALSE(notice.empty());
        bool ideographs = false;
        for (char16_t c : notice) {
            ideographs = ideographs || (c >= 0x3040 && c <= 0x9FFF);
        }
        EXPECT_EQ(ideographs, l.ideographs);
        // The mask keeps six bits of the label's flags, the ones compared with the font; the
        // label's other flags may be anything.
        EXPECT_EQ(record->notice_row->label_flags & 0x7E000000u, l.font);
        for (const std::u16string &other : seen) {
            EXPECT_NE(notice, other);
        }
        seen.push_back(notice);
        // Whatever the language, the notice and the flags are drawn whole.
        std::vector<std::string> faults = PageLayout_Faults(window, panel->widget);
        // The message is built only when the check fails, so faults[0] is never read from an empty
        // list.
        EXPECT_TRUE(faults.empty()) << faults[0];
    }
    // The program is running in English, so choosing it again needs no restart and the notice
    // goes.
    Send(record, LANGUAGE_CMD_CHOOSE, LANGUAGE_ENGLISH);
    EXPECT_EQ(std::u16string(record->notice_row->label ? record->notice_row->label->text : u""), u"");
}

// Each flag is drawn whole inside its row, none cut at the panel's edge.
TEST_F(LanguageNotice, TheFlagsStandWholeAtTheRowsEnds) {
    panel_t *panel = nullptr;
    language_page_t *record = Open<language_page_t>(PANEL_SETTINGS_LANGUAGE, nullptr, &panel);
    ASSERT_NE(record, nullptr);
    std::vector<painted_t> painted = PageLayout_Paint(window, panel->widget);
    int32_t flags = 0;
    for (const painted_t &p : painted) {
        // Only a painted picture's data may be read as an icon, so p.picture is tested before the
        // cast. The name must begin with the prefix, not just contain it.
        if (p.picture && std::string(((i_icon_t *)WG_GetData(p.widget))->image->name).find("cvl_flag_") == 0) {
            flags++;
            // The drawn rectangle is the full one and the visible one is what clipping left of it,
            // so equal sides mean that nothing was cut.
            EXPECT_EQ(p.visible.x0, p.drawn.x0) << PageLayout_Name(p.widget);
            EXPECT_EQ(p.visible.x1, p.drawn.x1) << PageLayout_Name(p.widget) << " cut at the right edge";
            EXPECT_LE(p.drawn.x1, panel->content->rect[WG_BOX_CONTENT].x1);
        }
    }
    // Without the count, a page that painted no flags would pass the loop above untested.
    EXPECT_EQ(flags, 5);
}

// The yellow of the warning band in the page's pixels.
int32_t YellowPixels(const std::vector<screen_pixel_t> &screen, widget_t *page) {
    // The right and bottom sides are exclusive, as the loops' bounds show. Only the exact colour
    // counts, so pixels blended with a text or an edge are left out.
    const wg_rect_t &r = page->rect[WG_BOX_FRAME];
    int32_t count = 0;
    for (int32_t y = r.y0; y < r.y1; y++) {
        for (int32_t x = r.x0; x < r.x1; x++) {
            // The screen is stored row by row, 1200 pixels wide: the pixel at x 10, y 2 has index
            // 2410.
            const screen_pixel_t &p = screen[(size_t)y * 1200 + (size_t)x];
            count += p.r == 0xFE && p.g == 0xD5 && p.b == 0x55;
        }
    }
    return count;
}

// Every text of the band under the page, joined with spaces.
std::u16string BandText(widget_t *page) {
    std::u16string all;
    for (int32_t i = 0; i < page->child_count; i++) {
        widget_t *band = page->children[i];
        // Slots of children can be null, so the pointer is tested before the name.
        if (!band || std::string(band->name) != "warning_band") {
            continue;
        }
        for (int32_t j = 0; j < band->child_count; j++) {
            // The handler tells which kind of data a child has; only for a text widget is the cast
            // below valid. Texts nested deeper in the band are not gathered.
            if (band->children[j] && band->children[j]->handler == I_TextProc) {
                all += (all.empty() ? u"" : u" ") + std::u16string(((i_text_t *)WG_GetData(band->children[j]))->text);
            }
        }
    }
    return all;
}

TEST_F(ShortcutEditor, ADamagedFileIsToldWhereShortcutsAreEdited) {
    TestEnv_WriteFile(file, "{ not json");
    // The file is read only when the shortcuts are loaded, so it must be written before this call.
    Restart();
    ASSERT_EQ(in_shortcut_file_damaged, 1);
    R_LoadMedia(0);

    panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    // The same checks run on both pages: step 0 on the key list, then the command at the end of
    // the loop leads to the binding page for step 1.
    for (int step = 0; step < 2; step++) {
        SCOPED_TRACE(step ? "the binding page" : "the key list");
        // Asked for again in each step, because the panel's current page has changed.
        widget_t *page = UI_CurrentPage(panel)->widget;
        std::u16string band = BandText(page);
        EXPECT_NE(band.find(u"damaged"), std::u16string::npos) << "nothing says the changes will not last";
        EXPECT_NE(band.find(u"lost when Corvella closes"), std::u16string::npos);
        std::vector<screen_pixel_t> screen = Screen();
        // Exact yellow over a large area shows that the band is really painted and not just
        // present among the widgets.
        EXPECT_GT(YellowPixels(screen, page), 1000) << "the warning shows";
        std::vector<std::string> faults = PageLayout_Faults(window, panel->widget);
        EXPECT_TRUE(faults.empty()) << faults[0];
        // On to the page that edits one binding.
        WG_Send(page, SHORTCUTS_CMD_KEY, KEY_C, 0, nullptr);
        Settle();
    }
    UI_ClosePanel(panel, PANEL_CLOSE_FADE);
    Settle();

    // A file that reads says nothing of the kind.
    TestEnv_WriteFile(file, "{\"shortcuts\": []}");
    // The loading has to clear the damaged flag as well as set it: this file has no shortcuts but
    // is well formed.
    Restart();
    ASSERT_EQ(in_shortcut_file_damaged, 0);
    panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    widget_t *page = UI_CurrentPage(panel)->widget;
    EXPECT_EQ(BandText(page), u"");
    // Shows that the yellow counted before belongs to the warning and to nothing else on the page.
    EXPECT_EQ(YellowPixels(Screen(), page), 0);
}

}  // namespace
