// The handles of the line-mode guides and the symmetry line: which one lies
// under the pointer, and how the guide follows a drag. What must never
// happen: a guide that drifts away from the pointer, a ruler whose ends
// meet, an ellipse guide that folds over itself, or a locked guide that
// moves. Every drag message places the guide from where it was at the grab
// plus the pointer's travel since (never from its last position), ruler
// ends keep a minimum distance, ellipse corners stay on the inner side of
// the lines through the other corners, and locked handles are grabbed but
// never moved.
#include <math.h>

#include "corvella/view/vi_local.h"
#include "server/sv_grid.h"
#include "server/sv_perspective.h"
#include "utilities/math.h"
#include "win/win_keys.h"

vi_drag_t vi_drag;
vi_ellipse_t vi_ellipse = {VI_ELLIPSE_PLAIN, 0};

// The minimum ruler length, in handle offsets.
#define RULER_MIN_LENGTH 2.38f

// The brush tools and the tools that look at the canvas show the ruler,
// circle and ellipse guides.
static int ShowsGuides(int32_t tool) {
    switch (tool) {
    case TOOL_PAINT:
    case TOOL_PIXEL:
    case TOOL_ERASER:
    case TOOL_SMUDGE:
    case TOOL_PICKER:
    case TOOL_ZOOM:
    case TOOL_ROTATE:
    case TOOL_HAND:
        return 1;
    default:
        return 0;
    }
}

int32_t VI_ToolShowsLineGuides(void) { return ShowsGuides(com.selected_tool) || com.active_tool == TOOL_RULER; }

int32_t VI_ToolShowsPerspective(void) {
    switch (com.selected_tool) {
    case TOOL_PAINT:
    case TOOL_PIXEL:
    case TOOL_ERASER:
    case TOOL_SMUDGE:
    case TOOL_EXPOSE:
    case TOOL_RESIZE:
        return 1;
    default:
        return 0;
    }
}

int32_t VI_ToolShowsCircleGuide(void) { return ShowsGuides(com.active_tool); }

static int ActiveBrushTool(void) { return com.active_tool >= TOOL_PAINT && com.active_tool <= TOOL_SMUDGE; }

// ---------------------------------------------------------------------------
// Hit tests

// The canvas point lies within `radius` screen pixels of the screen point.
static int Near(view_t *view, const float *canvas, const float *point, float radius) {
    float sx, sy;
    VI_CanvasToScreen(view, canvas[0], canvas[1], &sx, &sy);
    return hypotf(sx - point[0], sy - point[1]) < radius;
}

// A guide label of text width plus margins `width`, centred on a canvas point.
static int OnLabel(view_t *view, const float *centre, int32_t width, const float *point) {
    float sx, sy;
    VI_CanvasToScreen(view, centre[0], centre[1], &sx, &sy);
    int32_t half_height = (int32_t)VI_Metric(VI_LABEL_HEIGHT) / 2;
    return fabsf(point[0] - sx) <= (float)(width / 2) && fabsf(point[1] - sy) <= (float)half_height;
}

// The ruler's handles beside its ends, and its label beside its middle.
static void RulerHandles(view_t *view, float out[3][2]) {
    const float *a = lm_guides.ruler_e1, *b = lm_guides.ruler_e2;
    const float mid[2] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f};
    const float *points[3] = {a, b, mid};
    for (int i = 0; i < 3; i++) {
        out[i][0] = VI_RulerSideX(view, points[i][0]);
        out[i][1] = VI_RulerSideY(view, points[i][1]);
    }
}

int32_t VI_HitRulerHandle(view_t *view, const float *point) {
    if (!VI_ToolShowsLineGuides()) {
        return VI_HANDLE_NONE;
    }
    const float *a = lm_guides.ruler_e1, *b = lm_guides.ruler_e2;
    float handles[3][2];
    RulerHandles(view, handles);
    if (host_values.show_ruler_angle || host_values.show_ruler_length) {
        float angle = Com_WrapAngle(360.0f - atan2f(b[1] - a[1], b[0] - a[0]) * 57.295776f);
        int32_t width = Com_FormatGuideAngleLength(nullptr, angle, hypotf(b[0] - a[0], b[1] - a[1]));
        if (OnLabel(view, handles[2], width, point)) {
            return VI_HANDLE_RULER_LABEL;
        }
    }
    float radius = VI_Metric(VI_HANDLE_RADIUS);
    if (Near(view, handles[0], point, radius)) {
        return VI_HANDLE_RULER_A;
    }
    if (Near(view, handles[1], point, radius)) {
        return VI_HANDLE_RULER_B;
    }
    return VI_HANDLE_NONE;
}

