// The engine's own bookkeeping checked against its rules: the table of
// contents, the snapshot chain, the lists of loaded objects, the layer trees
// and their counters. A check changes nothing but access times; every broken
// rule is an assertion report. Every walk is bounded, so a damaged structure
// is reported rather than followed for ever.
#include "server/sv_local.h"

#include <string.h>

#include "utilities/mem_temp.h"
#include "win/win_misc.h"

// Scratch memory sized by the table: one bit or one int32 per blob id.
static void *Scratch(int64_t size) {
    // The block is zeroed here because the checks rely on it: a bitmap starts with no id marked
    // and a count array starts at 0.
    void *block = Temp_Alloc(__FILE__, __LINE__, size);
    memset(block, 0, (size_t)size);
    return block;
}

static void ScratchFree(void *block) { locked_Free(__FILE__, __LINE__, block); }

// Id 13 is bit 5 of byte 1. Neither bit helper tests its range, so callers must have checked the
// id against toc_count first; count / 8 + 1 bytes then always hold it.
static int TestBit(const uint8_t *bits, int32_t id) { return (bits[id >> 3] >> (id & 7)) & 1; }

static void SetBit(uint8_t *bits, int32_t id) { bits[id >> 3] |= (uint8_t)(1u << (id & 7)); }

// Id 0, the head's entry, passes. Callers for which 0 means "no link" have to test for that
// themselves.
static int InRange(int32_t id) { return id >= 0 && id < sv.toc_count; }

// The range is tested before the table is read, so any id, even a damaged one, may be passed.
static int IsType(int32_t id, int32_t type) { return InRange(id) && sv.toc[id].type == type; }

static int IsInUse(const toc_entry_t *entry) { return entry->type != BLOB_NULL; }

void SV_AssertSnapshotChain(void) {
    int32_t count = sv.toc_count;
    ASSERT(count > 0 && sv.toc[0].type == BLOB_HEAD);
    int32_t root = sv.root_snapshot_id;
    ASSERT(root != 0 && root > 0 && root < count);
    // The asserted condition is tested again in plain code, here and in the walks below, so that a
    // bad id never indexes the table even if execution goes on after a report.
    if (!(root > 0 && root < count)) {
        return;
    }
    ASSERT(sv.toc[root].type == BLOB_SNAP);
    ASSERT(sv.toc[root].prev == 0);

    // The walk from the root marks each snapshot it reaches. The table scan further down then uses
    // the marks to find snapshot entries that the chain has lost.
    uint8_t *on_chain = (uint8_t *)Scratch(count / 8 + 1);
    for (int32_t id = root, steps = 0; id != 0; steps++) {
        if (!IsType(id, BLOB_SNAP)) {
            ASSERT(IsType(id, BLOB_SNAP));
            break;
        }
        // With links 5 to 9 and back to 5, the third step finds bit 5 already set and leaves the
        // loop.
        if (TestBit(on_chain, id)) {
            ASSERT(!TestBit(on_chain, id));  // a loop in the chain
            break;
        }
        SetBit(on_chain, id);
        int32_t next = sv.toc[id].next;
        ASSERT(next >= 0 && next < count);
        if (!(next >= 0 && next < count) || steps > count) {
            break;
        }
        id = next;
    }

    // The second pass goes by table entry instead of by link, so it also meets entries that
    // nothing points to.
    int32_t current_seen = 0;
    for (int32_t id = 0; id < count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (!IsInUse(entry)) {
            continue;
        }
        // An entry taken off the free list is linked to itself, not to null, so null links on a
        // used entry mean it was never set up properly.
        ASSERT(entry->free_next != nullptr && entry->free_prev != nullptr);
        ASSERT(entry->serial != 0);
        switch (entry->type) {
        case BLOB_SNAP:
            ASSERT(entry->prev == 0 || IsType(entry->prev, BLOB_SNAP));
            ASSERT(entry->next == 0 || IsType(entry->next, BLOB_SNAP));
            ASSERT(TestBit(on_chain, id));
            // The check expects each snapshot object in memory, so it fits only once all snapshots
            // have been loaded.
            ASSERT(entry->loaded != nullptr);
            if (id == sv.current_snapshot_id) {
                current_seen++;
            }
            break;
        case BLOB_NODE:
            ASSERT(entry->n_state != 0);
            for (int i = 0; i < 4; i++) {
                int32_t child = entry->children[i];
                if (child != 0) {
                    // A child has depth 1 or more, since depth 0 belongs to the root of a layer
                    // tree.
                    ASSERT(InRange(child) && sv.toc[child].type == BLOB_NODE && sv.toc[child].depth >= 1);
                }
            }
            break;
        case BLOB_PIC:
            // Pictures are not counted by references, which is why SV_AssertNodeRefCounts accepts
            // a zero count for them.
            ASSERT(entry->refcount == 0);
            break;
        default:
            break;
        }
    }
    // The current snapshot id must name a used snapshot entry; a stale or zero id leaves the count
    // at 0.
    ASSERT(current_seen == 1);
    ScratchFree(on_chain);
}

