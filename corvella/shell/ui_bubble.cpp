// Pop-up bubbles. A bubble never takes input, so it can float over the rows
// it points at without stealing a click. Its items are remembered by their
// row's widget and that widget's serial id: a row destroyed while the
// bubble still shows its item (a page rebuilt under it) is never touched
// again, its item just glides to the top and fades out.
#include "corvella/shell/ui_bubble.h"

#include <math.h>

#include "corvella/settings/host.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel.h"
#include "sys/sys_display.h"
#include "win/win_misc.h"

// Keeps the open bubbles in a ring around the sentinel ui_bubbles, and each bubble's items in a
// second ring around the sentinel inside it; an empty ring points at itself. The calls build on
// each other: a bubble is created, an item is added for a row, and UI_LayoutBubble with that item
// sets where the bubble should stand. From then on each MSG_THINK moves the box, places the items
// and steps the opacity. Nothing is freed here: widgets are only marked with destroy_requested,
// and their MSG_DESTROY takes them out of the rings.
bubble_t ui_bubbles = {&ui_bubbles, &ui_bubbles};

#define BUBBLE_GAP 2
#define BUBBLE_GLIDE_RATE 12.0
#define HAT_INSET 4
#define FADE_KIND 1

// Leaves the bubble linked to itself, so unlinking it a second time changes nothing. That matters
// after UI_ForgetBubbles, when the widget may still get its MSG_DESTROY.
static void UnlinkBubble(bubble_t *b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    b->next = b->prev = b;
}

static void UnlinkItem(bubble_item_t *item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = item->prev = item;
}

// Empties the ring without destroying a widget or touching the items; each bubble is left
// self-linked.
void UI_ForgetBubbles(void) {
    while (ui_bubbles.next != &ui_bubbles) {
        UnlinkBubble(ui_bubbles.next);
    }
}

bubble_t *UI_FindBubble(widget_t *owner) {
    for (bubble_t *b = ui_bubbles.next; b != &ui_bubbles; b = b->next) {
        // A closing bubble has a negative rate and is passed over, so an owner can open a new one
        // while the old one still fades.
        if (b->owner == owner && b->rate > 0.0f) {
            return b;
        }
    }
    return nullptr;
}

bubble_item_t *UI_FindBubbleItem(bubble_t *bubble, widget_t *anchor) {
    for (bubble_item_t *i = bubble->items.next; i != &bubble->items; i = i->next) {
        // The serial tells the remembered row from a later widget at the same address, and an item
        // already marked to go does not count as found.
        if (i->anchor == anchor && i->anchor_serial == anchor->serial && !i->holder->destroy_requested) {
            return i;
        }
    }
    return nullptr;
}

int32_t UI_BubbleSide(widget_t *column, int32_t width) {
    int32_t left = WG_GetX(column);
    if (host_values.left_handed) {
        sys_rect_t screen;
        int32_t screen_width = Sys_GetDisplayBounds(0, &screen) ? screen.width : UI_PanelWindowWidth();
        return left + WG_GetInnerWidth(column) + width < screen_width ? 4 : 3;
    }
    // With the column at x 100, a width of 99 leaves 1 and gives side 3, while a width of 120
    // leaves -20 and gives side 4.
    return left - width < 1 ? 4 : 3;
}

void UI_CloseBubble(bubble_t *bubble) {
    // Only the sign of the rate turns, so the fade starts from the opacity reached: about 160 ms
    // from full, half that from 0.5. Closing again changes nothing.
    if (bubble && bubble->rate > 0.0f) {
        bubble->rate = UI_BUBBLE_CLOSE_RATE;
    }
}

bubble_t *UI_CreateBubble(widget_t *owner, int32_t side, int32_t width, int32_t height, int32_t range) {
    widget_t *w = UI_CreateFloatingBox(UI_BubbleProc, (int32_t)sizeof(bubble_t), width, height,
                                       side == 3 ? WG_TRANSITION_FROM_RIGHT : WG_TRANSITION_FROM_LEFT, 12, 3);
    if (!w) {
        return nullptr;
    }
    // In mode 3 the holders slide past the top or bottom of the box; the clip cuts off what sticks
    // out.
    w->flags |= WG_FLAG_CLIP_CHILDREN;
    bubble_t *b = (bubble_t *)WG_GetData(w);
    b->owner = owner;
    b->widget = w;
    b->width = width;
    b->height = height;
    b->side = side;
    b->gap = BUBBLE_GAP;
    b->range = range;
    b->opacity = 0.0f;
    b->rate = UI_BUBBLE_OPEN_RATE;
    b->items.next = b->items.prev = &b->items;
    b->next = ui_bubbles.next;
    b->prev = &ui_bubbles;
    ui_bubbles.next->prev = b;
    ui_bubbles.next = b;
    return b;
}

