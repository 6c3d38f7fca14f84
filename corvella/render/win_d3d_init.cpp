// The device's life: start-up with the interface and tile atlases, loss,
// reset and resize, and shut-down. What must never happen: a reset while
// anything of the default pool is still held (the device refuses it), or a
// render target that stays without a texture once the device is back. A
// loss releases exactly the back buffer, the dynamic buffers and the render
// targets' textures; a reset makes all of them again at their old sizes and
// raises rb_reset_count, which tells the frame test and every cache of
// render-target pictures to draw again.
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "corvella/render/win_d3d_local.h"
#include "utilities/mt_system.h"

rb_state_t rb;
int32_t rb_lock_count;
int32_t rb_reset_count;
int32_t rb_frames_presented;

gx_device_t *RB_Device(void) { return rb.device; }

static void EmptyLists(void) {
    rb.atlases.next = rb.atlases.prev = &rb.atlases;
    for (int i = 0; i < RB_BUCKETS; i++) {
        rb.buckets[i].next = rb.buckets[i].prev = &rb.buckets[i];
    }
}

// The interface atlas is carved column by column, each column in blocks of
// one size; most of it goes to small pictures (glyphs, icons).
static void CarveInterfaceAtlas(void) {
    static const int32_t plan_2048[][2] = {{512, 1}, {256, 1}, {128, 1}, {64, 12}, {32, 12}};
    static const int32_t plan_4096[][2] = {{1024, 1}, {512, 1}, {256, 2}, {128, 9}, {64, 10}, {32, 8}};
    int32_t size = rb.atlas_size;
    const int32_t(*plan)[2] = size == 2048 ? plan_2048 : plan_4096;
    int32_t steps = size == 2048 ? 5 : 6;
    int32_t x = 0, y = 0;
    for (int s = 0; s < steps; s++) {
        for (int column = 0; column < plan[s][1]; column++) {
            RB_CarveAtlas(size, plan[s][0], &x, &y);
        }
    }
    ASSERT(x == size);
    ASSERT(y == 0);
    for (int c = 0; c < RB_BLOCK_CLASSES; c++) {
        int32_t count = 0;
        for (rb_image_t *block = rb.block_lists[c]; block; block = block->next) {
            count++;
        }
        rb.block_totals[c] = count;
    }
}

int32_t RB_TileAtlasesForRoom(int32_t count, int64_t atlas_bytes, int64_t room) {
    if (room == INT64_MAX || atlas_bytes < 1) {
        return count;
    }
    int64_t fits = room / 4 / atlas_bytes;
    return fits < 1 ? 1 : fits < count ? (int32_t)fits : count;
}

int32_t R_GetTileSlotCount(void) { return rb.tile_count; }

// Slot i of K x P x P: atlas i / P², column (i / P) mod P, row i mod P, so
// consecutive ids run down a column.
static int MakeTileAtlases(void) {
    // A headless device (tests and tools) runs where no monitor was measured:
    // its own back buffer stands in for the largest monitor.
    int32_t monitor_width = win_largest_monitor_width, monitor_height = win_largest_monitor_height;
    if (monitor_width < 1 || monitor_height < 1) {
        monitor_width = rb.params.width > 0 ? rb.params.width : 1;
        monitor_height = rb.params.height > 0 ? rb.params.height : 1;
    }
    int32_t count = Win_TileCacheFactor(monitor_width, monitor_height, win_scale_level);
    // The software device holds every texture in the process's own memory:
    // under a limit the tile atlases take at most a quarter of the room left
    // when the renderer starts. Fewer tiles are drawn again more often; a
    // texture that cannot be had is never counted on.
    int64_t room = INT64_MAX;
    Win_GetUsableMemory(&room);
    count = RB_TileAtlasesForRoom(count, (int64_t)rb.atlas_size * rb.atlas_size * 4, room);
    int32_t per_side = rb.atlas_size / RB_TILE_SIZE;
    int32_t per_atlas = per_side * per_side;
    rb.tile_atlases = (rb_atlas_t **)Mem_Alloc((int64_t)count * (int64_t)sizeof(rb_atlas_t *));
    rb.tile_images = (rb_image_t *)Mem_Alloc((int64_t)count * per_atlas * (int64_t)sizeof(rb_image_t));
    if (!rb.tile_atlases || !rb.tile_images) {
        return 0;
    }
    memset(rb.tile_images, 0, (size_t)count * per_atlas * sizeof(rb_image_t));
    for (int32_t a = 0; a < count; a++) {
        rb.tile_atlases[a] = RB_CreateAtlas(ATLAS_TILES, rb.atlas_size, rb.atlas_size);
        if (!rb.tile_atlases[a]) {
            return 0;
        }
        rb.tile_atlas_count = a + 1;
    }
    rb.tile_count = count * per_atlas;
    float size = (float)rb.atlas_size;
    for (int32_t i = 0; i < rb.tile_count; i++) {
        rb_image_t *image = &rb.tile_images[i];
        image->atlas = rb.tile_atlases[i / per_atlas];
        image->id = -i;
        image->x = ((i / per_side) % per_side) * RB_TILE_SIZE;
        image->y = (i % per_side) * RB_TILE_SIZE;
        image->left = (float)image->x / size;
        image->right = (float)(image->x + RB_TILE_SIZE) / size;
        image->top = (float)image->y / size;
        image->bottom = (float)(image->y + RB_TILE_SIZE) / size;
    }
    return 1;
}

