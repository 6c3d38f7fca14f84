// The cursor of a canvas view: the cursor of a guide handle under the
// pointer, of the active tool, or the brush outline itself. For brushes
// small on the screen the outline is rasterised into the system cursor
// picture, so it follows the pointer without waiting for the frame loop;
// larger brushes hide the system cursor and are outlined on the canvas.
// The picture is rebuilt only when something that changes it changed: a
// pan never rebuilds it.
#include <math.h>
#include <string.h>

#include "brush/br_brush.h"
#include "brush/br_stamp.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "sys/sys_window.h"
#include "utilities/mem_temp.h"
#include "win/win_cursor_slots.h"

// Chooses the cursor for a canvas view and builds the picture for small brushes. VI_GetCursor asks
// the guide handles first, and on CURSOR_KEEP goes on to the pointer device, the paint override
// and the active tool. Brush tools end in BrushCursor, which either hides the system cursor or has
// VI_BuildBrushCursor refresh the shared cursor slot. That function compares the brush and camera
// with the remembered state in brush_cursor and returns early when they match; otherwise
// VI_RasterizeBrushCursor draws a new picture.
#define CURSOR_HAND 2
#define CURSOR_EYEDROPPER 15
#define CURSOR_BUCKET 17
#define CURSOR_LOCK 19
#define CURSOR_MOVE 20
#define CURSOR_RULER 24
#define CURSOR_SLICE 27
#define CURSOR_CROP 28
#define CURSOR_GRADIENT 29
#define CURSOR_SLOT(id) (72 + (id))
// Largest brush diameters on the screen for the 32 and 64 pixel pictures. Both leave 3 pixels free
// on each side, which gives the halo room.
#define SMALL_BRUSH 26.0f
#define SMALL_BRUSH_LARGE_SCALE 58.0f
#define HALO_ALPHA 32
#define LINE_ALPHA 255

// Counts real rebuilds; a call that finds the picture up to date does not raise it.
int32_t vi_brush_cursor_builds;

// What cursor 10 was last built for. The brush's parameters are kept whole:
// every frame compares them, and a comparison costs less than a checksum.
static struct {
    int32_t built;
    int32_t has_brush;
    brush_params_t params;
    int32_t picker_mode;
    int32_t crosshair;
    float zoom, rotation, flip_x, flip_y;
} brush_cursor;

// Clearing built forces the next build even if the rest would match. Changes that the remembered
// fields do not cover, such as win_scale_level, which sets the picture's size, take effect through
// this.
void VI_ResetBrushCursor(void) { memset(&brush_cursor, 0, sizeof(brush_cursor)); }

int32_t VI_BrushCursorSize(void) { return win_scale_level >= 3 ? 64 : 32; }

// ---------------------------------------------------------------------------
// Handles

static int32_t LockedOrMove(int32_t handle, int32_t locked) {
    return handle == VI_HANDLE_LOCKED || locked ? CURSOR_LOCK : CURSOR_MOVE;
}

