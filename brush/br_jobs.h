// Brush jobs, previews and console commands: tips and textures rebuilt on
// the "JOBS" worker when a brush's parameters change, the spiral previews
// repainted when the last job comes in, and the brush console commands.
#pragma once

#include <stdint.h>

#include "brush/br_brush.h"
#include "utilities/command.h"

// Preview geometry at 96 dpi.
#define BR_PREVIEW_SMALL 20
#define BR_PREVIEW_LARGE 30
#define BR_PREVIEW_MARGIN_SMALL 4
#define BR_PREVIEW_MARGIN_LARGE 8
#define BR_PREVIEW_SHADOW_BLUR 3
#define BR_PREVIEW_SHADOW_OFFSET 1
#define BR_PREVIEW_GRADIENT 28

extern const cmd_def_t br_commands[];

void BR_UpdateJobs(void);
// Posts the second tip's job when its value or variant changed, or when the
// brush still holds the empty stand-in and `flags` (the brush's, or a
// stroke's) switch the second stage on. Only the second stage paints with
// that tip: other brushes never build it for the value they were made with.
void BR_UpdateSecondTip(brush_t *brush, uint32_t flags);
// Takes the brush out of the list and frees it with its jobs' results, tips,
// textures and images (a tip or texture a live stroke holds goes with it).
void BR_FreeBrush(brush_t *brush);
int BR_PollTipA(brush_t *brush);
int BR_PollTipB(brush_t *brush);
int BR_PollDeckle(brush_t *brush);
int BR_PollGrain(brush_t *brush);
void BR_UpdatePreviews(brush_t *brush);
// Paints the spiral preview into `rgba` (width x height, straight RGBA).
void BR_PaintSpiral(uint8_t *rgba, brush_t *brush, int32_t width, int32_t height, int32_t margin, int32_t shadow);
void BR_RenderSpiral(r_image_t *image, brush_t *brush, int32_t width, int32_t height, int32_t margin,
                     int32_t shadow);
