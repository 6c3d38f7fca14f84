// The frame scheduler with the later stages faked: the adaptive slice, a
// deadline in the past, the save stage and the commit decision.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/calc_fakes.h"
#include "tests/server/engine_fixture.h"
#include "utilities/standard.h"
#include "win/win_mt_variable.h"

namespace {

uint32_t fake_now = 1000000;
uint32_t FakeClock(void) { return fake_now; }
// The engine's clock: the fake one seen through the program's anchor.
int32_t Now() { return (int32_t)Std_Milliseconds(); }

void CleanAll() {
    while (sv.dirty_list.next != &sv.dirty_list) SV_MarkClean(sv.dirty_list.next);
}

class FrameTest : public EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        calc = CalcFakes();
        fake_now = 1000000;
        Std_SetClockHook(FakeClock);
        sv_minTimeSlice.value = 5;
        sv_maxTimeSlice.value = 14;
        sv_extraTime.value = 0;
        sv.time_slice = 9;
        sv.running = 1;
        sv.untitled = 1;
        sv.previous_frame_clock = Now();
        sv.last_commit_time = Now() - 100000;
        CalcFakes_Connect();
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        EngineTest::TearDown();
    }
    int Frame(int32_t flags = SV_FRAME_NO_FRAME, sv_api_t *api = nullptr) {
        return SV_Frame(nullptr, api, nullptr, nullptr, flags);
    }
};

TEST_F(FrameTest, NotRunningOrToldToFail) {
    sv.running = 0;
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(sv.frame_counter, 0);
    EXPECT_TRUE(calc.stages.empty());
    EXPECT_TRUE(calc.packets.empty());
    sv.running = 1;
    EXPECT_EQ(Frame(SV_FRAME_FAIL), 0);
    EXPECT_EQ(sv.failed, 1);
    EXPECT_TRUE(calc.stages.empty());
    calc.parse_result = 0;
    sv.failed = 0;
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(sv.failed, 1);
    EXPECT_TRUE(std::find(calc.stages.begin(), calc.stages.end(), "sample") == calc.stages.end());
}

struct SliceCase {
    const char *name;
    bool busy;
    int32_t start;
    int32_t slow_frames;  // frames of 25 ms first
    int32_t calm_frames;  // then frames of 10 ms
    int32_t expect;
};

TEST_F(FrameTest, TimeSliceAdaptsToSlowFramesUnderLoad) {
    const SliceCase cases[] = {
        {"slow frames lower to the minimum", true, 9, 10, 0, 5},
        {"one slow frame lowers by one", true, 9, 1, 0, 8},
        {"calm frames raise on every eighth frame", true, 9, 0, 8, 10},
        {"seven calm frames are not enough", true, 9, 0, 7, 9},
        {"calm frames raise up to the maximum", true, 12, 0, 64, 14},
        {"a slow frame holds the slice for 64 frames", true, 9, 1, 70, 8},
        {"after 64 calm frames it rises again", true, 9, 1, 71, 9},
        {"idle frames keep the slice", false, 9, 10, 16, 9},
        {"idle frames still clamp", false, 20, 1, 0, 14},
    };
    for (const SliceCase &sc : cases) {
        SCOPED_TRACE(sc.name);
        sv.time_slice = sc.start;
        sv.slow_frames = 0;
        sv.frame_counter = 0;
        CleanAll();
        sv.work_total = sc.busy ? 1 : 0;
        sv.work_done = 0;
        for (int32_t i = 0; i < sc.slow_frames + sc.calm_frames; i++) {
            fake_now += i < sc.slow_frames ? 25 : 10;
            ASSERT_EQ(Frame(), 1);
        }
        EXPECT_EQ(sv.time_slice, sc.expect);
    }
    sv.work_total = 0;
}

// With the deadline before the frame's start nothing is worked, unmapped or
// saved, but the packet still goes out, the commit decision runs and the
// frame is built.
TEST_F(FrameTest, DeadlineInThePastStillFlushesAndCommits) {
    sv_extraTime.value = -100;
    SV_BeginChange(u"Fill", nullptr, 0);
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    QueueRect(layer, 0, 0, 500, 500);
    int64_t pending = 0;
    for (auto &q : sv.queues) pending += q.pushed - q.popped;
    ASSERT_GT(pending, 0);
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.focused = 1;
    view.width = 800;
    view.height = 600;
    view.position[0] = 12;
    sv_api_t api;
    memset(&api, 0, sizeof(api));
    api.view_count = 1;
    api.views = &view;
    ASSERT_EQ(SV_Frame(nullptr, &api, nullptr, nullptr, 0x52), 1);
    int64_t after = 0;
    for (auto &q : sv.queues) after += q.pushed - q.popped;
    EXPECT_EQ(after, pending);
    EXPECT_TRUE(calc.saved.empty());
    for (auto &[stop, margin] : calc.unmap_loops) EXPECT_LT(stop - Now(), 0) << "margin " << margin;
    ASSERT_EQ(calc.packets.size(), 1u);
    EXPECT_EQ(calc.packets[0].back(), 0xFF);
    EXPECT_EQ(calc.packets[0][0], X9_MSG_STAT);
    EXPECT_EQ(calc.packets[0][1], X9_MSG_ECHO);
    EXPECT_TRUE(std::find(calc.stages.begin(), calc.stages.end(), "frame") != calc.stages.end());
    EXPECT_EQ(sv.view_position[0], 12.0f);

    // Idle and uncommitted: the commit goes out even with no time left.
    while (sv_current_snapshot->workLinks.first != nullptr) SV_CancelSnapshotLinks(sv_current_snapshot);
    sv.work_done = sv.work_total;
    CleanAll();
    sv.sent[SV_COUNT_BYTES] = sv.acked[SV_COUNT_BYTES] = 100;
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_UNCOMMITTED);
    fake_now += 20;
    ASSERT_EQ(Frame(), 1);
    ASSERT_EQ(calc.commits.size(), 1u);
}

