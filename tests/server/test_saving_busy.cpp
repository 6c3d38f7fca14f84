// Saving keeps up on a busy machine while the person paints on and a view
// keeps asking for tiles. The engine's clock moves with the engine's own
// work inside each frame (every few looks at it find it a millisecond
// later) and every frame starts past its deadline, so the least slice an
// overdue frame gets is all it has. A long stroke over tiles that live in
// the file, whose work waits for the storage's replies frame after frame,
// and a view whose reads a busy storage leaves unanswered, each still leave
// no change waiting long for the file.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "server/sv_database.h"
#include "server/sv_local.h"
#include "server/storage/x9_conn_loop.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "utilities/command.h"
#include "utilities/standard.h"

namespace {

// A machine busy with more than the program: the engine's clock moves a
// millisecond for every LOOKS_PER_MS looks the main thread takes at it while
// `busy`, and stands still otherwise. Other threads only read it.
const int32_t LOOKS_PER_MS = 8;
std::atomic<uint32_t> busy_now;
std::atomic<bool> busy;
int32_t looks;
pthread_t main_thread;

uint32_t BusyClock(void) {
    if (busy.load() && pthread_equal(pthread_self(), main_thread) && ++looks % LOOKS_PER_MS == 0) {
        busy_now++;
    }
    return busy_now.load();
}

// The storage thread as the test has it answer. Prompt: whatever the engine
// waits for comes while it waits, however long the machine keeps the
// storage thread from it. Held: its disk busy with other work, it answers
// nothing for as long as the test says, and the engine finds no reply
// however long it waits.
const x9_ops_t *storage_ops;
x9_ops_t answering_ops;
bool holding;

void *Receive(x9_conn_t *connection, int32_t *out_length) {
    return holding ? nullptr : storage_ops->receive(connection, out_length);
}

// The engine waits only for replies it is owed: the wait ends with the
// reply, and the bound only keeps a storage thread that died from holding
// the test for good.
int32_t WaitReply(x9_conn_t *connection, int32_t milliseconds) {
    (void)milliseconds;
    return !holding && storage_ops->wait_reply(connection, 60000);
}

class BusySaving : public ClockedSessionTest {
  protected:
    void SetUp() override {
        ClockedSessionTest::SetUp();
        main_thread = pthread_self();
        busy_now = 1000000;
        busy = false;
        looks = 0;
        Std_SetClockHook(BusyClock);
        storage_ops = &x9_ops;
        answering_ops = *storage_ops;
        answering_ops.receive = Receive;
        answering_ops.wait_reply = WaitReply;
        holding = false;
        SV_UseTransport(&answering_ops, nullptr);
    }
    void TearDown() override {
        busy = false;
        holding = false;
        Cvar_Set(&sv_extra_time, "0");
        ClockedSessionTest::TearDown();
        SV_UseTransport(storage_ops, nullptr);
    }
    // A document whose layer "Under" is painted all over and in the file,
    // its tiles gone from memory, on a small machine's budget; from here on
    // every frame starts past its deadline on the busy clock.
    void OpenPaintedDocument(const char *name) {
        path = home + "/" + name;
        ASSERT_NO_FATAL_FAILURE(Open(path, 3000, 2000, SV_INIT_CREATE));
        layer_t *under = SV_CreateLayer(SV_BeginChange(u"Layer", nullptr, 0), 0, u"Under", 0);
        ASSERT_NE(under, nullptr);
        under_id = under->id;
        const int16_t grey[4] = {8000, 8000, 8000, 16384};
        PaintRect(under, 0, 0, 3000, 2000, grey);
        ASSERT_NO_FATAL_FAILURE(Settle());
        sv.mapped_budget = 48;
        busy_now += SV_IDLE_MS + 100;
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        // Saved tiles leave memory once the storage has looked for another
        // program's writes since they were last used. Its answer comes when
        // the machine lets the storage thread run: the frames wait for it,
        // however long that is, not for a count of their own.
        SV_AskForOtherWrites();
        while (!SV_OtherWritesAnswered()) {
            SV_WaitForReply(100);
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        ASSERT_LE(sv.mapped_nodes, sv.mapped_budget) << "the painted tiles stayed in memory";
        Cvar_Set(&sv_extra_time, "-100");
        ShowView(&shown, 1500.0f, 1000.0f, 800, 600, 1.0f);
        busy = true;
    }
    // Frames as a save asks for them until the file holds everything.
    void Settle() {
        for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            SV_AwaitReply(100);
        }
        ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED) << Printed();
    }
    // One stroke of `frames` frames 20 ms apart, a square of `side` pixels
    // painted on the layer before each, every one `step` pixels on from the
    // last along rows of the canvas; the view moves `pan` pixels a frame.
    // Gives the longest a change waited for the file meanwhile, and counts
    // the frames that began with a read of the view outstanding.
    int32_t Stroke(int32_t layer_id, int32_t frames, int32_t side, int32_t step, int32_t pan) {
        const int16_t color[4] = {3000, 6000, 2000, 16384};
        int32_t longest = 0;
        SV_BeginChange(u"Stroke", nullptr, 0);
        for (int32_t i = 0; i < frames && !HasFatalFailure(); i++) {
            const int32_t along = i * step;
            const int32_t x = along % (3000 - side), y = (along / (3000 - side) * 128) % (2000 - side);
            PaintRect(SV_GetLayerById(sv_current_snapshot, layer_id), x, y, x + side, y + side, color);
            shown.view.position[0] = 400.0f + (float)((i * pan) % 2200);
            shown.view.position[1] = 300.0f + (float)((i * pan / 2200 * 300) % 1400);
            frames_asking += SV_CountViewRequests() > 0;
            EXPECT_EQ(SV_Frame(&shown.state, &shown.api, nullptr, nullptr, 0), 1) << Printed();
            int32_t since = 0;
            if (SV_HasUnsaved(&since)) {
                longest = std::max(longest, SV_Since(SV_Now(), since));
            }
            busy_now += 20;
        }
        return longest;
    }

