// The back end's small services: the interface atlas's free block lists,
// result names, and the workers of the atlas console commands.
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/im_write.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "corvella/render/win_d3d_local.h"

rb_image_t **RB_GetBlockList(int32_t size) {
    switch (size) {
    case 32:
        return &rb.block_lists[0];
    case 64:
        return &rb.block_lists[1];
    case 128:
        return &rb.block_lists[2];
    case 256:
        return &rb.block_lists[3];
    case 512:
        return &rb.block_lists[4];
    case 1024:
        return &rb.block_lists[5];
    }
    BUG();
    return nullptr;
}

const char *RB_ErrorString(int32_t result) {
    switch (result) {
    case GX_OK:
        return "OK";
    case GXERR_DEVICELOST:
        return "GXERR_DEVICELOST";
    case GXERR_DEVICENOTRESET:
        return "GXERR_DEVICENOTRESET";
    case GXERR_DRIVERINTERNALERROR:
        return "GXERR_DRIVERINTERNALERROR";
    case GXERR_INVALIDCALL:
        return "GXERR_INVALIDCALL";
    case GXERR_OUTOFVIDEOMEMORY:
        return "GXERR_OUTOFVIDEOMEMORY";
    case GXERR_NOTAVAILABLE:
        return "GXERR_NOTAVAILABLE";
    }
    return "Unknown";
}

void RB_DumpAtlas(int32_t id, const char16_t *path) {
    rb_atlas_t *atlas = nullptr;
    for (rb_atlas_t *a = rb.atlases.next; a != &rb.atlases; a = a->next) {
        if (a->id == id) {
            atlas = a;
            break;
        }
    }
    if (!atlas) {
        Print_Printf("Error: Couldn't find atlas id %i\n", id);
        return;
    }
    int32_t pitch = 0;
    void *pixels = nullptr;
    if (!RB_LockAtlas(atlas, 0, 0, atlas->width, atlas->height, 0, &pitch, &pixels)) {
        return;
    }
    int64_t bytes = (int64_t)atlas->width * atlas->height * 4;
    uint8_t *rgba = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
    for (int32_t y = 0; y < atlas->height; y++) {
        const uint8_t *in = (const uint8_t *)pixels + (int64_t)y * pitch;
        uint8_t *out = rgba + (int64_t)y * atlas->width * 4;
        for (int32_t x = 0; x < atlas->width; x++) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
    }
    if (Im_WriteFile(path, atlas->width, atlas->height, 100, 72, (const im_rgba8_t *)rgba)) {
        Print_Printf("Wrote %ix%i pixels to %ls\n", atlas->width, atlas->height, path);
    }
    RB_UnlockAtlas(atlas);
    locked_Free(__FILE__, __LINE__, rgba);
}

void RB_PrintAtlasUsage(void) {
    static const char *labels[RB_BLOCK_CLASSES] = {"        32x32", "        64x64", "      128x128",
                                                   "      256x256", "      512x512", "    1024x1024"};
    // A freed block may wait on the list of a smaller class; it is counted
    // as free in the class it was carved in, so no class shows more free
    // blocks than it has.
    int32_t free_carved[RB_BLOCK_CLASSES] = {};
    for (int list = 0; list < RB_BLOCK_CLASSES; list++) {
        for (rb_image_t *block = rb.block_lists[list]; block; block = block->next) {
            free_carved[RB_GetBlockList(block->block_size) - rb.block_lists]++;
        }
    }
    for (int c = 0; c < RB_BLOCK_CLASSES; c++) {
        int32_t free_blocks = free_carved[c];
        int32_t total = rb.block_totals[c];
        // A class the atlas has no blocks of is not in use at all.
        double used = total > 0 ? 100.0 * (double)(total - free_blocks) / (double)total : 0.0;
        Print_Printf("%s : %.1f%%\n", labels[c], used);
    }
}
