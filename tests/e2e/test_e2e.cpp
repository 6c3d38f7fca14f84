// The program as a person uses it: started on a named document under a
// private X server (no window manager), driven with real X input (XTest
// through xdotool), looked at through screenshots: a stroke, undo and redo,
// closed with the title bar's close button, and started again on the same
// document.
//
// Every wait is on a condition with a generous deadline, so a loaded
// machine makes the test slower, never wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"

extern char **environ;

namespace {

const int SCREEN_W = 1280, SCREEN_H = 800;
const double DEADLINE_S = 90.0;

std::string home;

double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void Pause(int ms) { usleep((useconds_t)ms * 1000); }

bool WaitFor(const std::function<bool()> &condition, double seconds = DEADLINE_S) {
    double end = Now() + seconds;
    while (Now() < end) {
        if (condition()) {
            return true;
        }
        Pause(100);
    }
    return condition();
}

std::string Output(const std::vector<std::string> &args) {
    std::string out = home + "/out.txt";
    if (TestX11_Run(args, "", out) != 0) {
        return "";
    }
    std::string text = TestEnv_ReadFile(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

int Xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return TestX11_Run(all);
}

struct screen_t {
    std::string rgba;
    int Luma(int x, int y) const {
        size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
        if (i + 3 >= rgba.size()) {
            return -1;
        }
        return ((uint8_t)rgba[i] + (uint8_t)rgba[i + 1] + (uint8_t)rgba[i + 2]) / 3;
    }
};

[[maybe_unused]] screen_t Screenshot(void) {
    screen_t s;
    std::string file = home + "/screen.rgba";
    if (TestX11_Run({"/usr/bin/import", "-window", "root", "-depth", "8", "rgba:" + file}) == 0) {
        s.rgba = TestEnv_ReadFile(file);
    }
    if (s.rgba.size() != (size_t)SCREEN_W * SCREEN_H * 4) {
        s.rgba.clear();
    }
    return s;
}

struct program_t {
    pid_t pid = 0;
    std::string window;

    bool Start(const std::string &document) {
        std::vector<std::string> args = {CORVELLA_E2E_PROGRAM, document};
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }
    // False at once when the program ends without a window.
    bool WaitForWindow(void) {
        bool ended = false;
        WaitFor([&] {
            window = Output({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "CorvellaWindow"});
            size_t newline = window.find('\n');
            if (newline != std::string::npos) {
                window = window.substr(0, newline);
            }
            ended = !Running();
            return ended || !window.empty();
        });
        return !ended && !window.empty();
    }
    std::string Title(void) { return Output({"/usr/bin/xdotool", "getwindowname", window}); }
    bool Running(void) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // The exit status, -1 when it did not end in time (then it is killed).
    int WaitForExit(void) {
        int status = 0;
        double end = Now() + DEADLINE_S;
        while (Now() < end) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            Pause(100);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
        return -1;
    }
    ~program_t() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// How many pixels of a rectangle differ between two screenshots; -1 when
// either screenshot failed, so neither "changed" nor "unchanged" holds.
[[maybe_unused]] int Differing(const screen_t &a, const screen_t &b, int x0, int y0, int x1, int y1) {
    if (a.rgba.size() != b.rgba.size() || a.rgba.size() < 4 * (size_t)SCREEN_W * (size_t)y1) {
        return -1;
    }
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
            n += a.rgba.compare(i, 3, b.rgba, i, 3) != 0;
        }
    }
    return n;
}

[[maybe_unused]] bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Waits until two screenshots a moment apart are the same.
[[maybe_unused]] screen_t Still(void) {
    screen_t last = Screenshot();
    WaitFor([&] {
        Pause(300);
        screen_t now = Screenshot();
        bool same = !now.rgba.empty() && now.rgba == last.rgba;
        last = now;
        return same;
    });
    return last;
}

// Starts the program on `document` and waits until its window is up and the
// title shows the zoom, the sign that the first frames have run.
[[maybe_unused]] ::testing::AssertionResult StartReady(program_t &program, const std::string &document) {
    if (!program.Start(document)) {
        return ::testing::AssertionFailure() << "the program did not start";
    }
    if (!program.WaitForWindow()) {
        return ::testing::AssertionFailure() << "no window: " << TestEnv_ReadFile(home + "/messages.log");
    }
    if (!WaitFor([&] { return EndsWith(program.Title(), "%  ") || EndsWith(program.Title(), "%"); })) {
        return ::testing::AssertionFailure() << "title " << program.Title();
    }
    return ::testing::AssertionSuccess();
}

// Starts the program on a document it stores at once, and waits until the
// window has the keyboard focus and the title shows the document saved.
[[maybe_unused]] ::testing::AssertionResult StartOnDocument(program_t &program, const std::string &document) {
    ::testing::AssertionResult started = StartReady(program, document);
    if (!started) {
        return started;
    }
    if (!WaitFor([&] { return Output({"/usr/bin/xdotool", "getwindowfocus"}) == program.window; })) {
        return ::testing::AssertionFailure() << "the window never took the focus";
    }
    if (!WaitFor([&] { return EndsWith(program.Title(), "%  "); })) {
        return ::testing::AssertionFailure() << "not saved: " << program.Title();
    }
    return ::testing::AssertionSuccess();
}

struct window_box_t {
    int x = 0, y = 0, width = 0, height = 0;
};

window_box_t Geometry(const std::string &window) {
    window_box_t box;
    std::string text = Output({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        int value = atoi(line.c_str() + eq + 1);
        if (key == "X") {
            box.x = value;
        } else if (key == "Y") {
            box.y = value;
        } else if (key == "WIDTH") {
            box.width = value;
        } else if (key == "HEIGHT") {
            box.height = value;
        }
    }
    return box;
}

// Clicks the title bar's close button: the rightmost button of the strip at
// the window's top.
[[maybe_unused]] void ClickClose(const window_box_t &box) {
    // The pointer comes from elsewhere, so the button sees it arrive.
    Xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(box.x + box.width - 19), std::to_string(box.y + 18)});
    Pause(150);
    Xdotool({"click", "1"});
}

