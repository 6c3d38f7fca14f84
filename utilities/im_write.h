// Writing pictures: 8-bit RGBA through FreeImage into PNG, JPEG, TIFF, TGA,
// BMP or ICO by the file's extension, and the image export job.
#pragma once

#include <FreeImage.h>
#include <stdint.h>

#include "utilities/im_pixel.h"
#include "utilities/mt_file.h"

struct job_t;

// The largest icon FreeImage's icon writer takes.
#define IM_MAX_ICON_SIDE 128

// The argument of the image export job.
struct im_export_t {
    char16_t path[MT_MAX_PATH + 1];
    int32_t width; // of the pixels
    int32_t target_width; // of the file
    int32_t height;
    int32_t target_height;
    int32_t quality; // JPEG quality
    int32_t dpi;
    float mirror_x; // below 0: mirror left to right
    float mirror_y; // below 0: mirror top to bottom
    im_q14_t *pixels; // width x height; belongs to the job from submission
};

// The export job the engine polls; set by the engine when it starts one.
extern job_t *im_export_job;
// Asks the export job running now to stop: it ends at its next row and
// leaves no file, nor half of one. The stop holds until Im_ClearExportStop,
// which the engine calls once the stopped job is done.
void Im_StopExport(void);
void Im_ClearExportStop(void);
// The export job's writers call it after each step of their writing (a
// row, a block of the file): it counts the step as the job's progress,
// calls the look hook when one is set, and returns 1 when the export job
// running now is to stop there.
int Im_CountExportStep(void);
// How many looks at the stop the export jobs have taken so far: it grows
// while a job's writing goes on, and not while a write hangs.
int64_t Im_ExportLooks(void);
// Whether the stop was asked, without a look: for the look hook itself.
int Im_ExportStopAsked(void);
// Called at each look the export job takes at the stop, on the job's
// thread; null for none. Tests hold the writing there.
typedef void (*im_export_look_fn)(void);
void Im_SetExportLookHook(im_export_look_fn hook);

// Hears that `rows` rows of a picture are written; 0 ends the writing.
typedef int (*im_rows_done_t)(void *data, int32_t rows);
// Straight-alpha RGBA rows, top-down, as a PNG in a new block of the default
// heap (RGB where every pixel is opaque, else RGBA): 0, or a negative ERR_* code (a writing ended by `rows_done` too).
// Written row by row with libpng, so the caller can follow it and end it.
int Im_EncodePng(void **out_block, int64_t *out_size, int32_t width, int32_t height, const im_rgba8_t *pixels,
                 int32_t dpi, im_rows_done_t rows_done, void *data);

// 1 when the file was written, 0 when anything failed. The pixels stay the caller's.
int Im_WriteFile(const char16_t *path, int32_t width, int32_t height, int32_t quality, int32_t dpi,
                 const im_rgba8_t *pixels);
// Im_WriteFile for the export job, of pixels it gives up: the library may
// read them where they are, so they are left in its order, no longer RGBA
// top-down. It stops when the export is stopped (Im_StopExport), with no
// file written.
int Im_WriteFileInPlace(const char16_t *path, int32_t width, int32_t height, int32_t quality, int32_t dpi,
                        im_rgba8_t *pixels);
// 0 and a new block of the default heap, or a negative ERR_* code. The caller
// holds freeimage_lock.
int Im_EncodeMemory(void **out_block, int64_t *out_size, FREE_IMAGE_FORMAT format, int32_t width, int32_t height,
                    const im_rgba8_t *pixels, int32_t quality, int32_t dpi);
// 0 or a negative ERR_* code. The caller holds freeimage_lock.
int Im_AllocBitmap(FIBITMAP **out_bitmap, int32_t *out_bytes_per_pixel, FREE_IMAGE_FORMAT format, int32_t width,
                   int32_t height, int32_t dpi);
// The most memory the export job takes beyond the width x height pixels it
// is given, to write them to the path's format at the target size: the
// resize, the library's copy of the pixels and the encoded file, which is
// held in memory until it is written whole. In bytes.
int64_t Im_ExportHeldBytes(const char16_t *path, int32_t width, int32_t height, int32_t target_width,
                           int32_t target_height);
// The job body: mirrors, resizes, writes and frees the pixels; the result is
// one int32, 1 when the file was written.
void Im_ExportJob(void *argument, void *result);
// 0 while im_export_job runs; once it is done, frees it and returns 1 when
// the file was written, else 2.
int Im_PollExport(void);