// Returns CURSOR_KEEP when no handle claims the pointer. A grabbed handle is judged before any hit
// test, because the pointer may have left it during the drag. The query in out may be null; it
// receives the angle when the rotation cursor is chosen.
int32_t VI_HandleCursor(view_t *view, const float *point, void *out) {
    win_cursor_query_t *query = (win_cursor_query_t *)out;
    if (!Win_IsWindowFocused()) {
        return CURSOR_ARROW;
    }
    int32_t grabbed = vi_drag.grabbed;
    if (grabbed == VI_HANDLE_LOCKED) {
        return CURSOR_LOCK;
    }
    if ((grabbed >= VI_HANDLE_ELLIPSE_0 && grabbed <= VI_HANDLE_ELLIPSE_3) ||
        (grabbed >= VI_HANDLE_VANISH_0 && grabbed <= VI_HANDLE_VANISH_2)) {
        return CURSOR_NONE;
    }
    if (grabbed == VI_HANDLE_ELLIPSE_ROTATE) {
        float angle = 0.0f;
        // Called here only for the angle, so that the cursor keeps turning while the ellipse is
        // rotated.
        VI_HitEllipseHandle(view, point, &angle);
        if (query) {
            query->angle = angle;
        }
        return CURSOR_ROTATE;
    }
    if (grabbed != VI_HANDLE_NONE) {
        return CURSOR_MOVE;
    }
    // During another drag in the view, handles that pass under the pointer must not change the
    // cursor.
    if (VI_HasCapture(view)) {
        return CURSOR_KEEP;
    }
    int32_t mode = VI_LineMode();
    if (mode == LM_RULER && VI_HitRulerHandle(view, point) != VI_HANDLE_NONE) {
        return CURSOR_MOVE;
    }
    if (mode == LM_CIRCLE && VI_HitCircleHandle(view, point) != VI_HANDLE_NONE) {
        return CURSOR_MOVE;
    }
    float angle = 0.0f;
    int32_t ellipse = VI_HitEllipseHandle(view, point, &angle);
    if (ellipse == VI_HANDLE_ELLIPSE_ROTATE) {
        if (query) {
            query->angle = angle;
        }
        return CURSOR_ROTATE;
    }
    if (ellipse != VI_HANDLE_NONE) {
        return CURSOR_MOVE;
    }
    snapshot_t *s = VI_Snapshot();
    // The tests run in a fixed order and the first hit wins, so a perspective handle hides a
    // symmetry handle at the same place.
    if (mode == LM_PERSPECTIVE) {
        int32_t h = VI_HitPerspectiveHandle(view, point);
        if (h != VI_HANDLE_NONE) {
            return LockedOrMove(h, s && s->perspectiveLock);
        }
    }
    if (s && s->symmetryShown) {
        int32_t h = VI_HitSymmetryHandle(view, point);
        if (h != VI_HANDLE_NONE) {
            return LockedOrMove(h, s->symmetryLock);
        }
    }
    return CURSOR_KEEP;
}

// ---------------------------------------------------------------------------
// The view's cursor

static int32_t PickerCursor(int32_t fallback) {
    return host_values.picker_style_v2 == 3 ? CURSOR_MAGNIFIER : fallback;
}

// Returns 0 when the outline has to be drawn on the canvas: in the square, isometric and
// perspective line modes, while optimizing for recording, and for large brushes. Size 100 at a
// scale of 4 is 25 pixels and fits the limit of 26; at a scale of 2 it is 50 and fits only from
// scale level 3 on.
int32_t VI_UseBrushCursor(view_t *view) {
    int32_t mode = VI_LineMode();
    if (mode == LM_SQUARE || mode == LM_ISOMETRIC || mode == LM_PERSPECTIVE ||
        host_values.optimize_cursor_for_recording) {
        return 0;
    }
    float size = br.params ? br.params->size : 0.0f;
    float limit = win_scale_level >= 3 ? SMALL_BRUSH_LARGE_SCALE : SMALL_BRUSH;
    return size / view->scale <= limit;
}

static int32_t BrushCursor(view_t *view) {
    if (!VI_UseBrushCursor(view)) {
        return CURSOR_NONE;
    }
    // Built before the id is returned, so that the slot already holds the right picture when the
    // id is used.
    VI_BuildBrushCursor(view);
    return CURSOR_BRUSH_OUTLINE;
}

