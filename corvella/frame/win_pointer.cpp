// Pointer, touch and mouse input.
//
// Mouse and touch arrive as one stream of pointer messages (a contact opens
// with the first pressed button or finger and closes with the last); the
// pen arrives from the tablet layer. While a tablet pen is in range, the
// mouse path either stays silent (the tablet packets speak for the pen) or,
// in mouse mode, speaks with the pen's last sample, so a pen is never heard
// twice. A touch never mixes with a held mouse button. Contacts that the
// system reports in one input frame share one touch event, which never
// holds more than ten points.
#include "corvella/frame/win_pointer.h"

#include <stdlib.h>
#include <string.h>

#include "sys/sys_window.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "corvella/frame/win_extern.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_wintab.h"

win_pointer_state_t win_pointer;

// Double-click distances at 96 dpi, by pointer kind.
#define DOUBLE_CLICK_TOUCH 12
#define DOUBLE_CLICK_PEN 6
#define DOUBLE_CLICK_OTHER 2

static int32_t injected_frame = 0x40000000;

// The pen works through the mouse path in mouse mode and while the
// on-screen keyboard shows (its packets then queue nothing).
static int PenAsMouse(void) { return host_values.mouse_mode || win_tablet.touch_keyboard_shown; }

int Win_PenRouting(void) {
    if (!win_tablet.in_proximity) {
        return WIN_ROUTE_NORMAL;
    }
    return PenAsMouse() ? WIN_ROUTE_TABLET_MOUSE : WIN_ROUTE_TABLET_SILENT;
}

// The route of a pointer message. A system mouse event that the pen made
// may be read only after the pen has left range on its own connection: it
// still belongs to the pen.
static int RouteOf(const sys_msg_t *m) {
    int route = Win_PenRouting();
    if (route == WIN_ROUTE_NORMAL && m->pointer.type == SYS_POINTER_MOUSE &&
        Win_PenMadePointerEvent(Sys_PointerEventTime(), m->x, m->y)) {
        route = PenAsMouse() ? WIN_ROUTE_TABLET_MOUSE : WIN_ROUTE_TABLET_SILENT;
    }
    return route;
}

void Win_LoadPointerApi(void) {
    // Mouse and touch come from SDL on every system it runs on; pens come
    // from the tablet layer.
    Print_Printf("Loaded SDL pointer interface\n");
}

void Win_ClearPointerButtons(void) {
    win_pointer.pen_first = win_pointer.pen_second = 0;
    win_pointer.mouse_first = win_pointer.mouse_second = win_pointer.mouse_third = 0;
    win_pointer.down_first = win_pointer.down_second = win_pointer.down_third = 0;
}

// A press the pen made in mouse mode is the pen's own.
static int Source(int32_t type, int route) {
    if (route == WIN_ROUTE_TABLET_MOUSE) {
        return WIN_SOURCE_PEN;
    }
    return type == SYS_POINTER_TOUCH ? WIN_SOURCE_TOUCH : type == SYS_POINTER_MOUSE ? WIN_SOURCE_MOUSE : 0;
}

void Win_PairLeftPress(int32_t source, int32_t x, int32_t y) {
    int32_t distance = source == WIN_SOURCE_TOUCH ? DOUBLE_CLICK_TOUCH
                       : source == WIN_SOURCE_PEN ? DOUBLE_CLICK_PEN
                                                  : DOUBLE_CLICK_OTHER;
    distance = Metric_Scale(distance, win_scale_level);
    uint32_t now = Std_Milliseconds();
    if (abs(x - win_pointer.last_down_x) + abs(y - win_pointer.last_down_y) < distance &&
        (uint32_t)(now - win_pointer.last_down_time) < (uint32_t)SYS_DOUBLE_CLICK_TIME) {
        WG_QueueMouseButton(WG_BTN_DOUBLE_CLICK, x, y, source, 0);
        win_pointer.last_down_time = 0;
    } else {
        win_pointer.last_down_time = now;
        win_pointer.last_down_x = x;
        win_pointer.last_down_y = y;
    }
}

// The exclusivity of the pointer kinds: a touch is ignored while a mouse or
// pen button is held, a mouse while a pen button is held.
static int Ignored(int32_t type) {
    int pen = win_pointer.pen_first || win_pointer.pen_second;
    int mouse = win_pointer.mouse_first || win_pointer.mouse_second || win_pointer.mouse_third;
    if (type == SYS_POINTER_TOUCH) {
        return pen || mouse;
    }
    return type == SYS_POINTER_MOUSE && pen;
}

