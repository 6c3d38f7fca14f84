// Drawing in canvas coordinates on top of the document: guides, handles,
// grids, outlines and the paper. What must never happen: a line that leaves
// the page it belongs to, a loop without end for a line that never crosses
// the view, or a guide that hides the very spot the pen is about to touch.
// Every line is clipped against the view (and the page or the canvas limit
// when asked) before its vertices are made, rays are cut into at most 512
// vertices, and lines fade out around the brush outline near the pointer or
// the stroke. Nothing here keeps state between frames except the clock of
// the marching ants.
#include <float.h>
#include <math.h>

#include "brush/br_brush.h"
#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "server/sv_grid.h"
#include "utilities/im_pixel.h"
#include "utilities/math.h"
#include "utilities/mem_temp.h"
#include "utilities/standard.h"

// Maps canvas points to view pixels, cuts the result to what is visible and hands coloured
// vertices to the renderer. Guide rays are clipped in pixels and cut into short steps so that
// Faded can dim each vertex, while grid lines go through VI_DrawInfiniteLine and
// VI_DrawClippedSegment, which clip to page and view with one shared parameter. The ants, the
// paper and the quads build their vertices directly. Multiplying pixels by view->scale gives
// canvas units and dividing goes back, a conversion the gaps, the grid and the fades rely on.
#define RAY_STEP 16.0f
#define RAY_MAX_VERTICES 512
#define FADE_NEAR 20
#define FADE_FAR 30

// What the renderer gets of a flags word: the view's own bits are not its.
static uint32_t RenderFlags(uint32_t flags, const r_color_t *color) {
    // The own bits are masked out because the same word travels on to the renderer. A null colour
    // adds RF_INVERT, so passing nullptr is how a caller asks for the inverting blend.
    return (flags & ~(uint32_t)VI_DRAW_OWN_FLAGS) | (color ? 0u : (uint32_t)RF_INVERT);
}

static r_vertex_t Vertex(float x, float y, const r_color_t *color, float alpha) {
    r_vertex_t v;
    v.x = x;
    v.y = y;
    v.u = v.v = 0.0f;
    // Without a colour, grey of the alpha: with the inverting blend it
    // shows on any paint.
    v.r = R_ColorByte(color ? color->r : alpha);
    v.g = R_ColorByte(color ? color->g : alpha);
    v.b = R_ColorByte(color ? color->b : alpha);
    v.a = R_ColorByte(alpha);
    return v;
}

// ---------------------------------------------------------------------------
// Fades

// Where the fades of a flags word are centred, in view pixels.
struct fade_t {
    int pointer, stroke;
    float pointer_x, pointer_y;
    float stroke_x, stroke_y;
    float radius;  // the brush outline's radius in view pixels
};

static fade_t Fades(view_t *view, uint32_t flags) {
    fade_t f = {};
    f.pointer = (flags & VI_DRAW_FADE_POINTER) != 0;
    f.stroke = (flags & VI_DRAW_FADE_STROKE) != 0;
    if (f.pointer) {
        const wg_pointer_t *p = VI_GetPointerInView(view);
        f.pointer_x = p->x;
        f.pointer_y = p->y;
    }
    if (f.stroke) {
        VI_CanvasToScreen(view, lm_state.last_x, lm_state.last_y, &f.stroke_x, &f.stroke_y);
    }
    // Without brush parameters the radius is zero and the fade surrounds the bare point. Otherwise
    // the size is halved and turned into pixels: a brush of 40 units at scale 2 has a radius of
    // 10.
    float size = br.params ? br.params->size : 0.0f;
    f.radius = size / 2.0f / view->scale;
    return f;
}

// Alpha climbs in a band outside the brush outline. With a radius of 10 and metrics of 20 and 30
// pixels, a vertex 35 pixels from the centre gets half of alpha and one at 40 gets all of it.
static float FadeNear(const fade_t *f, float alpha, float x, float y, float cx, float cy) {
    float s = hypotf(x - cx, y - cy);
    float faded = Math_LinearMap(s, f->radius + VI_Metric(FADE_NEAR), f->radius + VI_Metric(FADE_FAR), 0.0f, alpha);
    return faded < alpha ? faded : alpha;
}

