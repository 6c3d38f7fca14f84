// The camera of the main view, kept three times: what the view shows now,
// what commands aim at, and where the running animation started. Commands
// change the target; Com_AnimateCamera eases the shown camera toward it each
// frame. Zoom and rotation stay within their limits and snap where the user
// expects whole levels and quarter turns; canvas points snap to the grid and
// the guides.
#include <math.h>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_grid.h"
#include "utilities/math.h"
#include "utilities/mt_system.h"

// The box of nothing: only guides count when the canvas has no content.
#define EMPTY_MIN 99999999
#define EMPTY_MAX (-99999999)

// Works in steps of 1/2^20 of a turn: the mask keeps the low 20 bits, which brings negative angles
// and full turns into 0 up to, but not including, 360. So -90 becomes -262144, masks to 786432 and
// comes back as 270. The scaled angle must fit in int32_t, so sizes beyond about 737,000 degrees
// are out of range.
float Com_WrapAngle(float degrees) {
    return (float)((int32_t)(degrees * 2912.7112f) & 0xFFFFF) * 0.00034332275f;
}

static float Margin(void) { return (float)Metric_Scale(COM_MARGIN, win_scale_level); }

// The content rectangle of the canvas area (or of the main view when the
// shell has no area); 0 when neither exists yet.
static int AreaRect(wg_rect_t *out) {
    // On failure `out` is left untouched, so callers that ignore the result fill the rectangle
    // with zeros first.
    widget_t *area = com_shell.canvas_area ? com_shell.canvas_area : Com_MainViewWidget();
    if (area == nullptr) {
        return 0;
    }
    *out = *WG_GetContentRect(area);
    return 1;
}

// Screen pixels from the centre of `room` (a part of the canvas area) to
// the view's centre.
static void ViewOffset(const wg_rect_t *room, float *dx, float *dy) {
    *dx = *dy = 0.0f;
    widget_t *view = Com_MainViewWidget();
    if (view == nullptr) {
        return;
    }
    const wg_rect_t *v = WG_GetContentRect(view);
    *dx = (v->x0 + v->x1) * 0.5f - (room->x0 + room->x1) * 0.5f;
    *dy = (v->y0 + v->y1) * 0.5f - (room->y0 + room->y1) * 0.5f;
}

// The camera's screen-to-canvas matrix without its scale: the columns are
// the canvas directions of the screen's x and y axes.
static void CameraMatrix(const camera_t *c, float m[4]) {
    float theta = c->rotation * 0.017453292f;
    // A flip of 0 counts as 1, so a camera that was only zeroed still gives a usable matrix
    // instead of a division by zero.
    float fx = c->flip_x != 0.0f ? c->flip_x : 1.0f, fy = c->flip_y != 0.0f ? c->flip_y : 1.0f;
    m[0] = cosf(theta) / fx;
    m[1] = -sinf(theta) / fy;
    m[2] = sinf(theta) / fx;
    m[3] = cosf(theta) / fy;
}

// The canvas point that a camera shows at a screen offset from the view's centre.
static void OffsetToCanvas(const camera_t *c, float dx, float dy, float out[2]) {
    float m[4];
    CameraMatrix(c, m);
    // Zoom is the base-2 logarithm of canvas units per screen pixel, so a larger zoom shows more
    // canvas. At zoom 1, unrotated and unflipped, an offset of 100 pixels lands 200 units from the
    // camera; at zoom -1 it lands 50 units away.
    float s = exp2f(c->zoom);
    out[0] = c->x + (m[0] * dx + m[1] * dy) * s;
    out[1] = c->y + (m[2] * dx + m[3] * dy) * s;
}

static void ApplyToView(void) {
    if (com_shell.view != nullptr) {
        VI_SetCamera(com_shell.view, &com.camera);
    }
}

// The furthest the view may zoom out. Canvas bounds, a selection or a tool with the limit flag fix
// it at 9, which is 512 canvas units per pixel; otherwise the setting decides. As this depends on
// the current state, the same zoom can clamp differently from one call to the next.
float Com_GetMaxZoom(void) {
    int32_t min[2], max[2];
    snapshot_t *s = Com_Snapshot();
    tool_t *tool = Com_GetTool(com.selected_tool);
    if (Com_GetCanvasBounds(min, max) || (s && s->selection) || (tool && (tool->flags & TOOLF_ZOOM_LIMIT))) {
        return 9.0f;
    }
    return host_values.zoom_out_limit;
}

