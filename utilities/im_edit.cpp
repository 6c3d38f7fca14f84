// Pixel block edits: rotation, compositing over, and noise.
#include "utilities/im_edit.h"

#include <math.h>
#include <string.h>

#include "utilities/math.h"
#include "utilities/mem_temp.h"

// Positions within a billionth of a pixel of a whole one are taken as
// whole: the sine and cosine of right angles are not exact.
static inline double Snap(double v) {
    double r = nearbyint(v);
    // A result of 2.9999999999999996 becomes 3 here; left alone, floor would take it to 2. A value
    // that is not a number fails the comparison and comes back as it is, for the range test in
    // Im_Rotate to reject.
    return fabs(v - r) < 1e-9 ? r : v;
}

// Works backwards: for each target pixel it finds the point of the old picture that lands there
// and blends the four pixels around it, so the turned picture has no holes. Where that point or a
// needed neighbour lies outside, the target becomes transparent black.
void Im_Rotate(im_rgba8_t *pixels, int32_t width, int32_t height, float degrees) {
    if (!pixels || width < 1 || height < 1) {
        return;
    }
    int64_t count = (int64_t)width * height;
    im_rgba8_t *copy = (im_rgba8_t *)Temp_Alloc(__FILE__, __LINE__, count * (int64_t)sizeof(im_rgba8_t));
    // Without memory for the copy the picture stays unrotated, and the caller gets no sign of it.
    if (!copy) {
        return;
    }
    // Sources are read from the copy alone: pixels is overwritten row by row, and a later target
    // may need a pixel that has already been replaced.
    memcpy(copy, pixels, (size_t)count * sizeof(im_rgba8_t));
    double angle = (double)degrees * M_PI / 180.0;
    double c = cos(angle), s = sin(angle);
    double w = width, h = height;
    for (int64_t y = 0; y < height; y++) {
        for (int64_t x = 0; x < width; x++) {
            // The source point of the normalised rotation, arranged so that a
            // turn by 0 (or 180) degrees lands exactly on pixel positions:
            // rounding a hair below one would blend neighbours and darken
            // the picture by a level.
            double dx = 2.0 * (double)x - w, dy = 2.0 * (double)y - h;
            // dx / w and dy / h are the normalised coordinates, from -1 to 1. Turning those and
            // scaling back leaves the factor w / h here and h / w below. At 90 degrees in a 4 x 4
            // picture, target (1, 3) has dx = -2 and dy = 2, which gives source (1, 1).
            double sx = Snap(0.5 * (c * dx - s * dy * (w / h)) + 0.5 * w);
            double sy = Snap(0.5 * (s * dx * (h / w) + c * dy) + 0.5 * h);
            im_rgba8_t *dst = pixels + y * width + x;
            // Not a number or far off lands outside as well.
            if (!(sx >= 0.0 && sy >= 0.0 && sx < w && sy < h)) {
                *dst = im_rgba8_t{0, 0, 0, 0};
                continue;
            }
            int64_t ix = (int64_t)floor(sx), iy = (int64_t)floor(sy);
            // The blend also reads one column to the right and one row down. At 0 degrees and
            // width 4, x = 3 gives ix + 1 = 4 and ends here; without the test the reads would run
            // into the next row or past the end of the copy.
            if (ix + 1 >= width || iy + 1 >= height) {
                *dst = im_rgba8_t{0, 0, 0, 0};
                continue;
            }
            double fx = sx - (double)ix, fy = sy - (double)iy;
            const uint8_t *p00 = (const uint8_t *)(copy + iy * width + ix);
            const uint8_t *p10 = p00 + 4;
            const uint8_t *p01 = p00 + 4 * (int64_t)width;
            const uint8_t *p11 = p01 + 4;
            uint8_t out[4];
            // Mixed in byte units: the same as mixing values / 255 and
            // scaling back, without the round trip's rounding.
            for (int k = 0; k < 4; k++) {
                double top = p00[k] + (p10[k] - p00[k]) * fx;
                double bottom = p01[k] + (p11[k] - p01[k]) * fx;
                // The cast cuts the fraction off: top = 125, bottom = 50 and fy = 0.5 mix to 87.5,
                // stored as 87. Alpha is mixed the same way as the colours.
                out[k] = (uint8_t)(top + (bottom - top) * fy);
            }
            memcpy(dst, out, 4);
        }
    }
    locked_Free(__FILE__, __LINE__, copy);
}

