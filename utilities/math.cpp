// Scalar, vector and matrix helpers: maps, easing, angles, clipping.
#include "utilities/math.h"

#include <math.h>
#include <string.h>

// Works on plain numbers and small arrays the caller owns: range maps and easings, vector and
// matrix arithmetic, angles, a spline, and plane geometry for boxes, triangles, polygons and
// quads. The functions share no state, so none needs another called first, except that
// Math_RectVsPlanes relies on edges whose sign_mask fits their normal, as Math_MakeRectPlanes sets
// them through SetEdge. Matrix results are built in a local array and copied out last, which lets
// the output overlap an input.
double Math_Round(double x) {
    double f = floor(x);
    // For -2.5 the floor is -3 and the difference 0.5, so ceil gives -2; -2.6 leaves 0.4 and stays
    // at -3.
    return x - f >= 0.5 ? ceil(x) : f;
}

// Both maps treat a reversed input range as the same range with its ends
// swapped, so callers may give the ends in either order; a range of one point
// maps to its first output rather than to a division by zero.
float Math_LinearMap(float x, float x0, float x1, float y0, float y1) {
    // The outputs swap along with the inputs, so each end keeps its value: 2 in 10..0 onto 0..100
    // becomes 2 in 0..10 onto 100..0, which is 80.
    if (x0 > x1) {
        float t = x0;
        x0 = x1;
        x1 = t;
        t = y0;
        y0 = y1;
        y1 = t;
    }
    if (x < x0) {
        return y0;
    }
    if (x > x1) {
        return y1;
    }
    if (x1 == x0) {
        return y0;
    }
    return ((y1 - y0) * x - x0 * y1 + x1 * y0) / (x1 - x0);
}

// The power is measured from the lower input end after the swap, so reversing the inputs also
// changes the curve: with exponent 2, 5 in 0..10 onto 0..100 gives 25, but 5 in 10..0 gives 75.
float Math_PowMap(float x, float x0, float x1, float y0, float y1, float exponent) {
    if (x0 > x1) {
        float t = x0;
        x0 = x1;
        x1 = t;
        t = y0;
        y0 = y1;
        y1 = t;
    }
    if (x < x0) {
        return y0;
    }
    if (x > x1) {
        return y1;
    }
    if (x1 == x0) {
        return y0;
    }
    return y0 + (y1 - y0) * powf((x - x0) / (x1 - x0), exponent);
}

// The slope is zero at both ends, so the clamped parts join without a kink; 0.25 gives 2.5 *
// 0.0625 = 0.15625.
float Math_SmoothStep(float t) {
    if (t < 0) {
        return 0;
    }
    if (t >= 1) {
        return 1;
    }
    return (3 - 2 * t) * t * t;
}

// Not clamped: 0.5 gives 0.75, but past 1 the curve falls again and is back at 0 for t = 2.
float Math_EaseOutQuad(float t) { return -(t - 2) * t; }

// Dips below 0 before it rises, about -0.088 at t = 0.5, so users of the result must accept values
// outside 0..1.
float Math_EaseInBack(float t) { return (2.70158f * t - 1.70158f) * t * t; }

// Math_EaseInBack turned around, 1 - EaseInBack(1 - t): it overshoots 1, to about 1.088 at t =
// 0.5, and settles at 1.
float Math_EaseOutBack(float t) {
    float s = t - 1;
    return (2.70158f * s + 1.70158f) * s * s + 1;
}

float Math_Normalize2(float out[2], const float v[2]) {
    float length = sqrtf(v[0] * v[0] + v[1] * v[1]);
    if (length == 0) {
        out[0] = 0;
        out[1] = 0;
    } else {
        out[0] = v[0] / length;
        out[1] = v[1] / length;
    }
    return length;
}

float Math_Normalize3(float v[3]) {
    float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; i++) {
        // The zero test keeps a zero vector from turning into NaNs.
        v[i] = length == 0 ? 0 : v[i] / length;
    }
    return length;
}

void Math_LerpClamped3(float out[3], const float a[3], const float b[3], float t) {
    for (int i = 0; i < 3; i++) {
        out[i] = t < 0 ? a[i] : t > 1 ? b[i] : a[i] + (b[i] - a[i]) * t;
    }
}

