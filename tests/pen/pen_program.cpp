/*
 * Starts the program under test as a child process and watches it from outside, through its
 * window, title and pixels. Queries run a command whose output lands in a file in the program's
 * folder and is read back, so folder must be set before Start. Start waits first for a window and
 * then for a title ending in a percent sign, polling through PenWait; the window id it finds
 * serves the later title, geometry and closing checks. The destructor ends the child and waits for
 * that window to go.
 */
#include "tests/pen/pen_program.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/pen/pen_server.h"

extern char **environ;

namespace {

// The monotonic clock keeps a wait's length right even if the system time is changed meanwhile.
double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool PenWait(const std::function<bool()> &condition, double seconds) {
    double end = Now() + seconds;
    while (Now() < end) {
        if (condition()) {
            return true;
        }
        // Between two looks: the look itself starts programs, so this only
        // spaces them out.
        usleep(50 * 1000);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

std::string PenOutput(const std::vector<std::string> &args, const std::string &folder) {
    std::string out = folder + "/output.txt";
    // A failed command reads as empty text, which the polling callers take as not there yet and
    // try again.
    if (TestX11_Run(args, "", out) != 0) {
        return "";
    }
    std::string text = TestEnv_ReadFile(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

int pen_screen_t::Luma(int x, int y) const {
    if (x < 0 || y < 0 || x >= PEN_SCREEN_WIDTH || y >= PEN_SCREEN_HEIGHT) {
        return -1;
    }
    // Four bytes a pixel, row by row: the pixel (2, 1) starts at 4 * (PEN_SCREEN_WIDTH + 2).
    size_t i = 4 * ((size_t)y * PEN_SCREEN_WIDTH + (size_t)x);
    if (i + 3 >= rgba.size()) {
        return -1;
    }
    return ((uint8_t)rgba[i] + (uint8_t)rgba[i + 1] + (uint8_t)rgba[i + 2]) / 3;
}

int pen_screen_t::DarkInColumn(int x, int y0, int y1) const {
    int n = 0;
    for (int y = y0; y <= y1; y++) {
        int l = Luma(x, y);
        // Luma gives -1 outside the screen or without a picture, so the lower bound keeps such
        // points from counting as dark.
        n += l >= 0 && l < 200;
    }
    return n;
}

pen_screen_t PenScreenshot(const std::string &folder) {
    pen_screen_t s;
    std::string file = folder + "/screen.rgba";
    if (TestX11_Run({"/usr/bin/import", "-window", "root", "-depth", "8", "rgba:" + file}) == 0) {
        s.rgba = TestEnv_ReadFile(file);
    }
    // A failed or partial capture becomes an empty picture, in which no column is dark, so a
    // waiting caller just looks again.
    if (s.rgba.size() != (size_t)PEN_SCREEN_WIDTH * PEN_SCREEN_HEIGHT * 4) {
        s.rgba.clear();
    }
    return s;
}

bool pen_program_t::Start(const std::string &document, std::string *why) {
    std::vector<std::string> args = {CORVELLA_PEN_PROGRAM, document};
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which therefore must stay unchanged until the
    // spawn.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid = 0;
        *why = "the program did not start";
        return false;
    }
    // Its own window, by the process that made it: a window another
    // program still shows, or one that is going away, is not it.
    bool ended = false;
    PenWait([&] {
        window = PenOutput({"/usr/bin/xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--classname",
                            "CorvellaWindow"},
                           folder);
        // A child that exits early ends the wait at once instead of using up its whole time.
        ended = !Running();
        return ended || !window.empty();
    });
    if (ended || window.empty()) {
        *why = "no window";
        return false;
    }
    // The title shows the zoom once the first frames have run.
    if (!PenWait([&] { return EndsWith(Title(), "%  ") || EndsWith(Title(), "%"); })) {
        *why = "no first frame: " + Title();
        return false;
    }
    return true;
}

std::string pen_program_t::Title(void) { return PenOutput({"/usr/bin/xdotool", "getwindowname", window}, folder); }

pen_window_t pen_program_t::Geometry(void) {
    pen_window_t box;
    std::string text = PenOutput({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}, folder);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // Each line is a key and a number, so "WIDTH=800" splits at 5 into WIDTH and 800.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        int value = atoi(line.c_str() + eq + 1);
        std::string key = line.substr(0, eq);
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

bool pen_program_t::Running(void) {
    // With WNOHANG, waitpid returns 0 while the child still runs. Clearing pid afterwards keeps
    // the destructor from signalling a number the system may have given to another process.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0) {
        pid = 0;  // ended, and reaped
    }
    return pid > 0;
}

bool pen_program_t::WindowGone(void) {
    if (window.empty()) {
        return true;
    }
    // The newlines around both the list and the id make only whole lines match: window 12 is not
    // found in a list that holds just 123.
    std::string all = "\n" + PenOutput({"/usr/bin/xdotool", "search", "--classname", "CorvellaWindow"}, folder) + "\n";
    return all.find("\n" + window + "\n") == std::string::npos;
}

pen_program_t::~pen_program_t() {
    // What the program wrote is the test's no more: it ends at once.
    if (pid > 0) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie behind.
        waitpid(pid, nullptr, 0);
    }
    // The server has let go of its window (and of the focus it held) before
    // the next program comes.
    PenWait([&] { return WindowGone(); });
}
