// Blend modes: the one compositing arithmetic of the program, on rows of
// premultiplied Q14 pixels, in place on the destination row.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

enum {
    BLEND_NORMAL = 0,
    BLEND_MULTIPLY = 1,
    BLEND_SCREEN = 2,
    BLEND_OVERLAY = 3,
    BLEND_LIGHTEN = 4,
    BLEND_DARKEN = 5,
    BLEND_COLOR_DODGE = 6,
    BLEND_COLOR_BURN = 7,
    BLEND_CVL_DODGE = 8,
    BLEND_CVL_BURN = 9,
    BLEND_COLOR = 10,
    BLEND_ERASE = 11,
    BLEND_MASK = 12,
    BLEND_MARKER = 13,
    BLEND_COPY = 14,
    BLEND_REPLACE = 15,
};

// Row flags.
#define BLEND_DST_OPAQUE 1 // the destination is the opaque background layer
#define BLEND_KEEP_ALPHA 2 // keep the destination's alpha (clipped layer)

// Rows blended with BLEND_KEEP_ALPHA are at most this long; the saved alphas
// live in one static buffer, so that path is for one thread at a time.
#define BLEND_KEEP_ALPHA_MAX 128

// The widest vector unit the blends may use: 2 AVX-512, 1 AVX2, 0 none.
// All give the same pixels; tests lower it to check each path.
extern int32_t blend_vector_limit;

void Blend_Row(im_q14_t *dst, const im_q14_t *src, int32_t mode, float opacity, int32_t count, int32_t flags);
// `coverage` holds one Q14 value per pixel; `color` is red, green, blue in
// Q14, not premultiplied.
void Blend_ColorRow(im_q14_t *dst, const int16_t *coverage, int32_t mode, const int16_t color[3], int32_t count,
                    int32_t flags);
// Gives every pixel back the alpha saved before a BLEND_KEEP_ALPHA blend.
void Blend_RestoreAlpha(im_q14_t *row, int32_t count);
void Blend_SetLuminance(im_q14_t *out, int32_t y, int32_t cb, int32_t cr, int32_t alpha);
const char *Blend_PsdKey(int32_t mode);
