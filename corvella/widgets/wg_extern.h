// What the toolkit calls of its neighbours: the renderer's command buffer,
// clip stack, render targets and drawing calls, and the platform's frame
// counter, raised once at the start of every frame by the frame loop.
#pragma once

#include <stdint.h>

#include "corvella/render/r_public.h"
#include "win/win_input.h"
