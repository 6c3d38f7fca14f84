// The console: a bottom-up view of every printed line, a one-line input
// field with history and Tab completion, and a hide button.
//
// The line store must never grow without bound: a long session, or the
// window-message printing of the console menu, prints without end. Lines are
// therefore heap blocks, and once the store passes UI_CONSOLE_MAX_LINES the
// oldest lines are freed and every index that points into the store (the
// view line, the selection, a touch drag) moves down with them.
#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_console.h"
#include "corvella/shell/ui_local.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_list.h"
#include "utilities/complete.h"
#include "utilities/command.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/msg.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_keys.h"
#include "utilities/mt_system.h"
#include "win/win_window_state.h"

const char16_t *textComCopied = u"Copied";

// Toggled from the console menu. UI_InstallConsole hands out its address, so readers of com_shell
// see a change without being told.
int32_t ui_console_show_refresh;

// Points at the data attached to the view, and is null before creation and after the console is
// destroyed or forgotten. Printing, copying and opening the menu test it first.
static console_t *console;
// The console's panel is the focus scope: set while the console is open.
static int32_t console_holds_keys;

// Font lookup, prompt measuring and glyph drawing share these flags, so that measured positions
// agree with what is painted.
#define CONSOLE_TEXT_FLAGS (TF_LINE_HEIGHT | TF_CENTER_Y | TF_MONO)

console_t *UI_GetConsole(void) { return console; }

// ---- metrics -----------------------------------------------------------------------------

static r_font_t *Font(void) { return R_GetFont(CONSOLE_TEXT_FLAGS); }
static int32_t Margin(void) { return UI_Scale(2); }
static int32_t FontHeight(void) {
    r_font_t *font = Font();
    return font ? font->box_height : UI_Scale(14);
}
// The distance from one line to the next: the font's box plus two pixels that are not scaled.
static int32_t Pitch(void) { return FontHeight() + 2; }

// The width of one column, measured on the letter M. It is never below 1, because
// UI_ConsolePointToText divides by it.
int32_t UI_ConsoleCellWidth(void) {
    r_font_t *font = Font();
    r_glyph_t *glyph = font ? R_GetGlyph(font, 0, 'M') : nullptr;
    if (!glyph) {
        return UI_Scale(8);
    }
    int32_t width = glyph->advance + glyph->kerning[0];
    return width > 0 ? width : 1;
}

static int32_t LineLength(int32_t line) {
    if (!console || line < 0 || line >= console->count) {
        return 0;
    }
    return Str_WideLength(console->lines[line]);
}

static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- the line store ------------------------------------------------------------------------

static int Grow(int32_t needed) {
    int32_t capacity = console->capacity;
    // Capacity doubles from 2 upwards: a new store that needs 5 lines goes through 2 and 4 to 8.
    // Long printing therefore reallocates rarely.
    while (capacity < needed) {
        capacity = capacity < 2 ? 2 : capacity * 2;
    }
    if (capacity == console->capacity) {
        return 1;
    }
    // The result goes into a local first. If the allocation fails, the old array and its capacity
    // stay valid and the caller gives up the print.
    char16_t **lines = (char16_t **)Mem_Realloc(console->lines, (int64_t)capacity * (int64_t)sizeof(char16_t *));
    if (!lines) {
        return 0;
    }
    console->lines = lines;
    console->capacity = capacity;
    return 1;
}

// A printed 8-bit text is UTF-8 (the formatter puts the person's text into
// it whole); a byte that is not UTF-8 stands for itself. Never longer in
// UTF-16 than in bytes.
static void Append(const char16_t *wide, const char *narrow, int32_t length) {
    // One unit per input unit plus the terminator is enough even for surrogate pairs, since the
    // two units of a pair come from four UTF-8 bytes.
    char16_t *line = (char16_t *)Mem_Alloc(((int64_t)length + 1) * (int64_t)sizeof(char16_t));
    int32_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        uint32_t c = 0;
        int k = wide ? 0 : Str_DecodeUtf8(narrow + i, &c);
        // A sequence that would run past the end of this piece is not taken as a whole. Its bytes
        // are stored one by one, so the loop never consumes text belonging to the next line.
        if (wide || k == 0 || i + k > length) {
            line[n++] = wide ? wide[i] : (char16_t)(uint8_t)narrow[i];
        } else if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600 after the
            // subtraction, whose upper bits give 0xD83D and lower bits 0xDE00.
            line[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            line[n++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
            // The loop's own increment accounts for the last byte of the sequence, hence k - 1.
            i += k - 1;
        } else {
            line[n++] = (char16_t)c;
            i += k - 1;
        }
    }
    line[n] = 0;
    // There is no capacity check here: Print must have called Grow for all its pieces before the
    // first Append.
    console->lines[console->count++] = line;
}

