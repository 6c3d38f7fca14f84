// Starts of the real program on odd things from outside, on a private X
// server: a FIFO under a document's name (on the command line or as the
// most recent file), a document whose path is too long to open, damaged
// settings, a folder and a FIFO under the names of the shortcut and swatch
// files. A start never hangs and never fails without a word; one that
// could not open its document, or that stopped on a failed assertion,
// ends with a status that says so.
//
// Every wait is on a condition the program shows, with a generous deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/win/start_x11.h"
#include "utilities/stringz.h"
#include "win/win_mt_path.h"

extern char **environ;

namespace {

const double DEADLINE_S = 60.0;

double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

bool WaitFor(const std::function<bool()> &condition) {
    for (double end = Now() + DEADLINE_S; Now() < end; usleep(50 * 1000)) {
        if (condition()) {
            return true;
        }
    }
    return condition();
}

std::string home;

// Starts `program` with `arguments`; its output goes to a file.
pid_t Spawn(const std::string &program, const std::vector<std::string> &arguments) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = home + "/program.out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

// The exit status once `pid` ended; -1 when it did not end in time (it is
// killed then) or ended on a signal.
int ExitStatus(pid_t pid) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's mapped window, or 0 once it ended without one.
unsigned long WaitForWindow(pid_t pid) {
    unsigned long window = 0;
    WaitFor([&] {
        for (unsigned long w : StartX11_ProgramWindows()) {
            window = StartX11_WindowPid(w) == pid ? w : window;
        }
        return window != 0 || kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid;
    });
    return window;
}

std::u16string Wide(const char *text) {
    std::u16string w;
    for (const char *p = text; *p; p++) {
        w.push_back((unsigned char)*p);
    }
    return w;
}

void SetSetting(const char *name, const std::string &text) {
    ASSERT_EQ(Sys_RegistryWrite(Wide(name).c_str(), Wide(text.c_str()).c_str()), 0);
}

void DeleteSetting(const char *name) { Sys_RegistryDelete(Wide(name).c_str()); }

std::string Setting(const char *name) {
    char16_t value[512];
    if (Sys_RegistryRead(Wide(name).c_str(), value, 512) != 0) {
        return "<none>";
    }
    std::string text;
    for (int i = 0; value[i]; i++) {
        text += (char)value[i];
    }
    return text;
}

std::string Folder(int kind) {
    char16_t wide[MT_PATH_SIZE];
    char path[4096];
    if (!MT_GetPathEx(kind, nullptr, wide) || Str_WideToUtf8(path, wide, sizeof(path)) < 0) {
        return "";
    }
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string Messages(void) { return TestEnv_ReadFile(home + "/messages.log"); }

// An existing document at a path of exactly `length` characters.
std::string DocumentAtLength(size_t length) {
    std::string folder = home + "/long";
    mkdir(folder.c_str(), 0700);
    const std::string name = "/doc.cvl";
    while (folder.size() + 1 + name.size() < length) {
        folder += "/" + std::string(std::min<size_t>(60, length - folder.size() - 1 - name.size()), 'd');
        mkdir(folder.c_str(), 0700);
    }
    std::string path = folder + name;
    TestEnv_WriteFile(path, TestEnv_ReadFile(home + "/made.cvl"));
    return path;
}

class OddStarts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = TestEnv_Home();
        setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
        // The status must say how the program ended, not what the GL
        // driver keeps after it is unloaded.
        setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
        server_up = TestX11_StartXvfbSized(1280, 800);
    }
    static void TearDownTestSuite() {
        StartX11_Close();
        TestX11_StopXvfb();
        unsetenv("CORVELLA_MESSAGE_LOG");
    }
    void SetUp() override {
        if (!server_up) {
            GTEST_SKIP() << "no Xvfb";
        }
        ASSERT_EQ(chdir(home.c_str()), 0);
        unlink((home + "/messages.log").c_str());
        SetSetting("auto_open_most_recent", "0");
    }
    static bool server_up;
};
bool OddStarts::server_up;

