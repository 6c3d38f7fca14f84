// The engine with its storage thread and a real document file: creating,
// saving, reopening, renaming, shutting down, and refusing damaged files
// without ending the process.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/se_zone.h"
#include "server/sv_composite_point.h"
#include "server/sv_display.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "tests/common/test_env.h"
#include "tests/server/zone_fixture.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/im_apart.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "utilities/os_job.h"
#include "utilities/mt_variable.h"
#include "sys/sys.h"
#include "utilities/standard.h"

namespace {

std::u16string Wide(const std::string &s) {
    char16_t buffer[1024];
    Str_Utf8ToWide(buffer, s.c_str(), 1024);
    return buffer;
}

std::string Narrow(const char16_t *s) {
    char buffer[1024];
    Str_WideToUtf8(buffer, s, sizeof(buffer));
    return buffer;
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class DocTest : public ::testing::Test {
  public:
    void SetUp() override {
        home = TestEnv_Home();
        MT_CreateFolders();
        MT_SetVariableInt64("last_snapshot_limit", 30);
        MT_SetVariableInt64("auto_save", 1);
        path = home + "/doc.cvl";
        flags_at_start = print_flags;
    }
    void TearDown() override {
        if (sv.running) {
            SV_Shutdown();
        }
        ZoneTest_RemoveFaults();
        Print_SetFlags(flags_at_start);
    }
    int Init(const std::string &file, int32_t flags, int32_t width = 0, int32_t height = 0, std::string *out = nullptr) {
        const float hsv[3] = {0.0f, 0.0f, 1.0f};
        std::u16string wide = file == "*" ? u"*" : Wide(file);
        Print_BeginCapture();
        int result = SV_Init(wide.c_str(), width, height, UNIT_PIXEL, 300, hsv, 64, flags);
        char *text = Print_EndCapture();
        if (out != nullptr) {
            *out = text ? text : "";
        }
        if (text) {
            Mem_Free(text);
        }
        return result;
    }
    void Sync() {
        for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            usleep(500);
        }
        ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    }
    // A new document of five saved steps, the newest holding the layers A
    // to D over the background; the steps from the first.
    void FiveSavedSteps(std::vector<int32_t> *chain);
    void MakeLargeDocument();
    // In a child process: opens the document with `room` more address space
    // than the process holds now, as the program starts under a limit;
    // ends the child with 2 when it does not open.
    void OpenUnderLimit(uint64_t room);
    // Stores a blob's text as it stands and commits it.
    void Store(int32_t id, const std::string &text) {
        SV_SendWrite(id, 5, (int32_t)text.size() + 1, text.c_str());
        SV_SendCommit(0, 1);
        Sync();
    }

    std::string home;
    std::string path;
    int32_t flags_at_start = 0;
};

TEST_F(DocTest, UntitledDocumentLivesInRecoveryUntilShutDown) {
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    EXPECT_EQ(sv.untitled, 1);
    std::string file = Narrow(sv.document_path);
    EXPECT_NE(file.find("/Recovery/untitled-0001.cvl"), std::string::npos) << file;
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    snapshot_t *s = sv_current_snapshot;
    ASSERT_EQ(s->layerCount, 2);
    EXPECT_EQ(s->frameSet, 0);
    layer_t *bottom = s->layersById[s->layerOrder[1]];
    EXPECT_EQ(std::u16string(bottom->wname), u"Background");
    EXPECT_NE(bottom->flags & LAYER_BACKGROUND, 0);
    EXPECT_NE(bottom->flags & LAYER_VISIBLE, 0);
    EXPECT_EQ(std::u16string(s->layersById[s->layerOrder[0]]->wname), u"Layer 1");
    EXPECT_EQ(SV_FsckAndWait(), 1);
    EXPECT_EQ(sv.failed, 0);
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

TEST_F(DocTest, UntitledDocumentIsKeptAfterAStorageFailure) {
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    std::string file = Narrow(sv.document_path);
    Msg_WriteByte(&sv.packet, X9_MSG_FAIL);
    SV_FlushPacket();
    int result = 1;
    for (int i = 0; i < 5000 && result; i++) {
        result = SV_Frame(nullptr, nullptr, nullptr, nullptr, 0);
        usleep(500);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sv.failed, 1);
    SV_Shutdown();
    EXPECT_TRUE(Exists(file));
}

TEST_F(DocTest, EverySnapshotAndLayerFieldSurvivesSaveAndReopen) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE | SV_INIT_GRID, 800, 600), 1);
    EXPECT_EQ(sv.untitled, 0);
    snapshot_t *s = sv_current_snapshot;
    EXPECT_EQ(s->frameSet, 1);
    EXPECT_EQ(s->frameMaxs[0], 800);
    EXPECT_EQ(s->gridShow, 1);
    EXPECT_EQ(s->gridInit, 1);  // a grid shown from the start has a size
    EXPECT_GT(s->gridSize, 0);
    ASSERT_NE(SV_CreateLayer(s, 0, u"\uFEFFname", 0), nullptr);
    layer_t *layer = s->layersById[s->layerOrder[0]];
    layer->blend = BLEND_SCREEN;
    layer->opacity = 0.25f;
    layer->flags |= LAYER_PIXEL_LOCK | LAYER_COLLAPSED;
    s->time = 1700000000123LL;
    Str_WideCopy(s->wtext, u"\uFEFF//history", 64);
    s->perspectiveSet = 1;
    s->perspectiveLock = 1;
    s->perspectiveHorz = 0;
    s->perspectiveCount = 3;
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
        memset(g, 0, sizeof(*g));
        g->snapshot = s;
        g->type = types[i];
        g->position = 10.5 * (i + 1);
        g->prev = last;
        (last ? last->next : s->guides) = g;
        last = g;
    }
    // Background colours that six decimals would lower by one step.
    s->clearColor[0] = 3;
    s->clearColor[1] = 8191;
    s->clearColor[2] = 16383;
    SV_MarkDirty(&s->header);
    Sync();
    SV_Shutdown();

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        s = sv_current_snapshot;
        EXPECT_EQ(s->time, 1700000000123LL);
        EXPECT_EQ(std::u16string(s->wtext), u"\uFEFF//history");
        EXPECT_EQ(s->perspectiveSet, 1);
        EXPECT_EQ(s->perspectiveLock, 1);
        EXPECT_EQ(s->perspectiveHorz, 0);
        EXPECT_EQ(s->perspectiveCount, 3);
        EXPECT_EQ(s->perspectivePoint1[0], 1.25f);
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
        EXPECT_EQ(s->clearColor[0], 3);
        EXPECT_EQ(s->clearColor[1], 8191);
        EXPECT_EQ(s->clearColor[2], 16383);
        EXPECT_EQ(s->clearColor[3], 16384);
        ASSERT_EQ(s->layerCount, 2);
        layer = s->layersById[s->layerOrder[0]];
        EXPECT_EQ(std::u16string(layer->wname), u"\uFEFFname");
        EXPECT_EQ(layer->blend, BLEND_SCREEN);
        EXPECT_EQ(layer->opacity, 0.25f);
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
    for (int i = 0; i < 40; i++) {
        SV_BeginChange(u"Step", nullptr, 0);
    }
    Sync();
    for (int i = 0; i < 20; i++) {
        SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
    }
    int32_t steps = 0;
    for (int32_t id = sv.root_snapshot_id; id != 0; id = sv.toc[id].next) {
        steps++;
    }
    EXPECT_EQ(steps, 30);
    // A head that stored "no cap" because the setting was missing takes the
    // setting when opened; a stored cap stands within the setting's range (a
    // cap of one deleted the step a stroke was built on).
    struct Case {
        int32_t stored;
        int setting;  // -1: no setting
        int32_t expected;
    } cases[] = {{0, -1, 30}, {0, 12, 12}, {0, 0, 0}, {7, 12, 7}, {1, 12, 2}, {5000, 12, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " " << c.setting);
        sv.snapshot_cap = c.stored;
        SV_MarkDirty(&sv_head);
        Sync();
        SV_Shutdown();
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

TEST_F(DocTest, DamagedDocumentsFailTheStartNormally) {
    struct Case {
        int32_t id;
        std::string text;
        const char *expected;
    } cases[] = {
        {1, "snap {\n\tlayer 1 {\n\t\tblend MASK\n\t}\n}\n", "File is corrupt (id:1, SNAP, line:3): Unknown layer blend type \"MASK\""},
        {1, "snap {\n\tlayer 300 {\n\t}\n}\n", "File is corrupt (id:1, SNAP, line:2): layer index out of range: 300"},
        {0, "head version 20 {\n\tcurrent 1\n\troot 1\n\tT 0 1 H\n\tT 1 1 S 0 FIRST\n\tT 2 1 N 1 2 0 0 0 0 0 1 1\n}\n",
         "File is corrupt"},
        {0, "head version 20 {\n\tcurrent 7\n\troot 1\n\tT 0 1 H\n\tT 1 1 S 0 FIRST\n\tT 2 1 L 1 128 128 0 0\n}\n",
         "Bad current snapshot (7)"},
        // Opened, it would stop the program in the first frame.
        {1, "snap {\n\tlayer 1 {\n\t\tflags VISIBLE\n\t\tgroup 1\n\t\troot 2\n\t}\n}\n",
         "File is corrupt (id:1, SNAP, line:7): Background layer is not at the bottom (layer 1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        Store(c.id, c.text);
        SV_Shutdown();
        std::string out;
        EXPECT_EQ(Init(path, 0, 0, 0, &out), 0);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_EQ(sv.running, 0);
        EXPECT_TRUE(Exists(path));
    }
}

// The header slot in force: the one with the greater generation.
void TocExtent(const std::string &file, int64_t *offset, int32_t *size) {
    int64_t best = -1;
    for (int slot = 0; slot < 2; slot++) {
        int64_t generation;
        memcpy(&generation, file.data() + 20 + 40 * slot, 8);
        if (generation > best) {
            best = generation;
            memcpy(offset, file.data() + 20 + 40 * slot + 8, 8);
            memcpy(size, file.data() + 20 + 40 * slot + 16, 4);
        }
    }
}

TEST_F(DocTest, ADocumentWithAZeroedTableIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    for (int i = 0; i < 12; i++) {
        snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
        SV_CreateLayer(s, 0, nullptr, 0);
    }
    Sync();
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    int64_t offset = 0;
    int32_t size = 0;
    TocExtent(file, &offset, &size);
    ASSERT_GT(size, 40 + 40 * 12);
    ASSERT_LE(offset + size, (int64_t)file.size());
    std::fill(file.begin() + offset, file.begin() + offset + size, '\0');
    TestEnv_WriteFile(path, file);

    for (int32_t flags : {0, SV_INIT_CREATE}) {
        std::string out;
        EXPECT_EQ(Init(path, flags, 0, 0, &out), 0);
        EXPECT_NE(out.find("File is corrupt [2]"), std::string::npos) << out;
        EXPECT_EQ(sv.running, 0);
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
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
void FlipLastBitOfBlob(std::string &file, int32_t id) {
    int64_t offset = 0;
    int32_t size = 0;
    TocExtent(file, &offset, &size);
    int32_t count;
    memcpy(&count, file.data() + offset + 36, 4);
    for (int32_t i = 0; i < count; i++) {
        const char *entry = file.data() + offset + 40 + 36 * (int64_t)i;
        int32_t entry_id, entry_size;
        int64_t entry_offset;
        memcpy(&entry_id, entry, 4);
        memcpy(&entry_size, entry + 4, 4);
        memcpy(&entry_offset, entry + 8, 8);
        if (entry_id == id) {
            file[(size_t)(entry_offset + entry_size - 1)] ^= 1;
            return;
        }
    }
    ADD_FAILURE() << "blob " << id << " is not in the table";
}

void AddLayer(const char16_t *name);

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

// Runs the file check; 1 when it passed, what it printed in `out`.
int CheckFile(std::string *out) {
    Print_BeginCapture();
    int passed = SV_FsckAndWait();
    char *text = Print_EndCapture();
    *out = text ? text : "";
    Mem_Free(text);
    return passed;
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

// The tile stands in clear: one transparent sample over a clear rest.
void ExpectClearStandIn(int32_t id) {
    ASSERT_NE(sv.toc[id].node, nullptr);
    const sv_node_t *node = sv.toc[id].node;
    EXPECT_EQ(node->surface.x1 - node->surface.x0, 1);
    EXPECT_EQ(node->surface.y1 - node->surface.y0, 1);
    EXPECT_EQ(node->surface.pixels[3], 0) << "the clear stand-in has a visible pixel";
    EXPECT_EQ(node->clear[3], 0) << "the clear stand-in has a visible rest";
}

// A damaged tile that the document does not read at the start: the file
// check finds it, each with the reader's words. Loaded, a tile whose bytes
// the disk changed stands in clear, the person is told which layer of which
// step, and nothing more goes into the file (going back through the history
// reaches old tiles so: the document must go on); a tile that reads but
// makes no sense still ends the document, never taken as pixels.
TEST_F(DocTest, ADamagedTileFailsTheCheckAndItsLoad) {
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
        {"a bit flipped on the disk", TileBytes(0, 1, 4, 4, alpha), true, "SHA1 don't match", "(File is corrupt)"},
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

        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        int parsed = LoadTile(id, &out);
        if (c.flip) {
            EXPECT_EQ(parsed, 1) << out;
            ExpectClearStandIn(id);
            EXPECT_NE(out.find("is damaged on the disk and shows as clear"), std::string::npos) << out;
            ASSERT_EQ(shown_messages.size(), 1u);
            EXPECT_NE(shown_messages[0].find(u"Part of the layer \"Background\" in the step"), std::u16string::npos);
            EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
            std::string file = TestEnv_ReadFile(path);
            AddLayer(u"After");
            for (int i = 0; i < 50; i++) {
                ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            }
            SV_Shutdown();
            EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
        } else {
            EXPECT_EQ(parsed, 0) << "the damaged tile was taken";
            EXPECT_NE(out.find(c.load), std::string::npos) << out;
            SV_Shutdown();
        }
    }
}

// A tile whose rectangle is not the content box the table gives it: drawn
// where the table places it, some of its samples would show in the wrong
// place and others not at all. The file check finds it; loaded, it stands
// in clear like a tile the disk changed, and is named. A tile that fits its
// box shows what it holds.
TEST_F(DocTest, ATileThatDoesNotFitItsBoxIsNamedAndShowsClear) {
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
        ExpectClearStandIn(id);
        EXPECT_NE(out.find("\"doc.cvl\" (blob " + std::to_string(id) +
                           ") does not fit the bounds the file gives it and shows as clear"),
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
TEST_F(DocTest, ADamagedTileOfAnOlderStepIsNamedWhenUndoReachesIt) {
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
    ExpectClearStandIn(id);
    EXPECT_NE(out.find("(blob " + std::to_string(id) + ") is damaged on the disk and shows as clear"),
              std::string::npos)
        << out;
    ASSERT_EQ(shown_messages.size(), 1u);
    EXPECT_NE(shown_messages[0].find(u"Part of the layer \"Background\" in the step \"New\" of \"doc.cvl\""),
              std::u16string::npos);
    EXPECT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
    SV_Redo();
    AddLayer(u"After");
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_FALSE(SV_HasFailed());
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
}

TEST_F(DocTest, ANewFileKilledBeforeItsFirstCommitOpensAsNew) {
    // What the storage thread leaves when the process dies during the first
    // commit: the new-file layout and blobs written after it, no table yet.
    std::u16string wide = Wide(path);
    void *handle = nullptr;
    se_open_result_t result;
    ASSERT_EQ(Zone.open(&handle, wide.c_str(), 2, &result), 0);
    EXPECT_EQ(result.is_new, 1);
    ASSERT_EQ(Zone.write(handle, 0, 5, "head"), 0);
    ASSERT_EQ(Zone.write(handle, 1, 5, "snap"), 0);
    Zone.close(handle, 0);
    ASSERT_GT(TestEnv_ReadFile(path).size(), 140u);

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"New");
    EXPECT_EQ(sv.root_snapshot_id, sv.current_snapshot_id);
    SV_Shutdown();
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"New");
}

TEST_F(DocTest, APictureOpensAsADocumentOfItsSize) {
    const int32_t w = 37, h = 23;
    std::vector<im_rgba8_t> picture((size_t)w * h);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            picture[(size_t)y * w + x] = {(uint8_t)(x * 6), (uint8_t)(y * 11), 200, (uint8_t)(x < 5 ? 128 : 255)};
        }
    }
    for (const char *name : {"photo.final.png", "scan.jpg"}) {
        SCOPED_TRACE(name);
        std::u16string file = Wide(home + "/" + name);
        ASSERT_EQ(Im_WriteFile(file.c_str(), w, h, 95, 72, picture.data()), 1);
        std::string out;
        ASSERT_EQ(Init(home + "/" + name, SV_INIT_CREATE, 0, 0, &out), 1) << out;
        EXPECT_EQ(sv.untitled, 1);
        snapshot_t *s = sv_current_snapshot;
        EXPECT_EQ(s->frameSet, 1);
        EXPECT_EQ(s->frameMins[0], 0);
        EXPECT_EQ(s->frameMins[1], 0);
        EXPECT_EQ(s->frameMaxs[0], w);
        EXPECT_EQ(s->frameMaxs[1], h);
        ASSERT_EQ(s->layerCount, 2);  // the background and the picture, no empty layer
        layer_t *top = s->layersById[s->layerOrder[0]];
        std::string base = std::string(name).substr(0, std::string(name).rfind('.'));
        EXPECT_EQ(Narrow(top->wname), base);
        EXPECT_NE(s->layersById[s->layerOrder[1]]->flags & LAYER_BACKGROUND, 0);
        Sync();
        // The layer holds the picture as the importer reads it, filling the frame.
        int32_t lw = 0, lh = 0;
        im_q14_t *expected = (im_q14_t *)Im_LoadFile(file.c_str(), &lw, &lh, nullptr, IM_Q14);
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(lw, w);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const im_q14_t &e = expected[(size_t)y * w + x];
                uint64_t want = (uint64_t)(uint16_t)e.r | (uint64_t)(uint16_t)e.g << 16 |
                                (uint64_t)(uint16_t)e.b << 32 | (uint64_t)(uint16_t)e.a << 48;
                ASSERT_EQ(SV_SamplePoint(10000 + top->id, x + 0.5f, y + 0.5f), want) << x << "," << y;
            }
        }
        Mem_Free(expected);
        SV_Shutdown();
    }
}

