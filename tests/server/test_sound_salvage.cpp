// What a damaged file holds never ends the engine, and what the work is
// written to from it is sound: a document damaged at random is opened,
// painted on, saved as and opened again through the engine driver, as a
// person would take it through the program; the file the storage could not
// take a piece of names it to the engine, which never asks for bytes a tile
// made since does not have.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/sv_composite_point.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/server/damage_fixture.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/mt_path.h"

namespace {

// ---- a lost piece named under a tile made since ----------------------------------

const int16_t kRed[4] = {12000, 0, 0, 16384};
const int16_t kGreen[4] = {0, 12000, 0, 16384};

class SoundSalvage : public DocDamage {
  protected:
    // A new document with a layer of that name painted red from (10, 10) to
    // (x1, y1), saved and loaded whole: the layer's id; its painted tiles,
    // stored and read, in `tiles`.
    int32_t PaintedLayer(const char16_t *name, int32_t x1, int32_t y1, std::vector<int32_t> *tiles) {
        unlink(path.c_str());
        EXPECT_EQ(Init(path, SV_INIT_CREATE, 1024, 512), 1);
        AddLayer(name);
        snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
        const int32_t layer = s->layerOrder[0];
        PaintRect(s->layersById[layer], 10, 10, x1, y1, kRed);
        Sync();
        LoadEveryTile();
        tiles->clear();
        for (int32_t id = 1; id < sv.toc_count; id++) {
            const toc_entry_t *entry = &sv.toc[id];
            if (entry->type == BLOB_NODE && entry->layer_id == layer && entry->n_state != N_STATE_COMPUTED &&
                entry->node != nullptr && entry->node->surface.x1 > entry->node->surface.x0 + 1) {
                tiles->push_back(id);
            }
        }
        return layer;
    }
};

// A layer painted red and saved, then painted green over the same tiles:
// the new step's tiles are made (copies of the shared ones, their pixels
// still to be computed) when the storage names their ids lost, as a move
// that could not take another piece the damaged table gave those ids
// names them. Nothing of these tiles was in any file: the engine asks for
// no bytes of them, computes them, and the file passes the check.
TEST_F(SoundSalvage, ALostPieceNamedUnderATileMadeSinceAsksForNoBytes) {
    std::vector<int32_t> tiles;
    const int32_t layer = PaintedLayer(u"A", 400, 300, &tiles);
    ASSERT_FALSE(HasFailure());
    snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
    PaintRect(s->layersById[layer], 10, 10, 400, 300, kGreen);
    std::vector<int32_t> made;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NODE && entry->loaded == nullptr &&
            (entry->n_state == N_STATE_NEW || entry->n_state == N_STATE_DUP)) {
            made.push_back(id);
        }
    }
    ASSERT_FALSE(made.empty()) << "no tile waits for its pixels";
    for (int32_t id : made) {
        EXPECT_EQ(SV_ParseLostBlob(id), 1) << id;
    }
    Sync();
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + layer, 200, 150), kGreen)) << std::hex
                                                                           << SV_SamplePoint(10000 + layer, 200, 150);
    std::string out;
    EXPECT_EQ(CheckFile(&out), 1) << out;
    SV_Shutdown();
}

// ---- a table entry whose id damage moved --------------------------------------------