// Both fades start from the same full alpha and the smaller result wins, so two centres close
// together do not dim a line twice.
static float Faded(const fade_t *f, float alpha, float x, float y) {
    float a = alpha;
    if (f->pointer) {
        a = fminf(a, FadeNear(f, alpha, x, y, f->pointer_x, f->pointer_y));
    }
    if (f->stroke) {
        a = fminf(a, FadeNear(f, alpha, x, y, f->stroke_x, f->stroke_y));
    }
    return a;
}

// ---------------------------------------------------------------------------
// Clipping

// Narrows [t0, t1] to where origin + t * direction lies within [low, high]
// on one axis; 0 when nothing is left.
static int ClipSlab(float origin, float direction, float low, float high, float *t0, float *t1) {
    // A direction almost parallel to the slab would divide by nearly zero. Such a line counts as
    // inside or outside for its whole length, so only the origin decides and t0 and t1 stay as
    // they are.
    if (fabsf(direction) < 0.0001f) {
        return origin >= low && origin <= high;
    }
    float a = (low - origin) / direction, b = (high - origin) / direction;
    // A negative direction meets the high side first, so the crossings are swapped into entry and
    // exit. From origin 50 with direction -1 and a slab from 0 to 20 they are 50 and 30, which
    // becomes 30 to 50.
    if (a > b) {
        float t = a;
        a = b;
        b = t;
    }
    *t0 = a > *t0 ? a : *t0;
    *t1 = b < *t1 ? b : *t1;
    return *t0 <= *t1;
}

static int ClipToBox(float x, float y, float dx, float dy, float x0, float y0, float x1, float y1, float *t0,
                     float *t1) {
    // Both axes narrow the same interval, so the caller must set t0 and t1 beforehand, and the
    // result of an earlier clip carries over. After a 0 the pair may be half narrowed and must not
    // be used.
    return ClipSlab(x, dx, x0, x1, t0, t1) && ClipSlab(y, dy, y0, y1, t0, t1);
}

// ---------------------------------------------------------------------------
// Lines

void VI_DrawImageAtCanvas(view_t *view, float x, float y, r_image_t *image, float alpha) {
    float sx, sy;
    VI_CanvasToScreen(view, x, y, &sx, &sy);
    R_DrawImageCentered((int32_t)sx, (int32_t)sy, image, nullptr, alpha, 0);
}

void VI_DrawGuideRay(view_t *view, const float *p, const float *q, const r_color_t *color, float alpha,
                     uint32_t flags) {
    // The negated comparison also returns for a NaN alpha. Callers lean on this test: an axis
    // whose alpha is 0 draws nothing.
    if (!(alpha > 0.0f)) {
        return;
    }
    float px, py, qx, qy;
    VI_CanvasToScreen(view, p[0], p[1], &px, &py);
    VI_CanvasToScreen(view, q[0], q[1], &qx, &qy);
    float vx = qx - px, vy = qy - py;
    float length = hypotf(vx, vy);
    if (!(length >= 0.00001f)) {
        return;
    }
    vx /= length;
    vy /= length;
    // The ray begins at p and has no far end of its own, since q only gives the direction. The
    // view's box supplies t1, and a ray that misses the view ends here instead of stepping towards
    // FLT_MAX.
    float t0 = 0.0f, t1 = FLT_MAX;
    if (!ClipToBox(px, py, vx, vy, 0.0f, 0.0f, view->width, view->height, &t0, &t1)) {
        return;
    }
    fade_t fade = Fades(view, flags);
    r_vertex_t vertices[RAY_MAX_VERTICES];
    int32_t n = 0;
    // The extra step lets the last vertex reach or pass the edge: with t0 = 0 and t1 = 100 the
    // vertices lie at 0, 16 and so on up to 112, eight in all. The steps are short because the
    // fade is worked out per vertex, and two end points alone could not show a dip between them.
    for (float t = t0; t < t1 + RAY_STEP && n < RAY_MAX_VERTICES; t += RAY_STEP) {
        float x = px + vx * t, y = py + vy * t;
        vertices[n++] = Vertex(x, y, color, Faded(&fade, alpha, x, y));
    }
    R_DrawLines(n, vertices, nullptr, RenderFlags(flags, color));
}

