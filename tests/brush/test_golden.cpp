// Dab placement of one recorded stroke for a few parameter sets, compared
// with numbers recorded from this code once they had been checked: every
// dab lies on the path (or within its scatter spread), sizes follow the
// pressure curve, jitter only shrinks, angles follow the rules of the set.
// Set CORVELLA_BRUSH_GOLDEN=1 to print the table again.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "brush/br_stage.h"
#include "brush/br_stroke.h"
#include "tests/brush/brush_test_util.h"

namespace {

struct golden_dab_t {
    int32_t stage;
    int32_t flags;
    float x, y, major, minor, angle;
};

struct golden_set_t {
    const char *name;
    int32_t count;
    golden_dab_t dabs[24];  // every dab whose index is a multiple of the stride
    int32_t stride;
};

#include "tests/brush/placement_golden.inc"

// A recorded pen gesture: a loop with pressure, tilt and rotation changing
// along it, sampled irregularly in time.
std::vector<float> RecordedStroke(void) {
    std::vector<float> samples;
    float time = 0;
    for (int i = 0; i < 60; i++) {
        float a = i * 0.11f;
        float r = 40 + 30 * sinf(a * 0.7f);
        samples.push_back(200 + r * cosf(a));             // x
        samples.push_back(150 + r * sinf(a) + 0.8f * i);  // y
        samples.push_back(0.2f + 0.75f * fabsf(sinf(a * 0.9f)));
        samples.push_back(0.4f * sinf(a));  // tilt x
        samples.push_back(0.3f * cosf(a));  // tilt y
        samples.push_back(fmodf(340 + 13.0f * i, 360));
        time += 0.008f + 0.004f * (i % 3);
        samples.push_back(time);
    }
    return samples;
}

void Configure(int set, brush_params_t *p, stroke_t *s) {
    switch (set) {
    case 0:  // small ink: size follows pressure
        p->size = 7;
        p->flags = BRF_PRESSURE_SIZE;
        p->min_size = 0.2f;
        break;
    case 1:  // large, oval, turned, with size and angle jitter
        p->size = 200;
        p->spacing = 0.25f;
        p->roundness = 0.6f;
        p->angle = 30;
        p->size_jitter = 0.3f;
        p->angle_jitter = 15;
        break;
    case 2:  // scatter across the path, angle from the direction of travel
        p->size = 20;
        p->spacing = 0.4f;
        p->scatter_count = 3;
        p->scatter_spread = 0.6f;
        p->angle_mode = 1;
        break;
    case 3:  // symmetric, 2-D scatter, pen tilt, a second stage
        p->size = 30;
        p->spacing = 0.3f;
        p->flags = BRF_SCATTER_2D | BRF_SECOND_STAGE;
        p->scatter_count = 2;
        p->scatter_spread = 0.3f;
        p->angle_mode = 3;
        p->stage2_size = 0.5f;
        p->stage2_spacing = 0.8f;
        p->stage2_angle_jitter = 40;
        s->mirrored = 1;
        s->symmetry[0] = 1;
        s->symmetry[1] = 0;
        s->symmetry[2] = 220;
        break;
    }
}

std::vector<taken_dab_t> Place(int set) {
    static brush_t *brush = BR_CreateBrush(~0u);
    brush_params_t p;
    BR_DefaultParams(&p, ~0u);
    stroke_t probe;
    probe.mirrored = 0;
    Configure(set, &p, &probe);
    stroke_t *s = BR_BeginStroke(brush, &p, BR_KIND_BUILDUP, p.size, p.opacity, 0, nullptr);
    Configure(set, &s->params, s);
    s->seed = 20240611 + set;
    std::vector<float> samples = RecordedStroke();
    std::vector<taken_dab_t> dabs;
    for (size_t i = 0; i < samples.size(); i += 7) {
        const float *v = &samples[i];
        BrushTest_AddPoint(s, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
        for (const taken_dab_t &d : BrushTest_TakeDabs(s)) {
            dabs.push_back(d);
        }
    }
    BR_EndStroke(s);
    for (const taken_dab_t &d : BrushTest_TakeDabs(s)) {
        dabs.push_back(d);
    }
    BR_FreeStroke(s);
    return dabs;
}

const char *const set_names[4] = {"small ink", "large jitter", "scatter", "symmetry"};

TEST(BrushGolden, RecordedStrokePlacement) {
    if (getenv("CORVELLA_BRUSH_GOLDEN")) {
        for (int set = 0; set < 4; set++) {
            std::vector<taken_dab_t> dabs = Place(set);
            int stride = (int)(dabs.size() + 23) / 24;
            printf("    {\"%s\", %d, {\n", set_names[set], (int)dabs.size());
            for (size_t i = 0; i < dabs.size(); i += (size_t)stride) {
                const taken_dab_t &d = dabs[i];
                printf("        {%d, %d, %.4ff, %.4ff, %.4ff, %.4ff, %.4ff},\n", d.stage, d.flags, d.x, d.y, d.major,
                       d.minor, d.angle);
            }
            printf("    }, %d},\n", stride);
        }
        return;
    }
    for (int set = 0; set < 4; set++) {
        SCOPED_TRACE(set_names[set]);
        const golden_set_t &g = placement_golden[set];
        std::vector<taken_dab_t> dabs = Place(set);
        ASSERT_EQ((int32_t)dabs.size(), g.count);
        int k = 0;
        for (size_t i = 0; i < dabs.size(); i += (size_t)g.stride, k++) {
            const taken_dab_t &d = dabs[i];
            const golden_dab_t &e = g.dabs[k];
            EXPECT_EQ(d.stage, e.stage) << "dab " << i;
            EXPECT_EQ(d.flags, e.flags) << "dab " << i;
            EXPECT_NEAR(d.x, e.x, 2e-3f) << "dab " << i;
            EXPECT_NEAR(d.y, e.y, 2e-3f) << "dab " << i;
            EXPECT_NEAR(d.major, e.major, 2e-3f) << "dab " << i;
            EXPECT_NEAR(d.minor, e.minor, 2e-3f) << "dab " << i;
            EXPECT_NEAR(d.angle, e.angle, 2e-3f) << "dab " << i;
        }
    }
}

// The checks that the recorded numbers were accepted on.
TEST(BrushGolden, RecordedNumbersKeepTheirRules) {
    std::vector<taken_dab_t> ink = Place(0);
    for (const taken_dab_t &d : ink) {
        // Size 7 through a linear curve from 0.2: between 0.2 x 7 and 7.
        EXPECT_GE(d.major, 1.4f - 1e-4f);
        EXPECT_LE(d.major, 7.0f + 1e-4f);
        EXPECT_EQ(d.major, d.minor);
        EXPECT_EQ(d.angle, 0);  // -0 for the angle parameter 0
    }
    for (size_t i = 1; i < ink.size(); i++) {
        float gap = hypotf(ink[i].x - ink[i - 1].x, ink[i].y - ink[i - 1].y);
        EXPECT_GE(gap, 0.5f - 0.01f);  // the least distance
    }
    for (const taken_dab_t &d : Place(1)) {
        EXPECT_LE(d.major, 200.0f);
        EXPECT_GE(d.major, 140.0f - 1e-3f);
        EXPECT_NEAR(d.minor / d.major, 0.6f, 1e-4f);
        float off = fabsf(BR_WrapAngle(d.angle + 30 + 360) - 0);
        EXPECT_TRUE(off <= 15.01f || off >= 345 - 0.01f) << d.angle;
    }
    std::vector<taken_dab_t> sym = Place(3);
    int mirrored = 0;
    for (size_t i = 0; i + 1 < sym.size(); i++) {
        if (sym[i + 1].flags & BR_DAB_MIRROR) {
            mirrored++;
            EXPECT_NEAR(sym[i + 1].x, 440 - sym[i].x, 1e-3f);
            EXPECT_NEAR(sym[i + 1].y, sym[i].y, 1e-4f);
        }
    }
    EXPECT_EQ(mirrored * 2, (int)sym.size());
}

}  // namespace