// A painted layer saved, then the newest table's entry of one painted tile
// given the id below its own, which the table does not hold (a tile the
// layer computes, or an id let go before): the table still reads in order
// and every digest matches, so the file opens; the piece now stands under
// an id the open lets go of, and the tile's own id is missing. The open
// names that tile lost, where it stands in clear, keeps the file as it is
// and never says the document is as it was; the first change takes the
// work to a file of its own that passes the check.
TEST_F(SoundSalvage, ATileWhoseIdDamageMovedIsNamedLostNeverCalledWhole) {
    const struct {
        const char *name;
        bool below_computed;
    } cases[] = {{"the id below is a tile the layer computes", true}, {"the id below is held by nothing", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> tiles;
        PaintedLayer(u"Layer 3", 600, 400, &tiles);
        ASSERT_FALSE(HasFailure());
        // Whether the id below each painted tile is one the layer computes.
        std::map<int32_t, bool> painted;
        for (int32_t id : tiles) {
            painted[id] = sv.toc[id - 1].type == BLOB_NODE && sv.toc[id - 1].n_state == N_STATE_COMPUTED;
        }
        SV_Shutdown();
        const std::map<int32_t, std::pair<int64_t, int32_t>> stored = ZoneTest_Extents(path);
        int32_t moved = 0;
        for (const auto &[id, below_computed] : painted) {
            if (moved == 0 && stored.count(id) && !stored.count(id - 1) && below_computed == c.below_computed) {
                moved = id;
            }
        }
        ASSERT_GT(moved, 0) << "no painted tile whose id below is so";
        std::string file = TestEnv_ReadFile(path);
        int64_t table = 0;
        int32_t table_size = 0;
        TocExtent(file, &table, &table_size);
        bool found = false;
        for (int64_t at = table + 40; at + 36 <= table + table_size && !found; at += 36) {
            int32_t id;
            memcpy(&id, file.data() + at, 4);
            if (id == moved) {
                id--;
                memcpy(&file[(size_t)at], &id, 4);
                found = true;
            }
        }
        ASSERT_TRUE(found);
        TestEnv_WriteFile(path, file);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_STREQ(SV_GetLetGoParts(), "") << "the document was called whole";
        sv_file_record_t record;
        SV_GetFileRecord(&record);
        EXPECT_EQ(record.state, SV_FILE_DAMAGED) << out;
        EXPECT_EQ(record.cause, SV_CAUSE_DAMAGED_PIECE);
        EXPECT_EQ(record.piece, moved);
        EXPECT_EQ(Narrow(record.layer), "Layer 3");
        ASSERT_NE(sv.toc[moved].node, nullptr) << "the lost tile does not stand in";
        EXPECT_EQ(sv.toc[moved].node->surface.x1 - sv.toc[moved].node->surface.x0, 1);
        AddLayer(u"After");
        Sync();
        ASSERT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
        EXPECT_EQ(CheckFile(&out), 1) << out;
        const std::string own = Narrow(SV_GetDocumentPath());
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
        ASSERT_EQ(Init(own, 0, 0, 0, &out), 1) << out;
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE) << out;
        EXPECT_EQ(CheckFile(&out), 1) << out;
        SV_Shutdown();
        unlink(own.c_str());
    }
}

// ---- the file's state moved more than once -----------------------------------------

// Frames until `done` holds, as long as the engine runs; whether it holds.
template <typename F> bool FramesUntil(F done) {
    for (int i = 0; i < 20000 && !done(); i++) {
        if (SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY) != 1) {
            return false;
        }
        usleep(500);
    }
    return done();
}

// A document of two saves, the older with a painted tile whose bytes the
// disk changed, the newest's slot torn: it opens at the save before, kept
// as it is. While the recovery folder takes no file, each change that
// tries to move the work there and fails puts it in no file, and the
// person is told every time it falls there again (once per fall); the
// damaged tile found meanwhile leaves the damage the document opened with
// as the one it is told of. Once the folder takes files again, the next
// change moves the work into a file of its own, which holds every change
// and passes the check; the damaged file is never written.
TEST_F(SoundSalvage, WorkInNoFileFallsThereAgainIsToldAgainAndMovesWithTheNextChange) {
    std::vector<int32_t> tiles;
    PaintedLayer(u"Before", 100, 100, &tiles);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(tiles.empty());
    const int32_t painted = tiles[0];
    AddLayer(u"Newest");
    Sync();
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    FlipLastBitOfBlob(file, painted);
    int64_t generation[2];
    memcpy(&generation[0], file.data() + 20, 8);
    memcpy(&generation[1], file.data() + 60, 8);
    file[20 + 40 * (generation[1] > generation[0] ? 1 : 0) + 30] ^= 0x04;
    TestEnv_WriteFile(path, file);

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    sv_file_record_t record;
    SV_GetFileRecord(&record);
    ASSERT_EQ(record.state, SV_FILE_DAMAGED);
    ASSERT_EQ(record.cause, SV_CAUSE_OLDER_SAVE);
    auto in_no_file = [] { return SV_GetFileState() == SV_FILE_IN_NO_FILE; };
    ASSERT_TRUE(TestEnv_WithoutRecoveryFolder([&] {
        AddLayer(u"One");
        ASSERT_TRUE(FramesUntil(in_no_file)) << SV_GetFileState();
        EXPECT_EQ(SV_TakeWorkInNoFile(), 1) << "the first fall into no file was not told";
        EXPECT_EQ(SV_TakeWorkInNoFile(), 0) << "one fall was told twice";
        // The damaged tile, met while the work is in no file.
        ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
        EXPECT_GT(SV_DamagedTiles(), 0);
        AddLayer(u"Two");
        ASSERT_TRUE(FramesUntil(in_no_file)) << SV_GetFileState();
        EXPECT_EQ(SV_TakeWorkInNoFile(), 1) << "the work fell into no file again untold";
        SV_GetFileRecord(&record);
        EXPECT_EQ(record.cause, SV_CAUSE_OLDER_SAVE) << "a later damage took the place of the first";
    }));
    AddLayer(u"Three");
    ASSERT_TRUE(FramesUntil([] { return SV_GetFileState() == SV_FILE_IN_PLACE; }))
        << "the next change left the work in memory alone: " << SV_GetFileState();
    Sync();
    const std::string moved = Narrow(SV_GetDocumentPath());
    EXPECT_NE(moved, path);
    EXPECT_EQ(CheckFile(&out), 1) << out;
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    ASSERT_EQ(Init(moved, 0, 0, 0, &out), 1) << out;
    for (const char16_t *name : {u"One", u"Two", u"Three"}) {
        EXPECT_TRUE(HasLayer(name)) << Narrow(name);
    }
    SV_Shutdown();
}