// Moves an index down with the store and stops at 0. With 8 lines dropped, index 20 becomes 12 and
// index 5 becomes 0.
static int32_t Shift(int32_t index, int32_t dropped) { return index - dropped > 0 ? index - dropped : 0; }

// Frees the oldest lines beyond the limit.
static void DropOldest(void) {
    int32_t dropped = console->count - UI_CONSOLE_MAX_LINES;
    if (dropped <= 0) {
        return;
    }
    for (int32_t i = 0; i < dropped; i++) {
        Mem_Free(console->lines[i]);
    }
    // The pointers move within one array and the ranges can overlap, which memmove permits and
    // memcpy does not.
    memmove(console->lines, console->lines + dropped, (size_t)(console->count - dropped) * sizeof(char16_t *));
    console->count -= dropped;
    // A selection that began in the dropped lines is gone with them.
    if (console->sel_line_a < dropped || console->sel_line_b < dropped) {
        console->sel_line_a = console->sel_line_b = console->sel_col_a = console->sel_col_b = 0;
    } else {
        console->sel_line_a -= dropped;
        console->sel_line_b -= dropped;
    }
    // The view line and the start line of a touch drag are shifted too, so both keep naming the
    // same text unless that text was dropped.
    console->view_line = Shift(console->view_line, dropped);
    console->drag_line = Shift(console->drag_line, dropped);
}

// Exactly one of the two texts is given and the other is null. Splits the text at line feeds into
// store lines and returns the view line, or 0 without a console.
static int32_t Print(const char16_t *wide, const char *narrow) {
    if (!console) {
        return 0;
    }
    // Counts line feeds plus one, an upper bound on the lines to add. "a\n" counts as 2 pieces
    // although only one line is stored.
    int32_t length = 0, pieces = 1;
    while (wide ? wide[length] : narrow[length]) {
        pieces += (wide ? wide[length] : narrow[length]) == '\n';
        length++;
    }
    if (length == 0) {
        return console->view_line;
    }
    // Must be read before anything is appended, since appending changes the count. A view resting
    // on the last line follows new output, while one scrolled back stays on its text.
    int at_end = console->count == console->view_line + 1 || console->count == 0;
    if (!Grow(console->count + pieces)) {
        return console->view_line;
    }
    int32_t start = 0;
    for (int32_t i = 0; i <= length; i++) {
        int end_of_text = i == length;
        // A line feed ends a line even when the line is empty, but the tail after the last feed
        // counts only if it holds something. "a\n\nb" stores "a", an empty line and "b", while
        // "a\n" stores just "a".
        if (end_of_text ? i > start : (wide ? wide[i] : narrow[i]) == '\n') {
            Append(wide ? wide + start : nullptr, narrow ? narrow + start : nullptr, i - start);
            start = i + 1;
        }
    }
    DropOldest();
    // Comes after DropOldest, so that the view line is taken from the final count.
    if (at_end) {
        console->view_line = console->count - 1;
    }
    return console->view_line;
}

int32_t UI_ConsolePrint(const char *text) { return Print(nullptr, text ? text : ""); }
int32_t UI_ConsolePrintW(const char16_t *text) { return Print(text ? text : u"", nullptr); }

// ---- selection and copy ----------------------------------------------------------------------

static void ClearSelection(void) {
    console->sel_line_a = console->sel_line_b = console->sel_col_a = console->sel_col_b = 0;
}

static void SelectAll(void) {
    console->sel_line_a = 0;
    console->sel_col_a = 0;
    console->sel_line_b = console->count > 0 ? console->count - 1 : 0;
    console->sel_col_b = LineLength(console->sel_line_b);
}

// The selection's ends, first line first; on one line the columns ordered.
static void Normalised(int32_t *l1, int32_t *c1, int32_t *l2, int32_t *c2) {
    *l1 = console->sel_line_a, *c1 = console->sel_col_a;
    *l2 = console->sel_line_b, *c2 = console->sel_col_b;
    if (*l2 < *l1 || (*l1 == *l2 && *c2 < *c1)) {
        int32_t l = *l1, c = *c1;
        *l1 = *l2, *c1 = *c2;
        *l2 = l, *c2 = c;
    }
}

