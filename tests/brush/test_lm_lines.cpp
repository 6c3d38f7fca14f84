// Straight lines, the ruler, isometric axes, circle and ellipse.
#include <math.h>
#include <string.h>

#include "tests/brush/lm_fixture.h"

namespace {

using LinesTest = LineModeTest;

const float kPi = 3.14159265f;

// A path from the origin out along `degrees` (canvas coordinates, y down).
std::vector<Sample> Ray(float x0, float y0, float degrees, float length, int count) {
    float a = degrees * kPi / 180;
    return Path(x0, y0, x0 + length * cosf(a), y0 + length * sinf(a), count);
}

// Golden path: the square mode at line angle 0, snap distance 11. Nothing
// is drawn until the pen is 11 pixels away; then the held samples come out
// on the horizontal through the start, and the pressure is the mean of the
// last four raw pressures.
TEST_F(LinesTest, SquareGoldenPath) {
    std::vector<Sample> in = {
        {5, 7, 0.2f, 0.1f, 0.2f, 10, 0},   {8, 8, 0.4f, 0.1f, 0.2f, 11, 0.01f},
        {12, 9, 0.6f, 0.1f, 0.2f, 12, 0.02f}, {17, 10, 0.8f, 0.1f, 0.2f, 13, 0.03f},
        {25, 9, 1.0f, 0.1f, 0.2f, 14, 0.04f},
    };
    std::vector<SinkCall> out = Stroke(LM_SQUARE, 0, 11, in);
    struct Expect {
        char kind;
        float x, y, pressure, rotation, time;
    };
    const Expect golden[] = {
        {'B', 5, 7, 0.2f, 10, 0},        {'P', 8, 7, 0.25f, 11, 0.01f}, {'P', 12, 7, 0.35f, 12, 0.02f},
        {'P', 17, 7, 0.5f, 13, 0.03f},   {'P', 25, 7, 0.7f, 14, 0.04f}, {'E', 0, 0, 0, 0, 0},
    };
    std::vector<SinkCall> sent;
    for (const SinkCall &c : out) {
        if (c.kind != 'A' && c.kind != 'V') {
            sent.push_back(c);
        }
    }
    ASSERT_EQ(sent.size(), std::size(golden));
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].kind, golden[i].kind) << i;
        if (golden[i].kind == 'E') {
            continue;
        }
        EXPECT_NEAR(sent[i].v[0], golden[i].x, 1e-4f) << i;
        EXPECT_NEAR(sent[i].v[1], golden[i].y, 1e-4f) << i;
        EXPECT_NEAR(sent[i].v[2], golden[i].pressure, 1e-5f) << i;
        EXPECT_FLOAT_EQ(sent[i].v[3], 0.1f);
        EXPECT_FLOAT_EQ(sent[i].v[4], 0.2f);
        EXPECT_FLOAT_EQ(sent[i].v[5], golden[i].rotation);
        EXPECT_FLOAT_EQ(sent[i].v[6], golden[i].time);
    }
}

// Which axis a straight pen movement snaps to, around the 45-degree
// boundaries, for line angles 0 and 15.
TEST_F(LinesTest, SquareAngleSnappingAtTheBoundaries) {
    struct Case {
        int line_angle;
        float direction;  // of the pen movement, degrees
        int axis;
    };
    const Case cases[] = {
        {0, 0, 0},     {0, 30, 0},    {0, 44.5f, 0}, {0, 45.5f, 1},  {0, 90, 1},    {0, 134.5f, 1},
        {0, 135.5f, 0}, {0, 180, 0},  {0, -44.5f, 0}, {0, -45.5f, 1}, {0, 225.5f, 1},
        {15, 15, 0},   {15, 59.5f, 0}, {15, 60.5f, 1}, {15, -29.5f, 0}, {15, -30.5f, 1},
        {45, 45, 0},   {45, 89.5f, 0}, {45, 90.5f, 1}, {45, 135, 1},
    };
    for (const Case &c : cases) {
        lm_guides.line_angle = c.line_angle;
        StrokeOpen(LM_SQUARE, 0, 11, Ray(0, 0, c.direction, 100, 20));
        EXPECT_EQ(lm_guides.active_axis, c.axis) << c.line_angle << " / " << c.direction;
        lm_callbacks.end();
        EXPECT_EQ(lm_guides.active_axis, -1);
        // Every forwarded point lies on the axis through the start, whose
        // direction is the line angle (plus 90 for axis 1).
        float a = ((float)c.line_angle + 90.0f * (float)c.axis) * kPi / 180;
        for (const SinkCall &p : Only(Take(), 'P')) {
            float across = -sinf(a) * p.v[0] + cosf(a) * p.v[1];
            EXPECT_NEAR(across, 0, 1e-3f) << c.line_angle << " / " << c.direction;
        }
    }
}

