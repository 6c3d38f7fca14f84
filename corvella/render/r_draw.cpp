// Quads, images and lines as primitive records. None of these calls draws or
// keeps state: each writes its records through one reservation of the
// command buffer. What must never happen: a vertex with a position that is
// not a number, or a colour byte that wraps round. Colour bytes are clamped,
// and thick lines skip segments of no length, whose normal has no direction.
#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/mem_temp.h"
#include "utilities/mt_system.h"

// Scales 0..1 to 0..255. The small bias adds about 0.498 before the cast cuts the fraction off, so
// a colour made as n / 255 comes back as n: 128 / 255 gives 128.498 and then 128. Both range
// checks come before the cast, because converting a float outside the byte's range is undefined.
uint8_t R_ColorByte(float value) {
    float scaled = (value + 0.001953f) * 255.0f;
    if (!(scaled > 0.0f)) {
        return 0;  // below 0, and not a number
    }
    return scaled >= 255.0f ? 255 : (uint8_t)scaled;
}

// A null colour means white, which leaves the texture's own colours unchanged. Alpha is taken from
// the parameter alone, whether or not there is a colour.
void R_SetVertexColor(r_vertex_t *vertex, const r_color_t *color, float alpha) {
    if (color) {
        vertex->r = R_ColorByte(color->r);
        vertex->g = R_ColorByte(color->g);
        vertex->b = R_ColorByte(color->b);
    } else {
        vertex->r = vertex->g = vertex->b = 255;
    }
    vertex->a = R_ColorByte(alpha);
}

// Lets callers pass null for an untextured shape. The callers that read the picture's size test
// the result again before they use it.
static r_image_t *OrWhite(r_image_t *image) { return image ? image : R_WhiteImage(); }

// The arrays are copied into the record, so the caller may free or reuse them on return. When no
// record can be had, nothing is drawn and no error is reported.
void R_DrawIndexedTriangles(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices,
                            const uint32_t *indices, r_image_t *image, uint32_t flags) {
    if (vertex_count < 1 || index_count < 1) {
        return;
    }
    rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, flags, OrWhite(image), vertex_count, index_count);
    if (record) {
        memcpy(R_PrimitiveVertices(record), vertices, (size_t)vertex_count * sizeof(r_vertex_t));
        memcpy(R_PrimitiveIndices(record), indices, (size_t)index_count * 4);
    }
}

// Takes four indices a quad, in order around its edge, and writes six: corners a, b, c, d become
// triangles a b d and b c d, which share the diagonal b d. Left-over indices that make no full
// quad are dropped: 10 indices give 2 quads and 12 triangle indices.
void R_DrawQuads(int32_t vertex_count, int32_t quad_index_count, const r_vertex_t *vertices,
                 const uint32_t *quad_indices, r_image_t *image, uint32_t flags) {
    int32_t quads = quad_index_count / 4;
    if (vertex_count < 1 || quads < 1) {
        return;
    }
    // Space is reserved for the six indices a quad that are written, not the four that came in;
    // the loop below fills exactly that many.
    rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, flags, OrWhite(image), vertex_count, quads * 6);
    if (!record) {
        return;
    }
    memcpy(R_PrimitiveVertices(record), vertices, (size_t)vertex_count * sizeof(r_vertex_t));
    uint32_t *out = R_PrimitiveIndices(record);
    for (int32_t q = 0; q < quads; q++) {
        const uint32_t *in = quad_indices + 4 * q;
        uint32_t triangles[6] = {in[0], in[1], in[3], in[1], in[2], in[3]};
        memcpy(out + 6 * q, triangles, sizeof(triangles));
    }
}