// The upper limit is applied last, so it wins if the two limits ever cross.
static float ClampZoom(float zoom) {
    float high = Com_GetMaxZoom();
    zoom = zoom < host_values.zoom_in_limit ? host_values.zoom_in_limit : zoom;
    return zoom > high ? high : zoom;
}

// The zoom at which the rectangle fills the room less the margins.
static float FittedZoom(const wg_rect_t *room, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int margin) {
    float w = (float)(room->x1 - room->x0) - (margin ? 2.0f * Margin() : 0.0f);
    float h = (float)(room->y1 - room->y0) - (margin ? 2.0f * Margin() : 0.0f);
    // The divisor is at least 1, which covers a room narrower than its margins. A rectangle of no
    // width gives a logarithm of minus infinity, which the clamp turns into the zoom-in limit. A
    // width of 4000 in 1000 free pixels gives zoom 2.
    float zx = ClampZoom(log2f((float)(x1 - x0) / fmaxf(w, 1.0f)));
    float zy = ClampZoom(log2f((float)(y1 - y0) / fmaxf(h, 1.0f)));
    // The larger zoom shows more canvas, so the side that needs more space decides and the other
    // fits too.
    return zx > zy ? zx : zy;
}

// The rectangle's centre shown at the room's centre.
static void CenterOn(camera_t *camera, const wg_rect_t *room, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    float dx, dy;
    ViewOffset(room, &dx, &dy);
    // The shift is in screen pixels and is scaled by the camera's own zoom, so callers must store
    // the new zoom before they centre.
    float s = exp2f(camera->zoom);
    float fx = camera->flip_x != 0.0f ? camera->flip_x : 1.0f, fy = camera->flip_y != 0.0f ? camera->flip_y : 1.0f;
    camera->x = (x0 + x1) * 0.5f + dx * s / fx;
    camera->y = (y0 + y1) * 0.5f + dy * s / fy;
    // The shift above ignores rotation, so it holds only for an upright camera.
    camera->rotation = 0.0f;
}

// Com_ZoomToRect into a part of the canvas area.
static void ZoomToRectIn(camera_t *camera, const wg_rect_t *room, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         int32_t flags) {
    // An inverted rectangle, such as the box of nothing, leaves the camera as it was; a single
    // point passes.
    if (x1 < x0 || y1 < y0) {
        return;
    }
    float zoom = FittedZoom(room, x0, y0, x1, y1, !(flags & COM_FIT_NO_MARGIN));
    // Below zero the content would be drawn larger than one pixel per unit.
    if ((flags & COM_FIT_NO_MAGNIFY) && zoom < 0.0f) {
        zoom = 0.0f;
    }
    // Growing keeps the camera from zooming in and shrinking keeps it from zooming out; with both
    // flags the zoom passes through these two tests unchanged from the camera's.
    if ((flags & COM_FIT_GROW) && zoom < camera->zoom) {
        zoom = camera->zoom;
    }
    if ((flags & COM_FIT_SHRINK) && zoom > camera->zoom) {
        zoom = camera->zoom;
    }
    // Fits close to a whole level take that level: 1.75 becomes 2 and 1.05 becomes 1, while 1.5
    // stays. The band below a level is wider because rounding up only adds space, whereas rounding
    // down enlarges the content by up to about 7 percent and eats into the margin.
    if (!(flags & COM_FIT_EXACT)) {
        float fraction = zoom - floorf(zoom);
        if (fraction > 0.7f || fraction < 0.1f) {
            zoom = (float)Math_Round(zoom);
        }
    }
    camera->zoom = zoom;
    CenterOn(camera, room, x0, y0, x1, y1);
}

void Com_ZoomToRect(camera_t *camera, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t flags) {
    wg_rect_t area = {0, 0, 0, 0};
    AreaRect(&area);
    ZoomToRectIn(camera, &area, x0, y0, x1, y1, flags);
}