TEST_F(FrameTest, SaveStageWaitsForQuietBlobsAndBoundsBytesInFlight) {
    sv.frame_clock = Now();
    SV_MarkDirty(&sv_head);
    fake_now += 300;
    Frame();
    EXPECT_TRUE(calc.saved.empty());
    fake_now += 10;
    Frame(SV_FRAME_NO_FRAME | SV_FRAME_NO_SAVE_DELAY);
    EXPECT_EQ(calc.saved, std::vector<int32_t>{0});

    calc.saved.clear();
    sv.frame_clock = Now();
    SV_MarkDirty(&sv_head);
    fake_now += 600;
    sv.sent[SV_COUNT_BYTES] = 3500000;
    Frame();
    EXPECT_TRUE(calc.saved.empty());
    sv.acked[SV_COUNT_BYTES] = 3500000;
    fake_now += 20;
    Frame();
    EXPECT_EQ(calc.saved, std::vector<int32_t>{0});
    sv.saving_disabled = 1;
    SV_MarkDirty(&sv_head);
    fake_now += 600;
    Frame();
    EXPECT_EQ(calc.saved.size(), 1u);
}

struct CommitCase {
    const char *name;
    int32_t file, free;
    int auto_save, untitled;
    int32_t flags;
    int expect_commit;
    int32_t budget;
};

TEST_F(FrameTest, CommitDecisionAndVacuumBudget) {
    const CommitCase cases[] = {
        {"untitled small", 1000, 100, 0, 1, 0, 1, 50},
        {"titled auto-save", 200000, 120000, 1, 0, 0, 1, 300},
        {"titled without auto-save waits for a save", 200000, 120000, 0, 0, 0, 0, 0},
        {"titled save command", 200000, 120000, 0, 0, SV_FRAME_NO_SAVE_DELAY, 1, 600},
        {"no vacuum", 600000, 500000, 1, 1, SV_FRAME_NO_VACUUM, 1, 0},
        {"large file mostly free", 600000, 500000, 1, 1, 0, 1, 1000},
        {"medium file little free", 50000, 1000, 1, 1, 0, 1, 25},
    };
    CleanAll();
    for (const CommitCase &cc : cases) {
        SCOPED_TRACE(cc.name);
        calc.commits.clear();
        sv.file_size = cc.file;
        sv.free_size = cc.free;
        sv.untitled = cc.untitled;
        MT_SetVariableString("auto_save", cc.auto_save ? "1" : "0");
        sv.sent[SV_COUNT_BYTES] += 10;
        sv.acked[SV_COUNT_BYTES] = sv.sent[SV_COUNT_BYTES];
        fake_now += 2000;
        Frame(SV_FRAME_NO_FRAME | cc.flags);
        if (!cc.expect_commit) {
            EXPECT_TRUE(calc.commits.empty());
            sv.committed[0] = sv.sent[SV_COUNT_BYTES];
            continue;
        }
        ASSERT_EQ(calc.commits.size(), 1u);
        EXPECT_EQ(calc.commits[0].first, cc.budget);
        EXPECT_EQ(calc.commits[0].second, 0);
    }
    // Within 1.5 s of the last decision nothing is committed.
    sv.last_commit_time = Now();
    calc.commits.clear();
    sv.sent[SV_COUNT_BYTES] += 10;
    sv.acked[SV_COUNT_BYTES] = sv.sent[SV_COUNT_BYTES];
    sv.untitled = 1;
    fake_now += 1000;
    Frame();
    EXPECT_TRUE(calc.commits.empty());
    // Vacuum now: two forced commits, the second with the largest budget.
    sv.vacuum_now = 1;
    fake_now += 1000;
    Frame();
    ASSERT_EQ(calc.commits.size(), 2u);
    EXPECT_EQ(calc.commits[0], (std::pair<int32_t, int>{9999999, 1}));
    EXPECT_EQ(calc.commits[1], (std::pair<int32_t, int>{9999999, 1}));
    EXPECT_EQ(sv.vacuum_now, 0);
}

}  // namespace