// Weighs both colours by their alpha, adds them and divides by the resulting alpha to get a
// straight colour again, all in integers.
void Im_Over8(im_rgba8_t *out, int32_t width, int32_t height, const im_rgba8_t *bottom, const im_rgba8_t *top) {
    if (!out || !bottom || !top || width < 1 || height < 1) {
        return;
    }
    int64_t count = (int64_t)width * height;
    for (int64_t i = 0; i < count; i++) {
        // Both pixels are copied before out[i] is written, which is what lets out and bottom be
        // the same block.
        im_rgba8_t b = bottom[i], t = top[i];
        int32_t at = t.a, ab = b.a;
        // Nothing on top: the integer formula would round a semi-transparent
        // bottom's colours down and back up, changing them.
        if (at == 0) {
            // For a bottom colour of 50 at alpha 100, the formula below would give 19 and then 48
            // instead of 50.
            out[i] = b;
            continue;
        }
        // k is the share the bottom keeps, in units of 1 / 65025 (255 * 255). For at = 128 and ab
        // = 255 it is 127 * 255 = 32385, so alpha becomes 127 + 128 = 255. As k / 255 is at most
        // 255 - at, alpha always fits a byte.
        int32_t k = (255 - at) * ab;
        int32_t alpha = k / 255 + at;
        const uint8_t bc[3] = {b.r, b.g, b.b}, tc[3] = {t.r, t.g, t.b};
        uint8_t c[3];
        for (int j = 0; j < 3; j++) {
            // Each term is rounded down on its own: with the alphas 128 over 255, a top of 200
            // over a bottom of 100 gives 100 + 49 = 149. The largest product, 255 * 65025, still
            // fits 32 bits.
            int32_t v = bc[j] * k / 65025 + tc[j] * at / 255;
            if (alpha > 0) {
                // Up to here v is weighted by alpha; this undoes it. A top of 200 at alpha 128
                // over an empty bottom gives v = 100, then 100 * 255 / 128 = 199.
                v = v * 255 / alpha;
            }
            c[j] = (uint8_t)(v > 255 ? 255 : v);
        }
        out[i] = im_rgba8_t{c[0], c[1], c[2], (uint8_t)alpha};
    }
}

// Constant noise tables: random bytes (not a permutation) and random unit
// vectors.
static const uint8_t NOISE_BYTES[256] = {
    41, 35, 190, 132, 225, 108, 214, 174, 148, 42, 8, 157, 216, 194, 183, 66,
    98, 136, 227, 7, 113, 232, 12, 54, 43, 255, 215, 10, 220, 183, 29, 105,
    18, 188, 88, 110, 185, 188, 144, 160, 43, 242, 90, 247, 229, 83, 93, 91,
    165, 100, 58, 42, 50, 218, 19, 141, 143, 169, 55, 189, 147, 156, 232, 111,
    132, 76, 54, 61, 252, 121, 168, 72, 51, 196, 85, 230, 17, 28, 213, 201,
    11, 83, 115, 6, 113, 29, 227, 47, 177, 8, 193, 251, 98, 18, 38, 135,
    238, 100, 235, 151, 110, 46, 52, 86, 122, 129, 51, 215, 84, 6, 227, 175,
    212, 84, 211, 35, 122, 151, 217, 209, 153, 26, 145, 55, 12, 71, 170, 220,
    127, 84, 40, 172, 58, 120, 241, 230, 139, 2, 173, 193, 12, 72, 205, 104,
    15, 88, 230, 216, 41, 215, 141, 245, 90, 152, 135, 44, 115, 31, 254, 193,
    9, 233, 210, 149, 163, 208, 178, 154, 140, 174, 82, 198, 21, 214, 244, 130,
    142, 45, 196, 111, 135, 74, 189, 56, 236, 61, 142, 226, 3, 18, 132, 56,
    126, 240, 21, 208, 40, 141, 102, 185, 75, 46, 92, 202, 184, 150, 40, 86,
    20, 61, 93, 9, 69, 71, 150, 240, 151, 24, 22, 52, 167, 15, 68, 179,
    47, 81, 109, 105, 218, 162, 113, 223, 185, 112, 159, 233, 66, 182, 194, 158,
    20, 251, 202, 179, 107, 82, 107, 161, 208, 216, 29, 20, 161, 218, 241, 82,
};

