// Renders what the engine shows of its current snapshot in one view into a
// picture, through a CPU atlas: the lock callback hands out rows of a staging
// buffer, and the frame's quads are assembled into the view's pixels. The
// view's rotation and flips are not applied: the picture is axis-aligned.
#pragma once

#include <stdint.h>

#include "server/sv_display.h"

// A block of the engine heap of view->width x view->height pixels (straight
// alpha, rows top-down), or null. The caller frees it.
im_rgba8_t *CvlRender_View(const sv_view_t *view);
// 1 when the PNG file was written.
int CvlRender_ViewToPng(const sv_view_t *view, const char16_t *path);
