// Marching-ants outlines traced from coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tests/brush/shape_helpers.h"
#include "tests/common/test_env.h"

namespace {

struct AntsTest : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        SH_InitSpanCache();
    }
};

// Flattens the x, y pairs so that whole outlines can be compared with ==.
std::vector<std::pair<float, float>> Points(const sh_outline_t *outline) {
    std::vector<std::pair<float, float>> points;
    for (int32_t i = 0; i < outline->count; i++) {
        points.push_back({outline->points[2 * i], outline->points[2 * i + 1]});
    }
    return points;
}

// Level coordinates are quarter pixels: pixel 5 covers 20 up to 24. The bounds start inside out
// and grow around every pixel, so the list must not be empty.
shape_level_t *Pixels(const std::vector<std::pair<int32_t, int32_t>> &pixels) {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (auto [x, y] : pixels) {
        x0 = std::min(x0, 4 * x), y0 = std::min(y0, 4 * y);
        x1 = std::max(x1, 4 * x + 4), y1 = std::max(y1, 4 * y + 4);
    }
    shape_level_t *level = SH_CreateLevel(x0, y0, x1, y1);
    for (auto [x, y] : pixels) {
        SH_AddRectRows(level, 4 * x, 4 * y, 4 * x + 4, 4 * y + 4);
    }
    return level;
}

TEST_F(AntsTest, RectangleOutlinesAreItsSidesAtEveryLevel) {
    shape_t *shape = SH_RectShape(10, 20, 110, 70);
    // Points come in pairs, one pair per segment, so each corner appears twice: four sides make
    // eight points.
    const std::vector<std::pair<float, float>> sides = {{10, 20}, {110, 20}, {110, 20}, {110, 70},
                                                        {110, 70}, {10, 70}, {10, 70},  {10, 20}};
    EXPECT_EQ(shape->outlines[0], nullptr);
    EXPECT_EQ(shape->outlines[1], nullptr);
    for (int j = 0; j <= 1; j++) {
        ASSERT_NE(shape->outlines[j + 2], nullptr);
        EXPECT_EQ(shape->outlines[j + 2]->capacity, 8);
        EXPECT_EQ(Points(shape->outlines[j + 2]), sides);
    }
    SH_ReleaseShape(shape);

    // A single pixel made as a rectangle keeps its square outline, unlike the traced pixels of the
    // next test, which become diamonds.
    shape = SH_RectShape(5, 5, 6, 6);
    EXPECT_EQ(Points(shape->outlines[2]),
              (std::vector<std::pair<float, float>>{{5, 5}, {6, 5}, {6, 5}, {6, 6}, {6, 6}, {5, 6}, {5, 6}, {5, 5}}));
    SH_ReleaseShape(shape);
}

TEST_F(AntsTest, TwoSinglePixelsTraceAsDiamonds) {
    shape_t *shape = SH_FinishShape(Pixels({{5, 5}, {20, 5}}));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->plain_rect, 0);
    const sh_outline_t *outline = shape->outlines[2];
    ASSERT_NE(outline, nullptr);
    // Two diamonds of four segments, two points each, make 16.
    ASSERT_EQ(outline->count, 16);
    EXPECT_EQ(outline->capacity, 16);
    // Sets drop the repeated end points and the order of tracing, which leaves four distinct
    // midpoints per pixel.
    std::set<std::pair<float, float>> got, expect;
    for (auto p : Points(outline)) {
        got.insert(p);
    }
    for (float px : {5.0f, 20.0f}) {
        expect.insert({px + 0.5f, 5});
        expect.insert({px + 1, 5.5f});
        expect.insert({px + 0.5f, 6});
        expect.insert({px, 5.5f});
    }
    EXPECT_EQ(got, expect);
    // Every segment joins two neighbouring sides' midpoints.
    for (int32_t i = 0; i < outline->count; i += 2) {
        float dx = outline->points[2 * i] - outline->points[2 * i + 2];
        float dy = outline->points[2 * i + 1] - outline->points[2 * i + 3];
        // Half a pixel in each direction: 0.25 + 0.25 = 0.5.
        EXPECT_FLOAT_EQ(dx * dx + dy * dy, 0.5f);
    }
    SH_ReleaseShape(shape);
}