// A picture given at the start that cannot be read fails the start, naming
// the picture and why; no blank document stands in for it.
TEST_F(DocTest, APictureThatCannotBeReadFailsTheStartAndIsNamed) {
    const int32_t side = 300;
    std::vector<im_rgba8_t> picture((size_t)side * side, im_rgba8_t{10, 200, 30, 255});
    std::u16string sound = Wide(home + "/sound.png");
    ASSERT_EQ(Im_WriteFile(sound.c_str(), side, side, 95, 72, picture.data()), 1);
    std::string png = TestEnv_ReadFile(home + "/sound.png");
    ASSERT_GT(png.size(), 100u);
    TestEnv_WriteFile(home + "/damaged.png", png.substr(0, png.size() / 2) + std::string(png.size() / 2, 'x'));
    ASSERT_EQ(symlink("/dev/zero", (home + "/zero.png").c_str()), 0);
    struct Case {
        const char *name;
        int64_t allowed;  // bytes the machine allows a picture; 0: this machine's
        const char *reason;
    } cases[] = {
        {"zero.png", 0, "Could not open file"},
        {"damaged.png", 0, "Could not read from file"},
        {"missing.png", 0, "Could not open file"},
        {"sound.png", 1 << 20, "Image too big"},  // 300 x 300 working pixels need more than 1 MB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        static int64_t allowed;
        allowed = c.allowed;
        im_memory_query_t small_machine = []() -> int64_t { return allowed; };
        Im_SetMemoryQuery(c.allowed ? small_machine : nullptr);
        std::string out;
        EXPECT_EQ(Init(home + "/" + c.name, SV_INIT_CREATE, 0, 0, &out), 0);
        Im_SetMemoryQuery(nullptr);
        EXPECT_EQ(sv.running, 0);
        EXPECT_NE(out.find("Importing file failed: " + home + "/" + c.name + " ("), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
    // The same picture on a machine that allows it opens.
    std::string out;
    ASSERT_EQ(Init(home + "/sound.png", SV_INIT_CREATE, 0, 0, &out), 1) << out;
    EXPECT_EQ(sv_current_snapshot->layerCount, 2);
}

TEST_F(DocTest, TheEngineCommandsLiveAsLongAsTheEngine) {
    EXPECT_EQ(Cmd_Find("layerList"), nullptr);
    ASSERT_EQ(Init("*", SV_INIT_CREATE), 1);
    for (const char *name : {"layerList", ".transformInit", ".adjustActive", "resize", "snapshotList", "blobList"}) {
        EXPECT_NE(Cmd_Find(name), nullptr) << name;
    }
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
    std::string old_file = Narrow(sv.document_path);
    std::string target = home + "/named.cvl";
    std::u16string wide = Wide(target);
    SV_Rename(wide.c_str());
    Sync();
    EXPECT_EQ(sv.untitled, 0);
    EXPECT_EQ(Narrow(sv.document_path), target);
    EXPECT_TRUE(Exists(target));
    EXPECT_FALSE(Exists(old_file));
    // The same name again does nothing.
    int64_t renames = sv.sent[SV_COUNT_RENAMES];
    SV_Rename(wide.c_str());
    EXPECT_EQ(sv.sent[SV_COUNT_RENAMES], renames);
    SV_Shutdown();
    EXPECT_TRUE(Exists(target));
}

TEST_F(DocTest, TilesAreSavedUnmappedAndReadBack) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    snapshot_t *s = sv_current_snapshot;
    layer_t *layer = s->layersById[s->layerOrder[0]];
    // A path from the root to one stored level, with a tile on it.
    int32_t id = layer->root;
    for (int32_t depth = 0; depth < 9; depth++) {
        int32_t child = SV_CreateNode(N_STATE_NEW, layer->id, 0, depth + 1);
        ASSERT_GT(child, 0);
        sv.toc[id].children[0] = child;
        id = child;
    }
    const int16_t clear[4] = {16384, 16384, 16384, 16384};
    sv_node_t *node = SV_AllocNode(id, clear, nullptr);
    sv_tile_t *tile = SV_AllocTile();
    node->surface = {tile->pixels, SV_TILE_PITCH, 4, 10, 20, 40, 60, tile};
    for (int32_t y = 20; y < 60; y++) {
        for (int32_t x = 10; x < 40; x++) {
            int16_t *p = tile->pixels + y * SV_TILE_PITCH + 4 * x;
            p[0] = (int16_t)(x * 400);
            p[1] = (int16_t)(y * 200);
            p[2] = 0;
            p[3] = 16384;
        }
    }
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
    int32_t root = layer->root;
    SV_Shutdown();

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(sv.toc[id].n_state, N_STATE_STORED);
    EXPECT_EQ(sv.toc[id].depth, 9);
    EXPECT_EQ(sv.toc[root].n_state, N_STATE_COMPUTED);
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
            ASSERT_EQ(p[0], Q14_FROM_8[Q14_TO_8[x * 400]]) << x << " " << y;
            ASSERT_EQ(p[1], Q14_FROM_8[Q14_TO_8[y * 200]]);
            ASSERT_EQ(p[3], 16384);
        }
    }
    EXPECT_EQ(SV_CountMiscRequests(), 0);
}