// ---- random damage through the driver ----------------------------------------------

class RandomDamage : public ::testing::Test {
  protected:
    void SetUp() override { home = TestEnv_Home(); }
    // Runs the driver with standard error joined to standard output; its
    // exit status, -1 when a signal ended it. No limit: a driver that waits
    // for ever is ended by the test's own timeout.
    int Run(const std::vector<std::string> &args, const std::string &input, std::string *output) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CVLENGINE_PATH};
        command.insert(command.end(), args.begin(), args.end());
        const std::string in = home + "/stdin.txt", out = home + "/stdout.txt";
        TestEnv_WriteFile(in, input);
        const int status = TestX11_Run(command, in, out);
        *output = TestEnv_ReadFile(out);
        return status;
    }
    // The documents in the recovery folder.
    std::vector<std::string> RecoveryFiles() {
        std::vector<std::string> files;
        const std::string folder = TestEnv_ProgramFolder(PATH_RECOVERY);
        DIR *dir = opendir(folder.c_str());
        for (struct dirent *e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cvl") == 0) {
                files.push_back(folder + "/" + name);
            }
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        return files;
    }
    std::string home;
};

// Little-endian fields of a file's bytes.
int64_t I64(const std::string &f, size_t at) {
    int64_t v = 0;
    memcpy(&v, f.data() + at, 8);
    return v;
}

int32_t I32(const std::string &f, size_t at) {
    int32_t v = 0;
    memcpy(&v, f.data() + at, 4);
    return v;
}

// Where damage goes: the newest table's entries, or the pieces before it.
enum Region { ENTRIES, PIECES };

// A small generator of the test's own, so that every run damages alike.
struct damage_rng_t {
    uint64_t x;
    size_t Next(size_t n) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return n > 0 ? (size_t)((x >> 33) % n) : 0;
    }
};

// The damage of one round: bytes flipped, a run zeroed, or two runs
// swapped (two runs of 512 bytes in every fourth round), inside the region;
// half of the rounds also write the older table over, so that no save
// before stands in.
std::string Damaged(const std::string &sound, Region region, int round, damage_rng_t *rng) {
    std::string f = sound;
    const int newest = I64(f, 20 + 40) > I64(f, 20) ? 1 : 0;
    const size_t n = 20 + 40 * (size_t)newest, o = 20 + 40 * (size_t)(1 - newest);
    const size_t table = (size_t)I64(f, n + 8), table_size = (size_t)I32(f, n + 16);
    if (round % 2 == 0) {
        const size_t older = (size_t)I64(f, o + 8), older_size = (size_t)I32(f, o + 16);
        if (older > 0 && older + older_size <= f.size()) {
            std::fill(f.begin() + (long)older, f.begin() + (long)(older + older_size), '\0');
        }
    }
    const size_t lo = region == ENTRIES ? table + 40 : 100, hi = region == ENTRIES ? table + table_size : table;
    const size_t span = hi - lo;
    switch (round % 4) {
    case 0: {
        const size_t k = 512, a = lo + rng->Next(span - 2 * k), b = a + k + rng->Next(hi - a - 2 * k);
        std::swap_ranges(f.begin() + (long)a, f.begin() + (long)(a + k), f.begin() + (long)b);
        break;
    }
    case 1:
        for (size_t i = 0, count = 1 + rng->Next(20); i < count; i++) {
            f[lo + rng->Next(span)] ^= (char)(1 + rng->Next(255));
        }
        break;
    case 2: {
        const size_t at = lo + rng->Next(span - 1), k = 1 + rng->Next(std::min<size_t>(4096, hi - at));
        std::fill(f.begin() + (long)at, f.begin() + (long)(at + k), '\0');
        break;
    }
    default: {
        const size_t k = 1 + rng->Next(std::min<size_t>(4096, span / 2)), a = lo + rng->Next(span - 2 * k + 1),
                     b = a + k + rng->Next(hi - a - 2 * k + 1);
        std::swap_ranges(f.begin() + (long)a, f.begin() + (long)(a + k), f.begin() + (long)b);
        break;
    }
    }
    return f;
}