TEST_F(AntsTest, ContourFollowsPixelBoundaries) {
    // An L of two rectangles: straight edges lie on the pixel boundaries
    // (coverage steps from full to empty between two samples).
    shape_level_t *a = SH_CreateLevel(0, 0, 40, 80);
    // In quarter pixels, so this part is 10 x 20 pixels and the other 20 x 10.
    SH_AddRectRows(a, 0, 0, 40, 80);
    shape_level_t *b = SH_CreateLevel(0, 0, 80, 40);
    SH_AddRectRows(b, 0, 0, 80, 40);
    shape_t *shape = SH_FinishShape(SH_CombineLevels(a, b, SH_UNION));
    // The union is a level of its own, so the two inputs are still the test's to free.
    SH_FreeLevel(a);
    SH_FreeLevel(b);
    ASSERT_EQ(shape->plain_rect, 0);
    const sh_outline_t *outline = shape->outlines[2];
    ASSERT_NE(outline, nullptr);
    int on_right_edge = 0;
    float length = 0;
    for (auto [x, y] : Points(outline)) {
        // Every point lies on the L's border, corners cut by half a pixel.
        float d = 1e9f;
        // Lowers d to the distance from this segment, taken as the larger of the x and y offsets.
        // Clamping to the segment's box gives the nearest point only because each side is
        // horizontal or vertical.
        auto seg = [&](float x0, float y0, float x1, float y1) {
            float cx = std::clamp(x, std::min(x0, x1), std::max(x0, x1));
            float cy = std::clamp(y, std::min(y0, y1), std::max(y0, y1));
            d = std::min(d, std::max(std::abs(x - cx), std::abs(y - cy)));
        };
        seg(0, 0, 20, 0), seg(20, 0, 20, 10), seg(20, 10, 10, 10), seg(10, 10, 10, 20), seg(10, 20, 0, 20),
            seg(0, 20, 0, 0);
        EXPECT_LE(d, 0.5f) << x << "," << y;
        // Counts points on the right side away from its two corners. A contour that cut across
        // there would pass the distance check with few points on the edge itself.
        if (x == 20.0f && y > 0.5f && y < 9.5f) {
            on_right_edge++;
        }
    }
    EXPECT_GE(on_right_edge, 8);
    for (int32_t i = 0; i < outline->count; i += 2) {
        length += std::hypot(outline->points[2 * i] - outline->points[2 * i + 2],
                             outline->points[2 * i + 1] - outline->points[2 * i + 3]);
    }
    // The border is 20 + 10 + 10 + 10 + 10 + 20 = 80 long. Cutting a corner by half a pixel
    // replaces 1 by about 0.71, so six corners take off about 1.8, within the tolerance.
    EXPECT_NEAR(length, 80.0f, 3.0f);
    SH_ReleaseShape(shape);
}

TEST_F(AntsTest, TooManyPointsLeaveTheFinestLevelWithoutOutline) {
    std::vector<std::pair<int32_t, int32_t>> pixels;
    // Steps of 3 give 40 pixels each way and leave two empty pixels between neighbours, so no
    // diamonds merge.
    for (int32_t y = 0; y < 120; y += 3) {
        for (int32_t x = 0; x < 120; x += 3) {
            pixels.push_back({x, y});
        }
    }
    shape_t *shape = SH_FinishShape(Pixels(pixels));  // 1600 diamonds need 12,800 points
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->outlines[2], nullptr);
    // A level over the limit loses only its own outline; the coarser ones must still have theirs.
    for (int j = 3; j < SH_LEVELS; j++) {
        EXPECT_NE(shape->outlines[j], nullptr) << j;
    }
    SH_ReleaseShape(shape);
}

}  // namespace