void Math_Inverse2x2(float out[4], const float m[4]) {
    float det = m[0] * m[3] - m[2] * m[1];
    // Only an exact zero counts as singular; a nearly singular matrix is still inverted and gives
    // very large entries.
    if (det == 0) {
        return;
    }
    float r[4] = {m[3] / det, -m[1] / det, -m[2] / det, m[0] / det};
    memcpy(out, r, sizeof(r));
}

void Math_Multiply3x3(float out[9], const float a[9], const float b[9]) {
    float r[9];
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 3; col++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                // Rows come from b and columns from a, which makes the product b x a; swapping the
                // two would reverse the order of the transforms.
                sum += b[row * 3 + k] * a[k * 3 + col];
            }
            r[row * 3 + col] = sum;
        }
    }
    memcpy(out, r, sizeof(r));
}

void Math_Inverse3x3(float out[9], const float m[9]) {
    // The cofactors of the first row serve twice: they expand the determinant and, scaled, form
    // the first column of the inverse.
    float c00 = m[4] * m[8] - m[5] * m[7];
    float c01 = m[5] * m[6] - m[3] * m[8];
    float c02 = m[3] * m[7] - m[4] * m[6];
    float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0) {
        return;
    }
    float s = 1 / det;
    float r[9] = {
        c00 * s, (m[2] * m[7] - m[1] * m[8]) * s, (m[1] * m[5] - m[2] * m[4]) * s,
        c01 * s, (m[0] * m[8] - m[2] * m[6]) * s, (m[2] * m[3] - m[0] * m[5]) * s,
        c02 * s, (m[1] * m[6] - m[0] * m[7]) * s, (m[0] * m[4] - m[1] * m[3]) * s,
    };
    memcpy(out, r, sizeof(r));
}

float Math_AngleDistance(float a, float b) {
    // Takes the short way round: 350 and 10 differ by 340, so a becomes -10 and the distance is
    // 20. Only one turn is corrected.
    if (a - b > 180) {
        a -= 360;
    }
    if (a - b < -180) {
        a += 360;
    }
    return fabsf(a - b);
}

float Math_CatmullRom(float x, const float *values, int count, int clamp) {
    // Too few values for one segment: the nearest one there is.
    if (count < 4) {
        return count >= 2 ? values[count - 2] : count == 1 ? values[0] : 0;
    }
    // The cast cuts toward zero, so an x between -1 and 0 already falls on segment 0, with a
    // negative t.
    int i = (int)x;
    // Written as a negation because every ordered comparison with NaN is false.
    if (!(x >= -2147483648.0f)) {
        i = 0;  // NaN or far below: the first segment
    } else if (x >= 2147483647.0f) {
        i = count;
    }
    if (clamp) {
        // With clamp, a position past the end stays on the last segment and t grows beyond 1, so
        // the curve is extrapolated, not held.
        if (i > count - 4) {
            i = count - 4;
        }
    } else if (i + 3 >= count) {
        // Past the last segment the curve ends at the last inner value.
        return values[count - 2];
    }
    // A position before the first segment extrapolates it instead of
    // reading in front of the array.
    if (i < 0) {
        i = 0;
    }
    float p0 = values[i], p1 = values[i + 1], p2 = values[i + 2], p3 = values[i + 3];
    float t = x - (float)i;
    // At t = 0 this is p1 and at t = 1 it is p2; the slope at p1 is (p2 - p0) / 2, so neighbouring
    // segments join smoothly.
    return ((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3)) * t * t +
           (0.5f * p2 - 0.5f * p0) * t + p1;
}

static void SetEdge(math_edge_t *edge, float nx, float ny, float d) {
    edge->nx = nx;
    edge->ny = ny;
    edge->d = d;
    edge->sign_mask = (nx > 0 ? 1 : 0) + (ny > 0 ? 2 : 0);
}