// Only a quad of no width or no height is skipped; with x1 below x0 it is still written, with its
// corners running the other way round. The texture edges are fractions of the picture, 0 to 1 for
// the whole of it.
void R_DrawQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float left, float top, float right, float bottom,
                r_image_t *image, const r_color_t *color, float alpha, uint32_t flags) {
    if (x1 == x0 || y1 == y0) {
        return;
    }
    // Mirroring exchanges the texture's left and right edges and leaves the corners where they
    // are, so the quad covers the same pixels.
    if (flags & RF_MIRROR_U) {
        float swap = left;
        left = right;
        right = swap;
    }
    rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, flags, OrWhite(image), 4, 6);
    if (!record) {
        return;
    }
    r_vertex_t *v = R_PrimitiveVertices(record);
    v[0] = R_MakeVertex((float)x0, (float)y0, left, top, color, alpha);
    v[1] = R_MakeVertex((float)x1, (float)y0, right, top, color, alpha);
    v[2] = R_MakeVertex((float)x1, (float)y1, right, bottom, color, alpha);
    v[3] = R_MakeVertex((float)x0, (float)y1, left, bottom, color, alpha);
    // The same split into two triangles as in R_DrawQuads, for corners that run top left, top
    // right, bottom right, bottom left.
    static const uint32_t indices[6] = {0, 1, 3, 1, 2, 3};
    memcpy(R_PrimitiveIndices(record), indices, sizeof(indices));
}

void R_DrawRect(int32_t x, int32_t y, int32_t w, int32_t h, const r_color_t *color, float alpha) {
    R_DrawQuad(x, y, x + w, y + h, 0, 0, 1, 1, R_WhiteImage(), color, alpha, 0);
}

void R_DrawImage(int32_t x, int32_t y, r_image_t *image, const r_color_t *color, float alpha, uint32_t flags) {
    image = OrWhite(image);
    if (image) {
        R_DrawQuad(x, y, x + image->width, y + image->height, 0, 0, 1, 1, image, color, alpha, flags);
    }
}

// The halves are whole-number divisions, so an odd size leans right and down: a picture 5 wide
// centred on x = 10 starts at 8 and ends at 13.
void R_DrawImageCentered(int32_t x, int32_t y, r_image_t *image, const r_color_t *color, float alpha,
                         uint32_t flags) {
    image = OrWhite(image);
    if (image) {
        R_DrawImage(x - image->width / 2, y - image->height / 2, image, color, alpha, flags);
    }
}

// The angle is in degrees, and since y grows downward a positive one turns the picture
// anticlockwise: at 90 the middle of its right edge lands straight above the centre. An almost
// invisible picture is skipped before any trigonometry.
void R_DrawImageRotated(int32_t x, int32_t y, float angle, r_image_t *image, float alpha) {
    if (alpha < 0.001f) {
        return;
    }
    image = OrWhite(image);
    if (!image) {
        return;
    }
    float radians = angle * 0.017453292f;
    float c = cosf(radians), s = sinf(radians);
    // Halved as whole numbers before the conversion, so an odd size loses a pixel: 5 wide gives a
    // half of 2 and a quad 4 wide.
    float hw = (float)(image->width / 2), hh = (float)(image->height / 2);
    static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    r_vertex_t v[4];
    for (int i = 0; i < 4; i++) {
        float lx = corners[i][0] * hw, ly = corners[i][1] * hh;
        v[i] = R_MakeVertex((float)x + lx * c + ly * s, (float)y - lx * s + ly * c, corners[i][0] > 0 ? 1.0f : 0.0f,
                      corners[i][1] > 0 ? 1.0f : 0.0f, nullptr, alpha);
    }
    static const uint32_t quad[4] = {0, 1, 2, 3};
    R_DrawQuads(4, 4, v, quad, image, 0);
}

// Enlarges but never shrinks. For a picture 100 wide, w = 200 shows all of it stretched to double
// width, while w = 40 gives a right edge of 0.4 and shows its left 40 pixels at their own size.
// Height works the same way, on its own.
void R_DrawImageStretched(int32_t x, int32_t y, int32_t w, int32_t h, r_image_t *image, const r_color_t *color,
                          float alpha) {
    image = OrWhite(image);
    if (!image) {
        return;
    }
    float right = fminf(1.0f, (float)w / (float)image->width);
    float bottom = fminf(1.0f, (float)h / (float)image->height);
    R_DrawQuad(x, y, x + w, y + h, 0, 0, right, bottom, image, color, alpha, 0);
}

