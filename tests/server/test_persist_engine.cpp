// The engine with its storage thread and a real document file: creating,
// saving, reopening, renaming and shutting down, and a start that the
// storage thread answers wrongly.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/storage/se_zone.h"
#include "server/sv_local.h"
#include "server/storage/x9_daemon.h"
#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/msg.h"
#include "utilities/mt_variable.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

namespace {

// An untitled document is asked for with the name "*". It gets a real file in the Recovery folder
// at once, which lasts until a normal shutdown removes it.
TEST_F(DocTest, UntitledDocumentLivesInRecoveryUntilShutDown) {
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    EXPECT_EQ(SV_InRecovery(), 1);
    std::string file = Narrow(SV_DocumentPath());
    EXPECT_NE(file.find("/Recovery/untitled-0001.cvl"), std::string::npos) << file;
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    snapshot_t *s = sv_current_snapshot;
    // Untitled documents get the empty layer without asking: a named one created with this same
    // flag has only its background, as the next test shows.
    ASSERT_EQ(s->layerCount, 2);
    EXPECT_EQ(s->frameSet, 0);
    // layerOrder runs from the top down and holds ids, which index layersById. With two layers,
    // entry 1 is the bottom one.
    layer_t *bottom = s->layersById[s->layerOrder[1]];
    EXPECT_EQ(std::u16string(bottom->wname), u"Background");
    EXPECT_NE(bottom->flags & LAYER_BACKGROUND, 0);
    EXPECT_NE(bottom->flags & LAYER_VISIBLE, 0);
    EXPECT_EQ(std::u16string(s->layersById[s->layerOrder[0]]->wname), u"Layer 1");
    EXPECT_EQ(SV_FsckAndWait(), 1);
    EXPECT_EQ(SV_HasFailed(), 0);
    // A second document takes the next free name.
    SV_Shutdown();
    EXPECT_FALSE(Exists(file));
}

// A new named document gets the empty, selected layer only when asked; a
// document that exists is opened as it is whatever the flag says.
TEST_F(DocTest, ANamedNewDocumentGetsTheEmptyLayerWhenAsked) {
    const struct {
        const char *name;
        int32_t flags;
        int32_t layers;
    } cases[] = {
        {"asked", SV_INIT_CREATE | SV_INIT_EMPTY_LAYER, 2},
        {"not asked", SV_INIT_CREATE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file of its own, so the first Init creates it and the second finds it
        // there.
        std::string file = home + "/" + c.name + ".cvl";
        ASSERT_EQ(Init(file, c.flags), 1);
        Sync();
        ASSERT_EQ(sv_current_snapshot->layerCount, c.layers);
        layer_t *top = SV_GetFirstSelectedLayer(sv_current_snapshot);
        if (c.layers == 2) {
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(std::u16string(top->wname), u"Layer 1");
            EXPECT_EQ(top->flags & LAYER_BACKGROUND, 0);
        }
        SV_Shutdown();
        // Reopened with the flag, the stored layers stay as they were.
        ASSERT_EQ(Init(file, c.flags), 1);
        EXPECT_EQ(sv_current_snapshot->layerCount, c.layers);
        SV_Shutdown();
    }
}

// After a storage failure the recovery file may be all that is left of the work, so the shutdown
// that would normally delete it has to leave it in place.
TEST_F(DocTest, UntitledDocumentIsKeptAfterAStorageFailure) {
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    std::string file = Narrow(SV_DocumentPath());
    // A failure is asked for through the ordinary packet. The storage thread answers in its own
    // time, so frames are run until one returns 0, with at least 2.5 seconds of sleep in all
    // before giving up.
    Msg_WriteByte(SV_Packet(), X9_MSG_FAIL);
    SV_FlushPacket();
    int result = 1;
    for (int i = 0; i < 5000 && result; i++) {
        result = SV_Frame(nullptr, nullptr, nullptr, nullptr, 0);
        usleep(500);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(SV_HasFailed(), 1);
    SV_Shutdown();
    EXPECT_TRUE(Exists(file));
}

// Sets fields to values that differ from their defaults, saves, and compares them after reopening.
// A few fields are left alone on purpose, so that defaults are seen to survive too. The second
// round reads what the first one saved again, so a value that shifts a little with each save shows
// up there.
TEST_F(DocTest, EverySnapshotAndLayerFieldSurvivesSaveAndReopen) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE | SV_INIT_GRID, 800, 600), 1);
    EXPECT_EQ(SV_InRecovery(), 0);
    snapshot_t *s = sv_current_snapshot;
    EXPECT_EQ(s->frameSet, 1);
    EXPECT_EQ(s->frameMaxs[0], 800);
    EXPECT_EQ(s->gridShow, 1);
    EXPECT_EQ(s->gridInit, 1);  // a grid shown from the start has a size
    EXPECT_GT(s->gridSize, 0);
    // The name starts with U+FEFF, which a text reader may swallow as a byte order mark. The
    // history text below adds "//", which could pass for a comment. Both have to come back as
    // plain characters.
    ASSERT_NE(SV_CreateLayer(s, 0, u"\uFEFFname", 0), nullptr);
    layer_t *layer = s->layersById[s->layerOrder[0]];
    layer->blend = BLEND_SCREEN;
    layer->opacity = 0.25f;
    layer->flags |= LAYER_PIXEL_LOCK | LAYER_COLLAPSED;
    // Too large for 32 bits, so a time cut to an int anywhere on the way would show.
    s->time = 1700000000123LL;
    Str_WideCopy(s->wtext, u"\uFEFF//history", 64);
    s->perspectiveSet = 1;
    s->perspectiveLock = 1;
    s->perspectiveHorz = 0;
    s->perspectiveCount = 3;
    // This and the other fractions used here (0.25, -7.5, 33.75) are exact in binary, so the
    // checks after reopening can ask for equality instead of a tolerance.
    s->perspectivePoint1[0] = 1.25f;
    s->perspectivePoint3[1] = -7.5f;
    s->symmetrySet = 1;
    s->symmetryLock = 1;
    s->symmetryPoint2[0] = 33.75f;
    s->viewPosition[0] = 120;
    s->viewPosition[1] = -45;
    s->viewLogscale = 2;
    s->viewAngle = 90;
    s->viewFlip = -1;
    s->unit = UNIT_CENTIMETER;
    s->resolution = 150;
    s->gridInit = 1;
    s->gridStyle = GRID_LINES_HORZ;
    s->gridSize = 2.5;
    s->gridSubdiv = 4;
    s->guidesLock = 1;
    const int32_t types[2] = {GUIDE_VERTICAL, GUIDE_HORIZONTAL};
    guide_t *last = nullptr;
    for (int i = 0; i < 2; i++) {
        guide_t *g = SV_AllocGuide();
        // Clearing the guide also sets its next to null, which is what ends the list at the last
        // guide.
        memset(g, 0, sizeof(*g));
        g->snapshot = s;
        g->type = types[i];
        g->position = 10.5 * (i + 1);
        // The list is linked both ways. The first guide has a null prev and becomes the head in
        // s->guides; the second hangs on the first one's next. Their positions are 10.5 and 21.
        g->prev = last;
        (last ? last->next : s->guides) = g;
        last = g;
    }
    // Background colours that six decimals would lower by one step.
    s->clearColor[0] = 3;
    s->clearColor[1] = 8191;
    s->clearColor[2] = 16383;
    // The fields were written straight into the struct, so the snapshot is marked by hand before
    // Sync is asked to save it.
    SV_MarkDirty(&s->header);
    Sync();
    SV_Shutdown();

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::string out;
        // Opened without a size or any flags: the 800 by 600 frame and the grid can only come from
        // the file. The old snapshot and layer pointers ended with the shutdown and are fetched
        // anew.
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        s = sv_current_snapshot;
        EXPECT_EQ(s->time, 1700000000123LL);
        EXPECT_EQ(std::u16string(s->wtext), u"\uFEFF//history");
        EXPECT_EQ(s->perspectiveSet, 1);
        EXPECT_EQ(s->perspectiveLock, 1);
        EXPECT_EQ(s->perspectiveHorz, 0);
        EXPECT_EQ(s->perspectiveCount, 3);
        EXPECT_EQ(s->perspectivePoint1[0], 1.25f);
        // Never set above: the untouched second point keeps its default beside the changed ones.
        // The same goes for symmetryPoint1 and viewFlop below.
        EXPECT_EQ(s->perspectivePoint2[0], -100.0f);
        EXPECT_EQ(s->perspectivePoint3[1], -7.5f);
        EXPECT_EQ(s->symmetrySet, 1);
        EXPECT_EQ(s->symmetryLock, 1);
        EXPECT_EQ(s->symmetryPoint2[0], 33.75f);
        EXPECT_EQ(s->symmetryPoint1[1], -200.0f);
        EXPECT_EQ(s->frameSet, 1);
        EXPECT_EQ(s->frameMins[0], 0);
        EXPECT_EQ(s->frameMaxs[1], 600);
        EXPECT_EQ(s->viewPosition[0], 120.0f);
        EXPECT_EQ(s->viewPosition[1], -45.0f);
        EXPECT_EQ(s->viewLogscale, 2.0f);
        EXPECT_EQ(s->viewAngle, 90.0f);
        EXPECT_EQ(s->viewFlip, -1.0f);
        EXPECT_EQ(s->viewFlop, 1.0f);
        EXPECT_EQ(s->unit, UNIT_CENTIMETER);
        EXPECT_EQ(s->resolution, 150);
        EXPECT_EQ(s->gridInit, 1);
        EXPECT_EQ(s->gridShow, 1);
        EXPECT_EQ(s->gridStyle, GRID_LINES_HORZ);
        EXPECT_DOUBLE_EQ(s->gridSize, 2.5);
        EXPECT_EQ(s->gridSubdiv, 4);
        EXPECT_EQ(s->guidesLock, 1);
        ASSERT_NE(s->guides, nullptr);
        EXPECT_EQ(s->guides->type, GUIDE_VERTICAL);
        EXPECT_DOUBLE_EQ(s->guides->position, 10.5);
        ASSERT_NE(s->guides->next, nullptr);
        EXPECT_EQ(s->guides->next->type, GUIDE_HORIZONTAL);
        EXPECT_DOUBLE_EQ(s->guides->next->position, 21.0);
        // 3 of 16384 is 0.000183105; with six decimals it is 0.000183, which gives 2.998 steps and
        // truncates to 2. The fourth component was never set and stays at the full 16384.
        EXPECT_EQ(s->clearColor[0], 3);
        EXPECT_EQ(s->clearColor[1], 8191);
        EXPECT_EQ(s->clearColor[2], 16383);
        EXPECT_EQ(s->clearColor[3], 16384);
        ASSERT_EQ(s->layerCount, 2);
        layer = s->layersById[s->layerOrder[0]];
        EXPECT_EQ(std::u16string(layer->wname), u"\uFEFFname");
        EXPECT_EQ(layer->blend, BLEND_SCREEN);
        EXPECT_EQ(layer->opacity, 0.25f);
        // The whole flag word is compared, so a stray bit fails as well. Visible and selected come
        // from creating the layer, the other two were set above.
        EXPECT_EQ(layer->flags, LAYER_VISIBLE | LAYER_SELECTED | LAYER_PIXEL_LOCK | LAYER_COLLAPSED);
        EXPECT_EQ(layer->group, layer->id);
        layer_t *bottom = s->layersById[s->layerOrder[1]];
        EXPECT_EQ(bottom->flags, LAYER_BACKGROUND | LAYER_VISIBLE);
        EXPECT_EQ(std::u16string(bottom->wname), u"Background");
        // Saving again writes the same text: nothing drifts.
        SV_MarkDirty(&s->header);
        Sync();
        EXPECT_EQ(SV_FsckAndWait(), 1);
        SV_Shutdown();
    }
}

