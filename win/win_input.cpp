// Input state shared by the window side and the toolkit. Nothing here may
// depend on either: both link against it.
#include "win/win_input.h"

#include "sys/sys_window.h"

int32_t win_touch_samples;
int32_t win_mouse_events;
int32_t win_pen_events;

win_ime_anchor_t win_ime_anchor;

static int ime_detached;

void Win_AssociateIme(int enable) {
    ime_detached = !enable;
    Sys_SetImeEnabled(enable);
}

int Win_IsImeAssociated(void) { return !ime_detached; }

int Win_GetCursorClientPos(int32_t *x, int32_t *y) {
    int cx = 0, cy = 0;
    int ok = Sys_GetMouseInWindow(&cx, &cy);
    *x = cx;
    *y = cy;
    return ok;
}

int Win_HasSystemFocus(void) { return (Sys_GetWindowStateFlags() & SYS_WINDOW_FOCUSED) != 0; }
