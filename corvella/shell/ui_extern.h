// What the shell calls of its neighbours. The application core, the toolkit,
// the renderer, the engine and the platform come with their public
// headers. The canvas view's calls that the core does not declare already
// (com_extern.h), and the core's line-mode selection, are not in this tree
// yet: the declarations carry the names and arguments those modules
// export, and until they land only test programs define them
// (tests/shell/fake_view.cpp). When a neighbour lands, its block here
// becomes an include of its public header.
#pragma once

#include <stdint.h>

#include "corvella/app/com_extern.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/app/host.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/wg_public.h"

// ---- canvas view (corvella/view) ---------------------------------------------------

// A view widget under `parent` showing all layers (-1) or one, with its
// chessboard picture; inserted at the front of the view list.
view_t *VI_Create(widget_t *parent, int32_t layer, r_image_t *chessboard, int32_t thumbnail);
// Screen to canvas in double precision, for a point relative to the view
// widget's content origin.
double VI_ScreenToCanvasXD(view_t *view, double x, double y);
double VI_ScreenToCanvasYD(view_t *view, double x, double y);
// The brush's outline and crosshair at a canvas point (size: the diameter in
// canvas pixels).
void VI_DrawBrushContour(view_t *view, float x, float y, float size, float alpha);
void VI_DrawBrushCrosshair(view_t *view, float x, float y, float size, float alpha);
