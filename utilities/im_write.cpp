// Writing pictures: encoding to memory or a file, and the export job.
#include "utilities/im_write.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>

#include "utilities/im_info.h"
#include "utilities/im_pixel.h"
#include "utilities/im_resize.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"
#include "utilities/assertion.h"

job_t *im_export_job;
// Written by the engine, read by the export job's thread between rows.
static int32_t export_stop;
static im_export_look_fn export_look_hook;

void Im_StopExport(void) { __atomic_store_n(&export_stop, 1, __ATOMIC_RELEASE); }

void Im_ClearExportStop(void) { __atomic_store_n(&export_stop, 0, __ATOMIC_RELEASE); }

int Im_ExportStopAsked(void) { return __atomic_load_n(&export_stop, __ATOMIC_ACQUIRE) != 0; }

void Im_SetExportLookHook(im_export_look_fn hook) { __atomic_store_n(&export_look_hook, hook, __ATOMIC_RELEASE); }

// Every look comes after a piece of the writing (a row, a block of the
// file): their count is the job's progress, which a write that never
// returns stops.
static int64_t export_looks;

int Im_CountExportStep(void) {
    im_export_look_fn hook = __atomic_load_n(&export_look_hook, __ATOMIC_ACQUIRE);
    if (hook) {
        hook();
    }
    __atomic_add_fetch(&export_looks, 1, __ATOMIC_RELEASE);
    return Im_ExportStopAsked();
}

int64_t Im_ExportLooks(void) { return __atomic_load_n(&export_looks, __ATOMIC_ACQUIRE); }

