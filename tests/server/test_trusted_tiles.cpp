// A document is trusted as far as it deserves: one the engine wrote itself
// is never called damaged, however its tiles came and went from memory
// while a stroke ran, and the copy the work goes on in after another
// program wrote into the file holds every stroke the engine still had,
// also when an export was reading the document meanwhile.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "server/sv_database.h"
#include "server/sv_composite_point.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "server/sv_stroke.h"
#include "server/storage/x9_conn_loop.h"
#include "tests/common/test_env.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

namespace {

std::vector<std::u16string> shown;
void KeepShown(const char16_t *text) { shown.push_back(text); }

// The channels of a packed colour within a step of eight bits (as tiles are
// stored) of the colour.
bool NearColor(uint64_t packed, const int16_t c[4]) {
    for (int i = 0; i < 4; i++) {
        int32_t v = (int16_t)(uint16_t)(packed >> (16 * i));
        if (v < c[i] - 64 || v > c[i] + 64) {
            return false;
        }
    }
    return true;
}

void WriteInPlace(const std::string &file, const std::string &older, const struct timespec &older_time);

// Where each piece of a document file lies, by blob id, as its newest
// table gives it: read from the bytes, while the file is held open.
std::map<int32_t, int64_t> PiecePlaces(const std::string &file) {
    std::map<int32_t, int64_t> places;
    int64_t best = -1, offset = 0;
    for (int slot = 0; slot < 2; slot++) {
        int64_t generation;
        memcpy(&generation, file.data() + 20 + 40 * slot, 8);
        if (generation > best) {
            best = generation;
            memcpy(&offset, file.data() + 20 + 40 * slot + 8, 8);
        }
    }
    int32_t count = 0;
    memcpy(&count, file.data() + offset + 36, 4);
    for (int32_t i = 0; i < count; i++) {
        int32_t id;
        int64_t at;
        memcpy(&id, file.data() + offset + 40 + 36 * (int64_t)i, 4);
        memcpy(&at, file.data() + offset + 40 + 36 * (int64_t)i + 8, 8);
        places[id] = at;
    }
    return places;
}

// The storage thread of a busy machine: it works on, but its replies wait
// in their queue for as long as the test wants, while the engine's frames
// go on.
bool storage_slow;
x9_ops_t slow_storage_ops;

void *ReplyWhenNotSlow(x9_conn_t *connection, int32_t *out_length) {
    return storage_slow ? nullptr : x9_ops.receive(connection, out_length);
}

class TrustedTiles : public ClockedSessionTest {
  protected:
    void SetUp() override {
        ClockedSessionTest::SetUp();
        path = home + "/long.cvl";
        shown.clear();
        show_at_start = sv_show_message;
        sv_show_message = KeepShown;
        storage_slow = false;
        slow_storage_ops = x9_ops;
        slow_storage_ops.receive = ReplyWhenNotSlow;
        SV_UseTransport(&slow_storage_ops, nullptr);
    }
    void TearDown() override {
        storage_slow = false;
        ClockedSessionTest::TearDown();
        sv_show_message = show_at_start;
        SV_UseTransport(&x9_ops, nullptr);
    }
    // Each frame later than the one before by `frame_ms`, as in a session.
    void Frame(int32_t flags = 0) {
        session_now += frame_ms;
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, flags), 1) << Printed();
    }
    void Later(uint32_t ms) { session_now += ms; }
    // Frames as a save asks for them until the file holds everything; the
    // storage thread answers in its own time. A document that stopped
    // saving never gets there.
    void Settle(bool moved = false) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_NO_FATAL_FAILURE(Frame(SV_FRAME_NO_SAVE_DELAY));
            ASSERT_FALSE(SV_WorkWaitsForSave()) << "the work is no longer saved anywhere: " << Printed();
            if (SV_GetStatus(nullptr) == SV_STATUS_SYNCED && (!moved || SV_WasMovedAfterChange())) {
                return;
            }
            usleep(200);
        }
        FAIL() << "the document was never saved whole: " << Printed();
    }
    // The storage looks for another program's writes now, and the frames
    // take its answer: tiles unused since may leave memory from then on.
    void LetTheStorageLook() {
        SV_AskForOtherWrites();
        for (int i = 0; i < 20000 && !SV_OtherWritesAnswered(); i++) {
            ASSERT_NO_FATAL_FAILURE(Frame());
            SV_WaitForReply(100);
        }
        ASSERT_TRUE(SV_OtherWritesAnswered()) << "the storage never said whether another program wrote the file";
        ASSERT_NO_FATAL_FAILURE(Frame());
    }
    // The document is sound and its file says so: no tile was named
    // damaged, the file takes the work and its check passes.
    void ExpectTrusted(const char *when) {
        SCOPED_TRACE(when);
        std::string out = Printed();
        EXPECT_EQ(SV_DamagedTiles(), 0) << out;
        EXPECT_EQ(out.find("shows as clear"), std::string::npos) << out;
        EXPECT_TRUE(shown.empty()) << Narrow(shown.empty() ? u"" : shown[0].c_str());
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
        EXPECT_EQ(SV_FsckAndWait(), 1) << Printed();
        EXPECT_EQ(SV_HasFailed(), 0);
    }

    // The work went on in a copy in the recovery folder once another
    // program wrote into the file: the copy is saved whole and trusted, the
    // other program's file (`theirs`) is left as it was, and the copy opens
    // again trusted with every tile read back. The copy's path.
    std::string ExpectKeptInRecovery(const std::string &theirs) {
        Settle(true);
        if (HasFatalFailure()) {
            return "";
        }
        const std::string kept = Narrow(SV_DocumentPath());
        EXPECT_NE(kept.find("/Recovery/"), std::string::npos) << kept;
        EXPECT_TRUE(TestEnv_ReadFile(path) == theirs) << "their file was written";
        ExpectTrusted("kept");
        SV_Shutdown();
        Open(kept, 0, 0, 0);
        if (HasFatalFailure()) {
            return kept;
        }
        ::LoadEveryTile();
        ExpectTrusted("opened again");
        return kept;
    }

    // A round brush of the given size, its tip built before the first stroke.
    void MakeBrush(float size) { MakeRoundBrush(size, &brush); }
    // One point of a stroke as the window hands it on: a frame runs before
    // the next one comes, a pen's packet later.
    void Pen(float x, float y, bool first = false) {
        ASSERT_NO_FATAL_FAILURE(PenPoint(x, y, (double)session_now, first));
        ASSERT_NO_FATAL_FAILURE(Frame());
        Later(8);
    }
    // The pen held still: frames run on, the tiles the stroke left go idle.
    void Pause(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 50) {
            Later(50);
            ASSERT_NO_FATAL_FAILURE(Frame());
        }
    }

    // Imported pictures of a pattern each, one layer at a time, with time
    // passing after each: the tiles of the imports leave memory.
    void ImportLayers(int32_t side, int32_t layers) {
        for (int32_t i = 0; i < layers; i++) {
            im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)side * side * 8);
            for (int32_t y = 0; y < side; y++) {
                for (int32_t x = 0; x < side; x++) {
                    int16_t *p = (int16_t *)&pixels[(int64_t)y * side + x];
                    p[0] = (int16_t)((x * 4 + i * 700) & 0x3FFF), p[1] = (int16_t)((y * 4) & 0x3FFF);
                    p[2] = (int16_t)((x ^ y) & 0x3FFF), p[3] = 0x4000;
                }
            }
            SV_ImportImageAsLayer(u"layer.png", side, side, pixels, 0, 0);
            ASSERT_NO_FATAL_FAILURE(Settle());
            ASSERT_NO_FATAL_FAILURE(Pause(1000));
        }
    }

    // Rectangles painted on the layer as strokes, each its own step and
    // each saved before the next.
    void PaintSaved(int32_t layer_id, const int32_t rects[][4], const int16_t colors[][4], int32_t count) {
        for (int32_t i = 0; i < count; i++) {
            SV_BeginChange(u"Stroke", nullptr, 0);
            PaintRect(SV_GetLayerById(sv_current_snapshot, layer_id), rects[i][0], rects[i][1], rects[i][2],
                      rects[i][3], colors[i]);
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
    }

    // A new document of `layers` imported layers stored whole with the tile
    // budget of a small machine, far below the document's tiles; its file
    // as it was then kept as `older`. The top layer's id.
    int32_t StoreLayers(int32_t side, int32_t layers) {
        unlink(path.c_str());
        Open(path, side, side, SV_INIT_CREATE);
        if (HasFatalFailure()) {
            return 0;
        }
        sv.mapped_budget = 16;
        ImportLayers(side, layers);
        Settle();
        if (HasFatalFailure()) {
            return 0;
        }
        older = TestEnv_ReadFile(path);
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        older_time = st.st_mtim;
        return SV_GetFirstSelectedLayer(sv_current_snapshot)->id;
    }

    // StoreLayers, then three strokes on the top layer (its id in `top`),
    // each saved.
    void StoreThenPaint(int32_t side, int32_t layers, const int32_t rects[][4], const int16_t colors[][4],
                        int32_t *top) {
        *top = StoreLayers(side, layers);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(PaintSaved(*top, rects, colors, 3));
    }

    // Another program writes the older file in place: at once, or while an
    // export of the whole document runs, once `bands_left` of its bands are
    // left.
    void WriteOlderInPlace(bool exporting, int32_t bands_left, int32_t side) {
        if (!exporting) {
            ASSERT_NO_FATAL_FAILURE(WriteInPlace(path, older, older_time));
            return;
        }
        const std::u16string out = Wide(home + "/out.png");
        const int32_t mins[2] = {0, 0}, maxs[2] = {side, side};
        SV_BeginExportImage(out.c_str(), mins, maxs, side, side, 72);
        ASSERT_EQ(sv_sample.kind, SAMPLE_IMAGE);
        bool written = false;
        for (int i = 0; i < 100000 && sv_sample.kind != SAMPLE_NONE; i++) {
            ASSERT_NO_FATAL_FAILURE(Frame());
            SV_SampleLoop(0, 0);
            if (!written && sv_sample.first_band + bands_left >= sv_sample.band_count) {
                ASSERT_NO_FATAL_FAILURE(WriteInPlace(path, older, older_time));
                written = true;
            }
            usleep(200);
        }
        ASSERT_EQ(sv_sample.kind, SAMPLE_NONE) << "the export never ended";
        ASSERT_TRUE(written);
    }

    uint32_t frame_ms = 0;
    void (*show_at_start)(const char16_t *) = nullptr;
    std::string older;
    struct timespec older_time = {};
};

