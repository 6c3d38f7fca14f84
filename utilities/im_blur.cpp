// Gaussian blur of pixel blocks.
#include "utilities/im_blur.h"

#include <math.h>
#include <string.h>

#include "utilities/im_pixel.h"
#include "utilities/mem_temp.h"

// Softens one 8-bit channel in place with a separable Gaussian: the bytes are widened into a
// padded 16-bit grid, filtered along the rows, then along the columns, and written back. The
// kernel is evaluated twice, once for its sum and once for the scaled weights, so both loops must
// run over the same offsets. The channel is not written until both passes are done.
static double GaussWeight(int32_t i, float sigma) {
    if (sigma < 0.00001f) {
        return 1.0;
    }
    double d = (double)i / sigma;
    return exp(-0.5 * d * d);
}

void Im_GaussKernel(int16_t *weights, float sigma, int32_t r) {
    if (!weights || r < 0) {
        return;
    }
    double sum = 0;
    for (int32_t i = -r; i <= r; i++) {
        sum += GaussWeight(i, sigma);
    }
    for (int32_t i = -r; i <= r; i++) {
        // The cast truncates, so the total stays at or just under 16384 and a flat area cannot get
        // brighter. With sigma 0.5 and r 1 the weights are 1745, 12893 and 1745, 16383 in all.
        weights[i + r] = (int16_t)(GaussWeight(i, sigma) / sum * 16384.0);
    }
}

void Im_Blur(uint8_t *channel, int32_t width, int32_t height, int32_t row_stride, int32_t pixel_stride, int32_t radius) {
    if (radius < 1 || !channel || width < 1 || height < 1) {
        return;
    }
    // Radius 5 gives sigma 2.5 and a reach of 5. From radius 32 on, sigma stays at 16 and the
    // reach at 32, so a larger radius blurs no further.
    float sigma = radius * 0.5f < 16.0f ? radius * 0.5f : 16.0f;
    int32_t r = (int32_t)ceilf(2.0f * sigma);
    if (r > IM_BLUR_MAX_REACH) {
        r = IM_BLUR_MAX_REACH;
    }
    int16_t weights[2 * IM_BLUR_MAX_REACH + 1];
    Im_GaussKernel(weights, sigma, r);

    // Three grids with a border of r on every side, cleared: the border is
    // the zero that the picture fades into.
    int64_t gw = (int64_t)width + 2 * r, gh = (int64_t)height + 2 * r;
    int64_t bytes = gw * gh * (int64_t)sizeof(int16_t);
    int16_t *source = (int16_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
    int16_t *across = (int16_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
    int16_t *down = (int16_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
    // If one allocation fails, the channel keeps its old pixels.
    if (source && across && down) {
        memset(source, 0, (size_t)bytes);
        memset(across, 0, (size_t)bytes);
        memset(down, 0, (size_t)bytes);
        for (int64_t y = 0; y < height; y++) {
            const uint8_t *in = channel + y * row_stride;
            int16_t *row = source + (y + r) * gw + r;
            for (int64_t x = 0; x < width; x++) {
                row[x] = Q14_FROM_8[in[x * pixel_stride]];
            }
        }
        // The border rows of this grid can stay 0, because filtering the empty rows of the source
        // would give 0 too.
        for (int64_t y = r; y < r + height; y++) {
            const int16_t *in = source + y * gw;
            int16_t *out = across + y * gw;
            for (int64_t x = r; x < r + width; x++) {
                int32_t sum = 0;
                for (int32_t j = -r; j <= r; j++) {
                    sum += (weights[j + r] * in[x + j]) >> 14;
                }
                out[x] = (int16_t)sum;
            }
        }
        for (int64_t y = r; y < r + height; y++) {
            int16_t *out = down + y * gw;
            for (int64_t x = r; x < r + width; x++) {
                int32_t sum = 0;
                for (int32_t j = -r; j <= r; j++) {
                    sum += (weights[j + r] * across[(y + j) * gw + x]) >> 14;
                }
                out[x] = (int16_t)sum;
            }
        }
        for (int64_t y = 0; y < height; y++) {
            uint8_t *dst = channel + y * row_stride;
            const int16_t *row = down + (y + r) * gw + r;
            for (int64_t x = 0; x < width; x++) {
                dst[x * pixel_stride] = Q14_TO_8[Q14_Index(row[x])];
            }
        }
    }
    locked_Free(__FILE__, __LINE__, down);
    locked_Free(__FILE__, __LINE__, across);
    locked_Free(__FILE__, __LINE__, source);
}
