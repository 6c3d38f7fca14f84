// An export ended by force (kill -9) leaves its temporary file beside the
// picture it was to replace. The next export of the same kind into that
// folder takes it away, and only what such a write leaves: a file of
// exactly that name's form, of this user, whose process no longer runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/common/test_env.h"
#include "utilities/mt_file.h"
#include "utilities/stringz.h"

namespace {

// The number of a process that has ended: a child that exits at once,
// waited for.
pid_t EndedProcess() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(ExportLeftovers, TheNextExportIntoTheFolderTakesAwayWhatADeadWriterLeft) {
    const std::string folder = TestEnv_Home() + "/exports";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A process that runs while the export is written: its file is a write
    // at work, never taken.
    pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(running, 0);
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(running);
    struct Case {
        std::string name;
        bool link;  // a symbolic link, not a file
        bool taken;
    } cases[] = {
        {"picture.png." + dead + ".tmp", false, true},
        {"other.png." + dead + ".tmp", false, true},
        {"OTHER.PNG." + dead + ".tmp", false, true},
        {"picture.png." + alive + ".tmp", false, false},
        {"picture.jpg." + dead + ".tmp", false, false},
        {"notes." + dead + ".tmp", false, false},
        {"picture.png.tmp", false, false},
        {"picture.png.12x4.tmp", false, false},
        {"picture.png." + dead + ".tmp.old", false, false},
        {"png." + dead + ".tmp", false, false},
        {"linked.png." + dead + ".tmp", true, false},
    };
    TestEnv_WriteFile(folder + "/target", "kept");
    for (const Case &c : cases) {
        const std::string path = folder + "/" + c.name;
        if (c.link) {
            ASSERT_EQ(symlink("target", path.c_str()), 0);
        } else {
            TestEnv_WriteFile(path, "half a picture");
        }
    }
    char16_t wide[1024];
    ASSERT_GE(Str_Utf8ToWide(wide, (folder + "/picture.png").c_str(), 1024), 0);
    ASSERT_EQ(MT_WriteWholeFile(wide, 4, "\x89PNG"), 4);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    for (const Case &c : cases) {
        EXPECT_EQ(Exists(folder + "/" + c.name), !c.taken) << c.name;
    }
    EXPECT_EQ(TestEnv_ReadFile(folder + "/picture.png"), "\x89PNG");
    EXPECT_EQ(TestEnv_ReadFile(folder + "/target"), "kept");
}

}  // namespace
