// Row kernels that read a source, a pasted block, a stroke tile or a
// gradient, and the transform tile kernel.
#include "server/sv_local.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "utilities/math.h"
#include "win/win_misc.h"

// Fills rows or tiles of pixels for queued work. A pixel is four 16-bit values with 0x4000 as one
// and alpha last, and each kernel reads its own layout from an untyped parameter block. The row
// kernels write into job->row at the place and sample size given by the job: adjust, paste and
// stroke take stored pixels, while the two gradients compute a colour per pixel and lay it over
// what the row holds, sharing one noise state for dither. The transform kernel instead walks a
// destination tile and maps each pixel back into a source rectangle, leaving alone those it cannot
// reach.
void SV_KernelAdjust(sv_row_job_t *job, void *parameters) {
    ASSERT(job->source != nullptr);
    int32_t id;
    memcpy(&id, parameters, sizeof(id));
    if (job->source == nullptr) {
        return;
    }
    if (id < 0 || id >= SV_ADJUST_COUNT) {
        BUG();
        return;
    }
    // The parameter block is a 32-bit kernel id with that kernel's floats right behind it, hence
    // the offset of 4 bytes. The id is range-checked above because it indexes a table of function
    // pointers.
    sv_adjust_kernels[id].kernel(job->row, job->source, (const float *)((const char *)parameters + 4), job->width);
}

// Needs a size of at least 1, since a size of 0 would give index -1; SV_KernelPastePixels rejects
// empty blocks before it calls this.
static int32_t ClampIndex(int32_t v, int32_t size) { return v < 0 ? 0 : (v >= size ? size - 1 : v); }

void SV_KernelPastePixels(sv_row_job_t *job, void *parameters) {
    const sv_paste_t *block = (const sv_paste_t *)parameters;
    const int16_t *pixels = (const int16_t *)job->data;
    if (pixels == nullptr || block->width <= 0 || block->height <= 0) {
        ASSERT(pixels != nullptr && block->width > 0 && block->height > 0);
        return;
    }
    // The centre of the sample is taken to canvas units and then made relative to the block. With
    // sample_size 4, y 2 and a block at y 3, 2.5 * 4 - 3 = 7 picks row 7. Rows outside the block
    // repeat its edge row.
    int32_t row = ClampIndex((int32_t)((job->y + 0.5) * job->sample_size - block->y), block->height);
    const int16_t *line = pixels + (int64_t)row * block->width * 4;
    if (job->sample_size == 1) {
        // At full size the row is one run of the block between its clamped
        // edges: copied whole, not sampled pixel by pixel.
        int64_t first = (int64_t)job->x - block->x;
        int32_t i = 0;
        for (; i < job->width && first + i < 0; i++) {
            memcpy(job->row + 4 * i, line, 8);
        }
        // A block at x 10 of width 4 and a row at x 8 of width 8 give first = -2: two pixels
        // repeat the left edge, a run of min(6, 4) = 4 is copied, and the last two repeat the
        // right edge. The run is negative when the row starts beyond the block, and then only the
        // right edge is written.
        int64_t run = std::min<int64_t>(job->width - i, block->width - (first + i));
        if (run > 0) {
            memcpy(job->row + 4 * i, line + 4 * (first + i), (size_t)run * 8);
            i += (int32_t)run;
        }
        for (; i < job->width; i++) {
            memcpy(job->row + 4 * i, line + 4 * (int64_t)(block->width - 1), 8);
        }
        return;
    }
    for (int32_t i = 0; i < job->width; i++) {
        int32_t column = ClampIndex((int32_t)((job->x + i + 0.5) * job->sample_size - block->x), block->width);
        memcpy(job->row + 4 * i, line + 4 * column, 8);
    }
}

void SV_KernelStrokeTile(sv_row_job_t *job, void *parameters) {
    if (job->stroke_tile == nullptr) {
        return;
    }
    int32_t flags = *(const int32_t *)parameters;
    // The tile starts at the node's first sample; the row's x is global.
    int32_t x0 = job->x & ~(SV_TILE_SIZE - 1);
    // The mask needs a tile size that is a power of two. It rounds down for negative positions
    // too, so the offsets passed on stay within the tile: with a size of 64, -10 gives a start of
    // -64 and an offset of 54.
    int32_t y0 = job->y & ~(SV_TILE_SIZE - 1);
    BR_BlendTileRow((stroke_tile_t *)job->stroke_tile, job->x - x0, job->y - y0, job->width, flags, (im_q14_t *)job->row);
}

// xorshift32: every call gives six uniform low bits, which is all the
// dither needs.
static uint32_t noise_state = 2463534242u;

