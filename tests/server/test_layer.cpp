// Layer operations as one table, naming, the layer limit, and a random
// sequence of operations that must keep every consistency check quiet.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"
#include "utilities/print.h"

using LayerTest = EngineTest;

// Drives the layer operations of the engine on snapshots and compares the stack order, flags,
// names, queued links, pixels and atlas tiles that result. A test opens a step with Change(), acts
// on the snapshot it returns, and reads the outcome back through Order(), Name() and Links().
// Layer pointers belong to one snapshot, so after a paint or a new step the tests look layers up
// again by id. The expected ids are fixed numbers: the background is 1 and new layers count up
// from 2. The operation table rebuilds the fixture for each case, while the random test lets its
// operations pile up on one engine.
static std::u16string Name(const layer_t *layer) { return std::u16string(layer->wname); }

static snapshot_t *Change() { return SV_BeginChange(u"Layers", nullptr, 0); }

// The ids of the stack from the top.
static std::vector<int32_t> Order(const snapshot_t *s) {
    // Index 0 is the top layer and the background comes last. The result is a copy, so an order
    // taken before an operation can be compared with the one after it.
    return std::vector<int32_t>(s->layerOrder, s->layerOrder + s->layerCount);
}

// Writes the field directly, so a test can store names that the naming code would not produce
// itself. Clearing the whole field first supplies the terminator and removes the tail of a longer
// old name. The length is in 16-bit units, hence the factor of 2, and nothing checks it: the name
// must be shorter than the field.
static void SetName(layer_t *layer, const char16_t *name) {
    memset(layer->wname, 0, sizeof(layer->wname));
    memcpy(layer->wname, name, std::char_traits<char16_t>::length(name) * 2);
}

// Links queued on a snapshot, oldest first: name, destination, source layer.
static std::vector<std::tuple<std::string, int32_t, int32_t>> Links(const snapshot_t *s) {
    std::vector<std::tuple<std::string, int32_t, int32_t>> links;
    // The list runs from newest at first to oldest at last, so starting at last and following prev
    // gives the order in which the links were queued. Tests that read workLinks.first directly are
    // looking at the newest link.
    for (const sv_link_t *link = s->workLinks.last; link != nullptr; link = link->prev) {
        links.push_back({link->name, link->layer_id, link->source_layer});
    }
    return links;
}

