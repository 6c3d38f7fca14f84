// Inside the graphics device: the records behind the opaque handles of
// sys_gx.h and the two ways of getting a GL context.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "sys/sys_gx.h"
#include "sys/sys_gx_glx.h"

// Where the GL context lives: on an SDL window, or on an EGL display with
// no surface at all.
struct gx_context_t {
    void *window;       // SDL_Window*, or null when headless
    void *sdl_context;  // SDL_GLContext
    void *egl_display;
    void *egl_context;
    int32_t present_part;  // the window is presented by copying rectangles
    gx_glx_put_t put;      // or by putting rectangles read back from GL (its gc set), whole or in part
};

// 1 with a current context of at least GL 3.3 core on the window (or
// headless when the window is null); 0 and nothing kept on failure.
int GxContext_Create(gx_context_t *context, void *window);
void GxContext_Destroy(gx_context_t *context);
void GxContext_Swap(gx_context_t *context);
// Shows that rectangle of the window's back buffer (GL window coordinates)
// when the context presents by rectangles (and keeps the back buffer);
// swaps the whole window otherwise.
void GxContext_Present(gx_context_t *context, int32_t x, int32_t y, int32_t width, int32_t height);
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

enum { STATE_READY, STATE_LOST, STATE_NOTRESET };

struct gx_device_s {
    gx_context_t context;
    gx_caps_t caps;
    int32_t state;
    int32_t lost_answers;  // cooperative-level tests still answered "lost"
    int32_t poison;        // new render targets show magenta, not black
    int32_t fail_next[GX_CALL_COUNT];
    int32_t fail_count[GX_CALL_COUNT];
    int32_t live_default;  // default-pool objects and surface references

    // The back buffer: a texture drawn top row first, shown by present.
    GLuint back_texture;
    GLuint back_framebuffer;
    int32_t back_width;
    int32_t back_height;
    gx_surface_t back_surface;

    // One program for each colour operation, GX_TOP_* - 1; each keeps the
    // target scale it was last given.
    GLuint programs[2];
    GLint scale_locations[2];
    float program_scales[2][2];
    float scale[2];  // of the bound target
    GLuint vertex_array;
    GLuint sampler;
    GLuint read_framebuffer;

    // Wanted state, in the device interface's terms.
    int32_t render_state[GX_RS_COUNT];
    int32_t sampler_state[GX_SAMP_COUNT];
    int32_t texture_stage[GX_TSS_COUNT];
    gx_texture_t *texture;
    gx_rect_t scissor;
    gx_surface_t *target;
    gx_buffer_t *vertices;
    gx_buffer_t *indices;

    // What GL has now; -1 for unknown.
    int32_t applied_blend[6];
    int32_t applied_scissor_enable;
    int32_t applied_color_mask;
    gx_rect_t applied_scissor;
    int32_t applied_sampler[GX_SAMP_COUNT];
    GLuint applied_texture;
    GLuint applied_program;
    GLuint applied_framebuffer;  // the draw framebuffer, with its viewport and scale

    gx_trace_fn trace;
    void *trace_user;
    int32_t lock_read_backs;  // locks that read the texture's pixels back

    // What the next present must show again: the rectangles when
    // `present_rect_set`, else the whole back buffer; the window size seen
    // by the last present (0: none since the back buffer was made);
    // for a window presented by copying, whether its own back buffer holds
    // the whole last frame (the last present copied it whole or in part,
    // rather than swapping); for one presented by putting, whether it shows
    // the whole last frame (a whole put came since the back buffer was made,
    // and every put since had room).
    int32_t present_rect_set;
    gx_rect_t present_rects[GX_PRESENT_RECTS];
    int32_t present_rect_count;
    int32_t presented_width;
    int32_t presented_height;
    int32_t window_holds_frame;
    int32_t window_shows_frame;
    // Rows read back for a present that puts rectangles.
    uint8_t *present_pixels;
    int64_t present_pixels_size;
};

// Shared by the device's modules.
// 1 with the injected result when a test asked this call to fail.
int GxDevice_TakeFailure(gx_device_t *device, int32_t call, int32_t *out_result);
void GxDevice_ClearErrors(void);
// GX_OK, or the failure GL reported since the last clear.
int32_t GxDevice_Error(void);
int32_t GxTexture_EnsureStorage(gx_texture_t *texture);
