// Small edits of 8-bit pictures (rotation, straight-alpha "over") and the
// gradient noise behind brush textures.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// Rotates in place about the centre, keeping the size. The rotation works in
// the picture's normalised coordinates, so a wide picture turns in its own
// aspect; the last column and row come out transparent.
void Im_Rotate(im_rgba8_t *pixels, int32_t width, int32_t height, float degrees);
// Straight-alpha `top` over `bottom`, both width x height; `out` may be
// `bottom`.
void Im_Over8(im_rgba8_t *out, int32_t width, int32_t height, const im_rgba8_t *bottom, const im_rgba8_t *top);

// Gradient noise in about -1..1, 0 at every integer point; it repeats with
// the periods, which are powers of two up to 256.
float Im_GradientNoise(float x, float y, int32_t period_x, int32_t period_y);
// Six octaves of gradient noise, each reshaped by the contrast curve
// (positive `contrast` raises it), mixed by `weights`; in -1..1.
float Im_FractalNoise(float x, float y, int32_t period_x, int32_t period_y, const float weights[6], float contrast);