TEST_F(LinesTest, SquareTiesGoToTheSecondAxis) {
    // Exactly diagonal: equal distance to both axes.
    StrokeOpen(LM_SQUARE, 0, 11, Path(0, 0, 40, 40, 9));
    EXPECT_EQ(lm_guides.active_axis, 1);
    lm_callbacks.end();
    for (const SinkCall &p : Only(Take(), 'P')) {
        EXPECT_NEAR(p.v[0], 0, 1e-4f);
    }
    // The edge case of the horizontal: (0, 0) to (100, 40).
    StrokeOpen(LM_SQUARE, 0, 11, Path(0, 0, 100, 40, 11));
    EXPECT_EQ(lm_guides.active_axis, 0);
    lm_callbacks.end();
    std::vector<SinkCall> points = Only(Take(), 'P');
    ASSERT_EQ(points.size(), 10u);
    for (size_t i = 0; i < points.size(); i++) {
        EXPECT_NEAR(points[i].v[0], 10.0f * (float)(i + 1), 1e-3f);
        EXPECT_NEAR(points[i].v[1], 0, 1e-4f);
    }
}

// A diagonal line at line angle 45 lies on that diagonal.
TEST_F(LinesTest, SquareAt45DegreesLiesOnTheDiagonal) {
    lm_guides.line_angle = 45;
    std::vector<Sample> in = {{10, 10, 1, 0, 0, 0, 0}, {14, 16, 1, 0, 0, 0, 0}, {22, 20, 1, 0, 0, 0, 0},
                              {31, 33, 1, 0, 0, 0, 0}, {52, 47, 1, 0, 0, 0, 0}};
    std::vector<SinkCall> points = Only(Stroke(LM_SQUARE, 0, 11, in), 'P');
    ASSERT_EQ(points.size(), 4u);
    for (size_t i = 0; i < points.size(); i++) {
        const Sample &s = in[i + 1];
        // The projection onto y = x is the midpoint of x and y.
        float m = (s.x + s.y) / 2;
        EXPECT_NEAR(points[i].v[0], m, 1e-3f);
        EXPECT_NEAR(points[i].v[1], m, 1e-3f);
    }
}

TEST_F(LinesTest, SquareLockedHandleIsPlainAxisForOneStroke) {
    lm_guides.line_angle = 15;
    lm_guides.selected_handle = 0;
    // No snap distance to wait for, and the plain horizontal despite 15 degrees.
    StrokeOpen(LM_SQUARE, 0, 11, Path(3, 4, 60, 50, 4));
    EXPECT_EQ(lm_guides.active_axis, 0);
    lm_callbacks.end();
    EXPECT_EQ(lm_guides.selected_handle, -1);
    std::vector<SinkCall> points = Only(Take(), 'P');
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].v[0], 22, 1e-4f);
    for (const SinkCall &p : points) {
        EXPECT_NEAR(p.v[1], 4, 1e-4f);
    }
    lm_guides.selected_handle = 1;
    std::vector<SinkCall> vertical = Only(Stroke(LM_SQUARE, 0, 11, Path(3, 4, 60, 50, 4)), 'P');
    for (const SinkCall &p : vertical) {
        EXPECT_NEAR(p.v[0], 3, 1e-4f);
    }
}

TEST_F(LinesTest, ShortStrokeDrawsOnlyItsFirstDab) {
    for (int mode : {LM_SQUARE, LM_ISOMETRIC, LM_PERSPECTIVE}) {
        std::vector<SinkCall> out = Stroke(mode, 0, 11, Path(50, 50, 57, 57, 8));
        ASSERT_EQ(out.size(), 2u) << mode;
        EXPECT_EQ(out[0].kind, 'B');
        EXPECT_EQ(out[0].v[0], 50);
        EXPECT_EQ(out[1].kind, 'E');
    }
}

