// The animated text of page and panel titles: two labels, one showing the
// newest text and one the text before it, slid or faded from one to the
// other. Whatever runs, the newest text ends fully shown: a transition is
// driven only by the elapsed time and ends at progress 1 in mode 0.
#include <math.h>

#include "corvella/widgets/i_local.h"
#include "utilities/math.h"

// Builds a container widget with two child labels and moves them from its think message. Setting a
// text flips which label is current, writes into that one and restarts the progress. Each think
// step then advances the progress by the elapsed time, eases it, and stores a place, an opacity
// and fade flags in the labels, which paint themselves from these. A new text is therefore laid
// out at the next think message, not when it is set.
i_textanim_t *I_CreateTextAnim(widget_t *parent) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_text_anim.cpp:175", I_TextAnimProc);
    i_textanim_t *item = (i_textanim_t *)I_AttachData(widget, sizeof(i_textanim_t));
    item->widget = widget;
    // Progress per second: a full transition takes 1 / 3.35, about 0.3 seconds.
    item->rate = 3.35f;
    item->easing = Math_SmoothStep;
    for (i_text_t *&label : item->labels) {
        label = I_CreateText(widget);
        label->widget->hit_testable = 0;
    }
    return item;
}

// Called during a transition, this overwrites the older label; the text that was coming in becomes
// the one going out, again from progress 0.
void I_TextAnimSet(i_textanim_t *item, int32_t mode, const char16_t *text) {
    int32_t shown_before = item->texts_set++;
    item->previous = item->current;
    item->current = 1 - item->current;
    // The first text has nothing to replace, so it starts at the end of its transition.
    item->progress = shown_before == 0 ? 1.0f : 0.0f;
    item->mode = mode;
    i_text_t *label = item->labels[item->current];
    I_TextSet(label, text);
    // Measured from the label's own copy, so a text that was cut counts with its cut width.
    item->text_width[item->current] = R_TextWidth(label->text, label->text_flags, I_TEXT_SIZE);
}

static void SetEdge(widget_t *widget, void (*set)(widget_t *, int32_t, int32_t), int32_t mode, int32_t value) {
    set(widget, mode, value);  // the setters invalidate only on a change
}

static void Place(widget_t *label, int32_t left, int32_t top, float opacity, i_text_t *text) {
    SetEdge(label, WG_SetLeft, WG_EDGE_LEFT, left);
    SetEdge(label, WG_SetTop, WG_EDGE_TOP, top);
    label->visible = 1;
    text->opacity = opacity;
}

static void Think(i_textanim_t *item, int32_t ms) {
    widget_t *widget = item->widget;
    if (item->mode != I_TEXTANIM_NONE) {
        item->progress += (float)ms / 1000.0f * item->rate;
        // Held at 1 before the easing sees it: a pause of 500 ms alone would add 1.675.
        if (item->progress > 1.0f) {
            item->progress = 1.0f;
            item->mode = I_TEXTANIM_NONE;
        }
    }
    WG_UpdateLayout(widget);
    int32_t w = widget->size[WG_BOX_CONTENT].width, h = widget->size[WG_BOX_CONTENT].height;
    for (i_text_t *label : item->labels) {
        WG_SetRight(label->widget, WG_EDGE_WIDTH, w);
        WG_SetBottom(label->widget, WG_EDGE_HEIGHT, h);
        // Both start hidden and Place shows what the mode needs, so at rest the previous label
        // stays hidden.
        label->widget->visible = 0;
    }
    i_text_t *current = item->labels[item->current], *previous = item->labels[item->previous];
    float e = item->easing(item->progress);
    // With w = 200 and e = 0.25, dx is 50: from the right, the old text stands at -50 and the new
    // one at 150, edge to edge.
    int32_t dx = (int32_t)((float)w * e), dy = (int32_t)((float)h * e);
    // Vertical moves dim both texts more in the middle: at e = 0.5 each has opacity 0.18, where a
    // sideways move gives 0.5.
    float in = powf(e, 2.5f), out = powf(1.0f - e, 2.5f);
    switch (item->mode) {
    case I_TEXTANIM_NONE:
        Place(current->widget, 0, 0, 1.0f, current);
        break;
    case I_TEXTANIM_FROM_RIGHT:
        Place(previous->widget, -dx, 0, 1.0f - e, previous);
        Place(current->widget, w - dx, 0, e, current);
        break;
    case I_TEXTANIM_FROM_LEFT:
        Place(previous->widget, dx, 0, 1.0f - e, previous);
        Place(current->widget, dx - w, 0, e, current);
        break;
    case I_TEXTANIM_FROM_BELOW:
        Place(previous->widget, 0, -dy, out, previous);
        Place(current->widget, 0, h - dy, in, current);
        break;
    case I_TEXTANIM_FROM_ABOVE:
        Place(previous->widget, 0, dy, out, previous);
        Place(current->widget, 0, dy - h, in, current);
        break;
    default:
        WG_ReportBug("i_text_anim", 134);
        break;
    }
    uint32_t fades = TF_FADE_LEFT | TF_FADE_RIGHT;
    // At rest only a long text fades: with w = 200 and a fade of 8, one wider than 184. A moving
    // label reaches past the container, hence the clipping.
    if (item->mode != I_TEXTANIM_NONE || item->text_width[item->current] > w - 2 * metric_title_fade) {
        for (i_text_t *label : item->labels) {
            label->text_flags |= fades;
        }
        widget->flags |= WG_FLAG_CLIP_CHILDREN;
    } else {
        for (i_text_t *label : item->labels) {
            label->text_flags &= ~fades;
        }
        widget->flags &= ~(uint32_t)WG_FLAG_CLIP_CHILDREN;
    }
}

// The widget exists before its data is attached, so a message without an item gets only the
// default handling.
int32_t I_TextAnimProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_textanim_t *item = I_DATA(i_textanim_t, widget);
    if (item && message == MSG_THINK) {
        Think(item, a);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
