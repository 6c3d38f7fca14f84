// Pages whose layout broke as a person sees it: the selection pages drew
// their pictures and checkboxes over their row texts, the canvas appearance
// page had "Reset default" under its OK button, the shortcut editor's
// scrolled list ran over its "Trigger on" bar, and the new-file background
// page showed "Transparent" only as a shadow over sliders that never dimmed,
// and the first save's message in Japanese at 150 % cut its menu path after
// the ">". Each is checked where the person sees it: in the frame's own drawing or
// in the pixels read back.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_new_file.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "server/sv_public.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/panel_fixture.h"
#include "corvella/texts/text.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"
#include "win/win_language.h"

extern const char16_t *textSaveExportTitle;
extern const char16_t *textSaveExportText;

namespace {

enum { KEY_C = KEY_A + 2 };

class PageLayout : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        R_LoadMedia(0);  // the row pictures and checkboxes
    }
    void TearDown() override {
        in_edited_modifiers = 0;
        in_edited_key = 0;
        PanelTest::TearDown();
    }
    std::string Faults(panel_t *panel) {
        std::string all;
        for (const std::string &f : PageLayout_Faults(window, panel->widget)) {
            all += f + "\n";
        }
        return all;
    }
    // The window's pixels inside a rectangle, row by row.
    std::vector<screen_pixel_t> Area(const wg_rect_t &r) {
        std::vector<screen_pixel_t> screen = Screen();
        std::vector<screen_pixel_t> out;
        for (int32_t y = r.y0; y < r.y1; y++) {
            for (int32_t x = r.x0; x < r.x1; x++) {
                out.push_back(screen[(size_t)y * 1200 + (size_t)x]);
            }
        }
        return out;
    }
    // Where a widget stands in the window once a frame has laid it out.
    wg_rect_t Placed(widget_t *widget) {
        PaintFrame();
        return widget->rect[WG_BOX_FRAME];
    }
    static int32_t Brightest(const std::vector<screen_pixel_t> &pixels) {
        int32_t most = 0;
        for (const screen_pixel_t &p : pixels) {
            int32_t v = p.r < p.g ? (p.r < p.b ? p.r : p.b) : (p.g < p.b ? p.g : p.b);
            most = v > most ? v : most;
        }
        return most;
    }
};

// Every glyph of a row's text lies clear of the pictures at its left.
TEST_F(PageLayout, SelectionRowsShowTheirPicturesBesideTheirTexts) {
    OpenDocument("*", true, 800, 600);
    Com_RunAction(ACTION_SELECT_ALL_FRAME);
    Sync();
    ASSERT_TRUE(sv_current_snapshot && sv_current_snapshot->selection);
    const char *paths[] = {"/selection/", "/selection/options/"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        panel_t *panel = UI_OpenPanelPage(PANEL_SELECT, path);
        Settle();
        ASSERT_STREQ(panel->path, path);
        EXPECT_EQ(Faults(panel), "");
        // Deselect's picture, Invert's check and the options' checks stand
        // left of the text, with room between.
        std::vector<painted_t> painted = PageLayout_Paint(window, panel->widget);
        int32_t pictures = 0;
        for (const painted_t &picture : painted) {
            if (!picture.picture || picture.widget->parent->handler != I_RowProc) {
                continue;
            }
            i_row_t *row = (i_row_t *)WG_GetData(picture.widget->parent);
            if (!row->label || row->icon == nullptr || row->icon->widget != picture.widget) {
                continue;
            }
            pictures++;
            for (const painted_t &glyph : painted) {
                if (glyph.glyph && glyph.widget == row->label->widget) {
                    EXPECT_GE(glyph.visible.x0, picture.visible.x1 + 2) << PageLayout_Name(glyph.widget);
                }
            }
        }
        EXPECT_EQ(pictures, 2) << "two rows with a picture at the left";
        UI_ClosePanel(panel, -1);
        Settle();
    }
}

// The OK button has a footer of its own; the last row of the page stands
// above it.
TEST_F(PageLayout, CanvasAppearanceKeepsResetDefaultAboveItsFooter) {
    OpenDocument("*", true, 800, 600);
    panel_t *panel = UI_OpenPanelPage(PANEL_CANVAS, "/canvas/options/appearance/");
    Settle();
    ASSERT_NE(panel->button1, nullptr);
    EXPECT_EQ(Faults(panel), "");
    canvas_appearance_page_t *record = Record<canvas_appearance_page_t>(panel);
    ASSERT_NE(record, nullptr);
    wg_rect_t reset = Placed(record->reset_row->widget), ok = Placed(panel->button1->widget);
    ASSERT_GT(reset.y1, reset.y0);
    ASSERT_GT(ok.y1, ok.y0);
    EXPECT_LE(reset.y1, ok.y0) << "\"Reset default\" lies beside OK in the footer";
    EXPECT_LE(reset.y1, Placed(panel->content).y1);
}