int32_t VI_GetCursor(view_t *view, const float *point, void *p) {
    int32_t handle = VI_HandleCursor(view, point, p);
    if (handle != CURSOR_KEEP) {
        return handle;
    }
    const wg_pointer_t *pointer = &wg.last_pointer;
    int32_t tool = com.active_tool;
    if (pointer->device == WG_DEVICE_TOUCH) {
        return CURSOR_NONE;
    }
    // A pen hides the cursor unless the setting shows it; the eraser and smudge tools have a
    // setting of their own that overrides this.
    if (pointer->device == WG_DEVICE_PEN && !host_values.show_cursor_for_pen &&
        !((tool == TOOL_ERASER || tool == TOOL_SMUDGE) && host_values.show_contour_for_eraser_and_smudge)) {
        return CURSOR_NONE;
    }
    if (com.paint_override == COM_OVERRIDE_PICK) {
        return PickerCursor(CURSOR_EYEDROPPER_TINTED);
    }
    switch (tool) {
    case TOOL_PAINT: {
        // A value outside the range of paint cursors falls back to the brush outline.
        int32_t id = host_paint_cursor >= CURSOR_BRUSH_OUTLINE && host_paint_cursor <= CURSOR_PAINT_CROSS
                         ? host_paint_cursor
                         : CURSOR_BRUSH_OUTLINE;
        return id == CURSOR_BRUSH_OUTLINE ? BrushCursor(view) : id;
    }
    case TOOL_ERASER:
    case TOOL_SMUDGE:
        return BrushCursor(view);
    case TOOL_PIXEL:
        return CURSOR_HAND;
    case TOOL_BUCKET:
        return CURSOR_BUCKET;
    case TOOL_PICKER:
        return PickerCursor(CURSOR_EYEDROPPER_TINTED);
    case TOOL_RULER:
        return CURSOR_RULER;
    case TOOL_GRADIENT:
        return CURSOR_GRADIENT;
    case TOOL_SLICE:
        return CURSOR_SLICE;
    case TOOL_EXPOSE:
    case TOOL_BRUSH_ANGLE:
    case TOOL_BRUSH_SIZE:
        return CURSOR_NONE;
    case TOOL_BACKGROUND:
        return PickerCursor(CURSOR_EYEDROPPER);
    case TOOL_CROP:
        return CURSOR_CROP;
    default: {
        // A tool without a fixed cursor is asked itself and gets the pointer in canvas
        // coordinates.
        const pen_sample_t sample = {VI_PointToCanvasX(view, point), VI_PointToCanvasY(view, point), 0, 0, 0, 0, 0,
                                     pointer->flags, pointer->device};
        return Com_SendToolMessage(view, TM_CURSOR, &sample, p);
    }
    }
}

// ---------------------------------------------------------------------------
// The brush-outline cursor

void VI_BuildBrushCursor(view_t *view) {
    // With no active brush, the picture is kept only if the last one was built without a brush
    // too. The parameters are compared as raw bytes, padding included, which is why they are
    // stored with memcpy below.
    int same_brush = br.active ? brush_cursor.has_brush &&
                                     memcmp(&brush_cursor.params, &br.active->params, sizeof(brush_params_t)) == 0
                               : !brush_cursor.has_brush;
    const camera_t *camera = &view->camera;
    if (brush_cursor.built && same_brush && brush_cursor.picker_mode == com.paint_override &&
        brush_cursor.crosshair == host_values.show_crosshair_for_small_contour && brush_cursor.zoom == camera->zoom &&
        brush_cursor.rotation == camera->rotation && brush_cursor.flip_x == camera->flip_x &&
        brush_cursor.flip_y == camera->flip_y) {
        return;
    }
    brush_cursor.built = 1;
    brush_cursor.has_brush = br.active != nullptr;
    if (br.active) {
        memcpy(&brush_cursor.params, &br.active->params, sizeof(brush_params_t));
    }
    brush_cursor.picker_mode = com.paint_override;
    brush_cursor.crosshair = host_values.show_crosshair_for_small_contour;
    brush_cursor.zoom = camera->zoom;
    brush_cursor.rotation = camera->rotation;
    brush_cursor.flip_x = camera->flip_x;
    brush_cursor.flip_y = camera->flip_y;
    int32_t n = VI_BrushCursorSize();
    uint8_t *pixels = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)n * n * 4);
    VI_RasterizeBrushCursor(view, host_values.show_crosshair_for_small_contour, n, pixels);
    void *old = win_cursors[CURSOR_SLOT(CURSOR_BRUSH_OUTLINE)];
    // The hotspot is the picture's centre, where the rasteriser puts the brush's centre.
    void *handle = Win_CreateCursor(n / 2, n / 2, n, (const im_rgba8_t *)pixels);
    win_cursors[CURSOR_SLOT(CURSOR_BRUSH_OUTLINE)] = handle;
    // The new handle goes into the slot and, if needed, onto the screen before the old one is
    // freed.
    if (old != nullptr && old != handle) {
        if (win_cursor_shown == old) {
            // The system must never be left showing a freed cursor.
            win_cursor_shown = handle;
            Sys_SetCursor(handle);
        }
        Sys_FreeCursor(old);
    }
    locked_Free(__FILE__, __LINE__, pixels);
    vi_brush_cursor_builds++;
}

