// The canvas painting of a view. What must never happen: a view that shows
// stale pixels after the engine wrote a tile, a texel painted differently
// from how a fresh texture would hold it, or a frame that paints what it
// already holds. The visible part of the view is split into regions that
// fit a cached texture; a texture is keyed by its region, the view, its
// level, the paper and the device's reset count, and wraps round: texel t of
// the level is its pixel t mod side. A pan or a zoom within the level keeps
// every texel still in view where it is and paints only the bands that come
// into view; inside the kept texels only the quads that came, went or whose
// atlas tile was written again are painted. The paper is painted under the
// tiles, so the document and its paper reach the screen in one pass.
// The number of large textures is capped: past the cap the least recently
// used one is taken again, even when it was drawn in this frame (the frame
// is replayed in order, so the earlier region is already on the screen).
#include "corvella/view/vi_paint.h"

#include <math.h>
#include <string.h>
#include <stdlib.h>

#include "brush/sh_main.h"
#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "server/sv_public.h"
#include "sys/sys_ending.h"
#include "utilities/print.h"
#include "utilities/color.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"

#define ATLAS_TILE 128
#define SMALL_TEXTURE_SIZE 512
#define SMALL_TEXTURE_COUNT 4
#define SMALL_REGION 200
#define PAGE_MARGIN 100
#define TAG_TEXTURE_REGION 0x071C9462u
#define TAG_VIEW 0x071C9463u
#define SHADOW_SIZE 2
#define SHADOW_BLUR 8
#define BRACKET_LENGTH 20

subcanvas_t vi_small_textures;
subcanvas_t vi_large_textures;
vi_paint_stats_t vi_paint_stats;

// Textures painted during the current view pass.
static int32_t pass_paints;

// Narrows the top clip entry to a rectangle in pixels of the render target;
// what lies outside the entry's clip stays outside.
static void NarrowClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    r_clip_t *top = r_clip_top;
    top->x0 = x0 > top->x0 ? x0 : top->x0;
    top->y0 = y0 > top->y0 ? y0 : top->y0;
    top->x1 = x1 < top->x1 ? x1 : top->x1;
    top->y1 = y1 < top->y1 ? y1 : top->y1;
    if (top->x1 < top->x0) {
        top->x1 = top->x0;
    }
    if (top->y1 < top->y0) {
        top->y1 = top->y0;
    }
}

int32_t VI_LargeTextureSize(void) { return win_scale_level >= 3 ? 4096 : 2048; }

// 8 x 16 MiB, or 4 x 64 MiB at the large scale levels: room for the regions
// of a turned, fractionally zoomed main view and a few more views.
int32_t VI_LargeTextureCap(void) { return win_scale_level >= 3 ? 4 : 8; }

// The atlas tiles a texture keeps stamps for; tiles beyond are always painted.
static int32_t AtlasTileCount(void) {
    int32_t factor =
        win_largest_monitor_width > 0 && win_largest_monitor_height > 0 ? Win_GetTileCacheFactor() : 20;
    int32_t per_side = VI_LargeTextureSize() / ATLAS_TILE;
    return factor * per_side * per_side;
}

static void EmptyList(subcanvas_t *list) { list->next = list->prev = list; }

static int ListReady(const subcanvas_t *list) { return list->next != nullptr; }

int32_t VI_CountTextures(const subcanvas_t *list) {
    int32_t n = 0;
    if (ListReady(list)) {
        for (const subcanvas_t *e = list->next; e != list; e = e->next) {
            n++;
        }
    }
    return n;
}

subcanvas_t *CreateCanvasTexture(subcanvas_t *list, int32_t size) {
    if (!ListReady(list)) {
        EmptyList(list);
    }
    r_image_t *image = R_CreateRenderTarget("SUBCANVAS", size, size);
    if (image == nullptr) {
        return nullptr;
    }
    int32_t stamps = AtlasTileCount() * 4;
    int64_t bytes = (int64_t)sizeof(subcanvas_t) + (int64_t)stamps * (int64_t)sizeof(int32_t);
    subcanvas_t *entry = (subcanvas_t *)Mem_Alloc(bytes);
    if (entry == nullptr) {
        R_FreeImage(image);
        return nullptr;
    }
    memset(entry, 0, (size_t)bytes);
    entry->image = image;
    entry->stamp_count = stamps;
    entry->next = list->next;
    entry->prev = list;
    list->next->prev = entry;
    list->next = entry;
    vi_paint_stats.textures_created++;
    return entry;
}

void VI_InitCanvasTextures(void) {
    if (ListReady(&vi_large_textures) && vi_large_textures.next != &vi_large_textures) {
        return;
    }
    EmptyList(&vi_small_textures);
    EmptyList(&vi_large_textures);
    // The small textures serve thumbnails and small views; each is made when
    // such a region first needs one, so a window that shows none never pays
    // for their pixels.
    CreateCanvasTexture(&vi_large_textures, VI_LargeTextureSize());
}

static void FreeList(subcanvas_t *list) {
    if (!ListReady(list)) {
        return;
    }
    while (list->next != list) {
        subcanvas_t *e = list->next;
        list->next = e->next;
        R_FreeImage(e->image);
        Mem_Free(e->quads);
        Mem_Free(e);
    }
    list->next = list->prev = nullptr;
}

void VI_ShutdownCanvasTextures(void) {
    FreeList(&vi_small_textures);
    FreeList(&vi_large_textures);
}

// ---------------------------------------------------------------------------
// The view pass

static float Step(const view_t *view) { return exp2f(floorf(view->camera.zoom)); }

static int HasPage(void) {
    int32_t min[2], max[2];
    return Com_GetCanvasBounds(min, max);
}

static const sv_quad_list_t *QuadList(const view_t *view) {
    const frame_t &frame = com.frame;
    if (frame.lists == nullptr || frame.quads == nullptr) {
        return nullptr;
    }
    for (int32_t l = 0; l < frame.list_count; l++) {
        if (frame.lists[l].view_id == view->id) {
            return &frame.lists[l];
        }
    }
    return nullptr;
}

static int CanvasBoundsEmpty(void) {
    const frame_t &frame = com.frame;
    return frame.lists == nullptr || frame.mins[0] > frame.maxs[0] || frame.mins[1] > frame.maxs[1];
}

// The textures hold the paper under the tiles when it is one opaque colour,
// so that the document and its paper are drawn in one pass: the fill of a
// texel where no tile lies, the paper or transparent. 1 for the paper.
static int PaperFill(view_t *view, uint8_t *fill) {
    uint8_t rgb[3] = {0, 0, 0};
    int paper = com.skip_render_background.value == 0 && VI_PaperColor(view, rgb);
    if (fill != nullptr) {
        fill[0] = rgb[0];
        fill[1] = rgb[1];
        fill[2] = rgb[2];
        fill[3] = paper ? 255 : 0;
    }
    return paper;
}

