// Back-end images: where each image's pixels lie, found by id. What must
// never happen: two live images sharing pixels, or a lock reaching past an
// image's own rectangle. A block of the interface atlas belongs to exactly
// one image or one free list; a freed block goes to the list of its image's
// own size class, which may be smaller than the block, so a block is never
// smaller than its list says. Locks are checked against the image's
// rectangle.
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "corvella/render/win_d3d_local.h"

static rb_image_t *Bucket(int32_t id) { return &rb.buckets[(uint32_t)id & (RB_BUCKETS - 1)]; }

static void LinkImage(rb_image_t *image) {
    rb_image_t *head = Bucket(image->id);
    image->next = head->next;
    image->prev = head;
    head->next->prev = image;
    head->next = image;
}

rb_image_t *RB_NewImage(int32_t id) {
    rb_image_t *image = (rb_image_t *)Mem_Alloc(sizeof(rb_image_t));
    memset(image, 0, sizeof(*image));
    image->id = id;
    LinkImage(image);
    return image;
}

rb_image_t *RB_FindImage(int32_t id) {
    if (id <= 0) {
        int32_t slot = -id;
        return slot < rb.tile_count ? &rb.tile_images[slot] : nullptr;
    }
    rb_image_t *head = Bucket(id);
    for (rb_image_t *image = head->next; image != head; image = image->next) {
        if (image->id == id) {
            return image;
        }
    }
    return nullptr;
}

static void SetCoordinates(rb_image_t *image) {
    if (image->atlas && image->block_size) {
        float width = (float)image->atlas->width;
        float height = (float)image->atlas->height;
        image->left = (float)image->x / width;
        image->right = (float)(image->x + image->width) / width;
        image->top = (float)image->y / height;
        image->bottom = (float)(image->y + image->height) / height;
    } else {
        image->left = 0;
        image->top = 0;
        image->right = 1;
        image->bottom = 1;
    }
}

int32_t RB_BlockClass(int32_t width, int32_t height) {
    int32_t side = width > height ? width : height;
    int32_t size = 2;
    while (size < side && size < (1 << 30)) {
        size *= 2;
    }
    return size < 32 ? 32 : size;
}

rb_image_t *RB_CreateImage(int32_t id, int32_t kind, int32_t width, int32_t height) {
    RB_NoteImageChanged(id);
    int32_t size_class = RB_BlockClass(width, height);
    if ((kind == ATLAS_UI || kind == ATLAS_WHITE) && size_class <= 1024) {
        // A small image takes a larger block when its own list is empty.
        for (int32_t size = size_class; size <= 1024; size *= 2) {
            rb_image_t **list = RB_GetBlockList(size);
            if (list && *list) {
                rb_image_t *block = *list;
                *list = block->next;
                block->id = id;
                block->kind = kind;
                block->width = width;
                block->height = height;
                SetCoordinates(block);
                LinkImage(block);
                return block;
            }
        }
    }
    int32_t atlas_kind = kind == ATLAS_UI ? ATLAS_UNIQUE : kind;
    rb_atlas_t *atlas = RB_CreateAtlas(atlas_kind, width, height);
    // A render target asked for while the device is lost gets its texture
    // from the reset; any other failure leaves no image.
    if (!atlas && !(kind == ATLAS_TARGET && (rb.lost || rb.create_lost))) {
        return nullptr;
    }
    rb_image_t *image = RB_NewImage(id);
    image->atlas = atlas;
    image->kind = kind;
    image->width = width;
    image->height = height;
    SetCoordinates(image);
    return image;
}

void RB_FreeImage(int32_t id) {
    if (id <= 0) {
        BUG();  // tile slots live as long as the device
        return;
    }
    rb_image_t *image = RB_FindImage(id);
    if (!image) {
        return;
    }
    RB_NoteImageChanged(id);
    image->prev->next = image->next;
    image->next->prev = image->prev;
    if (image->block_size) {
        rb_image_t **list = RB_GetBlockList(RB_BlockClass(image->width, image->height));
        image->id = 0;
        image->kind = 0;
        image->width = 0;
        image->height = 0;
        image->prev = nullptr;
        image->next = *list;
        *list = image;
        return;
    }
    RB_FreeAtlas(image->atlas);
    Mem_Free(image);
}

static_assert(RB_LOCK_DISCARD == GX_LOCK_DISCARD, "the renderer's lock flags are the device's");

int32_t RB_LockImageEx(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags,
                       int32_t *out_pitch, void **out_pixels) {
    *out_pitch = 0;
    *out_pixels = nullptr;
    rb_image_t *image = rb.device ? RB_FindImage(id) : nullptr;
    if (!image) {
        Print_Printf("RB_LockImage: Unknown image id %i\n", id);
        return 0;
    }
    // Tile slots are 128 pixels square; every other image has its own size.
    int32_t image_width = id <= 0 ? RB_TILE_SIZE : image->width;
    int32_t image_height = id <= 0 ? RB_TILE_SIZE : image->height;
    if (x < 0 || y < 0 || width < 1 || height < 1 || width > image_width - x || height > image_height - y) {
        Print_Printf("RB_LockImage: rectangle %i, %i, %ix%i lies outside image %i\n", x, y, width, height, id);
        return 0;
    }
    if (!image->atlas) {
        return 0;  // a render target whose texture comes back with the reset
    }
    if (!RB_LockAtlas(image->atlas, image->x + x, image->y + y, width, height, flags, out_pitch, out_pixels)) {
        return 0;
    }
    rb_lock_count++;
    RB_NoteImageChanged(id);
    return 1;
}

int32_t RB_LockImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                     void **out_pixels) {
    return RB_LockImageEx(id, x, y, width, height, 0, out_pitch, out_pixels);
}

void RB_UnlockImage(int32_t id) {
    rb_image_t *image = rb.device ? RB_FindImage(id) : nullptr;
    if (image && image->atlas) {
        RB_UnlockAtlas(image->atlas);
    }
}

int RB_ReadImage(const r_image_t *image, uint8_t *out_rgba) {
    rb_image_t *back = image && rb.device ? RB_FindImage(image->id) : nullptr;
    if (!back || !back->atlas) {
        return 0;
    }
    gx_surface_t *surface = back->atlas->surface;
    int32_t result = GX_OK;
    if (!surface) {
        result = Gx_GetSurfaceLevel(back->atlas->texture, &surface);
    }
    gx_rect_t rect = {back->x, back->y, back->x + back->width, back->y + back->height};
    if (result == GX_OK) {
        result = Gx_ReadSurface(surface, &rect, out_rgba);
    }
    if (surface && surface != back->atlas->surface) {
        Gx_ReleaseSurface(surface);
    }
    return result == GX_OK;
}
