// Resizing pixel blocks, 8-bit and 14-bit.
#include "utilities/im_resize.h"

#include <math.h>
#include <string.h>

#include "utilities/im_mipmap.h"
#include "utilities/mem_heap.h"

// Keeps width x height x 8 bytes well inside 64 bits and the per-pixel
// arithmetic of the loops below.
static int SizeOk(int64_t width, int64_t height) {
    // Both arguments are 64-bit, so even two full 32-bit sizes multiply without overflow before
    // the limit is tested.
    return width >= 1 && height >= 1 && width * height <= ((int64_t)1 << 40);
}

// Where output column (or row) j samples its source: the two neighbours,
// clamped to the picture, and the Q14 fraction between them.
struct resize_tap_t {
    int32_t i0, i1, t;
};

// Pixel centres are lined up, hence the two halves. Going from 4 to 2, j = 0 gives f = 0.5 * 2 -
// 0.5 = 0.5: columns 0 and 1 with t = 8192, an even average. The caller frees the array with
// Mem_Free.
static resize_tap_t *MakeTaps(int32_t size, int32_t new_size) {
    resize_tap_t *taps = (resize_tap_t *)Mem_Alloc((int64_t)new_size * (int64_t)sizeof(resize_tap_t));
    float scale = (float)size / (float)new_size;
    for (int32_t j = 0; j < new_size; j++) {
        float f = ((float)j + 0.5f) * scale - 0.5f;
        // A plain cast would round towards zero. From 2 to 4, j = 0 gives f = -0.25; the floor is
        // -1 and the fraction stays positive at 0.75.
        float fl = floorf(f);
        int32_t i0 = (int32_t)fl;
        int32_t i1 = i0 + 1;
        // Past an edge both neighbours become the same pixel, so the fraction no longer matters:
        // i0 = -1 and i1 = 0 both end as 0.
        i0 = i0 < 0 ? 0 : (i0 > size - 1 ? size - 1 : i0);
        i1 = i1 < 0 ? 0 : (i1 > size - 1 ? size - 1 : i1);
        taps[j].i0 = i0;
        taps[j].i1 = i1;
        taps[j].t = (int32_t)((f - fl) * 16384.0f);
    }
    return taps;
}

// With t from 0 to 16384 the result stays between a and b, and the product fits 32 bits even for
// the widest 16-bit difference. The shift rounds down in both directions: 0 to 1 and 1 to 0 at t =
// 8192 both give 0.
static inline int32_t Lerp14(int32_t a, int32_t b, int32_t t) { return a + ((t * (b - a)) >> 14); }

int32_t Im_ResampleQ14(im_q14_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height) {
    if (!pixels || !*pixels || !width || !height || !SizeOk(*width, *height) || !SizeOk(new_width, new_height)) {
        return 0;
    }
    int32_t w = *width, h = *height;
    const im_q14_t *in = *pixels;
    im_q14_t *out = (im_q14_t *)Mem_Alloc((int64_t)new_width * new_height * (int64_t)sizeof(im_q14_t));
    // The taps depend on the column or the row alone, so they are worked out once here and not for
    // each pixel.
    resize_tap_t *xs = MakeTaps(w, new_width);
    resize_tap_t *ys = MakeTaps(h, new_height);
    for (int64_t i = 0; i < new_height; i++) {
        const im_q14_t *row0 = in + (int64_t)ys[i].i0 * w;
        const im_q14_t *row1 = in + (int64_t)ys[i].i1 * w;
        int32_t ty = ys[i].t;
        im_q14_t *dst = out + i * new_width;
        for (int32_t j = 0; j < new_width; j++) {
            const im_q14_t *a = row0 + xs[j].i0, *b = row0 + xs[j].i1;
            int32_t tx = xs[j].t;
            int32_t top[4] = {Lerp14(a->r, b->r, tx), Lerp14(a->g, b->g, tx), Lerp14(a->b, b->b, tx),
                              Lerp14(a->a, b->a, tx)};
            // A pass that keeps the height has a scale of 1, so f comes out as the row number
            // itself and ty as 0.
            if (ty != 0) {
                // With no vertical fraction the lower row adds nothing; the
                // halvings along the width skip it.
                const im_q14_t *c = row1 + xs[j].i0, *d = row1 + xs[j].i1;
                int32_t bottom[4] = {Lerp14(c->r, d->r, tx), Lerp14(c->g, d->g, tx), Lerp14(c->b, d->b, tx),
                                     Lerp14(c->a, d->a, tx)};
                for (int k = 0; k < 4; k++) {
                    top[k] = Lerp14(top[k], bottom[k], ty);
                }
            }
            // Interpolation never leaves the range of its 16-bit inputs, so the narrowing loses
            // nothing.
            dst[j].r = (int16_t)top[0];
            dst[j].g = (int16_t)top[1];
            dst[j].b = (int16_t)top[2];
            dst[j].a = (int16_t)top[3];
        }
    }
    Mem_Free(ys);
    Mem_Free(xs);
    // `in` points into this block, so it can go only after the last row has been read.
    Mem_Free(*pixels);
    *pixels = out;
    *width = new_width;
    *height = new_height;
    return 1;
}

