// Nothing is lost in a long session on a machine that leaves the engine no
// time: every frame reaches its deadline before its first stage, the work
// never runs dry (a layer and strokes a round, a frame between points), and
// the reads the work asks for are outstanding at every frame's start. The
// file still takes every stroke within seconds of its end, the tiles in
// memory stay within their budget, the person is told when saving falls
// behind, and the end of the session keeps every stroke.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "server/sv_database.h"
#include "server/sv_composite_point.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "server/sv_stroke.h"
#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

namespace {

// The engine's clock moves only as the window's points come: a frame the
// machine delays is one whose deadline lies before it starts. A machine
// that gives the engine nothing at all: every look at the clock
// finds it a frame later, so every stop is reached before any work.
uint32_t StarvingClock(void) { return session_now += 50; }

// How long after its end a stroke may still be missing from the file.
const uint32_t KEPT_WITHIN_MS = 5000;

class StarvedSaving : public ClockedSessionTest {
  protected:
    void TearDown() override {
        Cvar_Set(&sv_extra_time, "0");
        ClockedSessionTest::TearDown();
    }
    // What the engine printed since the last call, also kept in `printed`.
    std::string Printed() override {
        std::string out = ClockedSessionTest::Printed();
        printed += out;
        return out;
    }
    // The memory policy: unmapping runs under the frame's deadline and
    // approaches the budget in steps (margins of 200, 100, 50 and 0 tiles),
    // so a frame that reaches its deadline before its first stage may end
    // above the budget, never beyond the first step. A frame with time (a
    // change overdue, or a save waiting) ends within the budget, but for
    // the tiles the policy keeps: those used in the last 500 ms, and dirty
    // ones while the storage lags by more than its in-flight limit.
    void Frame(int32_t flags = 0) {
        const bool has_time = SV_CommitOverdue() || (flags & SV_FRAME_NO_SAVE_DELAY);
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, flags), 1) << Printed();
        ASSERT_LE(sv.mapped_nodes, sv.mapped_budget + 200) << "the tiles in memory outgrew their budget";
        if (has_time) {
            ASSERT_LE(sv.mapped_nodes, sv.mapped_budget + KeptNodes())
                << "a frame with time kept idle tiles beyond the budget";
        }
        worst_mapped = std::max(worst_mapped, sv.mapped_nodes);
        behind_seen = behind_seen || SV_IsSavingBehind();
    }
    // The mapped tiles the policy may not drop now; also a clean one the
    // storage has not looked at the file since it was used, and every one
    // used no earlier than such a one.
    int32_t KeptNodes() const {
        const bool held = SV_InFlightAboveLimit(0);
        bool waiting = false;
        int32_t waiting_since = 0;
        for (int32_t id = 1; id < sv.toc_count; id++) {
            const blob_t *blob = sv.toc[id].type == BLOB_NODE ? sv.toc[id].loaded : nullptr;
            if (blob != nullptr && !blob->on_dirty_list && !SV_FileVouchesFor(blob->access_time) &&
                (!waiting || SV_Since(blob->access_time, waiting_since) < 0)) {
                waiting = true;
                waiting_since = blob->access_time;
            }
        }
        int32_t kept = 0;
        for (int32_t id = 1; id < sv.toc_count; id++) {
            const blob_t *blob = sv.toc[id].type == BLOB_NODE ? sv.toc[id].loaded : nullptr;
            if (blob != nullptr && (SV_Since(sv.frame_clock, blob->access_time) < SV_IDLE_MS ||
                                    (held && blob->on_dirty_list) ||
                                    (waiting && SV_Since(blob->access_time, waiting_since) >= 0))) {
                kept++;
            }
        }
        return kept;
    }
    // Frames as a save asks for them until the file holds everything.
    void Settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_NO_FATAL_FAILURE(Frame(SV_FRAME_NO_SAVE_DELAY));
            if (SV_GetStatus(nullptr) == SV_STATUS_SYNCED) {
                return;
            }
            usleep(200);
        }
        FAIL() << "the document was never saved whole: " << Printed();
    }
    void MakeBrush(float size) { MakeRoundBrush(size, &brush); }
    // One point as the window hands it on: a frame, then 20 ms later the next.
    void Pen(float x, float y, bool first = false) {
        ASSERT_NO_FATAL_FAILURE(PenPoint(x, y, (double)session_now, first));
        ASSERT_NO_FATAL_FAILURE(Frame());
        session_now += 20;
    }
    // A round as the person paints it, a frame after every point.
    void Round(int32_t round) {
        ASSERT_NO_FATAL_FAILURE(PaintRound(round, &session_now, [this] { Frame(); }));
        rounds.push_back({round, session_now, RoundX(round), RoundY(round)});
    }
    // What a kill -9 would leave now: the file as the storage thread has
    // it once it has taken what was handed to it, which it does in its own
    // time whatever the engine's frames do.
    std::string KillNine() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (SV_CountUnacknowledged(SV_COUNT_COMMITS) > 0 && std::chrono::steady_clock::now() < deadline) {
            // Only the replies are read: the clock stands, nothing is painted.
            EXPECT_EQ(SV_ParseLoop(0, 0), 1);
            usleep(500);
        }
        EXPECT_EQ(SV_CountUnacknowledged(SV_COUNT_COMMITS), 0) << "the storage never took a commit";
        std::string copy = home + "/killed-" + std::to_string(copies.size()) + ".cvl";
        TestEnv_WriteFile(copy, TestEnv_ReadFile(path));
        copies.push_back({copy, session_now});
        return copy;
    }
    // The copy opens, and holds every round that ended more than a few
    // seconds before it was taken, each with its strokes.
    void ExpectKept(const std::string &copy, uint32_t taken, const char *what) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(Open(copy, 0, 0, 0));
        CheckKept(taken);
        SV_Shutdown();
    }
    void CheckKept(uint32_t taken) {
        int32_t expected = 0;
        for (const auto &r : rounds) {
            if ((int64_t)taken - (int64_t)r.ended < KEPT_WITHIN_MS) {
                continue;
            }
            expected++;
            char16_t name[32];
            MT_SnPrintfWide(name, 32, u"Round %i", r.round);
            EXPECT_TRUE(HasLayer(name)) << Narrow(name) << " ended " << (taken - r.ended) << " ms before";
        }
        EXPECT_GT(expected, 0);
        // The newest round it must hold shows its last stroke.
        for (auto r = rounds.rbegin(); r != rounds.rend(); ++r) {
            if ((int64_t)taken - (int64_t)r->ended >= KEPT_WITHIN_MS) {
                uint64_t value = 0;
                char16_t name[32];
                MT_SnPrintfWide(name, 32, u"Round %i", r->round);
                const layer_t *layer = nullptr;
                for (int32_t i = 0; i < sv_current_snapshot->layerCount; i++) {
                    const layer_t *l = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[i]];
                    if (Str_WideCompare(l->wname, name) == 0) {
                        layer = l;
                    }
                }
                ASSERT_NE(layer, nullptr);
                const float x = r->x + 60.0f, y = r->y + 9 * 12.0f + 2.0f;
                ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
                value = SV_SamplePoint(10000 + layer->id, x, y);
                EXPECT_GT(value >> 48, 16000u) << "the last stroke of " << Narrow(name) << " is not in the file";
                break;
            }
        }
    }

    struct round_t {
        int32_t round;
        uint32_t ended;
        float x, y;
    };
    struct copy_t {
        std::string file;
        uint32_t taken;
    };
    std::string printed;
    int32_t worst_mapped = 0;
    bool behind_seen = false;
    std::vector<round_t> rounds;
    std::vector<copy_t> copies;
};

