// The input event queue and the input pump. What must never happen: input
// handled out of the order it came in, or a pointer event lost between the
// platform and the widgets. The platform only appends; the pump alone takes
// events, oldest first, and puts each back on the free list once handled.
// The one event the pump leaves in place is a lone first finger on a widget
// that could still turn it into a gesture: it stays first in the queue, so
// nothing behind it overtakes it.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_local.h"
#include "sys/sys_window.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_hunk.h"
#include "utilities/standard.h"
#include "win/win_input.h"

wg_event_t wg_input_queue = {&wg_input_queue, &wg_input_queue, 0, 0, {}};
wg_touch_record_t wg_touch_list = {&wg_touch_list, &wg_touch_list, 0, 0, 0};

// A lone finger on a widget that takes one touch point waits this many
// frames for a second finger before it acts as a pointer.
#define TOUCH_DEFERRALS 5
// A mouse that has held still this long during a drag gets its drag re-sent
// every frame.
#define DRAG_RESEND_MS 40
// The hover that follows a still cursor is worked out again only when the
// toolkit changed since, or at least this often, for a change no count
// tells of (a flag set straight on a widget), as the resting frame's
// recording is.
#define HOVER_RECHECK_MS 500

static wg_event_t *event_free_list;
static wg_touch_record_t *touch_free_list;

static struct pump_t {
    uint32_t drag_stamp;  // 0: no mouse drag pending
    wg_pointer_t drag_packet;
    int32_t hover_follow;
    int32_t speed_x, speed_y;
    float speed_factor;
    // What the last hover that followed the cursor saw: valid until an
    // event or a capture took the hover over.
    int32_t followed;
    int32_t followed_x, followed_y;
    uint32_t followed_changes;
    uint32_t followed_at;
    // The last press that reached a widget: where that widget stood, when,
    // and the part of the window it belongs to (its record and serial, so a
    // part since destroyed is known as gone).
    wg_rect_t pressed_rect;
    uint32_t pressed_at;
    widget_t *pressed_part;
    int32_t pressed_part_serial;
    int32_t pressed_next_serial;  // widgets made since have this one or more
    // 1 from a press taken as the second half of a double click on a part
    // that went until its release: its buttons and drags reach nothing.
    int32_t swallowing;
} pump = {0, {}, 1, 0, 0, 1.0f, 0, 0, 0, 0, 0, {}, 0, nullptr, 0, 0, 0};

// ---- the queue ----------------------------------------------------------------

static void Unlink(wg_event_t *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
}

static void Recycle(wg_event_t *e) {
    memset(e, 0, sizeof(*e));
    e->next = event_free_list;
    event_free_list = e;
}

wg_event_t *WG_NewInputEvent(int32_t kind) {
    wg_event_t *e = event_free_list;
    if (e) {
        event_free_list = e->next;
    } else {
        e = (wg_event_t *)Hunk_Alloc(sizeof(wg_event_t));
    }
    memset(e, 0, sizeof(*e));
    e->kind = kind;
    e->prev = &wg_input_queue;
    e->next = wg_input_queue.next;
    wg_input_queue.next->prev = e;
    wg_input_queue.next = e;
    return e;
}

void WG_FreeInputEvent(wg_event_t *event) {
    if (!event || event == &wg_input_queue) {
        return;
    }
    Unlink(event);
    Recycle(event);
}

// 1 while a left press waits in the queue: its widget is not the press
// target yet, so a release queued now is judged when it is dispatched.
static int LeftPressPending(void) {
    for (wg_event_t *e = wg_input_queue.prev; e != &wg_input_queue; e = e->prev) {
        if (e->kind == WG_EV_BUTTON && e->button.code == WG_BTN_LEFT_DOWN) {
            return 1;
        }
    }
    return 0;
}

void WG_QueueMouseButton(int32_t code, int32_t x, int32_t y, int32_t device, int32_t wheel_delta) {
    int32_t pressed = 0;
    if (code == WG_BTN_LEFT_UP && LeftPressPending()) {
        pressed = WG_TARGET_PRESSED_AT_DISPATCH;
    } else {
        widget_t *hit = WG_HitTest(wg.root, x, y);
        pressed = hit && hit->press_target ? 1 : 0;
    }
    wg_event_t *e = WG_NewInputEvent(WG_EV_BUTTON);
    e->button.wheel_delta = wheel_delta;
    e->button.target_pressed = pressed;
    e->button.device = device;
    e->button.code = code;
    e->button.x = x;
    e->button.y = y;
}

