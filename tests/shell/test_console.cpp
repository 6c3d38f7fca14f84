// The console and the side bars on the real core, engine and a headless
// renderer: how printed text becomes lines, that the store stays bounded,
// that scrolling stays inside the store, that a pointer selection reaches
// another program through the X clipboard, the input line's history,
// completion and keys, and that a Shift latched on the side bar constrains
// a drag exactly as a held Shift does.
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_console.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_side_bar.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_list.h"
#include "tests/app/tools_fixture.h"
#include "tests/common/test_x11.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_sprintf.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_keys.h"
#include "corvella/frame/win_window.h"

namespace {

bool held[KEY_COUNT];
int32_t HeldKey(int32_t id) { return id >= 0 && id < KEY_COUNT && held[id]; }

std::string ran;
void Cmd_Remember(int argc, char **argv) {
    ran += "[";
    for (int i = 0; i < argc; i++) {
        ran += (i ? " " : "") + std::string(argv[i]);
    }
    ran += "]";
}
const cmd_def_t test_commands[] = {{"rememberThis", Cmd_Remember}, {"rememberThat", Cmd_Remember}, {nullptr, nullptr}};

class ConsoleTest : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        ASSERT_TRUE(R_Init(device_width, device_height, nullptr)) << "no headless OpenGL device";
        memset(held, 0, sizeof(held));
        win_key_state_hook = HeldKey;
        ui.window = window;
        UI_InstallConsole();
        com_shell.console_size = &ui.console_size;
        panel = UI_CreateConsole(window);
        ui.console = panel;
        PlaceWidget(panel, 0, 0, 1200, 400);
        WG_UpdateLayout(panel);
        c = UI_GetConsole();
        ran.clear();
    }
    void TearDown() override {
        win_key_state_hook = nullptr;
        memset(key_latch, 0, sizeof(key_latch));
        if (panel) {
            WG_Destroy(panel);
        }
        UI_ForgetConsole();
        ui = ui_t{};
        R_Shutdown();
        ToolsTest::TearDown();
    }
    std::u16string Line(int32_t i) { return i >= 0 && i < c->count ? std::u16string(c->lines[i]) : u"<none>"; }
    // A point in the middle of a line's slot at a column (the view at its end).
    void PointAt(int32_t line, int32_t column, int32_t *x, int32_t *y) {
        int32_t h = WG_GetInnerHeight(c->view), p = R_GetFont(0x80000820u)->box_height + 2;
        *x = 2 + column * UI_ConsoleCellWidth();
        *y = h - 2 - (c->view_line - line) * p - p / 2;
    }
    void Pointer(int32_t message, int32_t line, int32_t column) {
        int32_t x, y;
        PointAt(line, column, &x, &y);
        wg_pointer_t at = {};
        at.x = (float)x, at.y = (float)y, at.device = WG_DEVICE_MOUSE, at.flags = WG_POINTER_CONTACT;
        WG_Send(c->view, message, x, y, &at);
    }
    int32_t Key(int32_t key, int32_t how = 0) { return WG_Send(c->field->widget, MSG_KEY, key, how, nullptr); }
    void Type(const char16_t *text) {
        WG_ClearFocus(c->field->widget, 0);
        I_FieldSetText(c->field, text);
        WG_SetFocus(c->field->widget, 0);
    }
    std::u16string Field() { return c->field->text ? std::u16string(c->field->text) : u""; }

    widget_t *panel = nullptr;
    console_t *c = nullptr;
    // The headless device's size; a case that reads pixels back sets it
    // before SetUp.
    int32_t device_width = 64, device_height = 64;
};

