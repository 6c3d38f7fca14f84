// JPEG: the markers up to the first scan are walked inside the file, the
// frame must be one libjpeg-turbo decodes, and the scan data must hold at
// least one bit per block it claims, so a few bytes claiming a huge
// picture are refused before anything is allocated. The coefficients that
// progressive and multi-scan files keep are counted as scratch memory, and
// libjpeg is held to that count.
#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>

#include "utilities/im_decode_local.h"

struct jpeg_component_info_t {
    int id;
    int h, v;
};

struct jpeg_frame_t {
    int marker; // the SOF marker: 0xC0 to 0xCA
    int width, height;
    int count;
    jpeg_component_info_t components[4];
    int h_max, v_max;
};

static int64_t Blocks(int64_t pixels, int factor, int max) { return ((pixels * factor + max - 1) / max + 7) / 8; }

// Blocks of a component with libjpeg's rounding to whole sampling units.
static int64_t PaddedBlocks(const jpeg_frame_t *f, const jpeg_component_info_t *c) {
    int64_t across = Blocks(f->width, c->h, f->h_max);
    int64_t down = Blocks(f->height, c->v, f->v_max);
    across = (across + c->h - 1) / c->h * c->h;
    down = (down + c->v - 1) / c->v * c->v;
    return across * down;
}

static int ReadFrame(const uint8_t *seg, int64_t length, int marker, jpeg_frame_t *f) {
    if (length < 6) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (seg[0] != 8) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED; // 12-bit samples
    }
    f->marker = marker;
    f->height = (int)Im_Be16(seg + 1);
    f->width = (int)Im_Be16(seg + 3);
    f->count = seg[5];
    if ((f->count != 1 && f->count != 3 && f->count != 4) || length != 6 + 3 * (int64_t)f->count) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    f->h_max = f->v_max = 1;
    for (int i = 0; i < f->count; i++) {
        const uint8_t *c = seg + 6 + 3 * i;
        jpeg_component_info_t *info = &f->components[i];
        info->id = c[0];
        info->h = c[1] >> 4;
        info->v = c[1] & 15;
        if (info->h < 1 || info->h > 4 || info->v < 1 || info->v > 4 || c[2] > 3) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        f->h_max = info->h > f->h_max ? info->h : f->h_max;
        f->v_max = info->v > f->v_max ? info->v : f->v_max;
    }
    // A height of 0 would come later from a DNL marker; libjpeg refuses it.
    return Im_CheckSides(f->width, f->height);
}

// Blocks coded by the first scan when it carries DC coefficients, each of
// which takes at least one bit; 0 when no bound is known.
static int64_t FirstScanBlocks(const jpeg_frame_t *f, const uint8_t *seg, int64_t length) {
    int count = seg[0];
    int spectral_start = seg[1 + 2 * count];
    if (spectral_start != 0 || f->marker >= 0xC9) {
        return 0; // arithmetic coding can spend less than a bit on a block
    }
    int64_t mcus = ((int64_t)f->width + 8 * f->h_max - 1) / (8 * f->h_max) *
                   (((int64_t)f->height + 8 * f->v_max - 1) / (8 * f->v_max));
    int64_t blocks = 0;
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < f->count; k++) {
            const jpeg_component_info_t *c = &f->components[k];
            if (c->id != seg[1 + 2 * i]) {
                continue;
            }
            blocks += count == 1 ? Blocks(f->width, c->h, f->h_max) * Blocks(f->height, c->v, f->v_max)
                                 : mcus * c->h * c->v;
        }
    }
    return blocks;
}

