// The frame thread's priority, in a child process that runs as an ordinary
// user under a chosen RLIMIT_NICE: raised as far as the limit allows, given
// back when the program leaves the front, and a refusal noted once.
#include <gtest/gtest.h>
#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "sys/sys.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "win/win_priority.h"

namespace {

const int kNobody = 65534;

// What a child reported, and whether it could be set up at all.
struct child_run_t {
    bool set_up = false;
    std::string report;
};

// Runs `body` in a child whose RLIMIT_NICE is `limit`, with the rights of an
// ordinary user (a root test process gives them up in the child), and
// returns what the body wrote. With `limit` RLIM_INFINITY the child keeps
// the test process's limit and rights instead, and is set up only when
// those let it raise itself three steps.
child_run_t InChild(rlim_t limit, const std::function<std::string()> &body) {
    int fds[2];
    child_run_t run;
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int ok;
        if (limit == RLIM_INFINITY) {
            int normal = getpriority(PRIO_PROCESS, 0);
            ok = setpriority(PRIO_PROCESS, 0, normal - 3) == 0 && setpriority(PRIO_PROCESS, 0, normal) == 0;
        } else {
            struct rlimit nice = {limit, limit};
            ok = setrlimit(RLIMIT_NICE, &nice) == 0;
            if (ok && geteuid() == 0) {
                ok = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                     setresuid(kNobody, kNobody, kNobody) == 0;
            }
        }
        std::string out = ok ? "ready\n" + body() : "not set up\n";
        ssize_t written = write(fds[1], out.data(), out.size());
        _exit(written == (ssize_t)out.size() ? 0 : 1);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            run.report.append(buffer, (size_t)n);
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not finish";
    run.set_up = run.report.rfind("ready\n", 0) == 0;
    if (run.set_up) {
        run.report.erase(0, 6);
    }
    return run;
}

// The frame thread's nice value after each step of a program's life, then
// what the console was told.
std::string Life(void) {
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    Print_BeginCapture();
    std::string steps;
    Win_RaiseThreadPriority();
    steps += std::to_string(Win_GetFrameThreadNice()) + " ";
    for (int level : {WIN_PRIORITY_ABOVE_NORMAL, WIN_PRIORITY_NORMAL, WIN_PRIORITY_ABOVE_NORMAL}) {
        Win_SetProcessPriority(level);
        steps += std::to_string(Win_GetFrameThreadNice()) + " ";
    }
    char *told = Print_EndCapture();
    steps += "\n" + std::string(told ? told : "");
    if (told) {
        Mem_Free(told);
    }
    return steps;
}

int Occurrences(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

const char *const kNote = "The system keeps the frame thread at nice";

TEST(FramePriority, ARaiseTheSystemAllowsIsTakenAndGivenBackOutOfFront) {
    int normal = getpriority(PRIO_PROCESS, 0);
    if (normal - 3 < -20) {
        GTEST_SKIP() << "this test process already runs at nice " << normal;
    }
    child_run_t run = InChild((rlim_t)(23 - normal), Life);
    if (!run.set_up) {
        // RLIMIT_NICE cannot be raised here: the rights of this process may
        // allow the raise instead.
        run = InChild(RLIM_INFINITY, Life);
    }
    if (!run.set_up) {
        GTEST_SKIP() << "neither RLIMIT_NICE nor this process's rights allow a raise here";
    }
    std::string n1 = std::to_string(normal - 1), n3 = std::to_string(normal - 3);
    EXPECT_EQ(run.report, n1 + " " + n3 + " " + n1 + " " + n3 + " \n");
}

TEST(FramePriority, ARefusedRaiseIsNotedOnceAndTheProgramGoesOn) {
    int normal = getpriority(PRIO_PROCESS, 0);
    const struct {
        const char *what;
        rlim_t limit;
        int thread, in_front;
    } cases[] = {
        {"no raise allowed", 0, normal, normal},
        {"one step allowed", (rlim_t)(21 - normal), normal - 1, normal - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.limit > 0 && normal - 1 < -20) {
            continue;
        }
        child_run_t run = InChild(c.limit, Life);
        if (!run.set_up) {
            // Lowering the limit is always allowed; raising it needs rights
            // this test process may not have.
            EXPECT_NE(c.limit, (rlim_t)0) << "the child could not be set up";
            continue;
        }
        std::string t = std::to_string(c.thread), f = std::to_string(c.in_front);
        std::string steps = run.report.substr(0, run.report.find('\n'));
        EXPECT_EQ(steps, t + " " + f + " " + t + " " + f + " ");
        EXPECT_EQ(Occurrences(run.report, kNote), 1) << run.report;
    }
}

}  // namespace