// Indexed by a byte from NOISE_BYTES, so 256 entries cover every possible index without a range
// check. Changing or reordering entries changes the noise drawn from them.
static const float NOISE_VECTORS[256][2] = {
    {0.1612f, 0.9869f}, {-0.5807f, -0.8141f}, {-0.6874f, -0.7263f}, {-0.2344f, -0.9721f},
    {0.5348f, -0.8450f}, {0.4110f, 0.9116f}, {0.9999f, -0.0108f}, {0.3441f, 0.9389f},
    {-0.4769f, -0.8790f}, {0.8383f, 0.5453f}, {0.0486f, -0.9988f}, {0.5812f, 0.8138f},
    {-0.2695f, -0.9630f}, {-0.1599f, -0.9871f}, {0.1000f, -0.9950f}, {-0.9329f, 0.3601f},
    {0.6649f, -0.7469f}, {0.9971f, -0.0759f}, {0.7476f, 0.6641f}, {-0.9944f, -0.1060f},
    {0.9656f, -0.2599f}, {-0.0681f, -0.9977f}, {-0.9392f, 0.3434f}, {-0.3364f, 0.9417f},
    {0.9568f, -0.2908f}, {0.8604f, 0.5097f}, {0.0663f, -0.9978f}, {0.5530f, -0.8332f},
    {0.5480f, 0.8365f}, {-0.4644f, 0.8856f}, {-0.3409f, 0.9401f}, {-0.9652f, -0.2614f},
    {-0.6707f, 0.7418f}, {0.7851f, -0.6194f}, {0.8900f, -0.4560f}, {-0.4039f, 0.9148f},
    {0.7893f, -0.6140f}, {0.9059f, 0.4236f}, {0.8203f, 0.5719f}, {-0.5083f, -0.8612f},
    {0.3035f, -0.9528f}, {0.4209f, -0.9071f}, {0.9987f, -0.0504f}, {0.6361f, -0.7716f},
    {-0.1029f, 0.9947f}, {-0.0453f, -0.9990f}, {0.8900f, -0.4559f}, {0.8320f, 0.5548f},
    {-0.9994f, 0.0350f}, {0.5658f, 0.8245f}, {0.6223f, 0.7828f}, {-0.9918f, 0.1281f},
    {-0.4797f, -0.8775f}, {0.9864f, -0.1641f}, {0.6783f, 0.7347f}, {-0.9994f, -0.0342f},
    {0.9999f, -0.0166f}, {0.0941f, -0.9956f}, {-0.9797f, -0.2003f}, {0.0464f, 0.9989f},
    {-0.6801f, -0.7331f}, {-0.0688f, 0.9976f}, {-0.6182f, -0.7860f}, {-0.5944f, -0.8042f},
    {-0.7756f, 0.6313f}, {0.2776f, -0.9607f}, {-0.8219f, 0.5697f}, {-0.9810f, 0.1943f},
    {0.4907f, -0.8713f}, {-0.0033f, 1.0000f}, {0.3942f, 0.9190f}, {-0.8928f, -0.4504f},
    {-0.9167f, 0.3996f}, {0.7034f, -0.7108f}, {0.0067f, 1.0000f}, {-0.6906f, 0.7233f},
    {0.9349f, 0.3550f}, {-0.9527f, 0.3038f}, {-0.3831f, 0.9237f}, {-0.9486f, 0.3166f},
    {0.0879f, -0.9961f}, {0.9724f, 0.2333f}, {0.9977f, -0.0675f}, {-0.2399f, -0.9708f},
    {0.3759f, -0.9267f}, {-0.9704f, -0.2415f}, {-0.8871f, -0.4617f}, {-0.8429f, 0.5381f},
    {-0.7946f, 0.6071f}, {0.1824f, 0.9832f}, {-0.3268f, 0.9451f}, {-0.2720f, 0.9623f},
    {-0.5151f, 0.8571f}, {0.8347f, -0.5506f}, {0.2995f, -0.9541f}, {-0.6320f, -0.7749f},
    {0.9942f, 0.1078f}, {-0.0774f, 0.9970f}, {-0.9634f, -0.2682f}, {-0.3558f, -0.9346f},
    {-0.8741f, 0.4858f}, {-0.6722f, -0.7404f}, {0.8275f, -0.5615f}, {-0.1098f, 0.9940f},
    {-0.7377f, 0.6752f}, {0.0643f, -0.9979f}, {-0.4177f, 0.9086f}, {-0.1792f, -0.9838f},
    {-0.7983f, 0.6022f}, {0.9926f, 0.1216f}, {-0.9725f, 0.2329f}, {0.9098f, 0.4150f},
    {0.2164f, -0.9763f}, {0.5623f, -0.8269f}, {-0.9828f, -0.1846f}, {0.8064f, -0.5913f},
    {0.2301f, 0.9732f}, {-0.9424f, 0.3345f}, {0.4504f, 0.8928f}, {0.9536f, 0.3010f},
    {0.4510f, -0.8925f}, {0.9467f, 0.3222f}, {0.9164f, -0.4002f}, {-0.9371f, -0.3491f},
    {-0.3049f, -0.9524f}, {0.9519f, 0.3065f}, {0.8351f, -0.5501f}, {0.2715f, -0.9624f},
    {0.7946f, 0.6071f}, {0.4096f, 0.9123f}, {0.6335f, 0.7737f}, {-0.9997f, -0.0255f},
    {0.8802f, 0.4746f}, {0.3000f, -0.9539f}, {-0.9997f, 0.0224f}, {-0.2845f, -0.9587f},
    {-0.0290f, 0.9996f}, {-0.5669f, -0.8238f}, {-0.9577f, 0.2876f}, {-0.5961f, -0.8029f},
    {-0.8468f, 0.5319f}, {0.9979f, -0.0643f}, {0.5684f, -0.8227f}, {0.4967f, -0.8679f},
    {-0.5424f, 0.8401f}, {0.3618f, 0.9323f}, {0.5704f, 0.8213f}, {0.6771f, 0.7359f},
    {0.9791f, -0.2033f}, {-0.2006f, 0.9797f}, {0.6871f, -0.7265f}, {0.1116f, 0.9937f},
    {-0.7302f, -0.6833f}, {0.0050f, 1.0000f}, {-0.3514f, 0.9362f}, {-0.0152f, -0.9999f},
    {-0.7770f, -0.6295f}, {0.9428f, -0.3334f}, {0.0788f, 0.9969f}, {-0.1283f, 0.9917f},
    {0.9231f, 0.3845f}, {0.2241f, 0.9746f}, {0.9926f, -0.1214f}, {-0.9207f, -0.3903f},
    {-0.9882f, 0.1533f}, {-0.5403f, 0.8415f}, {0.0610f, -0.9981f}, {-0.3730f, -0.9279f},
    {0.5588f, 0.8293f}, {0.9580f, 0.2869f}, {0.4624f, 0.8866f}, {0.4094f, -0.9123f},
    {-0.1072f, -0.9942f}, {0.1476f, 0.9890f}, {0.0992f, 0.9951f}, {-0.3522f, 0.9359f},
    {-0.4300f, -0.9028f}, {-0.0103f, -0.9999f}, {0.0735f, 0.9973f}, {-0.4762f, 0.8793f},
    {0.0804f, 0.9968f}, {0.9423f, -0.3349f}, {-0.9477f, -0.3193f}, {0.9291f, -0.3697f},
    {0.0491f, 0.9988f}, {-0.6725f, -0.7401f}, {-0.9080f, -0.4191f}, {0.9101f, -0.4144f},
    {-0.6588f, 0.7523f}, {0.1346f, 0.9909f}, {0.4127f, -0.9109f}, {0.9562f, -0.2927f},
    {-0.9985f, -0.0553f}, {-0.4966f, 0.8680f}, {0.8600f, 0.5103f}, {-0.9393f, 0.3431f},
    {0.8913f, -0.4533f}, {-0.6241f, 0.7814f}, {-0.9485f, 0.3169f}, {-0.9194f, -0.3934f},
    {0.0763f, 0.9971f}, {0.7766f, 0.6300f}, {-0.9929f, -0.1192f}, {0.9789f, -0.2041f},
    {0.6934f, -0.7205f}, {-0.3211f, 0.9471f}, {0.2138f, -0.9769f}, {0.4924f, -0.8704f},
    {-0.8663f, -0.4995f}, {-0.6351f, 0.7725f}, {0.3336f, 0.9427f}, {-0.2873f, -0.9578f},
    {-0.3891f, -0.9212f}, {0.2261f, 0.9741f}, {0.6308f, 0.7760f}, {0.7543f, 0.6566f},
    {0.4723f, -0.8814f}, {0.7521f, -0.6590f}, {-0.9944f, -0.1056f}, {-0.7667f, -0.6420f},
    {-0.2647f, -0.9643f}, {0.5523f, 0.8336f}, {-0.9925f, -0.1223f}, {-0.9474f, 0.3200f},
    {0.6822f, -0.7312f}, {0.5149f, 0.8573f}, {0.5720f, -0.8202f}, {0.6265f, 0.7794f},
    {-0.7680f, -0.6404f}, {0.7767f, -0.6298f}, {0.8876f, 0.4605f}, {-0.9947f, 0.1029f},
    {0.9996f, 0.0279f}, {-0.9983f, -0.0575f}, {-0.9959f, 0.0900f}, {0.9681f, -0.2504f},
    {-0.9962f, 0.0873f}, {0.8429f, -0.5381f}, {-0.1303f, -0.9915f}, {0.5453f, -0.8382f},
    {-0.5888f, 0.8083f}, {0.8245f, 0.5659f}, {-0.6495f, -0.7603f}, {0.7611f, 0.6486f},
    {-0.7017f, -0.7125f}, {0.4300f, 0.9029f}, {-0.7927f, -0.6097f}, {0.1021f, -0.9948f},
    {0.9708f, -0.2399f}, {0.3018f, 0.9534f}, {0.4551f, 0.8904f}, {-0.8791f, 0.4766f},
    {0.9866f, -0.1630f}, {-0.0289f, 0.9996f}, {-0.9878f, 0.1558f}, {-0.7345f, 0.6786f},
};

