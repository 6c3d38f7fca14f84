// Table of contents, the clean and dirty lists, the pickers and the record
// allocators.
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/common/test_env.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "tests/server/engine_fixture.h"
#include "utilities/print.h"

using TocTest = EngineTest;

TEST_F(TocTest, FreeListHandsOutIdsInOrderAndGrowsByHalf) {
    // SetUp took 0, 1 and 2 (head, snapshot, background root); the rest of
    // the 32 entries come in order.
    for (int32_t expected = 3; expected < 32; expected++) {
        ASSERT_EQ(SV_AllocTocEntry(), expected);
    }
    EXPECT_EQ(sv.toc_count, 32);
    // The 33rd allocation grows to 64 and hands out the highest new index.
    EXPECT_EQ(SV_AllocTocEntry(), 63);
    EXPECT_EQ(sv.toc_count, 64);
    EXPECT_EQ(SV_AllocTocEntry(), 62);
    // In-use entries stay self-linked after the move.
    EXPECT_EQ(sv.toc[1].free_next, &sv.toc[1]);
    EXPECT_EQ(sv.toc[1].type, BLOB_SNAP);
    // A freed entry is the next one handed out, cleared.
    int32_t node = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    sv.toc[node].flags = TOC_MARKED;
    ASSERT_EQ(SV_FreeBlob(node), 0);
    EXPECT_EQ(SV_AllocTocEntry(), node);
    EXPECT_EQ(sv.toc[node].flags, 0);
    EXPECT_EQ(sv.toc[node].type, BLOB_NULL);
}

