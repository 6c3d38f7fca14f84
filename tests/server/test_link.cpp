// Work links: splitting into items per node and depth, ring growth, copy on
// write and cancellation.
#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/print.h"

using LinkTest = EngineTest;

static snapshot_t *Change() { return SV_BeginChange(u"Step", nullptr, 0); }

TEST_F(LinkTest, OnePixelQueuesOneItemPerRowAndFinishesOnce) {
    snapshot_t *s = Change();
    int32_t old_root = sv.toc[1].loaded == nullptr ? 0 : SV_GetSnapshot(1)->layersById[1]->root;
    QueueRect(s->layersById[1], 300, -5, 301, -4);
    EXPECT_EQ(fake.finished_links, 0);
    EXPECT_EQ(sv.work_total, 7);
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        const sv_work_queue_t &q = sv.queues[row];
        ASSERT_EQ(q.pushed, 1) << row;
        const sv_work_item_t &item = q.ring[0];
        int32_t depth = 15 - row;
        EXPECT_EQ(sv.toc[item.node].depth, depth);
        EXPECT_EQ(item.box[0], item.box[2]);
        EXPECT_EQ(item.box[1], item.box[3]);
        // The sample of the pixel within the node.
        int32_t mins[2], maxs[2];
        SV_NodeRect(mins, maxs, sv.toc[item.node].key, depth);
        EXPECT_EQ(item.box[0], (300 - mins[0]) >> row);
        EXPECT_EQ(item.box[1], (-5 - mins[1]) >> row);
        EXPECT_EQ(sv.toc[item.node].n_state, N_STATE_NEW);
        EXPECT_EQ(sv.toc[item.node].work[0], 1);
    }
    // The shared root was copied; the first snapshot's tree has no children.
    EXPECT_NE(s->layersById[1]->root, old_root);
    EXPECT_TRUE(SV_IsLayerEmpty(SV_GetSnapshot(1)->layersById[1]));
    EXPECT_EQ(sv.toc[s->layersById[1]->root].n_state, N_STATE_COMPUTED);
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
    float progress = -1;
    EXPECT_EQ(SV_GetStatus(&progress), SV_STATUS_CALCULATING);
    EXPECT_FLOAT_EQ(progress, 0.0f);
    EXPECT_EQ(Work(3), 3);
    EXPECT_EQ(SV_GetStatus(&progress), SV_STATUS_CALCULATING);
    EXPECT_NEAR(progress, 3.0f / 7.0f, 1e-6);
    EXPECT_EQ(fake.finished_links, 0);
    Work();
    EXPECT_EQ(fake.finished_links, 1);
    EXPECT_EQ(s->workLinks.first, nullptr);
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, BoundsOutsideTheFrameOrSelectionFinishAtOnce) {
    snapshot_t *s = Change();
    s->frameSet = 1;
    s->frameMins[0] = s->frameMins[1] = 0;
    s->frameMaxs[0] = s->frameMaxs[1] = 100;
    QueueRect(s->layersById[1], 200, 200, 300, 300);
    EXPECT_EQ(fake.finished_links, 1);
    EXPECT_EQ(sv.queues[0].pushed, 0);
    // The frame does not clip with the flag.
    QueueRect(s->layersById[1], 200, 200, 201, 201, SV_LINK_NO_FRAME);
    EXPECT_EQ(sv.queues[0].pushed, 1);
    // A selection of pixels 10..20 (level 0: four samples per pixel),
    // grown by blur 2 and spread 3.
    s->selection = SH_RectShape(10, 10, 20, 20);
    s->selectBlur = 2;
    s->selectSpread = 3;
    sv_link_t *link = SV_CreateLink(s->layersById[1], 0, 0);
    EXPECT_EQ(link->bounds[0], 5);
    EXPECT_EQ(link->bounds[3], 25);
    SV_FreeLink(link);
    s->selectionFlags = 1;  // inverted
    link = SV_CreateLink(s->layersById[1], 0, SV_LINK_NO_INVERTED_SELECTION);
    EXPECT_EQ(link->bounds[0], 0);
    EXPECT_EQ(link->bounds[2], 100);
    SV_FreeLink(link);
    SH_ReleaseShape(s->selection);
    s->selection = nullptr;
    // Without a frame the work stays within +-100000.
    s->frameSet = 0;
    link = SV_CreateLink(s->layersById[1], 0, 0);
    EXPECT_EQ(link->bounds[0], -100000);
    EXPECT_EQ(link->bounds[2], 100000);
    SV_FreeLink(link);
    Work();
}

