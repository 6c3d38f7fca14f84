// The node quadtree of each layer. A node's reference count is the number of
// layer trees, over all snapshots, that contain it; snapshots share
// unchanged nodes and work copies a shared node before changing it.
#include "server/sv_local.h"

#include <string.h>

#include "utilities/print.h"
#include "win/win_misc.h"

static int IsNode(int32_t id) { return id > 0 && id < sv.toc_count && sv.toc[id].type == BLOB_NODE; }

// A key holds two bits per depth step below the node's depth and nothing above.
static int IsKeyOfDepth(int32_t key, int32_t depth) {
    if (depth < 0 || depth > SV_MAX_DEPTH) {
        return 0;
    }
    return ((uint32_t)key >> (2 * depth)) == 0;
}

int32_t SV_CreateNode(int32_t n_state, int32_t layer_id, int32_t key, int32_t depth) {
    if (n_state < N_STATE_COMPUTED || n_state > N_STATE_DUP || layer_id < 1 || layer_id > SV_MAX_LAYERS ||
        !IsKeyOfDepth(key, depth)) {
        return 0;
    }
    int32_t id = SV_AllocTocEntry();
    if (id <= 0) {
        return 0;
    }
    toc_entry_t *entry = &sv.toc[id];
    entry->type = BLOB_NODE;
    entry->loaded = nullptr;
    entry->refcount = 1;
    entry->serial = sv.blob_serial++;
    entry->n_state = depth <= SV_COMPUTED_DEPTH ? N_STATE_COMPUTED : n_state;
    entry->layer_id = (int16_t)layer_id;
    entry->depth = (int16_t)depth;
    entry->key = key;
    entry->work[0] = 0;
    entry->work[1] = 0;
    entry->box[0] = SV_TILE_SIZE;
    entry->box[1] = SV_TILE_SIZE;
    entry->box[2] = 0;
    entry->box[3] = 0;
    memcpy(entry->stored_box, entry->box, sizeof(entry->stored_box));
    entry->node = nullptr;
    entry->stroke_tile = nullptr;
    SV_MarkDirty(&sv_head);
    return id;
}

int SV_IsEmptyBox(const uint8_t box[4]) {
    return box[0] == SV_TILE_SIZE && box[1] == SV_TILE_SIZE && box[2] == 0 && box[3] == 0;
}

// A node read from a document takes its place: the upper depths are
// computed from the ones below and never stored; the others are the file's.
static void PlaceNode(toc_entry_t *entry, int32_t key, int32_t depth) {
    if (depth > SV_COMPUTED_DEPTH) {
        entry->n_state = entry->loaded != nullptr ? N_STATE_LOADED : N_STATE_STORED;
    } else {
        entry->n_state = N_STATE_COMPUTED;
        entry->flags &= ~TOC_WRITTEN;
    }
    entry->key = key;
    entry->depth = (int16_t)depth;
}

