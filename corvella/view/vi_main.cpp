// Views onto the document. A view is the private data of its widget; it is
// in the view list from VI_Create until the widget is destroyed. The camera
// and the conversions between a view's screen pixels and the canvas are the
// core's (corvella/app/vi_view.cpp), so that the core's tools use the same
// matrices as the view without calling up into it.
#include <math.h>
#include <string.h>

#include "corvella/view/vi_local.h"
#include "win/win_misc.h"
#include "win/win_input.h"

const char16_t *textInfoStylusDetectedOneFingerTouchSetToHandTool =
    u"Stylus detected: One finger touched set to Hand tool";
const char16_t *textInfoYouCanChangeThisFromSettings = u"You can change this from Settings > Multi-touch";

static int32_t next_view_id = 1;
// The active tool as the views' think saw it last: a change during a stroke
// hands the stroke over to the new tool.
static int32_t seen_tool;

void VI_Shutdown(void) {
    vi_views.next = vi_views.prev = &vi_views;
    next_view_id = 1;
    seen_tool = 0;
    memset(&vi_input, 0, sizeof(vi_input));
    memset(&vi_pinch, 0, sizeof(vi_pinch));
    memset(&wg_taps, 0, sizeof(wg_taps));
    memset(&vi_throttle, 0, sizeof(vi_throttle));
    memset(&vi_drag, 0, sizeof(vi_drag));
    memset(key_latch, 0, sizeof(key_latch));
    vi_ellipse = {VI_ELLIPSE_PLAIN, 0};
}

// ---------------------------------------------------------------------------
// The view widget

view_t *VI_Create(widget_t *parent, int32_t layer, r_image_t *chessboard, int32_t thumbnail) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, VI_ViewProc);
    widget->flags |= WG_FLAG_SECONDARY_PRESS | WG_FLAG_TERTIARY_PRESS;
    view_t *view = (view_t *)I_AttachData(widget, (int32_t)sizeof(view_t));
    view->widget = widget;
    view->id = next_view_id++;
    view->layer = layer;
    view->chessboard = chessboard;
    view->thumbnail = thumbnail;
    // Usable before the owner's first camera: 100 %, upright.
    view->camera.flip_x = view->camera.flip_y = 1.0f;
    view->scale = 1.0f;
    view->rot[0] = view->rot[3] = view->rot_inv[0] = view->rot_inv[3] = 1.0f;
    view->canvas_to_screen[0] = view->canvas_to_screen[3] = 1.0f;
    view->next = vi_views.next;
    view->prev = &vi_views;
    vi_views.next->prev = view;
    vi_views.next = view;
    // The touch mode is set before the first frame.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return view;
}