// ---- the file taken away, the disk full ---------------------------------------------

std::string TakeLastError() {
    char *text = Print_TakeLastError();
    std::string out = text ? text : "";
    if (text) {
        Mem_Free(text);
    }
    return out;
}

// A document whose file is deleted, moved away or replaced by another file
// while it is open: the engine notices before it writes anything more, says
// what happened and what Save will do, and no longer calls the document
// saved; saving it again (under its name, or another one when a stranger
// took the name) keeps every change and leaves the stranger's file alone.
TEST_F(DocTest, ADocumentWhoseFileWentAwayIsSavedAgainWithItsWork) {
    enum { DELETED, MOVED, REPLACED, REPLACED_AT_ONCE };
    struct Case {
        const char *name;
        int how;
        const char *said;
    };
    const char *gone = "\"doc.cvl\" was deleted or moved away while it was open. Your work is still here: Save puts "
                       "it back.";
    const char *taken = "Another program put a new file in the place of \"doc.cvl\" while it was open; that file is "
                        "left as it is. Your work is still here: Save asks where to keep it.";
    const Case cases[] = {{"deleted", DELETED, gone},
                          {"moved away", MOVED, gone},
                          {"replaced", REPLACED, taken},
                          {"a new file moved over its name", REPLACED_AT_ONCE, taken}};
    Print_SetFlags(print_flags | PRINT_ERRORS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string away = home + "/away.cvl", again = home + "/again.cvl";
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        Sync();
        TakeLastError();
        if (c.how == DELETED) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else if (c.how == REPLACED_AT_ONCE) {
            ZoneTest_WriteFile(away, "a stranger's file");
            ASSERT_EQ(rename(away.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(rename(path.c_str(), away.c_str()), 0);
        }
        if (c.how == REPLACED) {
            ZoneTest_WriteFile(path, "a stranger's file");
        }
        const bool replaced = c.how == REPLACED || c.how == REPLACED_AT_ONCE;
        // With nothing else waiting: closing must still ask.
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        EXPECT_FALSE(SV_IsSynchronized()) << "a lost file counts as saved";
        snapshot_t *s = sv_current_snapshot;
        s->viewPosition[0] = 1000 + c.how;
        SV_MarkDirty(&s->header);
        SV_MarkDirty(&sv_head);
        int64_t written = sv.sent[SV_COUNT_BYTES];
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        EXPECT_EQ(sv.sent[SV_COUNT_BYTES], written) << "written into the lost file";
        EXPECT_FALSE(SV_IsSynchronized());
        EXPECT_EQ(TakeLastError(), std::string("Error: ") + c.said + "\n");

        std::string target = replaced ? again : path;
        SV_Rename(Wide(target).c_str());
        Sync();
        EXPECT_EQ(Narrow(sv.document_path), target);
        SV_Shutdown();
        if (replaced) {
            EXPECT_EQ(ZoneTest_ReadFile(path), "a stranger's file");
        }
        ASSERT_EQ(Init(target, 0), 1);
        EXPECT_EQ(sv_current_snapshot->viewPosition[0], 1000 + c.how);
        SV_Shutdown();
        unlink(path.c_str());
        unlink(away.c_str());
        unlink(again.c_str());
    }
}

// The clock the engine reads while a test holds it still.
uint32_t held_clock = 100000;
uint32_t HeldClock(void) { return held_clock; }

// An idle document's file is looked at every quarter of a second, not in
// every frame; a document with something to write is looked at in every
// frame before its writes, and a file deleted while the document sits idle
// is still noticed within the quarter second.
TEST_F(DocTest, AnIdleDocumentsFileIsLookedAtEveryQuarterSecond) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    Sync();
    TakeLastError();
    Std_SetClockHook(HeldClock);
    auto frames = [](int n) {
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
    };
    frames(1);
    int32_t checks = sv.file_checks;
    frames(20);
    EXPECT_EQ(sv.file_checks, checks) << "looked at in every idle frame";
    held_clock += 249;
    frames(5);
    EXPECT_EQ(sv.file_checks, checks);
    held_clock += 1;
    frames(5);
    EXPECT_EQ(sv.file_checks, checks + 1);

    // Something to write: a look in every frame until it is written.
    snapshot_t *s = sv_current_snapshot;
    s->viewPosition[0] = 77;
    SV_MarkDirty(&s->header);
    SV_MarkDirty(&sv_head);
    checks = sv.file_checks;
    frames(1);
    EXPECT_EQ(sv.file_checks, checks + 1);

    // Back to idle, then the file goes away.
    Std_SetClockHook(nullptr);
    Sync();
    Std_SetClockHook(HeldClock);
    frames(2);
    ASSERT_EQ(unlink(path.c_str()), 0);
    frames(3);
    EXPECT_EQ(TakeLastError(), "");
    held_clock += 250;
    frames(1);
    EXPECT_NE(TakeLastError().find("\"doc.cvl\" was deleted or moved away while it was open"), std::string::npos);
    Std_SetClockHook(nullptr);
    SV_Shutdown();
}

// A full disk: the program keeps running with the work in memory, says that
// the disk is full, and once there is room the same work reaches the file.
TEST_F(DocTest, AFullDiskKeepsTheWorkAndSavesItWhenThereIsRoom) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    ZoneTest_InstallFaults();
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    Sync();
    TakeLastError();
    ZoneTest_SetDiskFull(1);
    snapshot_t *s = sv_current_snapshot;
    s->viewPosition[0] = 4321;
    SV_MarkDirty(&s->header);
    SV_MarkDirty(&sv_head);
    for (int i = 0; i < 20000 && !SV_IsDiskFull(); i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1) << "the engine stopped";
        usleep(500);
    }
    EXPECT_TRUE(SV_IsDiskFull());
    std::string told = Narrow(SV_DiskFullText());
    EXPECT_NE(told.find("Disk is full"), std::string::npos) << told;
    EXPECT_EQ(sv.failed, 0);
    EXPECT_FALSE(SV_IsSynchronized());
    ZoneTest_SetDiskFull(0);
    Sync();
    EXPECT_FALSE(SV_IsDiskFull());
    SV_Shutdown();
    ZoneTest_RemoveFaults();
    ASSERT_EQ(Init(path, 0), 1);
    EXPECT_EQ(sv_current_snapshot->viewPosition[0], 4321);
}

