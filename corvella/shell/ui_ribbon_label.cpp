// Ribbon labels and their segments: the row layout, the slide in and out of
// segments, the squeeze, the icon cross-slides and the captions. A segment
// is never removed alone; it is hidden, so the list order is the layout
// order for the label's whole life and a hidden segment keeps its place for
// when it shows again.
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/metric.h"
#include "brush/br_brush.h"
#include "brush/lm_main.h"
#include "utilities/command.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_system.h"

extern const char16_t *textUnitPX;  // the balloons' "px"

#define CAPTION_TEXT_FLAGS TF_CENTER_X
// A caption that does not fit its squeezed segment is drawn smaller first.
#define CAPTION_SMALL_FLAGS (TF_CENTER_X | TF_SMALL)
#define VALUE_FORMAT_SIZE 256
#define SHOW_RATE 2.25f
#define HIDE_RATE 3.35f
#define ICON_RATE 3.3f

static int32_t CaptionTop(void) {
    return UI_Scale(UI_SEGMENT_CONTENT_TOP) + UI_GetRibbonRowHeight() +
           UI_Scale(UI_SEGMENT_CAPTION_GAP) + 2;
}

int32_t UI_StandardSegmentWidth(void) {
    int32_t language = R_GetLanguage();
    return (language == LANGUAGE_GERMAN || language == LANGUAGE_JAPANESE) ? UI_SEGMENT_WIDTH_WIDE : UI_SEGMENT_WIDTH;
}

ribbon_label_t *UI_GetRibbonLabel(widget_t *label_widget) {
    return label_widget ? (ribbon_label_t *)WG_GetData(label_widget) : nullptr;
}

label_segment_t *UI_GetLabelSegment(widget_t *segment_widget) {
    return segment_widget ? (label_segment_t *)WG_GetData(segment_widget) : nullptr;
}

// The sentinel of a label's list is the label record itself: its first and
// last fields sit where a segment keeps next and prev.
static label_segment_t *Sentinel(ribbon_label_t *label) {
    return (label_segment_t *)(void *)&label->first;
}

static_assert(offsetof(label_segment_t, next) == 0 && offsetof(label_segment_t, prev) == sizeof(void *),
              "a segment's links come first");
static_assert(offsetof(ribbon_label_t, last) == offsetof(ribbon_label_t, first) + sizeof(void *),
              "the label's links lie side by side");

ribbon_label_t *UI_CreateRibbonLabel(widget_t *parent, int32_t flip) {
    widget_t *w = I_CreateWidget(parent, "ribbon_label", UI_RibbonLabelProc);
    w->hit_testable = 0;
    auto *label = (ribbon_label_t *)I_AttachData(w, sizeof(ribbon_label_t));
    label->widget = w;
    label->first = label->last = Sentinel(label);
    label->flipped = (flip ? 1 : 0) ^ (host_values.flip_ribbon ? 1 : 0);
    return label;
}

label_segment_t *UI_AddLabelSegment(ribbon_label_t *label, int32_t width) {
    widget_t *holder = I_CreateWidget(label->widget, "label_holder", UI_LabelHolderProc);
    holder->hit_testable = 0;
    widget_t *w = I_CreateWidget(holder, "label_segment", UI_LabelSegmentProc);
    w->flags |= WG_FLAG_BACKGROUND | WG_FLAG_SECONDARY_PRESS | WG_FLAG_TERTIARY_PRESS;
    memset(w->background, 0, sizeof(w->background));
    memset(w->background_target, 0, sizeof(w->background_target));
    w->opacity = 0.0f;
    if (label->flipped) {
        WG_SetLeft(w, WG_EDGE_LEFT, 0);
        WG_SetRight(w, WG_EDGE_LEFT, width);
    } else {
        WG_SetLeft(w, WG_EDGE_RIGHT, width);
        WG_SetRight(w, WG_EDGE_RIGHT, 0);
    }
    auto *segment = (label_segment_t *)I_AttachData(w, sizeof(label_segment_t));
    segment->label = label;
    segment->holder = holder;
    segment->widget = w;
    segment->width = width;
    segment->caption_top = CaptionTop();
    segment->enabled = 1;
    segment->visible = 1;
    segment->shown = 1.0f;
    segment->show_rate = 1.0f;
    segment->icon_progress = 1.0f;
    label_segment_t *sentinel = Sentinel(label);
    segment->next = sentinel;
    segment->prev = label->last;
    label->last->next = segment;
    label->last = segment;
    WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
    return segment;
}

