// TARGA: colour-mapped, true-colour and grey pictures, raw or run-length.
// The ID field and the colour map must lie inside the file, and the pixel
// data must be long enough for the size claimed (a run packet covers at
// most 128 pixels), so a few bytes claiming a huge picture are refused
// before anything is allocated. Bottom-up run-length rows are read through
// an index of where each row starts, never through a whole-picture buffer.
#include <stdlib.h>

#include "utilities/im_decode_local.h"

#define TGA_HEADER 18

struct tga_info_t {
    int type; // 1 mapped, 2 true colour, 3 grey
    int runs;
    int depth, pixel_bytes;
    int alpha_bits;
    int top_down, right_to_left;
    int32_t width, height;
    int64_t map; // colour map offset, its first index, length and entry size
    int32_t map_first, map_length;
    int map_bits;
    int64_t data;
};

static int ParseTga(const uint8_t *b, int64_t n, tga_info_t *t) {
    memset(t, 0, sizeof(*t));
    if (n < TGA_HEADER) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int id_length = b[0], map_type = b[1], type = b[2];
    if (type == 32 || type == 33) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED; // Huffman-coded
    }
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) || map_type > 1) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    t->type = type & 7;
    t->runs = type >= 9;
    t->map_first = (int32_t)Im_Le16(b + 3);
    t->map_length = (int32_t)Im_Le16(b + 5);
    t->map_bits = b[7];
    t->width = (int32_t)Im_Le16(b + 12);
    t->height = (int32_t)Im_Le16(b + 14);
    t->depth = b[16];
    int descriptor = b[17];
    t->alpha_bits = descriptor & 15;
    t->right_to_left = (descriptor >> 4) & 1;
    t->top_down = (descriptor >> 5) & 1;
    if (descriptor >> 6) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED; // interleaved rows
    }
    int err = Im_CheckSides(t->width, t->height);
    if (err) {
        return err;
    }
    int map_ok = t->map_bits == 15 || t->map_bits == 16 || t->map_bits == 24 || t->map_bits == 32;
    if (map_type == 1 && (!map_ok || t->map_length < 1)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int depth_ok = t->type == 1   ? map_type == 1 && t->depth == 8
                   : t->type == 2 ? t->depth == 15 || t->depth == 16 || t->depth == 24 || t->depth == 32
                                  : t->depth == 8 || t->depth == 16;
    if (!depth_ok) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    t->pixel_bytes = (t->depth + 7) / 8;
    int64_t map_bytes = map_type == 1 ? (int64_t)t->map_length * ((t->map_bits + 7) / 8) : 0;
    t->map = TGA_HEADER + id_length;
    t->data = t->map + map_bytes;
    if (!Im_Inside(TGA_HEADER, id_length + map_bytes, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int64_t pixels = (int64_t)t->width * t->height;
    int64_t need = t->runs ? (pixels + 127) / 128 * (1 + t->pixel_bytes) : pixels * t->pixel_bytes;
    if (n - t->data < need) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    return 0;
}

struct tga_stream_t {
    int64_t pos;
    int64_t value; // the repeated pixel of a run packet
    int32_t left;  // pixels left in the packet
    int32_t run;
};

int Im_TgaHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    tga_info_t t;
    int err = ParseTga(b, n, &t);
    if (err) {
        return err;
    }
    out->width = t.width;
    out->height = t.height;
    out->bits_per_pixel = t.depth;
    if (t.runs && !t.top_down) {
        out->scratch_bytes = (int64_t)t.height * (int64_t)sizeof(tga_stream_t);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Decoding

static void Colour16(uint32_t v, int alpha, uint8_t *p) {
    uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, bl = v & 31;
    p[0] = (uint8_t)((r * 255 + 15) / 31);
    p[1] = (uint8_t)((g * 255 + 15) / 31);
    p[2] = (uint8_t)((bl * 255 + 15) / 31);
    p[3] = alpha ? (v & 0x8000 ? 255 : 0) : 255;
}

static void MapColour(const uint8_t *b, const tga_info_t *t, int32_t index, uint8_t *p) {
    index -= t->map_first;
    if (index < 0 || index >= t->map_length) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
        return;
    }
    int entry_bytes = (t->map_bits + 7) / 8;
    const uint8_t *e = b + t->map + (int64_t)index * entry_bytes;
    if (entry_bytes == 2) {
        Colour16(Im_Le16(e), 0, p);
        return;
    }
    p[0] = e[2];
    p[1] = e[1];
    p[2] = e[0];
    p[3] = entry_bytes == 4 && t->alpha_bits ? e[3] : 255;
}

static void Colour(const uint8_t *b, const tga_info_t *t, const uint8_t *s, uint8_t *p) {
    if (t->type == 1) {
        MapColour(b, t, s[0], p);
    } else if (t->type == 3) {
        p[0] = p[1] = p[2] = s[0];
        p[3] = t->depth == 16 && t->alpha_bits ? s[1] : 255;
    } else if (t->pixel_bytes == 2) {
        Colour16(Im_Le16(s), t->depth == 16 && t->alpha_bits, p);
    } else {
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
        p[3] = t->pixel_bytes == 4 && t->alpha_bits ? s[3] : 255;
    }
}

// The next pixel of a run-length stream, or null past the end of the data.
static const uint8_t *NextPixel(const uint8_t *b, int64_t n, const tga_info_t *t, tga_stream_t *s) {
    if (s->left == 0) {
        if (s->pos >= n) {
            return nullptr;
        }
        int packet = b[s->pos++];
        s->run = packet & 0x80;
        s->left = (packet & 0x7F) + 1;
        if (s->run) {
            s->value = s->pos;
            s->pos += t->pixel_bytes;
        }
    }
    int64_t at = s->run ? s->value : s->pos;
    if (n - at < t->pixel_bytes) {
        return nullptr;
    }
    if (!s->run) {
        s->pos += t->pixel_bytes;
    }
    s->left--;
    return b + at;
}

// Moves a stream past `count` pixels without converting them; 0 when the
// data ends first.
static int SkipPixels(const uint8_t *b, int64_t n, const tga_info_t *t, tga_stream_t *s, int64_t count) {
    while (count > 0) {
        if (s->left == 0) {
            if (!NextPixel(b, n, t, s)) { // opens the next packet
                return 0;
            }
            count--;
            continue;
        }
        int64_t k = s->left < count ? s->left : count;
        if (!s->run) {
            if (n - s->pos < k * t->pixel_bytes) {
                return 0;
            }
            s->pos += k * t->pixel_bytes;
        }
        s->left -= (int32_t)k;
        count -= k;
    }
    return 1;
}

static void Mirror(uint8_t *row, int32_t width) {
    uint32_t *p = (uint32_t *)row;
    for (int32_t i = 0, j = width - 1; i < j; i++, j--) {
        uint32_t v = p[i];
        p[i] = p[j];
        p[j] = v;
    }
}

static int DecodeRow(const uint8_t *b, int64_t n, const tga_info_t *t, tga_stream_t *s, int32_t stored,
                     uint8_t *row) {
    const uint8_t *raw = b + t->data + (int64_t)stored * t->width * t->pixel_bytes;
    for (int32_t x = 0; x < t->width; x++) {
        const uint8_t *p = t->runs ? NextPixel(b, n, t, s) : raw + (int64_t)x * t->pixel_bytes;
        if (!p) {
            return 0;
        }
        Colour(b, t, p, row + 4 * x);
    }
    if (t->right_to_left) {
        Mirror(row, t->width);
    }
    return 1;
}

int Im_TgaDecode(const uint8_t *b, int64_t n, const im_header_t *header, im_sink_t *sink) {
    tga_info_t t;
    if (ParseTga(b, n, &t) != 0 || t.width != header->width || t.height != header->height) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    tga_stream_t stream = {t.data, 0, 0, 0};
    tga_stream_t *starts = nullptr;
    if (t.runs && !t.top_down) {
        // Packets may run on from one row into the next: note where each
        // stored row begins, then read the rows top first.
        starts = (tga_stream_t *)malloc(sizeof(tga_stream_t) * (size_t)t.height);
        if (!starts) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        for (int32_t r = 0; r < t.height; r++) {
            starts[r] = stream;
            if (!SkipPixels(b, n, &t, &stream, t.width)) {
                free(starts);
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
        }
    }
    int err = 0;
    for (int32_t y = 0; y < t.height && !err; y++) {
        uint8_t *row = Im_SinkRow(sink);
        int32_t stored = t.top_down ? y : t.height - 1 - y;
        if (starts) {
            stream = starts[stored];
        }
        if (!row || !DecodeRow(b, n, &t, &stream, stored, row)) {
            err = ERR_COULD_NOT_READ_FROM_FILE;
        }
    }
    free(starts);
    return err;
}
