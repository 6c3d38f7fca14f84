// Stand-in of the widget toolkit (widgets, input queue, metrics) for the
// platform tests. Goes when the toolkit lands.
#include "tests/platform/fake_neighbours.h"

#include <string.h>

// Filled by WG_DefaultProc alone, so a message to a widget with another procedure shows up here
// just when that procedure passes it on. The widget pointers in it stay readable until Fake_Reset,
// even after WG_Destroy.
std::vector<fake_message_t> fake_messages;
std::vector<int32_t> fake_actions;
std::vector<std::u16string> fake_notices;
int32_t fake_panel_invalidations;
int32_t fake_menu_closes;
int32_t fake_pressed_clears;
int32_t fake_paints;
widget_t *fake_focus;

wg_state_t wg;
// Head of a circular list that points at itself when empty, so linking and unlinking need no null
// checks. New events go in at next, which makes prev the oldest.
wg_event_t wg_input_queue = {&wg_input_queue, &wg_input_queue, 0, 0, {}};
// The same ring shape with the opposite order: WG_NewTouch appends at prev, so next is the oldest
// finger.
wg_touch_t wg_touch_list = {&wg_touch_list, &wg_touch_list, 0, 0, 0};

const char16_t *fake_text_hello = u"Hello";
const char16_t *fake_text_cancel = u"Cancel";
int32_t fake_metric_ten = 10;
int32_t metric_ribbon_label = 64;
int32_t *metric_table[] = {&fake_metric_ten, &metric_ribbon_label, nullptr};
// Fake_Reset leaves this set, so the metrics are scaled at most once per process, not once per
// test.
static int32_t metrics_scaled;


static std::vector<widget_t *> all_widgets;

// p is read as zero-terminated UTF-16 just for these three messages. For others it may point at
// something else, such as the float that MSG_GET_CURSOR fills in, and reading that as text would
// run through foreign memory.
static std::u16string TextOf(int32_t message, void *p) {
    if (!p || (message != MSG_IME_COMPOSE && message != MSG_IME_RESULT && message != MSG_DROP_FILE)) {
        return std::u16string();
    }
    return std::u16string((const char16_t *)p);
}

// Widgets live until the next reset, so that a test may look at one after
// it was destroyed.
static void FreeWidgets(void) {
    for (widget_t *w : all_widgets) {
        delete w;
    }
    all_widgets.clear();
}

// Its destructor frees at exit what the last test left behind. It is declared after all_widgets,
// so it is destroyed before that vector and can still walk it.
static struct cleanup_t {
    ~cleanup_t() {
        FreeWidgets();
        Fake_ClearQueue();
        while (wg_touch_list.next != &wg_touch_list) {
            WG_FreeTouch(wg_touch_list.next);
        }
    }
} cleanup;

void Fake_Reset(void) {
    // After this, fake_focus and wg.root may point at freed widgets; the assignment and the memset
    // further down clear them.
    FreeWidgets();
    fake_messages.clear();
    fake_actions.clear();
    fake_notices.clear();
    fake_panel_invalidations = fake_menu_closes = fake_pressed_clears = fake_paints = 0;
    fake_focus = nullptr;
    Fake_ClearQueue();
    while (wg_touch_list.next != &wg_touch_list) {
        WG_FreeTouch(wg_touch_list.next);
    }
    memset(&wg, 0, sizeof(wg));
    memset(&host_values, 0, sizeof(host_values));
    win_frame_count = 0;
    memset(&win_quit, 0, sizeof(win_quit));
}

widget_t *Fake_AddWidget(widget_t *parent, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    widget_t *w = WG_Create(parent, "fake");
    w->x0 = x0;
    w->y0 = y0;
    w->x1 = x1;
    w->y1 = y1;
    return w;
}

std::vector<wg_event_t> Fake_QueuedEvents(void) {
    std::vector<wg_event_t> out;
    // prev leads from the oldest event to the newest. The events are copied, so the result
    // outlives Fake_ClearQueue.
    for (wg_event_t *e = wg_input_queue.prev; e != &wg_input_queue; e = e->prev) {
        out.push_back(*e);
    }
    return out;
}

void Fake_ClearQueue(void) {
    while (wg_input_queue.next != &wg_input_queue) {
        WG_FreeInputEvent(wg_input_queue.next);
    }
}

int Fake_TouchCount(void) {
    int n = 0;
    for (wg_touch_t *t = wg_touch_list.next; t != &wg_touch_list; t = t->next) {
        n++;
    }
    return n;
}

// ---- widget toolkit ----------------------------------------------------------------

widget_t *WG_Create(widget_t *parent, const char *) {
    widget_t *w = new widget_t();
    w->parent = parent;
    w->proc = WG_DefaultProc;
    w->cursor_id = 1;
    if (parent) {
        parent->children.push_back(w);
    } else {
        wg.root = w;
    }
    all_widgets.push_back(w);
    return w;
}

int32_t WG_DefaultProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    fake_messages.push_back({widget, message, a, b, TextOf(message, p)});
    if (message == MSG_HITTEST_FRAME) {
        return widget->hit_frame;
    }
    if (message == MSG_GET_CURSOR) {
        if (p) {
            *(float *)p = widget->cursor_angle;
        }
        return widget->cursor_id;
    }
    return 0;
}

void WG_SetProc(widget_t *widget, wg_proc_t proc) { widget->proc = proc; }

