// What the two halves of the action executor share: the document's
// actions (com_execute) and the layer, brush and colour actions
// (com_execute_layer).
#pragma once

#include <stdint.h>

#include "server/sv_public.h"

// The layer at a place of the snapshot's order (0 is the top), or null.
static inline layer_t *Com_LayerAt(const snapshot_t *s, int32_t index) {
    if (s == nullptr || index < 0 || index >= s->layerCount) {
        return nullptr;
    }
    int32_t id = s->layerOrder[index];
    return id >= 1 && id <= SV_MAX_LAYERS ? s->layersById[id] : nullptr;
}

// n tenths, or n hundredths when the same row of actions ran just before
// (the second key of two typed within 250 ms).
int32_t Com_TypedTenths(int32_t n, int32_t after, int32_t last);

// The layer actions; nothing for other ids.
void Com_PerformLayerAction(int32_t id, int32_t value);
// The brush, colour and shortcut actions; nothing for other ids.
void Com_PerformBrushOrColorAction(int32_t id, int32_t value, void *a, void *b);
