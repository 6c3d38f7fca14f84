// Strokes and dab placement: interpolation, spacing, distance limits,
// scatter, jitter, symmetry, clip lines, pressure curves and the stroke's
// own edge cases. Every dab is caught by the fake BR_AllocDab.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "brush/br_stage.h"
#include "brush/br_stroke.h"
#include "tests/brush/brush_test_util.h"
#include "tests/common/test_env.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

namespace {

typedef pen_sample_t sample_t;

brush_t *TestBrush(void) {
    static brush_t *brush = BR_CreateBrush(~0u);
    BR_DefaultParams(&brush->params, ~0u);
    return brush;
}

stroke_t *Begin(const brush_params_t &params, int32_t kind = BR_KIND_BUILDUP) {
    brush_t *brush = TestBrush();
    stroke_t *s = BR_BeginStroke(brush, &params, kind, params.size, params.opacity, 0, "test");
    s->seed = 1234;
    return s;
}

void Finish(stroke_t *s) {
    BrushTest_TakeDabs(s);
    BR_FreeStroke(s);
}

std::vector<taken_dab_t> Feed(stroke_t *s, const std::vector<sample_t> &samples, bool end = true) {
    std::vector<taken_dab_t> all;
    for (const sample_t &p : samples) {
        BR_AddStrokePoint(s, &p);
        for (const taken_dab_t &d : BrushTest_TakeDabs(s)) {
            all.push_back(d);
        }
    }
    if (end) {
        BR_EndStroke(s);
        for (const taken_dab_t &d : BrushTest_TakeDabs(s)) {
            all.push_back(d);
        }
    }
    return all;
}

std::vector<sample_t> Line(float x0, float y0, float x1, float y1, int n, float pressure = 1) {
    std::vector<sample_t> samples;
    for (int i = 0; i < n; i++) {
        float t = (float)i / (float)(n - 1);
        samples.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, pressure, 0, 0, 0, t});
    }
    return samples;
}

brush_params_t Params(float size) {
    brush_params_t p;
    BR_DefaultParams(&p, ~0u);
    p.size = size;
    return p;
}

float Gap(const taken_dab_t &a, const taken_dab_t &b) { return hypotf(b.x - a.x, b.y - a.y); }

TEST(BrushInterpolation, CubicAndLinearPaths) {
    const float values[] = {0, 0, 0, 0, 10, 30, 60, 100};
    const int n = 8;
    // Whole positions give the sample itself while the window lies inside.
    for (int t = 1; t <= 5; t++) {
        EXPECT_FLOAT_EQ(BR_InterpolateCubic((float)t, values, n), values[t]) << t;
    }
    // Halfway between 4 and 5 with neighbours 0 and 60.
    float expected = 10 + 0.5f * (30 - 0) * 0.5f + 0.25f * (0 - 25 + 60 - 30) + 0.125f * (15 - 0 - 45 + 30);
    EXPECT_FLOAT_EQ(BR_InterpolateCubic(4.5f, values, n), expected);
    EXPECT_FLOAT_EQ(BR_InterpolateLinear(4.25f, values, n), 15.0f);
    EXPECT_FLOAT_EQ(BR_InterpolateLinear(-1.0f, values, n), 0.0f);       // extrapolates the first segment
    EXPECT_FLOAT_EQ(BR_InterpolateLinear(8.0f, values, n), 140.0f);      // and the last
    ReportCatcher catcher;
    EXPECT_FLOAT_EQ(BR_InterpolateCubic(1.0f, values, 3), 0.0f);         // too few samples: reported
    EXPECT_FLOAT_EQ(BR_InterpolateLinear(0.5f, values + 4, 1), 10.0f);
    EXPECT_EQ(catcher.Take().size(), 2u);
}

TEST(BrushPlacement, AngleWrap) {
    const struct {
        float in, out;
    } cases[] = {{0, 0}, {90, 90}, {370, 10}, {-45, 315}, {720.5f, 0.5f}, {-360, 0}};
    for (const auto &c : cases) {
        EXPECT_NEAR(BR_WrapAngle(c.in), c.out, 360.0f / (1 << 20) * 2) << c.in;
    }
}

