// Test doubles for the modules the brush engine calls but that are not in
// this tree yet: the interface metrics and the frame counter; and helpers
// that read the dabs a stroke made.
#pragma once

#include <stdint.h>

#include <vector>

#include "brush/br_stroke.h"
#include "brush/br_smudge.h"
#include "brush/br_tile.h"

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
