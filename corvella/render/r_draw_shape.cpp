// Filled shapes: polygons as fans, colour fields, gradients and rounded
// rectangles. What must never happen: a record whose index count is
// negative or whose grid divides by zero. A polygon needs three vertices and
// a colour field a step of at least one pixel; anything less draws nothing.
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/assertion.h"
#include "utilities/mem_temp.h"

// Draws a fan around vertices[0], so the outline must be convex, or at least wholly visible from
// that vertex, and its vertices must run in order along the edge. A count of n gives n - 2
// triangles: five vertices become (0,1,2), (0,2,3), (0,3,4), nine indices. A null image means
// plain white, which leaves the vertex colours as they are.
void R_DrawPolygon(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags) {
    if (count < 3) {
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
        return;
    }
    rc_primitive_t *record =
        R_BeginPrimitive(RC_TRIANGLES, flags, image ? image : R_WhiteImage(), count, 3 * (count - 2));
    // Without a record there is nowhere to write, so the polygon is dropped silently.
    if (!record) {
        return;
    }
    memcpy(R_PrimitiveVertices(record), vertices, (size_t)count * sizeof(r_vertex_t));
    uint32_t *indices = R_PrimitiveIndices(record);
    for (int32_t j = 2; j < count; j++) {
        indices[3 * (j - 2)] = 0;
        indices[3 * (j - 2) + 1] = (uint32_t)(j - 1);
        indices[3 * (j - 2) + 2] = (uint32_t)j;
    }
}

void R_DrawTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const r_color_t *color,
                    float alpha) {
    r_vertex_t v[3] = {R_MakeVertex((float)x0, (float)y0, 0, 0, color, alpha),
                       R_MakeVertex((float)x1, (float)y1, 0, 0, color, alpha),
                       R_MakeVertex((float)x2, (float)y2, 0, 0, color, alpha)};
    R_DrawPolygon(3, v, R_WhiteImage(), 0);
}

// Samples the callback at each grid point, row by row, and lets the triangles blend between the
// samples. A smaller step follows the field more closely but costs more callback calls and
// vertices.
void R_DrawColorField(int32_t x, int32_t y, int32_t w, int32_t h, int32_t step, r_image_t *image,
                      r_color_field_fn callback, void *data) {
    if (step < 1 || w < 1 || h < 1 || !callback) {
        return;
    }
    // The two extra steps make room for the first column and for a last one at the far edge when w
    // is not a multiple of step. With w = 10 and step = 4 there are 18 / 4 = 4 columns, at 0, 4, 8
    // and 10. With w = 8 there are also 4, at 0, 4, 8 and 8, so the last cells have no width and
    // cover nothing.
    int32_t columns = (w + 2 * step) / step;
    int32_t rows = (h + 2 * step) / step;
    // Counted in 64 bits so that a huge grid cannot wrap past the limit below; counts that pass it
    // fit the 32-bit casts at the draw call.
    int64_t vertex_count = (int64_t)columns * rows;
    int64_t index_count = (int64_t)(columns - 1) * (rows - 1) * 6;
    if (vertex_count > 0x1000000 || index_count > 0x6000000) {
        return;  // a field far beyond anything one frame can draw
    }
    r_vertex_t *vertices =
        (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, vertex_count * (int64_t)sizeof(r_vertex_t));
    uint32_t *indices = (uint32_t *)Temp_Alloc(__FILE__, __LINE__, index_count * 4 + 4);
    for (int32_t i = 0; i < rows; i++) {
        // The last row is pulled back to the bottom edge, so the field never reaches outside the
        // rectangle.
        int32_t dy = i * step < h ? i * step : h;
        for (int32_t k = 0; k < columns; k++) {
            int32_t dx = k * step < w ? k * step : w;
            r_vertex_t *v = &vertices[i * columns + k];
            v->x = (float)(x + dx);
            v->y = (float)(y + dy);
            v->u = (float)dx / (float)w;
            v->v = (float)dy / (float)h;
            // Starts as white, so a callback that only returns an alpha yields a white field. The
            // callback receives absolute positions, not offsets from x and y.
            r_color_t color = {1, 1, 1};
            float alpha = callback(&color, v->x, v->y, data);
            R_SetVertexColor(v, &color, alpha);
        }
    }
    uint32_t *out = indices;
    for (int32_t i = 0; i + 1 < rows; i++) {
        for (int32_t k = 0; k + 1 < columns; k++) {
            uint32_t top_left = (uint32_t)(i * columns + k);
            uint32_t top_right = top_left + 1;
            uint32_t bottom_left = top_left + (uint32_t)columns;
            uint32_t bottom_right = bottom_left + 1;
            // Both triangles share the diagonal from top left to bottom right and wind the same
            // way. With 4 columns, the cell at i = 1, k = 2 has corners 6, 7, 10 and 11 and gives
            // 6, 7, 11, 6, 11, 10.
            uint32_t cell[6] = {top_left, top_right, bottom_right, top_left, bottom_right, bottom_left};
            memcpy(out, cell, sizeof(cell));
            out += 6;
        }
    }
    R_DrawIndexedTriangles((int32_t)vertex_count, (int32_t)index_count, vertices, indices, image, 0);
    // Both buffers go as soon as the draw call returns, so that call must not keep pointers to
    // them.
    locked_Free(__FILE__, __LINE__, indices);
    locked_Free(__FILE__, __LINE__, vertices);
}