// The normals point inward, and each offset is the centre's projection on the axis less half the
// size. With axis (1, 0), centre x 20 and width 10, edge 0 keeps x >= 15 and edge 2 keeps x <= 25.
void Math_MakeRectPlanes(math_edge_t edges[4], const float centre[2], const float axes[4], float width, float height) {
    float ux = axes[0], uy = axes[1], vx = axes[2], vy = axes[3];
    float uc = ux * centre[0] + uy * centre[1];
    float vc = vx * centre[0] + vy * centre[1];
    SetEdge(&edges[0], ux, uy, uc - width / 2);
    SetEdge(&edges[1], vx, vy, vc - height / 2);
    SetEdge(&edges[2], -ux, -uy, -uc - width / 2);
    SetEdge(&edges[3], -vx, -vy, -vc - height / 2);
}

int Math_RectVsPlanes(const float min[2], const float max[2], const math_edge_t edges[4]) {
    int crossed = 0;
    for (int i = 0; i < 4; i++) {
        const math_edge_t *e = &edges[i];
        float hx, hy, lx, ly;
        // The signs of the normal pick the box corner farthest along it (hx, hy) and the one
        // opposite (lx, ly), so two corners decide for all four.
        switch (e->sign_mask & 3) {
        case 0:
            hx = min[0], hy = min[1], lx = max[0], ly = max[1];
            break;
        case 1:
            hx = max[0], hy = min[1], lx = min[0], ly = max[1];
            break;
        case 2:
            hx = min[0], hy = max[1], lx = max[0], ly = min[1];
            break;
        default:
            hx = max[0], hy = max[1], lx = min[0], ly = min[1];
            break;
        }
        float hi = e->nx * hx + e->ny * hy - e->d;
        float lo = e->nx * lx + e->ny * ly - e->d;
        if (hi * lo <= 0) {
            // No early return here: a later edge may still have the whole box outside. A box near
            // a corner can cross edge lines without meeting the rectangle, and it gives 0 too.
            crossed = 1;
        } else if (lo <= 0) {
            return -1;
        }
    }
    return crossed ? 0 : 1;
}

static float Dot2(float ax, float ay, float bx, float by) { return ax * bx + ay * by; }

// Tests the regions around the triangle in turn, corners before the edges that use them, and
// reuses the dot products d1 to d6 throughout.
void Math_ClosestPointOnTriangle(float out[2], const float p[2], const float a[2], const float b[2], const float c[2]) {
    float abx = b[0] - a[0], aby = b[1] - a[1];
    float acx = c[0] - a[0], acy = c[1] - a[1];
    float apx = p[0] - a[0], apy = p[1] - a[1];
    float d1 = Dot2(abx, aby, apx, apy);
    float d2 = Dot2(acx, acy, apx, apy);
    if (d1 <= 0 && d2 <= 0) {
        out[0] = a[0], out[1] = a[1];
        return;
    }
    float bpx = p[0] - b[0], bpy = p[1] - b[1];
    float d3 = Dot2(abx, aby, bpx, bpy);
    float d4 = Dot2(acx, acy, bpx, bpy);
    if (d3 >= 0 && d4 <= d3) {
        out[0] = b[0], out[1] = b[1];
        return;
    }
    float vc = d1 * d4 - d3 * d2;
    // vc <= 0 puts p on or beyond edge ab, and the signs of d1 and d3 put its projection between
    // the ends. For a (0,0), b (4,0), p (1,-1): d1 = 4, d3 = -12, v = 0.25, giving (1,0).
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        float v = d1 / (d1 - d3);
        out[0] = a[0] + abx * v, out[1] = a[1] + aby * v;
        return;
    }
    float cpx = p[0] - c[0], cpy = p[1] - c[1];
    float d5 = Dot2(abx, aby, cpx, cpy);
    float d6 = Dot2(acx, acy, cpx, cpy);
    if (d6 >= 0 && d5 <= d6) {
        out[0] = c[0], out[1] = c[1];
        return;
    }
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        float w = d2 / (d2 - d6);
        out[0] = a[0] + acx * w, out[1] = a[1] + acy * w;
        return;
    }
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        out[0] = b[0] + (c[0] - b[0]) * w, out[1] = b[1] + (c[1] - b[1]) * w;
        return;
    }
    // Here p is inside, and the weights rebuild p itself, up to rounding.
    float s = 1 / (va + vb + vc);
    float v = vb * s, w = vc * s;
    out[0] = a[0] + abx * v + acx * w;
    out[1] = a[1] + aby * v + acy * w;
}

