// Masks made from a shape function over a pixel block.
#include "utilities/im_mask.h"

#include "utilities/mem_temp.h"

// Turns a shape's yes-or-no test into a mask of 8-bit coverage. Im_MakeMask first asks Inside at
// every pixel corner and keeps the answers in a temporary grid one wider and one taller than the
// mask. Where a pixel's four corners agree it writes 0 or 255 at once; otherwise it counts samples
// inside the pixel.
static inline int32_t Inside(im_inside_fn inside, float x, float y, float width, float height, int32_t normalised) {
    if (normalised) {
        return inside(1.0f - x / width, 1.0f - y / height) ? 1 : 0;
    }
    return inside(x, y) ? 1 : 0;
}

void Im_MakeMask(uint8_t *mask, int32_t width, int32_t height, int32_t row_stride, int32_t normalised,
                 im_inside_fn inside) {
    if (!mask || !inside || width < 1 || height < 1) {
        return;
    }
    float fw = (float)width, fh = (float)height;
    // The test at every pixel corner decides most pixels at once; only
    // pixels the boundary crosses pay for the 64 samples.
    int64_t cw = (int64_t)width + 1;
    uint8_t *corners = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, cw * ((int64_t)height + 1));
    if (!corners) {
        return;
    }
    for (int64_t y = 0; y <= height; y++) {
        for (int64_t x = 0; x <= width; x++) {
            corners[y * cw + x] = (uint8_t)Inside(inside, (float)x, (float)y, fw, fh, normalised);
        }
    }
    for (int64_t y = 0; y < height; y++) {
        uint8_t *row = mask + y * row_stride;
        for (int64_t x = 0; x < width; x++) {
            const uint8_t *c = corners + y * cw + x;
            int32_t n = c[0] + c[1] + c[cw] + c[cw + 1];
            if (n == 0 || n == 4) {
                row[x] = n ? 255 : 0;
                continue;
            }
            int32_t sum = 0;
            for (int32_t j = 0; j < 8; j++) {
                for (int32_t i = 0; i < 8; i++) {
                    // Samples sit at the centres of an 8 x 8 grid, from 1/16 to 15/16 of the
                    // pixel.
                    float sx = (float)x + ((float)i + 0.5f) / 8.0f;
                    float sy = (float)y + ((float)j + 0.5f) / 8.0f;
                    if (Inside(inside, sx, sy, fw, fh, normalised)) {
                        // Each hit adds 4, so 32 hits give 128; all 64 would make 256, which a
                        // byte cannot hold, hence the stop at 255.
                        sum = sum + 4 >= 255 ? 255 : sum + 4;
                    }
                }
            }
            row[x] = (uint8_t)sum;
        }
    }
    locked_Free(__FILE__, __LINE__, corners);
}
