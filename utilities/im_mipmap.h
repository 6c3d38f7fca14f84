// Halving of pictures along one axis (8-bit RGBA, averaged in linear light)
// and of one-byte coverage masks.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// Halves the width (odd last column dropped); `out` may equal `in`. A width
// of 1 is kept as it is.
void Im_HalveWidth(im_rgba8_t *out, const im_rgba8_t *in, int32_t *width, int32_t *height);
// The same along the height.
void Im_HalveHeight(im_rgba8_t *out, const im_rgba8_t *in, int32_t *width, int32_t *height);

// What Im_HalveMip answers when it was only asked for the next size.
#define IM_HALVE_SIZE_ONLY ((uint8_t *)1)

// Halves a mask of width x height bytes into `out` (which may equal `in`)
// and stores the new size. Returns `out`, null when the mask is already
// 1 x 1, or IM_HALVE_SIZE_ONLY (and only the new size) when `out` or `in` is
// null.
uint8_t *Im_HalveMip(uint8_t *out, const uint8_t *in, int32_t *width, int32_t *height);
