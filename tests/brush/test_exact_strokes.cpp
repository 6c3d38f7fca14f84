// Strokes of every preset from tiny to huge, and a few ways of painting no
// preset uses (a path of straight segments, spacing in time, a second stage
// with scatter, jitter and a mirror, a dampened build-up), compared bit for
// bit with the strokes recorded in exact_strokes.inc: every dab's placement,
// per-dab values, bounds, keys and tile offsets at every level, and the
// painted canvas.
// Work on the speed of placement or of the dab cache must leave them alone.
//
// CORVELLA_BRUSH_GOLDEN=1 prints the table again; record only from code
// whose strokes are known to be right.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brush/br_init.h"
#include "brush/br_scan.h"
#include "brush/br_stage.h"
#include "tests/brush/dab_harness.h"
#include "tests/common/test_env.h"
#include "utilities/blend.h"
#include "utilities/hash.h"

namespace {

const int32_t W = 384, H = 256;

enum exact_variant_t {
    EXACT_PRESET,        // the preset as it is
    EXACT_LINEAR,        // straight segments between the samples
    EXACT_TIME,          // a dab every 3 ms
    EXACT_SECOND_STAGE,  // second stage, 2-D scatter, jitter, angle of travel, mirrored
    EXACT_DAMPEN,        // build-up slowed near the opacity (a dampening of 2.5)
};

struct exact_stroke_t {
    const char *path;
    float size;
    int32_t variant;
    int32_t dabs;
    uint64_t placement;  // digest of every dab as placed
    uint64_t pixels;     // digest of the painted canvas
};

const exact_stroke_t exact_strokes[] = {
#include "tests/brush/exact_strokes.inc"
};

// A recorded-looking gesture about two pixels a sample, with pressure,
// tilt and rotation changing along it and uneven time steps.
std::vector<harness_sample_t> Gesture(void) {
    std::vector<harness_sample_t> out;
    double time = 0;
    const int n = 160;
    for (int i = 0; i < n; i++) {
        float u = i / (float)(n - 1);
        float x = W * (0.1f + 0.8f * u) + 18 * sinf(9 * u);
        float y = H * (0.5f + 0.3f * sinf(8.1681409f * u));
        float pressure = 0.15f + 0.8f * fabsf(sinf(5 * u));
        out.push_back({x, y, pressure, 0.3f * sinf(3 * u), 0.2f * cosf(4 * u), fmodf(20 + 400 * u, 360), time});
        time += 0.004 + 0.002 * (i % 3);
    }
    return out;
}

brush_t *FindPreset(const char *path) {
    for (brush_t *b = br.first; b; b = b->next) {
        if (!strcmp(b->path, path)) {
            return b;
        }
    }
    return nullptr;
}

uint64_t Digest(md5_ctx_t *ctx) {
    uint8_t digest[16];
    MD5_Final(ctx, digest);
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        v = v << 8 | digest[i];
    }
    return v;
}

// Everything of a dab that its placement decides, field by field so that
// no padding byte enters the digest.
void AddDab(md5_ctx_t *ctx, const dab_t *d) {
    const int32_t whole[] = {d->stage, d->flags, d->mirror, d->x0, d->x1, d->y0, d->y1};
    const float placed[] = {d->x,
                            d->y,
                            d->major,
                            d->minor,
                            d->angle,
                            d->placed_opacity,
                            d->placed_flow,
                            d->placed_bristle,
                            d->placed_texture,
                            d->placed_interior};
    const int16_t q14[] = {d->colour[0], d->colour[1], d->colour[2], d->opacity, d->interior,
                           d->texture,   d->smudge,    d->bristle,   d->flow,    d->blur};
    MD5_Update(ctx, whole, sizeof(whole));
    MD5_Update(ctx, placed, sizeof(placed));
    MD5_Update(ctx, q14, sizeof(q14));
    for (int32_t level = -1; level < BR_LEVELS - 1; level++) {
        const int32_t offsets[2] = {d->tile_x[level], d->tile_y[level]};
        const uint64_t key = d->key[level];
        MD5_Update(ctx, offsets, sizeof(offsets));
        MD5_Update(ctx, &key, sizeof(key));
    }
}