static void AlignToZoom(view_t *view, int32_t *min, int32_t *max);

// Where the textures cover the view with opaque pixels, which nothing under
// them needs to fill: the document's bounds inside the regions, when the
// view is not turned and the textures hold the paper.
static int OpaqueHole(view_t *view, int32_t *hole) {
    if (CanvasBoundsEmpty() || !PaperFill(view, nullptr) || view->rot[1] != 0.0f || view->rot[2] != 0.0f) {
        return 0;
    }
    int32_t fmin[2] = {com.frame.mins[0], com.frame.mins[1]}, fmax[2] = {com.frame.maxs[0], com.frame.maxs[1]};
    AlignToZoom(view, fmin, fmax);
    float x[2], y[2];
    VI_CanvasToScreen(view, (float)fmin[0], (float)fmin[1], &x[0], &y[0]);
    VI_CanvasToScreen(view, (float)fmax[0], (float)fmax[1], &x[1], &y[1]);
    int32_t x0 = Math_Round(fminf(x[0], x[1])), x1 = Math_Round(fmaxf(x[0], x[1]));
    int32_t y0 = Math_Round(fminf(y[0], y[1])), y1 = Math_Round(fmaxf(y[0], y[1]));
    int32_t ix1 = (int32_t)view->width - view->inset_right, iy1 = (int32_t)view->height - view->inset_bottom;
    hole[0] = x0 > view->inset_left ? x0 : view->inset_left;
    hole[1] = y0 > view->inset_top ? y0 : view->inset_top;
    hole[2] = x1 < ix1 ? x1 : ix1;
    hole[3] = y1 < iy1 ? y1 : iy1;
    return hole[2] > hole[0] && hole[3] > hole[1];
}

// The board (or the background) fills the whole widget. Under the window's
// chrome its pieces are the same in every frame, so a frame that zooms
// draws again only what lies around the page inside the chrome, not the
// chrome drawn over the board; inside, an opaque page leaves a hole.
static void DrawSurroundings(view_t *view) {
    int32_t w = (int32_t)view->width, h = (int32_t)view->height;
    int board = HasPage() && view->layer == -1 && !view->thumbnail;
    if (board ? com.skip_render_board.value != 0 : com.skip_render_background.value != 0) {
        return;
    }
    int32_t hole[4];
    int32_t parts[8][4] = {{0, 0, w, h}};
    int32_t count = 1;
    if (OpaqueHole(view, hole)) {
        int32_t ix0 = view->inset_left, iy0 = view->inset_top;
        int32_t ix1 = w - view->inset_right, iy1 = h - view->inset_bottom;
        const int32_t around[8][4] = {{0, 0, w, iy0},
                                      {0, iy1, w, h},
                                      {0, iy0, ix0, iy1},
                                      {ix1, iy0, w, iy1},
                                      {ix0, iy0, ix1, hole[1]},
                                      {ix0, hole[3], ix1, iy1},
                                      {ix0, hole[1], hole[0], hole[3]},
                                      {hole[2], hole[1], ix1, hole[3]}};
        count = 0;
        for (const auto &r : around) {
            if (r[2] > r[0] && r[3] > r[1]) {
                memcpy(parts[count++], r, sizeof(r));
            }
        }
    }
    for (int32_t i = 0; i < count; i++) {
        const int32_t *r = parts[i];
        if (board) {
            const float *hsl = host_values.canvas_board_color;
            float rgb[3];
            Color_HslToRgb(rgb, hsl[0], hsl[1], hsl[2]);
            const r_color_t color = {rgb[0], rgb[1], rgb[2]};
            // Opaque: it replaces what lies under it, with no blending.
            R_DrawQuad(r[0], r[1], r[2], r[3], 0, 0, 1, 1, nullptr, &color, 1.0f, RF_COPY);
        } else {
            float x0 = (float)r[0], y0 = (float)r[1], x1 = (float)r[2], y1 = (float)r[3];
            const r_vertex_t corners[4] = {{x0, y0, 0, 0, 255, 255, 255, 255},
                                           {x1, y0, 1, 0, 255, 255, 255, 255},
                                           {x1, y1, 1, 1, 255, 255, 255, 255},
                                           {x0, y1, 0, 1, 255, 255, 255, 255}};
            VI_DrawCanvasBackground(view, corners);
        }
    }
}

static r_color_t HsvColor(const float *hsv) {
    float rgb[3];
    Color_HsvToRgb(rgb, hsv);
    return r_color_t{rgb[0], rgb[1], rgb[2]};
}

static void DrawGrid(view_t *view) {
    snapshot_t *s = VI_Snapshot();
    if (s == nullptr || !s->gridShow) {
        return;
    }
    const r_color_t color = HsvColor(host_values.grid_color_v2);
    float alpha = host_values.grid_alpha;
    double size = s->gridSize;
    int32_t subdivision = s->gridSubdiv < 1 ? 1 : s->gridSubdiv;
    double scale = exp2((double)view->camera.zoom);
    int32_t style = s->gridStyle;
    if (subdivision > 1 && (size / subdivision) / scale > 0.9999) {
        double step = size / subdivision;
        if (style != GRID_LINES_HORZ) {
            VI_DrawGridColumns(view, step, &color, alpha * 0.5f);
        }
        if (style != GRID_LINES_VERT) {
            VI_DrawGridRows(view, step, &color, alpha * 0.5f);
        }
    }
    if (size / scale > 0.9999) {
        if (style != GRID_LINES_HORZ) {
            VI_DrawGridColumns(view, size, &color, alpha);
        }
        if (style != GRID_LINES_VERT) {
            VI_DrawGridRows(view, size, &color, alpha);
        }
    }
}

static void DrawGuides(view_t *view) {
    snapshot_t *s = VI_Snapshot();
    if (s == nullptr || !host_values.show_rulers) {
        return;
    }
    const r_color_t color = HsvColor(host_values.guide_color_v2);
    for (guide_t *g = s->guides; g != nullptr; g = g->next) {
        if (g->type == GUIDE_HORIZONTAL) {
            VI_DrawInfiniteLine(view, 0.0f, (float)g->position, 0.0f, &color, host_values.guide_alpha, RF_NO_HALF_PIXEL);
        } else if (g->type == GUIDE_VERTICAL) {
            VI_DrawInfiniteLine(view, (float)g->position, 0.0f, 90.0f, &color, host_values.guide_alpha,
                                RF_NO_HALF_PIXEL);
        }
    }
}