// The size of the next pass from width x height towards the new size:
// halvings while a whole factor of two still fits (the width first), then
// one bilinear step; 0 once the size is reached.
static int NextStep(int32_t width, int32_t height, int32_t new_width, int32_t new_height, int32_t *step_width,
                    int32_t *step_height) {
    *step_width = width / 2 >= new_width ? width / 2 : width;
    *step_height = *step_width == width && height / 2 >= new_height ? height / 2 : height;
    // Neither side can be halved, so the rest is done at once, enlargements included. 100x40 to
    // 20x15 runs 50x40, 25x40, 25x20, 20x15.
    if (*step_width == width && *step_height == height) {
        *step_width = new_width;
        *step_height = new_height;
    }
    // This tests the size passed in, not the step, so the pass that lands on the target still runs
    // and the call after it ends the loop.
    return width != new_width || height != new_height;
}

// The loop advances only because each pass stores its new size through width and height. A refused
// pass would repeat forever, so callers check both sizes first; the steps between are no larger
// than the start.
static void ShrinkQ14(im_q14_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height) {
    int32_t w, h;
    while (NextStep(*width, *height, new_width, new_height, &w, &h)) {
        Im_ResampleQ14(pixels, width, height, w, h);
    }
}

int64_t Im_ResizeQ14Peak(int32_t width, int32_t height, int32_t new_width, int32_t new_height) {
    if (!SizeOk(width, height) || !SizeOk(new_width, new_height)) {
        return 0;
    }
    int64_t peak = 0;
    // Walks the same steps as ShrinkQ14 without touching pixels; both must keep using NextStep or
    // the figure no longer matches the work.
    for (int32_t w, h; NextStep(width, height, new_width, new_height, &w, &h); width = w, height = h) {
        int64_t step = (int64_t)w * h * (int64_t)sizeof(im_q14_t);
        // The largest output need not be the first: 100x10 to 10x500 starts with 500 pixels and
        // ends with 5000.
        peak = step > peak ? step : peak;
    }
    return peak;
}

// Premultiplied colours through one of the sRGB curves; the colours are
// unpremultiplied for the table look-up and premultiplied again.
static void ThroughCurve(im_q14_t *pixels, int64_t count, const int16_t *curve) {
    for (int64_t i = 0; i < count; i++) {
        im_q14_t *p = pixels + i;
        int32_t alpha = p->a;
        // Zero alpha cannot be divided by, and such a pixel has no colour to recover. Its alpha is
        // kept as it is.
        if (alpha < 1) {
            p->r = p->g = p->b = 0;
            continue;
        }
        if (alpha == Q14_ONE) {
            // Opaque: the unpremultiply and premultiply are both identities.
            p->r = curve[Q14_Index(p->r)];
            p->g = curve[Q14_Index(p->g)];
            p->b = curve[Q14_Index(p->b)];
            continue;
        }
        // With alpha 8192 and a stored 4096, the look-up is at 4096 * 16384 / 8192 = 8192, and the
        // curve's value is then halved again.
        p->r = (int16_t)((alpha * curve[Q14_Index((p->r * Q14_ONE) / alpha)]) >> 14);
        p->g = (int16_t)((alpha * curve[Q14_Index((p->g * Q14_ONE) / alpha)]) >> 14);
        p->b = (int16_t)((alpha * curve[Q14_Index((p->b * Q14_ONE) / alpha)]) >> 14);
    }
}

int32_t Im_ResizeQ14(im_q14_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height) {
    if (!pixels || !*pixels || !width || !height || !SizeOk(*width, *height) || !SizeOk(new_width, new_height)) {
        return 0;
    }
    // Tested before the curves, whose integer rounding could alter a picture that needs no
    // scaling.
    if (*width == new_width && *height == new_height) {
        return 1;
    }
    // Decoding overwrites the caller's block, so every refusal has to come before this line.
    ThroughCurve(*pixels, (int64_t)*width * *height, Q14_SRGB_DECODE);
    ShrinkQ14(pixels, width, height, new_width, new_height);
    // By now the pointer and both sizes describe the new block, so only the resized pixels are
    // encoded.
    ThroughCurve(*pixels, (int64_t)*width * *height, Q14_SRGB_ENCODE);
    return 1;
}

