// Hit testing, keyboard focus and modal levels. What must never happen:
// input reaching a widget that an open modal level has made inert, or a
// dialog silently losing its modal level. The keyboard target is computed
// afresh from the slots on every call, every slot is written through one
// function that tells the old and the new target, and a push beyond the
// last modal level leaves the open levels as they are.
#include "corvella/widgets/wg_local.h"
#include "utilities/print.h"

widget_t *WG_GetFocus(void) {
    for (int level = WG_MODAL_LEVELS - 1; level >= 0; level--) {
        if (wg.focused[level]) {
            return wg.focused[level];
        }
        if (wg.modal_root[level]) {
            return wg.modal_root[level];
        }
    }
    widget_t *candidates[] = {wg.scoped_focus, wg.focus_scope, wg.window_focus, wg.window, wg.root};
    for (widget_t *w : candidates) {
        if (w) {
            return w;
        }
    }
    return nullptr;
}

int WG_KeysReachWindow(void) {
    widget_t *focus = WG_GetFocus();
    return wg.window && focus && (focus == wg.window || (focus->flags & WG_FLAG_PASSES_KEYS));
}

static int HasExemptAncestor(const widget_t *widget) {
    for (const widget_t *w = widget; w; w = w->parent) {
        if (w->flags & WG_FLAG_MODAL_EXEMPT) {
            return 1;
        }
    }
    return 0;
}

// A modal root that passes the keys on is a level on its way out: it stays
// the root until it is destroyed, but the person is already done with it. A
// stroke begun while it fades belongs to what lies below, as the keys typed
// then do, and its own widgets take nothing new. The next root down, if
// any, rules instead.
int WG_PassesModal(widget_t *widget) {
    for (int level = WG_MODAL_LEVELS - 1; level >= 0; level--) {
        widget_t *root = wg.modal_root[level];
        if (!root) {
            continue;
        }
        if (root->flags & WG_FLAG_PASSES_KEYS) {
            if (WG_IsWithin(widget, root)) {
                return 0;
            }
            continue;
        }
        return WG_IsWithin(widget, root) || HasExemptAncestor(widget) || WG_IsWithin(widget, wg.title_bar);
    }
    return 1;
}

int WG_IsHovered(widget_t *widget) { return widget->hovered && WG_PassesModal(widget); }
int WG_IsPressed(widget_t *widget) { return widget->pressed && WG_PassesModal(widget); }
int WG_IsHoverTarget(widget_t *widget) { return widget->hover_target && WG_PassesModal(widget); }
int WG_IsPressTarget(widget_t *widget) { return widget->press_target && WG_PassesModal(widget); }

static int Inside(const wg_rect_t *r, int32_t x, int32_t y) { return x >= r->x0 && x < r->x1 && y >= r->y0 && y < r->y1; }

// Every ancestor, nearest first, may veto a point for a descendant.
static int AncestorsAllow(widget_t *widget, int32_t x, int32_t y) {
    for (widget_t *a = widget->parent; a; a = a->parent) {
        WG_UpdateLayout(a);
        const wg_rect_t *content = &a->rect[WG_BOX_CONTENT];
        if (x < content->x0 || x > content->x1 || y < content->y0 || y > content->y1) {
            return 0;
        }
        const wg_rect_t *frame = &a->rect[WG_BOX_FRAME];
        if (WG_Send(a, MSG_CHILD_POINT, x - frame->x0, y - frame->y0, widget) == 0) {
            return 0;
        }
    }
    return 1;
}

widget_t *WG_HitTest(widget_t *widget, int32_t x, int32_t y) {
    if (!widget || !widget->visible || !widget->enabled || !widget->interactive) {
        return nullptr;
    }
    WG_UpdateLayout(widget);
    for (int32_t i = widget->child_count - 1; i >= 0; i--) {
        widget_t *hit = widget->children[i] ? WG_HitTest(widget->children[i], x, y) : nullptr;
        if (hit) {
            return hit;
        }
    }
    WG_UpdateLayout(widget);
    const wg_rect_t *own = (widget->flags & WG_FLAG_HIT_OUTER) ? &widget->rect[WG_BOX_OUTER] : &widget->clip[WG_BOX_FRAME];
    if (!Inside(own, x, y) || !AncestorsAllow(widget, x, y) || !WG_PassesModal(widget)) {
        return nullptr;
    }
    const wg_rect_t *frame = &widget->rect[WG_BOX_FRAME];
    return WG_Send(widget, MSG_ACCEPT_POINT, x - frame->x0, y - frame->y0, nullptr) ? widget : nullptr;
}