TEST_F(LayerTest, OperationsTable) {
    // One row of the table. The fixture is passed in as an argument because the lambdas capture
    // nothing, yet some of them need its Paint and Work. A failed ASSERT inside run leaves only
    // that lambda, so the later rows still execute.
    struct op_case_t {
        const char *what;
        std::function<void(LayerTest *)> run;
    };
    std::vector<op_case_t> cases = {
        {"create: selected, visible, named, on an empty root; others deselected",
         [](LayerTest *) {
             snapshot_t *s = Change();
             // The background is selected by hand so that the creation has a selection to clear;
             // without this the check on its flag further down would prove little.
             s->layersById[1]->flags |= LAYER_SELECTED;
             layer_t *l = SV_CreateLayer(s, 0, nullptr, 0);
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->id, 2);
             EXPECT_EQ(l->flags, LAYER_VISIBLE | LAYER_SELECTED);
             EXPECT_EQ(Name(l), u"Layer 1");
             EXPECT_FLOAT_EQ(l->opacity, 1.0f);
             EXPECT_EQ(l->blend, BLEND_NORMAL);
             EXPECT_TRUE(SV_IsLayerEmpty(l));
             // Even a layer without content gets a root node, and that node already counts as
             // computed, so no work is pending for it.
             EXPECT_EQ(sv.toc[l->root].n_state, N_STATE_COMPUTED);
             EXPECT_EQ(s->layersById[1]->flags & LAYER_SELECTED, 0);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 1}));
             // The index is the place the new layer takes: at 1 it pushes the background down and
             // gives 2, 3, 1. Keeping the selection leaves layer 2 selected, while the unselected
             // flag concerns the new layer itself.
             layer_t *kept = SV_CreateLayer(s, 1, u"Middle", SV_NEW_LAYER_KEEP_SELECTION | SV_NEW_LAYER_UNSELECTED |
                                                                 SV_NEW_LAYER_CLIPPED);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 3, 1}));
             EXPECT_EQ(kept->flags, LAYER_VISIBLE | LAYER_CLIPPED);
             EXPECT_NE(l->flags & LAYER_SELECTED, 0);
             EXPECT_EQ(Name(kept), u"Middle");
             EXPECT_EQ(SV_CreateLayer(s, 4, nullptr, 0), nullptr);  // index outside the stack
             EXPECT_EQ(SV_CreateLayer(s, -1, nullptr, 0), nullptr);
             // The two refused calls used up no id, so this layer gets 4. It lands directly above
             // layer 3, not at the top of the stack.
             EXPECT_EQ(SV_CreateLayerAbove(s, kept, 0)->id, 4);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 4, 3, 1}));
         }},
        {"the 255th layer is the last; the 256th is refused and changes nothing",
         [](LayerTest *) {
             snapshot_t *s = Change();
             // The background already fills one place, so one creation fewer than the maximum
             // makes the stack full.
             for (int i = 0; i < SV_MAX_LAYERS - 1; i++) {
                 ASSERT_NE(SV_CreateLayer(s, 0, u"x", 0), nullptr) << i;
             }
             EXPECT_EQ(s->layerCount, SV_MAX_LAYERS);
             int32_t nodes = 0;
             // Counts the node blobs so that a refused creation can be shown to leave no root node
             // behind. Comparing the order alone would miss such a leftover.
             for (int32_t id = 0; id < sv.toc_count; id++) {
                 nodes += sv.toc[id].type == BLOB_NODE;
             }
             std::vector<int32_t> before = Order(s);
             EXPECT_EQ(SV_CreateLayer(s, 0, nullptr, 0), nullptr);
             EXPECT_EQ(Order(s), before);
             int32_t after = 0;
             for (int32_t id = 0; id < sv.toc_count; id++) {
                 after += sv.toc[id].type == BLOB_NODE;
             }
             EXPECT_EQ(after, nodes);
             EXPECT_EQ(SV_USER_LAYER_LIMIT, 254);
         }},
        {"delete background: stays, empty, unselected",
         [](LayerTest *t) {
             t->Paint(1, 0, 0, 50, 50);
             snapshot_t *s = Change();
             s->layersById[1]->flags |= LAYER_SELECTED;
             EXPECT_FALSE(SV_IsLayerEmpty(s->layersById[1]));
             // Deleting the background succeeds with 0, but it empties the layer and clears its
             // selection instead of taking it out of the stack.
             EXPECT_EQ(SV_DeleteLayer(s, 0, 1), 0);
             ASSERT_EQ(s->layerCount, 1);
             EXPECT_TRUE(SV_IsLayerEmpty(s->layersById[1]));
             EXPECT_EQ(s->layersById[1]->flags & LAYER_SELECTED, 0);
             EXPECT_NE(s->layersById[1]->flags & LAYER_BACKGROUND, 0);
             // The step before still holds the painted content. Deletion must give this snapshot's
             // layer a new empty state and leave shared older data alone, or undo would have
             // nothing to return to.
             EXPECT_FALSE(SV_IsLayerEmpty(SV_GetSnapshot(sv.toc[s->header.id].prev)->layersById[1]));
             // Only index 0 exists in a stack of one, so both 1 and -1 are out of range.
             EXPECT_EQ(SV_DeleteLayer(s, 1, 1), ERR_INVALID_BLOB_ID);
             EXPECT_EQ(SV_DeleteLayer(s, -1, 1), ERR_INVALID_BLOB_ID);
         }},
        {"delete a base: the two clipped layers above lose their clipping",
         [](LayerTest *) {
             snapshot_t *s = Change();
             layer_t *base = SV_CreateLayer(s, 0, nullptr, 0);
             layer_t *c1 = SV_CreateLayer(s, 0, nullptr, SV_NEW_LAYER_CLIPPED);
             layer_t *c2 = SV_CreateLayer(s, 0, nullptr, SV_NEW_LAYER_CLIPPED);
             // Puts a tile into the composite atlas so that the removal has something to drop. The
             // lookup after it must come back empty, since the cached image still included the
             // removed layer.
             ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 0, 12), nullptr);
             EXPECT_EQ(SV_RemoveLayer(base), 0);
             EXPECT_EQ(c1->flags & LAYER_CLIPPED, 0);
             EXPECT_EQ(c2->flags & LAYER_CLIPPED, 0);
             EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 0, 12), nullptr);
             // The slot of the removed id is cleared too, so a lookup by id gives null while
             // layers 3 and 4 keep their own ids.
             EXPECT_EQ(s->layersById[2], nullptr);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{4, 3, 1}));
         }},
        {"swap: the layer that ends directly above the background is unclipped",
         [](LayerTest *) {
             snapshot_t *s = Change();
             layer_t *low = SV_CreateLayer(s, 0, nullptr, 0);
             layer_t *high = SV_CreateLayer(s, 0, nullptr, SV_NEW_LAYER_CLIPPED);
             // The order goes from 3, 2, 1 to 2, 3, 1. Layer 3 now rests on the background and
             // loses its clipping flag.
             SV_SwapLayers(low, high);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 3, 1}));
             EXPECT_EQ(high->flags & LAYER_CLIPPED, 0);
             SV_SwapLayers(low, s->layersById[1]);  // the background never moves
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 3, 1}));
             SV_SwapLayers(nullptr, low);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 3, 1}));
         }},
        {"visibility: a clipped layer above makes the whole composite stale",
         [](LayerTest *t) {
             snapshot_t *s = Change();
             layer_t *base = SV_CreateLayer(s, 0, nullptr, 0);
             t->Paint(base->id, 0, 0, 10, 10);
             // Painting moves the engine on to another snapshot, so both pointers are taken again;
             // the old base would change a layer that is no longer current.
             s = sv_current_snapshot;
             base = s->layersById[2];
             int32_t key = SV_KeyFromPoint(0, 0);
             ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, key, 15), nullptr);  // base's tile
             int32_t far = SV_KeyFromPoint(90000, 90000);
             ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, far, 15), nullptr);  // elsewhere
             // With nothing clipped to the layer, hiding it touches only the tiles over its
             // painted area: the tile at the origin goes and the distant one stays. Once a clipped
             // layer sits on top, the same call must drop the distant tile as well.
             SV_SetLayerVisible(base, 0);  // only its own area
             EXPECT_EQ(base->flags & LAYER_VISIBLE, 0);
             EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, key, 15), nullptr);
             EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, far, 15), nullptr);
             SV_CreateLayer(s, 0, nullptr, SV_NEW_LAYER_CLIPPED);
             SV_SetLayerVisible(base, 1);
             EXPECT_NE(base->flags & LAYER_VISIBLE, 0);
             EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, far, 15), nullptr);
         }},
        {"names: one above the largest number; copies keep their base",
         [](LayerTest *) {
             snapshot_t *s = Change();
             char16_t out[64];
             EXPECT_EQ(std::u16string(SV_MakeLayerName(s, u"Layer", out)), u"Layer 1");
             SetName(SV_CreateLayer(s, 0, nullptr, 0), u"Layer 1");
             // The run of spaces before the digits is skipped, so this name counts as number 7 of
             // the base "Layer".
             SetName(SV_CreateLayer(s, 0, nullptr, 0), u"Layer   7");
             SetName(SV_CreateLayer(s, 0, nullptr, 0), u"Sky 3");
             SetName(SV_CreateLayer(s, 0, nullptr, 0), u"Layered");  // no digits: counts as 0
             // The numbers found are 1, 7 and 0, and "Sky 3" has another base, so the result is 7
             // + 1 = 8. This layer stays in the stack, which is why the copy of "Layer 2" below
             // becomes "Layer 9".
             EXPECT_EQ(Name(SV_CreateLayer(s, 0, nullptr, 0)), u"Layer 8");
             // The trailing number is taken off to get the base "Sky", whose largest number is 3.
             // The call only builds a name and adds no layer, so the next line gets 4 again.
             EXPECT_EQ(std::u16string(SV_MakeCopyName(s, u"Sky 3", out)), u"Sky 4");
             EXPECT_EQ(std::u16string(SV_MakeCopyName(s, u"Sky", out)), u"Sky 4");
             // The last word is not a number, so the whole name is the base, and with no such
             // layer in the stack the count starts at 1.
             EXPECT_EQ(std::u16string(SV_MakeCopyName(s, u"Sky blue", out)), u"Sky blue 1");
             EXPECT_EQ(std::u16string(SV_MakeCopyName(s, u"Layer 2", out)), u"Layer 9");
             // A base that already ends in a space gets no second one before the number.
             EXPECT_EQ(std::u16string(SV_MakeLayerName(s, u"Trail ", out)), u"Trail 1");
             // A unit that differs from the base only above its low byte ends
             // the comparison as a match.
             SetName(SV_CreateLayer(s, 0, nullptr, 0), u"Tr\u0161 20");
             // The low byte of U+0161 is 0x61, the code of 'a', so the stored name matches the
             // base "Tra" and its 20 leads to 21.
             EXPECT_EQ(std::u16string(SV_MakeLayerName(s, u"Tra", out)), u"Tra 21");
             // Long names are cut to 63 units.
             std::u16string base(70, u'a');
             // The buffer holds 64 units, which leaves 63 for the name and one for the terminator.
             EXPECT_EQ(std::u16string(SV_MakeLayerName(s, base.c_str(), out)).size(), 63u);
             // A huge number in a stored name does not overflow.
             SetName(SV_CreateLayer(s, 0, nullptr, 0), u"Big 99999999999999999999");
             // The stored number is held at 999999999 while it is read, so one more gives
             // 1000000000, which still fits in 32 bits.
             EXPECT_EQ(std::u16string(SV_MakeLayerName(s, u"Big", out)), u"Big 1000000000");
         }},
        {"duplicate: above the source, copy name, copy link; background only with a selection",
         [](LayerTest *t) {
             snapshot_t *s = Change();
             layer_t *l = SV_CreateLayer(s, 0, u"Sky 3", 0);
             t->Paint(l->id, 0, 0, 20, 20);
             s = Change();
             l = s->layersById[2];
             // Blend mode, opacity and two flags are moved off their defaults so that the copy
             // shows whether it took them from the source or from a fresh layer.
             l->blend = BLEND_MULTIPLY;
             l->opacity = 0.5f;
             l->flags |= LAYER_ALPHA_LOCK | LAYER_COLLAPSED;
             layer_t *copy = SV_DuplicateLayer(l);
             ASSERT_NE(copy, nullptr);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{3, 2, 1}));
             EXPECT_EQ(Name(copy), u"Sky 4");
             EXPECT_EQ(copy->blend, BLEND_MULTIPLY);
             EXPECT_FLOAT_EQ(copy->opacity, 0.5f);
             EXPECT_EQ(copy->flags, LAYER_VISIBLE | LAYER_SELECTED | LAYER_ALPHA_LOCK | LAYER_COLLAPSED);
             ASSERT_NE(s->workLinks.first, nullptr);
             const sv_link_t *link = s->workLinks.first;
             EXPECT_STREQ(link->name, "SV_DuplicateLayer");
             EXPECT_EQ(link->flags, 0x29020 | 4);
             EXPECT_EQ(link->source_snapshot_id, s->header.id);
             EXPECT_EQ(link->source_layer, 2);
             // Without a selection the background is not duplicated, and the refusal uses up no
             // id. With one, the copy gets id 4, goes directly above the background and is an
             // ordinary layer.
             EXPECT_EQ(SV_DuplicateLayer(s->layersById[1]), nullptr);
             s->selection = SH_RectShape(0, 0, 10, 10);
             layer_t *bg_copy = SV_DuplicateLayer(s->layersById[1]);
             ASSERT_NE(bg_copy, nullptr);
             EXPECT_EQ(bg_copy->flags & LAYER_BACKGROUND, 0);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{3, 2, 4, 1}));
             // The queued copying is finished while the selection still exists. The test made the
             // shape, so it releases it and clears the pointer before the checks after the case
             // look at the snapshot.
             t->Work();
             SH_ReleaseShape(s->selection);
             s->selection = nullptr;
         }},
        {"merge A, B, C: B into C, then A into C; sources deleted",
         [](LayerTest *t) {
             snapshot_t *s = Change();
             // Each layer goes in at index 0, so C, B and A get ids 2, 3 and 4 and A ends on top.
             SV_CreateLayer(s, 0, u"C", 0);
             SV_CreateLayer(s, 0, u"B", 0);
             SV_CreateLayer(s, 0, u"A", 0);
             for (int id = 2; id <= 4; id++) {
                 t->Paint(id, 0, 0, 10, 10);
             }
             s = Change();
             int32_t indexes[3] = {0, 1, 2};
             EXPECT_EQ(SV_MergeLayers(s, 3, indexes, SV_MERGE_BAKE_OPACITY), 0);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 1}));
             EXPECT_NE(s->layersById[2]->flags & LAYER_SELECTED, 0);
             using L = std::tuple<std::string, int32_t, int32_t>;
             // Each entry reads destination, then source. The lowest listed layer is the target,
             // and the sources are applied from the bottom up: 3 into 2, then 4 into 2.
             EXPECT_EQ(Links(s), (std::vector<L>{L{"SV_MergeLayers", 2, 3}, L{"SV_MergeLayers", 2, 4}}));
             EXPECT_EQ(s->workLinks.first->flags, 0x19000 | 4 | 1);  // consecutive and opaque
             t->Work();
         }},
        {"merge with a clipped top: A into B, a new step, then B into C",
         [](LayerTest *t) {
             snapshot_t *s = Change();
             SV_CreateLayer(s, 0, u"C", 0);
             SV_CreateLayer(s, 0, u"B", 0);
             SV_CreateLayer(s, 0, u"A", SV_NEW_LAYER_CLIPPED);
             for (int id = 2; id <= 4; id++) {
                 t->Paint(id, 0, 0, 10, 10);
             }
             s = Change();
             s->layersById[3]->opacity = 0.5f;
             // The indexes are out of order on purpose. The merge goes by position in the stack,
             // not by the order of the list.
             int32_t indexes[3] = {2, 0, 1};
             EXPECT_EQ(SV_MergeLayers(s, 3, indexes, 0), 0);
             using L = std::tuple<std::string, int32_t, int32_t>;
             // A is clipped to B, so the two must become one before B meets C. Only this first
             // link is queued on s.
             EXPECT_EQ(Links(s), (std::vector<L>{L{"SV_MergeLayers", 3, 4}}));
             EXPECT_EQ(s->workLinks.first->flags, 0x19000 | 4);  // not opaque
             EXPECT_NE(sv.toc[s->header.id].snap_flags & SNAP_ZOMBIE, 0);
             // The second half runs in a step that the merge opens itself, so afterwards s is no
             // longer current and the final stack has to be read from the current snapshot.
             snapshot_t *next = sv_current_snapshot;
             ASSERT_NE(next, s);
             EXPECT_EQ(Links(next), (std::vector<L>{L{"SV_MergeLayers", 2, 3}}));
             EXPECT_EQ(Order(next), (std::vector<int32_t>{2, 1}));
             t->Work();
         }},
        {"merge with flag 4: hidden sources go without blending",
         [](LayerTest *t) {
             snapshot_t *s = Change();
             SV_CreateLayer(s, 0, u"C", 0);
             SV_CreateLayer(s, 0, u"B", 0);
             SV_CreateLayer(s, 0, u"A", 0);
             for (int id = 2; id <= 4; id++) {
                 t->Paint(id, 0, 0, 10, 10);
             }
             s = Change();
             s->layersById[3]->flags &= ~LAYER_VISIBLE;
             int32_t indexes[3] = {0, 1, 2};
             EXPECT_EQ(SV_MergeLayers(s, 3, indexes, SV_MERGE_VISIBLE_ONLY | SV_MERGE_BAKE_OPACITY), 0);
             using L = std::tuple<std::string, int32_t, int32_t>;
             // The hidden layer 3 queues no link, yet it leaves the stack along with layer 4.
             EXPECT_EQ(Links(s), (std::vector<L>{L{"SV_MergeLayers", 2, 4}}));
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 1}));
             // The stack is now 2, 1. One index is too few to merge, 7 lies outside the stack, and
             // index 1 is the background, which has nothing below it to merge into.
             EXPECT_EQ(SV_MergeLayers(s, 1, indexes, 0), ERR_MISSING_ARGUMENT);
             int32_t bad[2] = {0, 7};
             EXPECT_EQ(SV_MergeLayers(s, 2, bad, 0), ERR_INVALID_BLOB_ID);
             EXPECT_EQ(SV_MergeDown(s, 1, 0), ERR_INVALID_BLOB_ID);
             t->Work();
         }},
        {"merge selected layers from the top down; merge down",
         [](LayerTest *t) {
             snapshot_t *s = Change();
             SV_CreateLayer(s, 0, u"C", 0);
             SV_CreateLayer(s, 0, u"B", SV_NEW_LAYER_KEEP_SELECTION);
             SV_CreateLayer(s, 0, u"A", 0);
             t->Paint(3, 0, 0, 10, 10);
             s = Change();
             s->layersById[3]->flags |= LAYER_SELECTED;
             s->layersById[4]->flags |= LAYER_SELECTED;
             // Turns the two layers into their stack indexes, 0 and 1, listed from the top. Layer
             // 4 goes into 3, which leaves 3, 2, 1, and merging index 0 down then puts 3 into 2.
             const int32_t selected[2] = {SV_LayerOrderIndex(s->layersById[4]),
                                          SV_LayerOrderIndex(s->layersById[3])};
             EXPECT_EQ(SV_MergeLayers(s, 2, selected, 2), 0);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{3, 2, 1}));
             EXPECT_EQ(SV_MergeDown(s, 0, 0), 0);
             EXPECT_EQ(Order(s), (std::vector<int32_t>{2, 1}));
             t->Work();
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The test framework has already set the fixture up once, so it is taken down before each
        // case, the first included. The cases rely on this: their fixed ids hold only on a new
        // engine. The last case is cleaned up by the framework.
        TearDown();
        SetUp();
        c.run(this);
        // The consistency checks run after each case, so an operation that returns the right
        // values but damages shared state still fails.
        EXPECT_EQ(CheckAll(), std::vector<std::string>{});
    }
}

