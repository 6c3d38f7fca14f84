// Node quadtree: keys, depths, states, bounds, release; and the tile
// geometry and pixel functions.
#include <math.h>
#include <string.h>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/print.h"

using GeometryTest = EngineTest;

TEST_F(GeometryTest, KeysAndRectanglesConvert) {
    struct Case {
        int32_t key, depth;
        int32_t x0, y0, x1, y1;
    } cases[] = {
        {0, 0, -2097152, -2097152, 2097152, 2097152},
        {3, 1, 0, 0, 2097152, 2097152},
        {1, 1, -2097152, 0, 0, 2097152},
        {2, 1, 0, -2097152, 2097152, 0},
        {0, 15, -2097152, -2097152, -2097152 + 128, -2097152 + 128},
        {3 | (1 << 2), 2, 0, 1048576, 1048576, 2097152},
        {0x3FFFFFFF, 15, 2097152 - 128, 2097152 - 128, 2097152, 2097152},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " depth " << c.depth);
        int32_t mins[2], maxs[2];
        ASSERT_EQ(SV_NodeRect(mins, maxs, c.key, c.depth), 1);
        EXPECT_EQ(mins[0], c.x0);
        EXPECT_EQ(mins[1], c.y0);
        EXPECT_EQ(maxs[0], c.x1);
        EXPECT_EQ(maxs[1], c.y1);
    }
    struct Point {
        int32_t x, y, key;
    } points[] = {
        {-2097152, -2097152, 0},
        {0, 0, 3},
        {-1, -1, 0x3FFFFFFF & ~3},
        {2097151, 2097151, 0x3FFFFFFF},
        {-2097152 + 128, -2097152, 2 << 28},
        {-2097152, -2097152 + 127, 0},
        {2097152, 0, -1},
        {0, -2097153, -1},
        {INT32_MIN, INT32_MAX, -1},
    };
    for (const Point &p : points) {
        SCOPED_TRACE(testing::Message() << "point " << p.x << ", " << p.y);
        int32_t key = SV_KeyFromPoint(p.x, p.y);
        EXPECT_EQ(key, p.key);
        if (key >= 0) {
            int32_t mins[2], maxs[2];
            SV_NodeRect(mins, maxs, key, 15);
            EXPECT_TRUE(mins[0] <= p.x && p.x < maxs[0] && mins[1] <= p.y && p.y < maxs[1]);
        }
    }
    int32_t mins[2] = {1, 1}, maxs[2] = {2, 2};
    EXPECT_EQ(SV_NodeRect(mins, maxs, 0, 16), 0);
    EXPECT_GT(mins[0], maxs[0]);
    EXPECT_EQ(SV_NodeRect(mins, maxs, 0, -1), 0);
}

TEST_F(GeometryTest, NodeCreationChecksItsArguments) {
    struct Case {
        int32_t n_state, layer, key, depth;
        bool ok;
    } cases[] = {
        {N_STATE_NEW, 1, 0, 9, true},        {N_STATE_NEW, 255, 3, 1, true},
        {N_STATE_NEW, 1, 0, 16, false},      {N_STATE_NEW, 1, 0, -1, false},
        {N_STATE_NEW, 0, 0, 9, false},       {N_STATE_NEW, 256, 0, 9, false},
        {N_STATE_NEW, 1, 4, 1, false},       {N_STATE_NEW, 1, -1, 15, false},
        {0, 1, 0, 9, false},                 {6, 1, 0, 9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_state << " " << c.layer << " " << c.key << " " << c.depth);
        int32_t id = SV_CreateNode(c.n_state, c.layer, c.key, c.depth);
        EXPECT_EQ(id > 0, c.ok);
    }
    int32_t computed = SV_CreateNode(N_STATE_NEW, 1, 0, 8);
    int32_t kept = SV_CreateNode(N_STATE_NEW, 1, 0, 9);
    EXPECT_EQ(sv.toc[computed].n_state, N_STATE_COMPUTED);
    EXPECT_EQ(sv.toc[kept].n_state, N_STATE_NEW);
    EXPECT_EQ(sv.toc[kept].refcount, 1);
    EXPECT_EQ(sv.toc[kept].box[0], 128);
    EXPECT_EQ(sv.toc[kept].box[2], 0);
    EXPECT_GT(sv.toc[kept].serial, sv.toc[computed].serial);
}

