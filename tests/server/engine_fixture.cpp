/*
 * Builds by hand, in the global `sv`, the state of a new document: the head as entry 0, the first
 * snapshot as entry 1 and a background layer. The helpers grow, share and copy node trees in the
 * table of contents and queue links on layers. Queued items are then drained either by Work, which
 * only does the bookkeeping, or by the engine's own loop in PaintPixels, which runs the kernels.
 * CheckReferenceCounts, CheckAll and LayerPixel read the outcome back. The recording transport
 * answers nothing, so tests move the acknowledged counts themselves.
 */
#include "tests/server/engine_fixture.h"

#include "server/sv_database.h"
#include "server/sv_display.h"
#include "server/sv_select_all.h"

#include <stdint.h>
#include <string.h>

#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "utilities/standard.h"

FakeCalls fake;

// ---- the storage transport, recorded --------------------------------------

CalcFakes calc;

static int32_t RecordSend(x9_conn_t *, int32_t length, const void *bytes) {
    const uint8_t *p = (const uint8_t *)bytes;
    // The bytes are copied, so a packet stays readable after the engine reuses its buffer.
    calc.packets.emplace_back(p, p + length);
    return 1;
}

// The storage thread never answers here.
static void *NoReply(x9_conn_t *, int32_t *out_length) {
    *out_length = 0;
    return nullptr;
}

static const x9_ops_t recording_ops = {nullptr, RecordSend, nullptr, NoReply, nullptr, nullptr};
// Only a token to hand around: neither callback looks at the connection, so it must not be read as
// a real one.
static x9_conn_t *fake_connection = (x9_conn_t *)&calc;

void CalcFakes_Connect(void) {
    SV_UseTransport(&recording_ops, fake_connection);
}

// The counters take increments, so the difference is passed: with 3 sent and a total of 10, it
// adds 7.
void EngineTest_CountSentTo(int32_t kind, int64_t total) { SV_CountSent(kind, total - SV_Sent(kind)); }

void EngineTest_CountAckedTo(int32_t kind, int64_t total) { SV_CountAcked(kind, total - SV_Acked(kind)); }

void EngineTest_CommitAnswered(void) {
    // Read before sending, so that just the commits this call adds are acknowledged; earlier
    // unanswered ones stay outstanding.
    int64_t commits = SV_Sent(SV_COUNT_COMMITS);
    SV_SendCommit(0, 1);
    SV_CountAcked(SV_COUNT_COMMITS, SV_Sent(SV_COUNT_COMMITS) - commits);
}


// ---- fixture ----------------------------------------------------------------

void EngineTest::SetUp() {
    TestEnv_Home();
    fake = FakeCalls();
    win_scale_level = 1;
    SV_SetInterfaceDpi(120);
    // Drops whatever the engine state pointed to without freeing it, so this comes before anything
    // is stored in `sv`, and TearDown must have destroyed the previous heap.
    memset(&sv, 0, sizeof(sv));
    SV_ResetUnionCounts();
    SV_ResetStatus();
    SV_ResetFrameCheck();
    SV_ResetDamagedTiles();
    // The modules' own records, as a fresh start finds them.
    SV_StorageReset(SV_StorageCalls());
    SV_FrameStart();
    // The packet, the scratch tiles and the snapshot below all rely on this heap.
    sv.heap = Heap_New();
    sv.blob_serial = 1;
    sv.frame_clock = 100000;
    sv.view_flip = 1.0f;
    sv.view_flop = 1.0f;
    sv.mapped_budget = 6000;
    Msg_Init(SV_Packet(), sv.heap);
    SV_BlobsStart();
    for (int i = 0; i < 2; i++) {
        Spin_Lock(&heap_lock);
        // A tile of 128 x 128 pixels with four 16-bit channels: 128 * 128 * 4 * 2 = 131072 bytes.
        // The allocation is made under the heap lock; clearing the memory needs no lock.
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
    // The order matters: the lines below write to entries 0 and 1 by number. With the head at 0, a
    // child id of 0 can mean that there is no child.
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
    SV_LinksStart();
    SV_AtlasInit(64);
}

void EngineTest::TearDown() {
    // As the engine's shut-down: the frame stage leaves union trees, scratch
    // tiles and quads in the heap that goes next.
    SV_FreeUnionTrees();
    SV_CompositeShutdown();
    SV_FreeFrameQuads();
    SV_AtlasShutdown();
    SV_FreeSessionLog();
    sv_log_session = 0;
    SV_StopHelpers();
    SV_LinksEnd();
    SV_BlobsEnd();
    SV_AllocEnd();
    // Destroyed after the modules have let go of their blocks. The state is cleared next, and the
    // snapshot pointer with it, since they would point into the dead heap.
    Heap_Destroy(sv.heap);
    memset(&sv, 0, sizeof(sv));
    sv_current_snapshot = nullptr;
}

// Takes the lowest free id from 1 up, so a removed layer's id is used again. The new layer goes to
// the front of the order, which is the top.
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
    // Moves the old entries one place down while the count is still the old one: {1} becomes {2,
    // 1} when layer 2 is added.
    memmove(snapshot->layerOrder + 1, snapshot->layerOrder, sizeof(int32_t) * snapshot->layerCount);
    snapshot->layerOrder[0] = id;
    snapshot->layerCount++;
    return layer;
}

