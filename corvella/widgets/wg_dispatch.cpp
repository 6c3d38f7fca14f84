// Pointer, button, wheel and touch dispatch. What must never happen: a
// click on a widget the press did not start on, a drag reaching a widget
// that does not hold the pointer, or a touch gesture and a pointer capture
// running side by side. The pointer capture is taken only by a pointer down
// and let go only by a pointer up; a click needs the press target marked at
// the press and the release landing on it again.
#include "corvella/widgets/wg_local.h"
#include "utilities/mem_temp.h"

// The walks over every widget borrow a temporary list of the tree.
static void ForEveryWidget(void (*visit)(widget_t *widget, void *data), void *data) {
    if (!wg.root) {
        return;
    }
    int32_t count = 0;
    widget_t **list = WG_CollectSubtree(wg.root, &count);
    for (int32_t i = 0; i < count; i++) {
        visit(list[i], data);
    }
    locked_Free("wg_misc", 489, list);
}

static void ContentOrigin(widget_t *widget, int32_t *x, int32_t *y) {
    WG_UpdateLayout(widget);
    *x = widget->rect[WG_BOX_CONTENT].x0;
    *y = widget->rect[WG_BOX_CONTENT].y0;
}

// The packet as the widget sees it: relative to its content origin.
static wg_pointer_t Relative(const wg_pointer_t *packet, widget_t *widget) {
    int32_t ox, oy;
    ContentOrigin(widget, &ox, &oy);
    wg_pointer_t p = *packet;
    p.x -= (float)ox;
    p.y -= (float)oy;
    return p;
}

void WG_UpdateHover(int32_t x, int32_t y) {
    int32_t point[2] = {x, y};
    ForEveryWidget(
        [](widget_t *w, void *data) {
            int32_t ox, oy;
            ContentOrigin(w, &ox, &oy);
            w->hovered = 0;
            w->hover_target = 0;
            w->pointer_x = ((int32_t *)data)[0] - ox;
            w->pointer_y = ((int32_t *)data)[1] - oy;
        },
        point);
    widget_t *hit = WG_HitTest(wg.root, x, y);
    if (hit) {
        hit->hover_target = 1;
        for (widget_t *w = hit; w; w = w->parent) {
            w->hovered = 1;
        }
    }
    // While something holds the pointer, a press in progress keeps its
    // count even where the pointer wanders.
    if (!wg.pointer_capture && !wg.touch_capture) {
        ForEveryWidget(
            [](widget_t *w, void *) {
                if (!w->hovered) {
                    w->press_counter = 0;
                }
            },
            nullptr);
    }
}

void WG_ClearHover(void) {
    ForEveryWidget(
        [](widget_t *w, void *) {
            w->hovered = 0;
            w->hover_target = 0;
        },
        nullptr);
}

void WG_ClearPressed(void) {
    ForEveryWidget(
        [](widget_t *w, void *) {
            w->pressed = 0;
            w->press_target = 0;
        },
        nullptr);
}

static void MarkPressed(widget_t *target, int32_t on) {
    for (widget_t *w = target; w; w = w->parent) {
        w->pressed = on;
    }
    target->press_target = on;
}

static int32_t ChainMessage(int32_t code) {
    switch (code) {
    case WG_BTN_LEFT_DOWN:
        return MSG_CHAIN_LBUTTON_DOWN;
    case WG_BTN_RIGHT_DOWN:
        return MSG_CHAIN_RBUTTON_DOWN;
    case WG_BTN_MIDDLE_DOWN:
        return MSG_CHAIN_MBUTTON_DOWN;
    case WG_BTN_HWHEEL:
        return MSG_CHAIN_HWHEEL;
    case WG_BTN_WHEEL:
        return MSG_CHAIN_WHEEL;
    }
    return MSG_NONE;
}

static int IsPress(int32_t code) {
    return code == WG_BTN_LEFT_DOWN || code == WG_BTN_RIGHT_DOWN || code == WG_BTN_MIDDLE_DOWN;
}