TEST_F(GeometryTest, NodeKeysFromAReadTree) {
    int32_t root = background->root;
    int32_t leaf = AddPath(root, 0, 0);
    // Scramble what a reader would not know, and mark every node written.
    for (int32_t id = root, depth = 0; id != 0; depth++) {
        sv.toc[id].key = 12345 & ((1 << (2 * depth)) - 1);
        sv.toc[id].depth = 0;
        sv.toc[id].flags |= TOC_WRITTEN;
        int32_t next = 0;
        for (int c = 0; c < 4; c++) {
            next = next ? next : sv.toc[id].children[c];
        }
        id = next;
    }
    ASSERT_EQ(SV_SetNodeKeys(root, 0, 0), 0);
    int32_t id = root;
    for (int32_t depth = 0; depth <= 15; depth++) {
        EXPECT_EQ(sv.toc[id].depth, depth);
        EXPECT_EQ(sv.toc[id].key, depth == 0 ? 0 : 3);  // (0, 0): index 3 at depth 0, then 0
        EXPECT_EQ(sv.toc[id].n_state, depth <= 8 ? N_STATE_COMPUTED : N_STATE_STORED);
        EXPECT_EQ((sv.toc[id].flags & TOC_WRITTEN) != 0, depth > 8);
        id = depth < 15 ? sv.toc[id].children[depth == 0 ? 3 : 0] : 0;
    }
    EXPECT_EQ(sv.toc[leaf].depth, 15);
}

// A tree read from a file is keyed letting go of each reference that cannot
// be followed: that child alone goes, the rest of the tree keeps its places,
// and the count of what went is returned. The reader's own keying
// (SV_SetNodeKeys) still refuses such a tree whole.
TEST_F(GeometryTest, DamagedTreesLetGoOfEachBadReference) {
    const int32_t layer = background->id, root = background->root;
    const int32_t leaf = AddPath(root, 0, 0, 10);
    const int32_t last = AddPath(root, 5000, 5000, SV_MAX_DEPTH);
    const int32_t other_layer = layer % SV_MAX_LAYERS + 1;
    enum Damage { NO_SUCH_ID, A_STEP, A_CYCLE, ANOTHER_LAYER, BELOW_THE_LAST_DEPTH };
    const struct {
        Damage damage;
        const char *name;
    } cases[] = {
        {NO_SUCH_ID, "an id no tile has"},
        {A_STEP, "a step"},
        {A_CYCLE, "the root of its own tree"},
        {ANOTHER_LAYER, "a tile of another layer"},
        {BELOW_THE_LAST_DEPTH, "a child of a tile at the last depth"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t id = 0; id < sv.toc_count; id++) {
            sv.toc[id].flags &= ~TOC_KEYED;
        }
        // A tile nothing has placed yet, of the layer or of another.
        const int32_t loose = SV_CreateNode(N_STATE_NEW, c.damage == ANOTHER_LAYER ? other_layer : layer, 0, 9);
        ASSERT_GT(loose, 0);
        const int32_t parent = c.damage == BELOW_THE_LAST_DEPTH ? last : leaf;
        int32_t named = loose;
        switch (c.damage) {
        case NO_SUCH_ID: named = sv.toc_count + 5; break;
        case A_STEP: named = 1; break;
        case A_CYCLE: named = root; break;
        case ANOTHER_LAYER:
        case BELOW_THE_LAST_DEPTH: break;
        }
        ASSERT_EQ(sv.toc[parent].children[1], 0);
        sv.toc[parent].children[1] = named;
        EXPECT_EQ(SV_KeyLoadedTree(layer, root), 1);
        EXPECT_EQ(sv.toc[parent].children[1], 0);
        EXPECT_EQ(sv.toc[loose].flags & TOC_KEYED, 0) << "the tile it named was placed";
        EXPECT_EQ(sv.toc[loose].depth, 9);
        EXPECT_EQ(sv.toc[leaf].depth, 10);
        EXPECT_EQ(sv.toc[last].depth, SV_MAX_DEPTH);
        EXPECT_NE(sv.toc[last].flags & TOC_KEYED, 0);
        // The same child refuses the whole tree to the reader's keying.
        sv.toc[parent].children[1] = named;
        EXPECT_EQ(SV_SetNodeKeys(root, 0, 0), c.damage == ANOTHER_LAYER ? 0 : ERR_FILE_IS_CORRUPT);
        sv.toc[parent].children[1] = 0;
        SV_FreeNode(loose);
    }
    // A root that is no tile of the layer, or one another place holds, is
    // the layer's reference to let go: nothing is keyed.
    for (int32_t id = 0; id < sv.toc_count; id++) {
        sv.toc[id].flags &= ~TOC_KEYED;
    }
    EXPECT_EQ(SV_KeyLoadedTree(layer, 1), -1);
    EXPECT_EQ(SV_KeyLoadedTree(other_layer, root), -1);
    EXPECT_EQ(SV_KeyLoadedTree(layer, 0), -1);
    EXPECT_EQ(sv.toc[root].flags & TOC_KEYED, 0);
    EXPECT_EQ(SV_KeyLoadedTree(layer, root), 0);
    EXPECT_EQ(SV_KeyLoadedTree(layer, leaf), -1) << "a tile placed below the root";
    EXPECT_EQ(SV_KeyLoadedTree(layer, root), 0) << "a root another step shares";
    // Releasing a tree with a bad id does not run away either.
    ReportCatcher catcher;
    sv.toc[leaf].children[1] = -3;
    EXPECT_EQ(SV_ReleaseNodeTree(root), ERR_FILE_IS_CORRUPT);
    EXPECT_EQ(SV_ReleaseNodeTree(1), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_FreeNode(-1), ERR_INVALID_BLOB_ID);
}

