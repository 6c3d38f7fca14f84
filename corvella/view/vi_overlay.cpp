// What the main view marks on top of the document for the tools and the
// canvas itself: the edge of the unbounded canvas, the lasso being drawn,
// the export rectangle with its dimmed surround, the frames of the slice,
// crop, transform and Exposé tools, the rotation pivot, the tile outlines
// of the debug view and, last, the brush outline or picker ring under the
// pointer. Everything is drawn in canvas coordinates through the view's
// drawing functions; nothing here keeps state.
#include <math.h>

#include "brush/br_brush.h"

#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "server/sv_public.h"
#include "utilities/color.h"
#include "utilities/mem_temp.h"
#include "win/win_cursor_slots.h"
#include "win/win_misc.h"

// In screen pixels: VI_DrawExportFrame multiplies it by the view's scale, so the dimmed band keeps
// its width on the screen at any zoom.
#define EXPORT_SURROUND 4000.0f
#define EXPORT_DIM 0.76f
// In canvas units, 20 x 1024 x 1024. Floats of this size are already two units apart, so corners
// farther out could not be placed exactly.
#define TRANSFORM_LIMIT 20971520.0f
#define EXPOSE_MIN_HALF 16.0f
#define EXPOSE_CURSOR_OFFSET 13
#define PIVOT_DROP 90.0f
#define PIVOT_SHADOW_SLIDE 40.5f
#define PIVOT_NUDGE 7.0f
#define CIRCLE_RAY_NEAR 12
#define CIRCLE_RAY_FAR 50

// Falls back to the plain white image when the named picture is not there, because callers read
// the width and height of the result without testing for null.
static r_image_t *Picture(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image : R_WhiteImage();
}

static const r_color_t kBlack = {0.0f, 0.0f, 0.0f};
static const r_color_t kRed = {1.0f, 0.0f, 0.0f};

// Reads two floats from each pointer, so p and q may point into a longer array of corners, as the
// transform frame does.
static void Segment(view_t *view, const float *p, const float *q, const r_color_t *color, float alpha,
                    uint32_t flags) {
    const float points[4] = {p[0], p[1], q[0], q[1]};
    VI_DrawCanvasPolyline(view, 2, points, color, alpha, flags);
}

static int Hovered(const view_t *view) { return view->widget && view->widget->hover_target; }

// ---------------------------------------------------------------------------
// The canvas

void VI_DrawTileDebug(view_t *view) {
    if (com.debug_tiles.value == 0 || com.frame.lists == nullptr || com.frame.quads == nullptr) {
        return;
    }
    for (int32_t l = 0; l < com.frame.list_count; l++) {
        const sv_quad_list_t &list = com.frame.lists[l];
        // Lists are matched by view id, and the return after the inner loop ends the search at the
        // first match.
        if (list.view_id != view->id) {
            continue;
        }
        for (int32_t i = list.first; i < list.first + list.count; i++) {
            r_vertex_t v[4];
            VI_QuadOnScreen(view, &com.frame.quads[i], v);
            for (int k = 0; k < 4; k++) {
                // VI_QuadOnScreen gives opaque white vertices; with green and blue cleared the
                // outline is red.
                v[k].g = v[k].b = 0;
            }
            R_DrawLines(4, v, nullptr, RF_CLOSED);
            for (int k = 0; k < 4; k++) {
                // The outline is already drawn at full strength; from here the same vertices serve
                // the diagonals at 84/255, about a third.
                v[k].a = 84;
            }
            const r_vertex_t d1[2] = {v[0], v[2]}, d2[2] = {v[1], v[3]};
            R_DrawLines(2, d1, nullptr, 0);
            R_DrawLines(2, d2, nullptr, 0);
        }
        return;
    }
}

