// The ribbon: the strip under the menu bar that holds the selected tool's
// label and the quick label. A tool change builds the new label in the free
// slot and slides the two vertically; the label that slid out is destroyed
// only once no slide runs, so a quick second change can reverse it.
#include <string.h>

#include <initializer_list>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel_local.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "utilities/math.h"

#define SLIDE_RATE 3.3f

static widget_t *ribbon_widget;

ribbon_t *UI_GetRibbon(void) { return ribbon_widget ? (ribbon_t *)WG_GetData(ribbon_widget) : nullptr; }

int32_t UI_GetRibbonLabelHeight(void) {
    int32_t line = R_GetFont(0) ? R_GetFont(0)->line_height : 0;
    return line + UI_Scale(6 + 6 + 24 + 7);
}

int32_t UI_GetRibbonRowHeight(void) { return UI_Scale(UI_SEGMENT_CONTENT_HEIGHT); }

static void DropLabel(ribbon_label_t **slot) {
    if (*slot) {
        (*slot)->widget->destroy_requested = 1;
        *slot = nullptr;
    }
}

void UI_SetRibbonLabel(ribbon_t *r, int32_t tool, int32_t animate) {
    r->transition = !animate ? 0 : (r->tool <= tool ? 4 : 3);
    tool_t *row = Com_GetTool(tool);
    r->slot ^= 1;
    r->tool = tool;
    r->progress = 0.0f;
    DropLabel(&r->label[r->slot]);
    widget_t *holder = r->holder[r->slot];
    r->label[r->slot] = UI_FindRibbonLabelKind(tool)(holder);
    if (row && (row->flags & TOOLF_CLOSES_PANELS)) {
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            if (p->flags & PANEL_FLAG_TRANSIENT) {
                UI_ClosePanel(p, -1);
            }
        }
    }
    com_color_change.hold = 0;
    ui_color_compare.captured = 0;
}

static void PlaceHolder(widget_t *w, int32_t top, int32_t transition, float progress) {
    if (w->mode_top != WG_EDGE_TOP || w->edge_value[WG_AT_TOP] != top) {
        WG_SetTop(w, WG_EDGE_TOP, top);
    }
    w->transition = transition;
    w->transition_progress = progress;
}

// The selected tool's label comes in, sliding, once the tool changed.
static int32_t FollowTool(ribbon_t *r) {
    if (com.selected_tool == r->tool) {
        return 0;
    }
    UI_SetRibbonLabel(r, com.selected_tool, 1);
    return 1;
}

static void SqueezeLabels(widget_t *widget, ribbon_t *r) {
    ribbon_label_t *labels[2] = {r->label[r->slot], r->quick};
    UI_SqueezeLabels(labels, 2, WG_GetInnerWidth(widget));
}

static void Think(widget_t *widget, ribbon_t *r, int32_t ms) {
    // The think's elapsed time ran before the tool changed: after a rest it
    // is a tenth of a second, which would start the slide a third of the way
    // in. The slide starts at 0, so the frame that shows the key's tool
    // draws the old label in place and needs no off-screen target. A label
    // that came in before this think (for a panel that comes with its tool)
    // starts its slide here too.
    int32_t started = FollowTool(r) || r->slide_waits;
    r->slide_waits = 0;
    if (r->transition && !started) {
        r->progress += (float)ms / 1000.0f * SLIDE_RATE;
        if (r->progress > 1.0f) {
            r->progress = 1.0f;
            r->transition = 0;
        }
    }
    int32_t cur = r->slot, old = cur ^ 1, h = UI_GetRibbonLabelHeight();
    if (!r->transition) {
        PlaceHolder(r->holder[cur], 0, 0, 0.0f);
        PlaceHolder(r->holder[old], h, 0, 0.0f);
        DropLabel(&r->label[old]);
        widget->flags &= ~(uint32_t)WG_FLAG_CLIP_CHILDREN;
    } else {
        float e = Math_SmoothStep(r->progress);
        if (r->transition == 3) {
            PlaceHolder(r->holder[cur], (int32_t)((float)h * e) - h, 1, e);
            PlaceHolder(r->holder[old], (int32_t)((float)h * e), 1, 1.0f - e);
        } else {
            PlaceHolder(r->holder[old], -(int32_t)((float)h * e), 1, 1.0f - e);
            PlaceHolder(r->holder[cur], h - (int32_t)((float)h * e), 1, e);
        }
        // Until the slide moves, the old label is in place and the new one is
        // not drawn: clipping would change no pixel, but it would make the
        // whole strip count as drawn anew in the frame that shows the key.
        if (r->progress > 0.0f) {
            widget->flags |= WG_FLAG_CLIP_CHILDREN;
        }
    }
    SqueezeLabels(widget, r);
}