// A painted document of a few layers and steps, some taken back (its ids
// have gaps), damaged at random in its newest table and in its pieces. Each
// copy is opened by the driver, painted on with one stroke across it, saved
// as, taken back three steps and saved again: the driver ends every time
// with its verdict (never an assertion or a signal), the damaged file is
// never changed, and every file written (the recovery file the stroke moved
// the work to, and the copy saved as) passes the check and opens again as a
// sound document, of damage to the table (read in part, or whole with
// entries moved) as to the pieces.
TEST_F(RandomDamage, EveryDamagedCopyOpensStrokesSavesAsAndOpensAgain) {
    const std::string sound = home + "/sound.cvl";
    std::string output;
    std::string paint;
    damage_rng_t rng = {2026};
    for (int i = 0; i < 12; i++) {
        paint += "stroke " + std::to_string(rng.Next(9));
        for (int p = 0; p < 6; p++) {
            const int x = (int)rng.Next(3000) - 1500, y = (int)rng.Next(3000) - 1500;
            paint += " " + std::to_string(x) + " " + std::to_string(y) + " 0.8";
        }
        paint += i % 3 == 0 ? "\nedit 1\n" : i % 4 == 1 ? "\nundo\n" : "\n";
        paint += "sync\n";
    }
    ASSERT_EQ(Run({"run", sound, "--create"}, paint, &output), 0) << output;
    const std::string file = TestEnv_ReadFile(sound);
    const std::string damaged = home + "/damaged.cvl", copy = home + "/copy.cvl";
    const std::string lines =
        "stroke 0 -1000 -1000 0.5 0 0 0.8 1000 1000 0.8\nsaveas " + copy + "\nundo\nundo\nundo\nsync\n";
    int opened = 0, refused = 0;
    for (Region region : {ENTRIES, PIECES}) {
        for (int round = 0; round < (region == ENTRIES ? 12 : 6); round++) {
            SCOPED_TRACE(std::string(region == ENTRIES ? "table" : "pieces") + " round " + std::to_string(round));
            const std::string bytes = Damaged(file, region, round, &rng);
            TestEnv_WriteFile(damaged, bytes);
            unlink(copy.c_str());
            for (const std::string &f : RecoveryFiles()) {
                unlink(f.c_str());
            }
            const int status = Run({"run", damaged}, lines, &output);
            ASSERT_EQ(output.find("assertion"), std::string::npos) << output;
            ASSERT_TRUE(status == 0 || status == 1) << status << "\n" << output;
            // Damage to room the table keeps for later entries is none, and
            // a file found sound takes the work.
            const bool found_damaged =
                output.find("DAMAGED\n") != std::string::npos || output.find("is damaged") != std::string::npos;
            if (output.find("READY\n") == std::string::npos) {
                EXPECT_NE(output.find("File is corrupt"), std::string::npos) << output;
                EXPECT_TRUE(TestEnv_ReadFile(damaged) == bytes) << "the refused file was changed";
                refused++;
                continue;
            }
            if (found_damaged) {
                EXPECT_TRUE(TestEnv_ReadFile(damaged) == bytes) << "the damaged file was changed";
            }
            EXPECT_EQ(status, 0) << output;
            EXPECT_NE(output.find("SAVED AS " + copy), std::string::npos) << output;
            opened++;
            std::vector<std::string> written = RecoveryFiles();
            written.push_back(copy);
            for (const std::string &f : written) {
                SCOPED_TRACE(f);
                std::string verdict;
                const int checked = Run({"open", f, "--fsck"}, "", &verdict);
                ASSERT_EQ(verdict.find("assertion"), std::string::npos) << verdict;
                ASSERT_TRUE(checked == 0 || checked == 1) << checked << "\n" << verdict;
                EXPECT_EQ(checked, 0) << verdict;
                EXPECT_NE(verdict.find("FSCK ok"), std::string::npos) << verdict;
                EXPECT_EQ(verdict.find("DAMAGED"), std::string::npos) << verdict;
            }
        }
    }
    EXPECT_GT(opened, 8) << "too few damaged copies opened to say anything";
    RecordProperty("refused", refused);
}

}  // namespace
