// Scalar, matrix and geometry helpers.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "utilities/math.h"

namespace {

TEST(Math, Scalars) {
    struct {
        double x, expected;
    } rounds[] = {{2.5, 3}, {-2.5, -2}, {2.4999, 2}, {-2.5001, -3}, {0.5, 1}, {-0.5, 0}, {7, 7}};
    for (auto &c : rounds) {
        EXPECT_EQ(Math_Round(c.x), c.expected) << c.x;
    }

    // The distance is unsigned and takes the shorter way round the circle: 350 and 10 differ by
    // 340, so the result is 360 - 340 = 20, in either argument order. Opposite directions give the
    // largest value, 180.
    struct {
        float a, b, expected;
    } angles[] = {{350, 10, 20}, {10, 350, 20}, {0, 180, 180}, {180, 0, 180}, {90, 45, 45}, {359, 1, 2}, {0, 0, 0}};
    for (auto &c : angles) {
        EXPECT_FLOAT_EQ(Math_AngleDistance(c.a, c.b), c.expected) << c.a << " " << c.b;
    }

    // Inputs outside the range clamp to the nearer end, so -5 gives 100 and 20 gives 300. Inside,
    // 2.5 is a quarter of the way: 100 + 0.25 * 200 = 150.
    struct {
        float x, expected;
    } maps[] = {{-5, 100}, {0, 100}, {2.5f, 150}, {10, 300}, {20, 300}};
    for (auto &c : maps) {
        EXPECT_FLOAT_EQ(Math_LinearMap(c.x, 0, 10, 100, 300), c.expected) << c.x;
        // Reversed ends give the same map.
        EXPECT_FLOAT_EQ(Math_LinearMap(c.x, 10, 0, 300, 100), c.expected) << c.x;
    }
    // The exponent acts on the position within the input range, before scaling to the output: 5 is
    // halfway, 0.5 squared is 0.25, and 0.25 * 8 = 2.
    EXPECT_FLOAT_EQ(Math_PowMap(5, 0, 10, 0, 8, 2), 2);
    EXPECT_FLOAT_EQ(Math_PowMap(5, 10, 0, 8, 0, 2), 2);
    // Clamping has to come before the power. -1 lies at position -0.1, whose square 0.01 would
    // otherwise give 1 + 0.01 * 7 = 1.07 in place of 1.
    EXPECT_FLOAT_EQ(Math_PowMap(-1, 0, 10, 1, 8, 2), 1);
    EXPECT_FLOAT_EQ(Math_PowMap(11, 0, 10, 1, 8, 2), 8);
    // A range of one point maps to its first output, never to NaN.
    EXPECT_FLOAT_EQ(Math_LinearMap(3, 3, 3, 7, 9), 7);
    EXPECT_FLOAT_EQ(Math_PowMap(3, 3, 3, 7, 9, 0.5f), 7);

    // At t = 0.5 the smooth step is 3 * 0.25 - 2 * 0.125 = 0.5 and the quadratic ease-out is 1 -
    // 0.25 = 0.75. The back easings mirror each other there: about -0.0877 and 1.0877.
    struct {
        float t, smooth, out_quad, in_back, out_back;
    } easing[] = {
        {0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1},
        {0.5f, 0.5f, 0.75f, (2.70158f * 0.5f - 1.70158f) * 0.25f, (2.70158f * -0.5f + 1.70158f) * 0.25f + 1},
    };
    for (auto &c : easing) {
        EXPECT_NEAR(Math_SmoothStep(c.t), c.smooth, 1e-6) << c.t;
        EXPECT_NEAR(Math_EaseOutQuad(c.t), c.out_quad, 1e-6) << c.t;
        EXPECT_NEAR(Math_EaseInBack(c.t), c.in_back, 1e-5) << c.t;
        EXPECT_NEAR(Math_EaseOutBack(c.t), c.out_back, 1e-5) << c.t;
    }
    // The smooth step clamps t first; the bare polynomial at t = 3 would give 3 * 9 - 2 * 27 =
    // -27.
    EXPECT_EQ(Math_SmoothStep(-0.1f), 0);
    EXPECT_EQ(Math_SmoothStep(3), 1);
    // The back easings overshoot: below 0 early, above 1 late.
    EXPECT_LT(Math_EaseInBack(0.2f), 0);
    EXPECT_GT(Math_EaseOutBack(0.8f), 1);
}

TEST(Math, Vectors) {
    float v[2] = {3, 4}, out[2];
    // The return value is the length before scaling, so a caller gets distance and direction from
    // one call.
    EXPECT_FLOAT_EQ(Math_Normalize2(out, v), 5);
    EXPECT_FLOAT_EQ(out[0], 0.6f);
    EXPECT_FLOAT_EQ(out[1], 0.8f);
    float zero[2] = {0, 0};
    // Filled with 9 so that the checks below prove a zero vector writes zeros to the output,
    // rather than leaving it as it was.
    out[0] = out[1] = 9;
    EXPECT_EQ(Math_Normalize2(out, zero), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST(Math, ThreeVectors) {
    struct {
        float v[3], length, unit[3];
    } normals[] = {
        {{2, 3, 6}, 7, {2.0f / 7, 3.0f / 7, 6.0f / 7}},
        {{0, -5, 0}, 5, {0, -1, 0}},
        {{0, 0, 0}, 0, {0, 0, 0}},  // stays zero rather than dividing by it
    };
    for (auto &c : normals) {
        // Math_Normalize3 overwrites its argument, unlike the two-component form with its separate
        // output, so it works on a copy and the table row stays intact.
        float v[3] = {c.v[0], c.v[1], c.v[2]};
        EXPECT_FLOAT_EQ(Math_Normalize3(v), c.length);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(v[i], c.unit[i]) << c.length << " " << i;
        }
    }

    // At t = 0.25 the result is 0 + 0.25 * 2 = 0.5, 10 + 0.25 * 10 = 12.5 and -4 + 0.25 * 8 = -2.
    // The rows for t = -1 and t = 2 must stop at a and b.
    const float a[3] = {0, 10, -4}, b[3] = {2, 20, 4};
    struct {
        float t, expected[3];
    } lerps[] = {{-1, {0, 10, -4}}, {0, {0, 10, -4}}, {0.25f, {0.5f, 12.5f, -2}},
                 {0.5f, {1, 15, 0}}, {1, {2, 20, 4}},   {2, {2, 20, 4}}};
    for (auto &c : lerps) {
        float r[3] = {-9, -9, -9};
        Math_LerpClamped3(r, a, b, c.t);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(r[i], c.expected[i]) << c.t << " " << i;
        }
    }
}

// Multiplies the row vector (u, v, 1) by a row-major 3x3 matrix, which puts the translation in
// m[6] and m[7], then divides by the third component. That division makes the overall scale of m
// irrelevant. The point must not give pw = 0.
void Project(const float m[9], float u, float v, float *x, float *y) {
    float px = u * m[0] + v * m[3] + m[6];
    float py = u * m[1] + v * m[4] + m[7];
    float pw = u * m[2] + v * m[5] + m[8];
    *x = px / pw;
    *y = py / pw;
}

// Both arrays need at least n elements. A tolerance of 0 demands equal values, and a mismatch does
// not stop the loop, so one run reports each wrong element.
void ExpectMatrix(const float *got, const float *expected, int n, float tolerance) {
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(got[i], expected[i], tolerance) << "element " << i;
    }
}

