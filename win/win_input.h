// What the window side, the widget toolkit, the brush engine and the
// application core share: the frame counter and the exit request, the
// counters of queued input for the frame statistics, the input method's
// anchor and whether the focused field lets it compose, the window's caption
// and the pen service in use, and two questions to the system (where the
// cursor is over the window, whether the window has the keyboard). It sits
// below all of them, so none reaches into another.
#pragma once

#include <stdint.h>

#include "utilities/mt_system.h"  // the frame counter

// The exit request: the main loop ends after the frame in which quit is 1
// and the shut-down shows a non-empty text in a box titled "Corvella Error".
struct win_quit_t {
    int32_t quit;
    char text[1024];
};
extern win_quit_t win_quit;
// Ends the main loop after this frame, without a message.
void Win_Quit(void);

// Input counted during the current second: the frame loop rolls them over.
// The toolkit counts the hover events and pen moves it queues itself.
extern int32_t win_touch_samples;
extern int32_t win_mouse_events;
extern int32_t win_pen_events;

// Where the input method's composition and candidate windows go, in window
// pixels: written by the text field that starts a composition.
struct win_ime_anchor_t {
    int32_t x;
    int32_t y;
    int32_t height;
};
extern win_ime_anchor_t win_ime_anchor;

// A focused field that filters its characters takes the input method off
// the window; an unfiltered one puts it back. Typed characters arrive
// either way.
void Win_AssociateIme(int enable);
int Win_IsImeAssociated(void);

// The cursor in the main window's client coordinates; 0 without a window.
int Win_GetCursorClientPos(int32_t *x, int32_t *y);
// 1 while the main window has the system's keyboard focus.
int Win_HasSystemFocus(void);
// The same question as the application asks it; tests that have no window
// answer it through the hook.
int32_t Win_IsWindowFocused(void);
extern int (*win_focus_hook)(void);

// The main window's caption; the last one set is kept (also without a
// window, for tests).
void Win_SetWindowTitle(const char16_t *title);
extern char16_t win_window_title[1024];

// 3 while the tablet layer delivers the pen, else 1 (the tablet layer keeps
// it).
int32_t Win_GetPointerInputMode(void);
extern int32_t win_pointer_input_mode;
// A pen has touched the canvas since start: the pen input sets it, the
// canvas view reads it.
extern int32_t win_pen_used;