static void QueueMouse(int32_t kind, int32_t x, int32_t y, int32_t second, int32_t third) {
    wg_event_t *e = WG_NewInputEvent(kind);
    if (e) {
        e->mouse.x = x;
        e->mouse.y = y;
        e->mouse.secondary = second;
        e->mouse.tertiary = third;
    }
    win_mouse_events++;
}

// The tablet's last sample at the message's position, for the mouse path in
// mouse mode.
static void QueueTabletSample(int32_t kind, int32_t x, int32_t y) {
    wg_pointer_t sample = win_tablet.sample;
    sample.x = (float)x;
    sample.y = (float)y;
    if (kind == WG_EV_PEN_MOVE) {
        WG_QueuePenMove(&sample);  // counts the pen event itself
        return;
    }
    if (kind == WG_EV_PEN_DOWN) {
        sample.flags |= 1;
    }
    wg_event_t *e = WG_NewInputEvent(kind);
    if (e && kind != WG_EV_PEN_UP) {
        e->pen = sample;
    }
    win_pen_events++;
}

// ---- touch events ------------------------------------------------------------

static int IsTouch(const wg_event_t *e) { return e->kind >= WG_EV_TOUCH_BEGIN && e->kind <= WG_EV_TOUCH_END; }

static wg_event_t *FindTouchEvent(int32_t frame) {
    for (wg_event_t *e = wg_input_queue.prev; e && e != &wg_input_queue; e = e->prev) {
        if (IsTouch(e) && e->touch.frame == frame) {
            return e;
        }
    }
    return nullptr;
}

static wg_event_t *TouchEventOf(int32_t frame, int32_t kind) {
    wg_event_t *e = FindTouchEvent(frame);
    if (!e) {
        e = WG_NewInputEvent(kind);
        if (e) {
            e->touch.frame = frame;
        }
    }
    return e;
}

static void AddTouchPoint(wg_event_t *e, int32_t x, int32_t y, int32_t id) {
    if (!e || e->touch.count >= WG_MAX_TOUCH) {
        return;
    }
    // Kept sorted by pointer id: the new point moves down past every point
    // that sorts after it, so points of equal id keep their order.
    wg_touch_point_t point = {x, y, id};
    int i = e->touch.count++;
    while (i > 0 && WG_CompareTouchId(&e->touch.points[i - 1], &point) > 0) {
        e->touch.points[i] = e->touch.points[i - 1];
        i--;
    }
    e->touch.points[i] = point;
}

static wg_touch_record_t *TouchRecord(int32_t id, int create) {
    for (wg_touch_record_t *t = wg_touch_list.next; t && t != &wg_touch_list; t = t->next) {
        if (t->id == id) {
            return t;
        }
    }
    wg_touch_record_t *t = create ? WG_NewTouch() : nullptr;
    if (t) {
        t->id = id;
    }
    return t;
}

// ---- the handlers ---------------------------------------------------------------

void Win_OnPointerDown(const sys_msg_t *m) {
    int32_t type = m->pointer.type;
    if (Ignored(type)) {
        return;
    }
    int32_t flags = m->pointer.buttons;
    int first = (flags & SYS_POINTER_FIRST) != 0;
    int second = (flags & SYS_POINTER_SECOND) != 0;
    int third = (flags & SYS_POINTER_THIRD) != 0;
    win_pointer.down_first = first;
    win_pointer.down_second = second;
    win_pointer.down_third = third;
    int32_t x = m->x, y = m->y;
    int route = RouteOf(m);

    if (type == SYS_POINTER_TOUCH) {
        win_touch_samples++;
        wg_event_t *e = FindTouchEvent(m->pointer.frame);
        if (!e) {
            e = WG_NewInputEvent(WG_EV_TOUCH_BEGIN);
            if (e) {
                e->touch.frame = m->pointer.frame;
            }
        } else if (e->kind == WG_EV_TOUCH_MOVE) {
            e->kind = WG_EV_TOUCH_BEGIN;
        }
        AddTouchPoint(e, x, y, m->pointer.id);
        if (e && e->touch.count > 1) {
            // A second finger of the same gesture: single-finger touch events
            // still waiting at the end of the queue are part of it.
            while (wg_input_queue.next && wg_input_queue.next != &wg_input_queue &&
                   IsTouch(wg_input_queue.next) && wg_input_queue.next->touch.count == 1) {
                WG_FreeInputEvent(wg_input_queue.next);
            }
        }
    } else if (type == SYS_POINTER_MOUSE) {
        win_pointer.mouse_second = second;
        win_pointer.mouse_third = third;
        if (first) {
            Win_OnButtonDown(m);
        } else {
            // Another button alone: the mouse hovers where it was pressed.
            win_pointer.mouse_first = 0;
            if (second || third) {
                Win_OnMouseMove(m);
            }
        }
    }

    int source = Source(type, route);
    if (first) {
        if (route == WIN_ROUTE_TABLET_SILENT) {
            // The tablet's packets pressed and paired this press already,
            // while the pen was down: heard here it could come after the
            // lift of a quick tap, where no widget takes a double click.
            return;
        }
        WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, source, 0);
    } else if (second) {
        WG_QueueMouseButton(WG_BTN_RIGHT_DOWN, x, y, source, 0);
        return;
    } else if (third) {
        WG_QueueMouseButton(WG_BTN_MIDDLE_DOWN, x, y, source, 0);
        return;
    } else {
        return;
    }

    Win_PairLeftPress(source, x, y);
}