TEST_F(OddStarts, ADocumentThatCannotBeOpenedIsNamedAndTheStartFails) {
    // A document as the program makes it, to be found at a path too long.
    {
        pid_t maker = Spawn(CORVELLA_PROGRAM, {home + "/made.cvl"});
        ASSERT_NE(WaitForWindow(maker), 0u) << Messages();
        kill(maker, SIGTERM);
        ASSERT_EQ(ExitStatus(maker), 0) << Messages();
    }
    ASSERT_EQ(mkfifo((home + "/pipe.cvl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((home + "/recent.cvl").c_str(), 0600), 0);
    const std::string too_long = DocumentAtLength(289);
    ASSERT_EQ(too_long.size(), 289u);
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        bool most_recent;  // recent.cvl is the most recent file, opened at start
        std::string message;
    } cases[] = {
        {"a FIFO on the command line", {"pipe.cvl"}, false,
         "Couldn't open file \"pipe.cvl\" (Could not read from file)"},
        {"a FIFO as the most recent file", {}, true, "Couldn't open file \"recent.cvl\" (Could not read from file)"},
        {"an existing document at a path too long", {too_long}, false, "Couldn't open file " + too_long},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((home + "/messages.log").c_str());
        if (c.most_recent) {
            SetSetting("auto_open_most_recent", "1");
            SetSetting("file_history_path_0", home + "/recent.cvl");
            SetSetting("file_history_time_0", "1700000000");
        }
        pid_t pid = Spawn(CORVELLA_PROGRAM, c.arguments);
        ASSERT_NE(pid, 0);
        int status = ExitStatus(pid);
        EXPECT_NE(status, -1) << "it did not end";
        EXPECT_NE(status, 0);
        EXPECT_NE(Messages().find(c.message), std::string::npos) << Messages();
        if (c.most_recent) {
            // It is not tried again at every start.
            EXPECT_EQ(Setting("auto_open_most_recent"), "0");
            DeleteSetting("file_history_path_0");
            DeleteSetting("file_history_time_0");
        }
    }
}

TEST_F(OddStarts, DamagedSettingsAndOddFilesNeverStopAStart) {
    struct Case {
        const char *name;
        std::function<void()> damage;
        std::function<void()> repair;
    } cases[] = {
        {"a unit no document has", [] { SetSetting("last_unit", "-9"); }, [] { DeleteSetting("last_unit"); }},
        {"a resolution and a background out of range",
         [] {
             SetSetting("last_resolution", "-300");
             SetSetting("last_background_v2", "inf -5 7");
         },
         [] {
             DeleteSetting("last_resolution");
             DeleteSetting("last_background_v2");
         }},
        {"a folder and a FIFO under the shortcut and swatch files' names",
         [] {
             ASSERT_EQ(mkdir((Folder(PATH_CONFIG) + "/shortcuts.json").c_str(), 0700), 0);
             ASSERT_EQ(mkfifo((Folder(PATH_COLOR) + "/swatches.json").c_str(), 0600), 0);
         },
         [] {
             rmdir((Folder(PATH_CONFIG) + "/shortcuts.json").c_str());
             unlink((Folder(PATH_COLOR) + "/swatches.json").c_str());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((home + "/messages.log").c_str());
        c.damage();
        pid_t pid = Spawn(CORVELLA_PROGRAM, {"--force-new"});
        ASSERT_NE(pid, 0);
        EXPECT_NE(WaitForWindow(pid), 0u) << Messages();
        kill(pid, SIGTERM);
        EXPECT_EQ(ExitStatus(pid), 0);
        EXPECT_EQ(Messages(), "");
        c.repair();
    }
}

TEST_F(OddStarts, AProcessThatStopsOnAFailedAssertionEndsWithAFailure) {
    const std::string records = home + "/probe.txt";
    setenv("PROBE_OUT", records.c_str(), 1);
    pid_t pid = Spawn(CV_PROBE, {"panic", "Found a bug at test @ 1"});
    ASSERT_NE(pid, 0);
    EXPECT_EQ(ExitStatus(pid), 1);
    // The restart that shows the text still comes.
    EXPECT_TRUE(WaitFor([&] { return TestEnv_ReadFile(records).find("--panic") != std::string::npos; }))
        << TestEnv_ReadFile(records);
    unsetenv("PROBE_OUT");
}

}  // namespace
