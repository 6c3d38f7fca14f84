// Perspective: lines toward one, two or three vanishing points, the horizon
// and the verticals.
#include <math.h>
#include <string.h>

#include "tests/brush/lm_fixture.h"

namespace {

struct Point {
    float x, y;
};

class PerspectiveTest : public LineModeTest {
  protected:
    void SetPerspective(int count, Point p1, Point p2 = {0, 0}, Point p3 = {0, 0}) {
        fake_document.count = count;
        fake_document.points[0][0] = p1.x;
        fake_document.points[0][1] = p1.y;
        fake_document.points[1][0] = p2.x;
        fake_document.points[1][1] = p2.y;
        fake_document.points[2][0] = p3.x;
        fake_document.points[2][1] = p3.y;
    }

    // One stroke; returns the axis it snapped to and keeps what was sent.
    int Draw(const std::vector<Sample> &in) {
        StrokeOpen(LM_PERSPECTIVE, 0, 11, in);
        int axis = lm_guides.active_axis;
        lm_callbacks.end();
        sent = Take();
        return axis;
    }

    std::vector<SinkCall> sent;
};

// Distance of q from the line through a and b.
float OffLine(Point a, Point b, float qx, float qy) {
    float dx = b.x - a.x, dy = b.y - a.y;
    return fabsf(dx * (qy - a.y) - dy * (qx - a.x)) / hypotf(dx, dy);
}

// Whether the clip line a*x + b*y >= c lets a dab at (x, y) through.
bool Drawn(const float clip[3], float x, float y) { return clip[0] * x + clip[1] * y >= clip[2] - 1e-2f; }

TEST_F(PerspectiveTest, OnePointLinesConvergeOnTheVanishingPoint) {
    Point p1 = {500, 0};
    SetPerspective(1, p1);
    const Point starts[] = {{0, 100}, {0, -300}, {900, 200}, {450, -60}};
    for (Point s : starts) {
        // Aim three quarters of the way toward P1, a little off the line.
        float ex = s.x + (p1.x - s.x) * 0.75f, ey = s.y + (p1.y - s.y) * 0.75f + 2;
        ASSERT_EQ(Draw(Path(s.x, s.y, ex, ey, 12)), 0) << s.x << "," << s.y;
        std::vector<SinkCall> points = Only(sent, 'P');
        ASSERT_FALSE(points.empty());
        for (const SinkCall &p : points) {
            EXPECT_LT(OffLine(s, p1, p.v[0], p.v[1]), 1e-2f) << s.x << "," << s.y;
        }
    }
}

TEST_F(PerspectiveTest, LineTowardVanishingPointStopsThere) {
    Point p1 = {500, 0};
    SetPerspective(1, p1);
    // Starts at (0, 100), runs past P1 to (1000, -100).
    Draw(Path(0, 100, 1000, -100, 41));
    float clip[3] = {};
    int before = 0, beyond = 0;
    for (const SinkCall &c : sent) {
        if (c.kind == 'A') {
            memcpy(clip, c.v, sizeof(clip));
        } else if (c.kind == 'P') {
            EXPECT_LT(OffLine({0, 100}, p1, c.v[0], c.v[1]), 1e-2f);
            bool drawn = Drawn(clip, c.v[0], c.v[1]);
            EXPECT_EQ(drawn, c.v[0] <= 500 + 1e-2f) << c.v[0];
            (drawn ? before : beyond)++;
        }
    }
    EXPECT_GT(before, 10);
    EXPECT_GT(beyond, 10);
    // Clip B is not used here, and the guide end clears clip A.
    for (const SinkCall &c : Only(sent, 'V')) {
        EXPECT_EQ(c.v[0], 0);
        EXPECT_EQ(c.v[1], 0);
    }
    EXPECT_EQ(lm_state.clip_a_a, 0);
    EXPECT_EQ(lm_state.clip_a_b, 0);
    EXPECT_EQ(lm_state.clip_a_c, 0);
    EXPECT_EQ(lm_guides.active_axis, -1);
}

TEST_F(PerspectiveTest, OnePointHorizontalAndVertical) {
    // P1 far off both axes of the moves below.
    SetPerspective(1, {-3000, 1000});
    struct Case {
        float dx, dy;
        int axis;
    };
    const Case cases[] = {
        {20, 20, 1},    // |dx| = |dy|: the horizontal, favoured by a pixel
        {19.5f, 20, 1}, // |dx| > |dy| - 1: still the horizontal
        {19, 20, 2},    // |dx| <= |dy| - 1: the vertical
        {30, 2, 1},     {-1, -30, 2}, {-25, -24, 1},
    };
    for (const Case &c : cases) {
        // Only the last sample lies beyond the snap distance: it decides.
        std::vector<Sample> in = {{0, 0, 1, 0, 0, 0, 0}, {c.dx, c.dy, 1, 0, 0, 0, 0.01f},
                                  {c.dx * 2, c.dy * 2, 1, 0, 0, 0, 0.02f}};
        ASSERT_EQ(Draw(in), c.axis) << c.dx << "," << c.dy;
        for (const SinkCall &p : Only(sent, 'P')) {
            EXPECT_EQ(p.v[c.axis == 1 ? 1 : 0], 0);
        }
        for (const SinkCall &a : Only(sent, 'A')) {
            EXPECT_EQ(a.v[0], 0);
            EXPECT_EQ(a.v[1], 0);
        }
    }
}

TEST_F(PerspectiveTest, TwoPointCandidates) {
    Point p1 = {-1000, 0}, p2 = {1000, 0};
    SetPerspective(2, p1, p2);
    // Toward P2 and toward P1.
    ASSERT_EQ(Draw(Path(0, 200, 300, 140, 10)), 1);
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_LT(OffLine({0, 200}, p2, p.v[0], p.v[1]), 1e-2f);
    }
    ASSERT_EQ(Draw(Path(0, 200, -300, 140, 10)), 0);
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_LT(OffLine({0, 200}, p1, p.v[0], p.v[1]), 1e-2f);
    }
    // A vertical: perpendicular to the horizon.
    ASSERT_EQ(Draw(Path(40, 200, 45, 400, 10)), 2);
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_NEAR(p.v[0], 40, 1e-3f);
    }
    // Along the horizon from a start close to it: onto the horizon itself.
    ASSERT_EQ(Draw(Path(0, 0.5f, 50, 0.5f, 10)), 3);
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_NEAR(p.v[1], 0, 1e-4f);
    }
    // The same movement well off the horizon is a line toward a point.
    EXPECT_NE(Draw(Path(0, 30, 50, 30, 10)), 3);
}