double UI_BubbleItemY(const bubble_item_t *item) {
    widget_t *anchor = item->anchor;
    if (!anchor || anchor->serial != item->anchor_serial) {
        return 0.0;
    }
    const wg_rect_t *content = WG_GetContentRect(anchor);
    // A row from y 200 to 240 and a bubble 100 high give 200 + 20 - 50 = 170.
    return (double)content->y0 + (double)(content->y1 - content->y0) * 0.5 - (double)(item->bubble->height / 2);
}

bubble_item_t *UI_AddBubbleItem(bubble_t *bubble, widget_t *anchor) {
    widget_t *w = WG_Create(bubble->widget, WG_HERE);
    bubble_item_t *item = (bubble_item_t *)I_AttachData(w, (int32_t)sizeof(bubble_item_t));
    w->saved_handler = w->handler;
    w->handler = UI_BubbleItemProc;
    w->hit_testable = 0;
    WG_SetLeft(w, WG_EDGE_LEFT, 0);
    WG_SetRight(w, WG_EDGE_RIGHT, 0);
    WG_SetTop(w, WG_EDGE_TOP, 0);
    WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
    item->bubble = bubble;
    item->anchor = anchor;
    item->holder = w;
    item->anchor_serial = anchor ? anchor->serial : 0;
    item->next = bubble->items.next;
    item->prev = &bubble->items;
    bubble->items.next->prev = item;
    bubble->items.next = item;
    // The count never goes down, so only the first item a bubble ever gets puts it in place at
    // once; for later ones the mode given to UI_LayoutBubble decides.
    if (bubble->item_count == 0) {
        bubble->target_y = bubble->current_y = UI_BubbleItemY(item);
    }
    bubble->item_count++;
    // The newest item is drawn over the ones still fading out.
    int32_t top = 0;
    widget_t *parent = bubble->widget;
    for (int32_t i = 0; i < parent->child_count; i++) {
        widget_t *c = parent->children[i];
        if (c && c != w && c->z_order > top) {
            top = c->z_order;
        }
    }
    w->z_order = top + 1;
    WG_SortChildren(parent);
    return item;
}

static void PlaceBubble(bubble_t *b, int32_t x) {
    WG_SetLeft(b->widget, WG_EDGE_LEFT, x);
    WG_SetTop(b->widget, WG_EDGE_TOP, (int32_t)b->current_y);
    WG_SetRight(b->widget, WG_EDGE_WIDTH, b->width);
    WG_SetBottom(b->widget, WG_EDGE_HEIGHT, b->height);
}

void UI_LayoutBubble(bubble_item_t *item, int32_t mode) {
    bubble_t *b = item->bubble;
    b->mode = mode;
    int32_t x = 0;
    if (item->anchor && item->anchor->serial == item->anchor_serial) {
        const wg_rect_t *content = WG_GetContentRect(item->anchor);
        // Only the height glides; x is set at once. A row starting at 300 with a bubble 120 wide
        // and a gap of 2 gives 178 on side 3.
        x = b->side == 3 ? content->x0 - b->width - b->gap : content->x1 + b->gap;
    }
    b->target_y = UI_BubbleItemY(item);
    if (mode == 0) {
        b->current_y = b->target_y;
    }
    PlaceBubble(b, x);
    if (mode == 0) {
        for (bubble_item_t *i = b->items.next; i != &b->items; i = i->next) {
            if (i != item) {
                // Only marked here: the ring being walked stays whole until each holder's
                // MSG_DESTROY unlinks its item.
                i->holder->destroy_requested = 1;
            }
        }
    }
}

