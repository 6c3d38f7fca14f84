// Strokes in the engine: a brush stroke on the selected layer, fed by the
// line mode's sinks, each dab queued as work on the layer's quadtree, and
// the one-pixel pencil.
#pragma once

#include <stdint.h>

#include "brush/br_stroke.h"
#include "server/sv_public.h"

#define STROKE_DROP 0x1       // end without the last dabs and without blending
#define STROKE_SUPERSAMPLE 0x2
#define STROKE_MARK_DIRTY 0x4 // the end links mark atlas tiles dirty
#define STROKE_UNLIMITED 0x8
#define STROKE_DEFER_FIRST 0x10
#define STROKE_ERASE 0x20
#define STROKE_COPY 0x40

struct sv_tool_state_t {
    stroke_t *stroke;
    int32_t stroke_flags;
    int32_t pencil_active;
    int32_t pencil_y;
    int32_t pencil_x;
    int32_t gradient_erase;
    int32_t gradient_alpha_lock;
    int16_t gradient_a[4];
    int16_t gradient_b[4];
    int32_t layer_move_active;
    int32_t layer_move_start_y;
    int32_t layer_move_duplicate;
    int32_t layer_move_delta_y;
    int32_t layer_move_delta_x;
    int32_t layer_move_start_x;
    int32_t selection_move_active;
    int32_t selection_move_start_y;
    int32_t selection_move_delta_y;
    int32_t selection_move_delta_x;
    int32_t selection_move_mode;
    int32_t selection_move_start_x;
};

extern sv_tool_state_t sv_tool_state;
// The layer of the running stroke, -1 when none.
extern int32_t sv_stroke_layer;

// blend is the engine's blend mode of a stroke that neither erases nor
// copies; seed starts the stroke's own random sequence (jitter, grain).
void SV_BeginStroke(int32_t interpolation, int32_t flags, const char16_t *text, int32_t blend, int32_t seed);
void SV_StrokeFirstPoint(const pen_sample_t *sample);
void SV_StrokeAddPoint(const pen_sample_t *sample);
void SV_StrokeSetVectorA(float a, float b, float c);
void SV_StrokeSetVectorB(float a, float b, float c);
void SV_EndStroke(void);
// The pen rests on the canvas: the running stroke is drawn up to its last
// point now instead of when the pen moves on or lifts.
void SV_StrokeRest(void);
int32_t SV_StrokeLinkFlags(const layer_t *layer);
void SV_PencilTo(int32_t x, int32_t y);