int Im_JpegHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    jpeg_frame_t frame = {};
    int seen_frame = 0;
    int64_t pos = 2;
    for (;;) {
        // libjpeg passes over stray bytes before a marker, and fill bytes.
        while (pos < n && b[pos] != 0xFF) {
            pos++;
        }
        while (pos < n && b[pos] == 0xFF) {
            pos++;
        }
        if (pos >= n) {
            return ERR_COULD_NOT_READ_FROM_FILE; // no scan
        }
        int marker = b[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // no length follows
        }
        if (marker == 0xD8 || marker == 0xD9 || n - pos < 2) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        int64_t length = Im_Be16(b + pos);
        if (length < 2 || !Im_Inside(pos, length, n)) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        const uint8_t *seg = b + pos + 2;
        int64_t seg_length = length - 2;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
            if (seen_frame) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            int err = ReadFrame(seg, seg_length, marker, &frame);
            if (err) {
                return err;
            }
            seen_frame = 1;
        } else if (marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) || marker == 0xCB ||
                   (marker >= 0xCD && marker <= 0xCF)) {
            return ERR_FILE_FORMAT_IS_NOT_SUPPORTED; // lossless and hierarchical
        } else if (marker == 0xE0 && seg_length >= 12 && memcmp(seg, "JFIF\0", 5) == 0) {
            int units = seg[7];
            uint32_t x = Im_Be16(seg + 8), y = Im_Be16(seg + 10);
            if (units == 1) {
                out->dots_per_meter_x = Im_DpmFromDpi(x);
                out->dots_per_meter_y = Im_DpmFromDpi(y);
            } else if (units == 2) {
                out->dots_per_meter_x = (int32_t)(x * 100);
                out->dots_per_meter_y = (int32_t)(y * 100);
            }
        } else if (marker == 0xDA) {
            int count = seg_length >= 1 ? seg[0] : 0;
            if (!seen_frame || count < 1 || count > frame.count || seg_length != 1 + 2 * (int64_t)count + 3) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            int64_t data = n - (pos + length);
            if (data * 8 < FirstScanBlocks(&frame, seg, seg_length)) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            int multiple_scans = frame.marker == 0xC2 || frame.marker == 0xCA || count < frame.count;
            if (multiple_scans) {
                for (int i = 0; i < frame.count; i++) {
                    out->scratch_bytes += PaddedBlocks(&frame, &frame.components[i]) * DCTSIZE2 * (int64_t)sizeof(JCOEF);
                }
            }
            break;
        }
        pos += length;
    }
    out->width = frame.width;
    out->height = frame.height;
    out->bits_per_pixel = 8 * frame.count;
    return 0;
}

// ---------------------------------------------------------------------------
// Decoding

struct jpeg_failure_t {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

static void Fail(j_common_ptr common) { longjmp(((jpeg_failure_t *)common->err)->jump, 1); }
// Warnings (a file cut short is finished in grey) are not errors, and
// nothing is printed.
static void Quiet(j_common_ptr common, int level) {}
static void QuietOutput(j_common_ptr common) {}

// Ink to light; files with an Adobe marker store ink inverted.
static void CmykToRgba(uint8_t *row, int32_t width, int inverted) {
    for (int32_t x = 0; x < width; x++, row += 4) {
        int c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = (uint8_t)((c * k + 127) / 255);
        row[1] = (uint8_t)((m * k + 127) / 255);
        row[2] = (uint8_t)((y * k + 127) / 255);
        row[3] = 255;
    }
}

static int ReadScanlines(jpeg_decompress_struct *info, const im_header_t *header, im_sink_t *sink) {
    int cmyk = info->out_color_space == JCS_CMYK;
    int64_t row_bytes = (int64_t)header->width * 4;
    while (info->output_scanline < info->output_height) {
        uint8_t *rows = nullptr;
        int32_t n = Im_SinkTake(sink, 16, &rows);
        if (n < 1) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        JSAMPROW pointers[16];
        for (int32_t i = 0; i < n; i++) {
            pointers[i] = rows + i * row_bytes;
        }
        for (int32_t done = 0; done < n;) {
            JDIMENSION got = jpeg_read_scanlines(info, pointers + done, (JDIMENSION)(n - done));
            if (got == 0) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            done += (int32_t)got;
        }
        for (int32_t i = 0; cmyk && i < n; i++) {
            CmykToRgba(pointers[i], header->width, info->saw_Adobe_marker);
        }
    }
    return 0;
}

int Im_JpegDecode(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink) {
    jpeg_decompress_struct info;
    jpeg_failure_t failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = Fail;
    failure.manager.emit_message = Quiet;
    failure.manager.output_message = QuietOutput;
    volatile int err = ERR_COULD_NOT_READ_FROM_FILE;
    volatile int created = 0;
    if (setjmp(failure.jump) == 0) {
        jpeg_create_decompress(&info);
        created = 1;
        // Only the coefficients of the whole picture are large; a file that
        // needs more than its header promised is damaged.
        info.mem->max_memory_to_use = (long)(header->scratch_bytes + (64 << 20));
        jpeg_mem_src(&info, bytes, (unsigned long)size);
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && (int32_t)info.image_width == header->width &&
            (int32_t)info.image_height == header->height) {
            info.out_color_space = info.num_components == 4 ? JCS_CMYK : JCS_EXT_RGBA;
            jpeg_start_decompress(&info);
            if (info.output_components == 4 && (int32_t)info.output_width == header->width) {
                err = ReadScanlines(&info, header, sink);
            }
        }
    }
    if (created) {
        jpeg_destroy_decompress(&info);
    }
    return err;
}
