// Span cache: constant rows, hits and misses, block addressing, grow and
// feather at their limits.
#include <gtest/gtest.h>

#include "tests/brush/shape_helpers.h"
#include "tests/common/test_env.h"

namespace {

struct SpanTest : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        SH_InitSpanCache();
    }
    void Counters(int32_t *fast, int32_t *hits, int32_t *misses) {
        *fast = sh_span_fast;
        *hits = sh_span_hits;
        *misses = sh_span_misses;
    }
};

TEST_F(SpanTest, ConstantRowsHitsAndMisses) {
    shape_t *shape = SH_RectShape(0, 0, 300, 50);
    int32_t fast, hits, misses;
    Counters(&fast, &hits, &misses);
    const int16_t *inside = SH_GetSpan(shape, 0, 130, 10, 0, 0, 0);
    EXPECT_EQ(inside, sh_span_full + 2);
    const int16_t *outside = SH_GetSpan(shape, 0, 0, 60, 0, 0, 0);
    EXPECT_EQ(outside, sh_span_empty);
    EXPECT_EQ(sh_span_fast, fast + 2);
    EXPECT_EQ(sh_span_hits, hits);
    EXPECT_EQ(sh_span_misses, misses);

    // The block holding x = 300 is mixed: one miss, then one hit at the
    // same address.
    const int16_t *first = SH_GetSpan(shape, 0, 260, 10, 0, 0, 0);
    const int16_t *second = SH_GetSpan(shape, 0, 260, 10, 0, 0, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(sh_span_misses, misses + 1);
    EXPECT_EQ(sh_span_hits, hits + 1);
    EXPECT_EQ(first[300 - 260 - 1], 0x4000);
    EXPECT_EQ(first[300 - 260], 0);
    SH_ReleaseShape(shape);
}

TEST_F(SpanTest, BlockAddressingAroundZero) {
    shape_t *shape = SH_RectShape(-1, 0, 1, 5);
    const int16_t *left = SH_GetSpan(shape, 0, -1, 2, 0, 0, 0);
    EXPECT_EQ(left[-1], 0);       // pixel -2
    EXPECT_EQ(left[0], 0x4000);   // pixel -1, value 127 of block -128
    EXPECT_EQ(left[1], 0x4000);   // pixel 0: the 129th value
    const int16_t *right = SH_GetSpan(shape, 0, 0, 2, 0, 0, 0);
    EXPECT_EQ(right[0], left[1]);
    EXPECT_EQ(right[1], 0);
    // x = 127 leaves two readable values; the second equals the next
    // block's first.
    const int16_t *end = SH_GetSpan(shape, 0, 127, 2, 0, 0, 0);
    EXPECT_EQ(end[1], SH_GetSpan(shape, 0, 128, 2, 0, 0, 0)[0]);
    SH_ReleaseShape(shape);

    // Half a pixel inside a vertical edge at a quarter-pixel boundary.
    shape_level_t *level = SH_CreateLevel(0, 0, 10, 8);
    SH_AddRectRows(level, 0, 0, 10, 8);
    shape = SH_FinishShape(level);
    std::vector<int16_t> cov = Coverage(shape, 0, 0, 0, 4, 2);
    EXPECT_EQ(cov[1], 0x4000);
    EXPECT_EQ(cov[2], 0x2000);
    EXPECT_EQ(cov[3], 0);
    SH_ReleaseShape(shape);
}

TEST_F(SpanTest, GrowAndShrinkAreSquareAndScaleWithLevel) {
    shape_t *dot = SH_RectShape(10, 10, 11, 11);
    std::vector<int16_t> cov = Coverage(dot, 0, 7, 7, 7, 7, 1);
    for (int32_t y = 7; y < 14; y++) {
        for (int32_t x = 7; x < 14; x++) {
            bool in = x >= 9 && x <= 11 && y >= 9 && y <= 11;
            EXPECT_EQ(cov[(y - 7) * 7 + (x - 7)], in ? 0x4000 : 0) << x << "," << y;
        }
    }
    // Grow 1 at level 1 is 1 >> 1 = 0 pixels.
    EXPECT_EQ(Coverage(dot, 1, 0, 0, 12, 12, 1), Coverage(dot, 1, 0, 0, 12, 12, 0));
    SH_ReleaseShape(dot);

    shape_t *line = SH_RectShape(10, 0, 11, 50);
    EXPECT_EQ(CoverageSum(Coverage(line, 0, 0, 0, 20, 50, -1)), 0);
    SH_ReleaseShape(line);

    // The limits: grow 20 and shrink 20 at level 0, and grow 20 at level 2
    // (5 pixels there).
    shape_t *box = SH_RectShape(100, 100, 160, 160);
    struct Case {
        int32_t level, grow, x0, x1;  // expected full square [x0, x1) on both axes
    } cases[] = {{0, 20, 80, 180}, {0, -20, 120, 140}, {2, 20, 20, 45}, {2, -20, 30, 35}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level * 100 + c.grow);
        int32_t size = 256 >> c.level;
        std::vector<int16_t> values = Coverage(box, c.level, 0, 0, size, size, c.grow);
        for (int32_t y = 0; y < size; y++) {
            for (int32_t x = 0; x < size; x++) {
                bool in = x >= c.x0 && x < c.x1 && y >= c.x0 && y < c.x1;
                ASSERT_EQ(values[y * size + x], in ? 0x4000 : 0) << x << "," << y;
            }
        }
    }
    SH_ReleaseShape(box);
}

