// The list family of item kinds: lists of rows declared by tag lists, the
// drop-down menus made of them, checkboxes and combos, arrays of cells,
// progress bars and sliders. Included by i_public.h.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "corvella/widgets/i_scroll.h"

struct widget_t;
struct r_image_t;
struct i_field_t;
struct i_icon_t;
struct i_text_t;
struct i_row_t;
struct i_list_t;
struct i_array_t;

// ---- checkbox --------------------------------------------------------------------
enum { CHECKBOX_OFF_DISABLED = 0x1 };
// A value a control shows and changes through its owner's two functions
// instead of a pointer into the owner's record, so that only the owner writes
// its record; `key` tells the owner which value. A control whose accessor has
// no `get` uses its pointer binding.
struct i_accessor_t {
    int32_t (*get)(int32_t key);
    void (*set)(int32_t key, int32_t value);
    int32_t key;
};

#define I_CHECKBOX_LABEL 256
struct i_checkbox_t {
    widget_t *widget;
    widget_t *notify;
    int32_t own_changed;
    int32_t *changed;
    int32_t own_word;
    void *record;    // the bound word's record, at first the own word
    void **binding;  // read each time, so the record may move
    int32_t command;
    int32_t box_width;  // 0: the whole content width
    int32_t flags;      // CHECKBOX_*
    int32_t offset;     // of the bound word in the record, bytes
    uint32_t mask;
    i_accessor_t access;  // in place of the bound word when set
    char16_t label[I_CHECKBOX_LABEL];
};
i_checkbox_t *I_CreateCheckbox(widget_t *parent, int32_t box_width, int32_t flags);
int I_CheckboxIsChecked(const i_checkbox_t *checkbox);
int32_t I_CheckboxProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- combo --------------------------------------------------------------------------
#define I_COMBO_ENTRIES 64
#define I_COMBO_TEXT 64
struct i_combo_entry_t {
    int32_t id;
    char16_t text[I_COMBO_TEXT];        // on the face
    char16_t menu_text[I_COMBO_TEXT];   // in the menu
    char16_t right_text[I_COMBO_TEXT];  // at the right of the menu entry
};
struct i_combo_t {
    widget_t *widget;
    widget_t *notify;  // the combo itself until the owner sets one
    int32_t own_value;
    int32_t *value;
    int32_t placement;  // of the menu, MENU_PLACE_*
    int32_t command;
    int32_t own_changed;
    int32_t *changed;
    i_accessor_t access;  // in place of `value` when set
    int32_t count;
    i_combo_entry_t entries[I_COMBO_ENTRIES];
};
// With both pointers the combo takes the next metric-22 strip of a layout
// cursor.
i_combo_t *I_CreateCombo(widget_t *parent, int32_t *top_out, int32_t *cursor);
void I_ComboAdd(i_combo_t *combo, int32_t id, const char16_t *text, const char16_t *menu_text,
                const char16_t *right_text);
int32_t I_ComboGetWidth(const i_combo_t *combo);
// The width the face needs to show the chosen entry's text whole beside
// the button.
int32_t I_ComboFaceWidth(const i_combo_t *combo);
int32_t I_ComboProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- list ------------------------------------------------------------------------------
enum : int32_t {
    LIST_HL_PRESS = 0x1,
    LIST_HL_TARGET = 0x2,
    LIST_HL_PRESSED = 0x4,
    LIST_FIXED_LAST = 0x8,
    LIST_SEPARATOR_LINES = 0x10,
    LIST_ZEBRA = 0x20,
    LIST_ZEBRA_PHASE = 0x40,
    LIST_SCROLL = 0x80,
    LIST_NO_SCROLLBAR = 0x100,
    LIST_CHECK_RIGHT = 0x200,
    LIST_CHECK_OFF_DISABLED = 0x400,
    LIST_CMD_ON_PRESS = 0x800,
};
#define LIST_SEPARATOR_ID (-99999)
#define I_LIST_BUCKETS 64
#define I_ROW_TEXT 1024
#define I_ROW_KEY 261

