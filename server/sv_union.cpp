// Union trees: for each view, one tree of the quadtree positions that the
// shown layers have, clipped to what the view sees, to the document's frame
// and to the view's finest level, with the readiness of every position.
// Union nodes hold no references: member ids are read while building.
#include "server/sv_display.h"

#include <math.h>
#include <string.h>

#include "win/win_misc.h"

#include "brush/br_stroke.h"
#include "brush/br_tile.h"

#define MAX_VIEWS 64

static sv_union_t *union_roots[MAX_VIEWS];
static int32_t union_root_count;

void SV_FreeUnionTree(sv_union_t *node) {
    if (node == nullptr) {
        return;
    }
    for (int q = 0; q < 4; q++) {
        SV_FreeUnionTree(node->children[q]);
        node->children[q] = nullptr;
    }
    node->next_free = sv.free_unions;
    sv.free_unions = node;
}

void SV_FreeUnionTrees(void) {
    for (int32_t i = 0; i < union_root_count; i++) {
        SV_FreeUnionTree(union_roots[i]);
        union_roots[i] = nullptr;
    }
    union_root_count = 0;
}

int32_t SV_UnionRootCount(void) { return union_root_count; }

sv_union_t *SV_UnionRoot(int32_t index) {
    return index >= 0 && index < union_root_count ? union_roots[index] : nullptr;
}

static int32_t OwnFloor(const sv_union_t *node) {
    return node->state == UNION_PENDING && node->live_smudge ? node->level + 1 : 0;
}

int32_t SV_UnionFloorLevel(const sv_union_t *node) {
    int32_t floor_level = 0;
    for (int q = 0; q < 4; q++) {
        const sv_union_t *child = node->children[q];
        if (child == nullptr) {
            continue;
        }
        int32_t own = OwnFloor(child);
        int32_t below = SV_UnionFloorLevel(child);
        floor_level = own > floor_level ? own : floor_level;
        floor_level = below > floor_level ? below : floor_level;
    }
    return floor_level;
}

// 1 when the node holds a stroke tile of a stroke that smudges.
static int IsLiveSmudge(const toc_entry_t *entry) {
    if (entry->stroke_tile == nullptr) {
        return 0;
    }
    const stroke_tile_t *tile = (const stroke_tile_t *)entry->stroke_tile;
    return tile->stroke != nullptr && (int32_t)(tile->stroke->params.smudge * 16384.0f) != 0;
}

static int Overlaps(const int32_t mins[2], const int32_t maxs[2], const snapshot_t *snapshot) {
    // Touching counts.
    return maxs[0] >= snapshot->frameMins[0] && mins[0] <= snapshot->frameMaxs[0] &&
           maxs[1] >= snapshot->frameMins[1] && mins[1] <= snapshot->frameMaxs[1];
}

sv_union_t *SV_BuildUnionNode(const sv_union_area_t *area, int32_t count, const int32_t *members, int32_t key,
                              int32_t depth, int32_t *counter) {
    if (SV_MAX_DEPTH - depth < area->floor_level) {
        return nullptr;
    }
    int32_t mins[2], maxs[2];
    if (!SV_NodeRect(mins, maxs, key, depth)) {
        return nullptr;
    }
    float fmin[2] = {(float)mins[0], (float)mins[1]};
    float fmax[2] = {(float)maxs[0], (float)maxs[1]};
    if (Math_RectVsPlanes(fmin, fmax, area->edges) < 0) {
        return nullptr;
    }
    sv_union_t *node = SV_AllocUnionNode();
    memset(node, 0, sizeof(*node));
    node->level = SV_MAX_DEPTH - depth - area->floor_level;
    node->depth = depth;
    node->key = key;
    node->box[0] = node->box[1] = SV_EMPTY_MIN;
    node->box[2] = node->box[3] = SV_EMPTY_MAX;
    for (int32_t i = 0; i < count; i++) {
        const toc_entry_t *entry = &sv.toc[members[i]];
        for (int axis = 0; axis < 2; axis++) {
            node->box[axis] = entry->box[axis] < node->box[axis] ? entry->box[axis] : node->box[axis];
            node->box[2 + axis] = entry->box[2 + axis] > node->box[2 + axis] ? entry->box[2 + axis] : node->box[2 + axis];
        }
        node->live_smudge |= IsLiveSmudge(entry);
    }
    if (depth <= SV_COMPUTED_DEPTH) {
        node->state = UNION_COARSE;
    } else {
        int pending = 0, loaded = 1;
        for (int32_t i = 0; i < count; i++) {
            const toc_entry_t *entry = &sv.toc[members[i]];
            pending |= entry->work[0] != 0 || entry->work[1] != 0;
            loaded &= entry->loaded != nullptr;
        }
        if (pending) {
            node->state = UNION_PENDING;
        } else if (loaded) {
            node->state = UNION_READY;
            for (int32_t i = 0; i < count; i++) {
                sv.toc[members[i]].loaded->access_time = sv.frame_clock;
            }
        } else {
            node->state = UNION_PENDING;
            for (int32_t i = 0; i < count; i++) {
                int32_t id = members[i];
                if (sv.toc[id].loaded != nullptr || sv.toc[id].n_state != N_STATE_STORED || SV_IsRequested(id)) {
                    continue;
                }
                if (counter != nullptr) {
                    if (*counter >= SV_VIEW_REQUEST_CAP) {
                        break;
                    }
                    (*counter)++;
                }
                SV_SendRequest(id, SV_REQ_VIEW);
            }
        }
    }
    int32_t child_members[SV_MAX_LAYERS];
    for (int32_t q = 0; q < 4; q++) {
        int32_t child_count = 0;
        for (int32_t i = 0; i < count; i++) {
            int32_t child = sv.toc[members[i]].children[q];
            if (child != 0 && SV_IsValidId(child) && sv.toc[child].type == BLOB_NODE) {
                child_members[child_count++] = child;
            }
        }
        if (child_count == 0) {
            continue;
        }
        int32_t child_key = key | (q << (2 * depth));
        if (area->snapshot->frameSet) {
            int32_t cmins[2], cmaxs[2];
            SV_NodeRect(cmins, cmaxs, child_key, depth + 1);
            if (!Overlaps(cmins, cmaxs, area->snapshot)) {
                continue;
            }
        }
        node->children[q] = SV_BuildUnionNode(area, child_count, child_members, child_key, depth + 1, counter);
    }
    return node;
}

