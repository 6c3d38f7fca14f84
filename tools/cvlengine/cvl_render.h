// Renders what the display shows of the current snapshot in one view into a
// picture, through a CPU atlas: the lock callback hands out tiles of a
// staging buffer, frames are built until the view is complete at full
// detail, and the frame's quads are drawn over the canvas background as the
// display draws it. The view's rotation and flips are not applied: the
// picture is axis-aligned.
#pragma once

#include <stdint.h>

#include "server/sv_public.h"
#include "utilities/im_pixel.h"

// Builds one frame of the view into `frame` (the engine's frame stage, or
// the frame builder alone); 0 when the engine failed.
typedef int (*cvl_build_frame_t)(frame_t *frame, const sv_api_t *api);

// A block of the engine heap of view->width x view->height pixels (straight
// alpha, rows top-down), or null when the engine failed or the view never
// became complete. The caller frees it.
im_rgba8_t *CvlRender_View(const sv_view_t *view, cvl_build_frame_t build);
// 1 when the PNG file was written.
int CvlRender_ViewToPng(const sv_view_t *view, cvl_build_frame_t build, const char16_t *path);