TEST_F(LayerTest, QueriesFollowTheStack) {
    snapshot_t *s = Change();
    layer_t *c = SV_CreateLayer(s, 0, u"C", 0);
    layer_t *b = SV_CreateLayer(s, 0, u"B", SV_NEW_LAYER_KEEP_SELECTION);
    // The stack is a, b, c, background with ids 4, 3, 2, 1. Only b and c are selected, so the
    // queries must pass over a at the top.
    layer_t *a = SV_CreateLayer(s, 0, u"A", SV_NEW_LAYER_KEEP_SELECTION | SV_NEW_LAYER_UNSELECTED);
    layer_t *bg = s->layersById[1];
    EXPECT_EQ(SV_LayerAbove(b), a);
    EXPECT_EQ(SV_LayerAbove(a), nullptr);
    EXPECT_EQ(SV_LayerBelow(c), bg);
    EXPECT_EQ(SV_LayerBelow(bg), nullptr);
    // Previous and next walk the stack as above and below do.
    for (layer_t *layer : {a, b, c, bg}) {
        EXPECT_EQ(SV_PrevLayer(layer), SV_LayerAbove(layer));
        EXPECT_EQ(SV_NextLayer(layer), SV_LayerBelow(layer));
    }
    EXPECT_EQ(SV_NextLayer(a), b);
    EXPECT_EQ(SV_PrevLayer(bg), c);
    EXPECT_EQ(SV_LayerOrderIndex(c), 2);
    EXPECT_EQ(SV_GetBackgroundLayer(s), bg);
    EXPECT_EQ(SV_GetFirstSelectedLayer(s), b);
    EXPECT_EQ(SV_GetLastSelectedLayer(s), c);
    // The selected walk skips what is not selected, from anywhere.
    EXPECT_EQ(SV_NextSelectedLayerBelow(a), b);
    EXPECT_EQ(SV_NextSelectedLayerBelow(b), c);
    EXPECT_EQ(SV_NextSelectedLayerBelow(c), nullptr);
    EXPECT_EQ(SV_NextSelectedLayerBelow(bg), nullptr);
    EXPECT_EQ(SV_FirstSelectedIndex(s), 1);
    EXPECT_EQ(SV_GetActiveLayerOrTop(), b);
    EXPECT_EQ(SV_GetSelectedLayerFlags(), LAYER_VISIBLE | LAYER_SELECTED);
    // An attached layer is never the first selected one, nor on the
    // selected walk, yet the first selected index counts it.
    a->group = 2;
    a->flags |= LAYER_SELECTED;
    EXPECT_EQ(SV_GetFirstSelectedLayer(s), b);
    EXPECT_EQ(SV_FirstSelectedIndex(s), 0);
    b->flags &= ~LAYER_SELECTED;
    // With b deselected the walk goes on to c. Once c is attached as well, nothing is left for it
    // to find.
    EXPECT_EQ(SV_NextSelectedLayerBelow(a), c);
    c->group = b->id;
    EXPECT_EQ(SV_NextSelectedLayerBelow(a), nullptr);
    c->group = c->id;
    SV_DeselectAllLayers(s);
    EXPECT_EQ(SV_FirstSelectedIndex(s), -1);
    EXPECT_EQ(SV_FirstSelectedIndex(nullptr), -1);
    // With nothing selected the top layer stands in as the active one, here a, although it is
    // still attached.
    EXPECT_EQ(SV_GetActiveLayerOrTop(), a);
    EXPECT_EQ(SV_GetSelectedLayerFlags(), 0);
    EXPECT_EQ(SV_GetLayerById(s, 300), nullptr);
    EXPECT_EQ(SV_GetLayerById(s, -1), nullptr);
    EXPECT_EQ(SV_GetLayerById(s, 3), b);
    EXPECT_FALSE(SV_IsBackgroundHidden(s));
    SV_SetLayerVisible(bg, 0);
    EXPECT_TRUE(SV_IsBackgroundHidden(s));
    int32_t mins[2], maxs[2];
    // A result of 0 means that no content was found. The bounds are still written, as the empty
    // values, so a caller can tell them from a real area.
    EXPECT_EQ(SV_GetContentBounds(s, mins, maxs, LAYER_VISIBLE, 0), 0);
    EXPECT_EQ(mins[0], SV_EMPTY_MIN);
    EXPECT_EQ(maxs[1], SV_EMPTY_MAX);
    Paint(4, -10, 5, 30, 7);
    // Painting happened in a newer step, so the bounds are asked of the current snapshot and not
    // of s. They match the painted rectangle exactly.
    EXPECT_EQ(SV_GetContentBounds(sv_current_snapshot, mins, maxs, LAYER_VISIBLE, 0), 1);
    EXPECT_EQ(mins[0], -10);
    EXPECT_EQ(mins[1], 5);
    EXPECT_EQ(maxs[0], 30);
    EXPECT_EQ(maxs[1], 7);
}

