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

// One segment of one channel of the path, with the coefficients of its
// polynomial: the cubic's p1, p2 - p0 and the factors of u^2 and u^3, or
// the line's start and rise.
struct segment_t {
    int32_t index;  // -1: none yet
    float p1, d, b, c;
};

// floor(s) clamped to [0, count - 4] (count - 3 and count - 1 below are
// whole floats for every sample count).
inline int32_t CubicIndex(float s, int32_t count) {
    if (!(s >= 0.0f)) {
        return 0;
    }
    return s >= (float)(count - 3) ? count - 4 : (int32_t)s;
}

inline int32_t LinearIndex(float t, int32_t count) {
    if (!(t >= 0.0f)) {
        return 0;
    }
    return t >= (float)(count - 1) ? count - 2 : (int32_t)t;
}

inline void CubicSegment(segment_t *g, const float *values, int32_t i) {
    float p0 = values[i], p1 = values[i + 1], p2 = values[i + 2], p3 = values[i + 3];
    g->index = i;
    g->p1 = p1;
    g->d = p2 - p0;
    g->b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    g->c = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
}

inline float CubicAt(const segment_t *g, float u) {
    return g->p1 + u * g->d * 0.5f + u * u * g->b + u * u * u * g->c;
}

inline void LinearSegment(segment_t *g, const float *values, int32_t i) {
    g->index = i;
    g->p1 = values[i];
    g->d = values[i + 1] - values[i];
}

inline float LinearAt(const segment_t *g, float u) { return g->p1 + u * g->d; }

enum path_mode_t { PATH_CUBIC, PATH_LINEAR, PATH_CALLBACK };

// The stroke's path as the walk reads it: the positions a search tries lie
// in one or two segments, so each channel keeps the polynomial of the last
// segment it was read in, and the channels read at one position share its
// segment lookup. The arithmetic is that of the path callbacks, in the same
// order, so every value is the float the callback gives.
struct path_t {
    const stroke_t *s;
    int32_t mode;
    segment_t channels[BR_SAMPLE_CHANNELS];
};

// A position of the path: its segment and the fraction into it.
struct spot_t {
    float t;
    int32_t index;
    float u;
};

void OpenPath(path_t *path, const stroke_t *s) {
    path->s = s;
    path->mode = PATH_CALLBACK;
    // Too few samples for a callback is its own assertion to report.
    if (s->interpolate == BR_InterpolateCubic && s->sample_count > 3) {
        path->mode = PATH_CUBIC;
    } else if (s->interpolate == BR_InterpolateLinear && s->sample_count > 1) {
        path->mode = PATH_LINEAR;
    }
    for (segment_t &g : path->channels) {
        g.index = -1;
    }
}

inline spot_t Locate(const path_t *path, float t) {
    int32_t count = path->s->sample_count;
    if (path->mode == PATH_CUBIC) {
        float s = t - 1.0f;
        int32_t i = CubicIndex(s, count);
        return {t, i, s - (float)i};
    }
    if (path->mode == PATH_LINEAR) {
        int32_t i = LinearIndex(t, count);
        return {t, i, t - (float)i};
    }
    return {t, -2, 0};  // matches no segment: every value from the callback
}

// A value in another segment than the channel's last, or from a callback.
float Reload(path_t *path, int32_t channel, const spot_t &at) {
    const float *values = path->s->samples[channel];
    segment_t *g = &path->channels[channel];
    if (path->mode == PATH_CUBIC) {
        CubicSegment(g, values, at.index);
        return CubicAt(g, at.u);
    }
    if (path->mode == PATH_LINEAR) {
        LinearSegment(g, values, at.index);
        return LinearAt(g, at.u);
    }
    return path->s->interpolate(at.t, values, path->s->sample_count);
}

inline float Value(path_t *path, int32_t channel, const spot_t &at) {
    const segment_t *g = &path->channels[channel];
    if (g->index == at.index) {
        return path->mode == PATH_CUBIC ? CubicAt(g, at.u) : LinearAt(g, at.u);
    }
    return Reload(path, channel, at);
}

// 16 tests between t0 and t1; the first candidate is t1, and a t1 that is
// itself too near means there is no next position (-1). Run one test at a
// time, so that several searches can go side by side.
struct bisection_t {
    float low, high, candidate;
    int32_t test;  // the number of the next test, 0 .. 15; 16 once done
    float result;  // once done
};

inline void StartBisection(bisection_t *b, float t0, float t1) { *b = {t0, t1, t1, 0, 0.0f}; }

