// BMP and the bitmaps inside icons: every header version (core, OS/2,
// information, and the versions 2 to 5 with their masks), palettes,
// 1 to 32 bits, bit fields and run-length data. The palette and the pixels
// must lie inside the file, raw rows must all be present, and run-length
// data must hold at least one line end per row, so a few bytes claiming a
// huge picture are refused before anything is allocated. A palette index
// past the palette reads as black.
#include <stdlib.h>

#include "utilities/im_decode_local.h"

#define BMP_FILE_HEADER 14

enum { BMP_RGB = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_BITFIELDS = 3, BMP_JPEG = 4, BMP_PNG = 5, BMP_ALPHABITFIELDS = 6 };

struct bmp_info_t {
    int32_t width, height; // of the picture (an icon's bitmap is twice as high)
    int top_down;
    int bits;
    int compression;
    uint32_t masks[4]; // red, green, blue, alpha
    int64_t palette;   // offset of the colour table, its entries and their size
    int32_t colours;
    int entry_size;
    int64_t pixels; // offset of the first stored row
    int64_t stride;
    int64_t mask; // an icon's transparency mask, or -1
    int64_t mask_stride;
    int alpha_in_data; // 32-bit rows without masks: the fourth byte is alpha
};

static int ContiguousMask(uint32_t mask) {
    if (mask == 0) {
        return 1;
    }
    uint32_t shifted = mask >> __builtin_ctz(mask);
    return (shifted & (shifted + 1)) == 0;
}