void VI_DrawClippedSegment(view_t *view, const float *p, const float *q, const r_color_t *color, float alpha,
                           uint32_t flags) {
    float dx = q[0] - p[0], dy = q[1] - p[1];
    float length = hypotf(dx, dy);
    if (!(length >= 0.00001f)) {
        return;
    }
    // With a unit direction, t counts canvas units from p. The length is not kept as an end: q
    // serves as a direction, and the limits below decide where the line stops.
    dx /= length;
    dy /= length;
    int32_t min[2], max[2];
    int page = Com_GetCanvasBounds(min, max);
    float t0 = 0.0f, t1 = FLT_MAX;
    // The page flag works only while the canvas has bounds, the limit flag only while it has none.
    // A caller that wants a bound in either case passes both, as DrawGridLines does.
    if ((page && (flags & VI_DRAW_CLIP_PAGE)) || (!page && (flags & VI_DRAW_CLIP_LIMIT))) {
        float x0 = page ? (float)min[0] : -VI_CANVAS_LIMIT, y0 = page ? (float)min[1] : -VI_CANVAS_LIMIT;
        float x1 = page ? (float)max[0] : VI_CANVAS_LIMIT, y1 = page ? (float)max[1] : VI_CANVAS_LIMIT;
        if (!ClipToBox(p[0], p[1], dx, dy, x0, y0, x1, y1, &t0, &t1)) {
            return;
        }
    } else {
        t1 = 1e8f;
    }
    // The screen direction of a canvas unit, so both intervals share their unit.
    const float *m = view->canvas_to_screen;
    float sx, sy;
    VI_CanvasToScreen(view, p[0], p[1], &sx, &sy);
    // Only the linear part of the matrix is applied, and the result is left unnormalised. At scale
    // 2 a canvas unit is half a pixel, so t = 100 lies 50 pixels from the start and the page
    // interval stays valid for the view clip.
    float sdx = dx * m[0] + dy * m[1], sdy = dx * m[2] + dy * m[3];
    if (!ClipToBox(sx, sy, sdx, sdy, 0.0f, 0.0f, view->width, view->height, &t0, &t1)) {
        return;
    }
    r_vertex_t v[2] = {Vertex(sx + sdx * t0, sy + sdy * t0, color, alpha),
                       Vertex(sx + sdx * t1, sy + sdy * t1, color, alpha)};
    R_DrawLines(2, v, nullptr, RenderFlags(flags, color));
}

void VI_DrawInfiniteLine(view_t *view, float x, float y, float degrees, const r_color_t *color, float alpha,
                         uint32_t flags) {
    float a = degrees * 0.017453292f;
    // The cosine of a right angle comes out tiny rather than zero. Once VI_DrawClippedSegment has
    // normalised the direction it falls below the threshold in ClipSlab, so a grid column counts
    // as parallel to the sides.
    float dx = cosf(a) * VI_CANVAS_LIMIT, dy = sinf(a) * VI_CANVAS_LIMIT;
    const float p[2] = {x, y};
    const float ahead[2] = {x + dx, y + dy}, behind[2] = {x - dx, y - dy};
    // The clip interval starts at t = 0, so one call covers just the side ahead of the point and
    // the other side needs a second call.
    VI_DrawClippedSegment(view, p, ahead, color, alpha, flags);
    VI_DrawClippedSegment(view, p, behind, color, alpha, flags);
}

void VI_DrawCanvasPolyline(view_t *view, int32_t count, const float *points, const r_color_t *color, float alpha,
                           uint32_t flags) {
    if (count < 2) {
        return;
    }
    r_vertex_t *vertices =
        (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)count * (int64_t)sizeof(r_vertex_t));
    fade_t fade = Fades(view, flags);
    for (int32_t i = 0; i < count; i++) {
        float x, y;
        VI_CanvasToScreen(view, points[2 * i], points[2 * i + 1], &x, &y);
        vertices[i] = Vertex(x, y, color, Faded(&fade, alpha, x, y));
    }
    R_DrawLines(count, vertices, nullptr, RenderFlags(flags, color) | RF_OUTLINE_WHITE);
    locked_Free(__FILE__, __LINE__, vertices);
}

