// The pages of the line, brush, colour, cursor, rulers, canvas, layer,
// export, button and document panels read in the interface
// language: each page is opened in English and in French, German, Chinese
// and Japanese through the program's own translation table, and no text the
// page draws in English may be drawn the same in another language, unless
// the table says that language writes it the same way (a "Format" or a
// "Normal" in German), or it is no word at all: numbers with their units,
// colour codes, the key caps of shortcuts, the names the person gave the
// layers, and the names of the program, file formats and colour models.
//
// The texts are read back from the glyphs the frame really drew: a run of
// glyphs on one line, without gaps wider than a word space, is one text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/texts/text.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "server/sv_public.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/translated_fixture.h"
#include "tests/panels/table_words.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"

namespace {

struct page_case_t {
    int32_t panel;
    const char *path;
    int32_t tool;  // the tool the page belongs to, or 0
};

const page_case_t kPages[] = {
    {PANEL_LINE, "/line/", 0},
    {PANEL_LINE, "/line/normal/", 0},
    {PANEL_LINE, "/line/smooth/", 0},
    {PANEL_LINE, "/line/ruler/", 0},
    {PANEL_LINE, "/line/ellipse/", 0},
    {PANEL_LINE, "/line/perspective/", 0},
    {PANEL_LINE, "/line/symmetry/", 0},
    {PANEL_BRUSH, "/brush/", 0},
    {PANEL_OPTIONS, "/options/", 0},
    {PANEL_OPTIONS_SIZE, "/options/size/", 0},
    {PANEL_OPTIONS_OPACITY, "/options/opacity/", 0},
    {PANEL_OPTIONS, "/options/flow/", 0},
    {PANEL_OPTIONS, "/options/interior/", 0},
    {PANEL_OPTIONS, "/options/parameter/", 0},
    {PANEL_OPTIONS, "/options/stabilizer/", 0},
    {PANEL_OPTIONS, "/options/texture/", 0},
    {PANEL_COLOR, "/color/", 0},
    {PANEL_COLOR, "/color/wheel/", 0},
    {PANEL_COLOR, "/color/square/", 0},
    {PANEL_COLOR, "/color/rgb/", 0},
    {PANEL_COLOR, "/color/hsv/", 0},
    {PANEL_COLOR, "/color/hsl/", 0},
    {PANEL_COLOR, "/color/history/", 0},
    {PANEL_ZOOM, "/zoom/options/", 0},
    {PANEL_VIEW, "/view/cursor/", 0},
    {PANEL_VIEW, "/view/rulers/", 0},
    {PANEL_VIEW, "/view/rulers/create/", 0},
    {PANEL_VIEW, "/view/rulers/delete/", 0},
    {PANEL_CANVAS, "/canvas/", 0},
    {PANEL_CANVAS, "/canvas/options/background/", 0},
    {PANEL_CANVAS, "/canvas/options/unit-res/", 0},
    {PANEL_LAYER, "/layer/", 0},
    {PANEL_EXPORT, "/export/", TOOL_EXPORT},
    {PANEL_CLEAR, "/clear/", 0},
    {PANEL_BUCKET_OPTIONS, "/bucket-options/", TOOL_BUCKET},
    {PANEL_RECOVERY, "/recovery/", 0},
    {PANEL_SAVE, "/save/", 0},
    {PANEL_SETTINGS_RIGHT_BUTTON, "/settings-right-button/", 0},
    {PANEL_SETTINGS_MULTI_TOUCH, "/settlings-multi-touch/", 0},
};

// Texts that are the same in every language because they are no words:
// the names of colour models, file formats and a service.
const char16_t *const kNames[] = {u"Corvella",    u"RGB",       u"HSV",        u"HSL",
                                  u"Dropbox",     u"PNG",       u"JPG(JPEG)",  u"TGA(Targa)",
                                  u"BMP(Bitmap)", u"PSD(Photoshop)", u"TIF(TIFF)"};

std::u16string WithoutSpaces(const char16_t *text) {
    std::u16string out;
    for (const char16_t *c = text; c && *c; c++) {
        if (*c != u' ') {
            out += *c;
        }
    }
    return out;
}

class PanelLanguages : public TranslatedPanelTest {
  protected:
    void SetUp() override {
        TranslatedPanelTest::SetUp();
        saved_tool = com.selected_tool;
        OpenDocument("*", true, 800, 600);
    }
    void TearDown() override {
        CloseAll();
        com.selected_tool = saved_tool;
        TranslatedPanelTest::TearDown();
    }
    // The texts one page draws, each a run of glyphs on one line (without
    // its spaces, which draw no glyph).
    std::vector<std::u16string> DrawnTexts(const page_case_t &page) {
        com.selected_tool = page.tool ? page.tool : saved_tool;
        panel_t *panel = UI_OpenPanelPage(page.panel, page.path);
        EXPECT_NE(panel, nullptr) << page.path;
        Settle();
        Think(16, 3);
        std::vector<std::u16string> texts;
        if (!panel) {
            return texts;
        }
        // Wider than a word space, narrower than the room between two items.
        texts = PageLayout_Texts(window, panel->widget, UI_Scale(9));
        CloseAll();
        return texts;
    }
    // An English text that a language writes with the same words.
    static bool WrittenTheSame(const std::u16string &english, int32_t language) {
        return TableWritesTheSameIn(language, [&](const char16_t *text) { return WithoutSpaces(text) == english; });
    }
    // A text that is no word of the interface: a name, a number with its
    // unit ("1.0px", "800x600px@300ppi"), a colour code, a key cap or a
    // layer's name.
    static bool IsWord(const std::u16string &text) {
        for (const char16_t *name : kNames) {
            if (text == name) {
                return false;
            }
        }
        for (char16_t c : text) {
            if ((c >= u'0' && c <= u'9') || c == u'#' || c == u'+') {
                return false;
            }
        }
        for (int32_t i = 0; i < COM_ACTION_COUNT; i++) {
            const char16_t *caps = IN_GetActionShortcutText(com_actions[i].id);
            if (caps && WithoutSpaces(caps) == text) {
                return false;
            }
        }
        const snapshot_t *s = sv_current_snapshot;
        for (int32_t i = 0; s && i < s->layerCount && i < SV_MAX_LAYERS; i++) {
            const layer_t *layer = s->layersById[s->layerOrder[i]];
            if (layer && WithoutSpaces(layer->wname) == text) {
                return false;
            }
        }
        int letters = 0;
        for (char16_t c : text) {
            letters += (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        }
        return letters >= 2;
    }
    // A label with its unit, "Position(px)": the words before the unit.
    static std::u16string Words(const std::u16string &text) {
        size_t open = text.find(u'(');
        return open != std::u16string::npos && open > 0 && text.back() == u')' ? text.substr(0, open) : text;
    }

    int32_t saved_tool = 0;
};

TEST_F(PanelLanguages, NoPageKeepsItsEnglishWordsInAnotherLanguage) {
    struct {
        int32_t id;
        const char *name;
    } const languages[] = {{LANGUAGE_FRENCH, "French"},
                           {LANGUAGE_GERMAN, "German"},
                           {LANGUAGE_CHINESE, "Chinese"},
                           {LANGUAGE_JAPANESE, "Japanese"}};
    std::vector<std::vector<std::u16string>> english;
    int32_t words = 0;
    SetLanguage(LANGUAGE_ENGLISH);
    for (const page_case_t &page : kPages) {
        english.push_back(DrawnTexts(page));
        int32_t page_words = 0;
        for (const std::u16string &text : english.back()) {
            page_words += IsWord(text);
        }
        EXPECT_GT(page_words, 0) << page.path << " draws no words in English";
        words += page_words;
    }
    std::string faults;
    for (const auto &language : languages) {
        SetLanguage(language.id);
        for (size_t i = 0; i < sizeof(kPages) / sizeof(kPages[0]); i++) {
            std::vector<std::u16string> drawn = DrawnTexts(kPages[i]);
            std::set<std::u16string> seen(drawn.begin(), drawn.end());
            EXPECT_FALSE(drawn.empty()) << kPages[i].path << " draws nothing in " << language.name;
            for (const std::u16string &text : english[i]) {
                if (IsWord(text) && seen.count(text) && !WrittenTheSame(Words(text), language.id)) {
                    char utf8[256];
                    Str_WideToUtf8(utf8, text.c_str(), (int)sizeof(utf8));
                    faults += std::string(kPages[i].path) + " in " + language.name + ": \"" + utf8 + "\"\n";
                    seen.erase(text);  // once per page
                }
            }
        }
    }
    SetLanguage(LANGUAGE_ENGLISH);
    EXPECT_GT(words, 100);
    EXPECT_TRUE(faults.empty()) << "English left on the pages:\n" << faults;
}

}  // namespace
