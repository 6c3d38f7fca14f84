// Geometry that the tools, the overlays and the fitting commands share: the
// transform frame's corners and edges, the gradient handle beside a stop,
// rectangles kept on whole screen pixels, the bounds that fitting, cropping
// and exporting use, and the two state tests every frame asks (is a tool
// busy, which guide handle is chosen). None of it changes the document.
#include <math.h>

#include "brush/lm_main.h"
#include "brush/sh_main.h"
#include "corvella/app/com_extern.h"
#include "corvella/app/com_local.h"
#include "corvella/widgets/metric.h"
#include "utilities/mt_system.h"

// The gradient overlay places a handle this many interface pixels from a
// stop toward the other one.
#define STOP_HANDLE_DISTANCE 20

// The corners run (-,-), (+,-), (+,+), (-,+) before turning, and a positive angle carries the x
// axis toward positive y. A 4 by 2 frame centred at (10, 10) and turned 90 degrees gets its first
// corner at (11, 8).
float Com_GetTransformCorners(float out[8]) {
    const com_transform_frame_t *f = &com.transform;
    float a = -f->angle * (float)M_PI / 180.0f;
    float ux = cosf(a), uy = -sinf(a);
    float vx = sinf(a), vy = cosf(a);
    float hw = f->width * 0.5f, hh = f->height * 0.5f;
    const float su[4] = {-hw, hw, hw, -hw};
    const float sv[4] = {-hh, -hh, hh, hh};
    for (int i = 0; i < 4; i++) {
        out[i * 2] = f->center[0] + su[i] * ux + sv[i] * vx;
        out[i * 2 + 1] = f->center[1] + su[i] * uy + sv[i] * vy;
    }
    return out[6];
}

// Edge i runs from corner i to the next, the last back to corner 0. With corners in the order of
// Com_GetTransformCorners the unit normals point inward, so nx * x + ny * y - d is positive
// inside; the reverse winding flips that sign.
void Com_GetQuadEdges(const float quad[8], com_quad_edge_t out[4]) {
    for (int i = 0; i < 4; i++) {
        float px = quad[i * 2], py = quad[i * 2 + 1];
        float qx = quad[(i + 1) % 4 * 2], qy = quad[(i + 1) % 4 * 2 + 1];
        float nx = -(qy - py), ny = qx - px;
        float length = sqrtf(nx * nx + ny * ny);
        // Two equal corners leave a zero normal, d and mask instead of dividing by zero.
        if (length > 0.0f) {
            nx /= length;
            ny /= length;
        }
        out[i].nx = nx;
        out[i].ny = ny;
        out[i].d = nx * px + ny * py;
        out[i].mask = (nx > 0.0f ? 1 : 0) | (ny > 0.0f ? 2 : 0);
    }
}

void Com_StepTowardStop(com_gradient_stop_t *out, const com_gradient_stop_t *from, const com_gradient_stop_t *to) {
    float step = (float)Metric_Scale(STOP_HANDLE_DISTANCE, win_scale_level);
    float dx = to->values[0] - from->values[0], dy = to->values[1] - from->values[1];
    float distance = sqrtf(dx * dx + dy * dy);
    // The fraction never exceeds 1, so the handle cannot pass the other stop: with a step of 20, a
    // distance of 80 gives 0.25 and a distance of 10 gives 1. Coinciding stops also give 1.
    float f = step / fmaxf(step, distance);
    for (int i = 0; i < 4; i++) {
        out->values[i] = from->values[i] + (to->values[i] - from->values[i]) * f;
    }
    for (int i = 0; i < 4; i++) {
        float a = from->color[i] / 255.0f, b = to->color[i] / 255.0f;
        // The cast truncates; the added constant is just under half of 1/255, which makes it round
        // to nearest while 255 stays 255.
        out->color[i] = (uint8_t)(int)((a + (b - a) * f + 0.001953f) * 255.0f);
    }
}

// Moves the edges to multiples of 2^floor(zoom) canvas pixels. At zoom 2.5 the block is 4, so
// 5..18 becomes 8..16 with a frame and 4..20 without one.
void Com_AlignRectToZoom(view_t *view, int32_t rect[4]) {
    int32_t z = (int32_t)floorf(view->camera.zoom);
    if (z < 1) {
        return;
    }
    // The cap keeps the shift within int32_t at extreme zooms.
    int32_t b = 1 << (z > 22 ? 22 : z);
    int32_t min[2], max[2];
    // A frame keeps its tiles inside it; an infinite canvas loses nothing at
    // its edges by growing.
    int bounded = Com_GetCanvasBounds(min, max);
    for (int i = 0; i < 4; i++) {
        int up = bounded ? i < 2 : i >= 2;
        // Integer division would truncate toward zero and move negative edges the wrong way; a
        // double holds every int32_t exactly.
        double q = (double)rect[i] / b;
        rect[i] = (int32_t)(up ? ceil(q) : floor(q)) * b;
    }
}