void VI_DrawLassoPath(view_t *view, int32_t count, const float *xs, const float *ys, float alpha) {
    if (!(alpha > 0.0f) || count < 2) {
        return;
    }
    r_vertex_t *vertices =
        (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)count * (int64_t)sizeof(r_vertex_t));
    const r_color_t black = {0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < count; i++) {
        float x, y;
        VI_CanvasToScreen(view, xs[i], ys[i], &x, &y);
        vertices[i] = Vertex(x, y, &black, alpha);
    }
    R_DrawLines(count, vertices, nullptr, RF_OUTLINE_WHITE);
    locked_Free(__FILE__, __LINE__, vertices);
}

void VI_DrawGappedSegment(view_t *view, const float *p, const float *q, float gap, const r_color_t *color,
                          float alpha) {
    if (!(alpha > 0.0f)) {
        return;
    }
    float dx = q[0] - p[0], dy = q[1] - p[1];
    float length = hypotf(dx, dy);
    float g = gap * view->scale;
    // The gap is cut from both ends, so a segment of two gaps or less would vanish or turn round
    // and is dropped. With gap 8 at scale 2 each end loses 16 canvas units, and a length of 32
    // draws nothing.
    if (!(length > 2.0f * g)) {
        return;
    }
    dx /= length;
    dy /= length;
    float points[4] = {p[0] + dx * g, p[1] + dy * g, q[0] - dx * g, q[1] - dy * g};
    r_vertex_t v[2];
    for (int i = 0; i < 2; i++) {
        float x, y;
        VI_CanvasToScreen(view, points[2 * i], points[2 * i + 1], &x, &y);
        v[i] = Vertex(x, y, color, alpha);
    }
    R_DrawLines(2, v, nullptr, RenderFlags(RF_STRIP | RF_NO_HALF_PIXEL, color));
}

void VI_DrawGappedRay(view_t *view, const float *p, const float *q, float gap, const r_color_t *color, float alpha) {
    // The direction runs from q to p, so the ray leaves p on the side facing away from q.
    float dx = p[0] - q[0], dy = p[1] - q[1];
    float length = hypotf(dx, dy);
    if (!(length >= 0.00001f)) {
        return;
    }
    float g = gap * view->scale;
    dx /= length;
    dy /= length;
    const float start[2] = {p[0] + dx * g, p[1] + dy * g};
    const float aim[2] = {p[0] + dx * 2.0f * g, p[1] + dy * 2.0f * g};
    // Inverted first, so a coloured ray shows on any paint; a second
    // inverted pass would undo the first.
    VI_DrawGuideRay(view, start, aim, nullptr, alpha, RF_STRIP | RF_NO_HALF_PIXEL);
    if (color) {
        VI_DrawGuideRay(view, start, aim, color, alpha, RF_STRIP | RF_NO_HALF_PIXEL);
    }
}

// ---------------------------------------------------------------------------
// Areas

static uint32_t ants_start;
static int ants_started;

void VI_DrawMarchingAnts(view_t *view, int32_t count, const float *points, float alpha) {
    if (count < 2 || alpha < 0.001f) {
        return;
    }
    uint32_t now = Std_Milliseconds();
    if (!ants_started) {
        // Starting 30 seconds back gives the first frame an offset of 210 pixels at speed 7. The
        // unsigned subtraction above the wrap of the millisecond counter still gives the true time
        // passed, also when now is below 30000.
        ants_start = now - 30000;
        ants_started = 1;
    }
    float speed = win_scale_level >= 3 ? 10.0f : 7.0f;
    float offset = (float)(now - ants_start) * speed / 1000.0f;
    snapshot_t *s = VI_Snapshot();
    if (s && (s->selectionFlags & 1)) {
        offset = -offset;  // an inverted selection: the ants run the other way
    }
    r_image_t *ants = R_MarchingAntsImage();
    float w = ants && ants->width > 0 ? (float)ants->width : 1.0f;
    float h = ants && ants->height > 0 ? (float)ants->height : 1.0f;
    const r_color_t white = {1.0f, 1.0f, 1.0f};
    // Holds a number of points, not of pairs, rounded down to even: 7 points give 6 vertices and
    // the last one is dropped.
    int32_t pairs = count & ~1;
    r_vertex_t *vertices =
        (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)pairs * (int64_t)sizeof(r_vertex_t));
    uint32_t *indices = (uint32_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)pairs * 4);
    for (int32_t i = 0; i < pairs; i++) {
        float x, y;
        VI_CanvasToScreen(view, points[2 * i], points[2 * i + 1], &x, &y);
        vertices[i] = Vertex(x + 0.5f, y + 0.5f, &white, alpha);
        // Fixed to the screen, sliding along x.
        vertices[i].u = (vertices[i].x - offset) / w;
        vertices[i].v = vertices[i].y / h;
        indices[i] = (uint32_t)i;
    }
    R_DrawIndexedLines(pairs, pairs, vertices, indices, ants, RF_CLOSED | RF_WRAP | RF_POINT_MIN | RF_POINT_MAG);
    locked_Free(__FILE__, __LINE__, indices);
    locked_Free(__FILE__, __LINE__, vertices);
}

