// The frame scheduler over the real stages with a recording transport: the
// adaptive slice, a deadline in the past, the save stage and the commit
// decision.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_display.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/standard.h"
#include "utilities/mt_variable.h"

namespace {

uint32_t fake_now = 1000000;
uint32_t FakeClock(void) { return fake_now; }
// The engine's clock: the fake one seen through the program's anchor.
int32_t Now() { return (int32_t)Std_Milliseconds(); }

void CleanAll() {
    while (sv.dirty_list.next != &sv.dirty_list) SV_MarkClean(sv.dirty_list.next);
}

// One request as it went to the storage thread.
struct Sent {
    int type;
    int32_t a, b;  // COMMIT: 0 and the vacuum budget; WRITE: id and compression
};

// Splits the recorded packets into the requests that frames send.
std::vector<Sent> Requests() {
    std::vector<Sent> out;
    for (const auto &p : calc.packets) {
        size_t at = 0;
        auto Long = [&](size_t pos) {
            int32_t v;
            memcpy(&v, p.data() + pos, 4);
            return v;
        };
        while (at < p.size() && p[at] != 0xFF) {
            int type = p[at++];
            Sent s = {type, 0, 0};
            switch (type) {
            case X9_MSG_STAT: break;
            case X9_MSG_ECHO: s.a = Long(at); at += 4; break;
            case X9_MSG_COMMIT: s.a = Long(at); s.b = Long(at + 4); at += 8; break;
            case X9_MSG_READ: s.a = Long(at); s.b = Long(at + 4); at += 8; break;
            case X9_MSG_WRITE: {
                s.a = Long(at);
                s.b = Long(at + 4);
                int32_t length = Long(at + 8);
                at += 12 + (size_t)length;
                break;
            }
            default: ADD_FAILURE() << "unexpected request " << type; return out;
            }
            out.push_back(s);
        }
        EXPECT_EQ(at + 1, p.size()) << "a packet ends with its end byte";
    }
    return out;
}

std::vector<Sent> Only(int type) {
    std::vector<Sent> all = Requests(), out;
    for (const Sent &s : all)
        if (s.type == type) out.push_back(s);
    return out;
}

class FrameTest : public EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        calc = CalcFakes();
        fake_now = 1000000;
        Std_SetClockHook(FakeClock);
        sv_min_time_slice.value = 5;
        sv_max_time_slice.value = 14;
        sv_extra_time.value = 0;
        sv.time_slice = 9;
        sv.running = 1;
        SV_SetDocumentFile(SV_DocumentPath(), 1);
        SV_SetPrevFrameClock(Now());
        SV_SetLastEchoTime(Now());
        SV_SetLastStatTime(Now());
        CalcFakes_Connect();
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        EngineTest::TearDown();
    }
    int Frame(int32_t flags = SV_FRAME_NO_FRAME, const sv_api_t *api = nullptr) {
        return SV_Frame(nullptr, api, nullptr, nullptr, flags);
    }
};

TEST_F(FrameTest, NotRunningOrToldToFail) {
    sv.running = 0;
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(sv.frame_counter, 0);
    EXPECT_TRUE(calc.packets.empty());
    sv.running = 1;
    EXPECT_EQ(Frame(SV_FRAME_FAIL), 0);
    EXPECT_EQ(SV_HasFailed(), 1);
}