// Each item sits where its own row is seen from the bubble: in mode 3 it
// scrolls with the distance, and in modes 2 and 3 it fades with it.
void UI_LayoutBubbleItems(bubble_t *b) {
    double top = (double)WG_GetContentRect(b->widget)->y0;
    int32_t height = WG_GetContentRect(b->widget)->y1 - WG_GetContentRect(b->widget)->y0;
    for (bubble_item_t *i = b->items.next; i != &b->items; i = i->next) {
        widget_t *holder = i->holder;
        double d = UI_BubbleItemY(i) - top;
        int32_t offset = b->mode == 3 ? (int32_t)d : 0;
        // With a range of 200, an item 100 pixels off gets 0.5 and one in place gets 1, which
        // needs no transition. The next line stretches 0.01 to 0.99 over the whole span, so both
        // ends are reached exactly.
        float f = b->range > 0 ? 1.0f - (float)(fabs(d) / (double)b->range) : 0.0f;
        f = f < 0.01f ? 0.0f : f > 0.99f ? 1.0f : (f - 0.01f) / 0.98f;
        if (f < 1.0f && (b->mode == 2 || b->mode == 3)) {
            holder->transition = FADE_KIND;
            holder->transition_progress = f;
        } else {
            holder->transition = WG_TRANSITION_NONE;
            holder->transition_progress = 0.0f;
        }
        WG_SetTop(holder, WG_EDGE_TOP, offset);
        // Both edges count from the top, so the holder keeps the bubble's full height while it is
        // shifted.
        WG_SetBottom(holder, WG_EDGE_TOP, height + offset);
        // This holds in every mode. The range must be more than 1, or even an item exactly in
        // place would go at once.
        if (fabs(d) >= (double)(b->range - 1)) {
            holder->destroy_requested = 1;
        }
    }
}

static void Think(widget_t *widget, bubble_t *b, int32_t ms) {
    // The box covers a share of the way left: 16 ms gives 0.192 of it. From about 84 ms on the
    // share is held at 1, so a long frame lands on the target and does not overshoot.
    double step = (double)ms / 1000.0 * BUBBLE_GLIDE_RATE;
    b->current_y += (step < 1.0 ? step : 1.0) * (b->target_y - b->current_y);
    WG_SetTop(widget, WG_EDGE_TOP, (int32_t)b->current_y);
    WG_SetBottom(widget, WG_EDGE_HEIGHT, b->height);
    UI_LayoutBubbleItems(b);
    b->opacity += (float)ms * b->rate / 1000.0f;
    // Held at the top only. A closing bubble has to fall below zero to be destroyed, while a new
    // one still at exactly 0 stays.
    b->opacity = b->opacity > 1.0f ? 1.0f : b->opacity;
    widget->transition = b->side == 3 ? WG_TRANSITION_FROM_RIGHT : WG_TRANSITION_FROM_LEFT;
    widget->transition_progress = b->opacity > 0.0f ? b->opacity : 0.0f;
    if (b->opacity < 0.0f) {
        widget->destroy_requested = 1;
    }
}

// The hat stands outside the box, so the step's clip is the whole target.
static void PaintHat(widget_t *widget, const bubble_t *b, int shadow) {
    r_image_t *image = R_GetMedia(shadow ? "cvl_hat_shadow.png" : "cvl_hat_fill.png");
    if (!image) {
        return;
    }
    const wg_rect_t *content = WG_GetContentRect(widget);
    int32_t w = content->x1 - content->x0, h = content->y1 - content->y0;
    int32_t mirrored = b->side == 3;
    // Unscaled, a hat 12 wide runs from -8 to 4 on the left edge, or from w - 4 to w + 8 when
    // mirrored, so 4 pixels overlap the box. Mirroring swaps the texture's left and right.
    int32_t x = mirrored ? w - UI_Scale(HAT_INSET) : UI_Scale(HAT_INSET) - image->width;
    int32_t y = h / 2 - image->height / 2;
    int32_t s = shadow ? 1 : 0;
    r_point_t origin = {content->x0, content->y0};
    r_color_t white = {1, 1, 1};
    R_PushClip(0);
    R_SetClip(nullptr);
    R_SetOffset(&origin);
    R_DrawQuad(x + s, y + s, x + s + image->width, y + s + image->height, mirrored ? 1.0f : 0.0f, 0.0f,
               mirrored ? 0.0f : 1.0f, 1.0f, image, &white, 1.0f, 0);
    R_PopClip(0);
}

int32_t UI_BubbleProc(widget_t *widget, int32_t message, int32_t a, int32_t b_, void *p) {
    bubble_t *b = (bubble_t *)WG_GetData(widget);
    if (b) {
        switch (message) {
        case MSG_THINK:
            Think(widget, b, a);
            break;
        case MSG_PAINT_SHADOW:
            PaintHat(widget, b, 1);
            break;
        case MSG_PAINT:
            PaintHat(widget, b, 0);
            break;
        case MSG_DESTROY:
            // The bubble lives in the widget's data, so it must leave the ring before the widget
            // goes.
            UnlinkBubble(b);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b_, p);
}

int32_t UI_BubbleItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    bubble_item_t *item = (bubble_item_t *)WG_GetData(widget);
    if (item && message == MSG_DESTROY) {
        UnlinkItem(item);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
