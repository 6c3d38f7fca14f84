/*
 * Checks what the system layer answers about monitors, DPI, keyboard language, cursor, thread ids
 * and processor time. The plain mappings are driven by tables of inputs and expected results,
 * while the live queries run against the X server that DISPLAY names and are skipped without one.
 * The query wrappers are then compared with those same mappings, so the two halves support each
 * other. Environment variables, the monitor and scale globals and the main window are shared by
 * the whole process, so a test that changes them sets them back for the tests after it.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sys/sys.h"
#include "sys/sys_display.h"
#include "tests/common/test_env.h"
#include "utilities/mt_system.h"

namespace {

// Runs first in this binary, before anything has asked the display (and so
// before the DPI level is cached).
TEST(SystemQueries, WithoutADisplayEveryQueryAnswersZero) {
    // Copied into strings because unsetenv may invalidate the pointer getenv returned. An unset
    // variable and an empty one both become "", and neither is set again at the end.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(Win_GetMonitorWidth(), 0);
    EXPECT_EQ(Win_GetMonitorHeight(), 0);
    EXPECT_EQ(Win_GetWorkAreaWidth(), 0);
    EXPECT_EQ(Win_GetWorkAreaHeight(), 0);
    EXPECT_EQ(Win_GetMonitorFlags(), 0);
    EXPECT_EQ(Win_GetScreenDpiLevel(), 0);
    EXPECT_EQ(Win_IsCursorInClient(), 0);
    EXPECT_EQ(Win_GetKeyboardLanguage(), LANGUAGE_ENGLISH);
    EXPECT_EQ(Win_IsInputPaneShown(), 0);
    EXPECT_EQ(Win_GetInputPaneHeight(), 0);
    // Asking for the touch keyboard without a display must be harmless and must not leave the pane
    // reported as shown.
    Win_ShowTouchKeyboard(1);
    Win_ShowTouchKeyboard(0);
    EXPECT_EQ(Win_IsInputPaneShown(), 0);
    EXPECT_EQ(Sys_GetDisplayCount(), 0);
    // Seeded with "x" so that the empty string below proves the failed query cleared the buffer.
    char layout[16] = "x";
    EXPECT_EQ(Sys_GetKeyboardLayout(layout, sizeof(layout)), 0);
    EXPECT_STREQ(layout, "");
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
    }
    if (!wayland.empty()) {
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    }
}

// The build number matters within 10.0: 21999 gives 3 and 22000 gives 4. An 11.0 gives 4 even with
// build 0, and 6.2 and 6.3 share index 2.
TEST(SystemQueries, OSVersionIndex) {
    struct {
        int major, minor, build, index;
    } cases[] = {
        {5, 1, 2600, 0}, {6, 0, 6002, 0}, {6, 1, 7601, 1}, {6, 2, 9200, 2},     {6, 3, 9600, 2},
        {10, 0, 19045, 3}, {10, 0, 21999, 3}, {10, 0, 22000, 4}, {10, 0, 26100, 4}, {11, 0, 0, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Win_OSVersionIndex(c.major, c.minor, c.build), c.index) << c.major << "." << c.minor << "." << c.build;
    }
    // The running system answers with the index of a 10.0 before build 22000.
    EXPECT_EQ(Win_GetOSVersion(), 3);
}

// Steps lie at 120, 144, 192 and 240, tested on both sides. With unequal axes the lower one
// decides: 192 x 144 is judged as 144 and gives 2, and 144 x 96 gives 0.
TEST(SystemQueries, DpiLevelUsesTheSmallerAxis) {
    struct {
        int h, v, level;
    } cases[] = {
        {96, 96, 0},   {119, 119, 0}, {120, 120, 1}, {143, 143, 1}, {144, 144, 2}, {191, 191, 2},
        {192, 192, 3}, {239, 239, 3}, {240, 240, 4}, {480, 480, 4}, {144, 96, 0},  {96, 144, 0},
        {192, 144, 2}, {240, 200, 3}, {0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Win_DpiLevel(c.h, c.v), c.level) << c.h << " x " << c.v;
    }
}

// The factor follows the pixel count, not the shape: 1920 x 1920 and 2560 x 1440 both have 3686400
// pixels and both give 8. High scale levels shrink it, as 3840 x 2160 gives 19 at level 2 but 4 at
// level 3. Results stay within 4 to 20.
TEST(SystemQueries, TileCacheFactor) {
    struct {
        int32_t w, h;
        int level, factor;
    } cases[] = {
        {1920, 1920, 0, 8},   // two monitors 1920x1080 and 1080x1920
        {1920, 1080, 2, 4},   // 4.94 rounds down below 5, which becomes 4
        {2560, 1440, 1, 8},   {3840, 2160, 2, 19}, {3840, 2160, 3, 4}, {5120, 2880, 4, 8},
        {7680, 4320, 0, 20},  // capped
        {16384, 16384, 0, 20},  // no overflow on the way
        {1, 1, 0, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Win_TileCacheFactor(c.w, c.h, c.level), c.factor) << c.w << " x " << c.h << " @" << c.level;
    }
    // The wrapper takes its size and level from these globals, so the test sets them directly
    // instead of needing a monitor.
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1920;
    win_scale_level = 1;
    EXPECT_EQ(Win_GetTileCacheFactor(), 8);
    win_scale_level = 3;
    EXPECT_EQ(Win_GetTileCacheFactor(), 4);

    // A zero width alone, with the height still 1920, must raise exactly one assertion report and
    // still return the smallest factor, 4.
    ReportCatcher catcher;
    win_largest_monitor_width = 0;
    EXPECT_EQ(Win_GetTileCacheFactor(), 4);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and whatever follows the @ may change.
    EXPECT_EQ(reports[0].rfind("Assert fail in mt_system.cpp @ ", 0), 0u) << reports[0];
    win_largest_monitor_width = win_largest_monitor_height = 0;
    win_scale_level = 0;
}

// The low ten bits of an id hold the primary language and the bits above it the regional variant:
// 0x407 and 0x807 both reduce to 7, German.
TEST(SystemQueries, KeyboardLanguages) {
    struct {
        int language_id, language;
    } ids[] = {
        {4, LANGUAGE_CHINESE},      {7, LANGUAGE_GERMAN},  {12, LANGUAGE_FRENCH}, {17, LANGUAGE_JAPANESE},
        {18, LANGUAGE_KOREAN},      {9, LANGUAGE_ENGLISH}, {0, LANGUAGE_ENGLISH}, {10, LANGUAGE_ENGLISH},
        {0x407, LANGUAGE_GERMAN},   {0x807, LANGUAGE_GERMAN}, {0x804, LANGUAGE_CHINESE}, {0x40C, LANGUAGE_FRENCH},
        {0x411, LANGUAGE_JAPANESE}, {0x412, LANGUAGE_KOREAN}, {0x409, LANGUAGE_ENGLISH},
    };
    for (const auto &c : ids) {
        EXPECT_EQ(Win_LanguageOfLangId(c.language_id), c.language) << std::hex << c.language_id;
    }
    struct {
        const char *layout;
        int language;
    } layouts[] = {
        {"us", LANGUAGE_ENGLISH}, {"gb", LANGUAGE_ENGLISH}, {"de", LANGUAGE_GERMAN},   {"ch", LANGUAGE_GERMAN},
        {"fr", LANGUAGE_FRENCH},  {"jp", LANGUAGE_JAPANESE}, {"kr", LANGUAGE_KOREAN}, {"cn", LANGUAGE_CHINESE},
        {"ru", LANGUAGE_ENGLISH}, {"", LANGUAGE_ENGLISH},    {"DE", LANGUAGE_ENGLISH},
    };
    // A layout name goes through an id to a language, the same two steps the live query is checked
    // against. Names match by exact case, so "DE" falls back to English.
    for (const auto &c : layouts) {
        EXPECT_EQ(Win_LanguageOfLangId(Win_LangIdOfLayout(c.layout)), c.language) << c.layout;
    }
}

// A byte string with its zero bytes, without the literal's terminator.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

TEST(SystemQueries, LayoutOfTheActiveKeyboardGroup) {
    // The data is a run of zero-ended fields, and the third holds the layouts separated by commas.
    // Group 1 picks "de" from "us,de,jp", and a variant in brackets is dropped, so "fr(azerty)"
    // gives "fr".
    const std::string names = BYTES("evdev\0pc105\0us,de,jp\0,nodeadkeys,\0grp:alt_shift_toggle\0");
    struct {
        std::string data;
        int group;
        const char *layout;  // null: none found
    } cases[] = {
        {names, 0, "us"},
        {names, 1, "de"},
        {names, 2, "jp"},
        {names, 3, "us"},  // a group without a layout of its own
        {BYTES("evdev\0pc105\0fr(azerty)\0\0\0"), 0, "fr"},
        {BYTES("evdev\0pc105\0kr"), 0, "kr"},  // cut off after the layouts
        {BYTES("evdev\0pc105\0\0\0\0"), 0, nullptr},
        {BYTES("evdev"), 0, nullptr},
        {std::string(), 0, nullptr},
    };
    for (const auto &c : cases) {
        char layout[8] = "x";
        int found = Sys_LayoutOfRulesNames(c.data.data(), c.data.size(), c.group, layout, sizeof(layout));
        EXPECT_EQ(found, c.layout != nullptr) << c.group;
        EXPECT_STREQ(layout, c.layout ? c.layout : "") << c.group;
    }
    // A layout name longer than the buffer is refused, not cut.
    char tiny[3];
    // The length is passed by hand because the data contains zero bytes: 2 + 2 + 5 makes 9. "abcd"
    // needs five bytes with its terminator and the buffer has three.
    EXPECT_EQ(Sys_LayoutOfRulesNames("r\0m\0abcd\0", 9, 0, tiny, sizeof(tiny)), 0);
}

bool HaveXDisplay() {
    const char *d = getenv("DISPLAY");
    return d && d[0];
}

TEST(SystemQueries, PrimaryDisplayOfARealServer) {
    if (!HaveXDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    ASSERT_GE(Sys_GetDisplayCount(), 1);
    int width = Win_GetMonitorWidth(), height = Win_GetMonitorHeight();
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_GT(Win_GetWorkAreaWidth(), 0);
    EXPECT_LE(Win_GetWorkAreaWidth(), width);
    EXPECT_LE(Win_GetWorkAreaHeight(), height);
    EXPECT_EQ(Win_GetMonitorFlags(), MONITOR_FLAG_PRIMARY);
    float h = 0, v = 0;
    ASSERT_EQ(Sys_GetDisplayDpi(0, &h, &v), 1);
    EXPECT_GT(h, 10.0f);
    EXPECT_GT(v, 10.0f);
    // Both axes are rounded, not truncated, before the level is chosen: 119.6 becomes 120 and
    // gives level 1, where cutting it to 119 would give 0.
    EXPECT_EQ(Win_GetScreenDpiLevel(), Win_DpiLevel((int)lroundf(h), (int)lroundf(v)));
    char layout[64];
    // A server may offer no layout, in which case there is nothing to compare.
    if (Sys_GetKeyboardLayout(layout, sizeof(layout))) {
        EXPECT_EQ(Win_GetKeyboardLanguage(), Win_LanguageOfLangId(Win_LangIdOfLayout(layout))) << layout;
    }
}

TEST(SystemQueries, CursorInsideTheMainWindowEdgesIncluded) {
    if (!HaveXDisplay() || Sys_GetDisplayCount() < 1) {
        GTEST_SKIP() << "no X display";
    }
    EXPECT_EQ(Win_IsCursorInClient(), 0);  // no main window yet
    SDL_Window *window = SDL_CreateWindow("cursor", 100, 80, 200, 150, SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Sys_SetMainWindow(window);
    sys_rect_t client;
    ASSERT_EQ(Sys_GetMainWindowClientRect(&client), 1);
    // Offsets from the client area's corner. The far edges count as inside, so an offset equal to
    // the width or height still gives 1 and one more pixel gives 0.
    struct {
        int dx, dy, inside;
    } points[] = {
        {10, 10, 1}, {0, 0, 1}, {client.width, client.height, 1}, {-1, 10, 0}, {10, client.height + 1, 0},
        {client.width + 5, 5, 0},
    };
    for (const auto &p : points) {
        SDL_WarpMouseGlobal(client.x + p.dx, client.y + p.dy);
        int x = 0, y = 0;
        Sys_GetCursorPosition(&x, &y);
        if (x != client.x + p.dx || y != client.y + p.dy) {
            continue;  // the server could not put the pointer there (screen edge)
        }
        EXPECT_EQ(Win_IsCursorInClient(), p.inside) << p.dx << "," << p.dy;
    }
    // Unregistered before it is destroyed, so the system layer is not left holding a dead window.
    Sys_SetMainWindow(nullptr);
    SDL_DestroyWindow(window);
}

}  // namespace

namespace {

// Expects room for two ints: the id the system layer reports, then the kernel's own answer, asked
// directly so that no kept value can hide a mistake.
void *ThreadIdOfAThread(void *out) {
    ((int *)out)[0] = Sys_ThreadId();
    ((int *)out)[1] = (int)syscall(SYS_gettid);
    return nullptr;
}

}  // namespace

// The id is kept per thread once read: each thread still gets its own, and
// a forked child its own, not its parent's.
TEST(SystemQueries, EveryThreadAndAForkedChildHaveTheirOwnThreadId) {
    // Read before the fork on purpose: the child then starts with a copy of memory in which the
    // parent's id is already kept, the case the last check is about.
    int main_id = Sys_ThreadId();
    EXPECT_EQ(main_id, (int)syscall(SYS_gettid));
    EXPECT_EQ(Sys_ThreadId(), main_id);
    int other[2] = {0, 0};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, ThreadIdOfAThread, other), 0);
    // The join makes the thread's two results complete before they are read.
    pthread_join(thread, nullptr);
    EXPECT_EQ(other[0], other[1]);
    EXPECT_NE(other[0], main_id);
    pid_t child = fork();
    if (child == 0) {
        // The child reports through its exit status and leaves with _exit, so it runs neither the
        // remaining tests nor the parent's exit handlers.
        _exit(Sys_ThreadId() == (int)syscall(SYS_gettid) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read its parent's id";
}

namespace {

// The processor share reads the process's own time against every
// processor's, in nanoseconds: work done by this process moves its count by
// that work, as the system's own account has it, and the machine's count by
// at least as much.
int64_t UsedMicroseconds(void) {
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    // User and system time are added. The sum of seconds is widened to 64 bits before it is
    // multiplied: 1 s and 2 s with 300 and 400 microseconds make 3000700.
    return (int64_t)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

TEST(SystemQueries, ProcessorTimesCountThisProcessAgainstAllProcessors) {
    uint64_t machine0 = 0, process0 = 0, machine1 = 0, process1 = 0;
    ASSERT_EQ(Sys_GetProcessorTimes(&machine0, &process0), 1);
    int64_t used0 = UsedMicroseconds();
    volatile uint64_t spin = 0;
    // Spins until 50 milliseconds of processor time are used, not of elapsed time, so a busy
    // machine cannot shorten the work. The volatile counter keeps the loop from being optimised
    // away.
    while (UsedMicroseconds() - used0 < 50000) {
        for (int i = 0; i < 100000; i++) {
            spin = spin + (uint64_t)i;
        }
    }
    ASSERT_EQ(Sys_GetProcessorTimes(&machine1, &process1), 1);
    int64_t used = UsedMicroseconds() - used0;
    // Nanoseconds are divided by 1000 to compare in microseconds. The tolerance of 10000 allows 10
    // milliseconds of difference between the two accounts, against at least 50 of work.
    EXPECT_NEAR((double)(process1 - process0) / 1000.0, (double)used, 10000.0);
    EXPECT_GE(machine1 - machine0, process1 - process0);
}

}  // namespace