void WG_SetFocusSlot(widget_t **slot, widget_t *widget, int32_t cause, int32_t flags) {
    widget_t *old_target = WG_GetFocus();
    *slot = widget;
    widget_t *new_target = WG_GetFocus();
    if (old_target == new_target) {
        return;
    }
    if (old_target) {
        WG_Send(old_target, (flags & WG_FOCUS_SILENT) ? MSG_NONE : MSG_FOCUS_LOST, cause, 0, nullptr);
        WG_Send(old_target, MSG_FOCUS_OUT, cause, 0, nullptr);
    }
    if (new_target) {
        WG_Send(new_target, MSG_FOCUS_IN, cause, 0, nullptr);
    }
}

int WG_SetFocus(widget_t *widget, int32_t cause) {
    for (int level = 0; level < WG_MODAL_LEVELS; level++) {
        if (wg.modal_root[level] && WG_IsWithin(widget, wg.modal_root[level])) {
            WG_SetFocusSlot(&wg.focused[level], widget, cause, 0);
            return 1;
        }
    }
    if (wg.focus_scope && WG_IsWithin(widget, wg.focus_scope)) {
        WG_SetFocusSlot(&wg.scoped_focus, widget, cause, 0);
        return 1;
    }
    if (wg.window && WG_IsWithin(widget, wg.window)) {
        WG_SetFocusSlot(&wg.window_focus, widget, cause, 0);
        return 1;
    }
    return 0;
}

void WG_ClearFocus(widget_t *widget, int32_t flags) {
    widget_t **slots[WG_MODAL_LEVELS + 2];
    int n = 0;
    for (int level = 0; level < WG_MODAL_LEVELS; level++) {
        slots[n++] = &wg.focused[level];
    }
    slots[n++] = &wg.scoped_focus;
    slots[n++] = &wg.window_focus;
    for (int i = 0; i < n; i++) {
        if (widget && *slots[i] == widget) {
            WG_SetFocusSlot(slots[i], nullptr, 0, flags);
            return;
        }
    }
}

int WG_PushModal(widget_t *widget) {
    for (int level = 0; level < WG_MODAL_LEVELS; level++) {
        if (!wg.modal_root[level]) {
            WG_SetFocusSlot(&wg.modal_root[level], widget, 0, 0);
            return 1;
        }
    }
    // Taking the last level from the dialog that holds it would leave that
    // dialog open but inert for good: the newer widget stays outside.
    Print_Printfln("WG_PushModal: all %i modal levels are open; \"%s\" is not made modal", WG_MODAL_LEVELS,
                   widget ? widget->name : "");
    return 0;
}

void WG_SetFocusScope(widget_t *widget) { WG_SetFocusSlot(&wg.focus_scope, widget, 0, 0); }

widget_t *WG_FindByTabIndex(widget_t *widget, int32_t index) {
    if (widget->tab_count != 0) {
        index = (index + widget->tab_count) % widget->tab_count;
        if (widget->tab_index == index && widget->enabled) {
            return widget;
        }
    }
    for (int32_t i = 0; i < widget->child_count; i++) {
        widget_t *found = widget->children[i] ? WG_FindByTabIndex(widget->children[i], index) : nullptr;
        if (found) {
            return found;
        }
    }
    return nullptr;
}

void WG_SendChar(int32_t code_unit) {
    widget_t *target = WG_GetFocus();
    if (target) {
        WG_Send(target, MSG_CHAR, code_unit & 0xFFFF, 0, nullptr);
    }
}
