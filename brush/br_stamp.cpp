// Brush tips, built on the "JOBS" worker. A job reads only its own argument
// block; the scratch slots below belong to the worker thread alone.
#include "brush/br_stamp.h"

#include <malloc.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/hash.h"
#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

// Builds brush tips on a worker: a base mask, drawn as a soft disc or read from a picture and
// blurred, is halved step by step along each axis into a grid of levels. StartTipJob picks the job
// and fills its argument; the job takes work buffers from the scratch slots, BuildLevels copies
// every level into memory the tip owns, and the slots are then released. Each level also adds to
// the tip's hash and gets a convex hull and a contour. The slots and the falloff table are shared
// by all jobs without a lock, so jobs must run one at a time.
int16_t br_tip_falloff[BR_TIP_FALLOFF];

namespace {

// One reusable buffer. It stays allocated after in_use is cleared, and size is what it was
// allocated with, which may exceed the latest request.
struct br_scratch_t {
    int32_t in_use;
    void *buffer;
    int64_t size;
};

// Work buffers of the tip jobs; they outlive a job so that dragging the
// hardness slider does not reallocate the large buffers again and again.
br_scratch_t scratch[BR_SCRATCH_SLOTS];

// Hands out the first idle slot, whatever its size. The contents are left over from earlier use,
// so a caller must write before it reads. An image job holds nine slots at once (six of its own
// and three in BuildLevels), and running out ends in BUG().
void *ScratchAlloc(int64_t size) {
    for (int i = 0; i < BR_SCRATCH_SLOTS; i++) {
        br_scratch_t *slot = &scratch[i];
        if (slot->in_use) {
            continue;
        }
        // The old contents are not needed, so the buffer is freed before the larger one is
        // allocated and the two never exist together.
        if (!slot->buffer || slot->size < size) {
            Mem_Free(slot->buffer);
            slot->buffer = Mem_Alloc(size);
            slot->size = size;
        }
        slot->in_use = 1;
        return slot->buffer;
    }
    BUG();
    return nullptr;
}

// The end of a job: every buffer is free for the next one, or goes back
// when the job asked for that.
void ScratchFreeAll(const br_tip_job_t *job) {
    int64_t given = 0;
    for (int i = 0; i < BR_SCRATCH_SLOTS; i++) {
        // Pointers from ScratchAlloc are dead from here on, even when the memory is kept, because
        // the next job gets the same buffers.
        scratch[i].in_use = 0;
        if (job->give_back && scratch[i].buffer) {
            given += scratch[i].size;
            Mem_Free(scratch[i].buffer);
            scratch[i].buffer = nullptr;
            scratch[i].size = 0;
        }
    }
    // The C library keeps freed megabytes in its pools for the next
    // allocation; these are not asked for again, so the system gets them.
    if (given > 0) {
        malloc_trim(0);
    }
}

// Half a cosine wave in Q14: 16384 at k = 0, 8179 at k = 512 and 0 at k = 1023.
void BuildFalloff(void) {
    for (int k = 0; k < BR_TIP_FALLOFF; k++) {
        br_tip_falloff[k] = (int16_t)(16384.0 * (1.0 + cos(M_PI * k / 1023.0)) / 2.0);
    }
}

// No range check: x may run from -1 to width and y from -1 to height, because AllocLevel puts a
// border of zeros around the mask.
inline int16_t Sample(const br_tip_level_t *level, int x, int y) { return level->mask[y * level->stride + x]; }

// Appends one x, y pair. Room grows to the next power of two, at least 1024 points: an empty list
// gets 1024, and at 1014 points it moves to 2048. BR_TraceOutline trims the capacity afterwards,
// so a later trace grows it again.
void AddPoint(br_tip_level_t *level, float x, float y) {
    if (level->contour_count + 10 >= level->contour_capacity) {
        int32_t capacity = 1;
        while (capacity < level->contour_capacity + 1) {
            capacity <<= 1;
        }
        if (capacity < 1024) {
            capacity = 1024;
        }
        level->contour = (float *)Mem_Realloc(level->contour, (int64_t)capacity * 2 * (int64_t)sizeof(float));
        level->contour_capacity = capacity;
    }
    level->contour[level->contour_count * 2] = x;
    level->contour[level->contour_count * 2 + 1] = y;
    level->contour_count++;
}

// How far from c0 to c1 the value t is met: t = 4096 between 0 and 16384 gives 0.25. Equal ends
// would divide by zero and give 0 instead.
inline float Cross(float t, float c0, float c1) { return c0 == c1 ? 0.0f : (t - c0) / (c1 - c0); }

// Cross product of a to b and a to p: its sign tells on which side of the line p lies, and 0 means
// the three are in line.
inline float Turn(const float *a, const float *b, const float *p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1]);
}

