// The key table: key codes and scan codes to the program's key ids.
#include <SDL_keycode.h>
#include <SDL_mouse.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "win/win_keys.h"

namespace {

// Checks the table that turns SDL key codes, scan codes and mouse buttons into the program's key
// ids. The tests first call Win_InitKeyTable, then either translate sample pairs, inspect
// win_key_lookup row by row, or ask for key state. They share that global table, and no test sends
// any input event.
struct key_case_t {
    const char *what;
    // What the layout types; it can disagree with the scan code, which names the physical place.
    int32_t keycode;
    int32_t scancode;
    int32_t id;
};

TEST(KeyTable, TranslatesEveryKindOfKey) {
    Win_InitKeyTable();
    // Rows whose two codes disagree show which one decides. Letters follow the key code: SDLK_a at
    // Q's place is still 4. Digits follow the place: '&' on the 1 key is still 43, and 0 comes
    // after 9, so it is 43 + 9 = 52.
    const key_case_t cases[] = {
        {"A", SDLK_a, SDL_SCANCODE_A, 4},
        {"Z", SDLK_z, SDL_SCANCODE_Z, 29},
        {"A on an AZERTY keyboard, at Q's place", SDLK_a, SDL_SCANCODE_Q, 4},
        {"M typed at the comma's place", SDLK_m, SDL_SCANCODE_M, 16},
        {"the key right of N typing ','", SDLK_COMMA, SDL_SCANCODE_M, 39},
        {"digit 1", SDLK_1, SDL_SCANCODE_1, 43},
        {"digit 1 typing '&' (AZERTY)", SDLK_AMPERSAND, SDL_SCANCODE_1, 43},
        {"digit 0", SDLK_0, SDL_SCANCODE_0, 52},
        {"F1", SDLK_F1, SDL_SCANCODE_F1, 53},
        {"F12", SDLK_F12, SDL_SCANCODE_F12, 64},
        {"F24", SDLK_F24, SDL_SCANCODE_F24, 76},
        {"left Shift", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KEY_SHIFT},
        {"right Shift", SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KEY_SHIFT},
        {"right Ctrl", SDLK_RCTRL, SDL_SCANCODE_RCTRL, KEY_CTRL},
        {"AltGr", SDLK_RALT, SDL_SCANCODE_RALT, KEY_ALT},
        {"keypad 0", SDLK_KP_0, SDL_SCANCODE_KP_0, 92},
        {"keypad 9", SDLK_KP_9, SDL_SCANCODE_KP_9, 101},
        {"keypad +", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KEY_NUMPLUS},
        {"keypad /", SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, KEY_NUMDIVIDE},
        {"keypad decimal", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KEY_NUMDECIMAL},
        {"keypad Enter is Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KEY_ENTER},
        {"the key left of 1 typing '^' (German)", SDLK_CARET, SDL_SCANCODE_GRAVE, KEY_GRAVE},
        {"the ISO key", SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH, KEY_ISO},
        {"minus place", SDLK_MINUS, SDL_SCANCODE_MINUS, KEY_MINUS},
        {"slash place typing '-' (German)", SDLK_MINUS, SDL_SCANCODE_SLASH, KEY_SLASH},
        {"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
        {"Page Down", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, KEY_PAGEDOWN},
        {"left arrow", SDLK_LEFT, SDL_SCANCODE_LEFT, KEY_LEFT},
        {"a key the table lacks", SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, KEY_NONE},
        {"nothing at all", 0, 0, KEY_NONE},
    };
    for (const key_case_t &c : cases) {
        EXPECT_EQ(Win_TranslateKey(c.keycode, c.scancode), c.id) << c.what;
    }
}

TEST(KeyTable, LookupHoldsEachIdOnceAndRowsUseOneMatchAtMost) {
    Win_InitKeyTable();
    EXPECT_EQ(win_key_lookup[0], nullptr);
    for (int id = 1; id < KEY_COUNT; id++) {
        ASSERT_NE(win_key_lookup[id], nullptr) << id;
        EXPECT_EQ(win_key_lookup[id]->id, id);
        const win_key_t *row = win_key_lookup[id];
        // Each comparison adds 0 or 1, so a row matching by both key code and scan code would give
        // 2 and fail.
        EXPECT_LE((row->keycode != 0) + (row->scancode != 0) + (row->button != 0), 1) << id;
    }
    EXPECT_EQ(win_key_lookup[KEY_LMB]->button, SDL_BUTTON_LEFT);
    // The loop above allows one nonzero field at most, so a sum of 0 means all three are empty: no
    // key or button can match these ids.
    for (int id = KEY_WHEELUP; id <= KEY_TAP5; id++) {
        EXPECT_EQ(win_key_lookup[id]->keycode + win_key_lookup[id]->scancode + win_key_lookup[id]->button, 0);
    }
}

TEST(KeyTable, KeysOnlyTheGesturesProduceAreNeverDown) {
    Win_InitKeyTable();
    for (int id = KEY_WHEELUP; id <= KEY_TAP5; id++) {
        EXPECT_EQ(Win_IsKeyDown(id), 0) << id;
    }
    // Both ids lie just outside the table's 0 to KEY_COUNT - 1 and must read as not down.
    EXPECT_EQ(Win_IsKeyDown(-1), 0);
    EXPECT_EQ(Win_IsKeyDown(KEY_COUNT), 0);
    EXPECT_EQ(Win_GetModifiers(), 0);
}

}  // namespace
