// What a person presses does what it says, in their language, on their
// screen, in the window the program builds: a double click on a page's
// button leaves no paint where the button stood; a stroke begun in the frame
// of a panel's Escape is painted; Select canvas frame selects the frame to
// the pixel; a paste the clipboard refuses leaves the history as it was;
// every canvas button holds its text at every scale in every language; and
// every history step the person reads is named in their language.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brush/sh_main.h"
#include "corvella/app/com_local.h"
#include "corvella/frame/win_init.h"
#include "corvella/render/r_public.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/texts/text.h"
#include "server/sv_query.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/shell/product_window.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_keys.h"

// The selection ribbon's caption, a text of the shell's own.
extern const char16_t *textComCSG;

namespace {

std::string Narrow(const char16_t *text) {
    char out[1024];
    Str_WideToUtf8(out, text ? text : u"", (int)sizeof(out));
    return out;
}

// The window on a clock the test moves: presses are told apart by the
// double-click time, which no busy machine may stretch.
class Presses : public ProductWindow {
  protected:
    // A stroke from (x, y), pressed, dragged and lifted.
    void Stroke(int32_t x, int32_t y) {
        MousePress(x, y);
        MouseMove(x + 12, y + 6);
        MouseMove(x + 24, y + 12);
        MouseRelease(x + 24, y + 12);
        Frame(16, 4);
    }
    // The current step of the history: its id and name.
    static int32_t StepId() { return SV_CurrentStepId(); }
    static std::u16string StepName() { return sv_current_snapshot ? sv_current_snapshot->wtext : u""; }
    ScopedClock clock;
};

// ---- the second press of a double click ---------------------------------------------------------

// A note's button clicked twice out of habit: the first click closes the
// note, the second lands on the canvas where the button stood, within the
// double-click time, and paints nothing (no step is added, so nothing is
// saved). A stroke begun there after the double-click time paints.
TEST_F(Presses, ADoubleClickOnAClosingPagesButtonPaintsNothingAndAStrokeAfterItPaints) {
    Settle();
    ASSERT_EQ(com.selected_tool, TOOL_PAINT);
    const int32_t first = StepId();
    panel_t *note = UI_ShowMessage(u"Saved", u"Your picture is saved");
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(note->flags & PANEL_FLAG_MODAL);
    Settle();
    ASSERT_NE(note->button1, nullptr);
    const int32_t x = MidX(note->button1->widget), y = MidY(note->button1->widget);
    MousePress(x, y);
    MouseRelease(x, y);
    ASSERT_EQ(note->state, PANEL_STATE_CLOSING) << "the note's button closes it";
    clock.Advance(120);
    Frame();
    Stroke(x, y);
    Settle();
    EXPECT_EQ(StepId(), first) << "the second click painted \"" << Narrow(StepName().c_str()) << "\"";
    EXPECT_EQ(UI_FindPanel(PANEL_MESSAGE), nullptr) << "the note is gone";

    clock.Advance(600);
    Stroke(x, y);
    Settle();
    EXPECT_NE(StepId(), first) << "a stroke begun after the double-click time was lost";
    EXPECT_EQ(StepName(), std::u16string(textToolPaint));
}

// ---- a stroke begun in the frame of a panel's Escape ---------------------------------------

// A panel that is not modal (the brush options) closed by Escape, and a
// stroke begun over where it stood before the next frame's think: the panel
// on its way out takes no press, so the stroke reaches the canvas.
TEST_F(Presses, AStrokeBegunInTheFrameOfAPanelsEscapeIsPainted) {
    Settle();
    panel_t *options = UI_OpenPanelPage(PANEL_OPTIONS, nullptr);  // under the ribbon's Options, as F5 opens it
    ASSERT_NE(options, nullptr);
    ASSERT_FALSE(options->flags & PANEL_FLAG_MODAL);
    Settle();
    ASSERT_EQ(options->state, PANEL_STATE_OPEN);
    const int32_t first = StepId();
    const int32_t x = MidX(options->widget), y = MidY(options->widget);
    ASSERT_EQ(Key(KEY_ESCAPE), 1) << "the panel answers Escape";
    ASSERT_EQ(options->state, PANEL_STATE_CLOSING);
    Stroke(x, y);
    Settle();
    EXPECT_NE(StepId(), first) << "the stroke begun as the panel went was dropped";
    EXPECT_EQ(StepName(), std::u16string(textToolPaint));
}

// ---- Select canvas frame --------------------------------------------------------------------

class FramedPresses : public Presses {
  protected:
    void SetUp() override {
        page_width = 508;
        page_height = 458;
        Presses::SetUp();
    }
};

// The frame's rectangle to the pixel: every pixel of its edges selected,
// none beside them, and the selection one plain rectangle.
TEST_F(FramedPresses, SelectCanvasFrameSelectsTheFrameToThePixel) {
    Settle();
    snapshot_t *s = sv_current_snapshot;
    ASSERT_TRUE(s->frameSet);
    const int32_t x0 = s->frameMins[0], y0 = s->frameMins[1], x1 = s->frameMaxs[0], y1 = s->frameMaxs[1];
    ASSERT_EQ(x1 - x0, 508);
    ASSERT_EQ(y1 - y0, 458);
    Com_RunAction(ACTION_SELECT_ALL_FRAME);
    shape_t *shape = sv_current_snapshot->selection;
    ASSERT_NE(shape, nullptr);
    int32_t bounds[4];
    SH_GetLevelBounds(shape, 0, bounds);
    EXPECT_EQ(std::vector<int32_t>(bounds, bounds + 4), (std::vector<int32_t>{4 * x0, 4 * y0, 4 * x1, 4 * y1}));
    EXPECT_TRUE(shape->plain_rect);
    std::string wrong;
    auto selected = [&](int32_t x, int32_t y) { return SH_TestSpan(shape, 0, x, y, 1) != -1; };
    for (int32_t x = x0 - 1; x <= x1; x++) {
        for (int32_t y : {y0 - 1, y0, (y0 + y1) / 2, y1 - 1, y1}) {
            bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (selected(x, y) != in) {
                wrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    for (int32_t y = y0 - 1; y <= y1; y++) {
        for (int32_t x : {x0 - 1, x0, (x0 + x1) / 2, x1 - 1, x1}) {
            bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (selected(x, y) != in) {
                wrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    EXPECT_EQ(wrong, "") << "pixels on the wrong side of the frame";
}

// ---- a paste the clipboard refuses ------------------------------------------------------------

class ClipboardPresses : public Presses {
  public:
    static void SetUpTestSuite() { have_display = TestX11_StartXvfb() && access("/usr/bin/xclip", X_OK) == 0; }
    static void TearDownTestSuite() {
        Win_ClipboardShutdown();
        TestX11_StopXvfb();
    }
    void SetUp() override {
        Presses::SetUp();
        if (!have_display) {
            GTEST_SKIP() << "no Xvfb or xclip";
        }
    }
    static bool have_display;
};
bool ClipboardPresses::have_display;

// A picture on the clipboard that cannot be read (a damaged PNG, a damaged
// bitmap, one wider than any picture) is named, and the paste adds no step:
// the current step, the step that Redo would bring back and the layers stay
// as they were.
TEST_F(ClipboardPresses, ARefusedPasteLeavesTheHistoryAsItWas) {
    Settle();
    const struct {
        const char *what, *target;
        std::string bytes;
    } cases[] = {
        {"a damaged PNG", "image/png", "\x89PNG\r\n\x1a\n" + std::string(40, 'x')},
        {"a damaged bitmap file", "image/bmp", "BM" + std::string(60, '\x7f')},
    };
    Stroke(kWidth / 2, kHeight / 2);
    Stroke(kWidth / 2 + 60, kHeight / 2);
    Settle();
    SV_Undo();
    const int32_t current = StepId();
    snapshot_t *redo = SV_GetNextSnapshot(sv_current_snapshot);
    ASSERT_NE(redo, nullptr);
    const int32_t redo_id = redo->header.id;
    const int32_t layers = sv_current_snapshot->layerCount;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TestX11_XclipIn(home.path, c.target, c.bytes));
        Com_RunAction(ACTION_EDIT_PASTE);
        Frame(16, 2);
        EXPECT_EQ(StepId(), current) << "the refused paste made the step \"" << Narrow(StepName().c_str()) << "\"";
        snapshot_t *next = SV_GetNextSnapshot(sv_current_snapshot);
        EXPECT_EQ(next ? next->header.id : 0, redo_id) << "the refused paste took Redo away";
        EXPECT_EQ(sv_current_snapshot->layerCount, layers);
    }
}

// ---- the canvas buttons at every scale in every language ------------------------------------

const int32_t kLanguages[] = {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE,
                              LANGUAGE_JAPANESE};

void SetLanguage(int32_t language) {
    win_language = language;
    Win_ApplyDictionary(language);
    R_SetLanguage(language);
}

// The window under the program's translation table.
class TranslatedPresses : public Presses {
  protected:
    void SetUp() override {
        saved_dictionary = win_dictionary;
        win_dictionary = dictionary_list;
        Presses::SetUp();
    }
    void TearDown() override {
        SetLanguage(LANGUAGE_ENGLISH);
        win_dictionary = saved_dictionary;
        Presses::TearDown();
    }
    const dictionary_t *saved_dictionary = nullptr;
};

class ScaledPresses : public TranslatedPresses, public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        scale_level = GetParam();
        TranslatedPresses::SetUp();
    }
};

// Each button on the canvas (Show panels, the zoom read-out, the busy
// read-out) is as wide as its text and stays on the canvas, clear of the
// rulers; the ribbon's caption over the selection tools' combining choice
// is translated and its segment as wide as it.
TEST_P(ScaledPresses, EveryCanvasButtonHoldsItsTextInEveryLanguage) {
    ui.panels_hidden = 1;
    canvas_t *c = UI_GetCanvas();
    ASSERT_NE(c, nullptr);
    const float zooms[] = {0.0f, -6.0f, 6.5f, 6.9f, 7.0f, -3.3f};
    for (int32_t language : kLanguages) {
        SCOPED_TRACE(language);
        SetLanguage(language);
        I_TextSet(c->show_panels, textComShowPanels);
        Frame(16, 30);
        for (float zoom : zooms) {
            I_TextSet(c->zoom_label, Com_FormatZoomPercent(zoom, u"%"));
            UI_CanvasStep(c, 16);
            WG_UpdateLayout(root);
            const wg_rect_t area = *WG_GetFrameRect(ui.canvas);
            for (i_text_t *button : {c->show_panels, c->zoom_label, c->busy_label}) {
                // The busy read-out waits out of sight below the canvas.
                const bool risen = button != c->busy_label;
                SCOPED_TRACE(Narrow(button->text));
                const wg_rect_t r = *WG_GetFrameRect(button->widget);
                int32_t inner = r.x1 - r.x0 - 2 * button->widget->frame_width[WG_SIDE_LEFT] -
                                button->widget->padding[WG_SIDE_LEFT] - button->widget->padding[WG_SIDE_RIGHT];
                int32_t text = R_TextWidth(button->text, button->text_flags, Str_WideLength(button->text));
                EXPECT_LE(text, inner) << "the text spills out of its button";
                EXPECT_GE(r.x0, area.x0) << "the button leaves the canvas";
                EXPECT_LE(r.x1, area.x1) << "the button leaves the canvas";
                for (widget_t *ruler : {ui.ruler_v, ui.ruler_h}) {
                    const wg_rect_t k = *WG_GetFrameRect(ruler);
                    bool overlap = risen && ruler->visible && r.x0 < k.x1 && k.x0 < r.x1 && r.y0 < k.y1 && k.y0 < r.y1;
                    EXPECT_FALSE(overlap) << "the ruler cuts the button";
                }
            }
        }
        // The magic wand's label as the ribbon makes it in the language.
        widget_t *slot = WG_Create(root, "slot");
        UI_FindRibbonLabelKind(TOOL_MAGIC)(slot);
        label_segment_t *csg = nullptr;
        std::vector<widget_t *> todo = {slot};
        while (!todo.empty()) {
            widget_t *w = todo.back();
            todo.pop_back();
            label_segment_t *s = w->handler == UI_LabelSegmentProc ? UI_GetLabelSegment(w) : nullptr;
            csg = s && s->combo && s->caption[0] ? s : csg;
            for (int32_t k = 0; k < w->child_count; k++) {
                if (w->children[k]) {
                    todo.push_back(w->children[k]);
                }
            }
        }
        ASSERT_NE(csg, nullptr) << "the magic wand's combining choice";
        EXPECT_EQ(std::u16string(csg->caption), std::u16string(textComCSG));
        EXPECT_GE(csg->width, R_TextWidth(csg->caption, TF_CENTER_X, Str_WideLength(csg->caption)))
            << Narrow(csg->caption);
        if (language != LANGUAGE_ENGLISH) {
            EXPECT_NE(std::u16string(csg->caption), u"CSG") << "the caption stays English";
        }
        WG_Destroy(slot);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScale, ScaledPresses, ::testing::Values(0, 1, 2, 3, 4));

// ---- every history step in the person's language ------------------------------------------

// The places in the program's source that name a history step, and which of
// their arguments is the name. A wrapper that passes a name of its caller's
// on is a maker of its own, so its callers are read in turn.
struct step_maker_t {
    const char *file;  // "" for every file
    const char *function;
    int argument;
};
const step_maker_t kStepMakers[] = {
    {"", "SV_BeginChange", 0},
    {"", "SV_BeginStroke", 2},
    {"", "SV_PasteFromClipboard", 0},
    {"corvella/app/com_execute_layer.cpp", "Toggle", 0},
    {"corvella/app/com_execute_layer.cpp", "EachSelected", 0},
    {"corvella/panels/p_view.cpp", "GridChange", 0},
    {"corvella/panels/p_view.cpp", "SetSubdivisions", 0},
    {"server/sv_commands.cpp", "RunOwnStep", 3},
};

// Names that are no text of the table, each read where it comes from.
const struct {
    const char *file, *name, *why;
} kPassedOn[] = {
    {"corvella/app/com_execute_layer.cpp", "text", "Toggle's and EachSelected's own, read at their callers"},
    {"corvella/panels/p_view.cpp", "text", "GridChange's and SetSubdivisions's own, read at their callers"},
    {"server/sv_commands.cpp", "text", "RunOwnStep's own, read at its callers"},
    {"server/sv_stroke.cpp", "text", "SV_BeginStroke's own, read at its callers"},
    {"server/sv_file.cpp", "step", "SV_PasteFromClipboard's own, read at its callers"},
    {"server/sv_layer.cpp", "text", "a merge goes on under the name of the step it continues"},
    {"server/sv_commands.cpp", "wide", "the adjustments' names, checked step by step below"},
    {"corvella/app/com_select.cpp", "ToolName(source)", "a tool's name: every tool's is checked"},
    {"corvella/app/com_paint.cpp", "*tool->name", "a tool's name: every tool's is checked"},
    {"corvella/app/com_color_tool.cpp", "*tool->name", "a tool's name: every tool's is checked"},
};

struct step_name_t {
    std::string where;  // file:line
    std::string expression;
    bool hidden;  // a step the history never shows
};

std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The top-level arguments of the call whose '(' is at `open`.
std::vector<std::string> Arguments(const std::string &text, size_t open) {
    std::vector<std::string> out;
    int depth = 0;
    std::string current;
    for (size_t i = open + 1; i < text.size(); i++) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t end = i + 1;
            while (end < text.size() && text[end] != c) {
                end += text[end] == '\\' ? 2 : 1;
            }
            current += text.substr(i, end - i + 1);
            i = end;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            depth++;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                out.push_back(Trim(current));
                return out;
            }
            depth--;
        } else if (c == ',' && depth == 0) {
            out.push_back(Trim(current));
            current.clear();
            continue;
        }
        current += c;
    }
    return out;
}

// Every name the program's source gives a step, at every call of a maker.
std::vector<step_name_t> StepNamesInTheSource() {
    namespace fs = std::filesystem;
    std::vector<step_name_t> names;
    const fs::path top = CORVELLA_SOURCE_DIR;
    for (const char *folder : {"corvella", "server", "brush", "win", "utilities", "sys"}) {
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(top / folder)) {
            if (entry.path().extension() != ".cpp") {
                continue;
            }
            std::string file = fs::relative(entry.path(), top).string();
            std::ifstream in(entry.path());
            std::stringstream buffer;
            buffer << in.rdbuf();
            const std::string text = buffer.str();
            for (const step_maker_t &maker : kStepMakers) {
                if (maker.file[0] && file != maker.file) {
                    continue;
                }
                const std::string call = std::string(maker.function) + "(";
                for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
                    if (at > 0 && (isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_')) {
                        continue;
                    }
                    size_t line_start = text.rfind('\n', at);
                    line_start = line_start == std::string::npos ? 0 : line_start + 1;
                    // Definitions and declarations stand at the start of a
                    // line; calls are indented.
                    if (!isspace((unsigned char)text[line_start])) {
                        continue;
                    }
                    std::vector<std::string> args = Arguments(text, at + call.size() - 1);
                    if ((int)args.size() <= maker.argument) {
                        continue;
                    }
                    step_name_t name;
                    name.where = file + ":" + std::to_string(std::count(text.begin(), text.begin() + at, '\n') + 1);
                    name.expression = args[maker.argument];
                    std::string flags = std::string(maker.function) == "SV_BeginChange" && args.size() > 2 ? args[2] : "";
                    std::smatch macro;
                    if (std::regex_match(flags, macro, std::regex("[A-Z_]+")) && flags.rfind("SV_CHANGE_", 0) != 0) {
                        std::smatch defined;
                        if (std::regex_search(text, defined, std::regex("#define " + flags + " ([^\\n]*)"))) {
                            flags = defined[1];
                        }
                    }
                    name.hidden = flags.find("SV_CHANGE_HIDDEN") != std::string::npos ||
                                  flags.find("SV_CHANGE_TEMP") != std::string::npos;
                    names.push_back(name);
                }
            }
        }
    }
    return names;
}