// Counts one reference for every node of a tree; paths deeper than the last
// depth (a loop) stop and are reported.
void SV_CountNodeRefs(int32_t *counts, int32_t id, int32_t level) {
    if (!InRange(id)) {
        ASSERT(InRange(id));
        return;
    }
    if (level > SV_MAX_DEPTH) {
        ASSERT(level <= SV_MAX_DEPTH);
        return;
    }
    // References are counted per path, not per parent. When two snapshots share a root, the root
    // and every node below it get 2, because the shared tree is walked once for each snapshot.
    counts[id]++;
    if (sv.toc[id].type != BLOB_NODE) {
        return;
    }
    for (int i = 0; i < 4; i++) {
        if (sv.toc[id].children[i] != 0) {
            SV_CountNodeRefs(counts, sv.toc[id].children[i], level + 1);
        }
    }
}

// Calls fn for every snapshot on the chain, at most once each.
template <typename F> static void ForEachChainSnapshot(F fn) {
    // The chain ends at id 0 because entry 0 is the head and fails the type test. The step limit
    // ends a walk whose links loop.
    for (int32_t id = sv.root_snapshot_id, steps = 0; IsType(id, BLOB_SNAP) && steps < sv.toc_count;
         id = sv.toc[id].next, steps++) {
        fn(id);
    }
}

// Rebuilds the reference counts from the chain and the layer trees, then compares them with the
// refcount stored in each entry. A difference means some change to a tree took or gave back too
// few or too many references.
void SV_AssertNodeRefCounts(void) {
    int32_t count = sv.toc_count;
    int32_t *counts = (int32_t *)Scratch((int64_t)count * 4);
    // Neither the chain nor a tree leads to the head, so its single reference is added by hand.
    counts[0]++;
    ForEachChainSnapshot([&](int32_t id) {
        counts[id]++;
        snapshot_t *snapshot = (snapshot_t *)sv.toc[id].loaded;
        // The trees of a snapshot that is not in memory cannot be walked, so nodes held by it
        // alone come out as 0 and are reported. Load all snapshots before this check.
        if (snapshot == nullptr) {
            return;
        }
        snapshot->header.access_time = sv.frame_clock;
        for (int i = 1; i <= SV_MAX_LAYERS; i++) {
            if (snapshot->layersById[i] != nullptr) {
                SV_CountNodeRefs(counts, snapshot->layersById[i]->root, 0);
            }
        }
    });
    for (int32_t id = 0; id < count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        ASSERT(entry->refcount == counts[id]);
        // An entry whose stored and rebuilt counts are both 0 passes the comparison above. This
        // catches a node or snapshot that is still in use though nothing refers to it.
        if (counts[id] == 0) {
            ASSERT(entry->type == BLOB_NULL || entry->type == BLOB_PIC);
        }
    }
    ScratchFree(counts);
}

// Tallies of one list, kept apart by type so that each can be compared with its own counter in sv.
struct list_counts_t {
    int32_t blobs, heads, snapshots, nodes;
};

