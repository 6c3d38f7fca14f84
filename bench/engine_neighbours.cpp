// Stand-ins for the modules around the engine that this tree does not have
// yet (selection shapes, brush strokes and stroke tiles, compositing, frame
// building, the sampling, flood and select stages, image import). The
// benchmarks never reach them: their links have no selection, no dab and no
// source read through compositing, and they build no frame.
#include "server/sv_local.h"

static const int16_t bench_span_row[129] = {};
const int16_t *sh_span_full = bench_span_row;
const int16_t *sh_span_empty = bench_span_row;
const int16_t *SH_GetSpan(const shape_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return sh_span_full; }
int SH_TestSpan(shape_t *, int32_t, int32_t, int32_t, int32_t) { return 1; }
void SH_GetLevelBounds(const shape_t *, int32_t, int32_t bounds[4]) {
    bounds[0] = bounds[1] = -SV_LINK_LIMIT;
    bounds[2] = bounds[3] = SV_LINK_LIMIT;
}
void SH_RetainShape(shape_t *) {}
void SH_ReleaseShape(shape_t *) {}

void SV_MaskRow(int16_t *, const int16_t *, const int16_t *, int32_t) {}
void SV_MaskRowInverted(int16_t *, const int16_t *, const int16_t *, int32_t) {}
sv_surface_t *SV_CompositeTile(sv_surface_t *, snapshot_t *, int32_t, int32_t, int32_t, const int32_t *,
                               const int32_t *, int32_t) {
    return nullptr;
}
int32_t SV_SampleRect(sv_rect_request_t *, int32_t, int32_t) { return 0; }

void BR_FreeDab(dab_t *) {}
void BR_BlendTileRow(stroke_tile_t *, int32_t, int32_t, int32_t, int32_t, int16_t *) {}
stroke_tile_t *BR_CreateStrokeTile(stroke_t *, int32_t, int32_t, int32_t, const int16_t *) { return nullptr; }
void BR_RenderDabToTile(stroke_tile_t *, dab_t *) {}
void BR_FreeStrokeTile(stroke_tile_t *) {}
stroke_t *BR_DabStroke(const dab_t *) { return nullptr; }
int32_t BR_StrokeKind(const stroke_t *) { return 0; }
void BR_ClearBrushTiles(int32_t) {}

void SV_SampleLoop(int32_t, int32_t) {}
void SV_FloodLoop(int32_t) {}
void SV_SelectLoop(int32_t) {}
void SV_BuildUnionTrees(snapshot_t *, const sv_api_t *, int32_t, int32_t, int32_t) {}
void SV_BuildFrame(frame_t *, const sv_api_t *) {}

int SV_LoadImportImage(const char16_t *) { return 0; }
int SV_ImportImageAsLayer(void) { return 0; }
