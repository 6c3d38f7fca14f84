// The renderer as the rest of the program sees it: each frame is recorded as
// a stream of render commands, hashed, and replayed on the graphics device
// only when it differs from the last frame drawn; images live in atlases and
// are found by name; the drawing calls turn shapes into primitive records;
// generated media and the interface pictures are made once and kept.
#pragma once

#include <stdint.h>

// ---- the command stream ---------------------------------------------------------

enum {
    RC_BEGIN_SCENE = 1,
    RC_TRIANGLES = 2,
    RC_LINES = 3,
    RC_LINE_STRIP = 4,
    RC_END_SCENE = 5,
    RC_END_FRAME = 6,
};

// Flags of a primitive record. The back end reads the first six, RF_COPY and RF_UNDER_COLOR; the others
// belong to the drawing calls, which keep the whole word in the record.
// The flag words the canvas view and the widgets hand to the drawing calls
// use the bits of RF_CALLER_BITS, some of them for meanings of their own
// that the renderer passes on unread (the view's fades and clips, 0x20000,
// 0x100000); a bit only the back end reads lies above them, so that no such
// word ever changes how a primitive is blended.
#define RF_CALLER_BITS 0x001FFFFFu
#define RF_PREMULTIPLIED 0x1  // blend ONE, INVSRCALPHA
#define RF_CLOSED 0x2         // R_DrawLines: a line from the last point back to the first
#define RF_WRAP 0x4           // texture addressing wraps (else clamps)
#define RF_INVERT 0x8         // blend INVDESTCOLOR, INVSRCALPHA
#define RF_NO_HALF_PIXEL 0x10 // positions are not moved by half a pixel
#define RF_POINT_MIN 0x20     // point filtering when minifying
#define RF_POINT_MAG 0x40     // point filtering when magnifying
#define RF_ROUNDED_FRAME 0x80 // R_DrawRoundedRect: no centre cell
#define RF_OUTLINE_WHITE 0x200
#define RF_OUTLINE_BLACK 0x400
#define RF_OUTLINE_BLUE 0x800  // RGB (0, 0, 153), when neither of the two above
#define RF_THICKER 0x1000      // R_DrawLines: quads of half width metric 2
#define RF_STRIP 0x2000        // R_DrawLines: one line strip
#define RF_MIRROR_U 0x4000     // R_DrawQuad: the two u coordinates swapped
// Thick lines have a bit of their own: the canvas view asks for a blue
// outline with 0x800 through R_DrawLine, which must not turn into a thick
// line.
#define RF_THICK 0x8000  // R_DrawLines: quads of half width metric 1
// The primitive's pixels replace the target's (blend ONE, ZERO): a tile
// drawn again into a cached texture over its own old pixels.
#define RF_COPY 0x40000000u
// The premultiplied texel over the vertex colour, texel + colour x (1 -
// texel alpha), instead of the texel times the colour: with RF_COPY a tile
// over the paper in one pass, where a fill of the paper and the tile
// blended over it would write every pixel twice.
#define RF_UNDER_COLOR 0x80000000u
static_assert(((RF_COPY | RF_UNDER_COLOR) & RF_CALLER_BITS) == 0,
              "the back end's own bits lie outside the callers' flag words");

struct r_vertex_t {
    float x, y;  // pixels, before the record's offset is added
    float u, v;  // 0 to 1 across the image
    uint8_t r, g, b, a;
};
static_assert(sizeof(r_vertex_t) == 20, "a recorded vertex is 20 bytes");

struct rc_begin_scene_t {
    int32_t kind;
    uint32_t target;  // render-target image id; 0 = the back buffer
    uint32_t clear;   // non-zero: clear the target to transparent black first
};

// Followed by the vertices and then the 32-bit indices, which count from the
// record's first vertex.
struct rc_primitive_t {
    int32_t kind;
    uint32_t flags;
    int32_t image;  // 0 and below: the image engine's tile slots
    int32_t clip_x0, clip_y0, clip_x1, clip_y1;  // pixels of the target, x1 and y1 exclusive
    int32_t offset_x, offset_y;                  // added to every vertex position
    int32_t vertex_count;
    int32_t index_count;
};
static_assert(sizeof(rc_primitive_t) == 44, "a primitive header is 44 bytes");

struct r_rect_t {
    int32_t x0, y0, x1, y1;
};

struct r_point_t {
    int32_t x, y;
};

// One entry of the clip stack.
struct r_clip_t {
    uint32_t tag;
    int32_t origin_x, origin_y;  // where the current painter's coordinates start
    int32_t x0, y0, x1, y1;      // the scissor rectangle, x1 and y1 exclusive
    int32_t offset_x, offset_y;  // added to vertex positions
};

