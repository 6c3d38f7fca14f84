// The platform tests run the real application core with the core's
// recording neighbours (tests/app): the shell and the window calls, put in
// through the core's hooks, record what reaches them. The dictionary is the
// tests' own small table.
#pragma once

#include <string>
#include <vector>

#include "tests/app/fake_neighbours.h"
#include "corvella/frame/win_extern.h"

// Test text variables that the test dictionary holds.
extern const char16_t *fake_text_hello;
extern const char16_t *fake_text_cancel;
extern const dictionary_t platform_test_dictionary[];

// The action that ran last (the core notes it), none when the core's
// last action was cleared and nothing ran since.
std::vector<int32_t> Fake_PerformedIds(void);
