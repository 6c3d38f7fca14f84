// Brush tips: the coverage mask of one dab at 100 sizes, each with a convex
// hull that bounds the dab and a contour for the brush outline. Tips are
// built on the "JOBS" worker from a hardness value or from a tip image.
#pragma once

#include <stdint.h>

#include "utilities/os_job.h"

#define BR_TIP_LEVELS 100
#define BR_TIP_STEPS 10
#define BR_TIP_NAME_SIZE 264
#define BR_TIP_NAME_MAX 260
#define BR_TIP_FALLOFF 1024
#define BR_SCRATCH_SLOTS 16

struct br_tip_level_t {
    int16_t *block;  // (width + 2) x (height + 2) samples with a zero border
    int16_t *mask;   // block + stride + 1
    int32_t stride;  // width + 2
    int32_t width;
    int32_t height;
    int32_t hull_count;  // closed: the last point repeats the first
    float *hull;         // x, y pairs in -1..1
    int32_t contour_capacity;
    int32_t contour_count;  // points; 2k and 2k + 1 form one segment
    float *contour;
};

struct br_tip_t {
    int32_t released;   // the brush has replaced the tip
    int32_t use_count;  // strokes and dab-cache entries holding it
    uint64_t hash[2];   // XOR of the MD5 digests of every row of every level
    int32_t variant;
    float value;
    int32_t build_time;
    int32_t placeholder;  // made on the spot by BR_DefaultTip: covers nothing
    br_tip_level_t levels[BR_TIP_LEVELS];  // index 10 * height step + width step
};

struct br_tip_job_t {
    int32_t variant;
    float value;
    int32_t give_back;  // the work buffers go back once the tip is made
    char name[BR_TIP_NAME_SIZE];  // empty for a circular tip
};

// Circular falloff, Q14, entry 0 full and entry 1023 empty.
extern int16_t br_tip_falloff[BR_TIP_FALLOFF];

// A tip job for a value that changes, as while a slider is dragged: its work
// buffers stay for the next one.
job_t *BR_CreateTipJob(float value, int32_t variant, const char *name);
// A tip made once, when its brush is first needed: its work buffers go back
// when it is made, since no other job may follow for the rest of the session.
job_t *BR_CreateOnceTipJob(float value, int32_t variant, const char *name);
// The bytes the tip jobs' work buffers hold between jobs.
int64_t BR_TipScratchBytes(void);
// Null while the job runs; else its result pointer (the job is freed).
void *BR_GetTextureResult(job_t *job);
void BR_RoundTipJob(void *argument, void *result);
void BR_ImageTipJob(void *argument, void *result);
br_tip_t *BR_DefaultTip(float value);
void BR_FreeTip(br_tip_t *tip);
// Drops one use of a tip; frees it once its brush has replaced it and
// nothing uses it any more.
void BR_ReleaseTip(br_tip_t *tip);
int BR_TraceOutline(br_tip_level_t *level, int32_t threshold, int32_t conservative);
// The order of the hull's sort, for qsort over points of two floats:
// ascending x, and ascending y where x is equal.
int BR_ComparePoints(const void *a, const void *b);
void BR_ConvexHull(br_tip_level_t *level);
