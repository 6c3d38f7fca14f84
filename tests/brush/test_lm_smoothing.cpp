// Mode selection, the pressure curve, the stabiliser and smoothing.
#include <math.h>

#include "brush/br_extern.h"
#include "corvella/frame/win_brush.h"
#include "tests/brush/lm_fixture.h"
#include "utilities/mt_system.h"
#include "tests/common/test_env.h"

namespace {

using SmoothingTest = LineModeTest;

TEST_F(SmoothingTest, PressureCurve) {
    struct Case {
        float min, max, firm, pen, expected;
    };
    const Case cases[] = {
        // the defaults
        {0.05f, 0.8f, 1, 0.00f, 0},
        {0.05f, 0.8f, 1, 0.05f, 0},
        {0.05f, 0.8f, 1, 0.425f, 0.5f},
        {0.05f, 0.8f, 1, 0.80f, 1},
        {0.05f, 0.8f, 1, 0.95f, 1},
        // firmness bends the curve
        {0.05f, 0.8f, 2, 0.425f, 0.25f},
        {0.05f, 0.8f, 0.5f, 0.425f, 0.70710677f},
        // min above max inverts it: a light touch paints fully
        {0.8f, 0.05f, 1, 0.00f, 1},
        {0.8f, 0.05f, 1, 1.00f, 0},
        {0.8f, 0.05f, 1, 0.425f, 0.5f},
        {0.8f, 0.05f, 1, 0.2f, 0.8f},
        // no range at all: a step at the threshold, never NaN
        {0.5f, 0.5f, 1, 0.4f, 0},
        {0.5f, 0.5f, 1, 0.5f, 1},
        {0.5f, 0.5f, 1, 0.6f, 1},
        // a pen value that is not a number paints nothing
        {0.05f, 0.8f, 1, NAN, 0},
    };
    for (const Case &c : cases) {
        lm_pressure_min = c.min;
        lm_pressure_max = c.max;
        lm_pressure_firm = c.firm;
        EXPECT_NEAR(LM_PressureCurve(c.pen), c.expected, 1e-5f)
            << "min " << c.min << " max " << c.max << " firm " << c.firm << " pen " << c.pen;
    }
}

// Window 0 averages over one sample: every sample goes through unchanged
// apart from the pressure curve, and the end repeats the last one once.
TEST_F(SmoothingTest, StabilizerWindowZeroForwardsSamples) {
    lm_pressure_min = 0.05f;
    lm_pressure_max = 0.8f;
    std::vector<Sample> in = {
        {10, 20, 0.425f, 0.1f, -0.2f, 30, 0},
        {13, 24, 0.8f, 0.2f, -0.1f, 35, 0.01f},
        {17, 21, 0.05f, 0.3f, 0.0f, 40, 0.02f},
    };
    std::vector<SinkCall> out = Stroke(LM_STABILIZER, 0, 11, in);
    const char *kinds = "BAVPAVPAVPE";
    ASSERT_EQ(out.size(), strlen(kinds));
    for (size_t i = 0; i < out.size(); i++) {
        EXPECT_EQ(out[i].kind, kinds[i]) << i;
    }
    const float curved[] = {0.5f, 1, 0};
    std::vector<const SinkCall *> points = {&out[0], &out[3], &out[6], &out[9]};
    for (size_t i = 0; i < points.size(); i++) {
        const Sample &s = in[i < 3 ? i : 2];  // the end repeats the last
        const float *v = points[i]->v;
        EXPECT_FLOAT_EQ(v[0], s.x);
        EXPECT_FLOAT_EQ(v[1], s.y);
        EXPECT_NEAR(v[2], curved[i < 3 ? i : 2], 1e-6f);
        EXPECT_FLOAT_EQ(v[3], s.tilt_x);
        EXPECT_FLOAT_EQ(v[4], s.tilt_y);
        EXPECT_NEAR(v[5], s.rotation, 1e-4f);
        EXPECT_FLOAT_EQ(v[6], s.time);
    }
    // No clip outside a ruler or perspective stroke.
    for (const SinkCall &c : out) {
        if (c.kind == 'A' || c.kind == 'V') {
            EXPECT_EQ(c.v[0], 0);
            EXPECT_EQ(c.v[1], 0);
            EXPECT_EQ(c.v[2], 0);
        }
    }
    EXPECT_EQ(lm_state.last_x, 17);
    EXPECT_EQ(lm_state.last_y, 21);
}

// The mean over the last N samples, where samples before the stroke count as
// its first one: computed here the plain way.
template <typename T>
static float WindowMean(const std::vector<Sample> &in, int k, int n, T Sample::*field) {
    double sum = 0;
    for (int j = k - n + 1; j <= k; j++) {
        sum += in[j < 0 ? 0 : j].*field;
    }
    return (float)(sum / n);
}

TEST_F(SmoothingTest, StabilizerWindowTenAveragesAndCatchesUp) {
    // A recorded wobbly path.
    std::vector<Sample> in;
    for (int i = 0; i < 25; i++) {
        float t = (float)i;
        in.push_back({3 * t, 40 + 6 * sinf(t), 0.3f + 0.02f * t, 0, 0, 0, t * 0.01f});
    }
    std::vector<SinkCall> points = Only(Stroke(LM_STABILIZER, 10, 11, in), 'P');
    const int n = 11;
    ASSERT_EQ(points.size(), in.size() - 1 + n);
    for (size_t k = 1; k < in.size(); k++) {
        const float *v = points[k - 1].v;
        EXPECT_NEAR(v[0], WindowMean(in, (int)k, n, &Sample::x), 1e-3f) << k;
        EXPECT_NEAR(v[1], WindowMean(in, (int)k, n, &Sample::y), 1e-3f) << k;
        EXPECT_NEAR(v[2], WindowMean(in, (int)k, n, &Sample::pressure), 1e-5f) << k;
        EXPECT_NEAR(v[6], WindowMean(in, (int)k, n, &Sample::time), 1e-5f) << k;
    }
    // The stroke lags behind the pen, then catches up exactly to it.
    EXPECT_LT(points[in.size() - 2].v[0], in.back().x - 10);
    const SinkCall &last = points.back();
    EXPECT_NEAR(last.v[0], in.back().x, 1e-4f);
    EXPECT_NEAR(last.v[1], in.back().y, 1e-4f);
    EXPECT_NEAR(last.v[6], in.back().time, 1e-6f);
}

TEST_F(SmoothingTest, WindowIsClampedToOneThroughFifty) {
    std::vector<Sample> in = Path(0, 0, 200, 0, 60);
    struct Case {
        int window, n;
    };
    const Case cases[] = {{100, 50}, {49, 50}, {-7, 1}, {-1, 1}};
    for (const Case &c : cases) {
        std::vector<SinkCall> points = Only(Stroke(LM_STABILIZER, c.window, 11, in), 'P');
        ASSERT_EQ(points.size(), in.size() - 1 + c.n) << c.window;
        EXPECT_NEAR(points[58].v[0], WindowMean(in, 59, c.n, &Sample::x), 1e-3f) << c.window;
    }
}

TEST_F(SmoothingTest, SmoothingUsesItsSettingAndOptionalCatchUp) {
    std::vector<Sample> in = Path(0, 0, 100, 50, 30);
    lm_smooth_filter = 4;
    std::vector<SinkCall> out = Stroke(LM_SMOOTHING, 0, 11, in);  // window is not its
    std::vector<SinkCall> points = Only(out, 'P');
    ASSERT_EQ(points.size(), in.size() - 1 + 5);
    EXPECT_NEAR(points[10].v[0], WindowMean(in, 11, 5, &Sample::x), 1e-3f);
    EXPECT_NEAR(points.back().v[0], 100, 1e-4f);
    EXPECT_EQ(out.back().kind, 'E');

    // Without catch-up the stroke ends where the average stood: behind the pen.
    lm_smooth_catch_up = 0;
    out = Stroke(LM_SMOOTHING, 0, 11, in);
    points = Only(out, 'P');
    ASSERT_EQ(points.size(), in.size() - 1);
    EXPECT_NEAR(points.back().v[0], WindowMean(in, 29, 5, &Sample::x), 1e-3f);
    EXPECT_LT(points.back().v[0], 100 - 5);
    EXPECT_EQ(out.back().kind, 'E');
    EXPECT_EQ(lm_state.last_x, points.back().v[0]);

    // The setting's range: 60 averages over 50.
    lm_smooth_catch_up = 1;
    lm_smooth_filter = 60;
    EXPECT_EQ(Only(Stroke(LM_SMOOTHING, 0, 11, in), 'P').size(), in.size() - 1 + 50);
}

TEST_F(SmoothingTest, RotationAveragesOnTheCircle) {
    struct Case {
        float a, b, mean;
    };
    const Case cases[] = {{170, -170, 180}, {-10, 10, 0}, {80, 100, 90}, {-100, -80, -90}};
    for (const Case &c : cases) {
        std::vector<Sample> in = {{0, 0, 1, 0, 0, c.a, 0}, {1, 0, 1, 0, 0, c.b, 0.01f}};
        std::vector<SinkCall> points = Only(Stroke(LM_STABILIZER, 1, 11, in), 'P');
        float mean = points[0].v[5];
        // 180 and -180 are one angle.
        float diff = fmodf(fabsf(mean - c.mean), 360);
        EXPECT_LT(fminf(diff, 360 - diff), 1e-3f) << c.a << " " << c.b << " gave " << mean;
    }
}

TEST_F(SmoothingTest, UnknownModeIsReportedAndChangesNothing) {
    LM_SetLineMode(LM_STABILIZER, 2, 11, nullptr);
    lm_callbacks_t before = lm_callbacks;
    ReportCatcher catcher;
    LM_SetLineMode(9, 5, 33, nullptr);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Found a bug at lm_main @ 171");
    EXPECT_EQ(lm_callbacks.begin, before.begin);
    EXPECT_EQ(lm_callbacks.point, before.point);
    EXPECT_EQ(lm_callbacks.end, before.end);
    EXPECT_EQ(lm_state.window, 5);
    EXPECT_EQ(lm_state.snap_distance, 33);
    LM_SetLineMode(-1, 0, 11, nullptr);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(SmoothingTest, DrawingPutsTheGuidesIntoTheDocument) {
    // The perspective mode places the guide each time it is chosen; the
    // symmetry line is offered to the document in every mode.
    LM_SetLineMode(LM_PERSPECTIVE, 0, 11, nullptr);
    EXPECT_EQ(fake_document.placed_perspective, 1);
    EXPECT_EQ(fake_document.placed_symmetry, 1);
    LM_SetLineMode(LM_SQUARE, 0, 11, nullptr);
    LM_SetLineMode(LM_CIRCLE, 0, 11, nullptr);
    EXPECT_EQ(fake_document.placed_perspective, 1);
    EXPECT_EQ(fake_document.placed_symmetry, 3);
    // Without a document the guide is not placed.
    fake_document.open = false;
    LM_SetLineMode(LM_PERSPECTIVE, 0, 11, nullptr);
    EXPECT_EQ(fake_document.placed_perspective, 1);
    // Without an engine nothing is called.
    lm_document = lm_document_t();
    LM_SetLineMode(LM_PERSPECTIVE, 0, 11, nullptr);
    LM_SetLineMode(LM_RULER, 0, 11, nullptr);
    EXPECT_EQ(fake_document.placed_symmetry, 4);
}

// The pen's flags (the eraser end here) and its device go along with every
// sample a mode sends on, also with the samples a snapping mode held back
// until it chose its axis, and with the repeats of the catch-up.
TEST_F(SmoothingTest, TheSamplesFlagsReachTheSinks) {
    for (int mode : {LM_STABILIZER, LM_SMOOTHING, LM_SQUARE, LM_ISOMETRIC}) {
        std::vector<Sample> in = Path(0, 0, 80, 3, 12);
        for (Sample &s : in) {
            s.flags = 2;
            s.device = 1;
        }
        int samples = 0;
        for (const SinkCall &c : Stroke(mode, 3, 11, in)) {
            if (c.kind == 'B' || c.kind == 'P') {
                EXPECT_EQ(c.flags, 2) << "mode " << mode;
                EXPECT_EQ(c.device, 1) << "mode " << mode;
                samples++;
            }
        }
        EXPECT_GE(samples, 12) << "mode " << mode;
    }
}

// Each stroke goes to the sinks handed over with its mode and to no others:
// a stroke of the second table leaves the first one silent, and a mode set
// without sinks sends nothing anywhere.
namespace other_sinks {
int begins, points, ends;
void Begin(const pen_sample_t *) { begins++; }
void Point(const pen_sample_t *) { points++; }
void End(void) { ends++; }
const lm_sinks_t table = {Begin, nullptr, nullptr, End, Point};
}  // namespace other_sinks

TEST_F(SmoothingTest, AStrokeReachesOnlyTheSinksItWasSetWith) {
    using namespace other_sinks;
    begins = points = ends = 0;
    std::vector<Sample> in = Path(0, 0, 40, 0, 6);
    LM_SetLineMode(LM_STABILIZER, 0, 11, &table);
    lm_callbacks.begin(&in[0]);
    for (size_t i = 1; i < in.size(); i++) {
        lm_callbacks.point(&in[i]);
    }
    lm_callbacks.end();
    EXPECT_EQ(begins, 1);
    EXPECT_GE(points, 5);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(Take().empty());
    begins = points = ends = 0;
    LM_SetLineMode(LM_SMOOTHING, 0, 11, nullptr);
    lm_callbacks.begin(&in[0]);
    lm_callbacks.point(&in[1]);
    lm_callbacks.end();
    EXPECT_EQ(begins + points + ends, 0);
    EXPECT_TRUE(Take().empty());
    // The recording table of the fixture hears its own strokes again.
    EXPECT_FALSE(Stroke(LM_STABILIZER, 0, 11, in).empty());
}

TEST_F(SmoothingTest, ScaledSize) {
    struct Case {
        int level, size;
        float expected;
    };
    const Case cases[] = {{0, 10, 10}, {1, 10, 12}, {3, 10, 20}, {4, 3, 7}, {0, 0, 1}, {0, -5, 1}, {4, 900, 1000}};
    // The interface's scale is the one the program hands the brush at start.
    Win_ConnectBrushEngine();
    for (const Case &c : cases) {
        win_scale_level = c.level;
        EXPECT_EQ(BR_ScaledSize(c.size), c.expected) << c.level << " " << c.size;
    }
    // Without it (a tool that paints without an interface) sizes keep their
    // 96-dpi value.
    br_extern = {};
    win_scale_level = 3;
    EXPECT_EQ(BR_ScaledSize(10), 10);
    EXPECT_EQ(BR_ScaledSize(0), 1);
    win_scale_level = 0;
}

}  // namespace
