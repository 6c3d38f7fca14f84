// What the brush engine calls of its neighbours: the renderer's images and
// the interface metrics. (The frame counter it ages its jobs by is the
// platform's, win/win_mt_system.h.)
#pragma once

#include <stdint.h>

#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"

struct stroke_t;
struct dab_t;
struct stroke_tile_t;
struct br_pickup_t;