// ---- start-up against a scripted storage thread -----------------------------

std::string script_reply;
int32_t ScriptConnect(const char16_t *, x9_conn_t **out) {
    *out = (x9_conn_t *)&script_reply;
    return 0;
}
int32_t ScriptSend(x9_conn_t *, int32_t, const void *) { return 1; }
int32_t ScriptReceiveCopy(x9_conn_t *, int32_t capacity, void *buffer) {
    int32_t n = (int32_t)script_reply.size() < capacity ? (int32_t)script_reply.size() : capacity;
    memcpy(buffer, script_reply.data(), (size_t)n);
    return n;
}
void ScriptClose(x9_conn_t *, int32_t) {}
const x9_ops_t script_ops = {ScriptConnect, ScriptSend, ScriptReceiveCopy, nullptr, nullptr, ScriptClose};

TEST_F(DocTest, StartUpRefusesBadOrShortReplies) {
    struct Case {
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
    sv.heap = Heap_New();
    sv_transport = &script_ops;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        script_reply = c.reply;
        Print_BeginCapture();
        int32_t created = -1;
        int result = c.open ? (sv.transport = &script_ops, sv.connection = (x9_conn_t *)&script_reply,
                               SV_BlockUntilWeAreOpen(u"x.cvl", SV_INIT_CREATE, &created))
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
    sv_transport = &x9_ops;
    Heap_Destroy(sv.heap);
    memset(&sv, 0, sizeof(sv));
}

#if !defined(__SANITIZE_ADDRESS__)
// The real clock moved on by more than the engine's idle time before every
// frame: a tile read in one frame is unused by the next, so memory is made
// room for in every frame.
uint32_t skipped_ms;

uint32_t SkippingClock(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000) + skipped_ms;
}