// Moves the camera only when the cover overlaps the rectangle on screen, and then fits it into the
// free strip left or right of the cover. The strip keeps the full height of the area.
void Com_ZoomToRectBeside(camera_t *camera, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t flags,
                          const wg_rect_t *cover) {
    wg_rect_t area;
    widget_t *view = Com_MainViewWidget();
    if (view == nullptr || !AreaRect(&area) || x1 < x0 || y1 < y0) {
        return;
    }
    // Where the camera, turned upright by a fit, shows the rectangle.
    const wg_rect_t *v = WG_GetContentRect(view);
    // This is the inverse of OffsetToCanvas at rotation 0: canvas distances are divided by the
    // scale to get pixels from the view's centre.
    float s = exp2f(camera->zoom), cx = (v->x0 + v->x1) * 0.5f, cy = (v->y0 + v->y1) * 0.5f;
    float fx = camera->flip_x != 0.0f ? camera->flip_x : 1.0f, fy = camera->flip_y != 0.0f ? camera->flip_y : 1.0f;
    float ax = cx + (x0 - camera->x) * fx / s, bx = cx + (x1 - camera->x) * fx / s;
    float ay = cy + (y0 - camera->y) * fy / s, by = cy + (y1 - camera->y) * fy / s;
    // A negative flip swaps the edges, so they are put in order before the overlap test. Edges
    // that merely touch do not count as overlap.
    float left = fminf(ax, bx), right = fmaxf(ax, bx), top = fminf(ay, by), bottom = fmaxf(ay, by);
    if (right <= cover->x0 || left >= cover->x1 || bottom <= cover->y0 || top >= cover->y1) {
        return;
    }
    // The wider side of the cover, where the rectangle shows whole when it
    // has room there at all.
    wg_rect_t before = area, after = area;
    // Clamped to the area, since the cover may reach past it. With an area from 0 to 1000 and a
    // cover from 600 to 1000, the left strip is 600 wide and the right one 0, so the left is used;
    // a tie also goes left.
    before.x1 = cover->x0 < area.x1 ? cover->x0 : area.x1;
    after.x0 = cover->x1 > area.x0 ? cover->x1 : area.x0;
    const wg_rect_t *room = before.x1 - before.x0 >= after.x1 - after.x0 ? &before : &after;
    // With nothing left between the margins, the camera stays where it is.
    if (room->x1 - room->x0 <= 2.0f * Margin()) {
        return;
    }
    ZoomToRectIn(camera, room, x0, y0, x1, y1, flags);
}

// Changes only the target, so the view eases there. The zoom is never lowered, but the rectangle
// is centred and the rotation reset even when it was already visible.
void Com_ZoomOutToShowRect(const int32_t *p0, const int32_t *p1) {
    wg_rect_t area = {0, 0, 0, 0};
    AreaRect(&area);
    float zoom = FittedZoom(&area, p0[0], p0[1], p1[0], p1[1], 1);
    zoom = zoom > com.target.zoom ? zoom : com.target.zoom;
    // Rounds upward only, as from 2.85 to 3, because a lower zoom could cut the rectangle off.
    if (zoom - floorf(zoom) > 0.8f) {
        zoom = ceilf(zoom);
    }
    com.target.zoom = zoom;
    CenterOn(&com.target, &area, p0[0], p0[1], p1[0], p1[1]);
}

// Tests the camera shown now, not the target, so the answer can change while an animation runs.
int32_t Com_IsRectInView(const int32_t *p0, const int32_t *p1) {
    widget_t *view = Com_MainViewWidget();
    if (view == nullptr) {
        return 0;
    }
    const wg_rect_t *r = WG_GetContentRect(view);
    float s = exp2f(com.camera.zoom);
    float m[4];
    CameraMatrix(&com.camera, m);
    // The matrix is stored by rows, while the planes take the two axis directions one after the
    // other, hence the reordering.
    float axes[4] = {m[0], m[2], m[1], m[3]};
    float centre[2] = {com.camera.x, com.camera.y};
    math_edge_t edges[4];
    Math_MakeRectPlanes(edges, centre, axes, ((float)(r->x1 - r->x0) - 2.0f * Margin()) * s,
                        ((float)(r->y1 - r->y0) - 2.0f * Margin()) * s);
    float min[2] = {(float)p0[0], (float)p0[1]}, max[2] = {(float)p1[0], (float)p1[1]};
    return Math_RectVsPlanes(min, max, edges) == 1;
}