enum {
    ROW_TAGS_END = 0,
    ROW_ID = 1,
    ROW_KEEP = 2,
    ROW_ICON = 3,
    ROW_ICON_RIGHT = 4,
    ROW_TEXT = 5,
    ROW_VALUE_TEXT = 6,
    ROW_TEXT_FLAGS = 7,
    ROW_SKIP = 8,
    ROW_TEXT_COLOR = 9,
    ROW_VALUE_COLOR = 10,
    ROW_MARGIN_LEFT = 11,
    ROW_MARGIN_RIGHT = 12,
    ROW_CHECK_INT = 13,
    ROW_CHECK_RECORD = 14,
    ROW_CHECK_MASK = 15,
    ROW_CHECK_OFFSET = 16,
    ROW_TAG = 17,
    ROW_NO_TOGGLE = 18,
    ROW_COMBO_VAR = 19,
    ROW_COMBO_ENTRY = 20,
    ROW_COMBO_WIDTH = 21,
    ROW_COMBO_INSET = 22,
    ROW_COMBO_CMD = 23,
    ROW_COMBO_PLACEMENT = 24,
    ROW_CLICK_CMD = 25,
    ROW_CURSOR = 26,
    ROW_DRAG_UP_CMD = 27,
    ROW_DRAG_DOWN_CMD = 28,
    ROW_HEIGHT = 29,
    ROW_ENABLED = 30,
    ROW_KEY = 31,
    ROW_VALUE = 32,
    ROW_RCLICK_CMD = 33,
    ROW_HIGHLIGHT = 34,
    ROW_HL_TARGET = 35,
    ROW_HL_PRESS = 36,
    ROW_CHECK_ACCESS = 37,  // const i_accessor_t *, copied: the checked state through its owner
};

// A row's chain links; the list record heads both of its chains, so the
// links point at links and the row is found around them.
struct i_row_links_t {
    i_row_links_t *next;
    i_row_links_t *prev;
};

struct i_list_t {
    i_row_links_t rows;  // display order
    i_row_links_t buckets[I_LIST_BUCKETS];  // by id & 63
    widget_t *widget;
    widget_t *notify;
    int32_t click_command;  // the first click command of new rows
    int32_t drag_up_command;  // both 0: rows cannot be dragged
    int32_t drag_down_command;
    int32_t margin_left;
    int32_t margin_right;
    int32_t row_height;
    int32_t flags;  // LIST_*
    int32_t count;
    int32_t bar_start_y;  // the scroll-bar drag's start
    int32_t bar_start_scroll;
    int32_t *scroll_mirror;  // receives the scroll position after each think
    int32_t scroll;          // pixels, 0 at the top
    int32_t height_command;  // sent when the content height changes
    int32_t last_height;
};

struct i_row_t {
    i_row_links_t links;   // display order
    i_row_links_t bucket;  // same id & 63
    i_list_t *list;
    i_icon_t *icon;
    i_icon_t *icon_right;
    i_text_t *label;
    i_text_t *value_text;
    widget_t *widget;
    int32_t *check_int;
    i_accessor_t check_access;  // in place of check_int when set
    void **check_record;  // read each time, so the record may move
    uint32_t check_mask;
    int32_t check_offset;
    int32_t tag;
    int32_t no_toggle;
    i_combo_t *combo;
    int32_t combo_width;
    int32_t combo_inset;
    uint32_t label_flags;
    uint32_t value_flags;
    float label_rgb[3];
    float value_rgb[3];
    const float *label_color;  // null: the list's colours
    const float *value_color;
    uint8_t label_digest[16];
    uint8_t value_digest[16];
    int32_t margin_left;
    int32_t margin_right;
    int32_t click_command[2];
    int32_t rclick_command;
    int32_t drag_up_command;
    int32_t drag_down_command;
    float target_offset;   // the row's top within the content
    float current_offset;
    int32_t grab_offset;
    int32_t dragging;
    int32_t id;
    int32_t index;
    int32_t value;
    int32_t height;
    int32_t enabled;
    int32_t keep;
    int32_t attention;
    int32_t submenu_open;
    int32_t key_mark;  // a menu walked by keys: 1 the entry the keys are on, -1 the others, 0 the pointer decides
    int32_t hl_press;
    int32_t hl_target;
    int32_t hl_pressed;
    int32_t selected;
    int32_t grey_selected;
    int32_t separator;
    i_array_t *array;
    int32_t moving;
    char key_text[I_ROW_KEY];
    const char *key;
};

