// What the window side and the widget toolkit share about input: the
// counters of queued input for the frame statistics, the input method's
// anchor and whether the focused field lets it compose, and two questions
// to the system (where the cursor is over the window, whether the window has
// the keyboard). It sits below both, so neither reaches into the other.
#pragma once

#include <stdint.h>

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