void Win_UpdateTouchPoints(const sys_msg_t *m) {
    if (m->pointer.type != SYS_POINTER_TOUCH) {
        return;
    }
    wg_touch_record_t *t = TouchRecord(m->pointer.id, 1);
    if (t) {
        t->x = m->x;
        t->y = m->y;
    }
}

void Win_OnPointerUpdate(const sys_msg_t *m) {
    int32_t type = m->pointer.type;
    if (Ignored(type)) {
        return;
    }
    int32_t x = m->x, y = m->y;
    int route = RouteOf(m);
    if (type == SYS_POINTER_TOUCH) {
        win_touch_samples++;
        AddTouchPoint(TouchEventOf(m->pointer.frame, WG_EV_TOUCH_MOVE), x, y, m->pointer.id);
        return;
    }
    if (type != SYS_POINTER_MOUSE || route == WIN_ROUTE_TABLET_SILENT) {
        return;
    }
    int first = (m->pointer.buttons & SYS_POINTER_FIRST) != 0;
    if (first && !win_pointer.mouse_first) {
        Win_OnButtonDown(m);
    } else if (!first && win_pointer.mouse_first) {
        win_pointer.mouse_first = 0;
        if (route == WIN_ROUTE_TABLET_MOUSE) {
            QueueTabletSample(WG_EV_PEN_UP, x, y);
        } else {
            WG_NewInputEvent(WG_EV_POINTER_UP);
            WG_QueueHover(x, y, win_pointer.mouse_second, win_pointer.mouse_third);
        }
    }
    Win_OnMouseMove(m);
}

void Win_OnButtonDown(const sys_msg_t *m) {
    win_pointer.mouse_first = 1;
    int route = RouteOf(m);
    if (route == WIN_ROUTE_TABLET_MOUSE) {
        QueueTabletSample(WG_EV_PEN_DOWN, m->x, m->y);
    } else if (route == WIN_ROUTE_NORMAL) {
        QueueMouse(WG_EV_POINTER_DOWN, m->x, m->y, win_pointer.mouse_second, win_pointer.mouse_third);
    }
}

void Win_OnMouseMove(const sys_msg_t *m) {
    int route = RouteOf(m);
    if (route == WIN_ROUTE_TABLET_MOUSE) {
        QueueTabletSample(win_pointer.mouse_first ? WG_EV_PEN_MOVE : WG_EV_PEN_HOVER, m->x, m->y);
    } else if (route == WIN_ROUTE_NORMAL) {
        QueueMouse(win_pointer.mouse_first ? WG_EV_POINTER_MOVE : WG_EV_HOVER, m->x, m->y, win_pointer.mouse_second,
                   win_pointer.mouse_third);
    }
}