#define R_CLIP_ENTRIES 1024
// Guard tags of the painters that push entries.
#define R_CLIP_TAG_CHILDREN 0x00746002u
#define R_CLIP_TAG_OFFSCREEN 0x00746003u
#define R_CLIP_TAG_CANVAS 0x071C9461u

struct r_image_t;

extern r_clip_t *r_clip_top;
extern r_image_t *r_target;  // the render target being recorded for; null: the back buffer
extern int32_t r_window_width;
extern int32_t r_window_height;

// n bytes at the end of the command buffer; valid until the next call.
uint8_t *R_AllocCommand(int32_t n);
uint8_t *R_GetCommandBuffer(void);
int32_t R_GetCommandBufferSize(void);
void R_GetCommandBufferHash(uint64_t *out_hash1, uint64_t *out_hash2);
void R_BeginFrame(void);
void R_EndFrame(void);
// 0 when the stack is full: nothing was pushed (and the mismatch of the
// later pop is reported).
int R_PushClip(uint32_t tag);
void R_PopClip(uint32_t tag);
// A rectangle relative to the top entry's origin, or null for the whole
// target. 1 when the clip is at least one pixel wide and high.
int R_SetClip(const r_rect_t *rect);
void R_SetOffset(const r_point_t *point);
void R_SetRenderTarget(r_image_t *image, int32_t clear);

// ---- the frame test and replay --------------------------------------------------

struct rb_frame_stats_t {
    int32_t scenes;
    int32_t draw_calls;
    int32_t primitives;
    int32_t dropped;  // primitives too large for the buffers, not drawn
    // Milliseconds of the replay and of the present (R_SubmitFrame).
    int32_t replay_ms;
    int32_t present_ms;
    // The part of the back buffer rasterised again (the whole of it when the
    // frame could not be compared with the last one): the box around the
    // parts, and the pixels in them.
    r_rect_t redrawn;
    int64_t redrawn_pixels;
};

// What the paint step remembers of the last frame drawn.
struct r_frame_memory_t {
    uint64_t hash1;
    uint64_t hash2;
    int32_t lock_count;
    int32_t reset_count;
};

// Replays the recorded frame and presents it. 1 when it reached the screen;
// 0 when the device was lost and could not be reset, or was lost while
// presenting.
int RB_RenderFrame(rb_frame_stats_t *out_stats, int32_t *out_replay_ms, int32_t *out_present_ms);
// The paint step's test after R_EndFrame: replays the frame unless it equals
// the last one drawn (forced: always). `out_reason` gets "Hash", "Upload",
// "Device" or "Unknown" for a frame that was drawn, "" for a skipped one.
// A frame that did not reach the screen is not remembered, so the next one
// is drawn again. 1 when the frame reached the screen.
// A forced frame is drawn and presented whole (the window lost its pixels).
int R_SubmitFrame(r_frame_memory_t *last, int32_t force, rb_frame_stats_t *out_stats, const char **out_reason);
// The next frame is drawn whole: the back buffer no longer holds the last
// frame drawn.
void RB_ForgetFrame(void);

// Raised for every lock of an image rectangle, and for every re-creation of
// the device after a reset.
extern int32_t rb_lock_count;
extern int32_t rb_reset_count;
// Frames presented since start.
extern int32_t rb_frames_presented;

// ---- the device, atlases and images -------------------------------------------------

enum {
    ATLAS_UNIQUE = 0,  // a texture for one image alone
    ATLAS_TARGET = 1,  // a render target
    ATLAS_WHITE = 2,   // sampled only at its centre
    ATLAS_TILES = 3,   // a tile atlas of the image engine
    ATLAS_UI = 4,      // the shared interface atlas
};

enum {
    IMG_RGBA8 = 0,          // 4 bytes R, G, B, A
    IMG_RGBA14 = 1,         // 4 Q14 values R, G, B, A
    IMG_ALPHA8 = 2,         // 1 byte of alpha on white
    IMG_GREY8 = 3,          // 1 byte, grey with that alpha
    IMG_ALPHA14 = 4,        // 1 Q14 alpha on white
    IMG_GREY14 = 5,         // 1 Q14 value, grey with that alpha
    IMG_GREY14_OPAQUE = 6,  // 1 Q14 value, opaque grey
};

#define R_IMAGE_NAME_SIZE 261

struct r_image_t {
    r_image_t *next;
    r_image_t *prev;
    int32_t id;
    int32_t width;
    int32_t height;
    char name[R_IMAGE_NAME_SIZE];
};

