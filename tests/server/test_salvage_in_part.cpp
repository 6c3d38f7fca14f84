// A document whose tables of contents were damaged opens with what still
// reads, and every file the work goes into from there is sound: the file
// the first change moves it to, a copy saved under another name, and each
// of them after steps undone and done again across the damage. The check
// of each such file passes, it opens again without being called damaged,
// and the person was told what was lost.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "server/storage/se_zone.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"

namespace {

const int32_t SIZE = 512;

int64_t GetI64(const std::string &f, size_t at) {
    int64_t v;
    memcpy(&v, f.data() + at, 8);
    return v;
}

// The offsets of the newest and the older table of a file.
void TableOffsets(const std::string &f, int64_t *newest, int64_t *older) {
    const size_t s0 = SE_ZONE_SLOT_OFFSET, s1 = SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE;
    const bool second = GetI64(f, s1) > GetI64(f, s0);
    *newest = GetI64(f, (second ? s1 : s0) + 8);
    *older = GetI64(f, (second ? s0 : s1) + 8);
}

class SalvageInPart : public ClockedSessionTest {
  protected:
    void Frame() {
        session_now += 16;
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1) << Printed();
    }
    // Frames until the file holds everything (and, with `moved`, the work
    // went on in a file of its own).
    void Settle(bool moved = false) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_NO_FATAL_FAILURE(Frame());
            ASSERT_FALSE(SV_WorkWaitsForSave()) << Printed();
            if (SV_GetStatus(nullptr) == SV_STATUS_SYNCED && (!moved || SV_WasMovedAfterChange())) {
                return;
            }
            usleep(200);
        }
        FAIL() << "the document was never saved whole: " << Printed();
    }
    void Paint(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int16_t shade) {
        const int16_t color[4] = {shade, (int16_t)(shade / 2), 1000, 16384};
        PaintRect(layer, x0, y0, x1, y1, color);
    }
    // A painted document of several layers and many steps, each saved.
    void MakeDocument() {
        unlink(path.c_str());
        ASSERT_NO_FATAL_FAILURE(Open(path, SIZE, SIZE, SV_INIT_CREATE));
        for (int32_t i = 0; i < 14; i++) {
            snapshot_t *snapshot = SV_BeginChange(u"Paint", nullptr, 0);
            layer_t *layer = i % 3 == 0 ? SV_CreateLayer(snapshot, 0, nullptr, 0) : SV_GetActiveLayerOrTop();
            ASSERT_NE(layer, nullptr);
            int32_t x = (i * 67) % (SIZE - 200), y = (i * 131) % (SIZE - 160);
            Paint(layer, x, y, x + 200, y + 160, (int16_t)(2000 + i * 700));
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
        SV_Shutdown();
    }
    // The file's check passes, and it opens again without being called
    // damaged, every tile reading as stored.
    void ExpectSound(const std::string &file, const char *what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(SV_FsckAndWait(), 1) << Printed();
        SV_Shutdown();
        ASSERT_NO_FATAL_FAILURE(Open(file, 0, 0, 0));
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE) << Printed();
        ASSERT_NO_FATAL_FAILURE(::LoadEveryTile());
        EXPECT_EQ(SV_DamagedTiles(), 0) << Printed();
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE) << Printed();
        EXPECT_EQ(SV_FsckAndWait(), 1) << Printed();
    }
    // Steps undone and done again, each saved, then the file checked.
    void UndoAndRedo(const std::string &file, int32_t steps) {
        for (int32_t i = 0; i < steps; i++) {
            SV_Undo();
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSound(file, "undone"));
        for (int32_t i = 0; i < steps; i++) {
            SV_Redo();
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSound(file, "done again"));
    }

    // The damaged document opened (told so when it `lost` a part), and saved
    // as at once or changed: each file written is sound, after undo and redo
    // too; the damaged file (`file`, under `path`) is never changed.
    void OpenedInPartIsSound(const std::string &file, bool lost) {
        for (bool saved_as : {true, false}) {
            SCOPED_TRACE(saved_as ? "saved as at once" : "changed");
            ASSERT_NO_FATAL_FAILURE(Open(path, 0, 0, 0));
            sv_file_record_t record;
            SV_GetFileRecord(&record);
            if (lost) {
                EXPECT_EQ(record.state, SV_FILE_DAMAGED) << "the person was not told of what was lost: " << Printed();
            }
            std::string written;
            if (saved_as) {
                written = home + "/saved-as.cvl";
                unlink(written.c_str());
                SV_SendClone(Wide(written).c_str());
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (Narrow(SV_DocumentPath()) != written && std::chrono::steady_clock::now() < deadline) {
                    ASSERT_NO_FATAL_FAILURE(Frame());
                    usleep(200);
                }
                ASSERT_EQ(Narrow(SV_DocumentPath()), written) << Printed();
                ASSERT_NO_FATAL_FAILURE(Settle());
            } else {
                // A change moves the work to a file of its own.
                ASSERT_NE(SV_BeginChange(u"Paint", nullptr, 0), nullptr);
                Paint(SV_GetActiveLayerOrTop(), 30, 30, 90, 90, 9000);
                ASSERT_NO_FATAL_FAILURE(Settle(true));
                written = Narrow(SV_DocumentPath());
                ASSERT_NE(written, path);
            }
            EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
            ASSERT_NO_FATAL_FAILURE(ExpectSound(written, "written"));
            ASSERT_NO_FATAL_FAILURE(UndoAndRedo(written, 10));
            SV_Shutdown();
        }
    }
};

// A painted document whose tables are damaged (600 bytes zeroed in both,
// or bytes taken out before them, so that they stand away from their
// places): it opens with what still reads, told so, and the file the first
// change moves the work to, a copy saved as, and both after ten steps
// undone and done again, are sound.
TEST_F(SalvageInPart, EveryFileWrittenFromADocumentOpenedInPartIsSound) {
    path = home + "/painted.cvl";
    ASSERT_NO_FATAL_FAILURE(MakeDocument());
    const std::string painted = TestEnv_ReadFile(path);
    int64_t newest = 0, older = 0;
    TableOffsets(painted, &newest, &older);
    const size_t first = (size_t)std::min(newest, older);
    ASSERT_GT(first, 2000u);
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        bool lost;  // parts neither table gives
    } cases[] = {
        {"600 bytes zeroed in both tables",
         [&](std::string &f) {
             for (int64_t table : {newest, older}) {
                 const size_t from = (size_t)table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * 3;
                 std::fill(f.begin() + (long)from, f.begin() + (long)from + 600, '\0');
             }
         },
         true},
        // Where they fall, the pieces of the newest save all stand moved.
        {"300 bytes taken out before the tables", [&](std::string &f) { f.erase(first - 1000, 300); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = painted;
        c.damage(file);
        TestEnv_WriteFile(path, file);
        ASSERT_NO_FATAL_FAILURE(OpenedInPartIsSound(file, c.lost));
    }
}


}  // namespace
