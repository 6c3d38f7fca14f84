// The engine tool's rendering of a document's view into a PNG.
#include "tools/cvlengine/cvl_render.h"

#include <math.h>
#include <string.h>

#include "utilities/im_pixel.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"

// Builds before a view that never settles is given up.
#define RENDER_MAX_BUILDS 20000

static uint8_t *render_staging;
static int32_t render_tiles;
static int32_t render_locks;  // tiles uploaded by the current build

static int32_t RenderLock(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *pitch,
                          void **pixels) {
    int32_t tile = -image;
    if (tile < 0 || tile >= render_tiles || x < 0 || y < 0 || width < 1 || height < 1 || x + width > SV_TILE_SIZE ||
        y + height > SV_TILE_SIZE) {
        *pixels = nullptr;
        return 0;
    }
    render_locks++;
    *pitch = SV_TILE_SIZE * 4;
    *pixels = render_staging + (size_t)tile * SV_TILE_SIZE * SV_TILE_SIZE * 4 + (size_t)y * SV_TILE_SIZE * 4 + x * 4;
    return 1;
}

static void RenderUnlock(int32_t) {}

static uint8_t Straight(int32_t c, int32_t a) {
    int32_t v = (c * 255 + a / 2) / a;
    return (uint8_t)(v > 255 ? 255 : v);
}

static void DrawQuad(im_rgba8_t *picture, const sv_view_t *view, const sv_quad_t *q) {
    float scale = exp2f(view->zoom);
    float half_w = (float)view->width * 0.5f, half_h = (float)view->height * 0.5f;
    // Screen pixels whose centres fall inside the quad.
    int32_t sx0 = (int32_t)ceilf(((float)q->x0 - view->position[0]) / scale + half_w - 0.5f);
    int32_t sx1 = (int32_t)ceilf(((float)q->x1 - view->position[0]) / scale + half_w - 0.5f);
    int32_t sy0 = (int32_t)ceilf(((float)q->y0 - view->position[1]) / scale + half_h - 0.5f);
    int32_t sy1 = (int32_t)ceilf(((float)q->y1 - view->position[1]) / scale + half_h - 0.5f);
    sx0 = sx0 < 0 ? 0 : sx0;
    sy0 = sy0 < 0 ? 0 : sy0;
    sx1 = sx1 > view->width ? view->width : sx1;
    sy1 = sy1 > view->height ? view->height : sy1;
    const uint8_t *tile = render_staging + (size_t)q->tile * SV_TILE_SIZE * SV_TILE_SIZE * 4;
    float texels_per_pixel = (float)(q->u1 - q->u0) / (float)(q->x1 - q->x0);
    for (int32_t sy = sy0; sy < sy1; sy++) {
        float cy = view->position[1] + ((float)sy + 0.5f - half_h) * scale;
        int32_t v = q->v0 + (int32_t)floorf((cy - (float)q->y0) * texels_per_pixel);
        v = v < q->v0 ? q->v0 : (v >= q->v1 ? q->v1 - 1 : v);
        for (int32_t sx = sx0; sx < sx1; sx++) {
            float cx = view->position[0] + ((float)sx + 0.5f - half_w) * scale;
            int32_t u = q->u0 + (int32_t)floorf((cx - (float)q->x0) * texels_per_pixel);
            u = u < q->u0 ? q->u0 : (u >= q->u1 ? q->u1 - 1 : u);
            const uint8_t *bgra = tile + (size_t)v * SV_TILE_SIZE * 4 + (size_t)u * 4;
            im_rgba8_t *out = &picture[(size_t)sy * view->width + sx];
            int32_t a = bgra[3];
            if (a == 0) {
                *out = {0, 0, 0, 0};
            } else {
                *out = {Straight(bgra[2], a), Straight(bgra[1], a), Straight(bgra[0], a), (uint8_t)a};
            }
        }
    }
}

// Screen pixels whose centres fall inside a canvas rectangle.
static void ScreenRect(const sv_view_t *view, float x0, float y0, float x1, float y1, int32_t out[4]) {
    float scale = exp2f(view->zoom);
    float half_w = (float)view->width * 0.5f, half_h = (float)view->height * 0.5f;
    float corners[4] = {(x0 - view->position[0]) / scale + half_w, (y0 - view->position[1]) / scale + half_h,
                        (x1 - view->position[0]) / scale + half_w, (y1 - view->position[1]) / scale + half_h};
    for (int i = 0; i < 4; i++) {
        float limit = (float)(i % 2 == 0 ? view->width : view->height);
        float v = ceilf(corners[i] - 0.5f);
        out[i] = v < 0.0f ? 0 : (v > limit ? (int32_t)limit : (int32_t)v);
    }
}

