// Loading the graphics driver while the start does its other work.
//
// The driver GLX picks for a screen, and what it brings (a software
// renderer brings a whole compiler), is loaded and relocated the first time
// a connection asks GLX about that screen: a large part of the time before
// the first picture, and none of it needs the window. A thread of its own
// asks on a connection of its own while the main thread reads its settings
// and opens the document. What must never happen: that thread still running
// while the main thread makes its context, or still alive once the window
// shows (it would be a thread with nothing to do). Gx_FinishDriverLoad joins
// it before the window is made, and on every way out of a start that never
// makes one.
#include "sys/sys_gx.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static struct {
    pthread_t thread;
    int running;
    int asked;       // a connection asked GLX about its screen
    int driver_in;   // and a driver library was loaded for it
} preload;

// Closing the connection gives its screen back, and with the screen's last
// user gone the driver would be unloaded, to be loaded again for the window
// a moment later. A reference of our own keeps every library loaded by
// then for the life of the process, which uses them for its window.
static int KeepLoaded(struct dl_phdr_info *info, size_t, void *) {
    if (info->dlpi_name && info->dlpi_name[0]) {
        dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
        if (strstr(info->dlpi_name, "_dri.so") || strstr(info->dlpi_name, "libgallium")) {
            preload.driver_in = 1;
        }
    }
    return 0;
}

static void *LoadDriver(void *) {
    pthread_setname_np(pthread_self(), "GL-LOAD");
    Display *display = XOpenDisplay(nullptr);
    if (display) {
        glXQueryExtensionsString(display, DefaultScreen(display));
        dl_iterate_phdr(KeepLoaded, nullptr);
        preload.asked = 1;
        XCloseDisplay(display);
    }
    return nullptr;
}

void Gx_StartDriverLoad(void) {
    if (preload.running) {
        return;
    }
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        return;
    }
    // Two threads talk to X from here on; Xlib must know before either does.
    XInitThreads();
    preload.running = pthread_create(&preload.thread, nullptr, LoadDriver, nullptr) == 0;
}

int Gx_DriverMissing(void) {
    Gx_FinishDriverLoad();
    return preload.asked && !preload.driver_in;
}

void Gx_FinishDriverLoad(void) {
    if (preload.running) {
        pthread_join(preload.thread, nullptr);
        preload.running = 0;
    }
}
