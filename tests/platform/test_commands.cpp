// The platform's console commands, run through the interpreter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "tests/common/test_env.h"
#include "utilities/mt_path.h"
#include "corvella/frame/win_commands.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"

namespace {

// The queued events of the pen (and the pen's buttons), or of touch: the
// real mouse of the X server may add its own hover events meanwhile.
std::vector<wg_event_t> PenEvents(void) {
    std::vector<wg_event_t> out;
    for (const wg_event_t &e : Platform_QueuedEvents()) {
        // The pen's kinds are taken as a range, so this relies on them lying between
        // WG_EV_PEN_DOWN and WG_EV_PEN_UP. Button events count when their device is 1, the pen.
        if ((e.kind >= WG_EV_PEN_DOWN && e.kind <= WG_EV_PEN_UP) || (e.kind == WG_EV_BUTTON && e.button.device == 1)) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<wg_event_t> TouchEvents(void) {
    std::vector<wg_event_t> out;
    for (const wg_event_t &e : Platform_QueuedEvents()) {
        if (e.kind >= WG_EV_TOUCH_BEGIN && e.kind <= WG_EV_TOUCH_END) {
            out.push_back(e);
        }
    }
    return out;
}

class Commands : public PlatformWindow {
  protected:
    void SetUp() override {
        PlatformWindow::SetUp();
        // The base class skips when there is no display; its return does not end this method, so
        // the check is needed here.
        if (IsSkipped()) {
            return;
        }
        Cmd_AddCommands(win_commands);
        Cmd_AddCommands(win_input_commands);
    }
    void TearDown() override {
        Cmd_RemoveCommands(win_commands);
        Cmd_RemoveCommands(win_input_commands);
        PlatformWindow::TearDown();
    }
    // What a command line printed.
    std::string Run(const char *line) {
        // The captured text is heap memory handed to the caller: it is copied and then freed. A
        // null result reads as empty output.
        Print_BeginCapture();
        Cmd_Execute(line);
        char *text = Print_EndCapture();
        std::string out = text ? text : "";
        Mem_Free(text);
        return out;
    }
    void WindowRect(int *x, int *y, int *w, int *h) { Sys_GetWindowRect(x, y, w, h); }
};

TEST_F(Commands, EveryCommandPrintsItsManualWhenAsked) {
    OpenWindow(100, 100, 900, 650);
    const char *names[] = {"window_move",  "window_size", "wintab_context", "wintab_devices", "wintab_status",
                           "wintab_reload", "thread_list", "driver_list",   "path_list",      "pen_inject",
                           "pen_inject_stroke", "touch_inject"};
    for (const char *name : names) {
        std::string out = Run((std::string(name) + " --help").c_str());
        // rfind with position 0 is a prefix test: the output has to begin with the heading.
        EXPECT_EQ(out.rfind("NAME\n    " + std::string(name) + " -- ", 0), 0u) << out;
        EXPECT_NE(out.find("SYNOPSIS\n    " + std::string(name)), std::string::npos) << out;
    }
    EXPECT_NE(Run("window_move ?").find("    window_move <delta-x> <delta-y>\n"), std::string::npos);
    std::string size = Run("window_size ?");
    EXPECT_NE(size.find("RESOLUTIONS\n     HD720 : 1280x720\n"), std::string::npos) << size;
    EXPECT_NE(size.find("       XGA : 1024x768\n"), std::string::npos) << size;
}

TEST_F(Commands, WindowSizeKeepsBetweenTheMinimumAndTheWorkArea) {
    OpenWindow(100, 100, 900, 650);
    EXPECT_EQ(Run("window_size"), "900 650\n");
    struct {
        const char *line;
        int w, h;
    } table[] = {
        {"window_size 1000 700", 1000, 700},
        {"window_size 100 100", 800, 600},  // the minimum client size
        {"window_size 5000 5000", PLATFORM_SCREEN_WIDTH, PLATFORM_SCREEN_HEIGHT},  // the work area
        {"window_size HD720 HD720", 800, 600},  // names read as 0
    };
    // The rows build on each other. HD720 starts from the 1280x800 of the row before, so 800x600
    // there shows that the command really resized the window.
    for (const auto &row : table) {
        Run(row.line);
        int x, y, w, h;
        // The window system resizes asynchronously, so the size is polled. The lambda writes w and
        // h outside itself, which lets a failure print the last size seen.
        ASSERT_TRUE(PumpUntil([&] {
            WindowRect(&x, &y, &w, &h);
            return w == row.w && h == row.h;
        })) << row.line << ": " << w << "x" << h;
        EXPECT_EQ(Run("window_size"), std::to_string(row.w) + " " + std::to_string(row.h) + "\n");
    }
}

TEST_F(Commands, WindowMoveRestoresAMaximisedWindowFirst) {
    OpenWindow(100, 120, 900, 650);
    EXPECT_EQ(Run("window_move"), "100 120\n");
    Run("window_move 30 -20");
    int x, y, w, h;
    ASSERT_TRUE(PumpUntil([&] {
        WindowRect(&x, &y, &w, &h);
        return x == 130 && y == 100;
    }));
    Win_SetWindowState(WIN_STATE_MAXIMIZED);
    ASSERT_EQ(Win_GetWindowState(), WIN_STATE_MAXIMIZED);
    // Restoring brings back 130,100 with 900x650, and the delta of 10,10 then gives 140,110.
    // Moving the maximised rectangle instead would miss both position and size.
    Run("window_move 10 10");
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_NORMAL);
    ASSERT_TRUE(PumpUntil([&] {
        WindowRect(&x, &y, &w, &h);
        return x == 140 && y == 110 && w == 900 && h == 650;
    })) << x << "," << y << " " << w << "x" << h;
}

TEST_F(Commands, TabletThreadDriverAndPathListsAnswer) {
    OpenWindow(100, 100, 900, 650);
    Win_LoadWintab();
    std::string status = Run("wintab_status");
    EXPECT_EQ(status.rfind("Status:      ", 0), 0u) << status;
    EXPECT_NE(status.find("No pen device found"), std::string::npos) << "Xvfb has no pen: " << status;
    EXPECT_NE(status.find("\nProximity:   No\nPressure:    0%\n"), std::string::npos) << status;
    EXPECT_NE(Run("wintab_devices").find("Wintab info:\n"), std::string::npos);
    Run("wintab_reload");
    EXPECT_EQ(win_tablet.status, WIN_TABLET_NO_SERVICE);
    Run("thread_list");

    std::string drivers = Run("driver_list");
    // Some systems have no /proc/modules, so the list is checked just where that file can be
    // opened.
    if (FILE *f = fopen("/proc/modules", "r")) {
        fclose(f);
        EXPECT_NE(drivers.find("Found "), std::string::npos) << drivers;
    }

    MT_CreateFolders();
    char16_t log[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_LOG, u"probe-entry.txt", log), nullptr);
    char log8[1024];
    Str_WideToUtf8(log8, log, sizeof(log8));
    TestEnv_WriteFile(log8, "x");
    std::string paths = Run("path_list");
    for (const char *label : {"APP: ", "RECOVERY: ", "LOG: ", "BRUSH: ", "COLOR: ", "CONFIG: ", "EXPORT: "}) {
        // The first label starts the output and has no newline before it; the others follow one.
        EXPECT_TRUE(paths.rfind(label, 0) == 0 || paths.find(std::string("\n") + label) != std::string::npos)
            << label;
    }
    // Entries are listed relative to their folder.
    size_t log_line = paths.find("\nLOG: ");
    ASSERT_NE(log_line, std::string::npos);
    size_t next = paths.find("\nBRUSH: ");
    // The + 1 keeps the newline before BRUSH, which the search below needs when the probe file is
    // the last entry.
    std::string log_part = paths.substr(log_line, next + 1 - log_line);
    EXPECT_NE(log_part.find("\n...probe-entry.txt\n"), std::string::npos) << log_part;
    remove(log8);
}

TEST_F(Commands, InjectedPenStrokesArriveAsPenEventsWithPressureAndTilt) {
    OpenWindow(100, 100, 900, 650);
    // From 100,200 to 300,200 in 4 moves, with pressure rising from 0.2 to 1.0 and a tilt of 30
    // degrees in x.
    Run("pen_inject_stroke 100 200 300 200 4 0.2 1.0 30 0");
    ASSERT_TRUE(PumpUntil([] {
        std::vector<wg_event_t> pen = PenEvents();
        // Hover, down, button down, four moves, button up, up and hover make 10. Waiting for fewer
        // could compare a half-arrived stroke.
        return pen.size() >= 10;
    }));
    std::vector<wg_event_t> events = PenEvents();
    std::vector<int32_t> kinds;
    for (const wg_event_t &e : events) {
        // Button codes are shifted by 100 to keep them apart from the event kinds in the one list.
        kinds.push_back(e.kind == WG_EV_BUTTON ? 100 + e.button.code : e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{WG_EV_PEN_HOVER, WG_EV_PEN_DOWN, 100 + WG_BTN_LEFT_DOWN, WG_EV_PEN_MOVE,
                                           WG_EV_PEN_MOVE, WG_EV_PEN_MOVE, WG_EV_PEN_MOVE, 100 + WG_BTN_LEFT_UP,
                                           WG_EV_PEN_UP, WG_EV_PEN_HOVER}));
    // The pen leaves the tablet's range at the end, so the mouse works again.
    EXPECT_EQ(win_tablet.in_proximity, 0);
    EXPECT_FLOAT_EQ(events[1].pen.pressure, 0.2f);
    EXPECT_FLOAT_EQ(events[1].pen.x, 100.0f);
    // The event carries the sine of the angle: sin 30 degrees = 0.5.
    EXPECT_NEAR(events[1].pen.tilt_x, 0.5, 1e-6);
    float last = 0.0f;
    // Indices 3 to 6 are the four moves; index 2 is the button event after the pen went down. The
    // strict comparison asks for a rise at each step, ending at 1.0.
    for (int i = 3; i <= 6; i++) {
        EXPECT_GT(events[i].pen.pressure, last);
        last = events[i].pen.pressure;
        EXPECT_EQ(events[i].pen.flags & 1, 1);
    }
    EXPECT_FLOAT_EQ(last, 1.0f);
    EXPECT_FLOAT_EQ(events[6].pen.x, 300.0f);

    // Without this the second command's events would come after the ten of the stroke, and the
    // indices below would be wrong.
    Platform_ClearQueue();
    Run("pen_inject 50 60 2.5 --eraser --barrel");
    ASSERT_TRUE(PumpUntil([] { return PenEvents().size() >= 2; }));
    events = PenEvents();
    EXPECT_EQ(events[0].kind, WG_EV_PEN_DOWN);
    EXPECT_FLOAT_EQ(events[0].pen.pressure, 1.0f);  // clamped
    // Bit 1 is also set on the moves above; the two options add 2 and 4, which makes 7.
    EXPECT_EQ(events[0].pen.flags, 1 | 2 | 4);
    EXPECT_NE(Run("pen_inject 1 2").find("Error: "), std::string::npos);
}

TEST_F(Commands, InjectedTouchesArriveAsOneTouchEventPerFrame) {
    OpenWindow(100, 100, 900, 650);
    Run("touch_inject begin 3 100 100 50");
    ASSERT_TRUE(PumpUntil([] { return !TouchEvents().empty(); }));
    std::vector<wg_event_t> events = TouchEvents();
    ASSERT_EQ(events[0].kind, WG_EV_TOUCH_BEGIN);
    EXPECT_EQ(events[0].touch.count, 3);
    // The fingers lie 50 apart from x = 100, so the third is at 100 + 2 * 50 = 200, and its id 3
    // shows that ids count from 1.
    EXPECT_EQ(events[0].touch.points[2].x, 200);
    EXPECT_EQ(events[0].touch.points[2].id, 3);
    EXPECT_EQ(Platform_TouchCount(), 3);
    Platform_ClearQueue();
    Run("touch_inject move 3 120 100 50");
    Run("touch_inject end 3 120 100 50");
    // Both commands run before this wait. The touch list empties with the end phase, so the move,
    // injected earlier, is expected in the queue by then.
    ASSERT_TRUE(PumpUntil([] { return Platform_TouchCount() == 0; }));
    events = TouchEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, WG_EV_TOUCH_MOVE);
    EXPECT_EQ(events[0].touch.points[0].x, 120);
    bool ended = false;
    for (const wg_event_t &e : events) {
        // Looks at each position, as the number of events before the end is not fixed here.
        ended |= e.kind == WG_EV_TOUCH_END;
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(Run("touch_inject sideways 1 1 1").find("Error: Unknown phase"), std::string::npos);
}

}  // namespace