// `window` is the SDL_Window* made with SDL_WINDOW_OPENGL, or null for a
// headless renderer (tests and tools) whose back buffer is only read back.
// 1 when the renderer runs.
int R_Init(int32_t width, int32_t height, void *window);
// The tile slots the renderer made for the image engine (fewer under a
// limit on the process's memory); 0 before it starts.
int32_t R_GetTileSlotCount(void);
void R_Shutdown(void);
void R_Resize(int32_t width, int32_t height);
// Makes ahead what the first painted tile would make on its way to the
// screen (the tile atlas's storage), so the first stroke shows as quickly
// as later ones. For a moment when nothing else waits; 1 once done.
int R_PrepareForPainting(void);
// The same for the driver's code behind the canvas's draws of tiles, which
// the first painted tile's frame would otherwise have it build. 1 once done.
int R_PrepareTileDraws(void);
int RB_Init(int32_t width, int32_t height, void *window);

r_image_t *R_FindImage(const char *name);
// Null, after a report, for a size below 1, a size the device cannot hold,
// or an unknown format.
r_image_t *R_CreateImage(const char *name, int32_t width, int32_t height, const void *pixels, int32_t atlas,
                         int32_t format);
r_image_t *R_CreateRenderTarget(const char *name, int32_t width, int32_t height);
// Replaces pixels of the image from its top-left corner; `row_length` is the
// source row length in pixels. Never writes outside the image.
void R_UploadImage(r_image_t *image, int32_t width, int32_t height, int32_t row_length, const void *pixels,
                   int32_t format);
void R_FreeImage(r_image_t *image);
r_image_t *R_LoadImage(const char *name, int32_t variant_flags);
r_image_t *R_LoadImageUnique(const char *name);

// The image engine's atlas callbacks: a rectangle of an image, B, G, R, A
// bytes, `out_pitch` bytes a row. 1 when locked.
int32_t RB_LockImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                     void **out_pixels);
void RB_UnlockImage(int32_t id);
// RB_LockImage for a writer that fills every pixel of the rectangle
// (RB_LOCK_DISCARD): what the texture held there is not read back first.
#define RB_LOCK_DISCARD 1
int32_t RB_LockImageEx(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags,
                       int32_t *out_pitch, void **out_pixels);

// Reads back what the last frame drew (the back buffer), or an image's
// pixels, as 8-bit R, G, B, A rows top-down. 1 on success.
int RB_ReadBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t *out_rgba);
int RB_ReadImage(const r_image_t *image, uint8_t *out_rgba);
// Loses the device on purpose: it stays lost for `lost_answers` device
// checks (at least one) and can then be reset.
void RB_LoseDevice(int32_t lost_answers);

// ---- drawing ----------------------------------------------------------------------

struct r_color_t {
    float r, g, b;  // 0 to 1
};

// A colour field's colour at a vertex; returns its alpha.
typedef float (*r_color_field_fn)(r_color_t *out_color, float x, float y, void *data);

void R_DrawIndexedTriangles(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices,
                            const uint32_t *indices, r_image_t *image, uint32_t flags);
void R_DrawQuads(int32_t vertex_count, int32_t quad_index_count, const r_vertex_t *vertices,
                 const uint32_t *quad_indices, r_image_t *image, uint32_t flags);
void R_DrawQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float left, float top, float right, float bottom,
                r_image_t *image, const r_color_t *color, float alpha, uint32_t flags);
void R_DrawRect(int32_t x, int32_t y, int32_t w, int32_t h, const r_color_t *color, float alpha);
void R_DrawImage(int32_t x, int32_t y, r_image_t *image, const r_color_t *color, float alpha, uint32_t flags);
void R_DrawImageCentered(int32_t x, int32_t y, r_image_t *image, const r_color_t *color, float alpha,
                         uint32_t flags);
void R_DrawImageRotated(int32_t x, int32_t y, float angle, r_image_t *image, float alpha);
void R_DrawImageStretched(int32_t x, int32_t y, int32_t w, int32_t h, r_image_t *image, const r_color_t *color,
                          float alpha);
void R_DrawColorField(int32_t x, int32_t y, int32_t w, int32_t h, int32_t step, r_image_t *image,
                      r_color_field_fn callback, void *data);
void R_DrawGradientRect(int32_t x, int32_t y, int32_t w, int32_t h, const r_color_t *top_left,
                        const r_color_t *top_right, const r_color_t *bottom_left, const r_color_t *bottom_right,
                        float alpha_top_left, float alpha_top_right, float alpha_bottom_left,
                        float alpha_bottom_right);
