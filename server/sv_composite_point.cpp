// The colour of the document at one point (the colour picker), from the
// finest node in memory or a coarser one.
#include "server/sv_composite_point.h"

#include <math.h>

#include "server/sv_local.h"
#include "server/sv_select_all.h"
#include "win/win_misc.h"

// The coarsest depth a pick falls back to.
#define SAMPLE_COARSEST_DEPTH 9

// Picks one composited pixel by trying the deepest tile depth first and then coarser ones until
// SV_CompositeTile has a view ready, and packs its four Q14 channels into 64 bits. Picked colours
// are premultiplied; SV_Unpremultiply divides the alpha out again, reading the signed 16-bit
// channels through Channel. The Julia kernel stands apart: it fills one row with black pixels
// whose alpha grows with the iteration count, and shares no state with the picker.
static int32_t Channel(uint64_t color, int i) { return (int16_t)(uint16_t)(color >> (16 * i)); }

uint64_t SV_SamplePoint(int32_t mode, float x, float y) {
    snapshot_t *snapshot = sv_current_snapshot;
    // Outside the canvas (or not a number) there is nothing to pick.
    if (snapshot == nullptr || !(x >= CANVAS_ORIGIN && x < CANVAS_ORIGIN + CANVAS_EXTENT) ||
        !(y >= CANVAS_ORIGIN && y < CANVAS_ORIGIN + CANVAS_EXTENT)) {
        return 0;
    }
    int32_t px = (int32_t)floorf(x);
    int32_t py = (int32_t)floorf(y);
    snapshot->header.access_time = sv.frame_clock;
    if (snapshot->frameSet && (px < snapshot->frameMins[0] || px >= snapshot->frameMaxs[0] ||
                               py < snapshot->frameMins[1] || py >= snapshot->frameMaxs[1])) {
        return 0;
    }
    int32_t full_key = SV_KeyFromPoint(px, py);
    if (full_key < 0) {
        return 0;
    }
    for (int32_t depth = SV_MAX_DEPTH; depth >= SAMPLE_COARSEST_DEPTH; depth--) {
        int32_t level = SV_MAX_DEPTH - depth;
        // A key holds two bits per level with the root's choice lowest, so its low 2 * depth bits
        // name the ancestor at that depth; depth 9 keeps 18 bits.
        int32_t key = full_key & (int32_t)((1u << (2 * depth)) - 1);
        int32_t mins[2], maxs[2];
        if (!SV_NodeRect(mins, maxs, key, depth)) {
            continue;
        }
        // The one sample of this depth, relative to the node's first sample.
        int32_t r_min[2] = {(px >> level) - (mins[0] >> level), (py >> level) - (mins[1] >> level)};
        int32_t r_max[2] = {r_min[0] + 1, r_min[1] + 1};
        sv_surface_t out;
        // Flags of 0 request no loading and treat nodes with pending work as not ready. The view
        // lasts only until the next composite call, so the pixel is packed at once.
        const sv_surface_t *view = SV_CompositeTile(&out, snapshot, mode, key, depth, r_min, r_max, 0);
        if (view == nullptr) {
            continue;  // not ready at this depth: a coarser one answers at once
        }
        const int16_t *pixel = view->pixels + r_min[1] * view->pitch + r_min[0] * view->stride;
        ASSERT(pixel[3] <= 0x4000);
        for (int i = 0; i < 3; i++) {
            ASSERT(pixel[i] >= 0 && pixel[i] <= pixel[3]);
        }
        uint64_t packed = 0;
        for (int i = 0; i < 4; i++) {
            packed |= (uint64_t)(uint16_t)pixel[i] << (16 * i);
        }
        return packed;
    }
    return 0;
}

uint64_t SV_Unpremultiply(uint64_t color) {
    int32_t alpha = Channel(color, 3);
    if (alpha <= 0) {
        return 0;
    }
    uint64_t out = (uint64_t)(uint16_t)alpha << 48;
    for (int i = 0; i < 3; i++) {
        // Colour 4096 at alpha 8192 gives 4096 * 16384 / 8192 = 8192. The product of a 16-bit
        // channel and 0x4000 fits in 32 bits.
        int32_t value = Channel(color, i) * 0x4000 / alpha;
        out |= (uint64_t)(uint16_t)value << (16 * i);
    }
    return out;
}

#define JULIA_ITERATIONS 160

void SV_KernelJulia(sv_row_job_t *job, void *parameters) {
    const sv_julia_t *p = (const sv_julia_t *)parameters;
    double zi0 = ((job->y + 0.5) * job->sample_size - p->y) * 4 / p->height - 2;
    for (int32_t i = 0; i < job->width; i++) {
        double zr = ((job->x + i + 0.5) * job->sample_size - p->x) * 4 / p->width - 2;
        double zi = zi0;
        int32_t n = 0;
        while (n < JULIA_ITERATIONS) {
            double r = zr * zr - zi * zi - 0.8;
            zi = 2 * zr * zi + 0.156;
            zr = r;
            // The negated test also ends the loop on NaN, which a plain >= 4 would let through.
            if (!(zr * zr + zi * zi < 4)) {
                break;
            }
            n++;
        }
        // n = 80 of 160 gives 8192, half coverage; a point that never escapes gets the full 16384.
        int32_t alpha = (int32_t)((double)n / JULIA_ITERATIONS * 16384);
        int16_t *pixel = job->row + 4 * i;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = (int16_t)(alpha < 16384 ? alpha : 16384);
    }
}