int32_t UI_LabelSegmentWidth(const label_segment_t *segment) {
    if (segment->flags & SEGF_FIXED_WIDTH) {
        return segment->width;
    }
    int32_t w = segment->width - segment->label->shrink;
    int32_t least = segment->floor < segment->width ? segment->floor : segment->width;
    return w < least ? least : w;
}

int32_t UI_LabelSegmentTextWidth(const label_segment_t *segment) {
    int32_t caption = R_TextWidth(segment->caption, 0, Str_WideLength(segment->caption));
    int32_t value = 0;
    if (segment->value_text) {
        value = R_TextWidth(segment->value_text->text, segment->value_text->text_flags,
                            Str_WideLength(segment->value_text->text));
    }
    return caption > value ? caption : value;
}

void UI_SetLabelCaption(label_segment_t *segment, const char16_t *text) {
    Str_WideCopy(segment->caption, text ? text : u"", UI_SEGMENT_CAPTION_SIZE);
}

void UI_SetLabelValueText(label_segment_t *segment, const char16_t *format, ...) {
    if (!segment->value_text) {
        return;
    }
    char16_t buffer[VALUE_FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    MT_VsnPrintfWide(buffer, VALUE_FORMAT_SIZE, format, args);
    va_end(args);
    Str_WideCopy(segment->value_text->text, buffer, I_TEXT_SIZE);
}

void UI_EnableLabelSegment(label_segment_t *segment, int32_t enable) {
    segment->enabled = enable ? 1 : 0;
    if (segment->content) {
        segment->content->enabled = segment->enabled;
    }
    if (segment->value_text) {
        segment->value_text->widget->enabled = segment->enabled;
    }
    for (i_icon_t *icon : segment->icon) {
        if (icon) {
            icon->widget->enabled = segment->enabled;
        }
    }
}

void UI_ShowLabelSegment(label_segment_t *segment, int32_t animate, int32_t show) {
    segment->show_rate = show ? 1.0f : -1.0f;
    segment->visible = show ? 1 : 0;
    if (!animate) {
        segment->shown = show ? 1.0f : 0.0f;
        WG_Send(segment->label->widget, MSG_THINK, 0, 0, nullptr);
    }
}

int32_t UI_IsSegmentPanelOpen(const label_segment_t *segment) {
    if (!segment->panel_id) {
        return 0;
    }
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p->id == segment->panel_id && (p->flags & PANEL_FLAG_TRANSIENT) && p->state != PANEL_STATE_CLOSING) {
            return 1;
        }
    }
    return 0;
}

// The least a combo's margin at a side (0 left, 1 right) narrows to.
static int32_t LeastComboMargin(const label_segment_t *s, int side) {
    int32_t half_gap = UI_Scale(UI_SEGMENT_GAP) / 2;
    return s->combo_margin[side] < half_gap ? s->combo_margin[side] : half_gap;
}

// How much of the caption a segment's floor holds.
enum { FLOOR_NO_CAPTION = 0, FLOOR_CAPTION = 1, FLOOR_SMALL_CAPTION = 2 };

