// The ribbon, the export bar, the command names and the engine's notices in
// the interface languages: every tool's label built by the product in
// French, German, Chinese and Japanese shows no English word where the
// English one showed words; every command's name in the shortcut list reads
// in the language; and every text of the shell, the view, the platform and
// the engine has its four translations in the program's own table, with the
// same format directives as the English text. Keys have one name in the
// menus, the shortcut list and the side bar, and the built-in brushes are
// named in the language too.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvella/app/com_local.h"
#include "corvella/texts/text.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_label_local.h"
#include "corvella/shell/ui_local.h"
#include "corvella/widgets/i_list.h"
#include "corvella/widgets/i_public.h"
#include "tests/panels/page_layout.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"
#include "utilities/os_job.h"
#include "brush/br_init.h"

namespace {

const int32_t kOtherLanguages[] = {LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE};

const int32_t kTools[] = {TOOL_PAINT,  TOOL_PIXEL,  TOOL_ERASER,     TOOL_SMUDGE, TOOL_BUCKET,  TOOL_PICKER,
                          TOOL_RULER,  TOOL_MOVE,   TOOL_MAGIC,      TOOL_LASSO,  TOOL_RECTANGLE, TOOL_GRADIENT,
                          TOOL_SLICE,  TOOL_ZOOM,   TOOL_ROTATE,     TOOL_HAND,   TOOL_EXPORT,  TOOL_EXPOSE,
                          TOOL_BACKGROUND, TOOL_CROP, TOOL_RESIZE,   TOOL_TRANSFORM};

class RibbonLanguages : public RibbonTest {
  protected:
    void SetUp() override {
        RibbonTest::SetUp();
        saved_dictionary = win_dictionary;
        saved_language = win_language;
        win_dictionary = dictionary_list;
    }
    void TearDown() override {
        SetLanguage(LANGUAGE_ENGLISH);
        win_language = saved_language;
        win_dictionary = saved_dictionary;
        RibbonTest::TearDown();
    }
    // What start-up does for the interface language: its texts and fonts.
    static void SetLanguage(int32_t language) {
        win_language = language;
        Win_ApplyDictionary(language);
        R_SetLanguage(language);
    }
    const dictionary_t *saved_dictionary = nullptr;
    int32_t saved_language = LANGUAGE_ENGLISH;
};

void CollectWidgetTexts(widget_t *widget, std::vector<std::u16string> *out) {
    if (widget->handler == I_TextProc && widget->private_data) {
        out->push_back(((i_text_t *)widget->private_data)->text);
    } else if (widget->handler == I_CheckboxProc && widget->private_data) {
        out->push_back(((i_checkbox_t *)widget->private_data)->label);
    } else if (widget->handler == I_ButtonProc && widget->private_data) {
        out->push_back(((i_button_t *)widget->private_data)->label);
    } else if (widget->handler == I_ComboProc && widget->private_data) {
        const i_combo_t *combo = (const i_combo_t *)widget->private_data;
        for (int32_t i = 0; i < combo->count; i++) {
            out->push_back(combo->entries[i].text);
            out->push_back(combo->entries[i].menu_text);
        }
    }
    for (int32_t i = 0; i < widget->child_count; i++) {
        CollectWidgetTexts(widget->children[i], out);
    }
}

// Every text a tool's label shows, in the order of its segments: captions,
// value texts, combo entries as the face and the menu show them, checkbox
// and button labels.
std::vector<std::u16string> LabelTexts(ribbon_label_t *made) {
    std::vector<std::u16string> texts;
    for (label_segment_t *s = made->first; s != (label_segment_t *)(void *)&made->first; s = s->next) {
        texts.push_back(s->caption);
        CollectWidgetTexts(s->widget, &texts);
    }
    return texts;
}

bool HasLetters(const std::u16string &text) {
    int letters = 0;
    for (char16_t c : text) {
        letters += (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    }
    return letters >= 2;
}

// Texts that stand the same in a language on purpose: data the interface
// does not translate (units, key names, abbreviations), and words that are
// the same in that language.
bool SameOnPurpose(const std::u16string &english, int32_t language) {
    static const std::set<std::u16string> data = {u"px", u"in", u"mm", u"cm", u"Ctrl", u"Alt", u"RMB", u"MMB"};
    static const std::set<std::pair<int32_t, std::u16string>> same_word = {
        {LANGUAGE_FRENCH, u"Mode"},    {LANGUAGE_FRENCH, u"Style"},    {LANGUAGE_FRENCH, u"Radial"},
        {LANGUAGE_FRENCH, u"Normal"},  {LANGUAGE_FRENCH, u"Rectangle"}, {LANGUAGE_FRENCH, u"Ellipse"},
        {LANGUAGE_FRENCH, u"Angle"},   {LANGUAGE_FRENCH, u"Prop."},    {LANGUAGE_FRENCH, u"Options"},   {LANGUAGE_GERMAN, u"Update"},
        {LANGUAGE_GERMAN, u"Ring"},    {LANGUAGE_GERMAN, u"Linear"},   {LANGUAGE_GERMAN, u"Radial"},
        {LANGUAGE_GERMAN, u"Normal"},  {LANGUAGE_GERMAN, u"Polygon"},  {LANGUAGE_GERMAN, u"Ellipse"},
        {LANGUAGE_GERMAN, u"Prop."},   {LANGUAGE_FRENCH, u"Multi-touch"}, {LANGUAGE_FRENCH, u"Console"},
        {LANGUAGE_FRENCH, u"Pixel"},   {LANGUAGE_GERMAN, u"Pixel"},    {LANGUAGE_GERMAN, u"Slice"},
        {LANGUAGE_FRENCH, u"Zoom"},    {LANGUAGE_GERMAN, u"Zoom"},     {LANGUAGE_GERMAN, u"Hand"},
        {LANGUAGE_FRENCH, u"Alpha"},   {LANGUAGE_GERMAN, u"Alpha"},    {LANGUAGE_FRENCH, u"Perspective"},
    };
    if (data.count(english)) {
        return true;
    }
    // A value with its unit ("20 px", "50%") is a number, not a word.
    if (!english.empty() && english[0] >= u'0' && english[0] <= u'9') {
        return true;
    }
    return same_word.count({language, english}) > 0;
}

std::string Narrow(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? (char)c : '?';
    }
    return out;
}

TEST_F(RibbonLanguages, EveryToolLabelShowsItsWordsInEachLanguage) {
    // An export happened: the slice label offers "Previous" too.
    const int32_t exported[4] = {0, 0, 64, 48};
    memcpy(com.previous_export_rect, exported, sizeof(exported));
    for (int32_t tool : kTools) {
        SetLanguage(LANGUAGE_ENGLISH);
        ribbon_label_t *made = UI_FindRibbonLabelKind(tool)(ribbon);
        ASSERT_NE(made, nullptr);
        Think(16);
        std::vector<std::u16string> english = LabelTexts(made);
        WG_Destroy(made->widget);
        for (int32_t language : kOtherLanguages) {
            SCOPED_TRACE(::testing::Message() << "tool " << tool << ", language " << language);
            SetLanguage(language);
            made = UI_FindRibbonLabelKind(tool)(ribbon);
            ASSERT_NE(made, nullptr);
            Think(16);
            std::vector<std::u16string> shown = LabelTexts(made);
            WG_Destroy(made->widget);
            ASSERT_EQ(shown.size(), english.size()) << "the label has the same segments in every language";
            for (size_t i = 0; i < english.size(); i++) {
                if (!HasLetters(english[i]) || SameOnPurpose(english[i], language)) {
                    continue;
                }
                EXPECT_FALSE(shown[i].empty()) << "\"" << Narrow(english[i]) << "\" shows nothing";
                EXPECT_NE(shown[i], english[i]) << "\"" << Narrow(english[i]) << "\" stays English";
            }
        }
    }
}

// The texts of the shell, the view, the platform and the engine's notices.
const char *const kShareTexts[] = {
    "textMenuTool", "textMenuBrush", "textMenuLine", "textComColor", "textMenuColor", "textComThreshold",
    "textComBehavior", "textComSnap", "textComMode", "textComStyle", "textComLayers", "textComUpdate",
    "textComInstruction", "textPickerStyleCursor", "textPickerStyleRing", "textPickerStyleBalloon",
    "textPickerStyleMagnifier", "textComPleasePickABackgroundColor", "textGradientLinear", "textGradientRadial",
    "textGradientColorToTransparent", "textGradientEraser", "textMoveMovePixels", "textMoveDuplicatePixels",
    "textMoveOnlySelection", "textComLeft", "textComRight", "textComDown", "textComUp", "textComNew", "textComAdd",
    "textComSub", "textComNormal", "textComPolygon", "textComRectangle", "textComEllipse", "textComCenter",
    "textComCircle", "textComSquare", "textComAngle", "textComReset", "textComTargetZoom", "textComEverything",
    "textComPrevious",
    "textComDone", "textComPleaseSelectARegionToZoomIn", "textComPleaseSelectARegionToExport",
    "textComPleaseChooseARegionToCrop", "textTransformFlip", "textTransformFlop", "textTransformProp",
    "textComWidth", "textComHeight", "textComExport", "textComUnit", "textExportBarLoadingThumbnail",
    "textExportBarNone", "textExportBarShowFileInFolder", "textExportBarShowFileProperties",
    "textExportBarCopyFileToClipboard", "textExportBarSendFileToPrinter", "textExportBarDeleteFile",
    "textExportBarDeleteQuestion", "textExportBarDelete", "textExportBarRemove", "textExportBarRotate",
    "textExportBarIfNeeded", "textComLines", "textComFiles", "textComDefault", "textExportDialogTitle",
    "textErrorCantEditLockedLayer", "textFillNeedsSelection", "textFillCantFillInvertedSelection",
    "textClearCantClearAlphaLocked", "textCantImportPhotoshop", "textFoundLeak", "textWandAreaTooBig",
    "textWandEmptyArea", "textWandAlphaBackgroundVisible", "textWandAlphaBackgroundSelected",
    "textBucketAreaTooBig", "textBucketEmptyArea", "textBucketAlphaBackgroundVisible",
    "textBucketAlphaBackgroundSelected", "textClipboardSelectionTooBig", "textClipboardLayerTooBig",
    "textFileSelectionTooBig", "textFileLayerTooBig", "textPsdTooManyLayers", "textPsdBlendModeUnsupported",
    "textCouldntWriteExportFile", "textFileFilterAllImageFiles", "textFileFilterAllFiles",
    "textFileDialogEndedWithStatus", "textFileDialogStopped", "textFileDialogTooMuch", "textFileDialogNotStarted",
    "textPathOverLimit", "textPathNameOverLimit", "textPathLimitOpenHelp", "textPathLimitSaveHelp",
    "textPathLimitExportHelp", "textPathLimitExportNamedHelp", "textFileDialogNothingSaved", "textFileDialogNothingOpened",
    "textFileDialogNothingExported", "textFileDialogMissing", "textOpenNoOpener", "textOpenNoProgram",
    "textOpenFailedStatus", "textOpenStopped",
};

const text_identifier_t *Identifier(const char *name) {
    std::u16string wanted(name, name + strlen(name));
    for (const text_identifier_t *id = text_identifiers; id->text; id++) {
        if (wanted == id->identifier) {
            return id;
        }
    }
    return nullptr;
}

// The format directives of a text in their order ("%ls", "%hs", "%i").
std::vector<std::u16string> Directives(const std::u16string &text) {
    std::vector<std::u16string> out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != u'%') {
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && (text[end] == u'l' || text[end] == u'h')) {
            end++;
        }
        out.push_back(text.substr(i, end + 1 - i));
        i = end;
    }
    return out;
}

