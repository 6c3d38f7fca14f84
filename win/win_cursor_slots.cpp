// The cursor slots live below the program that fills them, so that the
// canvas view can put its brush outline in its slot without calling up.
#include "win/win_cursor_slots.h"

#include "sys/sys_window.h"

void *win_cursors[WIN_CURSOR_SLOTS];
void *win_cursor_shown;

void *Win_CreateCursor(int32_t hot_x, int32_t hot_y, int32_t size, const im_rgba8_t *pixels) {
    return Sys_CreateColorCursor((const uint8_t *)pixels, size, size, hot_x, hot_y);
}
