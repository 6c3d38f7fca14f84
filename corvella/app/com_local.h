// What the modules of the application core share among themselves.
#pragma once

#include "corvella/app/com_extern.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"

// The snapshot the interface shows, or null while no engine runs.
static inline snapshot_t *Com_Snapshot(void) { return sv.running ? sv_current_snapshot : nullptr; }

// The main view's widget when the shell has made it.
static inline widget_t *Com_MainViewWidget(void) { return com_shell.view ? com_shell.view->widget : nullptr; }

// 1 while the keyboard target is the main window widget and the main window
// has the system's focus: the condition of held keys and held-key tools.
int32_t Com_KeysReachCanvas(void);

// Builds the action hash and the display paths (Com_Init).
void Com_InitActions(void);

// The picture of a file to import as a new layer, or null: refused (the
// error shows in the next frame) when the document has no room for another
// layer, and null when the file cannot be read (the engine says why).
im_q14_t *Com_LoadImageForLayer(const char16_t *path, int32_t *width, int32_t *height);
