// The list's handler: rows placed one below the other each think, a dragged
// row following the pointer, the scroll position kept inside the content,
// the scroll bar and the row colours. What must never happen: the list
// reordering rows itself (the owner answers the drag commands), a scroll
// position outside the content, or a row picked up by a press meant for a
// text field inside it.
#include <math.h>
#include <stddef.h>

#include "corvella/widgets/i_local.h"
#include "utilities/color.h"
#include "utilities/framelog.h"
#include "utilities/mem_temp.h"

// Keeps a column of rows in place: where each stands, how it looks, and how far the column is
// scrolled. I_ListProc is the way in. Presses, drags and the wheel change list->scroll, and
// I_ListSetScroll clamps it before ShowScroll turns it into the widget's child offset. Think makes
// one pass over the rows in link order, adding up heights as it goes, and only afterwards settles
// the scroll, the padding and the height report, which depend on the whole column. The links form
// a ring with list->rows as its head, so a walk ends at the head and RowOf must not be used on it.
static i_row_t *RowOf(i_row_links_t *links) { return (i_row_t *)((char *)links - offsetof(i_row_t, links)); }
static i_list_t *ListOf(widget_t *widget) { return I_DATA(i_list_t, widget); }

// The layout is brought up to date before the size is read, so callers may ask right after
// changing edges or padding.
static int32_t InnerHeight(i_list_t *list) {
    WG_UpdateLayout(list->widget);
    return list->widget->size[WG_BOX_CONTENT].height;
}
static int32_t InnerWidth(i_list_t *list) {
    WG_UpdateLayout(list->widget);
    return list->widget->size[WG_BOX_CONTENT].width;
}

// Content exactly as tall as the list does not count as scrollable. The flag is tested first, so a
// list without it costs no layout here.
int I_ListIsScrollable(i_list_t *list) {
    return (list->flags & LIST_SCROLL) && InnerHeight(list) < I_ListGetHeight(list);
}

// The comparison is strict: with an inner width of 200 and a bar of 10, x = 190 still belongs to
// the rows and 191 is the bar's.
int I_ListInScrollBar(i_list_t *list, int32_t x) {
    return I_ListIsScrollable(list) && x > InnerWidth(list) - metric_scroll_bar;
}

int32_t I_ListThumbLength(i_list_t *list) { return I_ThumbLength(InnerHeight(list), I_ListGetHeight(list)); }

int32_t I_ListThumbPos(i_list_t *list) {
    return I_ThumbPos(InnerHeight(list), I_ListGetHeight(list), list->scroll);
}

static void ShowScroll(i_list_t *list, int32_t animate) {
    widget_t *w = list->widget;
    int32_t target = -list->scroll;
    if (!animate) {
        // A jump ends a slide under way, which would otherwise go on toward its old target.
        w->offset_running[1] = 0;
        if (w->children_offset_y != target) {
            w->children_offset_y = target;
            WG_InvalidateLayout(w);
        }
        return;
    }
    // Think asks for the animated form on each tick, so a slide already heading for this target
    // must be left alone; restarting it each time would hold its progress at zero. A new target
    // starts again from the offset reached so far, which avoids a jump.
    if (w->offset_running[1]) {
        if (w->offset_target_y != target) {
            w->offset_start_y = w->children_offset_y;
            w->offset_target_y = target;
            w->offset_progress[1] = 0;
        }
    } else if (w->children_offset_y != target) {
        w->offset_start_y = w->children_offset_y;
        w->offset_target_y = target;
        w->offset_progress[1] = 0;
        w->offset_running[1] = 1;
    }
}

// Callers write the wanted value into list->scroll, out of range if need be, and call this to
// clamp and show it.
void I_ListSetScroll(i_list_t *list, int32_t animate) {
    int32_t most = I_ListGetHeight(list) - InnerHeight(list);
    // The upper bound goes first because it can be negative: content of 100 in a list of 160 gives
    // -60, which the second test lifts to 0. In the other order the -60 would stay.
    if (list->scroll > most) {
        list->scroll = most;
    }
    if (list->scroll < 1) {
        list->scroll = 0;
    }
    ShowScroll(list, animate);
}