i_list_t *I_CreateList(widget_t *parent, int32_t flags);
i_row_t *I_ListNewRow(i_list_t *list, int32_t margin_left, int32_t margin_right, int32_t id, int32_t position);
i_row_t *I_ListFindRow(i_list_t *list, int32_t id);
// Key, value pairs (ROW_COMBO_ENTRY takes three values) ended by 0.
i_row_t *I_ListAddRow(i_list_t *list, ...);
i_row_t *I_ListAddRowV(i_list_t *list, int32_t ignored, va_list tags);
i_row_t *I_ListAddSeparator(i_list_t *list);
void I_RowSetIcon(i_row_t *row, r_image_t *image, int32_t flags);
void I_RowSetRightIcon(i_row_t *row, r_image_t *image);
void I_RowSetText(i_row_t *row, const char16_t *text);
void I_RowSetValueText(i_row_t *row, const char16_t *text);
void I_RowSetEnabled(i_row_t *row, int32_t enabled);
void I_RowAddCombo(i_row_t *row);
void I_RowSetComboWidth(i_row_t *row, int32_t width);
void I_RowUpdateCheck(i_row_t *row);
int I_RowIsChecked(const i_row_t *row);
void I_ListClear(i_list_t *list);
int32_t I_ListGetWidth(i_list_t *list);
int32_t I_ListGetHeight(i_list_t *list);
int32_t I_RowProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// Scrolling, dragging and the row looks.
int32_t I_ListProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int I_ListIsScrollable(i_list_t *list);
// Scrolls a list as little as it takes to show the whole row (its top when
// the row is taller than the list); a list without LIST_SCROLL stays.
void I_ListShowRow(i_list_t *list, i_row_t *row, int32_t animate);
int I_ListInScrollBar(i_list_t *list, int32_t x);
int32_t I_ListThumbLength(i_list_t *list);
int32_t I_ListThumbPos(i_list_t *list);
void I_ListSetScroll(i_list_t *list, int32_t animate);
// Binds the list's scroll position to a value that outlives the list, so a
// page reopens where it was left. Its owner binds once every row is in and
// it knows the height the list shows (`visible`): the value is kept within
// 0 .. content - visible, the list shows from there at once, and the value
// follows the list from then on.
void I_ListBindScroll(i_list_t *list, int32_t *saved, int32_t visible);
int I_RowIsDragged(i_row_t *row);