// Hashes the pixels of each row without the border and folds them in with XOR, on top of what
// earlier levels left. The tip's hash must therefore start at zero, which NewTip sees to.
void HashRows(br_tip_t *tip, const br_tip_level_t *level) {
    for (int y = 0; y < level->height; y++) {
        uint64_t low, high;
        MD5_Hash(&low, &high, level->mask + y * level->stride, (size_t)level->width * 2);
        tip->hash[0] ^= low;
        tip->hash[1] ^= high;
    }
}

// Sets a one-pixel zero border around the mask. A 4 x 2 level has stride 6 and 48 bytes, and mask
// points 7 values into block. Only block may be freed.
void AllocLevel(br_tip_level_t *level, int32_t width, int32_t height) {
    level->width = width;
    level->height = height;
    level->stride = width + 2;
    int64_t bytes = (int64_t)(width + 2) * (height + 2) * 2;
    level->block = (int16_t *)Mem_Alloc(bytes);
    memset(level->block, 0, (size_t)bytes);
    level->mask = level->block + level->stride + 1;
}

// Leaves the level with a hull around nearly everything painted and a contour at a higher
// threshold.
void OutlineLevel(br_tip_level_t *level) {
    BR_TraceOutline(level, 1, 1);
    BR_ConvexHull(level);
    // The hull sorted the points in place, which broke up their segment pairs, so this contour is
    // thrown away and traced anew.
    Mem_Free(level->contour);
    level->contour = nullptr;
    level->contour_capacity = 0;
    level->contour_count = 0;

    // A blank level has no contour at any threshold: give up after 1.
    int32_t threshold = 4096;
    // Faint levels need a lower threshold: a mask that peaks at 3000 gives nothing at 4096 but has
    // a contour at 2048.
    while (BR_TraceOutline(level, threshold, 0) == 0 && threshold > 1) {
        threshold >>= 1;
    }
}

// The 100 levels from a base mask: pairwise averages along y, then along x.
void BuildLevels(br_tip_t *tip, const int16_t *base, int32_t w0, int32_t h0) {
    int16_t *vertical = (int16_t *)ScratchAlloc((int64_t)w0 * h0 * 2);
    int16_t *row_a = (int16_t *)ScratchAlloc((int64_t)w0 * h0 * 2);
    int16_t *row_b = (int16_t *)ScratchAlloc((int64_t)w0 * h0 * 2);
    // A copy, because the halving along y below works in place.
    memcpy(vertical, base, (size_t)w0 * h0 * 2);
    int32_t h = h0;
    for (int i = 0; i < BR_TIP_STEPS; i++) {
        // A side that has reached 1 stays there, so the remaining steps repeat that size. An odd
        // last row is dropped by the halving.
        if (i > 0 && h > 1) {
            int32_t nh = h / 2;
            for (int y = 0; y < nh; y++) {
                const int16_t *r0 = vertical + (2 * y) * w0;
                const int16_t *r1 = r0 + w0;
                // Writing in place works because output row y never lies beyond input row 2y, and
                // the rows stay w0 apart.
                int16_t *out = vertical + y * w0;
                for (int x = 0; x < w0; x++) {
                    out[x] = (int16_t)((r0[x] + r1[x]) >> 1);
                }
            }
            h = nh;
        }
        // Every height starts again from the full width, so level (i, j) is halved i times along y
        // and j times along x: from 512 x 512, i = 1 and j = 2 give 128 wide and 256 high.
        const int16_t *source = vertical;
        int32_t w = w0;
        for (int j = 0; j < BR_TIP_STEPS; j++) {
            if (j > 0 && w > 1) {
                int32_t nw = w / 2;
                // The first halving goes to row_a and later ones alternate, so vertical stays
                // whole for the next height. Rows here are packed at the current width, not at w0.
                int16_t *out = (source == row_a) ? row_b : row_a;
                for (int y = 0; y < h; y++) {
                    const int16_t *in = source + y * w;
                    for (int x = 0; x < nw; x++) {
                        out[y * nw + x] = (int16_t)((in[2 * x] + in[2 * x + 1]) >> 1);
                    }
                }
                source = out;
                w = nw;
            }
            br_tip_level_t *level = &tip->levels[i * BR_TIP_STEPS + j];
            AllocLevel(level, w, h);
            for (int y = 0; y < h; y++) {
                memcpy(level->mask + y * level->stride, source + y * w, (size_t)w * 2);
            }
            HashRows(tip, level);
            OutlineLevel(level);
        }
    }
}

