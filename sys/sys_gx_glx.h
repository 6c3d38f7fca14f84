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
