/*
 * These tests compare the resize and halving routines with slow reference versions, bit for bit in
 * the main cases. Random pictures with fixed seeds go through both sides. The references work on
 * int64 channels in Q14, where 16384 stands for 1.0, and repeat the order of roundings exactly, so
 * reordering a shift or a division there changes the expected values. Later tests cover borders,
 * unchanged sizes, refused sizes, odd sides and pixels outside the premultiplied range.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/im_mipmap.h"
#include "utilities/im_resize.h"
#include "utilities/mem_heap.h"

namespace {

// Reference pictures: four int64 channels per pixel, row-major, and plain
// loops written from the formulas (no tap tables, no shortcuts).
struct Pic {
    int64_t w = 0, h = 0;
    std::vector<int64_t> c;  // 4 per pixel
    // Does no range check; callers clamp x and y first.
    int64_t &At(int64_t x, int64_t y, int k) { return c[(size_t)((y * w + x) * 4 + k)]; }
};

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Limits a value to 0..16384, the index range used for the Q14 curves. Rounding or colour above
// alpha can push a quotient past the end.
int64_t Idx(int64_t v) { return Clamp(v, 0, 16384); }

// Bilinear sampling with pixel centres at half positions. Going from 2 to 1 pixels, the scale is 2
// and fx = 0.5 * 2 - 0.5 = 0.5, so both source pixels count equally.
Pic RefResample(Pic in, int64_t nw, int64_t nh) {
    Pic out;
    out.w = nw;
    out.h = nh;
    out.c.assign((size_t)(nw * nh * 4), 0);
    float sx = (float)in.w / (float)nw, sy = (float)in.h / (float)nh;
    for (int64_t i = 0; i < nh; i++) {
        for (int64_t j = 0; j < nw; j++) {
            float fx = ((float)j + 0.5f) * sx - 0.5f, fy = ((float)i + 0.5f) * sy - 0.5f;
            int64_t x0 = (int64_t)floorf(fx), y0 = (int64_t)floorf(fy);
            // x1 and y1 are derived before x0 and y0 are clamped. Enlarging 10 to 40, the first fx
            // is -0.375, so x0 is -1 and x1 is 0, and both end at 0. Clamping x0 first would make
            // x1 = 1 and blend the second column into the border.
            int64_t x1 = Clamp(x0 + 1, 0, in.w - 1), y1 = Clamp(y0 + 1, 0, in.h - 1);
            x0 = Clamp(x0, 0, in.w - 1);
            y0 = Clamp(y0, 0, in.h - 1);
            // The fraction comes from the unclamped position and is truncated: -0.375 gives 0.625
            // * 16384 = 10240.
            int64_t tx = (int64_t)((fx - floorf(fx)) * 16384), ty = (int64_t)((fy - floorf(fy)) * 16384);
            for (int k = 0; k < 4; k++) {
                // The shift rounds down for negative differences as well: halfway from 1 to 0
                // gives 1 + (-8192 >> 14) = 0, where a division would leave 1. Rows are blended
                // before columns, each with its own rounding, so the order matters for an exact
                // match.
                int64_t top = in.At(x0, y0, k) + ((tx * (in.At(x1, y0, k) - in.At(x0, y0, k))) >> 14);
                int64_t bot = in.At(x0, y1, k) + ((tx * (in.At(x1, y1, k) - in.At(x0, y1, k))) >> 14);
                out.At(j, i, k) = top + ((ty * (bot - top)) >> 14);
            }
        }
    }
    return out;
}

// Halve while a factor of two fits, width first, then one bilinear step.
// `sizes` records every size passed through.
Pic RefShrink(Pic p, int64_t nw, int64_t nh, std::vector<std::pair<int64_t, int64_t>> *sizes = nullptr) {
    // The target must be at least 1: with 0 the condition stays true for ever. Going from 7 to 3,
    // 7 / 2 = 3 is taken in one step with a scale of 7/3, so an odd side is not averaged in exact
    // pairs.
    while (p.w / 2 >= nw) {
        p = RefResample(p, p.w / 2, p.h);
        if (sizes) sizes->push_back({p.w, p.h});
    }
    while (p.h / 2 >= nh) {
        p = RefResample(p, p.w, p.h / 2);
        if (sizes) sizes->push_back({p.w, p.h});
    }
    // Skipped when the halvings land exactly on the target, as from 1000 to 125.
    if (p.w != nw || p.h != nh) {
        p = RefResample(p, nw, nh);
        if (sizes) sizes->push_back({p.w, p.h});
    }
    return p;
}

Pic FromQ14(const std::vector<im_q14_t> &q, int64_t w, int64_t h) {
    Pic p;
    p.w = w;
    p.h = h;
    for (const im_q14_t &x : q) {
        p.c.insert(p.c.end(), {x.r, x.g, x.b, x.a});
    }
    return p;
}

// Premultiplied colour through a curve: unpremultiply, look up, premultiply.
void RefCurve(Pic &p, const int16_t *curve) {
    for (size_t i = 0; i < p.c.size(); i += 4) {
        // Alpha itself does not go through the curve. Below 1 it makes the colour zero, which also
        // avoids the division by zero.
        int64_t a = p.c[i + 3];
        for (int k = 0; k < 3; k++) {
            // For a colour of 4096 under alpha 8192 the straight value is 8192; that is looked up,
            // and the result is scaled by alpha again.
            p.c[i + k] = a < 1 ? 0 : (a * curve[Idx(p.c[i + k] * 16384 / a)]) >> 14;
        }
    }
}

// Decodes the straight colour first and multiplies by alpha afterwards. The other way round would
// put a premultiplied value through the sRGB curve and darken translucent pixels.
Pic RefLinearFrom8(const std::vector<im_rgba8_t> &in, int64_t w, int64_t h) {
    Pic p;
    p.w = w;
    p.h = h;
    for (const im_rgba8_t &x : in) {
        int64_t a = Q14_FROM_8[x.a];
        for (uint8_t c : {x.r, x.g, x.b}) {
            p.c.push_back((a * Q14_SRGB_DECODE[Q14_FROM_8[c]]) >> 14);
        }
        p.c.push_back(a);
    }
    return p;
}

// The way back from RefLinearFrom8: divide by alpha, encode, reduce to 8 bits. Unlike RefCurve it
// leaves the colour straight, and a pixel without alpha becomes clear black.
std::vector<im_rgba8_t> RefTo8(const Pic &p) {
    std::vector<im_rgba8_t> out;
    for (size_t i = 0; i < p.c.size(); i += 4) {
        int64_t a = p.c[i + 3];
        uint8_t c[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            c[k] = a > 0 ? Q14_TO_8[Q14_SRGB_ENCODE[Idx(p.c[i + k] * 16384 / a)]] : 0;
        }
        out.push_back(im_rgba8_t{c[0], c[1], c[2], Q14_TO_8[Idx(a)]});
    }
    return out;
}

// Averages two straight 8-bit pixels in linear light, weighted by alpha. For a clear pixel beside
// opaque red, al and m are both 8192, so the quotient is 16384: the red stays full and just the
// alpha halves.
im_rgba8_t RefHalvePair(im_rgba8_t a, im_rgba8_t b) {
    int64_t aa = Q14_FROM_8[a.a], ab = Q14_FROM_8[b.a], al = (aa + ab) >> 1;
    uint8_t ca[3] = {a.r, a.g, a.b}, cb[3] = {b.r, b.g, b.b}, c[3];
    for (int k = 0; k < 3; k++) {
        int64_t m = (((aa * Q14_SRGB_DECODE[Q14_FROM_8[ca[k]]]) >> 14) + ((ab * Q14_SRGB_DECODE[Q14_FROM_8[cb[k]]]) >> 14)) >> 1;
        c[k] = al > 0 ? Q14_TO_8[Q14_SRGB_ENCODE[Idx(m * 16384 / al)]] : 0;
    }
    return im_rgba8_t{c[0], c[1], c[2], Q14_TO_8[al]};
}

// Differs from RefShrink in two ways that show in the result: every halving rounds back to 8 bits,
// and the last bilinear step blends the straight sRGB values without decoding or premultiplying
// them.
std::vector<im_rgba8_t> RefFast(std::vector<im_rgba8_t> p, int64_t w, int64_t h, int64_t nw, int64_t nh) {
    while (w / 2 >= nw) {
        std::vector<im_rgba8_t> o;
        for (int64_t y = 0; y < h; y++)
            for (int64_t x = 0; x < w / 2; x++) o.push_back(RefHalvePair(p[y * w + 2 * x], p[y * w + 2 * x + 1]));
        p = o;
        w /= 2;
    }
    while (h / 2 >= nh) {
        std::vector<im_rgba8_t> o;
        for (int64_t y = 0; y < h / 2; y++)
            for (int64_t x = 0; x < w; x++) o.push_back(RefHalvePair(p[2 * y * w + x], p[(2 * y + 1) * w + x]));
        p = o;
        h /= 2;
    }
    Pic q;
    q.w = w;
    q.h = h;
    for (const im_rgba8_t &x : p) {
        q.c.insert(q.c.end(), {Q14_FROM_8[x.r], Q14_FROM_8[x.g], Q14_FROM_8[x.b], Q14_FROM_8[x.a]});
    }
    // Runs even when the size already fits. At scale 1 each position falls on a pixel with
    // fraction 0, so the values pass through unchanged.
    q = RefResample(q, nw, nh);
    std::vector<im_rgba8_t> out;
    for (size_t i = 0; i < q.c.size(); i += 4) {
        out.push_back(im_rgba8_t{Q14_TO_8[Idx(q.c[i])], Q14_TO_8[Idx(q.c[i + 1])], Q14_TO_8[Idx(q.c[i + 2])],
                                 Q14_TO_8[Idx(q.c[i + 3])]});
    }
    return out;
}

std::vector<im_rgba8_t> Random8(int64_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<im_rgba8_t> p((size_t)count);
    for (im_rgba8_t &x : p) {
        uint32_t v = rng();
        x = im_rgba8_t{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        if (v % 5 == 0) x.a = 255;  // plenty of opaque and clear pixels too
        // Comes last, so a draw divisible by both 5 and 7 ends up clear.
        if (v % 7 == 0) x.a = 0;
    }
    return p;
}

std::vector<im_q14_t> RandomQ14(int64_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<im_q14_t> p((size_t)count);
    for (im_q14_t &x : p) {
        int32_t a = (int32_t)(rng() % 16385);
        if (rng() % 4 == 0) a = 16384;
        // Keeps each colour between 0 and alpha, which is the premultiplied rule that the exact
        // comparison relies on.
        auto c = [&]() { return (int16_t)(a ? rng() % (uint32_t)(a + 1) : 0); };
        x.r = c();
        x.g = c();
        x.b = c();
        x.a = (int16_t)a;
    }
    return p;
}

// The resizers take the address of the pointer and may put another buffer in its place, and the
// tests free the result with Mem_Free, so the source must come from Mem_Alloc. The extra byte
// keeps the request above zero for an empty vector.
template <typename T> T *ToHeap(const std::vector<T> &v) {
    T *p = (T *)Mem_Alloc((int64_t)(v.size() * sizeof(T)) + 1);
    memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// Compares the colour even where alpha is 0, so clear pixels must match in every byte.
bool Same(const im_rgba8_t &a, const im_rgba8_t &b) { return memcmp(&a, &b, 4) == 0; }

struct SizeCase {
    int32_t w, h, nw, nh;
};

// Mixes a large reduction, enlargements, odd sides, sides of one pixel, an axis that grows while
// the other shrinks, and axes that keep their length.
const SizeCase kSizes[] = {
    {1000, 1000, 100, 100}, {10, 10, 40, 40}, {7, 5, 3, 2},   {1, 1, 4, 3},  {5, 1, 1, 1},
    {3, 9, 3, 2},           {9, 3, 2, 3},     {64, 64, 31, 33}, {2, 2, 1, 1}, {17, 13, 17, 6},
};

TEST(Resize, Rgba8MatchesReference) {
    for (const SizeCase &s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh);
        std::vector<im_rgba8_t> src = Random8((int64_t)s.w * s.h, 1 + s.w * 7 + s.h);
        // The reference stays in Q14 from the first decode to the last encode, so an 8-bit
        // rounding between steps would show as a mismatch.
        std::vector<im_rgba8_t> want = RefTo8(RefShrink(RefLinearFrom8(src, s.w, s.h), s.nw, s.nh));
        im_rgba8_t *p = ToHeap(src);
        int32_t w = s.w, h = s.h;
        ASSERT_EQ(Im_ResizeRgba8(&p, &w, &h, s.nw, s.nh), 1);
        ASSERT_EQ(w, s.nw);
        ASSERT_EQ(h, s.nh);
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_TRUE(Same(p[i], want[i])) << "pixel " << i;
        }
        Mem_Free(p);
    }
}

TEST(Resize, Q14MatchesReference) {
    for (const SizeCase &s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh);
        std::vector<im_q14_t> src = RandomQ14((int64_t)s.w * s.h, 3 + s.w * 5 + s.h);
        Pic ref = FromQ14(src, s.w, s.h);
        // Decoding before and encoding after the shrink makes the blending happen in linear light;
        // the picture stays premultiplied throughout.
        RefCurve(ref, Q14_SRGB_DECODE);
        ref = RefShrink(ref, s.nw, s.nh);
        RefCurve(ref, Q14_SRGB_ENCODE);
        im_q14_t *p = ToHeap(src);
        int32_t w = s.w, h = s.h;
        ASSERT_EQ(Im_ResizeQ14(&p, &w, &h, s.nw, s.nh), 1);
        ASSERT_EQ(w, s.nw);
        ASSERT_EQ(h, s.nh);
        for (int64_t i = 0; i < (int64_t)w * h; i++) {
            int64_t got[4] = {p[i].r, p[i].g, p[i].b, p[i].a};
            for (int k = 0; k < 4; k++) {
                ASSERT_EQ(got[k], ref.c[(size_t)(i * 4 + k)]) << "pixel " << i << " channel " << k;
            }
        }
        Mem_Free(p);
    }
}

TEST(Resize, FastMatchesReference) {
    for (const SizeCase &s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh);
        std::vector<im_rgba8_t> src = Random8((int64_t)s.w * s.h, 11 + s.w * 3 + s.h);
        std::vector<im_rgba8_t> want = RefFast(src, s.w, s.h, s.nw, s.nh);
        im_rgba8_t *p = ToHeap(src);
        int32_t w = s.w, h = s.h;
        ASSERT_EQ(Im_ResizeFast(&p, &w, &h, s.nw, s.nh), 1);
        ASSERT_EQ(w, s.nw);
        ASSERT_EQ(h, s.nh);
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_TRUE(Same(p[i], want[i])) << "pixel " << i;
        }
        Mem_Free(p);
    }
}

// A large reduction goes through exact halvings: 1000 -> 500 -> 250 -> 125,
// then one bilinear step to 100.
TEST(Resize, LargeReductionHalvesFirst) {
    std::vector<std::pair<int64_t, int64_t>> sizes;
    Pic p;
    p.w = p.h = 1000;
    p.c.assign(1000 * 1000 * 4, 0);
    RefShrink(p, 100, 100, &sizes);
    // The width is finished before the height begins. Halving stops at 125 because 62 would be
    // below the target of 100.
    std::vector<std::pair<int64_t, int64_t>> want = {{500, 1000}, {250, 1000}, {125, 1000}, {125, 500},
                                                     {125, 250},  {125, 125},  {100, 100}};
    EXPECT_EQ(sizes, want);
    // An exact halving averages each pair (stripes of black and white
    // become one even grey in linear light, which is 188 in sRGB).
    std::vector<im_rgba8_t> stripes;
    for (int i = 0; i < 1000 * 1000; i++) {
        uint8_t v = (i % 1000) % 2 ? 255 : 0;
        stripes.push_back(im_rgba8_t{v, v, v, 255});
    }
    im_rgba8_t *q = ToHeap(stripes);
    int32_t w = 1000, h = 1000;
    // 125 is 1000 / 8, so three halvings on each axis do all the work. The first one already mixes
    // each black column with the white one beside it.
    ASSERT_EQ(Im_ResizeRgba8(&q, &w, &h, 125, 125), 1);
    for (int i = 0; i < 125 * 125; i++) {
        ASSERT_NEAR(q[i].r, 188, 1) << i;
        ASSERT_EQ(q[i].a, 255);
    }
    Mem_Free(q);
}

// Enlarging clamps at the border instead of wrapping: the left column of a
// left-dark, right-bright picture stays dark.
TEST(Resize, EnlargingClampsBorders) {
    std::vector<im_rgba8_t> src;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) src.push_back(im_rgba8_t{(uint8_t)(x * 25), 0, 0, 255});
    im_rgba8_t *p = ToHeap(src);
    int32_t w = 10, h = 10;
    ASSERT_EQ(Im_ResizeFast(&p, &w, &h, 40, 40), 1);
    for (int y = 0; y < 40; y++) {
        EXPECT_EQ(p[y * 40].r, 0);
        // The last column maps to 39.5 * 0.25 - 0.5 = 9.375. Both neighbours clamp to column 9,
        // whose red is 9 * 25 = 225.
        EXPECT_EQ(p[y * 40 + 39].r, 225);
    }
    Mem_Free(p);
}

TEST(Resize, SameSizeIsUntouched) {
    std::vector<im_rgba8_t> src = Random8(6 * 4, 5);
    for (int method = 0; method < 2; method++) {
        im_rgba8_t *p = ToHeap(src);
        im_rgba8_t *before = p;
        int32_t w = 6, h = 4;
        ASSERT_EQ(method ? Im_ResizeRgba8(&p, &w, &h, 6, 4) : Im_ResizeFast(&p, &w, &h, 6, 4), 1);
        EXPECT_EQ(w, 6);
        EXPECT_EQ(h, 4);
        if (method) {
            // Checked for Im_ResizeRgba8 alone; for Im_ResizeFast the test asks just for equal
            // pixels, whichever buffer holds them.
            EXPECT_EQ(p, before);  // not even converted
        }
        for (size_t i = 0; i < src.size(); i++) EXPECT_TRUE(Same(p[i], src[i])) << i;
        Mem_Free(p);
    }
    std::vector<im_q14_t> q = RandomQ14(6 * 4, 6);
    im_q14_t *p = ToHeap(q);
    int32_t w = 6, h = 4;
    ASSERT_EQ(Im_ResizeQ14(&p, &w, &h, 6, 4), 1);
    // Needs the exact bytes back, which decoding and encoding again could change by rounding.
    EXPECT_EQ(memcmp(p, q.data(), q.size() * sizeof(im_q14_t)), 0);
    Mem_Free(p);
}

// A target below 1 would never end the halving loop and divide by zero;
// such a request is refused and leaves the picture alone.
TEST(Resize, RefusesBadSizes) {
    const int32_t bad[][2] = {{0, 10}, {10, 0}, {-3, 4}, {4, -1}, {0, 0}};
    for (const auto &b : bad) {
        std::vector<im_rgba8_t> src = Random8(8 * 8, 9);
        im_rgba8_t *p = ToHeap(src);
        im_rgba8_t *before = p;
        int32_t w = 8, h = 8;
        EXPECT_EQ(Im_ResizeFast(&p, &w, &h, b[0], b[1]), 0);
        EXPECT_EQ(Im_ResizeRgba8(&p, &w, &h, b[0], b[1]), 0);
        // Both refused calls above share one buffer, so pointer, sizes and bytes are checked once
        // for the two of them.
        EXPECT_EQ(p, before);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 8);
        EXPECT_EQ(memcmp(p, src.data(), src.size() * 4), 0);
        Mem_Free(p);
        im_q14_t *q = ToHeap(RandomQ14(8 * 8, 9));
        EXPECT_EQ(Im_ResizeQ14(&q, &w, &h, b[0], b[1]), 0);
        EXPECT_EQ(Im_ResampleQ14(&q, &w, &h, b[0], b[1]), 0);
        Mem_Free(q);
    }
    // A source that claims no pixels is refused too.
    im_rgba8_t *none = nullptr;
    int32_t w = 4, h = 4;
    EXPECT_EQ(Im_ResizeFast(&none, &w, &h, 2, 2), 0);
    im_rgba8_t *p = ToHeap(Random8(1, 1));
    w = 0;
    EXPECT_EQ(Im_ResizeRgba8(&p, &w, &h, 2, 2), 0);
    Mem_Free(p);
    // Sizes whose product overflows 32 bits are not mistaken for small ones.
    p = ToHeap(Random8(1, 1));
    w = 1;
    h = 1;
    // The pixel count of 4e18 still fits a signed 64-bit integer, but at 4 bytes a pixel the size
    // of 1.6e19 does not.
    EXPECT_EQ(Im_ResizeFast(&p, &w, &h, 2000000000, 2000000000), 0);
    Mem_Free(p);
}

TEST(Halve, PairsInLinearLight) {
    struct Case {
        im_rgba8_t a, b, want;
    } cases[] = {
        {{0, 0, 0, 255}, {255, 255, 255, 255}, {188, 188, 188, 255}},  // linear 0.5, not 128
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {255, 0, 0, 255}, {255, 0, 0, 128}},            // clear pixels add no colour
        {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}},
    };
    for (const Case &c : cases) {
        im_rgba8_t row[2] = {c.a, c.b};
        int32_t w = 2, h = 1;
        // Source and target are the same array here, while the height call below writes to a
        // separate one. Both directions must give the same pixel for the same pair.
        Im_HalveWidth(row, row, &w, &h);
        EXPECT_EQ(w, 1);
        EXPECT_TRUE(Same(row[0], c.want)) << (int)row[0].r << " " << (int)row[0].g << " " << (int)row[0].b << " "
                                          << (int)row[0].a;
        im_rgba8_t col[2] = {c.a, c.b}, out[1];
        w = 1;
        h = 2;
        Im_HalveHeight(out, col, &w, &h);
        EXPECT_EQ(h, 1);
        EXPECT_TRUE(Same(out[0], c.want));
    }
}

TEST(Halve, OddSizesDropTheLastColumnAndRow) {
    std::vector<im_rgba8_t> src = Random8(5 * 3, 21);
    std::vector<im_rgba8_t> buf = src;
    int32_t w = 5, h = 3;
    Im_HalveWidth(buf.data(), buf.data(), &w, &h);
    ASSERT_EQ(w, 2);
    // The result is packed at the new width, so rows start every 2 pixels instead of every 5.
    // Column 4 has no partner and is left out.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 2; x++)
            EXPECT_TRUE(Same(buf[y * 2 + x], RefHalvePair(src[y * 5 + 2 * x], src[y * 5 + 2 * x + 1])));
    // The next call writes over its own input, so the 2 by 3 picture is kept for the reference.
    std::vector<im_rgba8_t> mid(buf.begin(), buf.begin() + 6);
    Im_HalveHeight(buf.data(), buf.data(), &w, &h);
    ASSERT_EQ(h, 1);
    for (int x = 0; x < 2; x++) EXPECT_TRUE(Same(buf[x], RefHalvePair(mid[x], mid[2 + x])));
    // A side of 1 stays as it is.
    w = 1;
    h = 1;
    Im_HalveWidth(buf.data(), buf.data(), &w, &h);
    Im_HalveHeight(buf.data(), buf.data(), &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // Must exist before the bad call, so that the report about the zero width lands in it and can
    // be counted.
    ReportCatcher catcher;
    w = 0;
    Im_HalveWidth(buf.data(), buf.data(), &w, &h);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST(HalveMip, BoxMeans) {
    uint8_t m[15];
    for (int i = 0; i < 15; i++) m[i] = (uint8_t)(i * 17 + 3);
    uint8_t out[15];
    int32_t w = 5, h = 3;
    ASSERT_EQ(Im_HalveMip(out, m, &w, &h), out);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    // With these bytes (3 + 20 + 88 + 105) >> 2 = 54, and the next block gives 352 >> 2 = 88.
    // Column 4 and row 2 do not take part.
    EXPECT_EQ(out[0], (m[0] + m[1] + m[5] + m[6]) >> 2);
    EXPECT_EQ(out[1], (m[2] + m[3] + m[7] + m[8]) >> 2);
    // Now one row: pairs.
    ASSERT_EQ(Im_HalveMip(out, out, &w, &h), out);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // Averages the two means already rounded, (54 + 88) >> 1 = 71, and not the eight source bytes
    // at once.
    EXPECT_EQ(out[0], (((m[0] + m[1] + m[5] + m[6]) >> 2) + ((m[2] + m[3] + m[7] + m[8]) >> 2)) >> 1);
    // A single pixel cannot be halved. Null marks the end of the chain here, not a reported error,
    // unlike the two calls at the end of this test.
    EXPECT_EQ(Im_HalveMip(out, out, &w, &h), nullptr);
    // One column of 3: the pair mean, the odd byte dropped.
    uint8_t col[3] = {200, 101, 7};
    w = 1;
    h = 3;
    ASSERT_EQ(Im_HalveMip(col, col, &w, &h), col);
    EXPECT_EQ(h, 1);
    // (200 + 101) >> 1 is 150, the half being dropped.
    EXPECT_EQ(col[0], 150);
    // Asking for the size only.
    w = 9;
    h = 1;
    // A null target writes no pixels but still updates the sizes, and the special return value
    // keeps this apart from the null that means failure.
    EXPECT_EQ(Im_HalveMip(nullptr, m, &w, &h), IM_HALVE_SIZE_ONLY);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);
    ReportCatcher catcher;
    w = 0;
    EXPECT_EQ(Im_HalveMip(out, m, &w, &h), nullptr);
    EXPECT_EQ(Im_HalveMip(out, m, nullptr, &h), nullptr);
    EXPECT_EQ(catcher.Take().size(), 2u);
}

// Pixels from outside may break the premultiplied rule; the curve look-ups
// must stay inside their tables (the sanitizer build checks the reads).
TEST(Resize, BrokenPremultipliedPixelsStayInTables) {
    // Covers colour above alpha, negative colour, negative alpha and the int16 extremes.
    // Unpremultiplying 32767 under alpha 100 gives about 5.4 million, far beyond the last index of
    // 16384.
    std::vector<im_q14_t> src = {{16384, -5, 32767, 100}, {-32768, 32767, 0, 16384}, {5, 5, 5, -7}, {0, 0, 0, 0}};
    im_q14_t *p = ToHeap(src);
    int32_t w = 2, h = 2;
    // Success is all that is asked of the two calls; the resulting pixel values are left open.
    ASSERT_EQ(Im_ResizeQ14(&p, &w, &h, 1, 1), 1);
    im_rgba8_t *r = Im_Q14ToRgba8(p, 1, 1);
    ASSERT_NE(r, nullptr);
    Mem_Free(r);
    Mem_Free(p);
}

}  // namespace
