// The image library's set-up and messages, dots per inch, decoding from
// memory, and what a picture file holds.
#include "utilities/im_info.h"

#include <FreeImage.h>
#include <math.h>
#include <string.h>

#include "utilities/im_apart.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"

// Keeps FreeImage's shared start-up state and turns picture bytes into pixels or facts.
// Im_DecodeMemory and Im_GetInfo both pass their bytes to Im_DecodeApart and take the results from
// the header it fills; the first asks for pixels, the second only for a check. FreeImage is a
// separate path: Im_FreeImageUse sets it up and routes its messages to the program's log printing.
// The use counter is a plain integer, so it relies on the lock being held.
volatile int32_t freeimage_lock;
int64_t freeimage_uses;

void Im_FreeImageMessage(int format, const char *message) { Print_Printf("FreeImage( %i ): %s\n", format, message); }

// Adapts FreeImage's calling convention and enum to Im_FreeImageMessage, and replaces a null
// message, which %s must not be given.
static void DLL_CALLCONV FreeImageMessage(FREE_IMAGE_FORMAT fif, const char *message) {
    Im_FreeImageMessage((int)fif, message ? message : "");
}

void Im_FreeImageUse(void) {
    if (freeimage_uses++ == 0) {
        FreeImage_Initialise(TRUE);
        FreeImage_SetOutputMessage(FreeImageMessage);
    }
}

int32_t Im_DotsPerInch(const im_header_t *h) {
    int32_t dpm = h->dots_per_meter_x < h->dots_per_meter_y ? h->dots_per_meter_x : h->dots_per_meter_y;
    // 39.3701 is the number of inches in a metre, and adding 0.5 rounds to the nearest: 2835 dots
    // per metre give 72.
    return (int32_t)floor(dpm / 39.3701 + 0.5);
}

im_rgba8_t *Im_DecodeMemory(const void *bytes, int64_t size, const char16_t *name, int32_t *out_width,
                            int32_t *out_height, int32_t *out_dpi) {
    void *pixels = nullptr;
    im_header_t header;
    if (!bytes || size < 1 ||
        Im_DecodeApart((const uint8_t *)bytes, size, nullptr, name, IM_APART_RGBA8, &pixels, &header) != 0) {
        // On failure the output values are left untouched.
        return nullptr;
    }
    if (out_dpi) {
        *out_dpi = Im_DotsPerInch(&header);
    }
    if (out_width) {
        *out_width = header.width;
    }
    if (out_height) {
        *out_height = header.height;
    }
    return (im_rgba8_t *)pixels;
}

// The names are string constants, so im_info_t can keep the pointer and nobody frees it.
static const char *FormatName(int32_t format) {
    switch (format) {
    case IM_FORMAT_BMP: return "BMP";
    case IM_FORMAT_JPEG: return "JPEG";
    case IM_FORMAT_PNG: return "PNG";
    case IM_FORMAT_TARGA: return "TARGA";
    case IM_FORMAT_TIFF: return "TIFF";
    default: return "Unknown";
    }
}

int Im_GetInfo(const char16_t *path, im_info_t *info) {
    memset(info, 0, sizeof(*info));
    int32_t size = 0;
    void *view = MT_MapFile(path, &size);
    if (!view) {
        return ERR_COULD_NOT_OPEN_FILE;
    }
    // The facts come from our own header reader; the picture must also
    // decode, which happens apart from the program.
    void *none = nullptr;
    im_header_t header;
    int result = Im_DecodeApart((const uint8_t *)view, size, path, path, IM_APART_CHECK, &none, &header);
    // Unmapped before the result is tested, so a failed check releases the view too.
    MT_UnmapFile(view);
    if (result != 0) {
        return result;
    }
    info->format = FormatName(header.format);
    info->file_size = size;
    info->bits_per_pixel = header.bits_per_pixel;
    info->width = header.width;
    info->height = header.height;
    info->dots_per_meter_x = header.dots_per_meter_x;
    info->dots_per_meter_y = header.dots_per_meter_y;
    return 0;
}

// Only the text is folded to lower case, and only A to Z, so each ending must be given in lower
// case.
static int EndsWithNoCase(const char16_t *text, int length, const char *ending) {
    int n = (int)strlen(ending);
    if (length < n) {
        return 0;
    }
    for (int i = 0; i < n; i++) {
        char16_t c = text[length - n + i];
        if (c >= u'A' && c <= u'Z') {
            c = (char16_t)(c - u'A' + u'a');
        }
        if (c != (char16_t)ending[i]) {
            return 0;
        }
    }
    return 1;
}

int Im_IsSupportedExtension(const char16_t *path) {
    static const char *const endings[] = {"png", "jpg",  "jpeg", "jpe", "jif", "jfif", "jfi",
                                          "tiff", "tif", "tga",  "bmp", "dib", "ico"};
    if (!path) {
        return 0;
    }
    int length = Str_WideLength(path);
    for (const char *ending : endings) {
        if (EndsWithNoCase(path, length, ending)) {
            return 1;
        }
    }
    return 0;
}