TEST_F(LinkTest, BackgroundCarriesTheClearColourOthersZero) {
    sv_current_snapshot->clearColor[0] = 100;
    sv_current_snapshot->clearColor[3] = 16384;
    AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    snapshot_t *s = Change();
    sv_link_t *a = SV_CreateLink(s->layersById[1], 0, 0);
    sv_link_t *b = SV_CreateLink(s->layersById[2], 0, 0);
    EXPECT_EQ(a->clear[0], 100);
    EXPECT_EQ(a->clear[3], 16384);
    EXPECT_EQ(b->clear[0], 0);
    EXPECT_EQ(b->clear[3], 0);
    EXPECT_EQ(a->source_snapshot_id, 1);  // the previous snapshot by default
    EXPECT_EQ(b->serial, a->serial + 1);
    EXPECT_STREQ(a->name, "NULL");
    SV_FreeLink(a);
    SV_FreeLink(b);
}

// Links are cut from 8192-link blocks: one after another in memory, each
// zero when first handed out, across the end of a block, and a freed link
// comes back first with its inline parameters as they were.
TEST_F(LinkTest, LinksComeZeroedInBlockOrderAndFreedOnesFirst) {
    snapshot_t *s = Change();
    std::vector<sv_link_t *> links;
    const int count = 8192 + 3;
    static const uint8_t zero[SV_LINK_INLINE_SIZE] = {};
    int adjacent = 0, dirty = 0;
    for (int i = 0; i < count; i++) {
        sv_link_t *link = SV_CreateLink(s->layersById[1], 0, 0);
        ASSERT_NE(link, nullptr);
        dirty += memcmp(link->inline_parameters, zero, sizeof(zero)) != 0;
        adjacent += i > 0 && link == links.back() + 1;
        // Written whole, so a link handed out twice or past its block shows.
        memset(link->inline_parameters, 0x5A, sizeof(link->inline_parameters));
        links.push_back(link);
    }
    EXPECT_EQ(dirty, 0);
    EXPECT_GE(adjacent, count - 2);  // one step to the next block at most
    std::vector<sv_link_t *> sorted(links);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    sv_link_t *middle = links[count / 2];
    SV_FreeLink(middle);
    sv_link_t *again = SV_CreateLink(s->layersById[1], 0, 0);
    EXPECT_EQ(again, middle);
    EXPECT_EQ(again->inline_parameters[0], 0x5A);
    EXPECT_EQ(again->finish, nullptr);
    EXPECT_STREQ(again->name, "NULL");
    for (sv_link_t *link : links) {
        SV_FreeLink(link);
    }
}

TEST_F(LinkTest, BackgroundLinkRecomputesTheClearColour) {
    snapshot_t *s = Change();
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 0, 9), nullptr);
    ASSERT_NE(SV_AtlasTakeTile(1, 0, 9), nullptr);
    sv_link_t *link = SV_CreateLink(s->layersById[1], 0, SV_LINK_BACKGROUND);
    link->row_kernel = SV_KernelFillColor;
    int16_t white[4] = {16384, 16384, 16384, 16384};
    memcpy(link->parameters, white, sizeof(white));
    link->bounds[2] = link->bounds[0];  // no pixels: only the colour
    SV_QueueLink(link);
    EXPECT_EQ(s->clearColor[0], 16384);
    EXPECT_FLOAT_EQ(s->backgroundHsv[2], 1.0f);
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 0, 9), nullptr);
    EXPECT_NE(SV_AtlasLookup(1, 0, 9), nullptr);
}

