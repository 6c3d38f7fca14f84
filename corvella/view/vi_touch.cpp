// Fingers and the wheel on a view: the two-finger gesture that pans, zooms
// and turns the camera, taps of three to five fingers that run their
// shortcuts, and the wheel's modes. What must never happen: the canvas
// point under the fingers drifting away from them while they pinch, or a
// tap action running for fingers that were a gesture. Every update keeps the
// point that was under the fingers' midpoint at the start under the
// midpoint now; taps count only when the fingers landed and lifted within
// 200 ms of the gesture's start and end.
#include <math.h>
#include <string.h>

#include "brush/br_brush.h"
#include "corvella/view/vi_local.h"
#include "utilities/color.h"

const char16_t *textBalloonOpacity = u"Opacity: %.0f%%";
const char16_t *textBalloonFlow = u"Flow: %.0f%%";
const char16_t *textBalloonValue = u"Value: %.0f%%";

static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---------------------------------------------------------------------------
// Two fingers

// The midpoint of the first two fingers, their distance and their angle in
// degrees (x difference first), as the flips of the camera see it.
static void Fingers(const wg_touch_t *touch, float *mx, float *my, float *distance, float *angle) {
    float x0 = (float)touch->x[0], y0 = (float)touch->y[0];
    float x1 = (float)touch->x[1], y1 = (float)touch->y[1];
    *mx = (x0 + x1) * 0.5f;
    *my = (y0 + y1) * 0.5f;
    *distance = hypotf(x1 - x0, y1 - y0);
    *angle = atan2f(x1 - x0, y1 - y0) * 57.295776f * com.camera.flip_x * com.camera.flip_y;
}

// The camera the gesture moves is the common one, shown by the main view.
static view_t *ShownView(view_t *view) { return com_shell.view ? com_shell.view : view; }

void VI_GestureBegin(view_t *view, const wg_touch_t *touch) {
    if (com.view_locked || touch->count < 2) {
        return;
    }
    vi_input.latched = 0;
    vi_pinch.gesture_active = 1;
    vi_input.band_max = Com_GetMaxZoom();
    vi_input.band_min = host_values.zoom_in_limit;
    vi_input.start_rotation = com.camera.rotation;
    vi_input.start_zoom = com.camera.zoom;
    vi_input.start_scale = exp2f(com.camera.zoom);
    vi_input.start_pan_x = com.camera.x;
    vi_input.start_pan_y = com.camera.y;
    float mx, my;
    Fingers(touch, &mx, &my, &vi_input.start_distance, &vi_input.start_angle);
    view_t *shown = ShownView(view);
    vi_input.anchor_x = VI_ScreenToCanvasX(shown, mx, my);
    vi_input.anchor_y = VI_ScreenToCanvasY(shown, mx, my);
    if (com.selected_tool == TOOL_ROTATE) {
        Com_FallBackTool(COM_LEAVE_KEEP);
    }
    Shell_HideChrome();
}

// Quarter speed beyond the band: the pinch meets a soft resistance.
static float Resist(float z) {
    if (z < vi_input.band_min) {
        z = vi_input.band_min + (z - vi_input.band_min) * 0.25f;
    }
    if (z > vi_input.band_max) {
        z = vi_input.band_max + (z - vi_input.band_max) * 0.25f;
    }
    return z;
}

void VI_GestureUpdate(view_t *view, const wg_touch_t *touch) {
    if (com.view_locked || touch->count < 2 || !vi_pinch.gesture_active) {
        return;
    }
    view_t *shown = ShownView(view);
    float mx, my, d, angle;
    Fingers(touch, &mx, &my, &d, &angle);
    float c0x = VI_ScreenToCanvasX(shown, mx, my), c0y = VI_ScreenToCanvasY(shown, mx, my);

    float r = Com_WrapAngle(angle - vi_input.start_angle + vi_input.start_rotation);
    float max_zoom = Com_GetMaxZoom();
    float z = d > 0.0f ? log2f(vi_input.start_scale * vi_input.start_distance / d) : vi_input.start_zoom;
    z = Clamp(Resist(z), host_values.zoom_in_limit - 1.0f, max_zoom + 1.0f);

    // Crossing 100 % meets the same resistance once the pinch has chosen its side.
    if (host_values.latch_to_100 && !vi_input.latched) {
        float zc = Clamp(z, vi_input.band_min, vi_input.band_max);
        if (zc < 0.0f) {
            vi_input.band_min = host_values.zoom_in_limit;
            vi_input.band_max = 0.0f;
            vi_input.latched = 1;
        } else if (zc > 0.0f) {
            vi_input.band_min = 0.0f;
            vi_input.band_max = max_zoom;
            vi_input.latched = 1;
        }
    }

    // "Pinch zoom" keeps the rotation; applied before the pan is worked out,
    // so the point under the fingers stays there.
    int turns = host_values.two_finger_touch == 2 && com.selected_tool != TOOL_EXPOSE;
    if (!turns) {
        r = vi_input.start_rotation;
    }
    camera_t camera = com.camera;
    if (r - camera.rotation > 180.0f) {
        r -= 360.0f;
    } else if (r - camera.rotation < -180.0f) {
        r += 360.0f;
    }
    camera.zoom = (camera.zoom + z) * 0.5f;
    camera.rotation = Com_WrapAngle((camera.rotation + r) * 0.5f);
    VI_SetCamera(shown, &camera);

    // Keep the midpoint's canvas point fixed, then follow the fingers.
    camera.x -= VI_ScreenToCanvasX(shown, mx, my) - c0x;
    camera.y -= VI_ScreenToCanvasY(shown, mx, my) - c0y;
    VI_SetCamera(shown, &camera);
    camera.x += vi_input.anchor_x - VI_ScreenToCanvasX(shown, mx, my);
    camera.y += vi_input.anchor_y - VI_ScreenToCanvasY(shown, mx, my);

    if (host_values.two_finger_touch == 0 || com.selected_tool == TOOL_EXPOSE) {
        camera.x = vi_input.start_pan_x;
        camera.y = vi_input.start_pan_y;
        camera.zoom = vi_input.start_zoom;
        camera.rotation = vi_input.start_rotation;
    }

    vi_pinch.beyond_max = camera.zoom > max_zoom + 0.25f;
    if (max_zoom > camera.zoom) {
        vi_pinch.was_inside = 1;
    }
    Com_SetZoomAnchor(mx, my);
    VI_SetCamera(shown, &camera);
    Com_SetCamera(&camera);
}

