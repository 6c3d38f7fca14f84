// The line modes: each pen sample passes through the active mode (stabiliser,
// smoothing, square, ruler, ellipse, isometric, perspective) on its way to the
// stroke's sinks, and the guides they draw.
#include "brush/lm_main.h"

#include <math.h>
#include <string.h>

#include "brush/br_extern.h"
#include "brush/lm_document.h"
#include "utilities/assertion.h"
#include "utilities/math.h"
#include "utilities/mt_system.h"

// The widget toolkit's metric rule: value x dpi / 96 for a scale level.

#define DEG2RAD 0.017453292f
#define RAD2DEG 57.295776f
#define TWO_PI 6.2831855f
#define PI 3.1415927f

// Sample components, in the order every sample travels.
enum { S_X, S_Y, S_PRESSURE, S_TILT_X, S_TILT_Y, S_ROTATION, S_TIME, S_COUNT };

lm_document_t lm_document;
lm_callbacks_t lm_callbacks;
lm_state_t lm_state;
lm_guides_t lm_guides = {
    -1, -1, 0, 30.0f, {LM_GUIDE_UNSET, LM_GUIDE_UNSET}, {9999998.0f, 9999998.0f}, {LM_GUIDE_UNSET, LM_GUIDE_UNSET},
    {{LM_GUIDE_UNSET, LM_GUIDE_UNSET}, {LM_GUIDE_UNSET, LM_GUIDE_UNSET}, {LM_GUIDE_UNSET, LM_GUIDE_UNSET},
     {LM_GUIDE_UNSET, LM_GUIDE_UNSET}},
};

// Newest first; the freehand modes average over the first N entries.
static float history[S_COUNT][LM_HISTORY];
// Raw pressures, newest first; the snapping modes forward their mean.
static float pressure_taps[LM_PRESSURE_TAPS];

// Samples held back until a snapping mode has chosen its axis; slot 0 is
// the stroke's first sample.
struct snap_buffer_t {
    float samples[S_COUNT][LM_SNAP_SAMPLES];
    int32_t count;
};
static snap_buffer_t snap_square;
static snap_buffer_t snap_shared;  // LM_ISOMETRIC and LM_PERSPECTIVE

// LM_CIRCLE and LM_ELLIPSE: where the arc stands and the raw values of the
// last step, from which the next move is interpolated.
static float arc_angle;
static float arc_radius;
static float arc_last[S_COUNT];
// 0 when the ellipse guide gives no map: the stroke then runs freehand.
static int arc_mapped;

// 1, 2 or 3 vanishing points, chosen when the mode is set.
static int perspective_variant;

// The flags and device of the last sample the tool gave; the components
// above carry everything else.
static int32_t sample_flags;
static int32_t sample_device;

// The sinks of the running stroke, handed over by LM_SetLineMode.
static const lm_sinks_t no_sinks = {};
static const lm_sinks_t *sinks = &no_sinks;

// ---------------------------------------------------------------------------
// Sinks. The painting tool hands over all five; an empty slot is skipped.

// The sample a sink receives: the filtered components, with the flags of the
// pen's newest sample.
static pen_sample_t Unpack(const float s[S_COUNT]) {
    return {s[S_X], s[S_Y], s[S_PRESSURE], s[S_TILT_X], s[S_TILT_Y], s[S_ROTATION], s[S_TIME], sample_flags, sample_device};
}

static void SendBegin(const float s[S_COUNT]) {
    if (sinks->begin != nullptr) {
        const pen_sample_t sample = Unpack(s);
        sinks->begin(&sample);
    }
    lm_state.last_x = s[S_X];
    lm_state.last_y = s[S_Y];
}

static void SendPoint(const float s[S_COUNT]) {
    if (sinks->vector_a != nullptr) {
        sinks->vector_a(lm_state.clip_a_a, lm_state.clip_a_b, lm_state.clip_a_c);
    }
    if (sinks->vector_b != nullptr) {
        sinks->vector_b(lm_state.clip_b_a, lm_state.clip_b_b, lm_state.clip_b_c);
    }
    if (sinks->point != nullptr) {
        const pen_sample_t sample = Unpack(s);
        sinks->point(&sample);
    }
    lm_state.last_x = s[S_X];
    lm_state.last_y = s[S_Y];
}

static void SendEnd(void) {
    if (sinks->end != nullptr) {
        sinks->end();
    }
}

