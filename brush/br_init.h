// Brush start-up: the tables, the cache, the ten built-in presets with the
// user's stored values and the three brush slots. Only the tips and
// textures of the brush in use are made at start; every other preset's,
// the eraser's and the smudge brush's included, when it is first chosen or
// painted with.
#pragma once

#include "brush/br_brush.h"

#define BR_PRESET_COUNT 10

void BR_Init(void);
void BR_InitTip(brush_t *brush);
// Posts the first jobs of a preset that has not been needed yet (nothing for
// any other brush); a stroke begun before they finish waits for them.
void BR_PrepareBrush(brush_t *brush);
// The same, and waits until the brush's tips and textures are made.
void BR_PrepareBrushNow(brush_t *brush);
void BR_InitGrainImage(brush_t *brush);
void BR_SaveSettings(void);
// Returns the brush engine to its state before BR_Init: its commands, every
// brush, the dab cache and the pools go. Strokes must have ended.
void BR_Shutdown(void);
