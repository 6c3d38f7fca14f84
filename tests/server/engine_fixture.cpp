#include "tests/server/engine_fixture.h"

#include <string.h>

#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"

FakeCalls fake;
static sv_link_t pending_link;

// ---- fakes of engine modules and neighbours not built yet -----------------

void SV_LogSession(const char *name, const char *detail, int32_t id, int32_t size) {
    fake.session.push_back(std::string(name) + " " + detail + " " + std::to_string(id));
}

const char *SV_BlobTypeName(int32_t id) {
    static const char *names[] = {"UNKNOWN", "HEAD", "SNAP", "NODE", "PIC"};
    int32_t type = SV_IsValidId(id) ? sv.toc[id].type : 0;
    return names[type >= 0 && type <= 4 ? type : 0];
}

void SV_SendRequest(int32_t id, int32_t kind) {
    fake.requests.push_back({id, kind});
    sv.toc_requests[kind - 1][id >> 3] |= (uint8_t)(1u << (id & 7));
}

void SV_CancelLinksAfterCurrent(void) {
    fake.cancel_after_current++;
    int32_t id = sv.toc[sv.current_snapshot_id].next;
    while (id != 0) {
        snapshot_t *snapshot = SV_GetSnapshot(id);
        snapshot->workLinks.first = nullptr;
        snapshot->workLinks.last = nullptr;
        id = sv.toc[id].next;
    }
}

void SV_AtlasSwitchSnapshot(snapshot_t *, snapshot_t *) { fake.atlas_switch++; }
void SV_AtlasFlush(void) { fake.atlas_flush++; }
void SV_AtlasDropTile(int32_t layer_key, int32_t node_key, int32_t depth) {
    fake.dropped_tiles.push_back({layer_key, node_key, depth});
}

int SV_GetContentBounds(snapshot_t *snapshot, int32_t mins[2], int32_t maxs[2], int32_t flag_mask, int32_t depth) {
    mins[0] = mins[1] = SV_EMPTY_MIN;
    maxs[0] = maxs[1] = SV_EMPTY_MAX;
    for (int i = 1; i < 256; i++) {
        layer_t *layer = snapshot->layersById[i];
        if (layer != nullptr && (layer->flags & flag_mask)) {
            SV_NodeTreeBounds(layer->root, mins, maxs, depth);
        }
    }
    if (mins[0] < maxs[0] && mins[1] < maxs[1]) {
        return 1;
    }
    mins[0] = mins[1] = SV_EMPTY_MIN;
    maxs[0] = maxs[1] = SV_EMPTY_MAX;
    return 0;
}

layer_t *SV_CreateLayer(snapshot_t *snapshot, int32_t order_index, const char16_t *, int32_t flags) {
    fake.created_layers.push_back(flags);
    return nullptr;
}


// ---- fixture ----------------------------------------------------------------

void EngineTest::SetUp() {
    TestEnv_Home();
    fake = FakeCalls();
    win_scale_level = 1;
    memset(&sv, 0, sizeof(sv));
    sv.heap = Heap_New();
    sv.blob_serial = 1;
    sv.frame_clock = 100000;
    sv.view_flip = 1.0f;
    sv.view_flop = 1.0f;
    sv.mapped_budget = 6000;
    Msg_Init(&sv.packet, sv.heap);
    sv.clean_list.next = sv.clean_list.prev = &sv.clean_list;
    sv.dirty_list.next = sv.dirty_list.prev = &sv.dirty_list;
    for (int i = 0; i < 2; i++) {
        Spin_Lock(&heap_lock);
        int16_t *pixels = (int16_t *)Malloc(sv.heap, __FILE__, __LINE__, 131072);
        Spin_Unlock(&heap_lock);
        memset(pixels, 0, 131072);
        sv.scratch[i] = {pixels, SV_TILE_PITCH, 4, 0, 0, 128, 128, nullptr};
    }

    // The head and the first snapshot, as a new document lays them out.
    memset(&sv_head, 0, sizeof(sv_head));
    sv_head.type = BLOB_HEAD;
    sv_head.state = BLOB_STATE_CLEAN;
    SV_LinkBlobFront(&sv.clean_list, &sv_head);
    sv.mapped_blobs = 1;
    SV_ResetToc(1);
    EXPECT_EQ(SV_AllocTocEntry(), 0);
    EXPECT_EQ(SV_AllocTocEntry(), 1);
    sv.toc[0].type = BLOB_HEAD;
    sv.toc[0].refcount = 1;
    sv.toc[0].loaded = &sv_head;
    sv.toc[0].serial = sv.blob_serial++;
    snapshot_t *first = SV_AllocSnapshot(1, nullptr);
    sv.toc[1].type = BLOB_SNAP;
    sv.toc[1].refcount = 1;
    sv.toc[1].loaded = &first->header;
    sv.toc[1].snap_flags = SNAP_FIRST;
    sv.toc[1].serial = sv.blob_serial++;
    sv.root_snapshot_id = 1;
    sv.current_snapshot_id = 1;
    sv_current_snapshot = first;
    first->frameMins[0] = first->frameMins[1] = SV_EMPTY_MIN;
    first->frameMaxs[0] = first->frameMaxs[1] = SV_EMPTY_MAX;
    first->wtext[0] = u'N';
    background = AddLayer(first, LAYER_BACKGROUND | LAYER_VISIBLE);
}