// Only 512 samples wait for the decision; the ones after them are dropped.
TEST_F(LinesTest, HeldSamplesAreCappedAt512) {
    std::vector<Sample> in;
    for (int i = 0; i < 600; i++) {
        in.push_back({(float)(i % 5), 0, 1, 0, 0, 0, (float)i});
    }
    in.push_back({30, 1, 1, 0, 0, 0, 600});
    in.push_back({40, 1, 1, 0, 0, 0, 601});
    std::vector<SinkCall> points = Only(Stroke(LM_SQUARE, 0, 11, in), 'P');
    // Samples 1..511 replayed, the deciding one was not stored, the next
    // one follows the line.
    ASSERT_EQ(points.size(), 512u);
    EXPECT_EQ(points[510].v[6], 511);
    EXPECT_EQ(points[511].v[0], 40);
    EXPECT_EQ(points[511].v[1], 0);
}

TEST_F(LinesTest, IsometricAxes) {
    struct Case {
        float iso_angle, direction;
        int axis;
        float axis_direction;
    };
    const Case cases[] = {
        {30, -30, 0, -30},  {30, 150, 0, -30},  {30, -150, 1, -150}, {30, 30, 1, -150},
        {30, 90, 2, 90},    {30, -90, 2, 90},   {30, -58, 0, -30},   {30, -62, 2, 90},
        {30, 0, 1, -150},   // equal scores for 0 and 1 go to 1
        {26.565f, -26.565f, 0, -26.565f},
    };
    for (const Case &c : cases) {
        lm_guides.iso_angle = c.iso_angle;
        StrokeOpen(LM_ISOMETRIC, 0, 11, Ray(7, 9, c.direction, 100, 20));
        EXPECT_EQ(lm_guides.active_axis, c.axis) << c.iso_angle << " / " << c.direction;
        lm_callbacks.end();
        EXPECT_EQ(lm_guides.active_axis, -1);
        float a = c.axis_direction * kPi / 180;
        for (const SinkCall &p : Only(Take(), 'P')) {
            float across = -sinf(a) * (p.v[0] - 7) + cosf(a) * (p.v[1] - 9);
            EXPECT_NEAR(across, 0, 1e-3f) << c.iso_angle << " / " << c.direction;
        }
    }
}

TEST_F(LinesTest, IsometricTieBetweenSecondAndVerticalGoesToVertical) {
    // With no snap distance a sample on the start decides at once, and
    // every axis scores 0.
    std::vector<Sample> in = {{10, 10, 1, 0, 0, 0, 0}, {10, 10, 1, 0, 0, 0, 0.01f}, {10, 50, 1, 0, 0, 0, 0.02f}};
    StrokeOpen(LM_ISOMETRIC, 0, 0, in);
    EXPECT_EQ(lm_guides.active_axis, 2);
    lm_callbacks.end();
    std::vector<SinkCall> points = Only(Take(), 'P');
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[1].v[0], 10, 1e-4f);
    EXPECT_NEAR(points[1].v[1], 50, 1e-4f);
}

TEST_F(LinesTest, IsometricLockedHandlePersists) {
    lm_guides.selected_handle = 7;  // counts as the vertical
    std::vector<SinkCall> points = Only(Stroke(LM_ISOMETRIC, 0, 11, Path(5, 5, 40, 80, 5)), 'P');
    ASSERT_EQ(points.size(), 4u);
    for (const SinkCall &p : points) {
        EXPECT_NEAR(p.v[0], 5, 1e-4f);
    }
    EXPECT_EQ(lm_guides.selected_handle, 7);
    lm_guides.selected_handle = 0;
    Stroke(LM_ISOMETRIC, 0, 11, Path(5, 5, 40, 80, 5));
    EXPECT_EQ(lm_guides.selected_handle, 0);
}