TEST_F(GeometryTest, TreeBoundsAtADepth) {
    int32_t root = background->root;
    int32_t leaf = AddPath(root, 1000, 2000);
    int32_t empty = AddPath(root, -500000, -500000);
    sv.toc[leaf].box[0] = 10;
    sv.toc[leaf].box[1] = 20;
    sv.toc[leaf].box[2] = 12;
    sv.toc[leaf].box[3] = 21;
    ASSERT_EQ(sv.toc[empty].box[0], 128);  // no content there
    int32_t mins[2] = {SV_EMPTY_MIN, SV_EMPTY_MIN}, maxs[2] = {SV_EMPTY_MAX, SV_EMPTY_MAX};
    SV_NodeTreeBounds(root, mins, maxs, 0);
    int32_t node_mins[2], node_maxs[2];
    SV_NodeRect(node_mins, node_maxs, sv.toc[leaf].key, 15);
    EXPECT_EQ(mins[0], node_mins[0] + 10);
    EXPECT_EQ(mins[1], node_mins[1] + 20);
    EXPECT_EQ(maxs[0], node_mins[0] + 12);
    EXPECT_EQ(maxs[1], node_mins[1] + 21);
    // No node at depth 7 has content: the rectangle stays as it was.
    int32_t m2[2] = {5, 5}, x2[2] = {6, 6};
    SV_NodeTreeBounds(root, m2, x2, 8);
    EXPECT_EQ(m2[0], 5);
    EXPECT_EQ(x2[1], 6);
    SV_NodeTreeBounds(root, m2, x2, 16);
    SV_NodeTreeBounds(root, m2, x2, -1);
    EXPECT_EQ(m2[0], 5);
}

