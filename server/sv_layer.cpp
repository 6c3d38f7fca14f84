// Layers of a snapshot: the stack order, naming, and the operations that add,
// remove, copy, merge, reorder, show and hide layers. Pixels never move here:
// copies and merges are queued as work links.
#include "server/sv_local.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "utilities/im_pixel.h"
#include "utilities/print.h"
#include "utilities/blend.h"
#include "win/win_misc.h"
#include "utilities/mt_variable.h"

// The names the engine gives layers, in the language of the run: a name is
// stored with the document as it was made. New layers are numbered after
// the first.
const char16_t *textLayerDefaultName = u"Layer";
const char16_t *textLayerBackground = u"Background";
const char16_t *textLayerClipboardName = u"Clipboard";
const char16_t *textLayerCopyName = u"Copy";
const char16_t *textInvalidGradient = u"Invalid gradient";
const char16_t *textInvalidMoveOffset = u"Invalid move offset";

// The count is held to 0..SV_MAX_LAYERS, so loops over layerOrder stay within the table whatever
// the stored count says.
static int32_t LayerCount(const snapshot_t *snapshot) {
    int32_t count = snapshot->layerCount;
    return count < 0 ? 0 : (count > SV_MAX_LAYERS ? SV_MAX_LAYERS : count);
}

// Goes from a stack position to a layer through layerOrder and layersById. Index 0 is the top of
// the stack. A position outside the stack or an id outside 1..SV_MAX_LAYERS gives null, so
// neighbours can be asked for without a check at the ends.
static layer_t *AtIndex(const snapshot_t *snapshot, int32_t index) {
    if (snapshot == nullptr || index < 0 || index >= LayerCount(snapshot)) {
        return nullptr;
    }
    int32_t id = snapshot->layerOrder[index];
    return id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
}

// A layer that heads its own group has its own id there. The temporary gradient layer takes the
// group of its target, so searches for top-level layers pass over it.
static int IsTopLevel(const layer_t *layer) { return layer->group == layer->id; }

static int IsSelectedTopLevel(const layer_t *layer) {
    return layer != nullptr && (layer->flags & LAYER_SELECTED) && IsTopLevel(layer);
}

// A linear search, as a layer does not store its position. It gives -1 for null, for a layer
// without a snapshot and for one no longer in the order; many callers use that as their validity
// test.
int32_t SV_LayerOrderIndex(const layer_t *layer) {
    if (layer == nullptr || layer->snapshot == nullptr) {
        return -1;
    }
    const snapshot_t *snapshot = layer->snapshot;
    for (int32_t i = 0; i < LayerCount(snapshot); i++) {
        if (snapshot->layerOrder[i] == layer->id) {
            return i;
        }
    }
    return -1;
}

// Above means a smaller index. The top layer has index 0 and so gives null.
layer_t *SV_LayerAbove(const layer_t *layer) {
    int32_t index = SV_LayerOrderIndex(layer);
    return index > 0 ? AtIndex(layer->snapshot, index - 1) : nullptr;
}

layer_t *SV_PrevLayer(const layer_t *layer) { return SV_LayerAbove(layer); }

// The index must be tested here, because -1 + 1 would name the top layer. Past the bottom, AtIndex
// gives null.
layer_t *SV_LayerBelow(const layer_t *layer) {
    int32_t index = SV_LayerOrderIndex(layer);
    return index >= 0 ? AtIndex(layer->snapshot, index + 1) : nullptr;
}

layer_t *SV_NextLayer(const layer_t *layer) { return SV_LayerBelow(layer); }

layer_t *SV_GetLayerById(const snapshot_t *snapshot, int32_t id) {
    // Ids come from documents and commands: a bad one finds nothing.
    if (snapshot == nullptr || id < 0 || id > SV_MAX_LAYERS) {
        return nullptr;
    }
    // Slot 0 is within the accepted range but holds no layer, as SV_CreateLayer asserts, so id 0
    // also finds nothing.
    return snapshot->layersById[id];
}

layer_t *SV_GetBackgroundLayer(const snapshot_t *snapshot) {
    // The background is found by position, as the last entry in the order; its flag is only
    // asserted. An empty stack asks for index -1 and gives null.
    layer_t *layer = AtIndex(snapshot, LayerCount(snapshot) - 1);
    ASSERT(layer != nullptr && (layer->flags & LAYER_BACKGROUND));
    return layer;
}

int SV_IsBackgroundHidden(const snapshot_t *snapshot) {
    layer_t *layer = SV_GetBackgroundLayer(snapshot);
    return layer != nullptr && !(layer->flags & LAYER_VISIBLE);
}

// Searches from the top down, so with several selected layers the uppermost wins. Selected members
// of another layer's group are passed over.
layer_t *SV_GetFirstSelectedLayer(const snapshot_t *snapshot) {
    for (int32_t i = 0; snapshot != nullptr && i < LayerCount(snapshot); i++) {
        layer_t *layer = AtIndex(snapshot, i);
        if (IsSelectedTopLevel(layer)) {
            return layer;
        }
    }
    return nullptr;
}

layer_t *SV_GetLastSelectedLayer(const snapshot_t *snapshot) {
    for (int32_t i = snapshot != nullptr ? LayerCount(snapshot) - 1 : -1; i >= 0; i--) {
        layer_t *layer = AtIndex(snapshot, i);
        if (IsSelectedTopLevel(layer)) {
            return layer;
        }
    }
    return nullptr;
}

// Called again with its own result, this walks the selected top-level layers downward. It starts
// below the given layer, which need not be selected itself, and ends with null.
layer_t *SV_NextSelectedLayerBelow(const layer_t *layer) {
    int32_t index = SV_LayerOrderIndex(layer);
    if (index < 0) {
        return nullptr;
    }
    for (int32_t i = index + 1; i < LayerCount(layer->snapshot); i++) {
        layer_t *below = AtIndex(layer->snapshot, i);
        if (IsSelectedTopLevel(below)) {
            return below;
        }
    }
    return nullptr;
}

// Falls back to the top of the stack when no top-level layer is selected, so null means there is
// no current snapshot or nothing at index 0. The look-up also counts as a use of the snapshot,
// through its access time.
layer_t *SV_GetActiveLayerOrTop(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return nullptr;
    }
    snapshot->header.access_time = sv.frame_clock;
    layer_t *layer = SV_GetFirstSelectedLayer(snapshot);
    return layer != nullptr ? layer : AtIndex(snapshot, 0);
}

// Unlike SV_GetFirstSelectedLayer, this accepts any selected layer, grouped or not, so the two can
// disagree about which comes first.
int32_t SV_FirstSelectedIndex(const snapshot_t *snapshot) {
    for (int32_t i = 0; snapshot != nullptr && i < LayerCount(snapshot); i++) {
        layer_t *layer = AtIndex(snapshot, i);
        if (layer != nullptr && (layer->flags & LAYER_SELECTED)) {
            return i;
        }
    }
    return -1;
}

// Returns 0 both without a snapshot and without a selected top-level layer. A found layer has at
// least LAYER_SELECTED set, so its flags are never 0.
int32_t SV_GetSelectedLayerFlags(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    snapshot->header.access_time = sv.frame_clock;
    layer_t *layer = SV_GetFirstSelectedLayer(snapshot);
    return layer != nullptr ? layer->flags : 0;
}

// Looks only at the four children of the root. A tree whose nodes hold nothing but transparent
// pixels still counts as filled, while a missing or wrong root counts as empty.
int SV_IsLayerEmpty(const layer_t *layer) {
    if (layer == nullptr || !SV_IsValidId(layer->root) || sv.toc[layer->root].type != BLOB_NODE) {
        return 1;
    }
    const toc_entry_t *root = &sv.toc[layer->root];
    return root->children[0] == 0 && root->children[1] == 0 && root->children[2] == 0 && root->children[3] == 0;
}