TEST_F(LinesTest, RulerFollowsItsOwnLine) {
    lm_guides.ruler_e1[0] = 100;
    lm_guides.ruler_e1[1] = 100;
    lm_guides.ruler_e2[0] = 130;
    lm_guides.ruler_e2[1] = 140;  // direction (3, 4) / 5
    std::vector<Sample> in = {{120, 90, 1, 0, 0, 0, 0}, {140, 120, 1, 0, 0, 0, 0.01f}, {90, 200, 1, 0, 0, 0, 0.02f}};
    StrokeOpen(LM_RULER, 0, 11, in);
    EXPECT_EQ(lm_guides.active_axis, 0);
    lm_callbacks.end();
    EXPECT_EQ(lm_guides.active_axis, -1);
    std::vector<SinkCall> out = Take();
    // Golden: the projections onto the line through E1 along (0.6, 0.8).
    const float golden[][2] = {{102.4f, 103.2f}, {124, 132}, {144.4f, 159.2f}};
    std::vector<SinkCall> sent;
    for (const SinkCall &c : out) {
        if (c.kind == 'B' || c.kind == 'P') {
            sent.push_back(c);
        }
    }
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); i++) {
        float t = (in[i].x - 100) * 0.6f + (in[i].y - 100) * 0.8f;
        EXPECT_NEAR(sent[i].v[0], 100 + 0.6f * t, 1e-3f) << i;
        EXPECT_NEAR(sent[i].v[1], 100 + 0.8f * t, 1e-3f) << i;
    }
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_NEAR(sent[i].v[0], golden[i][0], 1e-3f) << i;
        EXPECT_NEAR(sent[i].v[1], golden[i][1], 1e-3f) << i;
    }
    // Without "ruler_clip" nothing is clipped.
    for (const SinkCall &c : out) {
        if (c.kind == 'A' || c.kind == 'V') {
            EXPECT_EQ(c.v[0], 0);
            EXPECT_EQ(c.v[1], 0);
        }
    }
}

static bool Drawn(const float clip[3], float x, float y) {
    return clip[0] * x + clip[1] * y >= clip[2] - 1e-3f;
}

TEST_F(LinesTest, RulerClipKeepsDabsBetweenTheEnds) {
    lm_ruler_clip = 1;
    lm_guides.ruler_e1[0] = 0;
    lm_guides.ruler_e1[1] = 50;
    lm_guides.ruler_e2[0] = 100;
    lm_guides.ruler_e2[1] = 50;
    std::vector<SinkCall> out = Stroke(LM_RULER, 0, 11, Path(20, 40, 160, 60, 15));
    float clip_a[3] = {}, clip_b[3] = {};
    int drawn = 0, beyond = 0;
    for (const SinkCall &c : out) {
        if (c.kind == 'A') {
            memcpy(clip_a, c.v, sizeof(clip_a));
        } else if (c.kind == 'V') {
            memcpy(clip_b, c.v, sizeof(clip_b));
        } else if (c.kind == 'P') {
            EXPECT_NEAR(c.v[1], 50, 1e-4f);
            bool inside = Drawn(clip_a, c.v[0], c.v[1]) && Drawn(clip_b, c.v[0], c.v[1]);
            EXPECT_EQ(inside, c.v[0] <= 100 + 1e-3f) << c.v[0];
            (inside ? drawn : beyond)++;
        }
    }
    EXPECT_GT(drawn, 0);
    EXPECT_GT(beyond, 0);
    // The clips last one stroke.
    EXPECT_EQ(lm_state.clip_a_a, 0);
    EXPECT_EQ(lm_state.clip_b_c, 0);
    lm_ruler_clip = 0;
    for (const SinkCall &c : Stroke(LM_RULER, 0, 11, Path(20, 40, 160, 60, 5))) {
        if (c.kind == 'A' || c.kind == 'V') {
            EXPECT_EQ(c.v[0], 0);
            EXPECT_EQ(c.v[2], 0);
        }
    }
}

TEST_F(LinesTest, RulerClipAppliesToTheFirstDab) {
    lm_ruler_clip = 1;
    lm_guides.ruler_e1[0] = 0;
    lm_guides.ruler_e1[1] = 0;
    lm_guides.ruler_e2[0] = 100;
    lm_guides.ruler_e2[1] = 0;
    // Begun beyond E2 and drawn back across it.
    std::vector<SinkCall> out = Stroke(LM_RULER, 0, 11, Path(130, 5, 40, 5, 10));
    ASSERT_GE(out.size(), 3u);
    ASSERT_EQ(out[0].kind, 'A');
    ASSERT_EQ(out[1].kind, 'V');
    ASSERT_EQ(out[2].kind, 'B');
    EXPECT_NEAR(out[2].v[0], 130, 1e-4f);
    EXPECT_NEAR(out[2].v[1], 0, 1e-4f);
    EXPECT_FALSE(Drawn(out[1].v, out[2].v[0], out[2].v[1]));
    EXPECT_TRUE(Drawn(out[0].v, out[2].v[0], out[2].v[1]));
}

TEST_F(LinesTest, RulerWithCoincidingEndsStaysFinite) {
    lm_ruler_clip = 1;
    lm_guides.ruler_e1[0] = lm_guides.ruler_e2[0] = 10;
    lm_guides.ruler_e1[1] = lm_guides.ruler_e2[1] = 20;
    for (const SinkCall &c : Stroke(LM_RULER, 0, 11, Path(0, 0, 30, 30, 5))) {
        for (float v : c.v) {
            EXPECT_TRUE(isfinite(v));
        }
    }
}

