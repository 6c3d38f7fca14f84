// The cursor handles by slot and the making of a cursor from pixels: the
// program loads and chooses the cursors, the canvas view below it draws the
// brush outline into its own slot.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// Cursor ids as widgets answer MSG_GET_CURSOR.
enum {
    CURSOR_ARROW = 1,
    CURSOR_BRUSH_OUTLINE = 10,
    CURSOR_PAINT_BRUSH = 11,
    CURSOR_PAINT_ARROW = 12,
    CURSOR_PAINT_CROSS = 13,  // the last of the paint cursors (10 to 13)
    CURSOR_MAGNIFIER = 14,
    CURSOR_EYEDROPPER_TINTED = 16,
    CURSOR_ROTATE = 33,
    CURSOR_SIZE = 34,
    CURSOR_KEEP = 36,
    CURSOR_NONE = 37,
};
#define WIN_CURSOR_SLOTS 148
#define WIN_CURSOR_EMPTY_SLOT 110

// The cursor handles by slot: id k in slot 72 + k, the orientations of the
// rotate cursor in slots 0 to 35 and of the size cursor in 112 to 147, the
// empty cursor in slot 110.
extern void *win_cursors[WIN_CURSOR_SLOTS];
// The cursor set last.
extern void *win_cursor_shown;

void *Win_CreateCursor(int32_t hot_x, int32_t hot_y, int32_t size, const im_rgba8_t *pixels);

// What MSG_GET_CURSOR fills in besides its answer.
struct win_cursor_query_t {
    float angle;  // degrees, for the rotate and size cursors
};
