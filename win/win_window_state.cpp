// The main window's state as every part of the interface sees it: normal,
// minimised, maximised or the program's own full screen, its frame border
// and its opacity. The window itself, its procedure and its placement are
// the program's (corvella/frame); this is what the libraries below it may
// ask and change without calling up into it.
#include "win/win_window_state.h"

#include <math.h>

#include "sys/sys_window.h"
#include "win/win_misc.h"

win_window_t win_window = {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0, 0};

int Win_GetWindowState(void) {
    if (win_window.fullscreen) {
        return WIN_STATE_FULLSCREEN;
    }
    int flags = Sys_GetWindowStateFlags();
    if (flags & SYS_WINDOW_MINIMIZED) {
        return WIN_STATE_MINIMIZED;
    }
    if (flags & SYS_WINDOW_MAXIMIZED) {
        return WIN_STATE_MAXIMIZED;
    }
    return WIN_STATE_NORMAL;
}

void Win_SetWindowState(int state) {
    if (state == Win_GetWindowState()) {
        return;
    }
    if (state < WIN_STATE_RESTORE || state > WIN_STATE_FULLSCREEN) {
        BUG();
        return;
    }
    if (win_window.fullscreen) {
        win_window.fullscreen = 0;
        Sys_SetWindowFullscreen(0);
        if (state == WIN_STATE_RESTORE) {
            state = win_window.fullscreen_was_maximized ? WIN_STATE_MAXIMIZED : WIN_STATE_NORMAL;
        }
        Sys_RaiseMainWindow();
    }
    switch (state) {
    case WIN_STATE_RESTORE:
    case WIN_STATE_NORMAL:
        Sys_SetWindowShowState(WIN_STATE_NORMAL);
        break;
    case WIN_STATE_MINIMIZED:
    case WIN_STATE_MAXIMIZED:
        Sys_SetWindowShowState(state);
        break;
    case WIN_STATE_FULLSCREEN: {
        int flags = Sys_GetWindowStateFlags();
        win_window.fullscreen_was_maximized = (flags & SYS_WINDOW_MAXIMIZED) != 0;
        if (flags & (SYS_WINDOW_MAXIMIZED | SYS_WINDOW_MINIMIZED)) {
            Sys_SetWindowShowState(WIN_STATE_NORMAL);
        }
        win_window.fullscreen = 1;
        Sys_SetWindowFullscreen(1);
        break;
    }
    }
}

int Win_GetFrameBorder(void) {
    int border = win_window.inset_left;
    if (win_window.inset_top > border) {
        border = win_window.inset_top;
    }
    if (win_window.inset_right > border) {
        border = win_window.inset_right;
    }
    if (win_window.inset_bottom > border) {
        border = win_window.inset_bottom;
    }
    return border;
}

void Win_SetWindowOpacity(float opacity) {
    if (isnan(opacity) || opacity < 0.1f) {
        opacity = 0.1f;
    }
    if (opacity > 1.0f) {
        opacity = 1.0f;
    }
    // The alpha the window system stores is a whole step of 255.
    float alpha = (float)(int)(opacity * 255.0f) / 255.0f;
    Sys_SetWindowOpacity(alpha);
    win_window.opacity = opacity;
}