// A press anywhere outside the keyboard target's reach takes the focus
// away, unless the pressed chain asks to keep it.
static void DropFocusElsewhere(widget_t *target) {
    widget_t *focus = WG_GetFocus();
    if (!focus || WG_IsWithin(target, focus)) {
        return;
    }
    for (widget_t *w = target; w; w = w->parent) {
        if (w->flags & WG_FLAG_KEEP_FOCUS) {
            return;
        }
    }
    WG_ClearFocus(focus, 0);
}

void WG_DispatchButton(int32_t code, int32_t x, int32_t y, int32_t device, int32_t delta, int32_t target_was_pressed) {
    widget_t *target = wg.pointer_capture ? wg.pointer_capture
                       : wg.touch_capture ? wg.touch_capture
                                          : WG_HitTest(wg.root, x, y);
    if (!target || !WG_PassesModal(target) || (device == WG_DEVICE_TOUCH && target->touch_points > 0)) {
        return;
    }
    int32_t ox, oy;
    ContentOrigin(target, &ox, &oy);
    int32_t a = x - ox, b = y - oy;
    if (code == WG_BTN_LEFT_DOWN) {
        MarkPressed(target, 1);
    }
    int32_t chain = ChainMessage(code);
    wg.wheel_taken = 0;
    if (chain != MSG_NONE) {
        int32_t value = (code == WG_BTN_HWHEEL || code == WG_BTN_WHEEL) ? delta : 0;
        for (widget_t *w = target; w; w = w->parent) {
            WG_Send(w, chain, value, 0, nullptr);
        }
    }
    if (IsPress(code)) {
        DropFocusElsewhere(target);
    }
    switch (code) {
    case WG_BTN_LEFT_DOWN:
        WG_Send(target, MSG_LBUTTON_DOWN, a, b, nullptr);
        break;
    case WG_BTN_LEFT_UP:
        WG_Send(target, MSG_LBUTTON_UP, a, b, nullptr);
        break;
    case WG_BTN_RIGHT_DOWN:
        WG_Send(target, MSG_RBUTTON_DOWN, a, b, nullptr);
        break;
    case WG_BTN_RIGHT_UP:
        WG_Send(target, MSG_RBUTTON_UP, a, b, nullptr);
        break;
    case WG_BTN_MIDDLE_DOWN:
        WG_Send(target, MSG_MBUTTON_DOWN, a, b, nullptr);
        break;
    case WG_BTN_MIDDLE_UP:
        WG_Send(target, MSG_MBUTTON_UP, a, b, nullptr);
        break;
    case WG_BTN_DOUBLE_CLICK:
        if (wg.last_pointer.flags & WG_POINTER_CONTACT) {
            WG_Send(target, MSG_DBLCLICK, a, b, nullptr);
        }
        break;
    case WG_BTN_HWHEEL:
        WG_Send(target, MSG_HWHEEL, delta, 0, nullptr);
        break;
    case WG_BTN_WHEEL:
        WG_Send(target, MSG_WHEEL, delta, 0, nullptr);
        break;
    }
    if (code == WG_BTN_LEFT_UP) {
        int pressed = target_was_pressed == WG_TARGET_PRESSED_AT_DISPATCH ? target->press_target : target_was_pressed == 1;
        if (pressed && WG_HitTest(wg.root, x, y) == target) {
            WG_Send(target, MSG_CLICK, a, b, nullptr);
        }
        MarkPressed(target, 0);
    } else if (code == WG_BTN_RIGHT_UP && WG_HitTest(wg.root, x, y) == target) {
        WG_Send(target, MSG_RCLICK, a, b, nullptr);
    }
}

