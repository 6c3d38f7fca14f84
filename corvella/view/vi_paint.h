// The canvas painting of the views: the document is rendered from the
// engine's atlas tiles into cached canvas textures, region by region, and
// those textures are drawn on the screen with the view's transform; then the
// overlays of the main view. Main thread only.
#pragma once

#include <stdint.h>

#include "utilities/math.h"

struct r_image_t;
struct view_t;

struct sv_quad_t;

// A rectangle of texels of a view's level: texel t covers canvas pixels
// t x step to (t + 1) x step; x1 and y1 exclusive.
struct texels_t {
    int32_t x0, y0, x1, y1;
};

// One cached canvas texture, a torus: texel t of its level is the texture's
// pixel t mod side, so the texels it holds stay put while the view moves.
// The per-tile stamps follow in the same block.
struct subcanvas_t {
    subcanvas_t *next;
    subcanvas_t *prev;
    r_image_t *image;
    uint8_t key[16];
    int32_t last_used;   // frame number of the last frame that drew it
    texels_t valid;      // the texels it holds as the engine's quads paint them
    sv_quad_t *quads;    // the quads they were painted from, sorted
    int32_t quad_count;
    int32_t quad_capacity;
    int32_t painted_frame;  // the engine frame of the last paint
    int32_t painted_locks;  // com.tile_locks then
    int32_t stamp_count;
    int32_t tile_stamps[1];  // atlas tile x 4 + quadrant: upload frame as painted
};

// Sentinels of the two circular lists: regions under 200 x 200 pixels use
// the small textures, everything else the large ones.
extern subcanvas_t vi_small_textures;
extern subcanvas_t vi_large_textures;

// Counters for the statistics and the tests; never reset by the painting.
struct vi_paint_stats_t {
    int32_t subcanvas_paints;  // renders of tiles into a cached texture
    int32_t textures_created;
    int32_t regions;  // regions drawn
    int32_t forced_evictions;  // a texture drawn this frame taken again (the list is full)
    int64_t texels;  // texels painted into the textures
};
extern vi_paint_stats_t vi_paint_stats;

// The side of the large textures, and how many the large list may hold.
int32_t VI_LargeTextureSize(void);
int32_t VI_LargeTextureCap(void);

// Creates the cached textures that start-up needs before the first frame:
// one large, four small. Does nothing when they exist.
void VI_InitCanvasTextures(void);
// Frees every cached texture (shut-down and tests).
void VI_ShutdownCanvasTextures(void);
int32_t VI_CountTextures(const subcanvas_t *list);

void VI_RenderSplit(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void RenderSubCanvas(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
subcanvas_t *CreateCanvasTexture(subcanvas_t *list, int32_t size);
// Renders the view's tile quads into the entry's texture until it holds the
// texels `need` as the engine's tiles show them: texels it already holds
// stay, and only quads that came, went or were written again are painted
// there; texels no quad covers take the `fill` colour (RGBA). The render
// target in force before is restored.
void VI_PaintCanvasTiles(view_t *view, subcanvas_t *entry, const texels_t &need, const uint8_t *fill);
void VI_DrawCanvasTexture(view_t *view, subcanvas_t *entry, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void VI_RegionCanvasBounds(view_t *view, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t *out_min,
                           int32_t *out_max);
struct r_vertex_t;
// The screen quad of a canvas rectangle, its texture coordinates those of
// the texels counted from `base` (a multiple of the texture's side).
void VI_MakeTextureQuad(view_t *view, const r_image_t *image, const int32_t *base, const int32_t *min,
                        const int32_t *max, r_vertex_t *out_quad);
void VI_DrawResizeThirds(view_t *view, const r_vertex_t *quad);
void VI_DrawResizeFrame(view_t *view, const r_vertex_t *quad);
// Brackets at the corners of a screen quad, 20 interface pixels along each
// side (the whole side when it is shorter), one line strip per corner.
void VI_DrawCornerBrackets(const r_vertex_t *quad, const uint8_t *rgba, uint32_t flags);
struct sv_quad_t;
// The corners of an engine tile quad on the screen, clockwise from the top
// left, with their atlas tile texture positions, white and opaque.
void VI_QuadOnScreen(view_t *view, const sv_quad_t *quad, r_vertex_t *out);
void VI_DrawSubCanvasDebug(const r_image_t *image, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// ---- overlays (vi_overlay.cpp, vi_guide.cpp, vi_contour.cpp) ---------------------------------

void VI_DrawTileDebug(view_t *view);
void VI_DrawCanvasLimit(view_t *view);
void VI_DrawLassoOverlay(view_t *view);
void VI_DrawExportFrame(view_t *view);
void VI_DrawRotatePivot(view_t *view);
void VI_DrawToolCursor(view_t *view);
// The overlays of the running tools that RenderTransform draws between the
// guides: the smooth tail, the circle guide, the ruler tool's measure, the
// held straight line, slice, crop, gradient, transform and Exposé frames.
void VI_DrawSmoothTail(view_t *view);
void VI_DrawCircleGuide(view_t *view);
void VI_DrawRulerToolLine(view_t *view);
void VI_DrawHeldLine(view_t *view);
void VI_DrawToolFrames(view_t *view);
void VI_DrawTransformFrame(view_t *view);
void VI_DrawExposeFrame(view_t *view);

void VI_DrawSquareGuide(view_t *view);
void VI_DrawRulerGuide(view_t *view);
void VI_DrawEllipseGuide(view_t *view);
void VI_DrawIsometricGuide(view_t *view);
void VI_DrawPerspectiveGuide(view_t *view);
void VI_DrawSymmetryLine(view_t *view);
// The alpha of the lines of one axis of the square, isometric and
// perspective guides.
float VI_AxisAlpha(int32_t axis);
// The label box with one line of text centred on a screen point.
void VI_DrawGuideLabel(float x, float y, const char16_t *text);

void VI_DrawBrushContour(view_t *view, float x, float y, float size, float alpha);
void VI_DrawBrushCrosshair(view_t *view, float x, float y, float size, float alpha);
void VI_DrawSpotlight(view_t *view, float x, float y);

// The colours of the brush outline for the tool and the picker mode.
struct vi_outline_colors_t {
    uint8_t line[3];
    uint8_t halo[3];
    uint32_t outline_flag;  // RF_OUTLINE_*
};
void VI_OutlineColors(int32_t tool, int32_t picker_mode, vi_outline_colors_t *out);
// The entry of the brush tip's traced outline for a brush of `size` canvas
// pixels at the zoom: y level x 10 + x level.
int32_t VI_OutlineLevel(float tip_width, float tip_height, float size, float zoom);

// ---- cursors (vi_cursor.cpp) ------------------------------------------------------------------

int32_t VI_HandleCursor(view_t *view, const float *point, void *out);
int32_t VI_UseBrushCursor(view_t *view);
void VI_BuildBrushCursor(view_t *view);
void VI_RasterizeBrushCursor(view_t *view, int32_t crosshair, int32_t n, uint8_t *pixels);
int32_t VI_PlotLine(uint8_t *pixels, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    uint8_t r, uint8_t g, uint8_t b, int32_t alpha_add);
// The brush-outline cursor's picture size: 32, or 64 at the large scale levels.
int32_t VI_BrushCursorSize(void);
// Forgets the built cursor, so that the next use builds it again.
void VI_ResetBrushCursor(void);
// Rebuilds of the brush-outline cursor since start (tests).
extern int32_t vi_brush_cursor_builds;