// Goes through the layers by id, since order does not matter for a union. The bounds start inside
// out and SV_NodeTreeBounds widens them for each layer that matches the mask.
int SV_GetContentBounds(snapshot_t *snapshot, int32_t mins[2], int32_t maxs[2], int32_t flag_mask, int32_t depth) {
    mins[0] = mins[1] = SV_EMPTY_MIN;
    maxs[0] = maxs[1] = SV_EMPTY_MAX;
    for (int32_t i = 1; snapshot != nullptr && i <= SV_MAX_LAYERS; i++) {
        layer_t *layer = snapshot->layersById[i];
        // Every flag asks for every layer: a hidden layer that is not
        // selected has no flag set at all, and its content still counts.
        if (layer != nullptr && (flag_mask == -1 || (layer->flags & flag_mask))) {
            SV_NodeTreeBounds(layer->root, mins, maxs, depth);
        }
    }
    // Content must have an extent on both axes. Otherwise both pairs are put back to the empty
    // values, so a caller never sees bounds that are filled on one axis only.
    if (mins[0] < maxs[0] && mins[1] < maxs[1]) {
        return 1;
    }
    mins[0] = mins[1] = SV_EMPTY_MIN;
    maxs[0] = maxs[1] = SV_EMPTY_MAX;
    return 0;
}

// ---------------------------------------------------------------------------
// Names

static int32_t WideLength(const char16_t *text, int32_t limit) {
    int32_t n = 0;
    while (n < limit && text[n] != 0) {
        n++;
    }
    return n;
}

// Returns the length of the base when the name begins with it, -1 otherwise.
// A pair of units that differ only above their low byte ends the test with
// success, as the names of stored documents expect.
static int32_t BeginsWith(const char16_t *name, const char16_t *base) {
    int32_t i = 0;
    for (; base[i] != 0 && i < 63; i++) {
        if (name[i] == base[i]) {
            continue;
        }
        if (((name[i] ^ base[i]) & 0xFF) == 0) {
            break;
        }
        return -1;
    }
    // The number follows the whole base.
    int32_t length = 0;
    while (length < 63 && base[length] != 0) {
        length++;
    }
    // The early break can leave the rest of the name unread, so it is checked to be at least as
    // long as the base. Callers go on reading at the returned index and rely on it being within
    // the name.
    for (int32_t j = 0; j < length; j++) {
        if (name[j] == 0) {
            return -1;
        }
    }
    return length;
}

// Finds the largest number that follows the base in any layer name and adds one. With "Layer",
// "Layer 2" and "Layer 7" present, the base "Layer" gives "Layer 8"; with no match it gives "Layer
// 1". Gaps are not filled again. The result has at most 63 units and a terminator, so a very long
// base can cut the number short.
char16_t *SV_MakeLayerName(const snapshot_t *snapshot, const char16_t *base, char16_t out[64]) {
    int64_t largest = 0;
    for (int32_t i = 1; snapshot != nullptr && i <= SV_MAX_LAYERS; i++) {
        const layer_t *layer = snapshot->layersById[i];
        if (layer == nullptr) {
            continue;
        }
        char16_t name[64];
        memcpy(name, layer->wname, sizeof(name));
        name[63] = 0;  // names come from documents
        int32_t at = BeginsWith(name, base);
        if (at < 0) {
            continue;
        }
        while (name[at] == u' ') {
            at++;
        }
        int64_t number = 0;
        // A long run of digits stays below what the name can hold.
        while (name[at] >= u'0' && name[at] <= u'9' && number < 100000000) {
            number = number * 10 + (name[at] - u'0');
            at++;
        }
        if (number > largest) {
            largest = number;
        }
    }
    char digits[24];
    snprintf(digits, sizeof(digits), "%lld", (long long)(largest + 1));
    int32_t base_length = WideLength(base, 63);
    int32_t n = 0;
    for (; n < base_length && n < 63; n++) {
        out[n] = base[n];
    }
    // A base that already ends in a blank, as SV_MakeCopyName passes for numbered names, gets no
    // second one.
    if (base_length > 0 && base[base_length - 1] != u' ' && n < 63) {
        out[n++] = u' ';
    }
    for (int32_t i = 0; digits[i] != 0 && n < 63; i++) {
        out[n++] = (char16_t)digits[i];
    }
    out[n] = 0;
    return out;
}

// A copy of a default-named layer takes the next default number. Any other name drops its trailing
// number and gets a new one: "Sky 4" is cut to "Sky " and becomes "Sky 5" if 4 was the largest,
// while "Sky blue" keeps both words and becomes "Sky blue 1".
char16_t *SV_MakeCopyName(const snapshot_t *snapshot, const char16_t *source, char16_t out[64]) {
    char16_t base[64];
    int32_t n = WideLength(source, 63);
    memcpy(base, source, (size_t)n * sizeof(char16_t));
    base[n] = 0;
    if (BeginsWith(base, textLayerDefaultName) >= 0) {
        return SV_MakeLayerName(snapshot, textLayerDefaultName, out);
    }
    int32_t blank = -1;
    for (int32_t i = 0; i < n; i++) {
        if (base[i] == u' ') {
            blank = i;
        }
    }
    if (blank >= 0) {
        int digits_only = 1;
        for (int32_t i = blank + 1; i < n; i++) {
            if (base[i] < u'0' || base[i] > u'9') {
                digits_only = 0;
            }
        }
        // The cut is made behind the blank, not at it, so only names with that blank are counted.
        // For a name that ends in a blank there are no digits to refuse, and the cut changes
        // nothing.
        if (digits_only) {
            base[blank + 1] = 0;
        }
    }
    return SV_MakeLayerName(snapshot, base, out);
}

// ---------------------------------------------------------------------------
// Changes

layer_t *SV_CreateLayer(snapshot_t *snapshot, int32_t order_index, const char16_t *name, int32_t flags) {
    // The index may equal the count, which places the layer at the bottom. A null result means a
    // bad index, no free id or no root node, and in those cases the order, the selection and the
    // layers are as before.
    if (snapshot == nullptr || order_index < 0 || order_index > LayerCount(snapshot)) {
        return nullptr;
    }
    ASSERT(snapshot->layersById[0] == nullptr);
    SV_AssertSnapshot(snapshot);
    // Takes the lowest free id, so the id of a deleted layer is used again. Ids start at 1, since
    // 0 stands for no layer in the order.
    int32_t id = 1;
    while (id <= SV_MAX_LAYERS && snapshot->layersById[id] != nullptr) {
        id++;
    }
    if (id > SV_MAX_LAYERS || snapshot->layerCount >= SV_MAX_LAYERS) {
        return nullptr;
    }
    // The root is made before the selection or the stack is touched, so that a failure here has
    // nothing to undo.
    int32_t root = SV_CreateNode(N_STATE_COMPUTED, id, 0, 0);
    if (root == 0) {
        return nullptr;
    }
    if (!(flags & SV_NEW_LAYER_KEEP_SELECTION)) {
        for (int32_t i = 1; i <= SV_MAX_LAYERS; i++) {
            if (snapshot->layersById[i] != nullptr) {
                snapshot->layersById[i]->flags &= ~LAYER_SELECTED;
            }
        }
    }
    SV_MarkDirty(&snapshot->header);
    layer_t *layer = SV_AllocLayer();
    memset(layer, 0, sizeof(*layer));
    layer->snapshot = snapshot;
    layer->id = id;
    layer->group = id;
    layer->flags = LAYER_VISIBLE;
    if (!(flags & SV_NEW_LAYER_UNSELECTED)) {
        layer->flags |= LAYER_SELECTED;
    }
    if (flags & SV_NEW_LAYER_BACKGROUND) {
        layer->flags |= LAYER_BACKGROUND;
    }
    if (flags & SV_NEW_LAYER_CLIPPED) {
        layer->flags |= LAYER_CLIPPED;
    }
    layer->opacity = 1.0f;
    layer->blend = BLEND_NORMAL;
    if (name != nullptr) {
        int32_t n = WideLength(name, 63);
        memcpy(layer->wname, name, (size_t)n * sizeof(char16_t));
        layer->wname[n] = 0;
    } else {
        SV_MakeLayerName(snapshot, textLayerDefaultName, layer->wname);
    }
    int32_t count = LayerCount(snapshot);
    // The entries from order_index downward move one place to open the slot. With order 4, 2, 1
    // and index 1, two entries move and id 3 gives 4, 3, 2, 1. The earlier test against
    // SV_MAX_LAYERS leaves room for the extra entry.
    memmove(snapshot->layerOrder + order_index + 1, snapshot->layerOrder + order_index,
            (size_t)(count - order_index) * sizeof(int32_t));
    snapshot->layerOrder[order_index] = id;
    snapshot->layerCount = count + 1;
    snapshot->layersById[id] = layer;
    layer->root = root;
    SV_AssertSnapshot(snapshot);
    return layer;
}

