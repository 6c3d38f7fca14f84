// Path interpolation and dab placement, for the two dab stages of a stroke.
#include "brush/br_stage.h"

#include "brush/br_alloc.h"

#include <math.h>

#include "utilities/assertion.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

namespace {

const double DEGREES = 180.0 / M_PI;

struct stage_values_t {
    float spacing;
    float min_distance;
    float max_distance;
    float size_jitter;
    float angle_jitter;
    float scatter_count;
    float scatter_spread;
};

stage_values_t StageValues(const stroke_t *s, int32_t stage) {
    const brush_params_t *p = &s->params;
    if (stage == 0) {
        return {p->spacing, p->min_distance, p->max_distance, p->size_jitter, p->angle_jitter, p->scatter_count,
                p->scatter_spread};
    }
    return {p->stage2_spacing,      p->stage2_min_distance,   p->stage2_max_distance,  p->stage2_size_jitter,
            p->stage2_angle_jitter, p->stage2_scatter_count, p->stage2_scatter_spread};
}

inline float Channel(const stroke_t *s, int32_t channel, float t) {
    return s->interpolate(t, s->samples[channel], s->sample_count);
}

inline float Pressure(const stroke_t *s, float t) { return Channel(s, BR_SAMPLE_PRESSURE, t); }

inline float Distance2(const stroke_t *s, float a, float b) {
    float dx = Channel(s, BR_SAMPLE_X, a) - Channel(s, BR_SAMPLE_X, b);
    float dy = Channel(s, BR_SAMPLE_Y, a) - Channel(s, BR_SAMPLE_Y, b);
    return dx * dx + dy * dy;
}

// 16 tests between t0 and t1; the first candidate is t1, and a t1 that is
// itself too near means there is no next position (-1).
template <typename too_near_t>
float Bisect(float t0, float t1, too_near_t too_near) {
    float low = t0, high = t1, candidate = t1;
    for (int test = 0; test < 16; test++) {
        if (too_near(candidate)) {
            if (test == 0) {
                return -1.0f;
            }
            low = candidate;
        } else {
            high = candidate;
        }
        candidate = (low + high) * 0.5f;
    }
    return (low + high) * 0.5f;
}

float RawSize(const stroke_t *s, int32_t stage, float t) {
    float size = s->params.size;
    if (s->params.flags & BRF_PRESSURE_SIZE) {
        size *= BR_EvalCurve(Pressure(s, t), &s->curves[BR_CURVE_SIZE]);
    }
    if (stage == 1) {
        size *= s->params.stage2_size;
    }
    return size;
}

struct dab_place_t {
    float x;
    float y;
};

inline int Clipped(const float line[3], float x, float y) {
    return (line[0] != 0 || line[1] != 0) && line[0] * x + line[1] * y - line[2] < 0;
}

}  // namespace

void BR_MakeDab(stroke_t *s, int32_t stage, float t, float x, float y, float major, float minor, float angle,
             int32_t mirror, int32_t flags) {
    const brush_params_t *p = &s->params;
    float opacity, flow, bristle, interior, texture, ramp_start, ramp_end;
    if (stage == 0) {
        float pressure = Pressure(s, t);
        opacity = p->opacity;
        if (p->flags & BRF_PRESSURE_OPACITY) {
            opacity *= BR_EvalCurve(pressure, &s->curves[BR_CURVE_OPACITY]);
        }
        flow = p->flow;
        if (p->flags & BRF_PRESSURE_FLOW) {
            flow *= BR_EvalCurve(pressure, &s->curves[BR_CURVE_FLOW]);
        }
        bristle = (p->flags & BRF_PRESSURE_BRISTLE) ? BR_EvalCurve(pressure, &s->curves[BR_CURVE_BRISTLE]) : 1.0f;
        interior = p->interior;
        if (p->flags & BRF_PRESSURE_INTERIOR) {
            interior *= BR_EvalCurve(pressure, &s->curves[BR_CURVE_INTERIOR]);
        }
        texture = p->texture;
        ramp_start = p->ramp_start;
        ramp_end = p->ramp_end;
    } else {
        opacity = p->stage2_opacity;
        flow = p->stage2_flow;
        bristle = 1;
        interior = 1;
        texture = 0;
        ramp_start = 0;
        ramp_end = 0;
    }
    BR_AllocDab(s, stage, x, y, major, minor, angle, opacity, flow, bristle, texture, interior, ramp_start, ramp_end,
                s->colour, mirror, flags);
}