// What a segment draws at a fixed size: its content, its value text, its
// field's text, its combo's face and its current icon; and its caption as
// `caption` says. 0 when it draws nothing.
static int32_t DrawnWidth(const label_segment_t *s, int caption) {
    int32_t need = s->content_width;
    if (s->value_text) {
        int32_t text = R_TextWidth(s->value_text->text, s->value_text->text_flags, Str_WideLength(s->value_text->text));
        need = text > need ? text : need;
    }
    if (s->field && s->field->text) {
        // A field holds its whole text between its insets and margins, and
        // beside the + and - buttons that stand over its right end while it
        // has the focus: room kept whether it has it or not, so that the
        // ribbon does not shift under the pointer as the focus moves.
        const i_field_t *f = s->field;
        int32_t text = R_TextWidth(f->text, I_FieldTextFlags(f), Str_WideLength(f->text)) +
                       2 * (metric_field_inset + metric_field_line + UI_Scale(UI_SEGMENT_FIELD_MARGIN)) +
                       ((f->flags & FIELD_SPIN_BUTTONS) ? metric_field_spin_width : 0);
        need = text > need ? text : need;
    }
    const i_icon_t *icon = s->icon[s->icon_index];
    if (icon && icon->image) {
        int32_t picture = icon->image->width + 2 * s->icon_offset;
        need = picture > need ? picture : need;
    }
    if (caption != FLOOR_NO_CAPTION && s->caption[0]) {
        uint32_t flags = caption == FLOOR_SMALL_CAPTION ? CAPTION_SMALL_FLAGS : CAPTION_TEXT_FLAGS;
        int32_t text = R_TextWidth(s->caption, flags, Str_WideLength(s->caption));
        need = text > need ? text : need;
    }
    need += need > 0 ? UI_Scale(UI_SEGMENT_GAP) : 0;
    if (s->combo) {
        // A combo holds its chosen text beside its button, and half a gap
        // of its margins at each side keeps it apart from its neighbours:
        // squeezed below that, the divider and the arrow would stand over
        // the text.
        int32_t face = I_ComboFaceWidth(s->combo) + LeastComboMargin(s, 0) + LeastComboMargin(s, 1);
        need = face > need ? face : need;
    }
    return need < s->width ? need : s->width;
}

// Walks the segments that take room in the strip (visible and not given
// way) of every label that is there.
template <typename F> static void EachVisible(ribbon_label_t *const *labels, int32_t count, F f) {
    for (int32_t i = 0; i < count; i++) {
        ribbon_label_t *label = labels[i];
        for (label_segment_t *s = label ? label->first : nullptr; s && s != Sentinel(label); s = s->next) {
            if (s->visible && !s->dropped) {
                f(s);
            }
        }
    }
}

// The width of the segments beside this one, up to the next that draws
// something: after it in the list with `after`, else before it.
static int32_t EmptyBeside(const label_segment_t *s, int after) {
    const label_segment_t *end = Sentinel(s->label);
    int32_t room = 0;
    for (const label_segment_t *t = after ? s->next : s->prev; t != end; t = after ? t->next : t->prev) {
        if (t->visible && !t->dropped && DrawnWidth(t, FLOOR_CAPTION) > 0) {
            break;
        }
        room += t->visible && !t->dropped ? UI_LabelSegmentWidth(t) : 0;
    }
    return room;
}

// Where a segment's caption may lie, from the left of its inner width: the
// segment and the spacers beside it, which draw nothing, less half a gap at
// each end so that neighbouring captions stand apart.
static void CaptionRoom(const label_segment_t *s, int32_t inner, int32_t *lo, int32_t *hi) {
    int flipped = s->label->flipped;
    int32_t half_gap = UI_Scale(UI_SEGMENT_GAP) / 2;
    *lo = half_gap - EmptyBeside(s, flipped);
    *hi = inner + EmptyBeside(s, !flipped) - half_gap;
}

// Lets whole segments give way until `over` pixels are won: from the seam
// between the labels, the last label's first. Fixed segments stay, and a
// spacer wins nothing the shrink does not take anyway.
static void DropAtTheSeam(ribbon_label_t *const *labels, int32_t count, int32_t over) {
    for (int32_t i = count - 1; i >= 0 && over > 0; i--) {
        ribbon_label_t *label = labels[i];
        for (label_segment_t *s = label ? label->last : nullptr; s && s != Sentinel(label) && over > 0;
             s = s->prev) {
            int32_t floor = DrawnWidth(s, FLOOR_NO_CAPTION);
            if (s->visible && !(s->flags & SEGF_FIXED_WIDTH) && floor > 0) {
                s->dropped = 1;
                over -= floor;
            }
        }
    }
}

