// The five tools that edit a rectangle with handles on the canvas: the
// export area and export tools (the area the export pages write), the crop
// and resize tools (the canvas frame) and the transform tool (the selected
// layers or the selection). The resize and transform tools keep an edit
// open in the image engine from their activation to their end; leaving the
// tool always closes it, committed when another tool is chosen and rolled
// back when the window closes, so no half-made edit outlives its tool.
#include <math.h>

#include "brush/sh_main.h"
#include "corvella/app/com_local.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/math.h"
#include "win/win_keys.h"

// Interface metrics at 96 dpi: the band either side of an edge that grabs
// it, and half the side of a new export area on an empty infinite canvas.
#define HANDLE_BAND 13
#define EXPORT_HALF_SIZE 100

// The four resizing handles have to stay next to each other, since DragExport and ResizeMove test
// for them as the range HANDLE_TOP_BOTTOM to HANDLE_FALLING. HANDLE_NONE has to stay zero, since
// the cursor code tests the grabbed handle as a truth value.
enum {
    HANDLE_NONE = 0,
    HANDLE_INSIDE = 1,
    HANDLE_OUTSIDE = 2,
    HANDLE_TOP_BOTTOM = 3,
    HANDLE_LEFT_RIGHT = 4,
    HANDLE_RISING = 5,   // top-right and bottom-left corners
    HANDLE_FALLING = 6,  // bottom-right and top-left corners
};

// Numbers the tools answer to TM_CURSOR. The resize and rotate cursors also need an angle in
// degrees, which goes back through p.
enum {
    CURSOR_ARROW = 1,
    CURSOR_OTHER = 4,
    CURSOR_MOVE = 20,
    CURSOR_ROTATE = 33,
    CURSOR_RESIZE = 34,
};

// Bits of the flags a tool receives in arg on TM_ACTIVATE. They are combined with
// COM_SET_TOOL_DURING_STROKE in the calls to Com_SetTool, so a new bit must not collide with that
// one.
enum {
    EXPORT_USE_SELECTION = 4,
    EXPORT_USE_RECT = 8,
    RESIZE_APPLY_CROP = 16,
};

const char16_t *textCantTransformEmpty = u"You can't transform an empty layer";

// ---------------------------------------------------------------------------
// Handles

static int32_t FrameHandleHit(const view_t *view, const com_quad_edge_t edges[4], const float point[2],
                              float *direction) {
    // Measures the point's signed distance to the four edges, positive towards the inside, and
    // sets bit i when it lies in the band of edge i. The bits run top, right, bottom, left.
    // Dividing by the view scale turns canvas units into view pixels, so the band is equally wide
    // on the screen at any zoom: at a scale of 2, a point 20 units inside the top edge is 10
    // pixels away and grabs it.
    float s = Com_ViewScale(view), band = Com_Metric(HANDLE_BAND);
    int32_t bits = 0;
    for (int i = 0; i < 4; i++) {
        float e = (edges[i].nx * point[0] + edges[i].ny * point[1] - edges[i].d) / s;
        // One edge missed by more than the band settles it, whatever the other edges say.
        if (e < -band) {
            return HANDLE_OUTSIDE;
        }
        if (e > -band && e < band) {
            bits |= 1 << i;
        }
    }
    // Two neighbouring bits make a corner. Other combinations arise when the rectangle is thinner
    // than its bands, and then the first match in the order top, right, bottom, left wins: top and
    // bottom together (0x5) grab the top. The direction holds -1, 0 or 1 per axis and names the
    // sides that move; it stays zero for the inside.
    int32_t code = HANDLE_INSIDE;
    float dx = 0.0f, dy = 0.0f;
    if (bits == 0x3) {
        code = HANDLE_RISING, dx = 1, dy = -1;
    } else if (bits == 0x6) {
        code = HANDLE_FALLING, dx = 1, dy = 1;
    } else if (bits == 0x9) {
        code = HANDLE_FALLING, dx = -1, dy = -1;
    } else if (bits == 0xC) {
        code = HANDLE_RISING, dx = -1, dy = 1;
    } else if (bits & 1) {
        code = HANDLE_TOP_BOTTOM, dy = -1;
    } else if (bits & 2) {
        code = HANDLE_LEFT_RIGHT, dx = 1;
    } else if (bits & 4) {
        code = HANDLE_TOP_BOTTOM, dy = 1;
    } else if (bits & 8) {
        code = HANDLE_LEFT_RIGHT, dx = -1;
    }
    if (direction != nullptr) {
        direction[0] = dx;
        direction[1] = dy;
    }
    return code;
}

// The corners go round from top-left over top-right and bottom-right to bottom-left, which gives
// the edges the order that FrameHandleHit's bits rely on.
static int32_t RectHandleHit(const view_t *view, const float rect[4], const float point[2], float *direction) {
    const float quad[8] = {rect[0], rect[1], rect[2], rect[1], rect[2], rect[3], rect[0], rect[3]};
    com_quad_edge_t edges[4];
    Com_GetQuadEdges(quad, edges);
    return FrameHandleHit(view, edges, point, direction);
}

