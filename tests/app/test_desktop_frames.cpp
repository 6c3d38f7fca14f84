// The frames of a window that waits on the desktop's programs. While a file
// dialog (another program) is up, the window builds a frame only when
// something asks for one: over a quiet stretch of dialog frames nothing is
// recorded, and a message, a change in the toolkit or the safety beat each
// build one. An opener (xdg-open) that fails is told by the frame loop
// itself, between dialogs and during one. The loop's clock is the test's.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvella/frame/win_frame.h"
#include "corvella/widgets/wg_public.h"
#include "sys/sys_dialog.h"
#include "sys/sys_window.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "win/win_misc.h"
#include "win/win_stats.h"

namespace {

double MonotonicSeconds(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int NoWait(int32_t ms, int) {
    ScopedClock::now += (uint32_t)ms;
    return 0;
}

// A program of the test's own first on PATH while this lives.
struct stand_in_t {
    std::string dir, old_path;
    stand_in_t(const std::string &program, const std::string &script) : dir(TestEnv_Home() + "/stand-in") {
        mkdir(dir.c_str(), 0700);
        TestEnv_WriteFile(dir + "/" + program, script);
        chmod((dir + "/" + program).c_str(), 0755);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir + ":" + old_path).c_str(), 1);
    }
    ~stand_in_t() { setenv("PATH", old_path.c_str(), 1); }
};

// The held dialog: a program that answers with the line written into its
// pipe, which the test writes from a dialog frame.
std::string dialog_pipe;
bool dialog_answered;

// Answers the dialog; it may not have opened its pipe yet, and is asked
// again at the next frame.
void AnswerDialog(void) {
    if (dialog_answered) {
        return;
    }
    int fd = open(dialog_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        dialog_answered = write(fd, "/tmp/chosen\n", 12) == 12;
        close(fd);
    }
}

// What the dialog's frames do, frame by frame: a step runs before the frame
// of its number (1 the first), and after each frame the interface's
// recordings so far are kept. The dialog is answered after the last step.
struct dialog_script_t {
    std::vector<std::pair<int, void (*)(void)>> steps;
    int last = 0;
    std::vector<int32_t> records;  // win_interface_records after each frame
};
dialog_script_t *script;

void ScriptedDialogFrame(void) {
    int frame = (int)script->records.size() + 1;
    for (const auto &step : script->steps) {
        if (step.first == frame) {
            step.second();
        }
    }
    Win_DialogFrame();
    script->records.push_back(win_interface_records);
    if (frame >= script->last) {
        AnswerDialog();
    }
}

// The notices the frames of a dialog told, and how long the dialog waits
// for one before it is answered anyway.
std::string told_in_dialog;
double dialog_waits_until;

void WatchingDialogFrame(void) {
    Win_DialogFrame();
    char *error = Print_TakeLastError();
    if (error) {
        told_in_dialog += error;
        Heap_LockedFree(error);
    }
    if (told_in_dialog.find("manual") != std::string::npos || MonotonicSeconds() > dialog_waits_until) {
        AnswerDialog();
    }
}

class DesktopFrames : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        Win_ResetFrameLoop();
        win_focus_hook = [] { return 1; };
        clock = new ScopedClock(700000);
        win_wait = NoWait;
    }
    void TearDown() override {
        Sys_SetDialogFrame(nullptr);
        win_focus_hook = nullptr;
        Sys_ResetWindowMessages();
        Win_ResetFrameLoop();
        delete clock;
        AppTest::TearDown();
    }
    // Runs the held dialog with `frame` as the window's frame while it is
    // up; what it answered.
    std::string RunDialog(void (*frame)(void)) {
        dialog_pipe = TestEnv_Home() + "/answer";
        dialog_answered = false;
        unlink(dialog_pipe.c_str());
        EXPECT_EQ(mkfifo(dialog_pipe.c_str(), 0600), 0);
        // A dialog nobody answers still ends, and the test says so.
        stand_in_t dialog("held-dialog", "#!/bin/sh\nexec timeout 60 sh -c 'read line < \"$1\"; echo \"$line\"' - \"$1\"\n");
        Sys_SetDialogFrame(frame);
        const char *argv[] = {"held-dialog", dialog_pipe.c_str(), nullptr};
        char out[256];
        int status = Sys_RunForOutput("held-dialog", argv, out, sizeof(out));
        Sys_SetDialogFrame(nullptr);
        EXPECT_TRUE(dialog_answered) << "the dialog was never answered from its frames";
        EXPECT_EQ(status, 0);
        return out;
    }
    ScopedClock *clock = nullptr;
};

// Over a quiet stretch of a dialog's frames the window builds none after
// the first; a message (an expose), a change in the toolkit and the safety
// beat each build the one frame that follows them.
TEST_F(DesktopFrames, ADialogsQuietFramesBuildNothingUntilSomethingAsks) {
    OpenDocument("*", true);
    Sync();
    dialog_script_t s;
    const int QUIET = 40;
    s.steps = {
        {QUIET + 1,
         [] {
             sys_msg_t expose = {};
             expose.message = SYS_WM_PAINT;
             Sys_PostWindowMessage(&expose);
         }},
        {QUIET + 11, [] { WG_MarkChanged(); }},
        {QUIET + 21, [] { ScopedClock::now += 500; }},
    };
    s.last = QUIET + 30;
    script = &s;
    EXPECT_EQ(RunDialog(ScriptedDialogFrame), "/tmp/chosen\n");
    script = nullptr;
    ASSERT_GE((int)s.records.size(), s.last);
    // The frames that built one, by number, up to the last step's.
    std::vector<int32_t> built;
    for (int i = 0; i < s.last; i++) {
        int32_t before = i ? s.records[i - 1] : s.records[0] - 1;
        if (s.records[i] != before) {
            built.push_back(i + 1);
        }
    }
    // The first frame draws what the frame that opened the dialog left.
    std::vector<int32_t> asked = {1, QUIET + 1, QUIET + 11, QUIET + 21};
    EXPECT_EQ(built, asked) << "frames built while nothing asked, or not built when something did";
}

// An opener that fails is told by the frame loop: the help link whose
// xdg-open finds no browser says so, in a frame of the loop and in a frame
// of a dialog alike.
TEST_F(DesktopFrames, TheFrameLoopTellsAFailedOpener) {
    OpenDocument("*", true);
    Sync();
    stand_in_t opener("xdg-open", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
    TakeErrors();
    ASSERT_EQ(Win_OpenAddress("https://example.invalid/help"), 1);
    std::string told;
    for (double end = MonotonicSeconds() + 30; told.find("No program was found") == std::string::npos;) {
        ASSERT_LT(MonotonicSeconds(), end) << "no frame of the loop told the failed opener: " << told;
        Win_Frame();
        told += TakeErrors();
    }
    EXPECT_NE(told.find("https://example.invalid/help"), std::string::npos) << told;

    // The same while a file dialog is up: its frames look at the opener.
    ASSERT_EQ(Win_OpenAddress("https://example.invalid/manual"), 1);
    told_in_dialog.clear();
    dialog_waits_until = MonotonicSeconds() + 30;
    RunDialog(WatchingDialogFrame);
    EXPECT_NE(told_in_dialog.find("No program was found"), std::string::npos)
        << "no frame of the dialog told the failed opener within 30 s: " << told_in_dialog;
}

}  // namespace