void VI_DrawCanvasLimit(view_t *view) {
    int32_t min[2], max[2];
    // Nonzero means the document has a page with bounds of its own, so there is no limit of the
    // unbounded canvas to show. The bounds themselves are not needed here.
    if (Com_GetCanvasBounds(min, max)) {
        return;
    }
    const float centre[2] = {view->camera.x, view->camera.y};
    const float axes[4] = {view->rot[0], view->rot[2], view->rot[1], view->rot[3]};
    math_edge_t edges[4];
    // The view as a turned rectangle on the canvas: its centre is the camera, and its size in
    // pixels times the scale gives canvas units. The axes go in the same order as in
    // RenderSubCanvas.
    Math_MakeRectPlanes(edges, centre, axes, view->width * view->scale, view->height * view->scale);
    const float l = VI_CANVAS_LIMIT;
    // The first corner is repeated at the end, so that corners[side + 1] is valid for the last
    // side too.
    const float corners[5][2] = {{-l, -l}, {l, -l}, {l, l}, {-l, l}, {-l, -l}};
    for (int side = 0; side < 4; side++) {
        float ax = corners[side][0], ay = corners[side][1];
        float bx = corners[side + 1][0], by = corners[side + 1][1];
        float t0 = 0.0f, t1 = 1.0f;
        int visible = 1;
        // Cuts the side to the part inside the view, kept as the range t0 to t1 along it.
        // Distances are positive inside an edge. With da = -10 and db = 30 the side enters at -10
        // / -40 = 0.25; with da = 30 and db = -10 it leaves at 30 / 40 = 0.75.
        for (int e = 0; e < 4 && visible; e++) {
            float da = edges[e].nx * ax + edges[e].ny * ay - edges[e].d;
            float db = edges[e].nx * bx + edges[e].ny * by - edges[e].d;
            if (da < 0 && db < 0) {
                visible = 0;
            } else if (da < 0) {
                t0 = fmaxf(t0, da / (da - db));
            } else if (db < 0) {
                t1 = fminf(t1, da / (da - db));
            }
        }
        // A side can cross edges without both ends lying outside the same one and still pass a
        // corner of the view; then it leaves before it enters, and t1 is not above t0.
        if (!visible || t1 <= t0) {
            continue;
        }
        const float piece[4] = {ax + (bx - ax) * t0, ay + (by - ay) * t0, ax + (bx - ax) * t1, ay + (by - ay) * t1};
        VI_DrawCanvasPolyline(view, 2, piece, nullptr, 0.15f, 0);
    }
}

// ---------------------------------------------------------------------------
// Tools

void VI_DrawLassoOverlay(view_t *view) {
    const com_lasso_t *lasso = &com.lasso;
    if (view != com_shell.view || lasso->count < 1) {
        return;
    }
    // Two places are held back for the pointer and the closing point, so the drawn path never has
    // more than COM_LASSO_POINTS points; points beyond the cap are not drawn.
    int32_t n = lasso->count < COM_LASSO_POINTS - 2 ? lasso->count : COM_LASSO_POINTS - 2;
    float *xs = (float *)Temp_Alloc(__FILE__, __LINE__, (int64_t)(n + 2) * (int64_t)sizeof(float));
    float *ys = (float *)Temp_Alloc(__FILE__, __LINE__, (int64_t)(n + 2) * (int64_t)sizeof(float));
    for (int32_t i = 0; i < n; i++) {
        xs[i] = lasso->x[i];
        ys[i] = lasso->y[i];
    }
    int32_t count = n;
    int lasso_active = com.active_tool == TOOL_LASSO;
    if (lasso_active) {
        // The pointer is added as a provisional last point, so the path reaches the pen before
        // that point is part of the lasso. Once another tool is active, the stored points are
        // drawn alone.
        const float *p = VI_GetPointerOnCanvasXY(view);
        xs[count] = p[0];
        ys[count] = p[1];
        count++;
        int32_t keys = VI_GetModifierKeys();
        int32_t combine = com.options.lasso_combine;
        // In these cases the path is drawn closed, by repeating its first point: 5 stored points
        // become 6 with the pointer and 7 with the closing one. Otherwise it stays open.
        if ((keys & 3) != 0 || combine == 1 || combine == 2) {
            xs[count] = xs[0];
            ys[count] = ys[0];
            count++;
        }
    }
    VI_DrawLassoPath(view, count, xs, ys, 0.75f);
    if (lasso_active) {
        VI_DrawImageAtCanvas(view, xs[0], ys[0], Picture("cvl_lasso_circle.png"), 1.0f);
    }
    locked_Free(__FILE__, __LINE__, ys);
    locked_Free(__FILE__, __LINE__, xs);
}