// The answer of test b->test, at b->candidate.
inline void Answer(bisection_t *b, bool too_near) {
    if (too_near) {
        if (b->test == 0) {
            b->test = 16;
            b->result = -1.0f;
            return;
        }
        b->low = b->candidate;
    } else {
        b->high = b->candidate;
    }
    b->candidate = (b->low + b->high) * 0.5f;
    if (++b->test == 16) {
        b->result = (b->low + b->high) * 0.5f;
    }
}

// The test is told its number.
template <typename too_near_t>
float Bisect(float t0, float t1, too_near_t too_near) {
    bisection_t b;
    StartBisection(&b, t0, t1);
    while (b.test < 16) {
        Answer(&b, too_near(b.candidate, b.test));
    }
    return b.result;
}

// What the searches of a walk share: the point at the position they start
// from, and the last point tried by each test number. The searches from one
// position try the same candidates while their answers agree (the end
// first, then the middle and so on), and every search of a walk tries the
// same end first, so a search often finds its point already computed.
struct searches_t {
    path_t *path;
    float t0;
    float x0, y0;
    float tried_t[16];  // NaN: none yet
    float tried_x[16];
    float tried_y[16];
};

void OpenSearches(searches_t *w, path_t *path) {
    w->path = path;
    for (float &t : w->tried_t) {
        t = NAN;
    }
}

void BeginSearches(searches_t *w, float t0) {
    w->t0 = t0;
    spot_t at = Locate(w->path, t0);
    w->x0 = Value(w->path, BR_SAMPLE_X, at);
    w->y0 = Value(w->path, BR_SAMPLE_Y, at);
}

// The squared distance from the point at t0 to the point at `at`, tried
// as test `test`.
inline float TriedDistance2(searches_t *w, const spot_t &at, int test) {
    if (w->tried_t[test] != at.t) {
        w->tried_t[test] = at.t;
        w->tried_x[test] = Value(w->path, BR_SAMPLE_X, at);
        w->tried_y[test] = Value(w->path, BR_SAMPLE_Y, at);
    }
    float dx = w->tried_x[test] - w->x0;
    float dy = w->tried_y[test] - w->y0;
    return dx * dx + dy * dy;
}

// The dab size at `at` before the least size.
float SizeAt(path_t *path, int32_t stage, const spot_t &at) {
    const stroke_t *s = path->s;
    float size = s->params.size;
    if (s->params.flags & BRF_PRESSURE_SIZE) {
        size *= BR_EvalCurve(Value(path, BR_SAMPLE_PRESSURE, at), &s->curves[BR_CURVE_SIZE]);
    }
    if (stage == 1) {
        size *= s->params.stage2_size;
    }
    return size;
}

// BR_DabSize at `at` of the shared path.
float DabSizeAt(path_t *path, int32_t stage, const spot_t &at) {
    float size = SizeAt(path, stage, at);
    float least = path->s->params.size_min;
    return size < least ? least : size;
}

inline bool DistanceTooNear(searches_t *w, float c, int test, float d2) {
    return TriedDistance2(w, Locate(w->path, c), test) < d2;
}

// The spacing search's test from w->t0: its fixed values.
struct spacing_t {
    int32_t stage;
    float size_min, roundness;
    float r0;
    float half;
};

spacing_t Spacing(searches_t *w, int32_t stage, float spacing) {
    const stroke_t *s = w->path->s;
    float size_min = s->params.size_min;
    float roundness = s->params.roundness;
    float r0 = fmaxf(size_min, DabSizeAt(w->path, stage, Locate(w->path, w->t0)) * roundness);
    return {stage, size_min, roundness, r0, spacing * 0.5f};
}

inline bool SpacingTooNear(searches_t *w, const spacing_t &sp, float c, int test) {
    spot_t at = Locate(w->path, c);
    float r = fmaxf(sp.size_min, fmaxf(sp.size_min, SizeAt(w->path, sp.stage, at)) * sp.roundness);
    return TriedDistance2(w, at, test) / ((r + sp.r0) * (r + sp.r0)) < sp.half * sp.half;
}

float DistanceStep(searches_t *w, float t1, float distance) {
    float d2 = distance * distance;
    return Bisect(w->t0, t1, [&](float c, int test) { return DistanceTooNear(w, c, test, d2); });
}

float SpacingStep(searches_t *w, int32_t stage, float t1, float spacing) {
    spacing_t sp = Spacing(w, stage, spacing);
    return Bisect(w->t0, t1, [&](float c, int test) { return SpacingTooNear(w, sp, c, test); });
}

