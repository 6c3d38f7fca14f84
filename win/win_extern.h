// What the platform's window side calls of its neighbours: the toolkit, the
// renderer, the settings, the application core and (through the core's one
// shell interface) the shell and the panels, whose entries do nothing until
// their modules fill them.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/app/host.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "win/win_frame.h"

// ---- the interface texts in every language -----------------------------------------

struct dictionary_entry_t {
    int32_t language;
    const char16_t *text;
};
struct dictionary_t {
    const char16_t **text;  // the text variable; null ends the table
    dictionary_entry_t entries[5];
};
// The translation table that the language of the run is taken from; null
// while the program has none, and every text stays as its module wrote it.
extern const dictionary_t *win_dictionary;
