// Finger taps. What must never happen: a tap's action running for fingers
// that were a gesture. The times of every begin and end are kept per finger
// count, and a pointer cancel, which begins every touch gesture, starts them
// afresh.
#include "corvella/widgets/wg_taps.h"

#include <string.h>

#include "corvella/widgets/wg_public.h"

wg_taps_t wg_taps;

// The slot of the 3-, 4- or 5-finger begin or end message, or -1.
static int32_t TapSlot(int32_t message, int32_t first) {
    for (int32_t n = 0; n < 3; n++) {
        if (message == first + 3 * (n + 2)) {
            return n;
        }
    }
    return -1;
}

void WG_NoteTapMessage(int32_t message, int32_t now) {
    if (message == MSG_POINTER_CANCEL) {
        wg_taps.max_fingers = 0;
        memset(wg_taps.tap_begin_time, 0, sizeof(wg_taps.tap_begin_time));
        memset(wg_taps.tap_end_time, 0, sizeof(wg_taps.tap_end_time));
        wg_taps.cancel_time = now;
    }
    for (int32_t fingers = 1; fingers <= 5; fingers++) {
        if (message == MSG_TOUCH1_BEGIN + 3 * (fingers - 1) && wg_taps.max_fingers < fingers) {
            wg_taps.max_fingers = fingers;
        }
    }
    int32_t slot = TapSlot(message, MSG_TOUCH1_BEGIN);
    if (slot >= 0) {
        wg_taps.tap_begin_time[slot] = now;
    }
    slot = TapSlot(message, MSG_TOUCH1_END);
    if (slot >= 0) {
        wg_taps.tap_end_time[slot] = now;
    }
}

void WG_ClearTaps(void) {
    memset(wg_taps.tap_begin_time, 0, sizeof(wg_taps.tap_begin_time));
    memset(wg_taps.tap_end_time, 0, sizeof(wg_taps.tap_end_time));
    wg_taps.max_fingers = 0;
}

int32_t WG_TapLandedTogether(int32_t fingers) {
    if (fingers < 3 || fingers > 5) {
        return 0;
    }
    return wg_taps.tap_begin_time[fingers - 3] - wg_taps.cancel_time < WG_TAP_MS;
}