// A stroke paints the corner tile, and its upper levels with it; the pen
// rests, those tiles are saved and leave memory, and the stroke goes on
// across the page under the same upper levels. Their content boxes grow
// while they are stored, and each tile read back still fits the box its
// file gives it: no tile is named damaged, the saving goes on, and the
// document opens again with the stroke's two ends.
TEST_F(TrustedTiles, AStrokeBackOnTilesSavedMeanwhileFindsThemSound) {
    ASSERT_NO_FATAL_FAILURE(MakeBrush(30));
    ASSERT_NO_FATAL_FAILURE(Open(path, 2000, 2000, SV_INIT_CREATE | SV_INIT_EMPTY_LAYER));
    ASSERT_NO_FATAL_FAILURE(Settle());
    const int32_t layer = SV_GetFirstSelectedLayer(sv_current_snapshot)->id;
    ASSERT_NO_FATAL_FAILURE(Pen(20, 20, true));
    ASSERT_NO_FATAL_FAILURE(Pen(40, 30));
    ASSERT_NO_FATAL_FAILURE(Pen(60, 40));
    ASSERT_NO_FATAL_FAILURE(Pause(700));
    ASSERT_NO_FATAL_FAILURE(LetTheStorageLook());
    Cmd_ExecuteText("unmapBlobs 1000");
    const std::string unmapped = Printed();
    const size_t said = unmapped.find("Unmapped ");
    ASSERT_NE(said, std::string::npos) << unmapped;
    EXPECT_GT(atoi(unmapped.c_str() + said + 9), 0) << "no tile left memory: " << unmapped;
    ASSERT_NO_FATAL_FAILURE(Pen(600, 600));
    ASSERT_NO_FATAL_FAILURE(Pen(1200, 1200));
    ASSERT_NO_FATAL_FAILURE(Pen(1900, 1900));
    SV_EndStroke();
    ASSERT_NO_FATAL_FAILURE(Settle());
    ExpectTrusted("painted");
    SV_Shutdown();

    ASSERT_NO_FATAL_FAILURE(Open(path, 0, 0, 0));
    ASSERT_NO_FATAL_FAILURE(::LoadEveryTile());
    ExpectTrusted("opened again");
    for (float at : {40.0f, 1900.0f}) {
        EXPECT_GT(SV_SamplePoint(10000 + layer, at, at) >> 48, 16000u) << at;
    }
}

