#include "tests/e2e/e2e_dialog.h"

#include <algorithm>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_lib.h"

// After the test framework: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

static double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void E2E_ClickIntoDialog(int x, int y) {
    E2E_Move(x + 20, y);
    E2E_Move(x, y);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

bool E2E_WaitHeld(const std::function<bool()> &condition) {
    for (double end = Now() + E2E_DEADLINE_S; Now() < end; usleep(20 * 1000)) {
        if (condition()) {
            return true;
        }
    }
    return condition();
}

e2e_held_dialog_t::e2e_held_dialog_t(const std::string &home)
    : log(home + "/held.log"), answer(home + "/held.answer") {
    unlink(log.c_str());
    unlink(answer.c_str());
    mkfifo(answer.c_str(), 0600);
    path = getenv("PATH");
    setenv("PATH", (std::string(TestEnv_StandInPrograms()) + "/held:" + path).c_str(), 1);
    setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
    setenv("CORVELLA_STAND_IN_ANSWER", answer.c_str(), 1);
}

e2e_held_dialog_t::~e2e_held_dialog_t() {
    setenv("PATH", path.c_str(), 1);
    unsetenv("CORVELLA_STAND_IN_LOG");
    unsetenv("CORVELLA_STAND_IN_ANSWER");
    unlink(answer.c_str());
}

pid_t e2e_held_dialog_t::Pid(void) const {
    std::string text = TestEnv_ReadFile(log);
    return text.rfind("zenity ", 0) == 0 ? (pid_t)atoi(text.c_str() + 7) : 0;
}

bool e2e_held_dialog_t::WaitOpen(void) const {
    return E2E_WaitHeld([&] { return Pid() != 0; });
}

void e2e_held_dialog_t::Answer(const std::string &chosen) {
    int fd = open(answer.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string line = chosen + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
    close(fd);
}

e2e_real_programs_t::e2e_real_programs_t() : path(getenv("PATH") ? getenv("PATH") : "") {
    std::string first = std::string(TestEnv_StandInPrograms()) + ":";
    if (path.compare(0, first.size(), first) == 0) {
        setenv("PATH", path.c_str() + first.size(), 1);
    }
    // The test's session has no settings service for the dialog to keep
    // its own settings in.
    setenv("GSETTINGS_BACKEND", "memory", 1);
}

e2e_real_programs_t::~e2e_real_programs_t() {
    setenv("PATH", path.c_str(), 1);
    unsetenv("GSETTINGS_BACKEND");
}

std::vector<unsigned long> E2E_WindowsNamed(const std::string &title) {
    std::vector<unsigned long> found;
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        return found;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; i++) {
            // The name may be UTF8_STRING, which XFetchName does not give.
            XTextProperty name;
            if (XGetWMName(d, children[i], &name) && name.value) {
                if (std::string((const char *)name.value, name.nitems) == title) {
                    found.push_back(children[i]);
                }
                XFree(name.value);
            }
        }
        XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

static bool Viewable(unsigned long window) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        return false;
    }
    // A window that went away meanwhile is not viewable, not an error.
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    XWindowAttributes attributes;
    bool viewable = XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable;
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return viewable;
}

unsigned long E2E_WaitFileDialog(const std::string &title) {
    unsigned long window = 0;
    E2E_WaitFor([&] {
        for (unsigned long w : E2E_WindowsNamed(title)) {
            if (Viewable(w) && E2E_FocusWindow() == w) {
                window = w;
                return true;
            }
        }
        return false;
    });
    // Without a window manager the dialog takes more than the screen's
    // height: made smaller, its buttons are on the screen.
    if (window) {
        TestX11_Run({"/usr/bin/xdotool", "windowsize", std::to_string(window), std::to_string(E2E_DIALOG_W),
                     std::to_string(E2E_DIALOG_H)});
        if (!E2E_WaitFor([&] {
                e2e_window_box_t box = E2E_WindowGeometry(window);
                return box.width == E2E_DIALOG_W && box.height == E2E_DIALOG_H;
            })) {
            return 0;
        }
    }
    return window;
}

