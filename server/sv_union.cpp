// Union trees: for each view, one tree of the quadtree positions that the
// shown layers have, clipped to what the view sees, to the document's frame
// and to the view's finest level, with the readiness of every position.
// Union nodes hold no references: member ids are read while building.
//
// A build is kept while nothing it read has changed, and a build with the
// same inputs then gives the kept trees again, stamping the nodes they show
// as used: an idle document of many layers would otherwise merge every
// shown layer's tree at every frame and at every prefetch.
#include "server/sv_database.h"
#include "server/sv_display.h"

#include <math.h>
#include <string.h>

#include "win/win_misc.h"

#include "brush/br_stroke.h"
#include "brush/br_tile.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"

#define MAX_VIEWS 64
// The frame's own build and the five of the prefetch rotation.
#define KEPT_BUILDS 6
// Builds of more views are made anew each time.
#define KEPT_VIEWS 4

static sv_union_t *union_roots[MAX_VIEWS];
static int32_t union_root_count;

// Everything a build reads besides the node trees (those change only with
// sv.tree_changes). Compared whole, byte for byte: a field added here or to
// the view takes part without being named in the comparison, where one left
// out would give a stale tree for a view that shows something else. Zeroed
// before it is filled, so that what no view uses compares equal.
struct union_key_t {
    const snapshot_t *snapshot;
    uint64_t tree_changes;
    int32_t snapshot_id;
    int32_t frame_set;
    int32_t frame_mins[2];
    int32_t frame_maxs[2];
    int32_t zoom_add;
    int32_t aux_add;
    int32_t hidden;
    int32_t view_count;
    sv_view_t views[KEPT_VIEWS];
    int32_t member_counts[KEPT_VIEWS];
    int32_t members[KEPT_VIEWS][SV_MAX_LAYERS];
};

// A build, its roots, and the loaded nodes it found ready.
struct union_build_t {
    int32_t in_use;
    int32_t settled;  // every root made and no position pending: no requests to repeat
    union_key_t key;
    sv_union_t *roots[KEPT_VIEWS];
    blob_t **ready;
    int32_t ready_count;
    int32_t ready_capacity;
    uint32_t last_used;
};

static union_build_t kept_builds[KEPT_BUILDS];
// Under a memory limit the reads a view wants, sent once its tree is built,
// coarse levels first: within the room the whole view comes in a level
// coarser, rather than a corner of it in full detail and the rest as the
// coarsest blocks.
#define WANTED_CAPACITY 8192
struct wanted_read_t {
    int32_t id;
    int32_t depth;
};
static wanted_read_t wanted[WANTED_CAPACITY];
static int32_t wanted_count;
static uint32_t kept_clock;
// The trees of the last build when it was not kept.
static sv_union_t *loose_roots[MAX_VIEWS];
static int32_t loose_root_count;
// The build being made into a kept slot, or null.
static union_build_t *recording;
static int64_t union_nodes_built;  // statistics: union nodes made
static int64_t union_builds_kept;  // statistics: builds given again from what was kept

int64_t SV_UnionNodesBuilt(void) { return union_nodes_built; }

int64_t SV_UnionBuildsKept(void) { return union_builds_kept; }

void SV_ResetUnionCounts(void) {
    union_nodes_built = 0;
    union_builds_kept = 0;
}

void SV_FreeUnionTree(sv_union_t *node) {
    if (node == nullptr) {
        return;
    }
    for (int q = 0; q < 4; q++) {
        SV_FreeUnionTree(node->children[q]);
        node->children[q] = nullptr;
    }
    SV_FreeUnionRecord(node);
}

static void FreeKeptTrees(union_build_t *build) {
    for (sv_union_t *&root : build->roots) {
        SV_FreeUnionTree(root);
        root = nullptr;
    }
    build->in_use = 0;
    build->settled = 0;
    build->ready_count = 0;
}

static void FreeLooseTrees(void) {
    for (int32_t i = 0; i < loose_root_count; i++) {
        SV_FreeUnionTree(loose_roots[i]);
        loose_roots[i] = nullptr;
    }
    loose_root_count = 0;
}

void SV_FreeUnionTrees(void) {
    FreeLooseTrees();
    for (union_build_t &build : kept_builds) {
        FreeKeptTrees(&build);
        if (build.ready != nullptr) {
            Spin_Lock(&heap_lock);
            Free(build.ready);
            Spin_Unlock(&heap_lock);
        }
        build.ready = nullptr;
        build.ready_capacity = 0;
    }
    recording = nullptr;
    for (int32_t i = 0; i < union_root_count; i++) {
        union_roots[i] = nullptr;
    }
    union_root_count = 0;
}

