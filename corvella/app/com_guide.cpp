// The guides of the ruler, circle and ellipse line modes and the ruler tool
// that drags them out. A guide the user cannot see cannot be used: when its
// mode is chosen and the guide lies wholly outside the main view, it is
// placed anew in the middle of what the view shows; a guide that is partly
// visible stays where the user put it.
#include <math.h>

#include "brush/lm_main.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/render/r_text.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_perspective.h"
#include "server/sv_unit.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_sprintf.h"

// Interface metrics at 96 dpi: half the length of a new ruler, half the
// side of a new ellipse guide, and the margin around the readouts.
#define RULER_HALF_LENGTH 200
#define ELLIPSE_HALF_SIZE 130
#define TEXT_MARGIN 8
// Each ellipse corner counts as a box this far around it (canvas pixels).
#define CORNER_BOX 10.0f
#define PIECE_SIZE 64

void Com_SetLineMode(int32_t mode) {
    lm_guides.selected_handle = -1;
    int32_t *word = com.line_mode ? com.line_mode : &com.line_mode_main;
    int32_t previous = *word;
    *word = mode;
    if (mode == LM_SQUARE || mode == LM_ISOMETRIC || mode == LM_PERSPECTIVE) {
        com.line_mode_straight = mode;
    }
    if (mode == previous) {
        return;
    }
    switch (mode) {
    case LM_RULER:
        Com_PlaceRulerGuide();
        break;
    case LM_CIRCLE:
        Com_PlaceLineMode4Guide();
        break;
    case LM_ELLIPSE:
        Com_PlaceEllipseGuide();
        break;
    case LM_PERSPECTIVE:
        SV_CreatePerspective(0);
        break;
    default:
        break;
    }
}

// The four edges of what the main view shows, with inward normals; 0 when
// there is no main view.
static int VisibleEdges(math_edge_t edges[4]) {
    view_t *view = com_shell.view;
    if (view == nullptr || view->widget == nullptr) {
        return 0;
    }
    WG_UpdateLayout(view->widget);
    const wg_rect_t *r = WG_GetContentRect(view->widget);
    float centre[2] = {com.target.x, com.target.y};
    float axes[4] = {view->rot[0], view->rot[2], view->rot[1], view->rot[3]};
    Math_MakeRectPlanes(edges, centre, axes, (float)(r->x1 - r->x0) * view->scale,
                        (float)(r->y1 - r->y0) * view->scale);
    return 1;
}

static int Beyond(const math_edge_t *e, float x, float y) { return e->nx * x + e->ny * y - e->d < 0.0f; }

static float PlacementScale(void) { return exp2f(com.target.zoom); }

void Com_PlaceRulerGuide(void) {
    math_edge_t edges[4];
    if (!VisibleEdges(edges)) {
        return;
    }
    const float *a = lm_guides.ruler_e1, *b = lm_guides.ruler_e2;
    for (const math_edge_t &e : edges) {
        if (Beyond(&e, a[0], a[1]) && Beyond(&e, b[0], b[1])) {
            float s = PlacementScale(), half = Com_Metric(RULER_HALF_LENGTH) * s;
            float px = com.target.x, py = com.target.y;
            lm_guides.ruler_e1[0] = floorf(px - half) + 0.5f;
            lm_guides.ruler_e1[1] = floorf(py) + 0.5f;
            lm_guides.ruler_e2[0] = floorf(px + half) + 0.5f;
            lm_guides.ruler_e2[1] = floorf(py) + 0.5f;
            return;
        }
    }
}

void Com_PlaceLineMode4Guide(void) {
    math_edge_t edges[4];
    if (!VisibleEdges(edges)) {
        return;
    }
    for (const math_edge_t &e : edges) {
        if (Beyond(&e, lm_guides.circle_center[0], lm_guides.circle_center[1])) {
            lm_guides.circle_center[0] = floorf(com.target.x) + 0.5f;
            lm_guides.circle_center[1] = floorf(com.target.y) + 0.5f;
            return;
        }
    }
}

void Com_PlaceEllipseGuide(void) {
    math_edge_t edges[4];
    if (!VisibleEdges(edges)) {
        return;
    }
    int lost = 0;
    for (int i = 0; i < 4 && !lost; i++) {
        const float *c = lm_guides.ellipse[i];
        float min[2] = {c[0] - CORNER_BOX, c[1] - CORNER_BOX}, max[2] = {c[0] + CORNER_BOX, c[1] + CORNER_BOX};
        lost = Math_RectVsPlanes(min, max, edges) == -1;
    }
    if (!lost) {
        return;
    }
    float h = Com_Metric(ELLIPSE_HALF_SIZE) * PlacementScale();
    float px = com.target.x, py = com.target.y;
    const float corners[4][2] = {{px - h, py - h}, {px + h, py - h}, {px + h, py + h}, {px - h, py + h}};
    for (int i = 0; i < 4; i++) {
        lm_guides.ellipse[i][0] = corners[i][0];
        lm_guides.ellipse[i][1] = corners[i][1];
    }
}

void Com_RotateEllipseGuide(float degrees) {
    float cx, cy;
    if (!LM_PerspectiveToCanvas(0.0f, 0.0f, &cx, &cy)) {
        return;
    }
    float a = degrees * (float)M_PI / 180.0f;
    float c = cosf(a), s = sinf(a);
    for (int i = 0; i < 4; i++) {
        float x = lm_guides.ellipse[i][0] - cx, y = lm_guides.ellipse[i][1] - cy;
        lm_guides.ellipse[i][0] = cx + x * c - y * s;
        lm_guides.ellipse[i][1] = cy + x * s + y * c;
    }
}

