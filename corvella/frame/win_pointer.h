// Pointer, touch and mouse input: the window's pointer messages become the
// toolkit's queued input events.
#pragma once

#include <stdint.h>

#include "win/win_input.h"

struct sys_msg_t;

struct win_pointer_state_t {
    int32_t pen_first;
    int32_t pen_second;
    int32_t mouse_first;
    int32_t mouse_second;
    int32_t mouse_third;
    // Buttons of the last pointer-down message.
    int32_t down_first;
    int32_t down_second;
    int32_t down_third;
    // The last first-button press, for double clicks (0 after one).
    uint32_t last_down_time;
    int32_t last_down_x;
    int32_t last_down_y;
};
extern win_pointer_state_t win_pointer;

// How the mouse path treats a tablet pen in range.
enum {
    WIN_ROUTE_NORMAL = 0,        // no pen in range
    WIN_ROUTE_TABLET_SILENT = 1, // the tablet packets speak; the mouse path is silent
    WIN_ROUTE_TABLET_MOUSE = 2,  // "mouse_mode": the mouse path speaks with the pen's sample
};
int Win_PenRouting(void);

// Tells the system's pointer devices apart; prints what it found.
void Win_LoadPointerApi(void);
// The window procedure's pointer, touch and wheel messages.
int64_t Win_OnPointerMessage(const sys_msg_t *msg);
void Win_OnPointerDown(const sys_msg_t *msg);
void Win_OnPointerUpdate(const sys_msg_t *msg);
void Win_OnPointerUp(const sys_msg_t *msg);
void Win_UpdateTouchPoints(const sys_msg_t *msg);
// The mouse's first button went down at the message's point: the press
// becomes a pointer down (or, in mouse mode with a pen in range, a pen down
// with the pen's sample); with the pen speaking for itself only the button
// is noted. The button event and the double click stay with the caller.
void Win_OnButtonDown(const sys_msg_t *msg);
// The mouse is at the message's point: a move while the first button is
// held, else a hover, with the other two buttons as held; in mouse mode the
// pen's sample, and nothing while the pen speaks for itself.
void Win_OnMouseMove(const sys_msg_t *msg);
// Sources of button events.
enum { WIN_SOURCE_PEN = 1, WIN_SOURCE_MOUSE = 2, WIN_SOURCE_TOUCH = 3 };
// A first-button press at (x, y) from `source`: a double click when it lies
// within the source's double-click distance and time of the press before.
void Win_PairLeftPress(int32_t source, int32_t x, int32_t y);
// Forgets every held button (the window lost the activation).
void Win_ClearPointerButtons(void);

// Posts touch contacts as the touch screen would: `count` fingers from
// (x, y), `spacing` pixels apart to the right, ids 1 to count. Phase 0
// lands them, 1 moves them there, 2 lifts them.
void Win_InjectTouch(int phase, int count, int x, int y, int spacing);
