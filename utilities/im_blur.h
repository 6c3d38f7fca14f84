// Gaussian blur of one 8-bit channel, in place.
#pragma once

#include <stdint.h>

// The largest kernel reach: 2 x 32 + 1 taps.
#define IM_BLUR_MAX_REACH 32

// Fills the 2r + 1 Q14 weights for offsets -r..r; a sigma near 0 gives a box.
void Im_GaussKernel(int16_t *weights, float sigma, int32_t r);
// The channel starts at `channel`; `row_stride` bytes lead from one row to
// the next and `pixel_stride` bytes from one pixel to the next, so one
// channel of an interleaved picture blurs like a plain mask. Outside the
// picture counts as 0, so the edges fade. A radius below 1 does nothing.
void Im_Blur(uint8_t *channel, int32_t width, int32_t height, int32_t row_stride, int32_t pixel_stride, int32_t radius);
