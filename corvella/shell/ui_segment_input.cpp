// What ribbon segments do with the pen, the mouse and fingers: commands,
// panels hung under a segment, value drags, the pull-down into a panel, the
// brush try-out balloon and the numpad for pen-focused fields. A value drag
// always computes from the values saved at the press and the distance from
// the press point, so dragging back to the press point restores the value
// and no drag message can accumulate rounding.
#include <math.h>
#include <string.h>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/shell/ui_scratchpad.h"
#include "utilities/color.h"


#define PREVIEW_OFFSET 14
#define TRYOUT_TEXT_FLAGS (TF_CENTER_X | TF_CENTER_Y)
#define TRYOUT_TEXT_BOTTOM 26
#define TRYOUT_DISTANCE 4
// These are added to the flags a segment asks for, so a panel opened from the ribbon is known by
// the transient flag that UI_TogglePanelUnder and Drag look for.
#define PANEL_HANG_FLAGS (PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT)

// Touch capture counts only while there is no pointer capture, so a finger resting on one segment
// gives way to a pen that holds another.
static int HoldsCapture(const widget_t *w) {
    return wg.pointer_capture == w || (!wg.pointer_capture && wg.touch_capture == w);
}

// A size's place on the brush's size slider, and back, through the size
// curve; a curve that was never filled counts as a straight slider.
static int CurveFilled(const brush_params_t *p) {
    // The curve is a flat array of float pairs, so the last pair of a five-point curve starts at
    // index 8. The null and count tests must come first, since the index is taken from the count.
    return p->size_curve && p->size_curve_points >= 2 && p->size_curve[(p->size_curve_points - 1) * 2] != 0.0f;
}

static float SizeToPosition(const brush_params_t *p, float size, float min, float max) {
    // Equal bounds give position 0 instead of a division by zero. Otherwise size 30 between 10 and
    // 50 lands at 0.5, and sizes outside the bounds stop at the slider's ends.
    if (!CurveFilled(p)) {
        float t = max != min ? (size - min) / (max - min) : 0.0f;
        return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    }
    return I_SliderValueToPos(size, min, max, (const float(*)[2])p->size_curve, p->size_curve_points);
}

static float PositionToSize(const brush_params_t *p, float position, float min, float max) {
    // This is the inverse of SizeToPosition: without a curve, position 0.25 between 10 and 50
    // gives size 20. The clamp below covers the curve's result as well.
    float size = CurveFilled(p)
                     ? I_SliderPosToValue(position, min, max, (const float(*)[2])p->size_curve, p->size_curve_points)
                     : min + (max - min) * position;
    return size < min ? min : size > max ? max : size;
}

static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- panels and commands ----------------------------------------------------------------------

void UI_SendSegmentCommand(label_segment_t *segment) {
    if (segment->command && segment->command_target) {
        WG_Send(segment->command_target, segment->command, 0, 0, nullptr);
    }
}

// Returns the new panel, or null when the press closed the segment's own panel instead. The first
// pass closes transient panels of whatever segment, so that one hangs at a time; the second
// decides whether a panel with this id still has to be opened. Both passes read p->next after a
// close, so a closed panel must stay linked until the walk has moved on.
panel_t *UI_TogglePanelUnder(label_segment_t *segment) {
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if ((p->flags & PANEL_FLAG_TRANSIENT) && p->state != PANEL_STATE_CLOSING) {
            UI_ClosePanel(p, p->close_style);
        }
    }
    int32_t x = WG_GetCenterX(segment->widget), y = WG_GetBottom(segment->widget);
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p->id != segment->panel_id) {
            continue;
        }
        // The state is not tested here, so a panel that the first pass has just set closing still
        // counts as the one being toggled off.
        if ((p->flags & PANEL_FLAG_TRANSIENT) && p->opener == segment) {
            UI_ClosePanel(p, PANEL_CLOSE_SLIDE);
            return nullptr;
        }
        // A panel of the same id elsewhere gives way to the new one, unless its kind may be open
        // several times.
        if (!(p->flags & PANEL_FLAG_MULTI)) {
            UI_ClosePanel(p, p->close_style);
        }
        break;
    }
    return UI_CreatePanel(segment->panel_id, segment, nullptr, x, y, (uint32_t)segment->panel_flags | PANEL_HANG_FLAGS);
}