void Com_ZoomCameraAt(view_t *view, float zoom, const float *point, int32_t both) {
    // A zoom about a point takes effect at once in all three cameras; without a point, the caller
    // chooses between that and an eased change of the target.
    if (point != nullptr) {
        both = 1;
    }
    // The screen point as an offset from the view's centre.
    float dx = 0.0f, dy = 0.0f;
    if (point != nullptr && view != nullptr) {
        dx = point[0] - ceilf(view->width * 0.5f) - view->offset_x;
        dy = point[1] - ceilf(view->height * 0.5f) - view->offset_y;
    }
    float before[2], after[2];
    // The canvas point under the offset is taken before and after the zoom, and the camera moves
    // by the difference, so that point stays put. Going from zoom 1 to 0 at 100 pixels, the point
    // lies 200 units away before and 100 after, so x grows by 100. A zero offset leaves the
    // position alone.
    OffsetToCanvas(&com.target, dx, dy, before);
    com.target.zoom = ClampZoom(zoom);
    OffsetToCanvas(&com.target, dx, dy, after);
    com.target.x += before[0] - after[0];
    com.target.y += before[1] - after[1];
    if (both) {
        // With start equal to target and progress complete, the next Com_AnimateCamera has nothing
        // left to ease.
        com.camera = com.target;
        com.start = com.target;
        com.progress = 1.0f;
        ApplyToView();
    }
}

void Com_RotateCameraBy(view_t *view, float degrees) {
    if (com.view_locked) {
        return;
    }
    // The canvas point under the canvas area's centre stays there.
    float dx = 0.0f, dy = 0.0f;
    wg_rect_t area;
    if (AreaRect(&area)) {
        ViewOffset(&area, &dx, &dy);
    }
    float before[2], after[2];
    // ViewOffset measures from the area's centre to the view's, and the offset needed here runs
    // the other way, hence the minus signs.
    OffsetToCanvas(&com.target, -dx, -dy, before);
    // A mirror in one axis reverses the sense of the turn, and a mirror in both cancels out.
    com.target.rotation = Com_WrapAngle(com.target.rotation + com.target.flip_x * degrees * com.target.flip_y);
    OffsetToCanvas(&com.target, -dx, -dy, after);
    com.target.x += before[0] - after[0];
    com.target.y += before[1] - after[1];
    com.camera.x = com.target.x;
    com.camera.y = com.target.y;
    com.camera.zoom = com.target.zoom;
    com.camera.rotation = com.target.rotation;
    com.camera.flip_x = com.target.flip_x;
    com.camera.flip_y = com.target.flip_y;
    // The turn is shown at once; matching start to target keeps Com_AnimateCamera from taking it
    // for a new change and restarting.
    com.start = com.target;
    if (view != nullptr) {
        VI_SetCamera(view, &com.camera);
    }
}

void Com_PanCameraBy(view_t *view, float dx, float dy) {
    if (com.view_locked || view == nullptr) {
        return;
    }
    float s = view->scale;
    const float *m = view->rot;
    // Uses the view's own scale and matrix. The offset is subtracted, so the content moves along
    // with the drag.
    float x = com.camera.x - s * (m[0] * dx + m[1] * dy);
    float y = com.camera.y - s * (m[2] * dx + m[3] * dy);
    // The position goes to all three cameras, so a running zoom or rotation carries on, while a
    // pending move is dropped and no new animation starts.
    com.camera.x = com.target.x = com.start.x = x;
    com.camera.y = com.target.y = com.start.y = y;
    VI_SetCamera(view, &com.camera);
}

// Compares exactly, so the smallest change counts; `aux` is left out and starts no animation by
// itself.
static int CamerasDiffer(const camera_t *a, const camera_t *b, int with_position) {
    return (with_position && (a->x != b->x || a->y != b->y)) || a->zoom != b->zoom || a->rotation != b->rotation ||
           a->flip_x != b->flip_x || a->flip_y != b->flip_y;
}

