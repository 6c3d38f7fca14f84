// Halving pixel blocks in linear light for mipmaps.
#include "utilities/im_mipmap.h"

#include <string.h>

#include "utilities/assertion.h"

// Linear light of every 8-bit colour value: the two table steps taken once.
struct mip_linear_t {
    int16_t value[256];
};

static mip_linear_t MakeLinear(void) {
    mip_linear_t t;
    for (int i = 0; i < 256; i++) {
        t.value[i] = Q14_SRGB_DECODE[Q14_FROM_8[i]];
    }
    return t;
}

static const int16_t *Linear8(void) {
    static const mip_linear_t table = MakeLinear();
    return table.value;
}

// Linear-light, alpha-weighted mean of two straight 8-bit pixels: a plain
// byte mean would darken every edge between light and dark paint.
static inline im_rgba8_t HalvePair(const int16_t *linear, im_rgba8_t a, im_rgba8_t b) {
    int32_t alpha_a = Q14_FROM_8[a.a];
    int32_t alpha_b = Q14_FROM_8[b.a];
    int32_t alpha = (alpha_a + alpha_b) >> 1;
    im_rgba8_t out = {0, 0, 0, Q14_TO_8[alpha]};
    if (alpha == Q14_ONE) {
        // Two opaque pixels, the common case: every alpha factor is one.
        out.r = Q14_TO_8[Q14_SRGB_ENCODE[(linear[a.r] + linear[b.r]) >> 1]];
        out.g = Q14_TO_8[Q14_SRGB_ENCODE[(linear[a.g] + linear[b.g]) >> 1]];
        out.b = Q14_TO_8[Q14_SRGB_ENCODE[(linear[a.b] + linear[b.b]) >> 1]];
    } else if (alpha > 0) {
        const uint8_t ca[3] = {a.r, a.g, a.b};
        const uint8_t cb[3] = {b.r, b.g, b.b};
        uint8_t c[3];
        for (int k = 0; k < 3; k++) {
            int32_t m = (((alpha_a * linear[ca[k]]) >> 14) + ((alpha_b * linear[cb[k]]) >> 14)) >> 1;
            c[k] = Q14_TO_8[Q14_SRGB_ENCODE[Q14_Index((m * Q14_ONE) / alpha)]];
        }
        out.r = c[0];
        out.g = c[1];
        out.b = c[2];
    }
    return out;
}

void Im_HalveWidth(im_rgba8_t *out, const im_rgba8_t *in, int32_t *width, int32_t *height) {
    if (!out || !in || !width || !height || *width < 1 || *height < 0) {
        ASSERT(0);
        return;
    }
    int32_t w = *width, h = *height;
    if (w == 1) {
        if (out != in) {
            memmove(out, in, (size_t)h * sizeof(im_rgba8_t));
        }
        return;
    }
    int32_t nw = w / 2;
    const int16_t *linear = Linear8();
    // Every write lands at or before the pixels it was made from, so the
    // halving can run in place.
    for (int64_t i = 0; i < h; i++) {
        const im_rgba8_t *row = in + i * w;
        im_rgba8_t *dst = out + i * nw;
        for (int32_t j = 0; j < nw; j++) {
            dst[j] = HalvePair(linear, row[2 * j], row[2 * j + 1]);
        }
    }
    *width = nw;
}

void Im_HalveHeight(im_rgba8_t *out, const im_rgba8_t *in, int32_t *width, int32_t *height) {
    if (!out || !in || !width || !height || *height < 1 || *width < 0) {
        ASSERT(0);
        return;
    }
    int32_t w = *width, h = *height;
    if (h == 1) {
        if (out != in) {
            memmove(out, in, (size_t)w * sizeof(im_rgba8_t));
        }
        return;
    }
    int32_t nh = h / 2;
    const int16_t *linear = Linear8();
    for (int64_t i = 0; i < nh; i++) {
        const im_rgba8_t *a = in + 2 * i * w;
        const im_rgba8_t *b = a + w;
        im_rgba8_t *dst = out + i * w;
        for (int32_t j = 0; j < w; j++) {
            dst[j] = HalvePair(linear, a[j], b[j]);
        }
    }
    *height = nh;
}

uint8_t *Im_HalveMip(uint8_t *out, const uint8_t *in, int32_t *width, int32_t *height) {
    if (!width || !height) {
        ASSERT(0);
        return nullptr;
    }
    int32_t w = *width, h = *height;
    if (w < 1 || h < 1) {
        ASSERT(0);
        return nullptr;
    }
    if (w == 1 && h == 1) {
        return nullptr;
    }
    int32_t nw = w / 2 > 1 ? w / 2 : 1;
    int32_t nh = h / 2 > 1 ? h / 2 : 1;
    if (!out || !in) {
        *width = nw;
        *height = nh;
        return IM_HALVE_SIZE_ONLY;
    }
    // Coverage is linear already: plain means, no gamma and no alpha weight.
    if (w == 1 || h == 1) {
        int32_t n = w == 1 ? nh : nw;
        for (int32_t i = 0; i < n; i++) {
            out[i] = (uint8_t)((in[2 * i] + in[2 * i + 1]) >> 1);
        }
    } else {
        for (int64_t i = 0; i < nh; i++) {
            const uint8_t *a = in + 2 * i * w;
            const uint8_t *b = a + w;
            uint8_t *dst = out + i * nw;
            for (int32_t j = 0; j < nw; j++) {
                dst[j] = (uint8_t)((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
            }
        }
    }
    *width = nw;
    *height = nh;
    return out;
}
