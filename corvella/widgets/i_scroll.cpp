// The scroll bar and its companions, shared by every scroller of the
// interface. What must never happen: two scrollers answering the same press
// differently, or a held scroll that stalls because each frame's step is
// less than a pixel.
#include "corvella/widgets/i_scroll.h"

#include "corvella/widgets/i_local.h"

// The thumb is to the bar as the visible part is to the content: 200 visible of 800 give 200 x 200
// / 800 = 50. The product is taken in 64 bits so that long content cannot overflow it.
int32_t I_ThumbLength(int32_t visible, int32_t content) {
    if (content == 0) {
        return 0;
    }
    int32_t length = (int32_t)((int64_t)visible * visible / content);
    // Very long content would shrink the thumb to nothing, so it keeps this least length. The
    // position, drag and press functions all call this one, which keeps them in step with what is
    // drawn.
    int32_t least = metric_scroll_thumb_min + metric_scroll_bar;
    return length > least ? length : least;
}

int32_t I_ThumbPos(int32_t visible, int32_t content, int32_t scroll) {
    if (content <= visible) {
        return 0;
    }
    return (int32_t)((int64_t)(visible - I_ThumbLength(visible, content)) * scroll / (content - visible));
}

int32_t I_ThumbDragScroll(int32_t visible, int32_t content, int32_t start_scroll, int32_t moved) {
    int32_t thumb = I_ThumbLength(visible, content);
    // Content pixels per thumb pixel, in thousandths: with a thumb of 50, 600 x 1000 / 150 = 4000,
    // so a drag of 10 scrolls 40. A thumb that fills the bar has no travel to divide by and moves
    // one to one.
    int64_t ratio = visible == thumb ? 1000 : (int64_t)(content - visible) * 1000 / (visible - thumb);
    return (int32_t)(ratio * moved / 1000) + start_scroll;
}

int32_t I_WheelScroll(int32_t delta) {
    if (wg.wheel_taken) {
        return 0;
    }
    wg.wheel_taken = 1;
    return -delta * metric_wheel_step / 4;
}

i_icon_t *I_CreateScrollArrow(widget_t *parent, int32_t end, widget_t *target, int32_t command_id) {
    static const char *const pictures[2] = {"cvl_arrow_up.png", "cvl_arrow_down.png"};
    i_icon_t *icon = I_CreateIcon(parent, R_GetMedia(pictures[end]), ICON_CENTER_X | ICON_CENTER_Y, 0);
    widget_t *w = icon->widget;
    WG_SetLeft(w, WG_EDGE_LEFT, 0);
    WG_SetRight(w, WG_EDGE_RIGHT, 0);
    w->command_target = target;
    w->command_id = command_id;
    w->flags |= WG_FLAG_COMMAND_ON_PRESS;
    return icon;
}

int32_t I_TakeWholePixels(float *carry, float step) {
    *carry = step == 0 ? 0 : *carry + step;
    // The cast cuts toward zero, so both directions behave alike: steps of 0.4 give 0, 0, 1 and
    // leave 0.2 in the carry.
    int32_t whole = (int32_t)*carry;
    *carry -= (float)whole;
    return whole;
}

int32_t I_ScrollBarPress(int32_t visible, int32_t content, int32_t scroll, int32_t y) {
    if (content <= visible || visible <= 0) {
        return scroll;
    }
    // The thumb covers [top, top + thumb): its last row is top + thumb - 1.
    int32_t thumb = I_ThumbLength(visible, content), top = I_ThumbPos(visible, content, scroll);
    if (y >= top && y < top + thumb) {
        return scroll;
    }
    // With a thumb of 50, a press at 150 gives 800 x 125 / 200 = 500. Near the bar's ends the
    // result can lie outside the content; it is not limited here.
    return (int32_t)((int64_t)content * (y - thumb / 2) / visible);
}

void I_PaintScrollThumb(int32_t x, int32_t width, int32_t visible, int32_t content, int32_t scroll) {
    int32_t inset = metric_scroll_inset, r = metric_scroll_thumb_min;
    r_color_t black = {0, 0, 0};
    R_DrawRoundedRect(x + inset, inset + I_ThumbPos(visible, content, scroll), width - 2 * inset,
                      I_ThumbLength(visible, content) - 2 * inset, r, r, r, r, &black, &black, 0.5f, 0);
}
