// The image registry: named images over back-end images, uploads in the
// program's pixel formats, render targets, the renderer's start-up and
// shut-down and its console commands. What must never happen: an upload
// that writes outside its image, or a name that reaches a format string.
// Uploads are cut to the image's own size before anything is locked, and
// names are copied as bytes (cut at 260) and printed only through "%s".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/assertion.h"
#include "utilities/command.h"
#include "utilities/hash.h"
#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "corvella/render/win_d3d_local.h"
#include "utilities/mt_file.h"

// Image records sit in circular lists, one per bucket, chosen by a CRC32 of the name. Creating an
// image links a record, asks the back end for storage under the record's id, then converts and
// copies any pixels into a locked rectangle. Loading by name looks in the registry first and
// decodes the file only on a miss. R_InitImages has to run before anything is registered, and
// images have to be freed while the device still exists, which fixes the order of R_Init and
// R_Shutdown. The console commands at the end read the same lists and the back end's atlases.
#define R_IMAGE_BUCKETS 255

int32_t r_initialised;
// Each entry is only a list head, never an image. An empty bucket points at itself, and a null
// next in bucket 0 means R_InitImages has not run yet.
static r_image_t image_buckets[R_IMAGE_BUCKETS];
// Ids start at 1 because the command stream uses 0 for the window as a target and for a primitive
// without an image. They are counted up and not reused when an image is freed.
static int32_t next_image_id = 1;

static r_image_t *BucketOf(const char *name) {
    return &image_buckets[CRC32_Hash(name, strlen(name)) % R_IMAGE_BUCKETS];
}

// This makes every list empty without freeing anything, so records still linked here would be
// lost. R_ShutdownImages calls it only after its loop has emptied the buckets.
void R_InitImages(void) {
    for (int i = 0; i < R_IMAGE_BUCKETS; i++) {
        image_buckets[i].next = image_buckets[i].prev = &image_buckets[i];
    }
}

void R_ShutdownImages(void) {
    for (int i = 0; i < R_IMAGE_BUCKETS; i++) {
        // R_FreeImage unlinks the record it is given, so the loop takes the head's next afresh
        // each time instead of stepping through freed memory. The null test lets this run before
        // R_InitImages.
        while (image_buckets[i].next && image_buckets[i].next != &image_buckets[i]) {
            R_FreeImage(image_buckets[i].next);
        }
    }
    R_InitImages();
}

r_image_t *R_FindImage(const char *name) {
    if (!name || !image_buckets[0].next) {
        return nullptr;
    }
    // The name is cut just as NewImage cuts it, so an overlong name hashes to the bucket its
    // record was filed in and compares equal to it.
    char key[R_IMAGE_NAME_SIZE];
    snprintf(key, sizeof(key), "%s", name);
    r_image_t *head = BucketOf(key);
    for (r_image_t *image = head->next; image != head; image = image->next) {
        if (strcmp(image->name, key) == 0) {
            return image;
        }
    }
    // An interface picture nobody has asked for yet is loaded now.
    return R_LoadPendingMedia(name);
}

// Registers the record; the newest of a name is found first.
static r_image_t *NewImage(const char *name, int32_t width, int32_t height) {
    r_image_t *image = (r_image_t *)Mem_Alloc(sizeof(r_image_t));
    memset(image, 0, sizeof(*image));
    snprintf(image->name, sizeof(image->name), "%s", name ? name : "");
    image->id = next_image_id++;
    image->width = width;
    image->height = height;
    // The bucket comes from the stored, already cut name, matching the key R_FindImage builds.
    r_image_t *head = BucketOf(image->name);
    image->next = head->next;
    image->prev = head;
    head->next->prev = image;
    head->next = image;
    return image;
}

// Takes the record out of its list and frees it, leaving the back end alone. That suits a failed
// creation, where there is no back-end image to release; R_FreeImage releases that first.
static void UnlinkImage(r_image_t *image) {
    image->prev->next = image->next;
    image->next->prev = image->prev;
    Mem_Free(image);
}

static int SizeFits(const char *name, int32_t width, int32_t height) {
    if (width > rb.caps.max_texture_width || height > rb.caps.max_texture_height) {
        Print_Printf("Error: the image \"%s\" of %ix%i pixels is larger than the device allows\n", name, width,
                     height);
        return 0;
    }
    return 1;
}