int32_t VI_HitCircleHandle(view_t *view, const float *point) {
    if (!VI_ToolShowsCircleGuide()) {
        return VI_HANDLE_NONE;
    }
    return Near(view, lm_guides.circle_center, point, VI_Metric(VI_HANDLE_RADIUS)) ? VI_HANDLE_CIRCLE
                                                                                   : VI_HANDLE_NONE;
}

// The signed distance of a canvas point from the line through p and q,
// positive on the side of the guide's inside for clockwise corners.
static float EdgeDistance(const float *p, const float *q, float x, float y) {
    float nx = p[1] - q[1], ny = q[0] - p[0];
    float length = hypotf(nx, ny);
    if (length <= 0.0f) {
        return 0.0f;
    }
    return ((x - p[0]) * nx + (y - p[1]) * ny) / length;
}

int32_t VI_HitEllipseHandle(view_t *view, const float *point, float *out_angle) {
    if (VI_LineMode() != LM_ELLIPSE || !VI_ToolShowsLineGuides()) {
        return VI_HANDLE_NONE;
    }
    float radius = VI_Metric(VI_HANDLE_RADIUS);
    for (int32_t i = 0; i < 4; i++) {
        if (Near(view, lm_guides.ellipse[i], point, radius)) {
            return VI_HANDLE_ELLIPSE_0 + i;
        }
    }
    float centre[2];
    int has_centre = LM_PerspectiveToCanvas(0.0f, 0.0f, &centre[0], &centre[1]);
    if (has_centre && Near(view, centre, point, radius)) {
        return VI_HANDLE_ELLIPSE_CENTER;
    }
    // Anywhere outside the quadrilateral, beyond a small margin, the brush
    // tools turn the guide; inside it the pen paints. The other tools that
    // show the guide keep their own use of the canvas.
    if (!ActiveBrushTool()) {
        return VI_HANDLE_NONE;
    }
    float x = VI_ScreenToCanvasX(view, point[0], point[1]), y = VI_ScreenToCanvasY(view, point[0], point[1]);
    float outside = -VI_Metric(VI_ROTATE_ZONE_MARGIN) * view->scale;
    int beyond_margin = 0;
    for (int32_t i = 0; i < 4; i++) {
        beyond_margin |= EdgeDistance(lm_guides.ellipse[i], lm_guides.ellipse[(i + 1) & 3], x, y) < outside;
    }
    if (!beyond_margin) {
        return VI_HANDLE_NONE;
    }
    if (out_angle != nullptr) {
        float sx = 0.0f, sy = 0.0f;
        if (has_centre) {
            VI_CanvasToScreen(view, centre[0], centre[1], &sx, &sy);
        }
        *out_angle = Com_WrapAngle(360.0f - atan2f(point[1] - sy, point[0] - sx) * 57.295776f);
    }
    return VI_HANDLE_ELLIPSE_ROTATE;
}

static const float *VanishingPoint(const snapshot_t *s, int32_t i) {
    return i == 0 ? s->perspectivePoint1 : i == 1 ? s->perspectivePoint2 : s->perspectivePoint3;
}

int32_t VI_HitPerspectiveHandle(view_t *view, const float *point) {
    snapshot_t *s = VI_Snapshot();
    if (s == nullptr || !VI_ToolShowsPerspective()) {
        return VI_HANDLE_NONE;
    }
    int locked = s->perspectiveLock != 0;
    float radius = VI_Metric(locked ? VI_LOCKED_HANDLE_RADIUS : VI_HANDLE_RADIUS);
    int32_t count = s->perspectiveCount < 3 ? s->perspectiveCount : 3;
    for (int32_t i = 0; i < count; i++) {
        if (Near(view, VanishingPoint(s, i), point, radius)) {
            return locked ? VI_HANDLE_LOCKED : VI_HANDLE_VANISH_0 + i;
        }
    }
    return VI_HANDLE_NONE;
}

