/*
 * Checks the pixel conversion tables and the alpha arithmetic, in which 16384 stands for 1.0. The
 * table tests recompute entries in floating point and also pin a few known numbers, so an error
 * shared by table and formula would still show. The premultiply tests then run pixels through the
 * functions, first one way, then there and back, and last with values outside the valid range.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "utilities/im_pixel.h"

namespace {

// sRGB curves of IEC 61966-2-1, written out here from the standard.
double SrgbToLinear(double x) { return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double y) { return y <= 0.0031308 ? 12.92 * y : 1.055 * pow(y, 1.0 / 2.4) - 0.055; }

TEST(Q14Tables, From8MatchesItsFormulaAndKnownValues) {
    for (int i = 0; i < 256; i++) {
        // The 31 makes this neither truncation nor rounding. For 2 it gives 32799 / 255 = 128.6,
        // so 128, where rounding 128.502 would give 129.
        EXPECT_EQ(Q14_FROM_8[i], (int)floor((16384.0 * i + 31.0) / 255.0)) << i;
    }
    const int known[][2] = {{0, 0}, {2, 128}, {131, 8417}, {254, 16319}, {255, 16384}};
    for (auto &k : known) {
        EXPECT_EQ(Q14_FROM_8[k[0]], k[1]) << k[0];
    }
    // Differs from plain rounding in exactly 96 entries.
    int differ = 0;
    for (int i = 0; i < 256; i++) {
        differ += Q14_FROM_8[i] != (int)lround(i * 16384.0 / 255.0);
    }
    EXPECT_EQ(differ, 96);
}

TEST(Q14Tables, To8RoundsToNearest) {
    for (int v = 0; v <= 16384; v++) {
        ASSERT_EQ(Q14_TO_8[v], (int)floor(v * 255.0 / 16384.0 + 0.5)) << v;
    }
    // An exact tie: 8192 x 255 / 16384 = 127.5, which goes up.
    EXPECT_EQ(Q14_TO_8[8192], 128);
    EXPECT_EQ(Q14_TO_8[16384], 255);
    // Every 8-bit value survives the trip through Q14.
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(Q14_TO_8[Q14_FROM_8[i]], i) << i;
    }
}

TEST(Q14Tables, SrgbCurvesMatchTheStandard) {
    for (int v = 0; v <= 16384; v++) {
        double x = v / 16384.0;
        // Half a unit is the most that rounding to the nearest integer can be off; the 1e-6
        // absorbs floating-point noise at ties.
        ASSERT_NEAR(Q14_SRGB_DECODE[v], 16384.0 * SrgbToLinear(x), 0.5 + 1e-6) << v;
        ASSERT_NEAR(Q14_SRGB_ENCODE[v], 16384.0 * LinearToSrgb(x), 0.5 + 1e-6) << v;
        if (v > 0) {
            ASSERT_GE(Q14_SRGB_DECODE[v], Q14_SRGB_DECODE[v - 1]) << v;
            ASSERT_GE(Q14_SRGB_ENCODE[v], Q14_SRGB_ENCODE[v - 1]) << v;
        }
    }
    EXPECT_EQ(Q14_SRGB_DECODE[0], 0);
    EXPECT_EQ(Q14_SRGB_DECODE[8192], 3507);
    EXPECT_EQ(Q14_SRGB_DECODE[16384], 16384);
    EXPECT_EQ(Q14_SRGB_ENCODE[1], 13);
    EXPECT_EQ(Q14_SRGB_ENCODE[8192], 12048);
    EXPECT_EQ(Q14_SRGB_ENCODE[16384], 16384);
}

TEST(Premultiply, KnownPixelsAndTheRule) {
    im_rgba8_t in[] = {{255, 0, 0, 128}, {255, 255, 255, 255}, {10, 20, 30, 0}, {200, 100, 50, 1}};
    im_q14_t out[4];
    Im_Premultiply(out, in, 4);
    // Alpha 128 maps to 8224, and full red times that alpha is the same 8224.
    EXPECT_EQ(out[0].r, 8224);
    EXPECT_EQ(out[0].g, 0);
    EXPECT_EQ(out[0].b, 0);
    EXPECT_EQ(out[0].a, 8224);
    EXPECT_EQ(out[1].r, 16384);
    EXPECT_EQ(out[1].a, 16384);
    EXPECT_EQ(out[2].r, 0);
    EXPECT_EQ(out[2].a, 0);
    // Every combination keeps 0 <= colour <= alpha <= 1.
    for (int a = 0; a < 256; a++) {
        for (int c = 0; c < 256; c++) {
            im_q14_t q = Im_PremultiplyPixel(im_rgba8_t{(uint8_t)c, 0, 0, (uint8_t)a});
            ASSERT_GE(q.r, 0);
            ASSERT_LE(q.r, q.a) << c << " " << a;
            ASSERT_LE(q.a, 16384);
        }
    }
}

TEST(Premultiply, RoundTripKeepsOpaqueExactAndTranslucentClose) {
    for (int a = 0; a < 256; a++) {
        // A step of 3 still reaches both ends, since 255 is 85 x 3.
        for (int c = 0; c < 256; c += 3) {
            im_rgba8_t p = {(uint8_t)c, (uint8_t)(255 - c), (uint8_t)(c / 2), (uint8_t)a};
            im_q14_t q;
            im_rgba8_t back;
            Im_Premultiply(&q, &p, 1);
            Im_Unpremultiply(&back, &q, 1);
            if (a == 0) {
                // Nothing of a fully transparent pixel is kept.
                EXPECT_EQ(back.r | back.g | back.b | back.a, 0);
                continue;
            }
            ASSERT_EQ(back.a, a);
            // Truncation loses at most what one alpha step can hold.
            int tolerance = a == 255 ? 0 : 1 + 255 / a;
            // The fainter the pixel, the fewer colour levels survive: the tolerance is 0 for
            // opaque pixels, 1 + 255 / 128 = 2 at alpha 128, and 256 at alpha 1, where any colour
            // passes.
            ASSERT_NEAR(back.r, p.r, tolerance) << c << " " << a;
            ASSERT_NEAR(back.g, p.g, tolerance) << c << " " << a;
            ASSERT_NEAR(back.b, p.b, tolerance) << c << " " << a;
        }
    }
}

TEST(Premultiply, UnpremultiplyClampsBrokenPixels) {
    // Colour above alpha and negative values come from damaged documents;
    // they must stay inside the table.
    im_q14_t broken[] = {{16384, 0, 0, 1}, {-5, -16384, 32767, 100}, {0, 0, 0, -7}, {100, 100, 100, 32767}};
    im_rgba8_t out[4];
    Im_Unpremultiply(out, broken, 4);
    // Colour 16384 over alpha 1 is far above full and is held at 255, while the alpha itself
    // rounds to 0 in 8 bits.
    EXPECT_EQ(out[0].r, 255);
    EXPECT_EQ(out[0].a, 0);
    EXPECT_EQ(out[1].r, 0);
    EXPECT_EQ(out[1].g, 0);
    EXPECT_EQ(out[1].b, 255);
    // A negative alpha counts as fully transparent, and one above 16384 as opaque.
    EXPECT_EQ(out[2].r | out[2].a, 0);
    EXPECT_EQ(out[3].a, 255);
}

} // namespace