static void Pack(float s[S_COUNT], const pen_sample_t *sample) {
    s[S_X] = sample->x;
    s[S_Y] = sample->y;
    s[S_PRESSURE] = sample->pressure;
    s[S_TILT_X] = sample->tilt_x;
    s[S_TILT_Y] = sample->tilt_y;
    s[S_ROTATION] = sample->rotation;
    s[S_TIME] = (float)sample->time;
    sample_flags = sample->flags;
    sample_device = sample->device;
}

// ---------------------------------------------------------------------------
// Pressure curve

float LM_PressureCurve(float pressure) {
    float lo = lm_pressure_min;
    float hi = lm_pressure_max;
    float out;
    if (lo == hi) {
        // No range to map through: a step at the one threshold, where
        // reaching it paints fully (or not at all on no curve at all).
        out = pressure >= hi ? 1.0f : 0.0f;
    } else {
        out = Math_PowMap(pressure, lo, hi, 0.0f, 1.0f, lm_pressure_firm);
    }
    if (!(out >= 0.0f)) {  // also a NaN from a NaN pen value
        return 0.0f;
    }
    return out > 1.0f ? 1.0f : out;
}

// ---------------------------------------------------------------------------
// Running average of the freehand modes

static int ClampWindow(int n) {
    if (n < 1) {
        return 1;
    }
    return n > LM_HISTORY ? LM_HISTORY : n;
}

static void AverageBegin(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    for (int c = 0; c < S_COUNT; c++) {
        for (int i = 0; i < LM_HISTORY; i++) {
            history[c][i] = s[c];
        }
    }
    s[S_PRESSURE] = LM_PressureCurve(sample->pressure);
    SendBegin(s);
}

static void AveragePoint(const float sample[S_COUNT], int n) {
    n = ClampWindow(n);
    for (int c = 0; c < S_COUNT; c++) {
        memmove(&history[c][1], &history[c][0], (size_t)(n - 1) * sizeof(float));
        history[c][0] = sample[c];
    }
    float sum[S_COUNT] = {};
    float sum_sin = 0;
    float sum_cos = 0;
    for (int i = 0; i < n; i++) {
        for (int c = 0; c < S_COUNT; c++) {
            if (c != S_ROTATION) {
                sum[c] += history[c][i];
            }
        }
        // Rotation is an angle: 170 and -170 degrees average to 180, not 0.
        float r = history[S_ROTATION][i] * DEG2RAD;
        sum_sin += sinf(r);
        sum_cos += cosf(r);
    }
    float mean[S_COUNT];
    for (int c = 0; c < S_COUNT; c++) {
        mean[c] = sum[c] / (float)n;
    }
    mean[S_ROTATION] = atan2f(sum_sin / (float)n, sum_cos / (float)n) * RAD2DEG;
    mean[S_PRESSURE] = LM_PressureCurve(mean[S_PRESSURE]);
    SendPoint(mean);
}

// Repeats the newest sample until it fills the whole window, so the stroke
// ends at the pen.
static void AverageCatchUp(int n) {
    n = ClampWindow(n);
    float newest[S_COUNT];
    for (int c = 0; c < S_COUNT; c++) {
        newest[c] = history[c][0];
    }
    for (int i = 0; i < n; i++) {
        AveragePoint(newest, n);
    }
}

static int StabilizerWindow(void) { return ClampWindow(lm_state.window + 1); }
static int SmoothingWindow(void) { return ClampWindow(lm_smooth_filter + 1); }

static void StabilizerPoint(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    AveragePoint(s, StabilizerWindow());
}

static void StabilizerEnd(void) {
    AverageCatchUp(StabilizerWindow());
    SendEnd();
}

static void SmoothingPoint(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    AveragePoint(s, SmoothingWindow());
}

static void SmoothingEnd(void) {
    if (lm_smooth_catch_up) {
        AverageCatchUp(SmoothingWindow());
    }
    SendEnd();
}

// ---------------------------------------------------------------------------
// Routines of the snapping modes

static void FilteredBegin(const float sample[S_COUNT]) {
    for (int i = 0; i < LM_PRESSURE_TAPS; i++) {
        pressure_taps[i] = sample[S_PRESSURE];
    }
    float s[S_COUNT];
    memcpy(s, sample, sizeof(s));
    s[S_PRESSURE] = LM_PressureCurve(sample[S_PRESSURE]);
    SendBegin(s);
}

