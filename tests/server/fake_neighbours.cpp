// Stand-ins for the neighbours of the engine that are not built yet
// (dabs and stroke tiles, compositing, frame building, the
// sampling, flood and select stages, image import). Tests and benchmarks
// only: the documents they drive never stroke, import or draw, and
// their links read no source through compositing.
#include <string.h>

#include "server/sv_local.h"
#include "server/sv_select_all.h"

void BR_FreeDab(dab_t *) {}
int SV_LoadImportImage(const char16_t *) { return 0; }
int SV_ImportImageAsLayer(void) { return 0; }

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
void SV_BuildUnionTrees(snapshot_t *, const sv_api_t *, int32_t, int32_t, int32_t) {}
void SV_BuildFrame(frame_t *, const sv_api_t *) {}
static sv_surface_t empty_surface = {nullptr, 512, 4, 128, 128, 0, 0, nullptr};
sv_surface_t *sv_empty_view = &empty_surface;
sv_surface_t *sv_background_view = nullptr;
uint64_t SV_SamplePoint(int32_t, float, float) { return 0; }
sv_node_t *SV_GetNodeForScan(int32_t) { return nullptr; }
