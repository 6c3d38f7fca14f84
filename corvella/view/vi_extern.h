// What the canvas view calls of its neighbours that are not in this tree
// yet: the canvas painting and the cursor of the view (built beside this
// code), the guide texts and the ellipse rotation of the application core's
// line-mode guides, the quadratic slider mapping of the toolkit, and the
// platform's focus query. The declarations carry the names and arguments
// those modules export; until they land, only test programs define them
// (tests/view/fake_view_neighbours.cpp). When a neighbour lands, its block
// here becomes an include of its public header. The shell is reached through
// the shell interface (corvella/app/com_shell.h).
#pragma once

#include <stdint.h>

struct view_t;

// ---- canvas painting and cursors (corvella/view) ----------------------------------------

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