// The interface's merge: the layers it listed, found again in the step the
// merge makes, merged pixel for pixel, and undone and redone as one step.
TEST_F(LayerTest, MergingTheListedLayersMergesTheirPixelsAsOneStep) {
    snapshot_t *s = Change();
    SV_CreateLayer(s, 0, u"C", 0);  // id 2
    SV_CreateLayer(s, 0, u"B", 0);  // id 3
    SV_CreateLayer(s, 0, u"A", 0);  // id 4: the stack is 4, 3, 2, 1
    // 16384 is full strength in a channel, and colour is stored already multiplied by alpha.
    // Half-transparent blue is therefore 8192 in both blue and alpha.
    auto Red = [](int32_t, int32_t, int16_t *out) {
        const int16_t red[4] = {16384, 0, 0, 16384};
        memcpy(out, red, sizeof(red));
    };
    auto HalfBlue = [](int32_t, int32_t, int16_t *out) {
        const int16_t blue[4] = {0, 0, 8192, 8192};
        memcpy(out, blue, sizeof(blue));
    };
    PaintPixels(2, 0, 0, 8, 8, Red);
    PaintPixels(3, 0, 0, 16, 8, Red);
    PaintPixels(4, 4, 0, 12, 8, HalfBlue);
    // Allows a difference of 2 per channel for rounding in the blend. It returns an assertion
    // result, not a bool, so that a failure names the channel and both values.
    auto Near = [](std::vector<int16_t> got, std::vector<int16_t> want) {
        for (size_t i = 0; i < 4; i++) {
            if (abs(got[i] - want[i]) > 2) {
                return ::testing::AssertionFailure() << "channel " << i << ": " << got[i] << " != " << want[i];
            }
        }
        return ::testing::AssertionSuccess();
    };

    // A and C, listed from the step before the change begins, as the
    // application core lists them.
    s = sv_current_snapshot;
    int32_t before = sv.current_snapshot_id;
    // These pointers belong to the snapshot before the change. The merge uses them for their ids
    // and finds the matching layers in the step opened next.
    sv_merge_layers[0] = s->layersById[4];
    sv_merge_layers[1] = s->layersById[2];
    snapshot_t *merged = SV_BeginChange(u"Merge layers", nullptr, 0);
    ASSERT_NE(merged, s);
    EXPECT_EQ(SV_MergeSelectedLayers(2, SV_MERGE_BAKE_OPACITY), 0);
    // The merge only queues its blending, so the queue is run before any pixel is read.
    SV_CalcLoop(0);
    EXPECT_EQ(Order(merged), (std::vector<int32_t>{3, 2, 1}));
    const layer_t *target = merged->layersById[2];
    EXPECT_NE(target->flags & LAYER_SELECTED, 0);
    EXPECT_TRUE(Near(LayerPixel(target, 2, 2), {16384, 0, 0, 16384}));
    // Both layers have paint here. Red keeps half its strength, 16384 * (1 - 0.5) = 8192, blue
    // adds 8192, and alpha is 8192 + 8192 = 16384. At x = 2 only C has paint, and at x = 10 only
    // A.
    EXPECT_TRUE(Near(LayerPixel(target, 6, 2), {8192, 0, 8192, 16384}));  // half blue over red
    EXPECT_TRUE(Near(LayerPixel(target, 10, 2), {0, 0, 8192, 8192}));
    EXPECT_TRUE(Near(LayerPixel(merged->layersById[3], 10, 2), {16384, 0, 0, 16384})) << "B was not listed";

    // One undo gives back both layers as they were; redo merges again.
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, before);
    EXPECT_EQ(Order(sv_current_snapshot), (std::vector<int32_t>{4, 3, 2, 1}));
    EXPECT_TRUE(Near(LayerPixel(sv_current_snapshot->layersById[2], 6, 2), {16384, 0, 0, 16384}));
    EXPECT_TRUE(Near(LayerPixel(sv_current_snapshot->layersById[4], 10, 2), {0, 0, 8192, 8192}));
    SV_Redo();
    EXPECT_EQ(Order(sv_current_snapshot), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_TRUE(Near(LayerPixel(sv_current_snapshot->layersById[2], 6, 2), {8192, 0, 8192, 16384}));

    // A listed layer the step no longer has refuses the merge whole, as do
    // fewer than two layers.
    s = Change();
    sv_merge_layers[0] = s->layersById[3];
    // A copy of a real layer with an id that the stack does not hold. The merge must refuse it by
    // that id, even though the other listed layer is valid.
    layer_t gone = *s->layersById[3];
    gone.id = 9;
    sv_merge_layers[1] = &gone;
    EXPECT_EQ(SV_MergeSelectedLayers(2, 0), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_MergeSelectedLayers(1, 0), ERR_MISSING_ARGUMENT);
    EXPECT_EQ(Order(s), (std::vector<int32_t>{3, 2, 1}));
    Work();
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
}