TEST_F(PerspectiveTest, TwoPointPerpendicularFollowsATiltedHorizon) {
    Point p1 = {-1000, -100}, p2 = {1000, 100};
    SetPerspective(2, p1, p2);
    ASSERT_EQ(Draw(Path(0, 300, -30, 600, 10)), 2);
    // The perpendicular runs along (-0.1, 1) through the start.
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_LT(OffLine({0, 300}, {-10, 400}, p.v[0], p.v[1]), 1e-2f);
    }
}

TEST_F(PerspectiveTest, TwoPointWithCoincidingPoints) {
    SetPerspective(2, {100, 50}, {100, 50});
    // The horizon is taken as the horizontal through P1.
    ASSERT_EQ(Draw(Path(0, 50, 60, 50, 10)), 3);
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_NEAR(p.v[1], 50, 1e-4f);
    }
    ASSERT_EQ(Draw(Path(0, 50, 1, 120, 10)), 2);
    for (const SinkCall &c : sent) {
        for (float v : c.v) {
            ASSERT_TRUE(isfinite(v));
        }
        if (c.kind == 'P') {
            EXPECT_NEAR(c.v[0], 0, 1e-4f);
        }
    }
    // Locked on the perpendicular: the vertical, not NaN.
    lm_guides.selected_handle = 2;
    Draw(Path(7, 9, 30, 80, 5));
    for (const SinkCall &p : Only(sent, 'P')) {
        EXPECT_NEAR(p.v[0], 7, 1e-4f);
    }
}

TEST_F(PerspectiveTest, ThreePointVariantForCountsOtherThanOneAndTwo) {
    Point p3 = {2000, 3000};
    for (int count : {3, 0, 7}) {
        SetPerspective(count, {-1000, 0}, {1000, 0}, p3);
        ASSERT_EQ(Draw(Path(0, 100, 200, 390, 10)), 2) << count;
        for (const SinkCall &p : Only(sent, 'P')) {
            EXPECT_LT(OffLine({0, 100}, p3, p.v[0], p.v[1]), 1e-2f) << count;
        }
        // Horizon in the three-point variant too.
        EXPECT_EQ(Draw(Path(0, 0.5f, 50, 0.5f, 10)), 3) << count;
    }
    // With two points the same stroke is the perpendicular, not toward P3.
    SetPerspective(2, {-1000, 0}, {1000, 0}, p3);
    ASSERT_EQ(Draw(Path(0, 100, 200, 390, 10)), 2);
    std::vector<SinkCall> points = Only(sent, 'P');
    EXPECT_NEAR(points.back().v[0], 0, 1e-3f);
}

TEST_F(PerspectiveTest, ThreePointWithCoincidingPointsStaysFinite) {
    SetPerspective(3, {0, 0}, {0, 0}, {0, 0});
    for (const std::vector<Sample> &in : {Path(0, 0, 50, 3, 10), Path(10, 10, 60, 90, 10)}) {
        Draw(in);
        for (const SinkCall &c : sent) {
            for (float v : c.v) {
                ASSERT_TRUE(isfinite(v));
            }
        }
    }
}

