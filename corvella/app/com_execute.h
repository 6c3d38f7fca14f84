// What the two halves of the action executor share: the document's
// actions (com_execute) and the layer, brush and colour actions
// (com_execute_layer).
#pragma once

#include <stdint.h>

#include "server/sv_local.h"

// The layer at a place of the snapshot's order (0 is the top), or null.
static inline layer_t *Com_LayerAt(const snapshot_t *s, int32_t index) {
    if (s == nullptr || index < 0 || index >= s->layerCount) {
        return nullptr;
    }
    int32_t id = s->layerOrder[index];
    return id >= 1 && id <= SV_MAX_LAYERS ? s->layersById[id] : nullptr;
}

// The layer loses its pixels and its cached atlas tiles: a new, empty tree.
void Com_EmptyLayerTree(layer_t *layer);
// The bounds of one layer's pixels; 0 when it has none.
int32_t Com_LayerContentBounds(const layer_t *layer, int32_t min[2], int32_t max[2]);
// n tenths, or n hundredths when the same row of actions ran just before
// (the second key of two typed within 250 ms).
int32_t Com_TypedTenths(int32_t n, int32_t after);

// The layer actions; nothing for other ids.
void Com_PerformLayerAction(int32_t id, int32_t value);
// The brush, colour and shortcut actions; nothing for other ids.
void Com_PerformBrushOrColorAction(int32_t id, int32_t value, void *a, void *b);
