// Inside the graphics device: the records behind the opaque handles of
// sys_gx.h and the two ways of getting a GL context.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "sys/sys_gx.h"

// Where the GL context lives: on an SDL window, or on an EGL display with
// no surface at all.
struct gx_context_t {
    void *window;       // SDL_Window*, or null when headless
    void *sdl_context;  // SDL_GLContext
    void *egl_display;
    void *egl_context;
};

// 1 with a current context of at least GL 3.3 core on the window (or
// headless when the window is null); 0 and nothing kept on failure.
int GxContext_Create(gx_context_t *context, void *window);
void GxContext_Destroy(gx_context_t *context);
void GxContext_Swap(gx_context_t *context);
// The window's drawable size; the back buffer's size when headless.
void GxContext_DrawableSize(gx_context_t *context, int32_t *width, int32_t *height);

struct gx_surface_s {
    gx_device_t *device;
    gx_texture_t *texture;  // null for the back buffer
    int32_t refs;
};

struct gx_texture_s {
    gx_device_t *device;
    GLuint name;
    GLuint framebuffer;  // render targets only
    int32_t width;
    int32_t height;
    int32_t usage;
    int32_t pool;
    int32_t allocated;  // GL storage exists (made at first use)
    int32_t locked;
    gx_rect_t lock_rect;
    uint8_t *staging;
    gx_surface_t surface;
};

struct gx_buffer_s {
    gx_device_t *device;
    GLuint name;
    GLenum target;
    int32_t bytes;
    int32_t locked;
    uint8_t *staging;  // kept for the buffer's life: the draw trace reads it
};