TEST_F(PerspectiveTest, LockedHandles) {
    struct Case {
        int count, handle;
        Point toward;  // the line passes through the start and this point
    };
    const Point start = {100, 100};
    const Case cases[] = {
        {1, 0, {500, 0}},   {1, 1, {200, 100}},  {1, 2, {100, 200}}, {1, 9, {100, 200}},
        {2, 0, {500, 0}},   {2, 1, {-400, 50}},  {2, 2, {100, 200}},  // perpendicular to a flat horizon
        {3, 0, {500, 0}},   {3, 1, {-400, 50}},  {3, 2, {300, 900}},
    };
    for (const Case &c : cases) {
        SetPerspective(c.count, {500, 0}, {-400, 50}, {300, 900});
        if (c.count == 2) {
            fake_document.points[1][1] = 0;
        }
        Point toward = c.toward;
        if (c.count == 2 && c.handle == 1) {
            toward.y = 0;
        }
        lm_guides.selected_handle = c.handle;
        // Moving across the line: the points still lie on it, from the first.
        StrokeOpen(LM_PERSPECTIVE, 0, 11, Path(start.x, start.y, start.x + 8, start.y - 30, 4));
        EXPECT_EQ(lm_guides.active_axis, c.handle);
        lm_callbacks.end();
        std::vector<SinkCall> points = Only(Take(), 'P');
        ASSERT_EQ(points.size(), 3u) << c.count << " / " << c.handle;
        for (const SinkCall &p : points) {
            EXPECT_LT(OffLine(start, toward, p.v[0], p.v[1]), 1e-2f) << c.count << " / " << c.handle;
        }
        // The handle stays for the next stroke.
        EXPECT_EQ(lm_guides.selected_handle, c.handle);
        EXPECT_EQ(lm_guides.active_axis, -1);
    }
}

TEST_F(PerspectiveTest, StrokeStartingOnTheVanishingPoint) {
    SetPerspective(1, {100, 100});
    lm_guides.selected_handle = 0;
    Draw(Path(100, 100, 150, 170, 5));
    std::vector<SinkCall> points = Only(sent, 'P');
    ASSERT_EQ(points.size(), 4u);
    for (const SinkCall &c : sent) {
        for (float v : c.v) {
            ASSERT_TRUE(isfinite(v));
        }
    }
    // Unlocked, the direction toward the point is never chosen.
    lm_guides.selected_handle = -1;
    EXPECT_NE(Draw(Path(100, 100, 150, 170, 5)), 0);
}

// Golden path, one point at (1000, 1000), snap distance 11: the first
// sample goes out unchanged, the next two wait, the third decides for the
// line toward P1 (the diagonal y = x), and the held samples come out on it,
// each after clip A, which keeps the side of P1 where the stroke began.
TEST_F(PerspectiveTest, GoldenPath) {
    SetPerspective(1, {1000, 1000});
    std::vector<Sample> in = {{0, 0, 1, 0, 0, 0, 0},     {3, 4, 1, 0, 0, 0, 0.01f}, {6, 7, 1, 0, 0, 0, 0.02f},
                              {15, 16, 1, 0, 0, 0, 0.03f}, {30, 30, 1, 0, 0, 0, 0.04f}};
    ASSERT_EQ(Draw(in), 0);
    const char *kinds = "BAVPAVPAVPAVPE";
    ASSERT_EQ(sent.size(), strlen(kinds));
    const float golden[] = {0, 3.5f, 6.5f, 15.5f, 30};
    const float r = 0.70710678f;
    int point = 0;
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].kind, kinds[i]) << i;
        if (sent[i].kind == 'B' || sent[i].kind == 'P') {
            EXPECT_NEAR(sent[i].v[0], golden[point], 1e-3f);
            EXPECT_NEAR(sent[i].v[1], golden[point], 1e-3f);
            EXPECT_FLOAT_EQ(sent[i].v[6], in[point].time);
            point++;
        }
        if (sent[i].kind == 'A') {
            EXPECT_NEAR(sent[i].v[0], -r, 1e-5f);
            EXPECT_NEAR(sent[i].v[1], -r, 1e-5f);
            EXPECT_NEAR(sent[i].v[2], -2000 * r, 1e-2f);
        }
    }
}

TEST_F(PerspectiveTest, WithoutADocumentTheStrokeIsFreehand) {
    std::vector<Sample> in = Path(0, 0, 40, 25, 6);
    fake_document.open = false;
    Draw(in);
    EXPECT_EQ(Only(sent, 'P').size(), in.size() - 1);
    // Without an engine at all the table is empty.
    lm_document = lm_document_t();
    Draw(in);
    std::vector<SinkCall> points = Only(sent, 'P');
    ASSERT_EQ(points.size(), in.size() - 1);
    for (size_t i = 0; i < points.size(); i++) {
        EXPECT_EQ(points[i].v[0], in[i + 1].x);
        EXPECT_EQ(points[i].v[1], in[i + 1].y);
    }
}

}  // namespace
