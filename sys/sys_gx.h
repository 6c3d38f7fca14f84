// The graphics device the renderer's back end draws through, on OpenGL 3.3
// core: textures in B, G, R, A bytes with rectangle locks, render-target
// textures, dynamic vertex and index buffers, the few render states the back
// end sets, indexed triangles and lines, present, and a device that can be
// lost and reset.
//
// What must never happen: a draw that lands on pixels other than those the
// back end meant. Positions follow the pixel-centre convention the back end
// was written for (a pixel's centre at whole coordinates); the vertex stage
// turns them into GL's (centres at halves), so a quad from 10 to 20 that
// the back end has moved by -0.5 covers exactly pixels 10 to 19. Every
// target is drawn top row first, so texture rows, render-target rows and
// scissor rectangles agree without flipping; only the present to a window
// turns the picture over.
//
// OpenGL never loses its device by itself. A loss can be caused on purpose
// (Gx_SimulateLoss): from then on the device answers like a lost one until
// it is reset, and a reset is refused while default-pool objects or surface
// references live, so the back end's loss and reset paths run for real.
#pragma once

#include <stdint.h>

// Results. 0 is success; the others are the failures the back end tells
// apart, with the names of the device interface it was written for.
enum {
    GX_OK = 0,
    GXERR_DEVICELOST = 1,
    GXERR_DEVICENOTRESET = 2,
    GXERR_DRIVERINTERNALERROR = 3,
    GXERR_INVALIDCALL = 4,
    GXERR_OUTOFVIDEOMEMORY = 5,
    GXERR_NOTAVAILABLE = 6,
};

typedef struct gx_device_s gx_device_t;
typedef struct gx_texture_s gx_texture_t;
typedef struct gx_surface_s gx_surface_t;
typedef struct gx_buffer_s gx_buffer_t;

// The back buffer's size and where it is shown: an SDL_Window* created with
// SDL_WINDOW_OPENGL, or null for a headless device (EGL without a surface)
// whose back buffer is only read back.
struct gx_present_params_t {
    int32_t width;
    int32_t height;
    void *window;
};

struct gx_caps_t {
    char description[128];
    int32_t max_texture_width;
    int32_t max_texture_height;
    int32_t square_only;      // textures must be square
    int32_t pow2_only;        // texture sides must be powers of two
    int32_t color_write;      // the colour write mask can be set
    int32_t hardware_vertex;  // vertices are transformed by the device
};

struct gx_rect_t {
    int32_t x0, y0, x1, y1;  // x1 and y1 exclusive
};

enum {
    GX_POOL_MANAGED = 0,  // survives a loss with its pixels
    GX_POOL_DEFAULT = 1,  // must be released before a reset
};
enum { GX_USAGE_RENDERTARGET = 1 };
// The caller writes every pixel of the locked rectangle: nothing is read back.
enum { GX_LOCK_DISCARD = 1 };

enum {
    GX_PT_LINELIST = 2,
    GX_PT_LINESTRIP = 3,
    GX_PT_TRIANGLELIST = 4,
};

enum {
    GX_RS_LIGHTING,
    GX_RS_CULLMODE,
    GX_RS_ALPHABLENDENABLE,
    GX_RS_SCISSORTESTENABLE,
    GX_RS_BLENDOP,
    GX_RS_DITHERENABLE,
    GX_RS_SRCBLEND,
    GX_RS_DESTBLEND,
    GX_RS_SEPARATEALPHABLENDENABLE,
    GX_RS_SRCBLENDALPHA,
    GX_RS_DESTBLENDALPHA,
    GX_RS_COLORWRITEENABLE,
    GX_RS_COUNT
};
enum { GX_CULL_NONE = 1 };
enum { GX_BLENDOP_ADD = 1 };
enum {
    GX_BLEND_ZERO = 1,
    GX_BLEND_ONE = 2,
    GX_BLEND_SRCCOLOR = 3,
    GX_BLEND_INVSRCCOLOR = 4,
    GX_BLEND_SRCALPHA = 5,
    GX_BLEND_INVSRCALPHA = 6,
    GX_BLEND_DESTALPHA = 7,
    GX_BLEND_INVDESTALPHA = 8,
    GX_BLEND_DESTCOLOR = 9,
    GX_BLEND_INVDESTCOLOR = 10,
};

