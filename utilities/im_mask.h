// Anti-aliased masks from an inside-test.
#pragma once

#include <stdint.h>

// Answers 1 when the point (u, v) lies inside the shape, else 0.
typedef int32_t (*im_inside_fn)(float u, float v);

// Renders width x height bytes (rows `row_stride` bytes apart): 255 inside,
// 0 outside, 8 x 8 supersampled coverage along the boundary. The test sees
// pixel coordinates, or with `normalised` set u = 1 - x / width and
// v = 1 - y / height.
void Im_MakeMask(uint8_t *mask, int32_t width, int32_t height, int32_t row_stride, int32_t normalised,
                 im_inside_fn inside);