// Taking over the index of the given layer pushes that layer one down, so the new one lies
// directly above it. Null, or a layer of another snapshot, puts the new layer on top.
layer_t *SV_CreateLayerAbove(snapshot_t *snapshot, layer_t *layer, int32_t flags) {
    int32_t index = layer != nullptr && layer->snapshot == snapshot ? SV_LayerOrderIndex(layer) : -1;
    return SV_CreateLayer(snapshot, index < 0 ? 0 : index, nullptr, flags);
}

void SV_DeselectAllLayers(snapshot_t *snapshot) {
    for (int32_t i = 1; snapshot != nullptr && i <= SV_MAX_LAYERS; i++) {
        if (snapshot->layersById[i] != nullptr) {
            snapshot->layersById[i]->flags &= ~LAYER_SELECTED;
        }
    }
    if (snapshot != nullptr) {
        SV_MarkDirty(&snapshot->header);
    }
}

// Returns 0 on success. The background is only emptied and keeps its place, so the count drops for
// other layers alone. Without invalidate, the composite tiles of a removed layer are left as they
// are, which SV_MergeLayers uses because it decides about them itself.
int SV_DeleteLayer(snapshot_t *snapshot, int32_t order_index, int invalidate) {
    layer_t *layer = AtIndex(snapshot, order_index);
    if (layer == nullptr) {
        return ERR_INVALID_BLOB_ID;
    }
    if (invalidate) {
        SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
    }
    if (layer->flags & LAYER_BACKGROUND) {
        // The bottom of the stack stays: it is only emptied.
        layer->flags &= ~LAYER_SELECTED;
        SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
        SV_AtlasInvalidateTree(layer->group, layer->root);
        // The new root is made first and the old tree released only once it exists, so the layer
        // always has a root. The cached tiles were dropped above, while layer->root still named
        // the old tree.
        int32_t root = SV_CreateNode(N_STATE_COMPUTED, layer->id, 0, 0);
        if (root == 0) {
            BUG();
            return ERR_INVALID_BLOB_ID;
        }
        SV_ReleaseNodeTree(layer->root);
        layer->root = root;
        SV_MarkDirty(&snapshot->header);
        SV_MarkDirty(&sv_head);
        return 0;
    }
    // With B and C clipped above A, deleting A walks up over B and C, clears both flags and stops
    // at the first unclipped layer. Deleting a clipped layer skips this, since the base of its
    // neighbours stays.
    if (!(layer->flags & LAYER_CLIPPED)) {
        // Layers clipped to this one lose their base.
        for (int32_t i = order_index - 1; i >= 0; i--) {
            layer_t *above = AtIndex(snapshot, i);
            if (above == nullptr || !(above->flags & LAYER_CLIPPED)) {
                break;
            }
            above->flags &= ~LAYER_CLIPPED;
            SV_AtlasInvalidateComposite();
        }
    }
    SV_ReleaseNodeTree(layer->root);
    // The table entry is cleared while the record can still be read, because its id is the index.
    // After SV_FreeLayerRecord the layer pointer must not be used, neither here nor by the caller.
    snapshot->layersById[layer->id] = nullptr;
    SV_FreeLayerRecord(layer);
    int32_t count = LayerCount(snapshot);
    memmove(snapshot->layerOrder + order_index, snapshot->layerOrder + order_index + 1,
            (size_t)(count - order_index - 1) * sizeof(int32_t));
    snapshot->layerOrder[count - 1] = 0;
    snapshot->layerCount = count - 1;
    SV_MarkDirty(&snapshot->header);
    SV_MarkDirty(&sv_head);
    return 0;
}

int SV_RemoveLayer(layer_t *layer) {
    int32_t index = SV_LayerOrderIndex(layer);
    if (index < 0) {
        return ERR_INVALID_BLOB_ID;
    }
    return SV_DeleteLayer(layer->snapshot, index, 1);
}

// Drops cached composite tiles and then changes the flag; a call that changes nothing returns
// before that, so no tile is recomputed for it. How much is dropped depends on what else the layer
// affects: its own tree for a plain or clipped layer, the whole composite for the background or
// for a layer that others are clipped to.
void SV_SetLayerVisible(layer_t *layer, int visible) {
    int32_t index = SV_LayerOrderIndex(layer);
    if (index < 0) {
        return;
    }
    int now = (layer->flags & LAYER_VISIBLE) != 0;
    if (now == (visible != 0)) {
        return;
    }
    if (layer->flags & LAYER_BACKGROUND) {
        SV_AtlasInvalidateComposite();
    } else if (layer->flags & LAYER_CLIPPED) {
        SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
    } else {
        // Looks for the nearest top-level layer above and passes over grouped ones. If that layer
        // is clipped, this one is its base, and showing or hiding it changes the clipped layers as
        // well, beyond the area of its own tree.
        layer_t *above = nullptr;
        for (int32_t i = index - 1; i >= 0 && above == nullptr; i--) {
            layer_t *candidate = AtIndex(layer->snapshot, i);
            if (candidate != nullptr && IsTopLevel(candidate)) {
                above = candidate;
            }
        }
        if (above != nullptr && (above->flags & LAYER_CLIPPED)) {
            SV_AtlasInvalidateComposite();
        } else {
            SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
        }
    }
    if (visible) {
        layer->flags |= LAYER_VISIBLE;
    } else {
        layer->flags &= ~LAYER_VISIBLE;
    }
}

// Exchanges two positions in the order; ids and pixels stay with their layers. The background
// cannot take part, which keeps it at the bottom, and layers of different snapshots are refused
// because one order table is written.
void SV_SwapLayers(layer_t *a, layer_t *b) {
    if (a == nullptr || b == nullptr || (a->flags & LAYER_BACKGROUND) || (b->flags & LAYER_BACKGROUND) ||
        a->snapshot != b->snapshot) {
        return;
    }
    int32_t ia = SV_LayerOrderIndex(a);
    int32_t ib = SV_LayerOrderIndex(b);
    if (ia < 0 || ib < 0) {
        return;
    }
    snapshot_t *snapshot = a->snapshot;
    SV_AtlasInvalidateTree(ATLAS_COMPOSITE, a->root);
    SV_AtlasInvalidateTree(ATLAS_COMPOSITE, b->root);
    snapshot->layerOrder[ia] = b->id;
    snapshot->layerOrder[ib] = a->id;
    // Nothing can be clipped to the background.
    layer_t *lowest = AtIndex(snapshot, LayerCount(snapshot) - 2);
    if (lowest != nullptr) {
        lowest->flags &= ~LAYER_CLIPPED;
    }
    SV_MarkDirty(&snapshot->header);
}