// The shrink that brings the segments down to `width`, each loose one by
// the same amount but none below its floor (nor below nothing): the ones
// that reach it give up only down to it, and the rest share what is still
// wanted, rounded up, so that the two labels never overlap while their
// floors fit.
static int32_t ShrinkAboveFloors(ribbon_label_t *const *labels, int32_t count, int32_t width) {
    int32_t total = 0;
    EachVisible(labels, count, [&](label_segment_t *s) { total += s->width; });
    int32_t shrink = 0;
    for (;;) {
        int32_t n = 0, given = 0;
        EachVisible(labels, count, [&](label_segment_t *s) {
            if (s->flags & SEGF_FIXED_WIDTH) {
                return;
            }
            if (s->width - shrink < s->floor) {
                given += s->width - s->floor;
            } else {
                n++;
            }
        });
        int32_t wanted = total - width - given;
        int32_t next = (wanted > 0 && n > 0) ? (wanted + n - 1) / n : shrink;
        if (next <= shrink) {
            return shrink;
        }
        shrink = next;
    }
}

int32_t UI_SqueezeLabels(ribbon_label_t *const *labels, int32_t count, int32_t width) {
    // The captions count while every segment can keep its own, else while
    // every segment can keep it drawn smaller; past that they give way (the
    // painter shortens them) and only what the segments draw at a fixed
    // size holds.
    for (int32_t i = 0; i < count; i++) {
        for (label_segment_t *s = labels[i] ? labels[i]->first : nullptr; s && s != Sentinel(labels[i]);
             s = s->next) {
            s->dropped = 0;
        }
    }
    int32_t fixed = 0, need[3] = {0, 0, 0};
    EachVisible(labels, count, [&](label_segment_t *s) {
        if (s->flags & SEGF_FIXED_WIDTH) {
            fixed += s->width;
            return;
        }
        for (int caption = 0; caption < 3; caption++) {
            need[caption] += DrawnWidth(s, caption);
        }
    });
    int caption = fixed + need[FLOOR_CAPTION] <= width         ? FLOOR_CAPTION
                  : fixed + need[FLOOR_SMALL_CAPTION] <= width ? FLOOR_SMALL_CAPTION
                                                               : FLOOR_NO_CAPTION;
    if (fixed + need[FLOOR_NO_CAPTION] > width) {
        DropAtTheSeam(labels, count, fixed + need[FLOOR_NO_CAPTION] - width);
    }
    EachVisible(labels, count, [&](label_segment_t *s) { s->floor = DrawnWidth(s, caption); });
    int32_t shrink = ShrinkAboveFloors(labels, count, width);
    for (int32_t i = 0; i < count; i++) {
        if (labels[i]) {
            labels[i]->shrink = shrink;
        }
    }
    // One caption that its room cannot hold at full size makes every caption
    // smaller, rather than one word in two sizes beside its neighbours.
    int32_t small = 0;
    EachVisible(labels, count, [&](label_segment_t *s) {
        if (s->caption[0]) {
            int32_t lo = 0, hi = 0;
            CaptionRoom(s, UI_LabelSegmentWidth(s), &lo, &hi);
            small |= R_TextWidth(s->caption, CAPTION_TEXT_FLAGS, Str_WideLength(s->caption)) > hi - lo ? 1 : 0;
        }
    });
    for (int32_t i = 0; i < count; i++) {
        if (labels[i]) {
            labels[i]->small_captions = small;
        }
    }
    return shrink;
}

// ---- icons ----------------------------------------------------------------------------------