int32_t VI_HitSymmetryHandle(view_t *view, const float *point) {
    snapshot_t *s = VI_Snapshot();
    if (s == nullptr) {
        return VI_HANDLE_NONE;
    }
    int locked = s->symmetryLock != 0;
    float radius = VI_Metric(locked ? VI_LOCKED_HANDLE_RADIUS : VI_HANDLE_RADIUS);
    if (Near(view, s->symmetryPoint1, point, radius)) {
        return locked ? VI_HANDLE_LOCKED : VI_HANDLE_SYMMETRY_A;
    }
    if (Near(view, s->symmetryPoint2, point, radius)) {
        return locked ? VI_HANDLE_LOCKED : VI_HANDLE_SYMMETRY_B;
    }
    if (!locked) {
        const float mid[2] = {(s->symmetryPoint1[0] + s->symmetryPoint2[0]) * 0.5f,
                              (s->symmetryPoint1[1] + s->symmetryPoint2[1]) * 0.5f};
        if (OnLabel(view, mid, Com_FormatRulerAngle(nullptr), point)) {
            return VI_HANDLE_SYMMETRY_LABEL;
        }
    }
    return VI_HANDLE_NONE;
}

// ---------------------------------------------------------------------------
// The grab

static void Store(int32_t slot, const float *p) {
    vi_drag.points[slot][0] = p[0];
    vi_drag.points[slot][1] = p[1];
}

// A guide whose corners lie on one line or one point has no inside to drag:
// it becomes a 2 by 2 square at its smallest corner.
static void OpenCollapsedEllipse(void) {
    float (*c)[2] = lm_guides.ellipse;
    float x0 = c[0][0], x1 = c[0][0], y0 = c[0][1], y1 = c[0][1];
    for (int i = 1; i < 4; i++) {
        x0 = fminf(x0, c[i][0]), x1 = fmaxf(x1, c[i][0]);
        y0 = fminf(y0, c[i][1]), y1 = fmaxf(y1, c[i][1]);
    }
    if (x1 - x0 >= 0.01f && y1 - y0 >= 0.01f) {
        return;
    }
    const float square[4][2] = {{x0 - 1, y0 - 1}, {x0 + 1, y0 - 1}, {x0 + 1, y0 + 1}, {x0 - 1, y0 + 1}};
    for (int i = 0; i < 4; i++) {
        c[i][0] = square[i][0];
        c[i][1] = square[i][1];
    }
}

void VI_BeginHandleDrag(view_t *view, float x, float y) {
    int32_t h = vi_drag.grabbed;
    vi_drag.pointer[0] = x;
    vi_drag.pointer[1] = y;
    snapshot_t *s = VI_Snapshot();
    if (h == VI_HANDLE_RULER_A || h == VI_HANDLE_RULER_B) {
        float handles[3][2];
        RulerHandles(view, handles);
        Store(0, handles[0]);
        Store(1, handles[1]);
    } else if (h == VI_HANDLE_RULER_LABEL) {
        Store(0, lm_guides.ruler_e1);
        Store(1, lm_guides.ruler_e2);
    } else if (h == VI_HANDLE_CIRCLE) {
        Store(0, lm_guides.circle_center);
    } else if (h >= VI_HANDLE_ELLIPSE_0 && h <= VI_HANDLE_ELLIPSE_ROTATE) {
        OpenCollapsedEllipse();
        for (int i = 0; i < 4; i++) {
            Store(i, lm_guides.ellipse[i]);
        }
    } else if (h >= VI_HANDLE_VANISH_0 && h <= VI_HANDLE_VANISH_2 && s) {
        Store(0, VanishingPoint(s, h - VI_HANDLE_VANISH_0));
    } else if (h >= VI_HANDLE_SYMMETRY_A && h <= VI_HANDLE_SYMMETRY_LABEL && s) {
        Store(0, s->symmetryPoint1);
        Store(1, s->symmetryPoint2);
    }
}

// ---------------------------------------------------------------------------
// The drag

static void Snap(float *p) {
    p[0] = (float)Com_SnapCanvasX(p[0]);
    p[1] = (float)Com_SnapCanvasY(p[1]);
}

// Zoomed out or at 100 %, ends and centres sit on pixel centres.
static void ToPixelCentre(float *p) {
    if (com.target.zoom >= 0.0f) {
        p[0] = (float)Math_Round(p[0] - 0.5f) + 0.5f;
        p[1] = (float)Math_Round(p[1] - 0.5f) + 0.5f;
    }
}