void VI_DrawSmoothTail(view_t *view) {
    // The range test relies on the order of the tool constants: a tool placed between TOOL_PAINT
    // and TOOL_SMUDGE would get the tail as well.
    if (VI_LineMode() != LM_SMOOTHING || com.active_tool < TOOL_PAINT || com.active_tool > TOOL_SMUDGE ||
        !VI_HasCapture(view) || !host_values.show_smooth_tail) {
        return;
    }
    const wg_pointer_t *pointer = &wg.last_pointer;
    if (pointer->device == WG_DEVICE_TOUCH && (pointer->flags & WG_POINTER_CONTACT)) {
        return;  // a finger is down
    }
    const float *p = VI_GetPointerOnCanvasXY(view);
    const float a[2] = {p[0], p[1]};
    const float b[2] = {lm_state.last_x, lm_state.last_y};
    // Both passes cover the same segment, from the pointer to the last point in the line state:
    // first in the default colour, then in red over it. The second pass must stay last for the red
    // to show on top.
    Segment(view, a, b, nullptr, 0.375f, RF_STRIP | RF_NO_HALF_PIXEL);
    Segment(view, a, b, &kRed, 0.375f, RF_STRIP | RF_NO_HALF_PIXEL);
}

void VI_DrawCircleGuide(view_t *view) {
    if (VI_LineMode() != LM_CIRCLE || !VI_ToolShowsCircleGuide()) {
        return;
    }
    const float c[2] = {lm_guides.circle_center[0], lm_guides.circle_center[1]};
    const float *pointer = VI_GetPointerOnCanvasXY(view);
    const float p[2] = {pointer[0], pointer[1]};
    uint32_t flags = 0;
    // Called for the flags it sets, which the ray needs; they start at zero because the fade flag
    // is added to whatever is there afterwards.
    VI_GetGuideOrigin(&flags);
    flags |= VI_DRAW_FADE_POINTER;
    widget_t *w = view->widget;
    if (w && w->hover_target && !w->press_target && vi_drag.grabbed != VI_HANDLE_CIRCLE) {
        // Divided by the scale, the distance is in screen pixels, so the ray fades in the same way
        // at any zoom. With unscaled metrics it is invisible at 12 pixels from the centre, 0.125
        // at 31 and 0.25 at 50, which keeps it off the handle itself.
        float distance = hypotf(c[0] - p[0], c[1] - p[1]) / view->scale;
        float alpha = Math_LinearMap(distance, VI_Metric(CIRCLE_RAY_NEAR), VI_Metric(CIRCLE_RAY_FAR), 0.0f, 0.25f);
        VI_DrawGuideRay(view, c, p, nullptr, alpha, flags);
    }
    VI_DrawImageAtCanvas(view, c[0], c[1], Picture(VI_HANDLE_IMAGE_HOT), 1.0f);
}

void VI_DrawRulerToolLine(view_t *view) {
    if (com.active_tool != TOOL_RULER || !VI_HasCapture(view) || !com.ruler.dragging) {
        return;
    }
    Segment(view, com.ruler.start, com.ruler.end, nullptr, 1.0f, 0);
}

void VI_DrawHeldLine(view_t *view) {
    float start[2], last[2];
    // The call comes first because it fills both points; when it reports no held line they are not
    // read.
    if (!Com_GetHeldLine(start, last) || !VI_HasCapture(view)) {
        return;
    }
    Segment(view, start, last, nullptr, 0.5f, 0);
}