enum {
    GX_SAMP_ADDRESSU,
    GX_SAMP_ADDRESSV,
    GX_SAMP_MAGFILTER,
    GX_SAMP_MINFILTER,
    GX_SAMP_COUNT
};
enum { GX_TEXF_POINT = 1, GX_TEXF_LINEAR = 2 };

// How the texel and the vertex colour make the pixel (the first texture
// stage's colour and alpha operation): the texel times the colour, or the
// premultiplied texel over the colour, texel + colour x (1 - texel alpha).
enum { GX_TSS_COLOROP, GX_TSS_COUNT };
enum { GX_TOP_MODULATE = 1, GX_TOP_BLENDTEXTUREALPHAPM = 2 };
enum { GX_TADDRESS_WRAP = 1, GX_TADDRESS_CLAMP = 3 };

// The one vertex format: pre-transformed position, colour, one texture
// coordinate; 28 bytes.
struct gx_vertex_t {
    float x, y, z, rhw;
    uint32_t diffuse;  // a << 24 | r << 16 | g << 8 | b
    float u, v;
};
static_assert(sizeof(gx_vertex_t) == 28, "the device vertex is 28 bytes");

// ---- device -----------------------------------------------------------------

// Starts loading the GL driver of the X display on a thread of its own, so
// that the window's context finds it loaded (nothing without a display).
void Gx_StartDriverLoad(void);
// Waits until that thread has ended; called before the window is made and
// on every way out of a start that never makes one.
void Gx_FinishDriverLoad(void);
// The address space that making the window's context and drawing its first
// frames may take. The software renderer starts a thread for each core (at
// most 32), each with a stack of its own, and compiles its shaders; without
// that room, making the context does not fail cleanly: the renderer's
// compiler crashes, or the X server's refusal ends the process without a
// word.
uint64_t Gx_WindowRoomNeeded(void);
// 1 when the start's early load asked for the screen's driver and none
// could be loaded (under an address-space limit: no room to map it). A
// context made then ends the process in an X error without a word.
int Gx_DriverMissing(void);
int32_t Gx_CreateDevice(const gx_present_params_t *params, gx_device_t **out_device);
// Releases the device; every object made on it must be released first.
void Gx_ReleaseDevice(gx_device_t *device);
void Gx_GetCaps(gx_device_t *device, gx_caps_t *out_caps);
// GX_OK, GXERR_DEVICELOST or GXERR_DEVICENOTRESET (or a failure injected
// by a test).
int32_t Gx_TestCooperativeLevel(gx_device_t *device);
// A failed reset leaves the device asking for another.
int32_t Gx_Reset(gx_device_t *device, const gx_present_params_t *params);
int32_t Gx_Present(gx_device_t *device);
// The parts of the back buffer drawn since the last present, so that the
// next present shows only those (at most GX_PRESENT_RECTS, sharing no
// pixel); a negative count: all of it. Each present forgets them again.
#define GX_PRESENT_RECTS 4
void Gx_SetPresentRects(gx_device_t *device, const gx_rect_t *rects, int32_t count);
// A new reference to the back buffer's surface.
int32_t Gx_GetBackBuffer(gx_device_t *device, gx_surface_t **out_surface);

// ---- textures and surfaces -----------------------------------------------------

int32_t Gx_CreateTexture(gx_device_t *device, int32_t width, int32_t height, int32_t usage, int32_t pool,
                         gx_texture_t **out_texture);
void Gx_ReleaseTexture(gx_texture_t *texture);
// Makes the texture's storage now instead of at its first use, which pays
// for clearing the whole texture. 1 when the storage exists.
int Gx_PrepareTexture(gx_texture_t *texture);
// A new reference to the texture's only level, as a surface to draw into.
int32_t Gx_GetSurfaceLevel(gx_texture_t *texture, gx_surface_t **out_surface);
void Gx_ReleaseSurface(gx_surface_t *surface);
// Locks a rectangle of the texture for the CPU: pixels B, G, R, A, rows
// `out_pitch` bytes apart, top row first. Without GX_LOCK_DISCARD the bytes
// hold the texture's pixels. One lock per texture at a time.
int32_t Gx_LockRect(gx_texture_t *texture, const gx_rect_t *rect, int32_t flags, int32_t *out_pitch,
                    void **out_bits);
int32_t Gx_UnlockRect(gx_texture_t *texture);

// ---- dynamic buffers -------------------------------------------------------------