float Radius(const SinkCall &c, float cx, float cy) { return hypotf(c.v[0] - cx, c.v[1] - cy); }

TEST_F(LinesTest, CircleStaysOnTheGuide) {
    lm_guides.circle_center[0] = 200;
    lm_guides.circle_center[1] = 100;
    // A quarter turn in one sample: 45 steps of two degrees, at the radius
    // of the start even though the pen drifts inward.
    std::vector<Sample> in = {{300, 100, 0.2f, 0, 0, 0, 0}, {200, 150, 0.6f, 0.4f, 0, 40, 1}};
    std::vector<SinkCall> out = Stroke(LM_CIRCLE, 0, 11, in);
    ASSERT_EQ(out[0].kind, 'B');
    EXPECT_EQ(out[0].v[0], 300);
    std::vector<SinkCall> points = Only(out, 'P');
    ASSERT_EQ(points.size(), 45u);
    for (size_t i = 0; i < points.size(); i++) {
        float f = (float)(i + 1) / 45;
        EXPECT_NEAR(Radius(points[i], 200, 100), 100, 1e-3f) << i;
        float angle = atan2f(points[i].v[1] - 100, points[i].v[0] - 200);
        EXPECT_NEAR(angle, f * kPi / 2, 1e-4f) << i;
        EXPECT_NEAR(points[i].v[3], 0.4f * f, 1e-5f);
        EXPECT_NEAR(points[i].v[5], 40 * f, 1e-3f);
        EXPECT_NEAR(points[i].v[6], f, 1e-5f);
    }
    EXPECT_NEAR(points.back().v[0], 200, 1e-3f);
    EXPECT_NEAR(points.back().v[1], 200, 1e-3f);
    EXPECT_EQ(out.back().kind, 'E');
    EXPECT_EQ(lm_guides.active_axis, -1);
}

TEST_F(LinesTest, CircleStepsAndTheSeam) {
    lm_guides.circle_center[0] = 0;
    lm_guides.circle_center[1] = 0;
    // Less than two degrees: one point.
    float a = 1.5f * kPi / 180;
    std::vector<Sample> small = {{50, 0, 1, 0, 0, 0, 0}, {50 * cosf(a), 50 * sinf(a), 1, 0, 0, 0, 0.01f}};
    EXPECT_EQ(Only(Stroke(LM_CIRCLE, 0, 11, small), 'P').size(), 1u);

    // Across +-180 degrees the path takes the short way: from 170 to -170
    // degrees is 20 degrees, 10 steps, all on the left side.
    float a0 = 170 * kPi / 180, a1 = -170 * kPi / 180;
    std::vector<Sample> seam = {{80 * cosf(a0), 80 * sinf(a0), 1, 0, 0, 0, 0},
                                {80 * cosf(a1), 80 * sinf(a1), 1, 0, 0, 0, 0.01f}};
    std::vector<SinkCall> points = Only(Stroke(LM_CIRCLE, 0, 11, seam), 'P');
    ASSERT_EQ(points.size(), 10u);
    for (const SinkCall &p : points) {
        EXPECT_LT(p.v[0], -78);
        EXPECT_NEAR(Radius(p, 0, 0), 80, 1e-3f);
    }
    EXPECT_GT(points[3].v[1], 0);  // still above the seam ...
    EXPECT_LT(points[6].v[1], 0);  // ... then below it
}

