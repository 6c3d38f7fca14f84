// Brush tips: round and image tips, their levels, hulls and contours.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "brush/br_stamp.h"
#include "brush/br_stroke.h"
#include "tests/brush/brush_test_util.h"
#include "tests/common/test_env.h"
#include "utilities/hash.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

namespace {

// Calls the job function directly instead of queueing it. A name selects the image tip and null
// selects the round one. The caller frees the result.
br_tip_t *RunTip(float value, int32_t variant, const char *name) {
    br_tip_job_t job;
    memset(&job, 0, sizeof(job));
    job.value = value;
    job.variant = variant;
    if (name) {
        strncpy(job.name, name, BR_TIP_NAME_MAX);
        br_tip_t *tip = nullptr;
        BR_ImageTipJob(&job, &tip);
        return tip;
    }
    br_tip_t *tip = nullptr;
    BR_RoundTipJob(&job, &tip);
    return tip;
}

// The mask pointer is at the first inner sample, and the stride is two wider than the level for
// the border. Coordinates of -1 and width are therefore readable: in a 512 wide level, (-1, -1) is
// mask[-515], a border sample.
int16_t At(const br_tip_level_t *level, int x, int y) { return level->mask[y * level->stride + x]; }

// Twice the signed area of the triangle a, b, p. It is positive when p lies on the inner side of
// an edge of the hull, zero when the three are in line. For (0,0), (1,0), (0,1) it gives 1.
float Turn(const float *a, const float *b, const float *p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1]);
}

// The hull is closed and convex, and every sample above 1 lies inside it.
void ExpectHullEnclosesCoverage(const br_tip_level_t *level) {
    int any = 0;
    for (int y = 0; y < level->height; y++) {
        for (int x = 0; x < level->width; x++) {
            // A sample of 1 out of 16384 counts as empty, so a level whose samples never exceed 1
            // must have no hull at all.
            any |= At(level, x, y) > 1;
        }
    }
    if (!any) {
        EXPECT_EQ(level->hull_count, 0);
        return;
    }
    ASSERT_GE(level->hull_count, 2);
    const float *h = level->hull;
    int n = level->hull_count;
    // The first point is repeated at the end, so n points make n - 1 edges and the loops below
    // need no wrap around.
    EXPECT_EQ(h[0], h[2 * (n - 1)]);
    EXPECT_EQ(h[1], h[2 * (n - 1) + 1]);
    for (int k = 0; k + 2 < n; k++) {
        // The small negative tolerance lets points in a straight line pass despite float rounding.
        EXPECT_GT(Turn(h + 2 * k, h + 2 * k + 2, h + 2 * k + 4), -1e-6f) << "not convex at " << k;
    }
    for (int y = 0; y < level->height; y++) {
        for (int x = 0; x < level->width; x++) {
            if (At(level, x, y) <= 1) {
                continue;
            }
            // Takes the sample's centre into hull coordinates, where the level spans -1 to 1 on
            // both axes whatever its size. In a 512 wide level, x = 0 gives (1 - 512) / 512, about
            // -0.998.
            float p[2] = {(2.0f * (x + 0.5f) - level->width) / level->width,
                          (2.0f * (y + 0.5f) - level->height) / level->height};
            for (int k = 0; k + 1 < n; k++) {
                // Inside a convex hull means on the inner side of every edge, so one negative turn
                // beyond rounding is enough to fail.
                ASSERT_GE(Turn(h + 2 * k, h + 2 * k + 2, p), -1e-5f)
                    << "sample " << x << "," << y << " outside edge " << k;
            }
        }
    }
}

// Draws a filled square covering square0 up to but not including square1 on both axes, either in
// alpha or in red.
std::vector<uint8_t> Picture(int w, int h, int square0, int square1, int alpha_square) {
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            bool in = x >= square0 && x < square1 && y >= square0 && y < square1;
            uint8_t *p = &rgba[4 * (y * w + x)];
            // With the square in alpha, red is 255 everywhere, so a tip that read the wrong
            // channel would come out solid. With the square in red, alpha is opaque everywhere.
            p[0] = alpha_square ? 255 : (in ? 255 : 0);
            p[1] = p[2] = 0;
            p[3] = alpha_square ? (in ? 255 : 0) : 255;
        }
    }
    return rgba;
}

