// Lazy layout from four edge constraints. What must never happen: a getter
// answering from a stale layout. Invalidation marks a widget and its whole
// subtree dirty; every getter first brings its widget up to date, and an
// update brings the ancestors up to date before it reads them. A dirty
// widget therefore always has a dirty subtree, which lets invalidation stop
// at a subtree that is dirty already.
#include "corvella/widgets/wg_local.h"

// Turns four edge settings per widget into sizes, rectangles and clips for a set of nested boxes,
// and keeps them in the widget until something marks them dirty. The setters only store and
// invalidate; the work is done when a getter or another caller runs WG_UpdateLayout. That climbs
// through the dirty ancestors and computes on the way back down, since a child needs its parent's
// content size, position and clip. Size changes are announced by messages once the new layout is
// stored, so handlers can run in the middle of what looks like a plain read.
static const wg_rect_t empty_rect = {0, 0, 0, 0};

// The widget must not be null. The counter goes up even when the early return is taken, and once
// for each widget the recursion reaches: a clean widget with three clean leaves adds four.
void WG_InvalidateLayout(widget_t *widget) {
    wg.changes++;
    if (widget->layout_dirty) {
        return;
    }
    widget->layout_dirty = 1;
    for (int32_t i = 0; i < widget->child_count; i++) {
        if (widget->children[i]) {
            WG_InvalidateLayout(widget->children[i]);
        }
    }
}

// Setting an edge to what it already is costs nothing, so callers may repeat it every frame. Mode
// and value are compared together, because 10 from the left and 10 from the right are different
// places.
static void SetEdge(widget_t *widget, int32_t *mode, int32_t *value, int32_t new_mode, int32_t new_value) {
    if (*mode != new_mode || *value != new_value) {
        WG_InvalidateLayout(widget);
        *mode = new_mode;
        *value = new_value;
    }
}

// The mode is stored unchecked. One that WG_CalcLeft cannot use, such as WG_EDGE_WIDTH, shows up
// only at the next layout, as a bug report and an edge of 0.
void WG_SetLeft(widget_t *widget, int32_t mode, int32_t value) {
    if (!widget) {
        WG_AssertFail("wg_layout", 349);
        return;
    }
    SetEdge(widget, &widget->mode_left, &widget->edge_value[WG_AT_LEFT], mode, value);
}

void WG_SetRight(widget_t *widget, int32_t mode, int32_t value) {
    if (!widget) {
        WG_AssertFail("wg_layout", 364);
        return;
    }
    SetEdge(widget, &widget->mode_right, &widget->edge_value[WG_AT_RIGHT], mode, value);
}

void WG_SetTop(widget_t *widget, int32_t mode, int32_t value) {
    if (!widget) {
        WG_AssertFail("wg_layout", 379);
        return;
    }
    SetEdge(widget, &widget->mode_top, &widget->edge_value[WG_AT_TOP], mode, value);
}

void WG_SetBottom(widget_t *widget, int32_t mode, int32_t value) {
    if (!widget) {
        WG_AssertFail("wg_layout", 394);
        return;
    }
    SetEdge(widget, &widget->mode_bottom, &widget->edge_value[WG_AT_BOTTOM], mode, value);
}

// The parent's content size along one axis, brought up to date; 0 for the root.
static int32_t ParentSpan(widget_t *widget, int horizontal) {
    widget_t *parent = widget->parent;
    if (!parent) {
        return 0;
    }
    // Inside a layout the parent has just been updated; this call matters when a WG_Calc function
    // is called directly under a dirty parent.
    WG_UpdateLayout(parent);
    return horizontal ? parent->size[WG_BOX_CONTENT].width : parent->size[WG_BOX_CONTENT].height;
}

static int32_t ParentOffset(const widget_t *widget, int horizontal) {
    const widget_t *parent = widget->parent;
    if (!parent) {
        return 0;
    }
    return horizontal ? parent->children_offset_x : parent->children_offset_y;
}

// One horizontal edge: the modes that both horizontal edges allow.
static int HorizontalEdge(widget_t *widget, int32_t mode, int32_t v, int32_t *out) {
    int32_t s = widget->shake_offset_x;
    int32_t o = ParentOffset(widget, 1);
    // Results are relative to the parent's content box. With a content width of 200, no shake and
    // no children offset, a value of 10 gives 10 in left mode, 190 in right mode and 110 in centre
    // mode.
    switch (mode) {
    case WG_EDGE_LEFT:
        *out = v + s + o;
        return 1;
    case WG_EDGE_RIGHT:
        *out = ParentSpan(widget, 1) - s - v - o;
        return 1;
    case WG_EDGE_CENTER:
        *out = ParentSpan(widget, 1) / 2 + v - s - o;
        return 1;
    }
    // The output stays unwritten here, so callers may read it only after a return of 1.
    return 0;
}

