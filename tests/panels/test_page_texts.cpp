// The pages of the second half of the panels (message, new file, numpad,
// performance, selection, settings, shortcuts, swatches, tool options,
// update, version, view, waiting and zoom pages, and the page frame's own
// buttons) speak the interface language: every text a page shows in English
// is shown in other words in French, German, Chinese and Japanese, unless
// the words are the same in that language (a name, a number, a loan word).
//
// The pages are built as the panels build them and read back from their
// items: labels, rows, titles, buttons and the entries of their selectors.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/app/com_update.h"
#include "corvella/settings/host.h"
#include "corvella/texts/text.h"
#include "corvella/panels/p_version.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "server/sv_public.h"
#include "tests/panels/translated_fixture.h"
#include "tests/panels/table_words.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_init.h"
#include "win/win_keys.h"

namespace {

enum { KEY_C = KEY_A + 2 };

// The pages of this half, by their paths in the page table.
const char *const kPagePaths[] = {
    "/select/",
    "/selection/",
    "/selection/adjust/",
    "/selection/edit/",
    "/selection/options/",
    "/zoom/",
    "/view/",
    "/view/channel/",
    "/view/cursor/spotlight",
    "/view/grid/",
    "/view/grid/color/",
    "/view/rulers/color/",
    "/color/swatches/",
    "/canvas/options/appearance/",
    "/numpad/",
    "/magic-options/",
    "/lasso-options/",
    "/picker-options/",
    "/about/",
    "/performance/",
    "/brush-reset/",
    "/version/",
    "/version/19/",
    "/new-file/",
    "/new-file-background/",
    "/new-version/",
    "/history-limit/",
    "/info-save-cloud/",
    "/settings-user-interface/",
    "/settings-window-opacity/",
    "/settings-pen-pressure/",
    "/settings-pen-mapping/",
    "/settings-wheel-dial/",
    "/settings-shortcuts/",
    "/settings-shortcuts/message/",
    "/settings-language/",
    "/wait-clipboard/",
    "/wait-copy-file/",
    "/wait-export/",
    "/wait-magic-wand/",
    "/wait-paint-bucket/",
    "/wait-saving/",
    "/wait-saving-and-quit/",
    "/wait-select-all/",
    "/update/",
};

// The update panel's pages that the pages before them build.
struct extra_page_t {
    const char *path;
    page_builder_t builder;
};
const extra_page_t kUpdatePages[] = {
    {"/update//2/", UI_BuildUpdateOfferPage},    {"/update//2D/", UI_BuildUpdateLatestPage},
    {"/update//3/", UI_BuildUpdateDownloadPage}, {"/update//4/", UI_BuildUpdateRestartPage},
    {"/update//4E/", UI_BuildUpdateErrorPage},
};

// Texts that are the same words in every language: names, paper sizes,
// abbreviations read the world over, and the languages' own names.
const char *const kSameEverywhere[] = {
    "Corvella", "Corvella Beta", "corvella.org", "A4",      "A3",   "Letter", "Legal",
    "Tabloid",  "FPS",           "CPU",          "English", "Français", "Deutsch", "中文", "日本語",
};

// Texts a page shows in English in every language: the language page's way
// out, for a person who chose a language they cannot read.
const struct {
    const char *path;
    const char *text;
} kSameOnPage[] = {{"/settings-language/", "OK"}};

// Formatted texts whose words a language shares with English, by the start
// of the English text.
const struct {
    const char *start;
    int32_t language;
} kSameStart[] = {{"Version ", LANGUAGE_FRENCH}, {"Version ", LANGUAGE_GERMAN}};

std::string U8(const char16_t *text) {
    char narrow[4096];
    Str_WideToUtf8(narrow, text, (int)sizeof(narrow));
    return narrow;
}

// A text of numbers, not words: digits with their signs, a date, a colour
// code or a size in megabytes.
bool IsNumber(const std::string &text) {
    std::string rest;
    for (char c : text) {
        if (!strchr("0123456789.,%#- ", c)) {
            rest += c;
        }
    }
    if (rest.empty() || rest == "MB") {
        return true;
    }
    return text[0] == '#' && rest.find_first_not_of("ABCDEF") == std::string::npos;
}

class PageTexts : public TranslatedPanelTest {
  protected:
    void SetUp() override {
        TranslatedPanelTest::SetUp();
        OpenDocument("*", true, 800, 600);
    }
    // What the action table and the key caps give the pages (the paths of
    // the actions and the names of the keys), which these pages only show.
    static std::set<std::string> ActionAndKeyTexts() {
        std::set<std::string> out;
        for (int32_t i = 0; i < COM_ACTION_COUNT; i++) {
            out.insert(U8(com_actions[i].path));
            const char16_t *keys = IN_GetActionShortcutText(com_actions[i].id);
            out.insert(keys ? U8(keys) : "");
        }
        for (int32_t key = 1; key < 256; key++) {
            for (int32_t modifiers = 0; modifiers < 8; modifiers++) {
                char16_t text[IN_SHORTCUT_TEXT];
                out.insert(U8(IN_FormatShortcutText(modifiers, key, text, IN_SHORTCUT_TEXT)));
            }
        }
        return out;
    }
    void TearDown() override {
        in_edited_modifiers = 0;
        in_edited_key = 0;
        ui_chosen_build[0] = 0;
        TranslatedPanelTest::TearDown();
    }
    static page_builder_t BuilderOf(const char *path) {
        for (const page_def_t *row = ui_page_table; row->path; row++) {
            if (strcmp(row->path, path) == 0) {
                return row->builder;
            }
        }
        return nullptr;
    }
    // Every text the items under `root` hold for a person to read.
    static void Collect(widget_t *root, std::set<std::string> *out) {
        for (widget_t *w : WidgetsOf(root, I_TextProc)) {
            out->insert(U8(((i_text_t *)WG_GetData(w))->text));
        }
        for (widget_t *w : WidgetsOf(root, I_ButtonProc)) {
            out->insert(U8(((i_button_t *)WG_GetData(w))->label));
        }
        for (widget_t *w : WidgetsOf(root, I_ComboProc)) {
            i_combo_t *combo = (i_combo_t *)WG_GetData(w);
            for (int32_t i = 0; i < combo->count; i++) {
                out->insert(U8(combo->entries[i].text));
                out->insert(U8(combo->entries[i].menu_text));
            }
        }
    }
    // The page built as its panel builds it, read back before any think can
    // close a page that waits for work already done. A page of the table is
    // the first page of its panel; a page that only the pages before it
    // build is read from its own items and the panel's title.
    std::set<std::string> Shown(const char *path, page_builder_t extra_builder) {
        bool selection = strncmp(path, "/selection/", 11) == 0;
        if (selection != (sv_current_snapshot && sv_current_snapshot->selection)) {
            Com_RunAction(selection ? ACTION_SELECT_ALL_FRAME : ACTION_SELECT_DESELECT);
            Sync();
        }
        in_edited_modifiers = 0;
        in_edited_key = KEY_C;
        snprintf(ui_chosen_build, sizeof(ui_chosen_build), "corvella.0.%d.0.%s.preview.exe.gz",
                 (int)(DT_OwnVersion() / 10000 % 10000 + 1), DT_PlatformName());
        std::set<std::string> texts;
        panel_t *panel = extra_builder ? UI_OpenPanel(PANEL_UPDATE) : UI_OpenPanelPage(PANEL_UPDATE, path);
        EXPECT_NE(panel, nullptr) << path;
        if (panel && extra_builder) {
            UI_SetPanelPage(panel, PAGE_FIRST, path, extra_builder);
            Collect(UI_CurrentPage(panel)->widget, &texts);
            texts.insert(U8(panel->title->labels[panel->title->current]->text));
        } else if (panel) {
            Collect(panel->widget, &texts);
        }
        CloseAll();
        texts.erase("");
        return texts;
    }
    // Each page path with what it shows, in the language in force.
    std::vector<std::pair<std::string, std::set<std::string>>> Tour() {
        std::vector<std::pair<std::string, std::set<std::string>>> pages;
        for (const char *path : kPagePaths) {
            EXPECT_NE(BuilderOf(path), nullptr) << path;
            pages.push_back({path, Shown(path, nullptr)});
        }
        for (const extra_page_t &extra : kUpdatePages) {
            pages.push_back({extra.path, Shown(extra.path, extra.builder)});
        }
        return pages;
    }
    // An English text that a language writes with the same words.
    static bool SameWordsIn(const std::string &english, int32_t language) {
        return TableWritesTheSameIn(language, [&](const char16_t *text) { return U8(text) == english; });
    }
};

TEST_F(PageTexts, EveryPageShowsItsTextsInTheInterfaceLanguage) {
    SetLanguage(LANGUAGE_ENGLISH);
    std::vector<std::pair<std::string, std::set<std::string>>> english = Tour();
    std::set<std::string> same(std::begin(kSameEverywhere), std::end(kSameEverywhere));
    std::set<std::string> others = ActionAndKeyTexts();
    size_t words = 0;
    for (const auto &page : english) {
        words += page.second.size();
    }
    // The tour reached the pages and read their items.
    EXPECT_GT(words, 300u);

    const struct {
        int32_t id;
        const char *name;
    } languages[] = {{LANGUAGE_FRENCH, "French"},
                     {LANGUAGE_GERMAN, "German"},
                     {LANGUAGE_CHINESE, "Chinese"},
                     {LANGUAGE_JAPANESE, "Japanese"}};
    for (const auto &language : languages) {
        SetLanguage(language.id);
        std::vector<std::pair<std::string, std::set<std::string>>> shown = Tour();
        ASSERT_EQ(shown.size(), english.size());
        std::string faults;
        for (size_t i = 0; i < shown.size(); i++) {
            for (const std::string &text : english[i].second) {
                bool shared_start = false;
                for (const auto &s : kSameStart) {
                    shared_start |= s.language == language.id && text.rfind(s.start, 0) == 0;
                }
                bool same_on_page = false;
                for (const auto &s : kSameOnPage) {
                    same_on_page |= shown[i].first == s.path && text == s.text;
                }
                if (IsNumber(text) || same.count(text) || others.count(text) || shared_start || same_on_page ||
                    SameWordsIn(text, language.id)) {
                    continue;
                }
                if (shown[i].second.count(text)) {
                    faults += "  " + shown[i].first + ": \"" + text + "\"\n";
                }
            }
        }
        EXPECT_TRUE(faults.empty()) << language.name << " pages still show English:\n" << faults;
    }
}

}  // namespace

