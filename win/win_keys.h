// The program's own key ids. Key messages to widgets, shortcuts and the
// settings that store shortcuts name keys, mouse buttons, wheel directions
// and finger taps by these ids, never by the system's key codes.
#pragma once

#include <stdint.h>

enum {
    KEY_NONE = 0,
    KEY_SHIFT = 1,
    KEY_CTRL = 2,
    KEY_ALT = 3,
    KEY_A = 4,        // to KEY_Z = 29
    KEY_Z = 29,
    KEY_GRAVE = 30,   // the key left of 1
    KEY_ISO = 31,     // the extra key left of Z on ISO keyboards
    KEY_MINUS = 32,
    KEY_EQUALS = 33,
    KEY_LEFTBRACKET = 34,
    KEY_RIGHTBRACKET = 35,
    KEY_BACKSLASH = 36,
    KEY_SEMICOLON = 37,
    KEY_APOSTROPHE = 38,
    KEY_M_POSITION = 39,  // the four keys right of N
    KEY_COMMA = 40,
    KEY_PERIOD = 41,
    KEY_SLASH = 42,
    KEY_1 = 43,       // "1" to "9", then "0" = 52
    KEY_0 = 52,
    KEY_F1 = 53,      // to KEY_F24 = 76
    KEY_F24 = 76,
    KEY_UP = 77,
    KEY_DOWN = 78,
    KEY_LEFT = 79,
    KEY_RIGHT = 80,
    KEY_ENTER = 81,
    KEY_INSERT = 82,
    KEY_DELETE = 83,
    KEY_HOME = 84,
    KEY_END = 85,
    KEY_PAGEUP = 86,
    KEY_PAGEDOWN = 87,
    KEY_SPACE = 88,
    KEY_BACKSPACE = 89,
    KEY_TAB = 90,
    KEY_ESCAPE = 91,
    KEY_NUM0 = 92,    // to KEY_NUM9 = 101
    KEY_NUMPLUS = 102,
    KEY_NUMDIVIDE = 103,
    KEY_NUMDECIMAL = 104,
    KEY_NUMMINUS = 105,
    KEY_NUMMULTIPLY = 106,
    KEY_LMB = 107,
    KEY_RMB = 108,
    KEY_MMB = 109,
    KEY_WHEELUP = 110,
    KEY_WHEELDOWN = 111,
    KEY_WHEELLEFT = 112,
    KEY_WHEELRIGHT = 113,
    KEY_TAP3 = 114,
    KEY_TAP4 = 115,
    KEY_TAP5 = 116,
    KEY_COUNT = 117,
};

// One row: a key is matched by its key code (the layout's meaning of the
// key, as SDL reports it), by its scan code (its place on the keyboard), or
// for the mouse buttons by the button; a row uses one of them at most.
struct win_key_t {
    int32_t id;
    int32_t keycode;   // SDL key code, 0 = none
    int32_t scancode;  // SDL scan code, 0 = none
    int32_t button;    // SDL mouse button, 0 = none
};

// 116 rows in key-id order and an end row whose id is 0.
extern const win_key_t win_key_table[];
// The first row of each key id (slot 0 and unmatched ids: null).
extern const win_key_t *win_key_lookup[KEY_COUNT];

// Builds the lookup; platform initialisation calls it once.
void Win_InitKeyTable(void);
// The key id of a key event, or 0: the first row whose key code matches,
// else the first row whose scan code matches (letters win over places).
int32_t Win_TranslateKey(int32_t keycode, int32_t scancode);
// 1 Shift, 2 Control, 4 Alt held now.
int32_t Win_GetModifiers(void);
// 1 when the key of that id (0 to 116) is held now.
int32_t Win_IsKeyDown(int32_t id);
// Tests hold keys through this: when set, it answers Win_IsKeyDown (and so
// Win_GetModifiers) instead of the keyboard.
typedef int32_t (*win_key_state_fn)(int32_t id);
extern win_key_state_fn win_key_state_hook;