TEST_F(LinkTest, EraseOverNothingCreatesNoNode) {
    snapshot_t *s = Change();
    int32_t nodes = CountEntries(BLOB_NODE);
    QueueRect(s->layersById[1], 0, 0, 500, 500, SV_LINK_NO_GROW);
    EXPECT_EQ(CountEntries(BLOB_NODE), nodes + 0);
    EXPECT_EQ(fake.finished_links, 1);
    // Over painted content the erase is clipped to the content box and does
    // not grow it.
    Paint(1, 10, 10, 20, 20);
    s = Change();
    nodes = CountEntries(BLOB_NODE);
    QueueRect(s->layersById[1], 0, 0, 500, 500, SV_LINK_NO_GROW);
    const sv_work_queue_t &q = sv.queues[0];
    ASSERT_EQ(q.pushed - q.popped, 1);
    const sv_work_item_t &item = q.ring[q.popped & (q.capacity - 1)];
    EXPECT_EQ(item.box[0], 10);
    EXPECT_EQ(item.box[2], 19);
    EXPECT_EQ(sv.toc[item.node].box[2], 20);
    EXPECT_EQ(CountEntries(BLOB_NODE), nodes + 16);  // the private copy of the path
    Work();
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, CopyOnWriteLeavesThePreviousTreeIntact) {
    Paint(1, 0, 0, 300, 130);
    snapshot_t *a = sv_current_snapshot;
    // Every node of a's tree with its children and box.
    std::map<int32_t, std::tuple<int32_t, int32_t, int32_t, int32_t, uint32_t>> before;
    std::vector<int32_t> stack = {a->layersById[1]->root};
    while (!stack.empty()) {
        int32_t id = stack.back();
        stack.pop_back();
        const toc_entry_t &e = sv.toc[id];
        uint32_t box;
        memcpy(&box, e.box, 4);
        before[id] = {e.children[0], e.children[1], e.children[2], e.children[3], box};
        for (int c = 0; c < 4; c++) {
            if (e.children[c]) {
                stack.push_back(e.children[c]);
            }
        }
    }
    snapshot_t *b = Change();
    QueueRect(b->layersById[1], 5, 5, 6, 6);
    EXPECT_NE(b->layersById[1]->root, a->layersById[1]->root);
    for (auto &[id, fields] : before) {
        const toc_entry_t &e = sv.toc[id];
        uint32_t box;
        memcpy(&box, e.box, 4);
        EXPECT_EQ(std::make_tuple(e.children[0], e.children[1], e.children[2], e.children[3], box), fields) << id;
        EXPECT_EQ(e.work[0], 0);
    }
    // The copies along the path: computed above depth 9, DUP from there.
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        const sv_work_queue_t &q = sv.queues[row];
        int32_t node = q.ring[(q.pushed - 1) & (q.capacity - 1)].node;
        EXPECT_EQ(before.count(node), 0u);
        EXPECT_EQ(sv.toc[node].n_state, N_STATE_DUP);
        EXPECT_EQ(sv.toc[node].refcount, 1);
        EXPECT_EQ(sv.toc[node].flags & TOC_WRITTEN, 0);
    }
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
    Work();
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, RingsGrowPastTheirCapacityAndKeepTheOrder) {
    snapshot_t *s = Change();
    for (int i = 0; i < 600; i++) {
        QueueRect(s->layersById[1], 7, 7, 8, 8);
    }
    EXPECT_EQ(Work(600 + 300), 900);  // row 6 empty, row 5 half done
    for (int i = 0; i < 724; i++) {
        QueueRect(s->layersById[1], 7, 7, 8, 8);
    }
    EXPECT_EQ(sv.queues[5].pushed - sv.queues[5].popped, 1024);
    EXPECT_EQ(sv.queues[5].capacity, 1024);
    QueueRect(s->layersById[1], 7, 7, 8, 8);  // the 1025th unworked item of row 5
    EXPECT_EQ(sv.queues[5].capacity, 2048);
    EXPECT_EQ(sv.queues[6].capacity, 1024);
    EXPECT_EQ(sv.queues[0].capacity, 2048);
    const sv_work_queue_t &q = sv.queues[5];
    int32_t last = 0;
    for (int64_t n = q.popped; n < q.pushed; n++) {
        const sv_work_item_t &item = q.ring[n & (q.capacity - 1)];
        ASSERT_GT(item.link->serial, last);
        last = item.link->serial;
    }
    EXPECT_EQ(Work(), 7 * 1325 - 900);
    EXPECT_EQ(fake.finished_links, 1325);
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, CancelLowersTheWorkAndFinishesEachLinkOnce) {
    Paint(1, 0, 0, 10, 10);
    snapshot_t *s = SV_BeginChange(u"Preview", nullptr, SV_CHANGE_PREVIEW);
    QueueRect(s->layersById[1], 0, 0, 200, 10);
    QueueRect(s->layersById[1], 0, 0, 4, 4);
    EXPECT_EQ(Work(2), 2);
    int64_t done = sv.work_done;
    EXPECT_GT(sv.work_total, done);
    EXPECT_EQ(fake.finished_links, 1);  // the paint
    SV_CancelSnapshotLinks(s);
    EXPECT_EQ(fake.finished_links, 3);
    EXPECT_EQ(s->workLinks.first, nullptr);
    EXPECT_EQ(sv.work_total, done);
    EXPECT_EQ(sv.work_done, done);
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        EXPECT_EQ(sv.queues[row].pushed, sv.queues[row].popped);
    }
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (sv.toc[id].type == BLOB_NODE) {
            EXPECT_EQ(sv.toc[id].work[0] + sv.toc[id].work[1], 0) << id;
        }
    }
    EXPECT_NE(SV_GetStatus(nullptr), SV_STATUS_CALCULATING);
    SV_CancelSnapshotLinks(s);  // nothing left: no callback runs twice
    EXPECT_EQ(fake.finished_links, 3);
}

