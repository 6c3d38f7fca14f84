// The canvas painting of a view: the surroundings of the document, then the
// engine's tile quads of this view, drawn straight from the atlas tiles with
// the view's transform.
#include <math.h>

#include "corvella/app/com_public.h"
#include "corvella/render/r_public.h"
#include "corvella/view/vi_extern.h"
#include "corvella/view/vi_local.h"
#include "server/sv_display.h"

// The side of an engine atlas tile, in pixels.
#define VI_ATLAS_TILE 128

static void DrawTileQuads(view_t *view) {
    const frame_t &frame = com.frame;
    if (!frame.lists || !frame.quads || frame.mins[0] > frame.maxs[0] || frame.mins[1] > frame.maxs[1]) {
        return;
    }
    for (int32_t l = 0; l < frame.list_count; l++) {
        const sv_quad_list_t &list = frame.lists[l];
        if (list.view_id != view->id) {
            continue;
        }
        for (int32_t i = list.first; i < list.first + list.count; i++) {
            const sv_quad_t &q = frame.quads[i];
            const float corners[4][2] = {{(float)q.x0, (float)q.y0},
                                         {(float)q.x1, (float)q.y0},
                                         {(float)q.x1, (float)q.y1},
                                         {(float)q.x0, (float)q.y1}};
            const float uv[4][2] = {{(float)q.u0, (float)q.v0},
                                    {(float)q.u1, (float)q.v0},
                                    {(float)q.u1, (float)q.v1},
                                    {(float)q.u0, (float)q.v1}};
            r_vertex_t vertices[4];
            for (int k = 0; k < 4; k++) {
                float x, y;
                VI_CanvasToScreen(view, corners[k][0], corners[k][1], &x, &y);
                vertices[k] = r_vertex_t{x, y, uv[k][0] / VI_ATLAS_TILE, uv[k][1] / VI_ATLAS_TILE, 255, 255, 255, 255};
            }
            // The engine's tile slots are the images of ids 0 and below.
            r_image_t tile = {};
            tile.id = -q.tile;
            tile.width = tile.height = VI_ATLAS_TILE;
            static const uint32_t order[4] = {0, 1, 2, 3};
            R_DrawQuads(4, 4, vertices, order, &tile, RF_PREMULTIPLIED);
        }
    }
}

void RenderTransform(view_t *view) {
    float w = view->width, h = view->height;
    const r_vertex_t whole[4] = {{0, 0, 0, 0, 255, 255, 255, 255},
                                 {w, 0, 1, 0, 255, 255, 255, 255},
                                 {w, h, 1, 1, 255, 255, 255, 255},
                                 {0, h, 0, 1, 255, 255, 255, 255}};
    VI_DrawCanvasBackground(view, whole);
    DrawTileQuads(view);
}

int32_t VI_GetCursor(view_t *view, const float *point, void *p) {
    float x = VI_PointToCanvasX(view, point), y = VI_PointToCanvasY(view, point);
    return Com_SendToolMessage(view, TM_CURSOR, x, y, 1.0f, 0, 0, 0, 0, 0, p);
}
