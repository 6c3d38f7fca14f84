// Adjust kernels: one source row in, one destination row out, premultiplied
// Q14 throughout. Colours never exceed their pixel's alpha.
#include "server/sv_local.h"

#include <math.h>

#include "win/win_misc.h"

// Recolours pixels or derives their alpha from brightness, with the kernels reached through the
// table at the end. Those with settings turn their floats into Q14 integers once per call, so the
// pixel loops need only integer arithmetic. No state is kept between calls. Each pixel's inputs
// are read before they are overwritten, so source and destination may be the same row.
static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The weights sum to 16382, so opaque white yields 16382 rather than 16384.
static int32_t Luma(const int16_t *q) { return ((q[0] * 4898) >> 14) + ((q[1] * 9617) >> 14) + ((q[2] * 1867) >> 14); }

// The offset is scaled by alpha because the colours already are. Offset 0.25 and gain 1.5 at alpha
// 8192 turn 2000 into 2048 + 3000 = 5048.
void SV_AdjustLevels(int16_t *dst, const int16_t *src, const float *p, int32_t count) {
    int32_t offset = (int32_t)(p[0] * 16384);
    int32_t gain = (int32_t)(p[1] * 16384);
    ASSERT(gain < 32769);
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        int32_t a = src[3];
        // Skipped pixels are not written: dst keeps what it held.
        if (a == 0) {
            continue;
        }
        for (int c = 0; c < 3; c++) {
            dst[c] = (int16_t)Clamp(((offset * a) >> 14) + ((gain * src[c]) >> 14), 0, a);
        }
        dst[3] = (int16_t)a;
    }
}

void SV_AdjustColorBalance(int16_t *dst, const int16_t *src, const float *p, int32_t count) {
    int32_t tint_b = (int32_t)(p[0] * 16384);
    int32_t tint_r = (int32_t)(p[1] * 16384);
    double angle = p[2] * 3.14159265358979323846 / 180.0;
    int32_t saturation = (int32_t)(p[3] * 16384);
    int32_t lightness = (int32_t)(p[4] * 16384);
    int32_t cs = (int32_t)(cos(angle) * 16384);
    int32_t sn = (int32_t)(sin(angle) * 16384);
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        int32_t r = src[0], g = src[1], b = src[2], a = src[3];
        if (a <= 0) {
            continue;
        }
        int32_t y = Luma(src) + lightness;
        // Each row of chroma weights sums to 1, so greys land at or next to zero: 16384 in all
        // three channels gives 1 for both.
        int32_t cb = (b >> 1) + ((r * -2764) >> 14) + ((g * -5427) >> 14);
        int32_t cr = ((r * 8192) >> 14) + ((g * -6859) >> 14) + ((b * -1332) >> 14);
        // Turns the chroma pair by the angle, scales it by saturation, then adds a tint in
        // proportion to brightness. At 90 degrees cb2 starts from -cr and cr2 from cb.
        int32_t cb2 = ((saturation * (((cr * -sn) >> 14) + ((cb * cs) >> 14))) >> 14) + ((tint_b * y) >> 14);
        int32_t cr2 = ((saturation * (((cb * sn) >> 14) + ((cr * cs) >> 14))) >> 14) + ((tint_r * y) >> 14);
        int16_t ycc[4] = {(int16_t)Clamp(y, 0, a), (int16_t)Clamp(cb2, -a, a), (int16_t)Clamp(cr2, -a, a), (int16_t)a};
        SV_YCbCrToRgb(dst, ycc);
    }
}

void SV_AdjustAlphaLevels(int16_t *dst, const int16_t *src, const float *p, int32_t count) {
    int32_t offset = (int32_t)(p[0] * 16384);
    int32_t gain = (int32_t)(p[1] * 16384);
    ASSERT(gain < 32769);
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        // The new alpha comes first since it caps the colours. Transparent pixels are not skipped:
        // offset 0.25 lifts all four channels from 0 to 4096.
        int32_t alpha = Clamp(offset + ((gain * src[3]) >> 14), 0, 16384);
        for (int c = 0; c < 3; c++) {
            dst[c] = (int16_t)Clamp(offset + ((gain * src[c]) >> 14), 0, alpha);
        }
        dst[3] = (int16_t)alpha;
    }
}

void SV_AdjustInvertedValueToAlpha(int16_t *dst, const int16_t *src, const float *, int32_t count) {
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        // Source alpha is not read, so an all-zero pixel becomes fully opaque, as black does.
        int32_t y = Luma(src);
        dst[0] = dst[1] = dst[2] = 0;
        dst[3] = (int16_t)(0x4000 - y);
    }
}

void SV_AdjustValueToAlpha(int16_t *dst, const int16_t *src, const float *, int32_t count) {
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        // Luma of premultiplied colour already carries the coverage: white at alpha 8192 gives
        // 8190.
        int32_t y = Luma(src);
        dst[0] = dst[1] = dst[2] = 0;
        dst[3] = (int16_t)y;
    }
}

void SV_AdjustDesaturate(int16_t *dst, const int16_t *src, const float *, int32_t count) {
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        int16_t y = (int16_t)Luma(src);
        int16_t a = src[3];
        dst[0] = dst[1] = dst[2] = y;
        dst[3] = a;
    }
}

void SV_AdjustInvert(int16_t *dst, const int16_t *src, const float *, int32_t count) {
    for (int32_t i = 0; i < count; i++, dst += 4, src += 4) {
        int32_t a = src[3];
        if (a == 0) {
            continue;
        }
        // Subtracting from alpha, not from 16384, inverts the premultiplied value: 2000 at alpha
        // 8192 becomes 6192.
        dst[0] = (int16_t)(a - src[0]);
        dst[1] = (int16_t)(a - src[1]);
        dst[2] = (int16_t)(a - src[2]);
        dst[3] = (int16_t)a;
    }
}

// The first number matches the entry's position; the second is 1 for the kernels that compute a
// new alpha.
const sv_adjust_t sv_adjust_kernels[SV_ADJUST_COUNT] = {
    {0, 0, SV_AdjustLevels},
    {1, 0, SV_AdjustColorBalance},
    {2, 1, SV_AdjustAlphaLevels},
    {3, 1, SV_AdjustInvertedValueToAlpha},
    {4, 1, SV_AdjustValueToAlpha},
    {5, 0, SV_AdjustDesaturate},
    {6, 0, SV_AdjustInvert},
};