void Math_ClipPolygon(math_poly_t *out, const math_poly_t *in, const math_clip_line_t *line) {
    math_poly_t source;
    // Vertices are written while later ones are still to be read, so clipping in place needs a
    // copy.
    if (out == in) {
        source = *in;
        in = &source;
    }
    int count = in->count;
    if (count > 10) {
        // No room for the two vertices a clip may add.
        if (out != in) {
            *out = *in;
        }
        return;
    }
    if (count <= 0) {
        out->count = 0;
        return;
    }
    float distance[12];
    int side[12];
    int front = 0, behind = 0;
    for (int i = 0; i < count; i++) {
        const math_vertex_t *v = &in->vertices[i];
        distance[i] = line->a * v->x + line->b * v->y - line->c;
        // Vertices within 0.001 count as on the line, which avoids sliver edges. The band is a
        // true length only when (a, b) has unit length.
        side[i] = distance[i] > 0.001f ? 1 : distance[i] < -0.001f ? -1 : 0;
        front += side[i] == 1;
        behind += side[i] == -1;
    }
    // A polygon that merely touches the line from behind also ends up empty.
    if (front == 0) {
        out->count = 0;
        return;
    }
    if (behind == 0) {
        if (out != in) {
            *out = *in;
        }
        return;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        const math_vertex_t *v = &in->vertices[i];
        if (side[i] == 0) {
            out->vertices[n++] = *v;
            continue;
        }
        if (side[i] == 1) {
            out->vertices[n++] = *v;
        }
        int j = (i + 1) % count;
        // Only a step from one side straight to the other adds a vertex; an edge ending on the
        // line already has that vertex in the output.
        if (side[i] + side[j] == 0 && side[j] != 0) {
            const math_vertex_t *w = &in->vertices[j];
            // Distances 3 and -1 give t = -3 / -4 = 0.75, three quarters of the way to the next
            // vertex.
            float t = -distance[i] / (distance[j] - distance[i]);
            math_vertex_t *o = &out->vertices[n++];
            o->x = v->x + (w->x - v->x) * t;
            o->y = v->y + (w->y - v->y) * t;
            o->u = v->u + (w->u - v->u) * t;
            o->v = v->v + (w->v - v->v) * t;
            for (int k = 0; k < 4; k++) {
                float ci = v->color[k] / 255.0f, cn = w->color[k] / 255.0f;
                // The added 0.001953 is about half a colour step, so the cut to int rounds to
                // nearly the nearest; a full 255 becomes 255.498 and cannot wrap to 0.
                o->color[k] = (uint8_t)(int)((ci + (cn - ci) * t + 0.001953f) * 255);
            }
        }
    }
    out->count = n;
}

int Math_QuadToSquare(const float quad[8], float out[9]) {
    float x0 = quad[0], y0 = quad[1], x1 = quad[2], y1 = quad[3];
    float x2 = quad[4], y2 = quad[5], x3 = quad[6], y3 = quad[7];
    float sx = x0 - x1 + x2 - x3;
    float sy = y0 - y1 + y2 - y3;
    // Both sums vanish for a parallelogram, where the map is affine and w stays 1.
    if (fabsf(sx) < 1e-6f && fabsf(sy) < 1e-6f) {
        float r[9] = {x1 - x0, y1 - y0, 0, x2 - x1, y2 - y1, 0, x0, y0, 1};
        memcpy(out, r, sizeof(r));
        return 1;
    }
    // The cross product of the two sides meeting at corner 2; it is zero when they are parallel,
    // and g and h then have no single solution.
    float det = (y3 - y2) * (x1 - x2) - (y1 - y2) * (x3 - x2);
    if (det == 0) {
        return 0;
    }
    float g = ((y3 - y2) * sx - (x3 - x2) * sy) / det;
    float h = ((x1 - x2) * sy - (y1 - y2) * sx) / det;
    // g and h fill the w column. At (1,0), x is x1 + g * x1 and w is 1 + g, so the division by w
    // gives x1.
    float r[9] = {x1 - x0 + g * x1, y1 - y0 + g * y1, g, x3 - x0 + h * x3, y3 - y0 + h * y3, h, x0, y0, 1};
    memcpy(out, r, sizeof(r));
    return 1;
}