static sv_link_t *NewLink(layer_t *layer, int32_t source_snapshot_id, int32_t flags, const char *name) {
    sv_link_t *link = SV_CreateLink(layer, source_snapshot_id, flags);
    if (link != nullptr && name != nullptr) {
        link->name = name;
    }
    return link;
}

// The copy goes directly above the source and becomes the only selected layer, since
// SV_CreateLayer is called without flags. Its pixels arrive later through queued links, so it is
// still empty on return. The background can be copied only while there is a selection; otherwise
// the result is null.
layer_t *SV_DuplicateLayer(layer_t *layer) {
    if (layer == nullptr || layer->snapshot == nullptr || SV_LayerOrderIndex(layer) < 0) {
        return nullptr;
    }
    snapshot_t *snapshot = layer->snapshot;
    int background = (layer->flags & LAYER_BACKGROUND) != 0;
    if (background && snapshot->selection == nullptr) {
        return nullptr;
    }
    char16_t name[64];
    SV_MakeCopyName(snapshot, layer->wname, name);
    layer_t *copy = SV_CreateLayer(snapshot, SV_LayerOrderIndex(layer), name, 0);
    if (copy == nullptr) {
        return nullptr;
    }
    copy->blend = layer->blend;
    copy->opacity = layer->opacity;
    // Just the locks and the collapsed state are carried over. The copy is visible even if the
    // source is hidden, and it is neither clipped nor a background.
    copy->flags |= layer->flags & (LAYER_PIXEL_LOCK | LAYER_ALPHA_LOCK | LAYER_LOADED_ALPHA_LOCK | LAYER_COLLAPSED);
    if (background) {
        // A copy of the background is first filled with the clear colour. This link is queued
        // ahead of the one that copies the pixels, so the copy lands on the fill.
        sv_link_t *fill = NewLink(copy, 0, 0, "SV_DuplicateLayer");
        if (fill != nullptr) {
            fill->row_kernel = SV_KernelFillColor;
            memcpy(fill->parameters, snapshot->clearColor, sizeof(snapshot->clearColor));
            SV_QueueLink(fill);
        }
    }
    sv_link_t *link = NewLink(copy, snapshot->header.id,
                              SV_LINK_SOURCE_SELECTION | SV_LINK_SOURCE_SNAPSHOT | SV_LINK_NO_FRAME |
                                  SV_LINK_NO_INVERTED_SELECTION | SV_LINK_SOURCE_NODE,
                              "SV_DuplicateLayer");
    if (link != nullptr) {
        link->source_layer = layer->id;
        link->row_kernel = SV_KernelCopyRow;
        SV_QueueLink(link);
    }
    return copy;
}

// Copied as raw bytes into link->parameters for SV_KernelBlendSource. The order and size of the
// fields must match what that kernel reads; SV_MoveSelectDelta fills the same block through
// sv_blend_source_t.
struct merge_parameters_t {
    float opacity;
    int32_t blend;
    int32_t row_flags;
};

static int CompareIndexes(const void *a, const void *b) {
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return x < y ? -1 : (x > y);
}

// Merges the listed layers into the lowest of them, one pair per pass: a link draws the source
// into the destination, then the source is deleted. The whole list is checked before the first
// change, so a bad or repeated index leaves the snapshot as it was. Clipped layers go first, and a
// further step may be begun on the way, after which the caller's snapshot pointer is no longer the
// one being changed.
int SV_MergeLayers(snapshot_t *snapshot, int32_t count, const int32_t *order_indexes, int32_t flags) {
    if (snapshot == nullptr || count < 2 || count > LayerCount(snapshot) || order_indexes == nullptr) {
        return ERR_MISSING_ARGUMENT;
    }
    int32_t sorted[SV_MAX_LAYERS];
    memcpy(sorted, order_indexes, (size_t)count * sizeof(int32_t));
    qsort(sorted, (size_t)count, sizeof(int32_t), CompareIndexes);
    // Ids, top first; the merge works from the bottom of this list.
    int32_t ids[SV_MAX_LAYERS];
    // Indexes shift as layers are deleted and pointers change with a new snapshot, but ids hold
    // through both, so the merge keeps a list of ids.
    for (int32_t i = 0; i < count; i++) {
        layer_t *layer = AtIndex(snapshot, sorted[i]);
        if (layer == nullptr || (i > 0 && sorted[i] == sorted[i - 1])) {
            return ERR_INVALID_BLOB_ID;
        }
        ids[i] = layer->id;
    }
    // The last id is the lowest layer. No pass takes the last entry as its source, so this layer
    // survives and receives everything.
    layer_t *target = snapshot->layersById[ids[count - 1]];
    target->flags |= LAYER_SELECTED;
    int opaque = 1;
    if (flags & SV_MERGE_BAKE_OPACITY) {
        // The target's own opacity is worked into its pixels and then set to one. Otherwise it
        // would also fade the layers drawn into it. The link is queued before any merge link, so
        // it scales only the target's own pixels.
        if (target->opacity < 1.0f) {
            sv_link_t *link = NewLink(target, 0, 0, "SV_MergeLayers");
            if (link != nullptr) {
                link->row_kernel = SV_KernelScaleAlpha;
                int16_t factor = (int16_t)(target->opacity * Q14_ONE + 0.5f);
                memcpy(link->parameters, &factor, sizeof(factor));
                SV_QueueLink(link);
            }
            target->opacity = 1.0f;
        }
    } else {
        for (int32_t i = 0; i < count; i++) {
            if (snapshot->layersById[ids[i]]->opacity < 0.999f) {
                opaque = 0;
            }
        }
    }
    for (int32_t i = 1; i < count; i++) {
        if (order_indexes[i] != order_indexes[i - 1] + 1) {
            opaque = 0;
        }
    }

    int clipped_merge = 0;
    int32_t left = count;
    while (left > 1) {
        // ids[left - 1] is the lowest; scan upward from the second-lowest.
        int32_t source_at = left - 2;
        int32_t destination_at = left - 1;
        // Finds the lowest clipped layer and merges it into the next listed one below; without
        // one, the second-lowest goes into the lowest. For X, C clipped, B, A from top to bottom,
        // C goes into B first, then B into A, then X into A. C has to meet B while B still has its
        // own shape.
        for (int32_t i = left - 2; i >= 0; i--) {
            if (snapshot->layersById[ids[i]]->flags & LAYER_CLIPPED) {
                source_at = i;
                destination_at = i + 1;
                break;
            }
        }
        layer_t *source = snapshot->layersById[ids[source_at]];
        int clipped = (source->flags & LAYER_CLIPPED) != 0;
        if (clipped) {
            clipped_merge = 1;
        } else if (clipped_merge) {
            // The merges that follow read the results of the clipped ones
            // from the previous snapshot.
            sv.toc[snapshot->header.id].snap_flags |= SNAP_ZOMBIE;
            SV_MarkDirty(&sv_head);
            char16_t text[64];
            memcpy(text, snapshot->wtext, sizeof(text));
            text[63] = 0;
            snapshot_t *next = SV_BeginChange(text, nullptr, 0);
            if (next == nullptr || next == snapshot) {
                BUG();
                return ERR_UNKNOWN;
            }
            snapshot = next;
            // The new snapshot has its own layer records, so the source is looked up again by id.
            // The destination is fetched below this point for the same reason.
            source = snapshot->layersById[ids[source_at]];
            clipped_merge = 0;
        }
        layer_t *destination = snapshot->layersById[ids[destination_at]];
        merge_parameters_t parameters;
        parameters.opacity = source->opacity;
        parameters.blend = (flags & SV_MERGE_NORMAL) ? BLEND_NORMAL : source->blend;
        // A clipped source may colour its destination but must not extend it, so the destination
        // keeps its alpha.
        parameters.row_flags = clipped ? BLEND_KEEP_ALPHA : 0;
        // A blend mode worked against everything below the source, but after the merge it meets
        // only the destination's pixels, so the picture may change there and the cached tiles are
        // dropped. Over the background there is nothing further below to make a difference.
        if (source->blend != BLEND_NORMAL && !(destination->flags & LAYER_BACKGROUND)) {
            SV_AtlasInvalidateTree(ATLAS_COMPOSITE, source->root);
        }
        // With SV_MERGE_VISIBLE_ONLY a hidden source is not drawn, yet it is still deleted below:
        // its content is dropped from the result.
        if (!((flags & SV_MERGE_VISIBLE_ONLY) && !(source->flags & LAYER_VISIBLE))) {
            int32_t link_flags = SV_LINK_NO_SELECTION | SV_LINK_NO_FRAME | SV_LINK_SOURCE_SNAPSHOT | SV_LINK_SOURCE_NODE;
            if (opaque) {
                link_flags |= SV_LINK_SECOND_COUNTER;
            }
            sv_link_t *link = NewLink(destination, 0, link_flags, "SV_MergeLayers");
            if (link != nullptr) {
                link->source_layer = source->id;
                link->row_kernel = SV_KernelBlendSource;
                memcpy(link->parameters, &parameters, sizeof(parameters));
                SV_QueueLink(link);
            }
        }
        // The queued link names the source by id and reads it from the earlier snapshot, so the
        // layer can leave this one before its pixels are merged.
        SV_DeleteLayer(snapshot, SV_LayerOrderIndex(source), 0);
        // Closes the gap in the id list. With four ids left and source_at 1, two entries move up
        // and the lowest stays last.
        memmove(ids + source_at, ids + source_at + 1, (size_t)(left - source_at - 1) * sizeof(int32_t));
        left--;
    }
    return 0;
}

