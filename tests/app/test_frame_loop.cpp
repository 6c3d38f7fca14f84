// The frame loop's waits on a document that is saved and untouched: what
// the process sleeps in, how often it wakes, and what a window message
// does to a rest. The loop's clock is the test's, moved only by the waits.
#include <stdint.h>

#include <vector>

#include "corvella/frame/win_frame.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_public.h"
#include "sys/sys_window.h"
#include "tests/app/app_fixture.h"
#include "utilities/standard.h"
#include "win/win_stats.h"

namespace {

struct wait_call_t {
    int32_t ms;
    int wake_on_message;
    bool operator==(const wait_call_t &o) const { return ms == o.ms && wake_on_message == o.wake_on_message; }
};

std::vector<wait_call_t> waits;
// Milliseconds into the next wait that a message may end at which one
// arrives; -1: none arrives.
int32_t message_in = -1;

// With it a key press really arrives (as the system's message) instead of
// a wake-up alone.
bool message_is_key = false;

int RecordedWait(int32_t ms, int wake_on_message) {
    waits.push_back({ms, wake_on_message});
    if (wake_on_message && message_in >= 0 && message_in < ms) {
        ScopedClock::now += (uint32_t)message_in;
        message_in = -1;
        if (message_is_key) {
            sys_msg_t key = {};
            key.message = SYS_WM_KEYDOWN;
            key.a = 'e';
            key.time = ScopedClock::now;
            Sys_PostWindowMessage(&key);
        }
        return 1;
    }
    ScopedClock::now += (uint32_t)ms;
    return 0;
}

// When the probe widget thought (the frame's time) and the milliseconds it
// was given.
std::vector<uint32_t> thought_at;
std::vector<int32_t> thought_ms;

int32_t ThinkProbe(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_THINK) {
        thought_at.push_back(ScopedClock::now);
        thought_ms.push_back(a);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

std::string Text(const std::vector<wait_call_t> &calls) {
    std::string out;
    for (const wait_call_t &c : calls) {
        out += "(" + std::to_string(c.ms) + (c.wake_on_message ? " ms, a message ends it) " : " ms) ");
    }
    return out;
}

class FrameLoopTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        Win_ResetFrameLoop();
        OpenDocument("*", true);
        Sync();
        // The window is in front, the engine idle and saved.
        win_focus_hook = [] { return 1; };
        clock = new ScopedClock(500000);
        waits.clear();
        message_in = -1;
        message_is_key = false;
        win_wait = RecordedWait;
        // Frames at the full rate until a second without input has passed.
        bool rested = false;
        for (int i = 0; i < 200 && !rested; i++) {
            rested = Rested(Frame());
        }
        ASSERT_TRUE(rested);
    }
    void TearDown() override {
        win_focus_hook = nullptr;
        Sys_ResetWindowMessages();
        Win_ResetFrameLoop();
        delete clock;
        AppTest::TearDown();
    }
    // One frame; the waits it made.
    std::vector<wait_call_t> Frame() {
        waits.clear();
        Win_Frame();
        return waits;
    }
    static bool Rested(const std::vector<wait_call_t> &calls) {
        for (const wait_call_t &c : calls) {
            if (c.wake_on_message) {
                return true;
            }
        }
        return false;
    }
    // Frames until one leaves `counter` as it was, at most `limit`.
    bool FramesUntilStill(const int32_t &counter, int limit) {
        for (int i = 0; i < limit; i++) {
            int32_t before = counter;
            Frame();
            if (counter == before) {
                return true;
            }
        }
        return false;
    }
    // `count` frames, each of which must rest.
    void RestedFrames(int count) {
        for (int i = 0; i < count; i++) {
            std::vector<wait_call_t> calls = Frame();
            ASSERT_TRUE(Rested(calls)) << Text(calls);
        }
    }
    ScopedClock *clock = nullptr;
};

// A frame that rests sleeps once, blocked until the rest is over: its 16 ms
// are inside that one sleep. Every idle frame woke the process twice when it
// slept them apart first.
TEST_F(FrameLoopTest, AnIdleFrameSleepsOnceUntilItsRestIsOver) {
    ASSERT_GE(SV_GetStatus(nullptr), SV_STATUS_UNCOMMITTED);
    for (int i = 0; i < 3; i++) {
        uint32_t start = ScopedClock::now;
        std::vector<wait_call_t> calls = Frame();
        ASSERT_EQ(win_quit.quit, 0);
        ASSERT_EQ(calls.size(), 1u) << Text(calls);
        EXPECT_EQ(calls[0].wake_on_message, 1) << Text(calls);
        // In front and idle: ten frames a second.
        EXPECT_EQ(ScopedClock::now - start, 100u) << Text(calls);
        // Its own 16 ms are still the frame's wait and length in the
        // statistics, the rest beyond them is not.
        EXPECT_EQ(win_stats.current[WIN_STAT_WAIT], 16.0);
        EXPECT_EQ(win_stats.current[WIN_STAT_FRAME], 16.0);
    }
}

// A message ends the rest at once; a frame still starts at most every 16 ms,
// so a message within them waits out the rest of them, and no longer.
TEST_F(FrameLoopTest, AMessageEndsTheRestAtOnceAndTheFrameKeepsItsPace) {
    uint32_t start = ScopedClock::now;
    message_in = 5;
    std::vector<wait_call_t> calls = Frame();
    std::vector<wait_call_t> expected = {{100, 1}, {11, 0}};
    EXPECT_EQ(calls, expected) << Text(calls);
    EXPECT_EQ(ScopedClock::now - start, 16u);

    // A message late in the rest ends it there: the next frame starts then.
    start = ScopedClock::now;
    message_in = 40;
    calls = Frame();
    expected = {{100, 1}};
    EXPECT_EQ(calls, expected) << Text(calls);
    EXPECT_EQ(ScopedClock::now - start, 40u);
}