// The source is only read and stays the caller's; the returned block is the caller's to free.
im_rgba8_t *Im_Q14ToRgba8(const im_q14_t *pixels, int32_t width, int32_t height) {
    if (!pixels || !SizeOk(width, height)) {
        return nullptr;
    }
    int64_t count = (int64_t)width * height;
    im_rgba8_t *out = (im_rgba8_t *)Mem_Alloc(count * (int64_t)sizeof(im_rgba8_t));
    for (int64_t i = 0; i < count; i++) {
        const im_q14_t *p = pixels + i;
        int32_t alpha = p->a;
        // Alpha skips the sRGB curve, being coverage and not light. With alpha at 0 or below the
        // colours stay 0, which also avoids the division.
        im_rgba8_t o = {0, 0, 0, Q14_TO_8[Q14_Index(alpha)]};
        if (alpha > 0) {
            o.r = Q14_TO_8[Q14_SRGB_ENCODE[Q14_Index((p->r * Q14_ONE) / alpha)]];
            o.g = Q14_TO_8[Q14_SRGB_ENCODE[Q14_Index((p->g * Q14_ONE) / alpha)]];
            o.b = Q14_TO_8[Q14_SRGB_ENCODE[Q14_Index((p->b * Q14_ONE) / alpha)]];
        }
        out[i] = o;
    }
    return out;
}

int32_t Im_ResizeRgba8(im_rgba8_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height) {
    if (!pixels || !*pixels || !width || !height || !SizeOk(*width, *height) || !SizeOk(new_width, new_height)) {
        return 0;
    }
    if (*width == new_width && *height == new_height) {
        return 1;
    }
    int64_t count = (int64_t)*width * *height;
    const im_rgba8_t *in = *pixels;
    im_q14_t *q = (im_q14_t *)Mem_Alloc(count * (int64_t)sizeof(im_q14_t));
    for (int64_t i = 0; i < count; i++) {
        int32_t alpha = Q14_FROM_8[in[i].a];
        // The curve comes first and alpha second: weighting linear colours by alpha keeps
        // transparent pixels from tinting their neighbours in the averages.
        q[i].r = (int16_t)((alpha * Q14_SRGB_DECODE[Q14_FROM_8[in[i].r]]) >> 14);
        q[i].g = (int16_t)((alpha * Q14_SRGB_DECODE[Q14_FROM_8[in[i].g]]) >> 14);
        q[i].b = (int16_t)((alpha * Q14_SRGB_DECODE[Q14_FROM_8[in[i].b]]) >> 14);
        q[i].a = (int16_t)alpha;
    }
    // The 8-bit block is no longer needed once q is filled; freeing it now keeps it from adding to
    // the memory of the passes.
    Mem_Free(*pixels);
    *pixels = nullptr;
    ShrinkQ14(&q, width, height, new_width, new_height);
    *pixels = Im_Q14ToRgba8(q, *width, *height);
    Mem_Free(q);
    return 1;
}

int32_t Im_ResizeFast(im_rgba8_t **pixels, int32_t *width, int32_t *height, int32_t new_width, int32_t new_height) {
    if (!pixels || !*pixels || !width || !height || !SizeOk(*width, *height) || !SizeOk(new_width, new_height)) {
        return 0;
    }
    // The halvings write over their own source, so the block keeps its address and is still the
    // one to free at the end.
    im_rgba8_t *in = *pixels;
    // The loop relies on the call lowering *width through the pointer.
    while (*width / 2 >= new_width) {
        Im_HalveWidth(in, in, width, height);
    }
    while (*height / 2 >= new_height) {
        Im_HalveHeight(in, in, width, height);
    }
    // Read after the halvings, because w is also the row stride of the shrunken picture.
    int32_t w = *width, h = *height;
    im_rgba8_t *out = (im_rgba8_t *)Mem_Alloc((int64_t)new_width * new_height * (int64_t)sizeof(im_rgba8_t));
    resize_tap_t *xs = MakeTaps(w, new_width);
    resize_tap_t *ys = MakeTaps(h, new_height);
    for (int64_t i = 0; i < new_height; i++) {
        const uint8_t *row0 = (const uint8_t *)(in + (int64_t)ys[i].i0 * w);
        const uint8_t *row1 = (const uint8_t *)(in + (int64_t)ys[i].i1 * w);
        int32_t ty = ys[i].t;
        uint8_t *dst = (uint8_t *)(out + i * new_width);
        for (int32_t j = 0; j < new_width; j++) {
            // Taps count pixels while the rows are addressed as bytes, four to a pixel, so one
            // loop over k serves every channel.
            int32_t x0 = xs[j].i0 * 4, x1 = xs[j].i1 * 4, tx = xs[j].t;
            for (int k = 0; k < 4; k++) {
                // Blending in Q14 keeps the fractions that 8-bit steps would drop; the value
                // returns to 8 bits once, after the vertical blend.
                int32_t top = Lerp14(Q14_FROM_8[row0[x0 + k]], Q14_FROM_8[row0[x1 + k]], tx);
                int32_t bottom = Lerp14(Q14_FROM_8[row1[x0 + k]], Q14_FROM_8[row1[x1 + k]], tx);
                dst[j * 4 + k] = Q14_TO_8[Q14_Index(Lerp14(top, bottom, ty))];
            }
        }
    }
    Mem_Free(ys);
    Mem_Free(xs);
    Mem_Free(in);
    *pixels = out;
    *width = new_width;
    *height = new_height;
    return 1;
}
