// The key table.
//
// Letters and named keys are matched by what the layout makes of them (SDL's
// key code, as the original system's virtual keys are), the punctuation keys
// around the letters and the digit row by their place (SDL's scan code), so
// that a shortcut on the key left of 1 stays on that key whatever it types.
// Key codes are tried first for every row, so a letter always wins over a
// place: on a layout that types M at the comma's place, that key is M.
#include "win/win_keys.h"

#include <SDL_keycode.h>
#include <SDL_mouse.h>
#include <SDL_scancode.h>

#include "sys/sys_window.h"

#define K(id, code) {id, code, 0, 0}
#define S(id, scan) {id, 0, scan, 0}
#define B(id, button) {id, 0, 0, button}

const win_key_t win_key_table[] = {
    K(KEY_SHIFT, SDLK_LSHIFT), K(KEY_CTRL, SDLK_LCTRL), K(KEY_ALT, SDLK_LALT),
    K(4, SDLK_a), K(5, SDLK_b), K(6, SDLK_c), K(7, SDLK_d), K(8, SDLK_e), K(9, SDLK_f), K(10, SDLK_g),
    K(11, SDLK_h), K(12, SDLK_i), K(13, SDLK_j), K(14, SDLK_k), K(15, SDLK_l), K(16, SDLK_m), K(17, SDLK_n),
    K(18, SDLK_o), K(19, SDLK_p), K(20, SDLK_q), K(21, SDLK_r), K(22, SDLK_s), K(23, SDLK_t), K(24, SDLK_u),
    K(25, SDLK_v), K(26, SDLK_w), K(27, SDLK_x), K(28, SDLK_y), K(29, SDLK_z),
    S(KEY_GRAVE, SDL_SCANCODE_GRAVE), S(KEY_ISO, SDL_SCANCODE_NONUSBACKSLASH),
    S(KEY_MINUS, SDL_SCANCODE_MINUS), S(KEY_EQUALS, SDL_SCANCODE_EQUALS),
    S(KEY_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET), S(KEY_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET),
    S(KEY_BACKSLASH, SDL_SCANCODE_BACKSLASH), S(KEY_SEMICOLON, SDL_SCANCODE_SEMICOLON),
    S(KEY_APOSTROPHE, SDL_SCANCODE_APOSTROPHE), S(KEY_M_POSITION, SDL_SCANCODE_M), S(KEY_COMMA, SDL_SCANCODE_COMMA),
    S(KEY_PERIOD, SDL_SCANCODE_PERIOD), S(KEY_SLASH, SDL_SCANCODE_SLASH),
    // The digit row keeps its digits' ids on every layout, as the original
    // system's digit keys do.
    S(43, SDL_SCANCODE_1), S(44, SDL_SCANCODE_2), S(45, SDL_SCANCODE_3), S(46, SDL_SCANCODE_4),
    S(47, SDL_SCANCODE_5), S(48, SDL_SCANCODE_6), S(49, SDL_SCANCODE_7), S(50, SDL_SCANCODE_8),
    S(51, SDL_SCANCODE_9), S(52, SDL_SCANCODE_0),
    K(53, SDLK_F1), K(54, SDLK_F2), K(55, SDLK_F3), K(56, SDLK_F4), K(57, SDLK_F5), K(58, SDLK_F6),
    K(59, SDLK_F7), K(60, SDLK_F8), K(61, SDLK_F9), K(62, SDLK_F10), K(63, SDLK_F11), K(64, SDLK_F12),
    K(65, SDLK_F13), K(66, SDLK_F14), K(67, SDLK_F15), K(68, SDLK_F16), K(69, SDLK_F17), K(70, SDLK_F18),
    K(71, SDLK_F19), K(72, SDLK_F20), K(73, SDLK_F21), K(74, SDLK_F22), K(75, SDLK_F23), K(76, SDLK_F24),
    K(KEY_UP, SDLK_UP), K(KEY_DOWN, SDLK_DOWN), K(KEY_LEFT, SDLK_LEFT), K(KEY_RIGHT, SDLK_RIGHT),
    K(KEY_ENTER, SDLK_RETURN),
    K(KEY_INSERT, SDLK_INSERT), K(KEY_DELETE, SDLK_DELETE), K(KEY_HOME, SDLK_HOME), K(KEY_END, SDLK_END),
    K(KEY_PAGEUP, SDLK_PAGEUP), K(KEY_PAGEDOWN, SDLK_PAGEDOWN),
    K(KEY_SPACE, SDLK_SPACE), K(KEY_BACKSPACE, SDLK_BACKSPACE), K(KEY_TAB, SDLK_TAB), K(KEY_ESCAPE, SDLK_ESCAPE),
    K(92, SDLK_KP_0), K(93, SDLK_KP_1), K(94, SDLK_KP_2), K(95, SDLK_KP_3), K(96, SDLK_KP_4), K(97, SDLK_KP_5),
    K(98, SDLK_KP_6), K(99, SDLK_KP_7), K(100, SDLK_KP_8), K(101, SDLK_KP_9),
    K(KEY_NUMPLUS, SDLK_KP_PLUS), K(KEY_NUMDIVIDE, SDLK_KP_DIVIDE), K(KEY_NUMDECIMAL, SDLK_KP_PERIOD),
    K(KEY_NUMMINUS, SDLK_KP_MINUS), K(KEY_NUMMULTIPLY, SDLK_KP_MULTIPLY),
    B(KEY_LMB, SDL_BUTTON_LEFT), B(KEY_RMB, SDL_BUTTON_RIGHT), B(KEY_MMB, SDL_BUTTON_MIDDLE),
    // Produced by the shortcut and gesture code, never by a key.
    {KEY_WHEELUP, 0, 0, 0}, {KEY_WHEELDOWN, 0, 0, 0}, {KEY_WHEELLEFT, 0, 0, 0}, {KEY_WHEELRIGHT, 0, 0, 0},
    {KEY_TAP3, 0, 0, 0}, {KEY_TAP4, 0, 0, 0}, {KEY_TAP5, 0, 0, 0},
    {0, 0, 0, 0},
};