// A page of 4096 x 4096 in one layer, far more tiles than a tight limit
// holds; made in a process of its own: memory this one freed would stay
// mapped and make room that a process of its size lacks.
void DocTest::MakeLargeDocument() {
    const int32_t width = 4096, height = 4096;
    pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        if (Init(path, SV_INIT_CREATE, width, height) != 1) {
            _exit(1);
        }
        im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)width * height * 8);
        for (int32_t y = 0; y < height; y++) {
            for (int32_t x = 0; x < width; x++) {
                int16_t *p = (int16_t *)&pixels[(int64_t)y * width + x];
                p[0] = (int16_t)((x * 4) & 0x3FFF), p[1] = (int16_t)((y * 4) & 0x3FFF), p[2] = (int16_t)((x ^ y) & 0x3FFF);
                p[3] = 0x4000;
            }
        }
        SV_ImportImageAsLayer(u"big.png", width, height, pixels, 0, 0);
        Sync();
        SV_Shutdown();
        _exit(HasFatalFailure() ? 1 : 0);
    }
    int made = 0;
    ASSERT_EQ(waitpid(maker, &made, 0), maker);
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0) << "the document was not made";
}

void DocTest::OpenUnderLimit(uint64_t room) {
    struct rlimit limit = {TestEnv_AddressSpace() + room, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    Sys_FitMallocToAddressLimit();  // as the program does first
    if (Init(path, 0) != 1) {
        _exit(2);
    }
}

// Waits for a child that tells its fault by its exit code, `codes` naming them.
void ExpectChildEndedWell(pid_t child, const char *codes) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the engine ran out (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << codes;
}
#endif

// Under a limit on its address space (a container, a systemd slice,
// prlimit --as) the engine keeps as many tiles as the limit leaves room for,
// not as many as the machine's memory would allow: the tiles may take a
// quarter of the room, and a document of far more tiles is read through,
// every tile, without the process running out.
TEST_F(DocTest, UnderAnAddressSpaceLimitTheTilesFitTheRoomLeft) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    ASSERT_NO_FATAL_FAILURE(MakeLargeDocument());

    // Room for less than four times the smallest budget a machine gives,
    // and for the threads of the storage and the engine besides.
    const uint64_t room = 200ull << 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenUnderLimit(room);
        if ((uint64_t)sv.mapped_budget * sizeof(sv_tile_t) > room / 4) {
            _exit(3);  // the tiles would take more than a quarter of the room
        }
        std::vector<int32_t> nodes;
        for (int32_t id = 0; id < sv.toc_count; id++) {
            if (sv.toc[id].type == BLOB_NODE && sv.toc[id].n_state == N_STATE_STORED) {
                nodes.push_back(id);
            }
        }
        if ((int64_t)nodes.size() < 2 * (int64_t)sv.mapped_budget) {
            _exit(4);
        }
        std::vector<char> seen(sv.toc_count, 0);
        size_t next = 0, count = 0;
        Std_SetClockHook(SkippingClock);
        for (int frame = 0; frame < 200000 && count < nodes.size(); frame++) {
            // A share of the budget asked for at a time, as a view does.
            for (int32_t asked = 0; asked < sv.mapped_budget / 8 && next < nodes.size(); asked++) {
                int32_t id = nodes[next++];
                if (sv.toc[id].n_state == N_STATE_STORED) {
                    SV_GetLoadedBlob(id);
                }
            }
            skipped_ms += 2 * SV_IDLE_MS;
            if (SV_Frame(nullptr, nullptr, nullptr, nullptr, 0) != 1) {
                _exit(5);
            }
            for (size_t i = 0; i < next; i++) {
                if (!seen[nodes[i]] && sv.toc[nodes[i]].loaded != nullptr) {
                    seen[nodes[i]] = 1;
                    count++;
                }
            }
            if (next == nodes.size() && count < nodes.size()) {
                next = 0;  // asked again for those read and dropped before they were seen
            }
        }
        Std_SetClockHook(nullptr);
        _exit(count == nodes.size() ? 0 : 6);
    }
    ExpectChildEndedWell(child,
                         "2: not opened, 3: the tiles take more than a quarter of the room, 4: too few tiles, "
                         "5: the engine stopped, 6: tiles never read");
