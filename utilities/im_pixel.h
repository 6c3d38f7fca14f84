// The two pixel layouts every image function shares, the Q14 fixed-point
// convention (16384 = 1.0, colours premultiplied) and the conversion tables.
#pragma once

#include <stdint.h>

#define Q14_ONE 16384

// 8-bit straight RGBA, rows top-down, tightly packed.
struct im_rgba8_t {
    uint8_t r, g, b, a;
};

// Premultiplied Q14 RGBA: 0 <= r, g, b <= a <= 16384.
struct im_q14_t {
    int16_t r, g, b, a;
};
static_assert(sizeof(im_rgba8_t) == 4 && sizeof(im_q14_t) == 8, "pixel layouts are fixed");

extern const int16_t Q14_FROM_8[256];
extern const uint8_t Q14_TO_8[16385];
extern const int16_t Q14_SRGB_DECODE[16385];
extern const int16_t Q14_SRGB_ENCODE[16385];

// Pixels that come from outside (documents, the clipboard) may break the
// premultiplied rule; every index into a 16385-entry table goes through this.
static inline int32_t Q14_Index(int32_t v) { return v < 0 ? 0 : (v > Q14_ONE ? Q14_ONE : v); }

static inline im_q14_t Im_PremultiplyPixel(im_rgba8_t p) {
    int32_t a = Q14_FROM_8[p.a];
    im_q14_t q;
    q.r = (int16_t)((Q14_FROM_8[p.r] * a) >> 14);
    q.g = (int16_t)((Q14_FROM_8[p.g] * a) >> 14);
    q.b = (int16_t)((Q14_FROM_8[p.b] * a) >> 14);
    q.a = (int16_t)a;
    return q;
}

static inline im_rgba8_t Im_UnpremultiplyPixel(im_q14_t q) {
    im_rgba8_t p = {0, 0, 0, 0};
    int32_t a = q.a;
    if (a < 1) {
        return p;
    }
    p.r = Q14_TO_8[Q14_Index((q.r * Q14_ONE) / a)];
    p.g = Q14_TO_8[Q14_Index((q.g * Q14_ONE) / a)];
    p.b = Q14_TO_8[Q14_Index((q.b * Q14_ONE) / a)];
    p.a = Q14_TO_8[Q14_Index(a)];
    return p;
}

// Whole blocks of `count` pixels; the two blocks must not overlap, except
// that Im_Unpremultiply may write over its own input from the same start:
// pixel i of 4 bytes lands at or before where pixel i of 8 bytes was read.
void Im_Premultiply(im_q14_t *out, const im_rgba8_t *in, int64_t count);
void Im_Unpremultiply(im_rgba8_t *out, const im_q14_t *in, int64_t count);

// Asks for large pages under a block of pixels not yet written: a picture or
// a document of hundreds of megabytes otherwise takes one page fault per
// 4 KB at first touch, which costs more than the pixel work itself. Only the
// whole 2 MB runs inside the block are affected; a no-op where the system
// has no such pages.
void Im_AdviseLargePages(void *block, int64_t bytes);
// Gives the whole pages inside a block back to the system; the block stays
// usable and reads zeros there until written again. Returns the pages given
// back (0 when the system refused).
int64_t Im_ReleasePages(void *block, int64_t bytes);