// Returns null for a bad size or format, a missing device or a back end that refuses. A name
// already in use is not replaced: both records stay, and the older one is found again once the
// newer is freed. Without pixels the image is made but nothing is uploaded.
r_image_t *R_CreateImage(const char *name, int32_t width, int32_t height, const void *pixels, int32_t atlas,
                         int32_t format) {
    if (width < 1 || height < 1) {
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
        return nullptr;
    }
    // The range test relies on IMG_RGBA8 being the first and IMG_GREY14_OPAQUE the last of the
    // format values; a format added outside them would be refused here and in R_UploadImage.
    if (format < IMG_RGBA8 || format > IMG_GREY14_OPAQUE) {
        Win_ReportAssert("Found a bug at %s @ %i", __FILE_NAME__, __LINE__);
        return nullptr;
    }
    if (!rb.device || !image_buckets[0].next || !SizeFits(name, width, height)) {
        return nullptr;
    }
    r_image_t *image = NewImage(name, width, height);
    if (!RB_CreateImage(image->id, atlas, width, height)) {
        UnlinkImage(image);
        return nullptr;
    }
    if (pixels) {
        // The row length equals the width, so the pixels must be tightly packed.
        R_UploadImage(image, width, height, width, pixels, format);
    }
    return image;
}

r_image_t *R_CreateRenderTarget(const char *name, int32_t width, int32_t height) {
    // A window made very small asks for empty targets; a target has at least
    // one pixel, so its texture can always be made.
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    if (!rb.device || !image_buckets[0].next || !SizeFits(name, width, height)) {
        return nullptr;
    }
    r_image_t *image = NewImage(name, width, height);
    if (!RB_CreateImage(image->id, ATLAS_TARGET, width, height)) {
        UnlinkImage(image);
        return nullptr;
    }
    return image;
}

static int32_t PixelBytes(int32_t format) {
    switch (format) {
    case IMG_RGBA8:
        return 4;
    case IMG_RGBA14:
        return 8;
    case IMG_ALPHA8:
    case IMG_GREY8:
        return 1;
    }
    // What is left are the one-channel 14-bit formats, each a single int16_t per pixel.
    return 2;
}

static inline uint8_t Q14To8(int16_t value) { return Q14_TO_8[Q14_Index(value)]; }

// One row into B, G, R, A.
static void ConvertRow(uint8_t *out, const uint8_t *in, int32_t width, int32_t format) {
    const int16_t *q = (const int16_t *)in;
    for (int32_t x = 0; x < width; x++, out += 4) {
        // Red and blue trade places in the four-channel formats: an IMG_RGBA8 pixel of 10, 20, 30,
        // 40 is written as 30, 20, 10, 40.
        switch (format) {
        case IMG_RGBA8:
            out[0] = in[4 * x + 2];
            out[1] = in[4 * x + 1];
            out[2] = in[4 * x];
            out[3] = in[4 * x + 3];
            break;
        case IMG_RGBA14:
            out[0] = Q14To8(q[4 * x + 2]);
            out[1] = Q14To8(q[4 * x + 1]);
            out[2] = Q14To8(q[4 * x]);
            out[3] = Q14To8(q[4 * x + 3]);
            break;
        case IMG_ALPHA8:
            out[0] = out[1] = out[2] = 255;
            out[3] = in[x];
            break;
        case IMG_GREY8:
            // The grey value goes into alpha as well, so black comes out fully transparent. Only
            // IMG_GREY14_OPAQUE keeps alpha at 255.
            out[0] = out[1] = out[2] = out[3] = in[x];
            break;
        case IMG_ALPHA14:
            out[0] = out[1] = out[2] = 255;
            out[3] = Q14To8(q[x]);
            break;
        case IMG_GREY14:
            out[0] = out[1] = out[2] = out[3] = Q14To8(q[x]);
            break;
        case IMG_GREY14_OPAQUE:
            out[0] = out[1] = out[2] = Q14To8(q[x]);
            out[3] = 255;
            break;
        }
    }
}