// Scrolled halfway through a row, the list draws nothing over the bar
// above it: the bar's pixels are those of the list at its top.
TEST_F(PageLayout, ShortcutListsScrollUnderTheirBars) {
    in_edited_modifiers = 0;
    in_edited_key = KEY_C;
    struct {
        const char *path;
        int32_t id;
    } pages[] = {{"/settings-shortcuts/", PANEL_SETTINGS_SHORTCUTS},
                 {"/settings-shortcuts/message/", PANEL_SETTINGS_SHORTCUTS}};
    for (const auto &p : pages) {
        SCOPED_TRACE(p.path);
        panel_t *panel = UI_OpenPanelPage(p.id, p.path);
        Settle();
        ASSERT_STREQ(panel->path, p.path);
        i_list_t *list = p.id == 0 ? nullptr
                         : strstr(p.path, "message") ? Record<shortcut_page_t>(panel)->list
                                                     : Record<shortcuts_page_t>(panel)->list;
        ASSERT_NE(list, nullptr);
        wg_rect_t bar = Placed(panel->content);
        bar.y1 = Placed(list->widget).y0;
        ASSERT_GT(bar.y1 - bar.y0, 10) << "the bar stands above the list";
        std::vector<screen_pixel_t> before = Area(bar);
        list->scroll = 3 * list->row_height / 2 + 5;
        I_ListSetScroll(list, 0);
        std::vector<screen_pixel_t> after = Area(bar);
        ASSERT_EQ(before.size(), after.size());
        int32_t changed = 0;
        for (size_t i = 0; i < before.size(); i++) {
            changed += memcmp(&before[i], &after[i], sizeof(screen_pixel_t)) != 0;
        }
        EXPECT_EQ(changed, 0) << "pixels of the bar drawn over by the scrolled list";
        EXPECT_TRUE(PageLayout_ScrolledFaults(window, panel->widget).empty());
        UI_ClosePanel(panel, -1);
        Settle();
    }
}

// "Transparent" on: the word stands white over the sliders, which are
// dimmed, on every frame, however long the frames are (an idle window
// thinks a few times a second, or once).
TEST_F(PageLayout, NewFileBackgroundShowsTransparentOverDimmedSliders) {
    int32_t saved = host_values.file_background_transparent;
    host_values.file_background_transparent = 0;
    panel_t *panel = UI_OpenPanelPage(PANEL_NEW_FILE, "/new-file-background/");
    Settle();
    new_file_background_page_t *record = Record<new_file_background_page_t>(panel);
    ASSERT_NE(record, nullptr);
    wg_rect_t block = Placed(record->sliders);
    ASSERT_GT(block.y1 - block.y0, 60);
    int32_t mid_y = (block.y0 + block.y1) / 2, mid_x = (block.x0 + block.x1) / 2;
    // Where the word stands, and a strip of the sliders beside it.
    wg_rect_t word = {mid_x - 30, mid_y - 8, mid_x + 30, mid_y + 8};
    wg_rect_t sliders = {block.x0, block.y0, block.x1, mid_y - 12};
    int32_t sliders_bright = Brightest(Area(sliders));
    ASSERT_GT(sliders_bright, 200) << "the sliders' knobs";

    host_values.file_background_transparent = 1;
    Think(16, 7);  // the word fades in within a tenth of a second
    const int32_t frames[] = {16, 16, 16, 100, 100, 100, 1000, 1000, 1000, 16, 1000, 16};
    for (int32_t ms : frames) {
        Think(ms);
        SCOPED_TRACE(ms);
        EXPECT_GE(Brightest(Area(word)), 0xF0) << "the word is white, not only its shadow";
        EXPECT_LT(Brightest(Area(sliders)), sliders_bright * 3 / 4) << "the sliders are dimmed";
    }
    // Off again: the sliders come back whole and the word goes.
    host_values.file_background_transparent = 0;
    Think(1000);
    Think(16);
    EXPECT_EQ(Brightest(Area(sliders)), sliders_bright);
    host_values.file_background_transparent = saved;
}

// The bench at one interface scale level (0 to 4: 100 % to 250 %).
struct MessageAtScale : PanelTest, ::testing::WithParamInterface<int32_t> {
    MessageAtScale() { scale_level = GetParam(); }
};

// The message's lines as the page lays them out: a menu path ("File >
// Export", "ファイル > 書き出し") stays whole on one of them in every language
// at every scale, not cut inside one of its words.
TEST_P(MessageAtScale, TheSaveAndExportMessageKeepsItsMenuPathOnOneLine) {
    const dictionary_t *saved_dictionary = win_dictionary;
    win_dictionary = dictionary_list;
    for (int32_t language :
         {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE}) {
        SCOPED_TRACE(language);
        SetLanguage(language);
        // The path as the text writes it: the words at either side of " > ",
        // each up to its space.
        const std::u16string text = textSaveExportText;
        size_t arrow = text.find(u" > ");
        ASSERT_NE(arrow, std::u16string::npos);
        size_t from = text.rfind(u' ', arrow - 1), to = text.find(u' ', arrow + 3);
        const std::u16string path = text.substr(from == std::u16string::npos ? 0 : from + 1,
                                                to == std::u16string::npos ? std::u16string::npos
                                                                           : to - (from + 1));
        panel_t *panel = UI_ShowMessage(textSaveExportTitle, textSaveExportText);
        i_list_t *list = (i_list_t *)WG_GetData(UI_CurrentPage(panel)->widget->children[0]);
        std::u16string joined;
        int32_t whole = 0;
        for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
            i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
            if (row->label) {
                std::u16string line = row->label->text;
                joined += line;
                whole += line.find(path) != std::u16string::npos;
            }
        }
        EXPECT_EQ(joined, text);
        char shown[256];
        Str_WideToUtf8(shown, path.c_str(), (int)sizeof(shown));
        EXPECT_EQ(whole, 1) << "\"" << shown << "\" is cut";
        CloseAll();
    }
    SetLanguage(LANGUAGE_ENGLISH);
    win_dictionary = saved_dictionary;
}

INSTANTIATE_TEST_SUITE_P(EveryScale, MessageAtScale, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
