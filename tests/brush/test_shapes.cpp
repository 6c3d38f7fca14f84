// Selection shapes: levels, combination, moves, the run test and the shape
// lists, checked against coverage worked out by hand.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>

#include "tests/brush/shape_helpers.h"
#include "tests/common/test_env.h"

namespace {

struct ShapeTest : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        SH_InitSpanCache();
        shapes_before = LiveShapes();
        levels_before = sh_level_count;
    }
    void TearDown() override {
        // Every test releases what it made.
        EXPECT_EQ(LiveShapes(), shapes_before);
        EXPECT_EQ(sh_level_count, levels_before);
    }
    int32_t shapes_before = 0, levels_before = 0;
};

struct Bounds {
    int32_t x0, first, x1, end;
};

Bounds BoundsOf(const shape_level_t *level) { return {level->x0, level->first, level->x1, level->end}; }

bool operator==(const Bounds &a, const Bounds &b) {
    return a.x0 == b.x0 && a.first == b.first && a.x1 == b.x1 && a.end == b.end;
}

std::ostream &operator<<(std::ostream &out, const Bounds &b) {
    return out << "[" << b.x0 << "," << b.x1 << ")x[" << b.first << "," << b.end << ")";
}

TEST_F(ShapeTest, RectangleLevelsHalveWithFloor) {
    shape_t *shape = SH_RectShape(0, 0, 100, 50);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->plain_rect, 1);
    EXPECT_EQ(shape->refcount, 1);
    EXPECT_EQ(BoundsOf(shape->levels[0]), (Bounds{0, 0, 400, 200}));
    EXPECT_EQ(BoundsOf(shape->levels[2]), (Bounds{0, 0, 100, 50}));
    EXPECT_EQ(BoundsOf(shape->levels[8]), (Bounds{0, 0, 1, 1}));
    for (int L = 9; L < SH_LEVELS; L++) {
        SCOPED_TRACE(L);
        EXPECT_EQ(BoundsOf(shape->levels[L]), (Bounds{0, 0, 0, 1}));
        EXPECT_EQ(DumpLevel(shape->levels[L]), "0: 0/+1 0/-1\n");
    }
    SH_ReleaseShape(shape);

    // Negative coordinates halve by floor division.
    shape = SH_RectShape(-3, -5, 7, 2);
    EXPECT_EQ(BoundsOf(shape->levels[2]), (Bounds{-3, -5, 7, 2}));
    EXPECT_EQ(shape->levels[3]->x0, -2);
    EXPECT_EQ(shape->levels[4]->x0, -1);
    EXPECT_EQ(shape->levels[3]->first, -3);
    EXPECT_EQ(shape->levels[4]->first, -2);
    SH_ReleaseShape(shape);
}

// A rectangle at quarter-pixel edges: every pixel's coverage is its overlap
// area, exactly, at level 0.
TEST_F(ShapeTest, QuarterPixelRectangleCoverageIsItsOverlapArea) {
    const int32_t qx0 = 5, qy0 = 3, qx1 = 37, qy1 = 22;  // 1.25 .. 9.25 by 0.75 .. 5.5 pixels
    shape_level_t *level = SH_CreateLevel(qx0, qy0, qx1, qy1);
    SH_AddRectRows(level, qx0, qy0, qx1, qy1);
    shape_t *shape = SH_FinishShape(level);
    ASSERT_NE(shape, nullptr);
    std::vector<int16_t> cov = Coverage(shape, 0, -2, -2, 16, 12);
    for (int32_t y = -2; y < 10; y++) {
        for (int32_t x = -2; x < 14; x++) {
            int32_t ox = std::max(0, std::min(4 * x + 4, qx1) - std::max(4 * x, qx0));
            int32_t oy = std::max(0, std::min(4 * y + 4, qy1) - std::max(4 * y, qy0));
            EXPECT_EQ(cov[(y + 2) * 16 + (x + 2)], ox * oy * 1024) << x << "," << y;
        }
    }
    EXPECT_EQ(CoverageSum(cov), (int64_t)(qx1 - qx0) * (qy1 - qy0) * 1024);
    SH_ReleaseShape(shape);
}