static_assert(sizeof(win_key_table) / sizeof(win_key_table[0]) == 117, "116 keys and the end row");

const win_key_t *win_key_lookup[KEY_COUNT];

void Win_InitKeyTable(void) {
    for (int i = 0; i < KEY_COUNT; i++) {
        win_key_lookup[i] = nullptr;
    }
    for (const win_key_t *row = win_key_table; row->id; row++) {
        if (row->id > 0 && row->id < KEY_COUNT && !win_key_lookup[row->id]) {
            win_key_lookup[row->id] = row;
        }
    }
}

// The original system reports one key code for both keys of a modifier and
// for both Enter keys.
static int32_t CommonKeyCode(int32_t keycode) {
    switch (keycode) {
    case SDLK_RSHIFT:
        return SDLK_LSHIFT;
    case SDLK_RCTRL:
        return SDLK_LCTRL;
    case SDLK_RALT:
        return SDLK_LALT;
    case SDLK_KP_ENTER:
        return SDLK_RETURN;
    default:
        return keycode;
    }
}

int32_t Win_TranslateKey(int32_t keycode, int32_t scancode) {
    keycode = CommonKeyCode(keycode);
    if (keycode) {
        for (const win_key_t *row = win_key_table; row->id; row++) {
            if (row->keycode == keycode) {
                return row->id;
            }
        }
    }
    if (scancode) {
        for (const win_key_t *row = win_key_table; row->id; row++) {
            if (row->scancode == scancode) {
                return row->id;
            }
        }
    }
    return KEY_NONE;
}

static int IsRowDown(const win_key_t *row) {
    if (!row) {
        return 0;
    }
    if (row->button) {
        return Sys_IsMouseButtonDown(row->button);
    }
    if (row->scancode) {
        return Sys_IsScancodeDown(row->scancode);
    }
    if (!row->keycode) {
        return 0;
    }
    // Both keys of a modifier count, as for the original system's key state.
    switch (row->keycode) {
    case SDLK_LSHIFT:
        return Sys_IsScancodeDown(SDL_SCANCODE_LSHIFT) || Sys_IsScancodeDown(SDL_SCANCODE_RSHIFT);
    case SDLK_LCTRL:
        return Sys_IsScancodeDown(SDL_SCANCODE_LCTRL) || Sys_IsScancodeDown(SDL_SCANCODE_RCTRL);
    case SDLK_LALT:
        return Sys_IsScancodeDown(SDL_SCANCODE_LALT) || Sys_IsScancodeDown(SDL_SCANCODE_RALT);
    case SDLK_RETURN:
        return Sys_IsScancodeDown(SDL_SCANCODE_RETURN) || Sys_IsScancodeDown(SDL_SCANCODE_KP_ENTER);
    default:
        return Sys_IsScancodeDown(Sys_ScancodeOfKey(row->keycode));
    }
}

win_key_state_fn win_key_state_hook;

int32_t Win_IsKeyDown(int32_t id) {
    if (id < 0 || id >= KEY_COUNT) {
        return 0;
    }
    if (win_key_state_hook) {
        return win_key_state_hook(id) ? 1 : 0;
    }
    return IsRowDown(win_key_lookup[id]);
}

int32_t Win_GetModifiers(void) {
    return (Win_IsKeyDown(KEY_SHIFT) ? 1 : 0) | (Win_IsKeyDown(KEY_CTRL) ? 2 : 0) | (Win_IsKeyDown(KEY_ALT) ? 4 : 0);
}