// ---------------------------------------------------------------------------
// Lines

static void OutlineColor(uint32_t flags, r_vertex_t *vertex) {
    // White wins when several outline flags are set, then black; with neither, the halo is dark
    // blue. The alpha replaces the line's own, so a faint line gets as strong a halo as a solid
    // one.
    if (flags & RF_OUTLINE_WHITE) {
        vertex->r = vertex->g = vertex->b = 255;
    } else if (flags & RF_OUTLINE_BLACK) {
        vertex->r = vertex->g = vertex->b = 0;
    } else {
        vertex->r = 0;
        vertex->g = 0;
        vertex->b = 153;
    }
    vertex->a = 32;
}

// Writes one shifted copy of the lines. The white picture keeps the line's texture from tinting
// the halo, and of the caller's flags only RF_NO_HALF_PIXEL goes into the record, so that the copy
// can be placed on the same pixel grid as the lines.
void R_DrawOutlinePass(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices, const uint32_t *indices,
                       uint32_t flags, int32_t dx, int32_t dy) {
    rc_primitive_t *record =
        R_BeginPrimitive(RC_LINES, flags & RF_NO_HALF_PIXEL, R_WhiteImage(), vertex_count, index_count);
    if (!record) {
        return;
    }
    r_vertex_t *out = R_PrimitiveVertices(record);
    for (int32_t i = 0; i < vertex_count; i++) {
        out[i] = vertices[i];
        out[i].x += (float)dx;
        out[i].y += (float)dy;
        OutlineColor(flags, &out[i]);
    }
    memcpy(R_PrimitiveIndices(record), indices, (size_t)index_count * 4);
}

// Eight copies of the lines moved by one pixel each way, faint, under the
// lines themselves: a halo that keeps them visible on any colour.
static void DrawOutlinePasses(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices,
                              const uint32_t *indices, uint32_t flags) {
    // The offset (0, 0) is left out, since that is where the lines themselves go.
    static const int8_t offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (const auto &offset : offsets) {
        R_DrawOutlinePass(vertex_count, index_count, vertices, indices, flags, offset[0], offset[1]);
    }
}

#define RF_OUTLINES (RF_OUTLINE_WHITE | RF_OUTLINE_BLACK | RF_OUTLINE_BLUE)

// Each pair of indices is one segment, so fewer than two draw nothing. The halo's records must be
// written before the lines' own, or the halo would lie over them.
void R_DrawIndexedLines(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices,
                        const uint32_t *indices, r_image_t *image, uint32_t flags) {
    if (vertex_count < 1 || index_count < 2) {
        return;
    }
    if (flags & RF_OUTLINES) {
        DrawOutlinePasses(vertex_count, index_count, vertices, indices, flags);
    }
    rc_primitive_t *record = R_BeginPrimitive(RC_LINES, flags, OrWhite(image), vertex_count, index_count);
    if (record) {
        memcpy(R_PrimitiveVertices(record), vertices, (size_t)vertex_count * sizeof(r_vertex_t));
        memcpy(R_PrimitiveIndices(record), indices, (size_t)index_count * 4);
    }
}

// Works in place and divides without a test: a vector of no length would become not-a-number and
// spread into the vertices. R_DrawThickLines keeps this from happening by dropping repeated points
// first.
static void Normalise(float *x, float *y) {
    float length = sqrtf(*x * *x + *y * *y);
    *x /= length;
    *y /= length;
}