static void FilteredPoint(const float sample[S_COUNT]) {
    memmove(&pressure_taps[1], &pressure_taps[0], (LM_PRESSURE_TAPS - 1) * sizeof(float));
    pressure_taps[0] = sample[S_PRESSURE];
    float sum = 0;
    for (int i = 0; i < LM_PRESSURE_TAPS; i++) {
        sum += pressure_taps[i];
    }
    float s[S_COUNT];
    memcpy(s, sample, sizeof(s));
    s[S_PRESSURE] = LM_PressureCurve(sum / LM_PRESSURE_TAPS);
    SendPoint(s);
}

static void Project(float s[S_COUNT]) {
    float r = lm_state.line_nx * s[S_X] + lm_state.line_ny * s[S_Y] - lm_state.line_d;
    s[S_X] -= lm_state.line_nx * r;
    s[S_Y] -= lm_state.line_ny * r;
}

static void LinePoint(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    Project(s);
    FilteredPoint(s);
}

static void SetLine(float nx, float ny, float d) {
    lm_state.line_nx = nx;
    lm_state.line_ny = ny;
    lm_state.line_d = d;
}

// The line through (x0, y0) with the given unit normal.
static void SetLineThrough(float nx, float ny, float x0, float y0) { SetLine(nx, ny, nx * x0 + ny * y0); }

static void SetClipA(float a, float b, float c) {
    lm_state.clip_a_a = a;
    lm_state.clip_a_b = b;
    lm_state.clip_a_c = c;
}

static void SetClipB(float a, float b, float c) {
    lm_state.clip_b_a = a;
    lm_state.clip_b_b = b;
    lm_state.clip_b_c = c;
}

static void SnapStart(snap_buffer_t *buffer, const float sample[S_COUNT]) {
    for (int c = 0; c < S_COUNT; c++) {
        buffer->samples[c][0] = sample[c];
    }
    buffer->count = 1;
}

static void SnapAppend(snap_buffer_t *buffer, const float sample[S_COUNT]) {
    if (buffer->count >= LM_SNAP_SAMPLES) {
        return;
    }
    for (int c = 0; c < S_COUNT; c++) {
        buffer->samples[c][buffer->count] = sample[c];
    }
    buffer->count++;
}

// 1 while the pen is still within the snap distance of the first sample.
static int WithinSnapDistance(const snap_buffer_t *buffer, const float sample[S_COUNT]) {
    float dx = sample[S_X] - buffer->samples[S_X][0];
    float dy = sample[S_Y] - buffer->samples[S_Y][0];
    return sqrtf(dx * dx + dy * dy) < lm_state.snap_distance;
}

// The axis is known: the line is in lm_state, the held-back samples follow
// it and so does everything after them.
static void CommitAxis(const snap_buffer_t *buffer, int axis) {
    lm_guides.active_axis = axis;
    lm_callbacks.point = LinePoint;
    for (int i = 1; i < buffer->count; i++) {
        const pen_sample_t held = {buffer->samples[S_X][i],      buffer->samples[S_Y][i],
                                   buffer->samples[S_PRESSURE][i], buffer->samples[S_TILT_X][i],
                                   buffer->samples[S_TILT_Y][i],   buffer->samples[S_ROTATION][i],
                                   buffer->samples[S_TIME][i],     sample_flags, sample_device};
        LinePoint(&held);
    }
}

static float LineScore(float nx, float ny, float d, const float p[S_COUNT]) {
    return fabsf(nx * p[S_X] + ny * p[S_Y] - d);
}

// Ends of the ruler and the perspective modes: the clips last one stroke.
static void GuideEnd(void) {
    lm_guides.active_axis = -1;
    SendEnd();
    SetClipA(0, 0, 0);
    SetClipB(0, 0, 0);
}

// ---------------------------------------------------------------------------
// LM_SQUARE: one of two perpendicular axes turned by the line angle

