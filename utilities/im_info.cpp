#include "utilities/im_info.h"

#include <FreeImage.h>
#include <math.h>
#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_mt_file.h"

volatile int32_t freeimage_lock;
int64_t freeimage_uses;

void Im_FreeImageMessage(int format, const char *message) { Print_Printf("FreeImage( %i ): %s\n", format, message); }

static void DLL_CALLCONV FreeImageMessage(FREE_IMAGE_FORMAT fif, const char *message) {
    Im_FreeImageMessage((int)fif, message ? message : "");
}

void Im_FreeImageUse(void) {
    if (freeimage_uses++ == 0) {
        FreeImage_Initialise(TRUE);
        FreeImage_SetOutputMessage(FreeImageMessage);
    }
}

static int IsAcceptedFormat(FREE_IMAGE_FORMAT fif) {
    return fif == FIF_BMP || fif == FIF_ICO || fif == FIF_JPEG || fif == FIF_PNG || fif == FIF_TARGA ||
           fif == FIF_TIFF;
}

// The format from the bytes, else from the name's extension.
static FREE_IMAGE_FORMAT FindFormat(FIMEMORY *memory, const char16_t *name) {
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (fif == FIF_UNKNOWN && name) {
        // The wide-character lookup knows no formats on this system.
        char utf8[4 * MT_MAX_PATH + 4];
        Str_WideToUtf8(utf8, name, sizeof(utf8));
        fif = FreeImage_GetFIFFromFilename(utf8);
    }
    return fif;
}

static int SideFits(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= IM_MAX_SIDE && height <= IM_MAX_SIDE;
}

im_rgba8_t *Im_DecodeMemory(const void *bytes, int64_t size, const char16_t *name, int32_t *out_width,
                            int32_t *out_height, int32_t *out_dpi) {
    Im_FreeImageUse();
    if (!bytes || size < 1 || size > INT32_MAX) {
        return nullptr;
    }
    FIMEMORY *memory = FreeImage_OpenMemory((BYTE *)bytes, (DWORD)size);
    if (!memory) {
        return nullptr;
    }
    FREE_IMAGE_FORMAT fif = FindFormat(memory, name);
    if (fif == FIF_UNKNOWN || !IsAcceptedFormat(fif) || !FreeImage_FIFSupportsReading(fif)) {
        FreeImage_CloseMemory(memory);
        return nullptr;
    }
    int flags = fif == FIF_ICO ? ICO_MAKEALPHA : 0;
    // Read the header alone first where the format allows it, so that a
    // file claiming a huge size is refused before its pixels are allocated.
    if (FreeImage_FIFSupportsNoPixels(fif)) {
        FreeImage_SeekMemory(memory, 0, SEEK_SET);
        FIBITMAP *header = FreeImage_LoadFromMemory(fif, memory, flags | FIF_LOAD_NOPIXELS);
        if (!header) {
            FreeImage_CloseMemory(memory);
            return nullptr;
        }
        int fits = SideFits(FreeImage_GetWidth(header), FreeImage_GetHeight(header));
        FreeImage_Unload(header);
        if (!fits) {
            FreeImage_CloseMemory(memory);
            return nullptr;
        }
        FreeImage_SeekMemory(memory, 0, SEEK_SET);
    }
    FIBITMAP *bitmap = FreeImage_LoadFromMemory(fif, memory, flags);
    FreeImage_CloseMemory(memory);
    if (!bitmap) {
        return nullptr;
    }
    int64_t width = FreeImage_GetWidth(bitmap);
    int64_t height = FreeImage_GetHeight(bitmap);
    if (!SideFits(width, height)) {
        FreeImage_Unload(bitmap);
        return nullptr;
    }
    unsigned dpm_x = FreeImage_GetDotsPerMeterX(bitmap);
    unsigned dpm_y = FreeImage_GetDotsPerMeterY(bitmap);
    FIBITMAP *converted = FreeImage_ConvertTo32Bits(bitmap);
    // The original goes before our block is taken, so that at most two
    // copies of a large picture are held at once.
    FreeImage_Unload(bitmap);
    if (!converted || FreeImage_GetWidth(converted) != width || FreeImage_GetHeight(converted) != height) {
        if (converted) {
            FreeImage_Unload(converted);
        }
        return nullptr;
    }
    im_rgba8_t *pixels = (im_rgba8_t *)Mem_Alloc(width * height * 4);
    if (!pixels) {
        FreeImage_Unload(converted);
        return nullptr;
    }
    for (int64_t y = 0; y < height; y++) {
        // The library keeps its rows bottom-up.
        const BYTE *line = FreeImage_GetScanLine(converted, (int)(height - 1 - y));
        im_rgba8_t *row = pixels + y * width;
        for (int64_t x = 0; x < width; x++) {
            const BYTE *p = line + x * 4;
            row[x].r = p[FI_RGBA_RED];
            row[x].g = p[FI_RGBA_GREEN];
            row[x].b = p[FI_RGBA_BLUE];
            row[x].a = p[FI_RGBA_ALPHA];
        }
    }
    FreeImage_Unload(converted);
    unsigned dpm = dpm_x < dpm_y ? dpm_x : dpm_y;
    if (out_dpi) {
        *out_dpi = (int32_t)floor(dpm / 39.3701 + 0.5);
    }
    if (out_width) {
        *out_width = (int32_t)width;
    }
    if (out_height) {
        *out_height = (int32_t)height;
    }
    return pixels;
}

