#include "tests/platform/platform_fixture.h"

#include <ftw.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "sys/sys.h"
#include "sys/sys_display.h"
#include "sys/sys_window.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "win/win_init.h"
#include "win/win_mt_variable.h"
#include "win/win_pointer.h"
#include "win/win_window.h"
#include "win/win_wintab.h"

namespace {

std::string home;
int display_state;  // 0 not tried, 1 running, -1 failed

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

struct world_t {
    ~world_t() {
        Platform_Reset();
        Sys_StopVideo();
        if (display_state == 1) {
            TestX11_StopXvfb();
        }
        if (!home.empty()) {
            nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
} world;

}  // namespace

bool Platform_StartDisplay(void) {
    if (display_state == 0) {
        display_state = TestX11_StartXvfbSized(PLATFORM_SCREEN_WIDTH, PLATFORM_SCREEN_HEIGHT) ? 1 : -1;
    }
    return display_state == 1;
}

void Platform_Reset(void) {
    if (home.empty()) {
        home = TestEnv_Home();
    }
    if (win_window.renderer_started) {
        R_Shutdown();  // while its window still exists
    }
    if (win_window.root) {
        WG_Destroy(win_window.root);
    }
    Sys_ResetWindowMessages();
    Sys_SetWindowProcedure(nullptr);
    Fake_Reset();
    memset(&win_window, 0, sizeof(win_window));
    win_window.opacity = 1.0f;
    memset(&win_tablet, 0, sizeof(win_tablet));
    win_tablet.sample.device = 1;
    win_tablet.sample.tilt_z = 1.0f;
    memset(&win_pointer, 0, sizeof(win_pointer));
    win_touch_samples = win_mouse_events = win_pen_events = 0;
    win_initialised = 0;
}

void PlatformWindow::SetUp() {
    if (!Platform_StartDisplay()) {
        GTEST_SKIP() << "no Xvfb";
    }
    Platform_Reset();
}

void PlatformWindow::TearDown() { Platform_Reset(); }

void PlatformWindow::OpenWindow(int x, int y, int width, int height) {
    MT_SetVariableString("dppx_after_restart", "1.0");
    ASSERT_EQ(Win_Init(), 1);
    host_values.corvella_window_x = x;
    host_values.corvella_window_y = y;
    host_values.corvella_window_w = width;
    host_values.corvella_window_h = height;
    Win_CreateWindow();
    ASSERT_NE(win_window.handle, nullptr);
    ASSERT_EQ(Win_ShowWindow(0), 1);
    ASSERT_TRUE(PumpUntil([] { return (Sys_GetWindowStateFlags() & SYS_WINDOW_FOCUSED) != 0; }));
}

void PlatformWindow::Pump(void) { Win_PumpMessages(); }

bool PlatformWindow::PumpUntil(const std::function<bool()> &done, int ms) {
    for (int waited = 0; waited <= ms; waited += 5) {
        Win_PumpMessages();
        if (done()) {
            return true;
        }
        Sys_SleepMilliseconds(5);
    }
    return false;
}

// SDL talks to the session bus for the input method; the bus library keeps
// a block it never frees (it would only with a shut-down SDL 2.26 does not
// make). Not ours to free: the leak checker is told so.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions(void) { return "leak:libdbus-1.so\n"; }