static void DragRulerEnd(view_t *view, int32_t end, float dx, float dy) {
    float *x = end == 0 ? lm_guides.ruler_e1 : lm_guides.ruler_e2;
    const float *y = end == 0 ? lm_guides.ruler_e2 : lm_guides.ruler_e1;
    float h[2] = {vi_drag.points[end][0] + dx, vi_drag.points[end][1] + dy};
    float m = RULER_MIN_LENGTH * VI_Metric(VI_RULER_HANDLE_OFFSET) * view->scale;
    float ux = h[0] - y[0], uy = h[1] - y[1];
    float d = hypotf(ux, uy);
    if (d < m) {
        if (d > 0.0f) {
            ux /= d, uy /= d;
        } else {
            // Straight onto the other end: keep the ruler's present direction.
            ux = x[0] - y[0], uy = x[1] - y[1];
            float length = hypotf(ux, uy);
            ux = length > 0.0f ? ux / length : 1.0f;
            uy = length > 0.0f ? uy / length : 0.0f;
        }
        h[0] = y[0] + ux * m;
        h[1] = y[1] + uy * m;
    }
    // The end lies the handle offset to the other side of the handle, with
    // the ruler's normal as it is before this move.
    float nx = h[0] - VI_RulerOtherSideX(view, h[0]), ny = h[1] - VI_RulerOtherSideY(view, h[1]);
    float p[2] = {h[0] - nx, h[1] - ny};
    if (VI_IsKeyDown(KEY_SHIFT)) {
        if (fabsf(p[0] - y[0]) > fabsf(p[1] - y[1])) {
            p[1] = y[1];
        } else {
            p[0] = y[0];
        }
    }
    if (host_values.snap_ruler) {
        Snap(p);
    }
    ToPixelCentre(p);
    x[0] = p[0];
    x[1] = p[1];
}

// Keeps p at least one canvas unit on the inner side of the line through
// `first` and `second`.
static void ClampCornerToEdge(float *p, const float *first, const float *second) {
    float ux = first[1] - second[1], uy = second[0] - first[0];
    float length = hypotf(ux, uy);
    if (length <= 0.0f) {
        return;
    }
    ux /= length, uy /= length;
    float s = (p[0] - first[0]) * ux + (p[1] - first[1]) * uy - 1.0f;
    if (s < 0.0f) {
        p[0] -= s * ux;
        p[1] -= s * uy;
    }
}

static void ProjectOnLine(float *p, const float *origin, float dx, float dy) {
    float t = (p[0] - origin[0]) * dx + (p[1] - origin[1]) * dy;
    p[0] = origin[0] + dx * t;
    p[1] = origin[1] + dy * t;
}

// The corner p moves with its opposite corner o fixed and the sides from o
// keeping their directions; a circle guide stays a square, and an ellipse
// keeps its proportions while asked to.
static void ConstrainEllipseCorner(float *p, float *a, const float *o, float *b) {
    float ax = a[0] - o[0], ay = a[1] - o[1], bx = b[0] - o[0], by = b[1] - o[1];
    float la = hypotf(ax, ay), lb = hypotf(bx, by);
    if (la <= 0.0f || lb <= 0.0f) {
        return;
    }
    ax /= la, ay /= la, bx /= lb, by /= lb;
    int circle = vi_ellipse.kind == VI_ELLIPSE_CIRCLE;
    if (circle || vi_ellipse.keep_proportions || VI_IsKeyDown(KEY_SHIFT)) {
        float mx = circle ? (ax + bx) * 0.5f : (a[0] + b[0]) * 0.5f - o[0];
        float my = circle ? (ay + by) * 0.5f : (a[1] + b[1]) * 0.5f - o[1];
        float lm = hypotf(mx, my);
        if (lm > 0.0f) {
            ProjectOnLine(p, o, mx / lm, my / lm);
        }
    }
    a[0] = p[0], a[1] = p[1];
    ProjectOnLine(a, o, ax, ay);
    b[0] = p[0], b[1] = p[1];
    ProjectOnLine(b, o, bx, by);
}

static void DragEllipseCorner(int32_t i, float dx, float dy) {
    float c[4][2];
    for (int k = 0; k < 4; k++) {
        c[k][0] = vi_drag.points[k][0];
        c[k][1] = vi_drag.points[k][1];
    }
    float *p = c[i], *next = c[(i + 1) & 3], *opposite = c[(i + 2) & 3], *previous = c[(i + 3) & 3];
    p[0] += dx;
    p[1] += dy;
    ClampCornerToEdge(p, next, opposite);
    ClampCornerToEdge(p, opposite, previous);
    if (vi_ellipse.kind == VI_ELLIPSE_3D) {
        ClampCornerToEdge(p, next, previous);
    } else {
        ConstrainEllipseCorner(p, next, opposite, previous);
    }
    for (int k = 0; k < 4; k++) {
        if (host_values.snap_ruler) {
            Snap(c[k]);
        }
        lm_guides.ellipse[k][0] = c[k][0];
        lm_guides.ellipse[k][1] = c[k][1];
    }
}