float BR_WrapAngle(float angle) {
    int32_t steps = (int32_t)(angle * 2912.7112f);
    return (float)(steps & 0xFFFFF) * 0.00034332275f;
}

float BR_InterpolateCubic(float t, const float *values, int32_t count) {
    ASSERT(count > 3);
    if (count <= 3) {
        return count > 0 ? values[count - 1] : 0.0f;
    }
    float s = t - 1.0f;
    float f = floorf(s);
    int32_t i = f < 0 ? 0 : (f > (float)(count - 4) ? count - 4 : (int32_t)f);
    float u = s - (float)i;
    float p0 = values[i], p1 = values[i + 1], p2 = values[i + 2], p3 = values[i + 3];
    return p1 + u * (p2 - p0) * 0.5f + u * u * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
           u * u * u * (1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3);
}

float BR_InterpolateLinear(float t, const float *values, int32_t count) {
    ASSERT(count > 1);
    if (count <= 1) {
        return count > 0 ? values[0] : 0.0f;
    }
    float f = floorf(t);
    int32_t i = f < 0 ? 0 : (f > (float)(count - 2) ? count - 2 : (int32_t)f);
    return values[i] + (t - (float)i) * (values[i + 1] - values[i]);
}

float BR_DabSize(const stroke_t *s, int32_t stage, float t) {
    float size = RawSize(s, stage, t);
    return size < s->params.size_min ? s->params.size_min : size;
}

float BR_DabAngle(const stroke_t *s, int32_t stage, float t) {
    if (stage == 0 && s->params.angle_mode == 2) {
        int32_t count = s->sample_count;
        ASSERT(count > 1);
        if (count <= 1) {
            return count > 0 ? BR_WrapAngle(s->samples[BR_SAMPLE_ROTATION][0]) : 0.0f;
        }
        float f = floorf(t);
        int32_t i = f < 0 ? 0 : (f > (float)(count - 2) ? count - 2 : (int32_t)f);
        float a = s->samples[BR_SAMPLE_ROTATION][i];
        float b = s->samples[BR_SAMPLE_ROTATION][i + 1];
        if (b - a > 180.0f) {
            a += 360.0f;
        } else if (a - b > 180.0f) {
            a -= 360.0f;
        }
        return BR_WrapAngle(a + (t - (float)i) * (b - a));
    }
    if (stage == 0 && s->params.angle_mode == 1) {
        float dy = Channel(s, BR_SAMPLE_Y, t) - Channel(s, BR_SAMPLE_Y, t - 1.0f);
        float dx = Channel(s, BR_SAMPLE_X, t) - Channel(s, BR_SAMPLE_X, t - 1.0f);
        return BR_WrapAngle((float)(90.0 - atan2((double)dy, (double)dx) * DEGREES));
    }
    return -s->params.angle;
}

float BR_DabRandom(const stroke_t *s, int32_t stage, int32_t dab_index, int32_t k, int32_t channel) {
    int32_t words[5] = {dab_index, channel, stage, k, s->seed};
    uint8_t bytes[20];
    for (int i = 0; i < 5; i++) {
        uint32_t w = (uint32_t)words[i];
        bytes[4 * i] = (uint8_t)w;
        bytes[4 * i + 1] = (uint8_t)(w >> 8);
        bytes[4 * i + 2] = (uint8_t)(w >> 16);
        bytes[4 * i + 3] = (uint8_t)(w >> 24);
    }
    uint64_t low;
    MD5_Hash(&low, nullptr, bytes, sizeof(bytes));
    return (float)(low & 0xFFFF) / 65535.0f;
}

