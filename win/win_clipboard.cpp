// The clipboard: images and text to and from the system's clipboard formats.
#include "win/win_clipboard.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "sys/sys.h"
#include "sys/sys_clipboard.h"
#include "sys/sys_dialog.h"
#include "sys/sys_window.h"
#include "utilities/im_apart.h"
#include "utilities/im_info.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_path_limit.h"

#define BI_RGB 0
#define BI_BITFIELDS 3
#define LCS_SRGB 0x73524742
#define LCS_WINDOWS 0x57696E20
#define DIBV5_HEADER 124
#define DIB_HEADER 40
#define BMP_FILE_HEADER 14
#define TEXT_CAPACITY 4096

static char16_t clipboard_text[TEXT_CAPACITY];

static int32_t GetInt32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint32_t GetUint32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint16_t GetUint16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
static void PutInt32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }
static void PutUint16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

static uint8_t To8(int32_t q14) { return Q14_TO_8[Q14_Index(q14)]; }

// ---------------------------------------------------------------------------
// Writing

void *Win_ClipboardWriteDibV5(int32_t width, int32_t height, const im_q14_t *pixels, int64_t *out_size) {
    int64_t size = DIBV5_HEADER + 12 + (int64_t)width * height * 4;
    uint8_t *block = (uint8_t *)calloc(1, (size_t)size);
    if (!block) {
        return nullptr;
    }
    PutInt32(block + 0, DIBV5_HEADER);
    PutInt32(block + 4, width);
    PutInt32(block + 8, height);
    PutUint16(block + 12, 1);
    PutUint16(block + 14, 32);
    PutInt32(block + 16, BI_BITFIELDS);
    PutInt32(block + 20, (int32_t)((int64_t)width * height * 4));
    PutInt32(block + 40, 0x00FF0000);
    PutInt32(block + 44, 0x0000FF00);
    PutInt32(block + 48, 0x000000FF);
    PutInt32(block + 52, (int32_t)0xFF000000u);
    PutInt32(block + 56, LCS_WINDOWS);
    PutInt32(block + 108, 4);
    uint8_t *rows = block + DIBV5_HEADER + 12;
    for (int32_t y = 0; y < height; y++) {
        const im_q14_t *src = pixels + (int64_t)y * width;
        uint8_t *dst = rows + (int64_t)(height - 1 - y) * width * 4;
        for (int32_t x = 0; x < width; x++, dst += 4) {
            int32_t a = src[x].a;
            if (a < 1) {
                continue;  // four zero bytes: transparent black
            }
            dst[0] = To8(src[x].b * 0x4000 / a);
            dst[1] = To8(src[x].g * 0x4000 / a);
            dst[2] = To8(src[x].r * 0x4000 / a);
            dst[3] = To8(a);
        }
    }
    *out_size = size;
    return block;
}

void *Win_ClipboardWriteDib(int32_t width, int32_t height, const im_q14_t *pixels, const int16_t background[3],
                            int64_t *out_size) {
    int64_t stride = ((int64_t)width * 3 + 3) & ~(int64_t)3;
    int64_t size = DIB_HEADER + stride * height;
    uint8_t *block = (uint8_t *)calloc(1, (size_t)size);
    if (!block) {
        return nullptr;
    }
    PutInt32(block + 0, DIB_HEADER);
    PutInt32(block + 4, width);
    PutInt32(block + 8, height);
    PutUint16(block + 12, 1);
    PutUint16(block + 14, 24);
    PutInt32(block + 16, BI_RGB);
    uint8_t *rows = block + DIB_HEADER;
    for (int32_t y = 0; y < height; y++) {
        const im_q14_t *src = pixels + (int64_t)y * width;
        uint8_t *dst = rows + (int64_t)(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; x++, dst += 3) {
            im_q14_t p = src[x];
            if (p.a < 1) {
                p.r = p.g = p.b = p.a = 0;
            }
            int32_t rest = 0x4000 - Q14_Index(p.a);
            dst[0] = To8(background[2] * rest / 0x4000 + p.b);
            dst[1] = To8(background[1] * rest / 0x4000 + p.g);
            dst[2] = To8(background[0] * rest / 0x4000 + p.r);
        }
    }
    *out_size = size;
    return block;
}

// The private block: header in the order of the format, then the pixels.
static void *WritePrivate(int32_t width, int32_t height, const im_q14_t *pixels, const char16_t *name, int32_t x,
                          int32_t y, int32_t blend, float opacity, int32_t flags, int64_t *out_size) {
    int64_t size = WIN_CLIPBOARD_HEADER + (int64_t)width * height * 8;
    uint8_t *block = (uint8_t *)calloc(1, (size_t)size);
    if (!block) {
        return nullptr;
    }
    PutInt32(block + 0, width);
    PutInt32(block + 4, height);
    PutInt32(block + 8, x);
    PutInt32(block + 12, y);
    PutInt32(block + 16, flags);
    PutInt32(block + 20, blend);
    memcpy(block + 24, &opacity, 4);
    for (int i = 0; name && i < WIN_CLIPBOARD_NAME - 1 && name[i]; i++) {
        memcpy(block + 28 + i * 2, &name[i], 2);
    }
    uint32_t pid = (uint32_t)Sys_ProcessId();
    memcpy(block + 540, &pid, 4);
    memcpy(block + WIN_CLIPBOARD_HEADER, pixels, (size_t)((int64_t)width * height * 8));
    *out_size = size;
    return block;
}