TEST(BrushPlacement, RandomNumbersAreMd5OfTheDabIdentity) {
    brush_params_t p = Params(10);
    stroke_t *s = Begin(p);
    s->seed = -7;
    for (int32_t index : {0, 5, 100000}) {
        for (int32_t channel = 0; channel < 3; channel++) {
            for (int32_t stage = 0; stage < 2; stage++) {
                // Little-endian words {dab index, channel, stage, k, seed}.
                int32_t words[5] = {index, channel, stage, 3, -7};
                uint8_t digest[16];
                md5_ctx_t ctx;
                MD5_Init(&ctx);
                MD5_Update(&ctx, words, sizeof(words));
                MD5_Final(&ctx, digest);
                float expected = (float)(digest[0] | (digest[1] << 8)) / 65535.0f;
                EXPECT_EQ(BR_DabRandom(s, stage, index, 3, channel), expected);
            }
        }
    }
    Finish(s);
}

TEST(BrushPlacement, PressureCurves) {
    const struct {
        float min, firm, x, y;
    } cases[] = {
        {0, 1, 0, 0},       {0, 1, 0.3f, 0.3f},       {0.2f, 1, 0.5f, 0.6f},          {0.2f, 1, 0, 0.2f},
        {0, 2, 0.5f, (49.0f + 64.0f) / 450.0f},       {0, 2, 1, 1},                   {0.5f, 0.5f, 1, 1},
        {0, 1, -3, 0},      {0, 1, 7, 1},             {1, 4, 0.3f, 1},
    };
    for (const auto &c : cases) {
        br_curve_t curve;
        BR_BuildCurve(&curve, c.min, c.firm);
        EXPECT_NEAR(BR_EvalCurve(c.x, &curve), c.y, 1e-6f) << c.min << " " << c.firm << " at " << c.x;
        EXPECT_FLOAT_EQ(curve.points[0][1], c.min);
    }
}

// A curve's value at x comes from the first point at or past x, the one a
// walk along the points finds; at the points, either side of them, between
// them and outside 0..1.
TEST(BrushPlacement, PressureCurveSegments) {
    br_curve_t curve;
    BR_BuildCurve(&curve, 0.1f, 2.5f);
    auto Walk = [&](float x) {
        x = x < 0 ? 0 : (x > 1 ? 1 : x);
        if (x != x) {
            x = 0;
        }
        for (int i = 1; i < BR_CURVE_POINTS; i++) {
            if (curve.points[i][0] >= x) {
                float x0 = curve.points[i - 1][0], y0 = curve.points[i - 1][1];
                float x1 = curve.points[i][0], y1 = curve.points[i][1];
                return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
            }
        }
        return 1.0f;
    };
    std::vector<float> xs = {-1.0f, 2.0f, NAN, INFINITY, -INFINITY, 1e-30f};
    for (int i = 0; i < BR_CURVE_POINTS; i++) {
        float x = curve.points[i][0];
        xs.insert(xs.end(), {x, nextafterf(x, -1), nextafterf(x, 2)});
    }
    for (float x = 0; x <= 1; x += 0.00173f) {
        xs.push_back(x);
    }
    for (float x : xs) {
        float got = BR_EvalCurve(x, &curve), want = Walk(x);
        EXPECT_EQ(memcmp(&got, &want, sizeof(float)), 0) << x << ": " << got << " " << want;
    }
}

// With spacing 0.1 and a constant 20 pixel dab the dabs lie 2 pixels apart.
TEST(BrushPlacement, StraightLineSpacing) {
    const struct {
        float size, spacing, min_distance, gap;
    } cases[] = {
        {20, 0.1f, 0.5f, 2.0f},    // spacing times the mean minor axis
        {20, 0.01f, 0.5f, 0.5f},   // the least distance wins
        {200, 0.25f, 0.5f, 50.0f},
        {7, 0.5f, 0.5f, 3.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        brush_params_t p = Params(c.size);
        p.spacing = c.spacing;
        p.min_distance = c.min_distance;
        stroke_t *s = Begin(p);
        std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 300, 0, 31));
        ASSERT_GT(dabs.size(), 5u);
        EXPECT_EQ(dabs[0].x, 0);
        for (size_t i = 1; i < dabs.size(); i++) {
            ASSERT_NEAR(Gap(dabs[i - 1], dabs[i]), c.gap, 0.01f) << "dab " << i;
            ASSERT_NEAR(dabs[i].y, 0, 1e-4f);
            ASSERT_EQ(dabs[i].major, c.size);
        }
        // The walk reaches the last sample within one gap.
        EXPECT_GT(dabs.back().x, 300 - c.gap - 0.01f);
        Finish(s);
    }
}