static void RotateEllipse(float x, float y) {
    float cx, cy;
    if (!LM_PerspectiveToCanvas(0.0f, 0.0f, &cx, &cy)) {
        return;
    }
    for (int k = 0; k < 4; k++) {
        lm_guides.ellipse[k][0] = vi_drag.points[k][0];
        lm_guides.ellipse[k][1] = vi_drag.points[k][1];
    }
    float turn = atan2f(y - cy, x - cx) - atan2f(vi_drag.pointer[1] - cy, vi_drag.pointer[0] - cx);
    Com_RotateEllipseGuide(turn * 57.295776f);
}

static void MoveSymmetry(view_t *view, int32_t h, float dx, float dy) {
    float a[2] = {vi_drag.points[0][0], vi_drag.points[0][1]};
    float b[2] = {vi_drag.points[1][0], vi_drag.points[1][1]};
    if (h == VI_HANDLE_SYMMETRY_LABEL) {
        a[0] += dx, a[1] += dy, b[0] += dx, b[1] += dy;
    } else {
        float *moved = h == VI_HANDLE_SYMMETRY_A ? a : b;
        const float *other = h == VI_HANDLE_SYMMETRY_A ? b : a;
        moved[0] += dx;
        moved[1] += dy;
        // Close to straight up or across, the line snaps to it.
        float snap = VI_Metric(VI_SYMMETRY_SNAP) * view->scale;
        for (int axis = 0; axis < 2; axis++) {
            if (fabsf(moved[axis] - other[axis]) < snap) {
                moved[axis] = other[axis];
            }
        }
    }
    SV_MoveSymmetryLine(a[0], a[1], b[0], b[1]);
}

void VI_DragHandle(view_t *view, float x, float y) {
    int32_t h = vi_drag.grabbed;
    float dx = x - vi_drag.pointer[0], dy = y - vi_drag.pointer[1];
    if (h == VI_HANDLE_RULER_A || h == VI_HANDLE_RULER_B) {
        DragRulerEnd(view, h - VI_HANDLE_RULER_A, dx, dy);
    } else if (h == VI_HANDLE_RULER_LABEL) {
        float a[2] = {vi_drag.points[0][0] + dx, vi_drag.points[0][1] + dy};
        float b[2] = {vi_drag.points[1][0] + dx, vi_drag.points[1][1] + dy};
        if (host_values.snap_ruler) {
            Snap(a);
            Snap(b);
        }
        lm_guides.ruler_e1[0] = a[0], lm_guides.ruler_e1[1] = a[1];
        lm_guides.ruler_e2[0] = b[0], lm_guides.ruler_e2[1] = b[1];
    } else if (h == VI_HANDLE_CIRCLE) {
        float c[2] = {vi_drag.points[0][0] + dx, vi_drag.points[0][1] + dy};
        ToPixelCentre(c);
        lm_guides.circle_center[0] = c[0], lm_guides.circle_center[1] = c[1];
    } else if (h >= VI_HANDLE_ELLIPSE_0 && h <= VI_HANDLE_ELLIPSE_3) {
        DragEllipseCorner(h - VI_HANDLE_ELLIPSE_0, dx, dy);
    } else if (h == VI_HANDLE_ELLIPSE_CENTER) {
        for (int k = 0; k < 4; k++) {
            float c[2] = {vi_drag.points[k][0] + dx, vi_drag.points[k][1] + dy};
            if (host_values.snap_ruler) {
                Snap(c);
            }
            lm_guides.ellipse[k][0] = c[0], lm_guides.ellipse[k][1] = c[1];
        }
    } else if (h == VI_HANDLE_ELLIPSE_ROTATE) {
        RotateEllipse(x, y);
    } else if (h >= VI_HANDLE_VANISH_0 && h <= VI_HANDLE_VANISH_2) {
        SV_MovePerspectivePoint(h - VI_HANDLE_VANISH_0, vi_drag.points[0][0] + dx, vi_drag.points[0][1] + dy);
    } else if (h >= VI_HANDLE_SYMMETRY_A && h <= VI_HANDLE_SYMMETRY_LABEL) {
        MoveSymmetry(view, h, dx, dy);
    }
}