float BR_FindDistanceStep(const stroke_t *s, float t0, float t1, float distance) {
    float d2 = distance * distance;
    return Bisect(t0, t1, [&](float c) { return Distance2(s, c, t0) < d2; });
}

float BR_FindSpacingStep(const stroke_t *s, int32_t stage, float t0, float t1, float spacing) {
    float size_min = s->params.size_min;
    float roundness = s->params.roundness;
    float r0 = fmaxf(size_min, BR_DabSize(s, stage, t0) * roundness);
    float half = spacing * 0.5f;
    return Bisect(t0, t1, [&](float c) {
        float r = fmaxf(size_min, fmaxf(size_min, RawSize(s, stage, c)) * roundness);
        return Distance2(s, c, t0) / ((r + r0) * (r + r0)) < half * half;
    });
}

void BR_LineToStage(stroke_t *s, int32_t stage, float end) {
    if (stage == 1 && !(s->params.flags & BRF_SECOND_STAGE)) {
        return;
    }
    stage_values_t v = StageValues(s, stage);
    int32_t limit = s->unlimited ? BR_WALK_LIMIT_UNLIMITED : BR_WALK_LIMIT;
    int32_t placed = 0;
    float t = s->walk[stage];
    for (;;) {
        float n;
        if (stage == 0 && (s->params.flags & BRF_TIME_SPACING)) {
            float step = fmaxf(s->params.spacing, 0.001f);
            float base = Channel(s, BR_SAMPLE_TIME, t);
            n = Bisect(t, end, [&](float c) { return Channel(s, BR_SAMPLE_TIME, c) - base < step; });
        } else {
            float a = BR_FindDistanceStep(s, t, end, v.min_distance);
            if (a < 0) {
                return;
            }
            float b = BR_FindSpacingStep(s, stage, t, end, v.spacing);
            if (b < 0) {
                return;
            }
            float c = BR_FindDistanceStep(s, t, end, v.max_distance);
            n = fmaxf(a, b);
            if (c > 0 && c <= n) {
                n = c;
            }
        }
        if (n < 0) {
            return;
        }
        if (placed > limit) {
            Print_Printfln("BR_LineToStage: Exited loop after 3000 iterations");
            return;
        }
        if (s->params.kind == BR_KIND_SMUDGE && stage == 0) {
            BR_PlaceDab(s, 0, s->dab_index[0], n, 1);
        }
        BR_PlaceDab(s, stage, s->dab_index[stage], n, 0);
        s->dab_index[stage]++;
        s->walk[stage] = n;
        placed++;
        t = n;
    }
}