// A key ends the rest the moment it arrives; the next frame starts then and
// takes it, and the frames after it keep the full rate (no rest) while the
// painter may press again.
TEST_F(FrameLoopTest, AKeyEndsTheRestAndTheFramesAfterItRunAtTheFullRate) {
    uint32_t start = ScopedClock::now;
    message_in = 30;
    message_is_key = true;
    std::vector<wait_call_t> calls = Frame();
    std::vector<wait_call_t> expected = {{100, 1}};
    ASSERT_EQ(calls, expected) << Text(calls);
    ASSERT_EQ(ScopedClock::now - start, 30u);
    for (int i = 0; i < 5; i++) {
        start = ScopedClock::now;
        calls = Frame();
        expected = {{16, 0}};
        EXPECT_EQ(calls, expected) << "frame " << i << " after the key: " << Text(calls);
    }
}

// An idle frame whose interface settled records nothing: it neither lays
// out nor records the widgets, though the loop keeps its ten frames a
// second (only a slow safety beat records again). A pointer moving over
// the window, a widget's own clock and an animation step each record the
// next frame again.
TEST_F(FrameLoopTest, AnIdleFrameWithNothingNewRecordsNothingAndAChangeRecordsAgain) {
    // Settled: the recording came out as the one before it.
    ASSERT_TRUE(FramesUntilStill(win_interface_records, 10)) << "every idle frame records the interface";
    int32_t before = win_interface_records;
    uint32_t start = ScopedClock::now;
    ASSERT_NO_FATAL_FAILURE(RestedFrames(20));
    EXPECT_EQ(ScopedClock::now - start, 2000u) << "ten frames a second";
    EXPECT_LE(win_interface_records - before, 4) << "recorded in idle frames";

    struct Change {
        const char *name;
        void (*make)(widget_t *area);
    };
    const Change changes[] = {
        {"the pointer moved",
         [](widget_t *) {
             sys_msg_t move = {};
             move.message = SYS_WM_POINTERUPDATE;
             move.x = move.y = 300;
             move.pointer.type = SYS_POINTER_MOUSE;
             move.pointer.id = 1;
             move.time = ScopedClock::now;
             Sys_PostWindowMessage(&move);
         }},
        {"a widget's own clock", [](widget_t *) { WG_MarkChanged(); }},
        {"an animation", [](widget_t *area) { WG_AnimateTop(area, 120); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // Back to quiet first (a message keeps the full rate for a second).
        ASSERT_TRUE(FramesUntilStill(win_interface_records, 200));
        c.make(area);
        int32_t was = win_interface_records, thinks = win_interface_thinks;
        Frame();
        EXPECT_EQ(win_interface_records, was + 1);
        EXPECT_EQ(win_interface_thinks, thinks + 1) << "the widgets think over the change before it is recorded";
    }
    // An animation thinks and records every frame while it runs.
    int32_t was = win_interface_records, thinks = win_interface_thinks;
    Frame();
    Frame();
    EXPECT_EQ(win_interface_records, was + 2);
    EXPECT_EQ(win_interface_thinks, thinks + 2);
}

// A rest with nothing new to show skips the widgets' think pass as it skips
// the recording: the idle window thought through its whole interface ten
// times a second. The safety beat still thinks, and over the whole time
// since the last think, so a widget's own clock (a caret's blink, a fade)
// loses nothing.
TEST_F(FrameLoopTest, AStillRestSkipsTheThinkPassAndTheBeatThinksOverTheTimeSkipped) {
    widget_t *probe = WG_Create(area, "think probe");
    probe->handler = ThinkProbe;
    ASSERT_TRUE(FramesUntilStill(win_interface_thinks, 200)) << "every idle frame thinks";
    thought_at.clear();
    thought_ms.clear();
    int32_t thinks = win_interface_thinks;
    uint32_t start = ScopedClock::now;
    ASSERT_NO_FATAL_FAILURE(RestedFrames(30));
    ASSERT_EQ(ScopedClock::now - start, 3000u) << "ten frames a second";
    EXPECT_LE(win_interface_thinks - thinks, 6) << "thought in still frames";
    ASSERT_GE(thought_at.size(), 5u) << "the beat no longer thinks";
    EXPECT_EQ(win_interface_thinks - thinks, (int32_t)thought_at.size());
    for (size_t i = 1; i < thought_at.size(); i++) {
        EXPECT_EQ(thought_ms[i], (int32_t)(thought_at[i] - thought_at[i - 1])) << "think " << i;
        EXPECT_LE(thought_at[i] - thought_at[i - 1], 600u) << "think " << i;
    }
    WG_Destroy(probe);
    thought_at.clear();
    thought_ms.clear();
}

// The start's frame runs before the window is on screen: unfocused, it would
// rest as a window in the background does (a second), and no message can
// come to end that rest, so the first picture waited a second for nothing.
// It keeps its 16 ms and no more; a frame of the loop in the same state
// still rests.
TEST_F(FrameLoopTest, TheStartFrameDoesNotRestWhileTheWindowIsNotShownYet) {
    win_focus_hook = [] { return 0; };
    waits.clear();
    uint32_t start = ScopedClock::now;
    Win_StartFrame();
    std::vector<wait_call_t> expected = {{16, 0}};
    EXPECT_EQ(waits, expected) << Text(waits);
    EXPECT_EQ(ScopedClock::now - start, 16u);

    std::vector<wait_call_t> calls = Frame();
    expected = {{1000, 1}};
    EXPECT_EQ(calls, expected) << Text(calls);
}

}  // namespace