// The point is relative to the widget's content and is moved into the bar's coordinates first.
// Left and top edges are inside, right and bottom edges outside, and `extra` lengthens the bar
// downward. Without a bar no point is inside, which Drag takes as pulled out.
int32_t UI_PointInTopBar(widget_t *widget, int32_t x, int32_t y, int32_t extra) {
    if (!ui.top_bar) {
        return 0;
    }
    int32_t wx = WG_GetContentX(widget) + x, wy = WG_GetContentY(widget) + y;
    const wg_rect_t *r = &ui.top_bar->rect[WG_BOX_OUTER];
    return wx >= r->x0 && wx < r->x1 && wy >= r->y0 && wy < r->y1 + extra;
}

// ---- the try-out balloon -------------------------------------------------------------------------

static void OpenTryout(label_segment_t *segment) {
    int32_t pad_w = UI_Scale(UI_TRYOUT_PAD_WIDTH), pad_h = UI_Scale(UI_TRYOUT_PAD_HEIGHT);
    int32_t w = pad_w + 2, h = UI_Scale(16) + pad_h;
    balloon_t *b =
        UI_CreateBalloon(UI_TRYOUT_BALLOON_ID, BALLOON_BELOW, BALLOON_TAIL_NONE, w, h, UI_Scale(TRYOUT_DISTANCE));
    if (!b) {
        return;
    }
    widget_t *content = b->content;
    // The old handler must be saved before the next line replaces it, or it would be lost.
    content->saved_handler = content->handler;
    content->handler = UI_OpacityBalloonProc;
    UI_CreateScratchpad(content, br.active, pad_w, pad_h, BRUSH_SLOT_PAINT);
    i_text_t *text = I_CreateTextEx(content, u"", TRYOUT_TEXT_FLAGS);
    text->widget->hit_testable = 0;
    UI_Hex(text->color, 0xFFFFFF);
    text->opacity = 1.0f;
    WG_SetLeft(text->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(text->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(text->widget, WG_EDGE_BOTTOM, UI_Scale(TRYOUT_TEXT_BOTTOM));
    WG_SetBottom(text->widget, WG_EDGE_BOTTOM, 0);
    WG_Send(b->widget, MSG_THINK, 0, 0, nullptr);
    UI_MoveBalloon(b, WG_GetCenterX(segment->widget), WG_GetBottom(segment->widget));
}

// ---- think ---------------------------------------------------------------------------------------

static panel_t *OpenPanelOf(int32_t id) {
    // A closing panel does not count, so a new one may be opened while the old is still going
    // away.
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p->id == id && p->state != PANEL_STATE_CLOSING) {
            return p;
        }
    }
    return nullptr;
}

// Works on changes of focus, found by comparing with had_focus from the previous think. Focus
// gained by pen or touch opens the numpad, focus gained otherwise opens nothing, and lost focus
// closes the panel this segment opened.
static void NumpadThink(label_segment_t *s) {
    widget_t *fw = s->field->widget;
    int focused = WG_GetFocus() == fw;
    if (!s->had_focus && focused &&
        (s->field->focus_cause == WG_DEVICE_PEN || s->field->focus_cause == WG_DEVICE_TOUCH)) {
        panel_t *open = OpenPanelOf(s->panel_id);
        // A panel still hanging under an opener is replaced by one under this segment. One that no
        // longer hangs is left where it is and serves the field from there.
        if (open && (open->flags & PANEL_FLAG_UNDER_OPENER)) {
            UI_ClosePanel(open, open->close_style);
            open = nullptr;
        }
        if (!open) {
            UI_CreatePanel(s->panel_id, s, nullptr, WG_GetCenterX(s->widget), WG_GetBottom(s->widget),
                           (uint32_t)s->panel_flags | PANEL_HANG_FLAGS);
        }
    } else if (s->had_focus && !focused) {
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            if (p->opener == s && p->state != PANEL_STATE_CLOSING) {
                UI_ClosePanel(p, p->close_style);
                break;
            }
        }
    }
    // This must come last, since both branches compare against the previous value.
    s->had_focus = focused;
}

// Nothing is opened or closed by press and release messages here: each think compares who holds
// the capture with what is showing, so a capture that ends without a release is noticed too.
void UI_SegmentInteractionThink(label_segment_t *s) {
    int holds = HoldsCapture(s->widget);
    if (s->flags & (SEGF_DRAG_SIZE | SEGF_DRAG_ANGLE)) {
        if (holds) {
            Com_SetBrushPreviewAnchor(s->widget, UI_Scale(PREVIEW_OFFSET));
        } else if (com.brush_preview.anchor == s->widget) {
            Com_HideBrushPreview();
        }
    }
    if (s->flags & SEGF_TRYOUT) {
        balloon_t *b = UI_FindBalloon(UI_TRYOUT_BALLOON_ID);
        if (holds && !b) {
            OpenTryout(s);
        } else if (!holds && b) {
            UI_HideBalloon(b);
        }
    }
    if (s->field && s->panel_id) {
        NumpadThink(s);
    }
}