#endif
}

#if !defined(__SANITIZE_ADDRESS__)
// A renderer's atlas that takes every tile's pixels and keeps none.
uint8_t atlas_sink[128 * 128 * 4];
int32_t SinkLock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *pitch, void **pixels) {
    *pitch = 128 * 4;
    *pixels = atlas_sink;
    return 1;
}
void SinkUnlock(int32_t) {}

// The loaded nodes of the document's layers at depths first to last.
struct loaded_count_t {
    int32_t nodes = 0, loaded = 0;
};
loaded_count_t CountLoaded(int32_t first, int32_t last) {
    loaded_count_t count;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NODE && entry->depth >= first && entry->depth <= last) {
            count.nodes++;
            count.loaded += entry->loaded != nullptr;
        }
    }
    return count;
}

// Frames with a view of the whole page at full size, the clock moving on a
// fifth of the idle time each (what the view stops using goes); until no
// read is asked for twenty frames running. 0 when it settled; the most
// tiles the engine held meanwhile in `most`.
int ViewWholePage(int32_t *most) {
    const snapshot_t *snapshot = sv_current_snapshot;
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.id = 1;
    view.mode = SV_VIEW_VISIBLE;
    view.width = snapshot->frameMaxs[0] - snapshot->frameMins[0];
    view.height = snapshot->frameMaxs[1] - snapshot->frameMins[1];
    view.position[0] = (float)(snapshot->frameMins[0] + snapshot->frameMaxs[0]) / 2;
    view.position[1] = (float)(snapshot->frameMins[1] + snapshot->frameMaxs[1]) / 2;
    view.flip[0] = view.flip[1] = 1.0f;
    sv_api_t api = {1, 0, &view, SinkLock, SinkUnlock};
    frame_t frame;
    memset(&frame, 0, sizeof(frame));
    Std_SetClockHook(SkippingClock);
    int quiet = 0;
    *most = 0;
    for (int i = 0; i < 200000 && quiet < 20; i++) {
        skipped_ms += SV_IDLE_MS / 5;
        if (SV_Frame(&frame, &api, nullptr, nullptr, 0) != 1) {
            return 1;
        }
        *most = sv.tile_count > *most ? sv.tile_count : *most;
        quiet = SV_CountViewRequests() + SV_CountCalcRequests() == 0 ? quiet + 1 : 0;
    }
    Std_SetClockHook(nullptr);
    return quiet < 20 ? 2 : 0;
}
#endif

// A view that shows far more than the room under a limit holds (ten layers
// of a 4K screen at full size, here one large page): the engine reads the
// coarser levels of the whole view first and stops at the most tiles the
// room holds, the rest shown a level coarser. It read the view depth first,
// every tile of it, and ran out of memory for a slab of tiles.
TEST_F(DocTest, UnderAnAddressSpaceLimitAViewBeyondTheRoomIsReadCoarseFirstWithinIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    ASSERT_NO_FATAL_FAILURE(MakeLargeDocument());
    const uint64_t room = 400ull << 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenUnderLimit(room);
        // The tiles in use, and the slabs they come from, within a third
        // of the room.
        if (sv.mapped_ceiling < sv.mapped_budget || (uint64_t)(sv.mapped_ceiling + 512) * sizeof(sv_tile_t) > room / 3) {
            _exit(3);
        }
        int32_t most = 0;
        int viewed = ViewWholePage(&most);
        if (viewed != 0) {
            _exit(3 + viewed);  // 4: the engine stopped, 5: reads never settled
        }
        if (most > sv.mapped_ceiling) {
            _exit(6);
        }
        loaded_count_t coarser = CountLoaded(SV_COMPUTED_DEPTH + 1, SV_MAX_DEPTH - 1);
        loaded_count_t finest = CountLoaded(SV_MAX_DEPTH, SV_MAX_DEPTH);
        if (coarser.nodes == 0 || coarser.loaded != coarser.nodes) {
            _exit(7);
        }
        if (finest.loaded == 0 || finest.loaded == finest.nodes) {
            _exit(8);  // the room held none of the finest level, or the page was too small
        }
        _exit(0);
    }
    ExpectChildEndedWell(child,
                         "2: not opened, 3: the ceiling is not within the room, 4: the engine stopped, 5: reads never "
                         "settled, 6: more tiles than the ceiling, 7: a coarser level of the view not read, 8: the "
                         "finest level all or none");