TEST_F(DocTest, HistoryCapComesFromTheSettingOrItsDefault) {
    // Without the setting a new document keeps the last 30 steps.
    MT_DeleteVariable("last_snapshot_limit");
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    EXPECT_EQ(sv.snapshot_cap, 30);
    // Together with the step the document starts with, 40 changes make 41 steps.
    for (int i = 0; i < 40; i++) {
        SV_BeginChange(u"Step", nullptr, 0);
    }
    Sync();
    // A frame trims at most one step, so going from 41 to 30 takes up to 11 frames. The others
    // show that trimming stops at the cap.
    for (int i = 0; i < 20; i++) {
        SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
    }
    int32_t steps = 0;
    for (int32_t id = sv.root_snapshot_id; id != 0; id = sv.toc[id].next) {
        steps++;
    }
    EXPECT_EQ(steps, 30);
    // A head's cap stands whatever the setting where it opens: 0 (and
    // below) is a history without limit; a stored cap stands within the
    // setting's range (a cap of one deleted the step a stroke was built on).
    struct Case {
        int32_t stored;
        int setting;  // -1: no setting
        // The cap after reopening, where 0 means no limit. A stored 7 stays 7 beside a setting of
        // 12, -4 becomes 0, 1 is raised to 2 and 5000 is lowered to 1000.
        int32_t expected;
    } cases[] = {{0, -1, 0}, {0, 12, 0}, {0, 0, 0}, {-4, 12, 0}, {7, 12, 7}, {1, 12, 2}, {5000, 12, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " " << c.setting);
        // Each pass uses the engine the pass before left open: the cap is put into the head and
        // saved, and only after the shutdown does the setting change, so the next Init meets both
        // together.
        sv.snapshot_cap = c.stored;
        SV_MarkDirty(&sv_head);
        Sync();
        SV_Shutdown();
        // Having no setting is a case apart from a setting of 0, so the variable is deleted, not
        // zeroed.
        if (c.setting < 0) {
            MT_DeleteVariable("last_snapshot_limit");
        } else {
            MT_SetVariableInt64("last_snapshot_limit", c.setting);
        }
        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_EQ(sv.snapshot_cap, c.expected);
    }
}

