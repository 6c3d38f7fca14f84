// What the platform's window side calls of its neighbours. The toolkit and
// the renderer are in the tree and come with their public headers; for the
// application core, the shell, the pages, the menus and the frame loop the
// declarations carry the names and arguments those modules export, and
// until they land only test programs define them
// (tests/platform/fake_*_until_merge.cpp). When a neighbour lands, its block
// here becomes an include of its public header.
#pragma once

#include <stdint.h>

// ---- widget toolkit and renderer ----------------------------------------------------

#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"

// The menus' one call the window makes: every open menu closes when the
// window loses the activation (the menus are built later, with their item).
void I_CloseMenus(void);

// ---- application core (corvella/app/com_public.h) and settings ----------------

#include "corvella/app/host.h"

void Com_RunAction(int32_t id);
void Com_InvalidatePanels(void);

// ---- shell and pages -------------------------------------------------------------

void UI_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags);

struct dictionary_entry_t {
    int32_t language;
    const char16_t *text;
};
struct dictionary_t {
    const char16_t **text;  // the text variable; null ends the table
    dictionary_entry_t entries[5];
};
extern const dictionary_t dictionary_list[];

// ---- frame loop -----------------------------------------------------------------

extern int32_t win_frame_count;
struct win_quit_t {
    int32_t quit;
    char text[1024];
};
extern win_quit_t win_quit;
void Win_Paint(int32_t force);