int32_t UI_RibbonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *r = (ribbon_t *)WG_GetData(widget);
    if (r) {
        switch (message) {
        case MSG_LBUTTON_DOWN:
        case MSG_RBUTTON_DOWN:
            UI_CloseTransientPanels();
            break;
        case MSG_THINK:
            Think(widget, r, a);
            break;
        case MSG_WIDTH_CHANGED:
            // A window sized while another program's dialog waits over it
            // runs frames without thinks, and a window sized between two
            // thinks draws a frame before the next: either way the labels
            // would keep the widths of the old strip and run into each
            // other. They fit the new width as it is laid out.
            SqueezeLabels(widget, r);
            for (ribbon_label_t *label : {r->label[r->slot], r->quick}) {
                if (label) {
                    UI_PlaceLabelSegments(label);
                }
            }
            break;
        case MSG_DESTROY:
            if (widget == ribbon_widget) {
                ribbon_widget = nullptr;
                ui_find_panel_segment = nullptr;
            }
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The segment that carries a panel id, for a panel opened by id (an action
// or a shortcut) to hang under it. A panel that comes with its tool opens as
// the tool is chosen, before the ribbon's think: the tool's label comes in
// now, so that the panel points at its own segment rather than at whatever
// the label going out shows there. The place is where the segment stands
// once its label has slid in.
static void *FindPanelSegment(int32_t id, int32_t *x, int32_t *y) {
    ribbon_t *r = UI_GetRibbon();
    if (!r) {
        return nullptr;
    }
    if (FollowTool(r)) {
        r->slide_waits = 1;
        // The segments take their squeezed places as their labels' think
        // lays them out.
        SqueezeLabels(ribbon_widget, r);
        for (ribbon_label_t *label : {r->label[r->slot], r->quick}) {
            if (label) {
                WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
            }
        }
    }
    ribbon_label_t *labels[2] = {r->label[r->slot], r->quick};
    for (ribbon_label_t *label : labels) {
        if (!label) {
            continue;
        }
        for (label_segment_t *s = label->first; s != (label_segment_t *)(void *)&label->first; s = s->next) {
            if (s->panel_id == id && s->visible && !s->dropped) {
                widget_t *holder = label == r->quick ? nullptr : r->holder[r->slot];
                int32_t sliding = holder ? WG_GetY(holder) - WG_GetContentY(ribbon_widget) : 0;
                *x = WG_GetCenterX(s->widget);
                *y = WG_GetBottom(s->widget) - sliding;
                return s;
            }
        }
    }
    return nullptr;
}

widget_t *UI_CreateRibbon(widget_t *parent) {
    widget_t *w = I_CreateWidget(parent, "com_ribbon_container", UI_RibbonProc);
    float rgb[3];
    UI_Hex(rgb, 0x6B6B6B);
    memcpy(w->frame_color[WG_SIDE_TOP], rgb, sizeof(rgb));
    memcpy(w->frame_target[WG_SIDE_TOP], rgb, sizeof(rgb));
    UI_Hex(rgb, 0x272727);
    memcpy(w->frame_color[WG_SIDE_BOTTOM], rgb, sizeof(rgb));
    memcpy(w->frame_target[WG_SIDE_BOTTOM], rgb, sizeof(rgb));
    w->frame_opacity = 1.0f;
    w->frame_width[WG_SIDE_TOP] = w->frame_width[WG_SIDE_BOTTOM] = 1;
    UI_Hex(w->background[0], 0x525252);
    UI_Hex(w->background[1], 0x4C4C4C);
    memcpy(w->background_target, w->background, sizeof(w->background));
    w->opacity = 1.0f;
    w->flags |= WG_FLAG_BACKGROUND;
    auto *r = (ribbon_t *)I_AttachData(w, sizeof(ribbon_t));
    int32_t h = UI_GetRibbonLabelHeight();
    for (widget_t *&holder : r->holder) {
        holder = WG_Create(w, "ribbon_slot");
        holder->hit_testable = 0;
        WG_SetBottom(holder, WG_EDGE_HEIGHT, h);
    }
    ribbon_widget = w;
    r->tool = -1;
    r->slot = 1;
    UI_SetRibbonLabel(r, com.selected_tool, 0);
    r->quick = UI_CreateRibbonQuickLabel(w);
    WG_SetBottom(r->quick->widget, WG_EDGE_HEIGHT, h);
    ui_find_panel_segment = FindPanelSegment;
    return w;
}

void UI_RebuildRibbon(void) {
    ribbon_t *r = UI_GetRibbon();
    if (!r) {
        return;
    }
    UI_SetRibbonLabel(r, com.selected_tool, 0);
    DropLabel(&r->quick);
    r->quick = UI_CreateRibbonQuickLabel(ribbon_widget);
    WG_SetBottom(r->quick->widget, WG_EDGE_HEIGHT, UI_GetRibbonLabelHeight());
}