// How the building of the formats goes on: what of it is done, in
// ten-thousandths of the copy's work, told to whoever follows it, and the
// flag that ends it.
struct copy_watch_t {
    volatile int32_t *cancel;
    volatile int32_t *progress;
    int32_t done;
    int32_t height;  // of the picture, for the PNG's rows
};

// The shares of the copy's work, in ten-thousandths (the offer to the
// clipboard the rest): the PNG's encoding takes most of the time.
enum { SHARE_PRIVATE = 1000, SHARE_DIBV5 = 1000, SHARE_PNG = 6000, SHARE_DIB = 1000, SHARE_BMP = 500 };

static int Cancelled(volatile int32_t *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE); }

static void Tell(const copy_watch_t *watch, int32_t done) {
    if (watch->progress) {
        __atomic_store_n(watch->progress, done, __ATOMIC_RELEASE);
    }
}

static void Built(copy_watch_t *watch, int32_t share) {
    watch->done += share;
    Tell(watch, watch->done);
}

static int PngRowsDone(void *data, int32_t rows) {
    const copy_watch_t *watch = (const copy_watch_t *)data;
    Tell(watch, watch->done + (int32_t)((int64_t)SHARE_PNG * rows / watch->height));
    return !Cancelled(watch->cancel);
}

// A PNG of the straight-alpha pixels of a version-5 bitmap block.
static void *PngFromDibV5(const uint8_t *dib, int32_t width, int32_t height, int64_t *out_size, copy_watch_t *watch) {
    im_rgba8_t *rgba = (im_rgba8_t *)malloc((size_t)((int64_t)width * height * 4));
    if (!rgba) {
        return nullptr;
    }
    const uint8_t *rows = dib + DIBV5_HEADER + 12;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *src = rows + (int64_t)(height - 1 - y) * width * 4;
        im_rgba8_t *dst = rgba + (int64_t)y * width;
        for (int32_t x = 0; x < width; x++, src += 4) {
            dst[x].r = src[2];
            dst[x].g = src[1];
            dst[x].b = src[0];
            dst[x].a = src[3];
        }
    }
    void *encoded = nullptr;
    int64_t size = 0;
    int err = Im_EncodePng(&encoded, &size, width, height, rgba, 0, PngRowsDone, watch);
    free(rgba);
    if (err != 0 || !encoded) {
        return nullptr;
    }
    void *copy = malloc((size_t)size);
    if (copy) {
        memcpy(copy, encoded, (size_t)size);
    }
    Heap_LockedFree(encoded);
    *out_size = size;
    return copy;
}

// A bitmap file: the 14-byte file header in front of a bitmap block.
static void *BmpFileFromDib(void *dib, int64_t dib_size, int64_t *out_size) {
    int64_t size = BMP_FILE_HEADER + dib_size;
    uint8_t *file = (uint8_t *)malloc((size_t)size);
    if (!file) {
        return nullptr;
    }
    file[0] = 'B';
    file[1] = 'M';
    PutInt32(file + 2, size > 0x7FFFFFFF ? 0 : (int32_t)size);
    PutInt32(file + 6, 0);
    PutInt32(file + 10, BMP_FILE_HEADER + GetInt32((const uint8_t *)dib));
    memcpy(file + BMP_FILE_HEADER, dib, (size_t)dib_size);
    *out_size = size;
    return file;
}

static void FreeFormats(sys_clip_format_t *formats, int count) {
    for (int i = 0; i < count; i++) {
        free(formats[i].data);
    }
}

void (*win_clipboard_built_hook)(volatile int32_t *cancel);

static int CopyImage(int32_t width, int32_t height, const im_q14_t *pixels, const char16_t *name, int32_t x, int32_t y,
                     int32_t blend, float opacity, int32_t flags, const int16_t background[3],
                     volatile int32_t *cancel, volatile int32_t *progress) {
    if (width <= 0 || height <= 0 || !pixels || Cancelled(cancel)) {
        return 0;
    }
    copy_watch_t watch = {cancel, progress, 0, height};
    sys_clip_format_t formats[3];
    int count = 0;
    int64_t size = 0;
    void *block = WritePrivate(width, height, pixels, name, x, y, blend, opacity, flags, &size);
    if (block) {
        formats[count++] = {WIN_CLIPBOARD_PRIVATE, block, size};
    }
    Built(&watch, SHARE_PRIVATE);
    // A cancel during the slow steps ends the job soon: the page that was
    // closed waits for it.
    void *dibv5 = Cancelled(cancel) ? nullptr : Win_ClipboardWriteDibV5(width, height, pixels, &size);
    Built(&watch, SHARE_DIBV5);
    if (dibv5) {
        void *png = PngFromDibV5((const uint8_t *)dibv5, width, height, &size, &watch);
        if (png) {
            formats[count++] = {WIN_CLIPBOARD_PNG, png, size};
        }
        free(dibv5);
    }
    Built(&watch, SHARE_PNG);
    void *dib = Cancelled(cancel) ? nullptr : Win_ClipboardWriteDib(width, height, pixels, background, &size);
    if (dib) {
        void *bmp = BmpFileFromDib(dib, size, &size);
        if (bmp) {
            formats[count++] = {WIN_CLIPBOARD_BMP, bmp, size};
        }
        free(dib);
    }
    Built(&watch, SHARE_DIB + SHARE_BMP);
    if (win_clipboard_built_hook) {
        win_clipboard_built_hook(cancel);
    }
    // The last chance to give up before the old content is replaced.
    if (Cancelled(cancel)) {
        FreeFormats(formats, count);
        return 0;
    }
    int offered = Sys_ClipboardOffer(formats, count);
    Tell(&watch, 10000);
    return offered;
}