static int VerticalEdge(widget_t *widget, int32_t mode, int32_t v, int32_t *out) {
    int32_t o = ParentOffset(widget, 0);
    switch (mode) {
    case WG_EDGE_TOP:
        *out = v + o;
        return 1;
    case WG_EDGE_BOTTOM:
        *out = ParentSpan(widget, 0) - v - o;
        return 1;
    case WG_EDGE_CENTER:
        *out = ParentSpan(widget, 0) / 2 + v - o;
        return 1;
    }
    return 0;
}

int32_t WG_CalcLeft(widget_t *widget) {
    int32_t edge;
    if (HorizontalEdge(widget, widget->mode_left, widget->edge_value[WG_AT_LEFT], &edge)) {
        return edge;
    }
    WG_ReportBug("wg_layout", 560);
    return 0;
}

// In WG_EDGE_WIDTH mode the value is a distance from the left edge, so left 30 and value 120 give
// 150. That is why the left edge itself cannot be given as a width: each would need the other
// first.
int32_t WG_CalcRight(widget_t *widget) {
    int32_t v = widget->edge_value[WG_AT_RIGHT];
    int32_t edge;
    if (widget->mode_right == WG_EDGE_WIDTH) {
        return WG_CalcLeft(widget) + v;
    }
    if (HorizontalEdge(widget, widget->mode_right, v, &edge)) {
        return edge;
    }
    WG_ReportBug("wg_layout", 596);
    return 0;
}

int32_t WG_CalcTop(widget_t *widget) {
    int32_t edge;
    if (VerticalEdge(widget, widget->mode_top, widget->edge_value[WG_AT_TOP], &edge)) {
        return edge;
    }
    WG_ReportBug("wg_layout", 529);
    return 0;
}

int32_t WG_CalcBottom(widget_t *widget) {
    int32_t v = widget->edge_value[WG_AT_BOTTOM];
    int32_t edge;
    if (widget->mode_bottom == WG_EDGE_HEIGHT) {
        return WG_CalcTop(widget) + v;
    }
    if (VerticalEdge(widget, widget->mode_bottom, v, &edge)) {
        return edge;
    }
    WG_ReportBug("wg_layout", 631);
    return 0;
}

static int32_t AtLeastZero(int32_t v) { return v > 0 ? v : 0; }

static wg_rect_t Inset(const wg_rect_t *r, const int32_t sides[4]) {
    return {r->x0 + sides[WG_SIDE_LEFT], r->y0 + sides[WG_SIDE_TOP], r->x1 - sides[WG_SIDE_RIGHT],
            r->y1 - sides[WG_SIDE_BOTTOM]};
}

// Rectangles that do not overlap give an inverted result: spans 0 to 10 and 20 to 30 become 20 to
// 10. Further intersections cannot undo that, since x0 only grows and x1 only shrinks.
static wg_rect_t Intersect(const wg_rect_t *r, const wg_rect_t *within) {
    return {r->x0 > within->x0 ? r->x0 : within->x0, r->y0 > within->y0 ? r->y0 : within->y0,
            r->x1 < within->x1 ? r->x1 : within->x1, r->y1 < within->y1 ? r->y1 : within->y1};
}

void WG_UpdateLayout(widget_t *widget) {
    if (!widget) {
        WG_AssertFail("wg_layout", 191);
        return;
    }
    if (!widget->layout_dirty) {
        return;
    }
    // The parent first, so that this widget is never clean under a dirty
    // parent; its size messages may dirty this widget again, which is why
    // the flag is cleared only afterwards.
    widget_t *parent = widget->parent;
    if (parent) {
        WG_UpdateLayout(parent);
    }
    // Read after the parent's update, because a handler of the parent's size messages may already
    // have laid out this widget. Reading earlier would announce the same change twice.
    int32_t old_width = widget->size[WG_BOX_CONTENT].width;
    int32_t old_height = widget->size[WG_BOX_CONTENT].height;
    // Cleared before this widget's own messages go out: a handler that asks for its layout returns
    // at once instead of recursing, and an invalidation made by a handler stays set.
    widget->layout_dirty = 0;

    int32_t left = WG_CalcLeft(widget);
    int32_t right = WG_CalcRight(widget);
    int32_t top = WG_CalcTop(widget);
    int32_t bottom = WG_CalcBottom(widget);

    // Each band lies between one box and the next, so this order must match the box indices. An
    // outer width of 100 with 4, 1, 2 and 5 on both sides gives 92, 90, 86 and 76.
    const int32_t *bands[WG_BOX_COUNT - 1] = {widget->margin, widget->outline_width, widget->frame_width,
                                              widget->padding};
    // Sizes stop at zero, but the rectangles below do not: left 50 and right 30 give width 0,
    // while x1 stays 20 less than x0.
    widget->size[WG_BOX_OUTER] = {AtLeastZero(right - left), AtLeastZero(bottom - top)};
    for (int box = 1; box < WG_BOX_COUNT; box++) {
        const int32_t *b = bands[box - 1];
        const wg_size_t *outside = &widget->size[box - 1];
        widget->size[box] = {AtLeastZero(outside->width - b[WG_SIDE_LEFT] - b[WG_SIDE_RIGHT]),
                             AtLeastZero(outside->height - b[WG_SIDE_TOP] - b[WG_SIDE_BOTTOM])};
    }

    int32_t origin_x = parent ? parent->rect[WG_BOX_CONTENT].x0 : 0;
    int32_t origin_y = parent ? parent->rect[WG_BOX_CONTENT].y0 : 0;
    widget->rect[WG_BOX_OUTER] = {left + origin_x, top + origin_y, right + origin_x, bottom + origin_y};
    for (int box = 1; box < WG_BOX_COUNT; box++) {
        widget->rect[box] = Inset(&widget->rect[box - 1], bands[box - 1]);
    }
    // The parent's content clip already carries the limits of its own ancestors, so one
    // intersection per box is enough.
    for (int box = 0; box < WG_BOX_COUNT; box++) {
        widget->clip[box] = parent ? Intersect(&widget->rect[box], &parent->clip[WG_BOX_CONTENT]) : widget->rect[box];
    }

    // Sent last, when sizes, rectangles and clips are all stored. The copies keep both messages on
    // the sizes computed here, even if the first handler causes another layout.
    int32_t width = widget->size[WG_BOX_CONTENT].width;
    int32_t height = widget->size[WG_BOX_CONTENT].height;
    if (width != old_width) {
        WG_Send(widget, MSG_WIDTH_CHANGED, width, height, nullptr);
    }
    if (height != old_height) {
        WG_Send(widget, MSG_HEIGHT_CHANGED, width, height, nullptr);
    }
}