// Lines as quads of half width r. Points that repeat their predecessor are
// left out: a segment of no length has no normal.
void R_DrawThickLines(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags, float r) {
    if (count < 2) {
        return;
    }
    r_vertex_t *points = (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)count * (int64_t)sizeof(r_vertex_t));
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        if (n > 0) {
            // Compared with the last point kept, not the last one read, so a run of tiny steps is
            // not lost: once it has moved far enough from the kept point, a point is taken. The
            // limit is on the squared distance, which makes it a millionth of a pixel.
            float dx = vertices[i].x - points[n - 1].x, dy = vertices[i].y - points[n - 1].y;
            if (dx * dx + dy * dy < 1e-12f) {
                continue;
            }
        }
        points[n++] = vertices[i];
    }
    // All points fell together, so there is no segment to give a direction. The buffer has to be
    // freed on this early way out too.
    if (n < 2) {
        locked_Free(__FILE__, __LINE__, points);
        return;
    }
    int64_t vertex_bytes = (int64_t)(2 * n + 2) * (int64_t)sizeof(r_vertex_t);
    r_vertex_t *out = (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, vertex_bytes);
    uint32_t *quads = (uint32_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)(4 * n + 4) * 4);
    for (int32_t i = 0; i < n; i++) {
        float px = points[i].x, py = points[i].y;
        float nx, ny;
        if (i == 0 || i == n - 1) {
            // An end point has one neighbouring segment: the first for i = 0, the last otherwise,
            // and the same one for both when n is 2. With points (0, 0) and (10, 0) and r = 1 the
            // normal is (0, 1), and the corners come out at x = -1 and x = 11, y = -1 and y = 1.
            int32_t a = i == 0 ? 0 : n - 2;
            float dx = points[a + 1].x - points[a].x, dy = points[a + 1].y - points[a].y;
            Normalise(&dx, &dy);
            nx = -dy;
            ny = dx;
            // The ends reach past their points by the half width.
            float along = i == 0 ? -r : r;
            px += dx * along;
            py += dy * along;
        } else {
            // Directions of the segments arriving at and leaving this point. Going right and then
            // down, a = (1, 0) and b = (0, 1) give the normal (-1, 1), so the two corners lie r
            // away along both axes.
            float ax = points[i].x - points[i - 1].x, ay = points[i].y - points[i - 1].y;
            float bx = points[i + 1].x - points[i].x, by = points[i + 1].y - points[i].y;
            Normalise(&ax, &ay);
            Normalise(&bx, &by);
            // The sum of the two unit normals, as it is: a right angle gets its
            // exact mitre.
            nx = -ay - by;
            ny = ax + bx;
        }
        // Copying the whole point first carries its colour and texture position to both sides;
        // only x and y are then replaced. Vertex 2i lies against the normal and 2i + 1 along it,
        // an order the quad indices below rely on.
        out[2 * i] = points[i];
        out[2 * i].x = px - r * nx;
        out[2 * i].y = py - r * ny;
        out[2 * i + 1] = points[i];
        out[2 * i + 1].x = px + r * nx;
        out[2 * i + 1].y = py + r * ny;
    }
    for (int32_t i = 0; i + 1 < n; i++) {
        // Goes round the edge of the segment, which is why 2i + 3 comes before 2i + 2: the first
        // quad is 0, 1, 3, 2. In plain counting order its sides would cross.
        uint32_t quad[4] = {(uint32_t)(2 * i), (uint32_t)(2 * i + 1), (uint32_t)(2 * i + 3), (uint32_t)(2 * i + 2)};
        memcpy(quads + 4 * i, quad, sizeof(quad));
    }
    R_DrawQuads(2 * n, 4 * (n - 1), out, quads, image, flags);
    locked_Free(__FILE__, __LINE__, quads);
    locked_Free(__FILE__, __LINE__, out);
    locked_Free(__FILE__, __LINE__, points);
}

