// Every kernel against a plain per-pixel reference of its formula.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "brush/sh_span.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"

namespace {

// Channels are fixed point with 16384 as 1.0, colour in c[0] to c[2] already multiplied by the
// alpha in c[3]. The struct is exactly eight bytes without padding, which lets a vector of them
// pass as a plain int16_t row and lets pixels be compared with an eight-byte memcmp.
struct Px {
    int16_t c[4];
};

// Valid premultiplied pixels: the corners of the range and random ones.
std::vector<Px> SamplePixels(int count) {
    std::vector<Px> pixels = {{{0, 0, 0, 0}},
                              {{16384, 16384, 16384, 16384}},
                              {{0, 0, 0, 16384}},
                              {{8192, 100, 0, 8192}},
                              {{1, 1, 1, 1}}};
    // The fixed seed makes every call draw the same sequence, so a shorter list is the beginning
    // of a longer one and a failing pixel index can be reproduced.
    std::mt19937 rng(7);
    while ((int)pixels.size() < count) {
        // The remainder by 16385 includes 16384 itself, so full alpha can be drawn. The colours
        // are then drawn from 0 to a, which keeps each one at or below its alpha as premultiplied
        // pixels require.
        int a = (int)(rng() % 16385);
        Px p;
        for (int c = 0; c < 3; c++) {
            p.c[c] = (int16_t)(a == 0 ? 0 : rng() % (a + 1));
        }
        p.c[3] = (int16_t)a;
        pixels.push_back(p);
    }
    return pixels;
}

// Builds a job for one row with every field not named here zero. The level follows from the depth:
// depth 15 is level 0 with a sample size of 1, depth 13 is level 2 with a sample size of 4. The
// job only points at the row and the source, so both must outlive it.
sv_row_job_t RowJob(int16_t *row, int16_t *source, int32_t width, int32_t depth, int32_t x, int32_t y,
                    const int16_t clear[4]) {
    sv_row_job_t job;
    memset(&job, 0, sizeof(job));
    job.row = row;
    job.width = width;
    job.depth = depth;
    job.level = 15 - depth;
    job.sample_size = 1 << job.level;
    job.x = x;
    job.y = y;
    memcpy(job.clear, clear, sizeof(job.clear));
    job.source = source;
    return job;
}

// Each product is shifted on its own before the sum, and the results are compared bit for bit, so
// the terms must not be added first and shifted once. The weights add up to 16382, so opaque white
// has a luma of 16382 and not 16384.
int32_t Luma(const Px &p) { return ((p.c[0] * 4898) >> 14) + ((p.c[1] * 9617) >> 14) + ((p.c[2] * 1867) >> 14); }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Parameter block handed to SV_KernelAdjust. The id picks the formula and p holds its values in
// the order the Expect functions below read them, so the layout has to agree with what the kernel
// reads.
struct AdjustParams {
    int32_t id;
    float p[16];
};

// One kernel with its parameters and the formula it is held to. The parameters are raw bytes
// because their type differs by kernel; the kernel and expect get the same bytes.
struct RowCase {
    const char *name;
    sv_row_kernel_t kernel;
    std::vector<uint8_t> parameters;
    int16_t clear[4];
    // Expected pixel from the destination and source pixels.
    Px (*expect)(const Px &dst, const Px &src, const int16_t clear[4], const void *parameters);
};

// T is deduced as the whole type, arrays included, so passing an int16_t[4] colour copies all
// eight bytes and not a pointer.
template <typename T> std::vector<uint8_t> Bytes(const T &value) {
    const uint8_t *p = (const uint8_t *)&value;
    return std::vector<uint8_t>(p, p + sizeof(T));
}

const int16_t kOpaqueWhite[4] = {16384, 16384, 16384, 16384};
const int16_t kTransparent[4] = {0, 0, 0, 0};
const int16_t kBlueClear[4] = {0, 0, 12000, 16384};

Px ExpectFill(const Px &, const Px &, const int16_t *, const void *p) {
    Px out;
    memcpy(out.c, p, 8);
    return out;
}
// The colour comes from the job's clear field, not from the parameters, which are empty for this
// kernel.
Px ExpectClear(const Px &, const Px &, const int16_t *clear, const void *) {
    Px out;
    memcpy(out.c, clear, 8);
    return out;
}
// Alpha is scaled with the colours, so the pixel stays premultiplied. A factor of 16384 returns
// the pixel unchanged, 0 empties it, and anything between rounds down.
Px ExpectScale(const Px &d, const Px &, const int16_t *, const void *p) {
    int32_t k = *(const int16_t *)p;
    Px out;
    for (int c = 0; c < 4; c++) out.c[c] = (int16_t)((d.c[c] * k) >> 14);
    return out;
}
// What is erased is replaced by the clear colour only if that colour is opaque; otherwise the
// pixel just fades. With an amount of 5000 and a transparent clear colour, an alpha of 16384
// becomes 11384.
Px ExpectErase(const Px &d, const Px &, const int16_t *clear, const void *p) {
    int32_t amount = *(const int16_t *)p;
    int32_t k = 16384 - amount;
    Px out;
    for (int c = 0; c < 4; c++) {
        out.c[c] = (int16_t)(((d.c[c] * k) >> 14) + (clear[3] == 16384 ? (clear[c] * amount) >> 14 : 0));
    }
    return out;
}
Px ExpectCopy(const Px &, const Px &s, const int16_t *, const void *) { return s; }
// The offset is multiplied by alpha because the colours are premultiplied, and the result is held
// between 0 and alpha. With offset -0.25 and gain 2, a source of (8192, 100, 0, 8192) gives red
// -2048 + 16384, cut to 8192, and green -2048 + 200, cut to 0. A transparent source leaves the
// destination as it was.
Px ExpectLevels(const Px &d, const Px &s, const int16_t *, const void *p) {
    const float *f = ((const AdjustParams *)p)->p;
    if (s.c[3] == 0) return d;
    int32_t o = (int32_t)(f[0] * 16384), g = (int32_t)(f[1] * 16384);
    Px out;
    for (int c = 0; c < 3; c++) out.c[c] = (int16_t)Clamp(((o * s.c[3]) >> 14) + ((g * s.c[c]) >> 14), 0, s.c[3]);
    out.c[3] = s.c[3];
    return out;
}
// Unlike the plain levels, the offset is not scaled by alpha, so transparent pixels change too:
// with offset 0.2 an empty pixel becomes 3276 in all four channels.
Px ExpectAlphaLevels(const Px &, const Px &s, const int16_t *, const void *p) {
    const float *f = ((const AdjustParams *)p)->p;
    int32_t o = (int32_t)(f[0] * 16384), g = (int32_t)(f[1] * 16384);
    Px out;
    // The new alpha has to be known first, since it is the upper limit for the colours below.
    out.c[3] = (int16_t)Clamp(o + ((g * s.c[3]) >> 14), 0, 16384);
    for (int c = 0; c < 3; c++) out.c[c] = (int16_t)Clamp(o + ((g * s.c[c]) >> 14), 0, out.c[3]);
    return out;
}
// Splits the pixel into luma and two chroma values, turns the chroma by f[2] degrees, scales it by
// f[3], and adds f[0] and f[1] as tints in proportion to luma. With all values zero the chroma
// vanishes and a grey remains. The way back goes through the engine's own SV_YCbCrToRgb, so this
// reference is not independent of that function.
Px ExpectColorBalance(const Px &d, const Px &s, const int16_t *, const void *p) {
    const float *f = ((const AdjustParams *)p)->p;
    int32_t a = s.c[3];
    if (a <= 0) return d;
    int32_t p0 = (int32_t)(f[0] * 16384), p1 = (int32_t)(f[1] * 16384), p3 = (int32_t)(f[3] * 16384),
            p4 = (int32_t)(f[4] * 16384);
    double angle = f[2] * M_PI / 180.0;
    int32_t cs = (int32_t)(cos(angle) * 16384), sn = (int32_t)(sin(angle) * 16384);
    int32_t r = s.c[0], g = s.c[1], b = s.c[2];
    // The brightness p4 is added before the tints are taken from y, and y is still unclamped when
    // they are. Clamping it here instead of at the end would change the tint of very dark and very
    // bright pixels.
    int32_t y = Luma(s) + p4;
    int32_t cb = (b >> 1) + ((r * -2764) >> 14) + ((g * -5427) >> 14);
    int32_t cr = ((r * 8192) >> 14) + ((g * -6859) >> 14) + ((b * -1332) >> 14);
    int32_t cb2 = ((p3 * (((cr * -sn) >> 14) + ((cb * cs) >> 14))) >> 14) + ((p0 * y) >> 14);
    int32_t cr2 = ((p3 * (((cb * sn) >> 14) + ((cr * cs) >> 14))) >> 14) + ((p1 * y) >> 14);
    int16_t in[4] = {(int16_t)Clamp(y, 0, a), (int16_t)Clamp(cb2, -a, a), (int16_t)Clamp(cr2, -a, a), (int16_t)a};
    Px out;
    SV_YCbCrToRgb(out.c, in);
    return out;
}
// The luma of opaque white is 16382, so white ends with an alpha of 2 and not 0, while an empty
// pixel becomes fully opaque black.
Px ExpectInvValueToAlpha(const Px &, const Px &s, const int16_t *, const void *) {
    return Px{{0, 0, 0, (int16_t)(16384 - Luma(s))}};
}
Px ExpectValueToAlpha(const Px &, const Px &s, const int16_t *, const void *) { return Px{{0, 0, 0, (int16_t)Luma(s)}}; }
// The luma weights add up to less than 1.0 and no colour exceeds alpha, so the grey cannot exceed
// alpha either and the pixel stays valid.
Px ExpectDesaturate(const Px &, const Px &s, const int16_t *, const void *) {
    int16_t y = (int16_t)Luma(s);
    return Px{{y, y, y, s.c[3]}};
}
// Inverts within the pixel's own alpha, which keeps it premultiplied: (8192, 100, 0, 8192) becomes
// (0, 8092, 8192, 8192).
Px ExpectInvert(const Px &d, const Px &s, const int16_t *, const void *) {
    if (s.c[3] == 0) return d;
    return Px{{(int16_t)(s.c[3] - s.c[0]), (int16_t)(s.c[3] - s.c[1]), (int16_t)(s.c[3] - s.c[2]), s.c[3]}};
}

// Values that are not listed stay zero. The list is not checked against the size of p, so it may
// hold at most 16 values.
AdjustParams Adjust(int32_t id, std::initializer_list<float> values) {
    AdjustParams p;
    memset(&p, 0, sizeof(p));
    p.id = id;
    int i = 0;
    for (float v : values) p.p[i++] = v;
    return p;
}

// Runs each kernel over 200 pairs of destination and source pixels and demands the exact bits of
// its formula, with no tolerance for rounding.
TEST(Kernels, RowKernelsMatchTheirFormulas) {
    const int16_t red[4] = {16384, 0, 0, 16384};
    const RowCase cases[] = {
        {"fill colour", SV_KernelFillColor, Bytes(red), {0, 0, 0, 0}, ExpectFill},
        {"fill clear", SV_KernelFillClear, {}, {0, 0, 12000, 16384}, ExpectClear},
        {"scale alpha half", SV_KernelScaleAlpha, Bytes((int16_t)8192), {0, 0, 0, 0}, ExpectScale},
        {"scale alpha zero", SV_KernelScaleAlpha, Bytes((int16_t)0), {0, 0, 0, 0}, ExpectScale},
        {"scale alpha one", SV_KernelScaleAlpha, Bytes((int16_t)16384), {0, 0, 0, 0}, ExpectScale},
        {"erase layer", SV_KernelEraseToClear, Bytes((int16_t)5000), {0, 0, 0, 0}, ExpectErase},
        {"erase background half", SV_KernelEraseToClear, Bytes((int16_t)8192),
         {kOpaqueWhite[0], kOpaqueWhite[1], kOpaqueWhite[2], kOpaqueWhite[3]}, ExpectErase},
        {"erase background full", SV_KernelEraseToClear, Bytes((int16_t)16384),
         {kBlueClear[0], kBlueClear[1], kBlueClear[2], kBlueClear[3]}, ExpectErase},
        {"copy row", SV_KernelCopyRow, {}, {0, 0, 0, 0}, ExpectCopy},
        {"levels", SV_KernelAdjust, Bytes(Adjust(0, {0.1f, 1.5f})), {0, 0, 0, 0}, ExpectLevels},
        {"levels gain 2", SV_KernelAdjust, Bytes(Adjust(0, {-0.25f, 2.0f})), {0, 0, 0, 0}, ExpectLevels},
        {"colour balance", SV_KernelAdjust, Bytes(Adjust(1, {0.05f, -0.1f, 30.0f, 1.2f, 0.05f})), {0, 0, 0, 0},
         ExpectColorBalance},
        {"colour balance grey", SV_KernelAdjust, Bytes(Adjust(1, {0, 0, 0, 0, 0})), {0, 0, 0, 0}, ExpectColorBalance},
        {"alpha levels", SV_KernelAdjust, Bytes(Adjust(2, {0.2f, 0.5f})), {0, 0, 0, 0}, ExpectAlphaLevels},
        {"alpha levels negative", SV_KernelAdjust, Bytes(Adjust(2, {-0.5f, 2.0f})), {0, 0, 0, 0}, ExpectAlphaLevels},
        {"inverted value to alpha", SV_KernelAdjust, Bytes(Adjust(3, {})), {0, 0, 0, 0}, ExpectInvValueToAlpha},
        {"value to alpha", SV_KernelAdjust, Bytes(Adjust(4, {})), {0, 0, 0, 0}, ExpectValueToAlpha},
        {"desaturate", SV_KernelAdjust, Bytes(Adjust(5, {})), {0, 0, 0, 0}, ExpectDesaturate},
        {"invert", SV_KernelAdjust, Bytes(Adjust(6, {})), {0, 0, 0, 0}, ExpectInvert},
    };
    // Both calls draw the same sequence, so after the erase and the reversal dst[i] is sample i
    // and src[i] is sample 206 - i.
    std::vector<Px> dst = SamplePixels(200);
    std::vector<Px> src = SamplePixels(207);
    src.erase(src.begin(), src.begin() + 7);  // a different order than dst
    std::reverse(src.begin(), src.end());
    for (const RowCase &rc : cases) {
        SCOPED_TRACE(rc.name);
        // The kernels write in place, so each case works on its own copies; dst and src stay as
        // the inputs from which the expected pixels are calculated.
        std::vector<Px> row = dst;
        std::vector<Px> source = src;
        std::vector<uint8_t> parameters = rc.parameters;
        // The added zero bytes give kernels without parameters a valid pointer as well.
        parameters.resize(parameters.size() + 64);
        sv_row_job_t job = RowJob(row[0].c, source[0].c, (int32_t)row.size(), 15, 0, 0, rc.clear);
        rc.kernel(&job, parameters.data());
        for (size_t i = 0; i < row.size(); i++) {
            Px want = rc.expect(dst[i], src[i], rc.clear, parameters.data());
            ASSERT_EQ(memcmp(want.c, row[i].c, 8), 0)
                << "pixel " << i << ": got " << row[i].c[0] << " " << row[i].c[1] << " " << row[i].c[2] << " "
                << row[i].c[3] << ", want " << want.c[0] << " " << want.c[1] << " " << want.c[2] << " " << want.c[3];
        }
    }
}

// Erasing the background at part strength fades toward the background and
// never leaves a pixel whose alpha is above 1.0, which no save accepts.
TEST(Kernels, EraseOnBackgroundKeepsValidPixels) {
    // An amount of 1 probes the rounding at the weak end: for full alpha the two truncated parts
    // are 16383 and 1, which add up to exactly 16384.
    for (int16_t amount : {1, 4096, 8192, 12000, 16384}) {
        std::vector<Px> row = SamplePixels(64);
        sv_row_job_t job = RowJob(row[0].c, nullptr, 64, 15, 0, 0, kOpaqueWhite);
        SV_KernelEraseToClear(&job, &amount);
        for (const Px &p : row) {
            ASSERT_LE(p.c[3], 16384) << "amount " << amount;
            for (int c = 0; c < 3; c++) ASSERT_LE(p.c[c], p.c[3]);
        }
    }
    // Half erasing opaque black over white leaves half of the black, which is 0, plus half of the
    // white, 8192. Alpha is 8192 from each side and so stays full.
    Px opaque_black = {{0, 0, 0, 16384}};
    int16_t amount = 8192;
    sv_row_job_t job = RowJob(opaque_black.c, nullptr, 1, 15, 0, 0, kOpaqueWhite);
    SV_KernelEraseToClear(&job, &amount);
    EXPECT_EQ(opaque_black.c[0], 8192);
    EXPECT_EQ(opaque_black.c[3], 16384);
}

TEST(Kernels, AdjustEdgeCases) {
    // Invert leaves transparent pixels as they are and turns white to black.
    Px row[2] = {{{5, 6, 7, 0}}, {{1, 2, 3, 4}}};
    // The colours 5, 6 and 7 under zero alpha in the row serve as markers: they survive only if
    // the kernel skips the pixel because its source is transparent.
    Px source[2] = {{{0, 0, 0, 0}}, {{16384, 16384, 16384, 16384}}};
    AdjustParams invert = Adjust(6, {});
    sv_row_job_t job = RowJob(row[0].c, source[0].c, 2, 15, 0, 0, kTransparent);
    SV_KernelAdjust(&job, &invert);
    EXPECT_EQ(row[0].c[0], 5);
    EXPECT_EQ(row[0].c[3], 0);
    EXPECT_EQ(row[1].c[0], 0);
    EXPECT_EQ(row[1].c[3], 16384);

    // A gain above 2.0 is a fault of the caller.
    ReportCatcher catcher;
    // 2.01 lies just above the limit and 2.0 exactly on it, so the two calls pin the limit as
    // inclusive. Each Take is expected to return only what was reported since the one before.
    AdjustParams levels = Adjust(0, {0.0f, 2.01f});
    SV_KernelAdjust(&job, &levels);
    EXPECT_EQ(catcher.Take().size(), 1u);
    AdjustParams fine = Adjust(0, {0.0f, 2.0f});
    SV_KernelAdjust(&job, &fine);
    EXPECT_TRUE(catcher.Take().empty());
    // Adjusting without a source is a fault too.
    job.source = nullptr;
    SV_KernelAdjust(&job, &fine);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

// The rows start left of the block and lie above, inside and below it, at three sample sizes.
// Samples outside the block must repeat its nearest column and line.
TEST(Kernels, PasteRepeatsTheEdgesOfASmallBlock) {
    struct {
        int32_t depth, x, y;
    } rows[] = {{15, 5, 19}, {15, 8, 21}, {15, 12, 30}, {14, 2, 10}, {13, 1, 5}};
    sv_paste_t block = {10, 20, 4, 3};
    std::vector<int16_t> pixels(4 * 3 * 4);
    // The 48 values all differ, so a wrong column, line or channel shows in the comparison.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (int16_t)(i * 37 + 1);
    for (auto &r : rows) {
        Px row[16];
        sv_row_job_t job = RowJob(row[0].c, nullptr, 16, r.depth, r.x, r.y, kTransparent);
        job.data = pixels.data();
        SV_KernelPastePixels(&job, &block);
        for (int i = 0; i < 16; i++) {
            // A sample reads the block at its centre. At depth 14 with x = 2, sample 3 has its
            // centre at 5.5 * 2 = 11 and reads column 1, and sample 4 at 13 reads column 3, so
            // column 2 is skipped. The cast truncates toward zero, but positions left of the block
            // are clamped to 0 anyway.
            int32_t column = Clamp((int32_t)((r.x + i + 0.5) * job.sample_size - block.x), 0, 3);
            int32_t line = Clamp((int32_t)((r.y + 0.5) * job.sample_size - block.y), 0, 2);
            ASSERT_EQ(memcmp(row[i].c, &pixels[(line * 4 + column) * 4], 8), 0) << "depth " << r.depth << " i " << i;
        }
    }
}

// The gradient's end points are in coordinates of the finest level, while x, y and width count
// samples at the given depth.
struct GradientCase {
    const char *name;
    sv_row_kernel_t kernel;
    sv_gradient_t g;
    int32_t depth, x, y, width;
    Px under;  // what the row holds before
};

TEST(Kernels, GradientsTakeTheEndColoursExactlyAndDitherOnlyChangingChannels) {
    const GradientCase cases[] = {
        {"linear", SV_KernelLinearGradient, {{0, 0}, {100, 0}, {0, 0, 0, 16384}, {16384, 0, 0, 16384}}, 15, -20, 3, 140,
         {{0, 0, 0, 0}}},
        {"linear diagonal coarse", SV_KernelLinearGradient,
         {{-50, 40}, {200, 300}, {0, 4000, 0, 8192}, {8192, 4000, 0, 8192}}, 12, -20, 0, 128, {{100, 200, 300, 16384}}},
        {"radial", SV_KernelRadialGradient, {{10, 10}, {60, 10}, {16384, 16384, 16384, 16384}, {0, 0, 0, 0}}, 15, -60,
         10, 128, {{2000, 3000, 4000, 16384}}},
        {"radial half alpha", SV_KernelRadialGradient, {{0, 0}, {40, 30}, {0, 0, 8192, 8192}, {4096, 0, 0, 8192}}, 14,
         -40, -3, 80, {{16384, 16384, 16384, 16384}}},
    };
    for (const GradientCase &gc : cases) {
        SCOPED_TRACE(gc.name);
        // Seeding before each case keeps its dither independent of the cases that ran before it.
        SV_SeedGradientNoise(99);
        std::vector<Px> row(gc.width, gc.under);
        sv_row_job_t job = RowJob(row[0].c, nullptr, gc.width, gc.depth, gc.x, gc.y, kTransparent);
        gc.kernel(&job, (void *)&gc.g);
        int dithered = 0, inside = 0;
        for (int32_t i = 0; i < gc.width; i++) {
            // In the first case sample 0 has its centre at -19.5, before the start, and takes
            // colour a exactly; sample 20 at 0.5 is the first inside, and sample 120 at 100.5 is
            // past the end and takes colour b.
            double px = (gc.x + i + 0.5) * job.sample_size, py = (gc.y + 0.5) * job.sample_size;
            double t, length;
            if (gc.kernel == SV_KernelLinearGradient) {
                double dx = gc.g.b[0] - gc.g.a[0], dy = gc.g.b[1] - gc.g.a[1];
                length = sqrt(dx * dx + dy * dy);
                // Dividing the dot product by the length gives the distance along the axis in the
                // same unit as the length, so t is compared with length and not with 1.
                t = ((px - gc.g.a[0]) * dx + (py - gc.g.a[1]) * dy) / length;
            } else {
                // A distance is never negative, so in a radial gradient only the samples beyond
                // the radius are exact.
                t = hypot(px - gc.g.a[0], py - gc.g.a[1]);
                length = hypot(gc.g.b[0] - gc.g.a[0], gc.g.b[1] - gc.g.a[1]);
            }
            int32_t color[4];
            int exact = t < 0 || t > length;
            int32_t f = exact ? 0 : (int16_t)(t / length * 16384);
            for (int c = 0; c < 4; c++) {
                color[c] = t < 0 ? gc.g.color_a[c]
                                 : (t > length ? gc.g.color_b[c]
                                               : gc.g.color_a[c] + (((gc.g.color_b[c] - gc.g.color_a[c]) * f) >> 14));
            }
            inside += !exact;
            for (int c = 0; c < 4; c++) {
                // The gradient colour is premultiplied and laid over what the row held, which
                // therefore keeps a share of 1.0 minus the gradient's alpha.
                int32_t k = 16384 - color[3];
                int32_t want = ((gc.under.c[c] * k) >> 14) + color[c];
                int32_t got = row[i].c[c];
                if (exact || gc.g.color_a[c] == gc.g.color_b[c]) {
                    // With alpha equal at both ends its lay-over factor is exact too.
                    if (exact || gc.g.color_a[3] == gc.g.color_b[3]) {
                        ASSERT_EQ(got, want) << "pixel " << i << " channel " << c;
                    }
                } else {
                    // The dither of alpha moves the lay-over factor as well.
                    int32_t bound = 32 + (gc.g.color_a[3] != gc.g.color_b[3] ? ((gc.under.c[c] * 32) >> 14) + 1 : 0);
                    // In the radial case alpha changes too. Over a red of 2000 the bound is 32 + 3
                    // + 1 = 36, and 37 with the last unit for rounding; over an alpha of 16384 it
                    // is 32 + 32 + 1 = 65, and 66 with that unit.
                    ASSERT_LE(abs(got - want), bound + 1) << "pixel " << i << " channel " << c;
                    dithered += got != want;
                }
            }
            // Dither must not lift a colour above its alpha nor alpha above 1.0, so the row has to
            // stay valid even where the noise differs by channel.
            for (int c = 0; c < 3; c++) ASSERT_LE(row[i].c[c], row[i].c[3]) << "pixel " << i;
            ASSERT_LE(row[i].c[3], 16384);
        }
        // These two keep the checks above from passing for nothing: a case needs samples between
        // the ends, and a gradient without any noise has to fail.
        EXPECT_GT(inside, 10);
        EXPECT_GT(dithered, 0);
    }
}

// A source of 24 x 24 samples at global (90, 90) with a pattern per channel.
struct TransformSource {
    // Left, top, right and bottom, with right and bottom exclusive, so the valid coordinates run
    // from 90 to 113.
    int32_t rect[4] = {90, 90, 114, 114};
    std::vector<int16_t> pixels;
    TransformSource() {
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 24; x++)
                for (int c = 0; c < 4; c++) pixels.push_back((int16_t)(((x * 131 + y * 71 + c * 1000) * 7) % 16385));
    }
    // Takes global coordinates and does not check them. The test's destination lies near the
    // centre of rotation at 102, which keeps even the four by four bicubic neighbourhood inside
    // the source.
    int16_t At(int32_t gx, int32_t gy, int c) const { return pixels[((gy - 90) * 24 + (gx - 90)) * 4 + c]; }
};

// A Catmull-Rom spline through p1 at t = 0 and p2 at t = 1, with p0 and p3 shaping the slopes. It
// can overshoot its inputs: 0, 1, 1, 0 at t = 0.5 gives 1.125.
float Cubic(float p0, float p1, float p2, float p3, float t) {
    return 0.5f * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

TEST(Kernels, TransformSamplesNearestBilinearAndBicubic) {
    TransformSource source;
    for (int32_t mode = 0; mode <= 2; mode++) {
        for (int32_t depth : {15, 14}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " depth " << depth);
            int32_t g = 1 << (15 - depth);
            sv_transform_job_t params;
            memset(&params, 0, sizeof(params));
            float angle = 0.3f;
            // Translation and centre are in units of the finest level. Scaling them by the sample
            // size makes the mapping the same in samples at both depths, so one set of expected
            // values serves for both.
            params.transform.translation[0] = 1.25f * g;
            params.transform.translation[1] = -0.5f * g;
            params.transform.centre[0] = 102.0f * g;
            params.transform.centre[1] = 102.0f * g;
            params.transform.scale[0] = 1.5f;
            params.transform.scale[1] = 1.25f;
            params.transform.m00 = cosf(angle);
            params.transform.m01 = -sinf(angle);
            params.transform.m10 = sinf(angle);
            params.transform.m11 = cosf(angle);
            params.interpolation = mode;
            // The source pattern holds values from 0 to 16384, so a destination sample the kernel
            // failed to write stands out as -1.
            std::vector<int16_t> dst(8 * 8 * 4, -1);
            sv_tile_job_t job;
            memset(&job, 0, sizeof(job));
            job.depth = depth;
            job.level = 15 - depth;
            job.sample_size = g;
            job.dst = dst.data();
            job.width = job.height = 8;
            job.dst_stride = 4;
            // Strides and pitches count int16_t values, not bytes: 8 pixels of 4 channels make 32,
            // and the 24 pixels of a source row make 96.
            job.dst_pitch = 32;
            job.x = job.y = 99;
            job.src = source.pixels.data();
            job.src_width = job.src_height = 24;
            job.src_stride = 4;
            job.src_pitch = 96;
            memcpy(job.src_rect, source.rect, sizeof(job.src_rect));
            SV_KernelTransform(&job, &params);

            // The inverse of a rotation is its transpose. The kernel's transform scales first and
            // then rotates, so the way back rotates first and divides by the scale after.
            float inv[4] = {cosf(angle), sinf(angle), -sinf(angle), cosf(angle)};
            for (int v = 0; v < 8; v++) {
                for (int u = 0; u < 8; u++) {
                    // Undoes the translation of (1.25, -0.5) and moves to the centre. For the
                    // first sample dx is -4.25 and dy is -2.5, which leads to a source position of
                    // about (98.80, 101.09), so ix is 98 and iy is 101.
                    float dx = (float)(99 + u) - 1.25f - 102.0f, dy = (float)(99 + v) + 0.5f - 102.0f;
                    float sx = 102.0f + (1 / 1.5f) * (inv[0] * dx + inv[1] * dy);
                    float sy = 102.0f + (1 / 1.25f) * (inv[2] * dx + inv[3] * dy);
                    int32_t ix = (int32_t)floorf(sx), iy = (int32_t)floorf(sy);
                    for (int c = 0; c < 4; c++) {
                        int32_t got = dst[(v * 8 + u) * 4 + c], want;
                        if (mode == 0) {
                            // Mode 0 takes the sample at the floor of the position; it does not
                            // round to the nearer neighbour.
                            want = source.At(ix, iy, c);
                        } else if (mode == 1) {
                            int32_t fx = (int16_t)((sx - ix) * 16384), fy = (int16_t)((sy - iy) * 16384);
                            int32_t p00 = source.At(ix, iy, c), p10 = source.At(ix + 1, iy, c);
                            int32_t p01 = source.At(ix, iy + 1, c), p11 = source.At(ix + 1, iy + 1, c);
                            // The reference cuts to 16 bits after each of the three interpolations
                            // and shifts with truncation, in fixed point rather than in float, to
                            // stay within the two units allowed below.
                            int32_t top = (int16_t)(p00 + (((p10 - p00) * fx) >> 14));
                            int32_t bottom = (int16_t)(p01 + (((p11 - p01) * fx) >> 14));
                            want = (int16_t)(top + (((bottom - top) * fy) >> 14));
                        } else {
                            float r[4];
                            for (int j = 0; j < 4; j++) {
                                float p[4];
                                // The four columns and rows start one sample before the floor
                                // position, so the fraction falls between the second and the
                                // third.
                                for (int i = 0; i < 4; i++) p[i] = source.At(ix - 1 + i, iy - 1 + j, c) / 16384.0f;
                                r[j] = Cubic(p[0], p[1], p[2], p[3], sx - ix);
                            }
                            float value = Cubic(r[0], r[1], r[2], r[3], sy - iy);
                            // The spline can leave the range of its inputs, so the value is held
                            // to 0 to 1 before it becomes fixed point.
                            value = value > 1 ? 1 : (value < 0 ? 0 : value);
                            want = (int16_t)(value * 16384);
                            // Bicubic has its own tolerance of one unit and skips the shared check
                            // below, which demands equality for mode 0 and allows two units for
                            // bilinear.
                            ASSERT_LE(abs(got - want), 1) << u << "," << v << " c" << c;
                            continue;
                        }
                        // Float rounding of the mapping may move a fraction by one unit.
                        ASSERT_LE(abs(got - want), mode == 0 ? 0 : 2) << u << "," << v << " c" << c;
                    }
                }
            }
        }
    }
}

// Callers grow the source rectangle by two samples; a bilinear sample on
// its last column is a fault.
TEST(Kernels, BilinearOnTheLastSourceColumnIsReported) {
    std::vector<int16_t> source(4 * 4 * 4, 100), dst(4, 0);
    sv_transform_job_t params;
    memset(&params, 0, sizeof(params));
    params.transform.scale[0] = params.transform.scale[1] = 1;
    params.transform.m00 = params.transform.m11 = 1;
    params.transform.translation[0] = -3;  // destination 0 reads source 3
    params.interpolation = SV_INTERPOLATE_BILINEAR;
    sv_tile_job_t job;
    memset(&job, 0, sizeof(job));
    job.depth = 15;
    job.sample_size = 1;
    job.dst = dst.data();
    job.width = job.height = 1;
    job.dst_stride = 4;
    job.dst_pitch = 4;
    job.src = source.data();
    job.src_width = job.src_height = 4;
    job.src_stride = 4;
    job.src_pitch = 16;
    int32_t rect[4] = {0, 0, 4, 4};
    memcpy(job.src_rect, rect, sizeof(rect));
    ReportCatcher catcher;
    SV_KernelTransform(&job, &params);
    EXPECT_EQ(catcher.Take().size(), 1u);
    // Destination 0 now reads source column 2 and its neighbour 3, the last one that exists, so
    // nothing is reported and the uniform 100 comes through.
    params.transform.translation[0] = -2;
    SV_KernelTransform(&job, &params);
    EXPECT_TRUE(catcher.Take().empty());
    EXPECT_EQ(dst[0], 100);
    // Only 0, 1 and 2 are interpolation modes. The position is valid by now, so the one report
    // must come from the mode.
    params.interpolation = 3;
    SV_KernelTransform(&job, &params);
    auto reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Found a bug"), std::string::npos);
}

// The row driver and the selection: rows 1 and 2 of a 4-row item are partly
// selected (samples 10..19), rows 0 and 3 not at all.
struct MaskCase {
    const char *name;
    int32_t flags;
    bool on_source;  // the selection belongs to the source snapshot
    bool inverted;
    int expect;      // 0 selection, 1 inverted selection, 2 everything
};

// Fills a tile through the row driver and checks which samples changed. The link's flags decide
// whose selection counts: with the source flag a selection on the own snapshot masks nothing. An
// inverted selection masks the other way round only when the link has
// SV_LINK_NO_INVERTED_SELECTION; without it the same shape is used as it stands.
TEST(Kernels, RowDriverMasksBySelection) {
    const MaskCase cases[] = {
        {"plain", 0, false, false, 0},
        {"ignored", SV_LINK_NO_SELECTION, false, false, 2},
        {"source selection", SV_LINK_SOURCE_SELECTION, true, false, 0},
        {"own selection unused with source flag", SV_LINK_SOURCE_SELECTION, false, false, 2},
        {"inverted applied", SV_LINK_NO_INVERTED_SELECTION, false, true, 1},
        {"inverted used as plain", 0, false, true, 0},
    };
    SH_InitSpanCache();
    // The right and bottom edges are exclusive. All cases share this one shape; the snapshots only
    // hold its pointer and are cleared without releasing it, so it is released once after the
    // loop.
    shape_t *shape = SH_RectShape(10, 1, 20, 3);
    for (const MaskCase &mc : cases) {
        SCOPED_TRACE(mc.name);
        static snapshot_t own, source;
        // The snapshots are static and keep their contents between cases, so the selection of the
        // case before has to be cleared.
        memset(&own, 0, sizeof(own));
        memset(&source, 0, sizeof(source));
        snapshot_t *holder = mc.on_source ? &source : &own;
        holder->selection = shape;
        holder->selectionFlags = mc.inverted ? 1 : 0;
        std::vector<Px> before(128 * 4);
        // The tile has 512 pixels, fewer than 977, so each has a red value of its own and an
        // unselected pixel that was moved or overwritten is noticed.
        for (size_t i = 0; i < before.size(); i++) before[i] = Px{{(int16_t)(i % 977), 0, 5, 16384}};
        std::vector<Px> tile = before;
        sv_link_t link;
        memset(&link, 0, sizeof(link));
        link.flags = mc.flags;
        link.row_kernel = SV_KernelFillColor;
        int16_t color[4] = {16384, 8000, 0, 16384};
        link.parameters = color;
        sv_tile_job_t job;
        memset(&job, 0, sizeof(job));
        job.depth = 15;
        job.sample_size = 1;
        job.dst = tile[0].c;
        job.width = 128;
        job.height = 4;
        job.dst_stride = 4;
        job.dst_pitch = 512;
        SV_KernelRows(&job, &own, &source, &link);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 128; x++) {
                // 0x4000 is full coverage. The rectangle's edges lie on whole samples, so no
                // sample is partly covered.
                int32_t coverage = (y >= 1 && y < 3 && x >= 10 && x < 20) ? 0x4000 : 0;
                int32_t m = mc.expect == 2 ? 0x4000 : (mc.expect == 1 ? 0x4000 - coverage : coverage);
                const Px &old = before[y * 128 + x];
                for (int c = 0; c < 4; c++) {
                    // With coverage either none or full, each sample must be exactly its old value
                    // or exactly the fill colour.
                    int32_t want = m == 0x4000 ? color[c] : old.c[c] + (((color[c] - old.c[c]) * m) >> 14);
                    ASSERT_EQ(tile[y * 128 + x].c[c], want) << x << "," << y << " c" << c;
                }
            }
        }
    }
    SH_ReleaseShape(shape);
}

}  // namespace