int RB_Init(int32_t width, int32_t height, void *window) {
    uint32_t start = Std_Milliseconds();
    Print_Printf("Initializing OpenGL...\n");
    memset(&rb, 0, sizeof(rb));
    EmptyLists();
    rb.next_atlas_id = 1;
    rb.params.width = width;
    rb.params.height = height;
    rb.params.window = window;
    int32_t result = Gx_CreateDevice(&rb.params, &rb.device);
    if (result != GX_OK) {
        Win_ReportAssert("Error initializing OpenGL Device (%s)", RB_ErrorString(result));
        rb.device = nullptr;
        return 0;
    }
    Gx_GetCaps(rb.device, &rb.caps);
    if (!rb.caps.color_write) {
        Win_ReportAssert("Error initializing OpenGL, missing color write mask");
        RB_Shutdown();
        return 0;
    }
    Print_Printf("...Description:    %s\n", rb.caps.description);
    Print_Printf("...Max-Texture:    %i\n", rb.caps.max_texture_width < rb.caps.max_texture_height
                                                 ? rb.caps.max_texture_width
                                                 : rb.caps.max_texture_height);
    Print_Printf("...Non-Square:     %s\n", rb.caps.square_only ? "No" : "Yes");
    Print_Printf("...Non-Pow2:       %s\n", rb.caps.pow2_only ? "No" : "Yes");
    Print_Printf("...Created device successfully\n");
    RB_OnResetRenderer();
    Print_Printf("...Reset renderer successfully\n");

    rb.atlas_size = win_scale_level < 3 ? 2048 : 4096;
    rb.ui_atlas = RB_CreateAtlas(ATLAS_UI, rb.atlas_size, rb.atlas_size);
    // Every picture of the interface lives in this one texture: a start
    // whose memory cannot hold it cannot show a window, and says so.
    if (rb.ui_atlas && !Gx_PrepareTexture(rb.ui_atlas->texture)) {
        Win_ReportAssert("Corvella cannot start: there is not enough memory for the pictures of its window (Out of "
                         "memory)");
        RB_Shutdown();
        return 0;
    }
    if (!rb.ui_atlas || !MakeTileAtlases()) {
        RB_Shutdown();
        return 0;
    }
    CarveInterfaceAtlas();
    Print_Printf("Initialized OpenGL in %.3f seconds.\n", (double)(Std_Milliseconds() - start) / 1000.0);
    return 1;
}

void RB_Shutdown(void) {
    if (!rb.device) {
        return;
    }
    RB_OnLostRenderer();
    for (int c = 0; c < RB_BLOCK_CLASSES; c++) {
        while (rb.block_lists[c]) {
            rb_image_t *block = rb.block_lists[c];
            rb.block_lists[c] = block->next;
            Mem_Free(block);
        }
    }
    for (int i = 0; i < RB_BUCKETS; i++) {
        while (rb.buckets[i].next != &rb.buckets[i]) {
            RB_FreeImage(rb.buckets[i].next->id);
        }
    }
    while (rb.atlases.next != &rb.atlases) {
        RB_FreeAtlas(rb.atlases.next);
    }
    Mem_Free(rb.tile_atlases);
    Mem_Free(rb.tile_images);
    Gx_ReleaseDevice(rb.device);
    RB_FreeFrameDamage();
    memset(&rb, 0, sizeof(rb));
    EmptyLists();
}

// ---------------------------------------------------------------------------
// Loss and reset

