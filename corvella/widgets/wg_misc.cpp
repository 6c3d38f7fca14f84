// Message delivery and the default handler. What must never happen: a
// command sent twice for one click, or a message reaching a handler that the
// pre-hook swallowed. Every message goes through WG_Send's three steps, and
// the default handler sends a widget's command from exactly one of the
// press, the double click or the release.
#include "corvella/widgets/wg_local.h"
#include "utilities/assertion.h"

void WG_AssertFail(const char *source, int line) {
    if (Win_ReportAssert("Assert fail in %s @ %i", source, line) == 0) {
        WIN_STOP();
    }
}

void WG_ReportBug(const char *source, int line) {
    if (Win_ReportAssert("Found a bug at %s @ %i", source, line) == 0) {
        WIN_STOP();
    }
}

void WG_MarkChanged(void) { wg.changes++; }

// The messages every frame sends whether or not anything changed: the think
// pass, the paint pass and the questions about the pointer.
static int FrameMessage(int32_t message) {
    return (message >= MSG_THINK_BEGIN && message <= MSG_THINK_END) ||
           (message >= MSG_PAINT_BEGIN && message <= MSG_PAINT_OVERLAY) || message == MSG_GET_CURSOR ||
           message == MSG_HITTEST_FRAME || message == MSG_ACCEPT_POINT || message == MSG_CHILD_POINT;
}

int32_t WG_Send(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (!FrameMessage(message)) {
        wg.changes++;
    }
    if (wg.pre_hook && wg.pre_hook(widget, message, a, b, p) == 0) {
        return 0;
    }
    int32_t result = widget->handler(widget, message, a, b, p);
    if (wg.post_hook) {
        wg.post_hook(widget, message, a, b, p);
    }
    return result;
}

static void CountPress(widget_t *widget) {
    for (widget_t *w = widget; w; w = w->parent) {
        w->press_counter++;
    }
}

// A command sent on a press or a double click must go up the tree: a target
// elsewhere is a fault of the widget's owner, reported, and the command goes
// out anyway.
static void SendCommandChecked(widget_t *widget) {
    if (!WG_IsWithin(widget, widget->command_target)) {
        WG_ReportBug("wg_misc", 457);
    }
    if (widget->command_target) {
        WG_Send(widget->command_target, widget->command_id, 0, 0, widget);
    }
}

int32_t WG_DefaultProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_LBUTTON_DOWN:
        if (widget->flags & WG_FLAG_COMMAND_ON_PRESS) {
            SendCommandChecked(widget);
        }
        CountPress(widget);
        return 0;
    case MSG_LBUTTON_UP:
        if (!(widget->flags & (WG_FLAG_COMMAND_ON_PRESS | WG_FLAG_COMMAND_ON_DBLCLICK)) && WG_IsHovered(widget) &&
            widget->command_target) {
            WG_Send(widget->command_target, widget->command_id, widget->user_value, 0, widget);
        }
        return 0;
    case MSG_RBUTTON_DOWN:
    case MSG_MBUTTON_DOWN:
        CountPress(widget);
        return 0;
    case MSG_DBLCLICK:
        if (widget->flags & WG_FLAG_COMMAND_ON_DBLCLICK) {
            SendCommandChecked(widget);
        }
        return 0;
    case MSG_ACCEPT_POINT:
        return widget->hit_testable ? 1 : 0;
    case MSG_CHILD_POINT:
        return 1;
    case MSG_THINK:
        WG_DefaultThink(widget, a);
        return 0;
    case MSG_GET_CURSOR:
        return widget->cursor_id;
    case MSG_PAINT_GLOW:
    case MSG_PAINT_SHADOW:
    case MSG_PAINT_OUTLINE:
    case MSG_PAINT_FRAME:
    case MSG_PAINT_HEADER:
    case MSG_PAINT_BACKGROUND:
    case MSG_PAINT_OVERLAY:
        WG_PaintDefault(widget, message);
        return 0;
    }
    return 0;
}
