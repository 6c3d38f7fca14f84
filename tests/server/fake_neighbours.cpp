// Stand-ins for the neighbours of the engine that are not built yet
// (selection shapes, dabs and stroke tiles, compositing, frame building, the
// sampling, flood and select stages, image import). Tests and benchmarks
// only: the documents they drive never select, stroke, import or draw, and
// their links read no source through compositing.
#include <string.h>

#include "server/sv_local.h"

int SH_TestSpan(shape_t *, int32_t, int32_t, int32_t, int32_t) { return 1; }
void SH_GetLevelBounds(const shape_t *, int32_t, int32_t bounds[4]) { memset(bounds, 0, 4 * sizeof(int32_t)); }
void SH_ReleaseShape(shape_t *) {}
void SH_RetainShape(shape_t *) {}
void BR_FreeDab(dab_t *) {}
int SV_LoadImportImage(const char16_t *) { return 0; }
int SV_ImportImageAsLayer(void) { return 0; }

static const int16_t span_row[129] = {};
const int16_t *sh_span_full = span_row;
const int16_t *sh_span_empty = span_row;
const int16_t *SH_GetSpan(const shape_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return sh_span_full; }
void SV_MaskRow(int16_t *, const int16_t *, const int16_t *, int32_t) {}
void SV_MaskRowInverted(int16_t *, const int16_t *, const int16_t *, int32_t) {}
sv_surface_t *SV_CompositeTile(sv_surface_t *, snapshot_t *, int32_t, int32_t, int32_t, const int32_t *,
                               const int32_t *, int32_t) {
    return nullptr;
}
int32_t SV_SampleRect(sv_rect_request_t *, int32_t, int32_t) { return 0; }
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
