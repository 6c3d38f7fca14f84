// The end of a session on a machine that leaves the program little time.
// The strokes of a long session wait on their way to the file when the
// session manager's SIGTERM comes (the main thread serves it with
// Com_EndSession); the storage answers slowly, and the few seconds the end
// is given pass before it is done. The end still keeps every finished
// stroke in the file (a named document) or in the recovery folder (an
// untitled one) and ends as a success; where the engine gets no time at
// all, it says what is missing and does not pass for a success.
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "server/sv_composite_point.h"
#include "server/sv_database.h"
#include "server/sv_query.h"
#include "server/sv_sample.h"
#include "server/sv_stroke.h"
#include "server/storage/x9_conn_loop.h"
#include "corvella/settings/host.h"
#include "tests/app/app_fixture.h"
#include "tests/server/paint_rect.h"
#include "utilities/command.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"
#include "utilities/os_job.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_input.h"

namespace {

// The program's clock moves only as the test says: with the window's
// points, and with each reply of the storage.
uint32_t fake_now;
uint32_t FakeClock(void) { return fake_now; }
// A machine that gives the engine nothing at all: every look at the clock
// finds it a frame later.
uint32_t StarvingClock(void) { return fake_now += 50; }

// A machine where the engine's own work takes its time: while `working`,
// every look the main thread takes at the clock finds it a millisecond
// later; the storage thread's looks move nothing.
bool working;
pthread_t main_thread;
uint32_t WorkingClock(void) {
    if (working && pthread_equal(pthread_self(), main_thread)) {
        fake_now++;
    }
    return fake_now;
}

// A storage thread that answers slowly for a while (its disk busy with
// other work): until `slow_until` each reply comes this much program time
// after the one before.
int32_t reply_ms;
uint32_t slow_until;
void Slowly(void) {
    if ((int32_t)(fake_now - slow_until) < 0) {
        fake_now += (uint32_t)reply_ms;
    }
}
const x9_ops_t *real_ops;
x9_ops_t slow_ops;
void *SlowReceive(x9_conn_t *connection, int32_t *out_length) {
    void *bytes = real_ops->receive(connection, out_length);
    if (bytes != nullptr) {
        Slowly();
    }
    return bytes;
}
int32_t SlowReceiveCopy(x9_conn_t *connection, int32_t capacity, void *buffer) {
    int32_t n = real_ops->receive_copy(connection, capacity, buffer);
    if (n > 0) {
        Slowly();
    }
    return n;
}

// The engine's console variable that moves each frame's deadline: less
// than nothing leaves every frame past it, as on a machine that starves it.
void SetExtraTime(const char *ms) {
    cvar_t *variable = Cvar_Find("extraTime");
    if (variable != nullptr) {
        Cvar_Set(variable, ms);
    }
}

class EndingStarved : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        saved_auto_save = host_values.auto_save;
        host_values.auto_save = 1;
        MT_SetVariableInt64("auto_save", 1);
        if (!job_initialised) {
            OS_InitJobs();
        }
        fake_now = 1000000;
        Std_SetClockHook(FakeClock);
    }
    void TearDown() override {
        SetExtraTime("0");
        if (SV_IsRunning() && SV_Transport() == &slow_ops) {
            SV_UseTransport(real_ops, SV_Connection());
        }
        if (sv_tool_state.stroke != nullptr) {
            sv_tool_state.stroke_flags |= STROKE_DROP;
            SV_EndStroke();
        }
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        Std_SetClockHook(nullptr);
        if (brush != nullptr) {
            BR_FreeBrush(brush);
            memset(&br, 0, sizeof(br));
            BR_PurgeDabCache();
        }
        win_quit.quit = 0;
        win_quit.text[0] = 0;
        host_values.auto_save = saved_auto_save;
        MT_SetVariableInt64("auto_save", saved_auto_save);
        AppTest::TearDown();
    }
    void Frame() {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, 0), 1) << TakeErrors();
    }
    // A session of `rounds` rounds on a machine that leaves every frame past
    // its deadline, on a small machine's budget; the document's path.
    std::string StarvedSession(const std::string &name, int32_t rounds) {
        std::string document;
        MakeRoundBrush(20, &brush);
        OpenDocument(name, true, 3000, 2000);
        char16_t full[MT_PATH_SIZE];
        if (name == "*") {
            MT_GetPathEx(PATH_RECOVERY, Str_WideFileName(SV_GetDocumentPath()), full);
        } else {
            Str_WideCopy(full, SV_GetDocumentPath(), MT_PATH_SIZE);
        }
        document = Narrow(full);
        Sync();
        SV_SetTileBudget(48);
        SetExtraTime("-100");
        for (int32_t round = 1; round <= rounds && !HasFailure(); round++) {
            PaintRound(round, &fake_now, [this] { Frame(); });
        }
        return document;
    }
    // The document as the next start finds it holds every round, each
    // with its last stroke.
    void ExpectEveryRound(const std::string &document, int32_t rounds) {
        const float white[3] = {0.0f, 0.0f, 1.0f};
        ASSERT_EQ(SV_Init(Wide(document).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, 0), 1) << TakeErrors();
        for (int32_t round = 1; round <= rounds; round++) {
            char16_t name[32];
            MT_SnPrintfWide(name, 32, u"Round %i", round);
            const layer_t *layer = nullptr;
            for (int32_t i = 0; i < sv_current_snapshot->layerCount; i++) {
                const layer_t *l = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[i]];
                if (Str_WideCompare(l->wname, name) == 0) {
                    layer = l;
                }
            }
            if (layer == nullptr) {
                ADD_FAILURE() << Narrow(name) << " was lost";
                continue;
            }
            ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
            uint64_t value = SV_SamplePoint(10000 + layer->id, RoundX(round) + 60.0f, RoundY(round) + 9 * 12.0f + 2.0f);
            EXPECT_GT(value >> 48, 16000u) << "the last stroke of " << Narrow(name) << " was lost";
        }
        SV_Shutdown();
    }
    brush_t *brush = nullptr;
    int32_t saved_auto_save = 1;
};

