// Brush start-up: the tables, the cache, the ten built-in presets with the
// user's stored values, their first jobs and the three brush slots.
#pragma once

#include "brush/br_brush.h"

#define BR_PRESET_COUNT 10

void BR_Init(void);
void BR_InitTip(brush_t *brush);
void BR_InitGrainImage(brush_t *brush);
void BR_SaveSettings(void);
// Returns the brush engine to its state before BR_Init: its commands, every
// brush, the dab cache and the pools go. Strokes must have ended.
void BR_Shutdown(void);