// The dialog's OK button, at its bottom right, shows its label dark once it
// takes Return: an open dialog's location is looked up in its folder first,
// and a Return before that does nothing.
static bool OkTakesReturn(unsigned long window) {
    e2e_window_box_t box = E2E_WindowGeometry(window);
    int x1 = box.x + box.width - 4, y1 = box.y + box.height - 3;
    return E2E_Count(E2E_Screenshot(), x1 - 90, y1 - 38, x1, y1, [](e2e_rgb_t p) {
               return p.r >= 0 && (p.r + p.g + p.b) / 3 < 100;
           }) > 20;
}

bool E2E_WaitFileListed(unsigned long window) {
    return E2E_WaitFor([&] {
        // The first row of the list, right of the places and below its
        // column titles: a name's letters are dark.
        e2e_window_box_t box = E2E_WindowGeometry(window);
        return E2E_Count(E2E_Screenshot(), box.x + 170, box.y + 128, box.x + 600, box.y + 150, [](e2e_rgb_t p) {
                   return p.r >= 0 && (p.r + p.g + p.b) / 3 < 100;
               }) > 10;
    });
}

static bool WaitGone(unsigned long window) {
    return E2E_WaitFor([&] { return !Viewable(window); });
}

// A pop-up on the screen (a menu, the list of names that complete what was
// typed): a viewable top-level window the window manager never sees.
static bool PopupShown(void) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        return false;
    }
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    bool shown = false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !shown; i++) {
            XWindowAttributes attributes;
            shown = XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable &&
                    attributes.override_redirect;
        }
        XFree(children);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return shown;
}

// An open dialog's location field on the screen with the keyboard: its
// focus ring's top edge, a long line of the theme's blue over the field's
// white (a chosen row of the list is blue through and through).
static bool LocationFieldShown(unsigned long window) {
    e2e_window_box_t box = E2E_WindowGeometry(window);
    e2e_screen_t screen = E2E_Screenshot();
    auto ring = [](e2e_rgb_t p) { return p.b > 180 && p.r < 120 && p.g > 90 && p.g < 180; };
    auto field = [](e2e_rgb_t p) { return p.r > 240 && p.g > 240 && p.b > 240; };
    for (int y = box.y; y + 5 < box.y + box.height; y++) {
        int line = 0;
        for (int x = box.x + 170; x < box.x + box.width - 10; x++) {
            line += ring(screen.At(x, y)) && field(screen.At(x, y + 5));
        }
        if (line > box.width / 2) {
            return true;
        }
    }
    return false;
}

bool E2E_ChooseInFileDialog(unsigned long window, const std::string &path, bool save) {
    E2E_Key(save ? "ctrl+a" : "ctrl+l");
    // GTK makes the location field as Ctrl+L comes: keys that reach it
    // before it is on the screen are lost ("gtk_widget_event: assertion
    // 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed"), so the path is
    // typed once it shows.
    if (!save && !E2E_WaitFor([&] { return LocationFieldShown(window); })) {
        return false;
    }
    // A name outside ASCII has no keys of its own: it comes through the
    // clipboard, as a person pastes a name written elsewhere.
    if (std::any_of(path.begin(), path.end(), [](char c) { return (unsigned char)c >= 0x80; })) {
        if (!TestX11_XclipIn(E2E_Home(), "UTF8_STRING", path)) {
            return false;
        }
        E2E_Key("ctrl+v");
    } else {
        E2E_Type(path);
    }
    // While the list of names that complete the path is up, Return is its:
    // the dialog takes it once the list has gone.
    if (!E2E_WaitFor([&] { return !PopupShown() && OkTakesReturn(window); })) {
        return false;
    }
    E2E_Key("Return");
    return WaitGone(window);
}

bool E2E_CancelFileDialog(unsigned long window) {
    E2E_Key("Escape");
    return WaitGone(window);
}
