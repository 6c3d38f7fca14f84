// Image files: FreeImage's set-up and lock (for the writers), decoding of a
// picture's bytes from outside, and the facts of an image file.
#pragma once

#include <stdint.h>

#include "utilities/im_decode.h"
#include "utilities/im_pixel.h"

struct im_info_t {
    const char *format; // "BMP", "JPEG", "PNG", "TARGA", "TIFF" or "Unknown"
    int32_t file_size;
    int32_t bits_per_pixel;
    int32_t width;
    int32_t height;
    int32_t dots_per_meter_x;
    int32_t dots_per_meter_y;
};

// Every FreeImage call runs with this spin lock held. Reading pictures does
// not use FreeImage.
extern volatile int32_t freeimage_lock;
extern int64_t freeimage_uses;

// Counts one use of FreeImage and initialises it on the first; the caller
// holds freeimage_lock.
void Im_FreeImageUse(void);
// FreeImage's output-message callback.
void Im_FreeImageMessage(int format, const char *message);

// Decodes a BMP, ICO, JPEG, PNG, TARGA or TIFF file held in memory into a
// new im_rgba8_t block, apart from the program (im_apart); null when it
// cannot. `name` helps to find the format when the bytes do not tell.
im_rgba8_t *Im_DecodeMemory(const void *bytes, int64_t size, const char16_t *name, int32_t *out_width,
                            int32_t *out_height, int32_t *out_dpi);
// Dots per inch from the smaller of a picture's two resolutions.
int32_t Im_DotsPerInch(const im_header_t *header);
// 0 or a negative ERR_* code: the facts come from the file's header, and
// the picture must decode.
int Im_GetInfo(const char16_t *path, im_info_t *info);
// 1 when the path ends (case-insensitively) with one of the readable
// picture extensions; no dot is required.
int Im_IsSupportedExtension(const char16_t *path);