// ---- drop-down menu ---------------------------------------------------------------------
enum : int32_t {
    MENU_ROUND_TL = 0x2,
    MENU_ROUND_TR = 0x4,
    MENU_ROUND_BL = 0x8,
    MENU_ROUND_BR = 0x10,
    MENU_EXCLUSIVE = 0x20,
    MENU_SEPARATOR_LINES = 0x80,
    // Placed below its owner (a menu bar's label), a menu that the room
    // under the owner cannot hold scrolls in that room rather than rise over
    // the owner, while the room holds MENU_BELOW_LEAST_ROWS rows.
    MENU_KEEP_OWNER = 0x100,
};
enum : int32_t {
    ENTRY_DISABLED = 0x1,
    ENTRY_SUBMENU = 0x20,
    ENTRY_CHECKBOX = 0x40,
    ENTRY_NARROW = 0x100,
    ENTRY_TEXT_FLAGS = 0x40000000,
};
// Placement modes: at the pointer (below, above), below the owner, above
// it, right of it (level with its top, with its last row), left of it, and
// beside it away from the drawing hand.
enum {
    MENU_PLACE_POINTER = 0,
    MENU_PLACE_POINTER_ABOVE = 1,
    MENU_PLACE_BELOW = 2,
    MENU_PLACE_ABOVE = 3,
    MENU_PLACE_RIGHT = 4,
    MENU_PLACE_RIGHT_UP = 5,
    MENU_PLACE_LEFT = 6,
    MENU_PLACE_SIDE = 7,
};
// The command an entry's row sends to its menu when chosen (a = the entry's ordinal).
enum { MENU_ENTRY_CHOSEN = 1001 };
// Hovering a submenu entry longer than this opens its submenu.
#define MENU_SUBMENU_DELAY 220

struct i_menu_entry_t {
    i_menu_entry_t *next;
    i_menu_entry_t *prev;
    int32_t ordinal;  // the row id
    int32_t flags;    // ENTRY_*
    int32_t value;
    int32_t command;
    i_row_t *row;
    widget_t *row_widget;
};

struct i_menu_t {
    i_menu_t *next;  // the open menus, newest first
    i_menu_t *prev;
    int32_t width;   // of the entries' content
    int32_t height;
    int32_t placement;
    int32_t next_ordinal;
    int32_t flags;  // MENU_*
    int32_t value;  // sent as a with every command
    int32_t radius[4];
    i_menu_entry_t entries;  // newest first
    i_list_t *list;
    widget_t *widget;
    widget_t *owner;
    widget_t *target;
    int32_t key_ordinal;      // the entry the keys walked to, 0 none
    int32_t keyed;            // the keys, not the pointer, show the current entry
    int32_t hovered_ordinal;  // the entry under the pointer at the last think
    int32_t chosen_ordinal;   // a list's current choice, where the keys start walking; 0 none
    int32_t step_command;     // sent to the target by Left and Right in a top menu (b = -1 or 1), 0 none
    // A menu taller than the root is cut to the root's height; its list
    // scrolls between an arrow strip at each end (up, then down), which
    // scrolls it while the pointer rests on it and a row at each press.
    int32_t scrolls;
    widget_t *scroll_arrow[2];
    float scroll_carry;  // the part of a pixel the arrows have scrolled so far
    int32_t pointer_x, pointer_y;  // the root's pointer at the last think
};

// The open menus' chain head.
extern i_menu_t i_open_menus;

// What menus read of the user's settings, pointed at them by the core: a
// menu opens away from the hand that holds the pen and stays inside the
// window's side margins while they show. A null entry reads as 0 (right
// hand, no margins).
struct i_menu_settings_t {
    const int32_t *left_handed;
    const int32_t *side_margins_show;
};
extern i_menu_settings_t i_menu_settings;

i_menu_t *I_OpenMenu(widget_t *owner, widget_t *target, int32_t placement, int32_t flags);
i_menu_entry_t *I_MenuAdd(i_menu_t *menu, const char16_t *text, const char16_t *right_text, int32_t ignored,
                          r_image_t *right_image, int32_t command, int32_t value, int32_t check, int32_t flags);