// ---- pointer --------------------------------------------------------------------------------------

static void SavePress(label_segment_t *s, int32_t x, int32_t y) {
    // Everything a drag could change is saved whatever the segment's flags are, since ValueDrag
    // and RestoreSaved both start from these values.
    s->press_x = x;
    s->press_y = y;
    const brush_params_t *p = br.params;
    if (p) {
        s->saved_size_min = p->size_min;
        s->saved_size_max = p->size_max;
        // The slider position is saved rather than the size, because a drag moves evenly along the
        // slider and not along the size curve.
        s->saved_size_position = SizeToPosition(p, p->size, p->size_min, p->size_max);
        s->saved_opacity = p->opacity;
        s->saved_smudge = p->smudge;
        s->saved_angle = p->angle;
        s->saved_flow = p->flow;
    }
    s->saved_fill_opacity = host_values.fill_opacity;
    s->saved_lightness = color_current[2];
    s->saved_zoom = com.target.zoom;
}

// Used when a value drag turns into a pull-down: the first few pixels may already have moved size,
// opacity, angle, flow or zoom, and these go back to the press. The size is mapped back with the
// bounds saved beside its position.
static void RestoreSaved(label_segment_t *s) {
    brush_params_t *p = br.params;
    if (p) {
        p->size = PositionToSize(p, s->saved_size_position, s->saved_size_min, s->saved_size_max);
        p->opacity = s->saved_opacity;
        p->angle = s->saved_angle;
        p->flow = s->saved_flow;
    }
    Com_SetTargetZoom(s->saved_zoom);
}

// Ends the segment's press and starts one on the panel with the same packet,
// so the drag goes on moving the panel.
// The panel the last pull-down handed its press to. The press goes on as
// a drag of that panel, which tears it off its segment and so takes away
// what makes Escape close a panel opened from the ribbon; Escape still
// closes this one (UI_PulledDownPanel).
static panel_t *pulled_down;

panel_t *UI_PulledDownPanel(void) {
    // The remembered pointer is compared with the panels in the list and not followed itself, so
    // it may outlive its panel. Once it is no longer listed it is forgotten; while its panel is
    // closing the answer is null but the pointer stays.
    for (panel_t *p = ui_panels.next; pulled_down && p != &ui_panels; p = p->next) {
        if (p == pulled_down) {
            return p->state != PANEL_STATE_CLOSING ? p : nullptr;
        }
    }
    pulled_down = nullptr;
    return nullptr;
}

void UI_ForgetPulledDownPanel(void) { pulled_down = nullptr; }

static void HandOver(panel_t *panel) {
    pulled_down = panel;
    // The packet is copied before the release, so the new press carries the old position and
    // device whatever the release does to wg.last_pointer.
    wg_pointer_t packet = wg.last_pointer;
    WG_SendPointerUp();
    if (panel->widget) {
        WG_SendPointerDown(&packet, panel->widget);
    }
}

// Splits a turn into 2^20 steps and masks off whole turns, giving an angle from 0 up to but not
// including 360. Minus 90 becomes -262144 steps, which the mask turns into 786432, or 270 degrees.
static float WrapAngle(float a) {
    int32_t turns = (int32_t)(a * 1048576.0f / 360.0f);
    return (float)((uint32_t)turns & 0xFFFFFu) * 360.0f / 1048576.0f;
}

