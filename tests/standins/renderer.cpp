// Stand-ins of the renderer and of the widget toolkit's metric rule, which
// the brush engine calls and which do not exist yet. They keep what they are
// given, so tests can look at it. They live here alone: when the renderer
// lands, this library goes and the programs that link it link the renderer.
#include "tests/standins/renderer.h"

#include <math.h>
#include <string.h>

#include "utilities/mem_heap.h"

uint8_t fake_atlas[256 * 256 * 4];
int32_t fake_lock_count;
int32_t fake_unlock_count;
int32_t fake_upload_count;
std::vector<uint8_t> fake_upload_pixels;
int32_t fake_upload_width;
int32_t fake_upload_height;

static int32_t next_image_id = 1;

r_image_t *R_CreateImage(const char *name, int32_t width, int32_t height, const void *pixels, int32_t atlas,
                         int32_t format) {
    r_image_t *image = (r_image_t *)Mem_Alloc((int64_t)sizeof(r_image_t));
    memset(image, 0, sizeof(r_image_t));
    strncpy(image->name, name, sizeof(image->name) - 1);
    image->id = next_image_id++;
    image->width = width;
    image->height = height;
    return image;
}

void R_UploadImage(r_image_t *image, int32_t width, int32_t height, int32_t row_length, const void *pixels,
                   int32_t format) {
    fake_upload_count++;
    fake_upload_width = width;
    fake_upload_height = height;
    fake_upload_pixels.assign((const uint8_t *)pixels, (const uint8_t *)pixels + (size_t)row_length * height * 4);
}

void R_FreeImage(r_image_t *image) { Mem_Free(image); }

int RB_LockImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                 uint8_t **out_pixels) {
    fake_lock_count++;
    *out_pitch = 256 * 4;
    *out_pixels = fake_atlas;
    return 1;
}

void RB_UnlockImage(int32_t id) { fake_unlock_count++; }

int32_t Metric_Scale(int32_t value, int32_t level) {
    static const int32_t dpi[5] = {96, 120, 144, 192, 240};
    return level < 0 || level > 4 ? 0 : value * dpi[level] / 96;
}

