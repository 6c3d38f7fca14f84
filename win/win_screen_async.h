// Screen reads that run on the job worker: one pixel for the colour picker
// and a small rectangle for the magnifier cursor.
#pragma once

#include <stdint.h>

// Argument of Win_PickScreenColor: a point in the main window's client area.
struct win_screen_point_t {
    int32_t x;
    int32_t y;
};

// Result of Win_PickScreenColor: one Q14 pixel (0x4000 = 1.0).
struct win_screen_color_t {
    int16_t red;
    int16_t green;
    int16_t blue;
    int16_t alpha;
};

// Argument of ScreenRect, in screen coordinates.
struct win_screen_rect_t {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Result of ScreenRect: the size, then width x height pixels of 8-bit RGBA
// (alpha 255), rows top-down. The job's result block needs room for
// width x height x 4 + 8 bytes.
struct win_screen_capture_t {
    int32_t width;
    int32_t height;
    uint8_t pixels[];
};

// Where the main window's client area lies on the screen; the window keeps
// it current as it moves, and the pick job turns client points into screen
// points with it.
void Win_SetClientOrigin(int32_t x, int32_t y);

// Job callbacks for the "JOBS" worker.
void Win_PickScreenColor(void *argument, void *result);
void ScreenRect(void *argument, void *result);
