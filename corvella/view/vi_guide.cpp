// The guides of the line modes and the symmetry line, drawn over the
// document of the main view: thin inverting lines that show on any paint,
// the handles that the guide handles' hit tests answer for, and a label with
// the angle and length. What must never happen: a guide line that hides the
// very axis the running stroke follows, or a fade that changes its reach
// with the zoom. The axis of the stroke in progress gets alpha 0, and every
// distance compared with an interface metric is measured in screen pixels.
#include <math.h>

#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "utilities/math.h"

// Each guide function checks the line mode, the tool or the snapshot, returns early when its guide
// does not apply, and otherwise builds canvas points for the line functions of vi_draw.cpp.
// Square, isometric and perspective axes pass through the origin that VI_GetGuideOrigin picks,
// with the flags that fade them there, and VI_AxisAlpha weights them by the state in lm_guides.
// The ruler, the ellipse and the symmetry line are built from stored points instead and draw their
// handles after their lines. VI_DrawGuideLabel works in view pixels, so its callers convert the
// position first.
#define GAP 8.0f
#define LOCKED_GAP 2.0f
#define TICK_START 3.0f
#define END_PIECE_NEAR 3.0f
#define END_PIECE_FAR 18.0f
#define LABEL_RADIUS 4
#define LABEL_HIGHLIGHT 8
#define FADE_FAR 20
#define FADE_NEAR_LOCKED 3
#define FADE_NEAR 10
#define LABEL_SHADOW_SIZE 4
#define LABEL_SHADOW_BLUR 8

static const r_color_t kBlue = {0.0f, 0.0f, 1.0f};
static const r_color_t kAxisColors[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};

static r_image_t *HandlePicture(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image : R_WhiteImage();
}

static int Hovered(const view_t *view) { return view->widget && view->widget->hover_target; }

static int BrushToolActive(void) { return com.active_tool >= TOOL_PAINT && com.active_tool <= TOOL_SMUDGE; }

float VI_AxisAlpha(int32_t axis) {
    // Tested first, so it wins even if the same axis is also selected. The zero makes
    // VI_DrawGuideRay return before it draws anything.
    if (lm_guides.active_axis == axis) {
        return 0.0f;
    }
    // A negative selected_handle means that no axis stands out and they share one weight.
    // Otherwise the selected one is slightly stronger and the others drop to a fifth of that
    // weight.
    if (lm_guides.selected_handle < 0) {
        return 0.375f;
    }
    return lm_guides.selected_handle == axis ? 0.425f : 0.075f;
}

static r_color_t Hex(uint32_t rgb) {
    return r_color_t{(float)((rgb >> 16) & 255) / 255.0f, (float)((rgb >> 8) & 255) / 255.0f,
                     (float)(rgb & 255) / 255.0f};
}

void VI_DrawGuideLabel(float x, float y, const char16_t *text) {
    uint32_t flags = TF_CENTER_X | TF_CENTER_Y | TF_SHADOW_30;
    int32_t w = R_TextWidth(text, flags, 1 << 20) + 2 * (int32_t)VI_Metric(VI_LABEL_MARGIN);
    int32_t h = (int32_t)VI_Metric(VI_LABEL_HEIGHT);
    int32_t r = (int32_t)VI_Metric(LABEL_RADIUS);
    int32_t bx = (int32_t)x - w / 2, by = (int32_t)y - h / 2;
    r_image_t *shadow = R_ShadowImage((int32_t)VI_Metric(LABEL_SHADOW_SIZE), (int32_t)VI_Metric(LABEL_SHADOW_BLUR));
    if (shadow != nullptr) {
        R_DrawShadowRect(bx, by, w, h, 1, 0, shadow, 0.5f);
    }
    const r_color_t body = Hex(0x272727), highlight = Hex(0x878787), top = Hex(0x676767), bottom = Hex(0x4B4B4B);
    R_DrawRoundedRect(bx, by, w, h, r, r, r, r, &body, &body, 1.0f, 0);
    // The layers overlap: the face drawn next starts at by + 2 and is h - 3 high, so along the top
    // only the row at by + 1 of this highlight stays visible, and the dark body remains as a rim
    // of one pixel. With h = 20 the face covers rows 2 to 18 of the label.
    R_DrawRoundedRect(bx + 1, by + 1, w - 2, (int32_t)VI_Metric(LABEL_HIGHLIGHT), r, r, r, r, &highlight, &highlight,
                      1.0f, 0);
    R_DrawRoundedRect(bx + 1, by + 2, w - 2, h - 3, r, r, r, r, &top, &bottom, 1.0f, 0);
    const r_color_t ink = Hex(0xEEEEEE);
    R_DrawText(bx, by, w, h, &ink, 1.0f, text, flags);
}