sv_union_t *SV_BuildViewUnion(snapshot_t *snapshot, const sv_view_t *source, int32_t zoom_add, int32_t aux_add,
                              int32_t flags, int32_t *counter) {
    sv_view_t view = *source;
    view.zoom += (float)zoom_add;
    view.aux += (float)aux_add;
    if (flags & SV_UNION_HIDDEN) {
        view.mode = SV_VIEW_HIDDEN;
    }
    float radians = view.rotation * 0.017453292f;
    float c = cosf(radians), s = sinf(radians);
    float m[4] = {view.flip[0] * c, -view.flip[1] * s, view.flip[0] * s, view.flip[1] * c};
    float axes[4] = {m[0], m[2], m[1], m[3]};
    if (m[0] * m[3] - m[1] * m[2] != 0.0f) {
        // The matrix turns screen directions into canvas ones, so the
        // screen's axes on the canvas are its columns, the rows of its
        // inverse. The inverse's columns would turn the area the other way:
        // a view turned by other than a right angle would lose the tiles in
        // two of its corners.
        float inverse[4];
        Math_Inverse2x2(inverse, m);
        axes[0] = inverse[0], axes[1] = inverse[1], axes[2] = inverse[2], axes[3] = inverse[3];
    }
    sv_union_area_t area;
    float scale = exp2f(view.zoom);
    Math_MakeRectPlanes(area.edges, view.position, axes, (float)(view.width + 4) * scale,
                        (float)(view.height + 4) * scale);
    int32_t floor_level = (int32_t)floorf(view.zoom + view.aux);
    area.floor_level = floor_level < 0 ? 0 : (floor_level > 6 ? 6 : floor_level);
    area.snapshot = snapshot;
    int32_t roots[SV_MAX_LAYERS];
    int32_t count = SV_ViewLayerRoots(roots, snapshot, &view);
    int32_t members[SV_MAX_LAYERS];
    int32_t member_count = 0;
    for (int32_t i = 0; i < count; i++) {
        if (SV_IsValidId(roots[i]) && sv.toc[roots[i]].type == BLOB_NODE) {
            members[member_count++] = roots[i];
        }
    }
    if (snapshot->frameSet) {
        int32_t mins[2], maxs[2];
        SV_NodeRect(mins, maxs, 0, 0);
        if (!Overlaps(mins, maxs, snapshot)) {
            return nullptr;
        }
    }
    return SV_BuildUnionNode(&area, member_count, members, 0, 0, counter);
}

void SV_BuildUnionTrees(snapshot_t *snapshot, const sv_api_t *api, int32_t zoom_add, int32_t aux_add, int32_t flags) {
    if (snapshot == nullptr || api == nullptr) {
        return;
    }
    SV_FreeUnionTrees();
    int32_t counter = SV_CountViewRequests();
    int32_t *shared = (flags & SV_UNION_NO_LIMIT) ? nullptr : &counter;
    int32_t views = api->view_count < 0 ? 0 : (api->view_count > MAX_VIEWS ? MAX_VIEWS : api->view_count);
    for (int32_t i = 0; i < views; i++) {
        const sv_view_t *view = &api->views[i];
        union_roots[i] = SV_BuildViewUnion(snapshot, view, zoom_add, aux_add, flags, shared);
        union_root_count = i + 1;
        if (union_roots[i] == nullptr &&
            Win_ReportAssert("SV_BuildUnionTrees: Got NULL root (comp: %i, origin: %.1f %.1f)\n", view->mode,
                             (double)view->position[0], (double)view->position[1]) == 0) {
            WIN_STOP();
        }
    }
}