// Both lists are walked with the same seen bits, so an object linked on the clean and the dirty
// list is caught during the second walk.
static void WalkList(blob_t *list, int dirty, uint8_t *seen, list_counts_t *counts) {
    // An id has at most one loaded object, so a sound list cannot be longer than the table; more
    // steps than this mean a loop.
    int32_t limit = sv.toc_count + 2;
    int32_t steps = 0;
    for (blob_t *blob = list->next; blob != list; blob = blob->next) {
        if (blob == nullptr || ++steps > limit) {
            BUG();  // a broken or looping list
            return;
        }
        // The flag and the state repeat what list membership says, and all three have to change
        // together, as SV_MarkDirty and SV_MarkClean do.
        ASSERT(blob->on_dirty_list == dirty);
        ASSERT(blob->state == (dirty ? BLOB_STATE_DIRTY : BLOB_STATE_CLEAN));
        int32_t id = blob->id;
        if (!InRange(id)) {
            ASSERT(InRange(id));
            continue;
        }
        const toc_entry_t *entry = &sv.toc[id];
        ASSERT(IsInUse(entry));
        // Table and object must name each other. A second object with the same id fails here,
        // because the entry can point to only one of them.
        ASSERT(entry->loaded == blob);
        ASSERT(entry->type == blob->type);
        if (blob->type == BLOB_NODE) {
            ASSERT(entry->node == (sv_node_t *)blob);
        }
        ASSERT(!TestBit(seen, id));
        SetBit(seen, id);
        counts->blobs++;
        switch (blob->type) {
        case BLOB_HEAD: counts->heads++; break;
        case BLOB_SNAP: counts->snapshots++; break;
        case BLOB_NODE: counts->nodes++; break;
        case BLOB_PIC: break;
        default: BUG(); break;
        }
    }
}

void SV_AssertBlobLists(void) {
    int32_t count = sv.toc_count;
    uint8_t *seen = (uint8_t *)Scratch(count / 8 + 1);
    list_counts_t dirty = {0, 0, 0, 0};
    list_counts_t clean = {0, 0, 0, 0};
    WalkList(&sv.dirty_list, 1, seen, &dirty);
    WalkList(&sv.clean_list, 0, seen, &clean);
    // The reverse direction: an entry with a loaded pointer whose object is on neither list would
    // be missed by the walks alone.
    for (int32_t id = 0; id < count; id++) {
        ASSERT((sv.toc[id].loaded != nullptr) == (TestBit(seen, id) != 0));
    }
    ASSERT(dirty.blobs == sv.dirty_blobs);
    ASSERT(dirty.nodes == sv.dirty_nodes);
    ASSERT(dirty.snapshots == sv.dirty_snapshots);
    ASSERT(dirty.heads + clean.heads == 1);
    // There are no counters for the clean list, so its share is checked through the totals: with
    // 10 mapped and 3 dirty, the clean walk must find 7.
    ASSERT(dirty.blobs + clean.blobs == sv.mapped_blobs);
    ASSERT(dirty.nodes + clean.nodes == sv.mapped_nodes);
    ASSERT(dirty.snapshots + clean.snapshots == sv.mapped_snapshots);
    ScratchFree(seen);
}