// Writes from the image's top left corner. row_length counts pixels, not bytes, from one source
// row to the next.
void R_UploadImage(r_image_t *image, int32_t width, int32_t height, int32_t row_length, const void *pixels,
                   int32_t format) {
    if (!pixels || !image) {
        return;
    }
    if (format < IMG_RGBA8 || format > IMG_GREY14_OPAQUE) {
        Win_ReportAssert("Found a bug at %s @ %i", __FILE_NAME__, __LINE__);
        return;
    }
    // The rectangle is the image's own at most: a larger upload would write
    // over its neighbours in the atlas.
    width = width < image->width ? width : image->width;
    height = height < image->height ? height : image->height;
    if (width < 1 || height < 1) {
        return;
    }
    // Compared with the width after the cut: 100 pixels asked of a 64-pixel-wide image need a row
    // length of only 64.
    if (row_length < width) {
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
        return;
    }
    int32_t pitch = 0;
    void *locked = nullptr;
    if (!RB_LockImageEx(image->id, 0, 0, width, height, RB_LOCK_DISCARD, &pitch, &locked)) {
        return;
    }
    // The source step uses the full row length even when the width was cut: 100 IMG_RGBA14 pixels
    // make 800 bytes per row. The destination steps by the pitch the lock returned, which need not
    // be the width times 4. Both offsets are computed in 64 bits so that large images cannot
    // overflow them.
    int64_t source_pitch = (int64_t)row_length * PixelBytes(format);
    for (int32_t y = 0; y < height; y++) {
        ConvertRow((uint8_t *)locked + (int64_t)y * pitch, (const uint8_t *)pixels + (int64_t)y * source_pitch, width,
                   format);
    }
    RB_UnlockImage(image->id);
}

void R_FreeImage(r_image_t *image) {
    if (!image) {
        return;
    }
    // Without a device there is no back-end image to release, but the record still has to go. The
    // pointer is invalid after this call.
    if (rb.device) {
        RB_FreeImage(image->id);
    }
    UnlinkImage(image);
}

static r_image_t *LoadImage(const char *name, int32_t variant_flags, int32_t atlas) {
    // A hit returns the image as it was first made, so variant_flags and atlas count only for the
    // load that creates it. A null name also comes back null from here and is stopped below.
    r_image_t *image = R_FindImage(name);
    if (image) {
        return image;
    }
    char16_t path[MT_MAX_PATH + 1];
    if (!name || Str_Utf8ToWide(path, name, MT_MAX_PATH + 1) < 0) {
        return nullptr;
    }
    int32_t width = 0, height = 0, dpi = 0;
    void *pixels = Im_LoadFile(path, &width, &height, &dpi, variant_flags);
    if (!pixels) {
        return nullptr;
    }
    image = R_CreateImage(name, width, height, pixels, atlas, IMG_RGBA8);
    // The upload has already copied the pixels, so the decoded buffer is freed whether or not the
    // image was created.
    Mem_Free(pixels);
    return image;
}

r_image_t *R_LoadImage(const char *name, int32_t variant_flags) { return LoadImage(name, variant_flags, ATLAS_UI); }

r_image_t *R_LoadImageUnique(const char *name) { return LoadImage(name, IM_SCALE_ANY, ATLAS_UNIQUE); }

// ---------------------------------------------------------------------------
// Start-up and shut-down

int R_Init(int32_t width, int32_t height, void *window) {
    R_Shutdown();  // a second start begins from nothing
    R_InitImages();
    r_window_width = width;
    r_window_height = height;
    // On failure r_initialised stays 0, so a later R_Shutdown returns at once.
    if (!RB_Init(width, height, window)) {
        return 0;
    }
    R_InitFonts();
    R_AddCommands();
    r_initialised = 1;
    return 1;
}

void R_Shutdown(void) {
    if (!r_initialised) {
        return;
    }
    // The commands go first, so none can be run on lists being torn down. Fonts and media let go
    // of their images before R_ShutdownImages frees every record left, and the back end goes last
    // because R_FreeImage needs the device.
    R_RemoveCommands();
    R_ShutdownFonts();
    R_ShutdownMedia();
    R_ShutdownImages();
    RB_Shutdown();
    Mem_Free(r_cbuffer.data);
    // With capacity back at 0 and data null, the next R_AllocCommand allocates anew instead of
    // writing into the freed buffer.
    r_cbuffer = r_cbuffer_t();
    r_clip_top = r_clip_stack;
    r_target = nullptr;
    r_initialised = 0;
}

// ---------------------------------------------------------------------------
// Console commands

static int CompareNames(const void *a, const void *b) {
    return strcmp((*(r_image_t *const *)a)->name, (*(r_image_t *const *)b)->name);
}