int Win_ClipboardCopyImage(int32_t width, int32_t height, const im_q14_t *pixels, const char16_t *name, int32_t x,
                           int32_t y, int32_t blend, float opacity, int32_t flags, const int16_t background[3]) {
    return CopyImage(width, height, pixels, name, x, y, blend, opacity, flags, background, nullptr, nullptr);
}

void Win_ClipboardCopyImageJob(void *argument, void *result) {
    win_clipboard_copy_t *copy = (win_clipboard_copy_t *)argument;
    int32_t offered = CopyImage(copy->width, copy->height, copy->pixels, copy->name, copy->x, copy->y, copy->blend,
                                copy->opacity, copy->flags, copy->background, copy->cancel, copy->progress);
    memcpy(result, &offered, sizeof(offered));
}

// ---------------------------------------------------------------------------
// Reading

// The checked geometry of a bitmap block: the header fits, the sides are
// within bounds, and every row lies inside the block.
struct DibLayout {
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t compression;
    int32_t top_down;
    int64_t stride;
    const uint8_t *rows;  // the first row in memory
};

static int CheckDib(const uint8_t *p, int64_t size, int64_t pixel_offset, DibLayout *out) {
    if (size < DIB_HEADER) {
        return 0;
    }
    int64_t header = GetUint32(p);
    if (header < DIB_HEADER || header > size) {
        return 0;
    }
    int64_t width = GetInt32(p + 4);
    int64_t height = GetInt32(p + 8);
    int32_t bits = GetUint16(p + 14);
    int32_t compression = GetInt32(p + 16);
    if ((bits != 24 && bits != 32) || (compression != BI_RGB && compression != BI_BITFIELDS)) {
        return 0;
    }
    out->top_down = height < 0;
    if (height < 0) {
        height = -height;
    }
    if (width < 1 || height < 1 || width > WIN_CLIPBOARD_MAX_SIDE || height > WIN_CLIPBOARD_MAX_SIDE) {
        return 0;
    }
    if (pixel_offset < 0) {
        pixel_offset = header + (compression == BI_BITFIELDS ? 12 : 0);
    }
    int64_t stride = (width * bits / 8 + 3) & ~(int64_t)3;
    if (pixel_offset < header || pixel_offset > size || stride * height > size - pixel_offset) {
        return 0;
    }
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    out->bits = bits;
    out->compression = compression;
    out->stride = stride;
    out->rows = p + pixel_offset;
    return 1;
}

static const uint8_t *SourceRow(const DibLayout *layout, int32_t y) {
    int32_t row = layout->top_down ? y : layout->height - 1 - y;
    return layout->rows + row * layout->stride;
}

static im_q14_t *AllocPixels(int32_t width, int32_t height) {
    return (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)width * height * 8);
}

static im_q14_t *ReadDibV5At(const void *block, int64_t size, int64_t pixel_offset, int32_t *out_width,
                             int32_t *out_height) {
    const uint8_t *p = (const uint8_t *)block;
    DibLayout layout;
    // The masks and the colour space sit in the version-4 part of the header.
    if (!p || size < 108 || GetUint32(p) < 108 || !CheckDib(p, size, pixel_offset, &layout)) {
        return nullptr;
    }
    uint32_t color_space = GetUint32(p + 56);
    if ((color_space != LCS_SRGB && color_space != LCS_WINDOWS) || GetUint32(p + 32) != 0) {
        return nullptr;
    }
    uint32_t red_mask = GetUint32(p + 40);
    uint32_t blue_mask = GetUint32(p + 48);
    int straight = 0;
    if (layout.bits == 32) {
        for (int32_t y = 0; y < layout.height && !straight; y++) {
            const uint8_t *row = SourceRow(&layout, y);
            for (int32_t x = 0; x < layout.width; x++, row += 4) {
                if (row[3] < row[0] || row[3] < row[1] || row[3] < row[2]) {
                    straight = 1;
                    break;
                }
            }
        }
    }
    // BI_RGB fixes the byte order (blue, green, red, alpha) whatever the masks say.
    if (layout.compression == BI_RGB) {
        blue_mask = 0xFF;
        red_mask = 0xFF0000;
    }
    im_q14_t *pixels = AllocPixels(layout.width, layout.height);
    if (!pixels) {
        return nullptr;
    }
    for (int32_t y = 0; y < layout.height; y++) {
        const uint8_t *src = SourceRow(&layout, y);
        im_q14_t *dst = pixels + (int64_t)y * layout.width;
        for (int32_t x = 0; x < layout.width; x++) {
            if (layout.bits == 24) {
                dst[x].b = Q14_FROM_8[src[0]];
                dst[x].g = Q14_FROM_8[src[1]];
                dst[x].r = Q14_FROM_8[src[2]];
                dst[x].a = 0x4000;
                src += 3;
                continue;
            }
            int32_t a = Q14_FROM_8[src[3]];
            if (straight && (blue_mask == 0xFF || red_mask == 0xFF)) {
                int32_t c0 = Q14_FROM_8[src[0]] * a >> 14;
                int32_t c1 = Q14_FROM_8[src[1]] * a >> 14;
                int32_t c2 = Q14_FROM_8[src[2]] * a >> 14;
                dst[x].b = (int16_t)(blue_mask == 0xFF ? c0 : c2);
                dst[x].g = (int16_t)c1;
                dst[x].r = (int16_t)(blue_mask == 0xFF ? c2 : c0);
            } else {
                // Premultiplied data; straight data of an unknown layout must
                // not break the premultiplied rule either.
                int32_t b = Q14_FROM_8[src[0]], g = Q14_FROM_8[src[1]], r = Q14_FROM_8[src[2]];
                dst[x].b = (int16_t)(b > a ? a : b);
                dst[x].g = (int16_t)(g > a ? a : g);
                dst[x].r = (int16_t)(r > a ? a : r);
            }
            dst[x].a = (int16_t)a;
            src += 4;
        }
    }
    *out_width = layout.width;
    *out_height = layout.height;
    return pixels;
}