void SV_AssertSnapshot(snapshot_t *snapshot) {
    if (snapshot == nullptr) {
        ASSERT(snapshot != nullptr);
        return;
    }
    int32_t id = snapshot->header.id;
    ASSERT(id >= 1 && id < sv.toc_count && sv.toc[id].type == BLOB_SNAP);
    int32_t text_length = 0;
    // The text needs its terminator within 64 units: 63 characters and a zero pass, 64 characters
    // without one fail, and nothing beyond is read.
    while (text_length < 64 && snapshot->wtext[text_length] != 0) {
        text_length++;
    }
    ASSERT(text_length < 64);
    ASSERT(snapshot->layerCount >= 0 && snapshot->layerCount <= SV_MAX_LAYERS);
    // A bad count was reported above; the clamp keeps the loop inside layerOrder, so -3 checks no
    // layers.
    int32_t layers = snapshot->layerCount < 0 ? 0 : (snapshot->layerCount > SV_MAX_LAYERS ? SV_MAX_LAYERS : snapshot->layerCount);
    for (int32_t i = 0; i < layers; i++) {
        int32_t layer_id = snapshot->layerOrder[i];
        ASSERT(layer_id >= 0 && layer_id <= SV_MAX_LAYERS);
        if (layer_id < 0 || layer_id > SV_MAX_LAYERS) {
            continue;
        }
        const layer_t *layer = snapshot->layersById[layer_id];
        ASSERT(layer != nullptr);
        if (layer != nullptr) {
            ASSERT(layer->id == layer_id);
            // The back pointer must name this very snapshot; a layer copied along with its
            // snapshot but still pointing to the old one shows up here.
            ASSERT(layer->snapshot == snapshot);
        }
    }
    int32_t guides = 0;
    for (const guide_t *guide = snapshot->guides; guide != nullptr; guide = guide->next) {
        ASSERT(guide->snapshot == snapshot);
        if (++guides > 999999) {
            BUG();
            break;
        }
    }
}

// Snapshots not in memory are skipped without a report, so this check can run while some are still
// to be loaded.
void SV_AssertAllSnapshots(void) {
    ForEachChainSnapshot([](int32_t id) {
        snapshot_t *snapshot = (snapshot_t *)sv.toc[id].loaded;
        if (snapshot != nullptr) {
            snapshot->header.access_time = sv.frame_clock;
            SV_AssertSnapshot(snapshot);
        }
    });
}

// Walks down a layer tree and compares the layer, depth and key stored in each entry with those
// that follow from the path taken to it.
static void AssertNodeTree(int32_t layer_id, int32_t id, int32_t key, int32_t depth) {
    if (!(id >= 0 && InRange(id) && sv.toc[id].type == BLOB_NODE)) {
        ASSERT(id >= 0 && InRange(id) && sv.toc[id].type == BLOB_NODE);
        return;
    }
    const toc_entry_t *entry = &sv.toc[id];
    ASSERT(entry->layer_id == layer_id);
    ASSERT(entry->depth == depth);
    ASSERT(entry->key == key);
    // Depth alone decides whether a node is computed: all nodes down to SV_COMPUTED_DEPTH are, and
    // none below it.
    if (depth <= SV_COMPUTED_DEPTH) {
        ASSERT(entry->n_state == N_STATE_COMPUTED);
    } else {
        ASSERT(entry->n_state != N_STATE_COMPUTED);
    }
    switch (entry->n_state) {
    case N_STATE_COMPUTED: ASSERT(entry->work[0] == 0 && entry->work[1] == 0); break;
    case N_STATE_LOADED:
    case N_STATE_STORED: ASSERT(entry->work[0] >= 0 && entry->work[1] >= 0); break;
    case N_STATE_NEW:
    // A new or duplicated node exists because work is queued for it, so at least one of its two
    // counts is above zero until that work is done.
    case N_STATE_DUP: ASSERT(entry->work[0] > 0 || entry->work[1] > 0); break;
    default: BUG(); break;
    }
    ASSERT(sv.work_total >= sv.work_done);
    // Equal totals mean no work is outstanding, so a count left on a node belongs to nothing. It
    // also follows that no node may still be new or duplicated at that point.
    if (sv.work_total == sv.work_done && entry->work[0] + entry->work[1] != 0) {
        if (Win_ReportAssert("Work link should be zero (id: %i, count: %i, depth: %i)\n", id,
                             entry->work[0] + entry->work[1], depth) == 0) {
            WIN_STOP();
        }
    }
    if (depth == SV_MAX_DEPTH) {
        for (int i = 0; i < 4; i++) {
            ASSERT(entry->children[i] == 0);
        }
        return;
    }
    for (int i = 0; i < 4; i++) {
        int32_t child = sv.toc[id].children[i];
        if (child != 0) {
            // The key holds two bits per level, the root's choice lowest. Child 3 of the root,
            // then its child 2, gives 3 | (2 << 2) = 11 at depth 2. Shifting unsigned keeps the
            // top levels clear of signed overflow.
            AssertNodeTree(layer_id, child, key | (int32_t)((uint32_t)i << (2 * depth)), depth + 1);
        }
    }
}