void Com_AnimateCamera(int32_t ms) {
    // Speed is progress per second: at 2 an animation lasts half a second.
    com.speed = com.speed < 0.1f ? 0.1f : com.speed > 10.0f ? 10.0f : com.speed;
    com.target.rotation = Com_WrapAngle(com.target.rotation);
    static const float quarters[4] = {0.0f, 90.0f, 180.0f, 270.0f};
    for (float q : quarters) {
        if (Math_AngleDistance(com.target.rotation, q) < 0.1f) {
            com.target.rotation = q;
        }
    }
    // Start holds the target that the running animation was begun for, so any difference means a
    // new target and progress begins again. While an anchor is set the position is ignored,
    // because the anchor decides it.
    if (CamerasDiffer(&com.target, &com.start, !com.anchor_set)) {
        com.start = com.target;
        com.progress = 0.0f;
    } else if (com.progress >= 1.0f) {
        // At rest the speed returns to its default and the anchor is dropped, so both last for one
        // animation. Copying the target also removes what rounding left over.
        com.speed = 2.0f;
        com.camera = com.target;
        com.anchor_set = 0;
        ApplyToView();
        return;
    }
    com.progress = fminf(1.0f, com.progress + com.speed * (float)ms / 1000.0f);
    float p = com.progress;
    // Smooth step: progress 0.2 gives 0.104 and 0.5 gives 0.5. The steps below apply it to what
    // still separates the shown camera from the target, not to the whole way, and at progress 1
    // they arrive.
    float s = p <= 0.0f ? 0.0f : p >= 1.0f ? 1.0f : p * p * (3.0f - 2.0f * p);

    view_t *view = com_shell.view;
    float anchor_before[2] = {0.0f, 0.0f};
    float adx = 0.0f, ady = 0.0f;
    if (com.anchor_set && view != nullptr) {
        adx = com.anchor[0] - ceilf(view->width * 0.5f) - view->offset_x;
        ady = com.anchor[1] - ceilf(view->height * 0.5f) - view->offset_y;
        // Must be read before zoom, rotation and flips change, as it is the point to hold in
        // place.
        OffsetToCanvas(&com.camera, adx, ady, anchor_before);
    }

    // The rotation turns the short way round.
    float current = com.camera.rotation;
    // From 350 towards 10, the current angle becomes -10 and turns 20 degrees forward instead of
    // 340 back.
    while (current - com.target.rotation > 180.0f) {
        current -= 360.0f;
    }
    while (current - com.target.rotation < -180.0f) {
        current += 360.0f;
    }
    com.camera.rotation = current + (com.target.rotation - current) * s;
    // The zoom moves evenly in scale, not in levels.
    float a = exp2f(com.camera.zoom), b = exp2f(com.target.zoom);
    // Halfway from zoom 0 to 2 the scale is 2.5, between 1 and 4, which is a zoom of about 1.32
    // rather than 1.
    com.camera.zoom = log2f(a + (b - a) * s);
    com.camera.flip_x = com.target.flip_x;
    com.camera.flip_y = com.target.flip_y;
    com.camera.aux = com.target.aux;

    if (com.anchor_set && view != nullptr) {
        float after[2];
        OffsetToCanvas(&com.camera, adx, ady, after);
        com.camera.x += anchor_before[0] - after[0];
        com.camera.y += anchor_before[1] - after[1];
        // The target and start follow the held position; otherwise dropping the anchor would look
        // like a move and pull the view away.
        com.target.x = com.start.x = com.camera.x;
        com.target.y = com.start.y = com.camera.y;
    } else {
        com.camera.x += (com.target.x - com.camera.x) * s;
        com.camera.y += (com.target.y - com.camera.y) * s;
    }
    ApplyToView();
}

// Moves only the target. The result is the whole level snapped to, or the level below when nothing
// snapped, or the threshold itself when snapping is off. With a threshold of 0.1, 1.95 becomes 2,
// while 1.5 stays and 1 is returned.
float Com_SnapZoom(float threshold) {
    if (!host_values.snap_zoom) {
        return threshold;
    }
    float f = floorf(com.target.zoom);
    float fraction = com.target.zoom - f;
    if (fraction < threshold) {
        com.target.zoom = f;
        return f;
    }
    if (1.0f - fraction < threshold) {
        com.target.zoom = f + 1.0f;
        return f + 1.0f;
    }
    return f;
}

// The threshold is in degrees. With snapping off it is returned as it came and the target is
// untouched.
float Com_SnapRotation(float threshold) {
    if (!host_values.snap_angle) {
        return threshold;
    }
    static const float quarters[4] = {0.0f, 90.0f, 180.0f, 270.0f};
    for (float q : quarters) {
        if (Math_AngleDistance(com.target.rotation, q) < threshold) {
            com.target.rotation = q;
        }
    }
    return com.target.rotation;
}

float Com_SnapRotationTo90(void) {
    float r = com.target.rotation;
    float above = r - floorf(r / 90.0f) * 90.0f;
    // Pressed on a straight view it resets the view; otherwise it straightens.
    if (above < 0.001f * 90.0f) {
        r = 0.0f;
    } else {
        // The wrap matters near a full turn: 350 rounds to four quarters, or 360, and becomes 0.
        r = Com_WrapAngle((float)Math_Round(r / 90.0f) * 90.0f);
    }
    com.target.rotation = r;
    return r;
}