void WG_QueueHover(int32_t x, int32_t y, int32_t secondary, int32_t tertiary) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_HOVER);
    e->mouse.x = x;
    e->mouse.y = y;
    e->mouse.secondary = secondary;
    e->mouse.tertiary = tertiary;
    win_mouse_events++;
}

void WG_QueuePenMove(const wg_pointer_t *packet) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_MOVE);
    e->pen = *packet;
    e->pen.flags |= WG_POINTER_CONTACT;
    win_pen_events++;
}

wg_touch_record_t *WG_NewTouch(void) {
    wg_touch_record_t *t = touch_free_list;
    if (t) {
        touch_free_list = t->next;
    } else {
        t = (wg_touch_record_t *)Heap_LockedMalloc(nullptr, "wg_touch", 40, sizeof(wg_touch_record_t));
    }
    memset(t, 0, sizeof(*t));
    t->next = &wg_touch_list;
    t->prev = wg_touch_list.prev;
    wg_touch_list.prev->next = t;
    wg_touch_list.prev = t;
    return t;
}

void WG_FreeTouch(wg_touch_record_t *touch) {
    if (!touch || touch == &wg_touch_list) {
        return;
    }
    touch->prev->next = touch->next;
    touch->next->prev = touch->prev;
    memset(touch, 0, sizeof(*touch));
    touch->next = touch_free_list;
    touch_free_list = touch;
}

int WG_CompareTouchId(const void *a, const void *b) {
    int32_t ia = ((const wg_touch_point_t *)a)->id;
    int32_t ib = ((const wg_touch_point_t *)b)->id;
    return ia < ib ? -1 : ia > ib ? 1 : 0;
}

void WG_ShutdownInput(void) {
    while (wg_input_queue.next != &wg_input_queue) {
        WG_FreeInputEvent(wg_input_queue.next);
    }
    while (wg_touch_list.next != &wg_touch_list) {
        WG_FreeTouch(wg_touch_list.next);
    }
    memset(&pump, 0, sizeof(pump));
    pump.hover_follow = 1;
    pump.speed_factor = 1.0f;
}

// ---- the second press of a double click -----------------------------------------

// The part of the window a widget belongs to: its ancestor right under the
// main window (a page, a panel, the canvas), or under the root without one.
static widget_t *PartOf(widget_t *widget) {
    widget_t *top = wg.window && WG_IsWithin(widget, wg.window) ? wg.window : wg.root;
    widget_t *part = widget;
    while (part->parent && part->parent != top) {
        part = part->parent;
    }
    return part;
}

// The part pressed last is gone, and `hit` lay below it all along: the
// part is destroyed, or on its way out (hidden, no longer taking input, or a
// modal page that passes its input on as it closes), and `hit` is neither
// in it nor made since (a page or a field that took its place is aimed at).
static int PressedPartGoneFrom(widget_t *hit) {
    widget_t *part = pump.pressed_part;
    if (hit->serial >= pump.pressed_next_serial) {
        return 0;
    }
    if (part->serial != pump.pressed_part_serial) {
        return 1;
    }
    int passing_page = 0;
    for (int level = 0; level < WG_MODAL_LEVELS; level++) {
        passing_page |= wg.modal_root[level] == part && (part->flags & WG_FLAG_PASSES_KEYS);
    }
    int going = part->destroy_requested || !part->visible || !part->interactive || passing_page;
    return going && !WG_IsWithin(hit, part);
}

// A press on `hit` at (x, y) is the second half of a double click whose
// first half closed what it pressed (a page's button, clicked twice out of
// habit): it lands where that widget stood, within the double-click time,
// and what is there now lies outside the part that went. The person never
// aimed it at what lay below, so it reaches nothing there: a click on a
// page's OK must not leave a dot on the canvas: such a press is swallowed
// (1). Any other press is noted as the last one (0).
static int SwallowEchoElseNotePress(int32_t x, int32_t y, widget_t *hit) {
    const wg_rect_t *r = &pump.pressed_rect;
    uint32_t now = Std_Milliseconds();
    if (pump.pressed_part && now - pump.pressed_at < (uint32_t)SYS_DOUBLE_CLICK_TIME && x >= r->x0 && x < r->x1 &&
        y >= r->y0 && y < r->y1 && PressedPartGoneFrom(hit)) {
        pump.swallowing = 1;
        return 1;
    }
    WG_UpdateLayout(hit);
    pump.pressed_rect = hit->clip[WG_BOX_FRAME];
    pump.pressed_at = now;
    pump.pressed_part = PartOf(hit);
    pump.pressed_part_serial = pump.pressed_part->serial;
    pump.pressed_next_serial = WG_NextSerial();
    return 0;
}

