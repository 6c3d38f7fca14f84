// Sampling the document at full resolution for the clipboard and for
// exported files: one job at a time, filled tile by tile in engine frames.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"
#include "utilities/mt_file.h"

struct job_t;
struct psd_progress_t;

#define SAMPLE_NONE 0
#define SAMPLE_CLIPBOARD 1
#define SAMPLE_IMAGE 2
#define SAMPLE_PSD 3

#define SAMPLE_MAX_RECTS 1025

struct sv_sample_rect_t {
    int32_t x0, y0, x1, y1;  // canvas pixels, maxima exclusive
    int32_t width, height;
    int32_t tiles_across, tiles_down;
    int32_t layer_id;  // -1 for the composite
    uint8_t *done;     // one byte per 128 x 128 tile, row-major
    im_q14_t *pixels;  // width x height, rows top-down
};

struct sv_sample_t {
    int32_t kind;
    int32_t target_width;
    int32_t target_height;
    int32_t quality;
    int32_t dpi;
    int32_t request_flags;
    int32_t selection;
    int32_t cut;
    char16_t path[MT_MAX_PATH + 1];
    job_t *job;
    // A PSD written as it is sampled: its job packs the rows published in
    // `progress` while the later ones are sampled, and becomes `job` once
    // every tile is in. The pixel blocks stay the sample's meanwhile.
    job_t *stream_job;
    psd_progress_t *progress;
    // The last pass walked every tile and each one still missing waits on a
    // read: nothing moves until the storage thread replies.
    int32_t awaiting_reads;
    // Tiles are sampled in bands of the merged rectangle's tile rows, every
    // rectangle's rows that begin in a band together; bands before this one
    // are done.
    int32_t first_band;
    int32_t band_count;
    // Bands whose blobs were all asked for ahead of their tiles.
    int32_t requested_bands;
    // Bands whose pixel rows the helpers were asked to fault in.
    int32_t prefaulted_bands;
    // More reads than this in flight hold the tiles back from asking for
    // more (0: the engine frame's own limit).
    int32_t read_limit;
    // The nodes in memory when the sampling began, ascending: the work in
    // hand, kept in memory while the sampling reads the rest.
    int32_t *held;
    int32_t held_count;
    // The frame clock at which the blobs of the bands asked for were last
    // marked as used.
    int32_t kept_clock;
    int32_t rect_count;
    sv_sample_rect_t rects[SAMPLE_MAX_RECTS];
};

extern sv_sample_t sv_sample;

void SV_BeginCopyToClipboard(int32_t cut);
void SV_BeginExportImage(const char16_t *path, const int32_t mins[2], const int32_t maxs[2], int32_t target_width,
                         int32_t target_height, int32_t dpi);
void SV_BeginExportPsd(const char16_t *path, const int32_t mins[2], const int32_t maxs[2], int32_t target_width,
                       int32_t target_height, int32_t dpi);
// The engine stage: samples tiles until the deadline (0: none) and finishes
// the job once every tile is in.
void SV_SampleLoop(int32_t deadline, int32_t flags);
// Marks the blobs in memory of the bands asked for and not yet sampled as
// used in this frame, so that memory is made room for with other blobs.
void SV_KeepSampleBlobs(void);
// 1.0 without a job, else the share of tiles sampled.
float SV_GetSampleProgress(void);
// 1 while an export's own loop runs the engine: the sampling then keeps as
// many reads in flight as the memory budget lets it, at the storage thread's
// pace; 0 back to the frame's limit, which keeps the window's own reads from
// queueing behind the export's.
void SV_SetSampleStoragePace(int on);
// While the written file is on its way, sleeps until the writing job ends,
// for at most `milliseconds`; 1 when no writing job runs any more.
int SV_AwaitSampleWriting(int32_t milliseconds);
// While the sampling waits on reads alone, sleeps until the storage thread
// has a reply queued, for at most `milliseconds`; returns at once otherwise.
// 1 when a reply waits.
int SV_AwaitSampleReads(int32_t milliseconds);
