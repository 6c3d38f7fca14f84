// The settings pages: pen mapping and pressure, interface scale and side
// margins, wheel, window opacity, canvas appearance, language, the shortcut
// editor, the numpad and the history limit. Their records are here so that
// tests can drive a page the way its controls do.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

// ---- pen ------------------------------------------------------------------------------------

struct pen_mapping_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *auto_row;
};

struct pen_pressure_page_t {
    page_t *page;
    i_row_t *input_row;
    i_row_t *output_row;
    float *minimum, *maximum, *firmness;
};

// The pressure curve's output for an input pressure, 0..1, from the three
// settings as the brushes use them.
float UI_PenPressureOutput(float input);

// ---- interface, wheel, window opacity ---------------------------------------------------------

// A restart note row's id: clicks on it are ignored.
#define SETTINGS_NOTE_ID (-99999)

struct user_interface_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *scale_rows[5];
    i_row_t *note_row;
    int32_t short_height;
    int32_t full_height;
};

struct wheel_dial_page_t {
    page_t *page;
    i_list_t *list;
};

struct window_opacity_page_t {
    page_t *page;
    float opacity;
    int32_t changed;
};

// ---- canvas appearance and language -------------------------------------------------------------

struct canvas_appearance_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *reset_row;
};

struct language_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *notice_row;
    int32_t height_without_notice;
    int32_t height_with_notice;
};

// The restart note in a language: its text from the translation table, or
// the text of this run when the table has none.
const char16_t *UI_RestartNoteIn(int32_t language);
// The font bits of a language's texts.
uint32_t UI_LanguageFontFlags(int32_t language);

// The settings pages' commands; a stepper's typed command carries the text in p.
enum { MAPPING_CMD_OK = 1001, MAPPING_CMD_CHOOSE = 1002 };

enum { PRESSURE_CMD_OK = 1001 };

enum {
    INTERFACE_CMD_OK = 1001,
    INTERFACE_CMD_SCALE = 1002,
    INTERFACE_CMD_MARGIN_LESS = 1003,
    INTERFACE_CMD_MARGIN_TYPED = 1004,
    INTERFACE_CMD_MARGIN_MORE = 1005,
};

enum {
    WHEEL_CMD_FUNCTION = 1001,
    WHEEL_CMD_SENSITIVITY_LESS = 1002,
    WHEEL_CMD_SENSITIVITY_MORE = 1003,
    WHEEL_CMD_SENSITIVITY_TYPED = 1004,
    WHEEL_CMD_OK = 1005,
};

enum { OPACITY_CMD_OK = 1001 };

enum { APPEARANCE_CMD_OK = 1001, APPEARANCE_CMD_RESET = 1002 };

// The language page's commands.
enum {
    LANGUAGE_CMD_OK = 1001,
    LANGUAGE_CMD_CHOOSE = 1002,  // a: the language
};

// ---- shortcut editor ----------------------------------------------------------------------------

struct shortcuts_page_t {
    page_t *page;
    i_list_t *list;
    widget_t *menu_icon;
};

struct shortcut_page_t {
    page_t *page;
    i_list_t *list;
};

// The key list's commands.
enum {
    SHORTCUTS_CMD_REFRESH = 1001,   // a modifier box changed
    SHORTCUTS_CMD_KEY = 1002,       // a: the key whose binding opens
    SHORTCUTS_CMD_MENU = 1003,
    SHORTCUTS_CMD_OK = 1004,
    SHORTCUTS_CMD_SHOW_FILE = 1005,
    SHORTCUTS_CMD_RESET_ALL = 1006,
};

// One binding's commands.
enum {
    SHORTCUT_CMD_OK = 1001,
    SHORTCUT_CMD_REPEAT = 1002,  // a: up, down or down and repeat
    SHORTCUT_CMD_RESET = 1003,   // back to the default binding, or none
    SHORTCUT_CMD_ACTION = 1004,  // a: the action, p: its row
    SHORTCUT_CMD_BRUSH = 1005,   // a: the brush's index, p: its row
    SHORTCUT_CMD_BACK = 1006,
};

// 1 when the key can be bound on the editor's key list.
int32_t UI_IsBindableKey(int32_t key);
// The value text of a key's row for the modifiers: what the binding runs, or
// empty when nothing is bound.
void UI_ShortcutValueText(int32_t modifiers, int32_t key, char16_t *out, int32_t size);
// 1 when the bindings equal the default table, in order.
int32_t UI_ShortcutsAreDefault(void);

// ---- numpad and history limit -------------------------------------------------------------------

enum {
    LIMIT_CMD_PLUS = 1001,
    LIMIT_CMD_TYPED = 1002,  // p: the typed text
    LIMIT_CMD_MINUS = 1003,
    LIMIT_CMD_APPLY = 1004,
    LIMIT_CMD_CANCEL = 1005,
    LIMIT_CMD_CLOSE = 1006,
};

struct numpad_page_t {
    widget_t *widget;
    i_icon_t *hex_icon;
    page_t *page;
    float hex_reveal;
};

struct numpad_key_t {
    widget_t *widget;
    numpad_page_t *owner;
    r_image_t *picture;
    char16_t character;
    int32_t key;
};

// The process-wide pin of the numpad's hex rows.
extern int32_t ui_numpad_hex_pinned;

struct history_limit_t {
    widget_t *widget;
    page_t *page;
    int32_t limit;
    int32_t height_closed;
    int32_t height_open;
};

// The limit a typed text gives: a decimal whole number within 2..1000.
int32_t UI_HistoryLimitOfText(const char16_t *text);
// What Apply stores for an edited limit: never below 2 nor above 1000.
int32_t UI_HistoryLimitToApply(int32_t limit);

// ---- builders and handlers -----------------------------------------------------------------------

void UI_BuildPenMappingPage(page_t *page, uint32_t direction);
void UI_BuildPenPressurePage(page_t *page, uint32_t direction);
void UI_BuildUserInterfacePage(page_t *page, uint32_t direction);
void UI_BuildWheelDialPage(page_t *page, uint32_t direction);
void UI_BuildWindowOpacityPage(page_t *page, uint32_t direction);
void UI_BuildCanvasAppearancePage(page_t *page, uint32_t direction);
void UI_BuildLanguagePage(page_t *page, uint32_t direction);
void UI_BuildShortcutsPage(page_t *page, uint32_t direction);
void UI_BuildShortcutPage(page_t *page, uint32_t direction);
void UI_BuildNumpadPage(page_t *page, uint32_t direction);
void UI_BuildHistoryLimitPage(page_t *page, uint32_t direction);
int32_t UI_PenMappingPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_PenPressurePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_UserInterfacePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WheelDialPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WindowOpacityPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_CanvasAppearancePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LanguagePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ShortcutsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ShortcutPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_NumpadPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_NumpadKeyProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_HistoryLimitPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