// Area and edge pixels of polygons against their analytic areas.
TEST_F(ShapeTest, PolygonCoverageMatchesAnalyticArea) {
    struct Case {
        const char *name;
        std::vector<float> xs, ys;
        double area;
    };
    const double pi = 3.14159265358979;
    Case cases[] = {
        {"triangle", {10, 90, 10}, {10, 10, 70}, 0.5 * 80 * 60},
        {"triangle reversed", {10, 10, 90}, {10, 70, 10}, 0.5 * 80 * 60},
        {"diamond", {60, 100, 60, 20}, {20, 60, 100, 60}, 2 * 40 * 40},
        {"rect fractional", {10.5f, 50.25f, 50.25f, 10.5f}, {5.75f, 5.75f, 30, 30}, 39.75 * 24.25},
        {"octagon", {}, {}, 0},
    };
    for (int i = 0; i < 8; i++) {
        cases[4].xs.push_back(64 + 50 * (float)cos(i * pi / 4));
        cases[4].ys.push_back(64 + 50 * (float)sin(i * pi / 4));
    }
    cases[4].area = 0.5 * 8 * 50 * 50 * sin(pi / 4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shape_level_t *level = SH_PolygonLevel((int32_t)c.xs.size(), c.xs.data(), c.ys.data());
        shape_t *shape = SH_FinishShape(level);
        ASSERT_NE(shape, nullptr);
        std::vector<int16_t> cov = Coverage(shape, 0, 0, 0, 128, 128);
        double area = (double)CoverageSum(cov) / 16384.0;
        // Edges are rasterised at quarter pixels: half a quarter of error
        // along the perimeter at most.
        double perimeter = 0;
        for (size_t k = 0; k < c.xs.size(); k++) {
            size_t n = (k + 1) % c.xs.size();
            perimeter += hypot(c.xs[n] - c.xs[k], c.ys[n] - c.ys[k]);
        }
        EXPECT_NEAR(area, c.area, perimeter * 0.25);
        // Pixels well inside are full, well outside empty; the partial ones
        // lie along the edges only.
        int32_t partial = 0;
        for (int16_t v : cov) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 0x4000);
            partial += v != 0 && v != 0x4000;
        }
        EXPECT_LE(partial, (int32_t)(perimeter * 2.5));
        EXPECT_GT(partial, 0);
        EXPECT_EQ(shape->plain_rect, std::string(c.name) == "rect fractional" ? 1 : 0);
        SH_ReleaseShape(shape);
    }
}

// What normalising must leave: per row, +1 where the winding sum leaves zero
// and -1 where it returns there, over the rows and columns actually used.
struct Normal {
    std::string dump;
    Bounds bounds;
};

Normal ExpectedNormal(const shape_level_t *level) {
    std::vector<std::string> rows;
    int32_t minx = 0, maxx = 0, first = 0, last = 0;
    bool any = false;
    for (int32_t row = level->first; row < level->end; row++) {
        std::string text = std::to_string(row) + ":";
        int32_t sum = 0;
        for (const shape_edge_t *e = SH_Row(level, row); e != nullptr; e = e->next) {
            int32_t next = sum + e->delta;
            if ((sum == 0) != (next == 0)) {
                text += " " + std::to_string(e->x) + (sum == 0 ? "/+1" : "/-1");
                minx = any ? std::min(minx, e->x) : e->x;
                maxx = any ? std::max(maxx, e->x) : e->x;
                first = any ? first : row;
                last = row;
                any = true;
            }
            sum = next;
        }
        rows.push_back(text + "\n");
    }
    Normal normal{"", {minx, first, maxx, last + 1}};
    for (int32_t row = first; any && row <= last; row++) {
        normal.dump += rows[row - level->first];
    }
    return normal;
}

