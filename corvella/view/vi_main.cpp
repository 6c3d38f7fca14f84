// Views onto the document and the one mapping between a view's screen
// pixels and the canvas. What must never happen: two parts of the interface
// disagreeing about where a canvas point is on the screen. Every conversion
// therefore goes through the matrices that VI_SetCamera derives from the
// camera and the widget's size, and nothing else keeps its own copy of them.
// A view is the private data of its widget; it is in the view list from
// VI_Create until the widget is destroyed.
#include <math.h>
#include <string.h>

#include "corvella/view/vi_local.h"
#include "utilities/math.h"
#include "win/win_keys.h"
#include "win/win_misc.h"
#include "win/win_input.h"

view_t vi_views = {&vi_views, &vi_views};
uint8_t key_latch[117];

const char16_t *textInfoStylusDetectedOneFingerTouchSetToHandTool =
    u"Stylus detected: One finger touched set to Hand tool";
const char16_t *textInfoYouCanChangeThisFromSettings = u"You can change this from Settings > Multi-touch";

static int32_t next_view_id = 1;
// The active tool as the views' think saw it last: a change during a stroke
// hands the stroke over to the new tool.
static int32_t seen_tool;

// The shared results of the pointer queries.
static wg_pointer_t pointer_in_view;
static wg_pointer_t pointer_on_canvas;
static float shared_pair[2];