void UI_SetLabelIcon(label_segment_t *segment, int32_t transition, r_image_t *image) {
    i_icon_t *current = segment->icon[segment->icon_index];
    if ((current && current->image == image) || (!current && !image)) {
        return;
    }
    if (transition != ICON_TRANSITION_NONE) {
        segment->icon_transition = transition;
        segment->icon_index ^= 1;
        // A change that reverses a running one goes on from where the picture is.
        segment->icon_progress = 1.0f - segment->icon_progress;
    }
    i_icon_t **slot = &segment->icon[segment->icon_index];
    if (!*slot && image) {
        *slot = I_CreateIcon(segment->widget, image, (uint32_t)segment->icon_flags, segment->icon_offset);
        widget_t *w = (*slot)->widget;
        w->hit_testable = 0;
        w->enabled = segment->enabled;
        WG_SetTop(w, WG_EDGE_TOP, UI_Scale(UI_SEGMENT_CONTENT_TOP));
        WG_SetBottom(w, WG_EDGE_HEIGHT, UI_GetRibbonRowHeight());
        WG_SetLeft(w, WG_EDGE_LEFT, 0);
        WG_SetRight(w, WG_EDGE_WIDTH, UI_LabelSegmentWidth(segment));
        (*slot)->pressed_image = image;
    } else if (*slot && !image) {
        WG_Destroy((*slot)->widget);
        *slot = nullptr;
    } else if (*slot) {
        (*slot)->image = image;
        (*slot)->pressed_image = image;
    }
}

int32_t UI_SetLabelValueIcon(label_segment_t *segment, int32_t line_mode, int32_t previous_line_mode, int32_t animate) {
    int32_t transition = animate ? (line_mode < previous_line_mode ? ICON_TRANSITION_FROM_ABOVE
                                                                   : ICON_TRANSITION_FROM_BELOW)
                                 : ICON_TRANSITION_NONE;
    const char *name;
    switch (line_mode) {
    case LM_STABILIZER: name = "cvl_ribbon_stroke_stabilizer.png"; break;
    case LM_SMOOTHING: name = "cvl_ribbon_stroke_smoothing.png"; break;
    case LM_SQUARE: name = "cvl_ribbon_stroke_square.png"; break;
    case LM_RULER: name = "cvl_ribbon_stroke_ruler.png"; break;
    case LM_ELLIPSE: name = "cvl_ribbon_stroke_ellipse.png"; break;
    case LM_ISOMETRIC: name = "cvl_ribbon_stroke_isometric.png"; break;
    case LM_PERSPECTIVE: name = "cvl_ribbon_stroke_perspective.png"; break;
    default: name = "cvl_quest.png"; break;
    }
    UI_SetLabelIcon(segment, transition, R_GetMedia(name));
    return line_mode;
}

void UI_FormatSizeLabel(label_segment_t *segment, const brush_t *brush) {
    float size = brush->params.size;
    char16_t text[VALUE_FORMAT_SIZE];
    MT_SnPrintfWide(text, VALUE_FORMAT_SIZE, size < 10.0f ? u"%.1f %s" : u"%.0f %s", size, textUnitPX);
    UI_SetLabelCaption(segment, text);
}

void UI_FormatPercentLabel(label_segment_t *segment, const brush_t *brush) {
    char16_t text[VALUE_FORMAT_SIZE];
    MT_SnPrintfWide(text, VALUE_FORMAT_SIZE, u"%.0f%%", brush->params.opacity * 100.0f);
    UI_SetLabelCaption(segment, text);
}

// ---- label think ------------------------------------------------------------------------------

static void SetEdge(widget_t *w, void (*set)(widget_t *, int32_t, int32_t), int32_t which, int32_t mode,
                    int32_t value) {
    int32_t *current = which == WG_AT_LEFT ? &w->mode_left : &w->mode_right;
    if (*current == mode && w->edge_value[which] == value) {
        return;
    }
    set(w, mode, value);
}