void EngineTest::TearDown() {
    Heap_Destroy(sv.heap);
    memset(&sv, 0, sizeof(sv));
    sv_current_snapshot = nullptr;
}

layer_t *EngineTest::AddLayer(snapshot_t *snapshot, int32_t flags) {
    int32_t id = 1;
    while (snapshot->layersById[id] != nullptr) {
        id++;
    }
    layer_t *layer = SV_AllocLayer();
    memset(layer, 0, sizeof(*layer));
    layer->snapshot = snapshot;
    layer->id = id;
    layer->group = id;
    layer->flags = flags;
    layer->opacity = 1.0f;
    layer->root = SV_CreateNode(N_STATE_NEW, id, 0, 0);
    snapshot->layersById[id] = layer;
    memmove(snapshot->layerOrder + 1, snapshot->layerOrder, sizeof(int32_t) * snapshot->layerCount);
    snapshot->layerOrder[0] = id;
    snapshot->layerCount++;
    return layer;
}

int32_t EngineTest::AddPath(int32_t root, int32_t x, int32_t y, int32_t to_depth) {
    int32_t key = SV_KeyFromPoint(x, y);
    int32_t id = root;
    for (int32_t depth = 0; depth < to_depth; depth++) {
        int32_t child = (key >> (2 * depth)) & 3;
        int32_t next = sv.toc[id].children[child];
        if (next == 0) {
            int32_t child_key = sv.toc[id].key | (child << (2 * depth));
            next = SV_CreateNode(N_STATE_NEW, sv.toc[id].layer_id, child_key, depth + 1);
            sv.toc[id].children[child] = next;  // the table may have moved
        }
        id = next;
    }
    return id;
}

static int32_t Duplicate(int32_t id) {
    toc_entry_t copy = sv.toc[id];
    int32_t dup = SV_CreateNode(N_STATE_DUP, copy.layer_id, copy.key, copy.depth);
    memcpy(sv.toc[dup].children, copy.children, sizeof(copy.children));
    memcpy(sv.toc[dup].box, copy.box, sizeof(copy.box));
    sv.toc[id].refcount--;  // this tree no longer holds the original
    return dup;
}

int32_t EngineTest::CopyOnWrite(layer_t *layer, int32_t x, int32_t y) {
    int32_t key = SV_KeyFromPoint(x, y);
    if (sv.toc[layer->root].refcount > 1) {
        layer->root = Duplicate(layer->root);
    }
    int32_t id = layer->root;
    for (int32_t depth = 0; depth < 15; depth++) {
        int32_t slot = (key >> (2 * depth)) & 3;
        int32_t child = sv.toc[id].children[slot];
        if (child == 0) {
            return AddPath(layer->root, x, y);
        }
        if (sv.toc[child].refcount > 1) {
            child = Duplicate(child);
            sv.toc[id].children[slot] = child;
        }
        id = child;
    }
    return id;
}

std::string EngineTest::CheckReferenceCounts() {
    std::map<int32_t, int32_t> counted;
    for (int32_t id = sv.root_snapshot_id; id != 0; id = sv.toc[id].next) {
        snapshot_t *snapshot = SV_GetSnapshot(id);
        for (int i = 1; i < 256; i++) {
            if (snapshot->layersById[i] == nullptr) {
                continue;
            }
            std::vector<int32_t> stack = {snapshot->layersById[i]->root};
            while (!stack.empty()) {
                int32_t node = stack.back();
                stack.pop_back();
                counted[node]++;
                for (int c = 0; c < 4; c++) {
                    if (sv.toc[node].children[c] != 0) {
                        stack.push_back(sv.toc[node].children[c]);
                    }
                }
            }
        }
    }
    std::string errors;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (sv.toc[id].type != BLOB_NODE) {
            continue;
        }
        if (sv.toc[id].refcount != counted[id]) {
            errors += "node " + std::to_string(id) + " has " + std::to_string(sv.toc[id].refcount) + " counted " +
                      std::to_string(counted[id]) + "\n";
        }
        counted.erase(id);
    }
    for (auto &[id, count] : counted) {
        errors += "freed node " + std::to_string(id) + " still in a tree\n";
    }
    return errors;
}

std::vector<std::pair<int32_t, int32_t>> EngineTest::Chain() {
    std::vector<std::pair<int32_t, int32_t>> chain;
    for (int32_t id = sv.root_snapshot_id; id != 0 && chain.size() < 1000; id = sv.toc[id].next) {
        chain.push_back({id, sv.toc[id].snap_flags});
    }
    return chain;
}

int32_t EngineTest::CountEntries(int32_t type) {
    int32_t count = 0;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        count += sv.toc[id].type == type;
    }
    return count;
}

void EngineTest::SetPending(int32_t snapshot_id, bool pending) {
    snapshot_t *snapshot = SV_GetSnapshot(snapshot_id);
    snapshot->workLinks.first = pending ? &pending_link : nullptr;
    snapshot->workLinks.last = pending ? &pending_link : nullptr;
}
