// State shared by the window side, the toolkit, the brush engine and the
// application core. Nothing here may depend on any of them: all link
// against it.
#include "win/win_input.h"

#include "sys/sys_window.h"
#include "utilities/stringz.h"

win_quit_t win_quit;

void Win_Quit(void) {
    win_quit.text[0] = 0;
    win_quit.quit = 1;
}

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

int (*win_focus_hook)(void);

int32_t Win_IsWindowFocused(void) { return win_focus_hook ? win_focus_hook() != 0 : Win_HasSystemFocus(); }

char16_t win_window_title[1024];

void Win_SetWindowTitle(const char16_t *title) {
    Str_WideCopy(win_window_title, title ? title : u"", 1024);
    char utf8[4096];
    if (Str_WideToUtf8(utf8, win_window_title, (int)sizeof(utf8)) >= 0) {
        Sys_SetWindowTitle(utf8);
    }
}

int32_t win_pointer_input_mode = 1;
int32_t win_pen_used;

int32_t Win_GetPointerInputMode(void) { return win_pointer_input_mode; }