// The first matching flag wins, so a segment drags one value. Distances are measured in the scaled
// unit u, so a drag covers the same share of the range at different interface scales.
static void ValueDrag(label_segment_t *s, int32_t x) {
    float dx = (float)(x - s->press_x);
    float u = (float)UI_Scale(UI_DRAG_UNIT);
    brush_params_t *p = br.params;
    uint32_t f = s->flags;
    if (f & SEGF_DRAG_ZOOM) {
        float zoom = s->saved_zoom - dx / (6.0f * u);
        float high = Com_GetMaxZoom();
        zoom = zoom > high ? high : zoom;
        // The lower bound wins when the two cross.
        zoom = zoom < host_values.zoom_in_limit ? host_values.zoom_in_limit : zoom;
        Com_SetZoomAtOnce(zoom);
    } else if (f & SEGF_DRAG_ANGLE) {
        if (!p) {
            return;
        }
        p->angle = WrapAngle(s->saved_angle + dx / (0.075f * u));
    } else if (f & SEGF_DRAG_SIZE) {
        if (!p) {
            return;
        }
        // The whole slider is 39 units long: with u at 10, a drag of 39 pixels moves the position
        // by 0.1.
        float position = Clamp(s->saved_size_position + dx / (39.0f * u), 0.0f, 1.0f);
        p->size = PositionToSize(p, position, p->size_min, p->size_max);
        Com_ShowBrushPreviewSize(p->size);
    } else if (f & SEGF_DRAG_FLOW) {
        if (!p) {
            return;
        }
        // The floor of 0.01 is the same one SlidersThink subtracts when it turns flow and opacity
        // into handle positions.
        p->flow = Clamp(s->saved_flow + dx / (14.0f * u), 0.01f, 1.0f);
    } else if (f & SEGF_DRAG_OPACITY) {
        if (!p) {
            return;
        }
        p->opacity = Clamp(s->saved_opacity + dx / (12.0f * u), 0.01f, 1.0f);
    } else if (f & SEGF_DRAG_FILL_OPACITY) {
        host_values.fill_opacity = Clamp(s->saved_fill_opacity + dx / (14.0f * u), 0.0f, 1.0f);
    } else if (f & SEGF_DRAG_SMUDGE) {
        if (!p) {
            return;
        }
        p->smudge = Clamp(s->saved_smudge + dx / (14.0f * u), 0.0f, 0.99f);
    } else if (f & SEGF_DRAG_LIGHTNESS) {
        color_current[2] = Clamp(s->saved_lightness + dx / (14.0f * u), 0.0f, 1.0f);
    } else {
        // A segment that drags no value leaves here, before the transient panels would be closed.
        return;
    }
    UI_CloseTransientPanels();
}

static void Drag(label_segment_t *s, int32_t x, int32_t y) {
    // Leaving the bar by more than half the pull-down zone turns the press into a panel drag.
    // Inside that margin the pointer still changes the value.
    if (s->panel_id && HoldsCapture(s->widget) &&
        !UI_PointInTopBar(s->widget, x, y, UI_Scale(UI_PULL_DOWN_ZONE) / 2)) {
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            if (p->id == s->panel_id && (p->flags & PANEL_FLAG_TRANSIENT) && p->state != PANEL_STATE_CLOSING) {
                HandOver(p);
                return;
            }
        }
        // Null means the toggle closed a panel instead; the press then stays with the segment. The
        // return below covers both cases, so a pointer outside the bar does not go on changing the
        // value.
        panel_t *panel = UI_TogglePanelUnder(s);
        if (panel) {
            RestoreSaved(s);
            HandOver(panel);
        }
        return;
    }
    ValueDrag(s, x);
}

int32_t UI_SegmentInput(label_segment_t *s, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_POINTER_DOWN:
        SavePress(s, a, b);
        return 0;
    case MSG_POINTER_DRAG:
        Drag(s, a, b);
        return 1;
    case MSG_POINTER_UP:
        if (s->flags & SEGF_DRAG_ZOOM) {
            Com_SnapZoom(0.125f);
        }
        return 0;
    case MSG_LBUTTON_DOWN:
        // A field comes before a panel and a panel before a command. A field segment's panel is
        // therefore not toggled here; NumpadThink opens it when the focus arrives.
        if (s->field) {
            WG_SetFocus(s->field->widget, wg.last_pointer.device);
        } else if (s->panel_id && !(s->flags & SEGF_PANEL_ON_SECONDARY)) {
            UI_TogglePanelUnder(s);
        } else if (s->flags & SEGF_COMMAND_ON_PRESS) {
            UI_SendSegmentCommand(s);
        }
        return 0;
    case MSG_RBUTTON_DOWN:
        if (s->panel_id && (s->flags & SEGF_PANEL_ON_SECONDARY)) {
            UI_TogglePanelUnder(s);
        }
        return 0;
    case MSG_CLICK:
        // Segments that send on press have had their chance at the button down, so the click must
        // not send the command a second time.
        if (!(s->flags & SEGF_COMMAND_ON_PRESS)) {
            UI_SendSegmentCommand(s);
        }
        return 1;
    }
    (void)p;
    return 0;
}