// The zero fill matters: HashRows folds into the hash, and AddPoint and BR_ConvexHull work on the
// level pointers and counts as they find them.
br_tip_t *NewTip(float value, int32_t variant) {
    br_tip_t *tip = (br_tip_t *)Mem_Alloc((int64_t)sizeof(br_tip_t));
    memset(tip, 0, sizeof(br_tip_t));
    tip->value = value;
    tip->variant = variant;
    return tip;
}

// Bilinear Q14 resampling; samples outside the source read 0.
void Resample(int16_t *dst, int32_t dw, int32_t dh, const int16_t *src, int32_t sw, int32_t sh) {
    if (dw == sw && dh == sh) {
        memcpy(dst, src, (size_t)dw * dh * 2);
        return;
    }
    auto at = [&](int x, int y) -> int32_t {
        if (x < 0 || y < 0 || x >= sw || y >= sh) {
            return 0;
        }
        return src[y * sw + x];
    };
    for (int j = 0; j < dh; j++) {
        // Lines up pixel centres: going from 4 rows to 2, row 0 reads at 0.5, halfway between rows
        // 0 and 1.
        double sy = (j + 0.5) * sh / dh - 0.5;
        // floor, not a cast, because positions can be negative: from 2 rows to 4, row 0 reads at
        // -0.25, which must split into row -1 and fraction 0.75. The edge then fades towards the
        // zeros outside.
        int y0 = (int)floor(sy);
        int32_t fy = (int32_t)((sy - y0) * 16384.0);
        for (int i = 0; i < dw; i++) {
            double sx = (i + 0.5) * sw / dw - 0.5;
            int x0 = (int)floor(sx);
            int32_t fx = (int32_t)((sx - x0) * 16384.0);
            int32_t top = (at(x0, y0) * (16384 - fx) + at(x0 + 1, y0) * fx) >> 14;
            int32_t bottom = (at(x0, y0 + 1) * (16384 - fx) + at(x0 + 1, y0 + 1) * fx) >> 14;
            dst[j * dw + i] = (int16_t)((top * (16384 - fy) + bottom * fy) >> 14);
        }
    }
}

// Rounds up to a power of two between 2 and 1024: 300 gives 512 and 1500 gives 1024.
int32_t PowerOfTwoSide(int32_t side) {
    int32_t p = 2;
    while (p < side && p < 1024) {
        p <<= 1;
    }
    return p;
}

// Sigma is an eighth of the shorter side times the value, held to 0 .. 1, and the radius is two
// sigma rounded up. A 400 x 200 mask at 0.5 gives sigma 12.5 and radius 25. The cap of 1024 is
// what the weights array in BR_ImageTipJob has room for.
void BlurSize(int32_t w, int32_t h, float value, double *sigma, int32_t *radius) {
    double v = value > 1.0f ? 1.0 : value;
    double s = v < 0 ? 0.0 : (w < h ? w : h) * 0.125 * v;
    double o = ceil(2.0 * s);
    *sigma = s;
    *radius = o > 1024 ? 1024 : (int32_t)o;
}

}  // namespace

// Order by x, then by y, which the hull's sweep from left to right depends on.
int BR_ComparePoints(const void *a, const void *b) {
    const float *p = (const float *)a;
    const float *q = (const float *)b;
    if (p[0] != q[0]) {
        return p[0] < q[0] ? -1 : 1;
    }
    if (p[1] != q[1]) {
        return p[1] < q[1] ? -1 : 1;
    }
    return 0;
}