// The list's own height may still be the one of the page before, so the
// owner's visible height bounds the value here.
void I_ListBindScroll(i_list_t *list, int32_t *saved, int32_t visible) {
    int32_t most = I_ListGetHeight(list) - visible;
    most = most > 0 && (list->flags & LIST_SCROLL) ? most : 0;
    // With content of 600 and a visible height of 200, a saved 500 becomes 400, and the owner's
    // variable is corrected along with the list.
    list->scroll = *saved < 0 ? 0 : *saved > most ? most : *saved;
    *saved = list->scroll;
    // Think writes the scroll through this pointer from now on, so the owner's variable has to
    // live as long as the list is bound to it.
    list->scroll_mirror = saved;
    ShowScroll(list, 0);
}

// The top of a row in the list's content, where the rows settle: a row
// still sliding into its slot is shown where it is going.
static int32_t NaturalTop(i_row_t *row) {
    // The sum of the heights above: after rows of 20 and 30 the third has its top at 50, wherever
    // it is drawn at the moment.
    int32_t top = 0;
    for (i_row_links_t *l = row->list->rows.next; l != &row->list->rows && l != &row->links; l = l->next) {
        top += RowOf(l)->height;
    }
    return top;
}

void I_ListShowRow(i_list_t *list, i_row_t *row, int32_t animate) {
    if (!row || row->list != list || !(list->flags & LIST_SCROLL)) {
        return;
    }
    int32_t top = NaturalTop(row), h = InnerHeight(list);
    // The bottom edge is handled before the top, so a row taller than the view ends with its top
    // showing. With a view of 100 and scroll 0, a row at 180 of height 30 gives 110; one of height
    // 150 gives 230 first and then 180.
    if (top + row->height > list->scroll + h) {
        list->scroll = top + row->height - h;
    }
    if (top < list->scroll) {
        list->scroll = top;
    }
    I_ListSetScroll(list, animate);
}

static int IsLastRow(i_row_t *row) { return row->links.next == &row->list->rows; }

// True from the press on, before the row has moved: some widget inside the row, or the row itself,
// must hold the pointer or else the touch. Rows without a drag command and a fixed last row stay
// put.
int I_RowIsDragged(i_row_t *row) {
    i_list_t *list = row->list;
    if (!row->drag_up_command && !row->drag_down_command) {
        return 0;
    }
    if ((list->flags & LIST_FIXED_LAST) && IsLastRow(row)) {
        return 0;
    }
    widget_t *holder = wg.pointer_capture ? wg.pointer_capture : wg.touch_capture;
    if (!holder || (holder->flags & WG_FLAG_TEXT_INPUT)) {
        return 0;
    }
    int32_t count = 0;
    // The collected array belongs to this function, which frees it below whether or not the holder
    // was found.
    widget_t **subtree = WG_CollectSubtree(row->widget, &count);
    int found = 0;
    for (int32_t i = 0; i < count && !found; i++) {
        found = subtree[i] == holder;
    }
    locked_Free("i_list", 1500, subtree);
    return found;
}

// Background and frame at once, no fade.
static void SetLook(widget_t *w, const char *background, const char *frame) {
    WG_SetBackgroundHex(w, background);
    WG_SetFrameColorHex(w, frame ? frame : background);
}

static void SetBands(widget_t *w, int32_t frame, int32_t overlay, float overlay_opacity) {
    // This runs for each row on each tick, so the layout is invalidated only when the frame width
    // really changes.
    if (w->frame_width[WG_SIDE_TOP] != frame || w->frame_width[WG_SIDE_BOTTOM] != frame) {
        w->frame_width[WG_SIDE_TOP] = w->frame_width[WG_SIDE_BOTTOM] = frame;
        WG_InvalidateLayout(w);
    }
    w->overlay_width[WG_SIDE_TOP] = overlay;
    for (int side = 0; side < 4; side++) {
        w->overlay_opacity[side] = overlay_opacity;
    }
    // The flag is set here but not taken off again; a later call with 0 leaves it and brings the
    // width and opacities to zero.
    if (overlay) {
        w->flags |= WG_FLAG_OVERLAY;
    }
}

