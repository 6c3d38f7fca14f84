// Reading the merged image of a Photoshop document: 8-bit RGB with three or
// four channels. Layers are ignored; the export bar only needs the picture.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "utilities/im_pixel.h"

#define PSD_READ_MAX_WIDTH 19999
#define PSD_READ_MAX_HEIGHT 20000
// One decoded row and one compressed row.
#define PSD_READ_ROW_BYTES 20000
#define PSD_READ_PACKED_ROW_BYTES 40000

// The state of one read. Every short read and every failed check sets
// `error`, which stays set.
struct psd_reader_t {
    FILE *file;
    int64_t position;  // bytes consumed so far
    int64_t file_size; // every length read from the file is checked against it
    int32_t error;
    int32_t resolution; // dots per inch; 0 until the resolution resource is read
    int32_t width;
    int32_t height;
    int32_t channels;
    im_rgba8_t *pixels;
};

// An im_rgba8_t block (im_q14_t with IM_Q14 in `flags`) or null. The caller
// frees the block with Mem_Free.
void *Im_ReadPsd(const char16_t *path, int32_t *out_width, int32_t *out_height, int32_t *out_resolution,
                 int32_t flags);

uint32_t Psd_ReadU32(psd_reader_t *reader);
// 1 when the header is accepted; fills channels, height and width.
int Psd_ReadHeader(psd_reader_t *reader);
// 1 when no error is flagged.
int Psd_ReadResources(psd_reader_t *reader);
// 1 when no error is flagged; allocates and fills the pixels.
int Psd_ReadImageData(psd_reader_t *reader);