TEST_F(RibbonLanguages, EveryTextOfTheShellAndTheEngineHasItsFourTranslations) {
    std::vector<const text_identifier_t *> texts;
    for (const char *name : kShareTexts) {
        const text_identifier_t *id = Identifier(name);
        EXPECT_NE(id, nullptr) << name << " is in the list of interface texts";
        if (id) {
            texts.push_back(id);
        }
    }
    // The command names, their groups and submenus.
    for (const text_identifier_t *id = text_identifiers; id->text; id++) {
        if (std::u16string(id->identifier).rfind(u"textAction", 0) == 0) {
            texts.push_back(id);
        }
    }
    EXPECT_GE(texts.size(), std::size(kShareTexts) + COM_ACTION_COUNT);
    for (const text_identifier_t *id : texts) {
        SCOPED_TRACE(Narrow(id->identifier));
        SetLanguage(LANGUAGE_ENGLISH);
        const std::u16string english = *id->text;
        ASSERT_FALSE(english.empty());
        for (int32_t language : kOtherLanguages) {
            SCOPED_TRACE(language);
            SetLanguage(language);
            const std::u16string shown = *id->text;
            EXPECT_FALSE(shown.empty());
            if (!SameOnPurpose(english, language)) {
                EXPECT_NE(shown, english) << "the variable the interface draws holds the translation";
            }
            EXPECT_EQ(Directives(shown), Directives(english)) << "the same arguments fill the translation";
        }
    }
}

