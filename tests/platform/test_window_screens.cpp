// The main window when the screen changes under it, on a private X server
// without a window manager: the desktop's work area shrinks while the
// program runs (a panel comes, a smaller mode), and the window, its minimum
// size and a maximised window follow at once; and the display a saved
// placement belongs to among several.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include "corvella/frame/win_init.h"
#include "corvella/frame/win_window.h"
#include "corvella/settings/host.h"
#include "sys/sys_display.h"
#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

// The work area the desktop states, as a panel or a new mode would leave
// it; a negative width removes it (the whole screen is usable then).
void SetWorkArea(int width, int height) {
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Atom atom = XInternAtom(d, "_NET_WORKAREA", False);
    if (width < 0) {
        XDeleteProperty(d, DefaultRootWindow(d), atom);
    } else {
        long area[4] = {0, 0, width, height};
        XChangeProperty(d, DefaultRootWindow(d), atom, XA_CARDINAL, 32, PropModeReplace, (unsigned char *)area, 4);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

struct min_size_t {
    int width = 0, height = 0;
};

min_size_t MinimumSize(void) {
    min_size_t s;
    SDL_GetWindowMinimumSize((SDL_Window *)win_window.handle, &s.width, &s.height);
    return s;
}

sys_rect_t WindowRect(void) {
    sys_rect_t r;
    Sys_GetWindowRect(&r.x, &r.y, &r.width, &r.height);
    return r;
}

std::string Text(const sys_rect_t &r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at (" + std::to_string(r.x) + "," +
           std::to_string(r.y) + ")";
}

class WindowScreens : public PlatformWindow {
  protected:
    void SetUp() override {
        PlatformWindow::SetUp();
        if (!IsSkipped()) {
            SetWorkArea(-1, -1);
        }
    }
    void TearDown() override {
        SetWorkArea(-1, -1);
        PlatformWindow::TearDown();
    }
    // The window as a first start at 200 % opens it on the 1280x800 screen:
    // 20 pixels inside it, 1240x760, as small as it may be.
    void OpenAtTwice(void) {
        MT_SetVariableString("dppx_after_restart", "2.0");
        ASSERT_EQ(Win_Init(), 1);
        host_values.corvella_window_x = host_values.corvella_window_y = -9999999;
        host_values.corvella_window_w = host_values.corvella_window_h = -9999999;
        Win_CreateWindow();
        ASSERT_NE(win_window.handle, nullptr);
        ASSERT_EQ(Win_ShowWindow(0), 1);
        ASSERT_TRUE(PumpUntil([] { return (Sys_GetWindowStateFlags() & SYS_WINDOW_FOCUSED) != 0; }));
        sys_rect_t r = WindowRect();
        ASSERT_EQ(r.width, 1240) << Text(r);
        ASSERT_EQ(r.height, 760) << Text(r);
        ASSERT_EQ(MinimumSize().height, 760);
    }
};

TEST_F(WindowScreens, AWorkAreaShrunkWhileRunningGivesTheWindowAndItsMinimumItsSize) {
    ASSERT_NO_FATAL_FAILURE(OpenAtTwice());
    // A panel takes the bottom 80 rows: the minimum and the window are what
    // a start on a 1280x720 work area gives them, without a message of the
    // program's own.
    SetWorkArea(1280, 720);
    ASSERT_TRUE(PumpUntil([] { return MinimumSize().height < 760; })) << "minimum " << MinimumSize().height;
    EXPECT_EQ(MinimumSize().width, 1240);
    EXPECT_EQ(MinimumSize().height, 680);
    ASSERT_TRUE(PumpUntil([] { return WindowRect().height < 760; })) << Text(WindowRect());
    sys_rect_t r = WindowRect();
    EXPECT_EQ(r.x, 20) << Text(r);
    EXPECT_EQ(r.y, 20) << Text(r);
    EXPECT_EQ(r.width, 1240) << Text(r);
    EXPECT_EQ(r.height, 680) << Text(r);

    // The panel goes: the minimum is the whole one again.
    SetWorkArea(1280, 800);
    ASSERT_TRUE(PumpUntil([] { return MinimumSize().height == 760; })) << "minimum " << MinimumSize().height;
    EXPECT_GE(WindowRect().height, 760);
}

TEST_F(WindowScreens, AMaximisedWindowCoversTheWorkAreaAsItIsNowAndRestoresInsideIt) {
    ASSERT_NO_FATAL_FAILURE(OpenAtTwice());
    Win_SetWindowState(WIN_STATE_MAXIMIZED);
    ASSERT_TRUE(PumpUntil([] { return WindowRect().width == PLATFORM_SCREEN_WIDTH; })) << Text(WindowRect());
    SetWorkArea(1280, 720);
    ASSERT_TRUE(PumpUntil([] { return WindowRect().height < PLATFORM_SCREEN_HEIGHT; })) << Text(WindowRect());
    sys_rect_t r = WindowRect();
    EXPECT_EQ(r.x, 0) << Text(r);
    EXPECT_EQ(r.y, 0) << Text(r);
    EXPECT_EQ(r.width, 1280) << Text(r);
    EXPECT_EQ(r.height, 720) << Text(r);
    EXPECT_EQ(Win_GetWindowState(), WIN_STATE_MAXIMIZED);

    // Restored, the window it was before lies inside the smaller area.
    Win_SetWindowState(WIN_STATE_NORMAL);
    ASSERT_TRUE(PumpUntil([] { return WindowRect().width < PLATFORM_SCREEN_WIDTH; })) << Text(WindowRect());
    r = WindowRect();
    EXPECT_GE(r.y, 0) << Text(r);
    EXPECT_LE(r.y + r.height, 720) << Text(r);
    EXPECT_EQ(r.width, 1240) << Text(r);
}

TEST_F(WindowScreens, OnlyAChangeOfTheDisplaysBringsTheWindowBackInside) {
    OpenWindow(100, 100, 900, 650);
    // The user leaves the window partly beyond the right edge.
    Sys_SetWindowPosition(800, 100);
    ASSERT_TRUE(PumpUntil([] { return WindowRect().x == 800; })) << Text(WindowRect());
    // It went to another display as the user moved it: it stays.
    sys_msg_t moved = {};
    moved.message = SYS_WM_DISPLAYCHANGE;
    moved.a = 0;
    Sys_PostWindowMessage(&moved);
    Pump();
    Pump();
    EXPECT_EQ(WindowRect().x, 800);
    // The displays changed: the window comes wholly onto the screen.
    sys_msg_t changed = moved;
    changed.a = 1;
    Sys_PostWindowMessage(&changed);
    ASSERT_TRUE(PumpUntil([] { return WindowRect().x != 800; })) << Text(WindowRect());
    sys_rect_t r = WindowRect();
    EXPECT_EQ(r.x, PLATFORM_SCREEN_WIDTH - 900) << Text(r);
    EXPECT_EQ(r.y, 100) << Text(r);
    EXPECT_EQ(r.width, 900) << Text(r);
}

TEST_F(WindowScreens, ASavedPlacementOpensOnTheDisplayNearestToIt) {
    // Three displays side by side, the primary one on the left.
    const sys_rect_t three[] = {{0, 0, 1280, 760}, {1280, 0, 1920, 1040}, {3200, 0, 1920, 1040}};
    const struct {
        const char *what;
        int32_t x, y;
        int expected_x;
    } rows[] = {
        {"left of all three", -3000, 100, 0},
        {"above the first", 100, -2000, 100},
        {"in the gap below the first", 300, 900, 300},
        {"right of all three", 9000, 100, 5120 - 800},
        {"mostly on the second", 1000, 100, 1280},
    };
    for (const auto &row : rows) {
        win_placement_t p = Win_PlaceWindow(row.x, row.y, 800, 600, 0, three, 3, 0);
        EXPECT_EQ(p.x, row.expected_x) << row.what;
        EXPECT_EQ(p.width, 800) << row.what;
        EXPECT_EQ(p.height, 600) << row.what;
    }
}

}  // namespace
