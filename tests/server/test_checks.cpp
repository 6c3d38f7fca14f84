// The consistency checks catch planted corruption, and stay quiet on a
// sound engine; the per-frame checks walk the clean list.
#include <string.h>

#include <functional>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"

using CheckTest = EngineTest;

TEST_F(CheckTest, PlantedCorruptionIsCaught) {
    struct corruption_t {
        const char *what;
        std::function<void(CheckTest *)> plant;
        std::function<void()> check;
    };
    std::vector<corruption_t> cases = {
        {"a loop in the snapshot chain",
         [](CheckTest *) {
             int32_t last = sv.current_snapshot_id;
             sv.toc[last].next = sv.root_snapshot_id;
         },
         [] { SV_AssertSnapshotChain(); }},
        {"a snapshot off the chain",
         [](CheckTest *) { sv.toc[sv.toc[sv.current_snapshot_id].prev].next = 0; },
         [] { SV_AssertSnapshotChain(); }},
        {"a reference count one too high",
         [](CheckTest *t) { sv.toc[t->background->root].refcount++; },
         [] { SV_AssertNodeRefCounts(); }},
        {"a node that no tree reaches",
         [](CheckTest *) { SV_CreateNode(N_STATE_NEW, 1, 0, 0); },
         [] { SV_AssertNodeRefCounts(); }},
        {"a computed node at depth 9",
         [](CheckTest *) {
             int32_t id = sv_current_snapshot->layersById[1]->root;
             for (int d = 0; d < 9; d++) {
                 int32_t next = 0;
                 for (int c = 0; c < 4 && next == 0; c++) {
                     next = sv.toc[id].children[c];
                 }
                 id = next;
             }
             sv.toc[id].n_state = N_STATE_COMPUTED;
         },
         [] { SV_AssertLayerTrees(sv.current_snapshot_id); }},
        {"a node that keeps work while nothing is queued",
         [](CheckTest *) {
             int32_t root = sv_current_snapshot->layersById[1]->root;
             int32_t child = 0;
             for (int c = 0; c < 4 && child == 0; c++) {
                 child = sv.toc[root].children[c];
             }
             sv.toc[child].work[1] = 1;
         },
         [] { SV_AssertLayerTrees(sv.current_snapshot_id); }},
        {"a layer in the order that points at another snapshot",
         [](CheckTest *) { sv_current_snapshot->layersById[1]->snapshot = SV_GetSnapshot(1); },
         [] { SV_AssertSnapshot(sv_current_snapshot); }},
        {"a dirty count that disagrees with the dirty list",
         [](CheckTest *) { sv.dirty_nodes++; },
         [] { SV_AssertBlobLists(); }},
        {"a used entry on the free list",
         [](CheckTest *) {
             toc_entry_t *entry = &sv.toc[sv.current_snapshot_id];
             entry->free_next = sv.toc_free.free_next;
             entry->free_prev = &sv.toc_free;
             sv.toc_free.free_next->free_prev = entry;
             sv.toc_free.free_next = entry;
         },
         [] { SV_AssertFreeList(); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Paint(1, 0, 0, 20, 20);
        Paint(1, 300, 0, 320, 20);
        ASSERT_EQ(CheckAll(), std::vector<std::string>{});
        c.plant(this);
        ReportCatcher catcher;
        c.check();
        EXPECT_FALSE(catcher.Take().empty());
        // Leave the process sound for the next case's teardown.
        TearDown();
        SetUp();
    }
}

TEST_F(CheckTest, WorkLeftOnANodeIsNamedInTheReport) {
    Paint(1, 0, 0, 20, 20);
    int32_t root = sv_current_snapshot->layersById[1]->root;
    int32_t id = root;
    for (int d = 0; d < 15; d++) {
        int32_t next = 0;
        for (int c = 0; c < 4 && next == 0; c++) {
            next = sv.toc[id].children[c];
        }
        id = next;
    }
    sv.toc[id].work[0] = 2;
    ReportCatcher catcher;
    SV_AssertLayerTrees(sv.current_snapshot_id);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Work link should be zero (id: " + std::to_string(id) + ", count: 2, depth: 15)\n");
    sv.toc[id].work[0] = 0;
}

TEST_F(CheckTest, FrameChecksWalkTheCleanList) {
    ReportCatcher catcher;
    blob_t *snapshot = sv.toc[1].loaded;
    SV_MarkClean(&sv_head);
    SV_MarkDirty(snapshot);
    // Only the head is clean: nothing to check, the cursor stays empty.
    SV_AssertRandomCleanBlobExceptHead();
    EXPECT_EQ(SV_FrameCheckCursor(), nullptr);
    SV_MarkClean(snapshot);
    SV_AssertRandomCleanBlobExceptHead();  // starts at the first blob that is not the head
    EXPECT_EQ(SV_FrameCheckCursor(), snapshot);
    SV_AssertRandomCleanBlobExceptHead();  // checks it and the next one
    EXPECT_EQ(SV_FrameCheckCursor(), &sv_head);
    SV_AssertRandomCleanBlobExceptHead();  // from the last back to the front
    EXPECT_EQ(SV_FrameCheckCursor(), snapshot);
    SV_AssertCleanHeadBlobIfSmall();
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{});
    // A blob on the clean list that is not clean is reported when reached.
    sv_head.state = BLOB_STATE_DIRTY;
    SV_AssertRandomCleanBlobExceptHead();
    SV_AssertCleanHeadBlobIfSmall();
    EXPECT_EQ(catcher.Take().size(), 2u);
    sv_head.state = BLOB_STATE_CLEAN;
}

// The count walks each tree whole: every node once per path that reaches it,
// nothing outside the tree; a tree that loops back on itself is reported
// where it passes the last depth instead of being walked for ever.
TEST_F(CheckTest, NodeReferencesAreCountedAlongEveryPathOfATree) {
    Paint(1, 0, 0, 20, 20);
    Paint(1, 300, 0, 320, 20);
    int32_t root = sv_current_snapshot->layersById[1]->root;
    std::vector<int32_t> counts((size_t)sv.toc_count, 0);
    SV_CountNodeRefs(counts.data(), root, 0);
    std::vector<int32_t> expected((size_t)sv.toc_count, 0);
    std::vector<int32_t> open = {root};
    int32_t deepest = root, deepest_level = -1;
    std::vector<int32_t> levels = {0};
    while (!open.empty()) {
        int32_t id = open.back(), level = levels.back();
        open.pop_back();
        levels.pop_back();
        expected[(size_t)id]++;
        if (level > deepest_level) {
            deepest = id;
            deepest_level = level;
        }
        for (int c = 0; c < 4; c++) {
            if (sv.toc[id].children[c] != 0) {
                open.push_back(sv.toc[id].children[c]);
                levels.push_back(level + 1);
            }
        }
    }
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(deepest_level, SV_MAX_DEPTH);
    // Counting a second tree adds to the same counters.
    SV_CountNodeRefs(counts.data(), root, 0);
    for (size_t id = 0; id < counts.size(); id++) {
        EXPECT_EQ(counts[id], 2 * expected[id]) << id;
    }

    int32_t saved = sv.toc[deepest].children[0];
    sv.toc[deepest].children[0] = root;
    std::fill(counts.begin(), counts.end(), 0);
    {
        ReportCatcher catcher;
        SV_CountNodeRefs(counts.data(), root, 0);
        EXPECT_FALSE(catcher.Take().empty());
    }
    sv.toc[deepest].children[0] = saved;
    // The walk stopped where the loop came back: the root counts once.
    EXPECT_EQ(counts[(size_t)root], 1);
}