// Later calls override earlier ones: the selection picks the base look, an open submenu replaces
// the background, and the highlights of an enabled, unselected row come last. parity counts the
// rows above that are not separators.
static void RowLooks(i_row_t *row, int32_t parity) {
    i_list_t *list = row->list;
    widget_t *w = row->widget;
    // Bit 6 of the flags decides which shade starts: with it clear, row 0 is plain and row 1
    // alternate; with it set, they swap.
    int alternate = (list->flags & LIST_ZEBRA) && (((list->flags >> 6) ^ parity) & 1);
    const char *plain = alternate ? "#454545" : "#414141";
    if (!row->selected) {
        // For the first row the link before it is the ring's head, which is not part of a row, so
        // that test has to precede RowOf.
        i_row_links_t *p = row->links.prev;
        int after_separator = p != &list->rows && RowOf(p)->separator && (list->flags & LIST_SEPARATOR_LINES);
        if (!after_separator) {
            SetBands(w, 0, 0, 0);
            SetLook(w, row->attention ? "#FED555" : plain, nullptr);
        } else {
            SetBands(w, 1, 0, 0);
            SetLook(w, plain, nullptr);
            // Both the current and the target colour are set, so the line appears at once. SetLook
            // has just coloured the whole frame, hence the order.
            Color_ParseHex(w->frame_color[WG_SIDE_TOP], alternate ? "#606060" : "#575757");
            Color_ParseHex(w->frame_target[WG_SIDE_TOP], alternate ? "#606060" : "#575757");
        }
    } else if (row->grey_selected) {
        SetBands(w, 1, 0, 0);
        SetLook(w, "#4C4C4C", "#606060");
    } else if (WG_IsPressTarget(w) && row->hl_target) {
        SetBands(w, 1, metric_row_press_band, 0.05f);
        SetLook(w, "#353B7F", "#4850AC");
    } else if (!(WG_IsPressed(w) && row->hl_pressed)) {
        SetBands(w, 1, 0, 0);
        SetLook(w, "#353B83", "#4850B0");
    } else {
        SetBands(w, 1, metric_row_press_band, 0.05f);
        SetLook(w, "#353B7F", "#4850AC");
    }
    if (row->submenu_open) {
        WG_SetBackgroundHex(w, "#3E438D");
    }
    if (row->enabled && !row->selected) {
        // A press wins over a mark. key_mark is 1 on the entry the keys are on, 0 when the pointer
        // decides, and -1 where the hover highlight is held back.
        if (row->hl_press) {
            if (WG_IsPressed(w)) {
                WG_SetBackgroundHex(w, "#373C80");
            } else if (row->key_mark > 0 || (row->key_mark == 0 && WG_IsHovered(w))) {
                WG_SetBackgroundHex(w, "#3E438D");
            }
        }
        if (row->hl_target && WG_IsPressTarget(w)) {
            WG_SetBackgroundHex(w, "#3E3E3E");
        }
        if (row->hl_pressed && WG_IsPressed(w)) {
            WG_SetBackgroundHex(w, "#3E3E3E");
        }
    }
}

static void SetTextColor(i_text_t *item, const char *hex) {
    if (item) {
        Color_ParseHex(item->color, hex);
    }
}

static void TextColors(i_row_t *row) {
    // The darker text needs a command behind the press, so a row that would do nothing does not
    // react in its text.
    int commanded = WG_IsPressTarget(row->widget) && (row->click_command[0] || row->click_command[1] ||
                                                      row->rclick_command);
    if (row->label) {
        // A colour supplied by pointer wins over the states below, disabled included, and is
        // copied anew on each tick, so changes to it show.
        if (row->label_color) {
            for (int i = 0; i < 3; i++) {
                row->label->color[i] = row->label_color[i];
            }
        } else {
            SetTextColor(row->label, !row->enabled ? "#999999" : commanded ? "#D7D7D7" : "#F7F7F7");
        }
    }
    if (row->value_text) {
        if (row->value_color) {
            for (int i = 0; i < 3; i++) {
                row->value_text->color[i] = row->value_color[i];
            }
        } else {
            SetTextColor(row->value_text, commanded ? "#888888" : "#999999");
        }
    }
}

// The larger bottom radius of the nearest ancestor sharing the list's
// content bottom that has one.
static int32_t BottomRadius(i_list_t *list) {
    // An ancestor's radius is read before its bottom is compared, so the first one with a
    // different bottom can still supply the radius; without one it ends the climb.
    const wg_rect_t *mine = WG_GetContentRect(list->widget);
    int32_t bottom = mine->y1;
    for (widget_t *a = list->widget->parent; a; a = a->parent) {
        int32_t r = a->radius[WG_CORNER_BOTTOM_LEFT] > a->radius[WG_CORNER_BOTTOM_RIGHT]
                        ? a->radius[WG_CORNER_BOTTOM_LEFT]
                        : a->radius[WG_CORNER_BOTTOM_RIGHT];
        if (r) {
            return r;
        }
        if (WG_GetContentRect(a)->y1 != bottom) {
            break;
        }
    }
    return 0;
}