TEST_F(ShapeTest, NormalisingKeepsOnlyWindingChanges) {
    // Overlapping, reversed and cancelling polygon edges.
    float xs[6] = {10, 60.5f, 20, 70, 5, 40}, ys[6] = {10, 12, 50.25f, 40, 30, 8};
    shape_level_t *level = SH_PolygonLevel(6, xs, ys);
    SH_AddRectRows(level, 30, 45, 200, 150);
    SH_AddCrossing(level, 90, 100, -1);
    SH_AddCrossing(level, 90, 100, 1);
    Normal expected = ExpectedNormal(level);
    ASSERT_NE(expected.dump.find("/+1"), std::string::npos);
    // The copying form leaves its input as it was.
    std::string input = DumpLevel(level);
    Bounds input_bounds = BoundsOf(level);
    shape_level_t *copy = SH_NormalizeLevel(level);
    EXPECT_EQ(DumpLevel(copy), expected.dump);
    EXPECT_EQ(BoundsOf(copy), expected.bounds);
    EXPECT_NE(copy->id, level->id);
    EXPECT_EQ(DumpLevel(level), input);
    EXPECT_EQ(BoundsOf(level), input_bounds);
    SH_FreeLevel(copy);
    SH_NormalizeLevelInPlace(level);
    EXPECT_EQ(DumpLevel(level), expected.dump);
    EXPECT_EQ(BoundsOf(level), expected.bounds);
    SH_FreeLevel(level);

    // A level whose winding never leaves zero gives a level without a
    // crossing: a one-unit box at the old corner.
    shape_level_t *cancelled = SH_CreateLevel(4, 6, 30, 20);
    SH_AddCrossing(cancelled, 10, 8, 0);
    SH_AddCrossing(cancelled, 12, 9, 0);
    shape_level_t *empty = SH_NormalizeLevel(cancelled);
    EXPECT_EQ(SH_CountCrossings(empty), 0);
    EXPECT_EQ(DumpLevel(empty), "6:\n");
    EXPECT_EQ(BoundsOf(empty), (Bounds{4, 6, 5, 7}));
    EXPECT_EQ(SH_CountCrossings(cancelled), 2) << "the input keeps its crossings";
    SH_FreeLevel(empty);
    SH_FreeLevel(cancelled);
}

TEST_F(ShapeTest, LassoSmoothsAndRefusesTooFewPoints) {
    float xs[3] = {1, 50, 9}, ys[3] = {1, 3, 40};
    EXPECT_EQ(SH_LassoShape(1, xs, ys), nullptr);
    EXPECT_EQ(SH_LassoShape(2, xs, ys), nullptr);
    // A circle of 64 points: the smoothed path stays close to the circle.
    std::vector<float> cx, cy;
    for (int i = 0; i < 64; i++) {
        cx.push_back(100 + 40 * cosf(i * 6.2831853f / 64));
        cy.push_back(100 + 40 * sinf(i * 6.2831853f / 64));
    }
    shape_t *shape = SH_LassoShape(64, cx.data(), cy.data());
    ASSERT_NE(shape, nullptr);
    double area = (double)CoverageSum(Coverage(shape, 0, 0, 0, 256, 256)) / 16384.0;
    EXPECT_NEAR(area, 3.14159265 * 40 * 40, 60.0);
    EXPECT_EQ(SH_TestSpan(shape, 0, 100, 100, 1), 1);
    EXPECT_EQ(SH_TestSpan(shape, 0, 145, 100, 1), -1);
    SH_ReleaseShape(shape);
}

