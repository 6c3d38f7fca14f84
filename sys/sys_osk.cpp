// The on-screen keyboard through the session bus and the display.
//
// What must never happen: a frame that waits on the keyboard, and a keyboard
// started by this program. So the bus is joined with libdbus-1 once, at
// start-up (the only calls that wait for an answer are made there); the
// requests to show and hide want no answer and may not start a service;
// the keyboard's coming and going is heard from the bus's own signal, read
// without waiting; and the keyboard's window is searched for only while the
// keyboard owns its name, then kept and merely looked at.
#include "sys/sys_osk.h"
#include "sys/sys_bus.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dbus/dbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define OSK_NAME "org.onboard.Onboard"
#define OSK_PATH "/org/onboard/Onboard/Keyboard"
#define OSK_INTERFACE "org.onboard.Onboard.Keyboard"
// The keyboard's window: WM_CLASS "onboard", "Onboard" (its other windows
// of that class are small: the icon, the palette).
#define OSK_RES_NAME "onboard"
#define OSK_RES_CLASS "Onboard"

// Start-up waits at most this long for the bus to say who is there.
#define BUS_ANSWER_MS 2000
// A keyboard that has not followed a request within this time refused it
// (onboard, a Python program, takes half a second on an idle machine and
// several on a busy one; a refusal costs no more than a dialog kept higher
// for those seconds).
#define FOLLOW_MS 10000
// How often a keyboard that owns its name but shows no window yet (it is
// starting) is searched for.
#define SEARCH_EVERY_MS 250

static DBusConnection *bus;
static int running;          // the keyboard owns its name
static Display *display;     // our own connection, opened on first need
static int display_state;    // 0 not tried, 1 open, -1 failed or lost
static Window keyboard;      // the keyboard's window, None until found
static int64_t last_search;  // when the window was last searched for
static int requested = -1;   // the last request until the window follows it
static int64_t requested_at;

static int64_t Milliseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------
// The bus

static int AskNameHasOwner(void) {
    DBusMessage *call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "NameHasOwner");
    if (!call) {
        return 0;
    }
    const char *name = OSK_NAME;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, BUS_ANSWER_MS, &error);
    dbus_message_unref(call);
    dbus_bool_t has = FALSE;
    if (reply) {
        if (!dbus_message_get_args(reply, &error, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID)) {
            has = FALSE;
        }
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    return has ? 1 : 0;
}

static void ForgetWindow(void) {
    keyboard = None;
    last_search = 0;
    requested = -1;
}

static void CloseBus(void) {
    if (bus) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    running = 0;
}

// Reads what the bus has sent without waiting: the keyboard taking or
// giving up its name, and the bus itself going away.
static void HearBus(void) {
    if (!bus) {
        return;
    }
    if (!dbus_connection_read_write(bus, 0)) {
        CloseBus();
        ForgetWindow();
        return;
    }
    DBusMessage *m;
    while (bus && (m = dbus_connection_pop_message(bus)) != nullptr) {
        if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
            const char *name = "", *old_owner = "", *new_owner = "";
            if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                      DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
                strcmp(name, OSK_NAME) == 0) {
                running = new_owner[0] != 0;
                // A new keyboard process has new windows.
                ForgetWindow();
            }
        } else if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
            dbus_message_unref(m);
            CloseBus();
            ForgetWindow();
            return;
        }
        dbus_message_unref(m);
    }
}

int Sys_OskConnect(void) {
    if (bus) {
        HearBus();
        return bus ? (running ? SYS_OSK_ANSWERS : SYS_OSK_ABSENT) : SYS_OSK_NO_BUS;
    }
    char address[4096];
    if (!Sys_SessionBusAddress(address, sizeof(address))) {
        return SYS_OSK_NO_BUS;
    }
    DBusError error;
    dbus_error_init(&error);
    bus = dbus_connection_open_private(address, &error);
    if (bus) {
        // The bus going away is heard as a signal; the program goes on.
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        if (!dbus_bus_register(bus, &error)) {
            CloseBus();
        }
    }
    dbus_error_free(&error);
    if (!bus) {
        return SYS_OSK_NO_BUS;
    }
    // Listening before asking: a keyboard that starts in between is heard.
    dbus_bus_add_match(bus,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='" OSK_NAME "'",
                       nullptr);
    running = AskNameHasOwner();
    ForgetWindow();
    return running ? SYS_OSK_ANSWERS : SYS_OSK_ABSENT;
}

void Sys_OskDisconnect(void) {
    CloseBus();
    ForgetWindow();
    if (display) {
        XCloseDisplay(display);
        display = nullptr;
    }
    display_state = 0;
}

int Sys_OskConnected(void) { return bus != nullptr; }

int Sys_OskRunning(void) {
    HearBus();
    return running;
}