void I_MenuLayout(i_menu_t *menu);
// Scrolls a menu that is taller than the root so that the entry shows.
void I_MenuShowEntry(i_menu_t *menu, i_menu_entry_t *entry);
// The rows per second a menu's scroll arrow scrolls while the pointer rests on it.
#define MENU_SCROLL_ROWS_PER_SECOND 8
// The rows the room under its owner must hold for a MENU_KEEP_OWNER menu to
// scroll there instead of rising over the owner.
#define MENU_BELOW_LEAST_ROWS 3
// Where the menu's top-left corner goes for its placement mode, before it is
// kept inside the root.
void I_MenuPlace(const i_menu_t *menu, int32_t width, int32_t height, int32_t *x, int32_t *y);
void I_CloseMenus(void);
// 0 after closing every menu when one was opened for the owner; else 1.
int I_CloseMenusFrom(widget_t *owner);
// The open menu opened for the owner, or null.
i_menu_t *I_FindMenuOf(widget_t *owner);
// A key while menus are open (state 0 press, 1 repeat, 2 release): Up and
// Down walk the newest menu's entries that can be chosen, round; Right and
// Return open a submenu, Return chooses a plain entry; Left and Escape close
// a submenu; Escape closes a top menu; Left and Right in a top menu step to
// its neighbour through the step command. 1 when the key was a menu's.
int32_t I_MenuKey(int32_t key, int32_t state);
int32_t I_MenuProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- array and cells -------------------------------------------------------------------
enum : int32_t {
    CELL_ADD_EDIT_ON_DOUBLE = 0x2,
    CELL_ADD_PLAIN = 0x4,
    CELL_ADD_INACTIVE = 0x8,
    CELL_ADD_UPDATE = 0x10,
    CELL_ADD_GREY = 0x20,
};
enum { CELL_LEFT = 0, CELL_RIGHT = 1, CELL_FILL = 6 };
enum {
    CELL_TAGS_END = 0,
    CELL_ID = 1,
    CELL_EDIT_ARG = 2,
    CELL_CURSOR = 3,
    CELL_CLICK_CMD = 4,
    CELL_WIDTH = 5,
    CELL_IMAGE = 6,
    CELL_TEXT = 7,
    CELL_TEXT_FLAGS = 8,
    CELL_FLOAT_VAR = 9,
    CELL_SCALE = 10,
    CELL_EDIT_CMD = 11,
    CELL_EDIT_FLAGS = 12,
    CELL_FORMAT = 13,
    CELL_PREFIX = 14,
    CELL_SUFFIX = 15,
    CELL_INT_VAR = 16,
    CELL_NOTIFY = 17,
    CELL_UP_CMD = 18,
    CELL_DOWN_CMD = 19,
    CELL_RCLICK_CMD = 20,
    CELL_MARGIN_V = 21,
    CELL_MARGIN_LEFT = 22,
    CELL_MARGIN_RIGHT = 23,
    CELL_TAKES_PRESS = 24,
    CELL_VISIBLE = 25,
};
#define I_CELL_TEXT 256

struct i_cell_t;
struct i_array_t {
    widget_t *widget;
    widget_t *notify;
    i_row_t *owner_row;  // while it is disabled the cells are inactive
    i_cell_t *first;     // circular: left cells, fill cells, right cells
};

struct i_cell_t {
    i_cell_t *next;
    i_cell_t *prev;
    widget_t *widget;
    i_field_t *editor;
    i_array_t *array;
    int32_t click_command[2];
    int32_t rclick_command;
    int32_t press_command;
    int32_t release_command;
    int32_t edit_command;
    int32_t editor_flags;
    int32_t id;
    int32_t kind;  // CELL_LEFT, CELL_RIGHT, CELL_FILL
    int32_t add_flags;
    int32_t width;
    int32_t value;
    r_image_t *image;
    int32_t int_scale;
    float float_scale;
    int32_t *int_var;
    float *float_var;
    int32_t **int_binding;  // through which the value is read
    float **float_binding;
    int32_t offset;
    const char16_t *text;  // the own text or the bound value's format
    const char16_t *prefix;
    const char16_t *suffix;
    char16_t own_text[I_CELL_TEXT];
    uint32_t text_flags;
};