TEST_F(ShapeTest, CombineUnionSubtractIntersect) {
    auto rect = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        shape_level_t *level = SH_CreateLevel(4 * x0, 4 * y0, 4 * x1, 4 * y1);
        SH_AddRectRows(level, 4 * x0, 4 * y0, 4 * x1, 4 * y1);
        return level;
    };
    // Overlapping union: two crossings per row, not a rectangle.
    shape_level_t *a = rect(0, 0, 10, 10), *b = rect(5, 5, 20, 15);
    shape_t *shape = SH_FinishShape(SH_CombineLevels(a, b, SH_UNION));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->plain_rect, 0);
    for (int32_t row = 20; row < 40; row++) {
        const shape_edge_t *e = SH_Row(shape->levels[0], row);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->x, 0);
        ASSERT_NE(e->next, nullptr);
        EXPECT_EQ(e->next->x, 80);
        EXPECT_EQ(e->next->next, nullptr);
    }
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 32, 32)), (100 + 150 - 25) * 16384LL);
    SH_ReleaseShape(shape);
    // Subtract and intersect of the same pair.
    shape = SH_FinishShape(SH_CombineLevels(a, b, SH_SUBTRACT));
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 32, 32)), 75 * 16384LL);
    SH_ReleaseShape(shape);
    shape = SH_FinishShape(SH_CombineLevels(a, b, SH_INTERSECT));
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 32, 32)), 25 * 16384LL);
    EXPECT_EQ(shape->plain_rect, 1);
    SH_ReleaseShape(shape);
    // An unknown operation yields nothing.
    EXPECT_EQ(SH_FinishShape(SH_CombineLevels(a, b, 7)), nullptr);
    SH_FreeLevel(b);

    // A union that is itself a rectangle.
    b = rect(0, 10, 10, 20);
    shape = SH_FinishShape(SH_CombineLevels(a, b, SH_UNION));
    EXPECT_EQ(shape->plain_rect, 1);
    EXPECT_EQ(BoundsOf(shape->levels[2]), (Bounds{0, 0, 10, 20}));
    SH_ReleaseShape(shape);
    SH_FreeLevel(b);

    // Disjoint intersection: nothing.
    b = rect(30, 30, 40, 40);
    EXPECT_EQ(SH_FinishShape(SH_CombineLevels(a, b, SH_INTERSECT)), nullptr);
    SH_FreeLevel(b);

    // Identical subtraction: an empty run at the old x1 in every row; the
    // shape exists, covers nothing and counts as a zero-width rectangle.
    b = rect(0, 0, 10, 10);
    shape = SH_FinishShape(SH_CombineLevels(a, b, SH_SUBTRACT));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(SH_Row(shape->levels[0], 5)->x, 40);
    EXPECT_EQ(SH_Row(shape->levels[0], 5)->next->x, 40);
    EXPECT_EQ(shape->plain_rect, 1);
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 16, 16)), 0);
    SH_ReleaseShape(shape);
    SH_FreeLevel(b);
    SH_FreeLevel(a);
}

TEST_F(ShapeTest, EmptyRunCoversNothing) {
    shape_level_t *level = SH_CreateLevel(0, 0, 40, 4);
    SH_AddRectRows(level, 0, 0, 40, 4);
    SH_AddCrossing(level, 20, 2, -1);
    SH_AddCrossing(level, 20, 2, 1);
    shape_t *shape = SH_FinishShape(level);
    EXPECT_EQ(CoverageSum(Coverage(shape, 0, 0, 0, 16, 2)), 10 * 16384LL);
    SH_ReleaseShape(shape);
}

TEST_F(ShapeTest, MovedShapesKeepEveryLevelInStep) {
    // Ten moves by one pixel, then by negative offsets: every level equals
    // that of a rectangle made at the final place.
    shape_t *shape = SH_RectShape(0, 0, 8, 8);
    for (int i = 0; i < 10; i++) {
        shape_t *moved = SH_MoveShape(shape, 1, 0);
        SH_ReleaseShape(shape);
        shape = moved;
    }
    shape_t *moved = SH_MoveShape(shape, -13, -37);
    SH_ReleaseShape(shape);
    shape = moved;
    EXPECT_EQ(shape->plain_rect, 0);  // a moved copy never keeps the flag
    shape_t *fresh = SH_RectShape(-3, -37, 5, -29);
    for (int L = 0; L < SH_LEVELS; L++) {
        SCOPED_TRACE(L);
        EXPECT_EQ(BoundsOf(shape->levels[L]), BoundsOf(fresh->levels[L]));
        EXPECT_EQ(DumpLevel(shape->levels[L]), DumpLevel(fresh->levels[L]));
    }
    // The outlines moved by the exact offsets.
    for (int L = 2; L < SH_LEVELS; L++) {
        ASSERT_NE(shape->outlines[L], nullptr);
        ASSERT_EQ(shape->outlines[L]->count, fresh->outlines[L]->count);
    }
    for (int i = 0; i < 16; i++) {
        EXPECT_FLOAT_EQ(shape->outlines[2]->points[i], fresh->outlines[2]->points[i]);
    }
    SH_ReleaseShape(fresh);
    SH_ReleaseShape(shape);
}