// Appends text to the copy buffer. A failed reservation sets the overflow flag and later writes
// then do nothing, so the result is a clean prefix with no gaps in the middle.
static void Write(msg_t *msg, const char16_t *text, int32_t count) {
    int32_t bytes = count * (int32_t)sizeof(char16_t);
    if (count <= 0 || msg->overflow) {
        return;
    }
    if (!Msg_Reserve(msg, bytes)) {
        msg->overflow = 1;
        return;
    }
    Msg_WriteData(msg, bytes, text);
}

void UI_ConsoleCopySelection(void) {
    if (!console || console->count == 0) {
        return;
    }
    int32_t l1, c1, l2, c2;
    Normalised(&l1, &c1, &l2, &c2);
    // A press and release at the same spot selects nothing, so the clipboard is left as it was and
    // no "Copied" text appears.
    if (l1 == l2 && c1 == c2) {
        return;
    }
    // Lines are clamped before columns, because each column's limit is the length of the line
    // finally chosen.
    l1 = Clamp(l1, 0, console->count - 1);
    l2 = Clamp(l2, 0, console->count - 1);
    c1 = Clamp(c1, 0, LineLength(l1));
    c2 = Clamp(c2, 0, LineLength(l2));
    msg_t msg;
    Msg_Init(&msg, Heap_Default());
    if (l1 == l2) {
        Write(&msg, console->lines[l1] + c1, c2 - c1);
    } else {
        // Takes the first line from its start column, the middle lines whole and the last up to
        // its end column. With lines "abc" and "def", a selection from column 1 of the first to
        // column 2 of the second gives "bc\nde".
        Write(&msg, console->lines[l1] + c1, LineLength(l1) - c1);
        Write(&msg, u"\n", 1);
        for (int32_t line = l1 + 1; line < l2; line++) {
            Write(&msg, console->lines[line], LineLength(line));
            Write(&msg, u"\n", 1);
        }
        Write(&msg, console->lines[l2], c2);
    }
    // What was collected before the buffer could not grow is copied.
    int32_t units = msg.length / (int32_t)sizeof(char16_t);
    UI_ShowRisingText(console->view, 0, 0, 0, 0, textComCopied, 0);
    Win_ClipboardSetText((const char16_t *)msg.data, units);
    Heap_LockedFree(msg.data);
}

void UI_ConsolePointToText(int32_t x, int32_t y, int32_t *line, int32_t *column) {
    int32_t h = WG_GetInnerHeight(console->view);
    int32_t l = console->view_line - (h - Margin() - y) / Pitch();
    l = Clamp(l, 0, console->count - 1 > 0 ? console->count - 1 : 0);
    // The added offset makes a point just left of a boundary count as past it. At scale 1 with
    // 8-pixel cells and margin 2, x = 15 gives 16 / 8 = column 2 instead of 1.
    int32_t c = (x + UI_Scale(3) - Margin()) / UI_ConsoleCellWidth();
    *line = l;
    *column = Clamp(c, 0, LineLength(l));
}

// ---- painting ----------------------------------------------------------------------------------

static void PaintSelection(int32_t index, int32_t y, int32_t l1, int32_t c1, int32_t l2, int32_t c2) {
    if (index < l1 || index > l2 || (l1 == l2 && c1 == c2)) {
        return;
    }
    int32_t w = UI_ConsoleCellWidth(), m = Margin(), p = Pitch();
    // These defaults cover a whole line, which is right for the middle of a selection. The first
    // and last lines narrow them below.
    int32_t from = 0, cells = LineLength(index);
    if (index == l1) {
        from = c1;
        // On a first line of 10 characters selected from column 4, 6 cells are drawn. If the
        // selection ends on the same line, its end column takes the place of the line length.
        cells = (l1 == l2 ? c2 : LineLength(index)) - c1;
    } else if (index == l2) {
        cells = c2;
    }
    if (cells <= 0) {
        return;
    }
    float rgb[3];
    UI_Hex(rgb, 0x3E6699);
    r_color_t color = {rgb[0], rgb[1], rgb[2]};
    R_DrawQuad(m + w * from, y, m + w * (from + cells), y + p, 0, 0, 1, 1, R_WhiteImage(), &color, 1.0f, 0);
}

static void PaintText(const char16_t *text, int32_t y, int32_t width) {
    r_font_t *font = Font();
    if (!font) {
        return;
    }
    static const r_color_t white = {1.0f, 1.0f, 1.0f};
    int32_t baseline = y + Pitch() / 2 - FontHeight() / 2 + font->ascent;
    int32_t x = Margin();
    // Stops at the terminator or the right edge. Reading text[i + 1] stays in bounds because at
    // the last character it is the terminator.
    for (int32_t i = 0; text[i] && x < width; i++) {
        r_glyph_t *glyph = R_GetGlyph(font, 0, text[i]);
        // A character without a glyph still advances by one cell, so the text after it does not
        // slide over it.
        x += glyph ? R_DrawGlyph(x, baseline, &white, 1.0f, glyph, text[i + 1], CONSOLE_TEXT_FLAGS)
                   : UI_ConsoleCellWidth();
    }
}

