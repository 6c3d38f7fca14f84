// Where dabs go along a stroke's path and what each one looks like.
#pragma once

#include <stdint.h>

#include "brush/br_stroke.h"

#define BR_RANDOM_SCATTER 0
#define BR_RANDOM_SIZE 1
#define BR_RANDOM_ANGLE 2

#define BR_DAB_PICKUP 1
#define BR_DAB_MIRROR 2

#define BR_WALK_LIMIT 3000
#define BR_WALK_LIMIT_UNLIMITED 300000

float BR_InterpolateCubic(float t, const float *values, int32_t count);
float BR_InterpolateLinear(float t, const float *values, int32_t count);
// Degrees into [0, 360) in 2^20 steps; negative angles too.
float BR_WrapAngle(float angle);
void BR_LineToStage(stroke_t *stroke, int32_t stage, float end);
float BR_DabSize(const stroke_t *stroke, int32_t stage, float t);
float BR_DabAngle(const stroke_t *stroke, int32_t stage, float t);
float BR_DabRandom(const stroke_t *stroke, int32_t stage, int32_t dab_index, int32_t k, int32_t channel);
float BR_FindDistanceStep(const stroke_t *stroke, float t0, float t1, float distance);
float BR_FindSpacingStep(const stroke_t *stroke, int32_t stage, float t0, float t1, float spacing);
// Makes one dab of the stroke at (x, y) with the stage's per-dab values:
// stage 0 takes the stroke's opacity, flow, bristle and interior through
// their pressure curves at t, its texture and ramp; stage 1 its own opacity
// and flow and neutral values for the rest. `flags`: BR_DAB_*.
void BR_MakeDab(stroke_t *stroke, int32_t stage, float t, float x, float y, float major, float minor, float angle,
                int32_t mirror, int32_t flags);
void BR_PlaceDab(stroke_t *stroke, int32_t stage, int32_t dab_index, float t, int32_t pickup);