void VI_FillCanvasQuad(view_t *view, const float *corners, float alpha) {
    const r_color_t black = {0.0f, 0.0f, 0.0f};
    r_vertex_t v[4];
    for (int i = 0; i < 4; i++) {
        float x, y;
        VI_CanvasToScreen(view, corners[2 * i], corners[2 * i + 1], &x, &y);
        v[i] = Vertex(floorf(x), floorf(y), &black, alpha);
    }
    R_DrawPolygon(4, v, nullptr, 0x100000 | RF_NO_HALF_PIXEL);
}

// The grid lines of one axis: x = 0 for columns, 1 for rows.
static void DrawGridLines(view_t *view, int axis, double step, const r_color_t *color, float alpha) {
    if (!(step > 0.0) || !isfinite(step)) {
        return;
    }
    // Half the diagonal, in canvas units, covers the view at any rotation. A view of 800 by 600 at
    // scale 1 gives 500.
    double half = 0.5 * hypot(view->width, view->height) * view->scale;
    double phase = axis == 0 ? SV_GridOffsetX() : SV_GridOffsetY();
    double pan = axis == 0 ? view->camera.x : view->camera.y;
    // Rounding to whole steps before adding the phase puts the first position on the grid wherever
    // the view is panned. With pan 0, half 500 and step 64, first is -576 and last is 512 before
    // the phase.
    double first = floor((pan - half - step) / step) * step + phase;
    double last = floor((pan + half + step) / step) * step + phase;
    int32_t min[2], max[2];
    double low = -VI_CANVAS_LIMIT, high = VI_CANVAS_LIMIT;
    if (Com_GetCanvasBounds(min, max)) {
        low = min[axis];
        high = max[axis];
    }
    double from = first > low ? first : low, to = last < high ? last : high;
    for (double at = from; at < to; at += step) {
        float x = axis == 0 ? (float)at : 0.0f, y = axis == 0 ? 0.0f : (float)at;
        VI_DrawInfiniteLine(view, x, y, axis == 0 ? 90.0f : 0.0f, color, alpha,
                            VI_DRAW_CLIP_PAGE | VI_DRAW_CLIP_LIMIT | RF_NO_HALF_PIXEL);
    }
}

void VI_DrawGridColumns(view_t *view, double step, const r_color_t *color, float alpha) {
    DrawGridLines(view, 0, step, color, alpha);
}

void VI_DrawGridRows(view_t *view, double step, const r_color_t *color, float alpha) {
    DrawGridLines(view, 1, step, color, alpha);
}

static uint8_t Q14Byte(int32_t v) { return Q14_TO_8[Q14_Index(v)]; }

