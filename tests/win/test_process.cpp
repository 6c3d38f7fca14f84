/*
 * Checks how arguments, failure texts and console output survive when processes are started and
 * restarted, by running real child programs in a temporary home. Each test sets environment
 * variables, starts a program through Run or MT_ForkProcess, waits until no descendant is left,
 * and only then reads the files left behind. The probe reports through the file named in
 * PROBE_OUT, which Records parses, while the main program's messages and console text are read
 * from its logs.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/stringz.h"
#include "win/win_mt_process.h"
#include "win_version.h"

extern char **environ;

namespace {

// This test process adopts every orphaned descendant, so waiting until no
// child is left means the whole chain of restarts has finished.
void WaitForAllDescendants() {
    int status;
    // The loop ends when waitpid fails with anything but EINTR, normally ECHILD once no child is
    // left. Exit statuses are dropped, so the tests judge by the files written. A helper left
    // running by this process would block here.
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

// Returns one vector per recorded start. "argc=3" followed by the lines "cv_probe", "--panic" and
// "text" gives one record of three strings; an empty argument is an empty line and is kept. Lines
// outside a record are skipped.
std::vector<std::vector<std::string>> Records(const std::string &file) {
    std::vector<std::vector<std::string>> records;
    std::string text = TestEnv_ReadFile(file);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("argc=", 0) == 0) {
            records.emplace_back();
            int n = atoi(line.c_str() + 5);
            for (int i = 0; i < n; i++) {
                end = text.find('\n', pos);
                records.back().push_back(text.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    }
    return records;
}

struct ProcessTest : ::testing::Test {
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        home = TestEnv_Home();
        out = home + "/records.txt";
        setenv("PROBE_OUT", out.c_str(), 1);
        // Variables set by one test stay in this process and pass to later children, so the
        // probe's switches are cleared before each test.
        unsetenv("PROBE_PANIC_AGAIN");
        unsetenv("PROBE_NO_FOLDERS");
    }
    // The program in args[0] must be a path, since posix_spawn does not search PATH. The pointers
    // in argv refer to this function's own copy of the strings.
    void Run(std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        WaitForAllDescendants();
    }
    std::string home, out;
};

TEST_F(ProcessTest, ForkedArgumentsArriveWhole) {
    std::u16string exe = CV_PROBE_U;
    const char16_t *args[] = {u"record", u"two words", u"\"quoted\" \"\"\" text", u"--leading", u"", u"caf\u00e9;rm -rf"};
    ASSERT_EQ(MT_ForkProcess(args, 6, exe.c_str()), 1);
    WaitForAllDescendants();
    auto records = Records(out);
    ASSERT_EQ(records.size(), 1u);
    // Six arguments go in and seven are recorded, because the program's name comes first. The
    // single UTF-16 unit 00e9 arrives as the two UTF-8 bytes c3 a9.
    EXPECT_EQ(records[0], (std::vector<std::string>{"cv_probe", "record", "two words", "\"quoted\" \"\"\" text",
                                                    "--leading", "", "caf\xc3\xa9;rm -rf"}));
    EXPECT_EQ(MT_ForkProcess(args, 1, u"/nonexistent/program"), 0);
}

TEST_F(ProcessTest, PanicWritesTheFileAndRestartsWithTheText) {
    Run({CV_PROBE, "panic", "Assert fail in painter.cpp @ 12"});
    EXPECT_EQ(TestEnv_ReadFile(home + "/Documents/Corvella/Log/panic.txt"), "Assert fail in painter.cpp @ 12\n");
    auto records = Records(out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"cv_probe", "--panic", "Assert fail in painter.cpp @ 12"}));
}

TEST_F(ProcessTest, LongPanicTextIsCutForTheRestartButKeptInTheFile) {
    std::string text(1500, 'p');
    Run({CV_PROBE, "panic", text});
    EXPECT_EQ(TestEnv_ReadFile(home + "/Documents/Corvella/Log/panic.txt"), text + "\n");
    auto records = Records(out);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 3u);
    // Of the 1500 characters, the restart gets the first 1009, while the file keeps them all plus
    // a line end.
    EXPECT_EQ(records[0][2], text.substr(0, 1009));
}

TEST_F(ProcessTest, MissingLogFolderStillRestarts) {
    setenv("PROBE_NO_FOLDERS", "1", 1);
    Run({CV_PROBE, "panic", "no folder"});
    struct stat st;
    EXPECT_NE(stat((home + "/Documents/Corvella/Log/panic.txt").c_str(), &st), 0);
    EXPECT_EQ(Records(out).size(), 1u);
}

// A failure inside a process that only shows a failure ends there.
TEST_F(ProcessTest, PanicProcessNeverRestartsAgain) {
    setenv("PROBE_PANIC_AGAIN", "1", 1);
    Run({CV_PROBE, "panic", "first failure"});
    EXPECT_EQ(Records(out).size(), 1u);
    // The second text replaces the first in the file instead of following it.
    EXPECT_EQ(TestEnv_ReadFile(home + "/Documents/Corvella/Log/panic.txt"), "second failure\n");
}

TEST_F(ProcessTest, ProgramShowsAPanicTextAndStopsThere) {
    std::string log = home + "/messages.txt";
    setenv("CORVELLA_MESSAGE_LOG", log.c_str(), 1);
    Run({CV_CORVELLA, "--panic", "Something \"broke\" here"});
    TestEnv_RestoreMessageLog();
    EXPECT_EQ(TestEnv_ReadFile(log), "Corvella Error\nSomething \"broke\" here\n");
    struct stat st;
    EXPECT_EQ(stat((home + "/Documents/Corvella/Log").c_str(), &st), 0);  // folders aside, nothing else
}

TEST_F(ProcessTest, ProgramLogsItsBannerWithLogConsole) {
    // An unknown option ends the program right after its banner, before any
    // window; its message goes to the log instead of a box.
    setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
    Run({CV_CORVELLA, "--log-console", "--no-such-option"});
    TestEnv_RestoreMessageLog();
    EXPECT_NE(TestEnv_ReadFile(home + "/messages.log").find("Unknown argument \"--no-such-option\""), std::string::npos);
    std::string console = TestEnv_ReadFile(home + "/Documents/Corvella/Log/console.txt");
    char banner[64];
    snprintf(banner, sizeof(banner), "Corvella %d.%d.%d linux64 desktop release ", CORVELLA_VERSION_MAJOR,
             CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    // Searching backwards from position 0 can match only at the start, so the banner must open the
    // log; what follows its last space is left open.
    EXPECT_EQ(console.rfind(banner, 0), 0u) << console;
    EXPECT_NE(console.find("........log path: " + home + "/Documents/Corvella/Log/"), std::string::npos) << console;
}

}  // namespace