// The buttons of a swallowed press go with it.
static int SwallowedButton(const wg_event_t *e) {
    int32_t code = e->button.code;
    return pump.swallowing && (code == WG_BTN_LEFT_DOWN || code == WG_BTN_LEFT_UP || code == WG_BTN_DOUBLE_CLICK);
}

// ---- the pump --------------------------------------------------------------------

// Mouse and touch carry no pressure: a fast move presses lightly, a slow
// one fully, smoothed over the last few events.
static void SpeedFilter(int32_t x, int32_t y, int32_t far_distance) {
    float dx = (float)(x - pump.speed_x), dy = (float)(y - pump.speed_y);
    float d = sqrtf(dx * dx + dy * dy);
    pump.speed_x = x;
    pump.speed_y = y;
    float near_distance = (float)metric_speed_slow;
    float g = ((float)far_distance - (0.1f * near_distance + 0.9f * d)) / ((float)far_distance - near_distance);
    g = g < 0.1f ? 0.1f : g > 1.0f ? 1.0f : g;
    pump.speed_factor = 0.85f * pump.speed_factor + 0.15f * g;
}

static void RestartSpeedFilter(int32_t x, int32_t y) {
    pump.speed_x = x;
    pump.speed_y = y;
    pump.speed_factor = 1.0f;
}

static wg_pointer_t Packet(int32_t x, int32_t y, float pressure, int32_t device, int32_t flags) {
    wg_pointer_t p = {};
    p.x = (float)x;
    p.y = (float)y;
    p.pressure = pressure;
    p.tilt_z = 1.0f;
    p.time = (int32_t)Std_Milliseconds();
    p.device = device;
    p.flags = flags;
    return p;
}

static int32_t HeldFlags(int32_t secondary, int32_t tertiary) {
    return (secondary ? WG_POINTER_SECONDARY : 0) | (tertiary ? WG_POINTER_TERTIARY : 0);
}

// A press with a side button held goes only to widgets that take it.
static int RefusesButtons(const widget_t *widget, int32_t flags) {
    return ((flags & WG_POINTER_SECONDARY) && !(widget->flags & WG_FLAG_SECONDARY_PRESS)) ||
           ((flags & WG_POINTER_TERTIARY) && !(widget->flags & WG_FLAG_TERTIARY_PRESS));
}

static wg_touch_t TouchPoints(const wg_event_t *e) {
    wg_touch_t t = {};
    t.count = e->touch.count < 0 ? 0 : e->touch.count > WG_MAX_TOUCH ? WG_MAX_TOUCH : e->touch.count;
    for (int32_t i = 0; i < t.count; i++) {
        t.x[i] = e->touch.points[i].x;
        t.y[i] = e->touch.points[i].y;
    }
    return t;
}

// A new pointer gesture ends a touch gesture: its widget hears a cancel.
static void EndTouchWithCancel(void) {
    widget_t *touched = wg.touch_capture;
    if (touched) {
        WG_EndTouch();
        WG_CancelTouch(touched);
    }
}

// Returns 0 when the event must wait for the next frame.
static int TouchBegin(wg_event_t *e) {
    wg_touch_t points = TouchPoints(e);
    if (points.count < 1) {
        return 1;
    }
    int32_t x0 = points.x[0], y0 = points.y[0];
    if (points.count == 1 && y0 < metric_edge_swipe) {
        if (wg.root) {
            WG_Send(wg.root, MSG_EDGE_SWIPE, x0, y0, nullptr);
        }
        return 1;
    }
    widget_t *widget = WG_HitTest(wg.root, x0, y0);
    if (!widget) {
        return 1;
    }
    pump.hover_follow = 0;
    int32_t fingers = widget->touch_points == 0 ? 1 : points.count;
    if (widget->touch_points == 1 && points.count == 1 && e->deferrals < TOUCH_DEFERRALS) {
        WG_ClearHover();
        e->deferrals++;
        return 0;
    }
    if (points.count == 1 && !wg.touch_capture && SwallowEchoElseNotePress(x0, y0, widget)) {
        WG_ClearHover();
        return 1;
    }
    int had_touch = wg.touch_capture != nullptr;
    if (had_touch) {
        WG_EndTouch();
    }
    if (wg.pointer_capture) {
        WG_SendPointerUp();
    }
    RestartSpeedFilter(x0, y0);
    wg_pointer_t packet = Packet(x0, y0, 1.0f, WG_DEVICE_TOUCH, WG_POINTER_CONTACT | WG_POINTER_SIMULATED);
    if (fingers == 1 && widget->touch_points <= 1) {
        WG_UpdateHover(x0, y0);
        WG_SendPointerDown(&packet, widget);
    } else {
        WG_ClearHover();
        WG_BeginTouch(&points, widget, !had_touch);
    }
    pump.drag_stamp = 0;
    return 1;
}

