// What the brush engine calls of its neighbours: the renderer's images, and
// the interface metrics and frame counter, which do not exist in this tree
// yet (until they land, only test programs define those two).
#pragma once

#include <stdint.h>

#include "corvella/render/r_public.h"

struct stroke_t;
struct dab_t;
struct stroke_tile_t;
struct br_pickup_t;

// An interface size at 96 dpi scaled for an interface scale level 0..4.
int32_t Metric_Scale(int32_t value, int32_t level);

// Raised once per frame by the platform's frame loop.
extern int32_t win_frame_count;