static void SquareDecide(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    SnapAppend(&snap_square, s);
    if (WithinSnapDistance(&snap_square, s)) {
        return;
    }
    float x0 = snap_square.samples[S_X][0];
    float y0 = snap_square.samples[S_Y][0];
    // n_k = (sin phi_k, cos phi_k) with phi_0 = -angle and phi_1 = phi_0 + 90
    // degrees; the second is written through the first so that a movement
    // equally far from both axes scores exactly equal.
    float phi0 = -(float)lm_guides.line_angle * DEG2RAD;
    float n0[2] = {sinf(phi0), cosf(phi0)};
    float n1[2] = {n0[1], -n0[0]};
    float d0 = n0[0] * x0 + n0[1] * y0;
    float d1 = n1[0] * x0 + n1[1] * y0;
    int axis = LineScore(n1[0], n1[1], d1, s) <= LineScore(n0[0], n0[1], d0, s) ? 1 : 0;
    if (axis == 1) {
        SetLine(n1[0], n1[1], d1);
    } else {
        SetLine(n0[0], n0[1], d0);
    }
    CommitAxis(&snap_square, axis);
}

static void SquareBegin(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    SnapStart(&snap_square, s);
    FilteredBegin(s);
    int handle = lm_guides.selected_handle;
    if (handle == -1) {
        lm_callbacks.point = SquareDecide;
        return;
    }
    // A locked handle means the canvas's own horizontal or vertical.
    if (handle == 0) {
        SetLineThrough(0, 1, sample->x, sample->y);
    } else {
        SetLineThrough(1, 0, sample->x, sample->y);
    }
    lm_guides.active_axis = handle;
    lm_callbacks.point = LinePoint;
}

static void SquareEnd(void) {
    lm_guides.active_axis = -1;
    lm_guides.selected_handle = -1;  // a locked handle lasts one stroke
    SendEnd();
}

// ---------------------------------------------------------------------------
// LM_ISOMETRIC: three axes, two at the isometric angle and the vertical

// n = (-sin phi, cos phi) at phi = -theta, -(180 - theta) and -90 degrees,
// written out so that the two mirrored axes are exact mirrors: a movement
// equally far from both must score equal for the tie rule to hold.
static void IsometricNormal(int k, float n[2]) {
    float theta = lm_guides.iso_angle * DEG2RAD;
    if (k == 2) {
        n[0] = 1;
        n[1] = 0;
        return;
    }
    n[0] = sinf(theta);
    n[1] = k == 0 ? cosf(theta) : -cosf(theta);
}

static void IsometricDecide(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    SnapAppend(&snap_shared, s);
    if (WithinSnapDistance(&snap_shared, s)) {
        return;
    }
    float x0 = snap_shared.samples[S_X][0];
    float y0 = snap_shared.samples[S_Y][0];
    float n[3][2];
    float d[3];
    float e[3];
    for (int k = 0; k < 3; k++) {
        IsometricNormal(k, n[k]);
        d[k] = n[k][0] * x0 + n[k][1] * y0;
        e[k] = LineScore(n[k][0], n[k][1], d[k], s);
    }
    int axis;
    if (e[0] < e[1] && e[0] < e[2]) {
        axis = 0;
    } else if (e[1] < e[2]) {
        axis = 1;
    } else {
        axis = 2;
    }
    SetLine(n[axis][0], n[axis][1], d[axis]);
    CommitAxis(&snap_shared, axis);
}

static void IsometricBegin(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    SnapStart(&snap_shared, s);
    FilteredBegin(s);
    int handle = lm_guides.selected_handle;
    if (handle == -1) {
        lm_callbacks.point = IsometricDecide;
        return;
    }
    int k = handle < 0 ? 0 : handle > 2 ? 2 : handle;
    float n[2];
    IsometricNormal(k, n);
    SetLineThrough(n[0], n[1], sample->x, sample->y);
    lm_guides.active_axis = handle;
    lm_callbacks.point = LinePoint;
}

static void IsometricEnd(void) {
    lm_guides.active_axis = -1;
    SendEnd();
}

// ---------------------------------------------------------------------------
// LM_RULER: the ruler guide's own line