void R_DrawGradientRect(int32_t x, int32_t y, int32_t w, int32_t h, const r_color_t *top_left,
                        const r_color_t *top_right, const r_color_t *bottom_left, const r_color_t *bottom_right,
                        float alpha_top_left, float alpha_top_right, float alpha_bottom_left,
                        float alpha_bottom_right) {
    // The corners run around the edge, bottom right before bottom left, unlike the parameter
    // order; swapping them would fold the fan over itself. The fan splits along the diagonal from
    // top left to bottom right, so the centre takes its colour from those two corners alone.
    r_vertex_t v[4] = {
        R_MakeVertex((float)x, (float)y, 0, 0, top_left, alpha_top_left),
        R_MakeVertex((float)(x + w), (float)y, 1, 0, top_right, alpha_top_right),
        R_MakeVertex((float)(x + w), (float)(y + h), 1, 1, bottom_right, alpha_bottom_right),
        R_MakeVertex((float)x, (float)(y + h), 0, 1, bottom_left, alpha_bottom_left),
    };
    R_DrawPolygon(4, v, R_WhiteImage(), 0);
}

static r_color_t Mix(const r_color_t *a, const r_color_t *b, float t) {
    static const r_color_t white = {1, 1, 1};
    a = a ? a : &white;
    b = b ? b : &white;
    // Keeps the result between the two colours when a radius exceeds the height: t = 30 with h =
    // 20 gives 1.5 and -0.5, taken as 1 and 0.
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return {a->r + (b->r - a->r) * t, a->g + (b->g - a->g) * t, a->b + (b->b - a->b) * t};
}

// One cell of the rounded rectangle's 4 x 4 grid, (column, row) of its
// top-left vertex, with the texture corners of its four vertices.
static void DrawCell(const float *xs, const float *ys, const r_color_t *colors, float alpha, int column, int row,
                     r_image_t *image, const float uv[4][2]) {
    // The same order around the edge as the uv tables, so entry i of both belongs to the same
    // vertex.
    static const int corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    r_vertex_t v[4];
    for (int i = 0; i < 4; i++) {
        int c = column + corner[i][0], r = row + corner[i][1];
        // Colour is picked by row alone, so the gradient runs only from top to bottom and
        // neighbouring cells agree along their shared edges.
        v[i] = R_MakeVertex(xs[c], ys[r], uv[i][0], uv[i][1], &colors[r], alpha);
    }
    R_DrawPolygonV(image, 0, &v[0], &v[1], &v[2], &v[3], (const r_vertex_t *)nullptr);
}

void R_DrawRoundedRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius_top_left, int32_t radius_top_right,
                       int32_t radius_bottom_left, int32_t radius_bottom_right, const r_color_t *top,
                       const r_color_t *bottom, float alpha, uint32_t flags) {
    if (w < 1 || h < 1) {
        return;
    }
    // The largest radius sets the size of all four corner cells, which keeps the grid regular;
    // each corner's own radius goes only into its bevel image.
    int32_t t = radius_top_left;
    t = radius_top_right > t ? radius_top_right : t;
    t = radius_bottom_left > t ? radius_bottom_left : t;
    t = radius_bottom_right > t ? radius_bottom_right : t;
    float xs[4] = {(float)x, (float)(x + t), (float)(x + w - t), (float)(x + w)};
    float ys[4] = {(float)y, (float)(y + t), (float)(y + h - t), (float)(y + h)};
    // Colours are taken at the height of each grid line, so the gradient stays even across the
    // cells. With h = 40 and t = 8 the fractions are 0, 0.2, 0.8 and 1.
    r_color_t colors[4] = {Mix(top, bottom, 0), Mix(top, bottom, (float)t / (float)h),
                           Mix(top, bottom, (float)(h - t) / (float)h), Mix(top, bottom, 1)};
    static const float plain[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    r_image_t *white = R_WhiteImage();
    // With t = 0 the outer rows and columns have no size and the middle cell alone spans the whole
    // rectangle.
    if (t > 0) {
        // Texture (0, 0) at the rectangle's outer corner, (1, 1) at the
        // cell's inner corner.
        static const float top_left[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // Mirrored left to right; the next table is mirrored both ways and the last top to bottom,
        // so one bevel orientation serves all four corners.
        static const float top_right[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
        static const float bottom_right[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
        static const float bottom_left[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        DrawCell(xs, ys, colors, alpha, 0, 0, R_BevelImage(t, radius_top_left), top_left);
        DrawCell(xs, ys, colors, alpha, 2, 0, R_BevelImage(t, radius_top_right), top_right);
        DrawCell(xs, ys, colors, alpha, 2, 2, R_BevelImage(t, radius_bottom_right), bottom_right);
        DrawCell(xs, ys, colors, alpha, 0, 2, R_BevelImage(t, radius_bottom_left), bottom_left);
        DrawCell(xs, ys, colors, alpha, 1, 0, white, plain);
        DrawCell(xs, ys, colors, alpha, 0, 1, white, plain);
        DrawCell(xs, ys, colors, alpha, 2, 1, white, plain);
        DrawCell(xs, ys, colors, alpha, 1, 2, white, plain);
    }
    // The frame flag leaves the middle open, so with all radii 0 it draws nothing. No other bit of
    // flags has an effect here.
    if (!(flags & RF_ROUNDED_FRAME)) {
        DrawCell(xs, ys, colors, alpha, 1, 1, white, plain);
    }
}
