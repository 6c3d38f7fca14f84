// The keys as the canvas sees them. What must never happen: a shortcut or a
// tool's modifier firing for a key typed into a text field of a panel, or
// into another program. A key therefore counts only while the toolkit's
// keyboard target is the main window (or a panel that passes the keys on to
// it) and the program has the system's focus.
#include "corvella/widgets/vi_keys.h"

#include "corvella/widgets/wg_public.h"
#include "win/win_input.h"
#include "win/win_keys.h"

uint8_t key_latch[117];

static int32_t Held(int32_t key) {
    if (key < 0 || key >= (int32_t)sizeof(key_latch) || !Win_IsWindowFocused()) {
        return 0;
    }
    return Win_IsKeyDown(key) || key_latch[key] != 0;
}

int32_t VI_IsKeyDown(int32_t key) { return WG_KeysReachWindow() && Held(key); }

int32_t VI_GetModifierKeys(void) { return WG_KeysReachWindow() ? VI_GetHeldModifierKeys() : 0; }

int32_t VI_GetHeldModifierKeys(void) {
    return (Held(KEY_SHIFT) ? 1 : 0) | (Held(KEY_CTRL) ? 2 : 0) | (Held(KEY_ALT) ? 4 : 0);
}