// The value is softness, one minus hardness. Values below 0.1 in this table get the 1024 base,
// since a hard edge needs finer samples, and the rest get 512.
TEST(BrushTips, RoundTipLevelsFollowTheBaseSize) {
    const struct {
        float value;
        int32_t base;
    } cases[] = {{0.05f, 1024}, {0.0f, 1024}, {0.1f, 512}, {0.5f, 512}, {1.0f, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        br_tip_t *tip = RunTip(c.value, 0, nullptr);
        ASSERT_NE(tip, nullptr);
        int n = c.base;
        for (int i = 0; i < BR_TIP_STEPS; i++) {
            for (int j = 0; j < BR_TIP_STEPS; j++) {
                // The row index i halves the height and the column index j halves the width,
                // independently, so narrow levels exist for squashed tips. On a 512 base,
                // levels[12] is 128 wide and 256 high.
                const br_tip_level_t *level = &tip->levels[i * 10 + j];
                EXPECT_EQ(level->width, n >> j > 0 ? n >> j : 1);
                EXPECT_EQ(level->height, n >> i > 0 ? n >> i : 1);
                EXPECT_EQ(level->stride, level->width + 2);
                // The border around the mask is zero.
                EXPECT_EQ(At(level, -1, -1), 0);
                EXPECT_EQ(At(level, level->width, level->height - 1), 0);
            }
        }
        const br_tip_level_t *top = &tip->levels[0];
        // At value 1 the falloff starts right at the centre, so full coverage there isn't
        // demanded.
        if (c.value < 1.0f) {
            EXPECT_EQ(At(top, n / 2, n / 2), 0x4000);
        }
        EXPECT_EQ(At(top, 0, n / 2), 0);
        EXPECT_EQ(tip->value, c.value);
        BR_FreeTip(tip);
    }
}

TEST(BrushTips, RoundTipFalloffAndHardnessCap) {
    br_tip_t *tip = RunTip(0.5f, 0, nullptr);  // hardness 0.5 on a 512 base
    const br_tip_level_t *top = &tip->levels[0];
    // Pixel 448 of the centre row lies at radius 0.75, halfway into the ramp.
    int expected = (int)(16384.0 * (1.0 + cos(M_PI * 511 / 1023.0)) / 2.0);
    EXPECT_EQ(At(top, 448, 256), expected);
    EXPECT_EQ(At(top, 383, 256), 0x4000);  // radius below 0.5
    BR_FreeTip(tip);

    // Hardness 1 is capped at 1 - 2/n, so a ring of partial samples remains.
    tip = RunTip(0.0f, 0, nullptr);
    top = &tip->levels[0];
    // On the 1024 base the radius of 1 spans 512 pixels, so a ramp 2 / 1024 wide is one pixel.
    // Without it each sample would be either 0 or full.
    int partial = 0;
    for (int y = 0; y < top->height; y++) {
        for (int x = 0; x < top->width; x++) {
            int16_t v = At(top, x, y);
            partial += v > 0 && v < 0x4000;
        }
    }
    EXPECT_GT(partial, 0);
    BR_FreeTip(tip);
}

TEST(BrushTips, HullsEncloseTheCoverage) {
    br_tip_t *tip = RunTip(0.3f, 0, nullptr);
    // The indices cover the extremes: the full level, one column wide (9), one row high (90) and a
    // single sample (99), with two uneven sizes between them.
    for (int index : {0, 9, 12, 45, 90, 99}) {
        SCOPED_TRACE(index);
        ExpectHullEnclosesCoverage(&tip->levels[index]);
    }
    EXPECT_EQ(tip->levels[99].width, 1);
    EXPECT_EQ(tip->levels[99].height, 1);
    BR_FreeTip(tip);
}

TEST(BrushTips, ContourLiesWhereTheMaskCrossesAQuarter) {
    // Hardness 0.9: coverage falls to 4096 at radius 0.9 + 0.1 * 2/3.
    br_tip_t *tip = RunTip(0.1f, 0, nullptr);
    const br_tip_level_t *top = &tip->levels[0];
    // The mask reaches 4096, a quarter of full, where (1 + cos(pi t)) / 2 = 1/4, which is t = 2/3
    // along the ramp. With the ramp from 0.9 to 1 that is radius 0.9667.
    ASSERT_GT(top->contour_count, 100);
    EXPECT_EQ(top->contour_count % 2, 0);
    EXPECT_EQ(top->contour_capacity, top->contour_count);
    // The round tip is centred on pixel 256, not on the line between pixels 255 and 256. In
    // contour coordinates the centre of that pixel is (2 * 256.5 - 512) / 512 = 1 / 512, and the
    // radius must be measured from there.
    float centre = 1.0f / 512;
    for (int k = 0; k < top->contour_count; k++) {
        float r = hypotf(top->contour[2 * k] - centre, top->contour[2 * k + 1] - centre);
        ASSERT_NEAR(r, 0.9667f, 0.01f) << "point " << k;
    }
    BR_FreeTip(tip);
}

// The default tip is built from an 8 x 8 base, with sides that halve and stop at 1. Its hash must
// still be the one its zero samples produce, so it is recomputed here row by row.
TEST(BrushTips, DefaultTipCoversNothing) {
    br_tip_t *tip = BR_DefaultTip(0.25f);
    uint64_t hash[2] = {0, 0};
    for (int i = 0; i < BR_TIP_STEPS; i++) {
        for (int j = 0; j < BR_TIP_STEPS; j++) {
            const br_tip_level_t *level = &tip->levels[i * 10 + j];
            EXPECT_EQ(level->width, 8 >> j > 0 ? 8 >> j : 1);
            EXPECT_EQ(level->height, 8 >> i > 0 ? 8 >> i : 1);
            EXPECT_EQ(level->hull_count, 0);
            EXPECT_EQ(level->contour_count, 0);
            std::vector<uint8_t> zeros((size_t)level->width * 2, 0);
            for (int y = 0; y < level->height; y++) {
                for (int x = 0; x < level->width; x++) {
                    EXPECT_EQ(At(level, x, y), 0);
                }
                uint64_t low, high;
                MD5_Hash(&low, &high, zeros.data(), zeros.size());
                // The hash is the XOR of the MD5 of each row, border excluded, at two bytes a
                // sample. Equal rows cancel in pairs, but with ten steps each width has 8 + 4 + 2
                // + 7 * 1 = 21 rows, an odd number, so one hash for each remains.
                hash[0] ^= low;
                hash[1] ^= high;
            }
        }
    }
    EXPECT_EQ(tip->hash[0], hash[0]);
    EXPECT_EQ(tip->hash[1], hash[1]);
    EXPECT_EQ(tip->value, 0.25f);
    BR_FreeTip(tip);
}

TEST(BrushTips, HashFollowsContent) {
    br_tip_t *a = RunTip(0.5f, 0, nullptr);
    br_tip_t *b = RunTip(0.5f, 1, nullptr);  // the variant does not touch a round tip
    br_tip_t *c = RunTip(0.6f, 0, nullptr);
    EXPECT_EQ(a->hash[0], b->hash[0]);
    EXPECT_EQ(a->hash[1], b->hash[1]);
    EXPECT_NE(a->hash[0], c->hash[0]);
    // The block is the whole allocation including the border, hence 514 samples a side for a 512
    // level.
    EXPECT_EQ(memcmp(a->levels[0].block, b->levels[0].block, (size_t)514 * 514 * 2), 0);
    BR_FreeTip(a);
    BR_FreeTip(b);
    BR_FreeTip(c);
}

struct BrushTipImages : ::testing::Test {
    void SetUp() override { home = TestEnv_Home(); }
    // A failed write marks the test but still returns the path, so the tip job then runs on
    // whatever is at that path.
    std::string Write(const char *name, int w, int h, const std::vector<uint8_t> &rgba) {
        std::string path = home + "/" + name;
        EXPECT_TRUE(BrushTest_WritePng(path, w, h, rgba.data()));
        return path;
    }
    std::string home;
};

// Value 0 means no blur, so the mask must match the picture sample for sample. The alpha is used
// when it varies and the red when the alpha is opaque, and variant 1 turns the mask into 0x4000
// minus itself.
TEST_F(BrushTipImages, ChannelVariantAndUnblurredMask) {
    const struct {
        const char *what;
        int alpha_square;  // the square is in alpha (else in red with opaque alpha)
        int variant;
    } cases[] = {{"red channel", 0, 0}, {"alpha channel", 1, 0}, {"inverted", 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write("square.png", 64, 64, Picture(64, 64, 16, 48, c.alpha_square));
        br_tip_t *tip = RunTip(0.0f, c.variant, path.c_str());
        const br_tip_level_t *top = &tip->levels[0];
        ASSERT_EQ(top->width, 64);
        ASSERT_EQ(top->height, 64);
        for (int y = 0; y < 64; y++) {
            for (int x = 0; x < 64; x++) {
                bool in = x >= 16 && x < 48 && y >= 16 && y < 48;
                int16_t expected = in ? 0x4000 : 0;
                if (c.variant) {
                    expected = (int16_t)(0x4000 - expected);
                }
                ASSERT_EQ(At(top, x, y), expected) << x << "," << y;
            }
        }
        // In the inverted case the covered samples reach the picture's edges, so the hull has to
        // enclose the whole frame.
        ExpectHullEnclosesCoverage(top);
        BR_FreeTip(tip);
    }
}

TEST_F(BrushTipImages, BlurIsSqueezedIntoThePowerOfTwoFrame) {
    // 64 x 64 at value 1: sigma 8, radius 16, a 96 x 96 blur resampled to 64.
    std::string path = Write("disc.png", 64, 64, Picture(64, 64, 16, 48, 0));
    br_tip_t *tip = RunTip(1.0f, 0, path.c_str());
    const br_tip_level_t *top = &tip->levels[0];
    ASSERT_EQ(top->width, 64);
    ASSERT_EQ(top->height, 64);
    int16_t centre = At(top, 32, 32);
    EXPECT_GT(centre, 0x2000);
    EXPECT_LT(At(top, 0, 0), centre / 8);
    // The blur is symmetric.
    EXPECT_NEAR(At(top, 10, 32), At(top, 53, 32), 64);
    ExpectHullEnclosesCoverage(top);
    BR_FreeTip(tip);

    // Sides that are not powers of two are resampled up to the next one.
    path = Write("odd.png", 40, 24, Picture(40, 24, 4, 20, 0));
    tip = RunTip(0.5f, 0, path.c_str());
    EXPECT_EQ(tip->levels[0].width, 64);
    EXPECT_EQ(tip->levels[0].height, 32);
    BR_FreeTip(tip);

    // A 1024 picture at value 1 would blur with radius 256; it is halved
    // until w h o^2 stays within 500,000,000 (256 x 256 with radius 64).
    path = Write("large.png", 1024, 1024, Picture(1024, 1024, 256, 768, 0));
    // The limit is met after two halvings: 1024 * 1024 * 256^2 is about 69 billion, 512 * 512 *
    // 128^2 about 4.3 billion, and 256 * 256 * 64^2 about 268 million.
    tip = RunTip(1.0f, 0, path.c_str());
    EXPECT_EQ(tip->levels[0].width, 256);
    EXPECT_EQ(tip->levels[0].height, 256);
    EXPECT_GT(At(&tip->levels[0], 128, 128), 0x2000);
    BR_FreeTip(tip);
}

TEST_F(BrushTipImages, BlankAndUnreadableImagesGiveEmptyTips) {
    // Zero in every channel makes the alpha uniform and the coverage empty, so no level may get a
    // contour or a hull.
    std::vector<uint8_t> clear((size_t)32 * 32 * 4, 0);
    std::string path = Write("blank.png", 32, 32, clear);
    br_tip_t *tip = RunTip(0.5f, 0, path.c_str());
    ASSERT_NE(tip, nullptr);
    for (int i = 0; i < BR_TIP_LEVELS; i++) {
        EXPECT_EQ(tip->levels[i].contour_count, 0);
        EXPECT_EQ(tip->levels[i].hull_count, 0);
    }
    BR_FreeTip(tip);

    Print_BeginCapture();
    // A file that can't be read still gives a tip: 8 samples wide like the default one, empty, and
    // with the requested variant kept. The failure is told through printed text that names the
    // file, which is why the output is captured around this call.
    tip = RunTip(0.5f, 1, (home + "/missing.png").c_str());
    char *text = Print_EndCapture();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->variant, 1);
    EXPECT_EQ(tip->levels[0].width, 8);
    EXPECT_EQ(At(&tip->levels[0], 4, 4), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "missing.png"), nullptr);
    Mem_Free(text);
    BR_FreeTip(tip);
}