TEST_F(GeometryTest, ReleasingTheLastTreeFreesAndDeletesWrittenNodes) {
    int32_t root = background->root;
    int32_t leaf = AddPath(root, 0, 0);
    sv.toc[leaf].flags |= TOC_WRITTEN;
    sv_node_t *object = SV_CreateNodeObject(leaf, &(const sv_link_t &)sv_link_t{});
    EXPECT_EQ(sv.tile_count, 1);
    EXPECT_EQ(object->surface.pitch, SV_TILE_PITCH);
    sv.toc[leaf].flags |= TOC_WRITTEN;
    int32_t nodes = CountEntries(BLOB_NODE);
    EXPECT_EQ(nodes, 16);
    std::vector<std::pair<int32_t, int32_t>> positions;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (sv.toc[id].type == BLOB_NODE) {
            positions.push_back({sv.toc[id].key, sv.toc[id].depth});
            ASSERT_NE(SV_AtlasTakeTile(1, sv.toc[id].key, sv.toc[id].depth), nullptr);
        }
    }
    SV_MarkClean(&sv_head);
    SV_Packet()->length = 0;
    EXPECT_EQ(SV_ReleaseNodeTree(root), 0);
    EXPECT_EQ(CountEntries(BLOB_NODE), 0);
    EXPECT_EQ(sv.tile_count, 0);
    EXPECT_EQ(sv.mapped_nodes, 0);
    EXPECT_EQ(sv_head.state, BLOB_STATE_DIRTY);
    EXPECT_EQ(SV_Sent(SV_COUNT_DELETES), 1);
    EXPECT_EQ(SV_Packet()->length, 5);
    EXPECT_EQ(object->magic, SV_FREED_MAGIC);
    // The cached tile of every freed position is gone.
    for (auto &position : positions) {
        EXPECT_EQ(SV_AtlasLookup(1, position.first, position.second), nullptr);
    }
    background->root = SV_CreateNode(N_STATE_NEW, 1, 0, 0);
}

TEST_F(GeometryTest, NewNodeObjectCoversItsNode) {
    int32_t leaf = AddPath(background->root, 300, -300);
    sv_link_t link = {};
    link.clear[3] = 16384;
    sv_node_t *node = SV_CreateNodeObject(leaf, &link);
    ASSERT_NE(node, nullptr);
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, sv.toc[leaf].key, 15);
    EXPECT_EQ(node->mins[0], mins[0]);
    EXPECT_EQ(node->maxs[1], maxs[1]);
    EXPECT_LE(node->mins[0], 300);
    EXPECT_GT(node->maxs[0], 300);
    EXPECT_EQ(node->clear[3], 16384);
    EXPECT_EQ(node->surface.pixels, node->surface.tile->pixels);
    EXPECT_EQ(node->surface.x0, 128);
    EXPECT_EQ(sv.toc[leaf].n_state, N_STATE_LOADED);
    EXPECT_EQ(sv.toc[leaf].loaded, &node->header);
    EXPECT_EQ(node->header.state, BLOB_STATE_DIRTY);
    EXPECT_EQ(SV_CreateNodeObject(1, &link), nullptr);  // a snapshot id
    SV_MarkNodeTree(background->root);
    EXPECT_TRUE(sv.toc[leaf].flags & TOC_MARKED);
    EXPECT_TRUE(sv.toc[background->root].flags & TOC_MARKED);
    EXPECT_FALSE(sv.toc[1].flags & TOC_MARKED);
}

