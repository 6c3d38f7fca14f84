// PNG: every chunk must lie inside the file before libpng is shown it, and
// the image data must be long enough for the size it claims (deflate
// expands at most 1032 times), so a few bytes claiming a huge picture are
// refused before anything is allocated.
#include <png.h>
#include <setjmp.h>
#include <stdlib.h>

#include "utilities/im_decode_local.h"

// The largest ancillary chunk libpng may hold (colour profiles, text).
#define PNG_CHUNK_LIMIT (16 << 20)

static int IsChunkLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

static int ValidDepth(int colour_type, int depth) {
    switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return 0;
    }
}

static int Channels(int colour_type) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    return channels[colour_type];
}

int Im_PngHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    if (n < 8 + 25 || memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0 || Im_Be32(b + 8) != 13 ||
        memcmp(b + 12, "IHDR", 4) != 0) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    const uint8_t *ihdr = b + 16;
    uint32_t width = Im_Be32(ihdr), height = Im_Be32(ihdr + 4);
    int depth = ihdr[8], colour_type = ihdr[9], interlace = ihdr[12];
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int err = Im_CheckSides(width, height);
    if (err) {
        return err;
    }
    if (!ValidDepth(colour_type, depth) || ihdr[10] != 0 || ihdr[11] != 0 || interlace > 1) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int bits = depth * Channels(colour_type);
    // Each row is a filter byte and its samples; interlacing only adds.
    int64_t raw = (int64_t)height * (1 + ((int64_t)width * bits + 7) / 8);
    int64_t least_data = raw / IM_DEFLATE_MAX_RATIO;
    int64_t palette = 0, image_bytes = 0;
    int seen_end = 0, seen_data = 0;
    int64_t pos = 8;
    // The walk ends once the image data is known to be long enough: what
    // follows it is not read by the decoder, which stops at the last row,
    // and reading every chunk of a large file would touch all of it.
    while (!seen_end && n - pos >= 12 && !(seen_data && image_bytes >= least_data && image_bytes > 0)) {
        uint32_t length = Im_Be32(b + pos);
        const uint8_t *type = b + pos + 4;
        if (length > 0x7FFFFFFF || !IsChunkLetter(type[0]) || !IsChunkLetter(type[1]) || !IsChunkLetter(type[2]) ||
            !IsChunkLetter(type[3]) || !Im_Inside(pos + 8, (int64_t)length + 4, n)) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        const uint8_t *data = b + pos + 8;
        if (memcmp(type, "IDAT", 4) == 0) {
            if (colour_type == 3 && palette == 0) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            seen_data = 1;
            image_bytes += length;
        } else if (memcmp(type, "PLTE", 4) == 0) {
            if (length % 3 != 0 || length == 0 || length > 3 * 256 || seen_data) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            palette = length / 3;
        } else if (memcmp(type, "tRNS", 4) == 0) {
            int fits = colour_type == 0 ? length == 2
                       : colour_type == 2 ? length == 6
                       : colour_type == 3 ? length <= 256
                                          : 1; // libpng passes over it for types with alpha
            if (!fits) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
        } else if (memcmp(type, "pHYs", 4) == 0 && length == 9 && data[8] == 1) {
            out->dots_per_meter_x = (int32_t)(Im_Be32(data) & 0x7FFFFFFF);
            out->dots_per_meter_y = (int32_t)(Im_Be32(data + 4) & 0x7FFFFFFF);
        } else if (memcmp(type, "IEND", 4) == 0) {
            seen_end = 1;
        }
        pos += 12 + (int64_t)length;
    }
    if (!seen_data || image_bytes < least_data) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    out->bits_per_pixel = bits;
    // Interlaced rows are only final after the last pass: the whole picture
    // and libpng's row pointers are held.
    out->scratch_bytes = interlace ? (int64_t)width * height * 4 + (int64_t)height * 8 : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Decoding

struct png_source_t {
    const uint8_t *bytes;
    int64_t size;
    int64_t pos;
};

static void ReadBytes(png_structp png, png_bytep out, size_t count) {
    png_source_t *source = (png_source_t *)png_get_io_ptr(png);
    if ((int64_t)count > source->size - source->pos) {
        png_error(png, "read past the end");
    }
    memcpy(out, source->bytes + source->pos, count);
    source->pos += (int64_t)count;
}

static void Fail(png_structp png, png_const_charp message) { png_longjmp(png, 1); }
static void Warn(png_structp png, png_const_charp message) {}

// What must survive a jump back out of libpng.
struct png_decode_t {
    png_structp png;
    png_infop info;
    uint8_t *whole;
    png_bytep *rows;
};

static int ReadRows(png_decode_t *d, const im_header_t *header, im_sink_t *sink, int passes) {
    int64_t row_bytes = (int64_t)header->width * 4;
    if (passes == 1) {
        for (int32_t y = 0; y < header->height;) {
            uint8_t *rows = nullptr;
            int32_t n = Im_SinkTake(sink, header->height - y, &rows);
            if (n < 1) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            for (int32_t i = 0; i < n; i++) {
                png_read_row(d->png, rows + i * row_bytes, nullptr);
            }
            y += n;
        }
        return 0;
    }
    d->whole = (uint8_t *)malloc((size_t)(row_bytes * header->height));
    d->rows = (png_bytep *)malloc(sizeof(png_bytep) * (size_t)header->height);
    if (!d->whole || !d->rows) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    for (int32_t y = 0; y < header->height; y++) {
        d->rows[y] = d->whole + y * row_bytes;
    }
    png_read_image(d->png, d->rows);
    return Im_SinkCopyRows(sink, d->whole, header->height) ? 0 : ERR_COULD_NOT_READ_FROM_FILE;
}

int Im_PngDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink) {
    png_source_t source = {bytes, size, 0};
    png_decode_t d = {};
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
    if (!d.png) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    d.info = png_create_info_struct(d.png);
    volatile int err = ERR_COULD_NOT_READ_FROM_FILE;
    if (d.info && setjmp(png_jmpbuf(d.png)) == 0) {
        png_set_read_fn(d.png, &source, ReadBytes);
        png_set_user_limits(d.png, IM_MAX_SIDE, IM_MAX_SIDE);
        png_set_chunk_malloc_max(d.png, PNG_CHUNK_LIMIT);
        png_read_info(d.png, d.info);
        if ((int32_t)png_get_image_width(d.png, d.info) == header->width &&
            (int32_t)png_get_image_height(d.png, d.info) == header->height) {
            // Everything becomes 8-bit RGBA: palettes and small greys
            // expand, transparency becomes alpha, 16 bits are scaled.
            png_set_expand(d.png);
            png_set_scale_16(d.png);
            png_set_gray_to_rgb(d.png);
            png_set_add_alpha(d.png, 0xFF, PNG_FILLER_AFTER);
            int passes = png_set_interlace_handling(d.png);
            png_read_update_info(d.png, d.info);
            if ((int64_t)png_get_rowbytes(d.png, d.info) == (int64_t)header->width * 4) {
                err = ReadRows(&d, header, sink, passes);
            }
        }
    }
    png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
    free(d.rows);
    free(d.whole);
    return err;
}