static im_q14_t *ReadDibAt(const void *block, int64_t size, int64_t pixel_offset, int32_t *out_width,
                           int32_t *out_height) {
    DibLayout layout;
    if (!block || !CheckDib((const uint8_t *)block, size, pixel_offset, &layout)) {
        return nullptr;
    }
    im_q14_t *pixels = AllocPixels(layout.width, layout.height);
    if (!pixels) {
        return nullptr;
    }
    int32_t step = layout.bits / 8;
    for (int32_t y = 0; y < layout.height; y++) {
        const uint8_t *src = SourceRow(&layout, y);
        im_q14_t *dst = pixels + (int64_t)y * layout.width;
        for (int32_t x = 0; x < layout.width; x++, src += step) {
            dst[x].b = Q14_FROM_8[src[0]];
            dst[x].g = Q14_FROM_8[src[1]];
            dst[x].r = Q14_FROM_8[src[2]];
            dst[x].a = 0x4000;
        }
    }
    *out_width = layout.width;
    *out_height = layout.height;
    return pixels;
}

im_q14_t *Win_ClipboardReadDibV5(const void *block, int64_t size, int32_t *out_width, int32_t *out_height) {
    return ReadDibV5At(block, size, -1, out_width, out_height);
}

im_q14_t *Win_ClipboardReadDib(const void *block, int64_t size, int32_t *out_width, int32_t *out_height) {
    return ReadDibAt(block, size, -1, out_width, out_height);
}

im_q14_t *Win_ClipboardReadBmpFile(const void *block, int64_t size, int32_t *out_width, int32_t *out_height) {
    const uint8_t *p = (const uint8_t *)block;
    if (!p || size < BMP_FILE_HEADER + DIB_HEADER || p[0] != 'B' || p[1] != 'M') {
        return nullptr;
    }
    // In a file the offset field says where the rows start.
    int64_t offset = (int64_t)GetUint32(p + 10) - BMP_FILE_HEADER;
    const uint8_t *dib = p + BMP_FILE_HEADER;
    int64_t dib_size = size - BMP_FILE_HEADER;
    if (offset < DIB_HEADER) {
        return nullptr;
    }
    if (GetUint32(dib) >= 108) {
        im_q14_t *pixels = ReadDibV5At(dib, dib_size, offset, out_width, out_height);
        if (pixels) {
            return pixels;
        }
    }
    return ReadDibAt(dib, dib_size, offset, out_width, out_height);
}

im_q14_t *Win_ClipboardReadPng(const void *block, int64_t size, int32_t *out_width, int32_t *out_height,
                               int *out_error) {
    int error_here = 0;
    int *error = out_error ? out_error : &error_here;
    *error = ERR_COULD_NOT_READ_FROM_FILE;
    if (!block || size <= 0) {
        return nullptr;
    }
    // Another program's picture gets what a picture file gets: the header
    // is checked and the memory it needs weighed before anything is
    // allocated, and it is decoded apart from the program straight into
    // the layout the layer takes, never once more as 8-bit rows.
    void *pixels = nullptr;
    im_header_t header;
    *error = Im_DecodeApart((const uint8_t *)block, size, nullptr, u"clipboard.png", IM_APART_Q14, &pixels, &header);
    if (*error != 0) {
        return nullptr;
    }
    *out_width = header.width;
    *out_height = header.height;
    return (im_q14_t *)pixels;
}

