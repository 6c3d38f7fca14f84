// The think pass. What must never happen: a widget skipped, thought twice
// or touched after its destruction in one pass. Children are walked by
// index with the count read afresh, a child destroyed during its own think
// leaves its index to the sibling that moves into it, and a widget is
// destroyed only after its last think message.
#include <math.h>
#include <string.h>

#include "corvella/widgets/wg_local.h"
#include "utilities/standard.h"

// The index at which the walk over a parent's children goes on after
// `child`, which sat at `index` before its think.
static int32_t NextIndex(widget_t *parent, widget_t *child, int32_t index, int destroyed) {
    if (destroyed) {
        return index;  // the next sibling moved into the freed slot
    }
    if (index < parent->child_count && parent->children[index] == child) {
        return index + 1;
    }
    // A think re-sorted the children: go on after the child's new place.
    for (int32_t i = 0; i < parent->child_count; i++) {
        if (parent->children[i] == child) {
            return i + 1;
        }
    }
    return index;
}

int WG_ThinkRecursive(widget_t *widget, int32_t ms) {
    if (!widget) {
        WG_AssertFail("wg_main", 11);
        return 0;
    }
    if (!widget->destroy_requested) {
        WG_Send(widget, MSG_THINK_BEGIN, 0, 0, nullptr);
        WG_Send(widget, MSG_THINK, ms, 0, nullptr);
        int32_t i = 0;
        while (i < widget->child_count) {
            widget_t *child = widget->children[i];
            if (!child) {
                break;
            }
            int destroyed = WG_ThinkRecursive(child, ms);
            i = NextIndex(widget, child, i, destroyed);
        }
        WG_Send(widget, MSG_THINK_CHILDREN, ms, 0, nullptr);
        WG_Send(widget, MSG_THINK_END, 0, 0, nullptr);
    }
    if (!widget->destroy_requested) {
        return 0;
    }
    WG_Destroy(widget);
    return 1;
}

void WG_BlendColor(float current[3], const float target[3], float rate, int32_t ms) {
    float d[3] = {target[0] - current[0], target[1] - current[1], target[2] - current[2]};
    float squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (squared < 1.5378702e-5f) {
        current[0] = target[0], current[1] = target[1], current[2] = target[2];
        return;
    }
    float length = sqrtf(squared);
    if (length < 0.003921569f) {
        current[0] = target[0], current[1] = target[1], current[2] = target[2];
        return;
    }
    float step = (float)ms / 1000.0f * (rate > 0.0001f ? rate : 0.0001f);
    if (step > length) {
        step = length;
    }
    for (int i = 0; i < 3; i++) {
        current[i] += d[i] / length * step;
    }
}

static float Advance(float progress, float seconds, float rate) {
    progress += seconds * rate;
    progress = progress > 0 ? progress : 0;
    return progress < 1 ? progress : 1;
}

static int32_t Eased(int32_t start, int32_t target, wg_easing_t easing, float progress) {
    return (int32_t)((float)start + (float)(target - start) * easing(progress));
}

static void SetEdgeKeepingMode(widget_t *widget, int edge, int32_t value) {
    switch (edge) {
    case WG_AT_LEFT:
        WG_SetLeft(widget, widget->mode_left, value);
        break;
    case WG_AT_TOP:
        WG_SetTop(widget, widget->mode_top, value);
        break;
    case WG_AT_RIGHT:
        WG_SetRight(widget, widget->mode_right, value);
        break;
    case WG_AT_BOTTOM:
        WG_SetBottom(widget, widget->mode_bottom, value);
        break;
    }
}

// While a state holds, its start stays at the moment it began; while it does
// not, the start follows the clock.
static void Stamp(int32_t state, int32_t *last_frame, int32_t *start, int32_t now) {
    if (!state || !*last_frame) {
        *start = now;
    }
    *last_frame = state ? 1 : 0;
}

// Whether a colour of the widget has yet to reach its target.
static int ColoursMoving(const widget_t *widget) {
    for (int side = 0; side < 4; side++) {
        if (memcmp(widget->frame_color[side], widget->frame_target[side], sizeof(widget->frame_color[side]))) {
            return 1;
        }
    }
    for (int i = 0; i < 2; i++) {
        if (memcmp(widget->background[i], widget->background_target[i], sizeof(widget->background[i]))) {
            return 1;
        }
    }
    return 0;
}