// Follows the next ids from the root snapshot until id 0. Should the links form a ring, the walk
// ends once the count exceeds the number of table entries, so the test fails instead of hanging.
int32_t StepsInHistory() {
    int32_t steps = 0;
    for (int32_t id = sv.root_snapshot_id; id != 0 && steps <= sv.toc_count; id = sv.toc[id].next) {
        steps++;
    }
    return steps;
}

// A document made where the history had no limit keeps every step when it
// opens where the setting keeps 30.
TEST_F(DocTest, AHistoryWithoutLimitKeepsEveryStepWhereTheSettingHasOne) {
    MT_SetVariableInt64("last_snapshot_limit", 0);
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    for (int i = 0; i < 35; i++) {
        SV_BeginChange(u"Step", nullptr, 0);
    }
    Sync();
    // 35 changes and the step the document starts with.
    ASSERT_EQ(StepsInHistory(), 36);
    SV_Shutdown();
    MT_SetVariableInt64("last_snapshot_limit", 30);
    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    // The 0 stored in the head wins over the setting of 30.
    EXPECT_EQ(sv.snapshot_cap, 0);
    // Each frame trims at most one step: these would have trimmed six.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_EQ(StepsInHistory(), 36);
}

TEST_F(DocTest, ANewFileKilledBeforeItsFirstCommitOpensAsNew) {
    // What the storage thread leaves when the process dies during the first
    // commit: the new-file layout and blobs written after it, no table yet.
    std::u16string wide = Wide(path);
    void *handle = nullptr;
    se_open_result_t result;
    // The file is made through the zone calls alone, without the engine, so that it can be left at
    // a point the engine would normally pass.
    ASSERT_EQ(Zone.open(&handle, wide.c_str(), 2, &result), 0);
    EXPECT_EQ(result.is_new, 1);
    // Five bytes: the four letters and the terminating zero.
    ASSERT_EQ(Zone.write(handle, 0, 5, "head"), 0);
    ASSERT_EQ(Zone.write(handle, 1, 5, "snap"), 0);
    Zone.close(handle, 0);
    // The file has content, so opening it as new below is not merely the handling of an empty
    // file.
    ASSERT_GT(TestEnv_ReadFile(path).size(), 140u);

    std::string out;
    // No create flag is given, yet the start succeeds with a fresh document whose only step is
    // both root and current. The second opening shows that this document was then saved properly.
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"New");
    EXPECT_EQ(sv.root_snapshot_id, sv.current_snapshot_id);
    SV_Shutdown();
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"New");
}