TEST_F(GeometryTest, FrameRectangles) {
    snapshot_t *s = sv_current_snapshot;
    struct Case {
        int32_t in[4];
        int32_t out[4];
    } clamps[] = {
        {{-3000000, -10, 3000000, 10}, {-2097152, -10, 2097152, 10}},
        {{5, 5, 5, 4}, {5, 5, 6, 6}},
        {{2097152, 0, 2097152, 1}, {2097151, 0, 2097152, 1}},
    };
    for (const Case &c : clamps) {
        memcpy(s->frameMins, c.in, 8);
        memcpy(s->frameMaxs, c.in + 2, 8);
        SV_ClampFrameRect(s);
        EXPECT_EQ(s->frameMins[0], c.out[0]);
        EXPECT_EQ(s->frameMins[1], c.out[1]);
        EXPECT_EQ(s->frameMaxs[0], c.out[2]);
        EXPECT_EQ(s->frameMaxs[1], c.out[3]);
    }
    // A frameless snapshot without content: 500 x 500 around the view.
    s->frameSet = 0;
    s->frameMins[0] = s->frameMins[1] = SV_EMPTY_MIN;
    s->frameMaxs[0] = s->frameMaxs[1] = SV_EMPTY_MAX;
    sv.view_position[0] = 1000.5f;
    sv.view_position[1] = -40.0f;
    SV_EnsureFrameRect(s);
    EXPECT_EQ(s->frameSet, 1);
    EXPECT_EQ(s->frameMins[0], 750);
    EXPECT_EQ(s->frameMaxs[0], 1250);
    EXPECT_EQ(s->frameMins[1], -290);
    EXPECT_EQ(s->frameMaxs[1], 210);
    // At a large interface scale: 1000 x 1000.
    s->frameSet = 0;
    s->frameMins[0] = SV_EMPTY_MIN;
    s->frameMaxs[0] = SV_EMPTY_MAX;
    SV_SetInterfaceDpi(192);
    SV_EnsureFrameRect(s);
    EXPECT_EQ(s->frameMaxs[0] - s->frameMins[0], 1000);
    // Content 80000 pixels wide is cut to 50000 around its centre.
    int32_t a = AddPath(background->root, -40000, 0);
    int32_t b = AddPath(background->root, 39999, 0);
    sv.toc[a].box[0] = 0;
    sv.toc[a].box[1] = 0;
    sv.toc[a].box[2] = 1;
    sv.toc[a].box[3] = 1;
    sv.toc[b].box[0] = 127;
    sv.toc[b].box[1] = 0;
    sv.toc[b].box[2] = 128;
    sv.toc[b].box[3] = 1;
    int32_t amins[2], amaxs[2], bmins[2], bmaxs[2];
    SV_NodeRect(amins, amaxs, sv.toc[a].key, 15);
    SV_NodeRect(bmins, bmaxs, sv.toc[b].key, 15);
    s->frameSet = 0;
    s->frameMins[0] = SV_EMPTY_MIN;
    s->frameMaxs[0] = SV_EMPTY_MAX;
    SV_EnsureFrameRect(s);
    int32_t centre = (amins[0] + bmaxs[0]) / 2;
    EXPECT_EQ(s->frameMins[0], centre - 25000);
    EXPECT_EQ(s->frameMaxs[0], centre + 25000);
    // Set frames are left alone.
    int32_t before = s->frameMins[0];
    SV_EnsureFrameRect(s);
    EXPECT_EQ(s->frameMins[0], before);
}

TEST_F(GeometryTest, NodesOutsideTheFrame) {
    snapshot_t *s = sv_current_snapshot;
    s->frameSet = 0;
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, SV_KeyFromPoint(-2097152, -2097152), 15), 0);
    s->frameSet = 1;
    s->frameMins[0] = s->frameMins[1] = 0;
    s->frameMaxs[0] = s->frameMaxs[1] = 1000;
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, SV_KeyFromPoint(500, 500), 15), 0);
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, SV_KeyFromPoint(-2097152, -2097152), 15), 1);
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, SV_KeyFromPoint(-1, 500), 15), 0);  // touches the edge
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, SV_KeyFromPoint(-129, 500), 15), 1);
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, 0, 0), 0);
    EXPECT_EQ(SV_IsNodeOutsideFrame(s, 0, 99), 1);
}