// Returns 1 when help was printed and the command should stop. Both texts are used as format
// strings taking the command's name, so callers must pass literals with a single "%s".
static int Help(int argc, char **argv, const char *description, const char *synopsis) {
    if (!Cmd_IsHelpRequested(argc, argv)) {
        return 0;
    }
    Print_Printf("NAME\n");
    Print_Printf(description, argv[0]);
    Print_Printf("\nSYNOPSIS\n");
    Print_Printf(synopsis, argv[0]);
    Print_Printf("\n");
    return 1;
}

static void ImageList_f(int argc, char **argv) {
    if (Help(argc, argv, "    %s -- List all loaded images", "    %s")) {
        return;
    }
    int32_t count = 0;
    for (int i = 0; i < R_IMAGE_BUCKETS && image_buckets[i].next; i++) {
        for (r_image_t *image = image_buckets[i].next; image != &image_buckets[i]; image = image->next) {
            count++;
        }
    }
    // One entry more than needed keeps the request above zero bytes when no image is registered.
    r_image_t **sorted = (r_image_t **)Temp_Alloc(__FILE__, __LINE__, (int64_t)(count + 1) * (int64_t)sizeof(void *));
    int32_t n = 0;
    int64_t bytes = 0;
    for (int i = 0; i < R_IMAGE_BUCKETS && image_buckets[i].next; i++) {
        for (r_image_t *image = image_buckets[i].next; image != &image_buckets[i]; image = image->next) {
            sorted[n++] = image;
            // Counts 4 bytes per pixel, without atlas padding: a 512x512 image adds 1048576 bytes,
            // shown as 1024 KB.
            bytes += (int64_t)image->width * image->height * 4;
        }
    }
    qsort(sorted, (size_t)n, sizeof(r_image_t *), CompareNames);
    Print_Printf("--FLAGS  FORMAT       SIZE    NAME\n");
    for (int32_t i = 0; i < n; i++) {
        char size[32];
        snprintf(size, sizeof(size), "%ix%i", sorted[i]->width, sorted[i]->height);
        Print_Printf("         RGBA8   %9s    %s\n", size, sorted[i]->name);
    }
    Print_Printf("%i loaded images (%i KB)\n", count, (int32_t)(bytes / 1024));
    locked_Free(__FILE__, __LINE__, sorted);
}

static void AtlasList_f(int argc, char **argv) {
    if (Help(argc, argv, "    %s -- List all loaded atlases", "    %s")) {
        return;
    }
    RB_PrintAtlasList();
}

static void AtlasDump_f(int argc, char **argv) {
    if (Help(argc, argv, "    %s -- Save the UI atlas to file", "    %s <id> <path>")) {
        return;
    }
    if (argc < 3) {
        Print_Printf("HELP: %s <id> <path>\n", argv[0]);
        return;
    }
    char16_t path[MT_MAX_PATH + 1];
    if (Str_Utf8ToWide(path, argv[2], MT_MAX_PATH + 1) < 0) {
        Print_Printf("Error: the path is longer than %i characters\n", MT_MAX_PATH);
        return;
    }
    // atoi turns an id that is not a number into 0.
    RB_DumpAtlas(atoi(argv[1]), path);
}

static void AtlasUsage_f(int argc, char **argv) {
    if (Help(argc, argv, "    %s -- Print UI atlas usage", "    %s")) {
        return;
    }
    RB_PrintAtlasUsage();
}

// A test of the loss and reset paths on a device that never loses itself.
static void LoseDevice_f(int argc, char **argv) {
    if (Help(argc, argv, "    %s -- Lose the graphics device, which is reset by the next frame", "    %s [checks]")) {
        return;
    }
    int32_t checks = argc > 1 ? atoi(argv[1]) : 1;
    RB_LoseDevice(checks);
    Print_Printf("Graphics device lost\n");
}

// The table is passed without a count, so the null entry must stay last. Adding and removing use
// the same table, which keeps the two in step.
static const cmd_def_t render_commands[] = {
    {"imageList", ImageList_f}, {"atlasList", AtlasList_f}, {"atlasDump", AtlasDump_f},
    {"atlasUsage", AtlasUsage_f}, {"loseDevice", LoseDevice_f}, {nullptr, nullptr},
};

void R_AddCommands(void) { Cmd_AddCommands(render_commands); }

void R_RemoveCommands(void) { Cmd_RemoveCommands(render_commands); }

int R_PrepareForPainting(void) { return RB_PrepareFirstTileAtlas(); }

int R_PrepareTileDraws(void) { return RB_PrepareTileDraws(); }
