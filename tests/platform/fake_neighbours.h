// Test stand-ins for the neighbours of the platform's window side that are
// not in the tree yet (win/win_extern.h): the application core's actions,
// the shell's notices, the menus, a dictionary and the frame loop's
// counters. Each goes when its module lands.
#pragma once

#include <string>
#include <vector>

#include "win/win_extern.h"

extern std::vector<int32_t> fake_actions;
extern std::vector<std::u16string> fake_notices;
extern int32_t fake_panel_invalidations;
extern int32_t fake_menu_closes;
extern int32_t fake_paints;

// Test text variables that the dictionary holds.
extern const char16_t *fake_text_hello;
extern const char16_t *fake_text_cancel;

// Clears what the stand-ins recorded and the frame loop's state.
void Fake_Reset(void);
