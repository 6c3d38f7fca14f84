// Inside the renderer's back end: the device, its atlases and back-end
// images, the dynamic buffers and the batch table.
#pragma once

#include "corvella/render/r_public.h"
#include "sys/sys_gx.h"

// An atlas: one texture of the device.
struct rb_atlas_t {
    rb_atlas_t *next;
    rb_atlas_t *prev;
    gx_texture_t *texture;
    gx_surface_t *surface;  // render targets only
    int32_t id;
    int32_t kind;
    int32_t width;
    int32_t height;
};

// An image's rectangle in its atlas.
struct rb_image_t {
    rb_image_t *next;  // in its id bucket, or in a free block list
    rb_image_t *prev;
    rb_atlas_t *atlas;  // null for a render target while the device is lost
    int32_t id;
    int32_t kind;  // as the front end asked
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
    float left, right, top, bottom;
    // The size class of the interface-atlas block it was carved as (0 for
    // anything else): a freed block goes back to where it came from.
    int32_t block_size;
};

#define RB_BUCKETS 256
#define RB_BLOCK_CLASSES 6
#define RB_VERTICES 16384
#define RB_INDICES 65536
#define RB_BATCHES 4096
#define RB_TILE_SIZE 128

struct rb_batch_t {
    int32_t type;
    rb_atlas_t *atlas;
    int32_t min_filter;
    int32_t mag_filter;
    int32_t address;
    int32_t x0, y0, x1, y1;
    int32_t premultiplied;
    int32_t inverting;
    int32_t copying;
    int32_t under_color;  // the texel over the vertex colour
    int32_t first_vertex;
    int32_t first_index;
    int32_t vertex_count;
    int32_t index_count;
};

// The parts of the back buffer a frame draws again. They never share a
// pixel: a pixel drawn twice would blend its primitives over themselves.
// Changes far apart (a tool bar's button and the ribbon) stay apart, so the
// window between them is neither rasterised nor presented again.
#define RB_DAMAGE_RECTS GX_PRESENT_RECTS
struct rb_damage_t {
    gx_rect_t rects[RB_DAMAGE_RECTS];
    int32_t count;
};

struct rb_state_t {
    gx_device_t *device;
    gx_present_params_t params;
    gx_caps_t caps;
    gx_surface_t *back_buffer;
    gx_buffer_t *vertex_buffer;
    gx_buffer_t *index_buffer;
    int32_t vertex_locked;
    int32_t index_locked;
    gx_vertex_t *vertex_data;
    uint32_t *index_data;
    int32_t lost;
    int32_t create_lost;  // the last atlas could not be made because the device is lost

    rb_atlas_t atlases;  // sentinel of the list, in creation order
    int32_t next_atlas_id;
    rb_image_t buckets[RB_BUCKETS];
    rb_image_t *block_lists[RB_BLOCK_CLASSES];
    int32_t block_totals[RB_BLOCK_CLASSES];
    int32_t atlas_size;  // T, the side of the interface atlas and the tile atlases
    rb_atlas_t *ui_atlas;
    rb_atlas_t **tile_atlases;
    int32_t tile_atlas_count;
    rb_image_t *tile_images;  // one per 128 x 128 slot, ids 0, -1, -2 ...
    int32_t tile_count;

    // The batch being filled.
    int32_t vertices_written;
    int32_t indices_written;
    rb_batch_t batches[RB_BATCHES];
    int32_t batch_count;
    rb_frame_stats_t stats;

    // The replay's scene draws into the back buffer, and while
    // `damage_active`, only inside `damage` there.
    int32_t drawing_back_buffer;
    int32_t damage_active;
    rb_damage_t damage;
};

extern rb_state_t rb;

// Device, atlases and images.
rb_atlas_t *RB_CreateAtlas(int32_t kind, int32_t width, int32_t height);
void RB_FreeAtlas(rb_atlas_t *atlas);
int RB_LockAtlas(rb_atlas_t *atlas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags,
                 int32_t *out_pitch, void **out_pixels);
void RB_UnlockAtlas(rb_atlas_t *atlas);
// Makes the storage of the first tile atlas, which the document's first
// uploaded tile would otherwise make. 1 when it exists.
int RB_PrepareFirstTileAtlas(void);
// How many tile atlases of atlas_bytes each the renderer makes of `count`
// when the process may still take `room` bytes (INT64_MAX: no limit): at
// most a quarter of the room, never fewer than one.
int32_t RB_TileAtlasesForRoom(int32_t count, int64_t atlas_bytes, int64_t room);
// Draws a tile once in each way the canvas draws tiles, into a target of
// its own, so the driver has built what those draws need. 1 when drawn.
int RB_PrepareTileDraws(void);
rb_image_t *RB_NewImage(int32_t id);
rb_image_t *RB_FindImage(int32_t id);
rb_image_t *RB_CreateImage(int32_t id, int32_t kind, int32_t width, int32_t height);
void RB_FreeImage(int32_t id);
void RB_CarveAtlas(int32_t atlas_size, int32_t block_size, int32_t *column_x, int32_t *row_y);
rb_image_t **RB_GetBlockList(int32_t size);
int32_t RB_BlockClass(int32_t width, int32_t height);
void RB_Shutdown(void);

// Loss and reset.
void RB_OnLostRenderer(void);
void RB_OnResetRenderer(void);
int RB_IsRendererLostInternal(void);
int RB_TryToResetRendererInternal(void);

// Replay.
// The size of the record at `record`, or 0 when it is malformed or does not
// fit in what remains of the stream.
int64_t RB_RecordSize(const uint8_t *record, const uint8_t *end);
const uint8_t *RenderScene(const uint8_t *record, const uint8_t *end);
void RB_BeginBatch(void);
void RB_DrawPrimitive(const rc_primitive_t *header, const r_vertex_t *vertices, const uint32_t *indices);
void RB_DrawBatch(void);

// The part of the back buffer a frame draws otherwise than the last frame
// drawn. The image's pixels changed (a lock, a new or freed image: tile
// slots are ids 0 and below); the back buffer no longer holds the last frame
// (a loss, a reset, a frame not replayed to its end). RB_FrameDamage: 1 with
// the rectangles to draw again (possibly none), 0 when the whole frame must
// be drawn (one rectangle, the whole); RB_KeepFrame remembers the frame just
// replayed.
void RB_NoteImageChanged(int32_t id);
int RB_FrameDamage(const uint8_t *record, const uint8_t *end, int32_t width, int32_t height, rb_damage_t *out);
void RB_KeepFrame(void);
void RB_FreeFrameDamage(void);
gx_rect_t RB_IntersectRect(const gx_rect_t *a, const gx_rect_t *b);

const char *RB_ErrorString(int32_t result);
void RB_DumpAtlas(int32_t id, const char16_t *path);
void RB_PrintAtlasUsage(void);
void RB_PrintAtlasList(void);
// The device, for tests that trace draws or inject failures.
gx_device_t *RB_Device(void);
