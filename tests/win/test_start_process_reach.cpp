// The program's start and end as separate processes see them, on the real
// program under a private X server: a second start on a document that a
// window shows brings that window forward and ends; a plain second start
// leaves the most recent file to the window that shows it and keeps the
// user's setting; a start without a display fails with a status that says
// so; the end of the session (SIGTERM) ends the program within seconds and
// keeps the work; the logs the options ask for are written, and one
// process never empties the log another one writes. Odd things from outside
// (a FIFO or a name too long for a document, damaged settings, folders and
// FIFOs under the names of the program's files) never hang or silently
// change a start, and a start that failed ends with a status that says so.
//
// Every wait is on a condition the program shows, with a generous deadline.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/win/start_x11.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "win_version.h"

extern char **environ;

namespace {

const int SCREEN_W = 1280, SCREEN_H = 800;
const double DEADLINE_S = 60.0;

double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

bool WaitFor(const std::function<bool()> &condition, double seconds = DEADLINE_S) {
    for (double end = Now() + seconds; Now() < end; usleep(50 * 1000)) {
        if (condition()) {
            return true;
        }
    }
    return condition();
}

std::string home;

// One process of the program.
struct program_t {
    pid_t pid = 0;
    int status = -2;

    // `without_display`: the environment lacks DISPLAY.
    bool Start(const std::vector<std::string> &arguments, bool without_display = false) {
        std::vector<std::string> args = {CORVELLA_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (char **e = environ; *e; e++) {
            if (!without_display || strncmp(*e, "DISPLAY=", 8) != 0) {
                envp.push_back(*e);
            }
        }
        envp.push_back(nullptr);
        // What it says goes to a file, so that a program outliving the test
        // keeps no pipe of the test's open.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = home + "/program.out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return error == 0;
    }
    bool Running(void) {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid = 0;
        }
        return pid > 0;
    }
    // The exit status; -1 when it did not end by itself in time.
    int WaitForExit(double seconds = DEADLINE_S) {
        if (!WaitFor([&] { return !Running(); }, seconds)) {
            Kill();
            return -1;
        }
        return status;
    }
    // The session ends under it.
    int Terminate(void) {
        if (pid > 0) {
            kill(pid, SIGTERM);
        }
        return WaitForExit();
    }
    void Kill(void) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    ~program_t() { Kill(); }
};

// The program's mapped window, or 0 once the program ended without one.
unsigned long WaitForWindow(program_t &program) {
    unsigned long window = 0;
    WaitFor([&] {
        for (unsigned long w : StartX11_ProgramWindows()) {
            window = StartX11_WindowPid(w) == program.pid ? w : window;
        }
        return window != 0 || !program.Running();
    });
    return window;
}

bool StartsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The title ends with the marker of a document whose work is all stored
// ("  ") or not ("* ").
bool TitleSays(unsigned long window, const std::string &marker) {
    return EndsWith(StartX11_WindowTitle(window), "%" + marker);
}

int Xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return TestX11_Run(all);
}

// A horizontal stroke with the left button across the window's middle; the
// row and the columns it crossed.
struct stroke_t {
    int y, x0, x1;
};
stroke_t Stroke(unsigned long window) {
    int x, y, w, h;
    StartX11_WindowBox(window, &x, &y, &w, &h);
    stroke_t s = {y + h / 2, x + w / 2 - 150, x + w / 2 + 150};
    Xdotool({"mousemove", std::to_string(s.x0), std::to_string(s.y)});
    Xdotool({"mousedown", "1"});
    for (int px = s.x0; px <= s.x1; px += 10) {
        Xdotool({"mousemove", std::to_string(px), std::to_string(s.y)});
    }
    Xdotool({"mouseup", "1"});
    return s;
}

// Pixels of the stroke's row darker than the white paper.
int Painted(const stroke_t &s) {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb = StartX11_Screen(&width, &height);
    int n = 0;
    for (int x = s.x0 + 20; !rgb.empty() && x <= s.x1 - 20; x++) {
        const unsigned char *p = &rgb[((size_t)s.y * (size_t)width + (size_t)x) * 3];
        n += (p[0] + p[1] + p[2]) / 3 < 200;
    }
    return n;
}