TEST_F(GeometryTest, Transforms) {
    const float c = cosf(3.14159265f / 4), sn = sinf(3.14159265f / 4);
    sv_transform_t rotate = {0, {0, 0}, {5, 5}, {1, 1}, c, -sn, sn, c};
    int32_t mins[2] = {0, 0}, maxs[2] = {10, 10};
    SV_TransformRect(mins, maxs, &rotate);
    EXPECT_EQ(mins[0], -3);
    EXPECT_EQ(mins[1], -3);
    EXPECT_EQ(maxs[0], 13);
    EXPECT_EQ(maxs[1], 13);
    // The inverse brings points back, also for scaled coordinates.
    sv_transform_t forward = {0, {30, -7}, {100, 50}, {2, 0.5f}, c, -sn, sn, c};
    for (float factor : {1.0f, 0.25f}) {
        sv_transform_t inverse;
        EXPECT_EQ(SV_InvertTransform(&inverse, &forward, factor), &inverse);
        EXPECT_EQ(inverse.inverse, 1);
        float p[2] = {123.0f, -45.0f};
        SV_TransformPoint(p, &forward);
        p[0] *= factor;
        p[1] *= factor;
        SV_TransformPoint(p, &inverse);
        EXPECT_NEAR(p[0], 123.0f * factor, 0.01f);
        EXPECT_NEAR(p[1], -45.0f * factor, 0.01f);
    }
    // A degenerate scale is kept and a singular matrix left unchanged.
    sv_transform_t flat = {0, {0, 0}, {0, 0}, {0, 3}, 1, 1, 1, 1};
    sv_transform_t inv;
    SV_InvertTransform(&inv, &flat, 1);
    EXPECT_EQ(inv.scale[0], 0.0f);
    EXPECT_EQ(inv.scale[1], 3.0f);
    EXPECT_EQ(inv.m01, 1.0f);
}

TEST_F(GeometryTest, ChromaClampKeepsLumaAndStaysWithinAlpha) {
    struct Case {
        int16_t in[4];
    } cases[] = {
        {{8192, 0, 0, 16384}},          // grey
        {{8000, -3000, 9000, 16384}},   // red beyond alpha
        {{2000, 8000, -8000, 16384}},   // blue beyond alpha, red below 0
        {{4000, 3000, 3000, 8192}},     // half transparent
        {{16384, 16000, 16000, 16384}}, // white with much chroma
        {{0, -16000, 16000, 16384}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3]);
        int16_t out[4];
        SV_YCbCrToRgb(out, c.in);
        EXPECT_EQ(out[3], c.in[3]);
        for (int i = 0; i < 3; i++) {
            EXPECT_GE(out[i], 0);
            EXPECT_LE(out[i], c.in[3]);
        }
        double luma = 0.299 * out[0] + 0.587 * out[1] + 0.114 * out[2];
        EXPECT_NEAR(luma, c.in[0], 8.0);
    }
    int16_t grey[4] = {8192, 0, 0, 16384}, out[4];
    SV_YCbCrToRgb(out, grey);
    EXPECT_EQ(out[0], 8192);
    EXPECT_EQ(out[1], 8192);
    EXPECT_EQ(out[2], 8192);
    // A colour within range is the plain conversion.
    int16_t mild[4] = {8000, 500, 700, 16384};
    SV_YCbCrToRgb(out, mild);
    EXPECT_EQ(out[0], 8000 + ((22970 * 700) >> 14));
    EXPECT_EQ(out[2], 8000 + ((29032 * 500) >> 14));
}