TEST(BrushPlacement, GreatestDistanceForcesDabs) {
    brush_params_t p = Params(40);
    p.spacing = 2;  // 80 pixels apart by spacing alone
    p.max_distance = 2;
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 200, 0, 21));
    for (size_t i = 1; i < dabs.size(); i++) {
        ASSERT_NEAR(Gap(dabs[i - 1], dabs[i]), 2.0f, 0.01f);
    }
    // Within the last spacing step the walk stops before the distance rule
    // is asked (the spacing search gives up first).
    EXPECT_GT(dabs.back().x, 200 - 80 - 2);
    Finish(s);
}

TEST(BrushPlacement, SampleWithinLeastDistanceAddsNoDab) {
    brush_params_t p = Params(10);
    p.min_distance = 5;
    stroke_t *s = Begin(p);
    s->interpolate = BR_InterpolateLinear;
    EXPECT_EQ(Feed(s, {{0, 0, 1, 0, 0, 0, 0}}, false).size(), 1u);
    EXPECT_EQ(Feed(s, {{3, 0, 1, 0, 0, 0, 0}}, false).size(), 0u);
    EXPECT_EQ(Feed(s, {{4.9f, 0, 1, 0, 0, 0, 0}}, false).size(), 0u);
    EXPECT_EQ(Feed(s, {{6, 0, 1, 0, 0, 0, 0}}, false).size(), 1u);
    Finish(s);
}

TEST(BrushPlacement, PressureDrivesSizeOpacityAndFlow) {
    brush_params_t p = Params(20);
    p.flags = BRF_PRESSURE_SIZE | BRF_PRESSURE_OPACITY | BRF_PRESSURE_BRISTLE;
    p.min_opacity = 0.5f;
    p.flow = 0.25f;
    p.roundness = 0.5f;
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 100, 0, 11, 0.5f));
    ASSERT_GT(dabs.size(), 10u);
    for (const taken_dab_t &d : dabs) {
        EXPECT_NEAR(d.major, 10, 1e-4f);
        EXPECT_NEAR(d.minor, 5, 1e-4f);
        EXPECT_NEAR(d.opacity, 0.75f, 1e-5f);
        EXPECT_NEAR(d.bristle, 0.5f, 1e-5f);
        EXPECT_EQ(d.flow, 0.25f);  // no flow curve without its flag
        EXPECT_EQ(d.interior, 1);
    }
    // Minor axes of 5 and spacing 0.1 give dabs half a pixel apart.
    EXPECT_NEAR(Gap(dabs[3], dabs[4]), 0.5f, 0.01f);
    Finish(s);

    // A size below size_min is held at size_min.
    p.size = 0.4f;
    p.flags = 0;
    s = Begin(p);
    dabs = Feed(s, Line(0, 0, 10, 0, 3));
    EXPECT_EQ(dabs[0].major, 1);
    EXPECT_EQ(dabs[0].minor, 1);
    Finish(s);
}

TEST(BrushPlacement, ScatterCountBelowOne) {
    brush_params_t p = Params(20);
    p.scatter_count = 0.5f;
    p.scatter_spread = 0.5f;
    p.flags = BRF_SCATTER_2D;
    stroke_t *s = Begin(p);
    EXPECT_EQ(Feed(s, Line(0, 0, 100, 0, 11)).size(), 0u);
    Finish(s);

    // Across the path: no dab where the path moved, one plain dab where not.
    p.flags = 0;
    s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 100, 0, 11));
    ASSERT_EQ(dabs.size(), 1u);
    EXPECT_EQ(dabs[0].x, 0);
    EXPECT_EQ(dabs[0].y, 0);
    Finish(s);
}

TEST(BrushPlacement, ScatterAcrossThePathAndInTwoDirections) {
    for (int two_d = 0; two_d < 2; two_d++) {
        SCOPED_TRACE(two_d);
        brush_params_t p = Params(20);
        p.spacing = 1;
        p.scatter_count = 3;
        p.scatter_spread = 0.5f;
        p.flags = two_d ? BRF_SCATTER_2D : 0;
        stroke_t *s = Begin(p);
        s->interpolate = BR_InterpolateLinear;
        std::vector<taken_dab_t> dabs = Feed(s, Line(0, 50, 200, 50, 11), false);
        ASSERT_GT(dabs.size(), 30u);
        int off_axis = 0;
        for (const taken_dab_t &d : dabs) {
            EXPECT_LE(fabsf(d.y - 50), 10.0f + 1e-3f);
            off_axis += fabsf(d.y - 50) > 0.01f;
        }
        EXPECT_GT(off_axis, 10);
        if (!two_d) {
            // Each placement's three dabs share x: they move only across the path.
            // The first placement has not moved yet and makes one plain dab.
            EXPECT_EQ(dabs[0].y, 50);
            for (size_t i = 1; i + 2 < dabs.size(); i += 3) {
                EXPECT_NEAR(dabs[i].x, dabs[i + 1].x, 1e-3f);
                EXPECT_NEAR(dabs[i].x, dabs[i + 2].x, 1e-3f);
            }
        }
        Finish(s);
    }
}