// The bits per pixel FreeImage writes `format` from, or a negative ERR_* code.
static int BitsFor(FREE_IMAGE_FORMAT format, int32_t width, int32_t height) {
    int bits;
    // FreeImage takes 32 bits in a JPEG for CMYK and refuses RGBA there, so
    // a JPEG is always written from 24 bits.
    if (format != FIF_JPEG && FreeImage_FIFSupportsExportBPP(format, 32)) {
        bits = 32;
    } else if (FreeImage_FIFSupportsExportBPP(format, 24)) {
        bits = 24;
    } else {
        return ERR_FILE_FORMAT_DONT_SUPPORT_CURRENT_BPP;
    }
    if (format == FIF_ICO && (width > IM_MAX_ICON_SIDE || height > IM_MAX_ICON_SIDE)) {
        return ERR_IMAGE_TOO_BIG;
    }
    if (width < 1 || height < 1) {
        return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    return bits;
}

static void SetDpi(FIBITMAP *bitmap, int32_t dpi) {
    unsigned dpm = (unsigned)(dpi * 39.370079 + 0.5);
    FreeImage_SetDotsPerMeterX(bitmap, dpm);
    FreeImage_SetDotsPerMeterY(bitmap, dpm);
}

int Im_AllocBitmap(FIBITMAP **out_bitmap, int32_t *out_bytes_per_pixel, FREE_IMAGE_FORMAT format, int32_t width,
                   int32_t height, int32_t dpi) {
    *out_bitmap = nullptr;
    int bits = BitsFor(format, width, height);
    if (bits < 0) {
        return bits;
    }
    FIBITMAP *bitmap = FreeImage_Allocate(width, height, bits, 0xFF0000, 0xFF00, 0xFF);
    if (!bitmap) {
        return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    // A picture's bitmap is fresh memory filled row by row at once: in large
    // pages its first writes cost a fraction of what they do in small ones.
    Im_AdviseLargePages(FreeImage_GetBits(bitmap), (int64_t)FreeImage_GetPitch(bitmap) * height);
    SetDpi(bitmap, dpi);
    int32_t bytes = (int32_t)(FreeImage_GetLine(bitmap) / (unsigned)width);
    ASSERT((int32_t)FreeImage_GetWidth(bitmap) == width && (int32_t)FreeImage_GetHeight(bitmap) == height &&
           bytes == bits / 8);
    *out_bitmap = bitmap;
    *out_bytes_per_pixel = bytes;
    return 0;
}

// A new bitmap holding a copy of the pixels, or a negative ERR_* code.
static int CopyToBitmap(FIBITMAP **out_bitmap, FREE_IMAGE_FORMAT format, int32_t width, int32_t height,
                        const im_rgba8_t *pixels, int32_t dpi) {
    int32_t bytes_per_pixel;
    int error = Im_AllocBitmap(out_bitmap, &bytes_per_pixel, format, width, height, dpi);
    if (error) {
        return error;
    }
    for (int32_t i = 0; i < height; i++) {
        // The library counts its rows from the bottom.
        BYTE *line = FreeImage_GetScanLine(*out_bitmap, i);
        const im_rgba8_t *row = pixels + (int64_t)(height - 1 - i) * width;
        for (int32_t x = 0; x < width; x++, line += bytes_per_pixel) {
            line[0] = row[x].b;
            line[1] = row[x].g;
            line[2] = row[x].r;
            if (bytes_per_pixel == 4) {
                line[3] = row[x].a;
            }
        }
    }
    return 0;
}

// The bitmap encoded into a new memory stream, or a negative ERR_* code.
static int EncodeBitmap(FIMEMORY **out_memory, BYTE **out_data, DWORD *out_size, FREE_IMAGE_FORMAT format,
                        FIBITMAP *bitmap, int32_t quality) {
    *out_memory = nullptr;
    *out_data = nullptr;
    *out_size = 0;
    int flags = 0;
    if (format == FIF_JPEG) {
        flags = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    } else if (format == FIF_PNG) {
        flags = PNG_Z_DEFAULT_COMPRESSION;
    } else if (format == FIF_TIFF) {
        flags = TIFF_DEFLATE;
    }
    FIMEMORY *memory = FreeImage_OpenMemory(nullptr, 0);
    if (!memory) {
        return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    // An encoder that fails must not pass for an empty picture.
    if (!FreeImage_SaveToMemory(format, bitmap, memory, flags) || !FreeImage_AcquireMemory(memory, out_data, out_size) ||
        *out_size == 0) {
        FreeImage_CloseMemory(memory);
        *out_data = nullptr;
        *out_size = 0;
        return ERR_COULD_NOT_WRITE_TO_FILE;
    }
    *out_memory = memory;
    return 0;
}

int Im_EncodeMemory(void **out_block, int64_t *out_size, FREE_IMAGE_FORMAT format, int32_t width, int32_t height,
                    const im_rgba8_t *pixels, int32_t quality, int32_t dpi) {
    *out_block = nullptr;
    *out_size = 0;
    if (format == FIF_PNG) {
        return Im_EncodePng(out_block, out_size, width, height, pixels, dpi, nullptr, nullptr);
    }
    if (!FreeImage_FIFSupportsWriting(format)) {
        return ERR_FILE_FORMAT_DONT_SUPPORT_WRITING;
    }
    FIBITMAP *bitmap;
    int error = CopyToBitmap(&bitmap, format, width, height, pixels, dpi);
    if (error) {
        return error;
    }
    FIMEMORY *memory;
    BYTE *data;
    DWORD size;
    error = EncodeBitmap(&memory, &data, &size, format, bitmap, quality);
    if (!error) {
        *out_block = Mem_Alloc(size);
        if (*out_block) {
            memcpy(*out_block, data, size);
            *out_size = size;
        }
        FreeImage_CloseMemory(memory);
    }
    FreeImage_Unload(bitmap);
    if (error) {
        return error;
    }
    return *out_block ? 0 : ERR_COULD_NOT_WRITE_TO_FILE;
}

// ---- PNG ------------------------------------------------------------------------

// The encoded bytes as they come, in a block that doubles as it grows.
struct png_sink_t {
    uint8_t *bytes;
    int64_t size, capacity;
};

static void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
static void PngWarning(png_structp, png_const_charp) {}
static void PngFlush(png_structp) {}

static void PngWrite(png_structp png, png_bytep bytes, png_size_t count) {
    png_sink_t *sink = (png_sink_t *)png_get_io_ptr(png);
    if (sink->size + (int64_t)count > sink->capacity) {
        int64_t capacity = sink->capacity * 2 > sink->size + (int64_t)count ? sink->capacity * 2
                                                                              : sink->size + (int64_t)count;
        uint8_t *grown = (uint8_t *)Mem_Realloc(sink->bytes, capacity);
        if (!grown) {
            png_error(png, "out of memory");
        }
        sink->bytes = grown;
        sink->capacity = capacity;
    }
    memcpy(sink->bytes + sink->size, bytes, count);
    sink->size += (int64_t)count;
}

// 1 when every pixel is opaque: such a picture loses nothing as RGB, and its
// alpha bytes would only cost the encoder a quarter more work and the file
// a larger size.
static int AllOpaque(const im_rgba8_t *pixels, int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        if (pixels[i].a != 255) {
            return 0;
        }
    }
    return 1;
}

// FreeImage's encoder can be neither followed nor ended before the last
// row: a big export went on for seconds after it was stopped, and a copy's
// page stood at 100 % while the clipboard's PNG was still being made.
int Im_EncodePng(void **out_block, int64_t *out_size, int32_t width, int32_t height, const im_rgba8_t *pixels,
                 int32_t dpi, im_rows_done_t rows_done, void *data) {
    *out_block = nullptr;
    *out_size = 0;
    if (width < 1 || height < 1 || !pixels) {
        return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    // What the jump back from a libpng error must still see.
    png_sink_t *volatile sink = (png_sink_t *)Mem_Alloc(sizeof(png_sink_t));
    volatile int error = ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    if (sink && setjmp(png_jmpbuf(png)) == 0) {
        memset(sink, 0, sizeof(*sink));
        error = ERR_COULD_NOT_WRITE_TO_FILE;
        png_set_write_fn(png, sink, PngWrite, PngFlush);
        int opaque = AllOpaque(pixels, (int64_t)width * height);
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8,
                     opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 6);
        if (dpi > 0) {
            png_uint_32 dpm = (png_uint_32)(dpi * 39.370079 + 0.5);
            png_set_pHYs(png, info, dpm, dpm, PNG_RESOLUTION_METER);
        }
        png_write_info(png, info);
        if (opaque) {
            png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows keep their alpha byte; libpng drops it
        }
        int32_t y = 0;
        for (; y < height; y++) {
            png_write_row(png, (png_const_bytep)(pixels + (int64_t)y * width));
            if (rows_done && !rows_done(data, y + 1)) {
                break;
            }
        }
        if (y == height) {
            png_write_end(png, info);
            error = 0;
        }
    }
    png_destroy_write_struct(&png, &info);
    if (sink) {
        if (error == 0) {
            *out_block = sink->bytes;
            *out_size = sink->size;
        } else if (sink->bytes) {
            Mem_Free(sink->bytes);
        }
        Mem_Free(sink);
    }
    return error;
}

static int ExportGoesOn(void *, int32_t) { return !Im_CountExportStep(); }

// ---- files ----------------------------------------------------------------------

// Encodes the bitmap and writes the file straight from the encoder's memory:
// a copy of a file of several megabytes into a block of its own cost as
// much as a tenth of the whole export, most of it in fresh pages.
static int WriteBitmap(const char16_t *path, FREE_IMAGE_FORMAT format, FIBITMAP *bitmap, int32_t quality,
                       int (*stopped)(void)) {
    if (stopped && stopped()) {
        return ERR_COULD_NOT_WRITE_TO_FILE;
    }
    FIMEMORY *memory;
    BYTE *data;
    DWORD size;
    int error = EncodeBitmap(&memory, &data, &size, format, bitmap, quality);
    if (error) {
        return error;
    }
    // Written whole or not at all: a full disk never leaves half a picture
    // in place of an earlier export, nor does a stopped one.
    if (MT_WriteWholeFileUnless(path, size, data, stopped) != (int64_t)size) {
        error = ERR_COULD_NOT_WRITE_TO_FILE;
    }
    FreeImage_CloseMemory(memory);
    return error;
}

// A PNG written through our own encoder, row by row while the writing goes
// on.
static int WritePng(const char16_t *path, int32_t width, int32_t height, int32_t dpi, const im_rgba8_t *pixels,
                    int (*stopped)(void)) {
    void *block = nullptr;
    int64_t size = 0;
    int error = Im_EncodePng(&block, &size, width, height, pixels, dpi, stopped ? ExportGoesOn : nullptr, nullptr);
    if (!error && MT_WriteWholeFileUnless(path, size, block, stopped) != size) {
        error = ERR_COULD_NOT_WRITE_TO_FILE;
    }
    if (block) {
        Mem_Free(block);
    }
    return error;
}

// The format of the path's extension, or FIF_UNKNOWN. The caller holds
// freeimage_lock.
static FREE_IMAGE_FORMAT FormatOf(const char16_t *path, char *name, int32_t capacity) {
    if (!MT_PathToSystem(name, capacity, path)) {
        return FIF_UNKNOWN;
    }
    // The wide-character lookup knows no formats on this system.
    FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name);
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(format) ? format : FIF_UNKNOWN;
}

// The pixels copied into a bitmap of the library's and written. The caller
// holds freeimage_lock.
static int WriteCopy(const char16_t *path, FREE_IMAGE_FORMAT format, int32_t width, int32_t height, int32_t quality,
                     int32_t dpi, const im_rgba8_t *pixels, int (*stopped)(void)) {
    FIBITMAP *bitmap;
    int error = CopyToBitmap(&bitmap, format, width, height, pixels, dpi);
    if (!error) {
        error = WriteBitmap(path, format, bitmap, quality, stopped);
        FreeImage_Unload(bitmap);
    }
    return error;
}

// Turns top-down RGBA rows into the library's own layout in place: blue,
// green, red, alpha, the bottom row first.
static void ToLibraryOrder(im_rgba8_t *pixels, int32_t width, int32_t height) {
    for (int32_t a = 0, b = height - 1; a <= b; a++, b--) {
        im_rgba8_t *ra = pixels + (int64_t)a * width;
        im_rgba8_t *rb = pixels + (int64_t)b * width;
        for (int32_t x = 0; x < width; x++) {
            im_rgba8_t pa = ra[x], pb = rb[x];
            ra[x] = {pb.b, pb.g, pb.r, pb.a};
            if (a != b) {
                rb[x] = {pa.b, pa.g, pa.r, pa.a};
            }
        }
    }
}

// Writes the pixels to the path's format; `own`, when given, is the same
// block, which the caller gives up and the library may then read in place.
// `stopped` (may be null) ends the writing early, with no file.
static int WritePixels(const char16_t *path, int32_t width, int32_t height, int32_t quality, int32_t dpi,
                       const im_rgba8_t *pixels, im_rgba8_t *own, int (*stopped)(void)) {
    char name[4 * MT_MAX_PATH + 4];
    if (!pixels) {
        return 0;
    }
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    FREE_IMAGE_FORMAT format = FormatOf(path, name, (int32_t)sizeof(name));
    int bits = format != FIF_UNKNOWN ? BitsFor(format, width, height) : ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    int error = bits < 0 ? bits : 0;
    if (format == FIF_PNG) {
        // Our own encoder needs no library lock: other pictures go on
        // meanwhile.
        Spin_Unlock(&freeimage_lock);
        return WritePng(path, width, height, dpi, pixels, stopped) == 0;
    }
    if (bits == 32 && own != nullptr) {
        // The library reads the rows where they are, so the picture's own
        // block needs no second one of its size: on this class of machine
        // the first writes of fresh pages cost more than the copy itself.
        ToLibraryOrder(own, width, height);
        FIBITMAP *bitmap = FreeImage_ConvertFromRawBitsEx(FALSE, (BYTE *)own, FIT_BITMAP, width, height, width * 4,
                                                          32, 0xFF0000, 0xFF00, 0xFF, FALSE);
        error = ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
        if (bitmap) {
            SetDpi(bitmap, dpi);
            error = WriteBitmap(path, format, bitmap, quality, stopped);
            FreeImage_Unload(bitmap);
        }
    } else if (bits > 0) {
        error = WriteCopy(path, format, width, height, quality, dpi, pixels, stopped);
    }
    Spin_Unlock(&freeimage_lock);
    return error == 0;
}

int Im_WriteFile(const char16_t *path, int32_t width, int32_t height, int32_t quality, int32_t dpi,
                 const im_rgba8_t *pixels) {
    return WritePixels(path, width, height, quality, dpi, pixels, nullptr, nullptr);
}

int Im_WriteFileInPlace(const char16_t *path, int32_t width, int32_t height, int32_t quality, int32_t dpi,
                        im_rgba8_t *pixels) {
    return WritePixels(path, width, height, quality, dpi, pixels, pixels, Im_CountExportStep);
}

int64_t Im_ExportHeldBytes(const char16_t *path, int32_t width, int32_t height, int32_t target_width,
                           int32_t target_height) {
    int64_t resizing = Im_ResizeQ14Peak(width, height, target_width, target_height);
    char name[4 * MT_MAX_PATH + 4];
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    FREE_IMAGE_FORMAT format = FormatOf(path, name, (int32_t)sizeof(name));
    int bits = format != FIF_UNKNOWN ? BitsFor(format, target_width, target_height) : -1;
    Spin_Unlock(&freeimage_lock);
    if (bits < 0) {
        return resizing;  // the job fails before it takes more
    }
    int64_t pixels = (int64_t)target_width * target_height, bytes = bits / 8;
    // A larger target stays beside nothing, but is larger than the rows.
    int64_t grown = pixels * (int64_t)sizeof(im_q14_t) - (int64_t)width * height * (int64_t)sizeof(im_q14_t);
    // The library's copy of the pixels, in rows of whole words, for a format
    // it writes from 24 bits.
    int64_t copy = bits == 32 ? 0 : ((target_width * bytes + 3) & ~(int64_t)3) * target_height;
    // The encoder writes the whole file into memory before any of it reaches
    // the disk, in a block that doubles as it grows: up to twice the file.
    // Compressed pictures that do not compress (noise, a photograph at the
    // highest quality) come out a little larger than their pixels.
    int64_t file = pixels * bytes + pixels * bytes / 16 + (1 << 20);
    int64_t encoding = (grown > 0 ? grown : 0) + copy + 2 * file;
    return encoding > resizing ? encoding : resizing;
}

void Im_ExportJob(void *argument, void *result) {
    im_export_t *job = (im_export_t *)argument;
    int32_t width = job->width, height = job->height;
    int32_t written = 0;
    im_q14_t *pixels = job->pixels;
    if (pixels && width > 0 && height > 0) {
        if (job->mirror_x < 0) {
            for (int32_t y = 0; y < height; y++) {
                im_q14_t *row = pixels + (int64_t)y * width;
                for (int32_t a = 0, b = width - 1; a < b; a++, b--) {
                    im_q14_t t = row[a];
                    row[a] = row[b];
                    row[b] = t;
                }
            }
        }
        if (job->mirror_y < 0) {
            for (int32_t a = 0, b = height - 1; a < b; a++, b--) {
                im_q14_t *ra = pixels + (int64_t)a * width;
                im_q14_t *rb = pixels + (int64_t)b * width;
                for (int32_t x = 0; x < width; x++) {
                    im_q14_t t = ra[x];
                    ra[x] = rb[x];
                    rb[x] = t;
                }
            }
        }
        // A target below one pixel is refused by the resizer.
        int resized = !Im_CountExportStep();
        if (resized && (job->target_width != width || job->target_height != height)) {
            resized = Im_ResizeQ14(&pixels, &width, &height, job->target_width, job->target_height);
        }
        if (resized && !Im_CountExportStep()) {
            // In place.
            im_rgba8_t *out = (im_rgba8_t *)pixels;
            Im_Unpremultiply(out, pixels, (int64_t)width * height);
            written = Im_WriteFileInPlace(job->path, width, height, job->quality, job->dpi, out);
        }
    }
    if (pixels) {
        Mem_Free(pixels);
    }
    job->pixels = nullptr;
    *(int32_t *)result = written;
}

int Im_PollExport(void) {
    ASSERT(job_initialised);
    if (!im_export_job) {
        return 0;
    }
    int32_t written = 0;
    // OS_FinishJob checks the job's magic.
    if (!OS_FinishJob(im_export_job, &written)) {
        return 0;
    }
    im_export_job = nullptr;
    return written ? 1 : 2;
}
