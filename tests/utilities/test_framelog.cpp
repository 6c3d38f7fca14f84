/*
 * Drives the frame profiler with a clock that the test moves by hand, so that section times come
 * out as exact millisecond counts. The fixture puts the shared globals (clock hook, logSlowFrame
 * cvar, fine timer switch, console queue) into a known state before each test. A test then opens a
 * frame, opens and closes sections and moves the clock between them. It reads the outcome from the
 * formatted text, the console queue, slow.txt or the framelog global itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/command.h"
#include "utilities/framelog.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

namespace {

// Moves only when a test adds to it, so sections opened and closed without an addition in between
// last 0 ms.
uint32_t fake_now;
uint32_t FakeClock(void) { return fake_now; }

struct FrameLogTest : ::testing::Test {
    // Runs once for the suite, because the cvar is a global that needs registering only once. The
    // registration happens with cvar_lock held.
    static void SetUpTestSuite() {
        TestEnv_Home();
        MT_CreateFolders();
        Spin_Lock(&cvar_lock);
        Cvar_Register(&logSlowFrame, "logSlowFrame", "0", CVAR_ARCHIVE);
        Spin_Unlock(&cvar_lock);
    }
    void SetUp() override {
        fake_now = 1000;
        Std_SetClockHook(FakeClock);
        Std_Milliseconds();
        Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
        // Throws away console text left from before, since the tests compare the whole queue with
        // an exact string.
        TakeConsoleQueue();
        Cvar_Set(&logSlowFrame, "1");
        FrameLog_SetFineTimer(1);
    }
    void TearDown() override {
        // The hook is global to the process; left in place, later suites would run on a clock that
        // stands still.
        Std_SetClockHook(nullptr);
        FrameLog_CloseSlowLog();
    }
    std::string Format() {
        // Static storage keeps the large buffer off the stack. The returned string is a copy, so a
        // later call does not change it.
        static char buffer[FRAMELOG_FORMAT_SIZE];
        FrameLog_Format(buffer);
        return buffer;
    }
    // One frame of `ms` milliseconds holding one section.
    std::string RunFrame(uint32_t ms, bool ignore = false) {
        FrameLog_BeginFrame();
        FrameLog_Begin("Work( msec )");
        fake_now += ms;
        FrameLog_End();
        // Ignoring applies to the open frame, so it has to come before the frame is closed below.
        if (ignore) {
            FrameLog_IgnoreFrame();
        }
        FrameLog_EndFrame();
        return TakeConsoleQueue();
    }
    std::string SlowPath() {
        char16_t path16[MT_PATH_SIZE];
        MT_GetPathEx(PATH_LOG, u"slow.txt", path16);
        char path[1024];
        Str_WideToUtf8(path, path16, sizeof(path));
        return path;
    }
};

// The clock moves 2 ms in outer and 3 ms in inner, so outer totals 2 + 3 = 5, while middle and
// inner both show 3. Each nesting level indents by two ". " pairs.
TEST_F(FrameLogTest, NestedSectionsPrintInOpeningOrder) {
    FrameLog_BeginFrame();
    FrameLog_Begin("outer");
    fake_now += 2;
    FrameLog_Begin("middle");
    FrameLog_Begin("inner");
    fake_now += 3;
    FrameLog_End();
    FrameLog_End();
    FrameLog_Begin("second");
    FrameLog_End();
    FrameLog_End();
    EXPECT_EQ(Format(), "5 ms outer\n. . 3 ms middle\n. . . . 3 ms inner\n. . 0 ms second\nEND\n");
    // The frame lasts only 5 ms, under the slow limit, so the text in the queue comes from this
    // request alone.
    FrameLog_RequestDump();
    FrameLog_EndFrame();
    EXPECT_EQ(TakeConsoleQueue(), "5 ms outer\n. . 3 ms middle\n. . . . 3 ms inner\n. . 0 ms second\nEND\n");
    FrameLog_EndFrame();  // the dump request was cleared
    EXPECT_EQ(TakeConsoleQueue(), "");
}

TEST_F(FrameLogTest, SlowFramesFrom19MsGoToSlowTxt) {
    EXPECT_EQ(RunFrame(18), "");
    // The counter moves on by one with each frame, so this is the number the 19 ms frame will
    // carry.
    int first = framelog.frame + 1;
    EXPECT_EQ(RunFrame(19), "Slow-Frame: number " + std::to_string(first) +
                                ", time 0.019 seconds, wrote 3 lines to: 'slow.txt'\n");
    EXPECT_EQ(RunFrame(500, true), "");  // ignored however long
    FrameLog_SetFineTimer(0);
    EXPECT_EQ(RunFrame(40), "");
    FrameLog_SetFineTimer(1);
    Cvar_Set(&logSlowFrame, "0");
    EXPECT_EQ(RunFrame(40), "");
    Cvar_Set(&logSlowFrame, "1");
    // A frame without sections is never logged.
    FrameLog_BeginFrame();
    fake_now += 50;
    FrameLog_EndFrame();
    EXPECT_EQ(TakeConsoleQueue(), "");
    EXPECT_NE(RunFrame(25), "");
    // Closed before reading, so that the file holds everything logged so far.
    FrameLog_CloseSlowLog();
    std::string text = TestEnv_ReadFile(SlowPath());
    EXPECT_NE(text.find(", frame " + std::to_string(first) + " took 19 ms\n19 ms Work( msec )\nEND\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" took 25 ms\n25 ms Work( msec )\nEND\n"), std::string::npos) << text;
    // The frames that were kept off the console must be missing from the file as well.
    EXPECT_EQ(text.find("took 18"), std::string::npos);
    EXPECT_EQ(text.find("took 40"), std::string::npos);
    // Searching backwards from position 0 can only match at the start, which makes this a "starts
    // with" test.
    EXPECT_EQ(text.rfind("\n*** ", 0), 0u);
}

TEST_F(FrameLogTest, LimitsStopRecordingButSectionsStillClose) {
    FrameLog_BeginFrame();
    for (int i = 0; i < FRAMELOG_MAX_ENTRIES; i++) {
        FrameLog_Begin("s");
        FrameLog_End();
    }
    // Exactly the maximum number of entries still fits; the flag goes up with the first one beyond
    // it.
    EXPECT_EQ(framelog.limit_hit, 0);
    FrameLog_Begin("one too many");
    FrameLog_End();
    EXPECT_EQ(framelog.limit_hit, 1);
    std::string text = Format();
    // The last 32 characters are "END" with its newline (4) and the warning line (28).
    EXPECT_EQ(text.substr(text.size() - 32), "END\nWARNING: hit log size limit\n");

    // The label pool: long labels fill it before the entries run out.
    FrameLog_BeginFrame();
    // With its terminator a label takes 257 bytes: 127 of them use 32,639, and one more would need
    // 32,896.
    std::string label(256, 'x');
    int opened = 0;
    while (!framelog.limit_hit) {
        FrameLog_Begin(label.c_str());
        FrameLog_End();
        // Counts the refused label too, hence the one added in the check below.
        opened++;
    }
    EXPECT_EQ(opened, 127 + 1);  // 127 labels use 32,639 bytes; the next is refused
    EXPECT_LE(framelog.pool_used, FRAMELOG_POOL_SIZE);
}

TEST_F(FrameLogTest, OtherThreadsAndUnbalancedCalls) {
    FrameLog_BeginFrame();
    FrameLog_Begin("main");
    std::thread([] {
        FrameLog_Begin("elsewhere");
        FrameLog_End();
        // One End too many on the other thread. If it counted, it would close "main" early and the
        // End after the join would be unbalanced.
        FrameLog_End();
    }).join();
    FrameLog_End();
    EXPECT_EQ(framelog.count, 1);
    EXPECT_EQ(Format(), "0 ms main\nEND\n");
    ReportCatcher catcher;
    // No section is open any more, so this call must give exactly one report.
    FrameLog_End();
    EXPECT_EQ(catcher.Take().size(), 1u);
    // The last of these goes one past the depth limit: it is reported once and leaves the depth at
    // the maximum.
    for (int i = 0; i < FRAMELOG_MAX_DEPTH + 1; i++) {
        FrameLog_Begin("deep");
    }
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(framelog.depth, FRAMELOG_MAX_DEPTH);
}

}  // namespace