static int32_t ExportHandleHit(const view_t *view, const float point[2], float *direction) {
    return RectHandleHit(view, com.transform.export_rect, point, direction);
}

// Takes the frame from com.frame, whereas FrameOf reads it from a document snapshot.
static void FrameBounds(float out[4]) {
    out[0] = (float)com.frame.mins[0];
    out[1] = (float)com.frame.mins[1];
    out[2] = (float)com.frame.maxs[0];
    out[3] = (float)com.frame.maxs[1];
}

static int32_t FrameBoundsHandleHit(const view_t *view, const float point[2], float *direction) {
    float bounds[4];
    FrameBounds(bounds);
    return RectHandleHit(view, bounds, point, direction);
}

// The cursor of a handle; the resize arrow's screen angle goes through p.
static int32_t HandleCursor(view_t *view, int32_t code, float frame_angle, int32_t outside, void *p) {
    float table;
    switch (code) {
    case HANDLE_INSIDE:
        return CURSOR_MOVE;
    case HANDLE_OUTSIDE:
        return outside;
    case HANDLE_TOP_BOTTOM:
        table = 0.0f;
        break;
    case HANDLE_LEFT_RIGHT:
        table = 90.0f;
        break;
    case HANDLE_RISING:
        table = 45.0f;
        break;
    case HANDLE_FALLING:
        table = 135.0f;
        break;
    default:
        return CURSOR_OTHER;
    }
    // The table holds angles for an upright frame, so a turned one adds its own: the right handle
    // of a box turned by 30 degrees asks for 120. Without a view there is nothing to convert with,
    // and p is left as it was.
    if (p != nullptr && view != nullptr) {
        *(float *)p = 360.0f - VI_CanvasToScreenAngle(view, frame_angle + table);
    }
    return CURSOR_RESIZE;
}

// A pointer movement in view pixels as a canvas movement.
static void ViewDeltaToCanvas(const view_t *view, float dx, float dy, float out[2]) {
    // Uses the turn and scale of the view but no offset, so it suits differences between two
    // points, not positions.
    float s = Com_ViewScale(view);
    out[0] = s * (view->rot[0] * dx + view->rot[1] * dy);
    out[1] = s * (view->rot[2] * dx + view->rot[3] * dy);
}

// The sides a handle moves, by the canvas movement m.
static void MoveSides(float rect[4], const float direction[2], const float m[2]) {
    // A direction of -1 picks the left or top side, 1 the right or bottom one, and 0 leaves both
    // alone. With direction (1, -1) and a movement of (5, 3) the right side moves by 5 and the top
    // by 3. Sides may cross here; the callers deal with that where it matters.
    rect[0] -= fminf(0.0f, direction[0]) * m[0];
    rect[2] += fmaxf(0.0f, direction[0]) * m[0];
    rect[1] -= fminf(0.0f, direction[1]) * m[1];
    rect[3] += fmaxf(0.0f, direction[1]) * m[1];
}

// On a canvas without bounds the rectangle stays as it is.
static void ClipToFrame(float rect[4]) {
    int32_t min[2], max[2];
    if (!Com_GetCanvasBounds(min, max)) {
        return;
    }
    rect[0] = fmaxf(rect[0], (float)min[0]);
    rect[1] = fmaxf(rect[1], (float)min[1]);
    rect[2] = fminf(rect[2], (float)max[0]);
    rect[3] = fminf(rect[3], (float)max[1]);
}

static void Normalize(float rect[4]) {
    float x0 = fminf(rect[0], rect[2]), x1 = fmaxf(rect[0], rect[2]);
    float y0 = fminf(rect[1], rect[3]), y1 = fmaxf(rect[1], rect[3]);
    rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
}

// Stores the line through both points as a unit normal (a, b) and an offset c, so that a*x + b*y +
// c is a point's signed distance from it. From (0, 0) to (30, 40) the normal is (-0.8, 0.6) and c
// is 0. Two equal points have no direction and leave the diagonal unset, which KeepsDiagonal
// checks.
static void SetDiagonal(com_diagonal_t *d, float x0, float y0, float x1, float y1) {
    float n[2] = {-(y1 - y0), x1 - x0};
    float length = Math_Normalize2(n, n);
    d->set = length > 0.0f;
    d->a = n[0];
    d->b = n[1];
    d->c = -(n[0] * x0 + n[1] * y0);
}