// A null or empty name selects the round tip. The name is copied into the argument block, cut at
// BR_TIP_NAME_MAX bytes, so the job does not read the caller's string.
static job_t *StartTipJob(float value, int32_t variant, const char *name, int32_t give_back) {
    int has_name = name && name[0];
    br_tip_job_t *argument =
        (br_tip_job_t *)OS_CreateJob(has_name ? BR_ImageTipJob : BR_RoundTipJob, (int32_t)sizeof(br_tip_job_t), 8);
    argument->variant = variant;
    argument->value = value;
    argument->give_back = give_back;
    memset(argument->name, 0, sizeof(argument->name));
    if (has_name) {
        strncpy(argument->name, name, BR_TIP_NAME_MAX);
    }
    return OS_StartJob(argument);
}

job_t *BR_CreateTipJob(float value, int32_t variant, const char *name) { return StartTipJob(value, variant, name, 0); }

// For a tip that is built once: the job's closing ScratchFreeAll also frees the buffers that
// earlier jobs left in the slots.
job_t *BR_CreateOnceTipJob(float value, int32_t variant, const char *name) {
    return StartTipJob(value, variant, name, 1);
}

int64_t BR_TipScratchBytes(void) {
    int64_t bytes = 0;
    for (const br_scratch_t &slot : scratch) {
        bytes += slot.buffer ? slot.size : 0;
    }
    return bytes;
}

// Meant to be polled: null is returned while OS_FinishJob gives 0. The result is a br_tip_t
// pointer, and an unreadable picture still yields a tip.
void *BR_GetTextureResult(job_t *job) {
    ASSERT(job_initialised);
    void *result = nullptr;
    if (!OS_FinishJob(job, &result)) {
        return nullptr;
    }
    return result;
}

void BR_RoundTipJob(void *argument, void *result) {
    const br_tip_job_t *job = (const br_tip_job_t *)argument;
    uint32_t start = Std_Milliseconds();
    BuildFalloff();
    // Radius of the full-strength core as a share of the tip's radius: a value of 0.25 gives 0.75.
    double h = 1.0 - job->value;
    int32_t n = h > 0.9 ? 1024 : 512;
    // Leaves a ramp at least one pixel wide (a pixel spans 2/n) and keeps 1 - h above zero for the
    // division below. A value of 0 gives n = 1024 and h of about 0.998.
    if (h > 1.0 - 2.0 / n) {
        h = 1.0 - 2.0 / n;
    }
    if (h < 0) {
        h = 0;  // a tip value above 1 is no harder than 1
    }
    int16_t *base = (int16_t *)ScratchAlloc((int64_t)n * n * 2);
    double h2 = h * h;
    for (int y = 0; y < n; y++) {
        // The centre falls exactly on pixel n/2. Row 0 and column 0 lie at -1 and so are always
        // empty.
        double v = 2.0 * y / n - 1.0;
        for (int x = 0; x < n; x++) {
            double u = 2.0 * x / n - 1.0;
            double r2 = u * u + v * v;
            int16_t value;
            if (r2 >= 1.0) {
                value = 0;
            } else if (r2 < h2) {
                value = 0x4000;
            } else {
                // Maps the ramp from h to 1 onto the table: h = 0.5 at radius 0.75 gives k = 511,
                // about half strength.
                int k = (int)((sqrt(r2) - h) / (1.0 - h) * 1023.0);
                value = br_tip_falloff[k < 0 ? 0 : (k > 1023 ? 1023 : k)];
            }
            base[y * n + x] = value;
        }
    }
    br_tip_t *tip = NewTip(job->value, job->variant);
    BuildLevels(tip, base, n, n);
    // The levels hold their own copies by now, so base may go back to the slots.
    ScratchFreeAll(job);
    tip->build_time = (int32_t)(Std_Milliseconds() - start);
    *(br_tip_t **)result = tip;
}

