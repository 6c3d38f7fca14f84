// Line modes: the filter between a painting tool and the stroke that takes
// its pen samples. The tool calls the three callbacks of the current mode;
// the mode smooths or constrains each sample and hands it on to the five
// sinks the tool gave LM_SetLineMode for the stroke.
//
// A sample (pen_sample_t) holds x, y (canvas pixels), pressure (0..1 as the
// pen gives it), tilt x, tilt y, rotation (degrees) and time (seconds since
// the stroke's first sample, which carries 0).
#pragma once

#include <stdint.h>

#include "brush/br_sample.h"

enum {
    LM_STABILIZER = 0,
    LM_SMOOTHING = 1,
    LM_SQUARE = 2,
    LM_RULER = 3,
    LM_CIRCLE = 4,
    LM_ELLIPSE = 5,
    LM_ISOMETRIC = 6,
    LM_PERSPECTIVE = 7,
};

#define LM_MODE_COUNT 8
// Samples kept for the running average of the freehand modes.
#define LM_HISTORY 50
// Samples kept while a snapping mode has not yet chosen its axis.
#define LM_SNAP_SAMPLES 512
#define LM_PRESSURE_TAPS 4
// Where a guide sits before it was ever placed.
#define LM_GUIDE_UNSET 9999999.0f

typedef void (*lm_sample_fn_t)(const pen_sample_t *sample);
typedef void (*lm_vector_fn_t)(float a, float b, float c);
typedef void (*lm_end_fn_t)(void);

// Filled by LM_SetLineMode. The snapping modes swap the point slot during a
// stroke, so the table holds only until the next LM_SetLineMode.
struct lm_callbacks_t {
    lm_sample_fn_t point;
    lm_end_fn_t end;
    lm_sample_fn_t begin;
};

// The stroke's receivers, one constant table per painting tool, handed to
// LM_SetLineMode with each stroke. The vectors are clip lines:
// a dab at (x, y) is drawn only where a * x + b * y >= c; a = b = 0 clips
// nothing.
struct lm_sinks_t {
    lm_sample_fn_t begin;
    lm_vector_fn_t vector_a;
    lm_vector_fn_t vector_b;
    lm_end_fn_t end;
    lm_sample_fn_t point;
};

// The constraint line is {p : line_nx * x + line_ny * y = line_d} with a unit
// normal. Clip A and B are what the vector sinks receive; they are zero
// except during a clipped ruler stroke or a stroke toward a vanishing point.
struct lm_state_t {
    int32_t mode;  // written by the application core, never read here
    float last_x;  // the point last sent to the begin or point sink
    float last_y;
    float line_d;
    float clip_b_a;
    int32_t window;
    float clip_b_b;
    float snap_distance;  // canvas pixels
    float clip_a_b;
    float clip_b_c;
    float line_nx;
    float clip_a_c;
    float line_ny;
    float clip_a_a;
};

// The guides that the snapping modes follow. The application core places
// and drags them; the canvas view draws them and highlights the active axis.
struct lm_guides_t {
    int32_t selected_handle;  // -1, or the axis the user forces
    int32_t active_axis;      // -1, or the axis the running stroke snapped to
    int32_t line_angle;       // degrees 0..89, for LM_SQUARE
    float iso_angle;          // degrees, for LM_ISOMETRIC
    float ruler_e1[2];
    float ruler_e2[2];
    float circle_center[2];
    // C1..C4 in order around the quad: the unit square's (0,0), (1,0),
    // (1,1) and (0,1) map onto them.
    float ellipse[4][2];
};

extern lm_callbacks_t lm_callbacks;
extern lm_state_t lm_state;
extern lm_guides_t lm_guides;

// Settings bound by the settings registry; each holds its default.
extern float lm_pressure_min;      // "pressure_min"
extern float lm_pressure_max;      // "pressure_max"
extern float lm_pressure_firm;     // "pressure_firm"
extern int32_t lm_smooth_filter;   // "smooth_filter", 0..50
extern int32_t lm_smooth_catch_up; // "smooth_catch_up"
extern int32_t lm_ruler_clip;      // "ruler_clip"

// Installs the mode's callbacks, then keeps window, distance and the
// stroke's sinks (null: none) until the next call. Called before every
// stroke. A mode outside 0..7 is reported and the callbacks stay as they
// were.
void LM_SetLineMode(int mode, int window, float distance, const lm_sinks_t *sinks);

// The pen's pressure through the user's pressure curve, in [0, 1].
float LM_PressureCurve(float pressure);

// Maps a canvas point into the ellipse guide's square (-1..1 on both axes;
// the inscribed ellipse is the unit circle). 0, with u and v unwritten, when
// the guide's corners give no invertible map.
int LM_CanvasToPerspective(float x, float y, float *u, float *v);
// The inverse direction; 0, with x and y unwritten, when there is no map.
int LM_PerspectiveToCanvas(float u, float v, float *x, float *y);

// A brush size given at 96 dpi, scaled for the interface and clamped to
// [1, 1000].
float BR_ScaledSize(int size);
