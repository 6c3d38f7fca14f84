// Strokes: the pen samples of one gesture, a copy of the brush parameters,
// references to the brush's tips and textures, and the dabs made from them.
#pragma once

#include <stdint.h>

#include "brush/br_brush.h"
#include "brush/br_extern.h"
#include "brush/br_sample.h"

#define BR_MAX_SAMPLES 24000
#define BR_PICKUP_LEVELS 7
#define BR_CURVE_POINTS 16
#define BR_DAMPEN_SIZE 16385
#define BR_STROKE_NAME_SIZE 64

// Sample channels.
#define BR_SAMPLE_X 0
#define BR_SAMPLE_Y 1
#define BR_SAMPLE_PRESSURE 2
#define BR_SAMPLE_TILT_X 3
#define BR_SAMPLE_TILT_Y 4
#define BR_SAMPLE_UPRIGHTNESS 5
#define BR_SAMPLE_ROTATION 6
#define BR_SAMPLE_TIME 7
#define BR_SAMPLE_CHANNELS 8

// Curve slots.
#define BR_CURVE_SIZE 0
#define BR_CURVE_OPACITY 1
#define BR_CURVE_FLOW 2
#define BR_CURVE_BRISTLE 3
#define BR_CURVE_INTERIOR 4
#define BR_CURVES 5

// Pieces of its brush a stroke waits for (stroke_t::awaiting): the brush
// held only a placeholder of them, which covers nothing, while a job was
// building the real one.
#define BR_AWAIT_TIP_A 0x1
#define BR_AWAIT_TIP_B 0x2
#define BR_AWAIT_DECKLE 0x4
#define BR_AWAIT_GRAIN 0x8
#define BR_AWAIT_ALL 0xF

// Dab and tile records begin with these links; a list head is one of them
// alone, and an empty list points at itself.
struct br_link_t {
    br_link_t *next;
    br_link_t *prev;
};

struct br_curve_t {
    float points[BR_CURVE_POINTS][2];  // x = i / 15, y = min + (1 - min) x^firm
};

// The path through one channel of the samples at a position t (a sample index).
typedef float (*br_interpolate_t)(float t, const float *values, int32_t count);

struct stroke_t {
    stroke_t *next;
    stroke_t *prev;
    brush_params_t params;
    int32_t tile_channels;  // 4 for smudge strokes, else 1
    int32_t seed;
    int32_t blend;
    int16_t colour[3];
    int16_t fallback_colour[4];
    int32_t dab_count;
    char name[BR_STROKE_NAME_SIZE];
    int32_t finished;
    int32_t mirrored;
    int32_t defer_first_dab;
    int32_t unlimited;
    br_tip_t *tip_a;
    br_tip_t *tip_b;
    br_texture_t *deckle;
    br_texture_t *grain;
    int32_t awaiting;  // BR_AWAIT_*
    brush_t *brush;    // the brush it waits on; null once it waits for nothing
    float symmetry[3];  // unit normal x, y and distance
    float clip_a[3];    // a, b, c; a dab with a x + b y - c < 0 is not made
    float clip_b[3];
    br_link_t tiles;
    br_link_t pending;
    br_link_t done;
    float *samples[BR_SAMPLE_CHANNELS];
    int32_t sample_count;
    br_interpolate_t interpolate;
    float walk[2];
    int32_t dab_index[2];
    br_pickup_t *pickup[2][BR_PICKUP_LEVELS];
    br_curve_t curves[BR_CURVES];
    int32_t dampen_plain;  // dampen[i] is i throughout (a dampening of 1)
    int16_t dampen[BR_DAMPEN_SIZE];
};

struct br_stroke_list_t {
    stroke_t *first;
    stroke_t *last;
};

// The strokes that are alive, in creation order.
extern br_stroke_list_t br_strokes;

stroke_t *BR_BeginStroke(brush_t *brush, const brush_params_t *params, int32_t kind, float size, float opacity,
                         uint64_t colour, const char *name);
void BR_AddFirstPoint(stroke_t *stroke, const pen_sample_t *sample);
void BR_AddStrokePoint(stroke_t *stroke, const pen_sample_t *sample);
// The oldest dab made since the last call, moved to the stroke's done list
// where it stays until the stroke is freed; null when every dab was taken.
dab_t *BR_TakeNewDab(stroke_t *stroke);
void BR_EndStroke(stroke_t *stroke);
// The pen rests: the path is drawn on to the last sample, which a curved
// path otherwise keeps back until the sample after it tells the curve's
// way. The rest is stored as the same sample once more, so a pen that moves
// on later continues from where it rested. 1 when it placed anything.
int BR_SettleStroke(stroke_t *stroke);
// 1 once the stroke has every piece of its brush it draws with; until then
// its dabs must not be rendered, or they would paint nothing. Collects the
// brush's finished jobs itself, so a caller that waits in a loop of its own
// sees the stroke become ready without a frame of the program.
int BR_IsStrokeReady(stroke_t *stroke);
// Hands the pieces of `pieces` that brush `b` holds now to the strokes
// waiting on them (the poll of a finished job, or the brush's end).
void BR_HandOver(brush_t *b, int32_t pieces);
void BR_ReleaseStroke(stroke_t **stroke);
void BR_FreeStroke(stroke_t *stroke);
// The side of pick-up buffer `level` for a smudge stroke of this size.
int32_t BR_PickupSide(float size, int32_t level);
void BR_BuildCurve(br_curve_t *curve, float min, float firm);
float BR_EvalCurve(float x, const br_curve_t *curve);
