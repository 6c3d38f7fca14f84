// Scaling of pictures. Averaging happens in linear light: large reductions
// go through exact halvings, then one bilinear step of less than two.
//
// Each resizer takes the heap block by pointer, frees it, stores the new one
// and the new size, and returns 1. A picture that already has the target
// size is left untouched (1). A size below 1, a null block or a picture too
// large to address is refused: 0, with the picture left as it was.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// Premultiplied Q14 in and out (image and PSD export).
int32_t Im_ResizeQ14(im_q14_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height);
// The largest block Im_ResizeQ14 takes beside the picture it is given (each
// pass's output lives beside its input until that goes), in bytes; 0 for a
// picture left as it is or a size it refuses.
int64_t Im_ResizeQ14Peak(int32_t width, int32_t height, int32_t new_width, int32_t new_height);
// 8-bit in and out, through linear premultiplied Q14.
int32_t Im_ResizeRgba8(im_rgba8_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height);
// 8-bit in and out without a Q14 copy: thumbnails. The bilinear step works
// on the straight 8-bit channels.
int32_t Im_ResizeFast(im_rgba8_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height);

// One centre-aligned bilinear pass over premultiplied Q14 pixels, any ratio.
int32_t Im_ResampleQ14(im_q14_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height);
// A new 8-bit block from linear premultiplied Q14 pixels; null when the size
// is refused.
im_rgba8_t *Im_Q14ToRgba8(const im_q14_t *pixels, int32_t width, int32_t height);
