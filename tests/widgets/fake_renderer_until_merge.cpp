// TEST-ONLY STAND-IN, to be deleted when the renderer lands: the renderer's
// clip stack and drawing calls as far as the toolkit's tests that do not
// look at pixels need them to link and run. The clip stack keeps its
// entries so that the paint pass runs as it will on the real one; the
// drawing calls record nothing. The build leaves it out once the renderer
// is in the tree.
#include <string.h>

#include "corvella/widgets/wg_extern.h"

static r_clip_t clip_stack[1024];
r_clip_t *r_clip_top = clip_stack;
r_image_t *r_target;
int32_t r_window_width = 640;
int32_t r_window_height = 480;

void R_BeginFrame(void) {
    r_clip_top = clip_stack;
    *r_clip_top = {0, 0, 0, 0, 0, r_window_width, r_window_height, 0, 0};
    r_target = nullptr;
}

void R_EndFrame(void) {}

int R_PushClip(uint32_t tag) {
    if (r_clip_top == &clip_stack[1023]) {
        return 0;
    }
    r_clip_top[1] = r_clip_top[0];
    r_clip_top++;
    r_clip_top->tag = tag;
    return 1;
}

void R_PopClip(uint32_t) {
    if (r_clip_top > clip_stack) {
        r_clip_top--;
    }
}

int R_SetClip(const r_rect_t *rect) {
    if (rect) {
        r_clip_top->x0 = r_clip_top->origin_x + rect->x0;
        r_clip_top->y0 = r_clip_top->origin_y + rect->y0;
        r_clip_top->x1 = r_clip_top->origin_x + rect->x1;
        r_clip_top->y1 = r_clip_top->origin_y + rect->y1;
    }
    return 1;
}

void R_SetOffset(const r_point_t *point) {
    r_clip_top->offset_x = point ? r_clip_top->origin_x + point->x : 0;
    r_clip_top->offset_y = point ? r_clip_top->origin_y + point->y : 0;
}

void R_SetRenderTarget(r_image_t *image, int32_t) { r_target = image; }

r_image_t *R_CreateRenderTarget(const char *name, int32_t width, int32_t height) {
    r_image_t *image = new r_image_t();
    strncpy(image->name, name, sizeof(image->name) - 1);
    image->width = width;
    image->height = height;
    return image;
}

void R_FreeImage(r_image_t *image) { delete image; }

void R_DrawQuad(int32_t, int32_t, int32_t, int32_t, float, float, float, float, r_image_t *, const r_color_t *, float,
                uint32_t) {}
void R_DrawColorField(int32_t, int32_t, int32_t, int32_t, int32_t, r_image_t *, r_color_field_fn, void *) {}
void R_DrawRoundedRect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const r_color_t *,
                       const r_color_t *, float, uint32_t) {}
void R_DrawTriangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const r_color_t *, float) {}
void R_DrawPolygon(int32_t, const r_vertex_t *, r_image_t *, uint32_t) {}
void R_DrawShadowQuad(const r_vertex_t *, float, float, float, r_image_t *, float) {}
uint8_t R_ColorByte(float value) { return value <= 0 ? 0 : value >= 1 ? 255 : (uint8_t)(value * 255); }
r_image_t *R_ShadowImage(int32_t, int32_t) { return nullptr; }