int32_t Gx_CreateVertexBuffer(gx_device_t *device, int32_t bytes, gx_buffer_t **out_buffer);
int32_t Gx_CreateIndexBuffer(gx_device_t *device, int32_t bytes, gx_buffer_t **out_buffer);  // 32-bit indices
void Gx_ReleaseBuffer(gx_buffer_t *buffer);
// Locks the whole buffer, discarding its contents.
int32_t Gx_LockBuffer(gx_buffer_t *buffer, void **out_bytes);
// Only the first `used_bytes` were written and go to the device.
int32_t Gx_UnlockBuffer(gx_buffer_t *buffer, int32_t used_bytes);

// ---- drawing ------------------------------------------------------------------

void Gx_SetRenderState(gx_device_t *device, int32_t state, int32_t value);
void Gx_SetSamplerState(gx_device_t *device, int32_t state, int32_t value);
void Gx_SetTextureStageState(gx_device_t *device, int32_t state, int32_t value);
void Gx_SetTexture(gx_device_t *device, gx_texture_t *texture);
void Gx_SetScissorRect(gx_device_t *device, const gx_rect_t *rect);
int32_t Gx_SetRenderTarget(gx_device_t *device, gx_surface_t *surface);
void Gx_SetStreamSource(gx_device_t *device, gx_buffer_t *vertices);
void Gx_SetIndices(gx_device_t *device, gx_buffer_t *indices);
int32_t Gx_BeginScene(gx_device_t *device);
int32_t Gx_EndScene(gx_device_t *device);
// Clears the whole render target to one colour (a << 24 | r << 16 | g << 8 |
// b), whatever the scissor says.
int32_t Gx_Clear(gx_device_t *device, uint32_t color);
// Indices address the vertex buffer absolutely; `min_index` and
// `vertex_count` give the range they fall in.
int32_t Gx_DrawIndexedPrimitive(gx_device_t *device, int32_t type, int32_t min_index, int32_t vertex_count,
                                int32_t start_index, int32_t primitive_count);

// ---- reading back, for tests, tools and atlas dumps -----------------------------

// Copies a rectangle of the surface as 8-bit R, G, B, A, top row first.
int32_t Gx_ReadSurface(gx_surface_t *surface, const gx_rect_t *rect, uint8_t *out_rgba);
void Gx_SurfaceSize(gx_surface_t *surface, int32_t *out_width, int32_t *out_height);

// ---- simulated loss and injected failures -------------------------------------------

// Loses the device. It stays lost for `lost_answers` cooperative-level tests
// (0: until Gx_SimulateAllowReset) and then asks to be reset.
void Gx_SimulateLoss(gx_device_t *device, int32_t lost_answers);
void Gx_SimulateAllowReset(gx_device_t *device);
enum {
    GX_CALL_CREATETEXTURE,
    GX_CALL_LOCKRECT,
    GX_CALL_PRESENT,
    GX_CALL_RESET,
    GX_CALL_TESTCOOPERATIVELEVEL,
    GX_CALL_COUNT
};
// The next `count` calls of that kind fail with `result` instead of running;
// an injected GXERR_DEVICELOST loses the device as well.
void Gx_FailNext(gx_device_t *device, int32_t call, int32_t result, int32_t count);
// Default-pool objects and surface references alive: what blocks a reset.
int32_t Gx_LiveDefaultObjects(gx_device_t *device);
// Rectangle locks so far that read the texture's pixels back (every lock
// without GX_LOCK_DISCARD): a reading that waits for the rasteriser.
int32_t Gx_LockReadBacks(gx_device_t *device);

// Every draw as it reaches the device, for tests of batching and positions.
struct gx_draw_trace_t {
    int32_t type;
    int32_t primitive_count;
    int32_t min_index;
    int32_t vertex_count;
    const gx_vertex_t *vertices;  // the whole vertex buffer
    const uint32_t *indices;      // from the first index of the draw
    const gx_texture_t *texture;
    const gx_texture_t *target;  // null: the back buffer
    gx_rect_t scissor;
    int32_t alpha_blend;  // blending on; off, the primitive's pixels replace the target's
    int32_t color_op;     // GX_TOP_*
    int32_t src_blend;
    int32_t dest_blend;
    int32_t separate_alpha;
    int32_t min_filter;
    int32_t mag_filter;
    int32_t address;
};
typedef void (*gx_trace_fn)(const gx_draw_trace_t *draw, void *user);
void Gx_SetDrawTrace(gx_device_t *device, gx_trace_fn trace, void *user);
