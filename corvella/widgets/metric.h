// Interface metrics. Every size of the interface (radii, margins, row
// heights, distances, thresholds) is given in pixels at 96 dpi. Start-up
// rescales every metric of the table once for the interface scale level,
// before anything is laid out; code reads the rescaled value.
#pragma once

#include <stdint.h>

// value x dpi / 96, truncated toward zero, with dpi 96, 120, 144, 192 or 240
// for the levels 0 to 4. Any other level is a program fault and gives 0.
int32_t Metric_Scale(int32_t value, int32_t level);

// Metrics of the toolkit's own painting, at their 96-dpi values until the
// table is scaled.
extern int32_t metric_glow_reach;        // 100: a seventh of the glow's fall-off
extern int32_t metric_offscreen_margin;  // 30: room around a widget painted off screen
extern int32_t metric_transition_push;   // 24: how far a shrinking or growing widget's corners start
extern int32_t metric_transition_rise;   // 4: how far a widget sliding in from above or below starts

// Every metric, ended by a null entry.
extern int32_t *metric_table[];

// Rescales every metric of the table for the level, once per process; a
// level outside 0 to 4 is reported and scales every metric to 0. Returns 0
// when the table was already scaled (nothing changes then).
int Metric_ScaleTable(int32_t level);
// Puts every metric back to its 96-dpi value.
void Metric_Shutdown(void);