// Corners go round the rectangle in order, and RF_CLOSED adds the side from the fourth back to the
// first.
static void ClosedRect(view_t *view, float x0, float y0, float x1, float y1) {
    const float points[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    VI_DrawCanvasPolyline(view, 4, points, &kBlack, 1.0f, RF_CLOSED);
}

void VI_DrawToolFrames(view_t *view) {
    int32_t tool = com.active_tool;
    if (!VI_HasCapture(view)) {
        return;
    }
    if (tool == TOOL_SLICE) {
        // The slice tool shares this rectangle with the export frame; the crop tool has its own,
        // in whole canvas units.
        const float *r = com.transform.export_rect;
        ClosedRect(view, r[0], r[1], r[2], r[3]);
    } else if (tool == TOOL_CROP) {
        const int32_t *r = com.crop_rect;
        ClosedRect(view, (float)r[0], (float)r[1], (float)r[2], (float)r[3]);
    } else if (tool == TOOL_GRADIENT && com.gradient.dragging) {
        Segment(view, com.gradient.start, com.gradient.end, &kBlack, 0.5f, 0);
        r_image_t *circle = Picture("cvl_lasso_circle.png");
        float sx, sy;
        VI_CanvasToScreen(view, com.gradient.start[0], com.gradient.start[1], &sx, &sy);
        // The circle is placed in screen pixels, so it neither turns nor scales with the canvas.
        // Half its size centres it, then it moves one pixel left and one down: a start at x =
        // 100.7 with a picture 16 wide gives 100 - 1 - 8 = 91.
        int32_t x = (int32_t)sx - 1 - circle->width / 2, y = (int32_t)sy + 1 - circle->height / 2;
        R_DrawImage(x, y, circle, nullptr, 1.0f, 0);
    }
}

void VI_DrawTransformFrame(view_t *view) {
    // This tests the selected tool, not the active one, so the frame stays up when only the active
    // tool changes.
    if (com.selected_tool != TOOL_TRANSFORM) {
        return;
    }
    float corners[8];
    Com_GetTransformCorners(corners);
    // Every coordinate is checked before anything is drawn, so one bad corner drops the whole
    // frame instead of leaving part of it.
    for (int i = 0; i < 8; i++) {
        if (corners[i] < -TRANSFORM_LIMIT || corners[i] > TRANSFORM_LIMIT) {
            Win_ReportAssert("RenderTransform: Points out of range\n");
            return;
        }
    }
    for (int i = 0; i < 4; i++) {
        Segment(view, &corners[2 * i], &corners[2 * ((i + 1) % 4)], nullptr, 0.5f, 0);
    }
    r_image_t *handle = Picture(VI_HANDLE_IMAGE);
    // Handles get a loop of their own after the edges, so that no edge is drawn across a handle.
    for (int i = 0; i < 4; i++) {
        VI_DrawImageAtCanvas(view, corners[2 * i], corners[2 * i + 1], handle, 1.0f);
    }
}

void VI_DrawExposeFrame(view_t *view) {
    if (com.active_tool != TOOL_EXPOSE || !Hovered(view) || com_shell.canvas_area == nullptr) {
        return;
    }
    const float *p = VI_GetPointerOnCanvasXY(view);
    const wg_rect_t *r = WG_GetContentRect(com_shell.canvas_area);
    // Zoom is a power of two in canvas units per pixel. A canvas area 1000 pixels wide with a
    // target zoom of 1 gives t = 2 and a half width of 1000 canvas units, which is what the area
    // would show at that zoom.
    float t = exp2f(host_values.expose_target_zoom);
    float hw = (float)((r->x1 - r->x0) / 2) * t, hh = (float)((r->y1 - r->y0) / 2) * t;
    // Back in this view's pixels: at scale 8 a half width of 1000 units is 125 pixels. Below 16
    // the frame would be too small to be of use around the pointer.
    if (hw / view->scale < EXPOSE_MIN_HALF) {
        return;
    }
    const float c[4][2] = {{p[0] - hw, p[1] - hh}, {p[0] + hw, p[1] - hh}, {p[0] + hw, p[1] + hh},
                           {p[0] - hw, p[1] + hh}};
    for (int i = 0; i < 4; i++) {
        Segment(view, c[i], c[(i + 1) % 4], nullptr, 0.4f, 0);
    }
}

// ---------------------------------------------------------------------------
// Export frame

void VI_DrawExportFrame(view_t *view) {
    if (com.selected_tool != TOOL_EXPORT) {
        return;
    }
    const float *e = com.transform.export_rect;
    // Rounded down before the cast, which alone would round toward zero: -3.2 must become -4, as
    // it would on the positive side of the origin, not -3.
    int32_t rect[4] = {(int32_t)floorf(e[0]), (int32_t)floorf(e[1]), (int32_t)floorf(e[2]), (int32_t)floorf(e[3])};
    // The same alignment the canvas textures use for the document, so the frame falls on the edges
    // of the texels shown.
    Com_AlignRectToZoom(view, rect);
    float x0 = (float)rect[0], y0 = (float)rect[1], x1 = (float)rect[2], y1 = (float)rect[3];
    float u = EXPORT_SURROUND * view->scale;
    // The surround: corner squares and side bands out to u.
    const float xs[4] = {x0 - u, x0, x1, x1 + u};
    const float ys[4] = {y0 - u, y0, y1, y1 + u};
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 3; col++) {
            // The middle cell is the export area itself and stays undimmed. The other eight share
            // their grid lines, so the surround has neither gaps nor doubly dimmed strips.
            if (row == 1 && col == 1) {
                continue;
            }
            const float quad[8] = {xs[col], ys[row], xs[col + 1], ys[row], xs[col + 1], ys[row + 1], xs[col], ys[row + 1]};
            VI_FillCanvasQuad(view, quad, EXPORT_DIM);
        }
    }
    const float points[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    VI_DrawCanvasPolyline(view, 4, points, &kBlack, 1.0f, 0x20012);
    // Screen corners, then the frame one pixel and the brackets two pixels
    // and a half outside.
    float sx[4], sy[4];
    for (int i = 0; i < 4; i++) {
        VI_CanvasToScreen(view, points[2 * i], points[2 * i + 1], &sx[i], &sy[i]);
    }
    float cx = (sx[0] + sx[1] + sx[2] + sx[3]) / 4.0f, cy = (sy[0] + sy[1] + sy[2] + sy[3]) / 4.0f;
    r_vertex_t frame[4], brackets[4];
    for (int i = 0; i < 4; i++) {
        // Outward is judged from the centre on the screen, not from the corner's index, because a
        // turned or mirrored view changes which corner is on the left. For a frame from (100, 50)
        // to (300, 150) the first corner moves to (99, 49), and its bracket to (97.5, 47.5).
        float dx = sx[i] < cx ? -1.0f : 1.0f, dy = sy[i] < cy ? -1.0f : 1.0f;
        frame[i] = r_vertex_t{sx[i] + dx, sy[i] + dy, 0, 0, 0xEE, 0xEE, 0xEE, 255};
        brackets[i] = r_vertex_t{sx[i] + dx * 2.5f, sy[i] + dy * 2.5f, 0, 0, 0xEE, 0xEE, 0xEE, 255};
    }
    R_DrawLines(4, frame, nullptr, RF_CLOSED | RF_NO_HALF_PIXEL);
    const uint8_t light[4] = {0xEE, 0xEE, 0xEE, 255};
    // Only the positions of the bracket vertices are used here; their colour comes from the
    // separate argument.
    VI_DrawCornerBrackets(brackets, light, RF_THICKER | RF_NO_HALF_PIXEL);
}

