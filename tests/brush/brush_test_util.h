// Shared helpers of the brush tests.
#pragma once

#include <stdint.h>

#include <string>

#include <vector>

#include "brush/br_smudge.h"
#include "brush/br_stroke.h"
#include "brush/br_tile.h"
#include "utilities/os_job.h"

// A dab as the stroke placed it.
struct taken_dab_t {
    int32_t stage;
    float x, y, major, minor, angle;
    float opacity, flow, bristle, texture, interior;
    int32_t mirror;
    int32_t flags;
};

// Copies the stroke's pending dabs, then frees them the way the image engine
// does when their work is complete.
std::vector<taken_dab_t> BrushTest_TakeDabs(stroke_t *stroke);
// BR_AddStrokePoint with the sample's values given in place.
inline void BrushTest_AddPoint(stroke_t *stroke, pen_sample_t sample) { BR_AddStrokePoint(stroke, &sample); }
// Leaves the pending dabs in place but moves them to the done list.
void BrushTest_MoveDabsToDone(stroke_t *stroke);
stroke_tile_t *BrushTest_AddTile(stroke_t *stroke);

// Writes a w x h RGBA picture (rows top-down) as a PNG; returns success.
bool BrushTest_WritePng(const std::string &path, int w, int h, const uint8_t *rgba);
// Polls the result of a tip or texture job for up to 20 seconds.
void *BrushTest_WaitJob(job_t *job);
// Heap blocks alive in all heaps.
int64_t BrushTest_LiveBlocks(void);
