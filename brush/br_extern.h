// What the brush engine calls of its neighbours: the renderer's images, the
// interface metrics, and the frame counter that the frame loop raises.
#pragma once

#include <stdint.h>

#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "win/win_input.h"

struct stroke_t;
struct dab_t;
struct stroke_tile_t;
struct br_pickup_t;


