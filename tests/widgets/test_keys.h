// Keys and characters as the platform sends them: to the keyboard target,
// with Shift and Control held for the one key through the key-state hook.
#pragma once

#include "corvella/widgets/wg_public.h"
#include "win/win_keys.h"

enum : int32_t { TEST_SHIFT = 1, TEST_CTRL = 2 };

inline int32_t test_keys_held[KEY_COUNT];

inline int32_t TestHeldKey(int32_t id) { return id >= 0 && id < KEY_COUNT ? test_keys_held[id] : 0; }

// A key pressed (state 0), repeated (1) or released (2) with the modifiers
// (TEST_SHIFT, TEST_CTRL) held; the hook that was set before is set again.
inline void TestKey(int32_t key, int32_t modifiers = 0, int32_t state = 0) {
    win_key_state_fn saved = win_key_state_hook;
    win_key_state_hook = TestHeldKey;
    test_keys_held[KEY_SHIFT] = (modifiers & TEST_SHIFT) != 0;
    test_keys_held[KEY_CTRL] = (modifiers & TEST_CTRL) != 0;
    WG_Send(WG_GetFocus(), MSG_KEY, key, state, nullptr);
    test_keys_held[KEY_SHIFT] = test_keys_held[KEY_CTRL] = 0;
    win_key_state_hook = saved;
}

// Characters typed one by one.
inline void TestType(const char16_t *text) {
    for (; *text; text++) {
        WG_SendChar(*text);
    }
}