TEST_F(StarvedSaving, ALongSessionWithoutTimeKeepsEveryStrokeWithinSeconds) {
    path = home + "/starved.cvl";
    ASSERT_NO_FATAL_FAILURE(MakeBrush(20));
    ASSERT_NO_FATAL_FAILURE(Open(path, 3000, 2000, SV_INIT_CREATE));
    ASSERT_NO_FATAL_FAILURE(Settle());
    // A small machine's budget, which forty layers of strokes outgrow.
    sv.mapped_budget = 48;
    // Every frame from here on reaches its deadline before its first stage.
    Cvar_Set(&sv_extra_time, "-100");
    const int32_t round_count = 36;
    for (int32_t round = 1; round <= round_count; round++) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(Round(round));
        if (round % 12 == 0) {
            KillNine();
        }
    }
    EXPECT_FALSE(behind_seen) << "saving fell behind although it kept up";
    // The end of the session: the window's loop runs frames as a save asks
    // for them, the machine still as busy.
    ASSERT_NO_FATAL_FAILURE(Settle());
    SV_ShutdownLeavingFile();
    Cvar_Set(&sv_extra_time, "0");
    for (const auto &c : copies) {
        ExpectKept(c.file, c.taken, c.file.c_str());
    }
    ExpectKept(path, session_now + KEPT_WITHIN_MS, "the end of the session");
    RecordProperty("worst_mapped", worst_mapped);
}

// Where even the overdue slice finds no time, the work waits in memory: the
// person and the console are told once a change has waited seconds for the
// file, and the notice goes once the machine lets the engine save it. An
// untitled document is saved in the recovery folder whether or not saving
// is automatic, so it is told of as well.
TEST_F(StarvedSaving, SavingThatFallsBehindIsToldAndTheNoticeGoesOnceSaved) {
    struct Case {
        const char *name;
        const char *file;  // "*": untitled
        int64_t auto_save;
    } cases[] = {
        {"a named document saved automatically", "behind.cvl", 1},
        {"an untitled document without automatic saving", "*", 0},
    };
    ASSERT_NO_FATAL_FAILURE(MakeBrush(20));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MT_SetVariableInt64("auto_save", c.auto_save);
        path = c.file[0] == '*' ? std::string("*") : home + "/" + c.file;
        ASSERT_NO_FATAL_FAILURE(Open(path, 1000, 1000, SV_INIT_CREATE));
        ASSERT_NO_FATAL_FAILURE(Settle());
        Printed();
        printed.clear();
        ASSERT_FALSE(SV_IsSavingBehind());
        Std_SetClockHook(StarvingClock);
        ASSERT_NO_FATAL_FAILURE(AddLayer(u"Starved"));
        for (int32_t i = 0; i < 16; i++) {
            ASSERT_NO_FATAL_FAILURE(Pen(200.0f + (float)i * 10.0f, 300.0f, i == 0));
        }
        SV_EndStroke();
        bool told = false;
        for (int32_t frame = 0; frame < 1000 && !told; frame++) {
            ASSERT_NO_FATAL_FAILURE(Frame());
            told = SV_IsSavingBehind();
        }
        int32_t unsaved_since = 0;
        SV_HasUnsaved(&unsaved_since);
        ASSERT_TRUE(told) << "a change waited " << (int32_t)(session_now - (uint32_t)unsaved_since)
                          << " ms unsaved, untold";
        EXPECT_NE(Printed().find("Saving is falling behind"), std::string::npos);
        // The machine gives the engine its time again.
        Std_SetClockHook(SessionClock);
        ASSERT_NO_FATAL_FAILURE(Settle());
        EXPECT_FALSE(SV_IsSavingBehind());
        EXPECT_TRUE(HasLayer(u"Starved"));
        SV_Shutdown();
    }
    MT_SetVariableInt64("auto_save", 1);
}

}  // namespace