void Win_OnPointerUp(const sys_msg_t *m) {
    int32_t type = m->pointer.type;
    if (Ignored(type)) {
        return;
    }
    int32_t x = m->x, y = m->y;
    int route = RouteOf(m);
    int source = Source(type, route);
    if (win_pointer.down_first) {
        win_pointer.down_first = 0;
        if (route != WIN_ROUTE_TABLET_SILENT) {
            WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, source, 0);
            WG_ClearPressed();
        }
    }
    if (win_pointer.down_second) {
        win_pointer.down_second = 0;
        WG_QueueMouseButton(WG_BTN_RIGHT_UP, x, y, source, 0);
    }
    if (win_pointer.down_third) {
        win_pointer.down_third = 0;
        WG_QueueMouseButton(WG_BTN_MIDDLE_UP, x, y, source, 0);
    }
    if (type == SYS_POINTER_TOUCH) {
        wg_event_t *e = TouchEventOf(m->pointer.frame, WG_EV_TOUCH_END);
        if (e && e->kind == WG_EV_TOUCH_MOVE) {
            e->kind = WG_EV_TOUCH_END;
        }
    } else if (type == SYS_POINTER_MOUSE) {
        win_pointer.mouse_first = win_pointer.mouse_second = win_pointer.mouse_third = 0;
        if (route == WIN_ROUTE_NORMAL) {
            WG_NewInputEvent(WG_EV_POINTER_UP);
            WG_QueueHover(x, y, 0, 0);
        } else if (route == WIN_ROUTE_TABLET_MOUSE) {
            QueueTabletSample(WG_EV_PEN_UP, x, y);
        }
    }
}

// The pen moves the system's pointer too, and the two reach the program on
// connections of their own. Before the mouse path decides on a message that
// a pen could have made, the pen is brought up to date: a press is then
// silent when the pen made it, and heard when the pen has left range.
static void CatchUpWithThePen(const sys_msg_t *m) {
    if (m->pointer.type != SYS_POINTER_MOUSE) {
        return;
    }
    int press = m->message == SYS_WM_POINTERDOWN ||
                (m->message == SYS_WM_POINTERUPDATE && (m->pointer.buttons & SYS_POINTER_FIRST) && !win_pointer.mouse_first);
    if (press || win_tablet.in_proximity) {
        Win_CatchUpTablet();
    }
}

int64_t Win_OnPointerMessage(const sys_msg_t *m) {
    if (m->message == SYS_WM_POINTERDOWN || m->message == SYS_WM_POINTERUPDATE || m->message == SYS_WM_POINTERUP) {
        CatchUpWithThePen(m);
    }
    if (m->message == SYS_WM_POINTERDOWN) {
        // Where no window manager runs, nobody gives a clicked window the
        // focus; the press takes it before the press itself is handled.
        Sys_TakeFocusForPress();
    }
    switch (m->message) {
    case SYS_WM_POINTERDOWN:
        if (m->pointer.type == SYS_POINTER_TOUCH) {
            Win_UpdateTouchPoints(m);
        }
        Win_OnPointerDown(m);
        break;
    case SYS_WM_POINTERUPDATE:
        Win_UpdateTouchPoints(m);
        Win_OnPointerUpdate(m);
        break;
    case SYS_WM_POINTERUP:
        if (m->pointer.type == SYS_POINTER_TOUCH) {
            wg_touch_record_t *t = TouchRecord(m->pointer.id, 0);
            if (t) {
                WG_FreeTouch(t);
            }
        }
        Win_OnPointerUp(m);
        break;
    case SYS_WM_MOUSEWHEEL:
        WG_QueueMouseButton(WG_BTN_WHEEL, m->x, m->y, 2, m->a);
        break;
    case SYS_WM_MOUSEHWHEEL:
        WG_QueueMouseButton(WG_BTN_HWHEEL, m->x, m->y, 2, m->a);
        break;
    default:
        break;
    }
    return 0;
}

void Win_InjectTouch(int phase, int count, int x, int y, int spacing) {
    if (count < 1) {
        count = 1;
    }
    if (count > WG_MAX_TOUCH) {
        count = WG_MAX_TOUCH;
    }
    int32_t frame = injected_frame++;
    for (int i = 0; i < count; i++) {
        sys_msg_t m = {};
        m.message = phase == 0 ? SYS_WM_POINTERDOWN : phase == 1 ? SYS_WM_POINTERUPDATE : SYS_WM_POINTERUP;
        m.x = x + i * spacing;
        m.y = y;
        m.time = Std_Milliseconds();
        m.pointer.type = SYS_POINTER_TOUCH;
        m.pointer.id = i + 1;
        m.pointer.frame = frame;
        m.pointer.buttons = phase == 2 ? 0 : SYS_POINTER_FIRST;
        Sys_PostWindowMessage(&m);
    }
}