// Each depth uses two bits of the key, the lowest pair choosing the root's child. Existing nodes
// are reused and only missing ones created. Shared nodes are not copied, so on a tree that other
// snapshots hold, CopyOnWrite is the one to call.
int32_t EngineTest::AddPath(int32_t root, int32_t x, int32_t y, int32_t to_depth) {
    int32_t key = SV_KeyFromPoint(x, y);
    int32_t id = root;
    for (int32_t depth = 0; depth < to_depth; depth++) {
        int32_t child = (key >> (2 * depth)) & 3;
        int32_t next = sv.toc[id].children[child];
        if (next == 0) {
            // A child's key is its parent's plus its own pair of bits: child 3 of a node at depth
            // 2 adds 3 << 4 = 48.
            int32_t child_key = sv.toc[id].key | (child << (2 * depth));
            next = SV_CreateNode(N_STATE_NEW, sv.toc[id].layer_id, child_key, depth + 1);
            sv.toc[id].children[child] = next;  // the table may have moved
        }
        id = next;
    }
    return id;
}

// A reference count here is the number of layer trees that reach a node, not the number of its
// parents. Two trees sharing a root and its child give both a count of 2; after the root is
// duplicated, each root has 1 while the child keeps 2, so the children's counts are not touched.
static int32_t Duplicate(int32_t id) {
    // Copied by value, because creating the node may move the table and leave a reference into it
    // dangling.
    toc_entry_t copy = sv.toc[id];
    int32_t dup = SV_CreateNode(N_STATE_DUP, copy.layer_id, copy.key, copy.depth);
    memcpy(sv.toc[dup].children, copy.children, sizeof(copy.children));
    memcpy(sv.toc[dup].box, copy.box, sizeof(copy.box));
    sv.toc[id].refcount--;  // this tree no longer holds the original
    return dup;
}

// Works from the root down, so a node is private before one of its child slots is changed;
// otherwise the other trees would see the change.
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
            // Everything above is private by now, so AddPath walks the same nodes again and
            // creates the missing rest down to the leaf.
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
                // A node is counted once for every tree that reaches it, so subtrees already seen
                // in another snapshot are walked again on purpose.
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
        // Checked ids are taken out, including the zero that the lookup above adds for an
        // unreached node. What remains was reached from a tree although its entry is no longer a
        // node.
        counted.erase(id);
    }
    for (auto &[id, count] : counted) {
        errors += "freed node " + std::to_string(id) + " still in a tree\n";
    }
    return errors;
}