void Sys_OskRequest(int show) {
    HearBus();
    if (!bus || !running) {
        return;
    }
    DBusMessage *call = dbus_message_new_method_call(OSK_NAME, OSK_PATH, OSK_INTERFACE, show ? "Show" : "Hide");
    if (!call) {
        return;
    }
    // Show and Hide rather than the toggle: a request sent twice before the
    // keyboard follows the first still ends as asked.
    dbus_message_set_no_reply(call, TRUE);
    dbus_message_set_auto_start(call, FALSE);
    if (dbus_connection_send(bus, call, nullptr)) {
        dbus_connection_flush(bus);
        requested = show ? 1 : 0;
        requested_at = Milliseconds();
    }
    dbus_message_unref(call);
}

// ---------------------------------------------------------------------------
// The window

// The keyboard's window may go at any moment; the default handler would end
// the process for a question about it. Errors of other connections go to
// whoever handled them before.
static int (*previous_handler)(Display *, XErrorEvent *);

static int IgnoreOwnErrors(Display *d, XErrorEvent *event) {
    if (d == display) {
        return 0;
    }
    return previous_handler ? previous_handler(d, event) : 0;
}

static void Lost(Display *, void *) { display_state = -1; }

static Display *Connection(void) {
    if (display_state == 0) {
        const char *name = getenv("DISPLAY");
        display = name && name[0] ? XOpenDisplay(name) : nullptr;
        display_state = display ? 1 : -1;
        if (display) {
            XSetIOErrorExitHandler(display, Lost, nullptr);
        }
    }
    return display_state == 1 ? display : nullptr;
}

// 1 when `w` is the keyboard's own window (by its class); *area its size.
static int IsKeyboard(Display *d, Window w, long *area, int *is_client) {
    XClassHint hint = {};
    *is_client = 0;
    if (!XGetClassHint(d, w, &hint)) {
        return 0;
    }
    *is_client = 1;
    int match = hint.res_name && hint.res_class && strcmp(hint.res_name, OSK_RES_NAME) == 0 &&
                strcmp(hint.res_class, OSK_RES_CLASS) == 0;
    if (hint.res_name) {
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        XFree(hint.res_class);
    }
    XWindowAttributes a;
    if (!match || !XGetWindowAttributes(d, w, &a) || a.c_class != InputOutput) {
        return 0;
    }
    *area = (long)a.width * a.height;
    return 1;
}

// The largest window of the keyboard's class among the top-level windows
// and, under a window manager, inside their frames.
static Window Search(Display *d) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) {
        return None;
    }
    Window best = None;
    long best_area = 0;
    for (unsigned int i = 0; i < count; i++) {
        long area = 0;
        int is_client = 0;
        if (IsKeyboard(d, children[i], &area, &is_client)) {
            if (area > best_area) {
                best = children[i];
                best_area = area;
            }
            continue;
        }
        Window *inner = nullptr;
        unsigned int inner_count = 0;
        if (is_client || !XQueryTree(d, children[i], &root, &parent, &inner, &inner_count)) {
            continue;
        }
        for (unsigned int j = 0; j < inner_count; j++) {
            if (IsKeyboard(d, inner[j], &area, &is_client) && area > best_area) {
                best = inner[j];
                best_area = area;
            }
        }
        if (inner) {
            XFree(inner);
        }
    }
    if (children) {
        XFree(children);
    }
    return best;
}

// The keyboard window's rectangle on the screen and whether it is mapped;
// 0 when the keyboard has no window (yet).
static int Look(sys_rect_t *rect, int *mapped) {
    *rect = {};
    *mapped = 0;
    HearBus();
    if (!running) {
        return 0;
    }
    Display *d = Connection();
    if (!d) {
        return 0;
    }
    previous_handler = XSetErrorHandler(IgnoreOwnErrors);
    int found = 0;
    for (int attempt = 0; attempt < 2 && !found; attempt++) {
        if (keyboard == None) {
            int64_t now = Milliseconds();
            if (last_search != 0 && now - last_search < SEARCH_EVERY_MS) {
                break;
            }
            last_search = now;
            keyboard = Search(d);
            if (keyboard == None) {
                break;
            }
        }
        XWindowAttributes a;
        Window child;
        int x = 0, y = 0;
        if (XGetWindowAttributes(d, keyboard, &a) &&
            XTranslateCoordinates(d, keyboard, a.root, 0, 0, &x, &y, &child)) {
            *rect = {x, y, a.width, a.height};
            *mapped = a.map_state == IsViewable;
            found = 1;
        } else {
            keyboard = None;  // it went: search once more at once
            last_search = 0;
        }
    }
    XSetErrorHandler(previous_handler);
    previous_handler = nullptr;
    return found;
}

int Sys_OskGetRect(sys_rect_t *rect) {
    sys_rect_t r;
    int mapped = 0;
    int have = Look(&r, &mapped);
    int shown = have && mapped && r.width > 0 && r.height > 0;
    if (requested >= 0) {
        if (!running || shown == requested || Milliseconds() - requested_at > FOLLOW_MS) {
            requested = -1;
        } else {
            shown = requested && have && r.width > 0 && r.height > 0;
        }
    }
    *rect = shown ? r : sys_rect_t{};
    return shown;
}

int Sys_OskWindowShown(void) {
    sys_rect_t r;
    int mapped = 0;
    return Look(&r, &mapped) && mapped && r.width > 0 && r.height > 0;
}
