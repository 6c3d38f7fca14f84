// A document file that is not as the engine left it: damage on the disk (a
// bit flipped in a tile or a step, a torn save, a zeroed table), parts that
// make no sense (a tile outside its box, counts that disagree, a loop of
// steps) and parts nothing lists. The engine refuses what cannot be read,
// opens the rest, names what is damaged and keeps the file as it is.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/storage/se_zone.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/damage_fixture.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/msg.h"
#include "utilities/print.h"

namespace {

// A newest save whose head or history the engine cannot read (its only step
// makes no sense, its head names what cannot be or holds a line it does not
// know): the save before it, which the storage checked, opens instead and
// is kept as it is, with the same words as a torn slot. Opened, the step
// with its background above would stop the program in the first frame.
TEST_F(DocDamage, ANewestSaveTheEngineCannotReadOpensTheSaveBefore) {
    struct Case {
        int32_t id;
        std::string text;
        const char *expected;
    } cases[] = {
        {1, "snap {\n\tlayer 1 {\n\t\tblend MASK\n\t}\n}\n", "File is corrupt (id:1, SNAP, line:3): Unknown layer blend type \"MASK\""},
        {1, "snap {\n\tlayer 300 {\n\t}\n}\n", "File is corrupt (id:1, SNAP, line:2): layer index out of range: 300"},
        {0, "head version 20 {\n\tcurrent 1\n\troot 1\n\tT 0 1 H\n\tT 1 1 S 0 FIRST\n\tT 2 1 N 300 0 0 0 0 0 0 1 1\n}\n",
         "layer index out of range: 300"},
        {0, "head version 20 {\n\tcurrent 7\n\troot 1\n\tT 0 1 H\n\tT 1 1 S 0 FIRST\n\tT 2 1 L 1 128 128 0 0\n}\n",
         "Bad current snapshot (7)"},
        {1, "snap {\n\tlayer 1 {\n\t\tflags VISIBLE\n\t\tgroup 1\n\t\troot 2\n\t}\n}\n",
         "File is corrupt (id:1, SNAP, line:7): Background layer is not at the bottom (layer 1)"},
        // The head as the engine writes it with a line it does not know.
        {0, "", "File is corrupt (id:0, HEAD, line:2): Unknown head token \"bogus\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        std::string text = c.text;
        if (text.empty()) {
            msg_t msg;
            Msg_Init(&msg, sv.heap);
            SV_WriteHead(&msg, nullptr);
            text.assign((const char *)msg.data, (size_t)msg.length - 1);
            text.insert(text.find('\n') + 1, "\tbogus 1\n");
        }
        SV_Shutdown();
        ASSERT_NO_FATAL_FAILURE(StoreInFile(c.id, text));
        std::string file = TestEnv_ReadFile(path);
        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_NE(out.find("The newest save of \"doc.cvl\" is damaged: the save before it was opened"), std::string::npos)
            << out;
        EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        EXPECT_EQ(LayerNames(), std::vector<std::u16string>{u"Background"});
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
    // A file whose only save has a head that does not read has nothing to
    // open: it is refused and left as it is.
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    FlipLastBitOfBlob(file, 0);
    TestEnv_WriteFile(path, file);
    std::string out;
    EXPECT_EQ(Init(path, 0, 0, 0, &out), 0);
    EXPECT_NE(out.find("File is corrupt: Could not read blob 0"), std::string::npos) << out;
    EXPECT_EQ(sv.running, 0);
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
}

// A zeroed table of contents: the save before it opens, kept as it is; a
// file whose only save has its table zeroed is refused and left as it is,
// never taken for a new document that is then written over it.
TEST_F(DocDamage, AZeroedTableOpensTheSaveBeforeItOrIsRefusedWithoutOne) {
    for (int saves : {2, 1}) {
        SCOPED_TRACE(saves);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        if (saves == 2) {
            for (int i = 0; i < 12; i++) {
                snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
                SV_CreateLayer(s, 0, nullptr, 0);
            }
            Sync();
        }
        SV_Shutdown();
        std::string file = TestEnv_ReadFile(path);
        int64_t offset = 0;
        int32_t size = 0;
        TocExtent(file, &offset, &size);
        ASSERT_GE(size, 40 + 40 * 2);
        ASSERT_LE(offset + size, (int64_t)file.size());
        std::fill(file.begin() + offset, file.begin() + offset + size, '\0');
        TestEnv_WriteFile(path, file);

        for (int32_t flags : {0, SV_INIT_CREATE}) {
            std::string out;
            EXPECT_EQ(Init(path, flags, 0, 0, &out), saves == 2) << out;
            if (saves == 2) {
                EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
                EXPECT_EQ(LayerNames(), std::vector<std::u16string>{u"Background"});
                SV_Shutdown();
            } else {
                EXPECT_NE(out.find("File is corrupt [2]"), std::string::npos) << out;
                EXPECT_EQ(sv.running, 0);
            }
            EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
        }
    }
}

// A tile's stored form: header, then the delta-coded planes.
std::string TileBytes(int coding, int channels, int32_t width, int32_t height, const std::vector<uint8_t> &planes) {
    std::string b(SV_NODE_HEADER, '\0');
    b[0] = 0x4E;
    b[1] = 1;
    b[2] = (char)coding;
    b[3] = 8;
    b[4] = (char)channels;
    const int32_t fields[4] = {0, 0, width, height};
    memcpy(&b[5], fields, sizeof(fields));
    b.append((const char *)planes.data(), planes.size());
    return b;
}

// Flips the lowest bit of the last stored byte of blob `id`, leaving the
// table of contents (and the digest it keeps) as it was.
std::vector<std::u16string> shown_messages;

void KeepShownMessage(const char16_t *text) { shown_messages.push_back(text); }

// A new document whose background holds one tile of the stored depths,
// with these bytes and the content box `box` in the table; shut down after
// its save. The tile's id.
int32_t OneStoredTile(const std::string &bytes, const uint8_t box[4]) {
    snapshot_t *s = sv_current_snapshot;
    layer_t *layer = s->layersById[s->layerOrder[0]];
    int32_t id = layer->root;
    for (int32_t depth = 0; depth < 9; depth++) {
        int32_t child = SV_CreateNode(depth < 8 ? N_STATE_NEW : N_STATE_STORED, layer->id, 0, depth + 1);
        EXPECT_GT(child, 0);
        sv.toc[id].children[0] = child;
        id = child;
    }
    memcpy(sv.toc[id].box, box, 4);
    SV_SendWrite(id, 1, (int32_t)bytes.size(), bytes.data());
    SV_MarkDirty(&sv_head);
    return id;
}

// Reads the tile as a view that reaches it does, the messages shown kept in
// shown_messages; 0 when the document ended, what it printed in `out`.
int LoadTile(int32_t id, std::string *out) {
    shown_messages.clear();
    sv_show_message = KeepShownMessage;
    Print_BeginCapture();
    SV_SendRequest(id, SV_REQ_MISC);
    SV_FlushPacket();
    int parsed = 1;
    for (int i = 0; i < 20000 && parsed && sv.toc[id].loaded == nullptr; i++) {
        parsed = SV_ParseLoop(0, 0);
        usleep(500);
    }
    char *text = Print_EndCapture();
    *out = text ? text : "";
    Mem_Free(text);
    sv_show_message = nullptr;
    return parsed;
}

// The tile stands in: one sample over a rest of one colour, clear on a
// layer and the background colour (white here) on the background.
void ExpectStandIn(int32_t id, bool background) {
    ASSERT_NE(sv.toc[id].node, nullptr);
    const sv_node_t *node = sv.toc[id].node;
    EXPECT_EQ(node->surface.x1 - node->surface.x0, 1);
    EXPECT_EQ(node->surface.y1 - node->surface.y0, 1);
    const int16_t expected = background ? 16384 : 0;
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(node->surface.pixels[c], expected) << "the stand-in's sample, channel " << c;
        EXPECT_EQ(node->clear[c], expected) << "the stand-in's rest, channel " << c;
    }
}

void ExpectClearStandIn(int32_t id) { ExpectStandIn(id, false); }

// A damaged tile that the document does not read at the start: the file
// check finds it, each with the reader's words. Loaded, a tile whose bytes
// the disk changed and one that reads but makes no sense both stand in
// (on the background, in its colour), the person is told which layer of
// which step, and nothing more goes into the file (going back through the
// history reaches old tiles so: the document must go on); nothing of the
// damaged bytes is taken as pixels.
TEST_F(DocDamage, ADamagedTileFailsTheCheckAndStandsInWhenLoaded) {
    std::vector<uint8_t> alpha(16);
    for (size_t i = 0; i < alpha.size(); i++) {
        alpha[i] = (uint8_t)(i * 7);
    }
    struct Case {
        const char *name;
        std::string bytes;
        bool flip;  // a bit of the stored bytes flipped on the disk afterwards
        const char *check;
        const char *load;
    } cases[] = {
        {"a bit flipped on the disk", TileBytes(0, 1, 4, 4, alpha), true, "SHA1 don't match",
         "is damaged on the disk and shows in the background colour"},
        {"a width beyond the tile", TileBytes(0, 1, 200, 1, alpha), false, "Funny width (200)", "Funny width (200)"},
        {"red above alpha", TileBytes(1, 4, 1, 1, {200, 0, 0, 100}), false, "Bad pixels (", "Bad pixels ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        const uint8_t box[4] = {0, 0, 4, 4};
        int32_t id = OneStoredTile(c.bytes, box);
        Sync();
        SV_Shutdown();
        if (c.flip) {
            std::string file = TestEnv_ReadFile(path);
            FlipLastBitOfBlob(file, id);
            TestEnv_WriteFile(path, file);
        }

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        ASSERT_EQ(sv.toc[id].n_state, N_STATE_STORED);
        EXPECT_EQ(CheckFile(&out), 0);
        EXPECT_NE(out.find(c.check), std::string::npos) << out;
        SV_Shutdown();

        std::string file = TestEnv_ReadFile(path);
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_EQ(LoadTile(id, &out), 1) << out;
        ExpectStandIn(id, true);
        EXPECT_NE(out.find(c.load), std::string::npos) << out;
        EXPECT_NE(out.find("shows in the background colour"), std::string::npos) << out;
        ASSERT_EQ(shown_messages.size(), 1u);
        EXPECT_NE(shown_messages[0].find(u"Part of the layer \"Background\" in the step"), std::u16string::npos);
        EXPECT_NE(shown_messages[0].find(u"shows in the background colour"), std::u16string::npos);
        EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        AddLayer(u"After");
        for (int i = 0; i < 50; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        EXPECT_FALSE(SV_HasFailed());
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// A tile whose rectangle is not the content box the table gives it: drawn
// where the table places it, some of its samples would show in the wrong
// place and others not at all. The file check finds it; loaded, it stands
// in like a tile the disk changed (on the background, in its colour), and is
// named. A tile that fits its box shows what it holds.
TEST_F(DocDamage, ATileThatDoesNotFitItsBoxIsNamedAndStandsIn) {
    std::vector<uint8_t> alpha(16);
    for (size_t i = 0; i < alpha.size(); i++) {
        alpha[i] = (uint8_t)(10 + i * 7);
    }
    // A tile without content is written as one sample at the corner.
    const std::string four = TileBytes(0, 1, 4, 4, alpha), none = TileBytes(0, 1, 1, 1, {0});
    struct Case {
        const char *name;
        const std::string *tile;
        uint8_t box[4];
        int32_t fits;  // the width of the tile when it fits its box, else 0
    } cases[] = {
        {"the box of the tile", &four, {0, 0, 4, 4}, 4},
        {"an empty box over a tile without content", &none, {SV_TILE_SIZE, SV_TILE_SIZE, 0, 0}, 1},
        {"a box beside the tile", &four, {60, 60, 64, 64}, 0},
        {"a box over more than the tile", &four, {0, 0, 128, 128}, 0},
        {"a box within the tile", &four, {1, 1, 3, 3}, 0},
        // One edge off at a time: each edge of the box is looked at.
        {"a box that starts right of the tile", &four, {1, 0, 4, 4}, 0},
        {"a box that starts below the tile's top", &four, {0, 1, 4, 4}, 0},
        {"a box wider than the tile", &four, {0, 0, 8, 4}, 0},
        {"a box taller than the tile", &four, {0, 0, 4, 8}, 0},
        // And each way: a box that ends inside the tile.
        {"a box narrower than the tile", &four, {0, 0, 3, 4}, 0},
        {"a box shorter than the tile", &four, {0, 0, 4, 3}, 0},
        {"an empty box over a tile with content", &four, {SV_TILE_SIZE, SV_TILE_SIZE, 0, 0}, 0},
        {"a box turned inside out", &none, {100, 100, 50, 50}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        int32_t id = OneStoredTile(*c.tile, c.box);
        Sync();
        SV_Shutdown();
        std::string file = TestEnv_ReadFile(path);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        EXPECT_EQ(CheckFile(&out), c.fits ? 1 : 0);
        EXPECT_EQ(out.find("does not fit its content box") != std::string::npos, !c.fits) << out;
        SV_Shutdown();

        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        ASSERT_EQ(LoadTile(id, &out), 1) << out;
        if (c.fits) {
            const sv_node_t *node = sv.toc[id].node;
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->surface.x1, c.fits);
            if (c.fits == 4) {
                uint8_t running = 0;  // the planes hold differences
                for (int i = 0; i <= 5; i++) {
                    running = (uint8_t)(running + alpha[i]);
                }
                EXPECT_EQ(node->surface.pixels[SV_TILE_PITCH + 4 + 3], Q14_FROM_8[running]);
            }
            EXPECT_TRUE(shown_messages.empty());
            EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
            SV_Shutdown();
            continue;
        }
        ExpectStandIn(id, true);
        EXPECT_NE(out.find("\"doc.cvl\" (blob " + std::to_string(id) +
                           ") does not fit the bounds the file gives it and shows in the background colour"),
                  std::string::npos)
            << out;
        ASSERT_EQ(shown_messages.size(), 1u);
        EXPECT_NE(shown_messages[0].find(u"Part of the layer \"Background\" in the step"), std::u16string::npos);
        EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        // The work goes on; the file is kept as it was found.
        AddLayer(u"After");
        for (int i = 0; i < 50; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// Atlas tiles in plain memory, for frames that upload what a view shows.
uint8_t cpu_atlas[64][SV_TILE_SIZE * SV_TILE_SIZE * 4];

int32_t CpuLock(int32_t image, int32_t x, int32_t y, int32_t, int32_t, int32_t *pitch, void **pixels) {
    int32_t tile = -image;
    if (tile < 0 || tile >= 64) {
        *pixels = nullptr;
        return 0;
    }
    *pitch = SV_TILE_SIZE * 4;
    *pixels = cpu_atlas[tile] + (int64_t)y * SV_TILE_SIZE * 4 + x * 4;
    return 1;
}

void CpuUnlock(int32_t) {}

// A tile that only an older step holds, whose bytes the disk changed: the
// open reads no tile and has nothing to say. Going back through the history
// to that step, the view reaches the tile, which stands in clear; the
// person is told which layer of which step, and the work goes on.
TEST_F(DocDamage, ADamagedTileOfAnOlderStepIsNamedWhenUndoReachesIt) {
    std::vector<uint8_t> alpha(16, 40);
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    const uint8_t box[4] = {0, 0, 4, 4};
    int32_t id = OneStoredTile(TileBytes(0, 1, 4, 4, alpha), box);
    Sync();
    // The next step empties the layer: the tile is the first step's alone.
    snapshot_t *s = SV_BeginChange(u"Empty", nullptr, 0);
    SV_EmptyLayerTree(s->layersById[s->layerOrder[0]]);
    Sync();
    ASSERT_EQ(sv.toc[id].refcount, 1);
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    FlipLastBitOfBlob(file, id);
    TestEnv_WriteFile(path, file);

    std::string out;
    shown_messages.clear();
    sv_show_message = KeepShownMessage;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
    EXPECT_TRUE(shown_messages.empty());
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    ASSERT_EQ(sv.toc[id].n_state, N_STATE_STORED);

    SV_Undo();
    ASSERT_EQ(std::u16string(sv_current_snapshot->wtext), u"New");
    // A view over the tile's corner of the canvas, at the tile's level.
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.focused = 1;
    view.width = 256;
    view.height = 256;
    view.position[0] = -CANVAS_EXTENT / 2 + 4096;
    view.position[1] = -CANVAS_EXTENT / 2 + 4096;
    view.zoom = 6.0f;
    view.flip[0] = view.flip[1] = 1.0f;
    sv_api_t api;
    memset(&api, 0, sizeof(api));
    api.view_count = 1;
    api.views = &view;
    api.lock = CpuLock;
    api.unlock = CpuUnlock;
    Print_BeginCapture();
    int running = 1;
    for (int i = 0; i < 20000 && running && sv.toc[id].loaded == nullptr; i++) {
        frame_t built;
        memset(&built, 0, sizeof(built));
        running = SV_Frame(&built, &api, nullptr, nullptr, 0);
        usleep(500);
    }
    char *text = Print_EndCapture();
    out = text ? text : "";
    Mem_Free(text);
    sv_show_message = nullptr;
    ASSERT_EQ(running, 1) << out;
    ExpectStandIn(id, true);
    EXPECT_NE(out.find("(blob " + std::to_string(id) + ") is damaged on the disk and shows in the background colour"),
              std::string::npos)
        << out;
    ASSERT_EQ(shown_messages.size(), 1u);
    EXPECT_NE(shown_messages[0].find(u"Part of the layer \"Background\" in the step \"New\" of \"doc.cvl\""),
              std::u16string::npos);
    // The undo waited for the file: it goes to a file of its own at once,
    // and the work goes on there.
    EXPECT_TRUE(SV_FileTakesNothing());
    SV_Redo();
    AddLayer(u"After");
    Sync();
    EXPECT_FALSE(SV_HasFailed());
    EXPECT_TRUE(SV_IsSheltered()) << Narrow(SV_GetDocumentPath());
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
}

// Flips a byte in the digest of the slot with the higher generation.
void TearNewestSlot(std::string &file) {
    int64_t generation[2];
    memcpy(&generation[0], file.data() + SE_ZONE_SLOT_OFFSET, 8);
    memcpy(&generation[1], file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE, 8);
    int newest = generation[1] > generation[0] ? 1 : 0;
    file[SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * newest + 25] ^= 0x10;
}

// The newest save's slot torn: the save before it opens, the engine says so
// and names the last change it holds, and nothing goes into the file (it
// counts as lost) until the document is saved under a new name. A file
// whose only save is torn opens that save, kept as it is, never as a new
// document that is then written over it.
TEST_F(DocDamage, ADamagedNewestSaveOpensTheOneBeforeAndIsNeverWrittenOver) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    AddLayer(u"Before");
    Sync();
    AddLayer(u"Newest");
    Sync();
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    TearNewestSlot(file);
    TestEnv_WriteFile(path, file);

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_NE(out.find("The newest save of \"doc.cvl\" is damaged"), std::string::npos) << out;
    EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
    EXPECT_TRUE(HasLayer(u"Before"));
    EXPECT_FALSE(HasLayer(u"Newest"));
    EXPECT_GE(SV_GetNewestStepTime(), (int64_t)time(nullptr) - 600);
    EXPECT_TRUE(SV_FileTakesNothing());
    AddLayer(u"After");
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_FALSE(SV_IsSynchronized());
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";

    // Saved under a new name, the work goes on there; the damaged file stays.
    std::string again = home + "/again.cvl";
    ASSERT_EQ(Init(path, 0), 1);
    AddLayer(u"After");
    SV_Rename(Wide(again).c_str());
    Sync();
    EXPECT_TRUE(SV_IsSynchronized());
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    ASSERT_EQ(Init(again, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    EXPECT_TRUE(HasLayer(u"Before"));
    EXPECT_TRUE(HasLayer(u"After"));
    SV_Shutdown();

    // Only one save, torn: the table its slot named still reads whole and
    // opens, kept as it is, and the person is told the header is damaged.
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    SV_Shutdown();
    file = TestEnv_ReadFile(path);
    TearNewestSlot(file);
    TestEnv_WriteFile(path, file);
    for (int32_t flags : {0, SV_INIT_CREATE}) {
        ASSERT_EQ(Init(path, flags, 0, 0, &out), 1) << out;
        EXPECT_NE(out.find("The header of \"doc.cvl\" is damaged"), std::string::npos) << out;
        EXPECT_EQ(LayerNames(), std::vector<std::u16string>{u"Background"});
        EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// Lets go of every step but the first and the current one, as the history
// cap does: a tile let go while a step still shows it is then found.
void LetGoTheStepsBetween() {
    for (int32_t id : ChainOfSteps()) {
        if (id != sv.current_snapshot_id && id != sv.root_snapshot_id) {
            EXPECT_EQ(SV_DeleteSnapshot(id), 0);
        }
    }
}

// Reference counts that disagree with the trees that use them, history
// steps that loop among themselves where no step from the first reaches
// them, and bounds on a tile that is computed from the ones below it: the
// open counts again, drops the outside steps with what only they hold,
// clears the bounds, names the damage, opens the rest and keeps the file as
// it is. Counts left as they were would free a tile a step still shows, or
// keep one nothing shows, for good.
TEST_F(DocDamage, ADocumentWithWrongCountsOrALoopOfStepsIsMendedAndNamed) {
    enum Damage { RAISED_COUNT, LOWERED_COUNT, LOOP_BEHIND_CURRENT, LOOP_THROUGH_CURRENT, COMPUTED_BOX };
    struct Case {
        Damage damage;
        const char *named;
        int32_t steps;  // on the chain after the open
        const char16_t *newest;  // the newest layer the current step holds
    } cases[] = {
        {RAISED_COUNT, "1 reference count disagreed with the parts that use it", 5, u"D"},
        {LOWERED_COUNT, "1 reference count disagreed with the parts that use it", 5, u"D"},
        {LOOP_BEHIND_CURRENT, "2 history steps outside the history (a loop or a fork of steps) were left out", 3, u"B"},
        {LOOP_THROUGH_CURRENT, "2 history steps outside the history (a loop or a fork of steps) were left out", 3, u"B"},
        {COMPUTED_BOX, "1 tile computed from the ones below held bounds of its own, which were cleared", 5, u"D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        std::vector<int32_t> chain;
        ASSERT_NO_FATAL_FAILURE(FiveSavedSteps(&chain));
        int32_t shared = 0;
        for (int32_t id = 1; id < sv.toc_count && shared == 0; id++) {
            shared = sv.toc[id].type == BLOB_NODE && sv.toc[id].refcount >= 2 ? id : 0;
        }
        ASSERT_NE(shared, 0) << "no tile is shared by two steps";
        const snapshot_t *s = sv_current_snapshot;
        int32_t computed = s->layersById[s->layerOrder[0]]->root;
        ASSERT_EQ(sv.toc[computed].n_state, N_STATE_COMPUTED);
        std::string head = DamagedHead([&] {
            switch (c.damage) {
            case RAISED_COUNT:
                sv.toc[shared].refcount += 3;
                break;
            case LOWERED_COUNT:
                sv.toc[shared].refcount = 1;
                break;
            case LOOP_BEHIND_CURRENT:
            case LOOP_THROUGH_CURRENT:
                sv.toc[chain[3]].prev = chain[4];
                sv.toc[chain[4]].prev = chain[3];
                sv.current_snapshot_id = c.damage == LOOP_BEHIND_CURRENT ? chain[2] : chain[4];
                break;
            case COMPUTED_BOX: {
                const uint8_t box[4] = {10, 20, 30, 40};
                memcpy(sv.toc[computed].box, box, 4);
                break;
            }
            }
        });
        Store(0, head);
        SV_Shutdown();
        std::string file = TestEnv_ReadFile(path);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_NE(out.find("\"doc.cvl\" is damaged: "), std::string::npos) << out;
        EXPECT_NE(std::string(SV_GetRepairedDamage()).find(c.named), std::string::npos) << SV_GetRepairedDamage();
        EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        EXPECT_TRUE(SV_FileTakesNothing());
        EXPECT_EQ(ChainOfSteps().size(), (size_t)c.steps);
        EXPECT_EQ(LayerNames().size(), (size_t)c.steps);
        EXPECT_TRUE(HasLayer(c.newest));
        for (int32_t id = 1; id < sv.toc_count; id++) {
            const toc_entry_t *entry = &sv.toc[id];
            EXPECT_FALSE(entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED && !SV_IsEmptyBox(entry->box))
                << "the computed tile " << id << " has bounds";
        }
        char text[512] = "";
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        // Every step taken back and forth and the older ones let go: what a
        // count too low would free early is still there to show.
        SV_Undo();
        SV_Redo();
        LetGoTheStepsBetween();
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// A history step whose bytes the disk changed: the open leaves it out,
// closes the history up around it (every step holds all its layers, so the
// others lose nothing), counts the tiles' references again without it,
// names it and keeps the file as it is. The newest step unread, the one
// before it opens.
TEST_F(DocDamage, AStepDamagedOnTheDiskIsLeftOutAndNamed) {
    struct Case {
        const char *name;
        size_t step;  // which step of five is damaged
        const char16_t *newest;  // the newest layer of the step that opens
    } cases[] = {
        {"a step in the middle", 2, u"D"},
        {"the first step", 0, u"D"},
        {"the newest step", 4, u"C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> chain;
        ASSERT_NO_FATAL_FAILURE(FiveSavedSteps(&chain));
        SV_Shutdown();
        std::string file = TestEnv_ReadFile(path);
        FlipLastBitOfBlob(file, chain[c.step]);
        TestEnv_WriteFile(path, file);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_NE(out.find("\"doc.cvl\" is damaged: 1 history step could not be read and was left out. "),
                  std::string::npos)
            << out;
        // The console names the document as it meets the step.
        EXPECT_NE(out.find("A history step of \"doc.cvl\" (blob " + std::to_string(chain[c.step]) +
                           ") is damaged on the disk and is left out"),
                  std::string::npos)
            << out;
        EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        std::vector<int32_t> left = ChainOfSteps();
        EXPECT_EQ(left.size(), 4u);
        EXPECT_EQ(std::count(left.begin(), left.end(), chain[c.step]), 0);
        EXPECT_TRUE(HasLayer(c.newest));
        char text[512] = "";
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        // The steps before let go: no tile that a step still shows goes.
        LetGoTheStepsBetween();
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// A blob the file holds that its table lists nowhere (left by a writer that
// ended between its writes and its commit, or by damage): nothing shows it,
// and the check of every commit refuses the file for it, which would end
// the storage at the first change. The open lets it go and says so; the
// document goes on saving in place, and the blob is gone from the file.
TEST_F(DocDamage, ABlobTheTableListsNowhereEndsNothing) {
    std::vector<int32_t> chain;
    ASSERT_NO_FATAL_FAILURE(FiveSavedSteps(&chain));
    // Beyond every id the engine gives out soon, so that no new blob of its
    // own takes that id's place first.
    const int32_t unlisted = 200;
    ASSERT_LT(sv.toc_count, unlisted);
    SV_Shutdown();
    ASSERT_EQ(ZoneTest_AddBlob(path, unlisted, ZoneTest_Blob(7, 300)), 0);
    zone_state_t state;

    std::string out;
    shown_messages.clear();
    sv_show_message = KeepShownMessage;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    sv_show_message = nullptr;
    EXPECT_NE(out.find("\"doc.cvl\" held parts its table lists nowhere"), std::string::npos) << out;
    EXPECT_EQ(shown_messages.size(), 1u);
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    AddLayer(u"After");
    Sync();
    EXPECT_FALSE(SV_HasFailed());
    SV_Shutdown();
    ASSERT_EQ(ZoneTest_OpenState(path, &state), 0);
    EXPECT_EQ(state.count(unlisted), 0u) << "the unlisted blob is still in the file";
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(out.find("lists nowhere"), std::string::npos) << out;
    EXPECT_TRUE(HasLayer(u"After"));
    SV_Shutdown();
}

// A tile of a layer's upper levels, which are computed and never stored,
// found stored in the file: once its layer is gone from every step nothing
// lists it, and the check of that commit would refuse the file and end the
// storage. The open finds it among the ids the file holds, names it, and
// lets it go with the next commit the work makes; a sound document's open
// asks nothing of the file.
TEST_F(DocDamage, AComputedTileFoundStoredIsNamedAndGoesWithTheNextCommit) {
    std::vector<int32_t> chain;
    ASSERT_NO_FATAL_FAILURE(FiveSavedSteps(&chain));
    snapshot_t *s = sv_current_snapshot;
    int32_t computed = 0;
    for (int32_t i = 0; i < s->layerCount; i++) {
        const layer_t *layer = s->layersById[s->layerOrder[i]];
        computed = std::u16string(layer->wname) == u"A" ? layer->root : computed;
    }
    ASSERT_GT(computed, 0);
    ASSERT_EQ(sv.toc[computed].n_state, N_STATE_COMPUTED);
    SV_Shutdown();

    // Sound, it opens without a word, and neither deletes nor commits.
    std::string file = TestEnv_ReadFile(path);
    std::string out;
    shown_messages.clear();
    sv_show_message = KeepShownMessage;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    sv_show_message = nullptr;
    EXPECT_TRUE(shown_messages.empty());
    EXPECT_EQ(out.find("held "), std::string::npos) << out;
    Sync();
    EXPECT_EQ(SV_Sent(SV_COUNT_DELETES), 0);
    EXPECT_EQ(SV_Sent(SV_COUNT_COMMITS), 0);
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the open of a sound document changed its file";

    zone_state_t state;
    ASSERT_EQ(ZoneTest_OpenState(path, &state), 0);
    ASSERT_EQ(state.count(computed), 0u);
    ASSERT_EQ(ZoneTest_AddBlob(path, computed, ZoneTest_Blob(9, 300)), 0);
    file = TestEnv_ReadFile(path);

    shown_messages.clear();
    sv_show_message = KeepShownMessage;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    sv_show_message = nullptr;
    EXPECT_NE(out.find("\"doc.cvl\" held a stored copy of 1 tile it computes"), std::string::npos) << out;
    EXPECT_EQ(shown_messages.size(), 1u);
    EXPECT_NE(shown_messages.empty() ? std::u16string::npos
                                     : shown_messages[0].find(u"\"doc.cvl\" held a stored copy of 1 tile it computes"),
              std::u16string::npos);
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    // Nothing is written before the work changes something.
    Sync();
    EXPECT_EQ(SV_Sent(SV_COUNT_COMMITS), 0);
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the open made a commit of its own";

    s = SV_BeginChange(u"Delete layer", nullptr, 0);
    for (int32_t i = 0; i < s->layerCount; i++) {
        if (std::u16string(s->layersById[s->layerOrder[i]]->wname) == u"A") {
            ASSERT_EQ(SV_DeleteLayer(s, i, 1), 0);
            break;
        }
    }
    LetGoTheStepsBetween();
    ASSERT_EQ(sv.toc[computed].type, BLOB_NULL);
    Sync();
    EXPECT_FALSE(SV_HasFailed());
    SV_Shutdown();
    ASSERT_EQ(ZoneTest_OpenState(path, &state), 0);
    EXPECT_EQ(state.count(computed), 0u) << "the computed tile is still in the file";
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(out.find("held "), std::string::npos) << out;
    EXPECT_FALSE(HasLayer(u"A"));
    SV_Shutdown();
}

// What a loaded tile shows: its content box and its samples there.
std::string TileContent(int32_t id) {
    const sv_node_t *node = sv.toc[id].node;
    if (node == nullptr) {
        return "";
    }
    const sv_surface_t *s = &node->surface;
    std::string out = std::to_string(s->x0) + "," + std::to_string(s->y0) + "," + std::to_string(s->x1) + "," +
                      std::to_string(s->y1) + ":";
    for (int32_t y = s->y0; y < s->y1; y++) {
        const int16_t *row = s->pixels + (int64_t)y * s->pitch + (int64_t)s->x0 * s->stride;
        out.append((const char *)row, (size_t)(s->x1 - s->x0) * (size_t)s->stride * sizeof(int16_t));
    }
    return out;
}

// The tiles of the layers painted, by id, as they show once every one is
// loaded.
std::map<int32_t, std::string> PaintedTiles() {
    LoadEveryTile();
    std::map<int32_t, std::string> tiles;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NODE && entry->n_state != N_STATE_COMPUTED && entry->node != nullptr &&
            entry->node->surface.x1 > entry->node->surface.x0) {
            tiles[id] = TileContent(id);
        }
    }
    return tiles;
}

// The two ways the person saves a document under a new name: Save on the
// close page names its file anew, Save as copies it and goes on in the copy.
struct save_way_t {
    const char *name;
    void (*save)(const char16_t *path);
};
const save_way_t save_ways[] = {
    {"Save on the close page", SV_Rename},
    {"Save as", SV_SendClone},
};

// A document of three painted layers whose disk zeroed part of one tile,
// found when the tile is read: saved under a new name, from the close
// page (which names the document's file anew) or through Save as (a copy
// the work goes on in), it leaves the damaged file where it was, byte for
// byte, and the new file passes the check and opens with every tile that
// could be read as it was, the damaged one clear.
TEST_F(DocDamage, SavedUnderANewNameTheDamagedFileStaysAndTheNewOneIsSound) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    const int16_t colours[3][4] = {{16384, 0, 0, 16384}, {0, 8192, 0, 16384}, {0, 0, 4000, 8000}};
    const char16_t *names[3] = {u"A", u"B", u"C"};
    for (int i = 0; i < 3; i++) {
        AddLayer(names[i]);
        snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
        PaintRect(s->layersById[s->layerOrder[0]], 300 * i + 10, 20, 300 * i + 200, 230, colours[i]);
        Sync();
    }
    SV_Shutdown();
    // As the file gives them back.
    ASSERT_EQ(Init(path, 0), 1);
    std::map<int32_t, std::string> painted = PaintedTiles();
    ASSERT_GE(painted.size(), 3u);
    std::vector<int32_t> of_b;
    for (const auto &[id, content] : painted) {
        const layer_t *layer = sv_current_snapshot->layersById[sv.toc[id].layer_id];
        if (layer != nullptr && std::u16string(layer->wname) == u"B") {
            of_b.push_back(id);
        }
    }
    SV_Shutdown();

    // The disk zeroes up to 4096 bytes of one tile of the middle layer.
    std::map<int32_t, std::pair<int64_t, int32_t>> extents = ZoneTest_Extents(path);
    int32_t damaged = -1;
    for (int32_t id : of_b) {
        if (extents.count(id) && (damaged < 0 || extents[id].second > extents[damaged].second)) {
            damaged = id;
        }
    }
    ASSERT_GT(damaged, 0);
    std::string file = TestEnv_ReadFile(path);
    int64_t from = extents[damaged].first;
    std::fill(file.begin() + from, file.begin() + from + std::min<int64_t>(extents[damaged].second, 4096), '\0');
    TestEnv_WriteFile(path, file);

    const std::string again = home + "/again.cvl";
    for (const save_way_t &c : save_ways) {
        SCOPED_TRACE(c.name);
        unlink(again.c_str());
        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        LoadEveryTile();
        ASSERT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        ASSERT_NO_FATAL_FAILURE(SaveUnderANewName(c.save, again));
        // The sound file is the document's own from then on: a Save under
        // another name moves it there, as any document's.
        const std::string moved = home + "/moved.cvl";
        ASSERT_NO_FATAL_FAILURE(SaveUnderANewName(SV_Rename, moved));
        EXPECT_FALSE(Exists(again)) << "the sound file was copied under the new name, not moved";
        ASSERT_NO_FATAL_FAILURE(SaveUnderANewName(SV_Rename, again));
        EXPECT_FALSE(Exists(moved)) << "the sound file was copied back, not moved";
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was moved or changed";

        ASSERT_EQ(Init(again, 0, 0, 0, &out), 1) << out;
        EXPECT_EQ(CheckFile(&out), 1) << out;
        std::map<int32_t, std::string> reopened = PaintedTiles();
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
        for (const auto &[id, content] : painted) {
            SCOPED_TRACE(id);
            if (id == damaged) {
                ExpectClearStandIn(id);
            } else {
                EXPECT_TRUE(reopened[id] == content) << "a tile that could be read was not kept as it was " << reopened[id].size() << " " << content.size() << " " << reopened[id].substr(0, 16) << " " << content.substr(0, 16);
            }
        }
        SV_Shutdown();
    }
}

}  // namespace
