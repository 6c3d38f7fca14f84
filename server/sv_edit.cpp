// Whole-layer pixel edits that the interface starts: clearing, cropping to
// the selection, inverting, baking the opacity in, and emptying a layer.
// Each one only queues work links on the current change; the pixels move
// in the calculation loop like every other edit, so undo and saving see
// them in the same order.
#include "server/sv_local.h"

#include <string.h>

void SV_EmptyLayerTree(layer_t *layer) {
    SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
    SV_AtlasInvalidateTree(layer->group, layer->root);
    int32_t root = SV_CreateNode(N_STATE_COMPUTED, layer->id, 0, 0);
    if (root == 0) {
        return;
    }
    SV_ReleaseNodeTree(layer->root);
    layer->root = root;
    SV_MarkDirty(&layer->snapshot->header);
}

int32_t SV_LayerContentBounds(const layer_t *layer, int32_t min[2], int32_t max[2]) {
    min[0] = min[1] = SV_EMPTY_MIN;
    max[0] = max[1] = SV_EMPTY_MAX;
    SV_NodeTreeBounds(layer->root, min, max, 0);
    return min[0] < max[0] && min[1] < max[1];
}

void SV_ClearLayerPixels(layer_t *layer) {
    sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_INVERTED_SELECTION | SV_LINK_NO_GROW);
    if (link != nullptr) {
        link->name = "SV_EditClear";
        link->row_kernel = SV_KernelFillClear;
        SV_QueueLink(link);
    }
}

void SV_CropLayerPixels(layer_t *layer) {
    SV_EmptyLayerTree(layer);
    sv_link_t *link =
        SV_CreateLink(layer, 0, SV_LINK_NO_INVERTED_SELECTION | SV_LINK_SOURCE_SNAPSHOT | SV_LINK_SOURCE_NODE);
    if (link != nullptr) {
        link->name = "SV_EditCrop";
        link->row_kernel = SV_KernelCopyRow;
        link->source_layer = layer->id;
        SV_QueueLink(link);
    }
}

// The background has no clear outside the selection to keep: an inverted
// selection there inverts the whole plane.
void SV_InvertLayerPixels(const snapshot_t *snapshot, layer_t *layer) {
    int32_t flags = SV_LINK_NO_INVERTED_SELECTION | SV_LINK_NO_FRAME | SV_LINK_NO_GROW;
    if (layer->flags & LAYER_BACKGROUND) {
        flags = snapshot->selection != nullptr && !(snapshot->selectionFlags & 1)
                    ? SV_LINK_NO_GROW
                    : SV_LINK_NO_INVERTED_SELECTION | SV_LINK_BACKGROUND | SV_LINK_NO_GROW;
    }
    sv_link_t *link = SV_CreateLink(layer, 0, flags | SV_LINK_SOURCE_NODE);
    if (link == nullptr) {
        return;
    }
    link->name = "adjust";
    link->row_kernel = SV_KernelAdjust;
    link->source_layer = layer->id;
    memset(link->inline_parameters, 0, sizeof(link->inline_parameters));
    const int32_t invert = 6;
    memcpy(link->parameters, &invert, sizeof(invert));
    SV_QueueLink(link);
}

void SV_BakeLayerOpacity(layer_t *layer) {
    sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_SELECTION | SV_LINK_NO_GROW | SV_LINK_SECOND_COUNTER);
    if (link != nullptr) {
        link->name = "SV_BakeOpacity";
        link->row_kernel = SV_KernelScaleAlpha;
        int16_t factor = (int16_t)(int32_t)(layer->opacity * 16384.0f);
        memcpy(link->parameters, &factor, sizeof(factor));
        SV_QueueLink(link);
    }
}

void SV_InvalidateLayerComposite(const layer_t *layer) { SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root); }