im_q14_t *Win_ClipboardReadPrivate(const void *block, int64_t size, win_clip_private_t *out) {
    const uint8_t *p = (const uint8_t *)block;
    if (!p || size < WIN_CLIPBOARD_HEADER) {
        return nullptr;
    }
    int64_t width = GetInt32(p + 0);
    int64_t height = GetInt32(p + 4);
    if (width < 1 || height < 1 || width > WIN_CLIPBOARD_MAX_SIDE || height > WIN_CLIPBOARD_MAX_SIDE ||
        width * height * 8 > size - WIN_CLIPBOARD_HEADER) {
        return nullptr;
    }
    memset(out, 0, sizeof(*out));
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    out->x = GetInt32(p + 8);
    out->y = GetInt32(p + 12);
    out->flags = GetInt32(p + 16);
    out->blend = GetInt32(p + 20);
    memcpy(&out->opacity, p + 24, 4);
    // The name may come without its terminator: at most 255 units are taken.
    for (int i = 0; i < WIN_CLIPBOARD_NAME - 1; i++) {
        memcpy(&out->name[i], p + 28 + i * 2, 2);
        if (!out->name[i]) {
            break;
        }
    }
    out->name[WIN_CLIPBOARD_NAME - 1] = 0;
    memcpy(&out->process_id, p + 540, 4);
    out->same_process = out->process_id == (uint32_t)Sys_ProcessId();
    if (out->blend < 0 || out->blend > 15) {
        out->blend = 0;
        out->flags &= ~CLIP_USE_BLEND;
    }
    if (!(out->opacity >= 0.0f && out->opacity <= 1.0f)) {
        out->opacity = out->opacity > 1.0f ? 1.0f : (out->opacity < 0.0f ? 0.0f : 1.0f);
    }
    im_q14_t *pixels = AllocPixels(out->width, out->height);
    if (!pixels) {
        return nullptr;
    }
    memcpy(pixels, p + WIN_CLIPBOARD_HEADER, (size_t)(width * height * 8));
    // Working pixels from another process are kept to the premultiplied rule
    // that every kernel relies on.
    for (int64_t i = 0; i < width * height; i++) {
        im_q14_t *q = &pixels[i];
        int16_t a = (int16_t)Q14_Index(q->a);
        q->a = a;
        q->r = q->r < 0 ? 0 : (q->r > a ? a : q->r);
        q->g = q->g < 0 ? 0 : (q->g > a ? a : q->g);
        q->b = q->b < 0 ? 0 : (q->b > a ? a : q->b);
    }
    return pixels;
}

int64_t Win_ClipboardMaxImageBytes(void) {
    int64_t bound = WIN_CLIPBOARD_HEADER + (int64_t)WIN_CLIPBOARD_MAX_SIDE * WIN_CLIPBOARD_MAX_SIDE * 8;
    int64_t avail = Win_GetAvailableMemory();
    // The block and the pixels copied out of it are held at the same time.
    if (avail > 0 && avail / 2 < bound) {
        bound = (int64_t)(avail / 2);
    }
    return bound;
}

void *Win_ClipboardGetData(const char *mime, int64_t max_size, int64_t *out_size) {
    *out_size = 0;
    // Some owners answer every request with their one content whatever the
    // type asked for, so only a type the owner lists is asked for.
    if (!Sys_ClipboardHasFormat(mime)) {
        return nullptr;
    }
    return Sys_ClipboardRead(mime, max_size, out_size);
}

void Win_ClipboardFreeData(void *data) { free(data); }

void Win_ClipboardWatchReads(volatile int64_t *received, volatile int64_t *announced, volatile int32_t *cancel) {
    Sys_ClipboardWatchReads(received, announced, cancel);
}

// ---------------------------------------------------------------------------
// Text

const char16_t *Win_ClipboardGetText(void) {
    clipboard_text[0] = 0;
    int64_t size = 0;
    char *utf8 = (char *)Sys_ClipboardRead("UTF8_STRING", 64 * 1024 * 1024, &size);
    if (!utf8) {
        utf8 = (char *)Sys_ClipboardRead("text/plain;charset=utf-8", 64 * 1024 * 1024, &size);
    }
    if (!utf8) {
        return clipboard_text;
    }
    // Only the start is kept: at most 3 bytes per unit reach 4095 units.
    int64_t keep = size < (TEXT_CAPACITY - 1) * 3 ? size : (TEXT_CAPACITY - 1) * 3;
    while (keep > 0 && keep < size && ((uint8_t)utf8[keep] & 0xC0) == 0x80) {
        keep--;
    }
    char *cut = (char *)malloc((size_t)keep + 1);
    char16_t *wide = (char16_t *)malloc(((size_t)keep + 1) * sizeof(char16_t));
    if (cut && wide) {
        memcpy(cut, utf8, (size_t)keep);
        cut[keep] = 0;
        int n = Str_Utf8ToWide(wide, cut, (int)keep + 1);
        if (n > TEXT_CAPACITY - 1) {
            n = TEXT_CAPACITY - 1;
            if (wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) {
                n--;  // never end on half a pair
            }
        }
        if (n > 0) {
            memcpy(clipboard_text, wide, (size_t)n * sizeof(char16_t));
            clipboard_text[n] = 0;
        }
    }
    free(cut);
    free(wide);
    free(utf8);
    return clipboard_text;
}

