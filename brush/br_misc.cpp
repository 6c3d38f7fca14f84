// Texture views for the brush pages, and the brush's side of the renderer
// and scale the program hands over in br_extern.
#include "brush/br_extern.h"
#include "brush/br_texture.h"
#include "utilities/assertion.h"
#include "utilities/im_pixel.h"

br_extern_t br_extern;

r_image_t *BR_CreateImage(const char *name, int32_t width, int32_t height, int32_t shared) {
    return br_extern.create_image ? br_extern.create_image(name, width, height, shared) : nullptr;
}

void BR_UploadImage(r_image_t *image, int32_t width, int32_t height, const uint8_t *rgba) {
    if (image && br_extern.upload_image) {
        br_extern.upload_image(image, width, height, rgba);
    }
}

void BR_FreeImage(r_image_t *image) {
    if (image && br_extern.free_image) {
        br_extern.free_image(image);
    }
}

int32_t BR_Scale(int32_t value) {
    return br_extern.scale ? br_extern.scale(value) : value;
}

// Coarser paper for screens of 192 dpi and more, where the finer grain would
// read as noise; told by the scale the program hands over, like every size.
int BR_IsLargeInterface(void) { return BR_Scale(96) >= 192; }

void BR_CopyTextureToImage(r_image_t *image, const br_texture_t *texture) {
    const br_texture_level_t *level = nullptr;
    for (int i = 0; i < BR_TEXTURE_LEVELS; i++) {
        if (texture->levels[i].width == 256 && texture->levels[i].height == 256) {
            level = &texture->levels[i];
            break;
        }
    }
    if (!level) {
        BUG();
        return;
    }
    if (!level->data) {
        return;
    }
    int32_t pitch = 0;
    uint8_t *pixels = br_extern.lock_image ? br_extern.lock_image(image, &pitch) : nullptr;
    if (!pixels) {
        return;
    }
    for (int y = 0; y < 256; y++) {
        uint8_t *out = pixels + (int64_t)y * pitch;
        const int16_t *in = level->data + y * 256;
        for (int x = 0; x < 256; x++) {
            uint8_t g = Q14_TO_8[Q14_Index(in[x])];
            out[4 * x] = g;
            out[4 * x + 1] = g;
            out[4 * x + 2] = g;
            out[4 * x + 3] = 255;
        }
    }
    br_extern.unlock_image(image);
}
