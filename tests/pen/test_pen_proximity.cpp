// Where a pen leaves range, on the X server with real input devices and no
// window manager: proximity events go where the pointer is, so a pen that
// leaves beside the window is heard on the screen's root, and one that
// leaves over another client's window that listens for it is not heard at
// all; the device's own state then tells. A window of the pen layer's own,
// with the pen layer's connection read at once after each input.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_wintab.h"
#include "sys/sys_pen.h"
#include "sys/sys_window.h"
#include "tests/pen/pen_fixture.h"

namespace {

// The window's place on the screen.
const int kLeft = 200, kTop = 200, kWidth = 400, kHeight = 300;

std::vector<sys_msg_t> heard;
int Record(const sys_msg_t *m) {
    heard.push_back(*m);
    return 1;
}

// The proximity messages heard since the last call: 1 in, 0 out, in order.
std::vector<int> HeardProximity(void) {
    heard.clear();
    Sys_PenCatchUp(Record);
    std::vector<int> states;
    for (const sys_msg_t &m : heard) {
        if (m.message == SYS_WM_PEN_PROXIMITY) {
            states.push_back(m.a);
        }
    }
    return states;
}

class PenProximity : public PenFixture {
  protected:
    void SetUp() override {
        PenFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!window) {
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
            window = SDL_CreateWindow("pen proximity", kLeft, kTop, kWidth, kHeight, SDL_WINDOW_BORDERLESS);
            ASSERT_NE(window, nullptr) << SDL_GetError();
            SDL_SysWMinfo wm;
            SDL_VERSION(&wm.version);
            ASSERT_TRUE(SDL_GetWindowWMInfo(window, &wm));
            Display *display = wm.info.x11.display;
            Window x_window = wm.info.x11.window;
            ASSERT_TRUE(PenWait([&] {
                SDL_PumpEvents();
                XWindowAttributes a;
                return XGetWindowAttributes(display, x_window, &a) && a.map_state == IsViewable;
            }));
            ASSERT_EQ(Sys_PenOpen(), SYS_PEN_READY);
            sys_pen_device_t devices[SYS_PEN_DEVICES];
            int count = Sys_PenQueryDevices(devices, SYS_PEN_DEVICES);
            for (int i = 0; i < count; i++) {
                stylus = strcmp(devices[i].name, "Corvella test pen") == 0 ? i : stylus;
            }
            ASSERT_GE(stylus, 0);
            ASSERT_TRUE(Sys_PenSelect(window));
        }
        ASSERT_GE(stylus, 0);
        // Out of range, the pointer over the window (where the pen's next
        // proximity event goes), with nothing left to read.
        PenServer_Proximity(PEN_STYLUS, 0, Inside(), kTop + 50);
        PenServer_Move(PEN_MOUSE, Inside(), kTop + 50);
        HeardProximity();
    }
    static double Inside(void) { return kLeft + kWidth / 2; }
    static double Beside(void) { return kLeft + kWidth + 100; }

    static SDL_Window *window;
    static int stylus;
};
SDL_Window *PenProximity::window;
int PenProximity::stylus = -1;

// Another client's window beside the window, which listens for the pen's
// proximity itself and so takes the events made over it.
struct other_window_t {
    Display *display = nullptr;
    Window window = 0;
    XDevice *pen = nullptr;
    int proximity_out = 0;

    bool Open(int x, int y) {
        display = XOpenDisplay(nullptr);
        if (!display) {
            return false;
        }
        XSetWindowAttributes a = {};
        a.override_redirect = True;
        window = XCreateWindow(display, DefaultRootWindow(display), x - 40, y - 40, 80, 80, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        int count = 0;
        XDeviceInfo *devices = XListInputDevices(display, &count);
        for (int i = 0; i < count && !pen; i++) {
            if (strcmp(devices[i].name, "Corvella test pen") == 0) {
                pen = XOpenDevice(display, devices[i].id);
            }
        }
        XFreeDeviceList(devices);
        if (!pen) {
            return false;
        }
        XEventClass classes[2] = {};
        int proximity_in = 0;
        ProximityIn(pen, proximity_in, classes[0]);
        ProximityOut(pen, proximity_out, classes[1]);
        XSelectExtensionEvent(display, window, classes, 2);
        XMapRaised(display, window);
        XSync(display, False);
        return true;
    }
    // The window took a proximity-out event of the pen.
    bool TookProximityOut(void) {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == proximity_out) {
                return true;
            }
        }
        return false;
    }
    ~other_window_t() {
        if (pen) {
            XCloseDevice(display, pen);
        }
        if (display) {
            XCloseDisplay(display);
        }
    }
};

// The pen comes into range over the window, goes off it and leaves range
// beside it, over the bare screen: both are heard, in order, and the device
// says where it is at each step.
TEST_F(PenProximity, APenLeavingRangeBesideTheWindowIsHeard) {
    PenServer_Proximity(PEN_STYLUS, 1, Inside(), kTop + 50);
    EXPECT_EQ(HeardProximity(), std::vector<int>{1});
    EXPECT_EQ(Sys_PenInProximity(stylus), 1);
    PenServer_Move(PEN_STYLUS, Beside(), kTop + 50);
    EXPECT_EQ(Sys_PenInProximity(stylus), 1) << "in range beside the window";
    PenServer_Proximity(PEN_STYLUS, 0, Beside(), kTop + 50);
    EXPECT_EQ(HeardProximity(), std::vector<int>{0}) << "the pen left range beside the window unheard";
    EXPECT_EQ(Sys_PenInProximity(stylus), 0);
}

// The pen leaves range over another client's window, which takes the event:
// the window hears nothing, and catching up with the pen asks the device,
// which gives the mouse back.
TEST_F(PenProximity, APenLeavingRangeOverAnotherWindowGivesTheMouseBack) {
    other_window_t other;
    ASSERT_TRUE(other.Open((int)Beside(), kTop + 50));
    PenServer_Proximity(PEN_STYLUS, 1, Inside(), kTop + 50);
    ASSERT_EQ(HeardProximity(), std::vector<int>{1});
    PenServer_Move(PEN_STYLUS, Beside(), kTop + 50);
    PenServer_Proximity(PEN_STYLUS, 0, Beside(), kTop + 50);
    ASSERT_TRUE(other.TookProximityOut());
    ASSERT_EQ(HeardProximity(), std::vector<int>{});
    EXPECT_EQ(Sys_PenInProximity(stylus), 0);

    // The frame's side: the pen was in range, and the mouse was silent.
    win_tablet.context_open = 1;
    win_tablet.in_proximity = 1;
    win_tablet.proximity_device = stylus;
    ASSERT_NE(Win_PenRouting(), WIN_ROUTE_NORMAL);
    Win_CatchUpTablet();
    EXPECT_EQ(win_tablet.in_proximity, 0);
    EXPECT_EQ(Win_PenRouting(), WIN_ROUTE_NORMAL);

    // A pen still in range beside the window keeps it.
    PenServer_Move(PEN_MOUSE, Inside(), kTop + 50);
    PenServer_Proximity(PEN_STYLUS, 1, Inside(), kTop + 50);
    ASSERT_EQ(HeardProximity(), std::vector<int>{1});
    PenServer_Move(PEN_STYLUS, Beside() + 60, kTop + 50);
    win_tablet.in_proximity = 1;
    Win_CatchUpTablet();
    EXPECT_EQ(win_tablet.in_proximity, 1);
    win_tablet.context_open = 0;
    win_tablet.in_proximity = 0;
}

}  // namespace
