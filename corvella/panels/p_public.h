// The pages: every page of the program, built into the panels and mounts of
// the shell's panel framework. What the program's start calls of them.
#pragma once

#include "corvella/shell/ui_panel.h"

// The table of every page path, its builder and the panel flags it brings;
// its last row's path is null.
extern const page_def_t ui_page_table[];

// Hands the page table to the panel framework (once, at start, before the
// first panel opens).
void UI_InstallPages(void);
