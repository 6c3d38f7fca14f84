// Loading pictures: the interface's own picture table and files of any
// format the image library reads.
#include "utilities/im_read.h"
#include "utilities/mt_system.h"

#include <string.h>

#include "utilities/im_apart.h"
#include "utilities/im_info.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_resize.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/assertion.h"
#include "utilities/mt_file.h"

// The interface scale level fixed at start and the screen's DPI level, both
// 0 to 4; the platform layer owns them.

// im_internal_table is defined by the packed interface pictures that the
// build links into every program (media/).

static int StartsWithCvl(const char16_t *name) {
    // Compares without regard to ASCII case. A name shorter than the prefix ends the loop at its
    // terminator, which matches no prefix character, so nothing past it is read.
    static const char16_t prefix[] = u"cvl_";
    for (int i = 0; i < 4; i++) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') {
            c = (char16_t)(c - u'A' + u'a');
        }
        if (c != prefix[i]) {
            return 0;
        }
    }
    return 1;
}

static const im_internal_t *FindInternal(const char16_t *name) {
    // Table names write every '.' and '@' of the file name as '_'.
    char key[MT_MAX_PATH + 1];
    int n = 0;
    for (; name[n] && n < MT_MAX_PATH; n++) {
        char16_t c = name[n];
        char k = c > 255 ? '?' : (char)c;
        key[n] = (k == '.' || k == '@') ? '_' : k;
    }
    // The loop stopped at the length limit with characters left over. Searching with the cut key
    // could find a different picture.
    if (name[n]) {
        return nullptr; // longer than any table name
    }
    key[n] = 0;
    for (const im_internal_t *row = im_internal_table; row && row->name; row++) {
        if (strcasecmp(row->name, key) == 0) {
            return row;
        }
    }
    return nullptr;
}

// Compares addresses, not contents, so it tells table data from a mapped file. The loader relies
// on it to choose the decoder and to decide whether the bytes must be unmapped.
static int IsInternalBytes(const void *bytes) {
    for (const im_internal_t *row = im_internal_table; row && row->name; row++) {
        if (row->bytes && row->bytes == bytes) {
            return 1;
        }
    }
    return 0;
}

// Who releases the result depends on the name: table bytes stay with the program, while a mapped
// file must go to MT_UnmapFile. The outputs are zeroed first, so a mapped file reports width and
// height 0.
const void *Im_OpenSource(const char16_t *name, int64_t *out_size, int32_t *out_width, int32_t *out_height,
                          int32_t flags) {
    *out_size = 0;
    *out_width = 0;
    *out_height = 0;
    if (!name || !name[0]) {
        return nullptr;
    }
    if (!StartsWithCvl(name)) {
        return MT_MapFilePart(name, out_size, 0);
    }
    // Interface pictures come only from the program itself: a planted file
    // of the same name in the current folder is never taken instead.
    const im_internal_t *row = FindInternal(name);
    if (!row || !row->bytes) {
        return nullptr;
    }
    *out_size = row->size;
    *out_width = row->width;
    *out_height = row->height;
    if (flags & IM_SCALE_ANY) {
        Print_Printf("...loaded internal %ls\n", name);
    }
    return row->bytes;
}

im_rgba8_t *Im_DecodeInternal(const uint8_t *bytes, int64_t size, int32_t width, int32_t height) {
    if (width == 0 || height == 0) {
        return nullptr;
    }
    if (!bytes || width < 0 || height < 0 || width > IM_MAX_SIDE || height > IM_MAX_SIDE) {
        return nullptr;
    }
    // Widened before multiplying, so the product is computed in 64 bits. Each pixel takes four
    // bytes, one in each colour plane.
    int64_t count = (int64_t)width * height;
    int64_t total = count * 4;
    uint8_t *expanded = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, total);
    uint8_t *planes = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, total);
    int64_t out = 0;
    int64_t in = 0;
    int ok = expanded && planes;
    // A byte below 0x80 is followed by that many literal bytes; a higher one stands for (byte -
    // 0x80) zeros. For a 2 x 1 picture, 02 05 01 86 expands to 5, 1 and six zeros, the eight bytes
    // needed.
    while (ok && in < size) {
        uint8_t b = bytes[in++];
        if (b < 0x80) {
            // Both limits are checked before copying: the literals must lie inside the stream and
            // fit what is left of the picture.
            if (b > size - in || b > total - out) {
                ok = 0;
                break;
            }
            memcpy(expanded + out, bytes + in, b);
            in += b;
            out += b;
        } else {
            int64_t zeros = b - 0x80;
            if (zeros > total - out) {
                ok = 0;
                break;
            }
            memset(expanded + out, 0, (size_t)zeros);
            out += zeros;
        }
    }
    im_rgba8_t *pixels = nullptr;
    // A stream that ends early leaves `out` below `total` and yields no picture, rather than one
    // with unset bytes.
    if (ok && out == total) {
        uint8_t sum = 0;
        for (int64_t i = 0; i < total; i++) {
            // The expanded bytes are differences, so a zero run repeats the last value. The sum
            // wraps at 256 and carries on from one plane into the next: 5, 1, 0, 0 becomes 5, 6,
            // 6, 6.
            sum = (uint8_t)(sum + expanded[i]);
            planes[i] = sum;
        }
        pixels = (im_rgba8_t *)Mem_Alloc(total);
        for (int64_t i = 0; pixels && i < count; i++) {
            // The planes lie one after another in the order red, green, blue, alpha; with count 2,
            // pixel 1 takes its red from planes[1] and its green from planes[3].
            pixels[i].r = planes[i];
            pixels[i].g = planes[count + i];
            pixels[i].b = planes[2 * count + i];
            pixels[i].a = planes[3 * count + i];
        }
    }
    locked_Free(__FILE__, __LINE__, planes);
    locked_Free(__FILE__, __LINE__, expanded);
    return pixels;
}