// The movement from old to new along a diagonal: the difference of both
// points' projections onto it.
static void AlongDiagonal(const com_diagonal_t *d, const float old_point[2], const float new_point[2], float m[2]) {
    // Taking off each point's distance along the normal leaves its foot on the line. On the
    // diagonal (0, 0) to (30, 40), a move from (30, 40) to (40, 40) becomes (3.6, 4.8), which
    // keeps the 3:4 proportions. The movement comes out right even if the old point was off the
    // line.
    float e_old = d->a * old_point[0] + d->b * old_point[1] + d->c;
    float e_new = d->a * new_point[0] + d->b * new_point[1] + d->c;
    m[0] = (new_point[0] - e_new * d->a) - (old_point[0] - e_old * d->a);
    m[1] = (new_point[1] - e_new * d->b) - (old_point[1] - e_old * d->b);
}

// Asked again on each movement, so pressing or releasing Shift takes effect in the middle of a
// drag.
static int KeepsDiagonal(const com_diagonal_t *d) {
    return d->set && (VI_IsKeyDown(KEY_SHIFT) || com.options.keep_proportions);
}

// The rotation is not saved, so RestoreTargetCamera leaves it as the tool set it. The values come
// from the current camera but go back into the target.
static void SaveCamera(float saved[3]) {
    saved[0] = com.camera.x;
    saved[1] = com.camera.y;
    saved[2] = com.camera.zoom;
}

static void RestoreTargetCamera(const float saved[3]) {
    com.target.x = saved[0];
    com.target.y = saved[1];
    com.target.zoom = saved[2];
}

static void ShowArea(const int32_t min[2], const int32_t max[2]) {
    if (!Com_IsRectInView(min, max)) {
        Com_ZoomOutToShowRect(min, max);
    }
}

// ---------------------------------------------------------------------------
// Export area and export

