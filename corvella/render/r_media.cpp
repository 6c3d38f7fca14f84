// Generated media: images computed from a few parameters (white, bevels,
// shadows, chessboards, masks, marching ants), each made once per parameter
// set and kept; shadows and masks are also kept as files so later starts
// skip the work. What must never happen: a cache file that someone else
// planted, or one of the wrong size, becoming a picture. The files live in
// the user's own cache folder (mode 0700), are written under a temporary
// name and renamed, and are used only when they hold exactly the pixels
// they stand for; anything else is computed again and rewritten.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/assertion.h"
#include "utilities/im_blur.h"
#include "utilities/im_mask.h"
#include "utilities/im_mipmap.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"

#define MEDIA_BUCKETS 16

static r_media_t *media_buckets[MEDIA_BUCKETS];
// Files read or computed since start, for tests of the file cache.
int32_t r_media_files_read;
int32_t r_media_computed;

r_media_t *R_NewMedia(int32_t kind, int32_t parameter1, int32_t parameter2) {
    r_media_t *media = (r_media_t *)Mem_Alloc(sizeof(r_media_t));
    memset(media, 0, sizeof(*media));
    media->kind = kind;
    media->parameter1 = parameter1;
    media->parameter2 = parameter2;
    int32_t bucket = (uint32_t)kind % MEDIA_BUCKETS;
    media->next = media_buckets[bucket];
    media_buckets[bucket] = media;
    return media;
}

static r_image_t *FindMedia(int32_t kind, int32_t parameter1, int32_t parameter2) {
    for (r_media_t *media = media_buckets[kind % MEDIA_BUCKETS]; media; media = media->next) {
        if (media->kind == kind && media->parameter1 == parameter1 && media->parameter2 == parameter2) {
            return media->image;
        }
    }
    return nullptr;
}

static r_image_t *Keep(int32_t kind, int32_t parameter1, int32_t parameter2, r_image_t *image) {
    if (image) {
        R_NewMedia(kind, parameter1, parameter2)->image = image;
    }
    return image;
}

r_image_t *R_WhiteImage(void) {
    r_image_t *image = FindMedia(MEDIA_WHITE, 0, 0);
    if (image || !r_initialised) {
        return image;
    }
    uint8_t white[32 * 32 * 4];
    memset(white, 255, sizeof(white));
    return Keep(MEDIA_WHITE, 0, 0, R_CreateImage("WHITE", 32, 32, white, ATLAS_WHITE, IMG_RGBA8));
}

// White pixels with the coverage as alpha.
static uint8_t *CoverageToRgba(const uint8_t *coverage, int64_t count) {
    uint8_t *rgba = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, count * 4);
    for (int64_t i = 0; i < count; i++) {
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 255;
        rgba[4 * i + 3] = coverage[i];
    }
    return rgba;
}

// A coverage grid of 4s x 4s samples box-averaged down to s x s, in place.
static void HalveTwice(uint8_t *grid, int32_t *width, int32_t *height) {
    Im_HalveMip(grid, grid, width, height);
    Im_HalveMip(grid, grid, width, height);
}

r_image_t *R_BevelImage(int32_t size, int32_t radius) {
    size = size > 128 ? 128 : (size < 1 ? 1 : size);
    radius = radius < 0 ? 0 : radius;
    r_image_t *image = FindMedia(MEDIA_BEVEL, size, radius);
    if (image) {
        return image;
    }
    int32_t n = 4 * size;
    int64_t r4 = 4 * (int64_t)radius;
    uint8_t *grid = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)n * n);
    for (int32_t j = 0; j < n; j++) {
        for (int32_t i = 0; i < n; i++) {
            int64_t dj = j - r4, di = r4 - i;
            grid[j * n + i] = (j > r4 || i > r4 || dj * dj + di * di < r4 * r4) ? 255 : 0;
        }
    }
    int32_t width = n, height = n;
    HalveTwice(grid, &width, &height);
    uint8_t *rgba = CoverageToRgba(grid, (int64_t)width * height);
    image = R_CreateImage("BEVEL", width, height, rgba, ATLAS_UI, IMG_RGBA8);
    locked_Free(__FILE__, __LINE__, rgba);
    locked_Free(__FILE__, __LINE__, grid);
    return Keep(MEDIA_BEVEL, size, radius, image);
}

