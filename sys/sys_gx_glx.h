// Presenting part of a window through GLX, kept apart from the rest of the
// device: the GLX header brings the legacy GL header, which cannot live
// beside the core profile's.
#pragma once

#include <stdint.h>

// 1 when the current context is a GLX one that can copy a rectangle of its
// back buffer to the window (GLX_MESA_copy_sub_buffer).
int GxGlx_CanPresentPart(void);
// Copies that rectangle of the current drawable's back buffer to the window,
// in GL's window coordinates (rows from the bottom). The back buffer keeps
// its pixels, unlike after a swap.
void GxGlx_PresentPart(int32_t x, int32_t y, int32_t width, int32_t height);

// A window that takes rectangles of pixels put straight into it: its X
// display, window, visual and graphics context (all null when it does not).
struct gx_glx_put_t {
    void *display;
    unsigned long window;
    void *visual;
    void *gc;
};

// 1, with `put` filled, when the current context renders in ordinary memory
// to a window of 32-bit red, green and blue pixels, so that rectangles read
// back from GL may be put into the window directly. GxGlx_ForgetPut lets
// go of what it made.
int GxGlx_CanPutPart(gx_glx_put_t *put);
// Puts rows of 32-bit pixels as GL reads them back in B, G, R, A (top row
// first, `width` pixels each) into that rectangle of the window (rows from
// the top). GxGlx_EndPuts sends what was
// put to the server.
void GxGlx_PutPart(const gx_glx_put_t *put, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t *bgra);
// Fills that rectangle of the window (rows from the top) with black.
void GxGlx_FillPart(const gx_glx_put_t *put, int32_t x, int32_t y, int32_t width, int32_t height);
void GxGlx_EndPuts(const gx_glx_put_t *put);
void GxGlx_ForgetPut(gx_glx_put_t *put);

// Makes the current GLX context current with no drawable at all (a GL 3.0
// context may be), so that the driver lets go of the window's own buffers,
// for a window shown only by putting pixels; where the server or driver
// refuses, the context stays on the window.
void GxGlx_LeaveWindow(void);