// Picks the largest variant that both the level allows and the caller's flags offer. Level 3 with
// only the 125 and 150 flags falls through to "@1.5x"; level 0 gives the empty suffix.
static const char16_t *Suffix(int32_t flags) {
    int32_t level = (flags & IM_SCALE_SCREEN) ? Win_GetScreenDpiLevel() : win_scale_level;
    if (level >= 4 && (flags & IM_SCALE_250)) {
        return u"@2.5x";
    }
    if (level >= 3 && (flags & IM_SCALE_200)) {
        return u"@2x";
    }
    if (level >= 2 && (flags & IM_SCALE_150)) {
        return u"@1.5x";
    }
    if (level >= 1 && (flags & IM_SCALE_125)) {
        return u"@1.25x";
    }
    return u"";
}

// "%s%s.%s" of the file name without folder and extension, the suffix and
// the extension; 0 when it would not fit.
static int VariantName(char16_t *out, int size, const char16_t *path, const char16_t *suffix) {
    const char16_t *file = Str_WideFileName(path);
    int length = Str_WideLength(file);
    int dot = length;
    // Leaves `dot` just past the last dot, or 0 without one. For "cvl_ok.png" it is 7, so the stem
    // has 6 characters and the extension 3; with "@2x" the result needs 14 units including the
    // terminator.
    while (dot > 0 && file[dot - 1] != u'.') {
        dot--;
    }
    int stem = dot > 0 ? dot - 1 : length;
    int suffix_length = Str_WideLength(suffix);
    int extension_length = dot > 0 ? length - dot : 0;
    if (stem + suffix_length + 1 + extension_length + 1 > size) {
        return 0;
    }
    int n = 0;
    for (int i = 0; i < stem; i++) {
        out[n++] = file[i];
    }
    for (int i = 0; i < suffix_length; i++) {
        out[n++] = suffix[i];
    }
    out[n++] = u'.';
    for (int i = 0; i < extension_length; i++) {
        out[n++] = file[dot + i];
    }
    out[n] = 0;
    return 1;
}

void *Im_LoadFile(const char16_t *path, int32_t *out_width, int32_t *out_height, int32_t *out_dpi, int32_t flags) {
    return Im_LoadFileWithError(path, out_width, out_height, out_dpi, flags, nullptr);
}