// The command names the shortcut list shows ("Tool > Paint"), made at start
// after the language's texts are in place, as the program makes them.
TEST_F(RibbonLanguages, EveryCommandNameReadsInEachLanguage) {
    SetLanguage(LANGUAGE_ENGLISH);
    Com_InitActions();
    std::vector<std::u16string> english;
    for (const action_t *row = com_actions; row->id != 0; row++) {
        english.push_back(row->path);
    }
    ASSERT_EQ(english.size(), (size_t)COM_ACTION_COUNT);
    for (int32_t language : kOtherLanguages) {
        SCOPED_TRACE(language);
        SetLanguage(language);
        Com_InitActions();
        size_t i = 0;
        for (const action_t *row = com_actions; row->id != 0; row++, i++) {
            EXPECT_NE(row->path, english[i]) << "command " << row->id << " \"" << Narrow(english[i]) << "\"";
            EXPECT_NE(std::u16string(row->path).find(u" > "), std::u16string::npos) << "command " << row->id;
        }
    }
    SetLanguage(LANGUAGE_ENGLISH);
    Com_InitActions();
}


struct key_name_t {
    int32_t language;
    int32_t modifiers, key;
    const char16_t *shown;
};

// A shortcut names its keys as the side bar does, in the language: the
// modifiers with the side bar's own texts, the named keys in words of the
// language.
TEST_F(RibbonLanguages, KeysAreNamedAlikeEverywhereInEachLanguage) {
    enum { C = 6, Z = 29, DELETE = 83, SPACE = 88, RMB = 108 };
    const key_name_t cases[] = {
        {LANGUAGE_GERMAN, IN_CTRL, C, u"Strg+C"},
        {LANGUAGE_GERMAN, IN_SHIFT | IN_CTRL, Z, u"Umschalt+Strg+Z"},
        {LANGUAGE_GERMAN, 0, DELETE, u"Entf"},
        {LANGUAGE_GERMAN, 0, SPACE, u"Leertaste"},
        {LANGUAGE_FRENCH, IN_SHIFT, Z, u"Maj+Z"},
        {LANGUAGE_FRENCH, 0, DELETE, u"Suppr"},
        {LANGUAGE_JAPANESE, 0, SPACE, u"スペース"},
        {LANGUAGE_CHINESE, 0, RMB, u"右键"},
        {LANGUAGE_ENGLISH, IN_CTRL | IN_ALT, DELETE, u"Ctrl+Alt+Delete"},
    };
    for (const key_name_t &t : cases) {
        SetLanguage(t.language);
        IN_InitKeyNames();
        char16_t text[IN_SHORTCUT_TEXT];
        EXPECT_EQ(std::u16string(IN_FormatShortcutText(t.modifiers, t.key, text, IN_SHORTCUT_TEXT)), t.shown)
            << t.language << " " << Narrow(t.shown);
        // The side bar's keys.
        const struct {
            int32_t modifier;
            const char16_t *side_bar;
        } modifiers[] = {{IN_SHIFT, textKeyShift}, {IN_CTRL, textKeyCtrl}, {IN_ALT, textKeyAlt}};
        for (const auto &m : modifiers) {
            EXPECT_EQ(std::u16string(IN_FormatShortcutText(m.modifier, C, text, IN_SHORTCUT_TEXT)),
                      std::u16string(m.side_bar) + u"+C")
                << t.language;
        }
    }
    SetLanguage(LANGUAGE_ENGLISH);
    IN_InitKeyNames();
}