// Reads the bitmap header at `dib`. `pixels` is the offset of the rows
// from a file header, or -1 when they follow the colour table (icons).
static int ParseDib(const uint8_t *b, int64_t n, int64_t dib, int64_t pixels, int icon, bmp_info_t *out,
                    im_header_t *header) {
    memset(out, 0, sizeof(*out));
    if (!Im_Inside(dib, 4, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    uint32_t size = Im_Le32(b + dib);
    int core = size == 12;
    int os2 = size == 16 || size == 64;
    if (!(core || os2 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124) ||
        !Im_Inside(dib, size, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    const uint8_t *h = b + dib;
    int64_t width, height;
    uint32_t used = 0;
    if (core) {
        width = Im_Le16(h + 4);
        height = Im_Le16(h + 6);
        out->bits = (int)Im_Le16(h + 10);
    } else {
        width = (int32_t)Im_Le32(h + 4);
        height = (int32_t)Im_Le32(h + 8);
        out->bits = (int)Im_Le16(h + 14);
        out->compression = size >= 20 ? (int)Im_Le32(h + 16) : BMP_RGB;
        if (size >= 32) {
            header->dots_per_meter_x = (int32_t)Im_Le32(h + 24) > 0 ? (int32_t)Im_Le32(h + 24) : 0;
            header->dots_per_meter_y = (int32_t)Im_Le32(h + 28) > 0 ? (int32_t)Im_Le32(h + 28) : 0;
        }
        used = size >= 36 ? Im_Le32(h + 32) : 0;
    }
    if (height < 0 && !core && !icon) {
        out->top_down = 1;
        height = -height;
    }
    if (icon) {
        height /= 2; // the transparency mask's rows follow the colours
    }
    int err = Im_CheckSides(width, height);
    if (err) {
        return err;
    }
    int bits = out->bits, compression = out->compression;
    int bits_ok = bits == 1 || bits == 4 || bits == 8 || bits == 24 || (!core && (bits == 16 || bits == 32));
    if (!bits_ok) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (compression == BMP_JPEG || compression == BMP_PNG || (os2 && compression > BMP_RLE4)) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED; // embedded files, OS/2 Huffman and 24-bit runs
    }
    int fits = compression == BMP_RGB || (compression == BMP_RLE8 && bits == 8 && !out->top_down) ||
               (compression == BMP_RLE4 && bits == 4 && !out->top_down) ||
               ((compression == BMP_BITFIELDS || compression == BMP_ALPHABITFIELDS) && (bits == 16 || bits == 32));
    if (!fits || (icon && compression != BMP_RGB)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int64_t table = dib + size;
    if (compression == BMP_BITFIELDS || compression == BMP_ALPHABITFIELDS) {
        int count = compression == BMP_ALPHABITFIELDS ? 4 : 3;
        const uint8_t *m = h + 40;
        if (size == 40) {
            // The masks follow a header of the first version.
            if (!Im_Inside(table, 4 * count, n)) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            m = b + table;
            table += 4 * count;
        } else if (size < 52) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        } else if (size >= 56) {
            count = 4;
        }
        for (int i = 0; i < count; i++) {
            out->masks[i] = Im_Le32(m + 4 * i);
            if (!ContiguousMask(out->masks[i]) || (bits == 16 && out->masks[i] > 0xFFFF)) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
        }
    } else if (bits == 16) {
        out->masks[0] = 0x7C00;
        out->masks[1] = 0x03E0;
        out->masks[2] = 0x001F;
    }
    out->entry_size = core ? 3 : 4;
    int64_t stored_colours = 0;
    if (bits <= 8) {
        if (used > 256) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        stored_colours = used ? used : 1 << bits;
        out->colours = (int32_t)(stored_colours < (1 << bits) ? stored_colours : 1 << bits);
    } else if (icon) {
        stored_colours = used; // skipped over, never read
    }
    out->palette = table;
    if (stored_colours > 0xFFFF || !Im_Inside(table, stored_colours * out->entry_size, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    out->pixels = pixels >= 0 ? pixels : table + stored_colours * out->entry_size;
    out->stride = (width * bits + 31) / 32 * 4;
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    int64_t available = n - out->pixels;
    if (out->pixels < dib + size || available <= 0) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (compression == BMP_RLE8 || compression == BMP_RLE4) {
        // Every encoder ends each row with a line end (or the picture's end).
        if (available < 2 * height) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        header->scratch_bytes = width * height;
    } else if (available < out->stride * (height - 1) + (width * bits + 7) / 8) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    out->mask = -1;
    if (icon) {
        out->mask_stride = (width + 31) / 32 * 4;
        int64_t mask = out->pixels + out->stride * height;
        if (Im_Inside(mask, out->mask_stride * height, n)) {
            out->mask = mask;
        }
    }
    header->width = out->width;
    header->height = out->height;
    header->bits_per_pixel = bits;
    return 0;
}

int Im_BmpHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    if (n < BMP_FILE_HEADER + 4 || b[0] != 'B' || b[1] != 'M') {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    bmp_info_t info;
    return ParseDib(b, n, BMP_FILE_HEADER, Im_Le32(b + 10), 0, &info, out);
}

int Im_IconDibHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    bmp_info_t info;
    return ParseDib(b, n, 0, -1, 1, &info, out);
}

// ---------------------------------------------------------------------------
// Decoding

// A channel of a bit-field pixel scaled to 8 bits.
struct bmp_channel_t {
    uint32_t mask;
    int shift;
    uint32_t max;
};

static bmp_channel_t Channel(uint32_t mask) {
    bmp_channel_t c = {mask, 0, 0};
    if (mask) {
        c.shift = __builtin_ctz(mask);
        c.max = mask >> c.shift;
    }
    return c;
}

static uint8_t Scale(const bmp_channel_t *c, uint32_t value, uint8_t absent) {
    if (!c->mask) {
        return absent;
    }
    uint32_t v = (value & c->mask) >> c->shift;
    return (uint8_t)(((uint64_t)v * 255 + c->max / 2) / c->max);
}

static void BitFieldColour(const bmp_channel_t *channels, uint32_t value, uint8_t *p) {
    p[0] = Scale(&channels[0], value, 0);
    p[1] = Scale(&channels[1], value, 0);
    p[2] = Scale(&channels[2], value, 0);
    p[3] = Scale(&channels[3], value, 255);
}

static void PaletteColour(const uint8_t *b, const bmp_info_t *info, uint32_t index, uint8_t *out) {
    if ((int32_t)index >= info->colours) {
        out[0] = out[1] = out[2] = 0;
    } else {
        const uint8_t *e = b + info->palette + (int64_t)index * info->entry_size;
        out[0] = e[2];
        out[1] = e[1];
        out[2] = e[0];
    }
    out[3] = 255;
}

static void ConvertRow(const uint8_t *b, const bmp_info_t *info, const bmp_channel_t *channels, const uint8_t *src,
                       uint8_t *out) {
    int32_t width = info->width;
    switch (info->bits) {
    case 1:
    case 4:
    case 8: {
        int bits = info->bits;
        uint32_t low = (1u << bits) - 1;
        for (int32_t x = 0; x < width; x++) {
            int64_t bit = (int64_t)x * bits;
            uint32_t index = (src[bit >> 3] >> (8 - bits - (bit & 7))) & low;
            PaletteColour(b, info, index, out + 4 * x);
        }
        break;
    }
    case 16:
        for (int32_t x = 0; x < width; x++) {
            BitFieldColour(channels, Im_Le16(src + 2 * x), out + 4 * x);
        }
        break;
    case 24:
        for (int32_t x = 0; x < width; x++, src += 3) {
            uint8_t *p = out + 4 * x;
            p[0] = src[2];
            p[1] = src[1];
            p[2] = src[0];
            p[3] = 255;
        }
        break;
    case 32:
        if (info->compression == BMP_RGB) {
            for (int32_t x = 0; x < width; x++, src += 4) {
                uint8_t *p = out + 4 * x;
                p[0] = src[2];
                p[1] = src[1];
                p[2] = src[0];
                p[3] = info->alpha_in_data ? src[3] : 255;
            }
        } else {
            for (int32_t x = 0; x < width; x++) {
                BitFieldColour(channels, Im_Le32(src + 4 * x), out + 4 * x);
            }
        }
        break;
    }
}

// An icon's mask bit of 1 makes the pixel transparent where the colours
// carry no alpha of their own.
static void ApplyMask(const uint8_t *b, const bmp_info_t *info, int32_t stored_row, uint8_t *out) {
    if (info->mask < 0 || info->alpha_in_data) {
        return;
    }
    const uint8_t *mask = b + info->mask + stored_row * info->mask_stride;
    for (int32_t x = 0; x < info->width; x++) {
        if (mask[x >> 3] & (0x80 >> (x & 7))) {
            out[4 * x + 3] = 0;
        }
    }
}

static int DecodeRaw(const uint8_t *b, const bmp_info_t *info, im_sink_t *sink) {
    bmp_channel_t channels[4];
    for (int i = 0; i < 4; i++) {
        channels[i] = Channel(info->masks[i]);
    }
    for (int32_t y = 0; y < info->height; y++) {
        uint8_t *row = Im_SinkRow(sink);
        if (!row) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        int32_t stored = info->top_down ? y : info->height - 1 - y;
        ConvertRow(b, info, channels, b + info->pixels + stored * info->stride, row);
        ApplyMask(b, info, stored, row);
    }
    return 0;
}

// Run-length rows go bottom-up and may skip pixels, so they are expanded
// into palette indices first; skipped pixels keep index 0.
static void ExpandRuns(const uint8_t *b, int64_t n, const bmp_info_t *info, uint8_t *indices) {
    int64_t pos = info->pixels;
    int64_t x = 0, y = 0;
    int64_t width = info->width, height = info->height;
    int four = info->compression == BMP_RLE4;
    while (y < height && n - pos >= 2) {
        int count = b[pos], value = b[pos + 1];
        pos += 2;
        if (count > 0) {
            for (int i = 0; i < count && x < width; i++, x++) {
                indices[y * width + x] = (uint8_t)(four ? (i & 1 ? value & 15 : value >> 4) : value);
            }
        } else if (value == 0) {
            x = 0;
            y++;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (n - pos < 2) {
                break;
            }
            x += b[pos];
            y += b[pos + 1];
            pos += 2;
        } else {
            int64_t bytes = four ? (value + 1) / 2 : value;
            if (n - pos < bytes) {
                break;
            }
            for (int i = 0; i < value && x < width; i++, x++) {
                uint8_t v = four ? b[pos + i / 2] : b[pos + i];
                indices[y * width + x] = (uint8_t)(four ? (i & 1 ? v & 15 : v >> 4) : v);
            }
            pos += (bytes + 1) & ~(int64_t)1; // absolute runs end on a word boundary
        }
    }
}

static int DecodeRuns(const uint8_t *b, int64_t n, const bmp_info_t *info, im_sink_t *sink) {
    uint8_t *indices = (uint8_t *)calloc((size_t)info->width, (size_t)info->height);
    if (!indices) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    ExpandRuns(b, n, info, indices);
    int err = 0;
    for (int32_t y = 0; y < info->height && !err; y++) {
        uint8_t *row = Im_SinkRow(sink);
        if (!row) {
            err = ERR_COULD_NOT_READ_FROM_FILE;
            break;
        }
        const uint8_t *src = indices + (int64_t)(info->height - 1 - y) * info->width;
        for (int32_t x = 0; x < info->width; x++) {
            PaletteColour(b, info, src[x], row + 4 * x);
        }
    }
    free(indices);
    return err;
}

static int Decode(const uint8_t *b, int64_t n, const im_header_t *header, im_sink_t *sink, int64_t dib,
                  int64_t pixels, int icon) {
    bmp_info_t info;
    im_header_t check;
    memset(&check, 0, sizeof(check));
    if (ParseDib(b, n, dib, pixels, icon, &info, &check) != 0 || info.width != header->width ||
        info.height != header->height) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (info.compression == BMP_RLE8 || info.compression == BMP_RLE4) {
        return DecodeRuns(b, n, &info, sink);
    }
    // 32-bit rows without masks keep alpha in the fourth byte only when
    // some pixel uses it; most writers leave it 0 for opaque pictures.
    if (info.bits == 32 && info.compression == BMP_RGB) {
        for (int64_t y = 0; y < info.height && !info.alpha_in_data; y++) {
            const uint8_t *row = b + info.pixels + y * info.stride;
            for (int64_t x = 0; x < info.width; x++) {
                if (row[4 * x + 3]) {
                    info.alpha_in_data = 1;
                    break;
                }
            }
        }
    }
    return DecodeRaw(b, &info, sink);
}

int Im_BmpDecode(const uint8_t *b, int64_t n, const im_header_t *header, im_sink_t *sink) {
    if (n < BMP_FILE_HEADER + 4) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    return Decode(b, n, header, sink, BMP_FILE_HEADER, Im_Le32(b + 10), 0);
}

int Im_IconDibDecode(const uint8_t *b, int64_t n, const im_header_t *header, im_sink_t *sink) {
    return Decode(b, n, header, sink, 0, -1, 1);
}