// A click that the widget under it sees arrive: the pointer comes in from
// the right first.
[[maybe_unused]] void ClickArriving(int x, int y) {
    Xdotool({"mousemove", std::to_string(x + 20), std::to_string(y)});
    Pause(150);
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Pause(150);
    Xdotool({"click", "1"});
}

// Middles of the runs of rows from y0 up to y1 (not included) on which
// `text` holds, top to bottom.
[[maybe_unused]] std::vector<int> RunMiddles(int y0, int y1, const std::function<bool(int)> &text) {
    std::vector<int> middles;
    int start = -1;
    for (int y = y0; y <= y1; y++) {
        bool on = y < y1 && text(y);
        if (on && start < 0) {
            start = y;
        } else if (!on && start >= 0) {
            middles.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return middles;
}

// Middles of the lines of text (bright pixels) in a band of columns.
[[maybe_unused]] std::vector<int> TextRows(const screen_t &s, int x0, int x1, int y0, int y1) {
    return RunMiddles(y0, y1, [&](int y) {
        int brightest = 0;
        for (int x = x0; x < x1; x++) {
            brightest = std::max(brightest, s.Luma(x, y));
        }
        return brightest > 150;
    });
}

// The menu bar's middle: the second stretch of bar grey down a column right
// of the labels (the first is the title bar). The ribbon below may carry on
// in the same grey, so the menu bar is taken as high as the title bar.
[[maybe_unused]] int MenuBarY(const screen_t &s, const window_box_t &box) {
    int runs = 0, title_run = 0;
    for (int y = box.y, x = box.x + box.width * 3 / 4; y < box.y + 200; y++) {
        int run = 0;
        while (run < 100 && abs(s.Luma(x, y + run) - 0x52) <= 3) {
            run++;
        }
        if (run >= 15 && ++runs == 1) {
            title_run = run;
        } else if (run >= 15 && runs == 2) {
            return y + (run < title_run ? run : title_run) / 2;
        }
        y += run;
    }
    return -1;
}

// The left edge of the menu bar's first label (File); -1 when none shows.
[[maybe_unused]] int FileLabelX(const screen_t &s, const window_box_t &box, int bar_y) {
    int file_x = -1;
    for (int x = box.x + 1; x < box.x + 200 && file_x < 0; x++) {
        for (int y = bar_y - 5; y <= bar_y + 5; y++) {
            file_x = s.Luma(x, y) > 180 ? x : file_x;
        }
    }
    return file_x;
}

struct span_t {
    int from, to;
};

// Runs of label letters (luma 180 and up on the dark chrome and panels)
// along a row, joined where the gap between them is at most `gap` pixels.
[[maybe_unused]] std::vector<span_t> WordsOnRow(const screen_t &s, int x0, int x1, int y, int gap) {
    std::vector<span_t> words;
    for (int x = x0; x < x1; x++) {
        if (s.Luma(x, y) < 180) {
            continue;
        }
        if (!words.empty() && x - words.back().to <= gap) {
            words.back().to = x;
        } else {
            words.push_back({x, x});
        }
    }
    return words;
}

// A horizontal stroke with the left button, in small steps as a hand makes.
[[maybe_unused]] void Stroke(int x0, int x1, int y) {
    Xdotool({"mousemove", std::to_string(x0), std::to_string(y)});
    Pause(100);
    Xdotool({"mousedown", "1"});
    for (int x = x0; x <= x1; x += 12) {
        Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        Pause(15);
    }
    Xdotool({"mouseup", "1"});
}

// How many of the screen pixels on the row between x0 and x1 are darker
// than the white paper.
[[maybe_unused]] int PaintedOnRow(const screen_t &screen, int x0, int x1, int y) {
    int n = 0;
    for (int x = x0; x <= x1; x++) {
        n += screen.Luma(x, y) >= 0 && screen.Luma(x, y) < 200;
    }
    return n;
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = TestEnv_Home();
        setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
        // In the sanitizer build the program's exit status must say how it
        // ended, not what the GL driver and D-Bus keep after SDL unloads them
        // (memory errors still end it); the modules' own tests check leaks.
        setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
        server_up = TestX11_StartXvfbSized(SCREEN_W, SCREEN_H);
    }
    static void TearDownTestSuite() {
        TestX11_StopXvfb();
        unsetenv("CORVELLA_MESSAGE_LOG");
        unsetenv("LSAN_OPTIONS");
    }
    void SetUp() override {
        if (!server_up) {
            GTEST_SKIP() << "no Xvfb";
        }
        if (access("/usr/bin/xdotool", X_OK) != 0) {
            GTEST_SKIP() << "xdotool is not installed (tools/setup installs it)";
        }
    }
    static bool server_up;
};
bool EndToEnd::server_up;

// Other end-to-end files take the helpers above without this file's tests.
#ifndef CORVELLA_E2E_HELPERS_ONLY
TEST_F(EndToEnd, PaintsUndoesRedoesAndFindsTheStrokeAfterARestart) {
    std::string document = home + "/painting.cvl";
    program_t first;
    ASSERT_TRUE(first.Start(document));
    ASSERT_TRUE(first.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    EXPECT_TRUE(WaitFor([&] { return Output({"/usr/bin/xdotool", "getwindowfocus"}) == first.window; }));
    EXPECT_TRUE(WaitFor([&] { return first.Title().rfind("painting.cvl - [", 0) == 0; })) << first.Title();

    // The chrome is drawn: the title bar's strip is not the canvas.
    screen_t shown;
    ASSERT_TRUE(WaitFor([&] {
        shown = Screenshot();
        return !shown.rgba.empty() && shown.Luma(SCREEN_W / 2, 300) > 0;
    }));
    window_box_t box = Geometry(first.window);
    ASSERT_GT(box.width, 0);
    EXPECT_NE(shown.Luma(box.x + box.width / 2, box.y + 12), shown.Luma(box.x + box.width / 2, box.y + 300));

    // A stroke across the paper shows at once along its whole path, is
    // stored, and undo and redo take it away and bring it back.
    const int x0 = box.x + box.width / 2 - 200, x1 = box.x + box.width / 2 + 200, y = box.y + box.height / 2;
    EXPECT_EQ(PaintedOnRow(shown, x0, x1, y), 0);
    EXPECT_TRUE(WaitFor([&] { return EndsWith(first.Title(), "%  "); })) << first.Title();
    Stroke(x0, x1, y);
    int painted = 0;
    EXPECT_TRUE(WaitFor([&] { return (painted = PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y)) == x1 - x0 - 19; }))
        << painted << " of " << x1 - x0 - 19 << " pixels painted";
    EXPECT_TRUE(WaitFor([&] { return EndsWith(first.Title(), "%  "); })) << first.Title();
    Xdotool({"key", "ctrl+z"});
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 - 20, x1 + 20, y) == 0; }));
    Xdotool({"key", "ctrl+shift+z"});
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y) == x1 - x0 - 19; }));

    // The close button of the title bar ends a synchronised document's
    // program at once, with no message.
    EXPECT_TRUE(WaitFor([&] { return EndsWith(first.Title(), "%  "); })) << first.Title();
    ClickClose(box);
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");

    // Started again, the same document opens.
    program_t second;
    ASSERT_TRUE(second.Start(document));
    ASSERT_TRUE(second.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    EXPECT_TRUE(WaitFor([&] { return second.Title().rfind("painting.cvl - [", 0) == 0; })) << second.Title();
    EXPECT_TRUE(WaitFor([&] { return EndsWith(second.Title(), "%  "); })) << second.Title();
    window_box_t again = Geometry(second.window);
    // The stroke is there as it was left.
    EXPECT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y) == x1 - x0 - 19; }));
    ClickClose(again);
    EXPECT_EQ(second.WaitForExit(), 0) << again.x << "," << again.y << " " << again.width << "x" << again.height;
}
#endif

}  // namespace
