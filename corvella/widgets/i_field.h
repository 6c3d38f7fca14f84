// The text field: the one-line text entry of the interface. Included by
// i_public.h.
#pragma once

#include <stdint.h>

struct widget_t;
struct i_icon_t;

enum : int32_t {
    FIELD_MONOSPACE = 0x1,
    FIELD_FONT_KOREAN = 0x2,
    FIELD_FONT_CHINESE = 0x4,
    FIELD_FONT_JAPANESE = 0x8,
    FIELD_FONT_AUTO = 0x10,    // the font follows the keyboard and the characters typed
    FIELD_PASSWORD = 0x20,     // shows a bullet for every character
    FIELD_SCROLL = 0x40,       // scrolls to keep the caret visible
    FIELD_8BIT = 0x80,         // only characters up to U+00FF
    FIELD_NAME_CHARS = 0x100,  // letters, digits and the ASCII punctuation of names
    FIELD_HEX = 0x200,         // 0-9, A-F, a-f and #
    FIELD_NUMBER = 0x400,      // 0-9 and , - .
    FIELD_KEYBOARD_PEN = 0x800,     // a pen press asks for an on-screen keyboard
    FIELD_KEYBOARD_TOUCH = 0x1000,  // a touch press asks for one
    FIELD_SPIN_BUTTONS = 0x2000,    // plus and minus buttons while focused
    FIELD_CLEAR_BUTTON = 0x4000,
    FIELD_SPIN_FLOAT = 0x8000,  // spinning adds or subtracts 1.0
    FIELD_SPIN_INT = 0x10000,   // spinning adds or subtracts 1
};

// The field's own commands, sent to itself by its buttons and keys.
enum { FIELD_CMD_SPIN_UP = 1001, FIELD_CMD_SPIN_DOWN = 1002, FIELD_CMD_CLEAR = 1003 };

// Options of I_FieldGetText, applied in this order.
enum {
    FIELD_TEXT_TRIM = 0x1,
    FIELD_TEXT_LOWER = 0x2,
    FIELD_TEXT_UPPER = 0x4,
    FIELD_TEXT_WORDS = 0x8,   // every word capitalised
    FIELD_TEXT_NAME = 0x10,   // capitalised as a person's name
    FIELD_TEXT_SHA256 = 0x20, // the hex digest of the text's 8-bit form
};

#define I_FIELD_REVERT 256
#define I_FIELD_RESULT 256
#define I_FIELD_PLACEHOLDER 128

struct i_field_t {
    widget_t *widget;
    widget_t *notify;  // receives the field's commands
    int32_t flags;     // FIELD_*
    int32_t style;     // 0, 1 or 2
    int32_t blink;     // ms modulo 800; the caret shows below 400
    int32_t focus_cause;  // device of the press that gave the focus, 0 none
    int32_t selecting;    // a press on the focused field: drags move the caret
    int32_t valid;        // 0 paints the frames red; the owner sets it
    i_icon_t *plus;
    i_icon_t *minus;
    i_icon_t *clear;
    int32_t spin_up_command;    // sent instead of a number change without a spin kind
    int32_t spin_down_command;
    int32_t clear_command;
    int32_t focus_in_command;
    int32_t enter_command;
    int32_t focus_lost_command;
    int32_t focus_out_command;
    int32_t escape_command;  // after Escape has put the text back: the owner may close
    widget_t *tab_root;  // Tab moves the focus to the next index under it
    int32_t tab_index;
    int32_t composition_start;  // the range the input method's text occupies
    int32_t composition_end;
    int32_t anchor;  // UTF-16 indexes, 0 .. length; never inside a surrogate pair
    int32_t caret;
    int32_t scroll;  // pixels
    int32_t capacity;  // units including the terminator
    char16_t *text;
    char16_t revert[I_FIELD_REVERT];  // Escape and Control+Z go back to it
    char16_t result[I_FIELD_RESULT];  // I_FieldGetText's answer
    // A password's bullets, one per character, grown with the text.
    char16_t *masked;
    int32_t masked_capacity;
    char16_t placeholder[I_FIELD_PLACEHOLDER];  // shown in grey while empty
    char16_t pending_high;  // a typed high surrogate waiting for its low half
};

// The program's own number pad, when it is open (null: never): it is the
// on-screen keyboard of a number or hex field then, in place of the
// desktop's pane, and the field keeps asking for it.
extern int32_t (*i_field_keypad_open)(void);

i_field_t *I_CreateField(widget_t *parent, widget_t *notify, int32_t flags);
// Destroys the slot's field (requested, since it may be inside a handler)
// and returns null, or creates one into the slot and returns it.
i_field_t *I_ToggleField(i_field_t **slot, widget_t *parent, widget_t *notify, int32_t flags);
// Ignored while the field has the keyboard focus.
void I_FieldSetText(i_field_t *field, const char16_t *text);
// Replaces an open editor's text (within room units, 0 for its whole
// buffer) even while it has the focus, keeping the caret inside it.
void I_FieldReplaceText(i_field_t *field, const char16_t *text, int32_t room);
void I_FieldPrintf(i_field_t *field, const char16_t *format, ...);
void I_FieldSetStyle(i_field_t *field, int32_t style);
void I_FieldSetCaret(i_field_t *field, int32_t index);
void I_FieldSetAnchor(i_field_t *field, int32_t index);
// Puts the field at `index` of a Tab cycle of `count` stops under `root`:
// Tab looks for the next stop by the widget's tab index and count, so the
// record and the widget are set together. A null root takes the field out
// of every cycle.
void I_FieldSetTabCycle(i_field_t *field, widget_t *root, int32_t index, int32_t count);
// The text (at most 255 units) transformed by FIELD_TEXT_* options, in a
// buffer of the field that the next call overwrites.
const char16_t *I_FieldGetText(i_field_t *field, int32_t options);
int32_t I_FieldProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The field's text flags (TF_*) for its flags and its text now.
uint32_t I_FieldTextFlags(const i_field_t *field);