// ---------------------------------------------------------------------------
// Taps and the end of a touch gesture

static void RunTap(void) {
    int32_t fingers = wg_taps.max_fingers;
    if (fingers < 3 || fingers > 5) {
        return;
    }
    int32_t now = (int32_t)Std_Milliseconds();
    shortcut_t *s = VI_TapShortcut(fingers);
    if (s == nullptr || s->repeat > 1 || !WG_TapLandedTogether(fingers) ||
        now - wg_taps.tap_end_time[fingers - 3] >= WG_TAP_MS ||
        (fingers == 3 && !host_values.three_finger_tap_undo)) {
        return;
    }
    IN_RunShortcut(s->modifiers, s->key, 0);
}

void VI_TouchEnd(void) {
    RunTap();
    if (vi_pinch.gesture_active) {
        Com_SnapZoom(0.2f);
        Com_SnapRotation(15.0f);
    }
    // Pinched far past the zoom-out limit from inside it: Exposé.
    if (vi_pinch.beyond_max && !vi_pinch.was_inside && host_values.pinch_zoom_expose) {
        Com_ClearZoomAnchor();
        Com_SetTool(TOOL_EXPOSE, 0);
    }
    vi_pinch.gesture_active = 0;
    WG_ClearTaps();
}

// ---------------------------------------------------------------------------
// The wheel

static void ShowValueBalloon(const char16_t *format, float percent) {
    Com_ShowWheelValue(Com_FormatW(format, (double)percent));
}

void VI_WheelAction(view_t *view, int32_t delta) {
    float c = (host_values.wheel_invert ? 1.0f : -1.0f) * host_values.wheel_sensitvity;
    float f = (float)delta * c;
    float step = VI_Metric(VI_WHEEL_STEP) * c * (float)delta / -6.0f;
    brush_params_t *brush = br.params;
    switch (host_values.wheel_mode) {
    case 0:
        Com_PanCameraBy(view, 0.0f, step);
        break;
    case 1:
        Com_PanCameraBy(view, step, 0.0f);
        break;
    case 2:
        Com_RotateCameraBy(view, f / 15.0f);
        break;
    case 3:
        if (!com.view_locked) {
            Com_ZoomCameraAt(view, com.target.zoom + f / 400.0f, VI_GetPointerXY(view), 1);
        }
        break;
    case 4:
        if (brush) {
            float u = Clamp(I_SliderValueToPosQuad(brush->size, brush->size_min, brush->size_max) - f / 5000.0f,
                            0.0f, 1.0f);
            brush->size =
                Clamp(I_SliderPosToValueQuad(u, brush->size_min, brush->size_max), brush->size_min, brush->size_max);
        }
        break;
    case 5:
        if (brush) {
            brush->opacity = Clamp(brush->opacity - f / 2500.0f, 0.01f, 1.0f);
            ShowValueBalloon(textBalloonOpacity, brush->opacity * 100.0f);
        }
        break;
    case 6:
        if (brush) {
            brush->flow = Clamp(brush->flow - f / 2500.0f, 0.01f, 1.0f);
            ShowValueBalloon(textBalloonFlow, brush->flow * 100.0f);
        }
        break;
    case 7:
        if (brush) {
            brush->angle = Com_WrapAngle(brush->angle - f / 12.0f);
        }
        break;
    case 8: {
        float hsv[3];
        Color_HslToHsv(hsv, color_current);
        hsv[2] = Clamp(hsv[2] - f / 4000.0f, 0.0f, 1.0f);
        Color_HsvToHsl(color_current, hsv);
        ShowValueBalloon(textBalloonValue, hsv[2] * 100.0f);
        break;
    }
    case 10:
        vi_input.wheel_undo += f;
        if (vi_input.wheel_undo > 119.9f) {
            vi_input.wheel_undo = 0.0f;
            if (SV_IsRunning()) {
                SV_Redo();
            }
        } else if (vi_input.wheel_undo < -119.9f) {
            vi_input.wheel_undo = 0.0f;
            if (SV_IsRunning()) {
                SV_Undo();
            }
        }
        break;
    default:  // 9 "Ignore" and anything else
        break;
    }
}