    int32_t under_id = 0;
    shown_view_t shown;
    int32_t frames_asking = 0;
};

// How long a change may wait for the file while the person paints on.
const int32_t KEPT_WITHIN_MS = 5000;

// The stroke goes over tiles that are only in the file: the work of every
// frame waits for the storage to read one, and the frames start late.
// Each time saving is overdue the frame waits for the reads, works the
// stroke dry and saves it, within the least slice an overdue frame gets.
TEST_F(BusySaving, ALongStrokeOverTilesInTheFileReachesTheFileWhileItLasts) {
    ASSERT_NO_FATAL_FAILURE(OpenPaintedDocument("stroke.cvl"));
    const int32_t longest = Stroke(under_id, 500, 48, 128, 0);
    EXPECT_LT(longest, KEPT_WITHIN_MS) << "a change waited this long for the file while the stroke went on";
}

// The view moves over the document and asks for tiles at every frame's end,
// and the storage, busy, answers none of them for a while: a read is
// outstanding whenever a frame saves. Saving that is overdue does not wait
// for them, and once the storage answers again the file takes everything.
TEST_F(BusySaving, AViewThatKeepsAskingForTilesHoldsNoOverdueSaveBack) {
    ASSERT_NO_FATAL_FAILURE(OpenPaintedDocument("viewed.cvl"));
    layer_t *over = SV_CreateLayer(SV_BeginChange(u"Layer", nullptr, 0), 0, u"Over", 0);
    ASSERT_NE(over, nullptr);
    holding = true;
    const int32_t frames = 300;
    shown.view.zoom = 0.0f;
    const int32_t longest = Stroke(over->id, frames, 48, 24, 160);
    ASSERT_GT(frames_asking, frames * 9 / 10) << "the view did not keep asking";
    EXPECT_LT(longest, KEPT_WITHIN_MS) << "a change waited this long for the file while the view asked for tiles";
    holding = false;
    busy = false;
    ASSERT_NO_FATAL_FAILURE(Settle());
}

}  // namespace