void VI_Shutdown(void) {
    vi_views.next = vi_views.prev = &vi_views;
    next_view_id = 1;
    seen_tool = 0;
    memset(&vi_input, 0, sizeof(vi_input));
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
// Camera

// A 2x2 inverse; a singular matrix leaves the target as it was.
static void Invert(const float m[4], float out[4]) {
    float det = m[0] * m[3] - m[1] * m[2];
    if (det == 0.0f) {
        return;
    }
    out[0] = m[3] / det;
    out[1] = -m[1] / det;
    out[2] = -m[2] / det;
    out[3] = m[0] / det;
}

void VI_SetCamera(view_t *view, const camera_t *camera) {
    view->camera = *camera;
    WG_UpdateLayout(view->widget);
    const wg_rect_t *r = WG_GetContentRect(view->widget);
    view->width = (float)(r->x1 - r->x0);
    view->height = (float)(r->y1 - r->y0);
    view->scale = exp2f(camera->zoom);
    float theta = camera->rotation * 0.017453292f;
    float c = cosf(theta), s = sinf(theta);
    // A camera that was never given its flips is not mirrored.
    float fx = camera->flip_x != 0.0f ? camera->flip_x : 1.0f, fy = camera->flip_y != 0.0f ? camera->flip_y : 1.0f;
    view->rot[0] = c / fx;
    view->rot[1] = -s / fy;
    view->rot[2] = s / fx;
    view->rot[3] = c / fy;
    Invert(view->rot, view->rot_inv);
    float scaled[4] = {view->rot[0] * view->scale, view->rot[1] * view->scale, view->rot[2] * view->scale,
                       view->rot[3] * view->scale};
    Invert(scaled, view->canvas_to_screen);
    // Straight views keep the pan on whole screen pixels, so the document's
    // pixels meet the screen's.
    double quarters = (double)camera->rotation / 90.0;
    if (quarters == floor(quarters)) {
        double step = 1.0 / (1.0 / exp2(floor((double)camera->zoom)));
        view->camera.x = (float)(Math_Round(camera->x / step) * step);
        view->camera.y = (float)(Math_Round(camera->y / step) * step);
    }
}

static float CentreX(const view_t *view) { return ceilf(view->width * 0.5f); }
static float CentreY(const view_t *view) { return ceilf(view->height * 0.5f); }

float VI_ScreenToCanvasX(view_t *view, float x, float y) {
    float dx = x - CentreX(view) - view->offset_x, dy = y - CentreY(view) - view->offset_y;
    return (dx * view->rot[0] + dy * view->rot[1]) * view->scale + view->camera.x;
}

float VI_ScreenToCanvasY(view_t *view, float x, float y) {
    float dx = x - CentreX(view) - view->offset_x, dy = y - CentreY(view) - view->offset_y;
    return (dx * view->rot[2] + dy * view->rot[3]) * view->scale + view->camera.y;
}

double VI_ScreenToCanvasXD(view_t *view, double x, double y) {
    double dx = x - CentreX(view) - view->offset_x, dy = y - CentreY(view) - view->offset_y;
    return (dx * view->rot[0] + dy * view->rot[1]) * view->scale + view->camera.x;
}

double VI_ScreenToCanvasYD(view_t *view, double x, double y) {
    double dx = x - CentreX(view) - view->offset_x, dy = y - CentreY(view) - view->offset_y;
    return (dx * view->rot[2] + dy * view->rot[3]) * view->scale + view->camera.y;
}

float VI_PointToCanvasX(view_t *view, const float *point) { return VI_ScreenToCanvasX(view, point[0], point[1]); }
float VI_PointToCanvasY(view_t *view, const float *point) { return VI_ScreenToCanvasY(view, point[0], point[1]); }

void VI_CanvasToScreen(view_t *view, float x, float y, float *out_x, float *out_y) {
    const float *m = view->canvas_to_screen;
    float ex = x - view->camera.x, ey = y - view->camera.y;
    *out_x = ex * m[0] + ey * m[1] + CentreX(view) + view->offset_x;
    *out_y = ex * m[2] + ey * m[3] + CentreY(view) + view->offset_y;
}

float VI_CanvasToScreenAngle(view_t *view, float degrees) {
    float a = degrees * 0.017453292f;
    const float *m = view->canvas_to_screen;
    // The widget centre cancels out of the difference of the two points.
    float dx = cosf(a) * m[0] + sinf(a) * m[1];
    float dy = cosf(a) * m[2] + sinf(a) * m[3];
    return Com_WrapAngle(atan2f(dy, dx) * 57.295776f);
}

// ---------------------------------------------------------------------------
// Pointer and keys

const wg_pointer_t *VI_GetPointerInView(view_t *view) {
    WG_UpdateLayout(view->widget);
    pointer_in_view = wg.last_pointer;
    pointer_in_view.x -= (float)WG_GetContentX(view->widget);
    pointer_in_view.y -= (float)WG_GetContentY(view->widget);
    return &pointer_in_view;
}

float *VI_GetPointerXY(view_t *view) {
    const wg_pointer_t *p = VI_GetPointerInView(view);
    shared_pair[0] = p->x;
    shared_pair[1] = p->y;
    return shared_pair;
}

float VI_GetPointerX(view_t *view) { return VI_GetPointerXY(view)[0]; }
float VI_GetPointerY(view_t *view) { return VI_GetPointerXY(view)[1]; }

const wg_pointer_t *VI_GetPointerOnCanvas(view_t *view) {
    const wg_pointer_t *in_view = VI_GetPointerInView(view);
    wg_pointer_t out = *in_view;
    out.x = VI_ScreenToCanvasX(view, in_view->x, in_view->y);
    out.y = VI_ScreenToCanvasY(view, in_view->x, in_view->y);
    const float *r = view->rot;
    out.tilt_x = (in_view->tilt_x * r[0] + in_view->tilt_y * r[1]) * view->scale;
    out.tilt_y = (in_view->tilt_x * r[2] + in_view->tilt_y * r[3]) * view->scale;
    pointer_on_canvas = out;
    return &pointer_on_canvas;
}

float *VI_GetPointerOnCanvasXY(view_t *view) {
    const wg_pointer_t *p = VI_GetPointerOnCanvas(view);
    shared_pair[0] = p->x;
    shared_pair[1] = p->y;
    return shared_pair;
}

int32_t VI_IsKeyDown(int32_t key) {
    if (key < 0 || key >= (int32_t)sizeof(key_latch)) {
        return 0;
    }
    widget_t *window = com_shell.window ? com_shell.window : wg.window;
    if (window == nullptr || WG_GetFocus() != window || !Win_IsWindowFocused()) {
        return 0;
    }
    return Win_IsKeyDown(key) || key_latch[key] != 0;
}

int32_t VI_GetModifierKeys(void) {
    return (VI_IsKeyDown(KEY_SHIFT) ? 1 : 0) | (VI_IsKeyDown(KEY_CTRL) ? 2 : 0) | (VI_IsKeyDown(KEY_ALT) ? 4 : 0);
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
            old->handler(old, view, TM_PEN_UP, &up, 0, nullptr);
            const wg_pointer_t *at = VI_GetPointerOnCanvas(view);
            const pen_sample_t down = VI_PacketSample(&wg.last_pointer, at->x, at->y);
            now->handler(now, view, TM_PEN_DOWN, &down, 0, nullptr);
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