// ---------------------------------------------------------------------------
// Square and isometric

static void AxisRays(view_t *view, const float *origin, uint32_t flags, int32_t axis, float dx, float dy, float alpha) {
    // A guide ray runs one way from its first point, so an axis takes two. Targets one unit away
    // are enough, because the ray normalises its direction and runs on to the edge of the view.
    const float ahead[2] = {origin[0] + dx, origin[1] + dy};
    const float behind[2] = {origin[0] - dx, origin[1] - dy};
    VI_DrawGuideRay(view, origin, ahead, nullptr, alpha * VI_AxisAlpha(axis), flags);
    VI_DrawGuideRay(view, origin, behind, nullptr, alpha * VI_AxisAlpha(axis), flags);
}

void VI_DrawSquareGuide(view_t *view) {
    if (VI_LineMode() != LM_SQUARE || !BrushToolActive() || !Hovered(view)) {
        return;
    }
    uint32_t flags = 0;
    const float *o = VI_GetGuideOrigin(&flags);
    // Copied at once, because o points to a static buffer that the next VI_GetGuideOrigin call
    // overwrites.
    const float origin[2] = {o[0], o[1]};
    float a = (float)lm_guides.line_angle * 0.017453292f;
    AxisRays(view, origin, flags, 0, cosf(a), sinf(a), 1.0f);
    AxisRays(view, origin, flags, 1, cosf(a + 1.5707964f), sinf(a + 1.5707964f), 1.0f);
}