TEST_F(TocTest, GrowingRefusesCountsNoDocumentCanHold) {
    int32_t before = sv.toc_count;
    EXPECT_EQ(SV_GrowToc(SV_MAX_BLOB_ID + 2, 0), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_GrowToc(-5, 0), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(sv.toc_count, before);
    EXPECT_EQ(SV_GrowToc(100, 0), 0);
    EXPECT_EQ(sv.toc_count, 128);  // a multiple of 32
    // Without a free list the new entries are not handed out.
    EXPECT_EQ(sv.toc[127].free_next, &sv.toc[127]);
}

// The reads out follow the table: kept by kind as it grows, counted, and
// gone with a new table.
TEST_F(TocTest, ReadsOutAreKeptByKindAsTheTableGrows) {
    struct {
        int32_t id;
        int32_t kind;
    } reads[] = {{2, SV_REQ_MISC}, {31, SV_REQ_VIEW}, {17, SV_REQ_CALC}, {30, SV_REQ_CALC}};
    for (const auto &r : reads) {
        SV_NoteRequested(r.id, r.kind);
    }
    ASSERT_EQ(SV_GrowToc(200, 0), 0);
    int32_t high = sv.toc_count - 1;
    SV_NoteRequested(high, SV_REQ_VIEW);
    EXPECT_EQ(SV_CountMiscRequests(), 1);
    EXPECT_EQ(SV_CountViewRequests(), 2);
    EXPECT_EQ(SV_CountCalcRequests(), 2);
    for (const auto &r : reads) {
        for (int32_t kind = SV_REQ_MISC; kind <= SV_REQ_CALC; kind++) {
            EXPECT_EQ(SV_IsRequestedAs(r.id, kind), kind == r.kind) << r.id << " " << kind;
        }
        EXPECT_TRUE(SV_IsRequested(r.id));
    }
    EXPECT_TRUE(SV_IsRequestedAs(high, SV_REQ_VIEW));
    EXPECT_FALSE(SV_IsRequested(3));
    SV_ClearRequested(17);
    EXPECT_FALSE(SV_IsRequested(17));
    EXPECT_EQ(SV_CountCalcRequests(), 1);
    SV_ResetToc(0);
    EXPECT_FALSE(SV_IsRequested(2));
    EXPECT_FALSE(SV_IsRequestedAs(high, SV_REQ_VIEW));
    EXPECT_EQ(SV_CountViewRequests(), 0);
}

TEST_F(TocTest, FreeingAWrittenBlobQueuesADeleteAndDirtiesTheHead) {
    int32_t written = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    int32_t unwritten = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    sv.toc[written].flags |= TOC_WRITTEN;
    SV_MarkClean(&sv_head);
    SV_Packet()->length = 0;

    ASSERT_EQ(SV_FreeBlob(unwritten), 0);
    EXPECT_EQ(SV_Packet()->length, 0);
    EXPECT_EQ(SV_Sent(SV_COUNT_DELETES), 0);
    EXPECT_EQ(sv_head.state, BLOB_STATE_DIRTY);

    SV_MarkClean(&sv_head);
    SV_NoteRequested(written, SV_REQ_CALC);
    ASSERT_EQ(SV_FreeBlob(written), 0);
    ASSERT_EQ(SV_Packet()->length, 5);
    EXPECT_EQ(SV_Packet()->data[0], X9_MSG_DELETE);
    int32_t id;
    memcpy(&id, SV_Packet()->data + 1, 4);
    EXPECT_EQ(id, written);
    EXPECT_EQ(SV_Sent(SV_COUNT_DELETES), 1);
    EXPECT_EQ(sv_head.state, BLOB_STATE_DIRTY);
    EXPECT_EQ(SV_IsRequestedAs(written, SV_REQ_CALC), 0);
    EXPECT_EQ(sv.toc[written].flags & TOC_WRITTEN, 0);
    ASSERT_EQ(sv.session_count, 1);
    EXPECT_STREQ(sv.session[0].name, "DELETE");
    EXPECT_STREQ(sv.session[0].detail, "NODE");
    EXPECT_EQ(sv.session[0].id, written);
}

TEST_F(TocTest, BadIdsAreRefused) {
    ReportCatcher catcher;
    EXPECT_EQ(SV_FreeBlob(-1), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_FreeBlob(sv.toc_count), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_GetLoadedBlob(-7), nullptr);
    EXPECT_EQ(SV_GetLoadedBlob(1 << 30), nullptr);
    EXPECT_TRUE(catcher.Take().empty());
    // A free entry: refused, and reported as the program's own mistake.
    EXPECT_EQ(SV_FreeBlob(20), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(SV_GetLoadedBlob(20), nullptr);
    EXPECT_EQ(SV_Packet()->length, 0);
}

TEST_F(TocTest, DirtyAndCleanKeepCountsAndLists) {
    int32_t id = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    sv_node_t *node = SV_CreateNodeObject(id, &(const sv_link_t &)sv_link_t{});
    SV_MarkClean(&sv_head);
    SV_MarkClean(&sv_current_snapshot->header);
    EXPECT_EQ(sv.dirty_blobs, 1);
    EXPECT_EQ(sv.dirty_nodes, 1);
    sv.frame_clock += 40;
    SV_MarkDirty(&node->header);  // again: counted once, newer dirty time
    EXPECT_EQ(sv.dirty_blobs, 1);
    EXPECT_EQ(node->header.dirty_time, sv.frame_clock);
    EXPECT_EQ(sv.dirty_list.next, &node->header);
    SV_MarkDirty(&sv_head);
    EXPECT_EQ(sv.dirty_blobs, 2);
    EXPECT_EQ(sv.dirty_nodes, 1);
    EXPECT_EQ(sv.dirty_snapshots, 0);
    SV_MarkClean(&node->header);
    SV_MarkClean(&sv_head);
    EXPECT_EQ(sv.dirty_blobs, 0);
    EXPECT_EQ(sv.dirty_nodes, 0);
    EXPECT_EQ(sv.dirty_list.next, &sv.dirty_list);
    EXPECT_EQ(sv.clean_list.next, &sv_head);

    ReportCatcher catcher;
    node->header.state = BLOB_STATE_FREED;  // neither clean nor dirty
    SV_MarkClean(&node->header);
    EXPECT_EQ(catcher.Take().size(), 1u);
    node->header.state = BLOB_STATE_CLEAN;
}

TEST_F(TocTest, SavePickerTakesTheOldestIdleBlob) {
    auto make = [&](int32_t clock) {
        sv.frame_clock = clock;
        int32_t id = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
        return SV_CreateNodeObject(id, &(const sv_link_t &)sv_link_t{});
    };
    SV_MarkClean(&sv_head);
    SV_MarkClean(&sv_current_snapshot->header);
    EXPECT_EQ(SV_PickBlobToSave(), nullptr);
    sv_node_t *a = make(1000);
    sv_node_t *b = make(1000);  // same time, inserted later
    sv_node_t *c = make(900);
    SV_MarkClean(&sv_head);
    EXPECT_EQ(SV_PickBlobToSave(), &c->header);
    // A node with queued work is never picked.
    sv.toc[c->header.id].work[1] = 1;
    EXPECT_EQ(SV_PickBlobToSave(), &a->header);  // the first met from the back
    sv.toc[a->header.id].work[0] = 1;
    EXPECT_EQ(SV_PickBlobToSave(), &b->header);
    sv.toc[b->header.id].work[0] = 2;
    EXPECT_EQ(SV_PickBlobToSave(), nullptr);
    // Non-nodes are always candidates.
    sv.frame_clock = 5000;
    SV_MarkDirty(&sv_head);
    EXPECT_EQ(SV_PickBlobToSave(), &sv_head);
}

TEST_F(TocTest, UnmapPickerPrefersDirtyOnTiesAndSkipsRecentNodes) {
    sv.frame_clock = 1000;
    int32_t clean_id = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    int32_t dirty_id = SV_CreateNode(N_STATE_NEW, 1, 1, 9);
    sv_node_t *clean = SV_CreateNodeObject(clean_id, &(const sv_link_t &)sv_link_t{});
    sv_node_t *dirty = SV_CreateNodeObject(dirty_id, &(const sv_link_t &)sv_link_t{});
    SV_MarkClean(&clean->header);
    sv.frame_clock = 1499;
    EXPECT_EQ(SV_PickBlobToUnmap(), nullptr);  // used 499 ms ago
    sv.frame_clock = 1500;
    EXPECT_EQ(SV_PickBlobToUnmap(), &dirty->header);  // equal ages: the dirty one
    sv.frame_clock = 1001;
    SV_TouchBlob(&dirty->header);
    sv.frame_clock = 1600;
    EXPECT_EQ(SV_PickBlobToUnmap(), &clean->header);  // strictly older
    sv.frame_clock = 1400;
    SV_TouchBlob(&dirty->header);
    sv.frame_clock = 1600;
    EXPECT_EQ(SV_PickBlobToUnmap(), &clean->header);
    SV_TouchBlob(&clean->header);
    EXPECT_EQ(SV_PickBlobToUnmap(), nullptr);
}

// Unmapping takes the node unused longest, the dirty one on a tie between
// the lists and the first met from the back of its list on a tie within one,
// across many nodes used at many times, with nodes too recent to go, and
// with nodes used again after they were placed.
TEST_F(TocTest, UnmapPicksComeOldestFirstAcrossManyNodes) {
    std::vector<sv_node_t *> nodes;
    std::vector<int32_t> times;
    for (int32_t i = 0; i < 212; i++) {
        times.push_back((int32_t)((i * 7919) % 31) * 30);  // repeats: ties within and across the lists
        sv.frame_clock = times.back();
        int32_t id = SV_CreateNode(N_STATE_NEW, 1, i, 15);
        sv_node_t *node = SV_CreateNodeObject(id, &(const sv_link_t &)sv_link_t{});
        if (i % 3 != 0) {
            SV_MarkClean(&node->header);
        }
        nodes.push_back(node);
    }
    // Some are used again later: they are younger than they were placed.
    for (size_t i = 0; i < nodes.size(); i += 7) {
        times[i] = sv.frame_clock = times[i] + 100;
        SV_TouchBlob(&nodes[i]->header);
    }
    sv.frame_clock = 1100;  // nodes used after 600 are too recent
    // The order the rule gives: age, then the dirty list, then from the back.
    struct ranked_t {
        blob_t *blob;
        int32_t time, list, place;
    };
    std::vector<ranked_t> ranked;
    blob_t *lists[2] = {&sv.dirty_list, &sv.clean_list};
    for (int32_t l = 0; l < 2; l++) {
        int32_t place = 0;
        for (blob_t *blob = lists[l]->prev; blob != lists[l]; blob = blob->prev, place++) {
            if (blob->type != BLOB_NODE) {
                continue;
            }
            int32_t time = times[(size_t)(std::find(nodes.begin(), nodes.end(), (sv_node_t *)blob) - nodes.begin())];
            if (1100 - time >= 500) {
                ranked.push_back({blob, time, l, place});
            }
        }
    }
    std::sort(ranked.begin(), ranked.end(), [](const ranked_t &a, const ranked_t &b) {
        return a.time != b.time ? a.time < b.time : a.list != b.list ? a.list < b.list : a.place < b.place;
    });
    std::vector<blob_t *> expected;
    for (const ranked_t &r : ranked) {
        expected.push_back(r.blob);
    }
    ASSERT_GT(expected.size(), (size_t)100);
    ASSERT_LT(expected.size(), nodes.size());

    std::vector<blob_t *> order;
    for (blob_t *blob = SV_PickBlobToUnmap(); blob != nullptr; blob = SV_PickBlobToUnmap()) {
        order.push_back(blob);
        SV_TouchBlob(blob);  // as unmapping it would: never again
        ASSERT_LE(order.size(), nodes.size());
    }
    EXPECT_EQ(order, expected);
}

TEST_F(TocTest, LoadedBlobLookupRefreshesOrRequests) {
    int32_t id = SV_CreateNode(N_STATE_STORED, 1, 0, 9);
    EXPECT_EQ(SV_GetLoadedBlob(id), nullptr);
    // One READ with the entry's serial as its tag, recorded as a calculation request.
    ASSERT_EQ(SV_Packet()->length, 9);
    EXPECT_EQ(SV_Packet()->data[0], X9_MSG_READ);
    SV_Packet()->readpos = 1;
    EXPECT_EQ(Msg_ReadLong(SV_Packet()), id);
    EXPECT_EQ(Msg_ReadLong(SV_Packet()), sv.toc[id].serial);
    EXPECT_NE(SV_IsRequestedAs(id, SV_REQ_CALC), 0);
    sv.frame_clock += 77;
    EXPECT_EQ(SV_GetLoadedBlob(1), &sv_current_snapshot->header);
    EXPECT_EQ(sv_current_snapshot->header.access_time, sv.frame_clock);
    EXPECT_EQ(SV_AllSnapshotsLoaded(), 1);
    EXPECT_EQ(SV_AllBlobsLoaded(), 0);  // the stored node
    sv.toc[id].n_state = N_STATE_COMPUTED;
    EXPECT_EQ(SV_AllBlobsLoaded(), 1);
}

using AllocTest = EngineTest;

TEST_F(AllocTest, NodeObjectsComeInBlocksAndAreRecycled) {
    const int16_t clear[4] = {1, 2, 3, 4};
    std::vector<sv_node_t *> nodes;
    for (int i = 0; i < 17; i++) {
        nodes.push_back(SV_AllocNode(100 + i, clear, nullptr));
    }
    // The first 16 are one block; the 17th is not inside it.
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(nodes[i], nodes[0] + i);
    }
    EXPECT_TRUE(nodes[16] < nodes[0] || nodes[16] >= nodes[0] + 16);
    EXPECT_EQ(sv.mapped_nodes, 17);
    SV_FreeNodeObject(nodes[5]);
    EXPECT_EQ(nodes[5]->magic, SV_FREED_MAGIC);
    EXPECT_EQ(nodes[5]->header.state, BLOB_STATE_FREED);
    EXPECT_EQ(sv.mapped_nodes, 16);
    EXPECT_EQ(SV_AllocNode(200, clear, nullptr), nodes[5]);
    EXPECT_EQ(nodes[5]->magic, SV_NODE_MAGIC);
    EXPECT_EQ(nodes[5]->surface.x0, 128);
    EXPECT_EQ(nodes[5]->surface.x1, 0);
}

TEST_F(AllocTest, CopiedNodeTakesTheGivenClearColourAndNoTile) {
    const int16_t red[4] = {16384, 0, 0, 16384};
    const int16_t none[4] = {0, 0, 0, 0};
    sv_node_t *source = SV_AllocNode(50, red, nullptr);
    source->surface.tile = SV_AllocTile();
    source->surface.pixels = source->surface.tile->pixels;
    source->surface.x0 = 3;
    source->mins[0] = 1234;
    sv_node_t *copy = SV_AllocNode(51, none, source);
    EXPECT_EQ(memcmp(copy->clear, none, sizeof(none)), 0);
    EXPECT_EQ(copy->surface.tile, nullptr);
    EXPECT_EQ(copy->surface.pixels, nullptr);
    EXPECT_EQ(copy->surface.x0, 3);
    EXPECT_EQ(copy->mins[0], 1234);
    EXPECT_EQ(copy->header.id, 51);
    EXPECT_EQ(copy->header.state, BLOB_STATE_CLEAN);
    // The source stays on the list where it was.
    int found = 0;
    for (blob_t *b = sv.clean_list.next; b != &sv.clean_list; b = b->next) {
        found += (b == &source->header) + (b == &copy->header);
    }
    EXPECT_EQ(found, 2);
}

TEST_F(AllocTest, FreeingADirtyNodeDropsTheDirtyCounts) {
    const int16_t clear[4] = {};
    sv_node_t *node = SV_AllocNode(70, clear, nullptr);
    SV_MarkDirty(&node->header);
    int before = sv.dirty_blobs;
    SV_FreeNodeObject(node);
    EXPECT_EQ(sv.dirty_blobs, before - 1);
    EXPECT_EQ(sv.dirty_nodes, 0);
    EXPECT_EQ(node->header.on_dirty_list, 0);
}

TEST_F(AllocTest, TileGuardsCatchOverrunsWhenReleased) {
    struct Case {
        const char *name;
        int lead;
    } cases[] = {{"intact", -1}, {"trailing", 0}, {"leading", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportCatcher catcher;
        sv_tile_t *tile = SV_AllocTile();
        EXPECT_EQ(sv.tile_count, 1);
        if (c.lead == 0) {
            // One pixel too many written past the last row.
            int16_t *end = tile->pixels + SV_TILE_SIZE * SV_TILE_PITCH;
            memset(end, 0x7F, 2);
        } else if (c.lead == 1) {
            tile->lead_guard = 0;
        }
        SV_FreeTile(tile);
        EXPECT_EQ(sv.tile_count, 0);
        std::vector<std::string> reports = catcher.Take();
        EXPECT_EQ(reports.size(), c.lead < 0 ? 0u : 1u);
        // A released tile is reused, with fresh guards.
        EXPECT_EQ(SV_AllocTile(), tile);
        EXPECT_EQ(tile->trail_guard, SV_TILE_GUARD_TRAIL);
        EXPECT_EQ(tile->lead_guard, SV_TILE_GUARD_LEAD);
        SV_FreeTile(tile);
        EXPECT_TRUE(catcher.Take().empty());
    }
}

TEST_F(AllocTest, NodeFreedWithItsTileStillAttachedIsReported) {
    ReportCatcher catcher;
    const int16_t clear[4] = {};
    sv_node_t *node = SV_AllocNode(70, clear, nullptr);
    node->surface.tile = SV_AllocTile();
    SV_FreeNodeObject(node);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

// Two node objects of one id, which nothing should make, are reported: the
// one that leaves the order of unmapping finds the other in the place their
// id names. A node that left the order, whose place another node took since,
// is simply not in it.
TEST_F(AllocTest, TwoNodeObjectsOfOneIdAreReportedWhenOneLeavesTheUnmapOrder) {
    ReportCatcher catcher;
    const int16_t clear[4] = {};
    const int32_t id = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    sv_node_t *first = SV_AllocNode(id, clear, nullptr);
    sv_node_t *other = SV_AllocNode(SV_CreateNode(N_STATE_NEW, 1, 1, 9), clear, nullptr);
    SV_UnlinkBlob(&first->header);
    SV_LetBlobGo(&first->header);
    EXPECT_TRUE(catcher.Take().empty());
    SV_LinkBlobFront(&sv.clean_list, &first->header);
    sv_node_t *second = SV_AllocNode(id, clear, nullptr);
    SV_UnlinkBlob(&first->header);
    EXPECT_EQ(catcher.Take().size(), 1u);
    for (sv_node_t *node : {first, other, second}) {
        SV_FreeNodeObject(node);
    }
}

TEST_F(AllocTest, RecordsAreZeroedWhereTheyMustBe) {
    guide_t *guide = SV_AllocGuide();
    guide->position = 5.0;
    SV_FreeGuideRecord(guide);
    guide_t *again = SV_AllocGuide();
    EXPECT_EQ(again, guide);
    EXPECT_EQ(again->position, 0.0);
    EXPECT_EQ(again->next, nullptr);
    sv_union_t *u = SV_AllocUnionNode();
    u->key = 9;
    SV_FreeUnionRecord(u);
    EXPECT_EQ(SV_AllocUnionNode()->key, 0);
    // 256 layers per block.
    std::set<layer_t *> layers;
    for (int i = 0; i < 300; i++) {
        layers.insert(SV_AllocLayer());
    }
    EXPECT_EQ(layers.size(), 300u);
}

TEST_F(AllocTest, CopiedSnapshotSharesTheSelectionAndNotTheRecords) {
    shape_t *shape = SH_RectShape(0, 0, 10, 10);
    snapshot_t *source = sv_current_snapshot;
    source->selection = shape;
    source->layerCount = 1;
    snapshot_t *copy = SV_AllocSnapshot(9, source);
    EXPECT_EQ(shape->refcount, 2);
    EXPECT_EQ(copy->magic, SV_SNAP_MAGIC);
    EXPECT_EQ(copy->layerCount, 1);
    EXPECT_EQ(copy->layersById[1], nullptr);
    EXPECT_EQ(copy->guides, nullptr);
    EXPECT_EQ(copy->header.id, 9);
    EXPECT_EQ(sv.mapped_snapshots, 2);
    SH_ReleaseShape(source->selection);
    source->selection = nullptr;
}

// The head's blob lines are put together without printf; the text must be
// the one the printf formats give, for every kind of entry and for numbers
// at the ends of their ranges.
TEST_F(TocTest, HeadTextIsThePrintfTextByteForByte) {
    struct line_t {
        int32_t type, refcount, prev_or_layer, flags_or_zero;
        int32_t children[4];
        uint8_t box[4];
    } lines[] = {
        {BLOB_SNAP, INT32_MIN, INT32_MAX, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {BLOB_SNAP, 7, -1, SNAP_FIRST | SNAP_TEMP, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {BLOB_SNAP, 0, 12, SNAP_ZOMBIE | SNAP_HIDDEN | SNAP_FIRST | SNAP_TEMP, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {BLOB_NODE, 1, -32768, 0, {0, 0, 0, 0}, {128, 128, 0, 0}},
        {BLOB_NODE, 2147483647, 32767, 0, {0, 0, 0, 0}, {0, 255, 9, 100}},
        {BLOB_NODE, 3, 5, 0, {0, 9, 0, 0}, {1, 2, 3, 4}},
        {BLOB_NODE, -12, 1, 0, {INT32_MIN, -1, 1000000000, 10}, {10, 99, 100, 127}},
        {BLOB_PIC, 1, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    std::string expected = "head version " + std::to_string(SV_HEAD_VERSION) + " {\n";
    char text[512];
    snprintf(text, sizeof(text), "\tsnapshotCap     %i\n\tcurrent          %i\n\troot             %i\n",
             sv.snapshot_cap, sv.current_snapshot_id, sv.root_snapshot_id);
    expected += text;
    for (const line_t &l : lines) {
        int32_t id = SV_AllocTocEntry();
        toc_entry_t *e = &sv.toc[id];
        e->type = l.type;
        e->refcount = l.refcount;
        if (l.type == BLOB_SNAP) {
            e->prev = l.prev_or_layer;
            e->snap_flags = l.flags_or_zero;
        } else {
            e->layer_id = (int16_t)l.prev_or_layer;
        }
        memcpy(e->children, l.children, sizeof(l.children));
        memcpy(e->box, l.box, sizeof(l.box));
    }
    // The fixture's own entries come first, in id order like the rest.
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *e = &sv.toc[id];
        if (e->type == BLOB_NULL) {
            continue;
        }
        snprintf(text, sizeof(text), "\tT %i %i ", id, e->refcount);
        expected += text;
        if (e->type == BLOB_HEAD) {
            expected += "H\n";
        } else if (e->type == BLOB_SNAP) {
            snprintf(text, sizeof(text), "S %i ", e->prev);
            expected += text;
            std::string names;
            for (int32_t i = 0; i < sv_snap_flag_count; i++) {
                if (sv_snap_flags[i].value && (e->snap_flags & sv_snap_flags[i].value)) {
                    names += std::string(sv_snap_flags[i].name) + " ";
                }
            }
            expected += names + (names.empty() ? "" : " ") + "\n";
        } else if (e->type == BLOB_NODE) {
            const int32_t *c = e->children;
            if (c[0] || c[1] || c[2] || c[3]) {
                snprintf(text, sizeof(text), "N %i %i %i %i %i", e->layer_id, c[0], c[1], c[2], c[3]);
            } else {
                snprintf(text, sizeof(text), "L %i", e->layer_id);
            }
            expected += text;
            snprintf(text, sizeof(text), " %i %i %i %i\n", e->box[0], e->box[1], e->box[2], e->box[3]);
            expected += text;
        } else {
            expected += "P\n";
        }
    }
    expected += "}\n";
    msg_t msg;
    Msg_Init(&msg, sv.heap);
    EXPECT_EQ(5, SV_WriteHead(&msg, nullptr));
    ASSERT_EQ(0, msg.overflow);
    ASSERT_EQ((size_t)msg.length, expected.size() + 1);
    EXPECT_EQ(std::string((const char *)msg.data, expected.size()), expected);
    EXPECT_EQ(0, msg.data[expected.size()]);
}

// Blocks of their own mapping, so that a touch after the unmapping faults.
static uint8_t *MapBlock(size_t bytes) {
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : (uint8_t *)block;
}

static size_t ResidentPages(uint8_t *block, size_t bytes) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(bytes / page);
    if (mincore(block, bytes, resident.data()) != 0) {
        return 0;
    }
    size_t in = 0;
    for (unsigned char r : resident) {
        in += r & 1;
    }
    return in;
}

// The helpers fault a block's pages in while the main thread already writes
// them, and what it wrote stays; a block whose prefaults were forgotten can
// be unmapped at once, with helpers that had taken them still running.
TEST_F(AllocTest, PrefaultsKeepWhatIsWrittenAndAreForgottenBeforeAFree) {
    const size_t bytes = (size_t)8 << 20, page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t *block = MapBlock(bytes);
    ASSERT_NE(block, nullptr);
    SV_PrefaultPages(block, (int64_t)bytes);
    // The first half is written while the helpers fault it in too.
    const size_t written = bytes / 2;
    for (size_t i = 0; i < written; i += 61) {
        block[i] = (uint8_t)(i * 7 + 1);
    }
    // The second half, which nothing here writes, comes in from the helpers alone.
    for (int i = 0; i < 1000000 && ResidentPages(block, bytes) < bytes / page; i++) {
        sched_yield();
    }
    EXPECT_EQ(ResidentPages(block, bytes), bytes / page);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; i++) {
        wrong += block[i] != (i < written && i % 61 == 0 ? (uint8_t)(i * 7 + 1) : 0);
    }
    EXPECT_EQ(wrong, 0u);
    // All pages in does not mean all jobs ended: a helper may still walk a
    // piece the writes had already faulted in.
    SV_ForgetPrefaults(block, (int64_t)bytes);
    munmap(block, bytes);

    for (int round = 0; round < 50; round++) {
        uint8_t *gone = MapBlock(bytes);
        ASSERT_NE(gone, nullptr);
        SV_PrefaultPages(gone + 100, (int64_t)bytes - 100);
        SV_ForgetPrefaults(gone, (int64_t)bytes);
        munmap(gone, bytes);
    }
}

// Tiles are carved from shared slabs: across a slab's end every tile keeps
// its own pixels and guards.
TEST_F(AllocTest, TilesFromSlabsNeverOverlap) {
    std::vector<sv_tile_t *> tiles;
    for (int i = 0; i < 600; i++) {
        sv_tile_t *tile = SV_AllocTile();
        for (int32_t k = 0; k < SV_TILE_SIZE * SV_TILE_PITCH; k++) {
            tile->pixels[k] = (int16_t)(i * 7 + k);
        }
        tiles.push_back(tile);
    }
    ReportCatcher catcher;
    for (int i = 0; i < (int)tiles.size(); i++) {
        sv_tile_t *tile = tiles[(size_t)i];
        EXPECT_EQ(tile->lead_guard, SV_TILE_GUARD_LEAD) << i;
        EXPECT_EQ(tile->trail_guard, SV_TILE_GUARD_TRAIL) << i;
        int wrong = 0;
        for (int32_t k = 0; k < SV_TILE_SIZE * SV_TILE_PITCH; k++) {
            wrong += tile->pixels[k] != (int16_t)(i * 7 + k);
        }
        EXPECT_EQ(wrong, 0) << i;
        SV_FreeTile(tile);
    }
    EXPECT_TRUE(catcher.Take().empty());
    EXPECT_EQ(sv.tile_count, 0);
}
