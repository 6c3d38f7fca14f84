// Where the main window opens and what it keeps for the next start, on a
// private X server without a window manager: the placement rules (inside
// the work area of the display it is on, at every interface scale), the
// minimum size that a window opened by default always meets, and the stored
// placement, which follows the user's sizing and keeps a maximised window
// maximised through what a hidden window is told before it is shown.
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

class WindowPlacement : public PlatformWindow {};

TEST_F(WindowPlacement, ThePlacementRules) {
    // The primary display's work area 0,0 1280x760 (a panel below it); a
    // second display right of it, 1920x1040 under its own panel.
    const sys_rect_t one[] = {{0, 0, 1280, 760}};
    const sys_rect_t two[] = {{0, 0, 1280, 760}, {1280, 0, 1920, 1040}};
    const sys_rect_t small[] = {{0, 0, 1280, 720}};
    struct {
        const char *what;
        const sys_rect_t *areas;
        int count;
        int32_t sx, sy, sw, sh;
        int other;
        int level;
        win_placement_t expected;
    } table[] = {
        {"never saved", one, 1, -9999999, -9999999, -9999999, -9999999, 0, 0, {10, 10, 1260, 740}},
        {"never saved at 1.25", one, 1, -9999999, -9999999, -9999999, -9999999, 0, 1, {12, 12, 1256, 736}},
        {"never saved at 1.25 on 1280x720", small, 1, -9999999, -9999999, -9999999, -9999999, 0, 1,
         {12, 12, 1256, 696}},
        {"never saved at 2.0 on 1280x720", small, 1, -9999999, -9999999, -9999999, -9999999, 0, 3,
         {20, 20, 1240, 680}},
        {"saved", one, 1, 200, 150, 800, 600, 0, 0, {200, 150, 800, 600}},
        {"sized but never moved", one, 1, -9999999, -9999999, 800, 600, 0, 0, {10, 10, 1260, 740}},
        {"right of the screen", one, 1, 5000, 150, 800, 600, 0, 0, {480, 150, 800, 600}},
        {"below the work area", one, 1, 200, 700, 800, 600, 0, 0, {200, 160, 800, 600}},
        {"left of and above it", one, 1, -400, -300, 800, 600, 0, 0, {0, 0, 800, 600}},
        {"smaller than the minimum", one, 1, 1000, 100, 500, 400, 0, 0, {480, 100, 800, 600}},
        {"smaller than the minimum at 2.0", small, 1, 100, 100, 1000, 600, 0, 3, {40, 40, 1240, 680}},
        {"wider than the screen", one, 1, 200, 150, 3000, 600, 0, 0, {10, 10, 1260, 740}},
        {"the screen's height, not the work area's", one, 1, 0, 0, 1000, 800, 0, 0, {10, 10, 1260, 740}},
        {"the largest numbers", one, 1, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, {10, 10, 1260, 740}},
        {"the smallest numbers", one, 1, -10000, -10000, -10000, -10000, 0, 0, {10, 10, 1260, 740}},
        {"on the second display", two, 2, 1500, 100, 1000, 1000, 0, 0, {1500, 40, 1000, 1000}},
        {"mostly on the second display", two, 2, 1000, 100, 1000, 700, 0, 0, {1280, 100, 1000, 700}},
        {"right of the second display", two, 2, 9000, 100, 1000, 700, 0, 0, {2200, 100, 1000, 700}},
        {"too tall for the primary display", two, 2, 100, 0, 800, 1000, 0, 0, {10, 10, 1260, 740}},
        {"another window is open", one, 1, 200, 150, 800, 600, 1, 0,
         {SYS_WINDOWPOS_DEFAULT, SYS_WINDOWPOS_DEFAULT, 1260, 740}},
    };
    for (const auto &row : table) {
        win_placement_t p = Win_PlaceWindow(row.sx, row.sy, row.sw, row.sh, row.other, row.areas, row.count, row.level);
        EXPECT_EQ(p.x, row.expected.x) << row.what;
        EXPECT_EQ(p.y, row.expected.y) << row.what;
        EXPECT_EQ(p.width, row.expected.width) << row.what;
        EXPECT_EQ(p.height, row.expected.height) << row.what;
    }
}