// ---------------------------------------------------------------------------
// Pivot and cursor

void VI_DrawRotatePivot(view_t *view) {
    float w = com.rotation_compass;
    if (w == 0.0f) {
        return;
    }
    float px = (float)(int32_t)(view->width / 2), py = (float)(int32_t)(view->height / 2);
    // The pivot falls into place as w goes from 0 to 1. At w = 0.5 it hangs 45 pixels high and its
    // shadow is 20 pixels to the right at a quarter opacity; at 1 both meet. The positions use w
    // as it is, while the opacities are held between 0 and 1.
    float drop = PIVOT_DROP * (1.0f - w);
    float clamped = w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
    // The pivot is fully opaque from w = 0.6 on, while its shadow goes on darkening until 1.
    float opaque = w / 0.6f;
    opaque = opaque < 0.0f ? 0.0f : opaque > 1.0f ? 1.0f : opaque;
    // Drawn before the pivot, so that the shadow lies under it.
    R_DrawImageCentered((int32_t)(px + PIVOT_SHADOW_SLIDE * (1.0f - w)), (int32_t)(py - drop + PIVOT_NUDGE),
                        Picture("cvl_rotate_pivot_shadow.png"), nullptr, 0.5f * clamped, 0);
    R_DrawImageCentered((int32_t)px, (int32_t)(py - drop + PIVOT_NUDGE), Picture("cvl_rotate_pivot.png"), nullptr,
                        opaque, 0);
}

// Devices other than the pen show the outline in any case. A pen shows it when its cursor is
// switched on, or else just for eraser-like tools under their own setting.
static int PenShowsOutline(int32_t device, int eraser_like) {
    if (device != WG_DEVICE_PEN || host_values.show_cursor_for_pen) {
        return 1;
    }
    return eraser_like && host_values.show_contour_for_eraser_and_smudge;
}

// A ring mask centred on a point, turned over: masks are made in the
// normalised coordinates of the image utilities, which run upwards, so the
// first inner half ring lies in the upper rows of its picture. Turned over
// it is the lower half, where the ring shows the current colour.
static void DrawRingMask(int32_t x, int32_t y, r_image_t *mask, const r_color_t *color) {
    if (mask == nullptr) {
        return;
    }
    int32_t x0 = x - mask->width / 2, y0 = y - mask->height / 2;
    R_DrawQuad(x0, y0, x0 + mask->width, y0 + mask->height, 0.0f, 1.0f, 1.0f, 0.0f, mask, color, 1.0f, 0);
}

