// What the brush engine calls of its neighbours: the renderer's images, the
// interface metrics, and the frame counter, which the frame loop owns (until
// it lands, only test programs define it).
#pragma once

#include <stdint.h>

#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"

struct stroke_t;
struct dab_t;
struct stroke_tile_t;
struct br_pickup_t;


// Raised once per frame by the platform's frame loop.
extern int32_t win_frame_count;
