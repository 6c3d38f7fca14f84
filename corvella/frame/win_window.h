// The main window and its window procedure.
#pragma once

#include <stdint.h>

#include "win/win_window_state.h"

struct sys_msg_t;
struct widget_t;

// Creates the hidden main window, its root widget and the renderer.
void Win_CreateWindow(void);
// Shows the window (maximised when asked), raises it and makes sure it has
// the input focus. 1 on success.
int Win_ShowWindow(int maximized);
int64_t Win_WndProc(const sys_msg_t *msg);
int32_t Win_RootProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

int Win_GetMinTrackWidth(void);
int Win_GetMinTrackHeight(void);
void Win_PlaceImeComposition(void);

// Dispatches every waiting window message; returns how many. 
int Win_PumpMessages(void);

// Where a new window goes: the client rectangle from the saved placement,
// or inside the work area when it was never saved, kept on the virtual
// screen. `other_window` lets the system choose (x and y become
// SYS_WINDOWPOS_DEFAULT).
struct win_placement_t {
    int32_t x, y, width, height;
};
win_placement_t Win_PlaceWindow(int32_t saved_x, int32_t saved_y, int32_t saved_w, int32_t saved_h, int other_window,
                                int32_t work_x, int32_t work_y, int32_t work_w, int32_t work_h, int32_t screen_x,
                                int32_t screen_y, int32_t screen_w, int32_t screen_h, int scale_level);