// ---- getters ----------------------------------------------------------------------

static int Ready(widget_t *widget, int line) {
    if (!widget) {
        WG_AssertFail("wg_layout", line);
        return 0;
    }
    WG_UpdateLayout(widget);
    return 1;
}

static int Thin(const wg_rect_t *r) { return r->x1 - r->x0 < 1 || r->y1 - r->y0 < 1; }

int32_t WG_GetWidth(widget_t *widget) { return Ready(widget, 643) ? widget->size[WG_BOX_OUTER].width : 0; }
int32_t WG_GetHeight(widget_t *widget) { return Ready(widget, 652) ? widget->size[WG_BOX_OUTER].height : 0; }
int32_t WG_GetInnerWidth(widget_t *widget) { return Ready(widget, 697) ? widget->size[WG_BOX_INNER].width : 0; }
int32_t WG_GetInnerHeight(widget_t *widget) { return Ready(widget, 706) ? widget->size[WG_BOX_INNER].height : 0; }

// The pointer leads into the widget itself, so a later layout changes what it shows; copy the
// rectangle to keep it. A null widget gets the shared empty one.
const wg_rect_t *WG_GetFrameRect(widget_t *widget) {
    return Ready(widget, 763) ? &widget->rect[WG_BOX_FRAME] : &empty_rect;
}

const wg_rect_t *WG_GetContentRect(widget_t *widget) {
    return Ready(widget, 781) ? &widget->rect[WG_BOX_CONTENT] : &empty_rect;
}

const wg_rect_t *WG_GetFrameClip(widget_t *widget) {
    return Ready(widget, 808) ? &widget->clip[WG_BOX_FRAME] : &empty_rect;
}

const wg_rect_t *WG_GetContentClip(widget_t *widget) {
    return Ready(widget, 826) ? &widget->clip[WG_BOX_CONTENT] : &empty_rect;
}

int32_t WG_GetX(widget_t *widget) { return Ready(widget, 836) ? widget->rect[WG_BOX_OUTER].x0 : 0; }
int32_t WG_GetY(widget_t *widget) { return Ready(widget, 846) ? widget->rect[WG_BOX_OUTER].y0 : 0; }
int32_t WG_GetContentX(widget_t *widget) { return Ready(widget, 855) ? widget->rect[WG_BOX_CONTENT].x0 : 0; }
int32_t WG_GetContentY(widget_t *widget) { return Ready(widget, 864) ? widget->rect[WG_BOX_CONTENT].y0 : 0; }

int32_t WG_GetCenterX(widget_t *widget) {
    return Ready(widget, 836) ? widget->rect[WG_BOX_OUTER].x0 + widget->size[WG_BOX_OUTER].width / 2 : 0;
}

// Uses the clamped height instead of y1, so crossed edges cannot put the bottom above the top: top
// 50 and bottom 30 give 50.
int32_t WG_GetBottom(widget_t *widget) {
    return Ready(widget, 846) ? widget->rect[WG_BOX_OUTER].y0 + widget->size[WG_BOX_OUTER].height : 0;
}

// A null widget counts as clipped out, as in the two tests below.
int WG_IsClippedOut(widget_t *widget) { return Ready(widget, 790) ? Thin(&widget->clip[WG_BOX_OUTER]) : 1; }
int WG_IsBackgroundClippedOut(widget_t *widget) {
    return Ready(widget, 817) ? Thin(&widget->clip[WG_BOX_INNER]) : 1;
}
int WG_IsContentClippedOut(widget_t *widget) {
    return Ready(widget, 826) ? Thin(&widget->clip[WG_BOX_CONTENT]) : 1;
}
