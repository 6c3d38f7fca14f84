// The main window and its window procedure.
#pragma once

#include <stdint.h>

#include "win/win_window_state.h"

struct sys_msg_t;
struct sys_rect_t;
struct widget_t;

// Creates the hidden main window, its root widget and the renderer. 0 when
// the memory the process may take leaves no room to draw a window: nothing
// was made then, and the start ends for want of memory.
int Win_CreateWindow(void);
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

// Where a new window goes: the client rectangle from the saved placement on
// the display it lies on (the one it covers most, else the nearest), or
// inside the primary display's work area when it was never saved or that
// display's work area cannot hold it; never smaller than the minimum size and
// always wholly inside the work area. `work_areas` are the displays' usable
// bounds, the primary one first. `other_window` lets the system choose (x and
// y become SYS_WINDOWPOS_DEFAULT).
struct win_placement_t {
    int32_t x, y, width, height;
};
win_placement_t Win_PlaceWindow(int32_t saved_x, int32_t saved_y, int32_t saved_w, int32_t saved_h, int other_window,
                                const sys_rect_t *work_areas, int area_count, int scale_level);