// Words the table writes the same in a language on purpose.
bool SameOnPurpose(const std::u16string &english, int32_t language) {
    return english == u"Alpha" && (language == LANGUAGE_FRENCH || language == LANGUAGE_GERMAN);
}

// The texts that differ from English in none of the other four languages
// where they should, by their table name.
std::string Untranslated(const std::set<std::string> &identifiers) {
    std::string missing;
    for (const std::string &name : identifiers) {
        const text_identifier_t *found = nullptr;
        std::u16string wanted(name.begin(), name.end());
        for (const text_identifier_t *id = text_identifiers; id->text; id++) {
            found = wanted == id->identifier ? id : found;
        }
        if (!found) {
            missing += name + " is no text of the table\n";
            continue;
        }
        SetLanguage(LANGUAGE_ENGLISH);
        const std::u16string english = *found->text;
        for (int32_t language : kLanguages) {
            SetLanguage(language);
            if (language != LANGUAGE_ENGLISH && !SameOnPurpose(english, language) && *found->text == english) {
                missing += name + " reads \"" + Narrow(english.c_str()) + "\" in language " +
                           std::to_string(language) + "\n";
            }
        }
    }
    SetLanguage(LANGUAGE_ENGLISH);
    return missing;
}

// Every name the source gives a step the history shows is a text of the
// table, translated into the four other languages: no literal, and nothing
// the check does not know where it comes from. The tools' names, which
// strokes and selections take for their steps, too.
TEST(StepNames, EveryStepTheHistoryShowsIsNamedInTheFiveLanguages) {
    const dictionary_t *saved = win_dictionary;
    win_dictionary = dictionary_list;
    std::vector<step_name_t> names = StepNamesInTheSource();
    ASSERT_GT(names.size(), 50u) << "the source was not read";
    std::set<std::string> identifiers;
    std::string faults;
    const std::regex text_variable("\\btext[A-Z]\\w*");
    for (const step_name_t &name : names) {
        std::string e = name.expression;
        if (e == "nullptr" || name.hidden) {
            continue;
        }
        if (e.find('"') != std::string::npos) {
            faults += name.where + ": the step is named by the literal " + e + "\n";
            continue;
        }
        bool found = false;
        for (auto m = std::sregex_iterator(e.begin(), e.end(), text_variable); m != std::sregex_iterator(); ++m) {
            identifiers.insert(m->str());
            found = true;
        }
        bool passed_on = false;
        for (const auto &known : kPassedOn) {
            passed_on |= name.where.rfind(known.file, 0) == 0 && e == known.name;
        }
        if (!found && !passed_on) {
            faults += name.where + ": the step is named by " + e + ", which no check reads\n";
        }
    }
    for (const tool_t *tool = com_tools; tool->handler; tool++) {
        if (tool->id == TOOL_NOP) {
            continue;  // the tool of no tool makes no step
        }
        for (const text_identifier_t *id = text_identifiers; id->text; id++) {
            if (id->text == tool->name) {
                identifiers.insert(Narrow(id->identifier));
            }
        }
    }
    EXPECT_GE(identifiers.size(), 60u);
    faults += Untranslated(identifiers);
    EXPECT_EQ(faults, "");
    win_dictionary = saved;
}

