// Brushes: named, persistent sets of painting parameters with the tips and
// textures built from them. The interface edits the active brush's
// parameters in place through `br`; readers notice changes by checksum.
#pragma once

#include <stdint.h>

#include "brush/br_stamp.h"
#include "brush/br_texture.h"
#include "utilities/os_job.h"

struct r_image_t;
struct lm_state_t;

#define BR_KIND_BUILDUP 0
#define BR_KIND_SMUDGE 1
#define BR_KIND_MAX 2

#define BRF_SECOND_STAGE 0x1
#define BRF_JAGGED 0x2
#define BRF_TIP_A_VARIANT 0x4
#define BRF_TIP_B_VARIANT 0x8
#define BRF_SCATTER_2D 0x10
#define BRF_SUPERSAMPLE 0x20
#define BRF_SUPERSAMPLE_10 0x40
#define BRF_SUPERSAMPLE_20 0x80
#define BRF_SUPERSAMPLE_40 0x100
#define BRF_SUPERSAMPLE_60 0x200
#define BRF_SUPERSAMPLE_80 0x400
#define BRF_STABILIZER 0x800
#define BRF_PRESSURE_SIZE 0x1000
#define BRF_PRESSURE_FLOW 0x2000
#define BRF_PRESSURE_OPACITY 0x4000
#define BRF_PRESSURE_BRISTLE 0x8000
#define BRF_PRESSURE_INTERIOR 0x10000
#define BRF_TIME_SPACING 0x20000
#define BRF_LINEAR_HACK_V2 0x40000

// The flags that BR_ResetParams restores with the exposed rows.
#define BRF_RESET_MASK                                                                                        \
    (BRF_LINEAR_HACK_V2 | BRF_PRESSURE_SIZE | BRF_PRESSURE_FLOW | BRF_PRESSURE_OPACITY | BRF_PRESSURE_BRISTLE | \
     BRF_PRESSURE_INTERIOR)

#define BR_PARAM_COUNT 26
#define BR_NAME_SIZE 64
#define BR_PATH_SIZE 261
#define BR_SIZE_CURVE_POINTS 6

// Copied whole into every stroke and checksummed as raw bytes: the two pad
// words are explicit so that every byte of a copy is defined.
struct brush_params_t {
    int32_t stabilizer;
    int32_t generation;
    uint32_t flags;
    uint32_t exposed;
    int32_t kind;
    int32_t blend;
    int32_t angle_mode;  // 0 angle, 1 direction of travel, 2 pen rotation, 3 pen tilt
    float size;
    float flow;
    float ramp_start;
    float ramp_end;
    float opacity;
    float texture;
    float dampen;
    float jagged;
    float interior;
    float hardness;
    float roundness;
    float angle;
    float spacing;
    float min_distance;
    float max_distance;
    float size_jitter;
    float angle_jitter;
    float scatter_count;
    float scatter_spread;
    float resaturation;
    float smudge;
    float blur;
    float size_min;
    float size_max;
    float min_size;
    float min_flow;
    float min_opacity;
    float min_bristle;
    float min_interior;
    float firm_size;
    float firm_flow;
    float firm_opacity;
    float firm_bristle;
    float firm_interior;
    int32_t stage2_kind;
    float stage2_size;
    float stage2_tip;
    float stage2_size_jitter;
    float stage2_angle_jitter;
    float stage2_scatter_count;
    float stage2_scatter_spread;
    float stage2_min_distance;
    float stage2_max_distance;
    float stage2_spacing;
    float stage2_opacity;
    float stage2_flow;
    br_texture_desc_t deckle;
    br_texture_desc_t grain;
    int32_t pad0;
    const float *size_curve;
    int32_t size_curve_points;
    int32_t pad1;
};
static_assert(sizeof(brush_params_t) == 368, "brush_params_t has no hidden padding");

struct br_param_def_t {
    int32_t index;
    int32_t offset;  // of the float in brush_params_t
    float min;
    float max;
    const char *name;
};

struct brush_t {
    brush_t *next;
    brush_t *prev;
    char16_t name[BR_NAME_SIZE];
    char path[BR_PATH_SIZE];
    uint8_t guid[16];
    int32_t serial;
    int32_t load_time;
    brush_params_t params;
    brush_params_t defaults;
    char tip_a_name[BR_PATH_SIZE];
    char tip_b_name[BR_PATH_SIZE];
    job_t *tip_a_job;
    job_t *tip_b_job;
    job_t *deckle_job;
    job_t *grain_job;
    br_tip_t *tip_a;
    br_tip_t *tip_b;
    br_texture_t *deckle;
    br_texture_t *grain;
    r_image_t *spiral_small;
    r_image_t *spiral_large;
    r_image_t *deckle_image;
    r_image_t *grain_image;
    int32_t group;  // nonzero: an entry of the brush list that opens its own path
    // A preset whose tips and textures are not made until it is first needed
    // (BR_PrepareBrush): most presets are never picked in a session.
    int32_t deferred;
    // The parameters as the settings last received them: the periodic save
    // writes a brush again only once they differ.
    brush_params_t saved;
    int32_t saved_valid;
};

struct br_globals_t {
    brush_t *active;
    brush_params_t *params;
    brush_t *paint;
    brush_params_t *paint_params;
    brush_t *smudge;
    brush_params_t *smudge_params;
    brush_t *eraser;
    brush_params_t *eraser_params;
    lm_state_t *line_mode;
    brush_t *first;  // the brush list, in creation order
    brush_t *last;
    int32_t saved_paint_serial;  // the serial of the paint brush the settings last named
};

extern br_globals_t br;
extern const br_param_def_t br_param_defs[BR_PARAM_COUNT];
// The two size-slider curves; their points belong to the size slider.
extern float br_size_curve_general[BR_SIZE_CURVE_POINTS * 2];
extern float br_size_curve_smudge[BR_SIZE_CURVE_POINTS * 2];

// The row's float inside a parameter block.
float *BR_ParamField(brush_params_t *params, int32_t row);
void BR_DefaultParams(brush_params_t *params, uint32_t exposed);

brush_t *BR_CreateBrush(uint32_t exposed);
void BR_SetBrushGuid(brush_t *brush, const char *text);
const char *BR_BrushGuidString(const brush_t *brush);
// "br_" GUID "/" name, into a buffer of BR_PATH_SIZE bytes.
char *BR_SettingName(char *buffer, const brush_t *brush, const char *name);
void BR_SaveBrushParams(brush_t *brush);
void BR_LoadBrushParams(brush_t *brush);
void BR_SelectBrush(brush_t *brush);
void BR_ResetParams(brush_t *brush);
void BR_ResetStabilizer(brush_t *brush);
void BR_ResetTexture(brush_t *brush);
int BR_ParamsModified(const brush_t *brush);
int BR_TextureModified(const brush_t *brush);
int BR_BrushModified(const brush_t *brush);
uint64_t BR_ParamsChecksum(const brush_t *brush);
// 1 when the brush has its tips and textures: none deferred, none pending.
int BR_IsBrushReady(const brush_t *brush);
// Whether the brush shows the row of that name (a br_param_defs name).
int BR_ExposesRow(const brush_t *brush, const char *name);