TEST(BrushPlacement, AnglesFromParameterRotationAndTravel) {
    // The angle parameter is negated and not wrapped.
    brush_params_t p = Params(10);
    p.angle = 45;
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 20, 0, 3));
    EXPECT_EQ(dabs[0].angle, -45);
    Finish(s);

    // With jitter the angle is wrapped: -45 + (2r - 1) 20.
    p.angle_jitter = 20;
    s = Begin(p);
    dabs = Feed(s, Line(0, 0, 20, 0, 3));
    float r = BR_DabRandom(s, 0, 0, 0, BR_RANDOM_ANGLE);
    EXPECT_NEAR(dabs[0].angle, BR_WrapAngle(-45 + (2 * r - 1) * 20), 1e-4f);
    EXPECT_GE(dabs[0].angle, 0);
    Finish(s);

    // Pen rotation goes the short way round: 350 to 10 passes 0.
    p = Params(10);
    p.angle_mode = 2;
    s = Begin(p);
    s->interpolate = BR_InterpolateLinear;
    dabs = Feed(s, {{0, 0, 1, 0, 0, 350, 0}, {100, 0, 1, 0, 0, 10, 0}}, false);
    ASSERT_GT(dabs.size(), 10u);
    EXPECT_NEAR(dabs[0].angle, 350, 1e-3f);
    for (const taken_dab_t &d : dabs) {
        EXPECT_TRUE(d.angle >= 349.99f || d.angle <= 10.01f) << d.angle;
    }
    Finish(s);

    // Direction of travel: 90 - atan2(dy, dx).
    p.angle_mode = 1;
    const struct {
        float dx, dy, angle;
    } ways[] = {{1, 0, 90}, {0, 1, 0}, {-1, 0, 270}, {1, 1, 45}};
    for (const auto &w : ways) {
        s = Begin(p);
        dabs = Feed(s, Line(0, 0, 60 * w.dx, 60 * w.dy, 7));
        ASSERT_GT(dabs.size(), 5u);
        EXPECT_NEAR(dabs[dabs.size() / 2].angle, w.angle, 1e-3f) << w.dx << "," << w.dy;
        Finish(s);
    }
}

TEST(BrushPlacement, PenTiltStretchesTheDab) {
    brush_params_t p = Params(20);
    p.angle_mode = 3;
    p.roundness = 0.5f;
    // tilt (0.5, 0): uprightness 0.5, altitude 30 degrees, stretch 1.75.
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, {{10, 10, 1, 0.5f, 0, 0, 0}}, false);
    ASSERT_EQ(dabs.size(), 1u);
    EXPECT_NEAR(dabs[0].major, 35, 1e-4f);
    EXPECT_NEAR(dabs[0].minor, 10 / 1.75f, 1e-4f);
    EXPECT_NEAR(dabs[0].x, 15, 1e-4f);
    EXPECT_NEAR(dabs[0].angle, 0, 1e-4f);
    Finish(s);
    // Upright pen: altitude 90, no stretch; angle from atan2(ty, tx).
    s = Begin(p);
    dabs = Feed(s, {{10, 10, 1, 0, 0, 0, 0}}, false);
    EXPECT_NEAR(dabs[0].major, 20, 1e-4f);
    EXPECT_NEAR(dabs[0].minor, 10, 1e-4f);
    Finish(s);
}

TEST(BrushPlacement, SizeJitterShrinksBothAxes) {
    brush_params_t p = Params(40);
    p.size_jitter = 0.5f;
    p.roundness = 0.5f;
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 100, 0, 6));
    ASSERT_GT(dabs.size(), 3u);
    for (int i = 0; i < 3; i++) {
        float r = BR_DabRandom(s, 0, i, 0, BR_RANDOM_SIZE);
        EXPECT_NEAR(dabs[i].major, 40 - r * 0.5f * 40, 1e-3f);
        EXPECT_NEAR(dabs[i].minor, 20 - r * 0.5f * 20, 1e-3f);
    }
    Finish(s);
}

