// The one mapping between a view's screen pixels and the canvas. What must
// never happen: two parts of the interface disagreeing about where a canvas
// point is on the screen. Every conversion therefore goes through the
// matrices that VI_SetCamera derives from the camera and the widget's size,
// and nothing else keeps its own copy of them. The core owns them, with the
// list of views, so that its tools convert without calling up into the view.
#include "corvella/app/vi_view.h"

#include <math.h>

#include "corvella/settings/host.h"
#include "corvella/widgets/vi_keys.h"
#include "corvella/widgets/wg_taps.h"
#include "utilities/math.h"
#include "win/win_keys.h"

view_t vi_views = {&vi_views, &vi_views};
vi_pinch_t vi_pinch;

// The shared results of the pointer queries.
static wg_pointer_t pointer_in_view;
static wg_pointer_t pointer_on_canvas;
static float shared_pair[2];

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
// The pointer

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

// ---------------------------------------------------------------------------
// Taps

shortcut_t *VI_TapShortcut(int32_t fingers) {
    static const int32_t tap_keys[3] = {KEY_TAP3, KEY_TAP4, KEY_TAP5};
    if (fingers < 3 || fingers > 5) {
        return nullptr;
    }
    shortcut_t *s = IN_FindShortcut(VI_GetModifierKeys(), tap_keys[fingers - 3]);
    return s && s->action != 0 ? s : nullptr;
}

static int32_t IsTap(int32_t fingers) {
    if (!host_values.three_finger_tap_undo || wg_taps.max_fingers != fingers || wg.contact_count != fingers ||
        !WG_TapLandedTogether(fingers)) {
        return 0;
    }
    shortcut_t *s = VI_TapShortcut(fingers);
    return s != nullptr && Com_IsActionAvailable(s->action);
}

int32_t VI_IsThreeFingerTap(void) { return IsTap(3); }
int32_t VI_IsFourFingerTap(void) { return IsTap(4); }
int32_t VI_IsFiveFingerTap(void) { return IsTap(5); }
