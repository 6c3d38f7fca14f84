// The engine side of the selection tools and the paint bucket: filling a
// layer inside the selection, queries over the selected layers, the flood
// job of the magic wand and the paint bucket, and the select-all scan.
#pragma once

#include <stdint.h>

struct flood_t;
struct layer_t;
struct snapshot_t;
struct sv_node_t;
struct sv_row_job_t;
struct sv_surface_t;

#define SV_FLOOD_NONE 0
#define SV_FLOOD_WAND 1
#define SV_FLOOD_BUCKET 2
#define SV_FLOOD_LASSO 3
// More tile steps than this and a flood gives up as too big.
#define SV_FLOOD_MAX_STEPS 8001
#define SV_SELECT_MAX_ENTRIES 256

struct sv_flood_job_t {
    int32_t kind;
    flood_t *flood;
    int32_t layer_mode;  // 0 the composite of the visible layers, 3 the selected layers
    const char16_t *too_big;
    int32_t spread;  // the bucket's selectSpread and selectBlur at the click
    int32_t blur;
    int32_t steps;
    int32_t combine;  // 0 replace, else the shape combination
};

struct sv_select_entry_t {
    int32_t layer_id;
    int32_t mins[2];  // multiples of 128
    int32_t maxs[2];
};

struct sv_select_work_t {
    int32_t mode;  // 0 idle, 1..4 the pass under way
    sv_select_entry_t entries[SV_SELECT_MAX_ENTRIES];
    int32_t count;
    int32_t index;
    int32_t cursor[2];
    int32_t found[4];
    int32_t result_mins[2];  // inclusive
    int32_t result_maxs[2];
    int32_t started;  // the cursor was set for the first entry
};

// What the application core keeps up to date for the engine: the clicks of
// the two flood tools in canvas pixels, the selection tools' combination,
// the bucket's spread and blur and the fill opacity (0..1).
struct sv_tool_input_t {
    float wand_click[2];
    float bucket_click[2];
    int32_t combine;
    int32_t bucket_spread;
    int32_t bucket_blur;
    float fill_opacity;
};

extern sv_flood_job_t sv_flood_job;
extern sv_select_work_t sv_select_work;
extern sv_tool_input_t sv_tool_input;

void SV_FillLayerColor(layer_t *layer);
int32_t SV_CountSelectedLayers(void);
int32_t SV_SelectedLayerFlags(int32_t operation);
uint64_t SV_SelectedLayersHash(void);
void SV_BeginMagicWand(int32_t layer_mode, int32_t channel_mode, int32_t tolerance);
void SV_BeginPaintBucket(int32_t layer_mode, int32_t channel_mode, int32_t tolerance);
int32_t SV_GetFloodKind(void);
// Drops a flood in progress, as if it had never started.
void SV_CancelFlood(void);
void SV_FloodLoop(uint32_t deadline);
void SV_SelectLoop(uint32_t deadline);
int32_t SV_GetSelectWorkMode(void);
void SV_ClearSelection(void);
void SV_SetSelectionFeather(int32_t value);

// ---- built by other engine modules ----------------------------------------
// The two shared whole tiles of one colour: transparent, and the background.
extern sv_surface_t *sv_empty_view;
extern sv_surface_t *sv_background_view;
// The loaded node object, or null after asking the storage for it.
sv_node_t *SV_GetNodeForScan(int32_t id);