static void DrawSelectionOutline(view_t *view) {
    snapshot_t *s = VI_Snapshot();
    if (!com.show_selection_outline || com.selected_tool == TOOL_EXPORT || com.selected_tool == TOOL_RESIZE ||
        s == nullptr || s->selection == nullptr) {
        return;
    }
    float zoom = view->camera.zoom;
    int32_t level = zoom > 0.0f && zoom != floorf(zoom) ? (int32_t)ceilf(zoom) : (int32_t)zoom;
    level = level > 10 ? 10 : level < 0 ? 0 : level;
    for (int32_t l = level + 2; l <= 12 && l < SH_LEVELS; l++) {
        const sh_outline_t *outline = s->selection->outlines[l];
        if (outline != nullptr) {
            if (outline->count >= 1) {
                VI_DrawMarchingAnts(view, outline->count, outline->points, 0.75f);
            }
            return;
        }
    }
}

static void PaintView(view_t *view) {
    DrawSurroundings(view);
    if (!CanvasBoundsEmpty()) {
        VI_InitCanvasTextures();
        pass_paints = 0;
        VI_RenderSplit(view, view->inset_left, view->inset_top, (int32_t)view->width - view->inset_right,
                       (int32_t)view->height - view->inset_bottom);
        if (pass_paints > 0) {
            Com_CountViewDraw();
        }
    }
    if (view != com_shell.view) {
        return;
    }
    VI_DrawTileDebug(view);
    DrawGrid(view);
    VI_DrawCanvasLimit(view);
    DrawGuides(view);
    DrawSelectionOutline(view);
    VI_DrawLassoOverlay(view);
    VI_DrawSmoothTail(view);
    VI_DrawSquareGuide(view);
    VI_DrawRulerGuide(view);
    VI_DrawCircleGuide(view);
    VI_DrawEllipseGuide(view);
    VI_DrawRulerToolLine(view);
    VI_DrawHeldLine(view);
    VI_DrawIsometricGuide(view);
    VI_DrawPerspectiveGuide(view);
    VI_DrawSymmetryLine(view);
    VI_DrawExportFrame(view);
    VI_DrawToolFrames(view);
    VI_DrawTransformFrame(view);
    VI_DrawRotatePivot(view);
    VI_DrawExposeFrame(view);
    VI_DrawToolCursor(view);
}

void RenderTransform(view_t *view) {
    // The paint step leaves the clip of the view's parent in place, and an
    // overlay reaches as far as its shape: a large brush outline near the
    // top edge, the tile outlines of a turned view. Nothing the view draws
    // may land on the window's frame or on a neighbour.
    R_PushClip(TAG_VIEW);
    if (view->widget) {
        const wg_rect_t *clip = WG_GetContentClip(view->widget);
        int32_t ox = r_clip_top->origin_x, oy = r_clip_top->origin_y;
        NarrowClip(ox + clip->x0, oy + clip->y0, ox + clip->x1, oy + clip->y1);
    }
    PaintView(view);
    R_PopClip(TAG_VIEW);
}

// ---------------------------------------------------------------------------
// Regions

void VI_RenderSplit(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t t = VI_LargeTextureSize();
    float n = (float)((t - 4) / 2);
    float step = Step(view);
    for (;;) {
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        float mx = (float)(x0 + x1) * 0.5f, my = (float)(y0 + y1) * 0.5f;
        float cx = VI_ScreenToCanvasX(view, mx, my), cy = VI_ScreenToCanvasY(view, mx, my);
        const float corners[4][2] = {{(float)x0, (float)y0}, {(float)x1, (float)y0}, {(float)x1, (float)y1},
                                     {(float)x0, (float)y1}};
        float ex = 0.0f, ey = 0.0f;
        for (int i = 0; i < 4; i++) {
            float dx = fabsf(VI_ScreenToCanvasX(view, corners[i][0], corners[i][1]) - cx);
            float dy = fabsf(VI_ScreenToCanvasY(view, corners[i][0], corners[i][1]) - cy);
            ex = dx > ex ? dx : ex;
            ey = dy > ey ? dy : ey;
        }
        if ((ex / step < n && ey / step < n) || (x1 - x0 <= 1 && y1 - y0 <= 1)) {
            RenderSubCanvas(view, x0, y0, x1, y1);
            return;
        }
        if (y1 - y0 < x1 - x0) {
            int32_t xm = (x0 + x1) / 2;
            VI_RenderSplit(view, x0, y0, xm, y1);
            x0 = xm;
        } else {
            int32_t ym = (y0 + y1) / 2;
            VI_RenderSplit(view, x0, y0, x1, ym);
            y0 = ym;
        }
    }
}

// The least recently used entry not drawn in this frame; with `any`, also
// one drawn in it.
static subcanvas_t *ChooseVictim(subcanvas_t *list, int any) {
    subcanvas_t *victim = nullptr;
    if (!ListReady(list)) {
        return nullptr;
    }
    for (subcanvas_t *e = list->next; e != list; e = e->next) {
        if ((any || e->last_used < win_frame_count) && (victim == nullptr || e->last_used < victim->last_used)) {
            victim = e;
        }
    }
    return victim;
}

// How many large textures the renderer found room for, once it refused one.
static int32_t large_texture_room = INT32_MAX;

static subcanvas_t *TakeTexture(int small) {
    subcanvas_t *victim = ChooseVictim(small ? &vi_small_textures : &vi_large_textures, 0);
    if (victim != nullptr) {
        return victim;
    }
    if (small && VI_CountTextures(&vi_small_textures) < SMALL_TEXTURE_COUNT) {
        victim = CreateCanvasTexture(&vi_small_textures, SMALL_TEXTURE_SIZE);
        if (victim != nullptr) {
            return victim;
        }
    }
    int32_t held = VI_CountTextures(&vi_large_textures);
    if (held < VI_LargeTextureCap() && held < large_texture_room) {
        victim = CreateCanvasTexture(&vi_large_textures, VI_LargeTextureSize());
        if (victim != nullptr) {
            return victim;
        }
        // The renderer has no room for another texture: the canvas makes do
        // with those it has, and with none the session ends keeping the
        // work, saying memory is short.
        large_texture_room = held;
        Print_Printfln("RenderSubCanvas: no room for texture %i", held + 1);
        if (held == 0) {
            Sys_EndForShortage("the renderer has no room for a canvas texture");
            return nullptr;
        }
    }
    vi_paint_stats.forced_evictions++;
    return ChooseVictim(&vi_large_textures, 1);
}

// The upload frame of a quad's atlas tile, and its stamp in the entry (null
// beyond the stamps kept).
static int32_t UploadFrame(const sv_quad_t &q) {
    return q.tile >= 0 && q.tile < com.upload_frame_count ? com.upload_frames[q.tile] : 0;
}

static int32_t *Stamp(subcanvas_t *entry, const sv_quad_t &q) {
    int64_t index = (int64_t)q.tile * 4 + (q.quarter & 3);
    return index >= 0 && index < entry->stamp_count ? &entry->tile_stamps[index] : nullptr;
}

