// What the brush engine calls of its neighbours that do not exist in this
// tree yet: the dab records and their cache, stroke tiles, smudge pick-up,
// the renderer's images, the interface metrics and the noise of the image
// utilities. The declarations carry the names and arguments those modules
// export; until they land, only test programs define them.
#pragma once

#include <stdint.h>

struct stroke_t;

// A dab (the dab module): its record starts with the list links of
// br_link_t and then the stroke pointer that holds a reference on the stroke.
struct dab_t;
// A stroke tile (the stroke-tile module): its record starts with the list
// links of br_link_t.
struct stroke_tile_t;
// A pick-up buffer of a smudge stroke (the smudge module).
struct br_pickup_t;
// A renderer image.
struct r_image_t;

#ifndef ATLAS_UI
#define ATLAS_UI 4
#endif
#ifndef IMG_RGBA8
#define IMG_RGBA8 0
#endif

// Appends a new dab to the stroke's pending list and counts it in dab_count.
dab_t *BR_AllocDab(stroke_t *stroke, int32_t stage, float x, float y, float major, float minor, float angle,
                   float opacity, float flow, float bristle, float texture, float interior, float ramp_start,
                   float ramp_end, const int16_t colour[3], int32_t mirror, int32_t flags);
// Unlinks a dab, releases its stroke reference and puts it on the free dab list.
void BR_FreeDab(dab_t *dab);
// Frees a stroke tile with its children and buffers; unlinks it from its stroke.
void BR_FreeStrokeTile(stroke_tile_t *tile);
br_pickup_t *BR_CreatePickup(int32_t side);
// Frees a pick-up buffer made by BR_CreatePickup: pixels, weights and record.
void BR_FreePickup(br_pickup_t *pickup);

r_image_t *R_CreateImage(const char *name, int32_t width, int32_t height, const void *pixels, int32_t atlas,
                         int32_t format);
// Locks a rectangle of an image's atlas texture; BGRA bytes, pitch in bytes.
int RB_LockImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                 uint8_t **out_pixels);
void RB_UnlockImage(int32_t id);

// An interface size at 96 dpi scaled for an interface scale level 0..4.
int32_t Metric_Scale(int32_t value, int32_t level);