TEST_F(ConsoleTest, PrintedTextBecomesLines) {
    struct {
        const char *text;
        int32_t added;
        const char16_t *last;
    } rows[] = {
        {"a\nb\n", 2, u"b"}, {"\n", 1, u""},      {"", 0, u""},         {"tail", 1, u"tail"},
        {"x\n\ny", 3, u"y"}, {"\xe9t\xe9\n", 1, u"\u00e9t\u00e9"},
    };
    for (const auto &row : rows) {
        int32_t before = c->count;
        UI_ConsolePrint(row.text);
        EXPECT_EQ(c->count - before, row.added) << row.text;
        EXPECT_EQ(Line(c->count - 1), row.last) << row.text;
    }
    EXPECT_EQ(Line(0), u"a");
    EXPECT_EQ(Line(5), u"");  // the empty line between x and y
    UI_ConsolePrintW(u"\u4e2d\u6587\n");
    EXPECT_EQ(Line(c->count - 1), u"\u4e2d\u6587");
    EXPECT_EQ(c->view_line, c->count - 1);
    // The pointer array grows by powers of two.
    EXPECT_GE(c->capacity, c->count);
    EXPECT_EQ(c->capacity & (c->capacity - 1), 0);
}

TEST_F(ConsoleTest, AViewScrolledUpStaysAndTheEndFollows) {
    for (int i = 0; i < 40; i++) {
        UI_ConsolePrint(("line " + std::to_string(i) + "\n").c_str());
    }
    EXPECT_EQ(c->view_line, 39);
    WG_Send(c->view, MSG_WHEEL, 120, 0, nullptr);
    EXPECT_EQ(c->view_line, 36);
    UI_ConsolePrint("more\n");
    EXPECT_EQ(c->view_line, 36);
    EXPECT_EQ(c->count, 41);
    // Back at the end, the view follows new lines again.
    Key(KEY_END);  // without Control: the field's caret, not the view
    EXPECT_EQ(c->view_line, 36);
    held[KEY_CTRL] = true;
    Key(KEY_END);
    held[KEY_CTRL] = false;
    EXPECT_EQ(c->view_line, 40);
    UI_ConsolePrint("newest\n");
    EXPECT_EQ(c->view_line, 41);
}

TEST_F(ConsoleTest, WheelAndPageKeysStayInsideTheStore) {
    for (int i = 0; i < 25; i++) {
        UI_ConsolePrint("row\n");
    }
    struct {
        int32_t message, value;
        bool ctrl;
        int32_t expected;
    } steps[] = {
        {MSG_WHEEL, 120, false, 21},  {MSG_WHEEL, 120, true, 11},    {MSG_WHEEL, 120, true, 1},
        {MSG_WHEEL, 120, false, 1},   {MSG_WHEEL, -120, false, 4},   {MSG_WHEEL, -120, true, 14},
        {MSG_WHEEL, -120, true, 24},  {MSG_WHEEL, -120, false, 24},  {MSG_KEY, KEY_PAGEUP, false, 23},
        {MSG_KEY, KEY_PAGEUP, true, 13}, {MSG_KEY, KEY_PAGEUP, true, 3}, {MSG_KEY, KEY_PAGEUP, true, 1},
        {MSG_KEY, KEY_PAGEDOWN, true, 11}, {MSG_KEY, KEY_PAGEDOWN, true, 21}, {MSG_KEY, KEY_PAGEDOWN, true, 24},
    };
    for (const auto &s : steps) {
        held[KEY_CTRL] = s.ctrl;
        if (s.message == MSG_WHEEL) {
            WG_Send(c->view, MSG_WHEEL, s.value, 0, nullptr);
        } else {
            Key(s.value);
        }
        EXPECT_EQ(c->view_line, s.expected) << s.message << " " << s.value << " ctrl " << s.ctrl;
    }
    held[KEY_CTRL] = false;
    // A store of no lines or one line has nowhere to go.
    WG_Destroy(panel);
    panel = UI_CreateConsole(window);
    c = UI_GetConsole();
    WG_Send(c->view, MSG_WHEEL, 120, 0, nullptr);
    WG_Send(c->view, MSG_WHEEL, -120, 0, nullptr);
    EXPECT_EQ(c->view_line, 0);
    UI_ConsolePrint("only\n");
    WG_Send(c->view, MSG_WHEEL, 120, 0, nullptr);
    EXPECT_EQ(c->view_line, 0);
}