TEST_F(LinkTest, CancellingOlderLinksKeepsTheLaterOnesWhole) {
    AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    snapshot_t *s1 = Change();
    QueueRect(s1->layersById[2], 0, 0, 300, 10);
    int64_t older_work = sv.work_total;
    snapshot_t *s2 = Change();
    sv_link_t *later = QueueRect(s2->layersById[1], 0, 0, 1, 1);
    int64_t later_work = sv.work_total - older_work;
    // s1's link is not the newest: cutting the rings at its marks would drop
    // the later link's items with their counts.
    SV_CancelSnapshotLinks(s1);
    EXPECT_EQ(fake.finished_links, 1);
    EXPECT_EQ(sv.work_total, later_work);
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        const sv_work_queue_t &q = sv.queues[row];
        ASSERT_EQ(q.pushed - q.popped, 1) << row;
        EXPECT_EQ(q.ring[q.popped & (q.capacity - 1)].link, later);
        EXPECT_EQ(later->end_marks[row], q.pushed);
        EXPECT_EQ(later->progress_marks[row], q.popped);
    }
    Work();
    EXPECT_EQ(fake.finished_links, 2);
    EXPECT_EQ(sv.work_total, sv.work_done);
    ReportCatcher catcher;
    SV_AssertLayerTrees(s2->header.id);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{});
}

