// Taps of three to five fingers, as the canvas view saw their touch messages:
// a tap counts only when its fingers landed within WG_TAP_MS of the
// gesture's start (the pointer cancel that began it) and lifted within
// WG_TAP_MS of its end. Kept in the toolkit's input so that the core and
// the view read the same taps.
#pragma once

#include <stdint.h>

#define WG_TAP_MS 200

struct wg_taps_t {
    int32_t tap_begin_time[3];  // 3, 4 and 5 fingers
    int32_t tap_end_time[3];
    int32_t cancel_time;
    int32_t max_fingers;
};
extern wg_taps_t wg_taps;

// Keeps the times and the finger count of a pointer cancel or a touch begin
// or end message at `now` (milliseconds); other messages change nothing.
void WG_NoteTapMessage(int32_t message, int32_t now);
// Forgets the taps at the end of a touch gesture.
void WG_ClearTaps(void);
// 1 when the fingers of an n-finger tap (3 to 5) landed together.
int32_t WG_TapLandedTogether(int32_t fingers);