void Win_ClipboardSetText(const char16_t *text, int32_t n) {
    if (n < 0) {
        return;
    }
    char16_t *copy = (char16_t *)malloc(((size_t)n + 1) * sizeof(char16_t));
    char *utf8 = (char *)malloc((size_t)n * 3 + 1);
    char *second = (char *)malloc((size_t)n * 3 + 1);
    if (!copy || !utf8 || !second) {
        free(copy);
        free(utf8);
        free(second);
        return;  // the clipboard stays as it was
    }
    memcpy(copy, text, (size_t)n * sizeof(char16_t));
    copy[n] = 0;
    int length = Str_WideToUtf8(utf8, copy, n * 3 + 1);
    free(copy);
    if (length < 0) {
        free(utf8);
        free(second);
        return;
    }
    memcpy(second, utf8, (size_t)length + 1);
    sys_clip_format_t formats[2] = {{"UTF8_STRING", utf8, length}, {"text/plain;charset=utf-8", second, length}};
    Sys_ClipboardOffer(formats, 2);
}

void Win_ClipboardShutdown(void) { Sys_ClipboardShutdown(); }

// ---------------------------------------------------------------------------
// The file dialogs

// The descriptions of the file-type lists that are words rather than the
// name of a format: the lists are written in English, and these entries
// reach the dialog in the person's language.
const char16_t *textFileFilterAllImageFiles = u"All Image Files";
const char16_t *textFileFilterAllFiles = u"All Files";

// What went wrong with a file dialog, then what it means for what was asked.
const char16_t *textFileDialogEndedWithStatus = u"The file dialog (%ls) failed with status %i";
const char16_t *textFileDialogStopped = u"The file dialog (%ls) stopped unexpectedly";
const char16_t *textFileDialogTooMuch = u"The file dialog (%ls) gave a longer answer than Corvella takes";
const char16_t *textFileDialogNotStarted = u"The file dialog (%ls) could not be started";
const char16_t *textFileDialogNothingSaved =
    u"%ls, so nothing was saved. Try again.";
const char16_t *textFileDialogNothingOpened =
    u"%ls, so nothing was opened. Try again.";
const char16_t *textFileDialogNothingExported =
    u"%ls, so nothing was exported. Try again.";
const char16_t *textFileDialogMissing = u"No file dialog could be shown: install zenity (or kdialog)";
const char16_t *textFileDialogChosenNotFound = u"Corvella could not find the chosen file \"%ls\"";
const char16_t *textFileDialogChosenNotAFile = u"The chosen \"%ls\" is not a file";

// What a dialog was asked for, and so what is said when it fails.
enum { DIALOG_SAVE, DIALOG_OPEN, DIALOG_EXPORT };

static void TellDialogFailed(int purpose, const char16_t *cause) {
    const char16_t *format = purpose == DIALOG_OPEN     ? textFileDialogNothingOpened
                             : purpose == DIALOG_EXPORT ? textFileDialogNothingExported
                                                        : textFileDialogNothingSaved;
    Print_ErrorWide(format, cause);
}

// A dialog program that answered with anything but a choice or its own
// Cancel (status 1, which is silent) is told, as nothing happens after it.
static void TellDialogStatus(int purpose, const char16_t *program, int status) {
    char16_t cause[512];
    switch (status) {
    case SYS_RUN_ENDING:
        return;  // the program is ending: nobody is there to read it
    case SYS_RUN_NOT_STARTED:
        MT_SnPrintfWide(cause, 512, textFileDialogNotStarted, program);
        break;
    case SYS_RUN_SIGNALLED:
        MT_SnPrintfWide(cause, 512, textFileDialogStopped, program);
        break;
    case SYS_RUN_TOO_MUCH:
        MT_SnPrintfWide(cause, 512, textFileDialogTooMuch, program);
        break;
    default:
        MT_SnPrintfWide(cause, 512, textFileDialogEndedWithStatus, program, status);
        break;
    }
    Print_Printf("The file dialog %ls answered %i\n", program, status);
    TellDialogFailed(purpose, cause);
}

// A chosen path that passes the one limit a path has is refused whole, with
// why and the way on; 1 then.
static int RefusedAsTooLong(int purpose, const char16_t *path) {
    char16_t words[3072];
    const int asked = purpose == DIALOG_OPEN ? WIN_PATH_OPEN : purpose == DIALOG_EXPORT ? WIN_PATH_EXPORT : WIN_PATH_SAVE;
    if (!Win_PathRefusal(words, (int)(sizeof(words) / sizeof(words[0])), path, asked)) {
        return 0;
    }
    Print_ErrorWide(u"%ls", words);
    return 1;
}

// A filter's description as the person reads it.
static const char16_t *FilterDescription(const char16_t *description) {
    if (Str_WideCompare(description, u"All Image Files") == 0) {
        return textFileFilterAllImageFiles;
    }
    if (Str_WideCompare(description, u"All Files") == 0 || Str_WideCompare(description, u"All Files (*.*)") == 0) {
        return textFileFilterAllFiles;
    }
    return description;
}

