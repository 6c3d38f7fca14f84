// The keys as the canvas sees them: held on the keyboard or latched by an
// on-screen key, and only while the main window has the keyboard. Here in
// the toolkit so that the core's tools and the view read the same state.
#pragma once

#include <stdint.h>

// One byte per key id that the side bar's key buttons toggle; a latched key
// counts as held.
extern uint8_t key_latch[117];

// A key counts only while the main window has the keyboard and the program
// has the system's focus.
int32_t VI_IsKeyDown(int32_t key);
int32_t VI_GetModifierKeys(void);
// The modifiers held now wherever the keyboard's target is: for a key that
// a page keeps to run as a shortcut once it closes.
int32_t VI_GetHeldModifierKeys(void);
