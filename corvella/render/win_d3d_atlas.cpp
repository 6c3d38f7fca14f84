// Atlases: the device's textures, and locks of their rectangles. What must
// never happen: pixels written outside the rectangle a caller asked for, or
// a texture larger than the device can hold. Sizes are checked against the
// device's limit before a texture is made, and every lock names its
// rectangle exactly.
#include <stdio.h>
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "corvella/render/win_d3d_local.h"

static const char *KindLabel(int32_t kind) {
    switch (kind) {
    case ATLAS_UNIQUE:
        return "UNIQUE";
    case ATLAS_TARGET:
        return "TARGET";
    case ATLAS_WHITE:
        return "WHITE ";
    case ATLAS_TILES:
        return "TILES ";
    case ATLAS_UI:
        return "UI    ";
    }
    return "?     ";
}

// A device out of memory is the room of the process, not a broken rule:
// under a limit on its memory (a container, a service's slice, prlimit) a
// texture or the copy a lock takes may not fit. The caller goes on without
// it (a tile stays to be drawn again, an image is not made), so the program
// lives within what it has; the first refusal is logged.
static int MemoryRefused(int32_t result, const char *what, int32_t kind, int32_t width, int32_t height) {
    if (result != GXERR_OUTOFVIDEOMEMORY) {
        return 0;
    }
    static int32_t refusals;
    if (refusals++ == 0) {
        Print_Printf("Error: %s: no memory for a %ix%i texture (kind %i); going on without it\n", what, width, height,
                     kind);
    }
    return 1;
}

rb_atlas_t *RB_CreateAtlas(int32_t kind, int32_t width, int32_t height) {
    ASSERT(rb.device != nullptr);
    if (!rb.device) {
        return nullptr;
    }
    if (width < 1 || height < 1 || width > rb.caps.max_texture_width || height > rb.caps.max_texture_height) {
        Print_Printf("Error: RB_CreateAtlas: a %ix%i texture is beyond the device's limit of %i\n", width, height,
                     rb.caps.max_texture_width);
        return nullptr;
    }
    int32_t target = kind == ATLAS_TARGET;
    gx_texture_t *texture = nullptr;
    rb.create_lost = 0;
    int32_t result = Gx_CreateTexture(rb.device, width, height, target ? GX_USAGE_RENDERTARGET : 0,
                                      target ? GX_POOL_DEFAULT : GX_POOL_MANAGED, &texture);
    if (result == GXERR_DEVICELOST) {
        rb.create_lost = 1;
        return nullptr;  // a target made while the device is lost comes with the reset
    }
    if (MemoryRefused(result, "RB_CreateAtlas", kind, width, height)) {
        return nullptr;
    }
    if (result != GX_OK) {
        Win_ReportAssert("RB_CreateAtlas: Couldn't create texture (%i, %i, %i, %s, %i)", kind, width, height,
                         RB_ErrorString(result), rb_frames_presented);
        return nullptr;
    }
    gx_surface_t *surface = nullptr;
    if (target) {
        result = Gx_GetSurfaceLevel(texture, &surface);
        if (result != GX_OK) {
            Win_ReportAssert("RB_CreateAtlas: Error creating render surface (%s)", RB_ErrorString(result));
            Gx_ReleaseTexture(texture);
            return nullptr;
        }
    }
    rb_atlas_t *atlas = (rb_atlas_t *)Mem_Alloc(sizeof(rb_atlas_t));
    memset(atlas, 0, sizeof(*atlas));
    atlas->texture = texture;
    atlas->surface = surface;
    atlas->id = rb.next_atlas_id++;
    atlas->kind = kind;
    atlas->width = width;
    atlas->height = height;
    atlas->prev = rb.atlases.prev;
    atlas->next = &rb.atlases;
    rb.atlases.prev->next = atlas;
    rb.atlases.prev = atlas;
    return atlas;
}

void RB_FreeAtlas(rb_atlas_t *atlas) {
    if (!atlas) {
        return;
    }
    Gx_ReleaseSurface(atlas->surface);
    Gx_ReleaseTexture(atlas->texture);
    atlas->prev->next = atlas->next;
    atlas->next->prev = atlas->prev;
    Mem_Free(atlas);
}

int RB_PrepareFirstTileAtlas(void) {
    return rb.device != nullptr && rb.tile_atlas_count > 0 && Gx_PrepareTexture(rb.tile_atlases[0]->texture);
}

int RB_LockAtlas(rb_atlas_t *atlas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags,
                 int32_t *out_pitch, void **out_pixels) {
    gx_rect_t rect = {x, y, x + width, y + height};
    if (Gx_LockRect(atlas->texture, &rect, flags, out_pitch, out_pixels) == GX_OK) {
        return 1;
    }
    if (RB_IsRendererLostInternal() && !RB_TryToResetRendererInternal()) {
        Win_ReportAssert("RB_LockAtlas: Lost renderer and couldn't reset");
    }
    int32_t result = Gx_LockRect(atlas->texture, &rect, flags, out_pitch, out_pixels);
    if (MemoryRefused(result, "RB_LockAtlas", atlas->kind, atlas->width, atlas->height)) {
        return 0;
    }
    if (result != GX_OK) {
        Win_ReportAssert("RB_LockAtlas: Couldn't lock texture (%s, %i, %i, %i, %i, %i)", RB_ErrorString(result),
                         atlas->kind, x, y, width, height);
        return 0;
    }
    return 1;
}

void RB_UnlockAtlas(rb_atlas_t *atlas) {
    int32_t result = Gx_UnlockRect(atlas->texture);
    if (result != GX_OK) {
        Win_ReportAssert("RB_UnlockAtlas: Couldn't unlock texture (%s)", RB_ErrorString(result));
    }
}

void RB_CarveAtlas(int32_t atlas_size, int32_t block_size, int32_t *column_x, int32_t *row_y) {
    rb_image_t **list = RB_GetBlockList(block_size);
    if (!list) {
        return;
    }
    float size = (float)atlas_size;
    for (int32_t i = 0; i < atlas_size / block_size; i++) {
        rb_image_t *block = (rb_image_t *)Mem_Alloc(sizeof(rb_image_t));
        memset(block, 0, sizeof(*block));
        block->atlas = rb.ui_atlas;
        block->x = *column_x;
        block->y = *row_y;
        block->block_size = block_size;
        block->left = (float)block->x / size;
        block->top = (float)block->y / size;
        block->next = *list;
        *list = block;
        *row_y += block_size;
        if (*row_y >= atlas_size) {
            *column_x += block_size;
            *row_y = 0;
        }
    }
}

void RB_PrintAtlasList(void) {
    Print_Printf("---------FORMAT       SIZE   TYPE     ID\n");
    int32_t count = 0;
    int64_t bytes = 0;
    for (rb_atlas_t *atlas = rb.atlases.next; atlas != &rb.atlases; atlas = atlas->next) {
        char size[32];
        snprintf(size, sizeof(size), "%ix%i", atlas->width, atlas->height);
        Print_Printf("         RGBA8   %9s   %s   %2i\n", size, KindLabel(atlas->kind), atlas->id);
        count++;
        bytes += (int64_t)atlas->width * atlas->height * 4;
    }
    Print_Printf("%i loaded atlases (%i KB)\n", count, (int32_t)(bytes / 1024));
}
