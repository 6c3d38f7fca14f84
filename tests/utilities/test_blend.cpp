/*
 * Tests the blending of pixel rows against a slow reference and against itself. Pixels hold four
 * Q14 channels, where 16384 stands for 1, with colours premultiplied by alpha. The reference tests
 * feed seeded random pixels to Blend_Row and Blend_ColorRow and to RefRowPixel and RefColorPixel,
 * and expect equal integers. The vector tests run one input with blend_vector_limit at 0 and then
 * at 2 and 1, adding broken pixels and rounding edges. The remaining tests check known single
 * results, luminance clamping, mode keys, misuse reports and damaged input.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/blend.h"

namespace {

// A plain reference of every mode, one pixel at a time, written from the
// formulas with 64-bit integers and named channels.
typedef int64_t I;
const I ONE = 16384;
// The shift rounds down, also below zero, while Div rounds toward zero: P(-1, 8192) is -1 but
// Div(-8192, 16384) is 0. Swapping one for the other in a formula can therefore move a result by
// one and break the exact comparison.
I P(I x, I y) { return (x * y) >> 14; }
I Div(I a, I b) { return a / b; } // truncates toward zero, as C does
// Turns a premultiplied channel back into a straight one: 3000 at alpha 6000 gives 8192. An alpha
// of 0 or below gives 0 instead of a division by zero, and a colour above its alpha gives more
// than ONE, since nothing is clamped here.
I Unp(I c, I a) { return a < 1 ? 0 : Div(c * ONE, a); }

struct Px {
    I c[3];
    I a;
};

Px From(const im_q14_t &p) { return Px{{p.r, p.g, p.b}, p.a}; }
im_q14_t To(const Px &p) { return im_q14_t{(int16_t)p.c[0], (int16_t)p.c[1], (int16_t)p.c[2], (int16_t)p.a}; }

// Adds the chroma offsets to the brightness y and, when a channel leaves 0..alpha, shrinks the
// offsets by one common factor t, so that their proportions are kept. With y 8000, cb 0, cr 8000
// and alpha 16384 the red offset is 11215 and red would be 19215; t becomes 8384 * 16384 / 11215 =
// 12248, and red ends at 16383.
Px RefLuminance(I y, I cb, I cr, I alpha) {
    I dr = P(22970, cr), dgb = P(-5638, cb), dgr = P(-11700, cr), db = P(29032, cb);
    I d[3] = {dr, dgb + dgr, db};
    I v[3] = {y + dr, y + dgb + dgr, y + db};
    bool out = false;
    for (I x : v) {
        out = out || x < 0 || x > alpha;
    }
    if (out) {
        I t = ONE;
        bool any = false;
        I best = 0;
        for (I x : d) {
            if (x == 0) {
                continue;
            }
            // These are the factors at which the channel meets 0 and alpha. With y strictly
            // between the two, the one on the far side comes out negative and is skipped, and the
            // smallest one left suits the tightest channel. A y lying on 0 or alpha gives a factor
            // of 0, which leaves a plain grey.
            for (I cand : {Div(-y * ONE, x), Div((alpha - y) * ONE, x)}) {
                if (cand >= 0 && (!any || cand < best)) {
                    best = cand;
                    any = true;
                }
            }
        }
        if (any && best < t) {
            t = best;
        }
        v[0] = y + Div(t * dr, ONE);
        v[1] = y + Div(t * dgb, ONE) + Div(t * dgr, ONE);
        v[2] = y + Div(t * db, ONE);
    }
    return Px{{v[0], v[1], v[2]}, alpha};
}

Px RefRowPixel(Px b, Px s, int mode, I o, int flags) {
    // A transparent source leaves the pixel untouched in every mode but the two that overwrite,
    // whatever colour the source carries.
    if (mode != BLEND_COPY && mode != BLEND_REPLACE && s.a == 0) {
        return b;
    }
    // The source alpha after opacity, the alpha beneath it, and their product F, the share of the
    // pixel where both lie.
    I as = P(s.a, o), ab = b.a, F = P(ab, as);
    Px r = b;
    // Source alone, backdrop alone and both together, each rounded down by itself. Over an opaque
    // pixel the sum stays exact: with as at 12000 it is 0 + 4384 + 12000 = 16384.
    auto shared_alpha = [&] { return P(as, ONE - ab) + P(ab, ONE - as) + F; };
    switch (mode) {
    case BLEND_NORMAL:
        // This path leaves r.a as it was and relies on the flag's promise of an opaque backdrop;
        // at lower opacity the alpha is computed even with the flag set.
        if (o == ONE && (flags & BLEND_DST_OPAQUE)) {
            for (int k = 0; k < 3; k++) {
                r.c[k] = P(b.c[k], ONE - s.a) + s.c[k];
            }
        } else {
            for (int k = 0; k < 3; k++) {
                r.c[k] = P(b.c[k], ONE - as) + P(s.c[k], o);
            }
            r.a = P(ab, ONE - as) + as;
        }
        return r;
    case BLEND_ERASE:
        for (int k = 0; k < 3; k++) {
            r.c[k] = P(b.c[k], ONE - P(o, s.a));
        }
        r.a = P(b.a, ONE - P(o, s.a));
        return r;
    case BLEND_COPY: return s;
    case BLEND_REPLACE:
        if (o == ONE) {
            return s;
        }
        // The difference is rounded down, so going down can move one further than going up: at
        // half opacity a difference of 1 adds 0, while one of -1 subtracts 1.
        for (int k = 0; k < 3; k++) {
            r.c[k] = b.c[k] + P(o, s.c[k] - b.c[k]);
        }
        r.a = b.a + P(o, s.a - b.a);
        return r;
    // The chroma comes from the source laid over the backdrop, the brightness from the backdrop
    // alone. O and aO are that normal blend; Cb and Cr are divided by aO to make them straight,
    // then multiplied by ab to match the premultiplied Y. RefLuminance gets ab as the upper limit
    // for the channels.
    case BLEND_COLOR: {
        I cs[3], O[3];
        for (int k = 0; k < 3; k++) {
            cs[k] = P(s.c[k], o);
            O[k] = cs[k] + P(b.c[k], ONE - as);
        }
        I aO = as + P(ab, ONE - as);
        I Cb = 0, Cr = 0;
        if (aO > 0) {
            Cb = Div((P(-2764, O[0]) + P(-5427, O[1]) + Div(O[2], 2)) * ONE, aO);
            Cr = Div((Div(O[0], 2) + P(-6859, O[1]) + P(-1332, O[2])) * ONE, aO);
        }
        // The weights add up to 16382, so an opaque white backdrop has a brightness of 16382
        // rather than 16384.
        I Y = P(4898, b.c[0]) + P(9617, b.c[1]) + P(1867, b.c[2]);
        Px X = RefLuminance(Y, P(ab, Cb), P(ab, Cr), ab);
        for (int k = 0; k < 3; k++) {
            r.c[k] = P(b.c[k], ONE - as) + P(cs[k], ONE - ab) + P(as, X.c[k]);
        }
        r.a = P(as, ONE - ab) + P(as, ab) + P(ONE - as, ab);
        return r;
    }
    }
    // The remaining modes work channel by channel. The sum starts with the parts where one pixel
    // lies alone, and the mode adds its term for the overlap; the two CVL modes assign the whole
    // sum instead.
    for (int k = 0; k < 3; k++) {
        I cb = b.c[k], cs = P(s.c[k], o);
        // cs1 is made straight with the source's own alpha and leaves opacity out; opacity comes
        // in through cs, as and F.
        I cb1 = Unp(cb, ab), cs1 = Unp(s.c[k], s.a);
        I colour = P(cs, ONE - ab) + P(cb, ONE - as);
        switch (mode) {
        case BLEND_MULTIPLY: colour += P(cs, cb); break;
        case BLEND_SCREEN: colour += F - P(ab - cb, as - cs); break;
        case BLEND_OVERLAY: colour += cb > Div(ab, 2) ? F - 2 * P(as - cs, ab - cb) : 2 * P(cb, cs); break;
        case BLEND_LIGHTEN: colour += P(F, std::max(cs1, cb1)); break;
        case BLEND_DARKEN: colour += P(F, std::min(cs1, cb1)); break;
        // A straight source of ONE or more is caught first, because ONE - cs1 would be zero or
        // negative there. With cb1 4096 and cs1 8192 the quotient is 8192; larger ones are capped
        // at ONE.
        case BLEND_COLOR_DODGE: colour += P(F, std::min(ONE, cs1 >= ONE ? ONE : Div(cb1 * ONE, ONE - cs1))); break;
        case BLEND_COLOR_BURN:
            // A source channel of 0 burns to 0 and is not divided by. With cb1 12288 and cs1 8192
            // the result is -8192 + 16384 = 8192; darker backdrops stop at 0.
            colour += P(F, cs1 < 1 ? 0 : std::max<I>(0, Div((cb1 - ONE) * ONE, cs1) + ONE));
            break;
        case BLEND_CVL_DODGE:
            colour = P(as, std::min(ab, P(cb, ONE + cs))) + P(cb, ONE - as) + P(cs, ONE - ab);
            break;
        case BLEND_CVL_BURN: {
            // A white source has cs equal to as, which makes kk 16384 and keeps the backdrop as it
            // is. Opaque black makes kk 8192, so with sound pixels the burn darkens to half at
            // most.
            I kk = ((ONE + cs - as) >> 1) + 8192;
            colour = P(as, std::min(ab, P(cb, kk))) + P(cb, ONE - as) + P(cs, ONE - ab);
            break;
        }
        }
        r.c[k] = colour;
    }
    r.a = shared_alpha();
    return r;
}

// C is a straight colour and the coverage a takes the place of a source alpha, so P(a, C[k]) is
// the premultiplied source. Zero coverage changes nothing except in copy mode, where it clears the
// pixel.
Px RefColorPixel(Px b, I a, int mode, const I C[3]) {
    if (a == 0 && mode != BLEND_COPY) {
        return b;
    }
    Px r = b;
    I ab = b.a;
    switch (mode) {
    case BLEND_NORMAL:
        for (int k = 0; k < 3; k++) {
            r.c[k] = b.c[k] + P(a, C[k] - b.c[k]);
        }
        r.a = ab + P(ONE - ab, a);
        break;
    case BLEND_MULTIPLY:
        for (int k = 0; k < 3; k++) {
            I cs = P(a, C[k]);
            r.c[k] = P(b.c[k], cs) + P(cs, ONE - ab) + P(b.c[k], ONE - a);
        }
        r.a = P(ONE - ab, a) + P(ab, ONE - a) + P(a, ab);
        break;
    case BLEND_ERASE:
        for (int k = 0; k < 3; k++) {
            r.c[k] = P(b.c[k], ONE - a);
        }
        r.a = P(ab, ONE - a);
        break;
    case BLEND_MARKER: {
        // n is the alpha a normal blend would reach, na the larger of the two alphas. The colour
        // is blended normally, made straight with n and stored at na, so overlapping strokes do
        // not build up alpha: 8192 over 8192 has n at 12288 but stays at 8192.
        I n = ab + P(ONE - ab, a);
        I na = std::max(ab, a);
        for (int k = 0; k < 3; k++) {
            I straight = n > 0 ? Div((b.c[k] + P(a, C[k] - b.c[k])) * ONE, n) : 0;
            r.c[k] = P(straight, na);
        }
        r.a = na;
        break;
    }
    case BLEND_COPY:
        for (int k = 0; k < 3; k++) {
            r.c[k] = P(a, C[k]);
        }
        r.a = a;
        break;
    }
    return r;
}

// Alpha kept: the colours are rescaled from the blended alpha to the saved one.
Px RefKeepAlpha(Px blended, I saved) {
    Px r = blended;
    for (int k = 0; k < 3; k++) {
        // For example, colour 6000 at a blended alpha of 12000 is 8192 when straight, and a saved
        // alpha of 4000 then stores 2000. A blended alpha of 0 gives colour 0.
        r.c[k] = P(saved, Unp(blended.c[k], blended.a));
    }
    r.a = saved;
    return r;
}

// Cuts off the fraction: 0.3 becomes 4915 and 0.999 becomes 16367. Nothing is clamped, so it suits
// opacities from 0 to 1, which is what the reference test passes.
I OpacityQ14(float opacity) { return (I)(opacity * 16384.0f); }

// Valid premultiplied pixels with the corners the formulas branch on.
std::vector<im_q14_t> Pixels(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<im_q14_t> v;
    const int16_t specials[] = {0, 1, 8191, 8192, 8193, 16383, 16384};
    for (int i = 0; i < count; i++) {
        int16_t a = (rng() % 4 == 0) ? specials[rng() % 7] : (int16_t)(rng() % 16385);
        auto ch = [&]() -> int16_t {
            // One fifth of the draws give zero, one fifth alpha itself, one fifth half of it, and
            // the rest a value from 0 to alpha, so no colour exceeds its alpha.
            switch (rng() % 5) {
            case 0: return 0;
            case 1: return a;
            case 2: return (int16_t)(a / 2);
            default: return (int16_t)(a ? rng() % (a + 1) : 0);
            }
        };
        v.push_back(im_q14_t{ch(), ch(), ch(), a});
    }
    return v;
}

std::string Show(const im_q14_t &p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
           std::to_string(p.a) + ")";
}

const int row_modes[] = {BLEND_NORMAL,      BLEND_MULTIPLY,    BLEND_SCREEN,    BLEND_OVERLAY,
                         BLEND_LIGHTEN,     BLEND_DARKEN,      BLEND_COLOR_DODGE, BLEND_COLOR_BURN,
                         BLEND_CVL_DODGE,   BLEND_CVL_BURN,    BLEND_COLOR,     BLEND_ERASE,
                         BLEND_COPY,        BLEND_REPLACE};
const int color_modes[] = {BLEND_NORMAL, BLEND_MULTIPLY, BLEND_ERASE, BLEND_MARKER, BLEND_COPY};
const float opacities[] = {1.0f, 0.5f, 0.3f, 0.999f, 0.0f, 1.0f / 16384.0f};

// Each vector unit the processor has, down to none, gives the same pixels.
struct VectorLimit {
    explicit VectorLimit(int limit) { blend_vector_limit = limit; }
    // Sets the limit back to 2, not to what it was before, so guards must not be nested: the outer
    // limit would be lost when the inner guard ends.
    ~VectorLimit() { blend_vector_limit = 2; }
};

TEST(BlendRow, EveryModeMatchesTheReference) {
    const int n = 128;
    for (int limit : {2, 1, 0})
    for (int mode : row_modes) {
        VectorLimit vectors(limit);
        for (float opacity : opacities) {
            for (int flags : {0, BLEND_DST_OPAQUE, BLEND_KEEP_ALPHA, BLEND_DST_OPAQUE | BLEND_KEEP_ALPHA}) {
                for (unsigned seed = 1; seed <= 8; seed++) {
                    std::vector<im_q14_t> dst = Pixels(seed * 31 + mode, n), src = Pixels(seed * 57 + 7, n);
                    // The flag promises an opaque backdrop, so the data has to keep that promise.
                    // Raising alpha to 1 leaves the colours within the premultiplied rule.
                    if (flags & BLEND_DST_OPAQUE) {
                        for (auto &p : dst) {
                            p.a = 16384;
                        }
                    }
                    std::vector<im_q14_t> got = dst;
                    Blend_Row(got.data(), src.data(), mode, opacity, n, flags);
                    // Pixel by pixel the row takes the plain loop that short
                    // rows and processors without vector units use.
                    std::vector<im_q14_t> single = dst;
                    for (int i = 0; i < n; i++) {
                        Blend_Row(&single[i], &src[i], mode, opacity, 1, flags);
                    }
                    // With both flags set the expected pixels are those of BLEND_DST_OPAQUE alone,
                    // without rescaling, so an erase lowers the alpha even then.
                    bool keep = (flags & BLEND_KEEP_ALPHA) && !(flags & BLEND_DST_OPAQUE);
                    for (int i = 0; i < n; i++) {
                        Px want = RefRowPixel(From(dst[i]), From(src[i]), mode, OpacityQ14(opacity), flags);
                        if (keep) {
                            want = RefKeepAlpha(want, dst[i].a);
                        }
                        ASSERT_EQ(Show(got[i]), Show(To(want)))
                            << "vectors " << limit << " mode " << mode << " opacity " << opacity << " flags " << flags << " b "
                            << Show(dst[i]) << " s " << Show(src[i]);
                        ASSERT_EQ(Show(single[i]), Show(To(want))) << "one pixel at a time, mode " << mode;
                    }
                }
            }
        }
    }
}

TEST(BlendColorRow, EveryModeMatchesTheReference) {
    const int n = 128;
    // The generator runs on through the loops, so the vector limits meet different coverages here;
    // that does no harm, as the result is held against the reference and not against another
    // limit.
    std::mt19937 rng(5);
    for (int limit : {2, 1, 0})
    for (int mode : color_modes) {
        VectorLimit vectors(limit);
        for (int flags : {0, BLEND_KEEP_ALPHA}) {
            for (unsigned seed = 1; seed <= 16; seed++) {
                std::vector<im_q14_t> dst = Pixels(seed * 13 + mode, n);
                std::vector<int16_t> coverage(n);
                for (auto &a : coverage) {
                    a = (rng() % 3 == 0) ? (int16_t)(rng() % 2 ? 0 : 16384) : (int16_t)(rng() % 16385);
                }
                int16_t color[3] = {(int16_t)(rng() % 16385), 0, 16384};
                I C[3] = {color[0], color[1], color[2]};
                std::vector<im_q14_t> got = dst;
                Blend_ColorRow(got.data(), coverage.data(), mode, color, n, flags);
                for (int i = 0; i < n; i++) {
                    Px want = RefColorPixel(From(dst[i]), coverage[i], mode, C);
                    if (flags & BLEND_KEEP_ALPHA) {
                        want = RefKeepAlpha(want, dst[i].a);
                    }
                    ASSERT_EQ(Show(got[i]), Show(To(want))) << "vectors " << limit << " mode " << mode << " flags "
                                                            << flags << " b " << Show(dst[i]) << " a " << coverage[i];
                }
            }
        }
    }
}

// Pixels outside the premultiplied rule (damaged files, smudged edges) in
// the middle of sound ones: the vector paths must give the plain loop's
// pixels bit for bit, whichever of them a block takes.
const im_q14_t broken_pixels[] = {
    {9000, 100, 0, 5000},          // colour above alpha
    {-5, 3000, 3000, 8000},        // negative colour
    {0, 0, 0, -1},                 // negative alpha
    {16384, 16384, 16384, 20000},  // alpha above 1
    {32767, -32768, 32767, 1},     {-32768, -32768, -32768, -32768},
    {32767, 32767, 32767, 32767},  {1, 1, 1, 0},
    {16384, 0, 16384, 16384},      {20000, 20000, 20000, 16384},
};

std::vector<im_q14_t> MixedPixels(unsigned seed, int count, int broken_in) {
    std::vector<im_q14_t> v = Pixels(seed, count);
    std::mt19937 rng(seed * 7 + 3);
    const int kinds = (int)(sizeof(broken_pixels) / sizeof(broken_pixels[0]));
    for (auto &p : v) {
        // About one pixel in broken_in is replaced: 6 breaks a sixth of them, 1 breaks them all
        // and 0 none. The first condition also keeps the modulo from dividing by zero.
        if (broken_in > 0 && rng() % broken_in == 0) {
            int k = (int)(rng() % (kinds + 1));
            p = k < kinds ? broken_pixels[k] : im_q14_t{(int16_t)rng(), (int16_t)rng(), (int16_t)rng(), (int16_t)rng()};
        }
    }
    return v;
}

TEST(BlendRow, VectorPathsMatchThePlainLoopOnAnyPixels) {
    // 128 is a tile row; 61 leaves a tail after the last whole vector.
    for (int n : {128, 61})
    for (int mode : row_modes)
    for (float opacity : opacities)
    for (int flags : {0, BLEND_DST_OPAQUE, BLEND_KEEP_ALPHA, BLEND_DST_OPAQUE | BLEND_KEEP_ALPHA})
    for (int broken_in : {0, 40, 6, 1}) {
        for (unsigned seed = 1; seed <= 3; seed++) {
            std::vector<im_q14_t> dst = MixedPixels(seed * 31 + mode, n, broken_in);
            std::vector<im_q14_t> src = MixedPixels(seed * 57 + 7, n, broken_in);
            std::vector<im_q14_t> plain = dst;
            {
                VectorLimit vectors(0);
                Blend_Row(plain.data(), src.data(), mode, opacity, n, flags);
            }
            for (int limit : {2, 1}) {
                VectorLimit vectors(limit);
                std::vector<im_q14_t> got = dst;
                Blend_Row(got.data(), src.data(), mode, opacity, n, flags);
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(Show(got[i]), Show(plain[i]))
                        << "vectors " << limit << " mode " << mode << " opacity " << opacity << " flags " << flags
                        << " pixel " << i << " b " << Show(dst[i]) << " s " << Show(src[i]);
                }
            }
        }
    }
}

TEST(BlendColorRow, VectorPathsMatchThePlainLoopOnAnyPixels) {
    std::mt19937 rng(9);
    const int16_t colors[][3] = {{12000, 0, 16384}, {16384, 16384, 16384}, {-1, 20000, 32767}, {0, 0, 0}};
    for (int n : {128, 61})
    for (int mode : color_modes)
    for (int flags : {0, BLEND_KEEP_ALPHA})
    for (auto &color : colors)
    for (int broken_in : {0, 40, 6, 1}) {
        for (unsigned seed = 1; seed <= 3; seed++) {
            std::vector<im_q14_t> dst = MixedPixels(seed * 13 + mode, n, broken_in);
            std::vector<int16_t> coverage(n);
            for (auto &a : coverage) {
                // Draw 1 gives full coverage, draw 2 gives zero and draws 3 to 7 a value in range.
                // Draw 0 gives a mostly out-of-range value when broken pixels are asked for, and
                // zero otherwise.
                int pick = (int)(rng() % 8);
                if (broken_in > 0 && pick == 0) {
                    const int16_t odd[] = {-1, 16385, 32767, -32768, (int16_t)rng()};
                    a = odd[rng() % 5];
                } else {
                    a = pick < 3 ? (int16_t)(pick == 1 ? 16384 : 0) : (int16_t)(rng() % 16385);
                }
            }
            std::vector<im_q14_t> plain = dst;
            {
                VectorLimit vectors(0);
                Blend_ColorRow(plain.data(), coverage.data(), mode, color, n, flags);
            }
            for (int limit : {2, 1}) {
                VectorLimit vectors(limit);
                std::vector<im_q14_t> got = dst;
                Blend_ColorRow(got.data(), coverage.data(), mode, color, n, flags);
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(Show(got[i]), Show(plain[i]))
                        << "vectors " << limit << " mode " << mode << " flags " << flags << " pixel " << i << " b "
                        << Show(dst[i]) << " a " << coverage[i] << " colour " << color[0] << "," << color[1] << ","
                        << color[2];
                }
            }
        }
    }
}

// Blends `dst` with `src` in rows of 128 (the longest a clipped layer takes)
// once by the plain loop and once by each vector unit, and reports the first
// pixel where they differ, or an empty string.
std::string VectorsDifferFromPlain(const std::vector<im_q14_t> &dst, const std::vector<im_q14_t> &src, int mode,
                                   float opacity, int flags) {
    // Both vectors must have the same length, as the loop over dst also indexes src. The last
    // piece may be shorter than 128.
    auto blend = [&](int limit) {
        VectorLimit vectors(limit);
        std::vector<im_q14_t> out = dst;
        for (size_t i = 0; i < out.size(); i += 128) {
            Blend_Row(&out[i], &src[i], mode, opacity, (int32_t)std::min<size_t>(128, out.size() - i), flags);
        }
        return out;
    };
    std::vector<im_q14_t> plain = blend(0);
    for (int limit : {2, 1}) {
        std::vector<im_q14_t> got = blend(limit);
        for (size_t i = 0; i < got.size(); i++) {
            if (Show(got[i]) != Show(plain[i])) {
                return "vectors " + std::to_string(limit) + " pixel " + std::to_string(i) + " b " + Show(dst[i]) +
                       " s " + Show(src[i]) + ": " + Show(got[i]) + " where the plain loop gives " + Show(plain[i]);
            }
        }
    }
    return "";
}

// The c in 0..α whose c·16384 / α falls nearest below the next integer,
// and the nonzero one that falls on an integer: where a quotient formed
// from floats is most likely to truncate wrongly.
void QuotientEdges(int32_t alpha, int32_t *nearest_below, int32_t *exact) {
    // Follows the remainder of c * 16384 / alpha by adding step for each c; step is below alpha,
    // so one subtraction brings it back into range. For alpha 12 the step is 4 and the remainders
    // run 4, 8, 0: c = 2 has the largest, with a quotient of 2730.67, and c = 3 is exact at 4096.
    // The caller must pass an alpha of at least 1.
    int32_t step = 16384 % alpha, rest = 0, best = -1;
    *nearest_below = 0, *exact = alpha;
    for (int32_t c = 1; c <= alpha; c++) {
        rest += step;
        rest -= rest >= alpha ? alpha : 0;
        if (rest > best) {
            best = rest, *nearest_below = c;
        }
        // The result starts at alpha, which divides evenly in any case, so this condition takes
        // the first exact c and passes over later ones.
        if (rest == 0 && *exact == alpha) {
            *exact = c;
        }
    }
}

TEST(BlendRow, QuotientEdgesMatchThePlainLoop) {
    // Every alpha with the colours that put its straight colour at a
    // rounding edge, blended over the same edges of other alphas.
    std::vector<im_q14_t> src, dst;
    for (int32_t alpha = 1; alpha <= 16384; alpha++) {
        int32_t below, exact;
        QuotientEdges(alpha, &below, &exact);
        int16_t a = (int16_t)alpha, c = (int16_t)below, e = (int16_t)exact, m = (int16_t)(alpha - 1);
        src.push_back({c, e, m, a});
        src.push_back({e, m, c, a});
        dst.push_back({m, c, e, a});
        dst.push_back({c, c, m, a});
    }
    std::mt19937 rng(5);
    // Shuffling sets the sources against backdrops of other alphas. It has to come before the
    // opaque pixels are added, because those work in pairs at the same index of src and dst.
    std::shuffle(dst.begin(), dst.end(), rng);
    // Dodge divides cb' by 1 − cs' and burn 1 − cb' by cs': opaque pixels
    // make those the colours themselves, so every divisor meets the
    // numerators at its edges.
    for (int32_t d = 1; d <= 16384; d++) {
        int32_t below, exact;
        QuotientEdges(d, &below, &exact);
        // With d = 12, below is 2 and exact is 3. A source of 16372 leaves dodge the divisor 12,
        // with quotients 2 * 16384 / 12 and 3 * 16384 / 12. For burn the source is 12 itself and
        // the backdrop 16382 or 16381, so 1 − cb' is 2 or 3.
        int16_t room = (int16_t)(16384 - d), lack = (int16_t)(16384 - below), whole = (int16_t)(16384 - exact);
        src.push_back({room, room, (int16_t)d, 16384});
        dst.push_back({(int16_t)below, (int16_t)exact, lack, 16384});
        src.push_back({(int16_t)d, (int16_t)d, room, 16384});
        dst.push_back({lack, whole, (int16_t)below, 16384});
    }
    for (int mode : {BLEND_LIGHTEN, BLEND_DARKEN, BLEND_COLOR_DODGE, BLEND_COLOR_BURN, BLEND_COLOR})
    for (float opacity : {1.0f, 0.7f}) {
        EXPECT_EQ(VectorsDifferFromPlain(dst, src, mode, opacity, 0), "") << "mode " << mode << " opacity " << opacity;
    }
    // A clipped layer divides each blended colour by its alpha: copying the
    // edges in puts them there unchanged.
    for (int mode : {BLEND_COPY, BLEND_NORMAL, BLEND_MULTIPLY}) {
        EXPECT_EQ(VectorsDifferFromPlain(dst, src, mode, 1.0f, BLEND_KEEP_ALPHA), "") << "mode " << mode;
    }
}

TEST(BlendRow, ManySoundPixelsMatchThePlainLoop) {
    // Painted pixels as they come: a third opaque, the rest of any alpha.
    std::mt19937 rng(21);
    auto pixel = [&]() {
        int16_t a = rng() % 3 == 0 ? 16384 : (int16_t)(rng() % 16385);
        return im_q14_t{(int16_t)(rng() % (a + 1)), (int16_t)(rng() % (a + 1)), (int16_t)(rng() % (a + 1)), a};
    };
    std::vector<im_q14_t> dst(1 << 17), src(1 << 17);
    for (size_t i = 0; i < dst.size(); i++) {
        dst[i] = pixel(), src[i] = pixel();
    }
    for (int mode : {BLEND_LIGHTEN, BLEND_DARKEN, BLEND_COLOR_DODGE, BLEND_COLOR_BURN, BLEND_COLOR}) {
        EXPECT_EQ(VectorsDifferFromPlain(dst, src, mode, 0.8f, 0), "") << "mode " << mode;
        EXPECT_EQ(VectorsDifferFromPlain(dst, src, mode, 0.8f, BLEND_KEEP_ALPHA), "") << "mode " << mode;
    }
}

// The cases a user would notice, each with the one property it must keep.
TEST(Blend, KnownCases) {
    const im_q14_t red = {16384, 0, 0, 16384};
    const im_q14_t white = {16384, 16384, 16384, 16384};
    const im_q14_t some = {3000, 7000, 12000, 14000};
    const im_q14_t opaque = {3000, 7000, 12000, 16384};
    for (int flags : {0, BLEND_DST_OPAQUE}) {
        im_q14_t b = (flags & BLEND_DST_OPAQUE) ? opaque : some;
        Blend_Row(&b, &red, BLEND_NORMAL, 1.0f, 1, flags);
        EXPECT_EQ(Show(b), Show(red)) << "normal, opaque source at full opacity, flags " << flags;
    }
    {
        // Over an opaque pixel; over a translucent one the white shows
        // through where the pixel lets it.
        im_q14_t b = opaque;
        Blend_Row(&b, &white, BLEND_MULTIPLY, 1.0f, 1, 0);
        EXPECT_NEAR(b.r, opaque.r, 1);
        EXPECT_NEAR(b.g, opaque.g, 1);
        EXPECT_NEAR(b.b, opaque.b, 1);
        EXPECT_EQ(b.a, 16384);
    }
    {
        // cb exactly half of αb takes the multiply branch: 2·(cb·cs).
        im_q14_t b = {4000, 4000, 4000, 8000};
        im_q14_t s = {6000, 6000, 6000, 12000};
        Blend_Row(&b, &s, BLEND_OVERLAY, 1.0f, 1, 0);
        // The parts are 3070 for the source alone, 1070 for the backdrop alone and twice 1464 for
        // the overlap, 7068 in sum. They are shifted one by one, as rounding the total would give
        // another number.
        int expected = (6000 * (16384 - 8000) >> 14) + (4000 * (16384 - 12000) >> 14) + 2 * ((4000 * 6000) >> 14);
        EXPECT_EQ(b.r, expected);
    }
    {
        // Source channel at 1: the dodge term is F.
        im_q14_t b = {2000, 2000, 2000, 10000};
        im_q14_t s = {16384, 0, 0, 16384};
        Blend_Row(&b, &s, BLEND_COLOR_DODGE, 1.0f, 1, 0);
        int F = (10000 * 16384) >> 14;
        // The source outside the backdrop gives 6384, the backdrop under an opaque source gives 0,
        // and F adds 10000, which makes 16384.
        EXPECT_EQ(b.r, ((16384 * (16384 - 10000)) >> 14) + 0 + F);
    }
    // White keeps the burn factor at 1 whatever the opacity. The backdrop is still split into two
    // products that are rounded down separately, hence the tolerance of 1.
    for (float opacity : {0.1f, 0.5f, 0.77f, 1.0f}) {
        im_q14_t b = opaque;
        Blend_Row(&b, &white, BLEND_CVL_BURN, opacity, 1, 0);
        EXPECT_NEAR(b.r, opaque.r, 1) << opacity;
        EXPECT_NEAR(b.g, opaque.g, 1) << opacity;
        EXPECT_NEAR(b.b, opaque.b, 1) << opacity;
        EXPECT_EQ(b.a, 16384) << opacity;
    }
    {
        im_q14_t b = {3000, 7000, 12000, 14000};
        Blend_Row(&b, &red, BLEND_ERASE, 0.5f, 1, 0);
        EXPECT_EQ(Show(b), Show(im_q14_t{1500, 3500, 6000, 7000}));
    }
    {
        im_q14_t b = {0, 0, 0, 0};
        // The kept alpha is 0, so no colour may appear on the empty pixel, although the blend
        // itself would give opaque red.
        Blend_Row(&b, &red, BLEND_NORMAL, 1.0f, 1, BLEND_KEEP_ALPHA);
        EXPECT_EQ(Show(b), Show(im_q14_t{0, 0, 0, 0}));
        int16_t coverage = 16384;
        const int16_t color[3] = {16384, 8000, 0};
        Blend_ColorRow(&b, &coverage, BLEND_NORMAL, color, 1, BLEND_KEEP_ALPHA);
        EXPECT_EQ(Show(b), Show(im_q14_t{0, 0, 0, 0}));
    }
    {
        // DST_OPAQUE at full opacity leaves the background's alpha alone.
        im_q14_t b = opaque;
        im_q14_t s = {4000, 0, 0, 8000};
        Blend_Row(&b, &s, BLEND_NORMAL, 1.0f, 1, BLEND_DST_OPAQUE);
        EXPECT_EQ(b.a, 16384);
        // The backdrop keeps (3000 * 8384) >> 14 = 1535, so red comes to 5535.
        EXPECT_EQ(b.r, ((3000 * (16384 - 8000)) >> 14) + 4000);
    }
    {
        // A transparent source pixel changes nothing, but copy still copies.
        im_q14_t clear = {0, 0, 0, 0};
        for (int mode : row_modes) {
            im_q14_t b = some;
            Blend_Row(&b, &clear, mode, 1.0f, 1, 0);
            if (mode == BLEND_COPY || mode == BLEND_REPLACE) {
                EXPECT_EQ(Show(b), Show(clear)) << mode;
            } else {
                EXPECT_EQ(Show(b), Show(some)) << mode;
            }
        }
    }
    {
        // Colour copy also clears where the coverage is 0.
        im_q14_t b = some;
        int16_t coverage = 0;
        const int16_t color[3] = {16384, 8000, 0};
        Blend_ColorRow(&b, &coverage, BLEND_COPY, color, 1, 0);
        EXPECT_EQ(Show(b), Show(im_q14_t{0, 0, 0, 0}));
    }
}

TEST(Blend, SetLuminanceScalesAllOffsetsTogether) {
    // Strong positive Cr pushes red above the alpha.
    im_q14_t p;
    Blend_SetLuminance(&p, 8000, 0, 8000, 16384);
    // The factor and the offsets truncate, so red lands on the alpha or one below.
    EXPECT_GE(p.r, 16383);
    EXPECT_LE(p.r, 16384);
    EXPECT_EQ(p.a, 16384);
    // Green moved down by the same factor: its offset keeps the unclamped ratio.
    double t = (16384.0 - 8000) / ((22970 * 8000) >> 14);
    // t is about 0.7476 and the green offset is -5713, so green should lie near 3729; the
    // tolerance covers the truncation in the integer steps.
    EXPECT_NEAR(p.g, 8000 + t * ((-11700 * 8000) >> 14), 2);
    EXPECT_GE(p.g, 0);
    // Inside the range nothing is scaled.
    Blend_SetLuminance(&p, 8000, 100, -100, 16384);
    EXPECT_EQ(p.r, 8000 + ((22970 * -100) >> 14));
    EXPECT_EQ(p.b, 8000 + ((29032 * 100) >> 14));
}

TEST(Blend, PsdKeys) {
    // Modes are written as plain numbers, so the table ties each number to its key. A null key
    // marks a mode for which no key may be returned.
    const struct {
        int mode;
        const char *key;
    } table[] = {{0, "norm"}, {1, "mul "}, {2, "scrn"}, {3, "over"}, {4, "lite"},  {5, "dark"},  {6, "div "},
                 {7, "idiv"}, {8, nullptr}, {9, nullptr}, {10, "colr"}, {11, nullptr}, {14, nullptr}, {15, nullptr}};
    for (auto &row : table) {
        const char *key = Blend_PsdKey(row.mode);
        if (row.key) {
            ASSERT_NE(key, nullptr) << row.mode;
            EXPECT_STREQ(key, row.key);
        } else {
            EXPECT_EQ(key, nullptr) << row.mode;
        }
    }
}

TEST(Blend, MisuseIsReportedAndLeavesTheRowAlone) {
    std::vector<im_q14_t> row = Pixels(3, 200), src = Pixels(4, 200);
    std::vector<int16_t> coverage(200, 16384);
    const int16_t color[3] = {1, 2, 3};
    const std::vector<im_q14_t> before = row;
    ReportCatcher catcher;
    // Too long for the saved alphas.
    Blend_Row(row.data(), src.data(), BLEND_NORMAL, 1.0f, 129, BLEND_KEEP_ALPHA);
    Blend_ColorRow(row.data(), coverage.data(), BLEND_NORMAL, color, 129, BLEND_KEEP_ALPHA);
    // Modes the function does not have.
    for (int mode : {(int)BLEND_MASK, (int)BLEND_MARKER, 16, -1}) {
        Blend_Row(row.data(), src.data(), mode, 1.0f, 10, 0);
    }
    for (int mode : {(int)BLEND_SCREEN, (int)BLEND_COLOR, (int)BLEND_MASK, (int)BLEND_REPLACE, 99}) {
        Blend_ColorRow(row.data(), coverage.data(), mode, color, 10, 0);
    }
    // Taking the reports here also empties the catcher, so the last check sees only what the
    // permitted calls below might add.
    std::vector<std::string> reports = catcher.Take();
    // Two calls with 129 pixels, four with row modes and five with colour row modes, at one report
    // per call.
    ASSERT_EQ(reports.size(), 11u);
    for (auto &r : reports) {
        EXPECT_EQ(r.rfind("Found a bug at blend.cpp @ ", 0), 0u) << r;
    }
    EXPECT_EQ(memcmp(row.data(), before.data(), row.size() * sizeof(im_q14_t)), 0);
    // 128 is still allowed; the same row long without the flag is fine.
    Blend_Row(row.data(), src.data(), BLEND_NORMAL, 0.5f, 128, BLEND_KEEP_ALPHA);
    Blend_Row(row.data(), src.data(), BLEND_NORMAL, 0.5f, 200, 0);
    // Nothing happens for empty rows.
    Blend_Row(row.data(), src.data(), BLEND_NORMAL, 0.5f, 0, 0);
    EXPECT_TRUE(catcher.Take().empty());
}

TEST(Blend, BrokenPixelsStayDefined) {
    // Pixels from a damaged file break the premultiplied rule; every mode
    // must still run without undefined arithmetic (checked under UBSan).
    std::mt19937 rng(11);
    std::vector<im_q14_t> dst(128), src(128);
    std::vector<int16_t> coverage(128);
    for (int i = 0; i < 128; i++) {
        dst[i] = {(int16_t)rng(), (int16_t)rng(), (int16_t)rng(), (int16_t)rng()};
        src[i] = {(int16_t)rng(), (int16_t)rng(), (int16_t)rng(), (int16_t)rng()};
        coverage[i] = (int16_t)rng();
    }
    // Made straight, 32767 at alpha 1 is 32767 * 16384 = 536854528. Multiplying that by ONE again,
    // as the dodge formula does with the backdrop, needs more than 32 bits.
    src[0] = {32767, 32767, 32767, 1};
    dst[0] = {-32768, 32767, -1, 1};
    const int16_t color[3] = {32767, -32768, 0};
    for (int mode : row_modes) {
        for (int flags : {0, BLEND_KEEP_ALPHA, BLEND_DST_OPAQUE}) {
            std::vector<im_q14_t> d = dst;
            // The results are not compared; running without a sanitizer report is the check. The
            // row is set back to dst before the second call, so that it too starts from the broken
            // pixels.
            Blend_Row(d.data(), src.data(), mode, 0.7f, 128, flags);
            d = dst;
            Blend_Row(d.data(), src.data(), mode, 1.0f, 128, flags);
        }
    }
    // Whole rows and single pixels agree even on broken pixels.
    for (int limit : {2, 1, 0})
    for (int flags : {0, BLEND_DST_OPAQUE}) {
        VectorLimit vectors(limit);
        for (float opacity : {0.7f, 1.0f}) {
            std::vector<im_q14_t> row = dst, single = dst;
            Blend_Row(row.data(), src.data(), BLEND_NORMAL, opacity, 128, flags);
            for (int i = 0; i < 128; i++) {
                Blend_Row(&single[i], &src[i], BLEND_NORMAL, opacity, 1, flags);
            }
            EXPECT_EQ(memcmp(row.data(), single.data(), 128 * sizeof(im_q14_t)), 0)
                << limit << " " << flags << " " << opacity;
        }
    }
    for (int mode : color_modes) {
        std::vector<im_q14_t> d = dst;
        Blend_ColorRow(d.data(), coverage.data(), mode, color, 128, BLEND_KEEP_ALPHA);
        d = dst;
        Blend_ColorRow(d.data(), coverage.data(), mode, color, 128, 0);
    }
    // Opacity outside 0..1 is taken as its nearest end.
    im_q14_t b = {1000, 1000, 1000, 2000}, s = {16384, 0, 0, 16384};
    im_q14_t c = b;
    Blend_Row(&b, &s, BLEND_NORMAL, 7.0f, 1, 0);
    Blend_Row(&c, &s, BLEND_NORMAL, 1.0f, 1, 0);
    EXPECT_EQ(Show(b), Show(c));
    // Both calls below have to leave the pixel alone, so a NaN opacity is held to the same result
    // as one below 0.
    b = {1000, 1000, 1000, 2000};
    Blend_Row(&b, &s, BLEND_NORMAL, -3.0f, 1, 0);
    Blend_Row(&b, &s, BLEND_NORMAL, NAN, 1, 0);
    EXPECT_EQ(Show(b), Show(im_q14_t{1000, 1000, 1000, 2000}));
}

} // namespace