static void TouchMove(const wg_event_t *e) {
    wg_touch_t points = TouchPoints(e);
    if (points.count < 1) {
        return;
    }
    int32_t x0 = points.x[0], y0 = points.y[0];
    SpeedFilter(x0, y0, metric_speed_far_touch);
    wg_pointer_t packet =
        Packet(x0, y0, pump.speed_factor, WG_DEVICE_TOUCH, WG_POINTER_CONTACT | WG_POINTER_SIMULATED);
    pump.hover_follow = 0;
    if (wg.pointer_capture) {
        WG_UpdateHover(x0, y0);
        WG_SendPointerDrag(&packet);
        return;
    }
    WG_ClearHover();
    widget_t *widget = wg.touch_capture;
    int32_t message = WG_TouchMessage(wg.captured_fingers, MSG_TOUCH1_MOVE);
    if (!widget || message == MSG_NONE) {
        return;
    }
    WG_UpdateLayout(widget);
    int32_t ox = widget->rect[WG_BOX_CONTENT].x0, oy = widget->rect[WG_BOX_CONTENT].y0;
    for (int32_t i = 0; i < points.count; i++) {
        points.x[i] -= ox;
        points.y[i] -= oy;
    }
    WG_Send(widget, message, points.x[0], points.y[0], &points);
}

static void TouchEnd(const wg_event_t *e) {
    wg_touch_t left = TouchPoints(e);
    widget_t *touched = wg.touch_capture;
    if (wg.pointer_capture) {
        WG_SendPointerUp();
    } else {
        WG_EndTouch();
    }
    if (touched) {
        if (left.count == 0) {
            WG_CancelTouch(touched);
        } else if (touched->touch_points > 0) {
            WG_BeginTouch(&left, touched, 0);
        } else {
            WG_CancelTouch(touched);
        }
    }
    if (left.count == 0) {
        WG_ClearHover();
    }
}

static void MouseDown(const wg_event_t *e) {
    EndTouchWithCancel();
    int32_t x = e->mouse.x, y = e->mouse.y;
    RestartSpeedFilter(x, y);
    int32_t flags = WG_POINTER_CONTACT | WG_POINTER_SIMULATED | HeldFlags(e->mouse.secondary, e->mouse.tertiary);
    wg_pointer_t packet = Packet(x, y, 1.0f, WG_DEVICE_MOUSE, flags);
    if (wg.pointer_capture) {
        WG_SendPointerUp();
    }
    widget_t *widget = WG_HitTest(wg.root, x, y);
    if (!widget || RefusesButtons(widget, flags) || SwallowEchoElseNotePress(x, y, widget)) {
        return;
    }
    pump.drag_packet = packet;
    pump.drag_stamp = Std_Milliseconds();
    WG_UpdateHover(x, y);
    WG_SendPointerDown(&packet, widget);
}

static void MouseMove(const wg_event_t *e) {
    int32_t x = e->mouse.x, y = e->mouse.y;
    SpeedFilter(x, y, metric_speed_far_mouse);
    int32_t flags = WG_POINTER_CONTACT | WG_POINTER_SIMULATED | HeldFlags(e->mouse.secondary, e->mouse.tertiary);
    wg_pointer_t packet = Packet(x, y, pump.speed_factor, WG_DEVICE_MOUSE, flags);
    pump.drag_packet = packet;
    pump.drag_stamp = Std_Milliseconds();
    WG_UpdateHover(x, y);
    if (wg.pointer_capture) {
        WG_SendPointerDrag(&packet);
    }
}