static void Think(i_list_t *list, int32_t ms) {
    float dt = (float)ms / 1000.0f;
    // After a stall of 500 ms the rows slide as if 32 ms had passed, rather than leaping.
    dt = dt < 0.032f ? dt : 0.032f;
    i_row_links_t *last = list->rows.prev;
    // The limit is the top of the lowest slot a dragged row may take. Four rows of 20 give 60, or
    // 40 when the last is fixed.
    i_row_links_t *limit_row = (list->flags & LIST_FIXED_LAST) && last != &list->rows ? last->prev : last;
    int32_t limit = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows && l != limit_row; l = l->next) {
        limit += RowOf(l)->height;
    }
    int32_t radius = list->rows.next != &list->rows ? BottomRadius(list) : 0;
    int32_t t = 0, parity = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = RowOf(l);
        widget_t *w = row->widget;
        int dragged = I_RowIsDragged(row);
        if (dragged) {
            // The held row goes one above its highest sibling: at 0 among siblings at 0, 3 and 1
            // it ends at 4. Once on top nothing changes, so the children are not sorted again on
            // each tick.
            int32_t top = w->z_order;
            for (int32_t i = 0; i < list->widget->child_count; i++) {
                widget_t *s = list->widget->children[i];
                top = s && s != w && s->z_order >= top ? s->z_order + 1 : top;
            }
            if (top != w->z_order) {
                w->z_order = top;
                WG_SortChildren(list->widget);
            }
            int32_t y = (int32_t)WG_GetPointer(w)->y + w->frame_width[WG_SIDE_TOP];
            // More than one pixel of travel is needed before the row leaves its slot, so a plain
            // click does not shift it. From then on it follows the pointer until released.
            if (!row->dragging && abs(y - row->grab_offset) > 1) {
                row->dragging = 1;
            }
        } else {
            row->dragging = 0;
        }
        if (row->dragging) {
            float target = WG_GetPointer(list->widget)->y - (float)row->grab_offset + (float)list->scroll;
            // Past either end the row lags behind the pointer: 100 pixels beyond the limit move it
            // about 11. The sign is taken off first because powf has no real result for a negative
            // base with this exponent.
            if (target < 0) {
                target = -powf(-target, 0.525f);
            } else if (target > (float)limit) {
                target = (float)limit + powf(target - (float)limit, 0.525f);
            }
            row->target_offset = target;
            row->current_offset = target;
        } else {
            row->target_offset = (float)t;
            float gap = row->target_offset - row->current_offset;
            if (fabsf(gap) <= 1.0f) {
                row->current_offset = row->target_offset;
            } else {
                // The row closes a share of the gap per tick, 16 pixels of 100 at 16 ms. The floor
                // of one pixel lets it arrive instead of creeping ever more slowly.
                float step = fabsf(gap) * dt * 10.0f;
                step = step < 1.0f ? 1.0f : step;
                step = step < fabsf(gap) ? step : fabsf(gap);
                row->current_offset += gap > 0 ? step : -step;
            }
        }
        row->moving = dragged || row->current_offset != row->target_offset;
        WG_SetTop(w, WG_EDGE_TOP, (int32_t)row->current_offset);
        WG_SetBottom(w, WG_EDGE_HEIGHT, row->height);
        int32_t r = l == last ? radius : 0;
        if (w->radius[WG_CORNER_BOTTOM_LEFT] != r || w->radius[WG_CORNER_BOTTOM_RIGHT] != r) {
            WG_SetBottomRadius(w, r);
        }
        if (!row->separator) {
            RowLooks(row, parity);
        }
        if (row->dragging) {
            // A swap is asked for once the row is three quarters of its own height away from its
            // slot: at height 20 and slot top 40, above 25 or below 55. The links are not touched
            // here; the slot top t changes once the owner has reordered the rows.
            int32_t reach = 3 * row->height / 4;
            if (row->target_offset < (float)(t - reach) && l != list->rows.next) {
                WG_Send(list->notify, row->drag_up_command, row->id, row->value,
                        row->key ? (void *)row->key : (void *)row);
            } else if (row->target_offset > (float)(t + reach) && l != last) {
                WG_Send(list->notify, row->drag_down_command, row->id, row->value,
                        row->key ? (void *)row->key : (void *)row);
            }
        }
        float opacity = dragged ? 0.9f : 1.0f;
        if (fabsf(w->opacity - opacity) >= 0.0001f) {
            w->opacity = opacity;
        }
        TextColors(row);
        I_RowUpdateCheck(row);
        t += row->height;
        parity += row->separator ? 0 : 1;
    }
    if (!(list->flags & LIST_SCROLL)) {
        list->scroll = 0;
    }
    // Clamping waits until after the row pass because rows may have been added, removed or resized
    // since the last tick. The mirror is written after it, so the owner reads a value in range.
    I_ListSetScroll(list, 1);
    if (list->scroll_mirror) {
        *list->scroll_mirror = list->scroll;
    }
    // Room beside the rows is given only while the content overflows, and goes again once it fits.
    int32_t pad = I_ListIsScrollable(list) ? metric_scroll_row_pad : 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        widget_t *w = RowOf(l)->widget;
        if (w->padding[WG_SIDE_RIGHT] != pad) {
            w->padding[WG_SIDE_RIGHT] = pad;
            WG_InvalidateLayout(w);
        }
    }
    int32_t H = I_ListGetHeight(list);
    // The owner hears of a height only when the total differs from the last one reported.
    if (H != list->last_height) {
        list->last_height = H;
        WG_Send(list->notify, list->height_command, 0, 0, nullptr);
    }
}