int SV_SetNodeKeys(int32_t id, int32_t key, int32_t depth) {
    // The tree comes from a document: a bad id, a child that is no node or a
    // path longer than the last depth (a cycle among them) is a damaged file.
    if (!IsNode(id) || !IsKeyOfDepth(key, depth)) {
        return ERR_FILE_IS_CORRUPT;
    }
    toc_entry_t *entry = &sv.toc[id];
    PlaceNode(entry, key, depth);
    for (int i = 0; i < 4; i++) {
        int32_t child = entry->children[i];
        if (child == 0) {
            continue;
        }
        if (depth >= SV_MAX_DEPTH) {
            return ERR_FILE_IS_CORRUPT;
        }
        int result = SV_SetNodeKeys(child, key | (int32_t)((uint32_t)i << (2 * depth)), depth + 1);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Keys the node and what hangs below it; references that cannot be followed
// are let go on the way.
static int32_t KeyLoadedNode(int32_t layer_id, int32_t id, int32_t key, int32_t depth) {
    toc_entry_t *entry = &sv.toc[id];
    PlaceNode(entry, key, depth);
    entry->flags |= TOC_KEYED;
    int32_t cut = 0;
    for (int i = 0; i < 4; i++) {
        int32_t child = entry->children[i];
        if (child == 0) {
            continue;
        }
        int32_t child_key = key | (int32_t)((uint32_t)i << (2 * depth));
        if (depth < SV_MAX_DEPTH && IsNode(child) && sv.toc[child].layer_id == layer_id) {
            const toc_entry_t *below = &sv.toc[child];
            if (!(below->flags & TOC_KEYED)) {
                cut += KeyLoadedNode(layer_id, child, child_key, depth + 1);
                continue;
            }
            // Shared with a step read before, at the same place: keyed then.
            if (below->key == child_key && below->depth == depth + 1) {
                continue;
            }
        }
        Print_Printf("A tile of layer %i (blob %i) names as its part %i blob %i, which %s: the part is let go and "
                     "stands clear\n",
                     layer_id, id, i, child,
                     !IsNode(child) || sv.toc[child].layer_id != layer_id ? "is no tile of the layer"
                     : depth >= SV_MAX_DEPTH                                ? "lies below the last depth"
                                                                            : "another place already holds");
        entry->children[i] = 0;
        cut++;
    }
    return cut;
}

// The first step read that holds a tree gives its tiles their places; a
// later reference to one of them elsewhere (a second one, or a loop) is the
// damaged piece, and so is a child that is no tile of the root's layer or
// lies below the last depth. Each is let go alone, so that every step shows the
// rest of its tiles: the quadrant it named stands clear. A root that is no
// tile of the layer, or that another place holds, is the layer's reference
// to let go, which its reader does.
int32_t SV_KeyLoadedTree(int32_t layer_id, int32_t root) {
    if (!IsNode(root) || sv.toc[root].layer_id != layer_id) {
        return -1;
    }
    const toc_entry_t *entry = &sv.toc[root];
    if (entry->flags & TOC_KEYED) {
        return entry->key == 0 && entry->depth == 0 ? 0 : -1;
    }
    return KeyLoadedNode(layer_id, root, 0, 0);
}

static void TreeBounds(int32_t id, int32_t depth, int32_t target, int32_t mins[2], int32_t maxs[2]) {
    if (!IsNode(id) || depth > target) {
        return;
    }
    const toc_entry_t *entry = &sv.toc[id];
    if (entry->depth == target) {
        int32_t box[4];
        for (int i = 0; i < 4; i++) {
            box[i] = entry->box[i] > SV_TILE_SIZE ? SV_TILE_SIZE : entry->box[i];
        }
        // A node without content adds nothing; its inverted box would
        // otherwise stretch the rectangle toward the node.
        if (box[0] >= box[2] || box[1] >= box[3]) {
            return;
        }
        int32_t node_mins[2], node_maxs[2];
        if (!SV_NodeRect(node_mins, node_maxs, entry->key, entry->depth)) {
            return;
        }
        int shift = SV_MAX_DEPTH - entry->depth;
        for (int axis = 0; axis < 2; axis++) {
            int32_t lo = node_mins[axis] + (box[axis] << shift);
            int32_t hi = node_mins[axis] + (box[axis + 2] << shift);
            if (lo < mins[axis]) {
                mins[axis] = lo;
            }
            if (hi > maxs[axis]) {
                maxs[axis] = hi;
            }
        }
        return;
    }
    for (int i = 0; i < 4; i++) {
        if (entry->children[i] != 0) {
            TreeBounds(entry->children[i], depth + 1, target, mins, maxs);
        }
    }
}

void SV_NodeTreeBounds(int32_t id, int32_t mins[2], int32_t maxs[2], int32_t level) {
    if (level < 0 || level > SV_MAX_DEPTH || !IsNode(id)) {
        return;
    }
    TreeBounds(id, sv.toc[id].depth, SV_MAX_DEPTH - level, mins, maxs);
}

int SV_ReleaseNodeTree(int32_t id) {
    if (!IsNode(id)) {
        return ERR_INVALID_BLOB_ID;
    }
    int32_t stack[SV_TREE_STACK];
    int32_t count = 0;
    int result = 0;
    stack[count++] = id;
    while (count > 0) {
        int32_t node = stack[--count];
        toc_entry_t *entry = &sv.toc[node];
        // The first child takes the parent's place, the others are pushed.
        for (int i = 0; i < 4; i++) {
            int32_t child = entry->children[i];
            if (child == 0) {
                continue;
            }
            if (!IsNode(child) || count >= SV_TREE_STACK) {
                result = ERR_FILE_IS_CORRUPT;
                continue;
            }
            stack[count++] = child;
        }
        if (entry->refcount <= 0) {
            ASSERT(entry->refcount > 0);
            continue;
        }
        if (--entry->refcount == 0) {
            SV_FreeNode(node);
        }
    }
    return result;
}

int SV_FreeNode(int32_t id) {
    if (!IsNode(id)) {
        return ERR_INVALID_BLOB_ID;
    }
    toc_entry_t *entry = &sv.toc[id];
    blob_t *loaded = entry->loaded;
    if (loaded != nullptr) {
        sv_node_t *node = (sv_node_t *)loaded;
        ASSERT(loaded->type == BLOB_NODE && node == entry->node);
        loaded->access_time = sv.frame_clock;
        if (node->surface.tile != nullptr) {
            SV_FreeTile(node->surface.tile);
            node->surface.tile = nullptr;
            node->surface.pixels = nullptr;
        }
        SV_FreeNodeObject(node);
        entry->loaded = nullptr;
        entry->node = nullptr;
    }
    SV_AtlasDropTile(entry->layer_id, entry->key, entry->depth);
    // Clears the request bits, puts the entry on the free list and deletes
    // a written node from the file.
    return SV_FreeBlob(id);
}

static void MarkTree(int32_t id, int32_t level) {
    if (!IsNode(id) || level > SV_MAX_DEPTH) {
        return;
    }
    toc_entry_t *entry = &sv.toc[id];
    entry->flags |= TOC_MARKED;
    for (int i = 0; i < 4; i++) {
        if (entry->children[i] != 0) {
            MarkTree(entry->children[i], level + 1);
        }
    }
}

void SV_MarkNodeTree(int32_t id) { MarkTree(id, 0); }

sv_node_t *SV_CreateNodeObject(int32_t id, const sv_link_t *link) {
    if (!IsNode(id)) {
        return nullptr;
    }
    toc_entry_t *entry = &sv.toc[id];
    ASSERT(entry->loaded == nullptr);
    sv_node_t *node = SV_AllocNode(id, link->clear, nullptr);
    SV_NodeRect(node->mins, node->maxs, entry->key, entry->depth);
    sv_tile_t *tile = SV_AllocTile();
    node->surface.pixels = tile->pixels;
    node->surface.pitch = SV_TILE_PITCH;
    node->surface.stride = 4;
    node->surface.tile = tile;
    entry->n_state = N_STATE_LOADED;
    entry->loaded = &node->header;
    entry->node = node;
    SV_MarkDirty(&node->header);
    SV_MarkDirty(&sv_head);
    return node;
}