#endif
}

// The room under a limit can shrink after the start (the renderer, the
// storage, the system take more): a slab of tiles that no longer fits is
// not the end of the program. The tiles come one at a time, and the views
// ask for no more than are in use. (Out of memory for a slab ended it.)
TEST_F(DocTest, UnderAnAddressSpaceLimitASlabOfTilesThatNoLongerFitsKeepsTheEngine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    ASSERT_NO_FATAL_FAILURE(MakeLargeDocument());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (Init(path, 0) != 1) {
            _exit(2);
        }
        if (sv.mapped_ceiling != 0) {
            _exit(3);  // a limit this process was started under
        }
        // Less than a slab's room left: 256 tiles of 128 KB.
        struct rlimit limit = {TestEnv_AddressSpace() + (30ull << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        int32_t most = 0;
        int viewed = ViewWholePage(&most);
        if (viewed != 0) {
            _exit(3 + viewed);  // 4: the engine stopped, 5: reads never settled
        }
        // The reads asked for before the slab failed still come.
        if (sv.mapped_ceiling <= 0 || most > sv.mapped_ceiling + SV_VIEW_REQUEST_CAP) {
            _exit(6);
        }
        _exit(0);
    }
    ExpectChildEndedWell(child,
                         "2: not opened, 3: started under a limit, 4: the engine stopped, 5: reads never settled, "
                         "6: the views were not held to the tiles in use");
#endif
}

// The engine's clock held still: nothing the engine uses ages by itself.
uint32_t still_ms;
uint32_t StillClock(void) { return still_ms; }

// An export reads the document band by band down the picture, and the blobs
// of a band it has sampled may leave memory at once when the budget needs the
// room. Kept as blobs used a moment ago, they stayed for the engine's idle
// time, and an export faster than that held every band it sampled meanwhile,
// many times the budget: under a memory limit the program ended. The clock is
// held still here, so only what the export lets go can leave.
TEST_F(DocTest, AnExportHoldsTheBlobsOfTheBandsInFlightOnly) {
    const int32_t width = 1024, height = 2048, layers = 6;
    ASSERT_EQ(Init(path, SV_INIT_CREATE, width, height), 1);
    for (int32_t i = 0; i < layers; i++) {
        im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)width * height * 8);
        for (int32_t y = 0; y < height; y++) {
            for (int32_t x = 0; x < width; x++) {
                int16_t *p = (int16_t *)&pixels[(int64_t)y * width + x];
                p[0] = (int16_t)((x * 4 + i * 700) & 0x3FFF), p[1] = (int16_t)((y * 4) & 0x3FFF);
                p[2] = (int16_t)((x ^ y) & 0x3FFF), p[3] = 0x4000;
            }
        }
        SV_ImportImageAsLayer(u"layer.png", width, height, pixels, 0, 0);
        Sync();
    }
    SV_Shutdown();
    ASSERT_EQ(Init(path, 0), 1);
    if (!job_initialised) {
        OS_InitJobs();
    }
    // Each band reads two tile rows of every shown layer, a column more than
    // the picture's.
    sv.mapped_budget = 64;
    const int32_t band = 2 * (width / 128 + 1) * (layers + 1);
    ASSERT_GT(8 * (height / 128) * (layers + 1), sv.mapped_budget + 2 * band) << "too few tiles to tell";
    std::u16string out = Wide(home + "/out.png");
    int32_t mins[2] = {0, 0}, maxs[2] = {width, height};
    still_ms = Std_Milliseconds();
    Std_SetClockHook(StillClock);
    SV_BeginExportImage(out.c_str(), mins, maxs, width, height, 72);
    EXPECT_EQ(sv_sample.kind, SAMPLE_IMAGE);
    int32_t most = 0;
    for (int i = 0; i < 20000 && sv_sample.kind != SAMPLE_NONE; i++) {
        if (SV_Frame(nullptr, nullptr, nullptr, nullptr, 0) != 1) {
            break;
        }
        most = sv.mapped_nodes > most ? sv.mapped_nodes : most;
        usleep(200);
    }
    Std_SetClockHook(nullptr);
    EXPECT_EQ(sv_sample.kind, SAMPLE_NONE) << "the export never ended";
    EXPECT_TRUE(Exists(home + "/out.png"));
    EXPECT_LE(most, sv.mapped_budget + 2 * band) << "blobs held beside a budget of " << sv.mapped_budget;
}

// The names of the layers of the current snapshot, from the top.
std::vector<std::u16string> LayerNames() {
    std::vector<std::u16string> names;
    const snapshot_t *s = sv_current_snapshot;
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        names.push_back(s->layersById[s->layerOrder[i]]->wname);
    }
    return names;
}

void AddLayer(const char16_t *name) {
    snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(s, 0, name, 0), nullptr);
}

bool HasLayer(const char16_t *name) {
    std::vector<std::u16string> names = LayerNames();
    return std::find(names.begin(), names.end(), std::u16string(name)) != names.end();
}

// Runs the engine until the work moved away from the file another program
// wrote into is saved where it went; false when the engine stopped or the
// move never came.
bool RunUntilKeptElsewhere() {
    for (int i = 0; i < 20000; i++) {
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, 0)) {
            return false;
        }
        if (SV_WasKeptElsewhere() && SV_GetStatus(nullptr) == SV_STATUS_SYNCED) {
            return true;
        }
        usleep(500);
    }
    return false;
}