int32_t Com_CanFitOnScreen(void) {
    int32_t min[2], max[2];
    snapshot_t *s = Com_Snapshot();
    if (Com_GetCanvasBounds(min, max) || (s && s->selection) || com.selected_tool == TOOL_EXPORT) {
        return 1;
    }
    // No visible content counts as fitting.
    if (s == nullptr || !SV_GetContentBounds(s, min, max, LAYER_VISIBLE, 0)) {
        return 1;
    }
    wg_rect_t area = {0, 0, 0, 0};
    AreaRect(&area);
    // Pixels per canvas unit at the furthest zoom of the setting: with a limit of 3, content 8000
    // wide shrinks to 1000 pixels and needs an area wider than that.
    float shrink = exp2f(-host_values.zoom_out_limit);
    return (float)(max[0] - min[0]) * shrink < (float)(area.x1 - area.x0) &&
           (float)(max[1] - min[1]) * shrink < (float)(area.y1 - area.y0);
}

int32_t Com_ContentExceedsView(int32_t *min, int32_t *max) {
    if (!Com_GetContentBounds(min, max)) {
        // The inverted box lets the first guide set both ends of its axis. An axis without content
        // or guides stays inverted, so its extent is negative and never exceeds the area; callers
        // get those values back too.
        min[0] = min[1] = EMPTY_MIN;
        max[0] = max[1] = EMPTY_MAX;
    }
    snapshot_t *s = Com_Snapshot();
    for (guide_t *g = s ? s->guides : nullptr; g != nullptr; g = g->next) {
        int axis = g->type == GUIDE_VERTICAL ? 0 : 1;
        int32_t p = (int32_t)g->position;
        min[axis] = p < min[axis] ? p : min[axis];
        max[axis] = p > max[axis] ? p : max[axis];
    }
    wg_rect_t area = {0, 0, 0, 0};
    AreaRect(&area);
    // Canvas units are compared directly with pixels, as at zoom 0. The subtraction is widened to
    // 64 bits because far-apart bounds could overflow 32.
    return (int64_t)max[0] - min[0] > area.x1 - area.x0 || (int64_t)max[1] - min[1] > area.y1 - area.y0;
}

void Com_SetBrushPreviewAnchor(widget_t *widget, int32_t offset) {
    com.brush_preview.anchor = widget;
    com.brush_preview.offset = offset;
    com.brush_preview.opacity = 1.0f;
}

guide_t *Com_FindNearestGuide(int32_t type, double max, double position, double limit) {
    snapshot_t *s = Com_Snapshot();
    guide_t *best = nullptr;
    double best_distance = 0.0;
    for (guide_t *g = s ? s->guides : nullptr; g != nullptr; g = g->next) {
        double d = fabs(g->position - position);
        if (g->type != type || d > max || d > limit) {
            continue;
        }
        // Of guides equally far away, the later one in the list wins.
        if (best == nullptr || d <= best_distance) {
            best = g;
            best_distance = d;
        }
    }
    return best;
}

static double SnapAxis(double value, int axis) {
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr) {
        return value;
    }
    double origin = axis == 0 ? SV_GridOffsetX() : SV_GridOffsetY();
    double step = s->gridSize / s->gridSubdiv;
    // An unusable grid falls back to a step of 10, so the division below stays meaningful.
    if (!isfinite(step) || step <= 0.0) {
        step = 10.0;
    }
    // With origin 3 and step 10, the value 17 goes to 13.
    double r = origin + step * Math_Round((value - origin) / step);
    if (host_values.show_rulers) {
        // A guide wins only if it is at least as near as the grid line, and within one grid size.
        // For 17 with the grid at 13, a guide at 19 is taken and one at 22 is not.
        guide_t *g = Com_FindNearestGuide(axis == 0 ? GUIDE_VERTICAL : GUIDE_HORIZONTAL, fabs(value - r), value,
                                          s->gridSize);
        if (g != nullptr) {
            return g->position;
        }
    }
    return r;
}

double Com_SnapCanvasX(double x) { return SnapAxis(x, 0); }
double Com_SnapCanvasY(double y) { return SnapAxis(y, 1); }
