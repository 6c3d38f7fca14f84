/*
 * Plays a mouse press, move or release in a fixed order: the shared pointer record in wg is
 * written first, then events are queued, then the queue is pumped. Whatever the pump runs
 * therefore finds the record already at the new position.
 */
#include "tests/widgets/pointer_input.h"

#include "corvella/widgets/wg_public.h"

static void Pointer(int32_t x, int32_t y, int32_t flags) {
    wg.last_pointer.x = (float)x;
    wg.last_pointer.y = (float)y;
    wg.last_pointer.flags = flags;
    wg.last_pointer.device = WG_DEVICE_MOUSE;
}

void Test_MousePress(int32_t x, int32_t y) {
    Pointer(x, y, WG_POINTER_CONTACT);
    wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_DOWN);
    e->mouse.x = x;
    e->mouse.y = y;
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
    WG_PumpInput();
}

void Test_MouseMove(int32_t x, int32_t y) {
    // The flags of the previous call are kept, so a move after a press stays in contact and a move
    // after a release does not.
    Pointer(x, y, wg.last_pointer.flags);
    wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_MOVE);
    e->mouse.x = x;
    e->mouse.y = y;
    WG_PumpInput();
}

void Test_MouseRelease(int32_t x, int32_t y) {
    Pointer(x, y, 0);
    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
    WG_NewInputEvent(WG_EV_POINTER_UP);
    WG_PumpInput();
    WG_ClearPressed();
}