// Steps from the first point to the last with an integer error term. The start pixel is not
// written but the end pixel is: from (0,0) to (3,1) it writes (1,0), (2,1) and (3,1). A line whose
// ends coincide therefore writes nothing. Colour is replaced, alpha is added up to 255, and the
// return value counts the pixels written inside the picture.
int32_t VI_PlotLine(uint8_t *pixels, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    uint8_t r, uint8_t g, uint8_t b, int32_t alpha_add) {
    int32_t dx = abs(x1 - x0), dy = -abs(y1 - y0);
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t error = dx + dy, written = 0;
    int32_t x = x0, y = y0;
    while (x != x1 || y != y1) {
        int32_t e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
        // Pixels outside are skipped rather than ending the line, since it may enter the picture
        // later. The step was already taken above, so the loop still advances.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            continue;
        }
        uint8_t *p = pixels + ((int64_t)y * width + x) * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        int32_t a = p[3] + alpha_add;
        p[3] = (uint8_t)(a > 255 ? 255 : a);
        written++;
    }
    return written;
}

static void Plot(uint8_t *pixels, int32_t n, int32_t x, int32_t y, const uint8_t *rgb, int32_t alpha_add) {
    if (x < 0 || y < 0 || x >= n || y >= n) {
        return;
    }
    uint8_t *p = pixels + ((int64_t)y * n + x) * 4;
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
    int32_t a = p[3] + alpha_add;
    p[3] = (uint8_t)(a > 255 ? 255 : a);
}

