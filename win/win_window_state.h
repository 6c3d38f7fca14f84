// The main window's state: what every part of the interface may ask of the
// window and change, below the program that owns it.
#pragma once

#include <stdint.h>

struct widget_t;

enum {
    WIN_STATE_RESTORE = -1,  // back from full screen to the state before it
    WIN_STATE_NORMAL = 0,
    WIN_STATE_MINIMIZED = 1,
    WIN_STATE_MAXIMIZED = 2,
    WIN_STATE_FULLSCREEN = 3,
};

struct win_window_t {
    void *handle;            // the SDL window
    widget_t *root;
    // Frame insets: the window is borderless, so all are 0 here.
    int32_t inset_left;
    int32_t inset_top;
    int32_t inset_right;
    int32_t inset_bottom;
    int32_t fullscreen;
    int32_t fullscreen_was_maximized;
    int32_t client_width;    // from the last size message
    int32_t client_height;
    int32_t in_size_move;
    // The last hit test put the mouse on a border or corner (codes above 1).
    int32_t frame_hit;
    float opacity;
    // Every message is printed ("Frame %i: %s") while set.
    int32_t message_log;
    int32_t renderer_started;
    // The window has been shown. Before, the size and move messages of a
    // hidden window (the minimum size applied, the system's first
    // placement) are not the user's and leave the stored placement alone.
    int32_t shown;
};
extern win_window_t win_window;

int Win_GetWindowState(void);
void Win_SetWindowState(int state);
int Win_GetFrameBorder(void);
void Win_SetWindowOpacity(float opacity);