TEST_F(LayerTest, RandomOperationsKeepEveryCheckQuiet) {
    // The fixed seed makes a run repeatable on the same build, so the step number in a failure
    // message leads back to the same state.
    std::mt19937 random(20261212);
    // Gives 0 to n - 1. n must be above zero, because it is the divisor.
    auto pick = [&](int n) { return (int)(random() % (uint32_t)n); };
    for (int step = 0; step < 400; step++) {
        snapshot_t *s = sv_current_snapshot;
        int op = pick(11);
        std::string what = std::to_string(step) + " op " + std::to_string(op);
        switch (op) {
        case 0:
            // The cap at 20 keeps creation from filling the stack. The index may also equal the
            // layer count, the last position that can be asked for.
            if (s->layerCount < 20) {
                SV_CreateLayer(Change(), pick(s->layerCount + 1), nullptr, pick(2) ? SV_NEW_LAYER_CLIPPED : 0);
            }
            break;
        case 1: {
            snapshot_t *c = Change();
            SV_DeleteLayer(c, pick(c->layerCount), pick(2));
            break;
        }
        case 2:
        case 3: {
            // The id is read before the step begins and looked up again in the new snapshot: ids
            // carry over from one step to the next, pointers do not.
            int32_t id = s->layerOrder[pick(s->layerCount)];
            snapshot_t *c = Change();
            int32_t x = pick(600) - 300, y = pick(600) - 300;
            // The extra 1 keeps the rectangle from being empty: it is 1 to 300 wide and 1 to 200
            // high. One time in four it is queued with the no-grow flag. The work is left waiting,
            // so later operations meet unfinished layers.
            QueueRect(c->layersById[id], x, y, x + 1 + pick(300), y + 1 + pick(200), pick(4) == 0 ? SV_LINK_NO_GROW : 0);
            break;
        }
        case 4: {
            snapshot_t *c = Change();
            // The pick may be the background, which is refused without a selection; the step that
            // was opened for it must still pass the checks.
            SV_DuplicateLayer(c->layersById[c->layerOrder[pick(c->layerCount)]]);
            break;
        }
        case 5:
            // Merging down needs a layer below. The background alone would also make pick divide
            // by zero, and the range stops short of the bottom index. The flags run through 0 to
            // 7, every mix of the three lowest bits.
            if (s->layerCount > 1) {
                snapshot_t *c = Change();
                SV_MergeDown(c, pick(c->layerCount - 1), pick(8));
            }
            break;
        case 6: {
            snapshot_t *c = Change();
            // Both picks may be the same layer, or one may be the background, so swaps that must
            // change nothing are covered too.
            SV_SwapLayers(c->layersById[c->layerOrder[pick(c->layerCount)]],
                          c->layersById[c->layerOrder[pick(c->layerCount)]]);
            break;
        }
        case 7: {
            snapshot_t *c = Change();
            layer_t *l = c->layersById[c->layerOrder[pick(c->layerCount)]];
            SV_SetLayerVisible(l, !(l->flags & LAYER_VISIBLE));
            break;
        }
        case 8: SV_Undo(); break;
        case 9: SV_Redo(); break;
        case 10: Work(pick(40)); break;
        }
        // Checking after each step stops the test at the first operation that breaks something,
        // and the message gives its step and kind.
        std::vector<std::string> reports = CheckAll();
        ASSERT_EQ(reports, std::vector<std::string>{}) << what;
    }
    // Finishes whatever the random steps left queued. The total and the done count must then
    // agree, even though undo, redo and merges came while work was waiting.
    Work();
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
    EXPECT_EQ(sv.work_total, sv.work_done);
}
