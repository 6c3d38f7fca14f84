/*
 * Checks the blur, mask, rotation, 8-bit compositing and noise routines of the image utilities.
 * For the first four, slow and direct models (the Ref functions) compute the expected picture, and
 * tests compare the real output with it byte by byte, with one level of slack for rotation. The
 * noise has no model and is held to properties instead: zeros at lattice points, periodicity and
 * range. Random pictures come from fixed seeds, so a failure repeats on the next run. Several
 * buffers are filled with a marker value first, so that a write outside the picture shows up.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/im_blur.h"
#include "utilities/im_edit.h"
#include "utilities/im_mask.h"
#include "utilities/mem_temp.h"

namespace {

// ---- Blur ------------------------------------------------------------------

std::vector<int64_t> RefKernel(double sigma, int r) {
    std::vector<double> w;
    double sum = 0;
    for (int i = -r; i <= r; i++) {
        // The near-zero branch gives a flat kernel. Without it, sigma 0 would make the centre tap
        // 0 / 0, a NaN that reaches every weight through the sum.
        w.push_back(sigma < 0.00001 ? 1.0 : exp(-0.5 * (i / sigma) * (i / sigma)));
        sum += w.back();
    }
    std::vector<int64_t> q;
    // The cast truncates, so the weights add up to 16384 at most. With sigma 0 and r 3 each of the
    // 7 weights is 2340.57, stored as 2340, for a total of 16380.
    for (double v : w) q.push_back((int64_t)(v / sum * 16384.0));
    return q;
}

// Separable blur over a zero-padded picture, written straight from the
// description: row sums, then column sums, each product shifted on its own.
std::vector<uint8_t> RefBlur(const std::vector<uint8_t> &in, int w, int h, int radius) {
    if (radius < 1) return in;
    // Radius 4 gives sigma 2 and r 4, so 9 taps. From radius 32 on, sigma stays at 16 and r at 32,
    // so 65 taps.
    double sigma = std::min(radius * 0.5, 16.0);
    int r = std::min((int)ceil(2 * sigma), 32);
    std::vector<int64_t> k = RefKernel(sigma, r);
    auto src = [&](int x, int y) -> int64_t {
        // Pixels outside the picture count as zero and the kernel is not rescaled to make up for
        // them, so the result fades towards the edges.
        return x < 0 || y < 0 || x >= w || y >= h ? 0 : Q14_FROM_8[in[(size_t)(y * w + x)]];
    };
    auto across = [&](int x, int y) -> int64_t {
        if (y < 0 || y >= h) return 0;
        int64_t s = 0;
        // Shifting before adding drops a fraction per tap. Two products of 10000 give 0 + 0 here,
        // while shifting their sum would give 1, so the order matters for an exact match.
        for (int j = -r; j <= r; j++) s += (k[(size_t)(j + r)] * src(x + j, y)) >> 14;
        return s;
    };
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int64_t s = 0;
            for (int j = -r; j <= r; j++) s += (k[(size_t)(j + r)] * across(x, y + j)) >> 14;
            // The clamp keeps the index within 0 to 16384, the Q14 range from zero to full.
            out[(size_t)(y * w + x)] = Q14_TO_8[std::min<int64_t>(std::max<int64_t>(s, 0), 16384)];
        }
    }
    return out;
}

TEST(Blur, KernelWeights) {
    struct Case {
        float sigma;
        int r;
    } cases[] = {{1.0f, 2}, {0.5f, 1}, {16.0f, 32}, {0.0f, 3}, {3.3f, 7}};
    for (const Case &c : cases) {
        // Room for the widest case, 2 * 32 + 1 = 65 weights.
        int16_t w[80];
        Im_GaussKernel(w, c.sigma, c.r);
        std::vector<int64_t> want = RefKernel(c.sigma, c.r);
        for (int i = 0; i <= 2 * c.r; i++) EXPECT_EQ(w[i], want[(size_t)i]) << c.sigma << " tap " << i;
    }
    // Sigma 0 is a box: every weight the same.
    int16_t box[7];
    Im_GaussKernel(box, 0.0f, 3);
    for (int i = 0; i < 7; i++) EXPECT_EQ(box[i], 16384 / 7);
    // The widest blur: 65 taps, all of them carrying weight.
    int16_t wide[65];
    Im_GaussKernel(wide, 16.0f, 32);
    // The outermost taps lie two sigmas out, where the curve is at exp(-2) = 0.135 of its peak.
    // That still leaves a weight of about 57, well clear of truncating to 0.
    for (int i = 0; i < 65; i++) EXPECT_GT(wide[i], 0) << i;
}

// The sizes include pictures much smaller than the kernel, such as 1x1 at radius 100, where nearly
// all taps fall outside, and radius 0, where the picture must come back unchanged.
TEST(Blur, MatchesReference) {
    struct Case {
        int w, h, radius;
    } cases[] = {{1, 1, 1},  {1, 1, 100}, {1, 7, 2},  {7, 1, 3},  {5, 4, 2},  {13, 9, 4},
                 {13, 9, 7}, {40, 3, 32}, {9, 70, 33}, {70, 5, 100}, {31, 31, 64}, {6, 6, 0}};
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius);
        std::vector<uint8_t> pic((size_t)(c.w * c.h));
        for (uint8_t &v : pic) v = (uint8_t)rng();
        std::vector<uint8_t> want = RefBlur(pic, c.w, c.h, c.radius);
        // Plain mask.
        std::vector<uint8_t> plain = pic;
        Im_Blur(plain.data(), c.w, c.h, c.w, 1, c.radius);
        EXPECT_EQ(plain, want);
        // The alpha channel of an interleaved picture with padded rows: the
        // other channels and the padding stay as they were.
        int stride = c.w * 4 + 3;
        // With w = 5 the stride is 23: bytes 0 to 19 hold pixels and 20 to 22 are padding. Only
        // bytes 3, 7, 11, 15 and 19 of a row may change.
        std::vector<uint8_t> rgba((size_t)(stride * c.h), 0x5a);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) rgba[(size_t)(y * stride + x * 4 + 3)] = pic[(size_t)(y * c.w + x)];
        Im_Blur(rgba.data() + 3, c.w, c.h, stride, 4, c.radius);
        for (int y = 0; y < c.h; y++) {
            for (int i = 0; i < stride; i++) {
                uint8_t got = rgba[(size_t)(y * stride + i)];
                if (i < c.w * 4 && i % 4 == 3) {
                    ASSERT_EQ(got, want[(size_t)(y * c.w + i / 4)]) << "pixel " << i / 4 << " row " << y;
                } else {
                    ASSERT_EQ(got, 0x5a) << "byte " << i << " row " << y;
                }
            }
        }
    }
}

// Blurs beyond radius 64 reach no further: sigma stops at 16, 65 taps.
TEST(Blur, RadiusIsCapped) {
    std::vector<uint8_t> pic(90 * 3, 0);
    // The bright column sits in the middle, so a reach of 32 covers columns 13 to 77 and stays
    // inside the picture. A kernel that grew further with the radius would show in the comparison
    // instead of being cut off at the edge.
    for (int y = 0; y < 3; y++) pic[(size_t)(y * 90 + 45)] = 255;
    std::vector<uint8_t> a = pic, b = pic;
    Im_Blur(a.data(), 90, 3, 90, 1, 64);
    Im_Blur(b.data(), 90, 3, 90, 1, 1000);
    EXPECT_EQ(a, b);
}

TEST(Blur, UniformChannelFadesOnlyAtTheEdges) {
    const int n = 20, radius = 4;
    std::vector<uint8_t> pic((size_t)(n * n), 255);
    Im_Blur(pic.data(), n, n, n, 1, radius);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            // Radius 4 reaches 4 pixels each way, so columns and rows 4 to 15 see no outside
            // pixel. Their weights may sum to slightly under 16384, and the result must still read
            // 255. At x = 3 one end tap is lost, about 2.8 percent of the weight, which brings 255
            // down to about 248.
            bool inner = x >= radius && y >= radius && x < n - radius && y < n - radius;
            uint8_t v = pic[(size_t)(y * n + x)];
            if (inner) {
                EXPECT_EQ(v, 255) << x << "," << y;
            } else {
                EXPECT_LT(v, 255) << x << "," << y;
            }
        }
    }
    // Radius below 1 does nothing; neither does an empty picture.
    std::vector<uint8_t> keep = {1, 2, 3, 4};
    Im_Blur(keep.data(), 2, 2, 2, 1, 0);
    Im_Blur(keep.data(), 0, 2, 2, 1, 5);
    EXPECT_EQ(keep, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Scratch memory goes back before the function ends.
TEST(Blur, ReturnsTemporaryBuffers) {
    std::vector<uint8_t> pic(64, 9);
    std::vector<im_rgba8_t> rgba(64, im_rgba8_t{1, 2, 3, 4});
    Im_Blur(pic.data(), 8, 8, 8, 1, 3);
    Im_Rotate(rgba.data(), 8, 8, 30.0f);
    // The check runs over the whole slot table, so a slot left in use by anything earlier in the
    // same process would fail here too.
    for (const temp_slot_t &slot : temp_slots) EXPECT_EQ(slot.in_use, 0);
}

// ---- Masks -----------------------------------------------------------------

int32_t Always(float, float) { return 1; }
int32_t Never(float, float) { return 0; }
// A circle of radius 4 around (6.3, 5.1) in pixel units, which fits inside the 12x11 case that
// uses it.
int32_t Disc(float u, float v) { return (u - 6.3f) * (u - 6.3f) + (v - 5.1f) * (v - 5.1f) < 16.0f; }
int32_t HalfPlane(float u, float v) { return u + v < 1.0f; }
// A line thinner than a pixel that no corner touches.
int32_t Sliver(float u, float) { return u > 3.3f && u < 3.6f; }

// The shape function must return exactly 0 or 1, because its results are added up to count corners
// and samples.
std::vector<uint8_t> RefMask(int w, int h, bool norm, int32_t (*f)(float, float)) {
    // Normalised coordinates run backwards: x = 0 maps to u = 1 and x = w to u = 0, and likewise
    // for y.
    auto in = [&](float x, float y) { return norm ? f(1.0f - x / (float)w, 1.0f - y / (float)h) : f(x, y); };
    std::vector<uint8_t> out;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int corners = in((float)x, (float)y) + in((float)x + 1, (float)y) + in((float)x, (float)y + 1) +
                          in((float)x + 1, (float)y + 1);
            // Agreement of the four corners decides the pixel without sampling, so detail lying
            // wholly between corners is lost.
            if (corners == 0 || corners == 4) {
                out.push_back(corners ? 255 : 0);
                continue;
            }
            int count = 0;
            for (int j = 0; j < 8; j++)
                for (int i = 0; i < 8; i++)
                    count += in((float)x + ((float)i + 0.5f) / 8.0f, (float)y + ((float)j + 0.5f) / 8.0f);
            // All 64 samples would give 256, hence the cap at 255. In the 1x1 half-plane case one
            // corner is inside and 28 samples satisfy u + v < 1, since the 8 on the diagonal equal
            // 1 exactly, so the pixel becomes 112.
            out.push_back((uint8_t)std::min(count * 4, 255));
        }
    }
    return out;
}

TEST(Mask, MatchesReference) {
    struct Case {
        int w, h, norm;
        int32_t (*f)(float, float);
        const char *name;
    } cases[] = {{5, 3, 0, Always, "always"},   {5, 3, 1, Never, "never"},    {12, 11, 0, Disc, "disc"},
                 {9, 7, 1, HalfPlane, "half"},  {8, 2, 0, Sliver, "sliver"},  {1, 1, 1, HalfPlane, "1x1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int stride = c.w + 5;
        // The marker 77 must survive in the 5 extra bytes of each row.
        std::vector<uint8_t> mask((size_t)(stride * c.h), 77);
        Im_MakeMask(mask.data(), c.w, c.h, stride, c.norm, c.f);
        std::vector<uint8_t> want = RefMask(c.w, c.h, c.norm, c.f);
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < stride; x++) {
                uint8_t got = mask[(size_t)(y * stride + x)];
                EXPECT_EQ(got, x < c.w ? want[(size_t)(y * c.w + x)] : 77) << x << "," << y;
            }
        }
    }
    // Fixed points: full cover, none, and a sliver that no pixel corner
    // touches, which the corner test lets through as empty.
    std::vector<uint8_t> m(16);
    Im_MakeMask(m.data(), 4, 4, 4, 0, Always);
    EXPECT_EQ(m, std::vector<uint8_t>(16, 255));
    Im_MakeMask(m.data(), 4, 4, 4, 0, Never);
    EXPECT_EQ(m, std::vector<uint8_t>(16, 0));
    Im_MakeMask(m.data(), 4, 1, 4, 0, Sliver);
    EXPECT_EQ(m[3], 0);
    // Shapes that reach a corner are supersampled.
    Im_MakeMask(m.data(), 4, 1, 4, 0, [](float u, float) -> int32_t { return u > 3.42f && u < 4.01f; });
    // The corners at u = 4 are inside and those at u = 3 are not, so the pixel gets sampled. Five
    // of the eight columns lie above 3.42, giving 40 * 4 = 160.
    EXPECT_EQ(m[3], 5 * 8 * 4);  // u = 3.4375 .. 3.9375: 40 samples
    // Here the left corners, at u = 3, are the ones inside.
    Im_MakeMask(m.data(), 4, 1, 4, 0, [](float u, float) -> int32_t { return u > 2.99f && u < 3.2f; });
    EXPECT_EQ(m[3], 2 * 8 * 4);  // u = 3.0625 and 3.1875 of each sample row
}

// ---- Rotation --------------------------------------------------------------

std::vector<im_rgba8_t> RefRotate(const std::vector<im_rgba8_t> &in, int w, int h, double deg) {
    // Works backwards: for each output pixel it finds the source point and blends its four
    // neighbours. The turn happens in coordinates scaled to -1..1 on both axes, so a picture that
    // is not square is also stretched by its aspect ratio.
    double a = deg * M_PI / 180.0, c = cos(a), s = sin(a);
    std::vector<im_rgba8_t> out(in.size());
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            double nx = 2.0 * x / w - 1, ny = 2.0 * y / h - 1;
            double sx = ((c * nx - s * ny) * 0.5 + 0.5) * w, sy = ((s * nx + c * ny) * 0.5 + 0.5) * h;
            if (fmod(deg, 90.0) == 0) {
                // Right angles in exact fractions: the source point then
                // often lies on the pixel grid and on the edge of the picture.
                int64_t ci = llround(c), si = llround(s);
                // With cosine and sine rounded to -1, 0 or 1, the numerators are exact integers.
                // Otherwise a sine of pi that is not quite 0 could push a point just below a grid
                // line, and floor would pick the wrong pixel. At 180 degrees sx comes out as
                // exactly w - x.
                int64_t num_x = ci * (2 * x - w) * h - si * (2 * y - h) * w + (int64_t)w * h;  // over 2h
                int64_t num_y = si * (2 * x - w) * h + ci * (2 * y - h) * w + (int64_t)w * h;  // over 2w
                sx = (double)num_x / (2.0 * h);
                sy = (double)num_y / (2.0 * w);
            }
            int ix = (int)floor(sx), iy = (int)floor(sy);
            im_rgba8_t o = {0, 0, 0, 0};
            // Both neighbours on each axis must exist, or the pixel stays transparent. At 180
            // degrees with w = 11, x = 0 and x = 1 map to 11 and 10 and are cleared, while x = 2
            // maps to 9 and is kept. A 1x1 picture is cleared at any angle.
            if (!(ix < 0 || ix + 1 >= w || iy < 0 || iy + 1 >= h)) {
                double fx = sx - ix, fy = sy - iy;
                auto ch = [&](int px, int py, int k) { return ((const uint8_t *)&in[(size_t)(py * w + px)])[k] / 255.0; };
                uint8_t v[4];
                for (int k = 0; k < 4; k++) {
                    double top = ch(ix, iy, k) * (1 - fx) + ch(ix + 1, iy, k) * fx;
                    double bot = ch(ix, iy + 1, k) * (1 - fx) + ch(ix + 1, iy + 1, k) * fx;
                    v[k] = (uint8_t)((top * (1 - fy) + bot * fy) * 255);
                }
                memcpy(&o, v, 4);
            }
            out[(size_t)(y * w + x)] = o;
        }
    }
    return out;
}

std::vector<im_rgba8_t> RandomPicture(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<im_rgba8_t> p((size_t)count);
    for (im_rgba8_t &x : p) {
        uint32_t v = rng();
        memcpy(&x, &v, 4);
    }
    return p;
}

TEST(Rotate, MatchesReference) {
    struct Case {
        int w, h;
        float deg;
    } cases[] = {{9, 9, 30}, {16, 8, 90}, {7, 12, -45}, {11, 11, 180}, {5, 3, 270}, {1, 1, 10}, {2, 2, 33}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " by " << c.deg);
        std::vector<im_rgba8_t> pic = RandomPicture(c.w * c.h, (unsigned)(c.w * 31 + c.h));
        // The reference has to be taken first, because the rotation overwrites the picture in
        // place.
        std::vector<im_rgba8_t> want = RefRotate(pic, c.w, c.h, c.deg);
        Im_Rotate(pic.data(), c.w, c.h, c.deg);
        // Bilinear weights computed in another order may differ in the
        // last bit before truncation: one level at most.
        for (size_t i = 0; i < pic.size(); i++) {
            const uint8_t *g = (const uint8_t *)&pic[i], *w = (const uint8_t *)&want[i];
            for (int k = 0; k < 4; k++) ASSERT_NEAR(g[k], w[k], 1) << "pixel " << i << " channel " << k;
        }
    }
}

// By 0 degrees the picture comes back as it was, except the last column and
// row, which always turn transparent.
TEST(Rotate, ZeroDegreesClearsLastColumnAndRow) {
    for (int w = 1; w <= 40; w += 3) {
        for (int h = 1; h <= 40; h += 4) {
            std::vector<im_rgba8_t> pic = RandomPicture(w * h, (unsigned)(w * 100 + h));
            std::vector<im_rgba8_t> before = pic;
            // The many sizes matter because x is scaled to -1..1 and back: a result slightly below
            // the whole number would floor to the previous pixel, and the comparison is exact.
            Im_Rotate(pic.data(), w, h, 0.0f);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    im_rgba8_t want = x == w - 1 || y == h - 1 ? im_rgba8_t{0, 0, 0, 0} : before[(size_t)(y * w + x)];
                    ASSERT_EQ(memcmp(&pic[(size_t)(y * w + x)], &want, 4), 0) << w << "x" << h << " at " << x << "," << y;
                }
            }
        }
    }
}

// ---- 8-bit over ------------------------------------------------------------

im_rgba8_t RefOver(im_rgba8_t b, im_rgba8_t t) {
    // The formula would not give the bottom back: with alpha 128, a red of 100 becomes 50 when
    // weighted and 50 * 255 / 128 = 99 when divided out again.
    if (t.a == 0) return b;  // a clear top leaves the bottom as it was
    // k is the bottom's share scaled by 255, so k / 255 is at most 255 - at and alpha cannot
    // exceed 255. Top alpha 128 over an opaque bottom gives k = 32385 and alpha 127 + 128 = 255.
    int64_t at = t.a, ab = b.a, k = (255 - at) * ab, alpha = k / 255 + at;
    int64_t bc[3] = {b.r, b.g, b.b}, tc[3] = {t.r, t.g, t.b}, c[3];
    for (int i = 0; i < 3; i++) {
        // Multiplying before dividing, with each term truncated on its own, fixes the exact
        // result. Continuing that example, red 100 under red 200 gives 49 + 100 = 149.
        c[i] = bc[i] * k / 65025 + tc[i] * at / 255;
        if (alpha > 0) c[i] = c[i] * 255 / alpha;
    }
    return im_rgba8_t{(uint8_t)c[0], (uint8_t)c[1], (uint8_t)c[2], (uint8_t)alpha};
}

TEST(Over8, MatchesReference) {
    std::vector<im_rgba8_t> bottom = RandomPicture(37 * 5, 1), top = RandomPicture(37 * 5, 2);
    // Fixed corners of the range among the random pixels.
    const uint8_t alphas[] = {0, 1, 128, 254, 255};
    // The first 25 pixels pair every bottom alpha in the list with every top alpha.
    for (int i = 0; i < 25; i++) {
        bottom[(size_t)i].a = alphas[i % 5];
        top[(size_t)i].a = alphas[i / 5];
    }
    std::vector<im_rgba8_t> out(bottom.size());
    Im_Over8(out.data(), 37, 5, bottom.data(), top.data());
    for (size_t i = 0; i < out.size(); i++) {
        im_rgba8_t want = RefOver(bottom[i], top[i]);
        ASSERT_EQ(memcmp(&out[i], &want, 4), 0) << i;
    }
    // Into the bottom picture itself.
    std::vector<im_rgba8_t> in_place = bottom;
    Im_Over8(in_place.data(), 37, 5, in_place.data(), top.data());
    EXPECT_EQ(memcmp(in_place.data(), out.data(), out.size() * 4), 0);
}

TEST(Over8, ClearAndOpaqueTops) {
    std::vector<im_rgba8_t> bottom = RandomPicture(256, 3), top = RandomPicture(256, 4), out(256);
    // Every bottom alpha, semi-transparent ones included.
    for (im_rgba8_t &p : bottom) p.a = (uint8_t)(&p - bottom.data());
    std::vector<im_rgba8_t> clear = top;
    for (im_rgba8_t &p : clear) p.a = 0;
    Im_Over8(out.data(), 16, 16, bottom.data(), clear.data());
    EXPECT_EQ(memcmp(out.data(), bottom.data(), 256 * 4), 0);
    std::vector<im_rgba8_t> opaque = top;
    for (im_rgba8_t &p : opaque) p.a = 255;
    // With top alpha 255 the bottom's share is 0 and the top's colour is multiplied and divided by
    // 255, so it must come through exactly.
    Im_Over8(out.data(), 16, 16, bottom.data(), opaque.data());
    EXPECT_EQ(memcmp(out.data(), opaque.data(), 256 * 4), 0);
}

// ---- Noise -----------------------------------------------------------------

TEST(Noise, ZeroAtLatticePointsAndPeriodic) {
    for (int y = -9; y <= 9; y++) {
        for (int x = -9; x <= 9; x++) {
            // Gradient noise is built from offsets to the lattice points, which vanish on the
            // points themselves. Negative coordinates check that wrapping works below zero too.
            EXPECT_EQ(Im_GradientNoise((float)x, (float)y, 8, 16), 0.0f) << x << "," << y;
        }
    }
    // Floats this large have no fractional part, and they lie beyond the range of a 32-bit
    // integer.
    EXPECT_EQ(Im_GradientNoise(1e12f, -3e11f, 4, 4), 0.0f);  // far away it is still a lattice point
    const int periods[][2] = {{4, 4}, {8, 2}, {256, 64}, {1, 1}};
    float max = 0;
    for (const auto &p : periods) {
        for (float y = -5.2f; y < 5; y += 0.37f) {
            for (float x = -5.1f; x < 5; x += 0.29f) {
                float v = Im_GradientNoise(x, y, p[0], p[1]);
                // The tolerance allows for rounding in the shifted coordinate: near 256
                // neighbouring floats are about 3e-5 apart.
                EXPECT_NEAR(v, Im_GradientNoise(x + (float)p[0], y, p[0], p[1]), 1e-4f);
                EXPECT_NEAR(v, Im_GradientNoise(x, y - (float)p[1], p[0], p[1]), 1e-4f);
                EXPECT_LE(fabsf(v), 1.0f);
                max = std::max(max, fabsf(v));
            }
        }
    }
    EXPECT_GT(max, 0.1f);  // not flat
    // A NaN coordinate must come out as NaN rather than as a plausible value.
    EXPECT_TRUE(isnan(Im_GradientNoise(NAN, 0.5f, 4, 4)));
}

TEST(Noise, FractalSum) {
    const float first_only[6] = {1, 0, 0, 0, 0, 0};
    const float all[6] = {1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
    const float none[6] = {0, 0, 0, 0, 0, 0};
    // Starting at the opposite ends of the range lets the first value replace both.
    float lo = 1, hi = -1;
    for (float y = 0.05f; y < 8; y += 0.23f) {
        for (float x = 0.07f; x < 8; x += 0.19f) {
            // Contrast 0 makes the reshaping curve a straight line, so one
            // octave is the gradient noise itself.
            EXPECT_NEAR(Im_FractalNoise(x, y, 8, 8, first_only, 0), Im_GradientNoise(x, y, 8, 8), 2e-4f);
            for (float k : {-0.2f, 0.0f, 0.15f, 0.3f}) {
                float v = Im_FractalNoise(x, y, 8, 8, all, k);
                ASSERT_GE(v, -1.0f);
                ASSERT_LE(v, 1.0f);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                // Octaves keep the period.
                ASSERT_NEAR(v, Im_FractalNoise(x + 8, y, 8, 8, all, k), 1e-3f);
            }
            // An implementation that divides by the sum of the weights would produce NaN here.
            EXPECT_EQ(Im_FractalNoise(x, y, 8, 8, none, 0.1f), 0.0f);
        }
    }
    // The range checks above would also pass for a constant 0, so the values must spread to both
    // sides.
    EXPECT_LT(lo, -0.2f);
    EXPECT_GT(hi, 0.2f);
    // More contrast pushes values away from the middle.
    float soft = 0, hard = 0;
    // Sums over a whole line are compared, so single points are free to move the other way.
    for (float x = 0.1f; x < 8; x += 0.13f) {
        soft += fabsf(Im_FractalNoise(x, 0.4f, 8, 8, first_only, 0));
        hard += fabsf(Im_FractalNoise(x, 0.4f, 8, 8, first_only, 0.2f));
    }
    EXPECT_GT(hard, soft);
}

}  // namespace