// A long session, the engine under load: a memory budget far below what the
// layers hold, and rounds that each add a layer and paint strokes through
// the window's frames, the pen resting half way so that the tiles it left
// are saved and dropped before it comes back over them. No tile of the
// sound document is ever named damaged, and every round is saved.
TEST_F(TrustedTiles, ALongSessionUnderLoadNeverCallsItsOwnTilesDamaged) {
    ASSERT_NO_FATAL_FAILURE(MakeBrush(24));
    ASSERT_NO_FATAL_FAILURE(Open(path, 2000, 2000, SV_INIT_CREATE));
    sv.mapped_budget = 24;
    for (int32_t round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        snapshot_t *snapshot = SV_BeginChange(u"Layer", nullptr, 0);
        ASSERT_NE(SV_CreateLayer(snapshot, 0, nullptr, 0), nullptr);
        for (int32_t stroke = 0; stroke < 3; stroke++) {
            // Out from a point of its own and back past it.
            const float x = 100.0f + (float)((round * 7 + stroke * 5) % 13) * 130.0f;
            const float y = 100.0f + (float)((round * 3 + stroke * 11) % 13) * 130.0f;
            const float dx = stroke % 2 ? 45.0f : -30.0f, dy = 40.0f;
            ASSERT_NO_FATAL_FAILURE(Pen(x, y, true));
            for (int32_t i = 1; i <= 6; i++) {
                ASSERT_NO_FATAL_FAILURE(Pen(x + dx * (float)i, y + dy * (float)i));
            }
            ASSERT_NO_FATAL_FAILURE(Pause(600));
            for (int32_t i = 7; i >= -2; i--) {
                ASSERT_NO_FATAL_FAILURE(Pen(x + dx * (float)i + 6.0f, y + dy * (float)i));
            }
            SV_EndStroke();
        }
        ASSERT_NO_FATAL_FAILURE(Settle());
        ASSERT_EQ(SV_DamagedTiles(), 0) << Printed();
    }
    ExpectTrusted("painted");
    SV_Shutdown();

    ASSERT_NO_FATAL_FAILURE(Open(path, 0, 0, 0));
    ASSERT_NO_FATAL_FAILURE(::LoadEveryTile());
    ExpectTrusted("opened again");
}