int32_t Com_SliceToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                          int32_t arg, void *p) {
    // The sample is read before the message is looked at, so the caller has to pass a valid one
    // with messages that have nothing to do with the pen too. The same holds for the other tools
    // here.
    float x = sample->x, y = sample->y;
    float *rect = com.transform.export_rect;
    switch (message) {
    case TM_ACTIVATE:
        // The area is kept as two corners along the canvas axes, so the view is turned upright to
        // make it look like a rectangle while it is drawn.
        com.target.rotation = 0.0f;
        return 1;
    case TM_PEN_DOWN:
        rect[0] = rect[2] = x;
        rect[1] = rect[3] = y;
        return 1;
    case TM_PEN_MOVE:
        rect[2] = x;
        rect[3] = y;
        return 0;
    case TM_PEN_UP:
        // A drag to the left or upwards leaves the corners swapped, and ExportArea takes the
        // rectangle only with its sides in order. A click without a drag leaves it empty, and
        // ExportArea then falls through to its other choices.
        Normalize(rect);
        Com_SetTool(TOOL_EXPORT, EXPORT_USE_RECT | COM_SET_TOOL_DURING_STROKE);
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// Picks the area to start with, in this order: the drawn rectangle if asked for and not empty, the
// selection if asked for and present, the bounds of the visible layers on a canvas without bounds,
// and otherwise the canvas frame. A bounded canvas clips whichever was chosen.
static void ExportArea(int32_t flags, float area[4]) {
    const float *rect = com.transform.export_rect;
    snapshot_t *s = Com_Snapshot();
    int32_t min[2], max[2];
    int bounded = Com_GetCanvasBounds(min, max);
    if ((flags & EXPORT_USE_RECT) && rect[0] < rect[2] && rect[1] < rect[3]) {
        for (int i = 0; i < 4; i++) {
            area[i] = rect[i];
        }
    } else if ((flags & EXPORT_USE_SELECTION) && s && s->selection) {
        int32_t box[4];
        SH_GetLevelBounds(s->selection, 2, box);
        for (int i = 0; i < 4; i++) {
            area[i] = (float)box[i];
        }
    } else if (!bounded) {
        // Everything is what the person sees: the engine's frame reaches
        // over hidden layers too, which the written picture leaves out.
        int32_t lo[2], hi[2];
        if (s && SV_GetContentBounds(s, lo, hi, LAYER_VISIBLE, 0)) {
            area[0] = (float)lo[0];
            area[1] = (float)lo[1];
            area[2] = (float)hi[0];
            area[3] = (float)hi[1];
        } else {
            // With no visible content there is nothing to measure, so a square around the target
            // camera's position stands in, 200 units wide at 96 dpi.
            float h = Com_Metric(EXPORT_HALF_SIZE);
            area[0] = com.target.x - h;
            area[1] = com.target.y - h;
            area[2] = com.target.x + h;
            area[3] = com.target.y + h;
        }
    } else {
        FrameBounds(area);
    }
    if (bounded) {
        ClipToFrame(area);
    }
    Normalize(area);
}

// Works from the pointer in view pixels and not from the canvas point of the sample: moving the
// inside also moves the camera, so the canvas point under a resting pointer would change by
// itself. The pointer is stored after each step, which makes m the movement since the last one.
static void DragExport(view_t *view) {
    auto *st = &com_work.frame;
    float *rect = com.transform.export_rect;
    float pointer[2];
    Com_PointerInView(view, pointer);
    float m[2];
    ViewDeltaToCanvas(view, pointer[0] - st->pointer[0], pointer[1] - st->pointer[1], m);
    st->pointer[0] = pointer[0];
    st->pointer[1] = pointer[1];
    if (st->grabbed == HANDLE_INSIDE) {
        int32_t min[2], max[2];
        if (Com_GetCanvasBounds(min, max)) {
            // The area never leaves the frame.
            m[0] = fminf(fmaxf(m[0], rect[2] - (float)max[0]), rect[0] - (float)min[0]);
            m[1] = fminf(fmaxf(m[1], rect[3] - (float)max[1]), rect[1] - (float)min[1]);
        }
        // The area keeps its place on the screen; the canvas slides under it.
        rect[0] -= m[0], rect[2] -= m[0];
        rect[1] -= m[1], rect[3] -= m[1];
        // Camera and target shift by the same amount, so the drag adds no difference between them
        // that would pull the view away afterwards.
        com.camera.x -= m[0], com.target.x -= m[0];
        com.camera.y -= m[1], com.target.y -= m[1];
        com.target.aux = com.camera.aux;
        if (view != nullptr) {
            VI_SetCamera(view, &com.camera);
        }
    } else if (st->grabbed >= HANDLE_TOP_BOTTOM && st->grabbed <= HANDLE_FALLING) {
        MoveSides(rect, st->direction, m);
        ClipToFrame(rect);
    }
    // Keeps the area at least one unit wide and high. A left side dragged past the right one
    // pushes it along: with the left at 70 and the right at 60, the right becomes 71.
    rect[2] = fmaxf(rect[2], rect[0] + 1.0f);
    rect[3] = fmaxf(rect[3], rect[1] + 1.0f);
}

int32_t Com_ExportToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    auto *st = &com_work.frame;
    float point[2] = {x, y};
    switch (message) {
    case TM_ACTIVATE: {
        // The camera has to be saved before Com_ZoomToRect changes the target, since TM_DEACTIVATE
        // goes back to this view.
        SaveCamera(st->saved_camera);
        st->previous_tool = value;
        float area[4];
        ExportArea(arg, area);
        for (int i = 0; i < 4; i++) {
            com.transform.export_rect[i] = area[i];
        }
        Com_ZoomToRect(&com.target, (int32_t)area[0], (int32_t)area[1], (int32_t)area[2], (int32_t)area[3],
                       COM_FIT_GROW);
        com.export_area_under_page = 1;
        // The options of the export come with the tool, however it was chosen.
        if (!Shell_IsPanelOpen(PANEL_EXPORT)) {
            Shell_OpenPanel(PANEL_EXPORT);
        }
        return 1;
    }
    case TM_THINK:
        // Counts down once per think and leaves the tool on reaching zero: a countdown of 3 ends
        // at the third think. Zero means that no countdown runs, and the first test keeps it from
        // going negative.
        if (com.export_countdown > 0 && --com.export_countdown == 0) {
            Com_FallBackTool(COM_LEAVE_KEEP);
        }
        return 0;
    case TM_CURSOR: {
        // During a drag the cursor stays with the grabbed handle, even when the pointer leaves its
        // band.
        int32_t code = Com_IsCanvasCaptured() && st->grabbed ? st->grabbed : ExportHandleHit(view, point, nullptr);
        return HandleCursor(view, code, 0.0f, CURSOR_ARROW, p);
    }
    case TM_PEN_DOWN:
        // A press outside is taken as well, but DragExport moves nothing for HANDLE_OUTSIDE.
        st->grabbed = ExportHandleHit(view, point, st->direction);
        if (st->grabbed != HANDLE_OUTSIDE) {
            st->press[0] = x;
            st->press[1] = y;
            Com_PointerInView(view, st->pointer);
        }
        return 1;
    case TM_PEN_MOVE:
        DragExport(view);
        return 0;
    case TM_PEN_UP:
        st->grabbed = HANDLE_NONE;
        return 0;
    case TM_DEACTIVATE:
        RestoreTargetCamera(st->saved_camera);
        // The answer is the tool to go back to. The slice tool leads straight into this one, so
        // going back to it would start another area; painting takes its place.
        return st->previous_tool == TOOL_SLICE ? TOOL_PAINT : st->previous_tool;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Crop and resize

int32_t Com_CropToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                         int32_t arg, void *p) {
    // Draws the new frame on a canvas without bounds and hands it to the resize tool, which does
    // the actual change. The corners are whole pixels in com.crop_rect, cut towards zero: 12.7
    // becomes 12 and -3.7 becomes -3.
    float x = sample->x, y = sample->y;
    int32_t *crop = com.crop_rect;
    switch (message) {
    case TM_ACTIVATE: {
        int32_t min[2], max[2];
        // A canvas that already has bounds needs no first rectangle, so its frame's handles are
        // offered at once.
        if (Com_GetCanvasBounds(min, max)) {
            Com_SetTool(TOOL_RESIZE, 0);
        } else {
            com.target.rotation = 0.0f;
        }
        return 1;
    }
    case TM_PEN_DOWN:
        crop[0] = crop[2] = (int32_t)x;
        crop[1] = crop[3] = (int32_t)y;
        return 1;
    case TM_PEN_MOVE:
        crop[2] = (int32_t)x;
        crop[3] = (int32_t)y;
        return 0;
    case TM_PEN_UP: {
        // Sorts the corners, since the drag may have gone in either direction, before
        // ResizeActivate sends them on as left, top, right, bottom.
        int32_t x0 = crop[0] < crop[2] ? crop[0] : crop[2], x1 = crop[0] < crop[2] ? crop[2] : crop[0];
        int32_t y0 = crop[1] < crop[3] ? crop[1] : crop[3], y1 = crop[1] < crop[3] ? crop[3] : crop[1];
        crop[0] = x0, crop[1] = y0, crop[2] = x1, crop[3] = y1;
        Com_SetTool(TOOL_RESIZE, RESIZE_APPLY_CROP | COM_SET_TOOL_DURING_STROKE);
        return 0;
    }
    default:
        return Com_DefaultAnswer(message);
    }
}

static void FrameOf(const snapshot_t *s, int32_t out[4]) {
    out[0] = s->frameMins[0];
    out[1] = s->frameMins[1];
    out[2] = s->frameMaxs[0];
    out[3] = s->frameMaxs[1];
}

// Opens the edit. The frame and camera are recorded before .resizeInit, because the edit may give
// the document a frame and FrameUnchanged later needs the one from before. A crop is then applied
// as one complete begin, delta and end, like a drag made by hand.
static void ResizeActivate(int32_t previous, int32_t flags) {
    auto *st = &com_work.frame;
    SaveCamera(st->saved_camera);
    st->previous_tool = previous;
    st->grabbed = HANDLE_NONE;
    snapshot_t *before = Com_Snapshot();
    st->had_frame = before && before->frameSet;
    if (st->had_frame) {
        FrameOf(before, st->frame_before);
    }
    Cmd_ExecuteFormat(".resizeInit");
    if (flags & RESIZE_APPLY_CROP) {
        const int32_t *c = com.crop_rect;
        Cmd_ExecuteFormat(".resizeBegin");
        Cmd_ExecuteFormat(".resizeDelta %i %i %i %i", c[0], c[1], c[2], c[3]);
        Cmd_ExecuteFormat(".resizeEnd");
    }
    int32_t min[2], max[2];
    // Read after the crop so that the new frame is the one brought into view; an empty frame is
    // not shown.
    if (!Com_GetCanvasBounds(min, max)) {
        min[0] = com.frame.mins[0], min[1] = com.frame.mins[1];
        max[0] = com.frame.maxs[0], max[1] = com.frame.maxs[1];
    }
    if (min[0] < max[0] && min[1] < max[1]) {
        ShowArea(min, max);
    }
    // Turns the view to the nearest quarter turn, so the frame's sides run along the screen: 130
    // degrees becomes 90, and 140 becomes 180.
    com.target.rotation = (float)Math_Round(com.target.rotation / 90.0f) * 90.0f;
}

// Expects the grabbed handle to be set already, since it decides the diagonal: top-left to
// bottom-right for a falling corner, top-right to bottom-left for a rising one. Side handles get
// none and move freely even with proportions kept. The .resizeBegin sent here is closed by
// .resizeEnd on TM_PEN_UP.
static void ResizePenDown(view_t *view, float x, float y) {
    auto *st = &com_work.frame;
    float *f = st->frame;
    FrameBounds(f);
    st->pointer[0] = x;
    st->pointer[1] = y;
    st->diagonal.set = 0;
    if (st->grabbed == HANDLE_FALLING) {
        SetDiagonal(&st->diagonal, f[0], f[1], f[2], f[3]);
    } else if (st->grabbed == HANDLE_RISING) {
        SetDiagonal(&st->diagonal, f[2], f[1], f[0], f[3]);
    }
    Cmd_ExecuteFormat(".resizeBegin");
}

static void ResizeMove(float x, float y) {
    auto *st = &com_work.frame;
    float *f = st->frame;
    float now[2] = {x, y};
    float m[2] = {x - st->pointer[0], y - st->pointer[1]};
    if (st->grabbed == HANDLE_INSIDE) {
        f[0] += m[0], f[2] += m[0];
        f[1] += m[1], f[3] += m[1];
    } else if (st->grabbed >= HANDLE_TOP_BOTTOM && st->grabbed <= HANDLE_FALLING) {
        if (KeepsDiagonal(&st->diagonal)) {
            AlongDiagonal(&st->diagonal, st->pointer, now, m);
        }
        MoveSides(f, st->direction, m);
    }
    st->pointer[0] = x;
    st->pointer[1] = y;
    Cmd_ExecuteFormat(".resizeDelta %f %f %f %f", Math_Round(f[0]), Math_Round(f[1]), Math_Round(f[2]),
                      Math_Round(f[3]));
}

// A document change made while the edit is open (the label's unit box) goes
// beneath it: were it stacked on the edit's step, the edit's later deltas
// would land in the change's step and Cancel, which takes back one step,
// would leave the resize made before it. So the edit steps aside, the change
// takes its own step, and the edit opens again over it with the frame it
// had: Cancel still takes back exactly the resize, Done keeps both, and the
// edit's step carries the change (the fields read the new unit).
void Com_ChangeBeneathResize(void (*change)(int32_t value), int32_t value) {
    snapshot_t *s = Com_Snapshot();
    // Without an open resize there is no step to get beneath, so the change runs directly.
    if (com.selected_tool != TOOL_RESIZE || !SV_IsResizeActive() || s == nullptr) {
        change(value);
        return;
    }
    // Copied before the rollback, which takes the edited frame away. The edit is reopened by
    // commands and not through ResizeActivate, so the saved camera, the previous tool and
    // frame_before still date from before the tool was chosen.
    const int32_t frame[4] = {s->frameMins[0], s->frameMins[1], s->frameMaxs[0], s->frameMaxs[1]};
    Cmd_ExecuteFormat(".resizeRollback");
    change(value);
    Cmd_ExecuteFormat(".resizeInit");
    Cmd_ExecuteFormat(".resizeBegin");
    Cmd_ExecuteFormat(".resizeDelta %i %i %i %i", frame[0], frame[1], frame[2], frame[3]);
    Cmd_ExecuteFormat(".resizeEnd");
}

// Whether the open edit leaves the document's frame as it was before the
// edit opened (a document without a frame gets one from the edit).
static int FrameUnchanged(void) {
    // Without a frame before the edit, frame_before holds nothing from this edit, so had_frame has
    // to be tested first. A side dragged from 100 to 120 and back to 100 counts as unchanged.
    const auto *st = &com_work.frame;
    snapshot_t *s = Com_Snapshot();
    if (!st->had_frame || s == nullptr || !s->frameSet) {
        return 0;
    }
    int32_t now[4];
    FrameOf(s, now);
    return now[0] == st->frame_before[0] && now[1] == st->frame_before[1] && now[2] == st->frame_before[2] &&
           now[3] == st->frame_before[3];
}

int32_t Com_ResizeToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    auto *st = &com_work.frame;
    float point[2] = {x, y};
    switch (message) {
    case TM_ACTIVATE:
        ResizeActivate(value, arg);
        return 1;
    case TM_CURSOR: {
        int32_t code = Com_IsCanvasCaptured() && st->grabbed ? st->grabbed : FrameBoundsHandleHit(view, point, nullptr);
        return HandleCursor(view, code, 0.0f, CURSOR_ARROW, p);
    }
    case TM_PEN_DOWN:
        st->grabbed = FrameBoundsHandleHit(view, point, st->direction);
        // A press outside is refused and opens no drag, so no .resizeBegin is sent for it.
        if (st->grabbed == HANDLE_OUTSIDE) {
            st->grabbed = HANDLE_NONE;
            return 0;
        }
        ResizePenDown(view, x, y);
        return 1;
    case TM_PEN_MOVE:
        ResizeMove(x, y);
        return 0;
    case TM_PEN_UP:
        st->grabbed = HANDLE_NONE;
        Cmd_ExecuteFormat(".resizeEnd");
        return 0;
    case TM_DEACTIVATE:
        // The view goes back just when the edit is rolled back; otherwise the person stays where
        // they are.
        if (value == COM_LEAVE_ROLLBACK) {
            RestoreTargetCamera(st->saved_camera);
            Cmd_ExecuteFormat(".resizeRollback");
        } else if (FrameUnchanged()) {
            // Done on the frame the document had: the edit's step would
            // undo nothing, so it is taken back instead of kept.
            Cmd_ExecuteFormat(".resizeRollback");
        } else {
            Cmd_ExecuteFormat(".resizeCommit");
        }
        // Going back to the crop tool would lead here again, since it passes a bounded canvas on
        // to the resize tool.
        return st->previous_tool == TOOL_EXPOSE || st->previous_tool == TOOL_CROP ? TOOL_PAINT : st->previous_tool;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Transform

static com_box_t CurrentBox(void) {
    const com_transform_frame_t *t = &com.transform;
    return {t->center[0], t->center[1], t->width, t->height, t->angle};
}

static void SetCurrentBox(const com_box_t &b) {
    com_transform_frame_t *t = &com.transform;
    t->center[0] = b.cx;
    t->center[1] = b.cy;
    t->width = b.width;
    t->height = b.height;
    t->angle = b.angle;
}

// Tests against the turned corners of the box, so the handles follow its rotation. The direction
// is therefore along the box's own axes, which is how TransformMove reads it.
static int32_t TransformHandleHit(const view_t *view, const float point[2], float *direction) {
    float corners[8];
    Com_GetTransformCorners(corners);
    com_quad_edge_t edges[4];
    Com_GetQuadEdges(corners, edges);
    return FrameHandleHit(view, edges, point, direction);
}

// Answers 0, before any edit is opened, when there is no document or nothing to transform. The
// selection's bounds are used if there is one and bit 0 of its flags is clear, otherwise those of
// the selected layers.
static int32_t TransformActivate(int32_t previous) {
    auto *st = &com_work.transform;
    com_work.frame.previous_tool = previous;
    com.options.flip_x = com.options.flip_y = 0;
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr) {
        return 0;
    }
    int32_t min[2], max[2];
    if (s->selection != nullptr && !(s->selectionFlags & 1)) {
        int32_t box[4];
        SH_GetLevelBounds(s->selection, 2, box);
        min[0] = box[0], min[1] = box[1], max[0] = box[2], max[1] = box[3];
    } else if (!SV_GetContentBounds(s, min, max, LAYER_SELECTED, 0)) {
        Shell_ShowNotice(textCantTransformEmpty, nullptr, 10000, 1);
        return 0;
    }
    // The box stands one unit clear of the content on each side: content from 10 to 110 gives a
    // centre of 60 and a width of 102. The margin also keeps the width and height that
    // TransformThink divides by above zero.
    com_box_t b = {(min[0] + max[0]) * 0.5f, (min[1] + max[1]) * 0.5f, (float)(max[0] - min[0]) + 2.0f,
                   (float)(max[1] - min[1]) + 2.0f, 0.0f};
    // Three copies with different lives: base stays as it is for the whole edit and is what the
    // deltas refer to, drag is the box at the last press, and preview is the box last sent to the
    // engine.
    st->base = st->drag = st->preview = b;
    st->pending = 0;
    SetCurrentBox(b);
    Cmd_ExecuteFormat(".transformInit");
    ShowArea(min, max);
    return 1;
}

static void TransformPenDown(view_t *view, float x, float y) {
    auto *fr = &com_work.frame;
    auto *st = &com_work.transform;
    fr->press[0] = x;
    fr->press[1] = y;
    float point[2] = {x, y};
    fr->grabbed = TransformHandleHit(view, point, fr->direction);
    // TransformMove works from this box and the press point, not from the previous move, so
    // rounding does not build up and a limit reached during the drag is released when the pointer
    // comes back.
    st->drag = CurrentBox();
    float c[8];
    Com_GetTransformCorners(c);
    fr->diagonal.set = 0;
    if (fr->grabbed == HANDLE_FALLING) {
        // Corners 0 and 2 span the falling diagonal, 3 and 1 the rising one. They are taken from
        // the turned box, so the diagonal lies in canvas space like the pointer.
        SetDiagonal(&fr->diagonal, c[0], c[1], c[4], c[5]);
    } else if (fr->grabbed == HANDLE_RISING) {
        SetDiagonal(&fr->diagonal, c[6], c[7], c[2], c[3]);
    }
}

static void TransformMove(float x, float y) {
    auto *fr = &com_work.frame;
    auto *st = &com_work.transform;
    const com_box_t &d = st->drag;
    com_box_t c = CurrentBox();
    float pointer[2] = {x, y};
    switch (fr->grabbed) {
    case HANDLE_INSIDE:
        c.cx = d.cx + (x - fr->press[0]);
        c.cy = d.cy + (y - fr->press[1]);
        break;
    case HANDLE_OUTSIDE: {
        // Turns the box by the angle the pointer has swept around its centre since the press. From
        // straight right of the centre to straight below it, the sweep is 90 degrees; the factor
        // converts radians to degrees.
        float now = atan2f(y - c.cy, x - c.cx), then = atan2f(fr->press[1] - c.cy, fr->press[0] - c.cx);
        c.angle = d.angle + (now - then) * 57.295776f;
        break;
    }
    case HANDLE_TOP_BOTTOM:
    case HANDLE_LEFT_RIGHT:
    case HANDLE_RISING:
    case HANDLE_FALLING: {
        float m[2] = {x - fr->press[0], y - fr->press[1]};
        if (KeepsDiagonal(&fr->diagonal)) {
            AlongDiagonal(&fr->diagonal, fr->press, pointer, m);
        }
        // Splits the movement into t along the box's width and v along its height by turning it
        // back by the box's angle.
        float a = c.angle * (float)M_PI / 180.0f, ca = cosf(a), sa = sinf(a);
        float t = ca * m[0] + sa * m[1], v = -sa * m[0] + ca * m[1];
        float dx = fr->direction[0], dy = fr->direction[1];
        // No side shrinks below one pixel.
        if (dx > 0) {
            t = fmaxf(t, 1.0f - d.width);
        } else if (dx < 0) {
            t = fminf(t, d.width - 1.0f);
        }
        if (dy > 0) {
            v = fmaxf(v, 1.0f - d.height);
        } else if (dy < 0) {
            v = fminf(v, d.height - 1.0f);
        }
        // A left or top handle has direction -1, so moving it outwards, a negative t or v, makes
        // the box larger.
        c.width = d.width + dx * t;
        c.height = d.height + dy * v;
        // The centre follows by half the movement, which keeps the opposite side in place. With a
        // width of 100 and the right side moved by 20, the width becomes 120 and the centre shifts
        // by 10, turned back into canvas space.
        float u = fabsf(dx) * t * 0.5f, w = fabsf(dy) * v * 0.5f;
        c.cx = d.cx + ca * u - sa * w;
        c.cy = d.cy + sa * u + ca * w;
        break;
    }
    default:
        return;
    }
    SetCurrentBox(c);
    st->pending = 1;
}

// Sends the gathered changes as one preview per think, however many moves came in between. With
// nothing new, it sets the box and flip switches back to what the engine shows: the last preview
// while there is one, the starting box otherwise. A change to the box without pending set is
// therefore lost at the next think.
static void TransformThink(void) {
    auto *st = &com_work.transform;
    com_tool_options_t *o = &com.options;
    if (st->pending || o->flip_x_changed || o->flip_y_changed) {
        const com_box_t c = CurrentBox(), &b = st->base;
        // The scale is relative to base, not to the last preview, and a flip is sent as a negative
        // scale. A box widened from 102 to 204 gives 2, or -2 when flipped.
        float sx = c.width / b.width, sy = c.height / b.height;
        Cmd_ExecuteFormat(".preview .transformDelta %f %f %f %f %f", c.cx - b.cx, c.cy - b.cy, c.angle - b.angle,
                          o->flip_x ? -sx : sx, o->flip_y ? -sy : sy);
        com.transform_flip[0] = (float)o->flip_x;
        com.transform_flip[1] = (float)o->flip_y;
        st->preview = c;
    } else if (com.frame.preview) {
        SetCurrentBox(st->preview);
        o->flip_x = com.transform_flip[0] != 0.0f;
        o->flip_y = com.transform_flip[1] != 0.0f;
    } else {
        SetCurrentBox(st->base);
        o->flip_x = o->flip_y = 0;
    }
    st->pending = 0;
    o->flip_x_changed = o->flip_y_changed = 0;
}

int32_t Com_TransformToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                              int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    auto *fr = &com_work.frame;
    float point[2] = {x, y};
    switch (message) {
    case TM_ACTIVATE:
        return TransformActivate(value);
    case TM_CURSOR: {
        // A touch holding the canvas counts as a drag too, so the cursor keeps to the grabbed
        // handle there as well.
        int held = Com_IsCanvasCaptured() || wg.touch_capture == Com_MainViewWidget();
        int32_t code = held && fr->grabbed ? fr->grabbed : TransformHandleHit(view, point, nullptr);
        if (code == HANDLE_OUTSIDE) {
            float centre[2], pointer[2];
            // The angle is taken between centre and pointer on the screen, so the rotate cursor
            // turns as the pointer circles the box, whatever the view's own rotation.
            Com_CanvasToView(view, com.transform.center[0], com.transform.center[1], centre);
            Com_PointerInView(view, pointer);
            if (p != nullptr) {
                *(float *)p = 360.0f - Com_ScreenAngle(pointer[0] - centre[0], pointer[1] - centre[1]);
            }
            return CURSOR_ROTATE;
        }
        return HandleCursor(view, code, com.transform.angle, CURSOR_ROTATE, p);
    }
    case TM_PEN_DOWN:
        // The press is accepted wherever it lands, since a drag from outside the box rotates it.
        TransformPenDown(view, x, y);
        return 1;
    case TM_PEN_MOVE:
        TransformMove(x, y);
        return 0;
    case TM_THINK:
        TransformThink();
        return 0;
    case TM_PEN_UP:
        fr->grabbed = HANDLE_NONE;
        return 0;
    case TM_DEACTIVATE:
        // Leaving for a reason other than a rollback commits the edit. The previous tool lies in
        // com_work.frame, which the export and resize tools use as well.
        Cmd_ExecuteFormat(value == COM_LEAVE_ROLLBACK ? ".transformRollback" : ".transformCommit");
        return fr->previous_tool == TOOL_EXPOSE ? TOOL_PAINT : fr->previous_tool;
    default:
        return Com_DefaultAnswer(message);
    }
}
