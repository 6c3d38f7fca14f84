// The brush outline drawn into the view for brushes too large for a system
// cursor: the tip's traced outline at the current size, turned by the brush
// angle and squeezed by the roundness, with a contrasting halo from the
// renderer so it shows on any colour; a crosshair at the centre, and the
// recording spotlight.
#include <math.h>

#include "brush/br_brush.h"
#include "brush/br_stamp.h"
#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/mem_temp.h"

// Draws the brush feedback that lives on the canvas rather than in the system cursor.
// VI_OutlineColors picks a line colour that contrasts with its halo, and VI_OutlineLevel picks the
// traced contour that suits the brush's size on the screen; the cursor rasteriser uses both as
// well, so the two outlines agree. The draw functions place their figure at the floored canvas
// point and convert it to the screen through the view.
#define CROSSHAIR_LARGE 40.0f
#define CROSSHAIR_FULL 50.0f
#define SMALL_RADIUS 7
#define SMALL_FULL 6
#define ARM_NEAR 8
#define ARM_FAR 12

// An erase or blur override beats the tool, so the smudge tool under an erase override gets the
// eraser's colours. Other overrides leave the choice to the tool. The renderer draws the halo from
// outline_flag, while the rasterised cursor uses the halo colour, so the two have to match.
void VI_OutlineColors(int32_t tool, int32_t picker_mode, vi_outline_colors_t *out) {
    int eraser = picker_mode == COM_OVERRIDE_ERASE || (picker_mode != COM_OVERRIDE_BLUR && tool == TOOL_ERASER);
    int blur = picker_mode == COM_OVERRIDE_BLUR || (picker_mode != COM_OVERRIDE_ERASE && tool == TOOL_SMUDGE);
    if (eraser) {
        *out = vi_outline_colors_t{{255, 255, 255}, {0, 0, 0}, RF_OUTLINE_BLACK};
    } else if (blur) {
        *out = vi_outline_colors_t{{255, 255, 255}, {0, 0, 153}, RF_OUTLINE_BLUE};
    } else {
        *out = vi_outline_colors_t{{0, 0, 0}, {255, 255, 255}, RF_OUTLINE_WHITE};
    }
}

static int32_t Level(float tip, float s) {
    // Written as negated comparisons so that NaN is caught along with zero and negative sizes.
    if (!(s > 0.0f) || !(tip > 0.0f)) {
        return 0;
    }
    // Each halving of the screen size raises the level by one. A tip of 256 shown at 32 gives
    // log2(8) + 1.25 = 4.25, so level 5; the result is kept within 0 to 9.
    float level = ceilf(log2f(tip / s) + 1.25f);
    return level <= 0.0f ? 0 : level >= 9.0f ? 9 : (int32_t)level;
}

// Width and height get a level each, packed as tens for the height and units for the width, so the
// index lies in 0 to 99. A tip 256 wide and 64 high shown at 32 gives 5 and 3, entry 35.
int32_t VI_OutlineLevel(float tip_width, float tip_height, float size, float zoom) {
    float s = size / exp2f(zoom);
    return Level(tip_height, s) * 10 + Level(tip_width, s);
}

// The tool whose colours the outline takes: the brush size tool shows the
// outline of the tool it serves.
static int32_t OutlineTool(void) { return com.active_tool == TOOL_BRUSH_SIZE ? com.selected_tool : com.active_tool; }

static const br_tip_t *ActiveTip(void) {
    return br.active && br.active->tip_a && br.active->tip_a->levels[0].width > 0 ? br.active->tip_a : nullptr;
}