// The layer at order_index goes into the one below it. The bottom layer has none below and is
// refused.
int SV_MergeDown(snapshot_t *snapshot, int32_t order_index, int32_t flags) {
    if (AtIndex(snapshot, order_index) == nullptr || AtIndex(snapshot, order_index + 1) == nullptr) {
        return ERR_INVALID_BLOB_ID;
    }
    int32_t indexes[2] = {order_index, order_index + 1};
    return SV_MergeLayers(snapshot, 2, indexes, flags);
}

// Input list for SV_MergeSelectedLayers: the caller fills the first count entries in any order, as
// SV_MergeLayers sorts them. The records must still be readable at the call, since their ids are
// taken from them.
layer_t *sv_merge_layers[SV_MAX_LAYERS];

int SV_MergeSelectedLayers(int32_t count, int32_t flags) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr || count < 0 || count > SV_MAX_LAYERS) {
        return ERR_MISSING_ARGUMENT;
    }
    // The list may have been filled before the change began: each entry is
    // found again by its id in the snapshot being changed.
    int32_t indexes[SV_MAX_LAYERS];
    for (int32_t i = 0; i < count; i++) {
        const layer_t *listed = sv_merge_layers[i];
        // An entry that is null, or whose id has no layer in the current snapshot, becomes -1 and
        // refuses the whole merge before anything changes.
        int32_t index = listed != nullptr ? SV_LayerOrderIndex(SV_GetLayerById(snapshot, listed->id)) : -1;
        if (index < 0) {
            return ERR_INVALID_BLOB_ID;
        }
        indexes[i] = index;
    }
    return SV_MergeLayers(snapshot, count, indexes, flags);
}

// ---------------------------------------------------------------------------
// Gradients on a temporary layer
//
// The gradient tool draws into a layer of its own above the target, in a
// hidden temporary step, so that every drag redraws one layer and the
// document itself only changes when the tool commits.

static struct {
    // Both ids are -1 while no gradient is set up; SV_BeginGradient sets them as its last step, so
    // a failed start leaves SV_UpdateGradient without a layer to draw on.
    int32_t temp_id;
    int32_t target_id;
    int16_t color_a[4];
    int16_t color_b[4];
    int32_t erase;
    int32_t alpha_lock;
} gradient = {-1, -1, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0};

static int IsUnitValue(float value) { return value >= 0 && value <= 1; }  // false for NaN

// Callers must have checked that there is a current snapshot; it is used here without a test.
static void TouchCurrent(void) {
    sv_current_snapshot->header.access_time = sv.frame_clock;
    SV_MarkDirty(&sv_current_snapshot->header);
}

// Releases a layer's tree and gives it an empty root; its cached atlas tiles
// go first, while the old tree still names them.
static int ResetLayerTree(layer_t *layer) {
    SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
    SV_AtlasInvalidateTree(layer->group, layer->root);
    // If no node can be made, the old tree stays in place and 0 is returned, so callers skip the
    // layer and do not draw into it.
    int32_t root = SV_CreateNode(N_STATE_COMPUTED, layer->id, 0, 0);
    if (root == 0) {
        BUG();
        return 0;
    }
    SV_ReleaseNodeTree(layer->root);
    layer->root = root;
    return 1;
}

// Prepares the colours and a temporary layer above the target, but draws nothing;
// SV_UpdateGradient does that for each drag. Returns the id of the target, or 0 when the input is
// refused or a step fails. The gradient runs from the given colour to full transparency.
int32_t SV_BeginGradient(int32_t blend, const float color[3]) {
    // The mode and colour come from the tool and from console lines.
    if (blend < 0 || blend > BLEND_REPLACE || !IsUnitValue(color[0]) || !IsUnitValue(color[1]) ||
        !IsUnitValue(color[2])) {
        Print_ErrorWide(textInvalidGradient);
        return 0;
    }
    float opacity = MT_VariableExists("fill_opacity") ? MT_GetVariableFloat("fill_opacity") : 1.0f;
    if (!IsUnitValue(opacity)) {
        opacity = 1.0f;
    }
    // The colours are premultiplied 14-bit values. At opacity 0.5, d is 8192; a channel of 0.5 is
    // 8192 as well, and (8192 * 8192) >> 14 gives 4096. The end colour is zero in all four
    // channels.
    int16_t d = (int16_t)(opacity * 16384);
    for (int i = 0; i < 3; i++) {
        int32_t c = (int32_t)(color[i] * 16384);
        gradient.color_a[i] = (int16_t)((d * c) >> 14);
        gradient.color_b[i] = 0;
    }
    gradient.color_a[3] = d;
    gradient.color_b[3] = 0;
    gradient.temp_id = gradient.target_id = -1;
    gradient.erase = 0;

    snapshot_t *snapshot = SV_BeginChange(u"Gradient (zombie)", nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN);
    if (snapshot == nullptr) {
        return 0;
    }
    SV_EnsureLayer(snapshot, 0);
    layer_t *target = SV_GetFirstSelectedLayer(snapshot);
    if (target == nullptr) {
        target = AtIndex(snapshot, 0);
    }
    SV_DeselectAllLayers(snapshot);
    if (target == nullptr) {
        return 0;
    }
    // The target alone is selected again. With the two flags passed below, creating the temporary
    // layer leaves that selection as it is.
    target->flags |= LAYER_SELECTED;
    SV_MarkDirty(&snapshot->header);

    // Taking the target's own index places the temporary layer directly above it.
    layer_t *temp = SV_CreateLayer(snapshot, SV_LayerOrderIndex(target), u"temp",
                                   SV_NEW_LAYER_KEEP_SELECTION | SV_NEW_LAYER_UNSELECTED);
    if (temp == nullptr) {
        return 0;
    }
    // Clipping shows the gradient only where the target has pixels, so a locked alpha is respected
    // in the preview too.
    if (target->flags & LAYER_ALPHA_LOCK) {
        temp->flags |= LAYER_CLIPPED;
    }
    // On other layers the temporary layer itself blends as an eraser. On the background it is an
    // ordinary layer in the clear colour scaled by opacity d, which fades the old pixels towards
    // that colour. The erase flag is kept in both cases, since SV_UpdateGradient limits its work
    // by it.
    if (blend == BLEND_ERASE) {
        gradient.erase = 1;
        if (target->flags & LAYER_BACKGROUND) {
            // Erasing the background paints the background colour back.
            for (int i = 0; i < 4; i++) {
                gradient.color_a[i] = (int16_t)((snapshot->clearColor[i] * d) >> 14);
                gradient.color_b[i] = 0;
            }
            blend = BLEND_NORMAL;
        }
    }
    temp->blend = blend;
    // Sharing the group makes this layer no top-level layer, so it is not picked as the active
    // one. It also sends the atlas calls for its tree to the target's group.
    temp->group = target->group;
    temp->flags |= LAYER_TEMP_GRADIENT;
    gradient.temp_id = temp->id;
    gradient.target_id = target->id;
    gradient.alpha_lock = (target->flags & LAYER_ALPHA_LOCK) != 0;
    return target->id;
}