TEST_F(ShapeTest, CopyAndReferenceCounts) {
    shape_t *shape = SH_RectShape(2, 3, 40, 30);
    ASSERT_EQ(shape->plain_rect, 1);
    // A copy has levels and outlines of its own, the same crossing by
    // crossing and point by point, and is not taken for a plain rectangle.
    shape_t *copy = SH_CopyShape(shape);
    EXPECT_NE(copy->guid, shape->guid);
    EXPECT_EQ(copy->refcount, 1);
    EXPECT_EQ(copy->plain_rect, 0);
    EXPECT_EQ(SH_FindShape(copy->guid), copy);
    for (int L = 0; L < SH_LEVELS; L++) {
        SCOPED_TRACE(L);
        EXPECT_EQ(DumpLevel(copy->levels[L]), DumpLevel(shape->levels[L]));
        EXPECT_EQ(BoundsOf(copy->levels[L]), BoundsOf(shape->levels[L]));
        EXPECT_NE(copy->levels[L]->id, shape->levels[L]->id);
    }
    EXPECT_EQ(copy->outlines[0], nullptr);
    EXPECT_EQ(copy->outlines[1], nullptr);
    for (int L = 2; L < SH_LEVELS; L++) {
        SCOPED_TRACE(L);
        ASSERT_NE(copy->outlines[L], nullptr);
        ASSERT_NE(copy->outlines[L], shape->outlines[L]);
        ASSERT_EQ(copy->outlines[L]->count, shape->outlines[L]->count);
        EXPECT_EQ(copy->outlines[L]->capacity, shape->outlines[L]->capacity);
        ASSERT_NE(copy->outlines[L]->points, shape->outlines[L]->points);
        for (int32_t i = 0; i < 2 * shape->outlines[L]->count; i++) {
            EXPECT_EQ(copy->outlines[L]->points[i], shape->outlines[L]->points[i]);
        }
    }
    EXPECT_EQ(sh_level_count - levels_before, 26);
    // The copy outlives its source.
    SH_ReleaseShape(shape);
    EXPECT_EQ(SH_TestSpan(copy, 0, 2, 3, 1), 1);
    shape = SH_RectShape(2, 3, 40, 30);

    SH_RetainShape(shape);
    SH_ReleaseShape(shape);
    EXPECT_EQ(SH_FindShape(shape->guid), shape);
    uint32_t guid = shape->guid;
    SH_ReleaseShape(shape);
    EXPECT_EQ(SH_FindShape(guid), nullptr);
    SH_ReleaseShape(nullptr);
    SH_ReleaseShape(copy);
}

TEST_F(ShapeTest, RunTestAtTheEdges) {
    shape_t *shape = SH_RectShape(10, 20, 110, 70);
    struct Case {
        int32_t level, x, row, count, expect;
    } cases[] = {
        {0, 20, 30, 5, 1},     // inside
        {0, 0, 30, 10, -1},    // ends exactly at x0
        {0, 0, 30, 11, 0},     // reaches one pixel in
        {0, 105, 30, 10, 0},   // crosses x1
        {0, 110, 30, 4, -1},   // starts at x1
        {0, 20, 70, 1, -1},    // the row below the last
        {0, 20, 69, 1, 1},     // the last row
        {0, 20, 19, 1, -1},    // the row above
        {1, 5, 10, 50, 1},     // level 3 units of two pixels
        {1, 4, 10, 2, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SH_TestSpan(shape, c.level, c.x, c.row, c.count), c.expect)
            << c.level << " " << c.x << " " << c.row << " " << c.count;
    }
    SH_ReleaseShape(shape);
}

}  // namespace