TEST_F(WindowPlacement, TheMinimumIsNeverMoreThanTheWindowOpenedByDefault) {
    OpenWindow(100, 100, 900, 650);
    sys_rect_t work;
    ASSERT_TRUE(Sys_GetDisplayUsableBounds(0, &work));
    ASSERT_EQ(Win_GetWorkAreaWidth(), work.width);
    const struct {
        int level;
        int width, height;  // the minimum on the 1280x800 screen
    } rows[] = {{0, 800, 600}, {1, 1000, 750}, {2, 1200, 770}, {3, 1240, 760}, {4, 1230, 750}};
    int saved_level = win_scale_level;
    for (const auto &row : rows) {
        win_scale_level = row.level;
        EXPECT_EQ(Win_GetMinTrackWidth(), row.width) << row.level;
        EXPECT_EQ(Win_GetMinTrackHeight(), row.height) << row.level;
        win_placement_t p = Win_PlaceWindow(-9999999, -9999999, -9999999, -9999999, 0, &work, 1, row.level);
        EXPECT_GE(p.width, Win_GetMinTrackWidth()) << row.level;
        EXPECT_GE(p.height, Win_GetMinTrackHeight()) << row.level;
        EXPECT_LE(p.x + p.width, work.x + work.width) << row.level;
        EXPECT_LE(p.y + p.height, work.y + work.height) << row.level;
    }
    win_scale_level = saved_level;
}

TEST_F(WindowPlacement, AWindowSizedButNeverMovedStoresItsPlaceWithItsSize) {
    // Never saved: the window opens 10 pixels inside the work area.
    OpenWindow(-9999999, -9999999, -9999999, -9999999);
    int x, y, w, h;
    Sys_GetWindowRect(&x, &y, &w, &h);
    ASSERT_EQ(x, 10);
    ASSERT_EQ(y, 10);
    Sys_SetWindowSize(1000, 700);
    ASSERT_TRUE(
        PumpUntil([] { return host_values.corvella_window_w == 1000 && host_values.corvella_window_h == 700; }));
    EXPECT_EQ(host_values.corvella_window_x, 10);
    EXPECT_EQ(host_values.corvella_window_y, 10);

    // The next start opens the same client rectangle.
    sys_rect_t again = Reopen();
    EXPECT_EQ(again.x, 10);
    EXPECT_EQ(again.y, 10);
    EXPECT_EQ(again.width, 1000);
    EXPECT_EQ(again.height, 700);
}

TEST_F(WindowPlacement, AMaximisedWindowOpensMaximisedWhateverItWasToldBeforeItShowed) {
    MT_SetVariableString("dppx_after_restart", "1.0");
    ASSERT_EQ(Win_Init(), 1);
    host_values.corvella_window_x = 100;
    host_values.corvella_window_y = 100;
    host_values.corvella_window_w = 900;
    host_values.corvella_window_h = 650;
    host_values.corvella_window_maximized = 1;
    Win_CreateWindow();
    ASSERT_NE(win_window.handle, nullptr);
    // What a hidden window hears before it is shown: its minimum size
    // applied, or the window manager's first placement.
    sys_msg_t size = {};
    size.message = SYS_WM_SIZE;
    size.a = SYS_SIZE_RESTORED;
    size.x = 1000;
    size.y = 700;
    Sys_PostWindowMessage(&size);
    sys_msg_t move = {};
    move.message = SYS_WM_MOVE;
    move.x = 300;
    move.y = 50;
    Sys_PostWindowMessage(&move);
    Pump();
    EXPECT_EQ(host_values.corvella_window_maximized, 1);
    EXPECT_EQ(host_values.corvella_window_w, 900);
    EXPECT_EQ(host_values.corvella_window_x, 100);

    // Start-up shows the window as the settings say.
    ASSERT_EQ(Win_ShowWindow(host_values.corvella_window_maximized), 1);
    ASSERT_TRUE(PumpUntil([] { return Win_GetWindowState() == WIN_STATE_MAXIMIZED; }));
    int x, y, w, h;
    Sys_GetWindowRect(&x, &y, &w, &h);
    EXPECT_EQ(w, PLATFORM_SCREEN_WIDTH);
    EXPECT_EQ(h, PLATFORM_SCREEN_HEIGHT);
    // Restored, it takes the placement it was opened with.
    Win_SetWindowState(WIN_STATE_NORMAL);
    ASSERT_TRUE(PumpUntil([&] {
        Sys_GetWindowRect(&x, &y, &w, &h);
        return w == 900 && h == 650;
    }));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(host_values.corvella_window_maximized, 0);
}

}  // namespace