// The pointer message to the widget with its position relative to the
// widget, after the same notice to every ancestor (nearest first) with the
// ancestor's own pointer position.
static void SendToCapture(const wg_pointer_t *packet, int32_t child_message, int32_t message) {
    widget_t *widget = wg.pointer_capture;
    for (widget_t *a = widget ? widget->parent : nullptr; a; a = a->parent) {
        WG_Send(a, child_message, a->pointer_x, a->pointer_y, widget);
        if (wg.pointer_capture != widget) {
            return;  // an ancestor took the pointer away
        }
    }
    wg_pointer_t relative = Relative(packet, widget);
    WG_Send(widget, message, (int32_t)relative.x, (int32_t)relative.y, &relative);
}

void WG_SendPointerDown(const wg_pointer_t *packet, widget_t *widget) {
    if (!widget || !widget->takes_pointer_down) {
        return;
    }
    wg.last_pointer = *packet;
    wg.pointer_capture = widget;
    SendToCapture(packet, MSG_CHILD_POINTER_DOWN, MSG_POINTER_DOWN);
}

void WG_SendPointerDrag(const wg_pointer_t *packet) {
    wg.last_pointer = *packet;
    if (!wg.pointer_capture) {
        WG_AssertFail("wg_layout", 781);
        return;
    }
    SendToCapture(packet, MSG_CHILD_POINTER_DRAG, MSG_POINTER_DRAG);
}

void WG_SendPointerHover(const wg_pointer_t *packet) {
    widget_t *widget = WG_HitTest(wg.root, (int32_t)packet->x, (int32_t)packet->y);
    if (!widget || !WG_PassesModal(widget)) {
        return;
    }
    wg.last_pointer = *packet;
    wg_pointer_t relative = Relative(packet, widget);
    WG_Send(widget, MSG_POINTER_HOVER, (int32_t)relative.x, (int32_t)relative.y, &relative);
}

void WG_SendPointerUp(void) {
    widget_t *widget = wg.pointer_capture;
    if (!widget) {
        return;
    }
    wg.last_pointer.flags &= ~WG_POINTER_CONTACT;
    for (widget_t *a = widget->parent; a; a = a->parent) {
        WG_Send(a, MSG_CHILD_POINTER_UP, a->pointer_x, a->pointer_y, widget);
    }
    WG_Send(widget, MSG_POINTER_UP, 0, 0, nullptr);
    wg.pointer_capture = nullptr;
}

int32_t WG_TouchMessage(int32_t fingers, int32_t one_finger_message) {
    return fingers >= 1 && fingers <= 5 ? one_finger_message + 3 * (fingers - 1) : MSG_NONE;
}

void WG_BeginTouch(const wg_touch_t *points, widget_t *widget, int32_t cancel) {
    wg.touch_capture = widget;
    wg.captured_fingers = points->count;
    int32_t ox, oy;
    ContentOrigin(widget, &ox, &oy);
    wg_touch_t relative = *points;
    for (int32_t i = 0; i < relative.count && i < WG_MAX_TOUCH; i++) {
        relative.x[i] -= ox;
        relative.y[i] -= oy;
    }
    if (cancel) {
        WG_Send(widget, MSG_POINTER_CANCEL, 0, 0, nullptr);
    }
    int32_t message = WG_TouchMessage(relative.count, MSG_TOUCH1_BEGIN);
    if (message != MSG_NONE) {
        WG_Send(widget, message, relative.x[0], relative.y[0], &relative);
    }
}

void WG_EndTouch(void) {
    widget_t *widget = wg.touch_capture;
    if (!widget) {
        return;
    }
    int32_t message = WG_TouchMessage(wg.captured_fingers, MSG_TOUCH1_END);
    if (message != MSG_NONE) {
        WG_Send(widget, message, 0, 0, nullptr);
    }
    wg.touch_capture = nullptr;
}

void WG_CancelTouch(widget_t *widget) {
    if (widget) {
        WG_Send(widget, MSG_TOUCH_CANCEL, 0, 0, nullptr);
    }
}

const wg_pointer_t *WG_GetPointer(widget_t *widget) {
    static wg_pointer_t copy;
    copy = Relative(&wg.last_pointer, widget);
    return &copy;
}