TEST_F(LinkTest, CancelAfterCurrentDropsTheRedoBranchWork) {
    snapshot_t *a = Change();
    QueueRect(a->layersById[1], 0, 0, 50, 50);
    snapshot_t *b = Change();
    QueueRect(b->layersById[1], 100, 0, 150, 50);
    SV_Undo();
    SV_Undo();
    SV_CancelLinksAfterCurrent();
    EXPECT_EQ(fake.finished_links, 2);
    EXPECT_EQ(a->workLinks.first, nullptr);
    EXPECT_EQ(b->workLinks.first, nullptr);
    EXPECT_EQ(sv.work_total, sv.work_done);
    // The next change deletes the branch; everything is consistent again.
    Change();
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, PruningByRadiusLinesAndSources) {
    AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    Paint(2, 0, 0, 10, 10);
    snapshot_t *s = Change();
    struct {
        const char *what;
        int32_t flags;
        int64_t leaves;
    } cases[] = {
        {"radial keeps only nodes within the radius", SV_LINK_RADIAL, 1},
        {"a line constraint drops nodes on its low side", SV_LINK_LINES, 3},
        {"a second layer limits to its nodes", SV_LINK_SECOND_LAYER, 1},
        {"a source snapshot's layer limits to its nodes", SV_LINK_SOURCE_SNAPSHOT, 1},
    };
    for (auto &c : cases) {
        int64_t before = sv.queues[0].pushed;
        sv_link_t *link = SV_CreateLink(s->layersById[1], 0, c.flags);
        link->bounds[0] = 0;
        link->bounds[1] = 0;
        link->bounds[2] = 128 * 4;
        link->bounds[3] = 128;
        link->radial[0] = 10;
        link->radial[1] = 10;
        link->radial[2] = 20;
        link->line_count = 1;
        link->lines[0] = {1.0f, 0.0f, 255.0f, 0};  // keep x > 255 (kind 0 tests max x)
        link->second_layer = 2;
        link->source_layer = 2;
        SV_QueueLink(link);
        EXPECT_EQ(sv.queues[0].pushed - before, c.leaves) << c.what;
    }
    Work();
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, StrokeTouchedFlagsAndDabsFollowTheLink) {
    snapshot_t *s = Change();
    // A dab link marks every node it queues; a link for touched nodes only
    // reaches just those, and the release link clears them.
    sv_link_t *dab = SV_CreateLink(s->layersById[1], 0, SV_LINK_DAB);
    dab->bounds[0] = 0;
    dab->bounds[1] = 0;
    dab->bounds[2] = 10;
    dab->bounds[3] = 10;
    // A dab of no stroke: the brush engine frees it onto its free list.
    static dab_t lone_dab;
    memset(&lone_dab, 0, sizeof(lone_dab));
    lone_dab.link.prev = lone_dab.link.next = &lone_dab.link;
    dab->dab = &lone_dab;
    dab->finish = [](void *, void *) { fake.finished_links++; };
    SV_QueueLink(dab);
    int32_t touched = 0;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        touched += sv.toc[id].type == BLOB_NODE && (sv.toc[id].flags & TOC_STROKE_TOUCHED);
    }
    EXPECT_EQ(touched, 16);  // every node of the path, the root included
    int64_t before = sv.queues[0].pushed;
    QueueRect(s->layersById[1], -1000, -1000, 1000, 1000, SV_LINK_TOUCHED_ONLY);
    EXPECT_EQ(sv.queues[0].pushed - before, 1);
    QueueRect(s->layersById[1], -1000, -1000, 1000, 1000, SV_LINK_TOUCHED_ONLY | SV_LINK_UNTOUCH);
    touched = 0;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        touched += sv.toc[id].type == BLOB_NODE && (sv.toc[id].flags & TOC_STROKE_TOUCHED);
    }
    EXPECT_EQ(touched, 0);
    Work();
    EXPECT_EQ(fake.finished_links, 3);
    EXPECT_EQ(br_pools.free_dabs, &lone_dab);  // freed once, with the link
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LinkTest, QueueingOnTheFirstSnapshotIsAFaultThatStillFinishesTheLink) {
    ReportCatcher catcher;
    QueueRect(background, 0, 0, 10, 10);
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(fake.finished_links, 1);
    EXPECT_EQ(sv.queues[0].pushed, 0);
    EXPECT_EQ(sv_current_snapshot->workLinks.first, nullptr);
}