void BR_ImageTipJob(void *argument, void *result) {
    const br_tip_job_t *job = (const br_tip_job_t *)argument;
    uint32_t start = Std_Milliseconds();
    char16_t path[BR_TIP_NAME_MAX + 1];
    int32_t w = 0, h = 0;
    im_rgba8_t *pixels = nullptr;
    // A name that cannot be converted leaves pixels null and takes the same way out as an
    // unreadable file.
    if (Str_Utf8ToWide(path, job->name, BR_TIP_NAME_MAX + 1) >= 0) {
        pixels = (im_rgba8_t *)Im_LoadFile(path, &w, &h, nullptr, 0);
    }
    if (!pixels || w < 1 || h < 1) {
        // A tip picture that cannot be read leaves a tip that paints
        // nothing, so the brush goes on working and the poll still ends.
        Print_Printfln("Couldn't read the brush tip image \"%s\"", job->name);
        Mem_Free(pixels);
        br_tip_t *tip = BR_DefaultTip(job->value);
        tip->variant = job->variant;
        tip->build_time = (int32_t)(Std_Milliseconds() - start);
        *(br_tip_t **)result = tip;
        return;
    }

    int16_t *mask = (int16_t *)ScratchAlloc((int64_t)w * h * 2);
    // One pixel that is not fully opaque makes alpha the mask; a fully opaque picture uses its red
    // channel, so bright areas paint.
    int use_alpha = 0;
    for (int64_t i = 0; i < (int64_t)w * h; i++) {
        if (pixels[i].a != 255) {
            use_alpha = 1;
            break;
        }
    }
    for (int64_t i = 0; i < (int64_t)w * h; i++) {
        mask[i] = Q14_FROM_8[use_alpha ? pixels[i].a : pixels[i].r];
    }
    Mem_Free(pixels);

    double sigma;
    int32_t o;
    BlurSize(w, h, job->value, &sigma, &o);
    // Bounds the blur's work by halving the mask. At value 1 a 4096 x 4096 picture comes down to
    // 256 x 256 with radius 64. With radius 0 the product is 0 and the picture keeps its size.
    while ((int64_t)w * h * o * o > 500000000LL && (w > 1 || h > 1)) {
        if (w > 1) {
            int32_t nw = w / 2;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < nw; x++) {
                    mask[y * nw + x] = (int16_t)((mask[y * w + 2 * x] + mask[y * w + 2 * x + 1]) >> 1);
                }
            }
            w = nw;
        }
        if (h > 1) {
            int32_t nh = h / 2;
            for (int y = 0; y < nh; y++) {
                for (int x = 0; x < w; x++) {
                    mask[y * w + x] = (int16_t)((mask[2 * y * w + x] + mask[(2 * y + 1) * w + x]) >> 1);
                }
            }
            h = nh;
        }
        // Sigma follows the shorter side, so it must be worked out again for the halved mask.
        BlurSize(w, h, job->value, &sigma, &o);
    }

    // Twice the radius on each side: one for the halo that is kept, one for the taps to read
    // beyond it. With w = 256 and o = 64, pw is 512 and bw is 384.
    int32_t pw = w + 4 * o, ph = h + 4 * o;
    int16_t *padded = (int16_t *)ScratchAlloc((int64_t)pw * ph * 2);
    memset(padded, 0, (size_t)pw * ph * 2);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int16_t v = mask[y * w + x];
            // The variant inverts the picture only; the padding stays 0, so nothing is painted
            // outside the frame.
            padded[(y + 2 * o) * pw + x + 2 * o] = job->variant ? (int16_t)(0x4000 - v) : v;
        }
    }

    int32_t *taps = (int32_t *)ScratchAlloc((int64_t)(2 * o + 1) * 4);
    {
        double weights[2 * 1024 + 1];
        double sum = 0;
        for (int k = -o; k <= o; k++) {
            // With sigma 0 the radius is 0 too, and the single tap of 16384 passes the mask
            // through unchanged.
            double t = sigma < 0.00001 ? 1.0 : exp(-((k / sigma) * (k / sigma)) / 2.0);
            weights[k + o] = t;
            sum += t;
        }
        for (int k = 0; k <= 2 * o; k++) {
            // Truncation keeps the sum of the taps from passing 16384, so the int16 sums below do
            // not grow past the largest input.
            taps[k] = (int32_t)(weights[k] / sum * 16384.0);
        }
    }
    // Horizontal pass over every row, keeping the columns o .. w + 3o.
    int32_t bw = w + 2 * o, bh = h + 2 * o;
    // All ph rows are needed: the vertical pass reads rows y to y + 2o, and its last one is bh - 1
    // + 2o = ph - 1.
    int16_t *horizontal = (int16_t *)ScratchAlloc((int64_t)bw * ph * 2);
    for (int y = 0; y < ph; y++) {
        const int16_t *in = padded + y * pw;
        for (int x = 0; x < bw; x++) {
            int16_t sum = 0;
            for (int k = 0; k <= 2 * o; k++) {
                sum = (int16_t)(sum + ((taps[k] * in[x + k]) >> 14));
            }
            horizontal[y * bw + x] = sum;
        }
    }
    int16_t *blurred = (int16_t *)ScratchAlloc((int64_t)bw * bh * 2);
    for (int y = 0; y < bh; y++) {
        for (int x = 0; x < bw; x++) {
            int16_t sum = 0;
            for (int k = 0; k <= 2 * o; k++) {
                sum = (int16_t)(sum + ((taps[k] * horizontal[(y + k) * bw + x]) >> 14));
            }
            blurred[y * bw + x] = sum;
        }
    }

    // The frame of the mask as it was blurred (halved when it was large):
    // the blur halo is squeezed back into it.
    int32_t W = PowerOfTwoSide(w), H = PowerOfTwoSide(h);
    int16_t *base = (int16_t *)ScratchAlloc((int64_t)W * H * 2);
    Resample(base, W, H, blurred, bw, bh);

    br_tip_t *tip = NewTip(job->value, job->variant);
    BuildLevels(tip, base, W, H);
    ScratchFreeAll(job);
    tip->build_time = (int32_t)(Std_Milliseconds() - start);
    *(br_tip_t **)result = tip;
}