void R_DrawRoundedRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius_top_left, int32_t radius_top_right,
                       int32_t radius_bottom_left, int32_t radius_bottom_right, const r_color_t *top,
                       const r_color_t *bottom, float alpha, uint32_t flags);
void R_DrawLine(float x0, float y0, float x1, float y1, const r_color_t *color, float alpha, uint32_t flags);
// The four colour bytes of a colour (null: white) and an alpha, for the
// vertices handed to the calls below.
void R_SetVertexColor(r_vertex_t *vertex, const r_color_t *color, float alpha);
void R_DrawLines(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags);
// R_DrawLines over the vertices that the pointers after `flags` point at,
// up to a null pointer.
void R_DrawLinesV(r_image_t *image, uint32_t flags, ...);
void R_DrawIndexedLines(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices,
                        const uint32_t *indices, r_image_t *image, uint32_t flags);
// Quads of half width r along the points: each end reaches r past its point,
// an inner point is widened along the sum of its two segments' normals.
// Points that repeat their predecessor are left out; fewer than two points
// draw nothing.
void R_DrawThickLines(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags, float r);
// One copy of the lines moved by (dx, dy) pixels, in the outline colour of
// `flags` at alpha byte 32, on the white image; the lines' outline is eight
// of them, drawn before the lines.
void R_DrawOutlinePass(int32_t vertex_count, int32_t index_count, const r_vertex_t *vertices, const uint32_t *indices,
                       uint32_t flags, int32_t dx, int32_t dy);
void R_DrawTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const r_color_t *color,
                    float alpha);
void R_DrawPolygon(int32_t count, const r_vertex_t *vertices, r_image_t *image, uint32_t flags);
void R_DrawPolygonV(r_image_t *image, uint32_t flags, ...);
// The quad's vertices clockwise from the top-left.
void R_DrawShadowQuad(const r_vertex_t *quad, float offset_x, float offset_y, float spread, r_image_t *shadow,
                      float alpha);
void R_DrawShadowRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t offset_down, int32_t spread,
                      r_image_t *shadow, float alpha);
// A colour byte: (value + 0.001953) x 255, truncated, within 0 to 255.
uint8_t R_ColorByte(float value);

// ---- generated media and interface pictures -------------------------------------------

enum {
    MEDIA_MASK = 0,
    MEDIA_WHITE = 1,
    MEDIA_BEVEL = 3,
    MEDIA_CHESSBOARD = 5,
    MEDIA_SHADOW = 6,
};

// An inside-test in coordinates 0 to 1 across a mask: 1 inside.
typedef int32_t (*r_inside_fn)(float x, float y);

struct r_media_t {
    r_media_t *next;
    int32_t kind;
    int32_t parameter1;
    int32_t parameter2;
    int32_t width;  // masks
    int32_t height;
    r_inside_fn inside;
    r_image_t *image;
};

r_media_t *R_NewMedia(int32_t kind, int32_t parameter1, int32_t parameter2);
r_image_t *R_WhiteImage(void);
r_image_t *R_BevelImage(int32_t size, int32_t radius);
r_image_t *R_ShadowImage(int32_t radius, int32_t blur);
r_image_t *R_ChessboardImage(int32_t cell, int32_t dark);
r_image_t *R_MaskImage(int32_t width, int32_t height, r_inside_fn inside, const char *name, int32_t use_atlas);
// The full path of a mask's cache file, in a buffer the next call reuses;
// null when the cache folder is unknown.
const char16_t *R_MaskCachePath(int32_t width, int32_t height, const char *name);
r_image_t *R_MarchingAntsImage(void);
int32_t R_MaskRingOuter(float x, float y);
int32_t R_MaskRingInner1(float x, float y);
int32_t R_MaskRingInner2(float x, float y);

// Loads the interface pictures and the generated media of the media table.
// `wintab_loaded` chooses the pen picture of the tablet service found.
void R_LoadMedia(int32_t wintab_loaded);
// A picture of the media table by its name ("cvl_tool_paint.png",
// "NOTHING"...); null when it is not in the table or could not be loaded.
r_image_t *R_GetMedia(const char *name);
// Loads one picture of the ribbon or the tool bar that nothing has asked for
// yet, so that the first key press that shows it does not wait for it; 0
// when none is left. For the frame loop's rests.
int32_t R_LoadNextKeyPicture(void);

// Pixels decoded for the application shell to compose from, not images.
struct r_pixels_t {
    uint8_t *rgba;  // 8-bit R, G, B, A rows top-down; null when missing
    int32_t width;
    int32_t height;
};
extern r_pixels_t r_ribbon_sliders;
extern r_pixels_t r_ribbon_sliders_handle;

#include "corvella/render/r_text.h"