static void RulerBegin(const pen_sample_t *sample) {
    const float *e1 = lm_guides.ruler_e1;
    const float *e2 = lm_guides.ruler_e2;
    float dx = e2[0] - e1[0];
    float dy = e2[1] - e1[1];
    float length = sqrtf(dx * dx + dy * dy);
    if (length > 0 && isfinite(length)) {
        float tx = dx / length;
        float ty = dy / length;
        SetLineThrough(ty, -tx, e1[0], e1[1]);
        if (lm_ruler_clip) {
            SetClipA(tx, ty, tx * e1[0] + ty * e1[1]);
            SetClipB(-tx, -ty, -(tx * e2[0] + ty * e2[1]));
        }
    } else {
        // Both ends on one point give no direction: a horizontal through it
        // rather than a line of NaN.
        SetLineThrough(0, 1, e1[0], e1[1]);
    }
    lm_guides.active_axis = 0;
    float s[S_COUNT];
    Pack(s, sample);
    Project(s);
    if (lm_ruler_clip) {
        // The clips reach the stroke before its first dab too: a stroke
        // begun beyond an end draws nothing there.
        if (sinks->vector_a != nullptr) {
            sinks->vector_a(lm_state.clip_a_a, lm_state.clip_a_b, lm_state.clip_a_c);
        }
        if (sinks->vector_b != nullptr) {
            sinks->vector_b(lm_state.clip_b_a, lm_state.clip_b_b, lm_state.clip_b_c);
        }
    }
    FilteredBegin(s);
}

// ---------------------------------------------------------------------------
// LM_CIRCLE and LM_ELLIPSE: arcs, one step per two degrees

static void ArcStart(const float sample[S_COUNT], float angle) {
    arc_angle = angle;
    memcpy(arc_last, sample, sizeof(arc_last));
}

// Walks from the last angle to `angle` (brought within half a turn of it),
// interpolating the other components; `place` puts each step on the guide.
static void ArcTo(const float sample[S_COUNT], float angle, void (*place)(float angle, float *x, float *y)) {
    while (angle - arc_angle > PI) {
        angle -= TWO_PI;
    }
    while (arc_angle - angle > PI) {
        angle += TWO_PI;
    }
    int steps = (int)(fabsf(angle - arc_angle) * RAD2DEG * 0.5f);
    if (steps < 1) {
        steps = 1;
    }
    float step[S_COUNT];
    for (int i = 1; i <= steps; i++) {
        float f = (float)i / (float)steps;
        float a = arc_angle + (angle - arc_angle) * f;
        for (int c = S_PRESSURE; c < S_COUNT; c++) {
            step[c] = arc_last[c] + (sample[c] - arc_last[c]) * f;
        }
        // A step that the guide cannot place (an ellipse guide folded over
        // itself sends part of its circle to infinity) stays at the pen.
        step[S_X] = sample[S_X];
        step[S_Y] = sample[S_Y];
        place(a, &step[S_X], &step[S_Y]);
        FilteredPoint(step);
    }
    memcpy(arc_last, sample, sizeof(arc_last));
    arc_angle = angle;
}

static void CirclePlace(float angle, float *x, float *y) {
    *x = lm_guides.circle_center[0] + arc_radius * cosf(angle);
    *y = lm_guides.circle_center[1] + arc_radius * sinf(angle);
}

static void CircleBegin(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    FilteredBegin(s);
    float dx = sample->x - lm_guides.circle_center[0];
    float dy = sample->y - lm_guides.circle_center[1];
    arc_radius = sqrtf(dx * dx + dy * dy);
    ArcStart(s, atan2f(dy, dx));
}

static void CirclePoint(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    float a = atan2f(sample->y - lm_guides.circle_center[1], sample->x - lm_guides.circle_center[0]);
    ArcTo(s, a, CirclePlace);
}

static void EllipsePlace(float angle, float *x, float *y) { LM_PerspectiveToCanvas(cosf(angle), sinf(angle), x, y); }

static void EllipseBegin(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    float u, v;
    arc_mapped = LM_CanvasToPerspective(sample->x, sample->y, &u, &v);
    if (!arc_mapped) {
        // A guide without a map (its corners on one point or one line): the
        // stroke runs where the pen goes.
        FilteredBegin(s);
        return;
    }
    float a = atan2f(v, u);
    EllipsePlace(a, &s[S_X], &s[S_Y]);
    FilteredBegin(s);
    s[S_X] = sample->x;
    s[S_Y] = sample->y;
    ArcStart(s, a);
}

static void EllipsePoint(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    float u, v;
    if (!arc_mapped || !LM_CanvasToPerspective(sample->x, sample->y, &u, &v)) {
        FilteredPoint(s);
        return;
    }
    ArcTo(s, atan2f(v, u), EllipsePlace);
}

static int EllipseMatrix(float m[9]) {
    float quad[8];
    for (int i = 0; i < 4; i++) {
        quad[2 * i] = lm_guides.ellipse[i][0];
        quad[2 * i + 1] = lm_guides.ellipse[i][1];
    }
    return Math_QuadToSquare(quad, m);
}