void SetEllipseGuide(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float c[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
    memcpy(lm_guides.ellipse, c, sizeof(c));
}

TEST_F(LinesTest, EllipseInscribedInItsGuide) {
    // An axis-aligned 400 x 200 guide about (50, 60): x^2/200^2 + y^2/100^2 = 1.
    SetEllipseGuide(-150, -40, 250, -40, 250, 160, -150, 160);
    std::vector<Sample> in = {{400, 60, 1, 0, 0, 0, 0}, {50, 300, 1, 0, 0, 0, 0.01f}, {-300, 60, 1, 0, 0, 0, 0.02f}};
    std::vector<SinkCall> out = Stroke(LM_ELLIPSE, 0, 11, in);
    // The start moves onto the ellipse.
    ASSERT_EQ(out[0].kind, 'B');
    EXPECT_NEAR(out[0].v[0], 250, 1e-3f);
    EXPECT_NEAR(out[0].v[1], 60, 1e-3f);
    std::vector<SinkCall> points = Only(out, 'P');
    ASSERT_EQ(points.size(), 90u);  // two quarter turns
    for (const SinkCall &p : points) {
        float ex = (p.v[0] - 50) / 200, ey = (p.v[1] - 60) / 100;
        EXPECT_NEAR(ex * ex + ey * ey, 1, 1e-4f);
    }
    EXPECT_NEAR(points[44].v[0], 50, 1e-3f);
    EXPECT_NEAR(points[44].v[1], 160, 1e-3f);
    EXPECT_NEAR(points.back().v[0], -150, 1e-3f);
}

TEST_F(LinesTest, EllipseMapOfAPerspectiveQuad) {
    SetEllipseGuide(10, 20, 300, 0, 260, 240, 40, 180);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; i++) {
        float u = 9, v = 9, x = 0, y = 0;
        ASSERT_TRUE(LM_CanvasToPerspective(lm_guides.ellipse[i][0], lm_guides.ellipse[i][1], &u, &v));
        EXPECT_NEAR(u, corners[i][0], 1e-4f);
        EXPECT_NEAR(v, corners[i][1], 1e-4f);
        ASSERT_TRUE(LM_PerspectiveToCanvas(corners[i][0], corners[i][1], &x, &y));
        EXPECT_NEAR(x, lm_guides.ellipse[i][0], 1e-3f);
        EXPECT_NEAR(y, lm_guides.ellipse[i][1], 1e-3f);
    }
    // Points of a stroke through the guide map back onto the unit circle.
    std::vector<SinkCall> points = Only(Stroke(LM_ELLIPSE, 0, 11, Ray(150, 110, 30, 10, 2)), 'P');
    ASSERT_FALSE(points.empty());
    std::vector<Sample> around = {{400, 110, 1, 0, 0, 0, 0}, {150, 400, 1, 0, 0, 0, 1}, {-100, 110, 1, 0, 0, 0, 2}};
    points = Only(Stroke(LM_ELLIPSE, 0, 11, around), 'P');
    ASSERT_GT(points.size(), 40u);
    for (const SinkCall &p : points) {
        float u, v;
        ASSERT_TRUE(LM_CanvasToPerspective(p.v[0], p.v[1], &u, &v));
        EXPECT_NEAR(u * u + v * v, 1, 1e-3f);
    }
}

TEST_F(LinesTest, EllipseWithoutAGuideRunsFreehand) {
    // The initial guide: all corners on one point.
    for (int i = 0; i < 4; i++) {
        lm_guides.ellipse[i][0] = LM_GUIDE_UNSET;
        lm_guides.ellipse[i][1] = LM_GUIDE_UNSET;
    }
    float u = 5, v = 6;
    EXPECT_FALSE(LM_CanvasToPerspective(10, 10, &u, &v));
    EXPECT_EQ(u, 5);
    EXPECT_EQ(v, 6);
    // Corners on one line.
    SetEllipseGuide(0, 0, 10, 0, 20, 0, 30, 0);
    EXPECT_FALSE(LM_CanvasToPerspective(10, 10, &u, &v));
    std::vector<Sample> in = Path(3, 4, 30, 40, 4);
    std::vector<SinkCall> out = Stroke(LM_ELLIPSE, 0, 11, in);
    std::vector<SinkCall> points = Only(out, 'P');
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(out[0].v[0], 3);
    for (size_t i = 0; i < points.size(); i++) {
        EXPECT_EQ(points[i].v[0], in[i + 1].x);
        EXPECT_EQ(points[i].v[1], in[i + 1].y);
    }
}

TEST_F(LinesTest, EllipseWithFoldedGuideStaysFinite) {
    // Corners crossed over: a bow tie, whose map sends part of the circle to
    // infinity.
    SetEllipseGuide(0, 0, 100, 100, 100, 0, 0, 100);
    std::vector<Sample> in;
    for (int i = 0; i <= 36; i++) {
        float a = (float)i * 10 * kPi / 180;
        in.push_back({50 + 80 * cosf(a), 50 + 80 * sinf(a), 1, 0, 0, 0, (float)i});
    }
    std::vector<SinkCall> out = Stroke(LM_ELLIPSE, 0, 11, in);
    ASSERT_GT(out.size(), 2u);
    for (const SinkCall &c : out) {
        for (float v : c.v) {
            ASSERT_TRUE(isfinite(v)) << c.kind;
        }
    }
}

}  // namespace
