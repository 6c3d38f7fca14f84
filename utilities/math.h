// Scalar, vector and matrix helpers shared by the interface, the renderer,
// the brush engine and the image engine. Matrices are row-major; points are
// row vectors: [x y w] = [u v 1] x M.
#pragma once

#include <stdint.h>

// An edge line: a point p is inside when nx * px + ny * py - d >= 0.
struct math_edge_t {
    float nx;
    float ny;
    float d;
    int32_t sign_mask;  // 1 when nx > 0, plus 2 when ny > 0
};

struct math_vertex_t {
    float x;
    float y;
    float u;
    float v;
    uint8_t color[4];
};

// A small convex polygon; clipping needs room for two more vertices.
struct math_poly_t {
    int32_t count;
    math_vertex_t vertices[12];
};

// A vertex's distance to it is a * x + b * y - c.
struct math_clip_line_t {
    float a;
    float b;
    float c;
};

// Halves round up, also for negative values.
double Math_Round(double x);
float Math_LinearMap(float x, float x0, float x1, float y0, float y1);
float Math_PowMap(float x, float x0, float x1, float y0, float y1, float exponent);
float Math_SmoothStep(float t);
float Math_EaseOutQuad(float t);
float Math_EaseInBack(float t);
float Math_EaseOutBack(float t);
// Both return the length of v; a zero vector stays zero.
float Math_Normalize2(float out[2], const float v[2]);
float Math_Normalize3(float v[3]);
// a for t < 0, b for t > 1, the straight line between them otherwise.
void Math_LerpClamped3(float out[3], const float a[3], const float b[3], float t);
// The inverses leave `out` unchanged for a singular matrix.
void Math_Inverse2x2(float out[4], const float m[4]);
// out = b x a: a row vector taken through out goes through b first, then
// a. `out` may be one of the inputs.
void Math_Multiply3x3(float out[9], const float a[9], const float b[9]);
void Math_Inverse3x3(float out[9], const float m[9]);
// Degrees; 0 to 180 for angles given in 0 to 360.
float Math_AngleDistance(float a, float b);
// Uniform Catmull-Rom spline over `values`, which carry a guard value at
// each end: position x lies between elements x + 1 and x + 2.
float Math_CatmullRom(float x, const float *values, int count, int clamp);
// centre = (cx, cy); axes = (ux, uy, vx, vy), unit vectors.
void Math_MakeRectPlanes(math_edge_t edges[4], const float centre[2], const float axes[4], float width, float height);
// 1 when the box is inside all four edge lines, -1 when it lies outside one
// of them, 0 when it crosses.
int Math_RectVsPlanes(const float min[2], const float max[2], const math_edge_t edges[4]);
void Math_ClosestPointOnTriangle(float out[2], const float p[2], const float a[2], const float b[2], const float c[2]);
// Keeps the part of a convex polygon on the positive side of the line;
// `out` may be `in`.
void Math_ClipPolygon(math_poly_t *out, const math_poly_t *in, const math_clip_line_t *line);
// The projective matrix that maps the unit square's corners (0,0), (1,0),
// (1,1), (0,1) onto quad = {x0, y0, x1, y1, x2, y2, x3, y3}. Returns 0 (and
// leaves `out` alone) for a degenerate quadrilateral, else 1.
int Math_QuadToSquare(const float quad[8], float out[9]);