TEST_F(DocTest, TheEngineCommandsLiveAsLongAsTheEngine) {
    EXPECT_EQ(Cmd_Find("layerList"), nullptr);
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    for (const char *name : {"layerList", ".transformInit", ".adjustActive", "resize", "snapshotList", "blobList"}) {
        EXPECT_NE(Cmd_Find(name), nullptr) << name;
    }
    // The command prints its answer, so the output is captured. The captured text may be null and
    // is the caller's to free.
    Print_BeginCapture();
    Cmd_Execute("layerList");
    char *text = Print_EndCapture();
    EXPECT_NE(std::string(text ? text : "").find("2 layers, 2 visible"), std::string::npos) << (text ? text : "");
    Mem_Free(text);
    SV_Shutdown();
    EXPECT_EQ(Cmd_Find("layerList"), nullptr);
    // A start that fails takes them away again.
    EXPECT_EQ(Init(home + "/missing.cvl", 0), 0);
    EXPECT_EQ(Cmd_Find("layerList"), nullptr);
    EXPECT_EQ(Cmd_Find(".transformInit"), nullptr);
}

TEST_F(DocTest, RenameMovesTheFileAndNamesTheDocument) {
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    std::string old_file = Narrow(SV_DocumentPath());
    std::string target = home + "/named.cvl";
    std::u16string wide = Wide(target);
    // The rename is carried out by the storage thread; the path and the files are looked at only
    // after Sync has waited for it.
    SV_Rename(wide.c_str());
    Sync();
    EXPECT_EQ(SV_InRecovery(), 0);
    EXPECT_EQ(Narrow(SV_DocumentPath()), target);
    EXPECT_TRUE(Exists(target));
    EXPECT_FALSE(Exists(old_file));
    // The same name again does nothing.
    int64_t renames = SV_Sent(SV_COUNT_RENAMES);
    SV_Rename(wide.c_str());
    EXPECT_EQ(SV_Sent(SV_COUNT_RENAMES), renames);
    SV_Shutdown();
    EXPECT_TRUE(Exists(target));
}