std::string Setting(const char *name) {
    char16_t value[256], wide[128];
    for (int i = 0; (wide[i] = (char16_t)name[i]) != 0; i++) {
    }
    if (Sys_RegistryRead(wide, value, 256) != 0) {
        return "<none>";
    }
    std::string text;
    for (int i = 0; value[i]; i++) {
        text += (char)value[i];
    }
    return text;
}

void SetSetting(const char *name, const char *text) {
    char16_t wide[128], value[256];
    for (int i = 0; (wide[i] = (char16_t)name[i]) != 0; i++) {
    }
    for (int i = 0; (value[i] = (char16_t)text[i]) != 0; i++) {
    }
    ASSERT_EQ(Sys_RegistryWrite(wide, value), 0);
}

void DeleteSetting(const char *name) {
    char16_t wide[128];
    for (int i = 0; (wide[i] = (char16_t)name[i]) != 0; i++) {
    }
    Sys_RegistryDelete(wide);
}

int RecoveryFiles(const std::string &folder) {
    int n = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            n += EndsWith(entry->d_name, ".cvl");
        }
        closedir(dir);
    }
    return n;
}

std::string Messages(void) { return TestEnv_ReadFile(home + "/messages.log"); }

class StartProcess : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = TestEnv_Home();
        setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
        // In the sanitizer build the status must say how the program ended,
        // not what the GL driver keeps after it is unloaded.
        setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
        server_up = TestX11_StartXvfbSized(SCREEN_W, SCREEN_H);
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
        SetSetting("auto_save", "1");
    }
    static bool server_up;
};
bool StartProcess::server_up;