TEST_F(BrushTipImages, JobsRunOnTheWorkerAndAreCollectedOnce) {
    std::string path = Write("job.png", 32, 32, Picture(32, 32, 8, 24, 0));
    job_t *round = BR_CreateTipJob(0.4f, 1, nullptr);
    job_t *image = BR_CreateTipJob(0.0f, 0, path.c_str());
    // Waiting hands over the finished tip, and from then on the test owns it and frees it.
    br_tip_t *a = (br_tip_t *)BrushTest_WaitJob(round);
    br_tip_t *b = (br_tip_t *)BrushTest_WaitJob(image);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->value, 0.4f);
    // The tip records the variant it was asked for, even though a round mask doesn't depend on it.
    EXPECT_EQ(a->variant, 1);
    EXPECT_EQ(a->levels[0].width, 512);
    EXPECT_EQ(b->levels[0].width, 32);
    EXPECT_EQ(At(&b->levels[0], 16, 16), 0x4000);
    EXPECT_GE(a->build_time, 0);
    BR_FreeTip(a);
    BR_FreeTip(b);
}

// A replaced tip stays alive while a stroke holds it and goes with the
// stroke's release.
TEST(BrushTips, ReplacedTipIsFreedWithItsLastStroke) {
    // The first pass leaves the tip with its brush, and the second replaces it. The difference in
    // freed blocks shows who owned it at the release.
    for (int replaced = 0; replaced < 2; replaced++) {
        SCOPED_TRACE(replaced);
        brush_t *brush = BR_CreateBrush(~0u);
        stroke_t *stroke = BR_BeginStroke(brush, &brush->params, BR_KIND_BUILDUP, 10, 1, 0, nullptr);
        br_tip_t *old = brush->tip_a;
        EXPECT_EQ(old->use_count, 1);
        EXPECT_EQ(brush->grain->use_count, 1);
        if (replaced) {
            // The mark must be set before the stroke is released, because the release frees the
            // tip only if the brush has already given it up.
            old->released = 1;
            brush->tip_a = BR_DefaultTip(0.5f);
        }
        // Taken after the replacement tip is allocated, so that allocation doesn't hide blocks
        // freed by the release.
        int64_t before = BrushTest_LiveBlocks();
        stroke->finished = 1;
        BR_ReleaseStroke(&stroke);
        EXPECT_EQ(stroke, nullptr);
        int64_t freed = before - BrushTest_LiveBlocks();
        // The stroke is its record and eight sample arrays; a tip is its
        // record and three blocks per level.
        EXPECT_EQ(freed, 9 + (replaced ? 1 + 3 * BR_TIP_LEVELS : 0));
        // Only in this pass may the old tip still be read. In the other one the release has freed
        // it.
        if (!replaced) {
            EXPECT_EQ(old->use_count, 0);
        }
    }
}