TEST(BrushPlacement, SymmetryMakesEveryDabTwice) {
    brush_params_t p = Params(20);
    p.angle = 30;
    stroke_t *s = Begin(p);
    s->mirrored = 1;
    s->symmetry[0] = 1;  // the line x = 50
    s->symmetry[1] = 0;
    s->symmetry[2] = 50;
    std::vector<taken_dab_t> dabs = Feed(s, Line(50, 0, 50, 40, 5));
    ASSERT_GT(dabs.size(), 10u);
    ASSERT_EQ(dabs.size() % 2, 0u);
    for (size_t i = 0; i < dabs.size(); i += 2) {
        const taken_dab_t &a = dabs[i], &b = dabs[i + 1];
        EXPECT_EQ(a.mirror, 0);
        EXPECT_EQ(b.mirror, 1);
        EXPECT_EQ(a.flags, 0);
        EXPECT_EQ(b.flags, BR_DAB_MIRROR);
        EXPECT_NEAR(b.x, a.x, 1e-4f);  // on the line the image is the dab
        EXPECT_NEAR(b.y, a.y, 1e-4f);
        EXPECT_EQ(b.major, a.major);
    }
    Finish(s);

    // Off the line, across a diagonal y = x: (x, y) mirrors to (y, x).
    s = Begin(p);
    s->mirrored = 1;
    s->symmetry[0] = -0.70710678f;
    s->symmetry[1] = 0.70710678f;
    s->symmetry[2] = 0;
    dabs = Feed(s, Line(10, 40, 30, 40, 3));
    for (size_t i = 0; i < dabs.size(); i += 2) {
        EXPECT_NEAR(dabs[i + 1].x, dabs[i].y, 1e-3f);
        EXPECT_NEAR(dabs[i + 1].y, dabs[i].x, 1e-3f);
        // The image's axis is the dab's axis reflected: 90 - angle, modulo a half turn.
        float turn = fmodf(dabs[i + 1].angle - (90 - dabs[i].angle) + 720, 180);
        EXPECT_TRUE(turn < 1e-3f || turn > 180 - 1e-3f) << dabs[i + 1].angle;
    }
    Finish(s);
}

TEST(BrushPlacement, ClipLines) {
    const struct {
        float a, b, c;
        int kept_from;  // first x kept
    } cases[] = {{0, 0, 1000, 0}, {1, 0, 50, 50}, {-1, 0, -50, -1}};
    for (const auto &c : cases) {
        brush_params_t p = Params(20);
        stroke_t *s = Begin(p);
        s->clip_b[0] = c.a;
        s->clip_b[1] = c.b;
        s->clip_b[2] = c.c;
        std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 100, 0, 11));
        ASSERT_FALSE(dabs.empty());
        for (const taken_dab_t &d : dabs) {
            if (c.a != 0 || c.b != 0) {
                EXPECT_GE(c.a * d.x + c.b * d.y - c.c, 0) << d.x;
            }
        }
        if (c.kept_from >= 0) {
            EXPECT_NEAR(dabs[0].x, c.kept_from, 2.01f);
        } else {
            EXPECT_LE(dabs.back().x, 50.0f);
        }
        Finish(s);
    }
}

TEST(BrushPlacement, SecondStageAndSmudgePickUp) {
    brush_params_t p = Params(20);
    p.flags = BRF_SECOND_STAGE;
    p.stage2_size = 0.5f;
    p.stage2_spacing = 0.5f;
    p.stage2_opacity = 0.3f;
    p.stage2_flow = 0.6f;
    p.texture = 0.8f;
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 100, 0, 11));
    std::vector<taken_dab_t> second;
    for (const taken_dab_t &d : dabs) {
        if (d.stage == 1) {
            second.push_back(d);
            EXPECT_EQ(d.major, 10);
            EXPECT_EQ(d.opacity, 0.3f);
            EXPECT_EQ(d.flow, 0.6f);
            EXPECT_EQ(d.texture, 0);
        } else {
            EXPECT_EQ(d.texture, 0.8f);
        }
    }
    ASSERT_GT(second.size(), 5u);
    for (size_t i = 1; i < second.size(); i++) {
        EXPECT_NEAR(Gap(second[i - 1], second[i]), 5, 0.01f);  // 0.5 x minor 10
    }
    Finish(s);

    // A smudge stroke makes a pick-up dab before each paint dab at the same place.
    p = Params(100);
    stroke_t *smudge = Begin(p, BR_KIND_SMUDGE);
    EXPECT_EQ(smudge->tile_channels, 4);
    const int32_t sides[7] = {126, 71, 43, 29, 22, 19, 17};
    for (int i = 0; i < 7; i++) {
        ASSERT_NE(smudge->pickup[0][i], nullptr);
        EXPECT_EQ(smudge->pickup[0][i]->side, sides[i]);
        EXPECT_EQ(smudge->pickup[1][i], nullptr);
    }
    dabs = Feed(smudge, Line(0, 0, 100, 0, 11));
    ASSERT_EQ(dabs.size() % 2, 0u);
    for (size_t i = 0; i < dabs.size(); i += 2) {
        EXPECT_EQ(dabs[i].flags, BR_DAB_PICKUP);
        EXPECT_EQ(dabs[i + 1].flags, 0);
        EXPECT_EQ(dabs[i].x, dabs[i + 1].x);
    }
    Finish(smudge);
}