// Redraws the temporary layer from nothing for each new pair of points, so drags do not pile up.
// Only points that are not finite give an error; without a gradient in progress the call does
// nothing and returns 0.
int SV_UpdateGradient(int32_t radial, float x0, float y0, float x1, float y1) {
    if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) {
        Print_ErrorWide(textInvalidGradient);
        return ERR_UNEXPECTED_TOKEN;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    TouchCurrent();
    layer_t *temp = gradient.temp_id < 0 ? nullptr : SV_GetLayerById(snapshot, gradient.temp_id);
    if (temp == nullptr || !(temp->flags & LAYER_TEMP_GRADIENT)) {
        return 0;
    }
    // Work still queued for the previous drag is cancelled before the tree is replaced, so it
    // cannot draw old points into the new one.
    SV_CancelSnapshotLinks(snapshot);
    if (!ResetLayerTree(temp)) {
        return 0;
    }
    sv_link_t *link = SV_CreateLink(temp, 0, 0);
    if (link == nullptr) {
        return 0;
    }
    link->name = "SV_UpdateGradient";
    link->row_kernel = radial ? SV_KernelRadialGradient : SV_KernelLinearGradient;
    sv_gradient_t *parameters = (sv_gradient_t *)link->parameters;
    parameters->a[0] = x0;
    parameters->a[1] = y0;
    parameters->b[0] = x1;
    parameters->b[1] = y1;
    memcpy(parameters->color_a, gradient.color_a, sizeof(parameters->color_a));
    memcpy(parameters->color_b, gradient.color_b, sizeof(parameters->color_b));
    if (radial) {
        // Only nodes within the circle are visited.
        link->flags |= SV_LINK_RADIAL;
        link->radial[0] = x0;
        link->radial[1] = y0;
        // Beyond the radius the kernel lays on the end colour, which SV_BeginGradient sets to zero
        // and which changes no pixel, so those nodes can be left out. The extra unit keeps the rim
        // inside the limit. A linear gradient has full colour on one whole side and cannot be cut
        // this way.
        link->radial[2] = hypotf(x1 - x0, y1 - y0) + 1;
    }
    if (gradient.erase || gradient.alpha_lock) {
        // Only where the target has pixels can anything change.
        link->flags |= SV_LINK_SECOND_LAYER;
        link->second_layer = gradient.target_id;
    }
    SV_QueueLink(link);
    return 0;
}

// ---------------------------------------------------------------------------
// The move tool
//
// A layer move rebuilds each selected layer from the step before the move,
// shifted by the whole offset of the drag, so that moving back and forth
// never resamples. A selection move runs as previews inside a transaction:
// each delta replaces the previous preview.

static struct {
    // The two active flags belong to layer moves and selection moves, and keep a repeated
    // SV_MoveBegin from starting again. The deltas hold the drag in progress, while the sum of
    // finished drags is kept in the snapshot's moveOffset.
    int32_t layer_active;
    int32_t select_active;
    int32_t mode;  // selection moves: 0 move, 1 copy, 2 the outline only
    int32_t duplicate;
    int32_t start[2];
    int32_t layer_delta[2];
    int32_t select_delta[2];
} move;

// Offsets beyond the canvas mean nothing and would overflow when summed.
static int IsMoveInput(int32_t x, int32_t y) {
    if (x < -CANVAS_EXTENT || x > CANVAS_EXTENT || y < -CANVAS_EXTENT || y > CANVAS_EXTENT) {
        Print_ErrorWide(textInvalidMoveOffset);
        return 0;
    }
    return 1;
}

// Holds a sum of offsets to the range IsMoveInput accepts, so that many drags in one direction
// cannot make it grow without limit.
static int32_t ClampOffset(int32_t value) {
    return value < -CANVAS_EXTENT ? -CANVAS_EXTENT : value > CANVAS_EXTENT ? CANVAS_EXTENT : value;
}

// Moved content is computed finely first: the work detail drops by one for
// the next few frames.
#define MOVE_DETAIL_FRAMES 5

// Entry 1 takes the detail of entry 0 less one, but not below 0, and entry 2 the number of frames.
// Each drag sets the frames anew, so the change lasts as long as the dragging.
static void RefineMovedWork(void) {
    int32_t detail = sv.work_detail[0] - 1;
    sv.work_detail[1] = detail < 0 ? 0 : detail;
    sv.work_detail[2] = MOVE_DETAIL_FRAMES;
}

static int HasSelection(void) { return sv_current_snapshot != nullptr && sv_current_snapshot->selection != nullptr; }

// Measures from the start point that SV_MoveSetMode stored. With SV_MOVE_AXIS only the larger part
// is kept: from (10, 10) to (40, 25) the delta (30, 15) becomes (30, 0). When both are equal the
// vertical part stays.
static void MoveDeltaOf(int32_t out[2], int32_t x, int32_t y, int32_t flags) {
    out[0] = ClampOffset(x - move.start[0]);
    out[1] = ClampOffset(y - move.start[1]);
    if (flags & SV_MOVE_AXIS) {
        if (abs(out[0]) > abs(out[1])) {
            out[1] = 0;
        } else {
            out[0] = 0;
        }
    }
}

// The preview mark is in the table of contents, not in the snapshot, so the id and the entry type
// are checked before the flag is read.
static int IsPreview(const snapshot_t *snapshot) {
    int32_t id = snapshot->header.id;
    return SV_IsValidId(id) && sv.toc[id].type == BLOB_SNAP && (sv.toc[id].snap_flags & SNAP_PREVIEW);
}

