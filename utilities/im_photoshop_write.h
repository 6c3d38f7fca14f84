// The program's own writer of layered Photoshop documents (8-bit RGB,
// PackBits rows) and the export job that uses it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "utilities/im_pixel.h"
#include "utilities/mt_file.h"
#include "utilities/standard.h"

struct job_t;

#define PSD_MAX_SIDE 20000
#define PSD_MAX_LAYERS 1024
#define PSD_NAME_BYTES 128
// The layer's own name in UTF-16, with its terminator (the engine's size).
#define PSD_UNICODE_NAME_UNITS 64
#define PSD_MERGED_CHANNELS 4
#define PSD_WRITE_BUFFER (1 << 20)

// The layer flags the writer reads: the image engine's own values, which it
// hands over unchanged (the engine checks that they agree).
#define PSD_LAYER_BACKGROUND 1
#define PSD_LAYER_VISIBLE 8
#define PSD_LAYER_CLIPPED 0x10
#define PSD_LAYER_ALPHA_LOCK 0x40

struct psd_layer_t {
    int32_t left; // relative to the merged image's top-left corner
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t blend_mode; // BLEND_*
    int32_t flags;      // PSD_LAYER_*
    im_q14_t *pixels;   // width x height; belongs to the export job
    float opacity;      // 0 to 1
    char name[PSD_NAME_BYTES];
    char16_t unicode_name[PSD_UNICODE_NAME_UNITS];
};

// The rows sampled so far, while the engine still samples the pixels the job
// writes: the job packs each row once it is in, into the block over the rows
// it has packed, and writes the file once every row is. The engine owns the
// record and every pixel block then, and reads no row it has published.
struct psd_progress_t {
    int32_t rows[PSD_MAX_LAYERS + 1]; // each layer's, then the merged image's; grows only
    int32_t cancelled;                // the job ends without writing
    std_event_t *more;                // set after rows or the cancel
};

// The argument of the PSD export job.
struct psd_export_t {
    int32_t dpi;
    int32_t width; // of the merged image and of every layer's pixels as sampled
    int32_t height;
    int32_t target_width;
    int32_t target_height;
    int32_t layer_count; // 0 to 1024
    char16_t path[MT_MAX_PATH + 1];
    psd_layer_t layers[PSD_MAX_LAYERS]; // bottom layer first; rows past the count are zero
    im_q14_t *merged;
    // Null when every pixel is in when the job starts, which then owns the
    // blocks; else the rows sampled so far (only at the sampled size).
    psd_progress_t *progress;
};

// One file being written. A failed write, seek or close sets `error`, which
// stays set, so a short file is never taken for a written one.
struct psd_writer_t {
    FILE *file;
    int32_t width;
    int32_t height;
    int32_t layer_flags[PSD_MAX_LAYERS];
    int64_t channel_table[PSD_MAX_LAYERS];
    int64_t layer_and_mask_length;
    int64_t layer_info_length;
    int16_t merged_channels;
    int32_t error;
    // Asked before each write when set (the export job's stop): once it
    // says so the writing ends, as a failed write does, with no file.
    int (*stopped)(void);
    uint8_t *row;    // one channel row before packing
    uint8_t *packed; // the same row packed
    int32_t row_capacity;
    char *buffer; // the file's output buffer
    // The file is written under `temp_name` beside `final_name` and takes
    // that name only when all of it is written (see MT_WholeFileNames).
    char final_name[1100];
    char temp_name[1100];
};

// The worst case of PackBits: literals of 128 bytes behind one header each.
static inline int32_t Psd_PackBound(int32_t width) { return width + width / 128 + 1; }
// Packs one row; returns the packed length.
int32_t Psd_PackBits(uint8_t *out, const uint8_t *in, int32_t count);

psd_writer_t *Psd_Create(const char16_t *path, int32_t width, int32_t height, int32_t layer_count, int32_t dpi);
// `unicode_name` (null: the 8-bit name's characters) goes into the record
// beside the 8-bit `name`.
int Psd_WriteLayerRecord(psd_writer_t *writer, int32_t width, int32_t height, int32_t blend_mode, float opacity,
                         int32_t flags, int32_t left, int32_t top, int32_t index, const char *name,
                         const char16_t *unicode_name);
int Psd_WriteLayerChannels(psd_writer_t *writer, int32_t width, int32_t height, const im_q14_t *pixels,
                           int32_t index);
int Psd_WriteMerged(psd_writer_t *writer, int32_t width, int32_t height, const im_q14_t *pixels);
// Closes the file and frees the writer; 1 only when every byte reached the file.
int Psd_Close(psd_writer_t *writer);
int Psd_WriteU16(psd_writer_t *writer, uint32_t value);
int Psd_WriteU32(psd_writer_t *writer, uint32_t value);

// The job body: writes the document and frees every pixel block it owns;
// the result is one int32, 1 when the file was written.
void Im_PsdExportJob(void *argument, void *result);
// Copies the record into a new job and starts it.
job_t *Im_StartPsdExport(const psd_export_t *psd);
// Tells a job writing from `progress` that more rows are in (or that it is
// cancelled).
void Im_PsdProgressed(psd_progress_t *progress);
