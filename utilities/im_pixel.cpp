#include "utilities/im_pixel.h"

void Im_Premultiply(im_q14_t *out, const im_rgba8_t *in, int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        out[i] = Im_PremultiplyPixel(in[i]);
    }
}

void Im_Unpremultiply(im_rgba8_t *out, const im_q14_t *in, int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        out[i] = Im_UnpremultiplyPixel(in[i]);
    }
}