// ---------------------------------------------------------------------------
// Cache files

static int CachePath(char16_t *path, const char16_t *name) { return MT_GetPathEx(PATH_CACHE, name, path) != nullptr; }

// The file's bytes when it holds exactly `size` of them; null otherwise
// (missing, short or long: it is computed again and rewritten).
static void *ReadCacheFile(const char16_t *path, int64_t size) {
    int32_t file_size = 0;
    void *view = MT_MapFile(path, &file_size);
    if (view && file_size != size) {
        MT_UnmapFile(view);
        view = nullptr;
    }
    if (view) {
        r_media_files_read++;
    }
    return view;
}

r_image_t *R_ShadowImage(int32_t radius, int32_t blur) {
    r_image_t *image = FindMedia(MEDIA_SHADOW, radius, blur);
    if (image) {
        return image;
    }
    int32_t larger = radius > blur ? radius : blur;
    int32_t c = 2 * larger < 128 ? 2 * larger : 128;
    if (c < 3) {
        c = 4;
    }
    int32_t side = 2 * c;
    int64_t bytes = (int64_t)side * side * 4;
    char16_t name[64], path[MT_PATH_SIZE];
    MT_SnPrintfWide(name, 64, u"cvl.shadow.v1.%i.%i.dat", radius, blur);
    int have_path = CachePath(path, name);
    void *cached = have_path ? ReadCacheFile(path, bytes) : nullptr;
    if (cached) {
        image = R_CreateImage("SHADOW", side, side, cached, ATLAS_UI, IMG_RGBA8);
        MT_UnmapFile(cached);
        return Keep(MEDIA_SHADOW, radius, blur, image);
    }
    r_media_computed++;
    // The top-left quarter of a rounded square, 4 x 4 supersampled.
    int32_t n = 4 * c;
    int64_t d = n / 2, e = 4 * (int64_t)radius + d, r4 = 4 * (int64_t)radius;
    uint8_t *grid = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)n * n);
    for (int32_t j = 0; j < n; j++) {
        for (int32_t i = 0; i < n; i++) {
            int outside = j < d || i < d || (j <= e && i <= e && r4 * r4 < (j - e) * (j - e) + (i - e) * (i - e));
            grid[j * n + i] = outside ? 0 : 255;
        }
    }
    int32_t width = n, height = n;
    HalveTwice(grid, &width, &height);
    // Mirrored into the other three quarters before blurring: blurring the
    // quarter alone would fade it toward the seams where the quarters meet.
    uint8_t *square = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)side * side);
    for (int32_t y = 0; y < side; y++) {
        int32_t qy = y < c ? y : side - 1 - y;
        for (int32_t x = 0; x < side; x++) {
            int32_t qx = x < c ? x : side - 1 - x;
            square[y * side + x] = grid[qy * c + qx];
        }
    }
    Im_Blur(square, side, side, side, 1, blur);
    uint8_t *rgba = CoverageToRgba(square, (int64_t)side * side);
    image = R_CreateImage("SHADOW", side, side, rgba, ATLAS_UI, IMG_RGBA8);
    if (have_path) {
        MT_ReplaceFile(path, bytes, rgba);  // a cache that cannot be written only costs time
    }
    locked_Free(__FILE__, __LINE__, rgba);
    locked_Free(__FILE__, __LINE__, square);
    locked_Free(__FILE__, __LINE__, grid);
    return Keep(MEDIA_SHADOW, radius, blur, image);
}

r_image_t *R_ChessboardImage(int32_t cell, int32_t dark) {
    cell = cell < 1 ? 1 : (cell > 512 ? 512 : cell);
    // One chessboard per cell size: the first dark value asked for stays.
    r_image_t *image = FindMedia(MEDIA_CHESSBOARD, cell, 0);
    if (image) {
        return image;
    }
    uint8_t grey = (uint8_t)(dark < 0 ? 0 : (dark > 255 ? 255 : dark));
    int32_t side = 2 * cell;
    uint8_t *rgba = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)side * side * 4);
    for (int32_t j = 0; j < side; j++) {
        for (int32_t i = 0; i < side; i++) {
            uint8_t *p = rgba + 4 * ((int64_t)j * side + i);
            p[0] = p[1] = p[2] = ((i / cell) & 1) != ((j / cell) & 1) ? grey : 255;
            p[3] = 255;
        }
    }
    image = R_CreateImage("CHESSBOARD", side, side, rgba, ATLAS_UNIQUE, IMG_RGBA8);
    locked_Free(__FILE__, __LINE__, rgba);
    return Keep(MEDIA_CHESSBOARD, cell, 0, image);
}