// The built-in brushes as the brush list names them: every name in each
// language's own words, where the language has other words than English.
TEST_F(RibbonLanguages, TheBuiltInBrushesAreNamedInEachLanguage) {
    const br_globals_t saved = br;
    if (!job_initialised) {
        OS_InitJobs();
    }
    auto names = [](int32_t language) {
        SetLanguage(language);
        BR_Init();
        std::vector<std::u16string> out;
        for (brush_t *b = br.first; b; b = b->next) {
            out.push_back(b->name);
        }
        BR_Shutdown();
        return out;
    };
    const std::vector<std::u16string> english = names(LANGUAGE_ENGLISH);
    ASSERT_EQ(english.size(), (size_t)BR_PRESET_COUNT);
    EXPECT_EQ(english[0], u"Ink");
    const struct {
        int32_t language;
        size_t same;  // names that are the same word in the language
    } languages[] = {{LANGUAGE_FRENCH, 0}, {LANGUAGE_GERMAN, 1}, {LANGUAGE_CHINESE, 0}, {LANGUAGE_JAPANESE, 0}};
    for (const auto &l : languages) {
        std::vector<std::u16string> shown = names(l.language);
        ASSERT_EQ(shown.size(), english.size());
        size_t same = 0;
        for (size_t i = 0; i < shown.size(); i++) {
            EXPECT_FALSE(shown[i].empty());
            same += shown[i] == english[i];
        }
        EXPECT_EQ(same, l.same) << l.language;  // German: "Marker" reads as in English
    }
    SetLanguage(LANGUAGE_ENGLISH);
    br = saved;
}