static void Paint(widget_t *view) {
    int32_t h = WG_GetInnerHeight(view), width = WG_GetInnerWidth(view);
    int32_t p = Pitch();
    int at_end = console->count == console->view_line + 1;
    // When the view is scrolled back, the bottom row is kept for the row of carets. Text then
    // starts one row higher, with the line before the view line.
    int32_t index = at_end ? console->view_line : console->view_line - 1;
    int32_t y = at_end ? h - p : h - 2 * p;
    int32_t l1, c1, l2, c2;
    Normalised(&l1, &c1, &l2, &c2);
    // Works upwards from the bottom and includes a row that is only partly visible at the top
    // edge.
    for (; y > -p && index >= 0; index--, y -= p) {
        if (index >= console->count) {
            continue;
        }
        // The selection is drawn first so that the text lands on top of it.
        PaintSelection(index, y, l1, c1, l2, c2);
        PaintText(console->lines[index], y, width);
    }
    if (!at_end) {
        PaintText(u"^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ^ ", h + 4 - Margin() - p, width);
    }
}

// ---- the view --------------------------------------------------------------------------------

static void ScrollTo(int32_t line, int32_t lowest) {
    int32_t last = console->count - 1;
    console->view_line = line > last ? last : line < lowest ? lowest : line;
    // An empty store makes the last line -1, which is brought back to 0 here.
    if (console->view_line < 0) {
        console->view_line = 0;
    }
}

static void Wheel(int32_t delta) {
    int32_t step = Win_IsKeyDown(KEY_CTRL) ? 10 : 3;
    // Zero or negative deltas move towards the newest line, positive ones towards the oldest. With
    // 100 lines and the view at 98, a step of 3 stops at 99.
    if (delta <= 0) {
        int32_t line = console->view_line + step;
        console->view_line = line >= console->count - 1 ? console->count - 1 : line;
    } else {
        int32_t line = console->view_line - step;
        console->view_line = line > 1 ? line : 1;
    }
    // An empty or one-line store has nothing to scroll.
    console->view_line = Clamp(console->view_line, 0, console->count > 0 ? console->count - 1 : 0);
}

static void AutoScroll(widget_t *view) {
    // Runs on even frames only, and only while the view is the press target, so that a selection
    // drag can scroll beyond the visible text.
    if ((win_frame_count & 1) || !WG_IsPressTarget(view)) {
        return;
    }
    int32_t y = (int32_t)WG_GetPointer(view)->y, h = WG_GetInnerHeight(view), far = UI_Scale(100);
    // The speed depends on how far outside the pointer is: one line per step near an edge, three
    // once it is more than 100 scaled units beyond it.
    if (y < -far) {
        ScrollTo(console->view_line - 3, 1);
    } else if (y <= 0) {
        ScrollTo(console->view_line - 1, 1);
    } else if (y > h + far) {
        ScrollTo(console->view_line + 3, 1);
    } else if (y >= h - 1) {
        ScrollTo(console->view_line + 1, 1);
    }
}

static void Command(int32_t id) {
    switch (id) {
    case CONSOLE_CMD_PRINT_PROFILE:
        FrameLog_RequestDump();
        break;
    case CONSOLE_CMD_PRINT_LINE_FEED:
        UI_ConsolePrintW(u"]\n");
        break;
    case CONSOLE_CMD_SHOW_MESSAGES:
        win_window.message_log = !win_window.message_log;
        break;
    case CONSOLE_CMD_SHOW_REFRESH:
        ui_console_show_refresh = !ui_console_show_refresh;
        break;
    case CONSOLE_CMD_COPY_ALL:
        // Copying works on the current selection, so the whole store is selected for the call and
        // the selection is cleared afterwards.
        SelectAll();
        UI_ConsoleCopySelection();
        ClearSelection();
        break;
    }
}

// The store goes with its view, even when the shell forgot the console first.
static void FreeStore(console_t *c) {
    for (int32_t i = 0; i < c->count; i++) {
        Mem_Free(c->lines[i]);
    }
    if (c->lines) {
        Mem_Free(c->lines);
    }
    // With the pointer and counts reset, a second call on the same console frees nothing.
    c->lines = nullptr;
    c->count = c->capacity = 0;
    if (console == c) {
        console = nullptr;
    }
}