// The lattice cell of a coordinate, taken modulo 256 so that coordinates
// beyond the integer range still index the tables.
static inline int32_t Cell(float v, float *fraction) {
    if (!isfinite(v)) {
        *fraction = v - v;  // not a number carries through
        // Cell 0 keeps the table lookups in bounds, while the fraction makes the result not a
        // number.
        return 0;
    }
    // Rounding down rather than towards zero keeps the fraction from going negative: -0.25 gives
    // cell -1 and fraction 0.75.
    float fl = floorf(v);
    *fraction = v - fl;
    // The remainder is taken before the cast because converting a float outside the int32_t range
    // is undefined. It keeps its sign, so -1 stays -1 until the caller's mask turns it into the
    // last cell of the period.
    return (int32_t)fmodf(fl, 256.0f);
}

// Each of the four lattice corners around the point gets a vector from the tables. The dot product
// of that vector with the offset from the corner is the corner's value, and the four values are
// blended across the cell.
float Im_GradientNoise(float x, float y, int32_t period_x, int32_t period_y) {
    float fx, fy;
    int32_t ix = Cell(x, &fx), iy = Cell(y, &fy);
    // The mask equals a modulo only for powers of two. Period 4 gives mask 3, so the right-hand
    // corner of cell 3 is 4 & 3 = 0 and the pattern joins up. A period of 0 gives 255, the same as
    // 256.
    int32_t mx = (period_x - 1) & 255, my = (period_y - 1) & 255;
    int32_t x0 = ix & mx, x1 = (ix + 1) & mx, y0 = iy & my, y1 = (iy + 1) & my;
    // The row picks a byte that shifts the column before the second lookup, so the vector depends
    // on both. The sum can exceed 255, hence the second mask.
    const float *g00 = NOISE_VECTORS[NOISE_BYTES[(x0 + NOISE_BYTES[y0]) & 255]];
    const float *g10 = NOISE_VECTORS[NOISE_BYTES[(x1 + NOISE_BYTES[y0]) & 255]];
    const float *g01 = NOISE_VECTORS[NOISE_BYTES[(x0 + NOISE_BYTES[y1]) & 255]];
    const float *g11 = NOISE_VECTORS[NOISE_BYTES[(x1 + NOISE_BYTES[y1]) & 255]];
    // At a lattice point fx and fy are 0, so a is 0, and the weights below then select a alone:
    // the noise is 0 there.
    float a = fx * g00[0] + fy * g00[1];
    float b = (fx - 1) * g10[0] + fy * g10[1];
    float c = fx * g01[0] + (fy - 1) * g01[1];
    float d = (fx - 1) * g11[0] + (fy - 1) * g11[1];
    // These weights go from 0 to 1 with no slope at either end, so neighbouring cells meet without
    // a crease. 0.25 becomes 0.15625 and 0.5 stays 0.5.
    float sx = (3 - 2 * fx) * fx * fx, sy = (3 - 2 * fy) * fy * fy;
    float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
    return top + (bottom - top) * sy;
}

