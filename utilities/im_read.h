// Reading pictures into memory: the interface pictures compiled into the
// program and image files.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// Load flags.
#define IM_Q14 0x01          // return im_q14_t instead of im_rgba8_t
#define IM_SCALE_1X 0x02
#define IM_SCALE_125 0x04    // "@1.25x"
#define IM_SCALE_150 0x08    // "@1.5x"
#define IM_SCALE_200 0x10    // "@2x"
#define IM_SCALE_250 0x20    // "@2.5x"
#define IM_SCALE_SCREEN 0x40 // level from the screen's DPI, not the interface scale
#define IM_SCALE_ANY (IM_SCALE_1X | IM_SCALE_125 | IM_SCALE_150 | IM_SCALE_200 | IM_SCALE_250)

// One row of the internal picture table. A row with a width and a height
// holds the program's run-length stream; one without holds a PNG file.
struct im_internal_t {
    const char *name; // "cvl_" picture variant "_png"; null ends the table
    const uint8_t *bytes;
    int32_t size;
    int32_t width;
    int32_t height;
};

// The interface pictures, ended by a row whose name is null.
extern const im_internal_t *im_internal_table;

// An im_rgba8_t block (im_q14_t with IM_Q14) or null. The path is UTF-16 of
// at most 260 units.
void *Im_LoadFile(const char16_t *path, int32_t *out_width, int32_t *out_height, int32_t *out_dpi, int32_t flags);
// The same; `out_error` (may be null) gets 0 or why nothing was loaded: an
// ERR_* code of the file, its header, its weight or its decoding.
void *Im_LoadFileWithError(const char16_t *path, int32_t *out_width, int32_t *out_height, int32_t *out_dpi,
                           int32_t flags, int *out_error);
// The bytes of an internal picture ("cvl_" names, looked up only in the
// internal table) or of the whole file mapped read-only; null when neither.
// Width and height are those of an internal run-length picture, else 0.
const void *Im_OpenSource(const char16_t *name, int64_t *out_size, int32_t *out_width, int32_t *out_height,
                          int32_t flags);
// Expands an internal run-length picture; null when width or height is 0 or
// the stream does not make exactly that picture.
im_rgba8_t *Im_DecodeInternal(const uint8_t *bytes, int64_t size, int32_t width, int32_t height);

// The thumbnail load job: the argument block...
#define IM_LOAD_RESIZE_FAST 0x01 // resize method: Im_ResizeFast, else Im_ResizeRgba8
struct im_load_t {
    char16_t path[261];
    int32_t flags;
    int32_t target_width;
    int32_t target_height;
};
// ...and its result block. The pixels belong to whoever collects the job.
struct im_load_result_t {
    int32_t done; // 1 when the picture was loaded
    im_rgba8_t *pixels;
    int32_t width;
    int32_t height;
    int32_t original_width;
    int32_t original_height;
};

// The body of the load job (im_load_t in, im_load_result_t out): a PSD's
// merged image or a picture file, resized to the target size when both
// target sides are above 0 (the aspect ratio is not kept).
void Im_LoadAny(void *argument, void *result);