static void LayoutSegments(ribbon_label_t *label, int32_t ms) {
    int32_t x = 0;
    for (label_segment_t *s = label->first; s != Sentinel(label); s = s->next) {
        float rate = s->show_rate < 0.0f ? HIDE_RATE : SHOW_RATE;
        s->shown += s->show_rate * (float)ms / 1000.0f * rate;
        s->shown = s->shown < 0.0f ? 0.0f : s->shown > 1.0f ? 1.0f : s->shown;
        float e = s->show_rate < 0.0f ? Math_SmoothStep(s->shown) : Math_EaseOutBack(s->shown);
        int32_t w = s->dropped ? 0 : UI_LabelSegmentWidth(s);
        int32_t end = x + (int32_t)((float)w * e);
        widget_t *h = s->holder;
        h->visible = s->dropped ? 0 : 1;
        int moving = s->shown != 0.0f && s->shown != 1.0f;
        h->flags = moving ? (h->flags | WG_FLAG_TOP_OVERLAY) : (h->flags & ~(uint32_t)WG_FLAG_TOP_OVERLAY);
        h->flags = s->shown != 1.0f ? (h->flags | WG_FLAG_CLIP_CHILDREN)
                                    : (h->flags & ~(uint32_t)WG_FLAG_CLIP_CHILDREN);
        if (!label->flipped) {
            SetEdge(h, WG_SetLeft, WG_AT_LEFT, WG_EDGE_LEFT, x);
            SetEdge(h, WG_SetRight, WG_AT_RIGHT, WG_EDGE_LEFT, end);
            SetEdge(s->widget, WG_SetLeft, WG_AT_LEFT, WG_EDGE_RIGHT, w);
        } else {
            SetEdge(h, WG_SetLeft, WG_AT_LEFT, WG_EDGE_RIGHT, end);
            SetEdge(h, WG_SetRight, WG_AT_RIGHT, WG_EDGE_RIGHT, x);
            SetEdge(s->widget, WG_SetRight, WG_AT_RIGHT, WG_EDGE_LEFT, w);
        }
        x = end;
    }
    label->widget->visible = com.skip_render_ribbon.value ? 0 : 1;
}