static void PaintBar(i_list_t *list) {
    if (!I_ListIsScrollable(list) || (list->flags & LIST_NO_SCROLLBAR)) {
        return;
    }
    I_PaintScrollThumb(InnerWidth(list) - metric_scroll_bar, metric_scroll_bar, InnerHeight(list),
                       I_ListGetHeight(list), list->scroll);
}

int32_t I_ListProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_list_t *list = ListOf(widget);
    if (list) {
        switch (message) {
        case MSG_POINTER_DOWN:
            list->bar_start_scroll = list->scroll;
            list->bar_start_y = b;
            break;
        case MSG_POINTER_DRAG:
            // The scroll is worked out from where the press began, not from the previous drag
            // message, so rounding does not pile up over a long drag.
            list->scroll = I_ThumbDragScroll(InnerHeight(list), I_ListGetHeight(list), list->bar_start_scroll,
                                             b - list->bar_start_y);
            I_ListSetScroll(list, 0);
            break;
        case MSG_LBUTTON_DOWN:
            if (I_ListInScrollBar(list, a)) {
                int32_t scroll = I_ScrollBarPress(InnerHeight(list), I_ListGetHeight(list), list->scroll, b);
                if (scroll != list->scroll) {
                    list->scroll = scroll;
                    I_ListSetScroll(list, 0);
                    // A drag that follows moves the thumb from where it
                    // jumped to, whichever of the press's two messages came
                    // first.
                    list->bar_start_scroll = list->scroll;
                    list->bar_start_y = b;
                }
            }
            break;
        case MSG_CHILD_POINT:
            // Over the bar the answer is 0 and the default handling is skipped, so the rows
            // beneath do not take the point.
            if (I_ListInScrollBar(list, a)) {
                return 0;
            }
            break;
        case MSG_CHAIN_WHEEL:
            if (list->flags & LIST_SCROLL) {
                // A list that can scroll keeps the wheel from the panels
                // and pages around it, even at its ends.
                wg.wheel_taken |= I_ListIsScrollable(list);
                // Multiplying before dividing keeps the quarter steps: with a step of 30, a = 1
                // moves 7 pixels, and a positive a moves toward the top.
                list->scroll -= a * metric_wheel_step / 4;
                I_ListSetScroll(list, 0);
            }
            break;
        case MSG_THINK:
            Think(list, a);
            break;
        case MSG_PAINT_BEGIN:
            FrameLog_Begin("WG_Paint( list )");
            break;
        case MSG_PAINT_END:
            FrameLog_End();
            break;
        case MSG_PAINT_TOP:
            PaintBar(list);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