// A lost connection is seen by the parse stage: nothing runs after it.
TEST_F(FrameTest, ALostConnectionStopsTheEngine) {
    ASSERT_EQ(SV_HasFailed(), 0);
    SV_UseTransport(nullptr, SV_Connection());
    EXPECT_EQ(Frame(0), 0);
    EXPECT_EQ(SV_HasFailed(), 1);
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
        CleanAll();
        sv.time_slice = sc.start;
        SV_ForgetSlowFrames();
        sv.frame_counter = 0;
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

// With the deadline before the frame's start nothing is worked or saved,
// but the packet still goes out, the commit decision runs and the frame is
// built.
TEST_F(FrameTest, DeadlineInThePastStillFlushesAndCommits) {
    sv_extra_time.value = -100;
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
    fake_now += 1000;  // time for an ECHO and ...
    SV_SetLastStatTime(Now() - 20000);  // ... a STAT
    frame_t built;
    memset(&built, 0, sizeof(built));
    built.list_count = -1;
    ASSERT_EQ(SV_Frame(&built, &api, nullptr, nullptr, 0x52), 1);
    int64_t after = 0;
    for (auto &q : sv.queues) after += q.pushed - q.popped;
    EXPECT_EQ(after, pending);
    EXPECT_TRUE(Only(X9_MSG_WRITE).empty());
    ASSERT_EQ(calc.packets.size(), 1u);
    EXPECT_EQ(Only(X9_MSG_STAT).size(), 1u);
    EXPECT_EQ(Only(X9_MSG_ECHO).size(), 1u);
    // The frame stage ran: the view's union tree and the frame's quad lists.
    EXPECT_EQ(SV_UnionRootCount(), 1);
    EXPECT_GE(built.list_count, 0);
    EXPECT_EQ(sv.view_position[0], 12.0f);

    // Idle and uncommitted: the commit goes out even with no time left.
    SV_CancelSnapshotLinks(sv_current_snapshot);
    sv.work_done = sv.work_total;
    CleanAll();
    EngineTest_CountSentTo(SV_COUNT_BYTES, 100);
    EngineTest_CountAckedTo(SV_COUNT_BYTES, 100);
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_UNCOMMITTED);
    fake_now += 20;
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Only(X9_MSG_COMMIT).size(), 1u);
}

TEST_F(FrameTest, SaveStageWaitsForQuietBlobsAndBoundsBytesInFlight) {
    CleanAll();
    sv.frame_clock = Now();
    SV_MarkDirty(&sv_head);
    fake_now += 300;
    Frame();
    EXPECT_TRUE(Only(X9_MSG_WRITE).empty());
    fake_now += 10;
    Frame(SV_FRAME_NO_FRAME | SV_FRAME_NO_SAVE_DELAY);
    ASSERT_EQ(Only(X9_MSG_WRITE).size(), 1u);
    EXPECT_EQ(Only(X9_MSG_WRITE)[0].a, 0);

    calc.packets.clear();
    EngineTest_CountAckedTo(SV_COUNT_BYTES, SV_Sent(SV_COUNT_BYTES));
    EngineTest_CommitAnswered();
    sv.frame_clock = Now();
    SV_MarkDirty(&sv_head);
    fake_now += 600;
    int64_t acked = SV_Acked(SV_COUNT_BYTES);
    SV_CountSent(SV_COUNT_BYTES, 3500000);
    Frame();
    EXPECT_TRUE(Only(X9_MSG_WRITE).empty());
    EngineTest_CountAckedTo(SV_COUNT_BYTES, acked + 3500000);
    fake_now += 20;
    Frame();
    EXPECT_EQ(Only(X9_MSG_WRITE).size(), 1u);

    calc.packets.clear();
    EngineTest_CountAckedTo(SV_COUNT_BYTES, SV_Sent(SV_COUNT_BYTES));
    sv.saving_disabled = 1;
    SV_MarkDirty(&sv_head);
    fake_now += 600;
    Frame();
    EXPECT_TRUE(Only(X9_MSG_WRITE).empty());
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
        calc.packets.clear();
        SV_NoteStat(cc.file, cc.free);
        SV_SetDocumentFile(SV_DocumentPath(), cc.untitled);
        MT_SetVariableString("auto_save", cc.auto_save ? "1" : "0");
        SV_CountSent(SV_COUNT_BYTES, 10);
        EngineTest_CountAckedTo(SV_COUNT_BYTES, SV_Sent(SV_COUNT_BYTES));
        EngineTest_CountAckedTo(SV_COUNT_COMMITS, SV_Sent(SV_COUNT_COMMITS));
        fake_now += 2000;
        Frame(SV_FRAME_NO_FRAME | cc.flags);
        std::vector<Sent> commits = Only(X9_MSG_COMMIT);
        if (!cc.expect_commit) {
            EXPECT_TRUE(commits.empty());
            EngineTest_CommitAnswered();
            continue;
        }
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0].b, cc.budget);
    }
    // Within 1.5 s of the last commit nothing is committed.
    calc.packets.clear();
    SV_SetDocumentFile(SV_DocumentPath(), 1);
    SV_CountSent(SV_COUNT_BYTES, 10);
    EngineTest_CountAckedTo(SV_COUNT_BYTES, SV_Sent(SV_COUNT_BYTES));
    fake_now += 1000;
    Frame();
    EXPECT_TRUE(Only(X9_MSG_COMMIT).empty());
    // Vacuum now: the largest budget, sent twice, the second forced even
    // though nothing was written in between.
    sv.vacuum_now = 1;
    fake_now += 1000;
    Frame();
    std::vector<Sent> commits = Only(X9_MSG_COMMIT);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].b, 9999999);
    EXPECT_EQ(commits[1].b, 9999999);
    EXPECT_EQ(sv.vacuum_now, 0);
}