void RB_OnLostRenderer(void) {
    RB_ForgetFrame();
    Gx_ReleaseSurface(rb.back_buffer);
    rb.back_buffer = nullptr;
    if (rb.vertex_locked) {
        int32_t result = Gx_UnlockBuffer(rb.vertex_buffer, 0);
        if (result != GX_OK) {
            Win_ReportAssert("RB_OnLostRenderer: Gx_UnlockVertexBuffer failed (%s)", RB_ErrorString(result));
        }
        rb.vertex_locked = 0;
    }
    if (rb.index_locked) {
        int32_t result = Gx_UnlockBuffer(rb.index_buffer, 0);
        if (result != GX_OK) {
            Win_ReportAssert("RB_OnLostRenderer: Gx_UnlockIndexBuffer failed (%s)", RB_ErrorString(result));
        }
        rb.index_locked = 0;
    }
    Gx_ReleaseBuffer(rb.vertex_buffer);
    Gx_ReleaseBuffer(rb.index_buffer);
    rb.vertex_buffer = nullptr;
    rb.index_buffer = nullptr;
    for (int i = 0; i < RB_BUCKETS; i++) {
        for (rb_image_t *image = rb.buckets[i].next; image != &rb.buckets[i]; image = image->next) {
            if (image->kind == ATLAS_TARGET && image->atlas) {
                RB_FreeAtlas(image->atlas);
                image->atlas = nullptr;
            }
        }
    }
    rb.lost = 1;
}

void RB_OnResetRenderer(void) {
    ASSERT(rb.vertex_buffer == nullptr);
    ASSERT(rb.index_buffer == nullptr);
    int32_t result = Gx_GetBackBuffer(rb.device, &rb.back_buffer);
    if (result != GX_OK) {
        Win_ReportAssert("RB_OnResetRenderer: Error getting back buffer (%s)", RB_ErrorString(result));
    }
    result = Gx_CreateVertexBuffer(rb.device, RB_VERTICES * (int32_t)sizeof(gx_vertex_t), &rb.vertex_buffer);
    if (result != GX_OK) {
        Win_ReportAssert("RB_OnResetRenderer: Error allocating vertex buffer (%s)", RB_ErrorString(result));
    }
    result = Gx_CreateIndexBuffer(rb.device, RB_INDICES * 4, &rb.index_buffer);
    if (result != GX_OK) {
        Win_ReportAssert("RB_OnResetRenderer: Error allocating index buffer (%s)", RB_ErrorString(result));
    }
    // The targets come back at their old sizes, their pixels undefined: their
    // owners see rb_reset_count move and draw them again.
    for (int i = 0; i < RB_BUCKETS; i++) {
        for (rb_image_t *image = rb.buckets[i].next; image != &rb.buckets[i]; image = image->next) {
            if (image->kind == ATLAS_TARGET && !image->atlas) {
                image->atlas = RB_CreateAtlas(ATLAS_TARGET, image->width, image->height);
            }
        }
    }
    rb_reset_count++;
    rb.lost = 0;
    RB_ForgetFrame();
}

int RB_IsRendererLostInternal(void) {
    if (rb.lost) {
        return 1;
    }
    int32_t result = Gx_TestCooperativeLevel(rb.device);
    if (result == GXERR_DRIVERINTERNALERROR) {
        Win_ReportAssert("RB_IsRendererLostInternal driver error");
        return 0;
    }
    if (result == GXERR_DEVICELOST || result == GXERR_DEVICENOTRESET) {
        Print_Printf("OpenGL driver lost\n");
        RB_OnLostRenderer();
        return 1;
    }
    return 0;
}

int RB_TryToResetRendererInternal(void) {
    int32_t result = Gx_TestCooperativeLevel(rb.device);
    if (result == GXERR_DRIVERINTERNALERROR) {
        Win_ReportAssert("RB_TryToResetRendererInternal driver error");
        return 0;
    }
    if (result == GXERR_DEVICENOTRESET && Gx_Reset(rb.device, &rb.params) == GX_OK) {
        Print_Printf("OpenGL driver restored\n");
        RB_OnResetRenderer();
        return 1;
    }
    return 0;
}

void R_Resize(int32_t width, int32_t height) {
    if (!r_initialised) {
        return;
    }
    r_window_width = width;
    r_window_height = height;
    if (!rb.device || (width == rb.params.width && height == rb.params.height)) {
        return;
    }
    if (!rb.lost) {
        RB_OnLostRenderer();
    }
    rb.params.width = width;
    rb.params.height = height;
    if (Gx_Reset(rb.device, &rb.params) == GX_OK) {
        RB_OnResetRenderer();
    }
}

void RB_LoseDevice(int32_t lost_answers) {
    if (rb.device) {
        Gx_SimulateLoss(rb.device, lost_answers < 1 ? 1 : lost_answers);
    }
}

int RB_ReadBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t *out_rgba) {
    if (!rb.device || !rb.back_buffer) {
        return 0;
    }
    gx_rect_t rect = {x, y, x + width, y + height};
    return Gx_ReadSurface(rb.back_buffer, &rect, out_rgba) == GX_OK;
}
