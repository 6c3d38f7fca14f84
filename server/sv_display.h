// The display path of the engine: compositing of tiles and rectangles, the
// union trees of the views and the building of each frame's atlas tiles and
// quads. Main thread only.
#pragma once

#include "brush/sh_span.h"
#include "server/sv_local.h"
#include "utilities/im_pixel.h"
#include "utilities/command.h"
#include "utilities/math.h"

// ---------------------------------------------------------------------------
// Compositing (sv_composite_tile, sv_composite_rect)

#define SV_COMPOSITE 0
#define SV_COMPOSITE_BACKGROUND 1
#define SV_COMPOSITE_SELECTED 3
#define SV_COMPOSITE_LAYER 10000
#define SV_COMPOSITE_GROUP 20000

// Flags of SV_CompositeTile.
#define SV_COMPOSE_REQUEST 1
#define SV_COMPOSE_NO_WAIT 4
#define SV_COMPOSE_NO_STROKES 8

// Flags of a rectangle request.
#define SV_RECT_REQUEST 1
#define SV_RECT_NO_FRAME 2


struct sv_composite_source_t {
    sv_surface_t view;
    void *stroke_tile;
    layer_t *layer;
    uint64_t clear;
};

int SV_SampleRectNode(sv_rect_request_t *request, int32_t key, int32_t depth);
void SV_CompositeMerge(sv_composite_source_t *sources, int32_t *count, int32_t mode, int32_t c, const int32_t rect[4]);
void SV_CompositeApplyStroke(snapshot_t *snapshot, sv_composite_source_t *source, int32_t key, int32_t depth,
                             const int32_t rect[4]);
void SV_CompositeMakeWritable(sv_surface_t *view);
// Makes scratch tiles until `count` wait unused, their pages faulted in:
// the first display of a stroke copies its layer into two.
void SV_CompositePrepareScratch(int32_t count);
void SV_CompositeExtend(sv_surface_t *view, uint64_t color, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Returns the scratch tiles to the engine heap (shut-down).
void SV_CompositeShutdown(void);
// The scratch tiles kept, waiting or in use.
int32_t SV_CompositeScratchCount(void);

// ---------------------------------------------------------------------------
// Union trees of the views (sv_union)

#define UNION_COARSE 1
#define UNION_READY 2
#define UNION_PENDING 3

// Flags of SV_BuildUnionTrees.
#define SV_UNION_HIDDEN 1
#define SV_UNION_NO_LIMIT 2

// Outstanding view requests a build stops at.
#define SV_VIEW_REQUEST_CAP 50

struct sv_union_area_t {
    math_edge_t edges[4];
    int32_t floor_level;
    const snapshot_t *snapshot;
};

sv_union_t *SV_BuildViewUnion(snapshot_t *snapshot, const sv_view_t *view, int32_t zoom_add, int32_t aux_add,
                              int32_t flags, int32_t *counter);
sv_union_t *SV_BuildUnionNode(const sv_union_area_t *area, int32_t count, const int32_t *members, int32_t key,
                              int32_t depth, int32_t *counter);
void SV_FreeUnionTree(sv_union_t *node);
int32_t SV_UnionFloorLevel(const sv_union_t *node);
// The roots of the last build, one per view of its api, in view order.
int32_t SV_UnionRootCount(void);
sv_union_t *SV_UnionRoot(int32_t index);
void SV_FreeUnionTrees(void);
// Statistics since the engine's start: union nodes made, and builds given
// again from what was kept; SV_Init sets both to 0.
int64_t SV_UnionNodesBuilt(void);
int64_t SV_UnionBuildsKept(void);
void SV_ResetUnionCounts(void);

// ---------------------------------------------------------------------------
// Frame building and atlas upload (sv_frame_build)

extern cvar_t sv_debug_upload;

void SV_EmitQuadsAndUploadTiles(frame_t *frame, const sv_api_t *api, int32_t floor_level);
int64_t SV_EmitUnionTree(const sv_api_t *api, int32_t floor_level, int64_t budget, int32_t mode, int32_t layer_key,
                         const sv_union_t *node, int count_only);
sv_atlas_tile_t *SV_UploadTile(const sv_api_t *api, int32_t mode, int32_t layer_key, const sv_union_t *node);
int64_t SV_CountUploadPixels(int32_t layer_key, const sv_union_t *node);
void SV_EmitQuad(const sv_api_t *api, const sv_atlas_tile_t *entry, int32_t key, int32_t depth);
void SV_EmitQuarterQuad(const sv_api_t *api, const sv_atlas_tile_t *entry, int32_t key, int32_t depth, int32_t quadrant);
// Converts a row of premultiplied Q14 pixels to 8-bit blue, green, red, alpha.
void SV_ConvertRowBGRA(uint8_t *dst, const int16_t *src, int32_t count);
// Gives back the quad list the frame build keeps from frame to frame (it
// lies in the engine heap); the frame scheduler's own end is SV_FrameEnd.
void SV_FreeFrameQuads(void);
// The quads the kept list has room for.
int32_t SV_FrameQuadCapacity(void);