// Tries the scaled variant first, then the name as given, and decodes whichever opened. `error` is
// set ahead of each stage to that stage's failure code, so the early returns need not set it.
void *Im_LoadFileWithError(const char16_t *path, int32_t *out_width, int32_t *out_height, int32_t *out_dpi,
                           int32_t flags, int *out_error) {
    int error_here = 0;
    int *error = out_error ? out_error : &error_here;
    *error = ERR_COULD_NOT_OPEN_FILE;
    if (!path || Str_WideLength(path) > MT_MAX_PATH) {
        return nullptr; // a longer path would name another file if cut
    }
    char16_t name[MT_MAX_PATH + 1];
    Str_WideCopy(name, path, MT_MAX_PATH + 1);
    int64_t size = 0;
    int32_t width = 0, height = 0;
    const void *bytes = nullptr;
    const char16_t *used = name;
    if (flags & IM_SCALE_ANY) {
        char16_t variant[311];
        // A variant is only ever an interface picture of the internal table.
        if (VariantName(variant, 311, name, Suffix(flags)) && StartsWithCvl(variant)) {
            bytes = Im_OpenSource(variant, &size, &width, &height, flags);
            if (bytes) {
                // Nothing is cut here, because FindInternal refuses names over MT_MAX_PATH. `used`
                // points at `name`, so the decoders below see the variant's name too.
                Str_WideCopy(name, variant, MT_MAX_PATH + 1);
            }
        }
    }
    if (!bytes) {
        bytes = Im_OpenSource(used, &size, &width, &height, flags);
    }
    if (!bytes) {
        return nullptr;
    }
    *error = ERR_COULD_NOT_READ_FROM_FILE;
    int32_t dpi = 0;
    void *decoded = nullptr;
    int internal = IsInternalBytes(bytes);
    // Returns null at once for PNG rows and mapped files, whose width and height are 0; these go
    // on to the decoders below.
    im_rgba8_t *pixels = Im_DecodeInternal((const uint8_t *)bytes, size, width, height);
    if (!pixels) {
        // Interface pictures stored as PNG files are the program's own;
        // everything else comes from outside and is decoded apart, straight
        // into the layout asked for.
        im_header_t header;
        int err = internal ? Im_DecodeHere((const uint8_t *)bytes, size, used, &decoded, &header)
                           : Im_DecodeApart((const uint8_t *)bytes, size, used, used,
                                            (flags & IM_Q14) ? IM_APART_Q14 : IM_APART_RGBA8, &decoded, &header);
        if (err == 0) {
            width = header.width;
            height = header.height;
            dpi = Im_DotsPerInch(&header);
        } else {
            *error = err;
        }
    }
    // Unmapped only after decoding, which reads these bytes, and before the failure return, so
    // both outcomes release the mapping.
    if (!internal) {
        MT_UnmapFile((void *)bytes);
    }
    if (!pixels && !decoded) {
        return nullptr;
    }
    if (out_width) {
        *out_width = width;
    }
    if (out_height) {
        *out_height = height;
    }
    if (out_dpi) {
        *out_dpi = dpi;
    }
    *error = 0;
    if (!pixels && !internal) {
        return decoded; // already in the layout asked for
    }
    if (!pixels) {
        // An internal PNG was decoded to 8-bit RGBA whatever the flags say, so it joins the
        // run-length pictures for the Q14 conversion below.
        pixels = (im_rgba8_t *)decoded;
    }
    if (!(flags & IM_Q14)) {
        return pixels;
    }
    int64_t count = (int64_t)width * height;
    im_q14_t *q14 = (im_q14_t *)Mem_Alloc(count * 8);
    if (q14) {
        Im_Premultiply(q14, pixels, count);
    } else {
        *error = ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    // The 8-bit block is released even when the Q14 allocation failed; the caller then gets null
    // and the memory error.
    Mem_Free(pixels);
    return q14;
}

static int EndsWithPsd(const char16_t *path, int length) {
    static const char16_t psd[] = u"psd";
    // Keeps the index length - 3 from going below the start of the path.
    if (length < 3) {
        return 0;
    }
    for (int i = 0; i < 3; i++) {
        char16_t c = path[length - 3 + i];
        if (c >= u'A' && c <= u'Z') {
            c = (char16_t)(c - u'A' + u'a');
        }
        if (c != psd[i]) {
            return 0;
        }
    }
    return 1;
}

void Im_LoadAny(void *argument, void *result) {
    im_load_t *load = (im_load_t *)argument;
    im_load_result_t *out = (im_load_result_t *)result;
    // Clearing the whole result first means each early return below leaves `done` at 0 and
    // `pixels` null.
    memset(out, 0, sizeof(*out));
    // The argument is a copy from elsewhere: its path is only read up to
    // the end of its buffer.
    load->path[MT_MAX_PATH] = 0;
    int32_t width = 0, height = 0;
    im_rgba8_t *pixels = nullptr;
    if (EndsWithPsd(load->path, Str_WideLength(load->path))) {
        pixels = (im_rgba8_t *)Im_ReadPsd(load->path, &width, &height, nullptr, 0);
    } else if (Im_IsSupportedExtension(load->path)) {
        // Flags 0 ask for 8-bit RGBA without scale variants, the layout that the resizers and the
        // result expect.
        pixels = (im_rgba8_t *)Im_LoadFile(load->path, &width, &height, nullptr, 0);
    }
    if (!pixels) {
        return;
    }
    // Stored before resizing, which receives `width` and `height` by address and can replace them.
    out->original_width = width;
    out->original_height = height;
    if (load->target_width > 0 && load->target_height > 0) {
        int resized = (load->flags & IM_LOAD_RESIZE_FAST)
                          ? Im_ResizeFast(&pixels, &width, &height, load->target_width, load->target_height)
                          : Im_ResizeRgba8(&pixels, &width, &height, load->target_width, load->target_height);
        if (!resized) {
            // After a failed resize the pixels are still owned here and are freed. The original
            // size stays in the result, so the collector must go by `done`.
            Mem_Free(pixels);
            return;
        }
    }
    out->pixels = pixels;
    out->width = width;
    out->height = height;
    out->done = 1;
}