TEST(Math, MatricesRoundTrip) {
    // The determinant is 2 * 4 - 1 * 7 = 1, so the inverse is the matrix with its diagonal swapped
    // and the other two signs flipped.
    float m2[4] = {2, 1, 7, 4};
    float inv2[4];
    Math_Inverse2x2(inv2, m2);
    float expected2[4] = {4, -1, -7, 2};
    ExpectMatrix(inv2, expected2, 4, 1e-6f);
    // The determinant is 1 * 4 - 2 * 2 = 0. There is no inverse, and the output must keep its old
    // contents, here the nines.
    float singular2[4] = {1, 2, 2, 4};
    float keep2[4] = {9, 9, 9, 9};
    Math_Inverse2x2(keep2, singular2);
    float nines[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    ExpectMatrix(keep2, nines, 4, 0);

    // The determinants are 1, 25 and -1, so the inverse has to divide by the determinant and keep
    // its sign. The last case also has a zero on the diagonal.
    const float cases[][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {2, 0, 1, 1, 3, 0, 0, 1, 4},
        {0.5f, -1, 0.25f, 2, 0, 1, 3, 1, 1},
    };
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (auto &m : cases) {
        float inv[9], product[9];
        Math_Inverse3x3(inv, m);
        Math_Multiply3x3(product, m, inv);
        ExpectMatrix(product, identity, 9, 1e-5f);
        Math_Multiply3x3(product, inv, m);
        ExpectMatrix(product, identity, 9, 1e-5f);
    }
    // out = b x a: a row vector goes through b first, then a. Two matrices
    // that do not commute show the order; out may be an input.
    const float shear[9] = {1, 2, 0, 0, 1, 0, 0, 0, 1};
    const float other[9] = {1, 0, 0, 3, 1, 0, 0, 0, 1};
    // The middle row is 3 * {1, 2, 0} + {0, 1, 0} = {3, 7, 0}. The opposite order would start with
    // 1 + 2 * 3 = 7 instead of 1, so swapped operands cannot pass.
    const float other_times_shear[9] = {1, 2, 0, 3, 7, 0, 0, 0, 1};
    float ab[9];
    Math_Multiply3x3(ab, shear, other);
    ExpectMatrix(ab, other_times_shear, 9, 0);
    // The point (1, 1) goes through other to (4, 1) and through shear to (4, 9). The combined
    // matrix must reach (4, 9) in one step.
    float u = 1, v = 1, x1, y1, x2, y2;
    Project(other, u, v, &x1, &y1);
    Project(shear, x1, y1, &x2, &y2);
    float x3, y3;
    Project(ab, u, v, &x3, &y3);
    EXPECT_FLOAT_EQ(x3, x2);
    EXPECT_FLOAT_EQ(y3, y2);
    // The output is aliased first with the left argument, then with the right. Writing straight
    // into it would destroy elements that later sums still need.
    float in_place[9];
    memcpy(in_place, shear, sizeof(in_place));
    Math_Multiply3x3(in_place, in_place, other);
    ExpectMatrix(in_place, other_times_shear, 9, 0);
    memcpy(in_place, other, sizeof(in_place));
    Math_Multiply3x3(in_place, shear, in_place);
    ExpectMatrix(in_place, other_times_shear, 9, 0);

    // The second row is twice the first, so the determinant is 0 and the output must stay
    // untouched, as in the 2x2 case.
    float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    float keep[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    Math_Inverse3x3(keep, singular);
    ExpectMatrix(keep, nines, 9, 0);
}


// The matrix takes the unit square to the quad, the reverse of what the function's name suggests;
// the way from quad to square is its inverse.
TEST(Math, QuadToSquareMapsTheCorners) {
    const float quads[][8] = {
        {0, 0, 1, 0, 1, 1, 0, 1},               // the unit square
        {10, 20, 110, 30, 120, 90, 20, 80},     // a parallelogram
        {0, 0, 100, 10, 80, 70, 5, 50},         // a general quadrilateral
        {-50, -50, 200, -40, 180, 300, -60, 250},
    };
    // Corner k belongs to the pair q[2k], q[2k + 1]. The order runs round the outline, so (1, 1)
    // comes third and not last.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (auto &q : quads) {
        float m[9];
        // A fatal check, because m is uninitialised until the call succeeds.
        ASSERT_EQ(Math_QuadToSquare(q, m), 1);
        for (int k = 0; k < 4; k++) {
            float x, y;
            Project(m, corners[k][0], corners[k][1], &x, &y);
            EXPECT_NEAR(x, q[k * 2], 1e-3f) << "corner " << k;
            EXPECT_NEAR(y, q[k * 2 + 1], 1e-3f) << "corner " << k;
        }
        // And back: the inverse takes the quad into the unit square.
        float inv[9];
        Math_Inverse3x3(inv, m);
        for (int k = 0; k < 4; k++) {
            float u, v;
            Project(inv, q[k * 2], q[k * 2 + 1], &u, &v);
            EXPECT_NEAR(u, corners[k][0], 1e-4f);
            EXPECT_NEAR(v, corners[k][1], 1e-4f);
        }
    }
    float m[9];
    // The unit square must give the identity exactly, which also fixes the free scale of the
    // matrix: its last element is 1.
    Math_QuadToSquare(quads[0], m);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ExpectMatrix(m, identity, 9, 0);

    // Degenerate: no projective map exists.
    const float flat[8] = {0, 3, 1, 0, 2, 0, 5, 0};  // P1, P2, P3 on one line
    // On failure the function returns 0 and the first element still holds its 9, so the result
    // code has to be tested before the matrix is used.
    float keep[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(Math_QuadToSquare(flat, keep), 0);
    EXPECT_EQ(keep[0], 9);
}

// The first and last array elements are guards that only shape the curve: position 0 is values[1],
// and n elements span positions 0 to n - 3.
TEST(Math, CatmullRom) {
    // A straight line sampled with guard values gives the line back.
    float line[6] = {-1, 0, 1, 2, 3, 4};
    // line[i] holds i - 1, so position x has the value x. The step 0.25 is exact in binary, so the
    // loop does reach 2.0.
    for (float x = 0; x <= 2.0f; x += 0.25f) {
        EXPECT_NEAR(Math_CatmullRom(x, line, 6, 1), x, 1e-5f) << x;
    }
    // Integer positions hit the inner values exactly.
    float values[6] = {5, 1, 7, -2, 4, 9};
    EXPECT_FLOAT_EQ(Math_CatmullRom(0, values, 6, 0), 1);
    EXPECT_FLOAT_EQ(Math_CatmullRom(1, values, 6, 0), 7);
    EXPECT_FLOAT_EQ(Math_CatmullRom(2, values, 6, 0), -2);
    // Without clamping the end of the array gives the last inner value.
    EXPECT_FLOAT_EQ(Math_CatmullRom(3, values, 6, 0), 4);
    EXPECT_FLOAT_EQ(Math_CatmullRom(3.5f, values, 6, 0), 4);
    // With clamping the last segment is extrapolated.
    EXPECT_NEAR(Math_CatmullRom(3, values, 6, 1), 4, 1e-5f);
    // Position 4 lies one step past the last inner value, line[4] = 3. The final segment, carried
    // on, is still the straight line and gives 4.
    EXPECT_NEAR(Math_CatmullRom(4, line, 6, 1), 4, 1e-5f);
    // Far outside the array nothing is read out of bounds (AddressSanitizer).
    float tight[4] = {0, 1, 2, 3};
    // Four elements leave a single segment, from 1 to 2. Going one step before it gives 0 with
    // clamping; without clamping, position 50 gives the last inner value, 2.
    EXPECT_NEAR(Math_CatmullRom(-1, tight, 4, 1), 0, 1e-5f);
    EXPECT_FLOAT_EQ(Math_CatmullRom(50, tight, 4, 0), 2);
    // 1e12 does not fit a 32-bit integer, so the segment index cannot come from a plain
    // conversion. Its cube, 1e36, still fits a float.
    EXPECT_TRUE(isfinite(Math_CatmullRom(1e12f, tight, 4, 1)));
}

TEST(Math, RectPlanesClassifyBoxes) {
    // A 40 x 20 rectangle around (100, 50), turned by 90 degrees.
    float centre[2] = {100, 50};
    // Two unit vectors: the side of 40 runs along (0, 1) and the side of 20 along (-1, 0). Hence y
    // is 50 ± 20 and x is 100 ± 10.
    float axes[4] = {0, 1, -1, 0};
    math_edge_t edges[4];
    Math_MakeRectPlanes(edges, centre, axes, 40, 20);
    EXPECT_EQ(edges[0].sign_mask, 2);
    EXPECT_EQ(edges[1].sign_mask, 0);
    EXPECT_EQ(edges[2].sign_mask, 0);
    EXPECT_EQ(edges[3].sign_mask, 1);
    // Turned, it covers x 90..110 and y 30..70.
    struct {
        float min[2], max[2];
        int expected;
    } boxes[] = {
        {{95, 35}, {105, 65}, 1},
        {{89, 35}, {105, 65}, 0},
        {{85, 60}, {95, 80}, 0},
        {{111, 35}, {120, 65}, -1},
        {{95, 71}, {105, 90}, -1},
        // Crosses the first edge lines, wholly outside the last one.
        {{0, 0}, {89, 200}, -1},
        {{0, 0}, {200, 200}, 0},
    };
    for (auto &b : boxes) {
        EXPECT_EQ(Math_RectVsPlanes(b.min, b.max, edges), b.expected) << b.min[0] << "," << b.min[1];
    }
}

// One point for each region around the triangle: three vertices, three edges and the inside. For
// (8, 8) the nearest point on the line x + y = 10 is (5, 5).
TEST(Math, ClosestPointOnTriangle) {
    float a[2] = {0, 0}, b[2] = {10, 0}, c[2] = {0, 10};
    struct {
        float p[2], expected[2];
    } cases[] = {
        {{-3, -4}, {0, 0}},   // vertex a
        {{15, -1}, {10, 0}},  // vertex b
        {{-1, 14}, {0, 10}},  // vertex c
        {{4, -5}, {4, 0}},    // edge ab
        {{-2, 6}, {0, 6}},    // edge ac
        {{8, 8}, {5, 5}},     // edge bc
        {{2, 3}, {2, 3}},     // inside
    };
    for (auto &k : cases) {
        float out[2];
        Math_ClosestPointOnTriangle(out, k.p, a, b, c);
        EXPECT_NEAR(out[0], k.expected[0], 1e-5f) << k.p[0] << "," << k.p[1];
        EXPECT_NEAR(out[1], k.expected[1], 1e-5f) << k.p[0] << "," << k.p[1];
    }
}

// The texture coordinates are a tenth of the position, so a correctly interpolated crossing at x =
// 0 must have u = 0.
math_vertex_t V(float x, float y, uint8_t r = 0) { return math_vertex_t{x, y, x / 10, y / 10, {r, 0, 0, 255}}; }

TEST(Math, ClipPolygon) {
    math_clip_line_t keep_right = {1, 0, 0};  // x >= 0

    // One vertex behind: a quadrilateral with interpolated crossings.
    math_poly_t tri = {3, {V(-10, 0, 0), V(10, -10, 200), V(10, 10, 100)}};
    math_poly_t out;
    Math_ClipPolygon(&out, &tri, &keep_right);
    ASSERT_EQ(out.count, 4);
    EXPECT_FLOAT_EQ(out.vertices[0].x, 0);
    EXPECT_FLOAT_EQ(out.vertices[0].y, -5);
    EXPECT_FLOAT_EQ(out.vertices[0].u, 0);
    EXPECT_EQ(out.vertices[0].color[0], 100);  // halfway from 0 to 200
    EXPECT_FLOAT_EQ(out.vertices[1].x, 10);
    EXPECT_FLOAT_EQ(out.vertices[2].x, 10);
    EXPECT_FLOAT_EQ(out.vertices[3].x, 0);
    EXPECT_FLOAT_EQ(out.vertices[3].y, 5);
    // Halfway from 100 back to 0, on the closing edge.
    EXPECT_EQ(out.vertices[3].color[0], 50);

    // In place gives the same.
    math_poly_t same = tri;
    // The closing edge needs vertex 0 again, after its slot has been taken by the first crossing.
    // Clipping in place therefore must not read vertices it has already overwritten.
    Math_ClipPolygon(&same, &same, &keep_right);
    ASSERT_EQ(same.count, 4);
    EXPECT_FLOAT_EQ(same.vertices[3].y, 5);

    // A vertex within 0.001 of the line is kept and makes no crossing.
    math_poly_t touching = {3, {V(0.0005f, 0), V(10, -10), V(-10, -10)}};
    Math_ClipPolygon(&out, &touching, &keep_right);
    ASSERT_EQ(out.count, 3);
    EXPECT_FLOAT_EQ(out.vertices[0].x, 0.0005f);
    EXPECT_FLOAT_EQ(out.vertices[1].x, 10);
    EXPECT_FLOAT_EQ(out.vertices[2].x, 0);

    // Wholly behind: empty. Wholly in front: unchanged.
    math_poly_t left = {3, {V(-1, 0), V(-5, 5), V(-5, -5)}};
    Math_ClipPolygon(&out, &left, &keep_right);
    EXPECT_EQ(out.count, 0);
    math_poly_t right = {3, {V(1, 0), V(5, 5), V(5, -5)}};
    Math_ClipPolygon(&out, &right, &keep_right);
    ASSERT_EQ(out.count, 3);
    EXPECT_FLOAT_EQ(out.vertices[1].y, 5);

    // More than 10 vertices pass unclipped.
    math_poly_t many = {11, {}};
    for (int i = 0; i < 11; i++) {
        float angle = (float)i * 6.2831853f / 11;
        many.vertices[i] = V(10 * cosf(angle), 10 * sinf(angle));
    }
    Math_ClipPolygon(&out, &many, &keep_right);
    EXPECT_EQ(out.count, 11);
    EXPECT_FLOAT_EQ(out.vertices[5].x, many.vertices[5].x);

    math_poly_t none = {0, {}};
    // A stale count, to show that an empty input still resets the output.
    out.count = 7;
    Math_ClipPolygon(&out, &none, &keep_right);
    EXPECT_EQ(out.count, 0);
}

}  // namespace
