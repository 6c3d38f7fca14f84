// Test doubles for the modules the brush engine calls but that are not in
// this tree yet: dabs, stroke tiles, pick-up buffers, renderer images,
// interface metrics and the fractal noise.
#pragma once

#include <stdint.h>

#include <vector>

#include "brush/br_stroke.h"

// The fake dab keeps what BR_AllocDab was given.
struct dab_t {
    br_link_t link;
    stroke_t *stroke;
    int32_t stage;
    float x, y, major, minor, angle;
    float opacity, flow, bristle, texture, interior, ramp_start, ramp_end;
    int32_t mirror;
    int32_t flags;
};

struct stroke_tile_t {
    br_link_t link;
    stroke_t *stroke;
};

struct br_pickup_t {
    int32_t side;
};

struct fake_dab_t {
    int32_t stage;
    float x, y, major, minor, angle;
    float opacity, flow, bristle, texture, interior;
    int32_t mirror;
    int32_t flags;
};

// Copies the stroke's pending dabs, then frees them the way the image engine
// does when their work is complete.
std::vector<fake_dab_t> Fake_TakeDabs(stroke_t *stroke);
// Leaves the pending dabs in place but moves them to the done list.
void Fake_MoveDabsToDone(stroke_t *stroke);
stroke_tile_t *Fake_AddTile(stroke_t *stroke);

// The bytes that BR_CopyTextureToImage wrote through the fake atlas lock.
extern uint8_t fake_atlas[256 * 256 * 4];
extern int32_t fake_lock_count;
extern int32_t fake_unlock_count;
