// Shared by the header readers and decoders of the picture formats; not
// for use outside them.
#pragma once

#include <stdint.h>
#include <string.h>

#include "utilities/im_decode.h"
#include "utilities/print.h"

// The most deflate can expand: a 258-byte match coded in two bits.
#define IM_DEFLATE_MAX_RATIO 1032

static inline uint32_t Im_Be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
static inline uint32_t Im_Be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static inline uint32_t Im_Le16(const uint8_t *p) { return (uint32_t)p[1] << 8 | p[0]; }
static inline uint32_t Im_Le32(const uint8_t *p) {
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// 1 when [offset, offset + length) lies inside a block of `size` bytes;
// every quantity is checked before it is added, so nothing can wrap.
static inline int Im_Inside(int64_t offset, int64_t length, int64_t size) {
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

// 0 for sides the program takes in, ERR_IMAGE_TOO_BIG past IM_MAX_SIDE,
// ERR_COULD_NOT_READ_FROM_FILE for an empty or negative side.
static inline int Im_CheckSides(int64_t width, int64_t height) {
    if (width < 1 || height < 1) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (width > IM_MAX_SIDE || height > IM_MAX_SIDE) {
        return ERR_IMAGE_TOO_BIG;
    }
    return 0;
}

// Dots per metre from a count per inch, as the file formats round it.
static inline int32_t Im_DpmFromDpi(double dpi) {
    double dpm = dpi / 0.0254 + 0.5;
    return dpm < 0 || dpm > 2e9 ? 0 : (int32_t)dpm;
}

// Hands `count` rows of a decoder's own buffer (rows of width * 4 bytes,
// top first) to the sink; 0 when the sink stopped.
int Im_SinkCopyRows(im_sink_t *sink, const uint8_t *rows, int32_t count);

int Im_PngHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_PngDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
int Im_JpegHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_JpegDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
int Im_BmpHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_BmpDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
// An icon's bitmap: a device-independent bitmap without a file header,
// twice as high as the picture because its transparency mask follows.
int Im_IconDibHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_IconDibDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
int Im_IcoHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_TgaHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_TgaDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
int Im_TiffHeader(const uint8_t *bytes, int64_t size, im_header_t *out);
int Im_TiffDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink);