// With a selection it opens a transaction, in which the previews of SV_MoveSelectDelta replace one
// another until SV_MoveCommit. Without one it sets moveCount to 0, which tells the next
// SV_MoveLayerDelta to begin a step. A second call before the commit leaves a running move as it
// is.
void SV_MoveBegin(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return;
    }
    if (snapshot->selection != nullptr) {
        if (!move.select_active) {
            move.select_active = 1;
            move.mode = 0;
            SV_BeginTransaction();
            // The global is read again, because opening the transaction may have changed which
            // snapshot is current.
            sv_current_snapshot->moveOffset[0] = sv_current_snapshot->moveOffset[1] = 0;
        }
        return;
    }
    // Drags until the commit add up to one step.
    if (!move.layer_active) {
        move.layer_active = 1;
        TouchCurrent();
        snapshot->moveCount = 0;
        snapshot->moveOffset[0] = snapshot->moveOffset[1] = 0;
    }
}

// Sets the point from which the following deltas are measured, and the kind of move, so it comes
// before them. For a selection SV_MOVE_OUTLINE counts only together with SV_MOVE_COPY; alone it
// gives mode 0, a plain move.
void SV_MoveSetMode(int32_t start_x, int32_t start_y, int32_t flags) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return;
    }
    move.start[0] = start_x;
    move.start[1] = start_y;
    if (snapshot->selection != nullptr) {
        int32_t mode = !(flags & SV_MOVE_COPY) ? 0 : (flags & SV_MOVE_OUTLINE) ? 2 : 1;
        if (mode != move.mode || mode == 1) {
            // Each copy, and each change of mode, becomes a step of its own.
            SV_CommitTransaction();
            SV_BeginTransaction();
            sv_current_snapshot->moveOffset[0] = sv_current_snapshot->moveOffset[1] = 0;
        }
        move.mode = mode;
        SV_MarkDirty(&sv_current_snapshot->header);
        return;
    }
    move.duplicate = (flags & SV_MOVE_COPY) != 0;
    // A moveCount of 0 makes the next SV_MoveLayerDelta begin a new step, and that is where the
    // copy is made. So each drag with SV_MOVE_COPY leaves another copy.
    if (move.duplicate) {
        snapshot->moveCount = 0;
    }
    SV_MarkDirty(&snapshot->header);
}

// Bounds as left, top, right, bottom. A null or empty layer gives bounds whose low side is not
// below the high side, which callers test to skip the layer.
static void ContentBounds(const layer_t *layer, int32_t bounds[4]) {
    int32_t mins[2] = {SV_EMPTY_MIN, SV_EMPTY_MIN};
    int32_t maxs[2] = {SV_EMPTY_MAX, SV_EMPTY_MAX};
    if (layer != nullptr) {
        SV_NodeTreeBounds(layer->root, mins, maxs, 0);
    }
    bounds[0] = mins[0];
    bounds[1] = mins[1];
    bounds[2] = maxs[0];
    bounds[3] = maxs[1];
}


// Opens the step that all drags up to the commit share. The raised moveCount keeps later deltas
// from opening another. What the layers looked like before the move stays in the previous
// snapshot, and each selected layer notes its source id and content bounds here.
static void StartLayerMoveStep(void) {
    snapshot_t *snapshot = SV_BeginChange(textSnapshotMoveTool, nullptr, 0);
    if (snapshot == nullptr) {
        return;
    }
    snapshot->moveCount += 1;
    snapshot->moveOffset[0] = snapshot->moveOffset[1] = 0;
    for (int32_t i = 0; i < LayerCount(snapshot); i++) {
        layer_t *layer = AtIndex(snapshot, i);
        if (layer->flags & LAYER_SELECTED) {
            layer->move_source = layer->id;
            // The bounds must be taken now, while the tree is still unmoved: SV_MoveLayerDelta
            // empties it each time and shifts these stored bounds by the whole offset.
            ContentBounds(layer, layer->move_bounds);
        }
    }
    if (!move.duplicate || snapshot->layerCount >= SV_MAX_LAYERS) {
        return;
    }
    // A copy is moved and its source stays in place.
    layer_t *source = nullptr;
    // Only the uppermost selected top-level layer is copied. If there is none, or if it is the
    // background, the function ends here and the selected layers are moved themselves.
    for (int32_t i = 0; i < LayerCount(snapshot) && source == nullptr; i++) {
        layer_t *layer = AtIndex(snapshot, i);
        if ((layer->flags & LAYER_SELECTED) && IsTopLevel(layer)) {
            source = layer;
        }
    }
    if (source == nullptr || (source->flags & LAYER_BACKGROUND)) {
        return;
    }
    // Clearing the selection first means that just the copy ends up selected, and so moved. If the
    // copy cannot be made, the source is selected again and moves instead.
    SV_DeselectAllLayers(snapshot);
    layer_t *copy = SV_CreateLayer(snapshot, SV_LayerOrderIndex(source), source->wname, 0);
    if (copy == nullptr) {
        source->flags |= LAYER_SELECTED;
        return;
    }
    copy->blend = source->blend;
    copy->opacity = source->opacity;
    copy->flags |= (source->flags & LAYER_COLLAPSED) | LAYER_SELECTED;
    // The copy does not exist in the previous snapshot, so it reads its pixels from the layer the
    // source reads from, with the same bounds.
    copy->move_source = source->move_source;
    memcpy(copy->move_bounds, source->move_bounds, sizeof(copy->move_bounds));
}

// Takes the position of the pointer, not a step since the last call. Each call empties the
// selected layers and queues one copy per layer from the previous snapshot at the total offset, so
// calls replace each other and the pixels are copied once, however long the drag.
int SV_MoveLayerDelta(int32_t x, int32_t y, int32_t flags) {
    if (!IsMoveInput(x, y)) {
        return ERR_UNEXPECTED_TOKEN;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return 0;
    }
    TouchCurrent();
    if (snapshot->moveCount == 0) {
        StartLayerMoveStep();
        // StartLayerMoveStep makes a new snapshot current, so the local pointer is fetched again
        // before anything is changed.
        snapshot = sv_current_snapshot;
    }
    SV_CancelSnapshotLinks(snapshot);
    MoveDeltaOf(move.layer_delta, x, y, flags);
    // Earlier drags of the same step are in moveOffset. After a drag of 30 that ended, a second
    // drag of -10 gives 20, counted from the original place and not from the last result.
    int32_t offset[2] = {ClampOffset(move.layer_delta[0] + snapshot->moveOffset[0]),
                         ClampOffset(move.layer_delta[1] + snapshot->moveOffset[1])};
    snapshot_t *source_snapshot = SV_GetPrevSnapshot(snapshot);
    for (int32_t i = 0; i < LayerCount(snapshot); i++) {
        layer_t *layer = AtIndex(snapshot, i);
        if (!(layer->flags & LAYER_SELECTED) || !ResetLayerTree(layer)) {
            continue;
        }
        // When the noted source is not in the previous snapshot, the layer falls back to its own
        // id.
        if (source_snapshot == nullptr || SV_GetLayerById(source_snapshot, layer->move_source) == nullptr) {
            layer->move_source = layer->id;
        }
        int32_t box[4] = {layer->move_bounds[0] + offset[0], layer->move_bounds[1] + offset[1],
                          layer->move_bounds[2] + offset[0], layer->move_bounds[3] + offset[1]};
        if (layer->move_bounds[0] >= layer->move_bounds[2] || layer->move_bounds[1] >= layer->move_bounds[3]) {
            continue;  // nothing to carry
        }
        sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_FRAME | SV_LINK_SOURCE_OFFSET);
        if (link == nullptr) {
            continue;
        }
        link->name = "SV_MoveLayerDelta";
        link->source_layer = layer->move_source;
        link->offset[0] = offset[0];
        link->offset[1] = offset[1];
        link->row_kernel = SV_KernelCopyRow;
        // The link is cut to where the content lands, so empty parts of the canvas cost no work.
        // With nothing left it was never queued and has to be freed here.
        if (!SV_CutLinkBounds(link, box)) {
            SV_FreeLink(link);
            continue;
        }
        SV_QueueLink(link);
    }
    RefineMovedWork();
    return 0;
}

