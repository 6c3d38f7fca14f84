// Between the blend rows and their vector paths (blend_vector.cpp, built once
// per vector unit). The plain loops in blend.cpp are the reference: a vector
// path hands every block it cannot compute exactly to the plain loop, so
// both give the same pixels for any input.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// The plain loop of one Blend_Row mode, `o` the opacity in Q14.
typedef void (*blend_plain_row_t)(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count);
// The plain loop of one Blend_ColorRow mode.
typedef void (*blend_plain_color_t)(im_q14_t *dst, const int16_t *coverage, const int16_t color[3], int32_t count);
// The plain loop of Blend_RestoreAlpha over the saved alphas `saved`.
typedef void (*blend_plain_restore_t)(im_q14_t *row, const int16_t *saved, int32_t count);

// Each returns 0 for a mode it has no path for (nothing is touched then).
int Blend_RowAvx2(im_q14_t *dst, const im_q14_t *src, int32_t mode, int32_t o, int32_t count,
                  blend_plain_row_t plain);
int Blend_RowAvx512(im_q14_t *dst, const im_q14_t *src, int32_t mode, int32_t o, int32_t count,
                    blend_plain_row_t plain);
int Blend_ColorRowAvx2(im_q14_t *dst, const int16_t *coverage, int32_t mode, const int16_t color[3], int32_t count,
                       blend_plain_color_t plain);
int Blend_ColorRowAvx512(im_q14_t *dst, const int16_t *coverage, int32_t mode, const int16_t color[3],
                         int32_t count, blend_plain_color_t plain);
void Blend_RestoreAlphaAvx2(im_q14_t *row, const int16_t *saved, int32_t count, blend_plain_restore_t plain);
void Blend_RestoreAlphaAvx512(im_q14_t *row, const int16_t *saved, int32_t count, blend_plain_restore_t plain);
// Copies each pixel's alpha into `saved`.
void Blend_SaveAlphaAvx2(const im_q14_t *row, int16_t *saved, int32_t count);
void Blend_SaveAlphaAvx512(const im_q14_t *row, int16_t *saved, int32_t count);