static const char *FormatName(FREE_IMAGE_FORMAT fif) {
    switch (fif) {
    case FIF_BMP: return "BMP";
    case FIF_JPEG: return "JPEG";
    case FIF_PNG: return "PNG";
    case FIF_TARGA: return "TARGA";
    case FIF_TIFF: return "TIFF";
    default: return "Unknown";
    }
}

// 1 when the header claims more than the program takes in; the library
// would otherwise allocate that size before finding the pixels missing.
static int HeaderTooBig(FREE_IMAGE_FORMAT fif, FIMEMORY *memory) {
    if (!FreeImage_FIFSupportsNoPixels(fif)) {
        return 0;
    }
    FreeImage_SeekMemory(memory, 0, SEEK_SET);
    FIBITMAP *header = FreeImage_LoadFromMemory(fif, memory, FIF_LOAD_NOPIXELS);
    if (!header) {
        return 0; // the full load reports the damage
    }
    int too_big = FreeImage_GetWidth(header) > IM_MAX_SIDE || FreeImage_GetHeight(header) > IM_MAX_SIDE;
    FreeImage_Unload(header);
    return too_big;
}

static int ReadInfo(FIMEMORY *memory, const char16_t *path, int32_t size, im_info_t *info) {
    FREE_IMAGE_FORMAT fif = FindFormat(memory, path);
    if (fif == FIF_UNKNOWN) {
        return ERR_UNKNOWN_FILE_FORMAT;
    }
    if (!IsAcceptedFormat(fif)) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    if (!FreeImage_FIFSupportsReading(fif)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (HeaderTooBig(fif, memory)) {
        return ERR_IMAGE_TOO_BIG;
    }
    FreeImage_SeekMemory(memory, 0, SEEK_SET);
    FIBITMAP *bitmap = FreeImage_LoadFromMemory(fif, memory, 0);
    if (!bitmap) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    info->file_size = size;
    info->bits_per_pixel = (int32_t)FreeImage_GetBPP(bitmap);
    info->width = (int32_t)FreeImage_GetWidth(bitmap);
    info->height = (int32_t)FreeImage_GetHeight(bitmap);
    info->dots_per_meter_x = (int32_t)FreeImage_GetDotsPerMeterX(bitmap);
    info->dots_per_meter_y = (int32_t)FreeImage_GetDotsPerMeterY(bitmap);
    info->format = FormatName(fif);
    FreeImage_Unload(bitmap);
    return 0;
}

int Im_GetInfo(const char16_t *path, im_info_t *info) {
    memset(info, 0, sizeof(*info));
    int32_t size = 0;
    void *view = MT_MapFile(path, &size);
    if (!view) {
        return ERR_COULD_NOT_OPEN_FILE;
    }
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    int result = ERR_COULD_NOT_READ_FROM_FILE;
    FIMEMORY *memory = FreeImage_OpenMemory((BYTE *)view, (DWORD)size);
    if (memory) {
        result = ReadInfo(memory, path, size, info);
        FreeImage_CloseMemory(memory);
    }
    Spin_Unlock(&freeimage_lock);
    MT_UnmapFile(view);
    return result;
}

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