// A clean tile leaves memory only once the storage has looked at the file
// since the tile's last use: the engine asks with an echo, once, however
// many frames the answer takes, and the echo's answer vouches for the tiles
// used before the frame it went out in, not for those used in that frame
// (the storage may have looked before them).
TEST_F(FrameTest, AnEchoAskedOnceVouchesForTheTilesUsedBeforeItsFrame) {
    ASSERT_EQ(Frame(), 1);
    const int32_t used = sv.frame_clock;
    EXPECT_FALSE(SV_FileVouchesFor(used)) << "vouched for before the storage looked";
    fake_now += 10;
    ASSERT_EQ(Frame(), 1);
    const int32_t asked_at = sv.frame_clock;
    SV_AskFileToVouchFor(used);
    for (int i = 0; i < 5; i++) {
        fake_now += 10;
        ASSERT_EQ(Frame(), 1);
        SV_AskFileToVouchFor(used);
    }
    SV_FlushPacket();
    const std::vector<Sent> echoes = Only(X9_MSG_ECHO);
    ASSERT_EQ(echoes.size(), 1u) << "asked again while the first echo was on its way";
    EXPECT_EQ(echoes[0].a, asked_at) << "the echo does not carry the frame it went out in";
    EXPECT_FALSE(SV_FileVouchesFor(used)) << "vouched for before the answer came";
    SV_NoteEchoAnswer(echoes[0].a);
    EXPECT_TRUE(SV_FileVouchesFor(used));
    EXPECT_TRUE(SV_FileVouchesFor(asked_at - 1));
    EXPECT_FALSE(SV_FileVouchesFor(asked_at)) << "vouched for a tile used in the frame the echo went out in";
}

}  // namespace

// Every stage stops by one rule: 0 is no deadline, and the clock is compared
// by its wrapping difference, so stops on either side of a wrap hold.
TEST_F(FrameTest, DeadlinesHoldAcrossTheClocksWrap) {
    struct Case {
        const char *name;
        uint32_t now;
        int32_t stop;
        int reached;
    };
    const Case cases[] = {
        {"no deadline", 5000, 0, 0},
        {"no deadline at the clock's wrap", 0, 0, 0},
        {"a stop just passed", 5000, 4999, 1},
        {"a stop now", 5000, 5000, 1},
        {"a stop ahead", 5000, 5001, 0},
        {"a stop ahead across the sign's wrap", 0x7ffffffeu, (int32_t)0x80000003u, 0},
        {"a stop passed across the sign's wrap", 0x80000003u, 0x7ffffffe, 1},
        {"a stop ahead across the clock's wrap", 0xfffffffeu, 3, 0},
        {"a stop passed across the clock's wrap", 3, (int32_t)0xfffffffeu, 1},
    };
    // The engine's clock reads the source less a fixed anchor.
    uint32_t anchor = fake_now - Std_Milliseconds();
    for (const Case &c : cases) {
        fake_now = c.now + anchor;
        EXPECT_EQ(SV_DeadlineReached(c.stop), c.reached) << c.name;
    }
    // A frame whose deadline falls on 0 still ends its stages: with the
    // clock there, a frame must neither hang nor run without a stop.
    fake_now = (uint32_t)-(int32_t)(sv.time_slice + sv_extra_time.value - 2) + anchor;
    SV_SetPrevFrameClock((int32_t)Std_Milliseconds() - 16);
    EXPECT_EQ(Frame(), 1);
}