// A mask's name becomes part of a file name: only letters, digits, '-' and
// '_' are taken, so it can never lead out of the cache folder.
static int SafeMaskName(const char *name) {
    if (!name || !name[0] || strlen(name) > 64) {
        return 0;
    }
    for (const char *c = name; *c; c++) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '_')) {
            return 0;
        }
    }
    return 1;
}

const char16_t *R_MaskCachePath(int32_t width, int32_t height, const char *name) {
    static char16_t path[MT_PATH_SIZE];
    char16_t file[128];
    if (!SafeMaskName(name) || MT_SnPrintfWide(file, 128, u"cvl.mask.v1.%i.%i.%hs.dat", width, height, name) < 0 ||
        !CachePath(path, file)) {
        return nullptr;
    }
    return path;
}

r_image_t *R_MaskImage(int32_t width, int32_t height, r_inside_fn inside, const char *name, int32_t use_atlas) {
    if (width < 1 || height < 1 || !inside) {
        return nullptr;
    }
    for (r_media_t *media = media_buckets[width % MEDIA_BUCKETS]; media; media = media->next) {
        if (media->kind == MEDIA_MASK && media->width == width && media->height == height && media->inside == inside) {
            return media->image;
        }
    }
    int64_t bytes = (int64_t)width * height;
    const char16_t *path = R_MaskCachePath(width, height, name);
    uint8_t *coverage = path ? (uint8_t *)ReadCacheFile(path, bytes) : nullptr;
    int mapped = coverage != nullptr;
    if (!coverage) {
        r_media_computed++;
        coverage = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
        Im_MakeMask(coverage, width, height, width, 1, (im_inside_fn)inside);
        if (path) {
            MT_ReplaceFile(path, bytes, coverage);
        }
    }
    r_image_t *image =
        R_CreateImage("MASK", width, height, coverage, use_atlas ? ATLAS_UI : ATLAS_UNIQUE, IMG_ALPHA8);
    if (mapped) {
        MT_UnmapFile(coverage);
    } else {
        locked_Free(__FILE__, __LINE__, coverage);
    }
    if (!image) {
        return nullptr;
    }
    r_media_t *media = R_NewMedia(MEDIA_MASK, 0, 0);
    // Masks sit in the bucket of their width, not of their kind.
    media_buckets[MEDIA_MASK] = media->next;
    media->next = media_buckets[width % MEDIA_BUCKETS];
    media_buckets[width % MEDIA_BUCKETS] = media;
    media->width = width;
    media->height = height;
    media->inside = inside;
    media->image = image;
    return image;
}

r_image_t *R_MarchingAntsImage(void) {
    uint8_t rgba[8 * 8 * 4];
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 8; x++) {
            uint8_t *p = rgba + 4 * (y * 8 + x);
            p[0] = p[1] = p[2] = (x + y + 3) % 8 < 4 ? 0 : 255;
            p[3] = 255;
        }
    }
    return R_CreateImage("MARCHING-ANTS", 8, 8, rgba, ATLAS_UNIQUE, IMG_RGBA8);
}

static float RingRadius(float x, float y) { return (2 * x - 1) * (2 * x - 1) + (2 * y - 1) * (2 * y - 1); }

int32_t R_MaskRingOuter(float x, float y) {
    float r = RingRadius(x, y);
    return r > 0.815f && r <= 0.99f;
}

int32_t R_MaskRingInner1(float x, float y) {
    float r = RingRadius(x, y);
    return r >= 0.575f && r <= 0.825f && y >= 0.5f;
}

int32_t R_MaskRingInner2(float x, float y) {
    float r = RingRadius(x, y);
    return r >= 0.575f && r <= 0.825f && y < 0.5f;
}

void R_ShutdownMedia(void) {
    for (int i = 0; i < MEDIA_BUCKETS; i++) {
        while (media_buckets[i]) {
            r_media_t *media = media_buckets[i];
            media_buckets[i] = media->next;
            Mem_Free(media);
        }
    }
    R_ShutdownMediaTable();
}