void VI_DrawBrushContour(view_t *view, float x, float y, float size, float alpha) {
    const br_tip_t *tip = ActiveTip();
    if (tip == nullptr || br.params == nullptr) {
        return;
    }
    float fx = floorf(x), fy = floorf(y);
    int32_t entry = VI_OutlineLevel((float)tip->levels[0].width, (float)tip->levels[0].height, size, view->camera.zoom);
    const br_tip_level_t *level = &tip->levels[entry];
    // The contour is a list of separate segments, two points each, so an unpaired last point is
    // dropped.
    int32_t n = level->contour_count & ~1;
    if (n < 2 || level->contour == nullptr) {
        return;
    }
    vi_outline_colors_t colors;
    VI_OutlineColors(OutlineTool(), com.paint_override, &colors);
    float theta = br.params->angle * 0.017453292f, c = cosf(theta), s = sinf(theta);
    float roundness = br.params->roundness;
    r_vertex_t *vertices = (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)n * (int64_t)sizeof(r_vertex_t));
    uint32_t *indices = (uint32_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)n * 4);
    uint8_t a = R_ColorByte(alpha);
    for (int32_t i = 0; i < n; i++) {
        float px = level->contour[2 * i], py = level->contour[2 * i + 1];
        // Contour coordinates are in half brush sizes: 1 at size 100 is 50 canvas units. The
        // roundness is applied before the rotation, so the squeeze turns with the brush.
        float ax = size * px / 2.0f, by = size * roundness * py / 2.0f;
        float sx, sy;
        VI_CanvasToScreen(view, fx + ax * c - by * s, fy + ax * s + by * c, &sx, &sy);
        vertices[i] = r_vertex_t{sx, sy, 0, 0, colors.line[0], colors.line[1], colors.line[2], a};
        indices[i] = (uint32_t)i;
    }
    R_DrawIndexedLines(n, n, vertices, indices, nullptr, colors.outline_flag | RF_NO_HALF_PIXEL);
    locked_Free(__FILE__, __LINE__, indices);
    locked_Free(__FILE__, __LINE__, vertices);
}

void VI_DrawBrushCrosshair(view_t *view, float x, float y, float size, float alpha) {
    // The radius in screen pixels: size 200 at a scale of 2 gives 50.
    float r = size / (2.0f * view->scale);
    float sx, sy;
    VI_CanvasToScreen(view, floorf(x), floorf(y), &sx, &sy);
    // Cut to whole pixels so that the short ticks stay sharp.
    float cx = (float)(int32_t)sx, cy = (float)(int32_t)sy;
    vi_outline_colors_t colors;
    VI_OutlineColors(OutlineTool(), com.paint_override, &colors);
    const r_color_t line = {colors.line[0] / 255.0f, colors.line[1] / 255.0f, colors.line[2] / 255.0f};
    uint32_t flags = colors.outline_flag | RF_NO_HALF_PIXEL;
    if (r > CROSSHAIR_LARGE) {
        // Fades in between 40 and 50, so a radius of 45 draws at half the alpha.
        float a = alpha * (r > CROSSHAIR_FULL ? 1.0f : (r - CROSSHAIR_LARGE) / 10.0f);
        // The four ticks lie around (cx + 1, cy + 1), each from 2 to 4 pixels away from it.
        R_DrawLine(cx - 1, cy + 1, cx - 3, cy + 1, &line, a, flags);
        R_DrawLine(cx + 3, cy + 1, cx + 5, cy + 1, &line, a, flags);
        R_DrawLine(cx + 1, cy - 1, cx + 1, cy - 3, &line, a, flags);
        R_DrawLine(cx + 1, cy + 3, cx + 1, cy + 5, &line, a, flags);
        return;
    }
    // Small brushes get longer arms outside the outline, fading from full at radius 6 to nothing
    // at 7, before scaling. Between this range and the large one no crosshair is drawn.
    if (r < VI_Metric(SMALL_RADIUS) && host_values.show_crosshair_for_small_contour) {
        float a = alpha * Math_LinearMap(r, VI_Metric(SMALL_FULL), VI_Metric(SMALL_RADIUS), 1.0f, 0.0f);
        float n = VI_Metric(ARM_NEAR), f = VI_Metric(ARM_FAR);
        R_DrawLine(cx - n, cy, cx - f, cy, &line, a, flags);
        R_DrawLine(cx + n, cy, cx + f, cy, &line, a, flags);
        R_DrawLine(cx, cy - n, cx, cy - f, &line, a, flags);
        R_DrawLine(cx, cy + n, cx, cy + f, &line, a, flags);
    }
}

void VI_DrawSpotlight(view_t *view, float x, float y) {
    if (!host_values.show_contour_spotlight || !host_values.optimize_cursor_for_recording) {
        return;
    }
    r_image_t *picture = R_GetMedia("cvl_cursor_spotlight.png");
    if (picture == nullptr) {
        // When the picture is not available, a tinted white image of its own size takes its place.
        picture = R_WhiteImage();
    }
    float sx, sy;
    VI_CanvasToScreen(view, floorf(x), floorf(y), &sx, &sy);
    int32_t px = (int32_t)sx - picture->width / 2, py = (int32_t)sy - picture->height / 2;
    float rgb[3];
    Color_HsvToRgb(rgb, host_values.spotlight_color);
    const r_color_t tint = {rgb[0], rgb[1], rgb[2]};
    R_DrawQuad(px, py, px + picture->width, py + picture->height, 0, 0, 1, 1, picture, &tint,
               host_values.spotlight_alpha, 0);
}