int32_t UI_RibbonLabelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_THINK) {
        ribbon_label_t *label = UI_GetRibbonLabel(widget);
        if (label) {
            LayoutSegments(label, a);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- holder -----------------------------------------------------------------------------------

int32_t UI_LabelHolderProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_PAINT_TOP) {
        // Soft edges hide the cut while a segment slides.
        int32_t w = WG_GetWidth(widget), h = WG_GetHeight(widget), f = UI_Scale(UI_SEGMENT_EDGE_FADE);
        float top[3], bottom[3];
        UI_Hex(top, 0x525252);
        UI_Hex(bottom, 0x4C4C4C);
        r_color_t t = {top[0], top[1], top[2]}, d = {bottom[0], bottom[1], bottom[2]};
        R_DrawGradientRect(0, 0, f, h, &t, &t, &d, &d, 1.0f, 0.0f, 1.0f, 0.0f);
        R_DrawGradientRect(w - f, 0, f, h, &t, &t, &d, &d, 0.0f, 1.0f, 0.0f, 1.0f);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- segment think and painting ------------------------------------------------------------------

static void PlaceIcon(i_icon_t *icon, int32_t left, int32_t top, int32_t width) {
    if (!icon) {
        return;
    }
    widget_t *w = icon->widget;
    if (w->mode_left != WG_EDGE_LEFT || w->edge_value[WG_AT_LEFT] != left) {
        WG_SetLeft(w, WG_EDGE_LEFT, left);
    }
    if (w->mode_right != WG_EDGE_WIDTH || w->edge_value[WG_AT_RIGHT] != width) {
        WG_SetRight(w, WG_EDGE_WIDTH, width);
    }
    if (w->mode_top != WG_EDGE_TOP || w->edge_value[WG_AT_TOP] != top) {
        WG_SetTop(w, WG_EDGE_TOP, top);
    }
}

static void SetTopEdge(widget_t *w, int32_t top) {
    if (w && (w->mode_top != WG_EDGE_TOP || w->edge_value[WG_AT_TOP] != top)) {
        WG_SetTop(w, WG_EDGE_TOP, top);
    }
}

static void IconStep(label_segment_t *s, int32_t ms, int32_t press) {
    if (s->icon_transition != ICON_TRANSITION_NONE) {
        s->icon_progress += (float)ms * ICON_RATE / 1000.0f;
        if (s->icon_progress > 1.0f) {
            s->icon_progress = 1.0f;
            s->icon_transition = ICON_TRANSITION_NONE;
        }
    }
    float t = Math_SmoothStep(s->icon_progress);
    i_icon_t *current = s->icon[s->icon_index];
    i_icon_t **other_slot = &s->icon[s->icon_index ^ 1];
    i_icon_t *other = *other_slot;
    if (current) {
        current->opacity = t * t;
    }
    if (other) {
        other->opacity = (1.0f - t) * (1.0f - t);
    }
    int32_t w = UI_LabelSegmentWidth(s);
    int32_t top = UI_Scale(UI_SEGMENT_CONTENT_TOP) + press;
    int32_t r = UI_GetRibbonRowHeight();
    switch (s->icon_transition) {
    case ICON_TRANSITION_NONE:
        if (current) {
            current->opacity = 1.0f;
        }
        PlaceIcon(current, 0, top, w);
        if (other) {
            WG_Destroy(other->widget);
            *other_slot = nullptr;
        }
        break;
    case ICON_TRANSITION_FROM_LEFT:
        PlaceIcon(current, (int32_t)((float)w * t) - w, top, w);
        PlaceIcon(other, (int32_t)((float)w * t), top, w);
        break;
    case ICON_TRANSITION_FROM_RIGHT:
        PlaceIcon(current, w - (int32_t)((float)w * t), top, w);
        PlaceIcon(other, -(int32_t)((float)w * t), top, w);
        break;
    case ICON_TRANSITION_FROM_ABOVE:
        PlaceIcon(current, 0, top + (int32_t)((float)r * t) - r, w);
        PlaceIcon(other, 0, top + (int32_t)((float)r * t), w);
        break;
    case ICON_TRANSITION_FROM_BELOW:
        PlaceIcon(current, 0, top + r - (int32_t)((float)r * t), w);
        PlaceIcon(other, 0, top - (int32_t)((float)r * t), w);
        break;
    default:
        BUG();
        break;
    }
}

// A squeezed segment narrows its combo's margins before its face, each down
// to its least, so that the chosen text keeps its room beside the button.
static void PlaceCombo(label_segment_t *s) {
    if (!s->combo) {
        return;
    }
    int32_t spare = UI_LabelSegmentWidth(s) - I_ComboFaceWidth(s->combo);
    int32_t left = s->combo_margin[0], right = s->combo_margin[1];
    if (spare < left + right) {
        left = spare / 2 < left ? spare / 2 : left;
        left = left > LeastComboMargin(s, 0) ? left : LeastComboMargin(s, 0);
        right = spare - left < right ? spare - left : right;
        right = right > LeastComboMargin(s, 1) ? right : LeastComboMargin(s, 1);
    }
    widget_t *w = s->combo->widget;
    if (w->mode_left != WG_EDGE_LEFT || w->edge_value[WG_AT_LEFT] != left) {
        WG_SetLeft(w, WG_EDGE_LEFT, left);
    }
    if (w->mode_right != WG_EDGE_RIGHT || w->edge_value[WG_AT_RIGHT] != right) {
        WG_SetRight(w, WG_EDGE_RIGHT, right);
    }
}

// A pressed segment (or one whose panel is open) draws its content a pixel
// lower.
static int32_t PressOffset(label_segment_t *s) {
    if (!(s->flags & SEGF_NO_PRESS_OFFSET) && s->enabled) {
        return (UI_IsSegmentPanelOpen(s) || WG_IsPressTarget(s->widget)) ? 1 : 0;
    }
    return 0;
}

static void SegmentThink(label_segment_t *s, int32_t ms) {
    int32_t press = PressOffset(s);
    if (!(s->flags & SEGF_NO_PRESS_OFFSET)) {
        int32_t top = UI_Scale(UI_SEGMENT_CONTENT_TOP) + press;
        SetTopEdge(s->content, top);
        SetTopEdge(s->value_text ? s->value_text->widget : nullptr, top);
    }
    UI_SegmentInteractionThink(s);
    PlaceCombo(s);
    IconStep(s, ms, press);
}

void UI_PlaceLabelSegments(ribbon_label_t *label) {
    LayoutSegments(label, 0);
    for (label_segment_t *s = label->first; s != Sentinel(label); s = s->next) {
        PlaceCombo(s);
        IconStep(s, 0, PressOffset(s));
    }
}

static void PaintCaption(widget_t *widget, label_segment_t *s) {
    int32_t n = Str_WideLength(s->caption);
    r_font_t *font = R_GetFont(CAPTION_TEXT_FLAGS);
    if (n == 0 || !font) {
        return;
    }
    int32_t inner = WG_GetInnerWidth(widget);
    // A caption may spread over the spacers beside its segment, which draw
    // nothing; wider than that it is drawn smaller, with every caption of the
    // strip, and if even that is too wide it keeps its start and ends in an
    // ellipsis, rather than running into its neighbours.
    static const char16_t dots_text[] = u"\u2026";  // measured as a text: terminated
    const char16_t ellipsis = dots_text[0];
    int32_t lo = 0, hi = 0;
    CaptionRoom(s, inner, &lo, &hi);
    uint32_t flags = s->label->small_captions ? CAPTION_SMALL_FLAGS : CAPTION_TEXT_FLAGS;
    int32_t width = R_TextWidth(s->caption, flags, n);
    // A caption that grew since the squeeze is drawn smaller alone until the
    // next one.
    if (width > hi - lo && flags == CAPTION_TEXT_FLAGS) {
        flags = CAPTION_SMALL_FLAGS;
        width = R_TextWidth(s->caption, flags, n);
    }
    int32_t shown = n, cut = 0;
    if (width > hi - lo) {
        int32_t dots = R_TextWidth(dots_text, flags, 1);
        cut = 1;
        while (shown > 0 && (width = R_TextWidth(s->caption, flags, shown) + dots) > hi - lo) {
            shown--;
        }
    }
    r_font_t *drawn = flags == CAPTION_TEXT_FLAGS ? font : R_GetFont(flags);
    if (!drawn) {
        return;
    }
    int32_t x = inner / 2 - width / 2;
    x = x + width > hi ? hi - width : x;
    x = x < lo ? lo : x;
    // A smaller caption stands on the same line as the others.
    int32_t y = s->caption_top + font->ascent;
    float rgb[3];
    UI_Hex(rgb, 0xE7E7E7);
    r_color_t color = {rgb[0], rgb[1], rgb[2]};
    for (int32_t i = 0; i < shown; i++) {
        r_glyph_t *glyph = R_GetGlyph(drawn, 0, s->caption[i]);
        char16_t next = i + 1 < shown ? s->caption[i + 1] : cut ? ellipsis : 0;
        x += R_DrawGlyph(x, y, &color, 1.0f, glyph, next, flags);
    }
    if (cut) {
        R_DrawGlyph(x, y, &color, 1.0f, R_GetGlyph(drawn, 0, ellipsis), 0, flags);
    }
}

int32_t UI_LabelSegmentProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    label_segment_t *s = UI_GetLabelSegment(widget);
    if (!s) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        SegmentThink(s, a);
        break;
    case MSG_GET_CURSOR:
        if (s->flags & SEGF_DRAG_ANY) {
            return UI_RESIZE_CURSOR;
        }
        break;
    case MSG_PAINT_BACKGROUND:
        WG_DefaultProc(widget, message, a, b, p);
        PaintCaption(widget, s);
        return 0;
    default:
        if (UI_SegmentInput(s, message, a, b, p)) {
            return 0;
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