void WG_Destroy(widget_t *widget) {
    // Each child erases itself from this vector while it is destroyed, which is what ends the
    // loop. Children therefore get MSG_DESTROY before their parent.
    while (!widget->children.empty()) {
        widget_t *child = widget->children.back();
        WG_Destroy(child);
    }
    if (widget->parent) {
        auto &siblings = widget->parent->children;
        for (size_t i = 0; i < siblings.size(); i++) {
            if (siblings[i] == widget) {
                siblings.erase(siblings.begin() + (long)i);
                break;
            }
        }
    }
    widget->proc(widget, MSG_DESTROY, 0, 0, nullptr);
    if (wg.root == widget) {
        wg.root = nullptr;
    }
    if (fake_focus == widget) {
        fake_focus = nullptr;
    }
    widget->destroyed = 1;
}

int32_t WG_Send(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return widget ? widget->proc(widget, message, a, b, p) : 0;
}

widget_t *WG_GetFocus(void) { return fake_focus ? fake_focus : wg.root; }

void WG_SendChar(int32_t unit) { WG_Send(WG_GetFocus(), MSG_CHAR, unit, 0, nullptr); }

static widget_t *HitTest(widget_t *w, int32_t x, int32_t y) {
    // Right and bottom edges are exclusive: a widget from 0 to 640 is hit at 639 but not at 640. A
    // child's part outside its parent's rectangle is not reached, because the parent fails first.
    if (x < w->x0 || y < w->y0 || x >= w->x1 || y >= w->y1) {
        return nullptr;
    }
    // From the last child to the first, so of overlapping siblings the one added later wins. The
    // decrement sits in the condition because an unsigned index cannot go below 0.
    for (size_t i = w->children.size(); i-- > 0;) {
        widget_t *hit = HitTest(w->children[i], x, y);
        if (hit) {
            return hit;
        }
    }
    return w;
}

widget_t *WG_HitTest(widget_t *widget, int32_t x, int32_t y) { return widget ? HitTest(widget, x, y) : nullptr; }

void WG_SetRight(widget_t *widget, int32_t mode, int32_t value) {
    if (mode == 2) {
        widget->x1 = widget->x0 + value;
    }
}

void WG_SetBottom(widget_t *widget, int32_t mode, int32_t value) {
    if (mode == 5) {
        widget->y1 = widget->y0 + value;
    }
}

int32_t WG_GetContentX(widget_t *widget) { return widget->x0; }

int32_t WG_GetContentY(widget_t *widget) { return widget->y0; }

void WG_ClearPressed(void) { fake_pressed_clears++; }

void I_CloseMenus(void) { fake_menu_closes++; }

// ---- input queue ----------------------------------------------------------------------

wg_event_t *WG_NewInputEvent(int32_t kind) {
    wg_event_t *e = new wg_event_t();
    e->kind = kind;
    // In at the head's next side: the newest.
    e->prev = &wg_input_queue;
    // The old newest event must be read from the head before the head is redirected. In an empty
    // queue it is the head itself, so the next line sets the head's prev too.
    e->next = wg_input_queue.next;
    wg_input_queue.next->prev = e;
    wg_input_queue.next = e;
    return e;
}

void WG_FreeInputEvent(wg_event_t *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    delete e;
}

void WG_QueueMouseButton(int32_t code, int32_t x, int32_t y, int32_t device, int32_t wheel_delta) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_BUTTON);
    e->button.code = code;
    e->button.x = x;
    e->button.y = y;
    e->button.device = device;
    e->button.wheel_delta = wheel_delta;
}

void WG_QueueHover(int32_t x, int32_t y, int32_t secondary, int32_t tertiary) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_HOVER);
    e->mouse.x = x;
    e->mouse.y = y;
    e->mouse.secondary = secondary;
    e->mouse.tertiary = tertiary;
}

void WG_QueuePenMove(const wg_pointer_t *packet) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_MOVE);
    e->pen = *packet;
    e->pen.flags |= 1;
}

wg_touch_t *WG_NewTouch(void) {
    wg_touch_t *t = new wg_touch_t();
    t->prev = wg_touch_list.prev;
    t->next = &wg_touch_list;
    wg_touch_list.prev->next = t;
    wg_touch_list.prev = t;
    return t;
}

void WG_FreeTouch(wg_touch_t *t) {
    t->prev->next = t->next;
    t->next->prev = t->prev;
    delete t;
}

int32_t Metric_Scale(int32_t value, int32_t level) {
    static const int32_t dpi[5] = {96, 120, 144, 192, 240};
    // Integer arithmetic that truncates: 10 at level 1 is 10 * 120 / 96 = 12, and 64 at level 2 is
    // 96. A level outside 0 to 4 gives 0.
    return level >= 0 && level <= 4 ? value * dpi[level] / 96 : 0;
}

int Fake_MetricsScaled(void) { return metrics_scaled; }

int Metric_ScaleTable(int32_t level) {
    // Scaling overwrites the metrics, so a second pass would compound: 64 at level 1 becomes 80,
    // then 100. Later calls return 0 and change nothing.
    if (metrics_scaled) {
        return 0;
    }
    metrics_scaled = 1;
    for (int32_t **metric = metric_table; *metric; metric++) {
        **metric = Metric_Scale(**metric, level);
    }
    return 1;
}

