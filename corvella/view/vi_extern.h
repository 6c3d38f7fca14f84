// What the canvas view calls of its neighbours, and the canvas painting
// (vi_paint.cpp) and cursor (vi_cursor.cpp) of a view, which the view widget
// calls.
#pragma once

#include <stdint.h>

struct view_t;

// ---- canvas painting and cursors (vi_paint.cpp, vi_cursor.cpp) -----------------------------------------

// Draws the document, its surroundings and the overlays of a view.
void RenderTransform(view_t *view);
// The cursor id for the pointer at `point` (view pixels) over the view.
int32_t VI_GetCursor(view_t *view, const float *point, void *p);

// ---- line-mode guides (corvella/app) -----------------------------------------------------

// The readout of a ruler guide: writes it when a buffer is given and
// returns its width in pixels plus two text margins.
int32_t Com_FormatGuideAngleLength(char16_t *buffer, float angle, float length);
// The symmetry line's angle label, the same way.
int32_t Com_FormatRulerAngle(char16_t *buffer);
// Turns the four ellipse corners about the guide's centre.
void Com_RotateEllipseGuide(float degrees);

// ---- sliders (corvella/widgets) ---------------------------------------------------------

float I_SliderValueToPosQuad(float value, float min, float max);
float I_SliderPosToValueQuad(float pos, float min, float max);

// ---- platform window side (win/) --------------------------------------------------------

// 1 while the main window has the system's input focus.
int32_t Win_IsWindowFocused(void);