TEST_F(ConsoleTest, TheStoreKeepsOnlyTheNewestLines) {
    std::string block;
    for (int i = 0; i < UI_CONSOLE_MAX_LINES + 250; i++) {
        block += "n" + std::to_string(i) + "\n";
    }
    UI_ConsolePrint(block.c_str());
    EXPECT_EQ(c->count, UI_CONSOLE_MAX_LINES);
    EXPECT_EQ(Line(0), u"n250");
    EXPECT_EQ(c->view_line, UI_CONSOLE_MAX_LINES - 1);
    // A view scrolled up keeps showing the same line while old ones go.
    WG_Send(c->view, MSG_WHEEL, 120, 0, nullptr);
    int32_t shown = c->view_line;
    std::u16string text = Line(shown);
    UI_ConsolePrint("one\ntwo\nthree\n");
    EXPECT_EQ(c->count, UI_CONSOLE_MAX_LINES);
    EXPECT_EQ(c->view_line, shown - 3);
    EXPECT_EQ(Line(c->view_line), text);
    // Printing in many small pieces stays bounded too.
    for (int i = 0; i < 3000; i++) {
        UI_ConsolePrint("piece\n");
    }
    EXPECT_EQ(c->count, UI_CONSOLE_MAX_LINES);
    EXPECT_LE(c->capacity, 2 * UI_CONSOLE_MAX_LINES);
}

// What the program prints goes through the 8-bit formatter (a layer's name
// in "%ls"); the console shows the person's text, as it shows a line given
// to it in UTF-16: the two lines look alike pixel for pixel, not "??".
class ConsolePixels : public ConsoleTest {
  protected:
    void SetUp() override {
        device_width = 1200;
        device_height = 400;
        ConsoleTest::SetUp();
    }
    std::vector<uint8_t> Paint() {
        WG_UpdateLayout(panel);
        R_BeginFrame();
        WG_Paint(panel);
        R_EndFrame();
        r_frame_memory_t memory = {};
        rb_frame_stats_t stats = {};
        const char *reason = "";
        EXPECT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 1);
        std::vector<uint8_t> rgba((size_t)device_width * device_height * 4);
        EXPECT_TRUE(RB_ReadBackBuffer(0, 0, device_width, device_height, rgba.data()));
        return rgba;
    }
};

char *Narrow(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = MT_VaPrintf(format, args);
    va_end(args);
    return text;
}

TEST_F(ConsolePixels, APrintedNameInAnyScriptShowsAsItsCharacters) {
    const struct {
        const char16_t *name;
    } names[] = {{u"\u56fe\u5c42 1"}, {u"\u30ec\u30a4\u30e4\u30fc 2"}, {u"Ebene \u00e4\u00f6\u00fc"}};
    for (const auto &row : names) {
        std::u16string shown = u"Layer \"" + std::u16string(row.name) + u"\" renamed";
        // As Com_Frame hands the print queue to the console.
        char *printed = Narrow("Layer \"%ls\" renamed\n", row.name);
        UI_ConsolePrint(printed);
        Heap_LockedFree(printed);
        EXPECT_EQ(Line(c->count - 1), shown);
        UI_ConsolePrintW((shown + u"\n").c_str());
        std::vector<uint8_t> screen = Paint();
        // The two newest lines' slots, one above the other.
        int32_t x0 = WG_GetX(c->view), width = WG_GetInnerWidth(c->view);
        int32_t line_x, newest_y, older_y;
        PointAt(c->count - 1, 0, &line_x, &newest_y);
        PointAt(c->count - 2, 0, &line_x, &older_y);
        int32_t step = newest_y - older_y, top = WG_GetY(c->view);
        ASSERT_GT(step, 4);
        int32_t differing = 0, inked = 0;
        // The middle of each slot: tall glyphs of the lines around may reach
        // into its edges.
        for (int32_t dy = -step / 3; dy < step / 3; dy++) {
            const uint8_t *a = &screen[(size_t)(top + newest_y + dy) * device_width * 4 + (size_t)x0 * 4];
            const uint8_t *b = &screen[(size_t)(top + older_y + dy) * device_width * 4 + (size_t)x0 * 4];
            for (int32_t x = 0; x < width * 4; x += 4) {
                differing += memcmp(a + x, b + x, 3) != 0;
                inked += a[x] > 150;
            }
        }
        EXPECT_GT(inked, 50) << "the line is drawn";
        EXPECT_EQ(differing, 0) << "the printed name looks like the name itself";
    }
}

class ConsoleClipboardTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (!TestX11_StartXvfb() || access("/usr/bin/xclip", X_OK) != 0) {
            GTEST_SKIP() << "no Xvfb or xclip";
        }
        started = true;
    }
    void TearDown() override {
        if (started) {
            Win_ClipboardShutdown();
            TestX11_StopXvfb();
        }
        ConsoleTest::TearDown();
    }
    std::string Clipboard() { return TestX11_XclipOut(home.path, "UTF8_STRING"); }
    bool started = false;
};

TEST_F(ConsoleClipboardTest, APointerSelectionIsCopiedForOtherPrograms) {
    UI_ConsolePrint("alpha\nbravo\ncharlie\ndelta\n");
    ASSERT_TRUE(TestX11_XclipIn(home.path, "UTF8_STRING", "untouched"));
    // A press and release on one spot copies nothing.
    Pointer(MSG_POINTER_DOWN, 1, 2);
    Pointer(MSG_POINTER_UP, 1, 2);
    EXPECT_EQ(Clipboard(), "untouched");
    // A drag over two lines copies them joined by one line feed.
    Pointer(MSG_POINTER_DOWN, 2, 3);
    Pointer(MSG_POINTER_DRAG, 1, 2);
    EXPECT_EQ(c->sel_line_a, 2);
    EXPECT_EQ(c->sel_line_b, 1);
    Pointer(MSG_POINTER_UP, 1, 2);
    EXPECT_EQ(Clipboard(), "avo\ncha");
    EXPECT_EQ(c->sel_line_a + c->sel_line_b + c->sel_col_a + c->sel_col_b, 0);
    // Over three lines the middle one comes whole; past a line's end is its end.
    Pointer(MSG_POINTER_DOWN, 0, 1);
    Pointer(MSG_POINTER_DRAG, 2, 40);
    Pointer(MSG_POINTER_UP, 2, 40);
    EXPECT_EQ(Clipboard(), "lpha\nbravo\ncharlie");
    // Control+A copies the whole store while held; releasing A clears it.
    held[KEY_CTRL] = true;
    EXPECT_EQ(Key(KEY_A), 1);
    held[KEY_CTRL] = false;
    EXPECT_EQ(c->sel_line_b, 3);
    EXPECT_EQ(Clipboard(), "alpha\nbravo\ncharlie\ndelta");
    Key(KEY_A, 2);
    EXPECT_EQ(c->sel_line_a + c->sel_line_b + c->sel_col_a + c->sel_col_b, 0);
    // A copy far larger than the buffer's first block grows it.
    std::string expected = "alpha\nbravo\ncharlie\ndelta";
    for (int i = 0; i < 300; i++) {
        std::string line = "line " + std::to_string(i) + " of a console that has printed a lot";
        UI_ConsolePrint((line + "\n").c_str());
        expected += "\n" + line;
    }
    held[KEY_CTRL] = true;
    Key(KEY_A);
    held[KEY_CTRL] = false;
    Key(KEY_A, 2);
    EXPECT_EQ(Clipboard(), expected);
}