static void RecordReady(blob_t *blob) {
    union_build_t *build = recording;
    if (build->ready_count == build->ready_capacity) {
        int32_t capacity = build->ready_capacity < 256 ? 256 : build->ready_capacity * 2;
        Spin_Lock(&heap_lock);
        blob_t **grown = (blob_t **)Malloc(sv.heap, __FILE__, __LINE__, capacity * (int64_t)sizeof(blob_t *));
        if (build->ready != nullptr) {
            memcpy(grown, build->ready, (size_t)build->ready_count * sizeof(blob_t *));
            Free(build->ready);
        }
        Spin_Unlock(&heap_lock);
        build->ready = grown;
        build->ready_capacity = capacity;
    }
    build->ready[build->ready_count++] = blob;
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
    union_nodes_built++;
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
                if (recording != nullptr) {
                    RecordReady(sv.toc[members[i]].loaded);
                }
            }
        } else {
            node->state = UNION_PENDING;
            for (int32_t i = 0; i < count; i++) {
                int32_t id = members[i];
                if (sv.toc[id].loaded != nullptr || sv.toc[id].n_state != N_STATE_STORED || SV_IsRequested(id)) {
                    continue;
                }
                if (sv.mapped_ceiling > 0) {
                    if (wanted_count < WANTED_CAPACITY) {
                        wanted[wanted_count++] = {id, depth};
                    }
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
    if (node->state == UNION_PENDING && recording != nullptr) {
        recording->settled = 0;
    }
    return node;
}

static sv_view_t AdjustedView(const sv_view_t *source, int32_t zoom_add, int32_t aux_add, int32_t flags) {
    sv_view_t view = *source;
    view.zoom += (float)zoom_add;
    view.aux += (float)aux_add;
    if (flags & SV_UNION_HIDDEN) {
        view.mode = SV_VIEW_HIDDEN;
    }
    return view;
}

// The roots of the layers the view shows that are nodes.
static int32_t ViewMembers(int32_t members[SV_MAX_LAYERS], const snapshot_t *snapshot, const sv_view_t *view) {
    int32_t roots[SV_MAX_LAYERS];
    int32_t count = SV_ViewLayerRoots(roots, snapshot, view);
    int32_t member_count = 0;
    for (int32_t i = 0; i < count; i++) {
        if (SV_IsValidId(roots[i]) && sv.toc[roots[i]].type == BLOB_NODE) {
            members[member_count++] = roots[i];
        }
    }
    return member_count;
}

// Every read asked for and not yet answered is a tile to come: the room
// takes the coarsest wanted first, and the views show the rest coarser.
static void SendWanted(int32_t *counter) {
    int32_t coming = SV_CountMiscRequests() + SV_CountViewRequests() + SV_CountCalcRequests();
    for (int32_t depth = 0; depth <= SV_MAX_DEPTH; depth++) {
        for (int32_t i = 0; i < wanted_count; i++) {
            if (wanted[i].depth != depth || SV_IsRequested(wanted[i].id)) {
                continue;
            }
            if ((counter != nullptr && *counter >= SV_VIEW_REQUEST_CAP) || !SV_TilesHaveRoom(coming)) {
                wanted_count = 0;
                return;
            }
            if (counter != nullptr) {
                (*counter)++;
            }
            coming++;
            SV_SendRequest(wanted[i].id, SV_REQ_VIEW);
        }
    }
    wanted_count = 0;
}

static sv_union_t *BuildView(snapshot_t *snapshot, const sv_view_t *adjusted, const int32_t *members,
                             int32_t member_count, int32_t *counter) {
    sv_view_t view = *adjusted;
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
    if (snapshot->frameSet) {
        int32_t mins[2], maxs[2];
        SV_NodeRect(mins, maxs, 0, 0);
        if (!Overlaps(mins, maxs, snapshot)) {
            return nullptr;
        }
    }
    wanted_count = 0;
    sv_union_t *root = SV_BuildUnionNode(&area, member_count, members, 0, 0, counter);
    SendWanted(counter);
    return root;
}

sv_union_t *SV_BuildViewUnion(snapshot_t *snapshot, const sv_view_t *source, int32_t zoom_add, int32_t aux_add,
                              int32_t flags, int32_t *counter) {
    sv_view_t view = AdjustedView(source, zoom_add, aux_add, flags);
    int32_t members[SV_MAX_LAYERS];
    int32_t member_count = ViewMembers(members, snapshot, &view);
    return BuildView(snapshot, &view, members, member_count, counter);
}

// The key of a build of the views of `api` over the snapshot; the views as
// the build sees them, with the layers each shows.
static void MakeKey(union_key_t *key, const snapshot_t *snapshot, const sv_api_t *api, int32_t view_count,
                    int32_t zoom_add, int32_t aux_add, int32_t flags) {
    memset(key, 0, sizeof(*key));
    key->snapshot = snapshot;
    key->tree_changes = sv.tree_changes;
    key->snapshot_id = snapshot->header.id;
    key->frame_set = snapshot->frameSet;
    memcpy(key->frame_mins, snapshot->frameMins, sizeof(key->frame_mins));
    memcpy(key->frame_maxs, snapshot->frameMaxs, sizeof(key->frame_maxs));
    key->zoom_add = zoom_add;
    key->aux_add = aux_add;
    key->hidden = (flags & SV_UNION_HIDDEN) != 0;
    key->view_count = view_count;
    for (int32_t i = 0; i < view_count; i++) {
        key->views[i] = AdjustedView(&api->views[i], zoom_add, aux_add, flags);
        key->member_counts[i] = ViewMembers(key->members[i], snapshot, &key->views[i]);
    }
}

// A kept build of that key whose trees are whole.
static union_build_t *FindKept(const union_key_t *key) {
    for (union_build_t &build : kept_builds) {
        if (build.in_use && build.settled && memcmp(&build.key, key, sizeof(*key)) == 0) {
            return &build;
        }
    }
    return nullptr;
}

// The slot a new build of these inputs goes to: the one of the same kind
// of build when there is one, else the one unused longest.
static union_build_t *SlotFor(const union_key_t *key) {
    union_build_t *slot = &kept_builds[0];
    for (union_build_t &build : kept_builds) {
        if (build.in_use && build.key.snapshot == key->snapshot && build.key.zoom_add == key->zoom_add &&
            build.key.aux_add == key->aux_add && build.key.hidden == key->hidden) {
            return &build;
        }
        if (!build.in_use) {
            slot = &build;
        } else if (slot->in_use && (int32_t)(build.last_used - slot->last_used) < 0) {
            slot = &build;
        }
    }
    return slot;
}

void SV_BuildUnionTrees(snapshot_t *snapshot, const sv_api_t *api, int32_t zoom_add, int32_t aux_add, int32_t flags) {
    if (snapshot == nullptr || api == nullptr) {
        return;
    }
    FreeLooseTrees();
    union_root_count = 0;
    int32_t views = api->view_count < 0 ? 0 : (api->view_count > MAX_VIEWS ? MAX_VIEWS : api->view_count);
    union_build_t *slot = nullptr;
    static union_key_t key;
    if (views <= KEPT_VIEWS) {
        MakeKey(&key, snapshot, api, views, zoom_add, aux_add, flags);
        union_build_t *kept = FindKept(&key);
        if (kept != nullptr) {
            for (int32_t i = 0; i < kept->ready_count; i++) {
                kept->ready[i]->access_time = sv.frame_clock;
            }
            for (int32_t i = 0; i < views; i++) {
                union_roots[i] = kept->roots[i];
            }
            union_root_count = views;
            kept->last_used = ++kept_clock;
            union_builds_kept++;
            return;
        }
        slot = SlotFor(&key);
        FreeKeptTrees(slot);
        slot->in_use = 1;
        slot->settled = 1;
        slot->key = key;
        slot->last_used = ++kept_clock;
        recording = slot;
    }
    int32_t counter = SV_CountViewRequests();
    int32_t *shared = (flags & SV_UNION_NO_LIMIT) ? nullptr : &counter;
    for (int32_t i = 0; i < views; i++) {
        const sv_view_t *view = &api->views[i];
        if (slot != nullptr) {
            union_roots[i] = BuildView(snapshot, &key.views[i], key.members[i], key.member_counts[i], shared);
            slot->roots[i] = union_roots[i];
        } else {
            union_roots[i] = SV_BuildViewUnion(snapshot, view, zoom_add, aux_add, flags, shared);
            loose_roots[i] = union_roots[i];
            loose_root_count = i + 1;
        }
        union_root_count = i + 1;
        if (union_roots[i] == nullptr) {
            if (slot != nullptr) {
                slot->settled = 0;
            }
            if (Win_ReportAssert("SV_BuildUnionTrees: Got NULL root (comp: %i, origin: %.1f %.1f)\n", view->mode,
                                 (double)view->position[0], (double)view->position[1]) == 0) {
                recording = nullptr;
                WIN_STOP();
            }
        }
    }
    recording = nullptr;
}