// Row vector (x, y, 1) times m, divided by its w; 0 for a point that the
// map sends to infinity.
static int ApplyProjective(const float m[9], float x, float y, float *out_x, float *out_y) {
    float w = m[2] * x + m[5] * y + m[8];
    float rx = (m[0] * x + m[3] * y + m[6]) / w;
    float ry = (m[1] * x + m[4] * y + m[7]) / w;
    if (!isfinite(rx) || !isfinite(ry)) {
        return 0;
    }
    *out_x = rx;
    *out_y = ry;
    return 1;
}

int LM_CanvasToPerspective(float x, float y, float *u, float *v) {
    float m[9];
    if (!EllipseMatrix(m)) {
        return 0;
    }
    // Math_Inverse3x3 leaves a singular matrix's output alone, and no
    // inverse is all zero.
    float inverse[9] = {};
    Math_Inverse3x3(inverse, m);
    int singular = 1;
    for (int i = 0; i < 9; i++) {
        if (inverse[i] != 0) {
            singular = 0;
        }
    }
    float s, t;
    if (singular || !ApplyProjective(inverse, x, y, &s, &t)) {
        return 0;
    }
    *u = 2 * s - 1;
    *v = 2 * t - 1;
    return 1;
}

int LM_PerspectiveToCanvas(float u, float v, float *x, float *y) {
    float m[9];
    if (!EllipseMatrix(m)) {
        return 0;
    }
    return ApplyProjective(m, 0.5f * u + 0.5f, 0.5f * v + 0.5f, x, y);
}

// ---------------------------------------------------------------------------
// LM_PERSPECTIVE: lines toward the vanishing points, the horizon and the
// verticals

struct vanishing_line_t {
    float nx, ny, d;
    float clip[3];
    int valid;  // 0 when the stroke starts on the point itself
};

static void VanishingLine(vanishing_line_t *line, const float p0[2], const float point[2]) {
    float dx = point[0] - p0[0];
    float dy = point[1] - p0[1];
    float length = sqrtf(dx * dx + dy * dy);
    line->valid = length > 0 && isfinite(length);
    if (!line->valid) {
        line->nx = line->ny = line->d = 0;
        line->clip[0] = line->clip[1] = line->clip[2] = 0;
        return;
    }
    line->nx = (p0[1] - point[1]) / length;
    line->ny = (point[0] - p0[0]) / length;
    line->d = line->nx * point[0] + line->ny * point[1];
    // Only the pen's side of the vanishing point is drawn: the stroke stops
    // there.
    line->clip[0] = -line->ny;
    line->clip[1] = line->nx;
    line->clip[2] = -line->ny * point[0] + line->nx * point[1];
}

// Distance of p to the line; a line without direction never wins.
static float VanishingScore(const vanishing_line_t *line, const float p[S_COUNT]) {
    return line->valid ? LineScore(line->nx, line->ny, line->d, p) : INFINITY;
}

static void UseVanishingLine(const vanishing_line_t *line, const float p0[2]) {
    if (line->valid) {
        SetLine(line->nx, line->ny, line->d);
        SetClipA(line->clip[0], line->clip[1], line->clip[2]);
    } else {
        // The stroke starts on the vanishing point: every direction leads
        // there, so the canvas horizontal serves.
        SetLineThrough(0, 1, p0[0], p0[1]);
        SetClipA(0, 0, 0);
    }
}

struct perspective_points_t {
    float p[3][2];
};

static int ReadPerspective(perspective_points_t *points) {
    int32_t count = 0;
    return lm_document.perspective != nullptr && lm_document.perspective(points->p, &count);
}

// The horizon through P1 and P2 as a unit normal m; when the two points
// (nearly) coincide, P2 stands one pixel to the right of P1.
static void Horizon(const perspective_points_t *points, float m[2], float p2[2]) {
    const float *p1 = points->p[0];
    p2[0] = points->p[1][0];
    p2[1] = points->p[1][1];
    if (fabsf(p2[0] - p1[0]) < 0.001f && fabsf(p2[1] - p1[1]) < 0.001f) {
        p2[0] = p1[0] + 1;
        p2[1] = p1[1];
    }
    float dx = p2[0] - p1[0];
    float dy = p2[1] - p1[1];
    float h = sqrtf(dx * dx + dy * dy);
    m[0] = dy / h;
    m[1] = -dx / h;
}