TEST(BrushPlacement, TimeSpacing) {
    brush_params_t p = Params(20);
    p.flags = BRF_TIME_SPACING;
    p.spacing = 0.1f;  // a dab every 0.1 s
    stroke_t *s = Begin(p);
    s->interpolate = BR_InterpolateLinear;
    std::vector<sample_t> samples;
    for (int i = 0; i <= 10; i++) {
        samples.push_back({0.5f * i, 0, 1, 0, 0, 0, 0.1f * i});  // slow: 0.5 px per 0.1 s
    }
    std::vector<taken_dab_t> dabs = Feed(s, samples, false);
    // The first and one per 0.1 s; the search may stop just short of the last.
    ASSERT_GE(dabs.size(), 10u);
    ASSERT_LE(dabs.size(), 11u);
    for (size_t i = 1; i < dabs.size(); i++) {
        EXPECT_NEAR(dabs[i].x - dabs[i - 1].x, 0.5f, 0.01f);
    }
    Finish(s);
}

TEST(BrushPlacement, WalkLimitPerCall) {
    brush_params_t p = Params(1);
    p.spacing = 0.01f;
    p.min_distance = 0.01f;  // 100 dabs per pixel
    for (int unlimited = 0; unlimited < 2; unlimited++) {
        stroke_t *s = Begin(p);
        s->interpolate = BR_InterpolateLinear;
        s->unlimited = unlimited;
        Feed(s, {{0, 0, 1, 0, 0, 0, 0}}, false);
        Print_BeginCapture();
        std::vector<taken_dab_t> dabs = Feed(s, {{100, 0, 1, 0, 0, 0, 0}}, false);
        char *text = Print_EndCapture();
        std::string printed = text ? text : "";
        Mem_Free(text);
        if (unlimited) {
            EXPECT_NEAR((double)dabs.size(), 10000, 100);  // the search lands within its resolution
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(dabs.size(), 3001u);
            EXPECT_EQ(printed, "BR_LineToStage: Exited loop after 3000 iterations\n");
            // The next sample goes on from the last dab.
            // Positions 0..3 are the first sample's four copies.
            EXPECT_NEAR(s->walk[0], 3 + 3001 * 0.01f / 100, 0.003f);
        }
        Finish(s);
    }
}

// A pen that stops while pressed: the curved path keeps the last sample
// back until the next one comes, so the rest must draw it; a pen that moves
// on continues the same path without a gap, and the end is where it was.
TEST(BrushStroke, ARestDrawsThePathUpToThePen) {
    brush_params_t p = Params(10);
    p.spacing = 0.1f;
    p.min_distance = 0.5f;  // one dab a pixel
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, Line(0, 0, 120, 0, 11), false);
    ASSERT_FALSE(dabs.empty());
    EXPECT_LT(dabs.back().x, 120 - 11) << "the curve waits for the sample after the last";
    EXPECT_EQ(BR_SettleStroke(s), 1);
    std::vector<taken_dab_t> rest = BrushTest_TakeDabs(s);
    ASSERT_FALSE(rest.empty());
    EXPECT_GT(rest.back().x, 120 - 1.01f);
    EXPECT_LE(rest.back().x, 120 + 1e-3f);
    EXPECT_NEAR(Gap(dabs.back(), rest.front()), 1.0f, 0.01f);
    // At rest already: nothing more to draw, however often it is asked.
    EXPECT_EQ(BR_SettleStroke(s), 0);
    EXPECT_TRUE(BrushTest_TakeDabs(s).empty());
    // Moving on, the path goes on from the rest without a gap and ends at
    // the pen.
    std::vector<taken_dab_t> on = Feed(s, Line(132, 0, 240, 0, 10), true);
    ASSERT_FALSE(on.empty());
    EXPECT_NEAR(Gap(rest.back(), on.front()), 1.0f, 0.01f);
    for (size_t i = 1; i < on.size(); i++) {
        ASSERT_NEAR(Gap(on[i - 1], on[i]), 1.0f, 0.01f) << "dab " << i;
        ASSERT_NEAR(on[i].y, 0, 1e-3f);
    }
    EXPECT_GT(on.back().x, 240 - 1.01f);
    Finish(s);

    // A straight path has nothing held back.
    s = Begin(p);
    s->interpolate = BR_InterpolateLinear;
    Feed(s, Line(0, 0, 120, 0, 11), false);
    EXPECT_EQ(BR_SettleStroke(s), 0);
    Finish(s);
}