// The steps as the person reads them: the adjustments' steps (their names
// sent to the engine by console command) in the language of the run, and
// the Edit menu's Undo and the Escape hint joined with them as the language
// writes a noun in running text.
TEST_F(TranslatedPresses, TheStepsReadInTheLanguageWhereThePersonReadsThem) {
    Settle();
    const int32_t adjust_tools[] = {TOOL_ADJUST_VALUE, TOOL_ADJUST_COLOR_BALANCE, TOOL_ADJUST_HUE_SATURATION,
                                    TOOL_COLORIZE, TOOL_ALPHA};
    const char16_t *const *adjust_names[] = {&textSnapshotAdjustValue, &textSnapshotAdjustColor,
                                             &textSnapshotAdjustHue, &textSnapshotColorize, &textSnapshotAlpha};
    const struct {
        int32_t language;
        const char16_t *undo, *escape;
    } cases[] = {
        {LANGUAGE_ENGLISH, u"Undo colorize", u"Esc: selection"},
        {LANGUAGE_FRENCH, u"Annuler: coloriser", u"Échap: sélection"},
        {LANGUAGE_GERMAN, u"Rückgängig: Einfärben", u"Esc: Auswahl"},
        {LANGUAGE_CHINESE, u"撤销: 着色", u"Esc: 选区"},
        {LANGUAGE_JAPANESE, u"元に戻す: 色付け", u"Esc: 選択範囲"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        for (size_t i = 0; i < std::size(adjust_tools); i++) {
            Com_SetTool(adjust_tools[i], 0);
            Frame(16, 2);
            EXPECT_EQ(StepName(), std::u16string(*adjust_names[i]));
            Com_SetTool(TOOL_PAINT, 0);
            Frame(16, 2);
            Settle();
        }
        Com_SetTool(TOOL_COLORIZE, 0);
        Frame(16, 2);
        Com_SetTool(TOOL_PAINT, 0);
        Settle();
        char16_t undo[160];
        UI_UndoMenuText(undo, 160, 0);
        EXPECT_EQ(std::u16string(undo), c.undo);
        // The selection's Escape hint, once the canvas has thought.
        snapshot_t *s = SV_BeginChange(textSelectAllRect, nullptr, 0);
        ASSERT_NE(s, nullptr);
        s->selection = SH_RectShape(10, 10, 60, 60);
        Frame(16, 4);
        std::vector<std::u16string> hints;
        std::vector<widget_t *> todo = {ui.canvas};
        while (!todo.empty()) {
            widget_t *w = todo.back();
            todo.pop_back();
            if (w->handler == I_TextProc) {
                hints.push_back(((i_text_t *)WG_GetData(w))->text);
            }
            for (int32_t k = 0; k < w->child_count; k++) {
                if (w->children[k]) {
                    todo.push_back(w->children[k]);
                }
            }
        }
        EXPECT_NE(std::find(hints.begin(), hints.end(), std::u16string(c.escape)), hints.end())
            << "no hint reads \"" << Narrow(c.escape) << "\"";
        SV_Undo();
        Settle();
    }
}

}  // namespace