// A blank tip with the same grid layout as a built one, from 8 x 8 down to 1 x 1, so code that
// walks the levels finds a valid mask in each. Hull and contour counts stay 0, and placeholder
// tells it from a real tip.
br_tip_t *BR_DefaultTip(float value) {
    br_tip_t *tip = NewTip(value, 0);
    tip->placeholder = 1;
    for (int i = 0; i < BR_TIP_STEPS; i++) {
        for (int j = 0; j < BR_TIP_STEPS; j++) {
            br_tip_level_t *level = &tip->levels[i * BR_TIP_STEPS + j];
            int32_t w = 8 >> j, h = 8 >> i;
            AllocLevel(level, w < 1 ? 1 : w, h < 1 ? 1 : h);
            HashRows(tip, level);
            level->hull = (float *)Mem_Alloc(0);
            level->contour = (float *)Mem_Alloc(0);
        }
    }
    return tip;
}

// Frees at once without looking at use_count; holders of a counted use go through BR_ReleaseTip.
// The mask pointer lies inside block and is not freed itself.
void BR_FreeTip(br_tip_t *tip) {
    if (!tip) {
        return;
    }
    for (int i = 0; i < BR_TIP_LEVELS; i++) {
        Mem_Free(tip->levels[i].contour);
        Mem_Free(tip->levels[i].hull);
        Mem_Free(tip->levels[i].block);
    }
    Mem_Free(tip);
}

// Gives up one use. The tip is freed only when no use is left and released is set; otherwise it
// survives at a count of zero.
void BR_ReleaseTip(br_tip_t *tip) {
    if (!tip) {
        return;
    }
    tip->use_count--;
    if (tip->use_count < 1 && tip->released) {
        BR_FreeTip(tip);
    }
}