TEST_F(ConsoleTest, EnterRunsTheLineAndKeepsAHistory) {
    Cmd_AddCommands(test_commands);
    Key(KEY_UP);  // an empty history: nothing
    EXPECT_EQ(Field(), u"");
    Type(u"rememberThis one two");
    Key(KEY_ENTER);
    EXPECT_EQ(ran, "[rememberThis one two]");
    EXPECT_EQ(Line(c->count - 1), u"]rememberThis one two");
    EXPECT_EQ(Field(), u"");
    // An empty line is echoed and run, but not remembered.
    Key(KEY_ENTER);
    EXPECT_EQ(Line(c->count - 1), u"]");
    Type(u"rememberThat \u4e2d");
    Key(KEY_ENTER);
    EXPECT_EQ(ran, "[rememberThis one two][rememberThat ?]");
    // Up walks back to the oldest and stays; Down walks forward to an empty field.
    const char16_t *walk[][2] = {{u"U", u"rememberThat \u4e2d"}, {u"U", u"rememberThis one two"},
                                 {u"U", u"rememberThis one two"}, {u"D", u"rememberThat \u4e2d"},
                                 {u"D", u""}, {u"D", u""}};
    for (const auto &step : walk) {
        Key(step[0][0] == 'U' ? KEY_UP : KEY_DOWN);
        EXPECT_EQ(Field(), step[1]) << (char)step[0][0];
    }
    Key(KEY_UP);
    EXPECT_EQ(c->field->caret, Str_WideLength(c->field->text));
    Cmd_RemoveCommands(test_commands);
}

TEST_F(ConsoleTest, TabCompletesCommandNames) {
    Cmd_AddCommands(test_commands);
    Type(u"rememberTh");
    I_FieldSetCaret(c->field, 10);
    I_FieldSetAnchor(c->field, 10);
    Key(KEY_TAB);
    // A completed name is followed by a space, ready for its arguments.
    std::u16string first = Field();
    EXPECT_TRUE(first == u"rememberThis " || first == u"rememberThat ") << std::string(first.begin(), first.end());
    Key(KEY_TAB);  // the next name of the same start
    std::u16string second = Field();
    EXPECT_NE(second, first);
    EXPECT_TRUE(second == u"rememberThis " || second == u"rememberThat ") << std::string(second.begin(), second.end());
    Cmd_RemoveCommands(test_commands);
}

TEST_F(ConsoleTest, OnlyTheConsoleKeysPassWhileTyping) {
    UI_SetConsoleSize(0.5f);
    NewDocument();
    SetColor(1, 0, 0);
    FillRect(TopId(), 0, 0, 10, 10, 1, 0, 0);
    Settle();
    snapshot_t *before = sv_current_snapshot;
    held[KEY_CTRL] = true;
    Key(KEY_Z);  // Control+Z undoes on the canvas, not here
    EXPECT_EQ(sv_current_snapshot, before);
    EXPECT_EQ(Key(KEY_GRAVE), 1);  // Control+` hides the console
    held[KEY_CTRL] = false;
    EXPECT_EQ(ui.console_size, 0.0f);
    // Escape never leaves the field.
    EXPECT_EQ(Key(KEY_ESCAPE), 1);
    // While hidden the view follows the end and the field is emptied.
    UI_ConsolePrint("a\nb\nc\nd\ne\n");
    WG_Send(c->view, MSG_WHEEL, 120, 0, nullptr);
    Type(u"half typed");
    WG_ClearFocus(c->field->widget, 0);
    WG_Send(c->field->widget, MSG_THINK, 0, 0, nullptr);
    EXPECT_EQ(c->view_line, c->count - 1);
    EXPECT_EQ(Field(), u"");
}

TEST_F(ConsoleTest, TheMenuOffersItsCommandsAndASecondRightClickClosesIt) {
    i_menu_t *menu = UI_OpenConsoleMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<int32_t> commands;
    for (i_menu_entry_t *e = menu->entries.prev; e && e != &menu->entries; e = e->prev) {
        commands.push_back(e->command);
    }
    const std::vector<int32_t> expected = {
        CONSOLE_CMD_PRINT_PROFILE, CONSOLE_CMD_PRINT_LINE_FEED, 0, CONSOLE_CMD_SHOW_MESSAGES, CONSOLE_CMD_SHOW_REFRESH,
        ACTION_PANEL_COCKPIT,      0,                           CONSOLE_CMD_COPY_ALL,        ACTION_PANEL_CONSOLE};
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(UI_OpenConsoleMenu(), nullptr);  // the open one closes instead
    // The local commands come back to the view.
    int32_t lines = c->count;
    WG_Send(c->view, CONSOLE_CMD_PRINT_LINE_FEED, 0, 0, nullptr);
    EXPECT_EQ(c->count, lines + 1);
    EXPECT_EQ(Line(c->count - 1), u"]");
    int32_t log = win_window.message_log;
    WG_Send(c->view, CONSOLE_CMD_SHOW_MESSAGES, 0, 0, nullptr);
    EXPECT_NE(win_window.message_log, log);
    WG_Send(c->view, CONSOLE_CMD_SHOW_MESSAGES, 0, 0, nullptr);
    EXPECT_EQ(win_window.message_log, log);
}