// Shows a move of the selected pixels as a preview step. The last preview is undone first, so the
// selection and the layers are the unmoved ones again, and the total offset is applied to them.
// Depending on the mode, the old place is cleared, kept, or no pixels are touched at all.
int SV_MoveSelectDelta(int32_t x, int32_t y, int32_t flags) {
    if (!IsMoveInput(x, y)) {
        return ERR_UNEXPECTED_TOKEN;
    }
    snapshot_t *current = sv_current_snapshot;
    if (current == nullptr || current->selection == nullptr) {
        return 0;
    }
    int32_t base[2] = {0, 0};
    // The sum of finished drags lives in the preview that is about to be undone, so it is read
    // first and then stored in the new one. On the first delta there is no preview and the sum
    // starts at zero.
    if (IsPreview(current)) {
        base[0] = current->moveOffset[0];
        base[1] = current->moveOffset[1];
        SV_Undo();
    }
    snapshot_t *snapshot = SV_BeginChange(textSnapshotMoveTool, nullptr, SV_CHANGE_PREVIEW | SV_CHANGE_TRANSACTION);
    if (snapshot == nullptr || snapshot->selection == nullptr) {
        return 0;
    }
    snapshot->moveOffset[0] = base[0];
    snapshot->moveOffset[1] = base[1];
    MoveDeltaOf(move.select_delta, x, y, flags);
    int32_t total[2] = {ClampOffset(base[0] + move.select_delta[0]), ClampOffset(base[1] + move.select_delta[1])};

    // The moved shape is made from the old one, so the old one is released only afterwards. From
    // here on the snapshot holds the moved outline.
    shape_t *moved = SH_MoveShape(snapshot->selection, total[0], total[1]);
    SH_ReleaseShape(snapshot->selection);
    snapshot->selection = moved;
    SV_MarkDirty(&snapshot->header);
    if (move.mode == 2) {
        return 0;
    }

    int32_t level[4];
    SH_GetLevelBounds(moved, 0, level);
    // Blur and a positive spread reach beyond the outline, so the box grows by both; a negative
    // spread does not shrink it. With no growth, level bounds of 10 to 21 give 10 >> 2 = 2 and (21
    // + 3) >> 2 = 6, plus one is 7.
    int32_t grow = snapshot->selectBlur + (snapshot->selectSpread > 0 ? snapshot->selectSpread : 0);
    // Level 0 has four samples per canvas pixel; one more pixel right and below.
    int32_t selection_box[4] = {(level[0] >> 2) - grow, (level[1] >> 2) - grow, ((level[2] + 3) >> 2) + grow + 1,
                                ((level[3] + 3) >> 2) + grow + 1};
    snapshot_t *source_snapshot = SV_GetPrevSnapshot(snapshot);
    for (int32_t i = 0; i < LayerCount(snapshot); i++) {
        layer_t *layer = AtIndex(snapshot, i);
        if (!(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        // Only a plain move clears the old place. The clear is queued before the pixels are laid
        // down, so where the old and new places overlap the moved pixels remain.
        if (move.mode == 0) {
            sv_link_t *clear = SV_CreateLink(layer, 0, SV_LINK_NO_GROW | SV_LINK_SOURCE_SELECTION);
            if (clear != nullptr) {
                clear->name = "SV_MoveSelectDelta";
                clear->row_kernel = SV_KernelFillClear;
                SV_QueueLink(clear);
            }
        }
        // The pixels land where the source had content, shifted by the move:
        // cutting to the unshifted content would drop whatever moved past it.
        int32_t content[4];
        ContentBounds(source_snapshot ? SV_GetLayerById(source_snapshot, layer->id) : nullptr, content);
        if (content[0] >= content[2] || content[1] >= content[3]) {
            continue;
        }
        int32_t box[4] = {content[0] + total[0], content[1] + total[1], content[2] + total[0], content[3] + total[1]};
        sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_FRAME | SV_LINK_SOURCE_OFFSET);
        if (link == nullptr) {
            continue;
        }
        link->name = "SV_MoveSelectDelta";
        link->source_layer = layer->id;
        link->offset[0] = total[0];
        link->offset[1] = total[1];
        link->row_kernel = SV_KernelBlendSource;
        sv_blend_source_t *parameters = (sv_blend_source_t *)link->parameters;
        parameters->opacity = 1.0f;
        parameters->mode = BLEND_NORMAL;
        parameters->flags = 0;
        // Both cuts apply: the pixels lie within the shifted content and within the moved
        // selection. If either leaves nothing, the link is freed instead of queued.
        if (!SV_CutLinkBounds(link, box) || !SV_CutLinkBounds(link, selection_box)) {
            SV_FreeLink(link);
            continue;
        }
        SV_QueueLink(link);
    }
    RefineMovedWork();
    return 0;
}

// Chooses by the selection of the current snapshot at each call; SV_MoveBegin, SV_MoveSetMode and
// SV_MoveEnd decide in the same way.
int SV_MoveDelta(int32_t x, int32_t y, int32_t flags) {
    return HasSelection() ? SV_MoveSelectDelta(x, y, flags) : SV_MoveLayerDelta(x, y, flags);
}

// Ends one drag, not the move: the last delta is added to the snapshot's moveOffset, where the
// next drag finds it as its base. Both deltas are then zeroed, so a second call adds nothing.
// Without this call between two drags, the second would start from the place before the first.
void SV_MoveEnd(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr) {
        return;
    }
    const int32_t *delta = snapshot->selection != nullptr ? move.select_delta : move.layer_delta;
    snapshot->moveOffset[0] = ClampOffset(snapshot->moveOffset[0] + delta[0]);
    snapshot->moveOffset[1] = ClampOffset(snapshot->moveOffset[1] + delta[1]);
    move.select_delta[0] = move.select_delta[1] = 0;
    move.layer_delta[0] = move.layer_delta[1] = 0;
    SV_MarkDirty(&snapshot->header);
}

// Closes the step, so the next SV_MoveBegin starts a new one. The transaction is committed first,
// and the test for a selection then looks at the snapshot that is current after it. While a
// selection exists, a layer move stays marked as active.
void SV_MoveCommit(void) {
    if (move.select_active) {
        move.select_active = 0;
        SV_CommitTransaction();
    }
    if (!HasSelection()) {
        move.layer_active = 0;
    }
}

// A complete small drag in one call: start at (0, 0), one delta, then the end. Because SV_MoveEnd
// adds each nudge to the offset, three large steps of 1 to the right come to 30. Refused input
// returns before any state is changed.
int SV_MoveNudge(int32_t dx, int32_t dy, int32_t flags) {
    // The products are formed only after the plain values have passed, which keeps the
    // multiplication small. Ten times the step must fit even for a small nudge, so both sizes
    // accept the same input.
    if (!IsMoveInput(dx, dy) || !IsMoveInput(dx * 10, dy * 10)) {
        return ERR_UNEXPECTED_TOKEN;
    }
    SV_MoveSetMode(0, 0, flags & ~SV_MOVE_LARGE_STEP);
    int32_t step = (flags & SV_MOVE_LARGE_STEP) ? 10 : 1;
    int result = HasSelection() ? SV_MoveSelectDelta(dx * step, dy * step, 0)
                                : SV_MoveLayerDelta(dx * step, dy * step, 0);
    SV_MoveEnd();
    return result;
}
