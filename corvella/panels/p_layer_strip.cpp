// A layer thumbnail: a canvas view of one layer and its group, framed every
// think on the content so that it follows painting live. It never enlarges
// the content past one canvas pixel per screen pixel, and it follows the
// main view's mirroring but not its rotation, so a thumbnail reads like the
// canvas without turning with it.
#include <math.h>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_layer.h"
#include "corvella/panels/p_local.h"
#include "corvella/view/vi_public.h"
#include "server/sv_public.h"

widget_t *UI_CreateLayerStrip(widget_t *parent, int32_t layer_id, int32_t group_id) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, UI_LayerStripProc);
    widget->flags |= WG_FLAG_TOP_OVERLAY;
    layer_strip_t *strip = (layer_strip_t *)I_AttachData(widget, sizeof(layer_strip_t));
    strip->layer_id = layer_id;
    strip->group_id = group_id;
    strip->view = VI_Create(widget, group_id, R_ChessboardImage(4, 235), 1);
    widget_t *inner = strip->view->widget;
    WG_SetLeft(inner, WG_EDGE_LEFT, 0);
    WG_SetRight(inner, WG_EDGE_RIGHT, 0);
    WG_SetTop(inner, WG_EDGE_TOP, 0);
    WG_SetBottom(inner, WG_EDGE_BOTTOM, 0);
    // Presses land on the thumbnail itself, never on the canvas view.
    inner->hit_testable = 0;
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return widget;
}

static void Union(int32_t mins[2], int32_t maxs[2], const int32_t a[2], const int32_t b[2]) {
    mins[0] = a[0] < mins[0] ? a[0] : mins[0];
    mins[1] = a[1] < mins[1] ? a[1] : mins[1];
    maxs[0] = b[0] > maxs[0] ? b[0] : maxs[0];
    maxs[1] = b[1] > maxs[1] ? b[1] : maxs[1];
}

// The region the thumbnail frames: the page of a fixed-size canvas, else the
// content of the group's layers, else the document's content; 0 when there
// is nothing at all to frame.
static int Region(const layer_strip_t *strip, int32_t mins[2], int32_t maxs[2]) {
    if (Com_GetCanvasBounds(mins, maxs)) {
        return 1;
    }
    mins[0] = mins[1] = SV_EMPTY_MIN;
    maxs[0] = maxs[1] = SV_EMPTY_MAX;
    snapshot_t *s = SV_IsRunning() ? sv_current_snapshot : nullptr;
    for (int32_t i = 0; s && i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        if (!layer || layer->group != strip->group_id) {
            continue;
        }
        int32_t a[2] = {SV_EMPTY_MIN, SV_EMPTY_MIN}, b[2] = {SV_EMPTY_MAX, SV_EMPTY_MAX};
        SV_NodeTreeBounds(layer->root, a, b, 2);
        if (a[0] < b[0] && a[1] < b[1]) {
            Union(mins, maxs, a, b);
        }
    }
    if (mins[0] < maxs[0] && mins[1] < maxs[1]) {
        return 1;
    }
    // An empty layer on a canvas without edges: what the document holds.
    return Com_GetContentBounds(mins, maxs) && mins[0] < maxs[0] && mins[1] < maxs[1];
}

void UI_RefreshLayerStrip(widget_t *widget) {
    layer_strip_t *strip = widget ? (layer_strip_t *)WG_GetData(widget) : nullptr;
    if (!strip || !strip->view) {
        return;
    }
    WG_UpdateLayout(widget);
    float w = (float)widget->size[WG_BOX_CONTENT].width, h = (float)widget->size[WG_BOX_CONTENT].height;
    int32_t mins[2] = {0, 0}, maxs[2] = {0, 0};
    camera_t camera = {};
    if (Region(strip, mins, maxs) && w > 0 && h > 0) {
        float zoom = fmaxf(log2f((float)(maxs[0] - mins[0]) / w), log2f((float)(maxs[1] - mins[1]) / h));
        camera.zoom = zoom > 0 ? zoom : 0;
        camera.x = (float)(mins[0] + maxs[0]) / 2;
        camera.y = (float)(mins[1] + maxs[1]) / 2;
    }
    camera.flip_x = com.camera.flip_x != 0 ? com.camera.flip_x : 1.0f;
    camera.flip_y = com.camera.flip_y != 0 ? com.camera.flip_y : 1.0f;
    VI_SetCamera(strip->view, &camera);
}

int32_t UI_LayerStripProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (WG_GetData(widget)) {
        if (message == MSG_THINK) {
            UI_RefreshLayerStrip(widget);
        } else if (message == MSG_PAINT_TOP && WG_IsPressTarget(widget)) {
            static const r_color_t black = {0, 0, 0};
            R_DrawRect(0, 0, widget->size[WG_BOX_CONTENT].width, widget->size[WG_BOX_CONTENT].height, &black, 0.06f);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