TEST_F(GeometryTest, FillAndCopyRectangles) {
    sv_tile_t *a = SV_AllocTile();
    sv_tile_t *b = SV_AllocTile();
    memset(a->pixels, 0, sizeof(a->pixels));
    memset(b->pixels, 0, sizeof(b->pixels));
    sv_surface_t sa = {a->pixels, SV_TILE_PITCH, 4, 0, 0, 0, 0, a};
    sv_surface_t sb = {b->pixels, SV_TILE_PITCH, 4, 0, 0, 0, 0, b};
    const int16_t red[4] = {16384, 0, 0, 16384};
    uint64_t packed = SV_PackColor(red);
    SV_FillRectColor(&sa, packed, 10, 20, 12, 22);
    auto pixel = [](sv_tile_t *t, int x, int y) { return t->pixels + y * SV_TILE_PITCH + 4 * x; };
    EXPECT_EQ(pixel(a, 10, 20)[0], 16384);
    EXPECT_EQ(pixel(a, 11, 21)[3], 16384);
    EXPECT_EQ(pixel(a, 12, 21)[0], 0);
    EXPECT_EQ(pixel(a, 11, 22)[0], 0);
    SV_FillRectColor(&sa, packed, 5, 5, 5, 100);  // empty width
    EXPECT_EQ(pixel(a, 5, 50)[0], 0);
    // A box from a damaged node reaching past the tile is cut to it.
    SV_FillRectColor(&sa, packed, 120, 120, 255, 255);
    EXPECT_EQ(pixel(a, 127, 127)[0], 16384);
    EXPECT_EQ(a->trail_guard, SV_TILE_GUARD_TRAIL);
    sa.x0 = 10;
    sa.y0 = 20;
    sa.x1 = 200;
    sa.y1 = 200;
    SV_CopyRect(&sb, &sa);
    EXPECT_EQ(pixel(b, 10, 20)[0], 16384);
    EXPECT_EQ(pixel(b, 127, 127)[3], 16384);
    EXPECT_EQ(pixel(b, 9, 20)[0], 0);
    EXPECT_EQ(b->trail_guard, SV_TILE_GUARD_TRAIL);
    ReportCatcher catcher;
    sv_surface_t odd = sb;
    odd.stride = 3;
    SV_FillRectColor(&odd, packed, 0, 0, 1, 1);
    SV_CopyRect(&odd, &sa);
    EXPECT_EQ(catcher.Take().size(), 2u);
    SV_FreeTile(a);
    SV_FreeTile(b);

    SV_FillScratchTile(packed);
    const int16_t *scratch = sv.scratch[0].pixels;
    EXPECT_EQ(scratch[0], 16384);
    EXPECT_EQ(scratch[127 * SV_TILE_PITCH + 127 * 4 + 3], 16384);
}

TEST_F(GeometryTest, LayersAViewShows) {
    snapshot_t *s = sv_current_snapshot;
    layer_t *hidden = AddLayer(s, LAYER_SELECTED);
    layer_t *top = AddLayer(s, LAYER_VISIBLE);
    top->group = hidden->id;
    int32_t ids[256];
    sv_view_t view = {};
    struct Case {
        int32_t mode;
        std::vector<int32_t> roots;
    } cases[] = {
        {SV_VIEW_VISIBLE, {top->root, background->root}},
        {SV_VIEW_HIDDEN, {hidden->root}},
        {SV_VIEW_SELECTED, {hidden->root}},
        {SV_VIEW_GROUP + hidden->id, {top->root, hidden->root}},
        {SV_VIEW_GROUP + 200, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        view.mode = c.mode;
        int32_t count = SV_ViewLayerRoots(ids, s, &view);
        EXPECT_EQ(std::vector<int32_t>(ids, ids + count), c.roots);
    }
    ReportCatcher catcher;
    view.mode = 1;
    EXPECT_EQ(SV_ViewLayerRoots(ids, s, &view), 0);
    view.mode = SV_VIEW_GROUP + SV_MAX_LAYERS + 1;  // no layer id or group beyond the limit
    EXPECT_EQ(SV_ViewLayerRoots(ids, s, &view), 0);
    EXPECT_EQ(catcher.Take().size(), 2u);
}

TEST_F(GeometryTest, EnsureLayerOnlyForASingleEmptyUnselectedLayer) {
    snapshot_t *s = sv_current_snapshot;
    SV_EnsureLayer(s, 2);
    ASSERT_EQ(s->layerCount, 2);
    layer_t *added = s->layersById[s->layerOrder[0]];
    EXPECT_EQ(added->flags & LAYER_SELECTED, 0);
    background->flags |= LAYER_SELECTED;
    SV_EnsureLayer(s, 2);
    background->flags &= ~LAYER_SELECTED;
    AddPath(background->root, 0, 0, 9);
    SV_EnsureLayer(s, 2);
    EXPECT_EQ(s->layerCount, 2);
}