i_array_t *I_CreateArray(widget_t *parent, i_row_t *owner_row);
i_cell_t *I_ArrayAddCell(i_array_t *array, int32_t kind, ...);
i_cell_t *I_ArrayAddCellEx(i_array_t *array, int32_t kind, int32_t add_flags, ...);
i_cell_t *I_ArrayAddCellV(i_array_t *array, int32_t kind, int32_t add_flags, va_list tags);
i_cell_t *I_ArrayNewCell(i_array_t *array, int32_t id, int32_t kind, int32_t add_flags);
void I_ArrayLayout(i_array_t *array);
int I_CellIsActive(const i_cell_t *cell);
// A temporary buffer the caller frees with locked_Free.
char16_t *I_CellFormat(const i_cell_t *cell);
void I_CellToggleEditor(i_cell_t *cell, int32_t cause);
int32_t I_CellProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- progress bar and slider -------------------------------------------------------------
struct i_progress_t {
    widget_t *widget;
    float fraction;  // 0..1, set by the owner
    int32_t inset;
    int32_t dot_offset;
    int32_t dot_count;  // running dots; 0 none
};
i_progress_t *I_CreateProgress(widget_t *parent);
int32_t I_ProgressProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Where dot k of a bar of content width w is drawn from the track's start.
int32_t I_ProgressDotX(const i_progress_t *progress, int32_t w, int32_t k);

enum : int32_t { SLIDER_NO_LABEL = 0x1, SLIDER_WARNING = 0x2, SLIDER_INTEGER = 0x4 };
#define I_SLIDER_POINTS 32
#define I_SLIDER_LABEL 256

struct i_slider_t {
    widget_t *widget;
    widget_t *notify;
    void **binding;  // to the record pointer
    void *record;    // at first the own value
    float own_value;
    float displayed;  // position 0..1 of the handle
    int32_t offset;   // of the value in the record, bytes
    int32_t own_changed;
    int32_t *changed;
    float minimum;
    float maximum;
    float curve[I_SLIDER_POINTS][2];  // position, value
    int32_t curve_count;
    const char16_t *format;
    const char16_t *suffix;
    float scale;  // shown = value x scale
    i_field_t *editor;
    int32_t top_margin;
    int32_t label_height;
    int32_t track_top;
    int32_t handle_height;
    int32_t total_height;
    const float *color_source;
    int32_t color_mode;
    int32_t dragging;
    int32_t grab;
    int32_t flags;  // SLIDER_*
    int32_t inset;
    int32_t dblclick_command;
    int32_t snap;
    widget_t *tab_root;
    int32_t tab_index;
    int32_t tab_count;
    char16_t label[I_SLIDER_LABEL];
};

// 1 while any slider is dragged.
extern int32_t i_slider_dragging;

i_slider_t *I_CreateSlider(widget_t *parent, int32_t top_margin, int32_t gap, int32_t bottom_margin, int32_t *top_out,
                           int32_t *cursor, int32_t flags);
void I_SliderSetCurve(i_slider_t *slider, int32_t count, const float *points);
float I_SliderGetValue(const i_slider_t *slider);
void I_SliderSetValue(i_slider_t *slider, float value);
float I_SliderValueToPos(float value, float min, float max, const float (*points)[2], int32_t count);
float I_SliderPosToValue(float pos, float min, float max, const float (*points)[2], int32_t count);
float I_SliderValueToPosQuad(float value, float min, float max);
float I_SliderPosToValueQuad(float pos, float min, float max);
float I_SliderApproach(float target, float current, float near_speed, float far_speed, float factor);
// A typed value brought into the slider's range: angles wrap, others clamp.
float I_SliderFitTyped(float value, float min, float max);
void I_SliderToggleEditor(i_slider_t *slider);
// Puts the slider at `index` of a Tab cycle of `count` stops under `root`.
// The slider widget itself is the stop, so that Tab in a neighbour's value
// field lands on it and its focus opens its own field.
void I_SliderSetTabCycle(i_slider_t *slider, widget_t *root, int32_t index, int32_t count);
int32_t I_SliderProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
