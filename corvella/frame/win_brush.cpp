// The brush engine sits below the renderer's header and the interface
// metrics: it paints without either. The program hands it, once at start and
// before the brushes are made, the few things it needs of them: images for
// the pictures it shows of itself, and the interface's scale.
#include "corvella/frame/win_brush.h"

#include "brush/br_extern.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "utilities/mt_system.h"

static r_image_t *CreateImage(const char *name, int32_t width, int32_t height, int32_t shared) {
    return R_CreateImage(name, width, height, nullptr, shared ? ATLAS_UI : ATLAS_UNIQUE, IMG_RGBA8);
}

static void UploadImage(r_image_t *image, int32_t width, int32_t height, const uint8_t *rgba) {
    R_UploadImage(image, width, height, width, rgba, IMG_RGBA8);
}

static void ImageSize(const r_image_t *image, int32_t *width, int32_t *height) {
    *width = image->width;
    *height = image->height;
}

static uint8_t *LockImage(r_image_t *image, int32_t *pitch) {
    void *pixels = nullptr;
    if (!RB_LockImage(image->id, 0, 0, image->width, image->height, pitch, &pixels)) {
        return nullptr;
    }
    return (uint8_t *)pixels;
}

static void UnlockImage(r_image_t *image) {
    RB_UnlockImage(image->id);
}

static int32_t Scale(int32_t value) {
    return Metric_Scale(value, win_scale_level);
}

void Win_ConnectBrushEngine(void) {
    br_extern.create_image = CreateImage;
    br_extern.upload_image = UploadImage;
    br_extern.free_image = R_FreeImage;
    br_extern.image_size = ImageSize;
    br_extern.lock_image = LockImage;
    br_extern.unlock_image = UnlockImage;
    br_extern.scale = Scale;
}

void Win_DisconnectBrushEngine(void) { br_extern = br_extern_t{}; }