// ---- side bars -------------------------------------------------------------------------------

class SideBarTest : public ConsoleTest {
  protected:
    int32_t SquareDrag() {
        Com_RunAction(ACTION_SELECT_DESELECT);  // deselect
        Settle();
        std::vector<sample_t> samples;
        for (int i = 0; i <= 8; i++) {
            samples.push_back({100.0f * (float)i / 8.0f, 60.0f * (float)i / 8.0f, 1.0f, 1000 + 20 * i});
        }
        EXPECT_EQ(Drag(samples), 1);
        Settle();
        int32_t n = 0;
        for (int32_t y = -10; y < 70; y++) {
            for (int32_t x = -10; x < 110; x++) {
                n += Selected(x, y);
            }
        }
        return n;
    }
};

TEST_F(SideBarTest, ALatchedShiftConstrainsADragLikeAHeldShift) {
    widget_t *w = UI_CreateSideBar(window, 0);
    side_bar_t *bar = (side_bar_t *)WG_GetData(w);
    NewDocument();
    Select(TOOL_RECTANGLE);
    com.options = {};
    EXPECT_EQ(SquareDrag(), 100 * 60);
    held[KEY_SHIFT] = true;
    int32_t with_held = SquareDrag();
    held[KEY_SHIFT] = false;
    EXPECT_EQ(with_held, 60 * 60);
    WG_Send(bar->shift, MSG_LBUTTON_DOWN, 10, 10, nullptr);
    EXPECT_EQ(key_latch[KEY_SHIFT], 1);
    EXPECT_EQ(SquareDrag(), with_held);
    // A second tap lets it go.
    WG_Send(bar->shift, MSG_LBUTTON_DOWN, 10, 10, nullptr);
    EXPECT_EQ(key_latch[KEY_SHIFT], 0);
    EXPECT_EQ(SquareDrag(), 100 * 60);
    // Every key item latches its own key.
    widget_t *keys[] = {bar->ctrl, bar->alt, bar->tab};
    int32_t ids[] = {KEY_CTRL, KEY_ALT, KEY_TAB};
    for (int i = 0; i < 3; i++) {
        WG_Send(keys[i], MSG_LBUTTON_DOWN, 10, 10, nullptr);
        EXPECT_EQ(key_latch[ids[i]], 1) << i;
    }
    WG_Destroy(w);
}

TEST_F(SideBarTest, UndoAndRedoStepThroughTheHistory) {
    widget_t *w = UI_CreateSideBar(window, 1);
    side_bar_t *bar = (side_bar_t *)WG_GetData(w);
    EXPECT_EQ(w->radius[WG_CORNER_TOP_LEFT], 3);
    EXPECT_EQ(w->radius[WG_CORNER_TOP_RIGHT], 0);
    NewDocument();
    snapshot_t *empty = sv_current_snapshot;
    FillRect(TopId(), 0, 0, 10, 10, 1, 0, 0);
    Settle();
    snapshot_t *filled = sv_current_snapshot;
    ASSERT_NE(filled, empty);
    WG_Send(bar->undo, MSG_LBUTTON_DOWN, 10, 10, nullptr);
    Settle();
    EXPECT_EQ(sv_current_snapshot, empty);
    WG_Send(bar->redo, MSG_LBUTTON_DOWN, 10, 10, nullptr);
    Settle();
    EXPECT_EQ(sv_current_snapshot, filled);
    // With nothing to redo a tap changes nothing.
    WG_Send(bar->redo, MSG_LBUTTON_DOWN, 10, 10, nullptr);
    Settle();
    EXPECT_EQ(sv_current_snapshot, filled);
    WG_Destroy(w);
}

}  // namespace