namespace {

// A mode named inside running text is written as the language writes a
// word there: German keeps the capital of its nouns, French and English
// write it in lower case. The automatic choice names the mode in force: the
// mouse mode while the detection runs the pen as a mouse, else the pen mode.
TEST_F(PageTexts, AModeInRunningTextKeepsTheCaseOfItsLanguage) {
    const struct {
        int32_t language;
        const char *pen, *mouse;
    } cases[] = {{LANGUAGE_ENGLISH, "(pen mode)", "(mouse mode)"},
                 {LANGUAGE_FRENCH, "(mode stylet)", "(mode souris)"},
                 {LANGUAGE_GERMAN, "(Stiftmodus)", "(Mausmodus)"}};
    const int32_t saved_mapping = host_values.stylus_mapping, saved_mode = host_values.mouse_mode;
    host_values.stylus_mapping = 0;
    for (const auto &c : cases) {
        SetLanguage(c.language);
        for (int32_t mouse_mode : {0, 1}) {
            host_values.mouse_mode = mouse_mode;
            std::set<std::string> shown = Shown("/settings-pen-mapping/", nullptr);
            const char *right = mouse_mode ? c.mouse : c.pen, *wrong = mouse_mode ? c.pen : c.mouse;
            EXPECT_EQ(shown.count(right), 1u) << right;
            EXPECT_EQ(shown.count(wrong), 0u) << wrong;
        }
    }
    host_values.stylus_mapping = saved_mapping;
    host_values.mouse_mode = saved_mode;
}

}  // namespace