TEST_F(StartProcess, ASecondStartOnAShownDocumentBringsItsWindowForwardAndEnds) {
    program_t first;
    ASSERT_TRUE(first.Start({"one.cvl"}));
    const std::string one = home + "/one.cvl";
    unsigned long window = WaitForWindow(first);
    ASSERT_NE(window, 0u) << Messages();
    // The window names its file for the starts that follow.
    EXPECT_TRUE(WaitFor([&] { return StartX11_WindowDocument(window) == one; })) << StartX11_WindowDocument(window);
    // The name is published before the window is shown; on a server without
    // a window manager the showing takes the focus, so the focus is moved
    // away only after that.
    ASSERT_TRUE(WaitFor([&] { return StartX11_Focus() == window; }));
    ASSERT_EQ(symlink(one.c_str(), (home + "/link.cvl").c_str()), 0);
    unsigned long elsewhere = StartX11_PlainWindow();
    for (const std::string &argument : {std::string("one.cvl"), std::string("./link.cvl"), one}) {
        SCOPED_TRACE(argument);
        StartX11_SetFocus(elsewhere);
        ASSERT_EQ(StartX11_Focus(), elsewhere);
        program_t second;
        ASSERT_TRUE(second.Start({argument}));
        EXPECT_EQ(second.WaitForExit(), 0);
        EXPECT_EQ(StartX11_Focus(), window);
        EXPECT_EQ(StartX11_ProgramWindows().size(), 1u);
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_TRUE(first.Running());
    StartX11_DestroyWindow(elsewhere);
    EXPECT_EQ(first.Terminate(), 0);
}

TEST_F(StartProcess, APlainSecondStartLeavesTheMostRecentFileToItsWindow) {
    const std::string recent = home + "/recent.cvl";
    {
        // The file becomes the most recent one.
        program_t once;
        ASSERT_TRUE(once.Start({recent}));
        ASSERT_NE(WaitForWindow(once), 0u) << Messages();
        ASSERT_EQ(once.Terminate(), 0);
    }
    SetSetting("auto_open_most_recent", "1");
    program_t first;
    ASSERT_TRUE(first.Start({}));
    unsigned long window = WaitForWindow(first);
    ASSERT_NE(window, 0u) << Messages();
    ASSERT_TRUE(WaitFor([&] { return StartsWith(StartX11_WindowTitle(window), "recent.cvl - ["); }))
        << "the most recent file was not opened: " << StartX11_WindowTitle(window);
    // A second plain start: a new document of its own, no error, the setting kept.
    program_t second;
    ASSERT_TRUE(second.Start({}));
    unsigned long other = WaitForWindow(second);
    ASSERT_NE(other, 0u) << Messages();
    EXPECT_TRUE(WaitFor([&] { return TitleSays(other, "* ") || TitleSays(other, "  "); }));
    EXPECT_FALSE(StartsWith(StartX11_WindowTitle(other), "recent.cvl")) << StartX11_WindowTitle(other);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_EQ(first.Terminate(), 0);
    EXPECT_EQ(Setting("auto_open_most_recent"), "1");
}

TEST_F(StartProcess, AStartWithoutADisplayFailsWithAStatusThatSaysSo) {
    program_t program;
    ASSERT_TRUE(program.Start({"--force-new"}, true));
    int status = program.WaitForExit();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "it did not end";
    EXPECT_NE(Messages().find("Corvella cannot open the display"), std::string::npos) << Messages();
}

TEST_F(StartProcess, TheEndOfTheSessionEndsTheProgramAndKeepsTheWork) {
    // A named document without automatic saving: the stroke is written but
    // never committed when the session ends.
    SetSetting("auto_save", "0");
    const std::string art = home + "/art.cvl";
    stroke_t stroke;
    int painted = 0;
    {
        program_t program;
        ASSERT_TRUE(program.Start({art}));
        unsigned long window = WaitForWindow(program);
        ASSERT_NE(window, 0u) << Messages();
        ASSERT_TRUE(WaitFor([&] { return TitleSays(window, "  "); })) << StartX11_WindowTitle(window);
        stroke = Stroke(window);
        ASSERT_TRUE(WaitFor([&] { return TitleSays(window, "* "); })) << StartX11_WindowTitle(window);
        ASSERT_TRUE(WaitFor([&] { return (painted = Painted(stroke)) > 100; })) << painted;
        EXPECT_EQ(program.Terminate(), 0) << "still running after the end of the session";
    }
    EXPECT_EQ(Messages(), "");
    {
        // The next start shows the stroke, with nothing left unsaved.
        program_t again;
        ASSERT_TRUE(again.Start({art}));
        unsigned long window = WaitForWindow(again);
        ASSERT_NE(window, 0u) << Messages();
        ASSERT_TRUE(WaitFor([&] { return TitleSays(window, "  "); })) << StartX11_WindowTitle(window);
        int shown = 0;
        EXPECT_TRUE(WaitFor([&] { return (shown = Painted(stroke)) >= painted * 9 / 10; }))
            << shown << " of " << painted;
        EXPECT_EQ(again.Terminate(), 0);
    }

    // An untitled document stays in the recovery folder for the next start.
    const std::string recovery = TestEnv_ProgramFolder(PATH_RECOVERY);
    TestEnv_RemoveTree(recovery);
    program_t untitled;
    ASSERT_TRUE(untitled.Start({"--force-new"}));
    unsigned long window = WaitForWindow(untitled);
    ASSERT_NE(window, 0u) << Messages();
    Stroke(window);
    ASSERT_TRUE(WaitFor([&] { return TitleSays(window, "* "); })) << StartX11_WindowTitle(window);
    EXPECT_EQ(untitled.Terminate(), 0);
    EXPECT_EQ(RecoveryFiles(recovery), 1);
    TestEnv_RemoveTree(recovery);
}

TEST_F(StartProcess, TheLogsAskedForAreWrittenAndNoProcessEmptiesAnothersLog) {
    const std::string log = TestEnv_ProgramFolder(PATH_LOG);
    program_t first;
    ASSERT_TRUE(first.Start({"--log-console", "--log-session", home + "/logged.cvl"}));
    unsigned long window = WaitForWindow(first);
    ASSERT_NE(window, 0u) << Messages();
    char banner[64];
    snprintf(banner, sizeof(banner), "Corvella %d.%d.%d linux64 desktop release ", CORVELLA_VERSION_MAJOR,
             CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    const std::string process = "...Process:  " + std::to_string(first.pid);
    auto first_logged = [&] { return TestEnv_ReadFile(log + "/console.txt").find(process) != std::string::npos; };
    EXPECT_EQ(TestEnv_ReadFile(log + "/console.txt").rfind(banner, 0), 0u) << TestEnv_ReadFile(log + "/console.txt");
    EXPECT_TRUE(first_logged());

    // A window started beside it (as File > New starts one) leaves its log.
    program_t second;
    ASSERT_TRUE(second.Start({"--force-new"}));
    ASSERT_NE(WaitForWindow(second), 0u) << Messages();
    EXPECT_TRUE(first_logged());
    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_EQ(first.Terminate(), 0);
    // The storage calls of the first one's session.
    EXPECT_NE(TestEnv_ReadFile(log + "/session.txt").find("OPEN"), std::string::npos)
        << TestEnv_ReadFile(log + "/session.txt");

    // A panic restart shows what the failing process did last: it keeps the log.
    program_t panic;
    ASSERT_TRUE(panic.Start({"--panic", "Assert fail in test @ 1"}));
    EXPECT_EQ(panic.WaitForExit(), 0);
    EXPECT_NE(Messages().find("Assert fail in test @ 1"), std::string::npos) << Messages();
    EXPECT_TRUE(first_logged());

    // Alone, a start empties it again.
    program_t alone;
    ASSERT_TRUE(alone.Start({"--force-new"}));
    ASSERT_NE(WaitForWindow(alone), 0u) << Messages();
    EXPECT_FALSE(first_logged());
    EXPECT_EQ(alone.Terminate(), 0);
}

// ---- odd things from outside -------------------------------------------------------

// An existing document at a path of exactly `length` characters, a copy of
// `document`.
std::string DocumentAtLength(const std::string &document, size_t length) {
    std::string folder = home + "/long";
    mkdir(folder.c_str(), 0700);
    const std::string name = "/doc.cvl";
    while (folder.size() + 1 + name.size() < length) {
        folder += "/" + std::string(std::min<size_t>(60, length - folder.size() - 1 - name.size()), 'd');
        mkdir(folder.c_str(), 0700);
    }
    std::string path = folder + name;
    TestEnv_WriteFile(path, TestEnv_ReadFile(document));
    return path;
}

// A FIFO under a document's name (given or the most recent file) or a name
// too long to open: the start ends at once, says which file, and fails.
TEST_F(StartProcess, ADocumentThatCannotBeOpenedIsNamedAndTheStartFails) {
    const std::string made = home + "/made.cvl";
    {
        program_t maker;
        ASSERT_TRUE(maker.Start({made}));
        unsigned long window = WaitForWindow(maker);
        ASSERT_NE(window, 0u) << Messages();
        ASSERT_TRUE(WaitFor([&] { return TitleSays(window, "  "); })) << StartX11_WindowTitle(window);
        ASSERT_EQ(maker.Terminate(), 0);
    }
    ASSERT_EQ(mkfifo((home + "/pipe.cvl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((home + "/recent-pipe.cvl").c_str(), 0600), 0);
    const std::string too_long = DocumentAtLength(made, 289);
    ASSERT_EQ(too_long.size(), 289u);
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        bool most_recent;  // recent-pipe.cvl is the most recent file, opened at start
        std::string message;
        bool held = false;  // this test holds made.cvl as another program would
    } cases[] = {
        {"a FIFO on the command line", {"pipe.cvl"}, false,
         "/pipe.cvl\": it is not a file but a pipe or a device, which holds no picture."},
        {"a FIFO as the most recent file", {}, true,
         "/recent-pipe.cvl\": it is not a file but a pipe or a device, which holds no picture."},
        {"an existing document at a path too long", {too_long}, false,
         "\"" + too_long + "\" is longer than the 260 characters a path may have in Corvella.\n\nCorvella cannot open "
         "it. Move the file to a folder with a shorter path"},
        // Another program holds it, and no window of this display shows it
        // (a window on another display, say): the start says so.
        {"a document another program holds", {"made.cvl"}, false,
         "Could not open \"made.cvl\" (Could not open file)\nAnother program has this file open", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((home + "/messages.log").c_str());
        if (c.most_recent) {
            SetSetting("auto_open_most_recent", "1");
            SetSetting("file_history_path_0", (home + "/recent-pipe.cvl").c_str());
            SetSetting("file_history_time_0", "1700000000");
        }
        int holder = -1;
        if (c.held) {
            holder = open(made.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        program_t program;
        ASSERT_TRUE(program.Start(c.arguments));
        int status = program.WaitForExit();
        if (holder >= 0) {
            close(holder);
        }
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

TEST_F(StartProcess, DamagedSettingsAndOddFilesNeverStopAStart) {
    const char *placement[] = {"corvella_window_x", "corvella_window_y", "corvella_window_w", "corvella_window_h"};
    struct Case {
        const char *name;
        std::function<void()> damage;
        std::function<void()> repair;
        bool stroke = false;  // the damage shows in the first stroke
    } cases[] = {
        {"a unit no document has", [] { SetSetting("last_unit", "-9"); }, [] { DeleteSetting("last_unit"); }},
        {"a history limit beyond any number", [] { SetSetting("last_snapshot_limit", "1e308"); },
         [] { DeleteSetting("last_snapshot_limit"); }, true},
        {"a window placement in exponent form",
         [&] {
             for (const char *name : placement) {
                 SetSetting(name, "1e26");
             }
         },
         [&] {
             for (const char *name : placement) {
                 DeleteSetting(name);
             }
         }},
        {"a window placement beyond any screen",
         [&] {
             for (const char *name : placement) {
                 SetSetting(name, "100000000000000000000000000");
             }
         },
         [&] {
             for (const char *name : placement) {
                 DeleteSetting(name);
             }
         }},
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
             ASSERT_EQ(mkdir((TestEnv_ProgramFolder(PATH_CONFIG) + "/shortcuts.json").c_str(), 0700), 0);
             ASSERT_EQ(mkfifo((TestEnv_ProgramFolder(PATH_COLOR) + "/swatches.json").c_str(), 0600), 0);
         },
         [] {
             rmdir((TestEnv_ProgramFolder(PATH_CONFIG) + "/shortcuts.json").c_str());
             unlink((TestEnv_ProgramFolder(PATH_COLOR) + "/swatches.json").c_str());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((home + "/messages.log").c_str());
        c.damage();
        program_t program;
        ASSERT_TRUE(program.Start({"--force-new"}));
        unsigned long window = WaitForWindow(program);
        EXPECT_NE(window, 0u) << Messages();
        EXPECT_TRUE(WaitFor([&] { return TitleSays(window, "* ") || TitleSays(window, "  "); }))
            << StartX11_WindowTitle(window);
        if (window != 0) {
            // On the screen, and large enough to paint in.
            int x, y, w, h;
            StartX11_WindowBox(window, &x, &y, &w, &h);
            EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= SCREEN_W && y + h <= SCREEN_H && w >= 400 && h >= 300)
                << x << "," << y << " " << w << "x" << h;
        }
        if (c.stroke && window != 0) {
            stroke_t stroke = Stroke(window);
            EXPECT_TRUE(WaitFor([&] { return Painted(stroke) > 0; })) << Messages();
            // A step of the untitled document's history.
            EXPECT_TRUE(WaitFor([&] { return TitleSays(window, "* "); })) << StartX11_WindowTitle(window);
        }
        EXPECT_EQ(program.Terminate(), 0);
        EXPECT_EQ(Messages(), "");
        c.repair();
    }
}

// The process that stopped on a failed assertion says so to whoever
// started it; the restart that shows the text still comes.
TEST_F(StartProcess, AProcessThatStopsOnAFailedAssertionEndsWithAFailure) {
    const std::string records = home + "/probe.txt";
    setenv("PROBE_OUT", records.c_str(), 1);
    pid_t pid = 0;
    std::vector<char *> argv = {(char *)CV_PROBE, (char *)"panic", (char *)"Found a bug at test @ 1", nullptr};
    ASSERT_EQ(posix_spawn(&pid, CV_PROBE, nullptr, nullptr, argv.data(), environ), 0);
    program_t probe;
    probe.pid = pid;
    EXPECT_EQ(probe.WaitForExit(), 1);
    EXPECT_TRUE(WaitFor([&] { return TestEnv_ReadFile(records).find("--panic") != std::string::npos; }))
        << TestEnv_ReadFile(records);
    unsetenv("PROBE_OUT");
}

}  // namespace