static void MouseHover(const wg_event_t *e) {
    int32_t x = e->mouse.x, y = e->mouse.y;
    wg_pointer_t packet = Packet(x, y, 0.0f, WG_DEVICE_MOUSE, HeldFlags(e->mouse.secondary, e->mouse.tertiary));
    WG_UpdateHover(x, y);
    WG_SendPointerHover(&packet);
    pump.hover_follow = 1;
    pump.drag_stamp = 0;
}

static void PenDown(const wg_event_t *e) {
    EndTouchWithCancel();
    int32_t x = (int32_t)e->pen.x, y = (int32_t)e->pen.y;
    widget_t *widget = WG_HitTest(wg.root, x, y);
    if (!widget || RefusesButtons(widget, e->pen.flags) || SwallowEchoElseNotePress(x, y, widget)) {
        return;
    }
    WG_UpdateHover(x, y);
    WG_SendPointerDown(&e->pen, widget);
    pump.drag_stamp = 0;
}

// Handles one event; 0 when it must stay queued for the next frame.
static int HandleEvent(wg_event_t *e) {
    switch (e->kind) {
    case WG_EV_BUTTON:
        if (!SwallowedButton(e)) {
            WG_DispatchButton(e->button.code, e->button.x, e->button.y, e->button.device, e->button.wheel_delta,
                              e->button.target_pressed);
        }
        break;
    case WG_EV_TOUCH_BEGIN:
        return TouchBegin(e);
    case WG_EV_TOUCH_MOVE:
        TouchMove(e);
        break;
    case WG_EV_TOUCH_END:
        TouchEnd(e);
        pump.swallowing = 0;
        break;
    case WG_EV_POINTER_DOWN:
        MouseDown(e);
        break;
    case WG_EV_POINTER_MOVE:
        MouseMove(e);
        break;
    case WG_EV_HOVER:
        MouseHover(e);
        break;
    case WG_EV_POINTER_UP:
        WG_SendPointerUp();
        pump.drag_stamp = 0;
        pump.swallowing = 0;
        break;
    case WG_EV_PEN_DOWN:
        PenDown(e);
        break;
    case WG_EV_PEN_MOVE:
        WG_UpdateHover((int32_t)e->pen.x, (int32_t)e->pen.y);
        if (wg.pointer_capture) {
            WG_SendPointerDrag(&e->pen);
        }
        break;
    case WG_EV_PEN_HOVER:
        WG_UpdateHover((int32_t)e->pen.x, (int32_t)e->pen.y);
        WG_SendPointerHover(&e->pen);
        pump.hover_follow = 1;
        break;
    case WG_EV_PEN_UP:
        WG_SendPointerUp();
        pump.swallowing = 0;
        break;
    }
    return 1;
}

// Whether the hover the cursor last followed still holds: the cursor has not
// moved and nothing in the toolkit changed since. A window at rest then
// walks its widgets only now and then.
static int HoverStands(int32_t x, int32_t y, uint32_t now) {
    return pump.followed && x == pump.followed_x && y == pump.followed_y && wg.changes == pump.followed_changes &&
           now - pump.followed_at < (uint32_t)HOVER_RECHECK_MS;
}

void WG_PumpInput(void) {
    while (wg_input_queue.prev != &wg_input_queue) {
        wg_event_t *e = wg_input_queue.prev;
        pump.followed = 0;
        if (!HandleEvent(e)) {
            return;  // a lone finger waits for a second one
        }
        WG_FreeInputEvent(e);
    }
    uint32_t now = Std_Milliseconds();
    if (pump.drag_stamp && (int32_t)(now - pump.drag_stamp) > DRAG_RESEND_MS) {
        pump.drag_packet.time = (int32_t)now;
        if (wg.pointer_capture) {
            WG_SendPointerDrag(&pump.drag_packet);
        }
    }
    if (wg.touch_capture) {
        pump.hover_follow = 0;
        pump.followed = 0;
    } else if (pump.hover_follow && !wg.pointer_capture) {
        int32_t x, y;
        if (Win_GetCursorClientPos(&x, &y) && !HoverStands(x, y, now)) {
            WG_UpdateHover(x, y);
            pump.followed = 1;
            pump.followed_x = x;
            pump.followed_y = y;
            pump.followed_changes = wg.changes;
            pump.followed_at = now;
        }
    } else {
        pump.followed = 0;
    }
}