TEST(BrushStroke, BeginCopiesParametersAndBuildsTables) {
    brush_params_t p = Params(30);
    p.dampen = 2;
    p.min_flow = 0.25f;
    p.firm_flow = 2;
    brush_t *brush = TestBrush();
    stroke_t *s = BR_BeginStroke(brush, &p, BR_KIND_MAX, 12, 0.5f, 0x0004000300020001ULL, "named");
    EXPECT_EQ(s->params.kind, BR_KIND_MAX);
    EXPECT_EQ(s->params.size, 12);
    EXPECT_EQ(s->params.opacity, 0.5f);
    EXPECT_EQ(s->params.dampen, 2);
    EXPECT_EQ(s->tile_channels, 1);
    EXPECT_EQ(s->fallback_colour[0], 1);
    EXPECT_EQ(s->fallback_colour[3], 4);
    EXPECT_STREQ(s->name, "named");
    EXPECT_EQ(s->interpolate, BR_InterpolateCubic);
    EXPECT_EQ(br_strokes.last, s);
    EXPECT_EQ(s->dampen[0], 0);
    EXPECT_EQ(s->dampen[8192], 4096);
    EXPECT_EQ(s->dampen[16384], 16384);
    EXPECT_NEAR(BR_EvalCurve(1.0f / 3, &s->curves[BR_CURVE_FLOW]), 0.25f + 0.75f / 9, 0.005f);
    EXPECT_EQ(s->pickup[0][0], nullptr);
    Finish(s);

    p.dampen = 1;
    s = Begin(p);
    for (int i = 0; i < BR_DAMPEN_SIZE; i += 111) {
        ASSERT_EQ(s->dampen[i], i);
    }
    Finish(s);
}

TEST(BrushStroke, SingleSampleMakesOneDab) {
    brush_params_t p = Params(10);
    stroke_t *s = Begin(p);
    std::vector<taken_dab_t> dabs = Feed(s, {{5, 6, 1, 0, 0, 0, 0}});
    EXPECT_EQ(s->sample_count, 5);  // four copies of the first and the extrapolated one
    ASSERT_EQ(dabs.size(), 1u);
    EXPECT_EQ(dabs[0].x, 5);
    EXPECT_EQ(dabs[0].y, 6);
    Finish(s);

    // Ending a linear stroke adds nothing; a cubic stroke without samples reports.
    s = Begin(p);
    s->interpolate = BR_InterpolateLinear;
    BR_EndStroke(s);
    EXPECT_EQ(s->sample_count, 0);
    s->interpolate = BR_InterpolateCubic;
    ReportCatcher catcher;
    BR_EndStroke(s);
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(s->sample_count, 0);
    Finish(s);
}

TEST(BrushStroke, DeferredFirstDab) {
    brush_params_t p = Params(10);
    stroke_t *s = Begin(p);
    s->defer_first_dab = 1;
    EXPECT_EQ(Feed(s, {{0, 0, 1, 0, 0, 0, 0}}, false).size(), 0u);
    std::vector<taken_dab_t> dabs = Feed(s, {{10, 0, 1, 0, 0, 0, 0}}, false);
    ASSERT_GE(dabs.size(), 1u);
    EXPECT_EQ(dabs[0].x, 0);
    Finish(s);
}

TEST(BrushStroke, SamplesStopAtTheCap) {
    brush_params_t p = Params(10);
    stroke_t *s = Begin(p);
    for (int i = 0; i < BR_MAX_SAMPLES + 10; i++) {
        BrushTest_AddPoint(s, {(float)(i % 100), 0, 1, 0, 0, 0, 0});
        BrushTest_TakeDabs(s);
    }
    EXPECT_EQ(s->sample_count, BR_MAX_SAMPLES);
    int32_t count = s->dab_count;
    BrushTest_AddPoint(s, {500, 500, 1, 0, 0, 0, 0});
    EXPECT_EQ(s->sample_count, BR_MAX_SAMPLES);
    EXPECT_EQ(s->dab_count, count);
    Finish(s);
}