// The storage still moves, slowly: for the first eight seconds after the
// signal each of its replies comes 80 ms after the one before, and the end
// needs a hundred or more of them, so the session manager's few seconds
// pass with much of the work on its way.
TEST_F(EndingStarved, TheEndKeepsEveryStrokeWhileTheStorageStillMoves) {
    const int32_t rounds = 3;
    for (const char *name : {"named.cvl", "*"}) {
        SCOPED_TRACE(name);
        std::string document = StarvedSession(name, rounds);
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(SV_IsSynchronized()) << "nothing was left for the end to save";
        real_ops = SV_Transport();
        slow_ops = *real_ops;
        slow_ops.receive = SlowReceive;
        slow_ops.receive_copy = SlowReceiveCopy;
        reply_ms = 80;
        uint32_t ended = fake_now;
        slow_until = ended + 8000;
        SV_UseTransport(&slow_ops, SV_Connection());
        Com_EndSession();
        reply_ms = 0;
        EXPECT_EQ(win_quit.quit, 1);
        EXPECT_STREQ(win_quit.text, "") << "the end took " << (fake_now - ended) << " ms";
        ASSERT_EQ(SV_IsRunning(), 0);
        win_quit.quit = 0;
        win_quit.text[0] = 0;
        SetExtraTime("0");
        ExpectEveryRound(document, rounds);
        if (brush != nullptr) {
            BR_FreeBrush(brush);
            memset(&br, 0, sizeof(br));
            BR_PurgeDabCache();
            brush = nullptr;
        }
    }
}

// A machine that gives the engine no time at all from the signal on: what
// it could not save is named, and the end is no success.
TEST_F(EndingStarved, AnEndThatCannotSaveSaysSoAndIsNoSuccess) {
    StarvedSession("stood.cvl", 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(SV_IsSynchronized()) << "nothing was left for the end to save";
    Std_SetClockHook(StarvingClock);
    Com_EndSession();
    Std_SetClockHook(FakeClock);
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_NE(strstr(win_quit.text, "was ended before all of its work was saved"), nullptr) << win_quit.text;
    EXPECT_EQ(SV_IsRunning(), 0);
}

// At the signal the engine still has seconds of its own work to do (a layer
// filled all over, again and again in other colours, just asked for), and
// until it is done there is nothing for the storage to write or answer.
// The end waits for the engine's work as it waits for the storage's, and
// the file keeps all of it.
TEST_F(EndingStarved, TheEndWaitsForTheEnginesOwnWorkThoughTheStorageHasNothingToSay) {
    main_thread = pthread_self();
    working = false;
    Std_SetClockHook(WorkingClock);
    std::string document = StarvedSession("working.cvl", 1);
    ASSERT_FALSE(HasFailure());
    // Room for every tile the work makes: the storage takes none of them
    // before the work is done.
    SV_SetTileBudget(1 << 20);
    layer_t *layer = SV_CreateLayer(SV_BeginChange(u"Layer", nullptr, 0), 0, u"Filled", 0);
    ASSERT_NE(layer, nullptr);
    const int32_t fills = 6;
    int16_t color[4] = {0, 0, 0, 16384};
    for (int32_t i = 0; i < fills; i++) {
        color[0] = (int16_t)(1000 * (i + 1));
        color[1] = (int16_t)(6000 - 500 * i);
        color[2] = 3000;
        PaintRect(SV_GetLayerById(sv_current_snapshot, layer->id), 0, 0, 3000, 2000, color);
    }
    const uint32_t ended = fake_now;
    working = true;
    Com_EndSession();
    working = false;
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_STREQ(win_quit.text, "") << "the end took " << (fake_now - ended) << " ms";
    ASSERT_EQ(SV_IsRunning(), 0);
    SetExtraTime("0");
    ExpectEveryRound(document, 1);
    const float white[3] = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(SV_Init(Wide(document).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, 0), 1) << TakeErrors();
    const layer_t *top = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]];
    ASSERT_EQ(Narrow(top->wname), "Filled") << "the layer asked for last is not in the file";
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    const uint64_t kept = SV_SamplePoint(10000 + top->id, 2900.0f, 1900.0f);
    for (int32_t c = 0; c < 4; c++) {
        EXPECT_NEAR((int16_t)(uint16_t)(kept >> (16 * c)), color[c], 64) << "the last fill is not in the file";
    }
    SV_Shutdown();
}

}  // namespace