int32_t VI_ViewProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (widget == nullptr) {
        Win_ReportAssert("Assert fail in %s @ %i", "wg_alloc", 41);
        return 0;
    }
    view_t *view = (view_t *)widget->private_data;
    if (view == nullptr) {
        Win_ReportAssert("Assert fail in %s @ %i", "wg_alloc", 42);
        return WG_DefaultProc(widget, message, a, b, p);
    }
    VI_HandleInput(view, message, a, b, p);
    switch (message) {
    case MSG_DESTROY:
        view->prev->next = view->next;
        view->next->prev = view->prev;
        view->next = view->prev = view;
        break;
    case MSG_THINK:
        VI_Think(view, a);
        break;
    case MSG_GET_CURSOR: {
        float *pair = VI_GetPointerXY(view);
        return VI_GetCursor(view, pair, p);
    }
    case MSG_PAINT:
        if (com.skip_render_view.value == 0) {
            RenderTransform(view);
        }
        break;
    default:
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---------------------------------------------------------------------------
// What the view shows

// The background layer: the bottom one, when it is one.
static layer_t *Background(const snapshot_t *s) {
    if (s->layerCount < 1 || s->layerCount > SV_MAX_LAYERS) {
        return nullptr;
    }
    layer_t *layer = SV_GetLayerById(s, s->layerOrder[s->layerCount - 1]);
    return layer && (layer->flags & LAYER_BACKGROUND) ? layer : nullptr;
}

int32_t VI_ShowsTransparency(view_t *view) {
    snapshot_t *s = VI_Snapshot();
    if (view->layer >= 0) {
        if (view->layer > 255) {
            Win_ReportAssert("Assert fail in %s @ %i", "sv_layer", 341);
            return 1;
        }
        layer_t *layer = s ? SV_GetLayerById(s, view->layer) : nullptr;
        return !(layer && (layer->flags & LAYER_BACKGROUND));
    }
    if (s == nullptr) {
        return 1;
    }
    layer_t *background = Background(s);
    if (com.highlight) {
        return !(background && (background->flags & LAYER_SELECTED));
    }
    return background != nullptr && !(background->flags & LAYER_VISIBLE);
}

// s x (A.y - B.y) / L and s x (B.x - A.x) / L: the ruler's normal at the
// handle offset; zero for a ruler of no length.
static void RulerOffset(const view_t *view, float *nx, float *ny) {
    const float *a = lm_guides.ruler_e1, *b = lm_guides.ruler_e2;
    float length = hypotf(b[0] - a[0], b[1] - a[1]);
    *nx = *ny = 0.0f;
    if (length > 0.0f) {
        float s = VI_Metric(VI_RULER_HANDLE_OFFSET) * view->scale;
        *nx = s * (a[1] - b[1]) / length;
        *ny = s * (b[0] - a[0]) / length;
    }
}

float VI_RulerSideX(view_t *view, float x) {
    float nx, ny;
    RulerOffset(view, &nx, &ny);
    return x + nx;
}

float VI_RulerSideY(view_t *view, float y) {
    float nx, ny;
    RulerOffset(view, &nx, &ny);
    return y + ny;
}

float VI_RulerOtherSideX(view_t *view, float x) {
    float nx, ny;
    RulerOffset(view, &nx, &ny);
    return x - nx;
}

float VI_RulerOtherSideY(view_t *view, float y) {
    float nx, ny;
    RulerOffset(view, &nx, &ny);
    return y - ny;
}

// ---------------------------------------------------------------------------
// Think

// The view whose widget holds the pointer, or null.
static view_t *CapturingView(void) {
    for (view_t *v = vi_views.next; v != &vi_views; v = v->next) {
        if (VI_HasCapture(v)) {
            return v;
        }
    }
    return nullptr;
}

// A tool switched during a stroke (a held key, a pen button) takes the
// stroke over: the old tool ends it and the new one begins it where the pen is.
static void HandOverTool(view_t *view) {
    view_t *holder = CapturingView();
    if (holder != nullptr && holder != view) {
        return;  // the view that holds the stroke hands it over in its own think
    }
    if (com.active_tool != seen_tool) {
        tool_t *old = Com_GetTool(seen_tool);
        tool_t *now = Com_GetTool(com.active_tool);
        if (holder == view && vi_drag.grabbed == VI_HANDLE_NONE && old && now) {
            const pen_sample_t up = {};
            old->handler(old, view, TM_PEN_UP, &up, 0, 0, nullptr);
            const wg_pointer_t *at = VI_GetPointerOnCanvas(view);
            const pen_sample_t down = VI_PacketSample(at, at->x, at->y);
            now->handler(now, view, TM_PEN_DOWN, &down, 0, 0, nullptr);
        }
        seen_tool = com.active_tool;
    }
}

// The zoom tool pulls the picture past a zoom limit; let go, it springs back.
static void DecayRubberBand(view_t *view, int32_t elapsed) {
    if (VI_HasCapture(view)) {
        return;
    }
    float d = hypotf(view->offset_x, view->offset_y);
    if (d > 1.0f) {
        // A long frame (an idle window waits up to a second) must not carry
        // the picture past the centre.
        float keep = 1.0f - 17.0f * (float)elapsed / 1000.0f;
        keep = keep < 0.0f ? 0.0f : keep;
        view->offset_x *= keep;
        view->offset_y *= keep;
    } else {
        view->offset_x = view->offset_y = 0.0f;
    }
}

// The first pen the program sees makes one finger the hand tool.
static void StylusDetected(void) {
    if (!win_pen_used || !host_values.one_finger_touch_auto) {
        return;
    }
    if (wg.modal_root[0] != nullptr || Shell_ConsoleFraction() != 0.0f) {
        return;
    }
    Shell_ShowNotice(textInfoStylusDetectedOneFingerTouchSetToHandTool, textInfoYouCanChangeThisFromSettings, 9000, 0);
    host_values.one_finger_touch_auto = 0;
    host_values.one_finger_touch = 1;
}

void VI_Think(view_t *view, int32_t elapsed) {
    HandOverTool(view);
    DecayRubberBand(view, elapsed);
    StylusDetected();
    // 0: every finger is the pointer; 1: one finger is the pointer, more make
    // gestures; 2: one finger already makes touch messages.
    int32_t mode = com.selected_tool == TOOL_EXPOSE ? 0 : host_values.one_finger_touch == 2 ? 1 : 2;
    view->widget->touch_points = mode;
}