int32_t UI_ConsoleViewProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Handled before the console test below, which would otherwise pass the message on without
    // freeing the lines once UI_ForgetConsole has cleared the pointer.
    if (message == MSG_DESTROY && widget->private_data) {
        FreeStore((console_t *)widget->private_data);
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // Also covers messages that arrive while UI_CreateConsole is still running, when the handler
    // is installed but the console pointer is not yet set.
    if (!console || widget != console->view) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    int32_t line, column;
    switch (message) {
    case MSG_POINTER_DOWN:
        I_CloseMenus();
        if (console->count > 0) {
            UI_ConsolePointToText(a, b, &line, &column);
            // Both ends start at the pressed spot. Dragging moves only the second end, so the
            // first stays as the anchor whichever way the pointer goes.
            console->sel_line_a = console->sel_line_b = line;
            console->sel_col_a = console->sel_col_b = column;
        }
        break;
    case MSG_POINTER_DRAG:
        if (console->count > 0) {
            UI_ConsolePointToText(a, b, &line, &column);
            console->sel_line_b = line;
            console->sel_col_b = column;
        }
        break;
    case MSG_POINTER_UP:
        UI_ConsoleCopySelection();
        ClearSelection();
        break;
    case MSG_TOUCH1_BEGIN:
        I_CloseMenus();
        // The start line and height are kept for the whole touch. Each move is computed from the
        // total travel, so rounding to whole lines does not add up.
        console->drag_line = console->view_line;
        console->drag_y = p ? ((const wg_touch_t *)p)->y[0] : b;
        break;
    case MSG_TOUCH1_MOVE: {
        int32_t y = p ? ((const wg_touch_t *)p)->y[0] : b;
        // With a pitch of 20, a finger that went from y = 300 up to 240 moves the view 3 lines
        // towards the newest.
        ScrollTo(console->drag_line + (console->drag_y - y) / Pitch(), 1);
        break;
    }
    case MSG_WHEEL:
        Wheel(a);
        break;
    case MSG_RCLICK:
        UI_OpenConsoleMenu();
        break;
    case MSG_DBLCLICK:
        Com_RunAction(ACTION_PANEL_CONSOLE);
        break;
    case MSG_THINK:
        AutoScroll(widget);
        break;
    case MSG_PAINT:
        Paint(widget);
        break;
    default:
        // Menu choices arrive as messages whose number is the command id, so the console's
        // commands must stay within this range to be run here.
        if (message >= CONSOLE_CMD_PRINT_PROFILE && message <= CONSOLE_CMD_COPY_ALL) {
            Command(message);
            return 1;
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- the context menu ----------------------------------------------------------------------------

// A command entry for check -1, else a check entry marked when check is 1.
static void AddEntry(i_menu_t *menu, const char16_t *text, int32_t id, int32_t check, const char16_t *right) {
    // Only ids from MSG_ACTION_FIRST up are checked for availability. Lower ids are entered as
    // enabled.
    int disabled = id >= MSG_ACTION_FIRST && !Com_IsActionAvailable(id);
    const char16_t *shortcut = right ? right : IN_GetActionShortcutText(id);
    int32_t flags = (disabled ? ENTRY_DISABLED : 0) | (check >= 0 ? ENTRY_CHECKBOX : 0);
    I_MenuAdd(menu, text, shortcut, 0, nullptr, id, 0, check > 0 ? 1 : 0, flags);
}

i_menu_t *UI_OpenConsoleMenu(void) {
    if (!console) {
        return nullptr;
    }
    // The open menus form a ring around i_open_menus. If one already belongs to this view, the
    // request closes the menus instead, so a repeated right click works as a toggle.
    for (i_menu_t *m = i_open_menus.next; m && m != &i_open_menus; m = m->next) {
        if (m->owner == console->view) {
            I_CloseMenus();
            return nullptr;
        }
    }
    i_menu_t *menu = I_OpenMenu(console->view, console->view, MENU_PLACE_POINTER, MENU_ROUND_BL | MENU_ROUND_BR);
    if (!menu) {
        return nullptr;
    }
    AddEntry(menu, u"Print frame profile", CONSOLE_CMD_PRINT_PROFILE, -1, nullptr);
    AddEntry(menu, u"Print line feed", CONSOLE_CMD_PRINT_LINE_FEED, -1, nullptr);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    AddEntry(menu, u"Show messages", CONSOLE_CMD_SHOW_MESSAGES, win_window.message_log ? 1 : 0, nullptr);
    AddEntry(menu, u"Show refresh", CONSOLE_CMD_SHOW_REFRESH, ui_console_show_refresh ? 1 : 0, nullptr);
    AddEntry(menu, u"Show cockpit", ACTION_PANEL_COCKPIT, ui.cockpit_shown ? 1 : 0, nullptr);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    // The shortcut text is given by hand because FieldKey handles this key combination itself.
    AddEntry(menu, u"Copy console", CONSOLE_CMD_COPY_ALL, -1, u"Ctrl+A");
    AddEntry(menu, u"Hide Console", ACTION_PANEL_CONSOLE, -1, nullptr);
    I_MenuLayout(menu);
    return menu;
}

// ---- the input field ---------------------------------------------------------------------------------

static void ShowInField(const char16_t *text, int to_end) {
    i_field_t *field = console->field;
    WG_ClearFocus(field->widget, 0);
    I_FieldSetText(field, text);
    WG_SetFocus(field->widget, 0);
    if (to_end) {
        // The length is taken from the field after the text was set, so that the caret matches
        // what the field really holds.
        int32_t end = Str_WideLength(field->text);
        I_FieldSetCaret(field, end);
        I_FieldSetAnchor(field, end);
    }
}

static void AddHistory(const char16_t *text) {
    int32_t length = Str_WideLength(text);
    // The entry and its text share one block, with the text directly behind the header.
    int64_t size = (int64_t)sizeof(console_hist_t) + ((int64_t)length + 1) * (int64_t)sizeof(char16_t);
    console_hist_t *entry = (console_hist_t *)WG_AllocData(console->field->widget, (int32_t)size);
    entry->text = (char16_t *)(entry + 1);
    memcpy(entry->text, text, ((size_t)length + 1) * sizeof(char16_t));
    // The history is a ring with console->history as its head. New entries go in just before the
    // head, so the head's prev is the newest entry and its next is the oldest.
    entry->prev = console->history.prev;
    entry->next = &console->history;
    console->history.prev->next = entry;
    console->history.prev = entry;
}

static void Enter(void) {
    const char16_t *text = console->field->text ? console->field->text : u"";
    // The typed line is echoed before it is executed, so that the command's output appears beneath
    // it.
    UI_ConsolePrintW(Com_FormatW(u"]%s\n", text));
    int32_t length = Str_WideLength(text);
    // Three bytes per UTF-16 unit plus the terminator hold any UTF-8 result, since a surrogate
    // pair needs four bytes for its two units.
    char *line = (char *)Temp_Alloc(__FILE__, __LINE__, (int64_t)length * 3 + 1);
    Str_WideToNarrow(line, text, length * 3 + 1);
    for (int32_t i = 0; i < length; i++) {
        // Characters the 8-bit line cannot hold are not guessed at.
        line[i] = text[i] > 255 ? '?' : line[i];
    }
    if (length > 0) {
        AddHistory(text);
    }
    // Browsing returns to the head, so the next Up key brings back the line just entered.
    console->browse = &console->history;
    ShowInField(u"", 0);
    // Runs from the private copy after the field has been emptied. Only that copy is touched
    // afterwards, so the command is free to change or close the console.
    Cmd_Execute(line);
    locked_Free(__FILE__, __LINE__, line);
}

static void Complete(void) {
    i_field_t *field = console->field;
    char line[COMPLETE_LINE_SIZE];
    const char16_t *text = field->text ? field->text : u"";
    int32_t n = 0;
    for (; text[n] && n < COMPLETE_LINE_SIZE - 1; n++) {
        // One unit becomes exactly one byte, which keeps caret and anchor positions valid in both
        // forms of the line.
        line[n] = text[n] > 255 ? '?' : (char)text[n];
    }
    line[n] = 0;
    int32_t caret = Clamp(field->caret, 0, n), anchor = Clamp(field->anchor, 0, n);
    Complete_Line(line, &caret, &anchor);
    char16_t wide[COMPLETE_LINE_SIZE];
    int32_t i = 0;
    for (; line[i] && i < COMPLETE_LINE_SIZE - 1; i++) {
        // The cast through uint8_t prevents sign extension where char is signed: byte 0xE9 becomes
        // 0x00E9 rather than 0xFFE9.
        wide[i] = (char16_t)(uint8_t)line[i];
    }
    wide[i] = 0;
    ShowInField(wide, 0);
    // Set after ShowInField, which replaces the text and moves the focus, so the positions chosen
    // by the completion are the ones that remain.
    I_FieldSetCaret(field, Clamp(caret, 0, i));
    I_FieldSetAnchor(field, Clamp(anchor, 0, i));
}

static void HistoryBack(void) {
    // At the oldest entry, or with no history at all, the previous link leads to the head and the
    // key changes nothing.
    if (console->browse->prev == &console->history) {
        return;
    }
    console->browse = console->browse->prev;
    ShowInField(console->browse->text, 1);
}

static void HistoryForward(void) {
    if (console->browse == &console->history) {
        ShowInField(u"", 0);
        return;
    }
    // Going forward from the newest entry reaches the head, which stands for an empty field.
    console->browse = console->browse->next;
    ShowInField(console->browse == &console->history ? u"" : console->browse->text, 1);
}

// 1 when the key was consumed.
static int FieldKey(int32_t key, int32_t how) {
    int32_t modifiers = Win_GetModifiers();
    int ctrl = (modifiers & 2) != 0;
    shortcut_t *s = IN_FindShortcut(modifiers, key);
    // The console panel's own shortcuts are tried first, so the key that closes the console is not
    // typed into it.
    if (s && s->action >= ACTION_PANEL_CONSOLE && s->action <= ACTION_PANEL_CONSOLE_LARGE &&
        IN_ShortcutRunsOn(s, how)) {
        Com_RunAction(s->action);
        return 1;
    }
    // The selection stays painted while the key is held, and the release of A clears it.
    if (key == KEY_A && ctrl && how == KEY_PRESS) {
        SelectAll();
        UI_ConsoleCopySelection();
        return 1;
    }
    if (key == KEY_A && how == KEY_RELEASE) {
        ClearSelection();
        return 0;
    }
    // Consumed on press and release alike, so Escape does not reach the field's own handler.
    if (key == KEY_ESCAPE) {
        return 1;
    }
    if (how == KEY_RELEASE) {
        return 0;
    }
    switch (key) {
    case KEY_UP:
        HistoryBack();
        return 1;
    case KEY_DOWN:
        HistoryForward();
        return 1;
    case KEY_ENTER:
        Enter();
        return 1;
    case KEY_HOME:
        // Without Ctrl, Home and End are left to the field for moving its caret.
        if (ctrl) {
            ScrollTo(1, 0);
            return 1;
        }
        return 0;
    case KEY_END:
        if (ctrl) {
            ScrollTo(console->count - 1, 0);
            return 1;
        }
        return 0;
    case KEY_PAGEUP:
        ScrollTo(console->view_line - (Win_IsKeyDown(KEY_CTRL) ? 10 : 1), 1);
        return 1;
    case KEY_PAGEDOWN:
        ScrollTo(console->view_line + (Win_IsKeyDown(KEY_CTRL) ? 10 : 1), 1);
        return 1;
    case KEY_TAB:
        Complete();
        return 1;
    }
    return 0;
}

static void FieldThink(void) {
    i_field_t *field = console->field;
    if (ui.console_size != 0.0f) {
        // While the console is open, focus is claimed again on each think, except during a press
        // in the view.
        if (!WG_IsPressTarget(console->view)) {
            WG_SetFocusScope(console->panel);
            WG_SetFocus(field->widget, 0);
            console_holds_keys = 1;
        }
        return;
    }
    // While closed, the view is kept at the newest line, so the console reopens at the end of the
    // output.
    console->view_line = console->count > 0 ? console->count - 1 : 0;
    // However the console closed, the keys go back where they went before.
    // The hide arrow's press has already taken the focus from the field, so
    // the field no longer holds it: the scope, which still names the panel,
    // is what would keep every key.
    if (console_holds_keys || WG_GetFocus() == field->widget || (field->text && field->text[0])) {
        WG_ClearFocus(field->widget, 0);
        I_FieldSetText(field, u"");
        WG_SetFocusScope(nullptr);
        // Clearing the mark stops later thinks from resetting the focus scope again while the
        // console stays closed.
        console_holds_keys = 0;
    }
}

int32_t UI_ConsoleFieldProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (console && console->field && widget == console->field->widget) {
        switch (message) {
        case MSG_KEY:
            if (FieldKey(a, b)) {
                // A consumed key stops here. All other messages also go through I_FieldProc, which
                // this handler stands in front of.
                return 1;
            }
            break;
        case MSG_RCLICK:
            UI_OpenConsoleMenu();
            break;
        case MSG_THINK:
            FieldThink();
            break;
        }
    }
    return I_FieldProc(widget, message, a, b, p);
}

// ---- creation ---------------------------------------------------------------------------------------

widget_t *UI_CreateConsole(widget_t *window) {
    float rgb[3];
    widget_t *panel = WG_Create(window, WG_HERE);
    UI_Hex(rgb, 0x232323);
    WG_SetBackground(panel, rgb);
    panel->flags |= WG_FLAG_BACKGROUND | WG_FLAG_CLIP_CHILDREN;

    int32_t m = Margin(), fh = FontHeight();
    widget_t *view = WG_Create(panel, WG_HERE);
    WG_SetLeft(view, WG_EDGE_LEFT, 0);
    WG_SetRight(view, WG_EDGE_RIGHT, 0);
    WG_SetTop(view, WG_EDGE_TOP, 0);
    // Leaves room beneath the view for one text line. The prompt and the field use the same offset
    // for their tops, so the three must change together.
    WG_SetBottom(view, WG_EDGE_BOTTOM, m + fh + 2);
    view->saved_handler = view->handler;
    view->handler = UI_ConsoleViewProc;
    view->touch_points = 2;
    view->cursor_id = 4;
    view->flags |= WG_FLAG_CLIP_CHILDREN;
    console = (console_t *)I_AttachData(view, (int32_t)sizeof(console_t));
    memset(console, 0, sizeof(console_t));
    console->panel = panel;
    console->view = view;
    // A head linked to itself is an empty history. The links must be set before the first key,
    // because the history functions follow them without a null test.
    console->history.next = console->history.prev = &console->history;
    console->history.text = nullptr;
    console->browse = &console->history;

    i_text_t *prompt = I_CreateTextEx(panel, u"]", CONSOLE_TEXT_FLAGS);
    int32_t prompt_width = R_TextWidth(u"]", CONSOLE_TEXT_FLAGS, 1);
    WG_SetTop(prompt->widget, WG_EDGE_BOTTOM, m + fh + 2);
    WG_SetLeft(prompt->widget, WG_EDGE_LEFT, m);
    WG_SetRight(prompt->widget, WG_EDGE_LEFT, m + prompt_width);
    WG_SetBottom(prompt->widget, WG_EDGE_BOTTOM, m);
    UI_Hex(prompt->color, 0xFFFFFF);

    i_field_t *field =
        I_CreateField(panel, view, FIELD_MONOSPACE | FIELD_FONT_AUTO | FIELD_SCROLL | FIELD_KEYBOARD_TOUCH);
    field->widget->handler = UI_ConsoleFieldProc;
    WG_SetTop(field->widget, WG_EDGE_BOTTOM, m + fh + 2);
    WG_SetLeft(field->widget, WG_EDGE_LEFT, m + prompt_width);
    // The 38 scaled units left free here are the width of the hide button, which uses the same
    // number for its left edge.
    WG_SetRight(field->widget, WG_EDGE_RIGHT, UI_Scale(38));
    WG_SetBottom(field->widget, WG_EDGE_BOTTOM, m);
    I_FieldSetStyle(field, 2);
    WG_SetFrameWidth(field->widget, 0);
    WG_SetRadius(field->widget, 0);
    i_icon_t *steps[2] = {field->plus, field->minus};
    for (i_icon_t *step : steps) {
        if (step) {
            WG_SetRadius(step->widget, 0);
        }
    }
    WG_SetBackground(field->widget, nullptr);
    field->widget->flags &= ~WG_FLAG_BACKGROUND;
    console->field = field;

    i_icon_t *hide =
        I_CreateIcon(panel, R_GetMedia("cvl_arrow_up.png"), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_DIM, 0);
    // Pressing the arrow gives the view the same action that a double click or the menu's hide
    // entry runs.
    hide->widget->command_target = view;
    hide->widget->command_id = ACTION_PANEL_CONSOLE;
    WG_SetTop(hide->widget, WG_EDGE_BOTTOM, UI_Scale(27));
    WG_SetLeft(hide->widget, WG_EDGE_RIGHT, UI_Scale(38));
    WG_SetRight(hide->widget, WG_EDGE_RIGHT, 0);
    WG_SetBottom(hide->widget, WG_EDGE_BOTTOM, 0);
    return panel;
}

// ---- sizes and the core ---------------------------------------------------------------------------------

void UI_SetConsoleSize(float fraction) { ui.console_size = fraction < 0.0f ? 0.0f : fraction > 1.0f ? 1.0f : fraction; }

static void PrintToConsole(const char *text) { UI_ConsolePrint(text); }

void UI_InstallConsole(void) {
    com_shell.UI_ConsolePrint = PrintToConsole;
    com_shell.UI_SetConsoleSize = UI_SetConsoleSize;
    // The address is handed over rather than the value, so toggling the flag needs no further
    // call.
    com_shell.show_refresh = &ui_console_show_refresh;
}

// Drops the references without freeing the lines. The view's destroy message frees them through
// its own data, and until a new console is created printing does nothing.
void UI_ForgetConsole(void) {
    console = nullptr;
    console_holds_keys = 0;
    ui_console_show_refresh = 0;
}