static void DrawPickerRing(view_t *view, const float *p) {
    float sx, sy;
    VI_CanvasToScreen(view, p[0], p[1], &sx, &sy);
    float rgb[3];
    Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
    const r_color_t current = {rgb[0], rgb[1], rgb[2]};
    // Until the picker has a sample, both halves of the ring show the current colour.
    r_color_t sampled = current;
    if (com.picker.has_color) {
        Color_HslToRgb(rgb, com.picker.sample[0], com.picker.sample[1], com.picker.sample[2]);
        sampled = r_color_t{rgb[0], rgb[1], rgb[2]};
    }
    const r_color_t grey = {0x77 / 255.0f, 0x77 / 255.0f, 0x77 / 255.0f};
    int32_t size = 200;
    r_image_t *inner1 = R_MaskImage(size, size, R_MaskRingInner1, "ringinner1", 1);
    r_image_t *inner2 = R_MaskImage(size, size, R_MaskRingInner2, "ringinner2", 1);
    r_image_t *outer = R_MaskImage(size, size, R_MaskRingOuter, "ringouter", 1);
    // The three masks have one size and one centre, so the halves and the grey ring fit together.
    // The size is in screen pixels and does not follow the zoom.
    DrawRingMask((int32_t)sx, (int32_t)sy, inner1, &current);
    DrawRingMask((int32_t)sx, (int32_t)sy, inner2, &sampled);
    DrawRingMask((int32_t)sx, (int32_t)sy, outer, &grey);
}

void VI_DrawToolCursor(view_t *view) {
    const wg_pointer_t *pointer = &wg.last_pointer;
    if (pointer->device == WG_DEVICE_TOUCH || !Hovered(view) ||
        (wg.pointer_capture && wg.pointer_capture != view->widget) ||
        (wg.touch_capture && wg.touch_capture != view->widget) || com.paint_override == COM_OVERRIDE_PICK) {
        return;
    }
    float *point = VI_GetPointerXY(view);
    const float at[2] = {point[0], point[1]};
    win_cursor_query_t query = {0.0f};
    // Asked before the tool is looked at, so a handle wins over the brush outline and the picker
    // ring alike.
    if (VI_HandleCursor(view, at, &query) != CURSOR_KEEP) {
        return;  // a guide handle is under the pointer
    }
    const float *p = VI_GetPointerOnCanvasXY(view);
    const float canvas[2] = {p[0], p[1]};
    float size = br.params ? br.params->size : 0.0f;
    int32_t tool = com.active_tool;
    int draw_outline = 0;
    switch (tool) {
    case TOOL_PAINT:
        draw_outline = host_paint_cursor == CURSOR_BRUSH_OUTLINE && !VI_UseBrushCursor(view) &&
                       PenShowsOutline(pointer->device, 0);
        break;
    case TOOL_ERASER:
    case TOOL_SMUDGE:
        draw_outline = !VI_UseBrushCursor(view) && PenShowsOutline(pointer->device, 1);
        break;
    // While the brush's angle or size is being set, the outline is the feedback, so neither the
    // device nor the cursor settings can hide it.
    case TOOL_BRUSH_ANGLE:
    case TOOL_BRUSH_SIZE:
        draw_outline = 1;
        break;
    case TOOL_PICKER:
        if (host_values.picker_style_v2 == 1) {
            DrawPickerRing(view, canvas);
        }
        return;
    case TOOL_EXPOSE: {
        // Moves the picture up and left so that the point 13 pixels into it, or 26 at the higher
        // dpi levels, lies under the pointer.
        int32_t offset = Win_GetScreenDpiLevel() >= 3 ? 2 * EXPOSE_CURSOR_OFFSET : EXPOSE_CURSOR_OFFSET;
        R_DrawImage((int32_t)at[0] - offset, (int32_t)at[1] - offset, Picture("cvl_cursor_expose.png"), nullptr,
                    1.0f, 0);
        return;
    }
    default:
        return;
    }
    if (draw_outline) {
        VI_DrawSpotlight(view, canvas[0], canvas[1]);
        VI_DrawBrushCrosshair(view, canvas[0], canvas[1], size, 1.0f);
        VI_DrawBrushContour(view, canvas[0], canvas[1], size, 1.0f);
    }
}
