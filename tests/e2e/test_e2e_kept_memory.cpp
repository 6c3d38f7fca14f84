// Under a limit on its address space (a container, a service's slice,
// prlimit --as), whatever the limit: the program paints and keeps the
// strokes, or it ends by itself with words that say memory is short and how
// much it may take, never with the report of a fault, never by a signal or
// without a word; the document it had stored is still whole.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/stringz.h"

namespace {

// The process has ended. Its status stays for WaitForExit to collect, unless
// a wait of the library collected it already.
[[maybe_unused]] bool Ended(pid_t pid) {
    siginfo_t info = {};
    int waited = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
    return waited == 0 ? info.si_pid == pid : errno == ECHILD;
}

// Where a failing process leaves its text before it starts the one that
// shows it.
[[maybe_unused]] std::string PanicFile(void) {
    char16_t path16[MT_PATH_SIZE];
    char path[4096];
    if (!MT_GetPathEx(PATH_LOG, u"panic.txt", path16) || Str_WideToUtf8(path, path16, sizeof(path)) < 0) {
        return "";
    }
    return path;
}

// One limit of the sweep, the language the session runs in and the words
// a shortage is told with there (up to the limit's number).
struct limit_case_t {
    uint64_t megabytes;
    const char *language;  // language_after_restart, "" for the system's (English)
    const char *words;     // before the limit in MiB
    const char *after;     // after it
};

std::string LimitName(const ::testing::TestParamInfo<limit_case_t> &info) {
    return std::to_string(info.param.megabytes) + "MB";
}

class MemoryLimit : public EndToEnd, public ::testing::WithParamInterface<limit_case_t> {};

// From too little to draw a window, through too little for the threads
// that store a stroke, to enough for a session: five strokes, each stored
// before the next, then the end of the session. However the session ends
// (on by itself, or with words), every stroke it showed is in the file,
// and what the person reads is only that memory ran short, how much the
// process may take and what to do, in the session's language: never a
// report of a fault, never a signal, never an end without a word.
TEST_P(MemoryLimit, EveryStrokeShownIsKeptAndAShortageIsToldInThePersonsWords) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    const limit_case_t &c = GetParam();
    const uint64_t MB = 1000 * 1000;
    unlink((home + "/messages.log").c_str());
    const std::string panic = PanicFile();
    ASSERT_NE(panic, "");
    unlink(panic.c_str());
    if (c.language[0]) {
        MT_SetVariableString("language_after_restart", c.language);
    } else {
        MT_DeleteVariable("language_after_restart");
    }
    const std::string document = home + "/limited-" + std::to_string(c.megabytes) + ".cvl";
    unlink(document.c_str());
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit limit = {c.megabytes * MB, saved.rlim_max};
    e2e_program_t program;
    // The program inherits the limit; this process keeps it only for the start.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    bool started = program.Start(std::vector<std::string>{document, "--log-console"});
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_TRUE(started);
    // Its window, or its end, whose status stays to be collected.
    ASSERT_TRUE(E2E_WaitFor([&] {
        if (Ended(program.pid)) {
            return true;
        }
        for (unsigned long w : E2E_ProgramWindows()) {
            if (E2E_WindowPid(w) == program.pid) {
                return true;
            }
        }
        return false;
    }));
    std::vector<int> shown;
    int x0 = 0, x1 = 0;
    if (!Ended(program.pid) && program.WaitForWindow() &&
        E2E_WaitFor([&] { return Ended(program.pid) || E2E_Saved(program); })) {
        e2e_window_box_t box = program.Geometry();
        x0 = box.x + box.width / 4, x1 = box.x + box.width * 3 / 4;
        for (int k = 0; k < 5 && !Ended(program.pid); k++) {
            int y = box.y + box.height * (3 + k) / 10;
            E2E_Stroke(x0, x1, y);
            // Shown, then stored (the title says so), before the next one.
            bool painted = false;
            E2E_WaitFor([&] {
                if (Ended(program.pid)) {
                    return true;
                }
                painted = painted || E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > (x1 - x0) / 2;
                return painted && E2E_Saved(program);
            });
            if (painted) {
                shown.push_back(y);
            }
        }
    }
    bool ended_by_itself = Ended(program.pid);
    if (!ended_by_itself) {
        EXPECT_EQ(shown.size(), 5u) << "the strokes were not shown and stored";
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
        EXPECT_EQ(E2E_Messages(), "");
    } else {
        // From 800 MB on there is room for the window, its threads and a
        // short session: a start refused there is a room check gone wrong.
        EXPECT_LT(c.megabytes, 800u) << "it ended with room for a short session";
        EXPECT_EQ(program.WaitForExit(), 1) << "it did not end by itself with a failure";
        // The words are shown by the process it starts for that, once the
        // failing one has gone.
        EXPECT_TRUE(E2E_WaitFor([] { return !E2E_Messages().empty(); })) << "it ended without a word";
        const std::string words = std::string(c.words) + std::to_string((c.megabytes * MB) >> 20) + c.after;
        EXPECT_EQ(E2E_Messages(), "Corvella Error\n" + words + "\n");
    }
    // Every stroke it showed is in the file, read by a start without a limit.
    if (!shown.empty()) {
        e2e_program_t again;
        ASSERT_TRUE(again.Start(document));
        ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
        e2e_screen_t screen = E2E_Still();
        for (int y : shown) {
            EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y), (x1 - x0) / 2)
                << "the stroke at " << y << " was lost";
        }
        ASSERT_EQ(kill(again.pid, SIGTERM), 0);
        EXPECT_EQ(again.WaitForExit(), 0);
    }
    MT_DeleteVariable("language_after_restart");
