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
#include "tests/e2e/e2e_zone.h"
#include "utilities/mt_path.h"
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

TEST_F(EndToEnd, UnderAnyMemoryLimitTheProgramPaintsOrSaysMemoryIsShort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    const uint64_t MB = 1000 * 1000;
    // From too little to draw a window, through the limits where the
    // renderer's context has only just room or not quite and too little
    // for the threads that store a stroke, to enough for a short session,
    // where the program must start.
    struct Case {
        uint64_t limit_mb;
        bool starts;
    } cases[] = {{300, false}, {400, false}, {440, false}, {460, false}, {480, false},
                 {500, false}, {600, false}, {650, false}, {800, true}};
    for (const Case &c : cases) {
        const uint64_t limit_mb = c.limit_mb;
        SCOPED_TRACE(std::to_string(limit_mb) + " MB");
        unlink((home + "/messages.log").c_str());
        const std::string panic = PanicFile();
        ASSERT_NE(panic, "");
        unlink(panic.c_str());
        const std::string document = home + "/limited-" + std::to_string(limit_mb) + ".cvl";
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        struct rlimit limit = {limit_mb * MB, saved.rlim_max};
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
        bool painted = false;
        if (!Ended(program.pid) && program.WaitForWindow() &&
            E2E_WaitFor([&] { return Ended(program.pid) || E2E_EndsWith(program.Title(), "%  "); })) {
            e2e_window_box_t box = program.Geometry();
            int x0 = box.x + box.width / 4, x1 = box.x + box.width * 3 / 4;
            std::vector<int> rows = {box.y + box.height * 2 / 5, box.y + box.height / 2, box.y + box.height * 3 / 5};
            for (int y : rows) {
                if (!Ended(program.pid)) {
                    E2E_Stroke(x0, x1, y);
                }
            }
            E2E_WaitFor([&] {
                if (Ended(program.pid)) {
                    return true;
                }
                painted = false;
                e2e_screen_t screen = E2E_Screenshot();
                for (int y : rows) {
                    if (E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y) == 0) {
                        return false;
                    }
                }
                painted = E2E_Saved(program);
                return painted;
            });
        }
        if (!Ended(program.pid)) {
            // It lives within the room it has: the strokes are stored and
            // the session ends as any other.
            EXPECT_TRUE(painted) << "the strokes were not shown and stored";
            EXPECT_EQ(E2E_Messages(), "");
            ASSERT_EQ(kill(program.pid, SIGTERM), 0);
            EXPECT_EQ(program.WaitForExit(), 0);
            EXPECT_GT(E2E_FileGeneration(document), 0);
            continue;
        }
        EXPECT_FALSE(c.starts) << "refused to start with room for a short session: " << E2E_Messages();
        EXPECT_EQ(program.WaitForExit(), 1) << "it did not end by itself with a failure";
        // A failure it reported is shown by the process it starts for that,
        // once the failing one has gone.
        if (access(panic.c_str(), F_OK) == 0) {
            EXPECT_TRUE(E2E_WaitFor([] { return !E2E_Messages().empty(); }));
        }
        std::string said = E2E_Messages();
        EXPECT_NE(said, "") << "it ended without a word";
        EXPECT_EQ(said.find("Found a bug"), std::string::npos) << said;
        EXPECT_NE(said.find("Corvella ran out of memory: this process may use at most " +
                            std::to_string((limit_mb * MB) >> 20) + " MiB"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("Give Corvella more memory, then start it again."), std::string::npos) << said;
        // What was stored before the end is whole.
        if (access(document.c_str(), F_OK) == 0) {
            EXPECT_GE(E2E_FileGeneration(document), 0);
        }
    }
#endif
}

}  // namespace