// The paper under the tiles, as the display draws it: the background colour
// over the page (over everything on a canvas without edges), nothing where
// the background layer is hidden.
static void DrawBackground(im_rgba8_t *picture, const sv_view_t *view, const snapshot_t *snapshot) {
    if (SV_IsBackgroundHidden(snapshot)) {
        return;
    }
    int32_t r[4] = {0, 0, view->width, view->height};
    if (snapshot->frameSet) {
        ScreenRect(view, (float)snapshot->frameMins[0], (float)snapshot->frameMins[1], (float)snapshot->frameMaxs[0],
                   (float)snapshot->frameMaxs[1], r);
    }
    im_q14_t clear = {snapshot->clearColor[0], snapshot->clearColor[1], snapshot->clearColor[2], snapshot->clearColor[3]};
    im_rgba8_t paper = Im_UnpremultiplyPixel(clear);
    for (int32_t y = r[1]; y < r[3]; y++) {
        for (int32_t x = r[0]; x < r[2]; x++) {
            picture[(size_t)y * view->width + x] = paper;
        }
    }
}

im_rgba8_t *CvlRender_View(const sv_view_t *view, cvl_build_frame_t build) {
    if (view == nullptr || build == nullptr || view->width < 1 || view->height < 1 || sv_current_snapshot == nullptr) {
        return nullptr;
    }
    render_tiles = SV_AtlasCount();
    if (render_tiles < 1) {
        return nullptr;
    }
    size_t staging_size = (size_t)render_tiles * SV_TILE_SIZE * SV_TILE_SIZE * 4;
    size_t picture_size = (size_t)view->width * view->height * sizeof(im_rgba8_t);
    mem_heap_t *heap = SV_GetHeap();
    Spin_Lock(&heap_lock);
    render_staging = (uint8_t *)Malloc(heap, __FILE__, __LINE__, (int64_t)staging_size);
    im_rgba8_t *picture = (im_rgba8_t *)Malloc(heap, __FILE__, __LINE__, (int64_t)picture_size);
    Spin_Unlock(&heap_lock);
    memset(picture, 0, picture_size);
    // The staging buffer starts empty, so every tile has to go up again.
    SV_AtlasFlush();
    sv_view_t views[1] = {*view};
    sv_api_t api = {1, 0, views, RenderLock, RenderUnlock};
    frame_t frame;
    memset(&frame, 0, sizeof(frame));
    // The display shows a view complete once a frame at the full picture
    // detail needs nothing more: no tile to load, calculate or upload. A
    // frame that needed too many uploads shows a coarser level first.
    int complete = 0, ok = 1;
    for (int32_t builds = 0; builds < RENDER_MAX_BUILDS && ok && !complete; builds++) {
        render_locks = 0;
        ok = build(&frame, &api);
        complete = ok && render_locks == 0 && SV_CountViewRequests() == 0 &&
                   SV_GetStatus(nullptr) != SV_STATUS_CALCULATING && SV_GetFloorMip() == SV_GetPictureDetail();
    }
    if (complete) {
        DrawBackground(picture, view, sv_current_snapshot);
        for (int32_t i = 0; i < frame.list_count; i++) {
            for (int32_t k = 0; k < frame.lists[i].count; k++) {
                DrawQuad(picture, view, &frame.quads[frame.lists[i].first + k]);
            }
        }
    }
    Spin_Lock(&heap_lock);
    if (frame.lists != nullptr) {
        Free(frame.lists);
    }
    Free(render_staging);
    if (!complete) {
        Free(picture);
        picture = nullptr;
    }
    Spin_Unlock(&heap_lock);
    render_staging = nullptr;
    // The real atlas does not hold what went into the staging buffer.
    SV_AtlasFlush();
    return picture;
}

int CvlRender_ViewToPng(const sv_view_t *view, cvl_build_frame_t build, const char16_t *path) {
    im_rgba8_t *picture = CvlRender_View(view, build);
    if (picture == nullptr) {
        return 0;
    }
    int written = Im_WriteFile(path, view->width, view->height, 0, 72, picture);
    Spin_Lock(&heap_lock);
    Free(picture);
    Spin_Unlock(&heap_lock);
    return written;
}