// Xorshift never leaves a state of zero, so a zero seed is replaced by the starting constant. The
// same seed and the same order of calls repeat the same noise.
void SV_SeedGradientNoise(uint32_t seed) { noise_state = seed != 0 ? seed : 2463534242u; }

// Returns -32 to 31 in units where 16384 is one, a shift of at most about 0.2 percent of the full
// range.
int32_t SV_GradientNoise(void) {
    uint32_t x = noise_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise_state = x;
    return (int32_t)(x & 63) - 32;
}

// Colour at position t of [0, L] with dither; beyond the ends the end
// colours stand exactly.
static void GradientColor(int16_t out[4], const sv_gradient_t *g, double t, double length) {
    if (t < 0) {
        memcpy(out, g->color_a, 8);
    } else if (t > length) {
        memcpy(out, g->color_b, 8);
    } else {
        // The position becomes a 14-bit fraction, so the blend stays in integers. From 16384 to 0
        // at a quarter of the way, f is 4096 and the channel is 16384 - 4096 = 12288 before
        // dither. A length of zero would divide by zero, so it takes the first colour.
        int32_t f = length != 0 ? (int16_t)(t / length * 16384) : 0;
        int32_t c[4];
        for (int i = 0; i < 4; i++) {
            c[i] = g->color_a[i] + (((g->color_b[i] - g->color_a[i]) * f) >> 14);
        }
        for (int i = 0; i < 4; i++) {
            // Channels that are equal at both ends get no noise, which keeps a constant alpha or
            // colour exact.
            if (g->color_a[i] != g->color_b[i]) {
                c[i] += SV_GradientNoise();
            }
        }
        // Alpha is limited first because it is the upper limit for the colour channels: they are
        // premultiplied, and noise could otherwise lift one above its alpha.
        c[3] = c[3] < 0 ? 0 : (c[3] > 0x4000 ? 0x4000 : c[3]);
        for (int i = 0; i < 3; i++) {
            c[i] = c[i] < 0 ? 0 : (c[i] > c[3] ? c[3] : c[i]);
        }
        for (int i = 0; i < 4; i++) {
            out[i] = (int16_t)c[i];
        }
    }
}

// Premultiplied source-over. The old pixel is scaled by one minus the new alpha: with color[3]
// 4096, k is 12288, and an old alpha of 16384 becomes 12288 + 4096 = 16384. A colour of all zeros
// leaves the pixel unchanged.
static void LayOver(int16_t *p, const int16_t color[4]) {
    int32_t k = 0x4000 - color[3];
    for (int c = 0; c < 4; c++) {
        p[c] = (int16_t)(((p[c] * k) >> 14) + color[c]);
    }
}

void SV_KernelLinearGradient(sv_row_job_t *job, void *parameters) {
    const sv_gradient_t *g = (const sv_gradient_t *)parameters;
    double dx = (double)g->b[0] - g->a[0], dy = (double)g->b[1] - g->a[1];
    double length = sqrt(dx * dx + dy * dy);
    // When both points coincide there is no direction. With dx and dy zero, every t and the span
    // are zero, so the whole row takes the first colour.
    if (length > 0) {
        dx /= length;
        dy /= length;
    } else {
        dx = dy = 0;
    }
    double t0 = g->a[0] * dx + g->a[1] * dy;
    // Both end points are projected on the unit direction, so t runs from 0 at a to span at b, and
    // the lines of equal colour lie across the direction.
    double span = g->b[0] * dx + g->b[1] * dy - t0;
    double py = (job->y + 0.5) * job->sample_size;
    for (int32_t i = 0; i < job->width; i++) {
        double px = (job->x + i + 0.5) * job->sample_size;
        int16_t color[4];
        GradientColor(color, g, px * dx + py * dy - t0, span);
        LayOver(job->row + 4 * i, color);
    }
}

void SV_KernelRadialGradient(sv_row_job_t *job, void *parameters) {
    const sv_gradient_t *g = (const sv_gradient_t *)parameters;
    double lx = (double)g->b[0] - g->a[0], ly = (double)g->b[1] - g->a[1];
    double length = sqrt(lx * lx + ly * ly);
    // Here t is the distance of the pixel centre from a, and b only sets the radius.
    double py = (job->y + 0.5) * job->sample_size - g->a[1];
    for (int32_t i = 0; i < job->width; i++) {
        double px = (job->x + i + 0.5) * job->sample_size - g->a[0];
        int16_t color[4];
        GradientColor(color, g, sqrt(px * px + py * py), length);
        LayOver(job->row + 4 * i, color);
    }
}