// Patterns of one filter entry, separated by blanks instead of ';'.
static void PatternList(char *out, int size, const char16_t *patterns) {
    char narrow[1024];
    Str_WideToUtf8(narrow, patterns, sizeof(narrow));
    int n = 0;
    for (int i = 0; narrow[i] && n < size - 1; i++) {
        out[n++] = narrow[i] == ';' ? ' ' : narrow[i];
    }
    out[n] = 0;
}

// The file dialog as a child program: zenity, else kdialog. Saving asks
// before overwriting; opening takes only a file that exists. Only options
// that Debian's zenity takes for a file selection are passed: it refuses
// any other (an OK label among them) with status 255.
static int RunFileDialog(char16_t *buffer, const char16_t *default_path, const char16_t *title,
                         const char16_t *filter, const char16_t *extension, int purpose, int32_t selected) {
    const int save = purpose != DIALOG_OPEN;
    // The dialogs take the default path whole: its folder is where they open.
    Str_WideCopy(buffer, default_path ? default_path : u"", 261);

    char path_utf8[1100], title_utf8[1100];
    if (Str_WideToUtf8(path_utf8, buffer, sizeof(path_utf8)) < 0 ||
        Str_WideToUtf8(title_utf8, title ? title : u"", sizeof(title_utf8)) < 0) {
        return 0;
    }
    // Filter entries as both dialogs want them.
    enum { MAX_FILTERS = 16 };
    static char zenity_filters[MAX_FILTERS][1200];
    char kdialog_filter[4096] = "";
    int filters = 0;
    for (const char16_t *f = filter; f && f[0] && filters < MAX_FILTERS;) {
        const char16_t *patterns = f + Str_WideLength(f) + 1;
        if (!patterns[0]) {
            break;
        }
        char description[512], list[600];
        Str_WideToUtf8(description, FilterDescription(f), sizeof(description));
        PatternList(list, sizeof(list), patterns);
        Str_Printf(zenity_filters[filters], sizeof(zenity_filters[0]), "--file-filter=%s | %s", description, list);
        int used = (int)strlen(kdialog_filter);
        Str_Printf(kdialog_filter + used, (int)sizeof(kdialog_filter) - used, "%s%s (%s)", used ? "\n" : "",
                   description, list);
        filters++;
        f = patterns + Str_WideLength(patterns) + 1;
    }
    // Both dialogs open on their first filter: the chosen one moves to the
    // front, the others keep their order behind it.
    int order[MAX_FILTERS];
    int n_order = 0;
    if (selected >= 1 && selected <= filters) {
        order[n_order++] = selected - 1;
    }
    for (int i = 0; i < filters; i++) {
        if (i != selected - 1) {
            order[n_order++] = i;
        }
    }
    if (selected >= 1 && selected <= filters) {
        // kdialog reads its filters from one text, one per line.
        char lines[MAX_FILTERS][600];
        int count = 0;
        for (char *line = kdialog_filter; line && *line && count < MAX_FILTERS; count++) {
            char *end = strchr(line, '\n');
            int length = end ? (int)(end - line) : (int)strlen(line);
            Str_Printf(lines[count], sizeof(lines[0]), "%.*s", length, line);
            line = end ? end + 1 : nullptr;
        }
        kdialog_filter[0] = 0;
        for (int i = 0; i < n_order && order[i] < count; i++) {
            int used = (int)strlen(kdialog_filter);
            Str_Printf(kdialog_filter + used, (int)sizeof(kdialog_filter) - used, "%s%s", used ? "\n" : "",
                       lines[order[i]]);
        }
    }

    char output[4200];
    int status = -1;
    const char16_t *program = u"zenity";
    if (Sys_FindProgram("zenity")) {
        static char title_arg[1200], file_arg[1200];
        Str_Printf(title_arg, sizeof(title_arg), "--title=%s", title_utf8);
        Str_Printf(file_arg, sizeof(file_arg), "--filename=%s", path_utf8);
        const char *argv[8 + MAX_FILTERS];
        int n = 0;
        argv[n++] = "zenity";
        argv[n++] = "--file-selection";
        if (save) {
            argv[n++] = "--save";
            argv[n++] = "--confirm-overwrite";
        }
        argv[n++] = title_arg;
        // An empty name would open the dialog on "." in the working folder.
        if (path_utf8[0]) {
            argv[n++] = file_arg;
        }
        for (int i = 0; i < n_order; i++) {
            argv[n++] = zenity_filters[order[i]];
        }
        argv[n] = nullptr;
        status = Sys_RunForOutput("zenity", argv, output, sizeof(output));
    } else if (Sys_FindProgram("kdialog")) {
        program = u"kdialog";
        const char *argv[] = {"kdialog", save ? "--getsavefilename" : "--getopenfilename", path_utf8, kdialog_filter,
                              "--title", title_utf8, nullptr};
        status = Sys_RunForOutput("kdialog", argv, output, sizeof(output));
    } else {
        // Without a dialog program, Save, Save as and Open would do nothing
        // and look as if nothing was asked: the person hears why.
        Print_ErrorWide(u"%ls", textFileDialogMissing);
        return 0;
    }
    Sys_TakeBackKeyboard();
    if (status == 1) {
        return 0;  // the person's own Cancel
    }
    if (status != 0) {
        TellDialogStatus(purpose, program, status);
        return 0;
    }
    int length = (int)strlen(output);
    while (length > 0 && (output[length - 1] == '\n' || output[length - 1] == '\r')) {
        output[--length] = 0;
    }
    if (length == 0) {
        return 0;
    }
    // A path that does not fit is refused rather than cut short: read whole,
    // so that the words name it.
    char16_t chosen[sizeof(output)];
    if (Str_Utf8ToWide(chosen, output, (int)(sizeof(chosen) / sizeof(chosen[0]))) < 0) {
        return 0;
    }
    if (!save && RefusedAsTooLong(purpose, chosen)) {
        return 0;
    }
    if (!save) {
        // Only a file that exists can be opened; one that cannot be found
        // (gone meanwhile, or a name that did not come through whole) is
        // told, as nothing happens after it.
        struct stat st;
        int found = stat(output, &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
            char16_t cause[512];
            MT_SnPrintfWide(cause, 512, found ? textFileDialogChosenNotAFile : textFileDialogChosenNotFound,
                            Str_WideFileName(chosen));
            Print_Printf("The file dialog %ls chose \"%s\", which cannot be opened\n", program, output);
            TellDialogFailed(purpose, cause);
            return 0;
        }
        Str_WideCopy(buffer, chosen, MT_PATH_SIZE);
        return 1;
    }
    const char16_t *name = Str_WideFileName(chosen);
    int has_extension = 0;
    for (const char16_t *c = name; *c; c++) {
        has_extension |= *c == u'.';
    }
    if (!has_extension && extension && extension[0]) {
        const char16_t *ext = extension[0] == u'.' ? extension + 1 : extension;
        if (Str_WideLength(chosen) + 1 + Str_WideLength(ext) < (int)(sizeof(chosen) / sizeof(chosen[0]))) {
            Str_WideCat(chosen, u".");
            Str_WideCat(chosen, ext);
        }
    }
    if (RefusedAsTooLong(purpose, chosen)) {
        return 0;
    }
    Str_WideCopy(buffer, chosen, MT_PATH_SIZE);
    return 1;
}

