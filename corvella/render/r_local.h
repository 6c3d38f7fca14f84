// Inside the renderer's front end: the command buffer, the image registry's
// buckets, the generated-media cache, and what the modules share.
#pragma once

#include "corvella/render/r_public.h"

struct r_cbuffer_t {
    int32_t used;
    int32_t capacity;
    uint8_t *data;
};

extern r_cbuffer_t r_cbuffer;
extern r_clip_t r_clip_stack[R_CLIP_ENTRIES];
extern int32_t r_initialised;
// Frames begun since start; the glyph cache keeps what the current frame uses.
extern int32_t r_frame_number;

// An interface size at 96 dpi scaled for an interface scale level 0..4; the
// widget toolkit's metric module keeps it.
int32_t Metric_Scale(int32_t value, int32_t level);

// Reserves one primitive record with room for its vertices and indices and
// fills the header from the top clip entry. Null (nothing written) for
// negative counts or a record the buffer cannot hold.
rc_primitive_t *R_BeginPrimitive(int32_t kind, uint32_t flags, const r_image_t *image, int32_t vertex_count,
                                 int32_t index_count);
static inline r_vertex_t *R_PrimitiveVertices(rc_primitive_t *record) { return (r_vertex_t *)(record + 1); }
static inline uint32_t *R_PrimitiveIndices(rc_primitive_t *record) {
    return (uint32_t *)(R_PrimitiveVertices(record) + record->vertex_count);
}
static inline r_vertex_t R_MakeVertex(float x, float y, float u, float v, const r_color_t *color, float alpha) {
    r_vertex_t vertex;
    vertex.x = x;
    vertex.y = y;
    vertex.u = u;
    vertex.v = v;
    R_SetVertexColor(&vertex, color, alpha);
    return vertex;
}

// The image engine's tile slots and every registered image, by id.
void R_InitImages(void);
void R_ShutdownImages(void);
void R_AddCommands(void);
void R_RemoveCommands(void);
// Drops every cached generated image and the media table.
void R_ShutdownMedia(void);
void R_ShutdownMediaTable(void);
// The interface picture of that name when the media table holds it and
// nobody has asked for it yet: loaded now. Otherwise null.
r_image_t *R_LoadPendingMedia(const char *name);
// FreeType and the interface's fonts; shut-down frees every glyph first.
void R_InitFonts(void);
void R_ShutdownFonts(void);
// Shadows and masks read from their cache files, and computed, since start.
extern int32_t r_media_files_read;
extern int32_t r_media_computed;