void R_DrawLines(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags) {
    if (flags & (RF_THICK | RF_THICKER)) {
        // The half width, scaled with the interface. RF_THICK wins when both thickness flags are
        // set.
        int32_t half = Metric_Scale((flags & RF_THICK) ? 1 : 2, win_scale_level);
        R_DrawThickLines(count, vertices, image, flags, (float)half);
        return;
    }
    if (count < 2) {
        return;
    }
    // A strip joins each vertex to the next by itself, so it needs one index a vertex instead of a
    // pair for each segment.
    if (flags & RF_STRIP) {
        rc_primitive_t *record = R_BeginPrimitive(RC_LINE_STRIP, flags, OrWhite(image), count, count);
        if (record) {
            memcpy(R_PrimitiveVertices(record), vertices, (size_t)count * sizeof(r_vertex_t));
            uint32_t *indices = R_PrimitiveIndices(record);
            for (int32_t i = 0; i < count; i++) {
                indices[i] = (uint32_t)i;
            }
        }
        return;
    }
    // Two indices for each segment, and two more for the one that closes the shape: 4 points give
    // 6 indices when open and 8 when closed, the last pair being 3 and 0.
    int32_t index_count = 2 * (count - 1) + ((flags & RF_CLOSED) ? 2 : 0);
    uint32_t *indices = (uint32_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)index_count * 4);
    for (int32_t i = 0; i + 1 < count; i++) {
        indices[2 * i] = (uint32_t)i;
        indices[2 * i + 1] = (uint32_t)(i + 1);
    }
    if (flags & RF_CLOSED) {
        indices[index_count - 2] = (uint32_t)(count - 1);
        indices[index_count - 1] = 0;
    }
    if (flags & RF_OUTLINES) {
        DrawOutlinePasses(count, index_count, vertices, indices, flags);
    }
    R_DrawIndexedLines(count, index_count, vertices, indices, image, flags & ~(uint32_t)RF_CLOSED);
    locked_Free(__FILE__, __LINE__, indices);
}

void R_DrawLine(float x0, float y0, float x1, float y1, const r_color_t *color, float alpha, uint32_t flags) {
    r_vertex_t v[2] = {R_MakeVertex(x0, y0, 0, 0, color, alpha), R_MakeVertex(x1, y1, 1, 1, color, alpha)};
    R_DrawLines(2, v, R_WhiteImage(), flags);
}

// The vertices of a variadic call, copied into a temporary buffer.
static r_vertex_t *CollectVertices(va_list args, int32_t *out_count) {
    // The arguments are walked twice, first on a copy to count them and then to fetch them,
    // because a va_list cannot be rewound. A null pointer ends the list, and callers must pass it
    // as a typed pointer: a plain 0 would travel as an int.
    va_list counting;
    va_copy(counting, args);
    int32_t count = 0;
    while (va_arg(counting, const r_vertex_t *)) {
        count++;
    }
    va_end(counting);
    // The one extra element keeps the request above zero bytes when the list holds no vertices.
    r_vertex_t *vertices =
        (r_vertex_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)(count + 1) * (int64_t)sizeof(r_vertex_t));
    for (int32_t i = 0; i < count; i++) {
        vertices[i] = *va_arg(args, const r_vertex_t *);
    }
    *out_count = count;
    return vertices;
}

// The shape shared by R_DrawLines and R_DrawPolygon, which lets DrawCollected serve both variadic
// calls.
typedef void (*draw_vertices_fn)(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags);

// Uses up `args`, which the caller must still close with va_end. The vertices are freed as soon as
// `draw` returns, so `draw` must not hold on to them.
static void DrawCollected(draw_vertices_fn draw, r_image_t *image, uint32_t flags, va_list args) {
    int32_t count = 0;
    r_vertex_t *vertices = CollectVertices(args, &count);
    draw(count, vertices, image, flags);
    locked_Free(__FILE__, __LINE__, vertices);
}

void R_DrawLinesV(r_image_t *image, uint32_t flags, ...) {
    va_list args;
    va_start(args, flags);
    DrawCollected(R_DrawLines, image, flags, args);
    va_end(args);
}

// Takes pointers to the corners, ended by a typed null. The shadow code passes its patches this
// way, four corners at a time, picking them out of several arrays without building a new one.
void R_DrawPolygonV(r_image_t *image, uint32_t flags, ...) {
    va_list args;
    va_start(args, flags);
    DrawCollected(R_DrawPolygon, image, flags, args);
    va_end(args);
}
