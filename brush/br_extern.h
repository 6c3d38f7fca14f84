// What the brush engine calls of its neighbours that do not exist in this
// tree yet: the renderer's images and the interface metrics. The
// declarations carry the names and arguments those modules export; until
// they land, the renderer stand-ins (tests/standins/renderer.cpp) define
// them for the tests, benchmarks and the engine driver.
#pragma once

#include <stdint.h>

struct stroke_t;
struct dab_t;
struct stroke_tile_t;
struct br_pickup_t;

// A renderer image: list links, id, size, name.
struct r_image_t {
    r_image_t *next;
    r_image_t *prev;
    int32_t id;
    int32_t width;
    int32_t height;
    char name[261];
};

#ifndef ATLAS_UNIQUE
#define ATLAS_UNIQUE 0
#endif
#ifndef ATLAS_UI
#define ATLAS_UI 4
#endif
#ifndef IMG_RGBA8
#define IMG_RGBA8 0
#endif

r_image_t *R_CreateImage(const char *name, int32_t width, int32_t height, const void *pixels, int32_t atlas,
                         int32_t format);
// Replaces the image's pixels; `row_length` is the source row length in pixels.
void R_UploadImage(r_image_t *image, int32_t width, int32_t height, int32_t row_length, const void *pixels,
                   int32_t format);
void R_FreeImage(r_image_t *image);
// Locks a rectangle of an image's atlas texture; BGRA bytes, pitch in bytes.
int RB_LockImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                 uint8_t **out_pixels);
void RB_UnlockImage(int32_t id);

// An interface size at 96 dpi scaled for an interface scale level 0..4.
int32_t Metric_Scale(int32_t value, int32_t level);