// On 0 the outputs are left unwritten, so callers must test the answer before reading them.
int32_t Com_GetCanvasBounds(int32_t min[2], int32_t max[2]) {
    snapshot_t *s = SV_IsRunning() ? sv_current_snapshot : nullptr;
    if (s == nullptr || !s->frameSet) {
        return 0;
    }
    min[0] = s->frameMins[0];
    min[1] = s->frameMins[1];
    max[0] = s->frameMaxs[0];
    max[1] = s->frameMaxs[1];
    return 1;
}

// The first source that applies wins: the frame, then the export rectangle while that tool is
// active, then the union of visible layers and selection.
int32_t Com_GetContentBounds(int32_t min[2], int32_t max[2]) {
    if (Com_GetCanvasBounds(min, max)) {
        return 1;
    }
    if (com.active_tool == TOOL_EXPORT) {
        const float *r = com.transform.export_rect;
        min[0] = (int32_t)r[0];
        min[1] = (int32_t)r[1];
        max[0] = (int32_t)r[2];
        max[1] = (int32_t)r[3];
        return 1;
    }
    snapshot_t *s = SV_IsRunning() ? sv_current_snapshot : nullptr;
    if (s == nullptr) {
        return 0;
    }
    int32_t lmin[2], lmax[2];
    int layers = SV_GetContentBounds(s, lmin, lmax, LAYER_VISIBLE, 0);
    int32_t box[4] = {0, 0, 0, 0};
    int selection = 0;
    if (s->selection != nullptr) {
        SH_GetLevelBounds(s->selection, 2, box);
        selection = box[0] < box[2] && box[1] < box[3];
    }
    if (!layers && !selection) {
        return 0;
    }
    // An empty side must stay out of the union, or its zero box would stretch the bounds to the
    // origin.
    if (layers && selection) {
        min[0] = lmin[0] < box[0] ? lmin[0] : box[0];
        min[1] = lmin[1] < box[1] ? lmin[1] : box[1];
        max[0] = lmax[0] > box[2] ? lmax[0] : box[2];
        max[1] = lmax[1] > box[3] ? lmax[1] : box[3];
    } else if (layers) {
        min[0] = lmin[0];
        min[1] = lmin[1];
        max[0] = lmax[0];
        max[1] = lmax[1];
    } else {
        min[0] = box[0];
        min[1] = box[1];
        max[0] = box[2];
        max[1] = box[3];
    }
    return 1;
}

int32_t Com_IsToolBusy(void) {
    tool_t *tool = Com_GetTool(com.selected_tool);
    if (tool == nullptr) {
        return 0;
    }
    // A painting tool is busy only during a captured press, a modal one for as long as it is
    // selected.
    if ((tool->flags & TOOLF_PAINTS) && Com_IsCanvasCaptured()) {
        return 1;
    }
    return (tool->flags & TOOLF_MODAL) ? 1 : 0;
}

void Com_CycleLineHandle(void) {
    int32_t mode = com.line_mode ? *com.line_mode : com.line_mode_main;
    int32_t n = mode == LM_SQUARE ? 2 : (mode == LM_ISOMETRIC || mode == LM_PERSPECTIVE) ? 3 : 0;
    if (n == 0) {
        return;
    }
    // -1 means no handle, so square mode steps -1, 0, 1, -1.
    lm_guides.selected_handle = lm_guides.selected_handle + 1 < n ? lm_guides.selected_handle + 1 : -1;
}

float Com_Metric(int32_t value) { return (float)Metric_Scale(value, win_scale_level); }

void Com_CanvasToView(const view_t *view, float x, float y, float out[2]) {
    if (view == nullptr) {
        out[0] = x;
        out[1] = y;
        return;
    }
    const float *m = view->canvas_to_screen;
    float dx = x - view->camera.x, dy = y - view->camera.y;
    // Flooring the half size keeps the view's centre on a whole pixel when the size is odd: 801
    // gives 400.
    out[0] = floorf(view->width * 0.5f) + view->offset_x + m[0] * dx + m[1] * dy;
    out[1] = floorf(view->height * 0.5f) + view->offset_y + m[2] * dx + m[3] * dy;
}

// Without a view or pointer the result is (0, 0), which callers cannot tell from a real position
// there.
void Com_PointerInView(view_t *view, float out[2]) {
    const float *pointer = view ? VI_GetPointerXY(view) : nullptr;
    out[0] = pointer ? pointer[0] : 0.0f;
    out[1] = pointer ? pointer[1] : 0.0f;
}
