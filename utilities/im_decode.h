// Picture files from outside: our own bounded header readers and the
// decoders behind them. The program runs only the header readers; the
// decoders run in the decoder helper (im_apart), where a picture that
// crashes or exhausts them ends nothing but the helper.
#pragma once

#include <stdint.h>

// The largest width or height of an image the program takes in.
#define IM_MAX_SIDE 30000

enum {
    IM_FORMAT_UNKNOWN = 0, // bytes and name say nothing we know
    IM_FORMAT_OTHER,       // a picture format the program does not read
    IM_FORMAT_BMP,
    IM_FORMAT_ICO,
    IM_FORMAT_JPEG,
    IM_FORMAT_PNG,
    IM_FORMAT_TARGA,
    IM_FORMAT_TIFF,
};

// What a header reader found. Everything here was checked against the
// bytes present; the decoder of the format may rely on it.
struct im_header_t {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
    int32_t dots_per_meter_x;
    int32_t dots_per_meter_y;
    // The most the decoder may allocate beside its rows (whole-picture
    // buffers of interlaced or bottom-up run-length data, a JPEG's
    // coefficients, a TIFF's strip), so the caller can refuse a picture
    // the machine cannot hold before anything is allocated.
    int64_t scratch_bytes;
    // An icon's picture: where its bytes are and which format they have.
    int64_t part_offset;
    int64_t part_size;
    int32_t part_format;
};

// The format from the first bytes, else (TARGA has no signature, other
// formats may be cut short) from the name's extension. Name may be null.
int32_t Im_DetectFormat(const uint8_t *bytes, int64_t size, const char16_t *name);

// Reads and checks the header of a picture of a known format: sizes in
// 64-bit arithmetic against the bytes present, depths and sample counts the
// format allows, and for raw or run-length data at least the bytes the
// picture needs. 0, ERR_FILE_FORMAT_IS_NOT_SUPPORTED for IM_FORMAT_OTHER and
// for variants no decoder reads, ERR_IMAGE_TOO_BIG beyond IM_MAX_SIDE, or
// ERR_COULD_NOT_READ_FROM_FILE for a damaged header.
int Im_ReadHeader(const uint8_t *bytes, int64_t size, int32_t format, im_header_t *out);

// Where decoded rows go: 8-bit straight RGBA, top row first, each row
// width * 4 bytes. A decoder asks for room for up to `max_rows` rows and
// fills every row it is given before asking again; the rows become the
// receiver's at the next request or at Im_SinkFinish.
struct im_sink_t {
    int32_t width;
    int32_t height;
    int32_t rows;                // rows handed out so far
    int32_t (*take)(im_sink_t *sink, int32_t max_rows, uint8_t **out_rows);
    int (*finish)(im_sink_t *sink);
    void *context;
};

// Room for up to `max_rows` rows in a row; the count given (at least 1), or
// 0 when the receiver wants no more. Never past the picture's last row.
int32_t Im_SinkTake(im_sink_t *sink, int32_t max_rows, uint8_t **out_rows);
// The next row alone, or null.
uint8_t *Im_SinkRow(im_sink_t *sink);

// A sink writing into one block of width * height * 4 bytes.
void Im_MemorySink(im_sink_t *sink, uint8_t *pixels, int32_t width, int32_t height);

// Decodes the picture a header was read from (the same bytes) into the
// sink; every row is delivered exactly once, in order. 0 or
// ERR_COULD_NOT_READ_FROM_FILE.
int Im_DecodePicture(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