// ---------------------------------------------------------------------------
// The texture as a torus

static int IsEmpty(const texels_t &r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

static texels_t Intersect(const texels_t &a, const texels_t &b) {
    return texels_t{a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
                    a.y1 < b.y1 ? a.y1 : b.y1};
}

static int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

static void AlignToZoom(view_t *view, int32_t *min, int32_t *max) {
    int32_t rect[4] = {min[0], min[1], max[0], max[1]};
    Com_AlignRectToZoom(view, rect);
    min[0] = rect[0];
    min[1] = rect[1];
    max[0] = rect[2];
    max[1] = rect[3];
}

// The canvas rectangle a region shows of the document, aligned to the zoom.
static void RegionShown(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t *rmin, int32_t *rmax) {
    VI_RegionCanvasBounds(view, x0, y0, x1, y1, rmin, rmax);
    for (int a = 0; a < 2; a++) {
        rmin[a] = rmin[a] > com.frame.mins[a] ? rmin[a] : com.frame.mins[a];
        rmax[a] = rmax[a] < com.frame.maxs[a] ? rmax[a] : com.frame.maxs[a];
    }
    AlignToZoom(view, rmin, rmax);
}

// The texels a region samples: what it shows and one texel around it, which
// linear filtering reads. The split keeps it within the texture's side.
static texels_t RegionTexels(view_t *view, const int32_t *rmin, const int32_t *rmax, int32_t side) {
    double step = Step(view);
    texels_t r = {(int32_t)floor(rmin[0] / step) - 1, (int32_t)floor(rmin[1] / step) - 1,
                  (int32_t)ceil(rmax[0] / step) + 1, (int32_t)ceil(rmax[1] / step) + 1};
    if (r.x1 - r.x0 > side) {
        r.x0 += (r.x1 - r.x0 - side) / 2;
        r.x1 = r.x0 + side;
    }
    if (r.y1 - r.y0 > side) {
        r.y0 += (r.y1 - r.y0 - side) / 2;
        r.y1 = r.y0 + side;
    }
    return r;
}

static texels_t QuadTexels(const sv_quad_t &q, double step) {
    return texels_t{(int32_t)floor(q.x0 / step), (int32_t)floor(q.y0 / step), (int32_t)ceil(q.x1 / step),
                    (int32_t)ceil(q.y1 / step)};
}

// The pieces of a texel rectangle between the texture's seams: texel t is
// the texture's pixel t - offset, offset a multiple of the side.
struct piece_t {
    texels_t texels;
    int32_t offset_x, offset_y;
};

static int32_t Pieces(const texels_t &r, int32_t side, piece_t *out) {
    int32_t n = 0;
    for (int32_t y = r.y0; y < r.y1;) {
        int32_t oy = FloorDiv(y, side) * side;
        int32_t y1 = oy + side < r.y1 ? oy + side : r.y1;
        for (int32_t x = r.x0; x < r.x1;) {
            int32_t ox = FloorDiv(x, side) * side;
            int32_t x1 = ox + side < r.x1 ? ox + side : r.x1;
            if (n < 4) {
                out[n++] = piece_t{texels_t{x, y, x1, y1}, ox, oy};
            }
            x = x1;
        }
        y = y1;
    }
    return n;
}

// The quads an entry was painted from are kept sorted, so that a frame
// pairs them with its own in one walk.
static int32_t CompareQuads(const void *a, const void *b) { return memcmp(a, b, sizeof(sv_quad_t)); }

static int CompareQuadsQsort(const void *a, const void *b) { return (int)CompareQuads(a, b); }

static int Reserve(sv_quad_t **quads, int32_t *capacity, int32_t count) {
    if (count <= *capacity) {
        return 1;
    }
    int32_t wanted = count + count / 2 + 64;
    sv_quad_t *grown = (sv_quad_t *)Mem_Realloc(*quads, (int64_t)wanted * (int64_t)sizeof(sv_quad_t));
    if (grown == nullptr) {
        return 0;
    }
    *quads = grown;
    *capacity = wanted;
    return 1;
}

struct torus_paint_t {
    view_t *view;
    subcanvas_t *entry;
    double step;
    int32_t side;
    const uint8_t *fill;  // what a texel holds under the tiles
    int32_t drawn;        // primitives drawn into the texture
};

// Every piece is drawn as an exact rectangle under one clip of the whole
// texture, so that the fills and tiles of a paint reach the device in a few
// draws instead of one for each piece.
static void CountTexels(const piece_t &piece) {
    vi_paint_stats.texels += (int64_t)(piece.texels.x1 - piece.texels.x0) * (piece.texels.y1 - piece.texels.y0);
}

// Texels as they are where no tile lies: the paper, or transparent.
static void FillTexels(torus_paint_t &p, const texels_t &r) {
    piece_t pieces[4];
    int32_t n = IsEmpty(r) ? 0 : Pieces(r, p.side, pieces);
    const uint8_t *f = p.fill;
    for (int32_t i = 0; i < n; i++) {
        CountTexels(pieces[i]);
        const texels_t &t = pieces[i].texels;
        float x0 = (float)(t.x0 - pieces[i].offset_x), y0 = (float)(t.y0 - pieces[i].offset_y);
        float x1 = (float)(t.x1 - pieces[i].offset_x), y1 = (float)(t.y1 - pieces[i].offset_y);
        const r_vertex_t v[4] = {{x0, y0, 0, 0, f[0], f[1], f[2], f[3]},
                                 {x1, y0, 1, 0, f[0], f[1], f[2], f[3]},
                                 {x1, y1, 1, 1, f[0], f[1], f[2], f[3]},
                                 {x0, y1, 0, 1, f[0], f[1], f[2], f[3]}};
        R_DrawPolygon(4, v, nullptr, RF_COPY | RF_POINT_MIN | RF_POINT_MAG);
        p.drawn++;
    }
}

// One engine quad's texels inside `within`: the tile over the fill, in one
// pass that replaces what the texels held. The quad is cut to each piece in
// texel space, its atlas positions following along, so the texels it covers
// are those a scissor would leave of the whole quad; quads never overlap.
static void PaintQuad(torus_paint_t &p, const sv_quad_t &q, const texels_t &within) {
    texels_t r = Intersect(QuadTexels(q, p.step), within);
    if (IsEmpty(r)) {
        return;
    }
    int32_t *stamp = Stamp(p.entry, q);
    if (stamp != nullptr) {
        *stamp = UploadFrame(q);
    }
    if (com.skip_render_tiles.value != 0) {
        FillTexels(p, r);
        return;
    }
    r_image_t tile = {};
    tile.width = tile.height = ATLAS_TILE;
    tile.id = -q.tile;
    const double qx0 = q.x0 / p.step, qx1 = q.x1 / p.step, qy0 = q.y0 / p.step, qy1 = q.y1 / p.step;
    const double du = (q.u1 - q.u0) / (qx1 - qx0), dv = (q.v1 - q.v0) / (qy1 - qy0);
    const uint8_t *f = p.fill;
    piece_t pieces[4];
    int32_t n = Pieces(r, p.side, pieces);
    for (int32_t i = 0; i < n; i++) {
        CountTexels(pieces[i]);
        const texels_t &t = pieces[i].texels;
        double x0 = qx0 > t.x0 ? qx0 : t.x0, x1 = qx1 < t.x1 ? qx1 : t.x1;
        double y0 = qy0 > t.y0 ? qy0 : t.y0, y1 = qy1 < t.y1 ? qy1 : t.y1;
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        const double a = ATLAS_TILE;
        float u0 = (float)((q.u0 + (x0 - qx0) * du) / a), u1 = (float)((q.u0 + (x1 - qx0) * du) / a);
        float v0 = (float)((q.v0 + (y0 - qy0) * dv) / a), v1 = (float)((q.v0 + (y1 - qy0) * dv) / a);
        float sx0 = (float)(x0 - pieces[i].offset_x), sx1 = (float)(x1 - pieces[i].offset_x);
        float sy0 = (float)(y0 - pieces[i].offset_y), sy1 = (float)(y1 - pieces[i].offset_y);
        const r_vertex_t vertices[4] = {{sx0, sy0, u0, v0, f[0], f[1], f[2], f[3]},
                                        {sx1, sy0, u1, v0, f[0], f[1], f[2], f[3]},
                                        {sx1, sy1, u1, v1, f[0], f[1], f[2], f[3]},
                                        {sx0, sy1, u0, v1, f[0], f[1], f[2], f[3]}};
        static const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        R_DrawIndexedTriangles(4, 6, vertices, indices, &tile,
                               RF_COPY | RF_UNDER_COLOR | RF_POINT_MIN | RF_POINT_MAG);
        p.drawn++;
    }
}

// The texels a quad covers whole, whatever the rasteriser's rule for
// centres on its edges.
static texels_t InnerTexels(const sv_quad_t &q, double step) {
    return texels_t{(int32_t)ceil(q.x0 / step), (int32_t)ceil(q.y0 / step), (int32_t)floor(q.x1 / step),
                    (int32_t)floor(q.y1 / step)};
}

#define FILL_GRID_CELLS 16384

// Fills the texels of `band` that no quad covers whole, so that a texel is
// written once where a tile lies on it: the band is cut along the quads'
// edges into cells, and the uncovered cells of each row are filled in runs.
// A band cut into too many cells is filled whole.
static void FillUncovered(torus_paint_t &p, const texels_t &band, const sv_quad_t *quads, int32_t count) {
    static int32_t *xs, *ys;
    static uint8_t *covered;
    static int32_t edge_capacity;
    if (!covered) {
        covered = (uint8_t *)Mem_Alloc(FILL_GRID_CELLS);
    }
    int32_t wanted = 2 * count + 2;
    if (wanted > edge_capacity) {
        int32_t *nx = (int32_t *)Mem_Realloc(xs, (int64_t)wanted * (int64_t)sizeof(int32_t));
        xs = nx != nullptr ? nx : xs;
        int32_t *ny = (int32_t *)Mem_Realloc(ys, (int64_t)wanted * (int64_t)sizeof(int32_t));
        ys = ny != nullptr ? ny : ys;
        if (nx == nullptr || ny == nullptr) {
            FillTexels(p, band);
            return;
        }
        edge_capacity = wanted;
    }
    if (covered == nullptr) {
        FillTexels(p, band);
        return;
    }
    int32_t nx = 0, ny = 0;
    xs[nx++] = band.x0;
    xs[nx++] = band.x1;
    ys[ny++] = band.y0;
    ys[ny++] = band.y1;
    for (int32_t k = 0; k < count; k++) {
        texels_t r = Intersect(InnerTexels(quads[k], p.step), band);
        if (!IsEmpty(r)) {
            xs[nx++] = r.x0;
            xs[nx++] = r.x1;
            ys[ny++] = r.y0;
            ys[ny++] = r.y1;
        }
    }
    auto unique = [](int32_t *v, int32_t n) {
        qsort(v, (size_t)n, sizeof(int32_t), [](const void *a, const void *b) {
            int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
            return x < y ? -1 : x > y;
        });
        int32_t m = 0;
        for (int32_t i = 0; i < n; i++) {
            if (m == 0 || v[m - 1] != v[i]) {
                v[m++] = v[i];
            }
        }
        return m;
    };
    nx = unique(xs, nx);
    ny = unique(ys, ny);
    int32_t cols = nx - 1, rows = ny - 1;
    if ((int64_t)cols * rows > FILL_GRID_CELLS) {
        FillTexels(p, band);
        return;
    }
    memset(covered, 0, (size_t)(cols * rows));
    auto index = [](const int32_t *v, int32_t n, int32_t value) {
        int32_t lo = 0, hi = n - 1;
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            if (v[mid] < value) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    for (int32_t k = 0; k < count; k++) {
        texels_t r = Intersect(InnerTexels(quads[k], p.step), band);
        if (IsEmpty(r)) {
            continue;
        }
        int32_t c0 = index(xs, nx, r.x0), c1 = index(xs, nx, r.x1);
        int32_t r0 = index(ys, ny, r.y0), r1 = index(ys, ny, r.y1);
        for (int32_t y = r0; y < r1; y++) {
            memset(covered + y * cols + c0, 1, (size_t)(c1 - c0));
        }
    }
    for (int32_t y = 0; y < rows; y++) {
        for (int32_t x = 0; x < cols;) {
            if (covered[y * cols + x]) {
                x++;
                continue;
            }
            int32_t end = x;
            while (end < cols && !covered[y * cols + end]) {
                end++;
            }
            FillTexels(p, texels_t{xs[x], ys[y], xs[end], ys[y + 1]});
            x = end;
        }
    }
}

// The engine also writes tiles between its frames (an undo or redo
// rebuilds them at once), stamped with the frame that already ran, so a tile
// stamped with the frame of an entry's last paint may have changed after it
// under the same stamp. It has not when every write since the paint is
// accounted for by a tile stamped with a later frame: each write counts in
// com.tile_locks and each tile stamped later was written at least once, so
// as many writes as such tiles leave none for any other tile. Without this,
// every tile would be painted twice: in the frame it arrives and the next.
static int WritesSincePaintAccounted(const subcanvas_t *entry) {
    int32_t writes = com.tile_locks - entry->painted_locks;
    if (writes == 0) {
        return 1;
    }
    if (writes < 0 || SV_GetFrameCounter() < entry->painted_frame) {
        return 0;
    }
    int32_t later = 0;
    for (int32_t t = 0; t < com.upload_frame_count && later < writes; t++) {
        later += com.upload_frames[t] > entry->painted_frame;
    }
    return later == writes;
}

// `doubt`: the tiles stamped with the frame of the entry's last paint may
// have been written since.
static int Stale(subcanvas_t *entry, const sv_quad_t &q, int doubt) {
    const int32_t *stamp = Stamp(entry, q);
    return stamp == nullptr || *stamp != UploadFrame(q) || (doubt && *stamp == entry->painted_frame);
}

// Brings the texels a region needs up to date. Texels the entry already
// holds stay where they are: only quads that came, went or were written
// again are painted there, and the bands that come into view are painted
// whole. Everything is drawn in one pass over the texture.
void VI_PaintCanvasTiles(view_t *view, subcanvas_t *entry, const texels_t &need, const uint8_t *fill) {
    const sv_quad_list_t *list = QuadList(view);
    int32_t count = list != nullptr ? list->count : 0;
    static sv_quad_t *sorted;
    static int32_t sorted_capacity;
    if (!Reserve(&sorted, &sorted_capacity, count)) {
        count = 0;
    }
    if (count > 0) {
        memcpy(sorted, &com.frame.quads[list->first], (size_t)count * sizeof(sv_quad_t));
        qsort(sorted, (size_t)count, sizeof(sv_quad_t), CompareQuadsQsort);
    }
    int doubt = !WritesSincePaintAccounted(entry);
    texels_t keep = Intersect(entry->valid, need);
    if (IsEmpty(keep)) {
        keep = texels_t{need.x0, need.y0, need.x0, need.y0};
    }

    r_image_t *previous = r_target;
    int began = 0;
    torus_paint_t p = {view, entry, Step(view), entry->image->width, fill, 0};
    auto begin = [&]() {
        if (!began) {
            began = 1;
            R_SetRenderTarget(entry->image, 0);
            R_PushClip(R_CLIP_TAG_CANVAS);
            *r_clip_top = r_clip_t{R_CLIP_TAG_CANVAS, 0, 0, 0, 0, p.side, p.side, 0, 0};
        }
    };
    // In the texels kept, a pair of sorted lists: quads gone leave their
    // texels as the fill, then quads new or written again replace theirs.
    for (int pass = 0; pass < 2 && !IsEmpty(keep); pass++) {
        int32_t i = 0, j = 0;
        while (i < entry->quad_count || j < count) {
            int32_t order = i >= entry->quad_count ? 1 : j >= count ? -1 : CompareQuads(&entry->quads[i], &sorted[j]);
            if (order < 0) {
                texels_t gone = Intersect(QuadTexels(entry->quads[i], p.step), keep);
                if (pass == 0 && !IsEmpty(gone)) {
                    begin();
                    FillTexels(p, gone);
                }
                i++;
                continue;
            }
            if (pass == 1 && (order > 0 || Stale(entry, sorted[j], doubt)) &&
                !IsEmpty(Intersect(QuadTexels(sorted[j], p.step), keep))) {
                begin();
                PaintQuad(p, sorted[j], keep);
            }
            i += order == 0;
            j++;
        }
    }
    // The bands of the texels needed around those kept.
    const texels_t bands[4] = {{need.x0, need.y0, need.x1, keep.y0},
                               {need.x0, keep.y1, need.x1, need.y1},
                               {need.x0, keep.y0, keep.x0, keep.y1},
                               {keep.x1, keep.y0, need.x1, keep.y1}};
    for (const texels_t &band : bands) {
        if (IsEmpty(band)) {
            continue;
        }
        begin();
        FillUncovered(p, band, sorted, count);
        for (int32_t k = 0; k < count; k++) {
            PaintQuad(p, sorted[k], band);
        }
    }
    if (began) {
        R_PopClip(R_CLIP_TAG_CANVAS);
        R_SetRenderTarget(previous, 0);
        if (p.drawn > 0) {
            pass_paints++;
            vi_paint_stats.subcanvas_paints++;
        }
    }
    if (Reserve(&entry->quads, &entry->quad_capacity, count)) {
        if (count > 0) {  // an empty list may have no block yet
            memcpy(entry->quads, sorted, (size_t)count * sizeof(sv_quad_t));
        }
        entry->quad_count = count;
        entry->valid = need;
        entry->painted_frame = SV_GetFrameCounter();
        entry->painted_locks = com.tile_locks;
    } else {
        entry->quad_count = 0;
        entry->valid = texels_t{0, 0, 0, 0};
    }
}

// The entry of a key not drawn yet in this frame that holds the most of the
// texels needed: when the split of the view changes with the zoom, a region
// goes on with the texels another region of the same level left.
static subcanvas_t *FindTexture(const uint8_t *key, const texels_t &need) {
    subcanvas_t *best = nullptr;
    int64_t best_area = -1;
    subcanvas_t *lists[2] = {&vi_small_textures, &vi_large_textures};
    for (subcanvas_t *list : lists) {
        if (!ListReady(list)) {
            continue;
        }
        for (subcanvas_t *e = list->next; e != list; e = e->next) {
            if (memcmp(e->key, key, 16) != 0 || e->last_used == win_frame_count ||
                e->image->width < need.x1 - need.x0 || e->image->height < need.y1 - need.y0) {
                continue;
            }
            texels_t kept = Intersect(e->valid, need);
            int64_t area = IsEmpty(kept) ? 0 : (int64_t)(kept.x1 - kept.x0) * (kept.y1 - kept.y0);
            if (area > best_area) {
                best = e;
                best_area = area;
            }
        }
    }
    return best;
}

void RenderSubCanvas(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    float step = Step(view);
    float mx = (float)(x0 + x1) * 0.5f, my = (float)(y0 + y1) * 0.5f;
    float centre[2] = {(float)(Math_Round(VI_ScreenToCanvasX(view, mx, my) / step) * step),
                       (float)(Math_Round(VI_ScreenToCanvasY(view, mx, my) / step) * step)};
    const float axes[4] = {view->rot[0], view->rot[2], view->rot[1], view->rot[3]};
    float w = (float)(x1 - x0), h = (float)(y1 - y0), s = view->scale;
    math_edge_t exact[4], margin[4];
    Math_MakeRectPlanes(exact, centre, axes, w * s, h * s);
    Math_MakeRectPlanes(margin, centre, axes, (w + PAGE_MARGIN) * s, (h + PAGE_MARGIN) * s);

    const float bmin[2] = {(float)com.frame.mins[0], (float)com.frame.mins[1]};
    const float bmax[2] = {(float)com.frame.maxs[0], (float)com.frame.maxs[1]};
    int paged = HasPage() && view->layer == -1;
    if (Math_RectVsPlanes(bmin, bmax, paged ? margin : exact) < 0) {
        return;
    }

    // The texels of a level sit at fixed places of the texture, so an entry
    // serves any region of its view and level wherever the camera goes.
    uint8_t fill[4];
    PaperFill(view, fill);
    md5_ctx_t md5;
    MD5_Init(&md5);
    uint32_t paper = (uint32_t)fill[0] | (uint32_t)fill[1] << 8 | (uint32_t)fill[2] << 16 | (uint32_t)fill[3] << 24;
    const int32_t region[5] = {rb_reset_count, view->id, view->layer, (int32_t)floorf(view->camera.zoom), (int32_t)paper};
    MD5_Update(&md5, region, sizeof(region));
    uint8_t key[16];
    MD5_Final(&md5, key);

    int small = x1 - x0 < SMALL_REGION && y1 - y0 < SMALL_REGION;
    int32_t rmin[2], rmax[2];
    RegionShown(view, x0, y0, x1, y1, rmin, rmax);
    texels_t need = RegionTexels(view, rmin, rmax, small ? SMALL_TEXTURE_SIZE : VI_LargeTextureSize());
    subcanvas_t *entry = FindTexture(key, need);
    if (entry == nullptr) {
        entry = TakeTexture(small);
        if (entry == nullptr) {
            return;
        }
        memcpy(entry->key, key, 16);
        entry->valid = texels_t{0, 0, 0, 0};
        entry->quad_count = 0;
    }
    if (!IsEmpty(need)) {
        VI_PaintCanvasTiles(view, entry, need, fill);
    }
    entry->last_used = win_frame_count;
    vi_paint_stats.regions++;
    VI_DrawCanvasTexture(view, entry, x0, y0, x1, y1);
    VI_DrawSubCanvasDebug(entry->image, x0, y0, x1, y1);
}

// ---------------------------------------------------------------------------
// A texture on the screen

void VI_RegionCanvasBounds(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t *out_min,
                           int32_t *out_max) {
    const float corners[4][2] = {{(float)x0, (float)y0}, {(float)x1, (float)y0}, {(float)x1, (float)y1},
                                 {(float)x0, (float)y1}};
    for (int i = 0; i < 4; i++) {
        int32_t cx = (int32_t)VI_ScreenToCanvasX(view, corners[i][0], corners[i][1]);
        int32_t cy = (int32_t)VI_ScreenToCanvasY(view, corners[i][0], corners[i][1]);
        if (i == 0 || cx < out_min[0]) {
            out_min[0] = cx;
        }
        if (i == 0 || cy < out_min[1]) {
            out_min[1] = cy;
        }
        if (i == 0 || cx > out_max[0]) {
            out_max[0] = cx;
        }
        if (i == 0 || cy > out_max[1]) {
            out_max[1] = cy;
        }
    }
    float step = Step(view);
    int32_t d = step > 1.0f ? (int32_t)step : 1;
    out_min[0] -= d;
    out_min[1] -= d;
    out_max[0] += d;
    out_max[1] += d;
}

void VI_MakeTextureQuad(view_t *view, const r_image_t *image, const int32_t *base, const int32_t *min,
                        const int32_t *max, r_vertex_t *out_quad) {
    const int32_t xs[4] = {min[0], max[0], max[0], min[0]};
    const int32_t ys[4] = {min[1], min[1], max[1], max[1]};
    double step = Step(view);
    double w = (double)(image->width > 0 ? image->width : 1);
    for (int i = 0; i < 4; i++) {
        float sx, sy;
        VI_CanvasToScreen(view, (float)xs[i], (float)ys[i], &sx, &sy);
        r_vertex_t &v = out_quad[i];
        v.x = (float)Math_Round(sx);
        v.y = (float)Math_Round(sy);
        v.u = (float)((xs[i] / step - base[0]) / w);
        v.v = (float)((ys[i] / step - base[1]) / w);
        v.r = v.g = v.b = v.a = 0;
    }
}

// The quad of a texture on the screen in its pieces between the seams, each
// mapping into the texture once; wrapped addressing lets linear filtering at
// a seam read the texels across it.
static void DrawTorusQuad(const r_vertex_t *quad, r_image_t *image, uint32_t flags) {
    math_poly_t whole;
    whole.count = 4;
    for (int k = 0; k < 4; k++) {
        // Clipped in texture space: x and y stand for u and v.
        whole.vertices[k] = math_vertex_t{quad[k].u, quad[k].v, quad[k].x, quad[k].y, {255, 255, 255, 255}};
    }
    for (int pv = 0; pv < 2; pv++) {
        for (int pu = 0; pu < 2; pu++) {
            math_poly_t poly = whole;
            const math_clip_line_t lines[4] = {{1, 0, (float)pu}, {-1, 0, -(float)(pu + 1)}, {0, 1, (float)pv},
                                               {0, -1, -(float)(pv + 1)}};
            for (const math_clip_line_t &line : lines) {
                if (poly.count > 0) {
                    Math_ClipPolygon(&poly, &poly, &line);
                }
            }
            if (poly.count < 3) {
                continue;
            }
            r_vertex_t v[12];
            for (int32_t k = 0; k < poly.count; k++) {
                const math_vertex_t &m = poly.vertices[k];
                v[k] = r_vertex_t{m.u, m.v, m.x - (float)pu, m.y - (float)pv, 255, 255, 255, 255};
            }
            R_DrawPolygon(poly.count, v, image, flags);
        }
    }
}

// How a texture reaches the screen. Where it holds the paper under the
// tiles every texel it shows is opaque, so it replaces what lies under it
// rather than blending over it. At a whole zoom level of a straight view
// (mirrored or not) each screen pixel's centre falls on a texel's centre,
// where linear filtering returns that texel alone: point sampling shows the
// same pixels for a quarter of the work.
static uint32_t CanvasFlags(view_t *view) {
    uint32_t flags = RF_WRAP | (PaperFill(view, nullptr) ? RF_COPY : RF_PREMULTIPLIED);
    int straight = view->rot[1] == 0.0f && view->rot[2] == 0.0f && fabsf(view->rot[0]) == 1.0f &&
                   fabsf(view->rot[3]) == 1.0f;
    if (straight && view->scale == Step(view)) {
        flags |= RF_POINT_MIN | RF_POINT_MAG;
    }
    return flags;
}

void VI_DrawCanvasTexture(view_t *view, subcanvas_t *entry, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    r_image_t *image = entry->image;
    R_PushClip(TAG_TEXTURE_REGION);
    int32_t ox = r_clip_top->offset_x, oy = r_clip_top->offset_y;
    NarrowClip(ox + x0, oy + y0, ox + x1, oy + y1);

    int32_t fmin[2] = {com.frame.mins[0], com.frame.mins[1]}, fmax[2] = {com.frame.maxs[0], com.frame.maxs[1]};
    int32_t rmin[2], rmax[2];
    RegionShown(view, x0, y0, x1, y1, rmin, rmax);
    AlignToZoom(view, fmin, fmax);
    int32_t side = image->width > 0 ? image->width : 1;
    const int32_t base[2] = {FloorDiv(entry->valid.x0, side) * side, FloorDiv(entry->valid.y0, side) * side};
    r_vertex_t qr[4], qf[4];
    VI_MakeTextureQuad(view, image, base, rmin, rmax, qr);
    VI_MakeTextureQuad(view, image, base, fmin, fmax, qf);

    int page = HasPage();
    if (page && view->layer == -1) {
        if (host_values.canvas_shadow) {
            r_image_t *shadow = R_ShadowImage(VI_Metric(SHADOW_SIZE) > 0 ? (int32_t)VI_Metric(SHADOW_SIZE) : 1,
                                              (int32_t)VI_Metric(SHADOW_BLUR));
            if (shadow != nullptr) {
                R_DrawShadowQuad(qf, 0.0f, 0.0f, 0.0f, shadow, 0.6f);
            }
        }
        for (int i = 0; i < 4; i++) {
            qr[i].r = qr[i].g = qr[i].b = qr[i].a = 255;
            qf[i].r = qf[i].g = qf[i].b = qf[i].a = 255;
        }
        if (com.skip_render_background.value == 0 && !PaperFill(view, nullptr)) {
            VI_DrawCanvasBackground(view, qr);
        }
    } else {
        for (int i = 0; i < 4; i++) {
            qr[i].r = qr[i].g = qr[i].b = qr[i].a = 255;
        }
    }
    if (!IsEmpty(entry->valid)) {
        DrawTorusQuad(qr, image, CanvasFlags(view));
    }
    if (page) {
        VI_DrawResizeThirds(view, qf);
        VI_DrawResizeFrame(view, qf);
    }
    R_PopClip(TAG_TEXTURE_REGION);
}


void VI_DrawResizeThirds(view_t *view, const r_vertex_t *quad) {
    snapshot_t *s = VI_Snapshot();
    if (view != com_shell.view || com.selected_tool != TOOL_RESIZE || (s != nullptr && s->gridShow)) {
        return;
    }
    const r_color_t grey = {0.5f, 0.5f, 0.5f};
    for (int k = 1; k <= 2; k++) {
        float t = (float)k / 3.0f;
        // Across the top and bottom edges, then across the left and right.
        R_DrawLine(quad[0].x + (quad[1].x - quad[0].x) * t, quad[0].y + (quad[1].y - quad[0].y) * t,
                   quad[3].x + (quad[2].x - quad[3].x) * t, quad[3].y + (quad[2].y - quad[3].y) * t, &grey, 0.5f,
                   RF_INVERT);
        R_DrawLine(quad[0].x + (quad[3].x - quad[0].x) * t, quad[0].y + (quad[3].y - quad[0].y) * t,
                   quad[1].x + (quad[2].x - quad[1].x) * t, quad[1].y + (quad[2].y - quad[1].y) * t, &grey, 0.5f,
                   RF_INVERT);
    }
}

static com_gradient_stop_t Stop(const r_vertex_t &v) {
    com_gradient_stop_t s = {};
    s.values[0] = v.x;
    s.values[1] = v.y;
    return s;
}

// Brackets at each corner of a quad: from 20 pixels toward the previous
// corner, through the corner, to 20 pixels toward the next one.
void VI_DrawCornerBrackets(const r_vertex_t *quad, const uint8_t *rgba, uint32_t flags) {
    for (int i = 0; i < 4; i++) {
        com_gradient_stop_t corner = Stop(quad[i]), prev = Stop(quad[(i + 3) % 4]), next = Stop(quad[(i + 1) % 4]);
        com_gradient_stop_t a, b;
        Com_StepTowardStop(&a, &corner, &prev);
        Com_StepTowardStop(&b, &corner, &next);
        r_vertex_t v[3];
        const float xy[3][2] = {{a.values[0], a.values[1]}, {corner.values[0], corner.values[1]},
                                {b.values[0], b.values[1]}};
        for (int k = 0; k < 3; k++) {
            v[k] = r_vertex_t{xy[k][0], xy[k][1], 0, 0, rgba[0], rgba[1], rgba[2], rgba[3]};
        }
        R_DrawLines(3, v, nullptr, flags | RF_STRIP);
    }
}

void VI_DrawResizeFrame(view_t *view, const r_vertex_t *quad) {
    if (view != com_shell.view || com.selected_tool != TOOL_RESIZE) {
        return;
    }
    const uint8_t black[4] = {0, 0, 0, 255};
    VI_DrawCornerBrackets(quad, black, RF_THICKER);
    VI_DrawCornerBrackets(quad, black, 0);
}

void VI_QuadOnScreen(view_t *view, const sv_quad_t *quad, r_vertex_t *out) {
    const sv_quad_t &q = *quad;
    const int32_t xs[4] = {q.x0, q.x1, q.x1, q.x0}, ys[4] = {q.y0, q.y0, q.y1, q.y1};
    const int32_t us[4] = {q.u0, q.u1, q.u1, q.u0}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
    for (int k = 0; k < 4; k++) {
        float sx, sy;
        VI_CanvasToScreen(view, (float)xs[k], (float)ys[k], &sx, &sy);
        out[k] = r_vertex_t{sx, sy, (float)us[k] / ATLAS_TILE, (float)vs[k] / ATLAS_TILE, 255, 255, 255, 255};
    }
}

void VI_DrawSubCanvasDebug(const r_image_t *image, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (com.debug_sub_canvas.value == 0) {
        return;
    }
    const uint8_t blue[4] = {0, 0, 255, 255};
    const float xs[4] = {(float)x0, (float)x1 - 0.5f, (float)x1 - 0.5f, (float)x0};
    const float ys[4] = {(float)y0, (float)y0, (float)y1 - 0.5f, (float)y1 - 0.5f};
    r_vertex_t v[4];
    for (int i = 0; i < 4; i++) {
        v[i] = r_vertex_t{xs[i], ys[i], 0, 0, blue[0], blue[1], blue[2], blue[3]};
    }
    R_DrawLines(4, v, nullptr, RF_CLOSED);
    char16_t text[32];
    const char16_t *size = Com_FormatW(u"%ix%i", image->width, image->height);
    Str_WideCopy(text, size, 32);
    const r_color_t color = {0.0f, 0.0f, 1.0f};
    R_DrawText(x0, y0, x1 - x0, y1 - y0, &color, 1.0f, text, TF_CENTER_X | TF_CENTER_Y);
}