// The older copy's bytes written into the open file where they differ, its
// length and its time given back, as `rsync -t --inplace` does.
void WriteInPlace(const std::string &file, const std::string &older, const struct timespec &older_time) {
    const std::string now = TestEnv_ReadFile(file);
    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const size_t block = 4096;
    for (size_t at = 0; at < older.size(); at += block) {
        size_t n = std::min(block, older.size() - at);
        if (at + n > now.size() || memcmp(now.data() + at, older.data() + at, n) != 0) {
            ASSERT_EQ(pwrite(fd, older.data() + at, n, (off_t)at), (ssize_t)n);
        }
    }
    ASSERT_EQ(ftruncate(fd, (off_t)older.size()), 0);
    const struct timespec times[2] = {older_time, older_time};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
}

// Another program writes an older copy of the document into the open file
// while the work since is still in memory: the work goes on in a copy in
// the recovery folder, which passes the engine's check and opens again
// with every stroke. An export reading the document at that moment changes
// nothing: it lets go of the tiles it read, not of those just painted, and
// without it the same write keeps the same strokes. Time passes during the
// export as it does in a session (each of its frames later than the one
// before), so the tiles just painted stay only as long as it keeps them used;
// with the clock standing still nothing would ever leave memory by age.
// Nor does how soon the storage answers change it: on a busy machine the
// engine's frames run on long before the storage tells of the write, and
// the tiles still in memory then stay until it has.
TEST_F(TrustedTiles, AWriteInPlaceDuringAnExportKeepsEveryStroke) {
    const int32_t side = 1024, layers = 3;
    const int16_t colors[4][4] = {{4000, 2000, 1000, 16384},
                                  {1000, 6000, 3000, 16384},
                                  {2000, 3000, 9000, 16384},
                                  {7000, 7000, 1000, 16384}};
    // Canvas rectangles painted after the older copy, down the page; the
    // last one after the other program's write, where nothing was painted.
    const int32_t rects[4][4] = {{100, 60, 420, 300}, {500, 430, 900, 600}, {150, 800, 700, 980}, {880, 40, 1000, 150}};
    const struct {
        const char *name;
        bool exporting;
        int32_t bands_left;  // of the export's, when the other program writes
        uint32_t frame_ms;   // how far the clock moves with each frame once the export begins
        bool storage_slow;   // its answers wait from the other program's write until the person paints on
    } cases[] = {
        {"without an export", false, 0, 0, false},
        {"half way down an export", true, 4, 0, false},
        {"at an export's last band", true, 1, 0, false},
        {"half way down an export, time passing", true, 4, 50, false},
        {"at an export's last band, time passing", true, 1, 50, false},
        {"without an export, time passing, the storage slow to answer", false, 0, 50, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The strokes since, saved; the clock stands still here, so that
        // nothing leaves memory by age before the export begins.
        frame_ms = 0;
        int32_t top = 0;
        ASSERT_NO_FATAL_FAILURE(StoreThenPaint(side, layers, rects, colors, &top));
        frame_ms = c.frame_ms;
        ASSERT_NO_FATAL_FAILURE(WriteOlderInPlace(c.exporting, c.bands_left, side));
        storage_slow = c.storage_slow;
        if (c.exporting) {
            EXPECT_GT(TestEnv_ReadFile(home + "/out.png").size(), 1000u);
        }
        // The person looks at the picture a while before painting on.
        for (int i = 0; i < 40 && c.frame_ms > 0; i++) {
            ASSERT_NO_FATAL_FAILURE(Frame());
        }
        storage_slow = false;
        // A stroke, then Save.
        SV_BeginChange(u"Stroke", nullptr, 0);
        PaintRect(SV_GetLayerById(sv_current_snapshot, top), rects[3][0], rects[3][1], rects[3][2], rects[3][3],
                  colors[3]);
        ASSERT_NO_FATAL_FAILURE(ExpectKeptInRecovery(older));
        for (int32_t i = 0; i < 4; i++) {
            const float x = 0.5f * (float)(rects[i][0] + rects[i][2]), y = 0.5f * (float)(rects[i][1] + rects[i][3]);
            EXPECT_TRUE(NearColor(SV_SamplePoint(10000 + top, x, y), colors[i])) << "stroke " << i;
        }
        SV_Shutdown();
    }
}

// Another program writes an older copy of the document into the open file
// while an export reads it, and that copy holds the pieces of a layer
// nobody touched since at other places than the file's table now gives
// them: the saves since moved them into the room a deleted layer left. The
// copy the work goes on in looks for each piece by its digest in the table
// the file now has before it calls it destroyed, and every tile of that
// layer reads as it was.
TEST_F(TrustedTiles, AWriteInPlaceDuringAnExportLeavesEveryTileOfAnUntouchedLayer) {
    const int32_t side = 1024, layers = 3;
    const int16_t colors[3][4] = {{4000, 2000, 1000, 16384}, {1000, 6000, 3000, 16384}, {2000, 3000, 9000, 16384}};
    const int32_t rects[3][4] = {{100, 60, 420, 300}, {500, 430, 900, 600}, {150, 800, 700, 980}};
    const int32_t untouched = StoreLayers(side, layers);
    ASSERT_FALSE(HasFatalFailure());

    // The first import goes with every step that held it, and the saves
    // that follow move later pieces into its room.
    snapshot_t *s = SV_BeginChange(u"Delete layer", nullptr, 0);
    ASSERT_EQ(SV_DeleteLayer(s, s->layerCount - 2, 1), 0);
    for (int32_t id = sv.toc[sv.root_snapshot_id].next; id > 0 && id != sv.current_snapshot_id;) {
        int32_t next = sv.toc[id].next;
        ASSERT_EQ(SV_DeleteSnapshot(id), 0);
        id = next;
    }
    layer_t *fresh = SV_CreateLayer(SV_BeginChange(u"Layer", nullptr, 0), 0, nullptr, 0);
    ASSERT_NE(fresh, nullptr);
    const int32_t top = fresh->id;
    ASSERT_NO_FATAL_FAILURE(PaintSaved(top, rects, colors, 2));
    sv.vacuum_now = 1;
    SV_BeginChange(u"Stroke", nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(Settle());
    std::map<int32_t, int64_t> then = PiecePlaces(older), now = PiecePlaces(TestEnv_ReadFile(path));
    int32_t moved = 0;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NODE && entry->layer_id == untouched && now.count(id) && then.count(id)) {
            moved += now[id] != then[id];
        }
    }
    ASSERT_GT(moved, 0) << "no piece of the untouched layer moved since the older copy";

    ASSERT_NO_FATAL_FAILURE(WriteOlderInPlace(true, 4, side));
    SV_BeginChange(u"Stroke", nullptr, 0);
    PaintRect(SV_GetLayerById(sv_current_snapshot, top), rects[2][0], rects[2][1], rects[2][2], rects[2][3],
              colors[2]);
    ASSERT_NO_FATAL_FAILURE(ExpectKeptInRecovery(older));
    // The import's pattern, as ImportLayers makes it for the last layer.
    for (int32_t y = 40; y < side; y += 96) {
        for (int32_t x = 24; x < side; x += 96) {
            const int16_t expected[4] = {(int16_t)((x * 4 + (layers - 1) * 700) & 0x3FFF), (int16_t)((y * 4) & 0x3FFF),
                                         (int16_t)((x ^ y) & 0x3FFF), 0x4000};
            ASSERT_TRUE(NearColor(SV_SamplePoint(10000 + untouched, (float)x + 0.5f, (float)y + 0.5f), expected))
                << "the untouched layer lost its tile at " << x << ", " << y;
        }
    }
    for (int32_t i = 0; i < 3; i++) {
        const float x = 0.5f * (float)(rects[i][0] + rects[i][2]), y = 0.5f * (float)(rects[i][1] + rects[i][3]);
        EXPECT_TRUE(NearColor(SV_SamplePoint(10000 + top, x, y), colors[i])) << "stroke " << i;
    }
    SV_Shutdown();
}