void WG_DefaultThink(widget_t *widget, int32_t ms) {
    // Every widget thinks every frame; most of them at rest.
    int colours_moving = ColoursMoving(widget);
    if (colours_moving || WG_IsAnimating(widget) || widget->offset_running[0] || widget->offset_running[1] ||
        widget->shake_time > 0 || widget->shake_offset_x != 0) {
        wg.changes++;
    }
    float s = (float)ms / 1000.0f;
    for (int edge = 0; edge < 4; edge++) {
        if (!widget->edge_running[edge]) {
            continue;
        }
        float p = Advance(widget->edge_progress[edge], s, widget->edge_rate);
        widget->edge_progress[edge] = p;
        SetEdgeKeepingMode(widget, edge, Eased(widget->edge_start[edge], widget->edge_target[edge], widget->edge_easing, p));
        if (p >= 1) {
            widget->edge_running[edge] = 0;
        }
    }
    int32_t *offsets[2] = {&widget->children_offset_x, &widget->children_offset_y};
    int32_t starts[2] = {widget->offset_start_x, widget->offset_start_y};
    int32_t targets[2] = {widget->offset_target_x, widget->offset_target_y};
    for (int axis = 0; axis < 2; axis++) {
        if (!widget->offset_running[axis]) {
            continue;
        }
        float p = Advance(widget->offset_progress[axis], s, widget->offset_rate);
        widget->offset_progress[axis] = p;
        int32_t value = Eased(starts[axis], targets[axis], widget->offset_easing, p);
        if (value != *offsets[axis]) {
            WG_InvalidateLayout(widget);
            *offsets[axis] = value;
        }
        if (p >= 1) {
            widget->offset_running[axis] = 0;
        }
    }
    for (int side = 0; colours_moving && side < 4; side++) {
        WG_BlendColor(widget->frame_color[side], widget->frame_target[side], widget->frame_rate, ms);
    }
    for (int i = 0; colours_moving && i < 2; i++) {
        WG_BlendColor(widget->background[i], widget->background_target[i], widget->background_rate, ms);
    }
    if (widget->shake_time > 0) {
        widget->shake_time = widget->shake_time > ms ? widget->shake_time - ms : 0;
        widget->shake_offset_x = (int32_t)(sinf((float)widget->shake_time * 0.05f) * 8.0f);
        WG_InvalidateLayout(widget);
    } else if (widget->shake_offset_x != 0) {
        widget->shake_offset_x = 0;
        WG_InvalidateLayout(widget);
    }
    int32_t now = (int32_t)Std_Milliseconds();
    Stamp(widget->hovered, &widget->hovered_last_frame, &widget->hover_start, now);
    Stamp(widget->pressed, &widget->pressed_last_frame, &widget->press_start, now);
    if (widget->flags & WG_FLAG_PRESS_IN) {
        if (WG_IsPressed(widget)) {
            widget->transition = WG_TRANSITION_GROW;
            widget->transition_progress = 0.85f;
        } else {
            widget->transition = WG_TRANSITION_NONE;
            widget->transition_progress = 0;
        }
    }
}

void WG_AnimateTop(widget_t *widget, int32_t target) {
    if (widget->mode_top == WG_EDGE_BOTTOM && widget->edge_value[WG_AT_TOP] == target) {
        return;
    }
    if (!widget->edge_running[WG_AT_TOP]) {
        widget->edge_start[WG_AT_TOP] = widget->edge_value[WG_AT_TOP];
        widget->edge_running[WG_AT_TOP] = 1;
        widget->edge_progress[WG_AT_TOP] = 0;
    }
    widget->edge_target[WG_AT_TOP] = target;
    // The same value measured from the other side is another place.
    if (widget->mode_top != WG_EDGE_BOTTOM) {
        WG_InvalidateLayout(widget);
        widget->mode_top = WG_EDGE_BOTTOM;
    }
}

int WG_IsAnimating(widget_t *widget) {
    for (int edge = 0; edge < 4; edge++) {
        if (widget->edge_running[edge]) {
            return 1;
        }
    }
    return 0;
}
