// Stand-ins for the neighbours of the engine that are not built yet (the
// sampling, flood and select stages, image import, the console's stroke
// settings). Tests and benchmarks only: the documents they drive never
// import, sample or flood.
#include <string.h>

#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "utilities/mem_heap.h"
#include "server/sv_select_all.h"
#include "server/sv_stroke.h"
#include "utilities/blend.h"


static sv_surface_t empty_surface = {nullptr, 512, 4, 128, 128, 0, 0, nullptr};
sv_surface_t *sv_empty_view = &empty_surface;
sv_surface_t *sv_background_view = nullptr;
uint64_t SV_SamplePoint(int32_t, float, float) { return 0; }
sv_node_t *SV_GetNodeForScan(int32_t) { return nullptr; }

// The console's stroke settings: plain paint with a fixed seed, so that
// strokes repeat exactly.
int32_t com_stroke_blend = BLEND_NORMAL;
int32_t com_stroke_seed = 1;