// The storage's replies, held back from the engine once it has taken note
// that another program wrote into the file: the move of the work to a file
// of its own stays unanswered for as long as the test wants.
const x9_ops_t *replying_transport;
bool holding_replies;

void *RepliesUntilChanged(x9_conn_t *connection, int32_t *out_length) {
    if (holding_replies && SV_GetFileState() == SV_FILE_CHANGED) {
        return nullptr;
    }
    return replying_transport->receive(connection, out_length);
}

// Another program writes into the open file, and the work is on its way to
// a copy in the recovery folder: until that move is answered the file
// takes nothing more, though the work is not waiting for the person to
// save it. A long stroke goes on meanwhile, over more tiles than memory
// keeps: saving waits for the stroke, so the tiles it left behind are
// saved as they leave memory, and the copy holds every one of them.
TEST_F(TrustedTiles, TilesLeaveMemoryWhileTheWorkMovesAwayFromAChangedFile) {
    // Small enough that the whole document sent again stays well within
    // what may be in flight unanswered.
    const int32_t side = 512;
    const int16_t colors[3][4] = {{4000, 2000, 1000, 16384}, {1000, 6000, 3000, 16384}, {2000, 3000, 9000, 16384}};
    const int32_t rects[3][4] = {{0, 0, side, side}, {64, 40, 200, 150}, {20, 260, 490, 490}};
    ASSERT_NO_FATAL_FAILURE(Open(path, side, side, SV_INIT_CREATE));
    layer_t *layer = SV_CreateLayer(SV_BeginChange(u"Layer", nullptr, 0), 0, nullptr, 0);
    ASSERT_NE(layer, nullptr);
    const int32_t top = layer->id;
    auto paint = [&](int32_t i) {
        SV_BeginChange(u"Stroke", nullptr, 0);
        PaintRect(SV_GetLayerById(sv_current_snapshot, top), rects[i][0], rects[i][1], rects[i][2], rects[i][3],
                  colors[i]);
    };
    paint(0);
    ASSERT_NO_FATAL_FAILURE(Settle());
    const std::string older = TestEnv_ReadFile(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    paint(1);
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_NO_FATAL_FAILURE(WriteInPlace(path, older, st.st_mtim));
    const std::string theirs = TestEnv_ReadFile(path);

    replying_transport = SV_Transport();
    x9_ops_t holding = *SV_Transport();
    holding.receive = RepliesUntilChanged;
    SV_UseTransport(&holding, SV_Connection());
    holding_replies = true;
    // The next write meets the other program's file.
    SV_BeginChange(u"Layer", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0), nullptr);
    while (SV_GetFileState() != SV_FILE_CHANGED) {
        ASSERT_NO_FATAL_FAILURE(Frame(SV_FRAME_NO_SAVE_DELAY));
        ASSERT_FALSE(SV_WorkWaitsForSave()) << Printed();
        replying_transport->wait_reply(SV_Connection(), 100);
    }
    ASSERT_LT(SV_Acked(SV_COUNT_CLONES), SV_Sent(SV_COUNT_CLONES)) << "no move of the work under way";
    EXPECT_TRUE(SV_FileTakesNothing());
    EXPECT_FALSE(SV_WorkWaitsForSave());
    EXPECT_FALSE(SV_IsSynchronized());

    // The stroke: the painting tool holds saving back while it lasts.
    SV_SetSavingDisabled(1);
    sv.mapped_budget = 4;
    paint(2);
    while (sv.work_done != sv.work_total) {
        ASSERT_NO_FATAL_FAILURE(Frame());
    }
    const int32_t painted = sv.mapped_nodes;
    ASSERT_GT(sv.dirty_nodes, 2 * sv.mapped_budget) << "the stroke left too few tiles to need room";
    // The tiles it left go idle, and memory is made room for.
    Later(SV_IDLE_MS + 100);
    ASSERT_NO_FATAL_FAILURE(Frame());
    EXPECT_LE(sv.mapped_nodes, sv.mapped_budget) << "of " << painted << " tiles the stroke painted";
    EXPECT_EQ(SV_GetFileState(), SV_FILE_CHANGED);
    SV_SetSavingDisabled(0);

    holding_replies = false;
    SV_UseTransport(replying_transport, SV_Connection());
    ASSERT_NO_FATAL_FAILURE(ExpectKeptInRecovery(theirs));
    // Each stroke where it lies on top, and the first one beside them.
    for (int32_t i = 1; i < 3; i++) {
        const float x = 0.5f * (float)(rects[i][0] + rects[i][2]), y = 0.5f * (float)(rects[i][1] + rects[i][3]);
        EXPECT_TRUE(NearColor(SV_SamplePoint(10000 + top, x, y), colors[i])) << "stroke " << i;
    }
    EXPECT_TRUE(NearColor(SV_SamplePoint(10000 + top, 400.0f, 100.0f), colors[0]));
    SV_Shutdown();
}