float Com_ScreenAngle(float dx, float dy) {
    float degrees = 360.0f - (float)atan2((double)dy, (double)dx) * 57.295776f;
    return (float)((int32_t)(degrees * 2912.7112f) & 0xFFFFF) * 360.0f / 1048576.0f;
}

float Com_GetRulerGuideAngle(void) {
    return Com_ScreenAngle(lm_guides.ruler_e2[0] - lm_guides.ruler_e1[0], lm_guides.ruler_e2[1] - lm_guides.ruler_e1[1]);
}

// The width of a readout: its glyphs and kerning with the default font, and
// a margin on either side.
static int32_t ReadoutWidth(const char16_t *text) {
    return R_TextWidth(text, 0, Str_WideLength(text)) + 2 * (int32_t)Com_Metric(TEXT_MARGIN);
}

int32_t Com_FormatRulerAngle(char16_t *buffer) {
    char16_t own[COM_GUIDE_TEXT_SIZE];
    char16_t *out = buffer ? buffer : own;
    out[0] = 0;
    snapshot_t *s = Com_Snapshot();
    if (s != nullptr) {
        float angle = Com_ScreenAngle(s->symmetryPoint2[0] - s->symmetryPoint1[0],
                                      s->symmetryPoint2[1] - s->symmetryPoint1[1]);
        MT_SnPrintfWide(out, 32, u"%.0f\u00b0", angle);
    }
    return ReadoutWidth(out);
}

int32_t Com_FormatGuideAngleLength(char16_t *buffer, float angle, float length) {
    char16_t own[COM_GUIDE_TEXT_SIZE];
    char16_t *out = buffer ? buffer : own;
    out[0] = 0;
    char16_t piece[PIECE_SIZE];
    if (host_values.show_ruler_angle) {
        MT_SnPrintfWide(piece, PIECE_SIZE, u"%.0f\u00b0", angle);
        Str_WideCat(out, piece);
        if (host_values.show_ruler_length) {
            Str_WideCat(out, u" / ");
        }
    }
    snapshot_t *s = Com_Snapshot();
    if (host_values.show_ruler_length && s != nullptr) {
        MT_SnPrintfWide(piece, PIECE_SIZE, SV_UnitFormat(s->unit, s->resolution), SV_PixelsToUnit(s, length));
        Str_WideCat(out, piece);
        const char16_t *name = SV_UnitName(s->unit);
        if (name[0]) {
            MT_SnPrintfWide(piece, PIECE_SIZE, u" %s", name);
            Str_WideCat(out, piece);
        }
    }
    return ReadoutWidth(out);
}

// ---------------------------------------------------------------------------
// The ruler tool

static void SnappedPoint(float x, float y, float out[2]) {
    out[0] = host_values.snap_ruler ? (float)Com_SnapCanvasX(x) : x;
    out[1] = host_values.snap_ruler ? (float)Com_SnapCanvasY(y) : y;
}

static void FinishRuler(void) {
    com_ruler_drag_t *r = &com.ruler;
    lm_guides.ruler_e1[0] = r->start[0];
    lm_guides.ruler_e1[1] = r->start[1];
    lm_guides.ruler_e2[0] = r->end[0];
    lm_guides.ruler_e2[1] = r->end[1];
    r->dragging = 0;
    float dx = r->end[0] - r->start[0], dy = r->end[1] - r->start[1];
    float t = sqrtf(dx * dx + dy * dy);
    // A click, or a drag shorter than a pixel, keeps the ruler tool.
    if (!isfinite(t) || !(t * t >= 1.0f)) {
        return;
    }
    switch (com.options.ruler_kind) {
    case 0: {
        int swap;
        if (fabsf(dx) > fabsf(dy)) {
            swap = dx < 0.0f;
        } else {
            // The lower end first for the right hand, the upper one for the left.
            swap = host_values.left_handed ? dy < 0.0f : dy > 0.0f;
        }
        if (swap) {
            float e[2] = {lm_guides.ruler_e1[0], lm_guides.ruler_e1[1]};
            lm_guides.ruler_e1[0] = lm_guides.ruler_e2[0];
            lm_guides.ruler_e1[1] = lm_guides.ruler_e2[1];
            lm_guides.ruler_e2[0] = e[0];
            lm_guides.ruler_e2[1] = e[1];
        }
        Com_SetLineMode(LM_RULER);
        Com_SetTool(TOOL_PAINT, COM_SET_TOOL_DURING_STROKE);
        break;
    }
    case 1: {
        float x = r->start[0], y = r->start[1];
        const float corners[4][2] = {{x - t, y - t}, {x + t, y - t}, {x + t, y + t}, {x - t, y + t}};
        for (int i = 0; i < 4; i++) {
            lm_guides.ellipse[i][0] = corners[i][0];
            lm_guides.ellipse[i][1] = corners[i][1];
        }
        Com_SetLineMode(LM_ELLIPSE);
        Com_SetTool(TOOL_PAINT, COM_SET_TOOL_DURING_STROKE);
        break;
    }
    default:
        Win_ReportAssert("Assert fail in %s @ %i", "com_tools", __LINE__);
        break;
    }
}

int32_t Com_RulerToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                          int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    com_ruler_drag_t *r = &com.ruler;
    switch (message) {
    case TM_PEN_DOWN:
        SnappedPoint(x, y, r->start);
        r->end[0] = r->start[0];
        r->end[1] = r->start[1];
        r->dragging = 1;
        return 1;
    case TM_PEN_MOVE:
        SnappedPoint(x, y, r->end);
        return 0;
    case TM_PEN_UP:
        FinishRuler();
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}