#endif
}

const char *const ENGLISH = "Corvella ran out of memory: this process may use at most ";
const char *const ENGLISH_AFTER =
    " MiB (a limit set on it, by its container, its service or prlimit). Give Corvella more memory, then start it "
    "again.";
const char *const GERMAN = "Corvella hat keinen Arbeitsspeicher mehr: Dieser Prozess darf höchstens ";
const char *const GERMAN_AFTER =
    " MiB belegen (eine Grenze, die sein Container, sein Dienst oder prlimit ihm setzt). Gib Corvella mehr "
    "Arbeitsspeicher und starte es dann neu.";
const char *const CHINESE = "Corvella 内存不足：此进程最多只能使用 ";
const char *const CHINESE_AFTER = " MiB（这是其容器、服务或 prlimit 为它设置的限制）。请为 Corvella 提供更多内存，然后重新启动它。";

// Every 50 MB from 300 MB to 1 GB, in English, German and Chinese in turn.
INSTANTIATE_TEST_SUITE_P(
    Sweep, MemoryLimit,
    ::testing::Values(limit_case_t{300, "", ENGLISH, ENGLISH_AFTER}, limit_case_t{350, "3", GERMAN, GERMAN_AFTER},
                      limit_case_t{400, "9", CHINESE, CHINESE_AFTER}, limit_case_t{450, "", ENGLISH, ENGLISH_AFTER},
                      limit_case_t{500, "3", GERMAN, GERMAN_AFTER}, limit_case_t{550, "9", CHINESE, CHINESE_AFTER},
                      limit_case_t{600, "", ENGLISH, ENGLISH_AFTER}, limit_case_t{650, "3", GERMAN, GERMAN_AFTER},
                      limit_case_t{700, "9", CHINESE, CHINESE_AFTER}, limit_case_t{750, "", ENGLISH, ENGLISH_AFTER},
                      limit_case_t{800, "3", GERMAN, GERMAN_AFTER}, limit_case_t{850, "9", CHINESE, CHINESE_AFTER},
                      limit_case_t{900, "", ENGLISH, ENGLISH_AFTER}, limit_case_t{950, "3", GERMAN, GERMAN_AFTER},
                      limit_case_t{1000, "9", CHINESE, CHINESE_AFTER}),
    LimitName);

}  // namespace