// The segment a painted widget belongs to, or null.
label_segment_t *SegmentOf(widget_t *widget) {
    for (widget_t *w = widget; w; w = w->parent) {
        if (w->handler == UI_LabelSegmentProc) {
            return UI_GetLabelSegment(w);
        }
    }
    return nullptr;
}

// A segment that draws nothing: a spacer.
bool Empty(const label_segment_t *s) {
    return !s->caption[0] && !s->value_text && !s->icon[0] && !s->icon[1] && !s->content;
}

// Where a segment may draw: its own column and the spacers beside it.
wg_rect_t Room(label_segment_t *s) {
    wg_rect_t room = *WG_GetFrameRect(s->holder);
    label_segment_t *end = (label_segment_t *)(void *)&s->label->first;
    for (int after = 0; after < 2; after++) {
        for (label_segment_t *t = after ? s->next : s->prev; t != end && (!t->visible || Empty(t));
             t = after ? t->next : t->prev) {
            if (t->visible) {
                room.x0 = std::min(room.x0, WG_GetFrameRect(t->holder)->x0);
                room.x1 = std::max(room.x1, WG_GetFrameRect(t->holder)->x1);
            }
        }
    }
    return room;
}

// A ribbon as narrow as 1280 pixels at 200 % (640 at 100 %) holds the tool's
// label and the quick label squeezed: every caption, value text, icon and
// gauge stays inside its own segment, so no two run into each other ("14 px"
// and "100%" as one track, "Rückgängig" over "Wiederholen", the expose
// tool's instruction over its zoom-out icon); a caption may spread over an
// empty spacer beside it, and is drawn smaller before it is cut short.
TEST_F(RibbonLanguages, OnANarrowRibbonNoSegmentDrawsIntoItsNeighbour) {
    const int32_t strip = 640;
    const int32_t tools[] = {TOOL_PAINT, TOOL_EXPOSE, TOOL_RECTANGLE};
    const int32_t languages[] = {LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_FRENCH, LANGUAGE_JAPANESE};
    PlaceWidget(ribbon, 0, 0, strip, 60);
    WG_Destroy(label->widget);
    for (int32_t language : languages) {
        SetLanguage(language);
        for (int32_t tool : tools) {
            SCOPED_TRACE(::testing::Message() << "tool " << tool << ", language " << language);
            ribbon_label_t *labels[2] = {UI_FindRibbonLabelKind(tool)(ribbon), UI_CreateRibbonQuickLabel(ribbon)};
            for (ribbon_label_t *made : labels) {
                PlaceWidget(made->widget, 0, 0, strip, 60);
            }
            // As the ribbon does every frame.
            for (int i = 0; i < 3; i++) {
                UI_SqueezeLabels(labels, 2, strip);
                Think(16);
            }
            int32_t context_right = 0, quick_left = strip;
            for (label_segment_t *s = labels[0]->first; s != (label_segment_t *)(void *)&labels[0]->first; s = s->next) {
                context_right = s->visible ? std::max(context_right, WG_GetFrameRect(s->holder)->x1) : context_right;
            }
            for (label_segment_t *s = labels[1]->first; s != (label_segment_t *)(void *)&labels[1]->first; s = s->next) {
                quick_left = s->visible ? std::min(quick_left, WG_GetFrameRect(s->holder)->x0) : quick_left;
            }
            EXPECT_LE(context_right, quick_left) << "the two labels side by side";
            int checked = 0;
            for (const painted_t &p : PageLayout_Paint(window, ribbon)) {
                label_segment_t *s = SegmentOf(p.widget);
                if (!s || p.hidden || !(p.glyph || p.picture || p.widget->handler == UI_GaugeProc)) {
                    continue;
                }
                const wg_rect_t room = Room(s), *column = &room;
                checked++;
                EXPECT_GE(p.drawn.x0, column->x0 - 1) << PageLayout_Name(p.widget) << " of \"" << Narrow(s->caption)
                                                      << "\" reaches left of its segment";
                EXPECT_LE(p.drawn.x1, column->x1 + 1) << PageLayout_Name(p.widget) << " of \"" << Narrow(s->caption)
                                                      << "\" reaches right of its segment";
            }
            EXPECT_GT(checked, 20);
            // Beside the painting tools' labels every caption keeps all its
            // letters (drawn smaller where it must); only the expose tool's
            // long instruction leaves the captions too little room.
            int cut = 0;
            for (const painted_t &p : PageLayout_Paint(window, ribbon)) {
                cut += p.glyph && p.character == 0x2026;
            }
            if (tool != TOOL_EXPOSE) {
                EXPECT_EQ(cut, 0) << "captions cut short";
            }
            for (ribbon_label_t *made : labels) {
                WG_Destroy(made->widget);
            }
        }
    }
    label = UI_CreateRibbonLabel(ribbon, 0);
}

}  // namespace
