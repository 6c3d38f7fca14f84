// The person's language on what a new document is made with and on the
// pages: a new document's layers and first history step are named in the
// language of the run (and keep those names, which the document stores,
// when it is opened in another language); the pages write units in the
// words of the language, the brush size's as the ribbon does; and a page in
// Chinese or Japanese shows no word in Latin letters but names.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/frame/win_init.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "corvella/texts/text.h"
#include "server/sv_query.h"
#include "server/sv_unit.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/translated_fixture.h"
#include "utilities/stringz.h"

namespace {

struct made_names_t {
    int32_t language;
    const char *name;
    const char16_t *background;
    const char16_t *layer;  // new layers are this and a number
    const char16_t *first_step;
};

const made_names_t kMadeNames[] = {
    {LANGUAGE_ENGLISH, "English", u"Background", u"Layer", u"New"},
    {LANGUAGE_FRENCH, "French", u"Arrière-plan", u"Calque", u"Nouveau"},
    {LANGUAGE_GERMAN, "German", u"Hintergrund", u"Ebene", u"Neu"},
    {LANGUAGE_CHINESE, "Chinese", u"背景", u"图层", u"新建"},
    {LANGUAGE_JAPANESE, "Japanese", u"背景", u"レイヤー", u"新規"},
};

// The program's and other names that every language writes as they are,
// the resolution's unit, and the "OK" Japanese writes so.
const char16_t *const kNames[] = {u"Corvella", u"RGB", u"HSV",   u"HSL",    u"Dropbox", u"PNG", u"JPG",
                                  u"JPEG",     u"TGA", u"Targa", u"BMP",    u"Bitmap",  u"PSD", u"Photoshop",
                                  u"TIF",      u"TIFF", u"ppi",  u"PPI",    u"OK"};

std::string U8(const std::u16string &text) {
    char utf8[512];
    Str_WideToUtf8(utf8, text.c_str(), (int)sizeof(utf8));
    return utf8;
}

std::u16string LayerName(const snapshot_t *s, int32_t order_index) {
    const layer_t *layer = s && order_index < s->layerCount ? s->layersById[s->layerOrder[order_index]] : nullptr;
    return layer ? std::u16string(layer->wname) : u"(none)";
}

class TextsInLanguage : public TranslatedPanelTest {
  protected:
    std::vector<std::u16string> DrawnTexts(int32_t panel_id, const char *path) {
        panel_t *panel = UI_OpenPanelPage(panel_id, path);
        EXPECT_NE(panel, nullptr) << path;
        Settle();
        Think(16, 3);
        std::vector<std::u16string> texts;
        if (panel) {
            texts = PageLayout_Texts(window, panel->widget, UI_Scale(9));
        }
        CloseAll();
        return texts;
    }
    // A text that holds no words: a colour code, or the key caps of a
    // shortcut ("Ctrl+K", drawn without its spaces).
    static bool NoWords(const std::u16string &text) {
        if (!text.empty() && text[0] == u'#') {
            return true;
        }
        for (int32_t i = 0; i < COM_ACTION_COUNT; i++) {
            const char16_t *caps = IN_GetActionShortcutText(com_actions[i].id);
            std::u16string drawn;
            for (const char16_t *c = caps; c && *c; c++) {
                if (*c != u' ') {
                    drawn += *c;
                }
            }
            if (caps && drawn == text) {
                return true;
            }
        }
        return false;
    }
    // A word in Latin letters that a page in this language may show: a name,
    // or a unit the language writes so (the translation table's).
    static bool Allowed(const std::u16string &word) {
        for (const char16_t *name : kNames) {
            if (word == name) {
                return true;
            }
        }
        for (const char16_t *unit : {textUnitPX, textUnitIN, textUnitMM, textUnitCM}) {
            if (word == unit) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(TextsInLanguage, ANewDocumentNamesItsLayersAndFirstStepInTheLanguage) {
    for (const made_names_t &made : kMadeNames) {
        SetLanguage(made.language);
        OpenDocument("*", true, 800, 600);
        snapshot_t *s = sv_current_snapshot;
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->layerCount, 2) << made.name;
        EXPECT_EQ(LayerName(s, 1), made.background) << made.name;
        const std::u16string layer = made.layer;
        EXPECT_EQ(LayerName(s, 0), layer + u" 1") << made.name;
        EXPECT_EQ(std::u16string(s->wtext), made.first_step) << made.name;

        // The next layer is numbered after the first in the same words, and
        // a copy of a numbered layer takes the next number.
        snapshot_t *changed = SV_BeginChange(u"Add", nullptr, 0);
        ASSERT_NE(changed, nullptr);
        layer_t *added = SV_CreateLayer(changed, 0, nullptr, 0);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(std::u16string(added->wname), layer + u" 2") << made.name;
        char16_t copy[64];
        EXPECT_EQ(std::u16string(SV_MakeCopyName(changed, added->wname, copy)), layer + u" 3") << made.name;
        SV_Shutdown();
    }
}

TEST_F(TextsInLanguage, ADocumentKeepsTheNamesItWasMadeWithInAnotherLanguage) {
    SetLanguage(LANGUAGE_CHINESE);
    OpenDocument("made.cvl", true, 800, 600);
    snapshot_t *made = SV_BeginChange(u"Add", nullptr, 0);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(SV_CreateLayer(made, 0, nullptr, 0), nullptr);
    Sync();
    SV_Shutdown();

    SetLanguage(LANGUAGE_ENGLISH);
    OpenDocument("made.cvl", false);
    snapshot_t *s = sv_current_snapshot;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->layerCount, 2);
    EXPECT_EQ(LayerName(s, 1), u"背景");
    EXPECT_EQ(LayerName(s, 0), u"图层 1");
    const snapshot_t *first = SV_GetSnapshot(SV_RootStepId());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first->wtext), u"新建");
    // A layer added now is named in the language of this run.
    snapshot_t *changed = SV_BeginChange(u"Add", nullptr, 0);
    ASSERT_NE(changed, nullptr);
    layer_t *added = SV_CreateLayer(changed, 0, nullptr, 0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(std::u16string(added->wname), u"Layer 1");
}

TEST_F(TextsInLanguage, BrushSizesShowTheUnitAsTheRibbonWritesIt) {
    OpenDocument("*", true, 800, 600);
    // The active brush shows its size on the options page.
    const br_globals_t saved_br = br;
    brush_t brush;
    memset(&brush, 0, sizeof(brush));
    BR_DefaultParams(&brush.params, 0x3);  // size and opacity shown
    brush.params.size = 14;
    brush.defaults = brush.params;
    br.paint = br.active = &brush;
    br.eraser = br.smudge = nullptr;
    br.paint_params = br.params = &brush.params;
    br.eraser_params = br.smudge_params = nullptr;
    const struct {
        int32_t language;
        const char16_t *unit;  // the ribbon's word for pixels
    } languages[] = {{LANGUAGE_ENGLISH, u"px"}, {LANGUAGE_CHINESE, u"像素"}};
    for (const auto &[language, pixels] : languages) {
        SetLanguage(language);
        const std::u16string unit = pixels;
        const struct {
            int32_t panel;
            const char *path;
        } pages[] = {{PANEL_OPTIONS, "/options/"}, {PANEL_OPTIONS_SIZE, "/options/size/"}};
        for (const auto &page : pages) {
            const char *path = page.path;
            std::vector<std::u16string> texts = DrawnTexts(page.panel, path);
            int sizes = 0;
            for (const std::u16string &text : texts) {
                size_t at = text.find(u'.');
                sizes += at != std::u16string::npos && at + 2 < text.size() && text.substr(at + 2) == unit;
            }
            EXPECT_GT(sizes, 0) << path << " in language " << language << " shows no size in " << U8(unit);
        }
    }
    CloseAll();
    br = saved_br;
}

TEST_F(TextsInLanguage, PagesInChineseAndJapaneseShowNoLatinWordsButNames) {
    const struct {
        int32_t panel;
        const char *path;
    } pages[] = {
        {PANEL_OPTIONS, "/options/"},
        {PANEL_OPTIONS_SIZE, "/options/size/"},
        {PANEL_OPTIONS_OPACITY, "/options/opacity/"},
        {PANEL_OPTIONS, "/options/flow/"},
        {PANEL_OPTIONS, "/options/interior/"},
        {PANEL_OPTIONS, "/options/parameter/"},
        {PANEL_OPTIONS, "/options/stabilizer/"},
        {PANEL_OPTIONS, "/options/texture/"},
        {PANEL_BRUSH, "/brush/"},
        {PANEL_LAYER, "/layer/"},
        {PANEL_CANVAS, "/canvas/"},
        {PANEL_CANVAS, "/canvas/options/background/"},
        {PANEL_CANVAS, "/canvas/options/unit-res/"},
        {PANEL_SETTINGS_MULTI_TOUCH, "/settlings-multi-touch/"},
        {PANEL_SETTINGS_RIGHT_BUTTON, "/settings-right-button/"},
        {PANEL_LINE, "/line/"},
        {PANEL_LINE, "/line/normal/"},
        {PANEL_LINE, "/line/smooth/"},
        {PANEL_LINE, "/line/ruler/"},
        {PANEL_LINE, "/line/ellipse/"},
        {PANEL_LINE, "/line/perspective/"},
        {PANEL_LINE, "/line/symmetry/"},
        {PANEL_COLOR, "/color/"},
        {PANEL_COLOR, "/color/wheel/"},
        {PANEL_COLOR, "/color/square/"},
        {PANEL_COLOR, "/color/rgb/"},
        {PANEL_COLOR, "/color/hsv/"},
        {PANEL_COLOR, "/color/hsl/"},
        {PANEL_COLOR, "/color/history/"},
        {PANEL_ZOOM, "/zoom/options/"},
        {PANEL_VIEW, "/view/cursor/"},
        {PANEL_VIEW, "/view/rulers/"},
        {PANEL_VIEW, "/view/rulers/create/"},
        {PANEL_VIEW, "/view/rulers/delete/"},
        {PANEL_CLEAR, "/clear/"},
        {PANEL_RECOVERY, "/recovery/"},
        {PANEL_SAVE, "/save/"},
    };
    std::string faults;
    for (int32_t language : {LANGUAGE_CHINESE, LANGUAGE_JAPANESE}) {
        SetLanguage(language);
        OpenDocument("*", true, 800, 600);
        for (const auto &page : pages) {
            std::vector<std::u16string> texts = DrawnTexts(page.panel, page.path);
            EXPECT_FALSE(texts.empty()) << page.path;
            for (const std::u16string &text : texts) {
                if (NoWords(text)) {
                    continue;
                }
                for (const std::u16string &word : PageLayout_LatinWords(text)) {
                    if (!Allowed(word)) {
                        faults += std::string(page.path) + " in language " + std::to_string(language) + ": \"" +
                                  U8(text) + "\"\n";
                        break;
                    }
                }
            }
        }
        SV_Shutdown();
    }
    EXPECT_TRUE(faults.empty()) << faults;
}

}  // namespace