int Win_SaveFileDialog(char16_t *buffer, const char16_t *default_path, const char16_t *title,
                       const char16_t *filter, const char16_t *extension) {
    return RunFileDialog(buffer, default_path, title, filter, extension, DIALOG_SAVE, 0);
}

int Win_SaveFileDialogEx(char16_t *buffer, const char16_t *title, const char16_t *ok_label, const char16_t *filter,
                         int32_t selected, const char16_t *extension) {
    // No dialog program here takes an OK label for a file selection: the
    // title says what the dialog is for.
    (void)ok_label;
    char16_t start[261];
    Str_WideCopy(start, buffer, 261);
    return RunFileDialog(buffer, start, title, filter, extension, DIALOG_EXPORT, selected);
}

int Win_OpenFileDialog(char16_t *buffer, const char16_t *title, const char16_t *filter, const char16_t *extension) {
    return RunFileDialog(buffer, nullptr, title, filter, extension, DIALOG_OPEN, 0);
}

// Reads only as much of a format as its header needs.
#define IMAGE_HEADER_BYTES (64 * 1024 * 1024)

static int32_t ReadInt32BE(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

int Win_ClipboardImageSize(int32_t *out_width, int32_t *out_height) {
    int64_t size = 0;
    int found = 0;
    uint8_t *data = (uint8_t *)Win_ClipboardGetData(WIN_CLIPBOARD_PRIVATE, Win_ClipboardMaxImageBytes(), &size);
    if (data != nullptr && size >= 8) {
        *out_width = GetInt32(data);
        *out_height = GetInt32(data + 4);
        found = 1;
    }
    Win_ClipboardFreeData(data);
    if (!found) {
        data = (uint8_t *)Win_ClipboardGetData(WIN_CLIPBOARD_PNG, IMAGE_HEADER_BYTES, &size);
        // The signature, then the IHDR chunk with its width and height.
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (data != nullptr && size >= 24 && memcmp(data, signature, 8) == 0 && memcmp(data + 12, "IHDR", 4) == 0) {
            *out_width = ReadInt32BE(data + 16);
            *out_height = ReadInt32BE(data + 20);
            found = 1;
        }
        Win_ClipboardFreeData(data);
    }
    if (!found) {
        data = (uint8_t *)Win_ClipboardGetData(WIN_CLIPBOARD_BMP, IMAGE_HEADER_BYTES, &size);
        // The file header, then a bitmap header: width and height; a
        // negative height counts rows top-down.
        if (data != nullptr && size >= 26 && data[0] == 'B' && data[1] == 'M') {
            *out_width = GetInt32(data + 18);
            int32_t height = GetInt32(data + 22);
            *out_height = height == INT32_MIN ? INT32_MAX : (height < 0 ? -height : height);
            found = 1;
        }
        Win_ClipboardFreeData(data);
    }
    return found;
}

int Win_ClipboardHasImage(void) {
    // Pasting prefers the private block, then PNG, then the bitmap.
    return Sys_ClipboardHasFormat(WIN_CLIPBOARD_PRIVATE) || Sys_ClipboardHasFormat(WIN_CLIPBOARD_PNG) ||
           Sys_ClipboardHasFormat(WIN_CLIPBOARD_BMP);
}