void BR_PlaceDab(stroke_t *s, int32_t stage, int32_t dab_index, float t, int32_t pickup) {
    const brush_params_t *p = &s->params;
    stage_values_t v = StageValues(s, stage);
    float x = Channel(s, BR_SAMPLE_X, t);
    float y = Channel(s, BR_SAMPLE_Y, t);
    float major = BR_DabSize(s, stage, t);
    float minor = fmaxf(p->size_min, BR_DabSize(s, stage, t) * p->roundness);
    float angle = BR_DabAngle(s, stage, t);

    if (stage == 0 && p->angle_mode == 3) {
        float tx = Channel(s, BR_SAMPLE_TILT_X, t);
        float ty = Channel(s, BR_SAMPLE_TILT_Y, t);
        float upright = Channel(s, BR_SAMPLE_UPRIGHTNESS, t);
        upright = upright < -1 ? -1 : (upright > 1 ? 1 : upright);
        float altitude = (float)(asin((double)upright) * DEGREES);
        float stretch = altitude < 30 ? 1.75f : (altitude > 90 ? 1.0f : (157.5f - (0.75f * altitude + 30)) / 60);
        x += tx * major / 2;
        y += ty * major / 2;
        minor = major * minor / (major * stretch);
        major = major * stretch;
        angle = (float)(atan2((double)ty, (double)tx) * DEGREES);
    }

    dab_place_t places[256];
    int32_t count = 0;
    dab_place_t *spots = places;
    if (v.scatter_count > 1 || v.scatter_spread >= 0.0001f) {
        float back = t - 1 > 0 ? t - 1 : 0;
        float px = Channel(s, BR_SAMPLE_X, back);
        float py = Channel(s, BR_SAMPLE_Y, back);
        float length = sqrtf((x - px) * (x - px) + (y - py) * (y - py));
        if (length >= 0.0001f || (p->flags & BRF_SCATTER_2D)) {
            int32_t n = v.scatter_count < 1 ? 0 : (int32_t)v.scatter_count;
            if (n > 256) {
                spots = (dab_place_t *)Mem_Alloc((int64_t)n * (int64_t)sizeof(dab_place_t));
            }
            float spread = BR_DabSize(s, stage, t) * v.scatter_spread;
            for (int j = 0; j < n; j++) {
                if (p->flags & BRF_SCATTER_2D) {
                    float r1 = BR_DabRandom(s, stage, dab_index, 2 * j, BR_RANDOM_SCATTER);
                    float r2 = BR_DabRandom(s, stage, dab_index, 2 * j + 1, BR_RANDOM_SCATTER);
                    spots[count++] = {x + (2 * r1 - 1) * spread, y + (2 * r2 - 1) * spread};
                } else {
                    float r = BR_DabRandom(s, stage, dab_index, j, BR_RANDOM_SCATTER);
                    float k = (2 * r - 1) * spread / length;
                    spots[count++] = {x + k * (y - py), y + k * (px - x)};
                }
            }
        } else {
            spots[count++] = {x, y};
        }
    } else {
        spots[count++] = {x, y};
    }

    for (int i = 0; i < count; i++) {
        float dx = spots[i].x, dy = spots[i].y;
        if (Clipped(s->clip_a, dx, dy) || Clipped(s->clip_b, dx, dy)) {
            continue;
        }
        float dab_angle = angle;
        float dab_major = major, dab_minor = minor;
        if (v.angle_jitter != 0) {
            float r = BR_DabRandom(s, stage, dab_index, 0, BR_RANDOM_ANGLE);
            dab_angle = BR_WrapAngle(dab_angle + (2 * r - 1) * v.angle_jitter);
        }
        if (v.size_jitter != 0) {
            float r = BR_DabRandom(s, stage, dab_index, 0, BR_RANDOM_SIZE);
            dab_major -= r * v.size_jitter * dab_major;
            dab_minor -= r * v.size_jitter * dab_minor;
        }
        int32_t flags = pickup ? BR_DAB_PICKUP : 0;
        BR_MakeDab(s, stage, t, dx, dy, dab_major, dab_minor, dab_angle, 0, flags);
        if (s->mirrored) {
            float nx = s->symmetry[0], ny = s->symmetry[1];
            float w = -2 * (nx * dx + ny * dy - s->symmetry[2]);
            double radians = dab_angle / DEGREES;
            float c = (float)cos(radians), sn = (float)sin(radians);
            float k = -2 * (c * nx - sn * ny);
            float mirror_angle = BR_WrapAngle((float)(-atan2((double)(k * ny - sn), (double)(k * nx + c)) * DEGREES));
            BR_MakeDab(s, stage, t, dx + w * nx, dy + w * ny, dab_major, dab_minor, mirror_angle, 1,
                    flags | BR_DAB_MIRROR);
        }
    }
    if (spots != places) {
        Mem_Free(spots);
    }
}
