// What the application core calls of its neighbours: the keys as the canvas
// sees them, the size sliders' mapping and the platform's window side, each
// through the neighbour's own header, and its own record of the canvas views. The shell, the panels and the drop-down menus are
// reached through the shell interface (com_shell.h) instead.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"

struct r_image_t;
struct widget_t;

// ---- the canvas views as the core keeps them, and the keys (corvella/widgets) ------------

#include "corvella/app/vi_view.h"
#include "corvella/widgets/vi_keys.h"

// ---- sliders (corvella/widgets) -----------------------------------------------------------

// The quadratic mapping of the size sliders (corvella/widgets/i_list.h;
// declared here alone, since that header's row names clash with the
// action table's).
float I_SliderValueToPosQuad(float value, float min, float max);
float I_SliderPosToValueQuad(float pos, float min, float max);

// ---- platform window side (win/) ------------------------------------------------------------

// The frame counter, the exit request, the window's focus and caption, the
// pen service in use; the characters of the keys.
#include "win/win_input.h"
#include "win/win_keys.h"
