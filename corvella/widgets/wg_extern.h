// What the toolkit calls of its neighbours that are not in this tree yet:
// the renderer's command buffer, clip stack, render targets and drawing
// calls, and the platform's frame counter. The declarations carry the
// names, records and arguments those modules export; when they land, this
// file gives way to their public headers.
#pragma once

#include <stdint.h>

#if __has_include("corvella/render/r_public.h")
#include "corvella/render/r_public.h"
#else
#define RF_PREMULTIPLIED 0x1
#define RF_ROUNDED_FRAME 0x80  // R_DrawRoundedRect: no centre cell

struct r_vertex_t {
    float x, y;
    float u, v;
    uint8_t r, g, b, a;
};

struct r_rect_t {
    int32_t x0, y0, x1, y1;
};

struct r_point_t {
    int32_t x, y;
};

struct r_clip_t {
    uint32_t tag;
    int32_t origin_x, origin_y;
    int32_t x0, y0, x1, y1;
    int32_t offset_x, offset_y;
};

#define R_CLIP_TAG_CHILDREN 0x00746002u
#define R_CLIP_TAG_OFFSCREEN 0x00746003u

#define R_IMAGE_NAME_SIZE 261

struct r_image_t {
    r_image_t *next;
    r_image_t *prev;
    int32_t id;
    int32_t width;
    int32_t height;
    char name[R_IMAGE_NAME_SIZE];
};

struct r_color_t {
    float r, g, b;
};

typedef float (*r_color_field_fn)(r_color_t *out_color, float x, float y, void *data);

extern r_clip_t *r_clip_top;
extern r_image_t *r_target;
extern int32_t r_window_width;
extern int32_t r_window_height;

int R_PushClip(uint32_t tag);
void R_PopClip(uint32_t tag);
int R_SetClip(const r_rect_t *rect);
void R_SetOffset(const r_point_t *point);
void R_SetRenderTarget(r_image_t *image, int32_t clear);
r_image_t *R_CreateRenderTarget(const char *name, int32_t width, int32_t height);
void R_FreeImage(r_image_t *image);

void R_DrawQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float left, float top, float right, float bottom,
                r_image_t *image, const r_color_t *color, float alpha, uint32_t flags);
void R_DrawColorField(int32_t x, int32_t y, int32_t w, int32_t h, int32_t step, r_image_t *image,
                      r_color_field_fn callback, void *data);
void R_DrawRoundedRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius_top_left, int32_t radius_top_right,
                       int32_t radius_bottom_left, int32_t radius_bottom_right, const r_color_t *top,
                       const r_color_t *bottom, float alpha, uint32_t flags);
void R_DrawTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const r_color_t *color,
                    float alpha);
void R_DrawPolygon(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags);
void R_DrawShadowQuad(const r_vertex_t *quad, float offset_x, float offset_y, float spread, r_image_t *shadow,
                      float alpha);
uint8_t R_ColorByte(float value);
r_image_t *R_ShadowImage(int32_t radius, int32_t blur);
#endif

// The frame counter, raised once at the start of every frame by the
// platform's frame loop.
#include "win/win_input.h"