TEST_F(SpanTest, FeatherStaysInRangeAndRepeats) {
    // The horizontal pass over a column one pixel wide gives back the taps
    // of the kernel: centred, symmetric, nothing beyond the radius, and
    // their sum within rounding of one.
    shape_t *column = SH_RectShape(300, 0, 301, 10);
    for (int32_t r = 1; r <= SH_MAX_FEATHER; r++) {
        SCOPED_TRACE(r);
        int16_t taps[2 * SH_MAX_FEATHER + 3];
        SH_GetSpanRun(column, 0, 300 - r - 1, 5, 2 * r + 3, 0, r, SH_SPAN_HFEATHER, taps);
        EXPECT_EQ(taps[0], 0);
        EXPECT_EQ(taps[2 * r + 2], 0);
        int32_t sum = 0;
        for (int32_t k = 1; k <= 2 * r + 1; k++) {
            sum += taps[k];
            EXPECT_EQ(taps[k], taps[2 * r + 2 - k]);
            EXPECT_GT(taps[k], 0);
        }
        EXPECT_GE(taps[r + 1], taps[r]);
        EXPECT_LE(sum, 16384);
        EXPECT_GE(sum, 16384 - (2 * r + 1));
    }
    SH_ReleaseShape(column);
    shape_t *box = SH_RectShape(200, 200, 400, 400);
    // The limits of both settings together.
    std::vector<int16_t> a = Coverage(box, 0, 100, 100, 400, 400, 20, 40);
    std::vector<int16_t> b = Coverage(box, 0, 100, 100, 400, 400, 20, 40);
    EXPECT_EQ(a, b);
    for (int16_t v : a) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 0x4000);
    }
    auto at = [&](int32_t x, int32_t y) { return a[(y - 100) * 400 + (x - 100)]; };
    EXPECT_LE(at(130, 300), 31);            // beyond grow + feather: only the dither
    EXPECT_GE(at(300, 300), 0x4000 - 300);  // deep inside: kernel rounding and dither
    EXPECT_NEAR(at(180, 300), 0x2000, 700);  // the grown edge is half covered
    EXPECT_LT(at(165, 300), at(175, 300));
    EXPECT_LT(at(175, 300), at(185, 300));
    SH_ReleaseShape(box);
}

TEST_F(SpanTest, ReleasedShapesRowsAreNeverSeenAgain) {
    shape_t *first = SH_RectShape(0, 0, 50, 10);
    std::vector<int16_t> a = Coverage(first, 0, 0, 0, 128, 10);
    SH_ReleaseShape(first);
    shape_t *second = SH_RectShape(0, 0, 60, 10);
    int32_t misses = sh_span_misses;
    std::vector<int16_t> b = Coverage(second, 0, 0, 0, 128, 10);
    EXPECT_GT(sh_span_misses, misses);
    EXPECT_EQ(b[55], 0x4000);
    EXPECT_EQ(a[55], 0);
    SH_ReleaseShape(second);
}

}  // namespace