TEST(BrushStroke, ReleaseWaitsForDabsTilesAndTheEnd) {
    brush_params_t p = Params(10);
    stroke_t *s = Begin(p);
    stroke_t *holder = s;
    BR_ReleaseStroke(&holder);  // not finished: stays
    EXPECT_EQ(holder, s);
    BrushTest_AddPoint(s, {0, 0, 1, 0, 0, 0, 0});
    BrushTest_MoveDabsToDone(s);
    stroke_tile_t *tile = BrushTest_AddTile(s);
    s->finished = 1;
    BR_ReleaseStroke(&holder);  // a done dab and a tile remain
    EXPECT_EQ(holder, s);
    BR_FreeStrokeTile(tile);
    EXPECT_EQ(br_strokes.last, s);
    dab_t *dab = (dab_t *)s->done.next;
    BR_FreeDab(dab);  // the last holder lets go
    EXPECT_NE(br_strokes.last, s);

    // BR_FreeStroke drops pending and done dabs and tiles.
    s = Begin(p);
    BrushTest_AddPoint(s, {0, 0, 1, 0, 0, 0, 0});
    BrushTest_MoveDabsToDone(s);
    BrushTest_AddPoint(s, {50, 0, 1, 0, 0, 0, 0});
    BrushTest_AddTile(s);
    ReportCatcher catcher;
    BR_FreeStroke(s);
    EXPECT_TRUE(catcher.Take().empty());
}

// A dab made by hand sits exactly where it is put, with the axes, angle,
// mirror index and flags it is given; what it paints with comes from its
// stage: the stroke's values through the pressure curves at t for stage 0,
// the second stage's own values for stage 1.
TEST(BrushPlacement, MakeDabTakesItsValuesFromItsStage) {
    brush_params_t p = Params(20);
    p.flags = BRF_PRESSURE_OPACITY | BRF_PRESSURE_BRISTLE;
    p.min_opacity = 0.5f;
    p.flow = 0.25f;
    p.interior = 0.4f;
    p.texture = 0.8f;
    p.stage2_opacity = 0.3f;
    p.stage2_flow = 0.6f;
    stroke_t *s = Begin(p);
    Feed(s, Line(0, 0, 100, 0, 11, 0.5f), false);
    BR_MakeDab(s, 0, 1.0f, 7.5f, -8.25f, 9, 4, 33, 1, BR_DAB_MIRROR);
    BR_MakeDab(s, 1, 1.0f, 1, 2, 3, 2, 300, 0, BR_DAB_PICKUP);
    std::vector<taken_dab_t> made = BrushTest_TakeDabs(s);
    ASSERT_EQ(made.size(), 2u);
    const taken_dab_t &a = made[0], &b = made[1];
    EXPECT_EQ(a.stage, 0);
    EXPECT_EQ(a.x, 7.5f);
    EXPECT_EQ(a.y, -8.25f);
    EXPECT_EQ(a.major, 9);
    EXPECT_EQ(a.minor, 4);
    EXPECT_EQ(a.angle, 33);
    EXPECT_EQ(a.mirror, 1);
    EXPECT_EQ(a.flags, BR_DAB_MIRROR);
    EXPECT_NEAR(a.opacity, 0.75f, 1e-5f);  // half pressure on a curve from 0.5
    EXPECT_NEAR(a.bristle, 0.5f, 1e-5f);
    EXPECT_EQ(a.flow, 0.25f);
    EXPECT_NEAR(a.interior, 0.4f, 1e-6f);
    EXPECT_NEAR(a.texture, 0.8f, 1e-6f);
    EXPECT_EQ(b.stage, 1);
    EXPECT_EQ(b.angle, 300);
    EXPECT_EQ(b.mirror, 0);
    EXPECT_EQ(b.flags, BR_DAB_PICKUP);
    EXPECT_EQ(b.opacity, 0.3f);
    EXPECT_EQ(b.flow, 0.6f);
    EXPECT_EQ(b.bristle, 1);
    EXPECT_EQ(b.interior, 1);
    EXPECT_EQ(b.texture, 0);
    BR_EndStroke(s);
    Finish(s);
}

}  // namespace