// Another program writes over the open document (a copy of another file
// over it, as a sync or a second editor does): the work the engine holds,
// saved or not, goes to a new file in the recovery folder, the person is
// told where, and the document goes on there under its own name, taking the
// next change as an untitled document does; the stranger's file is never
// written. An untitled document, itself in the recovery folder, is kept
// under a new untitled name there.
TEST_F(DocTest, WorkInAFileAnotherProgramWroteIntoGoesOnInTheRecoveryFolder) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    for (bool untitled : {false, true}) {
        SCOPED_TRACE(untitled ? "untitled" : "named");
        ASSERT_EQ(Init(untitled ? "*" : path, SV_INIT_CREATE), 1);
        std::string document = Narrow(sv.document_path);
        AddLayer(u"Saved");
        Sync();
        TakeLastError();
        const std::string theirs = ZoneTest_Blob(9, 3000);
        FILE *f = fopen(document.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), 0), 0);
        ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
        fclose(f);
        AddLayer(u"Not saved yet");
        ASSERT_TRUE(RunUntilKeptElsewhere()) << TakeLastError();
        std::string said = TakeLastError();
        const std::string name = document.substr(document.rfind('/') + 1);
        EXPECT_NE(said.find("Another program changed \"" + name + "\" while it was open"), std::string::npos) << said;
        std::string kept = Narrow(sv.document_path);
        EXPECT_NE(kept, document);
        // A named document's work is kept under its name, an untitled one's
        // under a new untitled name.
        EXPECT_NE(kept.find(untitled ? "/Recovery/untitled-" : "/Recovery/" + name), std::string::npos) << kept;
        EXPECT_NE(said.find(kept), std::string::npos) << said;
        // There it has no place of the person's choosing, and its next
        // change is saved there as an untitled document's is.
        EXPECT_EQ(SV_HasFileName(), 0);
        AddLayer(u"After the move");
        Sync();
        EXPECT_EQ(SV_IsSynchronized(), 1);
        EXPECT_EQ(SV_HasFailed(), 0);
        // Save as takes it where the person chooses.
        const std::string chosen = home + "/chosen.cvl";
        SV_Rename(Wide(chosen).c_str());
        Sync();
        EXPECT_EQ(Narrow(sv.document_path), chosen);
        EXPECT_EQ(SV_IsSynchronized(), 1);
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(document) == theirs) << "their file was written";
        std::string out;
        ASSERT_EQ(Init(chosen, 0, 0, 0, &out), 1) << out;
        EXPECT_TRUE(HasLayer(u"Saved"));
        EXPECT_TRUE(HasLayer(u"Not saved yet"));
        EXPECT_TRUE(HasLayer(u"After the move"));
        SV_Shutdown();
        unlink(chosen.c_str());
        unlink(kept.c_str());
        unlink(document.c_str());
    }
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
// whose only save is torn is refused as corrupt, never opened as a new
// document that is then written over it.
TEST_F(DocTest, ADamagedNewestSaveOpensTheOneBeforeAndIsNeverWrittenOver) {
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

    // Only one save, torn.
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    SV_Shutdown();
    file = TestEnv_ReadFile(path);
    TearNewestSlot(file);
    TestEnv_WriteFile(path, file);
    for (int32_t flags : {0, SV_INIT_CREATE}) {
        EXPECT_EQ(Init(path, flags, 0, 0, &out), 0);
        EXPECT_NE(out.find("File is corrupt [1]"), std::string::npos) << out;
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// The head as the engine writes it, with its table changed by `damage` for
// that one writing, stored and committed; the engine's own state is put
// back, so that nothing else reaches the file.
template <typename F> std::string DamagedHead(F damage) {
    std::vector<toc_entry_t> saved(sv.toc, sv.toc + sv.toc_count);
    int32_t current = sv.current_snapshot_id, root = sv.root_snapshot_id;
    damage();
    msg_t msg;
    Msg_Init(&msg, sv.heap);
    SV_WriteHead(&msg, nullptr);
    std::string text((const char *)msg.data, (size_t)msg.length - 1);
    std::copy(saved.begin(), saved.end(), sv.toc);
    sv.current_snapshot_id = current;
    sv.root_snapshot_id = root;
    return text;
}

// The steps of the open document from the first, as far as the chain goes.
std::vector<int32_t> ChainOfSteps() {
    std::vector<int32_t> chain;
    for (int32_t id = sv.root_snapshot_id; id > 0 && id < sv.toc_count && chain.size() <= (size_t)sv.toc_count;
         id = sv.toc[id].next) {
        chain.push_back(id);
    }
    return chain;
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

void DocTest::FiveSavedSteps(std::vector<int32_t> *chain) {
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    for (const char16_t *name : {u"A", u"B", u"C", u"D"}) {
        AddLayer(name);
    }
    Sync();
    *chain = ChainOfSteps();
    ASSERT_EQ(chain->size(), 5u);
}

// Reference counts that disagree with the trees that use them, history
// steps that loop among themselves where no step from the first reaches
// them, and bounds on a tile that is computed from the ones below it: the
// open counts again, drops the outside steps with what only they hold,
// clears the bounds, names the damage, opens the rest and keeps the file as
// it is. Counts left as they were would free a tile a step still shows, or
// keep one nothing shows, for good.
TEST_F(DocTest, ADocumentWithWrongCountsOrALoopOfStepsIsMendedAndNamed) {
    enum Damage { RAISED_COUNT, LOWERED_COUNT, LOOP_BEHIND_CURRENT, LOOP_THROUGH_CURRENT, COMPUTED_BOX };
    struct Case {
        Damage damage;
        const char *named;
        int32_t steps;  // on the chain after the open
        const char16_t *newest;  // the newest layer the current step holds
    } cases[] = {
        {RAISED_COUNT, "1 reference counts disagreed with the parts that use them", 5, u"D"},
        {LOWERED_COUNT, "1 reference counts disagreed with the parts that use them", 5, u"D"},
        {LOOP_BEHIND_CURRENT, "2 history steps outside the history (a loop of steps) were left out", 3, u"B"},
        {LOOP_THROUGH_CURRENT, "2 history steps outside the history (a loop of steps) were left out", 3, u"B"},
        {COMPUTED_BOX, "1 tiles computed from the ones below held bounds of their own, which were cleared", 5, u"D"},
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
TEST_F(DocTest, AStepDamagedOnTheDiskIsLeftOutAndNamed) {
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
        EXPECT_NE(out.find("\"doc.cvl\" is damaged: 1 history steps could not be read and were left out. "),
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
TEST_F(DocTest, ABlobTheTableListsNowhereEndsNothing) {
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
TEST_F(DocTest, AComputedTileFoundStoredIsNamedAndGoesWithTheNextCommit) {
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
    EXPECT_EQ(sv.sent[SV_COUNT_DELETES], 0);
    EXPECT_EQ(sv.sent[SV_COUNT_COMMITS], 0);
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
    EXPECT_NE(out.find("\"doc.cvl\" held stored copies of 1 tiles it computes"), std::string::npos) << out;
    EXPECT_EQ(shown_messages.size(), 1u);
    EXPECT_NE(shown_messages.empty() ? std::u16string::npos
                                     : shown_messages[0].find(u"\"doc.cvl\" held stored copies of 1 tiles it computes"),
              std::u16string::npos);
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    // Nothing is written before the work changes something.
    Sync();
    EXPECT_EQ(sv.sent[SV_COUNT_COMMITS], 0);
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

}  // namespace