float Im_FractalNoise(float x, float y, int32_t period_x, int32_t period_y, const float weights[6], float contrast) {
    float k = contrast;
    // With contrast 0 the points are evenly spaced, from -0.3333 to 1.3333, and the curve is a
    // straight line. Contrast 0.1 moves the middle two to 0.2333 and 0.7666, which steepens the
    // middle. The outer points are held at or below 0 and at or above 1.
    const float curve[6] = {3 * k - 0.3333f < 0 ? 3 * k - 0.3333f : 0, 0, 0.3333f - k, 0.6666f + k, 1,
                            1.3333f - 3 * k > 1 ? 1.3333f - 3 * k : 1};
    float sum = 0, total = 0;
    for (int32_t o = 0; o < 6; o++) {
        // Each octave doubles the coordinates and the periods together, so all octaves repeat over
        // the same stretch of x and y: at o = 2 a period of 4 becomes 16 cells, which is still 4
        // units of x.
        float scale = (float)(1 << o);
        // Only the low byte of a period counts; the shift stays in 64 bits.
        int32_t px = (int32_t)(((int64_t)period_x << o) & 0x7fffffff);
        int32_t py = (int32_t)(((int64_t)period_y << o) & 0x7fffffff);
        float v = (Im_GradientNoise(x * scale, y * scale, px, py) + 1) * 0.5f;
        // Not a number skips the curve but still reaches the sum, so the caller gets it back
        // unless the weights add up to 0.
        if (!isnan(v)) {
            v = Math_CatmullRom(3 * v, curve, 6, 0);
        }
        sum += (2 * v - 1) * weights[o];
        // Dividing by the total means the weights need not add up to 1: values 0.5 and -0.2 with
        // weights 3 and 1 give 1.3 / 4 = 0.325.
        total += weights[o];
    }
    // Without any weight there is no octave to mix.
    return total != 0 ? sum / total : 0;
}