struct painted_t {
    int32_t dabs;
    uint64_t placement;
    uint64_t pixels;
};

painted_t Paint(brush_t *b, const exact_stroke_t &c) {
    const brush_params_t saved = b->params;
    if (c.variant == EXACT_SECOND_STAGE) {
        // The second tip is built before the stroke, as a frame would.
        b->params.flags |= BRF_SECOND_STAGE | BRF_SCATTER_2D;
        b->params.stage2_size = 0.6f;
        b->params.stage2_spacing = 0.5f;
        b->params.stage2_angle_jitter = 40;
        b->params.stage2_size_jitter = 0.3f;
        b->params.scatter_count = 2;
        b->params.scatter_spread = 0.4f;
        b->params.angle_mode = 1;
        b->params.angle_jitter = 25;
        Harness_WaitJobs();
    } else if (c.variant == EXACT_DAMPEN) {
        b->params.dampen = 2.5f;
    }
    const brush_params_t *p = &b->params;
    stroke_t *s = BR_BeginStroke(b, p, p->kind, c.size, p->opacity, 0, "exact");
    s->seed = 1;
    s->blend = b == br.eraser ? BLEND_ERASE : p->blend;
    if (c.variant == EXACT_LINEAR) {
        s->interpolate = BR_InterpolateLinear;
    } else if (c.variant == EXACT_TIME) {
        s->params.flags |= BRF_TIME_SPACING;
        s->params.spacing = 0.003f;
    } else if (c.variant == EXACT_SECOND_STAGE) {
        s->mirrored = 1;
        s->symmetry[0] = 1;
        s->symmetry[1] = 0;
        s->symmetry[2] = W / 2.0f;
    }
    // Bars under every stroke: every blend shows on them.
    harness_canvas_t canvas = Harness_Bars(W, H);
    md5_ctx_t placement;
    MD5_Init(&placement);
    int32_t dabs = 0;
    Harness_Paint(s, &canvas, Gesture(), [&](const dab_t *d) {
        AddDab(&placement, d);
        dabs++;
    });
    b->params = saved;
    md5_ctx_t pixels;
    MD5_Init(&pixels);
    MD5_Update(&pixels, canvas.pixels.data(), canvas.pixels.size() * sizeof(im_q14_t));
    return {dabs, Digest(&placement), Digest(&pixels)};
}

struct ExactStrokes : PresetTest {};

TEST_F(ExactStrokes, PlacementAndPixelsAsRecorded) {
    Harness_InitBrushes();
    const int record = getenv("CORVELLA_BRUSH_GOLDEN") != nullptr;
    int presets = 0;
    for (brush_t *b = br.first; b; b = b->next) {
        presets++;
    }
    int covered = 0;
    for (const exact_stroke_t &c : exact_strokes) {
        SCOPED_TRACE(std::string(c.path) + " size " + std::to_string(c.size) + " variant " +
                     std::to_string(c.variant));
        brush_t *b = FindPreset(c.path);
        ASSERT_NE(b, nullptr);
        // Every preset at sizes 2 and 1000 at least.
        covered += c.variant == EXACT_PRESET && (c.size == 2 || c.size == 1000);
        painted_t got = Paint(b, c);
        if (record) {
            printf("    {\"%s\", %g, %d, %d, 0x%016llXULL, 0x%016llXULL},\n", c.path, (double)c.size, c.variant,
                   got.dabs, (unsigned long long)got.placement, (unsigned long long)got.pixels);
            continue;
        }
        EXPECT_GT(got.dabs, 0);
        EXPECT_EQ(got.dabs, c.dabs);
        EXPECT_EQ(got.placement, c.placement);
        EXPECT_EQ(got.pixels, c.pixels);
    }
    EXPECT_EQ(covered, 2 * presets);
}

}  // namespace