std::vector<std::pair<int32_t, int32_t>> EngineTest::Chain() {
    std::vector<std::pair<int32_t, int32_t>> chain;
    // The limit ends the walk when broken links form a ring.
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

static void CountFinished(void *, void *) { fake.finished_links++; }

void EngineTest::SetPending(int32_t snapshot_id, bool pending) {
    snapshot_t *snapshot = SV_GetSnapshot(snapshot_id);
    if (!pending) {
        // Relies on SV_FreeLink taking the link off this list; the loop ends only when the list is
        // empty.
        while (snapshot->workLinks.first != nullptr) {
            SV_FreeLink(snapshot->workLinks.first);
        }
        return;
    }
    // A link on the list without items: the snapshot counts as busy.
    layer_t *layer = snapshot->layersById[snapshot->layerOrder[0]];
    sv_link_t *link = SV_CreateLink(layer, 0, 0);
    link->snapshot_id = snapshot_id;
    link->finish = CountFinished;
    // Put at the front of the list by hand instead of through SV_QueueLink, which keeps the work
    // queues untouched.
    link->prev = nullptr;
    link->next = snapshot->workLinks.first;
    if (link->next != nullptr) {
        link->next->prev = link;
    } else {
        snapshot->workLinks.last = link;
    }
    snapshot->workLinks.first = link;
}

std::vector<std::string> EngineTest::CheckAll() {
    // Has to exist before the checks run, as it collects what they report.
    ReportCatcher catcher;
    SV_AssertSnapshotChain();
    SV_AssertNodeRefCounts();
    SV_AssertBlobLists();
    SV_AssertAllSnapshots();
    // Walks with its own bounds on ids and steps, because the chain may be the very thing that is
    // broken.
    for (int32_t id = sv.root_snapshot_id, steps = 0; id > 0 && id < sv.toc_count && steps < 1000;
         id = sv.toc[id].next, steps++) {
        SV_AssertLayerTrees(id);
    }
    SV_AssertFreeList();
    return catcher.Take();
}

sv_link_t *EngineTest::QueueRect(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t flags,
                                 int16_t alpha) {
    sv_link_t *link = SV_CreateLink(layer, 0, flags);
    // Narrows the bounds the link was created with and never widens them.
    link->bounds[0] = link->bounds[0] > x0 ? link->bounds[0] : x0;
    link->bounds[1] = link->bounds[1] > y0 ? link->bounds[1] : y0;
    link->bounds[2] = link->bounds[2] < x1 ? link->bounds[2] : x1;
    link->bounds[3] = link->bounds[3] < y1 ? link->bounds[3] : y1;
    link->row_kernel = SV_KernelFillColor;
    // The same value in all four channels is premultiplied white at that alpha; 16384 is 1.0 in
    // Q14.
    int16_t color[4] = {alpha, alpha, alpha, alpha};
    memcpy(link->parameters, color, sizeof(color));
    link->finish = CountFinished;
    // Kernel, parameters and finish callback are set before this call, since the link may be
    // finished and freed inside it.
    SV_QueueLink(link);
    return link;
}

int64_t EngineTest::Work(int64_t count) {
    int64_t worked = 0;
    while (worked < count) {
        // Searched afresh for every item from the highest row down, so work that appears meanwhile
        // in a higher row is taken first.
        int row = SV_QUEUE_ROWS - 1;
        while (row >= 0 && sv.queues[row].popped == sv.queues[row].pushed) {
            row--;
        }
        if (row < 0) {
            break;
        }
        sv_work_queue_t *queue = &sv.queues[row];
        // The mask works because the capacity is a power of two: with 8 places, item 10 is in
        // place 2. The item is copied, so it stays valid once the place is given up.
        sv_work_item_t item = queue->ring[queue->popped & (queue->capacity - 1)];
        toc_entry_t *entry = &sv.toc[item.node];
        if (entry->loaded == nullptr && (entry->n_state == N_STATE_NEW || entry->n_state == N_STATE_DUP)) {
            SV_CreateNodeObject(item.node, item.link);
        }
        queue->popped++;
        item.link->progress_marks[row]++;
        // The box includes its last row and column, hence the + 1: 0 to 127 both ways adds 16384
        // pixels.
        sv.work_done += (int64_t)(item.box[2] - item.box[0] + 1) * (item.box[3] - item.box[1] + 1);
        sv.toc[item.node].work[(item.link->flags & SV_LINK_SECOND_COUNTER) ? 1 : 0]--;
        // Comes after the counters are updated and is the last use of the link, which may be freed
        // here.
        SV_FinishLink(item.link);
        worked++;
    }
    return worked;
}

// Borrowed from the caller for the length of one PaintPixels call and null otherwise.
static const std::function<void(int32_t, int32_t, int16_t *)> *paint_colour;

// Job positions count samples, so they are scaled to canvas pixels: sample 5 at size 4 asks for
// the colour at 20. Coarser levels thus take the colour at one point of each sample, not an
// average.
static void PaintKernel(sv_row_job_t *job, void *) {
    for (int32_t i = 0; i < job->width; i++) {
        (*paint_colour)((job->x + i) * job->sample_size, job->y * job->sample_size, job->row + 4 * i);
    }
}

void EngineTest::PaintPixels(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             const std::function<void(int32_t, int32_t, int16_t *)> &colour) {
    snapshot_t *snapshot = SV_BeginChange(u"Paint", nullptr, 0);
    sv_link_t *link = SV_CreateLink(snapshot->layersById[layer_id], 0, SV_LINK_NO_FRAME | SV_LINK_NO_SELECTION);
    int32_t rect[4] = {x0, y0, x1, y1};
    SV_CutLinkBounds(link, rect);
    link->row_kernel = PaintKernel;
    paint_colour = &colour;
    SV_QueueLink(link);
    // Has to work the queued items before the pointer is cleared, because the kernel calls through
    // it.
    SV_CalcLoop(0);
    paint_colour = nullptr;
}

void PatternPixel(int32_t x, int32_t y, int16_t out[4]) {
    // Alpha runs from 1 to 8192, so no pixel is fully transparent, and the colours, being
    // fractions of it, never exceed it. Pixel (1, 1) gives alpha 129 and colours 64, 43 and 32.
    int16_t a = (int16_t)(((x * 37 + y * 91) & 8191) + 1);
    out[0] = (int16_t)(a / 2);
    out[1] = (int16_t)(a / 3);
    out[2] = (int16_t)(a / 4);
    out[3] = a;
}

std::vector<int16_t> LayerPixel(const layer_t *layer, int32_t x, int32_t y, int32_t depth) {
    int32_t level = SV_MAX_DEPTH - depth;
    // Keys are made from canvas pixels, so the point is scaled up first: at depth 13, sample 5 is
    // canvas pixel 20. The node's origin is scaled down by the same shift below.
    int32_t key = SV_KeyFromPoint(x << level, y << level);
    int32_t id = layer->root;
    for (int32_t d = 0; d < depth && id != 0; d++) {
        id = sv.toc[id].children[(key >> (2 * d)) & 3];
    }
    if (id == 0) {
        return {0, 0, 0, 0};
    }
    sv_node_t *node = sv.toc[id].node;
    EXPECT_NE(node, nullptr);
    if (node == nullptr) {
        // Values no valid pixel has, so a node that is not loaded cannot pass for a transparent
        // one.
        return {-1, -1, -1, -1};
    }
    int32_t u = x - (node->mins[0] >> level), v = y - (node->mins[1] >> level);
    const sv_surface_t &s = node->surface;
    if (u < s.x0 || u >= s.x1 || v < s.y0 || v >= s.y1) {
        return {node->clear[0], node->clear[1], node->clear[2], node->clear[3]};
    }
    const int16_t *p = s.pixels + v * s.pitch + 4 * u;
    return {p[0], p[1], p[2], p[3]};
}

// The layer is looked up in the snapshot that the change returns, as a pointer taken earlier may
// belong to an older step. Work runs no kernels, so the trees and counters change but the
// rectangle's colour is not written; PaintPixels is for tests that read pixels.
void EngineTest::Paint(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    snapshot_t *snapshot = SV_BeginChange(u"Paint", nullptr, 0);
    QueueRect(snapshot->layersById[layer_id], x0, y0, x1, y1);
    Work();
}
