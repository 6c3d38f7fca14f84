// Texture views for the brush pages.
#include "brush/br_extern.h"
#include "brush/br_texture.h"
#include "utilities/im_pixel.h"
#include "win/win_misc.h"

void BR_CopyTextureToImage(int32_t image_id, const br_texture_t *texture) {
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
    void *locked = nullptr;
    if (!RB_LockImage(image_id, 0, 0, 256, 256, &pitch, &locked) || !locked) {
        return;
    }
    uint8_t *pixels = (uint8_t *)locked;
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
    RB_UnlockImage(image_id);
}