// Draws in layers: the halo, the outline over it, a dot if no outline pixel was written, and the
// optional crosshair ticks. The pixels buffer must hold n * n * 4 bytes.
void VI_RasterizeBrushCursor(view_t *view, int32_t crosshair, int32_t n, uint8_t *pixels) {
    vi_outline_colors_t colors;
    VI_OutlineColors(com.active_tool, com.paint_override, &colors);
    memset(pixels, 0, (size_t)n * (size_t)n * 4);
    float size = br.params ? br.params->size : 1.0f;
    float s = size / exp2f(view->camera.zoom);
    const br_tip_t *tip = br.active ? br.active->tip_a : nullptr;
    int32_t written = 0;
    if (tip != nullptr && tip->levels[0].width > 0 && br.params != nullptr) {
        int32_t entry = VI_OutlineLevel((float)tip->levels[0].width, (float)tip->levels[0].height, size,
                                        view->camera.zoom);
        const br_tip_level_t *level = &tip->levels[entry];
        int32_t points = level->contour ? level->contour_count & ~1 : 0;
        float theta = br.params->angle * 0.017453292f, c = cosf(theta), sn = sinf(theta);
        float roundness = br.params->roundness;
        const float *m = view->canvas_to_screen;
        // The extra pair keeps the allocation above zero when the level has no contour.
        int32_t *ends = (int32_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)(points + 1) * 2 * 4);
        for (int32_t i = 0; i < points; i++) {
            float ax = size * level->contour[2 * i] / 2.0f, by = size * roundness * level->contour[2 * i + 1] / 2.0f;
            float ox = ax * c - by * sn, oy = ax * sn + by * c;
            // Only the rotation and scale part of canvas_to_screen is used, and the brush's centre
            // goes to n / 2, so the result does not depend on the view's position. Adding 0.5
            // rounds to the nearest pixel: with n = 32, an offset of 5.3 lands on 21.
            ends[2 * i] = (int32_t)floorf(ox * m[0] + oy * m[1] + (float)(n / 2) + 0.5f);
            ends[2 * i + 1] = (int32_t)floorf(ox * m[2] + oy * m[3] + (float)(n / 2) + 0.5f);
        }
        for (int32_t i = 0; i + 1 < points; i += 2) {
            // The outline is drawn eight times, shifted by one pixel in each direction. Each pass
            // adds alpha 32, so the halo grows denser where the copies overlap, as with three of
            // them giving 96.
            for (int32_t dy = -1; dy <= 1; dy++) {
                for (int32_t dx = -1; dx <= 1; dx++) {
                    if (dx == 0 && dy == 0) {
                        continue;
                    }
                    VI_PlotLine(pixels, n, n, ends[2 * i] + dx, ends[2 * i + 1] + dy, ends[2 * i + 2] + dx,
                                ends[2 * i + 3] + dy, colors.halo[0], colors.halo[1], colors.halo[2], HALO_ALPHA);
                }
            }
        }
        // Drawn in a second loop, after the halo of the whole contour, so that no later segment's
        // halo covers the line.
        for (int32_t i = 0; i + 1 < points; i += 2) {
            written += VI_PlotLine(pixels, n, n, ends[2 * i], ends[2 * i + 1], ends[2 * i + 2], ends[2 * i + 3],
                                   colors.line[0], colors.line[1], colors.line[2], LINE_ALPHA);
        }
        locked_Free(__FILE__, __LINE__, ends);
    }
    int32_t h = n / 2;
    // Reached without a usable tip, or when the brush is so small that both ends of each segment
    // round to the same pixel. A dot with four halo neighbours keeps the pointer visible.
    if (written == 0) {
        Plot(pixels, n, h, h, colors.line, 255);
        Plot(pixels, n, h - 1, h, colors.halo, 255);
        Plot(pixels, n, h + 1, h, colors.halo, 255);
        Plot(pixels, n, h, h - 1, colors.halo, 255);
        Plot(pixels, n, h, h + 1, colors.halo, 255);
    }
    // Ticks appear only while the brush is narrower than a quarter of the picture, and shrink as
    // it grows towards them. With n = 32, l is 6 for a size near 0 and 5 for a size of 4, which
    // draws l + 1 pixels from each edge.
    if (crosshair && s < (float)n / 4.0f) {
        float t = s / ((float)n / 4.0f);
        int32_t l = (int32_t)((float)n / 5.0f + ((float)n / 7.0f - (float)n / 5.0f) * t);
        for (int32_t i = 0; i <= l; i++) {
            // Left, right, top and bottom ticks pointing inward.
            const int32_t along[4] = {i, n - 1 - i, i, n - 1 - i};
            for (int k = 0; k < 4; k++) {
                int vertical = k >= 2;
                int32_t x = vertical ? h : along[k], y = vertical ? along[k] : h;
                Plot(pixels, n, x, y, colors.line, LINE_ALPHA);
                // The halo goes on both sides across the tick: left and right of a vertical one,
                // above and below a horizontal one.
                Plot(pixels, n, vertical ? x - 1 : x, vertical ? y : y - 1, colors.halo, HALO_ALPHA);
                Plot(pixels, n, vertical ? x + 1 : x, vertical ? y : y + 1, colors.halo, HALO_ALPHA);
            }
        }
    }
}