void SV_AssertNodeTree(int32_t layer_id, int32_t id, int32_t key, int32_t depth) {
    // The recursion stops where depth equals SV_MAX_DEPTH, so a start beyond it would miss that
    // stop, and a negative depth would make the key shift undefined.
    if (depth < 0 || depth > SV_MAX_DEPTH) {
        BUG();
        return;
    }
    AssertNodeTree(layer_id, id, key, depth);
}

void SV_AssertLayerTrees(int32_t snapshot_id) {
    snapshot_t *snapshot = SV_GetSnapshot(snapshot_id);
    if (snapshot == nullptr) {
        ASSERT(snapshot != nullptr);
        return;
    }
    snapshot->header.access_time = sv.frame_clock;
    for (int i = 1; i <= SV_MAX_LAYERS; i++) {
        const layer_t *layer = snapshot->layersById[i];
        if (layer != nullptr) {
            SV_AssertNodeTree(i, layer->root, 0, 0);
        }
    }
}

void SV_AssertFreeList(void) {
    int32_t count = sv.toc_count;
    uint8_t *seen = (uint8_t *)Scratch(count / 8 + 1);
    int32_t steps = 0;
    for (toc_entry_t *entry = sv.toc_free.free_next; entry != &sv.toc_free; entry = entry->free_next) {
        // The pointer is checked against the table before it is turned into an id or followed. The
        // sentinel lies outside the table and ends the loop by itself.
        if (entry == nullptr || entry < sv.toc || entry >= sv.toc + count || ++steps > count) {
            BUG();
            break;
        }
        int32_t id = (int32_t)(entry - sv.toc);
        ASSERT(!TestBit(seen, id));
        if (TestBit(seen, id)) {
            break;
        }
        SetBit(seen, id);
    }
    for (int32_t id = 0; id < count; id++) {
        // Holds in both directions: a used entry must be off the free list and an unused one on
        // it. Entries made without the free list therefore fail until they are linked.
        ASSERT(IsInUse(&sv.toc[id]) ? !TestBit(seen, id) : TestBit(seen, id) != 0);
    }
    ScratchFree(seen);
}

static blob_t *assert_cursor;  // the clean-list walker of the frame check

const blob_t *SV_FrameCheckCursor(void) { return assert_cursor; }

// The cursor outlives the call and is read first thing in the next one, so it must be reset before
// the blob it points to is freed.
void SV_ResetFrameCheck(void) { assert_cursor = nullptr; }

static void AssertClean(const blob_t *blob) {
    ASSERT(!blob->on_dirty_list);
    ASSERT(blob->state == BLOB_STATE_CLEAN);
}

// Each call checks the blob at the cursor and the one after it, then moves on by one, so the clean
// list is covered bit by bit over many calls at a small cost for each.
void SV_AssertRandomCleanBlobExceptHead(void) {
    blob_t *cursor = assert_cursor;
    // A cursor blob that went dirty now sits on the other list, and its next would lead along that
    // one. The walk starts again from the clean front, and this call checks nothing.
    if (cursor == nullptr || cursor->on_dirty_list || cursor->state != BLOB_STATE_CLEAN) {
        assert_cursor = nullptr;
        for (blob_t *blob = sv.clean_list.next; blob != &sv.clean_list; blob = blob->next) {
            if (blob->type != BLOB_HEAD) {
                assert_cursor = blob;
                break;
            }
        }
        return;
    }
    AssertClean(cursor);
    blob_t *next = cursor->next;
    // The sentinel is only a list end, so the step goes past it to the front. With a single clean
    // blob, next is the cursor itself.
    if (next == &sv.clean_list) {
        next = sv.clean_list.next;
    }
    ASSERT(next != &sv.clean_list);
    assert_cursor = next;
    AssertClean(next);
}

void SV_AssertCleanHeadBlobIfSmall(void) {
    if (!sv_head.on_dirty_list) {
        ASSERT(sv_head.state == BLOB_STATE_CLEAN);
    }
}