static float HorizonScore(const perspective_points_t *points, const float m[2], const float p0[2],
                          const float p[S_COUNT]) {
    float offset = m[0] * points->p[0][0] + m[1] * points->p[0][1];
    float start = fabsf(m[0] * p0[0] + m[1] * p0[1] - offset);
    float now = fabsf(m[0] * p[S_X] + m[1] * p[S_Y] - offset);
    // The horizon wins only when both the start and the pen lie close to it.
    return (start > now ? start : now) - lm_state.snap_distance / 9.0f;
}

// Perpendicular to the horizon, through the stroke's start.
static void UsePerpendicular(const float m[2], const float p0[2]) {
    // -(P2 - P1) / H is the horizon's normal turned a quarter.
    SetLineThrough(m[1], -m[0], p0[0], p0[1]);
    SetClipA(0, 0, 0);
}

static void UseHorizon(const perspective_points_t *points, const float m[2]) {
    SetLineThrough(m[0], m[1], points->p[0][0], points->p[0][1]);
    SetClipA(0, 0, 0);
}

static void UseHorizontal(const float p0[2]) {
    SetLineThrough(0, 1, p0[0], p0[1]);
    SetClipA(0, 0, 0);
}

static void UseVertical(const float p0[2]) {
    SetLineThrough(1, 0, p0[0], p0[1]);
    SetClipA(0, 0, 0);
}

static void PerspectiveFreehand(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    FilteredPoint(s);
}

static void PerspectiveDecide(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    SnapAppend(&snap_shared, s);
    if (WithinSnapDistance(&snap_shared, s)) {
        return;
    }
    float p0[2] = {snap_shared.samples[S_X][0], snap_shared.samples[S_Y][0]};
    perspective_points_t points;
    if (!ReadPerspective(&points)) {
        // No document to read a guide from: the held-back samples go on as
        // drawn.
        lm_callbacks.point = PerspectiveFreehand;
        for (int i = 1; i < snap_shared.count; i++) {
            float r[S_COUNT];
            for (int c = 0; c < S_COUNT; c++) {
                r[c] = snap_shared.samples[c][i];
            }
            FilteredPoint(r);
        }
        return;
    }
    int axis;
    if (perspective_variant == 1) {
        vanishing_line_t toward;
        VanishingLine(&toward, p0, points.p[0]);
        float e0 = VanishingScore(&toward, s);
        float e1 = fabsf(sample->y - p0[1]) - 1;  // the horizontal is favoured by a pixel
        float e2 = fabsf(sample->x - p0[0]);
        if (e0 < e1 && e0 < e2) {
            axis = 0;
            UseVanishingLine(&toward, p0);
        } else if (e2 <= e1) {
            axis = 2;
            UseVertical(p0);
        } else {
            axis = 1;
            UseHorizontal(p0);
        }
    } else {
        float m[2];
        float p2[2];
        Horizon(&points, m, p2);
        vanishing_line_t toward[3];
        float e[4];
        VanishingLine(&toward[0], p0, points.p[0]);
        // Only the two-point decision moves a coinciding P2; the three-point
        // one keeps it for its own line.
        VanishingLine(&toward[1], p0, perspective_variant == 2 ? p2 : points.p[1]);
        e[0] = VanishingScore(&toward[0], s);
        e[1] = VanishingScore(&toward[1], s);
        if (perspective_variant == 2) {
            // The third candidate is the vertical of the picture plane.
            float perp[2] = {m[1], -m[0]};
            e[2] = LineScore(perp[0], perp[1], perp[0] * p0[0] + perp[1] * p0[1], s);
        } else {
            VanishingLine(&toward[2], p0, points.p[2]);
            e[2] = VanishingScore(&toward[2], s);
        }
        e[3] = HorizonScore(&points, m, p0, s);
        if (e[0] < e[1] && e[0] < e[2] && e[0] < e[3]) {
            axis = 0;
        } else if (e[1] < e[2] && e[1] < e[3]) {
            axis = 1;
        } else if (e[3] <= e[2]) {
            axis = 3;
        } else {
            axis = 2;
        }
        if (axis < 2) {
            UseVanishingLine(&toward[axis], p0);
        } else if (axis == 3) {
            UseHorizon(&points, m);
        } else if (perspective_variant == 2) {
            UsePerpendicular(m, p0);
        } else {
            UseVanishingLine(&toward[2], p0);
        }
    }
    CommitAxis(&snap_shared, axis);
}

