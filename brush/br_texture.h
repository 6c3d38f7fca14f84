// Grain and deckle textures: tiling Q14 images with a pyramid of levels,
// built from a small noise descriptor on the "JOBS" worker.
#pragma once

#include <stdint.h>

#include "utilities/os_job.h"

struct r_image_t;

#define BR_TEXTURE_LEVELS 8
#define BR_TEXTURE_ZERO_SIDE 128
#define BR_TEXTURE_NAME_SIZE 264

// Compared byte for byte: every field is 32 bits wide and there is no padding.
struct br_texture_desc_t {
    int32_t type;  // 0 fractal noise, 1 relief
    float scale;   // noise cell 2^floor(scale) pixels
    float shape;
    float exponent;
    float weights[6];
    float light_x;
    float light_y;
    float in_low;
    float in_high;
    float out_low;
    float out_high;
    float gamma;
};
static_assert(sizeof(br_texture_desc_t) == 68, "texture descriptors are compared bytewise");

struct br_texture_level_t {
    int16_t *data;  // width x height Q14, rows top-down
    int32_t width;
    int32_t height;
};

struct br_texture_t {
    int32_t placeholder;
    int32_t released;
    int32_t use_count;
    int32_t build_time;
    br_texture_desc_t desc;
    br_texture_level_t *level_table;  // &levels[1]: entry L is document level L
    br_texture_level_t levels[BR_TEXTURE_LEVELS];
};

struct br_texture_job_t {
    char name[BR_TEXTURE_NAME_SIZE];  // empty: built from the descriptor
    br_texture_desc_t desc;
};

// Every level of a placeholder points here.
extern int16_t br_texture_zero[BR_TEXTURE_ZERO_SIDE * BR_TEXTURE_ZERO_SIDE];

br_texture_t *BR_AllocTexture(const br_texture_desc_t *desc);
job_t *BR_CreateTextureJob(const br_texture_desc_t *desc);
void CreateTextureImage(void *argument, void *result);
void BR_FreeTexture(br_texture_t *texture);
// Drops one use of a texture; frees it once its brush has replaced it and
// no stroke uses it any more.
void BR_ReleaseTexture(br_texture_t *texture);
// The tone curve of a descriptor applied to one value.
float BR_ToneCurve(const br_texture_desc_t *desc, float value);
// Copies the texture's 256 x 256 level as grey into a renderer image.
void BR_CopyTextureToImage(r_image_t *image, const br_texture_t *texture);