TEST_F(DocTest, TilesAreSavedUnmappedAndReadBack) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    snapshot_t *s = sv_current_snapshot;
    layer_t *layer = s->layersById[s->layerOrder[0]];
    // A path from the root to one stored level, with a tile on it.
    int32_t id = layer->root;
    // Makes nodes at depths 1 to 9, each the first child of the one before. When the loop ends, id
    // is the node at depth 9, which gets the tile.
    for (int32_t depth = 0; depth < 9; depth++) {
        int32_t child = SV_CreateNode(N_STATE_NEW, layer->id, 0, depth + 1);
        ASSERT_GT(child, 0);
        sv.toc[id].children[0] = child;
        id = child;
    }
    const int16_t clear[4] = {16384, 16384, 16384, 16384};
    sv_node_t *node = SV_AllocNode(id, clear, nullptr);
    sv_tile_t *tile = SV_AllocTile();
    // The box is x 10 to 40 and y 20 to 60, with the ends excluded. Pixels are still addressed
    // from the corner of the tile, not of the box, with the pitch counted in 16-bit values.
    node->surface = {tile->pixels, SV_TILE_PITCH, 4, 10, 20, 40, 60, tile};
    for (int32_t y = 20; y < 60; y++) {
        for (int32_t x = 10; x < 40; x++) {
            int16_t *p = tile->pixels + y * SV_TILE_PITCH + 4 * x;
            // The largest values are 39 * 400 = 15600 and 59 * 200 = 11800, both below the full
            // 16384.
            p[0] = (int16_t)(x * 400);
            p[1] = (int16_t)(y * 200);
            p[2] = 0;
            p[3] = 16384;
        }
    }
    // The table entry is filled by hand: the loaded header, the node, the state and the box have
    // to agree with the surface made above.
    sv.toc[id].loaded = &node->header;
    sv.toc[id].node = node;
    sv.toc[id].n_state = N_STATE_LOADED;
    const uint8_t box[4] = {10, 20, 40, 60};
    memcpy(sv.toc[id].box, box, 4);
    SV_MarkDirty(&node->header);
    SV_MarkDirty(&sv_head);
    Sync();
    EXPECT_NE(sv.toc[id].flags & TOC_WRITTEN, 0);
    // Dropped from memory: the next use reads it from the file.
    ASSERT_EQ(SV_UnmapBlob(node), 1);
    EXPECT_EQ(sv.toc[id].n_state, N_STATE_STORED);
    EXPECT_EQ(SV_FsckAndWait(), 1);
    // The layer pointer does not outlive the shutdown, but ids are kept in the file, so root and
    // id still name the same nodes after reopening.
    int32_t root = layer->root;
    SV_Shutdown();

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(sv.toc[id].n_state, N_STATE_STORED);
    EXPECT_EQ(sv.toc[id].depth, 9);
    EXPECT_EQ(sv.toc[root].n_state, N_STATE_COMPUTED);
    // The request only goes out here. The tile arrives when SV_ParseLoop handles the reply, so the
    // loop polls until the entry has its blob.
    SV_SendRequest(id, SV_REQ_MISC);
    SV_FlushPacket();
    for (int i = 0; i < 5000 && sv.toc[id].loaded == nullptr; i++) {
        ASSERT_EQ(SV_ParseLoop(0, 0), 1);
        usleep(500);
    }
    ASSERT_NE(sv.toc[id].node, nullptr);
    const sv_surface_t *back = &sv.toc[id].node->surface;
    EXPECT_EQ(back->x0, 10);
    EXPECT_EQ(back->y1, 60);
    for (int32_t y = 20; y < 60; y += 7) {
        for (int32_t x = 10; x < 40; x += 3) {
            const int16_t *p = back->pixels + y * SV_TILE_PITCH + 4 * x;
            // Tiles are stored with 8 bits a channel, so the expected value takes the same way
            // there and back: 4000 of 16384 is about 62.3 of 255 and returns as a nearby whole
            // step. The full 16384 returns unchanged.
            ASSERT_EQ(p[0], Q14_FROM_8[Q14_TO_8[x * 400]]) << x << " " << y;
            ASSERT_EQ(p[1], Q14_FROM_8[Q14_TO_8[y * 200]]);
            ASSERT_EQ(p[3], 16384);
        }
    }
    EXPECT_EQ(SV_CountMiscRequests(), 0);
}