// Source pixel at global sample (sx, sy); null (after a report) when the
// caller's source rectangle does not hold it.
static const int16_t *SourceAt(const sv_tile_job_t *job, int32_t sx, int32_t sy, int32_t before, int32_t after) {
    // The rectangle is half-open: its right and bottom edges are not part of it. The before and
    // after arguments widen the test to the neighbours a filter reads, so one check covers the
    // whole footprint.
    int ok = sx - before >= job->src_rect[0] && sx + after < job->src_rect[2] && sy - before >= job->src_rect[1] &&
             sy + after < job->src_rect[3];
    ASSERT(ok);
    if (!ok) {
        return nullptr;
    }
    return job->src + (int64_t)(sy - job->src_rect[1]) * job->src_pitch + (int64_t)(sx - job->src_rect[0]) * job->src_stride;
}

void SV_KernelTransform(sv_tile_job_t *job, void *parameters) {
    ASSERT(job->dst_stride == 4 && job->src_stride == 4);
    if (job->dst_stride != 4 || job->src_stride != 4 || job->src == nullptr) {
        return;
    }
    const sv_transform_job_t *params = (const sv_transform_job_t *)parameters;
    sv_transform_t inv;
    // Going from destination to source through the inverse visits each destination pixel once and
    // leaves no holes when the image is enlarged.
    SV_InvertTransform(&inv, &params->transform, 1.0f / (float)job->sample_size);
    int32_t mode = params->interpolation;
    if (mode < SV_INTERPOLATE_NEAREST || mode > SV_INTERPOLATE_BICUBIC) {
        BUG();
        return;
    }
    for (int32_t v = 0; v < job->height; v++) {
        int16_t *out = job->dst + (int64_t)v * job->dst_pitch;
        float dy = (float)(job->y + v) + inv.translation[1] - inv.centre[1];
        // The pointer steps in the loop header, so a pixel skipped with continue still moves out
        // forward and keeps its old content.
        for (int32_t u = 0; u < job->width; u++, out += 4) {
            float dx = (float)(job->x + u) + inv.translation[0] - inv.centre[0];
            float fx_s = inv.centre[0] + inv.scale[0] * (inv.m00 * dx + inv.m01 * dy);
            float fy_s = inv.centre[1] + inv.scale[1] * (inv.m10 * dx + inv.m11 * dy);
            float flx = floorf(fx_s), fly = floorf(fy_s);
            int32_t sx = (int32_t)flx, sy = (int32_t)fly;
            if (mode == SV_INTERPOLATE_NEAREST) {
                const int16_t *p = SourceAt(job, sx, sy, 0, 0);
                if (p != nullptr) {
                    memcpy(out, p, 8);
                }
            } else if (mode == SV_INTERPOLATE_BILINEAR) {
                const int16_t *p00 = SourceAt(job, sx, sy, 0, 1);
                if (p00 == nullptr) {
                    continue;
                }
                const int16_t *p10 = p00 + 4;
                const int16_t *p01 = p00 + job->src_pitch;
                const int16_t *p11 = p01 + 4;
                // The fractions are 14-bit weights: halfway between 1000 and 2000, fx is 8192 and
                // the result is 1500. Each row is blended across first, then the two results down.
                int32_t fx = (int16_t)((fx_s - flx) * 16384);
                int32_t fy = (int16_t)((fy_s - fly) * 16384);
                for (int c = 0; c < 4; c++) {
                    int32_t top = (int16_t)(p00[c] + (((p10[c] - p00[c]) * fx) >> 14));
                    int32_t bottom = (int16_t)(p01[c] + (((p11[c] - p01[c]) * fx) >> 14));
                    out[c] = (int16_t)(top + (((bottom - top) * fy) >> 14));
                }
            } else {
                const int16_t *base = SourceAt(job, sx, sy, 1, 2);
                if (base == nullptr) {
                    continue;
                }
                // Steps one row up and one pixel left, so base is the first corner of the 4 by 4
                // block that the check with 1 before and 2 after has covered.
                base -= job->src_pitch + 4;
                float fx = fx_s - flx, fy = fy_s - fly;
                for (int c = 0; c < 4; c++) {
                    float rows[4];
                    for (int j = 0; j < 4; j++) {
                        const int16_t *line = base + (int64_t)j * job->src_pitch;
                        float values[4] = {line[c] / 16384.0f, line[4 + c] / 16384.0f, line[8 + c] / 16384.0f,
                                           line[12 + c] / 16384.0f};
                        rows[j] = Math_CatmullRom(fx, values, 4, 1);
                    }
                    float value = Math_CatmullRom(fy, rows, 4, 1);
                    // Catmull-Rom overshoots near sharp edges, so the result is cut to 0..1 before
                    // it goes back to 14-bit form.
                    value = value > 1.0f ? 1.0f : value;
                    value = value < 0.0f ? 0.0f : value;
                    out[c] = (int16_t)(value * 16384);
                }
            }
        }
    }
}