// Time passes all along, as in a session, and memory keeps few tiles: the
// strokes saved since an older copy leave memory, so the file holds their
// only copy, and another program writes that older copy over it in place.
// Those tiles are gone; the rest of the work is not. The engine goes on,
// names the layer whose tiles show clear, and the copy the work goes on in
// names no blob it lacks: it passes the engine's check, opens again and
// takes a stroke. An export reading the document while the other program
// writes meets the destroyed tiles first and changes none of that.
TEST_F(TrustedTiles, TilesDestroyedByAnotherProgramStandInClearInTheKeptCopy) {
    const int32_t side = 1024, layers = 3;
    const int16_t colors[5][4] = {{4000, 2000, 1000, 16384},
                                  {1000, 6000, 3000, 16384},
                                  {2000, 3000, 9000, 16384},
                                  {7000, 7000, 1000, 16384},
                                  {9000, 1000, 5000, 16384}};
    // Three strokes saved after the older copy, one after the other
    // program's write, one on the reopened copy over the first.
    const int32_t rects[5][4] = {{100, 60, 420, 300},
                                 {500, 430, 900, 600},
                                 {150, 800, 700, 980},
                                 {880, 40, 1000, 150},
                                 {180, 100, 300, 200}};
    const struct {
        const char *name;
        bool exporting;
    } cases[] = {{"without an export", false}, {"half way down an export", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frame_ms = 50;
        int32_t top = 0;
        ASSERT_NO_FATAL_FAILURE(StoreThenPaint(side, layers, rects, colors, &top));
        // The person rests: the strokes' tiles leave memory, their only
        // copy now the one in the file.
        ASSERT_NO_FATAL_FAILURE(Pause(1500));
        ASSERT_NO_FATAL_FAILURE(LetTheStorageLook());
        ASSERT_LE(sv.mapped_nodes, sv.mapped_budget);
        ASSERT_NO_FATAL_FAILURE(WriteOlderInPlace(c.exporting, 4, side));
        // A stroke, then Save.
        SV_BeginChange(u"Stroke", nullptr, 0);
        PaintRect(SV_GetLayerById(sv_current_snapshot, top), rects[3][0], rects[3][1], rects[3][2], rects[3][3],
                  colors[3]);
        ASSERT_NO_FATAL_FAILURE(Settle(true));
        EXPECT_EQ(SV_HasFailed(), 0) << Printed();
        const std::string kept = Narrow(SV_DocumentPath());
        EXPECT_NE(kept.find("/Recovery/"), std::string::npos) << kept;
        EXPECT_TRUE(TestEnv_ReadFile(path) == older) << "their file was written";
        // The person is told which layer lost tiles.
        EXPECT_GT(SV_DamagedTiles(), 0);
        const std::u16string layer_name = SV_GetLayerById(sv_current_snapshot, top)->wname;
        bool named = false;
        for (const std::u16string &text : shown) {
            named |= text.find(u"is damaged on the disk") != std::u16string::npos &&
                     text.find(u"\"" + layer_name + u"\"") != std::u16string::npos;
        }
        EXPECT_TRUE(named) << (shown.empty() ? "nothing shown" : Narrow(shown.back().c_str()));
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
        EXPECT_EQ(SV_FsckAndWait(), 1) << Printed();
        const float x3 = 0.5f * (float)(rects[3][0] + rects[3][2]), y3 = 0.5f * (float)(rects[3][1] + rects[3][3]);
        SV_Shutdown();

        // The kept copy opens sound, its lost tiles clear, and takes a stroke.
        ASSERT_NO_FATAL_FAILURE(Open(kept, 0, 0, 0));
        ASSERT_NO_FATAL_FAILURE(::LoadEveryTile());
        ASSERT_NO_FATAL_FAILURE(Settle());
        EXPECT_EQ(SV_DamagedTiles(), 0) << Printed();
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
        EXPECT_EQ(SV_FsckAndWait(), 1) << Printed();
        layer_t *layer = SV_GetLayerById(sv_current_snapshot, top);
        ASSERT_NE(layer, nullptr);
        SV_BeginChange(u"Stroke", nullptr, 0);
        PaintRect(layer, rects[4][0], rects[4][1], rects[4][2], rects[4][3], colors[4]);
        ASSERT_NO_FATAL_FAILURE(Settle());
        EXPECT_EQ(SV_FsckAndWait(), 1) << Printed();
        EXPECT_EQ(SV_HasFailed(), 0);
        const float x4 = 0.5f * (float)(rects[4][0] + rects[4][2]), y4 = 0.5f * (float)(rects[4][1] + rects[4][3]);
        EXPECT_TRUE(NearColor(SV_SamplePoint(10000 + top, x4, y4), colors[4])) << "the stroke on the kept copy";
        EXPECT_TRUE(NearColor(SV_SamplePoint(10000 + top, x3, y3), colors[3])) << "the stroke after their write";
        SV_Shutdown();
    }
}

}  // namespace
