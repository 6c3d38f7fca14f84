// What the brush engine needs of its neighbours above it: the renderer's
// images for the pictures it shows of itself (the brush list's spirals, the
// texture and pickup views) and the interface's scale. The program hands
// them over at start through br_extern; the brush includes none of their
// headers, so it builds and paints without them. (The frame counter it ages
// its jobs by is the platform's, utilities/mt_system.h.)
#pragma once

#include <stdint.h>

#include "utilities/mt_system.h"

struct stroke_t;
struct dab_t;
struct stroke_tile_t;
struct br_pickup_t;
struct r_image_t;  // the renderer's; the brush only holds it

// Every entry may be null: without images the brush makes no pictures, and
// without a scale every size keeps its 96-dpi value.
struct br_extern_t {
    // A new, empty RGBA image; `shared` puts a small picture in the
    // interface's atlas, else it gets a texture of its own. Null on failure.
    r_image_t *(*create_image)(const char *name, int32_t width, int32_t height, int32_t shared);
    // Replaces the image's pixels from its top-left corner with rows of
    // `width` RGBA pixels.
    void (*upload_image)(r_image_t *image, int32_t width, int32_t height, const uint8_t *rgba);
    void (*free_image)(r_image_t *image);
    void (*image_size)(const r_image_t *image, int32_t *width, int32_t *height);
    // The whole image to write in place, rows `*pitch` bytes apart; null when
    // it cannot be had. Each lock that succeeds is followed by one unlock.
    uint8_t *(*lock_image)(r_image_t *image, int32_t *pitch);
    void (*unlock_image)(r_image_t *image);
    // A size given at 96 dpi, in pixels of the interface's scale.
    int32_t (*scale)(int32_t value);
};
extern br_extern_t br_extern;

// The brush's side of br_extern: each works when its entry is missing.
r_image_t *BR_CreateImage(const char *name, int32_t width, int32_t height, int32_t shared);
void BR_UploadImage(r_image_t *image, int32_t width, int32_t height, const uint8_t *rgba);
void BR_FreeImage(r_image_t *image);
int32_t BR_Scale(int32_t value);
int BR_IsLargeInterface(void);