int VI_PaperColor(view_t *view, uint8_t *rgb) {
    snapshot_t *s = VI_Snapshot();
    // On a 0 the rgb bytes are left untouched, so a caller must check the result before reading
    // them.
    if (s == nullptr || VI_ShowsTransparency(view)) {
        return 0;
    }
    int32_t c[3] = {s->clearColor[0], s->clearColor[1], s->clearColor[2]};
    if (com.show_channel) {
        int32_t one = 0;
        switch (com.channel) {
        case 0:
        case 1:
        case 2:
            one = c[com.channel];
            break;
        case 3:
            one = Q14_ONE;  // the alpha of the opaque paper
            break;
        case 4:
            one = 0;
            break;
        default:
            // The weights add up to 16384, so white stays white. Each product is shifted down on
            // its own and loses its fraction: three channels of 8192 give 2449 + 4808 + 934 =
            // 8191.
            one = ((c[0] * 4899) >> 14) + ((c[1] * 9617) >> 14) + ((c[2] * 1868) >> 14);
            break;
        }
        c[0] = c[1] = c[2] = one;
    }
    for (int i = 0; i < 3; i++) {
        rgb[i] = Q14Byte(c[i]);
    }
    return 1;
}

void VI_DrawCanvasBackground(view_t *view, const r_vertex_t *corners) {
    snapshot_t *s = VI_Snapshot();
    if (s == nullptr) {
        return;
    }
    r_vertex_t v[4];
    for (int i = 0; i < 4; i++) {
        v[i] = corners[i];
    }
    uint8_t rgb[3];
    // The snapshot is known to exist here, so a 0 means that the view shows transparency and the
    // chessboard is drawn instead.
    if (VI_PaperColor(view, rgb)) {
        for (int i = 0; i < 4; i++) {
            v[i].r = rgb[0];
            v[i].g = rgb[1];
            v[i].b = rgb[2];
            v[i].a = 255;
        }
        R_DrawPolygon(4, v, nullptr, RF_PREMULTIPLIED);
        return;
    }
    // The chessboard tinted by the paper, never darker than a quarter.
    int32_t c[4] = {s->clearColor[0], s->clearColor[1], s->clearColor[2], s->clearColor[3]};
    r_image_t *board = view->chessboard ? view->chessboard : R_WhiteImage();
    for (int i = 0; i < 4; i++) {
        v[i].r = Q14Byte(c[0] > 4096 ? c[0] : 4096);
        v[i].g = Q14Byte(c[1] > 4096 ? c[1] : 4096);
        v[i].b = Q14Byte(c[2] > 4096 ? c[2] : 4096);
        v[i].a = Q14Byte(c[3] > 4096 ? c[3] : 4096);
        // Taken from the vertex positions, so the squares keep their size on screen at every zoom.
        // On a board 32 pixels wide, x = 96 gives u = 3, which needs RF_WRAP. An empty board
        // divides by 1 instead of 0.
        v[i].u = v[i].x / (float)(board->width > 0 ? board->width : 1);
        v[i].v = v[i].y / (float)(board->height > 0 ? board->height : 1);
    }
    R_DrawPolygon(4, v, board, RF_PREMULTIPLIED | RF_WRAP);
}

// ---------------------------------------------------------------------------
// Guide origin

const float *VI_GetGuideOrigin(uint32_t *out_flags) {
    // The caller gets a pointer to this one buffer and the next call overwrites it, so an origin
    // that is to be kept must be copied.
    static float origin[2];
    view_t *view = com_shell.view;
    const uint32_t near_pointer = VI_DRAW_FADE_POINTER | RF_STRIP | RF_NO_HALF_PIXEL;
    *out_flags = near_pointer;
    if (view == nullptr) {
        origin[0] = origin[1] = 0.0f;
        return origin;
    }
    int32_t h = vi_drag.grabbed;
    int dragging_guide = (h >= VI_HANDLE_RULER_A && h <= VI_HANDLE_ELLIPSE_CENTER) ||
                         (h >= VI_HANDLE_VANISH_0 && h <= VI_HANDLE_VANISH_2);
    // The pointer itself is the origin while a guide is dragged, while nothing is captured and
    // while the locked handle is held. Only a capture that passes these tests counts as a stroke.
    if (dragging_guide || !VI_HasCapture(view) || h == VI_HANDLE_LOCKED) {
        const float *p = VI_GetPointerOnCanvasXY(view);
        origin[0] = p[0];
        origin[1] = p[1];
        return origin;
    }
    // A stroke in progress: the guides follow the line mode's filtered pen.
    origin[0] = lm_state.last_x;
    origin[1] = lm_state.last_y;
    *out_flags = VI_DRAW_FADE_STROKE | RF_STRIP | RF_NO_HALF_PIXEL;
    return origin;
}