// The hull's sort: x first, y where x ties; equal points (a negative zero
// included) compare equal, so a sort of many keeps its ties together.
TEST(BrushTips, HullPointsSortByXThenY) {
    const struct {
        float a[2], b[2];
        int sign;
    } cases[] = {
        {{0, 5}, {1, -5}, -1}, {{1, -5}, {0, 5}, 1}, {{2, 1}, {2, 3}, -1},
        {{2, 3}, {2, 1}, 1},   {{-1, 0}, {-1, 0}, 0}, {{0.0f, -0.0f}, {-0.0f, 0.0f}, 0},
    };
    for (const auto &c : cases) {
        int r = BR_ComparePoints(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because a comparison function for qsort promises only
        // its sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a[0] << "," << c.a[1] << " against " << c.b[0] << "," << c.b[1];
    }
    // Two x values tie, -2 and 3, so the order by y decides within them, and the point (3, 1)
    // occurs twice to show that duplicates end up side by side.
    float points[6][2] = {{3, 1}, {-2, 4}, {3, -1}, {0, 0}, {-2, -4}, {3, 1}};
    qsort(points, 6, sizeof(points[0]), BR_ComparePoints);
    const float sorted[6][2] = {{-2, -4}, {-2, 4}, {0, 0}, {3, -1}, {3, 1}, {3, 1}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(points[i][0], sorted[i][0]) << i;
        EXPECT_EQ(points[i][1], sorted[i][1]) << i;
    }
}

}  // namespace