static void PerspectiveBegin(const pen_sample_t *sample) {
    float s[S_COUNT];
    Pack(s, sample);
    SnapStart(&snap_shared, s);
    FilteredBegin(s);
    SetClipA(0, 0, 0);
    perspective_points_t points;
    if (!ReadPerspective(&points)) {
        lm_callbacks.point = PerspectiveFreehand;
        return;
    }
    int handle = lm_guides.selected_handle;
    if (handle == -1) {
        lm_callbacks.point = PerspectiveDecide;
        return;
    }
    float p0[2] = {sample->x, sample->y};
    vanishing_line_t toward;
    if (perspective_variant == 1) {
        if (handle == 0) {
            VanishingLine(&toward, p0, points.p[0]);
            UseVanishingLine(&toward, p0);
        } else if (handle == 1) {
            UseHorizontal(p0);
        } else {
            UseVertical(p0);
        }
    } else if (perspective_variant == 2) {
        if (handle == 0 || handle == 1) {
            VanishingLine(&toward, p0, points.p[handle]);
            UseVanishingLine(&toward, p0);
        } else {
            float m[2];
            float p2[2];
            Horizon(&points, m, p2);
            UsePerpendicular(m, p0);
        }
    } else {
        int k = handle < 0 ? 0 : handle > 2 ? 2 : handle;
        VanishingLine(&toward, p0, points.p[k]);
        UseVanishingLine(&toward, p0);
    }
    lm_guides.active_axis = handle;
    lm_callbacks.point = LinePoint;
}

// ---------------------------------------------------------------------------
// Selection

void LM_SetLineMode(int mode, int window, float distance, const lm_sinks_t *stroke_sinks) {
    sinks = stroke_sinks != nullptr ? stroke_sinks : &no_sinks;
    switch (mode) {
    case LM_STABILIZER:
        lm_callbacks.begin = AverageBegin;
        lm_callbacks.point = StabilizerPoint;
        lm_callbacks.end = StabilizerEnd;
        break;
    case LM_SMOOTHING:
        lm_callbacks.begin = AverageBegin;
        lm_callbacks.point = SmoothingPoint;
        lm_callbacks.end = SmoothingEnd;
        break;
    case LM_SQUARE:
        lm_callbacks.begin = SquareBegin;
        lm_callbacks.point = SquareDecide;
        lm_callbacks.end = SquareEnd;
        break;
    case LM_RULER:
        lm_callbacks.begin = RulerBegin;
        lm_callbacks.point = LinePoint;
        lm_callbacks.end = GuideEnd;
        break;
    case LM_CIRCLE:
        lm_callbacks.begin = CircleBegin;
        lm_callbacks.point = CirclePoint;
        lm_callbacks.end = SendEnd;
        break;
    case LM_ELLIPSE:
        lm_callbacks.begin = EllipseBegin;
        lm_callbacks.point = EllipsePoint;
        lm_callbacks.end = SendEnd;
        break;
    case LM_ISOMETRIC:
        lm_callbacks.begin = IsometricBegin;
        lm_callbacks.point = IsometricDecide;
        lm_callbacks.end = IsometricEnd;
        break;
    case LM_PERSPECTIVE:
        lm_callbacks.begin = PerspectiveBegin;
        lm_callbacks.point = PerspectiveDecide;
        lm_callbacks.end = GuideEnd;
        perspective_variant = 3;
        if (lm_document.perspective != nullptr) {
            perspective_points_t points;
            int32_t count = 0;
            if (lm_document.perspective(points.p, &count)) {
                if (count == 1 || count == 2) {
                    perspective_variant = count;
                }
                lm_document.place_perspective();
            }
        }
        break;
    default:
        if (Win_ReportAssert("Found a bug at %s @ %i", "lm_main", 171) == 0) {
            WIN_STOP();
        }
        lm_state.window = window;
        lm_state.snap_distance = distance;
        return;
    }
    lm_state.window = window;
    lm_state.snap_distance = distance;
    if (lm_document.place_symmetry != nullptr) {
        lm_document.place_symmetry();
    }
}

float BR_ScaledSize(int size) {
    float scaled = (float)BR_Scale(size);
    if (scaled < 1) {
        return 1;
    }
    return scaled > 1000 ? 1000 : scaled;
}