// The next position of a walk in space from w->t0, as the three searches
// give it: a = BR_FindDistanceStep (least distance), none when a < 0;
// b = BR_FindSpacingStep, none when b < 0; n = max(a, b); c =
// BR_FindDistanceStep (greatest distance), and n = c when 0 < c <= n.
// The searches go side by side, and one stops once it can no longer change
// n: a result lies within its search's bounds, so a search whose upper
// bound is at or below the other's lower bound gives the smaller of a and
// b, and a c whose lower bound is past n is not taken.
int NextPosition(searches_t *w, int32_t stage, float end, const stage_values_t &v, float *out) {
    float near2 = v.min_distance * v.min_distance;
    spacing_t sp = Spacing(w, stage, v.spacing);
    bisection_t a, b;
    StartBisection(&a, w->t0, end);
    StartBisection(&b, w->t0, end);
    Answer(&a, DistanceTooNear(w, a.candidate, a.test, near2));
    if (a.test == 16 && a.result < 0) {
        return 0;
    }
    Answer(&b, SpacingTooNear(w, sp, b.candidate, b.test));
    if (b.test == 16 && b.result < 0) {
        return 0;
    }
    // The bounds stay ordered only when the search runs forwards.
    const int ordered = w->t0 <= end;
    int a_below = 0, b_below = 0;
    while ((a.test < 16 && !a_below) || (b.test < 16 && !b_below)) {
        if (ordered && !b_below && a.high <= b.low) {
            a_below = 1;
        } else if (ordered && !a_below && b.high <= a.low) {
            b_below = 1;
        }
        if (a.test < 16 && !a_below) {
            Answer(&a, DistanceTooNear(w, a.candidate, a.test, near2));
        }
        if (b.test < 16 && !b_below) {
            Answer(&b, SpacingTooNear(w, sp, b.candidate, b.test));
        }
    }
    float n = a_below ? b.result : (b_below ? a.result : fmaxf(a.result, b.result));
    float far2 = v.max_distance * v.max_distance;
    bisection_t c;
    StartBisection(&c, w->t0, end);
    while (c.test < 16 && !(ordered && c.low > n)) {
        Answer(&c, DistanceTooNear(w, c.candidate, c.test, far2));
    }
    if (c.test == 16 && c.result > 0 && c.result <= n) {
        n = c.result;
    }
    *out = n;
    return 1;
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
    int32_t i = CubicIndex(s, count);
    segment_t g;
    CubicSegment(&g, values, i);
    return CubicAt(&g, s - (float)i);
}

float BR_InterpolateLinear(float t, const float *values, int32_t count) {
    ASSERT(count > 1);
    if (count <= 1) {
        return count > 0 ? values[0] : 0.0f;
    }
    int32_t i = LinearIndex(t, count);
    segment_t g;
    LinearSegment(&g, values, i);
    return LinearAt(&g, t - (float)i);
}

float BR_DabSize(const stroke_t *s, int32_t stage, float t) {
    path_t path;
    OpenPath(&path, s);
    return DabSizeAt(&path, stage, Locate(&path, t));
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
    path_t path;
    OpenPath(&path, s);
    searches_t w;
    OpenSearches(&w, &path);
    BeginSearches(&w, t0);
    return DistanceStep(&w, t1, distance);
}

float BR_FindSpacingStep(const stroke_t *s, int32_t stage, float t0, float t1, float spacing) {
    path_t path;
    OpenPath(&path, s);
    searches_t w;
    OpenSearches(&w, &path);
    BeginSearches(&w, t0);
    return SpacingStep(&w, stage, t1, spacing);
}

void BR_LineToStage(stroke_t *s, int32_t stage, float end) {
    if (stage == 1 && !(s->params.flags & BRF_SECOND_STAGE)) {
        return;
    }
    stage_values_t v = StageValues(s, stage);
    int32_t limit = s->unlimited ? BR_WALK_LIMIT_UNLIMITED : BR_WALK_LIMIT;
    int32_t placed = 0;
    float t = s->walk[stage];
    path_t path;
    OpenPath(&path, s);
    searches_t w;
    OpenSearches(&w, &path);
    for (;;) {
        float n;
        if (stage == 0 && (s->params.flags & BRF_TIME_SPACING)) {
            float step = fmaxf(s->params.spacing, 0.001f);
            float base = Value(&path, BR_SAMPLE_TIME, Locate(&path, t));
            n = Bisect(t, end, [&](float c, int) {
                return Value(&path, BR_SAMPLE_TIME, Locate(&path, c)) - base < step;
            });
        } else {
            BeginSearches(&w, t);
            if (!NextPosition(&w, stage, end, v, &n)) {
                return;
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
    path_t path;
    OpenPath(&path, s);
    spot_t at = Locate(&path, t);
    float x = Value(&path, BR_SAMPLE_X, at);
    float y = Value(&path, BR_SAMPLE_Y, at);
    const float size = DabSizeAt(&path, stage, at);
    float major = size;
    float minor = fmaxf(p->size_min, major * p->roundness);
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
            float spread = size * v.scatter_spread;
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
