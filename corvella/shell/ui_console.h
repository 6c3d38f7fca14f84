// The console: the panel that slides down from below the title bar, shows
// every line the program prints and runs typed command lines. The menu bar
// and the core reach it through this header only.
#pragma once

#include <stdint.h>

struct widget_t;
struct i_field_t;
struct i_menu_t;

// The console menu's own commands.
enum {
    CONSOLE_CMD_PRINT_PROFILE = 1001,
    CONSOLE_CMD_PRINT_LINE_FEED = 1002,
    CONSOLE_CMD_SHOW_MESSAGES = 1003,
    CONSOLE_CMD_SHOW_REFRESH = 1004,
    CONSOLE_CMD_COPY_ALL = 1006,
};

// The line store keeps at most this many lines; the oldest go first.
#define UI_CONSOLE_MAX_LINES 10000

// One entry of the input history, its text right behind the record in the
// same block of the input field's heap.
struct console_hist_t {
    console_hist_t *next;
    console_hist_t *prev;
    char16_t *text;
};

struct console_t {
    widget_t *panel;
    widget_t *view;
    i_field_t *field;
    // The selection: all four 0 is none.
    int32_t sel_line_a;
    int32_t sel_line_b;
    int32_t sel_col_a;
    int32_t sel_col_b;
    int32_t view_line;  // the line drawn at the bottom
    int32_t count;
    int32_t capacity;
    int32_t drag_y;
    int32_t drag_line;
    char16_t **lines;  // oldest first, each zero-terminated, without its line feed
    console_hist_t history;  // sentinel of the circular list, oldest first
    console_hist_t *browse;  // the entry the field shows, the sentinel when not browsing
};

// Builds the console under the main window; the panel widget.
widget_t *UI_CreateConsole(widget_t *window);
// Appends printed text; the new view line. The 8-bit form widens each byte.
int32_t UI_ConsolePrint(const char *text);
int32_t UI_ConsolePrintW(const char16_t *text);
void UI_ConsoleCopySelection(void);
i_menu_t *UI_OpenConsoleMenu(void);
int32_t UI_ConsoleViewProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ConsoleFieldProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The advance of one character cell of the console font.
int32_t UI_ConsoleCellWidth(void);
// The console's state, or null before it exists.
console_t *UI_GetConsole(void);
// The line and column under a point of the text view.
void UI_ConsolePointToText(int32_t x, int32_t y, int32_t *line, int32_t *column);

// The wanted height as a fraction of the window below the title bar.
void UI_SetConsoleSize(float fraction);
// Offers the console to the application core (printing, console sizes).
void UI_InstallConsole(void);
// Forgets the console (the tree is going).
void UI_ForgetConsole(void);

// What the console's menu toggles that lives nowhere else: the refresh
// read-out.
extern int32_t ui_console_show_refresh;