// Marching squares: each 2 x 2 group of samples adds its boundary segments as pairs of points, and
// the number of points is returned. Starting at -1 takes in the zero border, so shapes that touch
// the mask's edge are still closed.
int BR_TraceOutline(br_tip_level_t *level, int32_t threshold, int32_t conservative) {
    level->contour_count = 0;
    const float t = (float)threshold;
    for (int r = -1; r < level->height; r++) {
        for (int c = -1; c < level->width; c++) {
            float v0 = Sample(level, c, r);          // top left
            float v1 = Sample(level, c + 1, r);      // top right
            float v2 = Sample(level, c + 1, r + 1);  // bottom right
            float v3 = Sample(level, c, r + 1);      // bottom left
            // One bit per corner, clockwise from the top left. A sample equal to the threshold
            // counts as outside.
            int code = (v0 > t) | ((v1 > t) << 1) | ((v2 > t) << 2) | ((v3 > t) << 3);
            if (code == 0 || code == 15) {
                continue;
            }
            // All four edge crossings are computed, but only those the switch picks lie on an edge
            // whose ends differ.
            float top[2] = {c + Cross(t, v0, v1), (float)r};
            float right[2] = {(float)(c + 1), r + Cross(t, v1, v2)};
            float bottom[2] = {c + Cross(t, v3, v2), (float)(r + 1)};
            float left[2] = {(float)c, r + Cross(t, v0, v3)};
            const float *segments[4];
            int n = 0;
            switch (code) {
            case 1: case 14: segments[n++] = top; segments[n++] = left; break;
            case 2: case 13: segments[n++] = top; segments[n++] = right; break;
            case 4: case 11: segments[n++] = right; segments[n++] = bottom; break;
            case 8: case 7: segments[n++] = bottom; segments[n++] = left; break;
            case 3: case 12: segments[n++] = left; segments[n++] = right; break;
            case 6: case 9: segments[n++] = top; segments[n++] = bottom; break;
            case 5:  // outside corners top right and bottom left are cut off
                segments[n++] = top; segments[n++] = right;
                segments[n++] = bottom; segments[n++] = left;
                break;
            case 10:  // outside corners top left and bottom right
                segments[n++] = top; segments[n++] = left;
                segments[n++] = right; segments[n++] = bottom;
                break;
            }
            for (int k = 0; k < n; k++) {
                AddPoint(level, segments[k][0], segments[k][1]);
            }
            if (conservative && (code == 1 || code == 2 || code == 4 || code == 8)) {
                // The corner opposite the only inside one, so that the hull
                // takes in the whole cell.
                float x = (float)((code == 1 || code == 8) ? c + 1 : c);
                float y = (float)((code == 1 || code == 2) ? r + 1 : r);
                // Added twice so that the list remains a series of point pairs.
                AddPoint(level, x, y);
                AddPoint(level, x, y);
            }
        }
    }
    for (int k = 0; k < level->contour_count; k++) {
        float *p = level->contour + 2 * k;
        // From pixel index to -1 .. 1 across the mask, by pixel centre: in a width of 4, index 0
        // becomes -0.75. Points in the border can fall slightly outside that range.
        p[0] = (2.0f * (p[0] + 0.5f) - level->width) / level->width;
        p[1] = (2.0f * (p[1] + 0.5f) - level->height) / level->height;
    }
    level->contour = (float *)Mem_Realloc(level->contour, (int64_t)level->contour_count * 2 * (int64_t)sizeof(float));
    level->contour_capacity = level->contour_count;
    return level->contour_count;
}

// Andrew's monotone chain: sort the points, sweep right for one side and back for the other. The
// contour is left sorted, so it no longer holds segments.
void BR_ConvexHull(br_tip_level_t *level) {
    int32_t n = level->contour_count;
    Mem_Free(level->hull);
    level->hull = (float *)Mem_Alloc((int64_t)(2 * n + 2) * 2 * (int64_t)sizeof(float));
    level->hull_count = 0;
    if (n == 0) {
        return;
    }
    qsort(level->contour, (size_t)n, 2 * sizeof(float), BR_ComparePoints);
    const float *points = level->contour;
    float *hull = level->hull;
    int32_t k = 0;
    for (int i = 0; i < n; i++) {
        // Popping on 0 as well drops repeated points and those in the middle of a straight edge.
        while (k >= 2 && Turn(hull + 2 * (k - 2), hull + 2 * (k - 1), points + 2 * i) <= 0) {
            k--;
        }
        hull[2 * k] = points[2 * i];
        hull[2 * k + 1] = points[2 * i + 1];
        k++;
    }
    // Protects the end of the first chain from being popped by the way back.
    int32_t lower = k + 1;
    // Point n - 1 already ends the first chain. The sweep finishes on point 0, so the hull repeats
    // its first point at the end: a square has a hull_count of 5.
    for (int i = n - 2; i >= 0; i--) {
        while (k >= lower && Turn(hull + 2 * (k - 2), hull + 2 * (k - 1), points + 2 * i) <= 0) {
            k--;
        }
        hull[2 * k] = points[2 * i];
        hull[2 * k + 1] = points[2 * i + 1];
        k++;
    }
    if (k == 1) {
        // A single point: close it on itself.
        hull[2] = hull[0];
        hull[3] = hull[1];
        k = 2;
    }
    level->hull_count = k;
    level->hull = (float *)Mem_Realloc(level->hull, (int64_t)k * 2 * (int64_t)sizeof(float));
}