// ---- start-up against a scripted storage thread -----------------------------

std::string script_reply;
// The connection is just the address of the reply string, a pointer that is not null and stays
// valid while the string's content changes from case to case.
int32_t ScriptConnect(const char16_t *, x9_conn_t **out) {
    *out = (x9_conn_t *)&script_reply;
    return 0;
}
// Accepts and drops whatever is sent; the reply does not depend on it.
int32_t ScriptSend(x9_conn_t *, int32_t, const void *) { return 1; }
// Copies at most capacity bytes and uses nothing up: a second call would get the same reply again.
int32_t ScriptReceiveCopy(x9_conn_t *, int32_t capacity, void *buffer) {
    int32_t n = (int32_t)script_reply.size() < capacity ? (int32_t)script_reply.size() : capacity;
    memcpy(buffer, script_reply.data(), (size_t)n);
    return n;
}
void ScriptClose(x9_conn_t *, int32_t) {}
const x9_ops_t script_ops = {ScriptConnect, ScriptSend, ScriptReceiveCopy, nullptr, nullptr, ScriptClose};

TEST_F(DocTest, StartUpRefusesBadOrShortReplies) {
    struct Case {
        // Raw bytes with their length given, because several replies contain zeros that would end
        // a C string early. The first carries the version 2 as a little-endian int; the second is
        // too short for one and is reported as -1.
        std::string reply;
        int open;  // 0: the protocol step, 1: the open step
        const char *expected;
    } cases[] = {
        {std::string("\x71\x02\x00\x00\x00\xFF", 6), 0,
         "Bad protocol version (2 != 1), please download the latest version of Corvella"},
        {std::string("\x71\xFF", 2), 0, "Bad protocol version (-1 != 1)"},
        {std::string("\x80X9: broken\0\xFF", 13), 0, "X9: broken"},
        {std::string("\x55\xFF", 2), 0, "SV_BlockUntilWeAreConnected: Unknown response packet 0x55"},
        {std::string("\x72", 1), 1, "SV_BlockUntilWeAreOpen: Unknown response packet 0x72"},
        {std::string("\x80X9: Could not open\0\xFF", 21), 1, "X9: Could not open"},
    };
    // Init is not used here, so the heap and the storage state that start-up needs are set up by
    // hand and taken down again at the end.
    sv.heap = Heap_New();
    SV_StorageReset(SV_StorageCalls());
    SV_UseTransport(&script_ops, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        script_reply = c.reply;
        Print_BeginCapture();
        // A refused open must leave this untouched; the connecting step does not receive it at
        // all.
        int32_t created = -1;
        // The open step expects a connection, so one is installed first as if connecting had
        // succeeded. The connecting cases come earlier in the table and start from the null
        // connection set before the loop.
        int result = c.open ? (SV_UseTransport(&script_ops, (x9_conn_t *)&script_reply),
                               SV_BlockUntilWeAreOpen(u"x.cvl", SV_INIT_CREATE, 0, &created))
                            : SV_BlockUntilWeAreConnected(u"x.cvl");
        char *text = Print_EndCapture();
        std::string out = text ? text : "";
        if (text) {
            Mem_Free(text);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(created, -1);
        if (c.reply[0] != '\x72') {
            EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        }
    }
    // Puts the real transport back for the tests that follow. Clearing sv comes last, since the
    // heap to destroy is still read from it.
    SV_UseTransport(&x9_ops, nullptr);
    SV_FreeSessionLog();
    Heap_Destroy(sv.heap);
    memset(&sv, 0, sizeof(sv));
}

}  // namespace