void VI_DrawIsometricGuide(view_t *view) {
    if (VI_LineMode() != LM_ISOMETRIC || !BrushToolActive() || !Hovered(view)) {
        return;
    }
    uint32_t flags = 0;
    const float *o = VI_GetGuideOrigin(&flags);
    const float origin[2] = {o[0], o[1]};
    float a = lm_guides.iso_angle * 0.017453292f;
    AxisRays(view, origin, flags, 0, cosf(-a), sinf(-a), 1.0f);
    AxisRays(view, origin, flags, 1, cosf(a), sinf(a), 1.0f);
    AxisRays(view, origin, flags, 2, 0.0f, 1.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Ruler

static void Piece(view_t *view, const float *p, const float *q, float alpha, uint32_t flags) {
    // A polyline stops at q, unlike a guide ray, which takes its second point only as a direction.
    const float points[4] = {p[0], p[1], q[0], q[1]};
    VI_DrawCanvasPolyline(view, 2, points, nullptr, alpha, flags);
}

static void Along(float *out, const float *p, const float *d, float t) {
    out[0] = p[0] + d[0] * t;
    out[1] = p[1] + d[1] * t;
}

void VI_DrawRulerGuide(view_t *view) {
    if (VI_LineMode() != LM_RULER || !VI_ToolShowsLineGuides()) {
        return;
    }
    float a[2] = {lm_guides.ruler_e1[0], lm_guides.ruler_e1[1]};
    float b[2] = {lm_guides.ruler_e2[0], lm_guides.ruler_e2[1]};
    float length = hypotf(b[0] - a[0], b[1] - a[1]);
    if (!(length >= 0.0001f)) {
        return;
    }
    float mid[2] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f};
    if (view->camera.zoom >= 0.0f) {
        for (int i = 0; i < 2; i++) {
            a[i] = (float)Math_Round(a[i]);
            b[i] = (float)Math_Round(b[i]);
            mid[i] = (float)Math_Round(mid[i]);
        }
    }
    const float d[2] = {(b[0] - a[0]) / length, (b[1] - a[1]) / length};
    // This is d turned by a quarter, so d = (1, 0) gives n = (0, 1). It points to the side that
    // carries the handles and the label.
    const float n[2] = {-d[1], d[0]};
    // Multiplying by the scale turns pixels into canvas units, so ticks and offsets keep their
    // size on screen. At scale 2 a TICK_START of 3 becomes 6 canvas units.
    float s = view->scale, k = VI_Metric(VI_RULER_HANDLE_OFFSET) * s;
    const uint32_t flags = RF_STRIP | RF_NO_HALF_PIXEL;
    float p[2], q[2];
    int32_t h = vi_drag.grabbed;
    if (h == VI_HANDLE_RULER_A || h == VI_HANDLE_RULER_B || h == VI_HANDLE_RULER_LABEL) {
        Along(p, a, d, -END_PIECE_NEAR * s);
        Along(q, a, d, -END_PIECE_FAR * s);
        // While the ruler is dragged its end pieces become rays to the edge of the view, since the
        // far point q only gives the direction here.
        VI_DrawGuideRay(view, p, q, nullptr, 0.5f, flags);
        Along(p, b, d, END_PIECE_NEAR * s);
        Along(q, b, d, END_PIECE_FAR * s);
        VI_DrawGuideRay(view, p, q, nullptr, 0.5f, flags);
    } else {
        // The short piece beyond each end, pointing away from the ruler.
        const float *ends[2] = {a, b};
        const float away[2] = {-1.0f, 1.0f};
        for (int i = 0; i < 2; i++) {
            Along(p, ends[i], d, away[i] * END_PIECE_NEAR * s);
            Along(q, ends[i], d, away[i] * END_PIECE_FAR * s);
            Piece(view, p, q, 0.5f, flags);
        }
    }
    // The line strokes snap to, drawn whole at rest as well: with only its
    // ends marked, the long line between the handles beside it is the one
    // a painter aims at, and every stroke lands a handle offset away. The
    // short pieces inside the ends lie on it; drawn twice, the inverting
    // blend would take them out again.
    Along(p, a, d, END_PIECE_NEAR * s);
    Along(q, b, d, -END_PIECE_NEAR * s);
    Piece(view, p, q, 0.5f, flags);
    const float *ends[2] = {a, b};
    for (const float *e : ends) {
        Along(p, e, n, -TICK_START * s);
        Along(q, e, n, -k);
        Piece(view, p, q, 0.5f, flags);
        Along(p, e, n, TICK_START * s);
        Along(q, e, n, k);
        Piece(view, p, q, 0.5f, flags);
    }
    float ha[2], hb[2];
    Along(ha, a, n, k);
    Along(hb, b, n, k);
    Piece(view, ha, hb, 0.5f, flags);
    r_image_t *handle = HandlePicture(VI_HANDLE_IMAGE);
    VI_DrawImageAtCanvas(view, ha[0], ha[1], handle, 1.0f);
    VI_DrawImageAtCanvas(view, hb[0], hb[1], handle, 1.0f);
    if (host_values.show_ruler_angle || host_values.show_ruler_length) {
        // atan2f gives -180 to 180 degrees, so the difference lies between 180 and 540 and fmodf
        // brings it below 360. A ruler towards positive x gives 360 and reads 0; one towards
        // negative y gives 450 and reads 90.
        float angle = 360.0f - atan2f(b[1] - a[1], b[0] - a[0]) * 57.295776f;
        angle = fmodf(angle, 360.0f);
        angle = angle < 0.0f ? angle + 360.0f : angle;
        char16_t text[COM_GUIDE_TEXT_SIZE];
        Com_FormatGuideAngleLength(text, angle, length);
        float lx, ly;
        VI_CanvasToScreen(view, mid[0] + n[0] * k, mid[1] + n[1] * k, &lx, &ly);
        VI_DrawGuideLabel(lx, ly, text);
    }
}

// ---------------------------------------------------------------------------
// Ellipse

void VI_DrawEllipseGuide(view_t *view) {
    if (VI_LineMode() != LM_ELLIPSE || !VI_ToolShowsLineGuides()) {
        return;
    }
    int32_t h = vi_drag.grabbed;
    // Capture without a grabbed handle is taken as a running stroke. The outline is then left out,
    // while the edges of the box and the handles are still drawn.
    float alpha = VI_HasCapture(view) && h == VI_HANDLE_NONE ? 0.0f : 0.5f;
    const uint32_t flags = RF_STRIP | RF_NO_HALF_PIXEL;
    if (alpha > 0.0f) {
        float previous[2] = {0.0f, 0.0f};
        int have_previous = 0;
        // The unit circle is walked in the guide's own coordinates and each point is mapped to the
        // canvas. 360 is included so that the last piece closes the outline.
        for (int degrees = 0; degrees <= 360; degrees += 5) {
            float t = (float)degrees * 0.017453292f;
            float point[2];
            if (!LM_PerspectiveToCanvas(cosf(t), sinf(t), &point[0], &point[1])) {
                continue;
            }
            if (have_previous) {
                Piece(view, previous, point, alpha, flags);
            }
            previous[0] = point[0];
            previous[1] = point[1];
            have_previous = 1;
        }
    }
    const float(*c)[2] = lm_guides.ellipse;
    for (int i = 0; i < 4; i++) {
        VI_DrawGappedSegment(view, c[i], c[(i + 1) % 4], VI_Metric((int32_t)GAP), nullptr, 0.5f);
    }
    float centre[2];
    // The centre is the mapped origin of the circle's coordinates, not the average of the corners,
    // so it belongs to the same mapping as the outline. If it cannot be mapped, its handle and the
    // rays from it are left out.
    int has_centre = LM_PerspectiveToCanvas(0.0f, 0.0f, &centre[0], &centre[1]);
    if (has_centre) {
        if (h != VI_HANDLE_NONE && vi_ellipse.kind == VI_ELLIPSE_PLAIN) {
            for (int i = 0; i < 4; i++) {
                const float midpoint[2] = {(c[i][0] + c[(i + 1) % 4][0]) * 0.5f, (c[i][1] + c[(i + 1) % 4][1]) * 0.5f};
                // The ray leaves the centre away from the midpoint it is given, so each edge
                // produces the arm on the opposite side, and the four arms together form a cross.
                VI_DrawGappedRay(view, centre, midpoint, VI_Metric((int32_t)GAP), nullptr, 0.25f);
            }
        }
        VI_DrawImageAtCanvas(view, centre[0], centre[1],
                             HandlePicture(h == VI_HANDLE_ELLIPSE_CENTER ? VI_HANDLE_IMAGE_HOT : VI_HANDLE_IMAGE), 1.0f);
    }
    for (int i = 0; i < 4; i++) {
        const char *picture = h == VI_HANDLE_ELLIPSE_0 + i ? VI_HANDLE_IMAGE_HOT : VI_HANDLE_IMAGE;
        VI_DrawImageAtCanvas(view, c[i][0], c[i][1], HandlePicture(picture), 1.0f);
    }
}

// ---------------------------------------------------------------------------
// Perspective

static const float *VanishingPoint(const snapshot_t *s, int i) {
    return i == 0 ? s->perspectivePoint1 : i == 1 ? s->perspectivePoint2 : s->perspectivePoint3;
}

// The fade of all perspective lines as the origin nears a vanishing point:
// the distance is turned into screen pixels, so the fade reaches as far on
// the screen at every zoom.
static float VanishingFade(view_t *view, const snapshot_t *s, const float *origin) {
    float near = VI_Metric(s->perspectiveLock ? FADE_NEAR_LOCKED : FADE_NEAR), far = VI_Metric(FADE_FAR);
    float f = 1.0f;
    int32_t count = s->perspectiveCount > 3 ? 3 : s->perspectiveCount;
    for (int i = 0; i < count; i++) {
        const float *v = VanishingPoint(s, i);
        float distance = hypotf(origin[0] - v[0], origin[1] - v[1]) / view->scale;
        // The factors multiply, so being close to one point dims the lines of all. Unlocked, with
        // metrics of 10 and 20 pixels, an origin 30 canvas units away at scale 2 is 15 pixels off
        // and gives 0.5; two such points give 0.25.
        f *= Math_LinearMap(distance, near, far, 0.0f, 1.0f);
    }
    return f;
}

void VI_DrawPerspectiveGuide(view_t *view) {
    snapshot_t *s = VI_Snapshot();
    if (VI_LineMode() != LM_PERSPECTIVE || s == nullptr || !VI_ToolShowsPerspective()) {
        return;
    }
    int32_t count = s->perspectiveCount > 3 ? 3 : s->perspectiveCount;
    if (count < 1) {
        return;
    }
    int locked = s->perspectiveLock != 0;
    float gap = VI_Metric((int32_t)(locked ? LOCKED_GAP : GAP));
    uint32_t flags = 0;
    const float *o = VI_GetGuideOrigin(&flags);
    const float origin[2] = {o[0], o[1]};
    float f = VanishingFade(view, s, origin);
    const float *v0 = VanishingPoint(s, 0), *v1 = VanishingPoint(s, 1);
    if (count == 1) {
        // One point gives no horizon direction, so the canvas x axis is used. VI_DrawGappedRay
        // runs away from its second point, so the call with left draws the half towards larger x.
        const float left[2] = {v0[0] - 1.0f, v0[1]}, right[2] = {v0[0] + 1.0f, v0[1]};
        VI_DrawGappedRay(view, v0, left, gap, &kBlue, 0.5f);
        VI_DrawGappedRay(view, v0, right, gap, &kBlue, 0.5f);
    } else {
        // The inverted pass goes first and the blue one over it, as VI_DrawGappedRay does by
        // itself for the parts beyond the two points. A third point does not change this line.
        VI_DrawGappedSegment(view, v0, v1, gap, nullptr, 0.5f);
        VI_DrawGappedSegment(view, v0, v1, gap, &kBlue, 0.5f);
        VI_DrawGappedRay(view, v0, v1, gap, &kBlue, 0.5f);
        VI_DrawGappedRay(view, v1, v0, gap, &kBlue, 0.5f);
    }
    int32_t h = vi_drag.grabbed;
    // The last test keeps the handle number from naming a point beyond count. While a point is
    // dragged, a fan of rays around it replaces the lines through the origin.
    if (h >= VI_HANDLE_VANISH_0 && h <= VI_HANDLE_VANISH_2 && h - VI_HANDLE_VANISH_0 < count) {
        const float *v = VanishingPoint(s, h - VI_HANDLE_VANISH_0);
        for (int degrees = 0; degrees <= 360; degrees += 10) {
            float t = (float)degrees * 0.017453292f;
            const float toward[2] = {v[0] - cosf(t), v[1] - sinf(t)};
            VI_DrawGappedRay(view, v, toward, gap, nullptr, 0.2f);
        }
    } else if (Hovered(view) && BrushToolActive()) {
        for (int i = 0; i < count; i++) {
            float alpha = VI_AxisAlpha(i) * f;
            const float *v = VanishingPoint(s, i);
            VI_DrawGuideRay(view, v, origin, nullptr, alpha, flags);
            VI_DrawGuideRay(view, v, origin, &kAxisColors[i], alpha, flags);
        }
        // An axis without a vanishing point is drawn as a parallel line through the origin. With
        // one point, axis 1 follows the horizon and axis 2 stands across it; with two points only
        // axis 2 is left, and with three there is none.
        if (count <= 2) {
            float hx = count == 1 ? 1.0f : v1[0] - v0[0], hy = count == 1 ? 0.0f : v1[1] - v0[1];
            float length = hypotf(hx, hy);
            // Two vanishing points in the same place give no horizon direction, and normalising it
            // would divide by zero.
            if (length > 0.0f) {
                hx /= length;
                hy /= length;
                if (count == 1) {
                    float alpha = VI_AxisAlpha(1) * f;
                    const float ahead[2] = {origin[0] + hx, origin[1] + hy}, behind[2] = {origin[0] - hx, origin[1] - hy};
                    const float *targets[2] = {ahead, behind};
                    for (const float *t : targets) {
                        VI_DrawGuideRay(view, origin, t, nullptr, alpha, flags);
                        VI_DrawGuideRay(view, origin, t, &kAxisColors[1], alpha, flags);
                    }
                }
                float alpha = VI_AxisAlpha(2) * f;
                // The horizon direction turned by a quarter. For points at (0, 0) and (100, 0) it
                // is (0, 1), so the two rays run along the canvas y axis.
                const float up[2] = {origin[0] - hy, origin[1] + hx}, down[2] = {origin[0] + hy, origin[1] - hx};
                const float *targets[2] = {up, down};
                for (const float *t : targets) {
                    VI_DrawGuideRay(view, origin, t, nullptr, alpha, flags);
                    VI_DrawGuideRay(view, origin, t, &kAxisColors[2], alpha, flags);
                }
            }
        }
    }
    // Handles come after the lines so that no line covers them, and they are drawn even when the
    // pointer is away from the view. The locked picture takes precedence over the hot one.
    for (int i = 0; i < count; i++) {
        const char *picture = locked                             ? VI_HANDLE_IMAGE_LOCKED
                              : h == VI_HANDLE_VANISH_0 + i ? VI_HANDLE_IMAGE_HOT
                                                                 : VI_HANDLE_IMAGE;
        const float *v = VanishingPoint(s, i);
        VI_DrawImageAtCanvas(view, v[0], v[1], HandlePicture(picture), 1.0f);
    }
}

// ---------------------------------------------------------------------------
// Symmetry

void VI_DrawSymmetryLine(view_t *view) {
    snapshot_t *s = VI_Snapshot();
    if (s == nullptr || !s->symmetryShown) {
        return;
    }
    const float *a = s->symmetryPoint1, *b = s->symmetryPoint2;
    // The fade is tied to the pointer at all times, because the line lies on its own two points
    // and does not ask VI_GetGuideOrigin.
    const uint32_t flags = VI_DRAW_FADE_POINTER | RF_STRIP | RF_NO_HALF_PIXEL;
    // If both points coincide there is no direction and neither ray is drawn, but the handles
    // still are.
    VI_DrawGuideRay(view, a, b, nullptr, 0.5f, flags);
    VI_DrawGuideRay(view, b, a, nullptr, 0.5f, flags);
    r_image_t *handle = HandlePicture(s->symmetryLock ? VI_HANDLE_IMAGE_LOCKED : VI_HANDLE_IMAGE);
    VI_DrawImageAtCanvas(view, a[0], a[1], handle, 1.0f);
    VI_DrawImageAtCanvas(view, b[0], b[1], handle, 1.0f);
    if (!s->symmetryLock) {
        char16_t text[COM_GUIDE_TEXT_SIZE];
        Com_FormatRulerAngle(text);
        float x, y;
        VI_CanvasToScreen(view, (a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, &x, &y);
        VI_DrawGuideLabel(x, y, text);
    }
}
