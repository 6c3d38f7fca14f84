// The video subsystem and the main window's display: screens, their bounds,
// usable areas and DPI.
#include "sys/sys_display.h"
#include "sys/sys_window.h"

#include <SDL.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static pthread_mutex_t display_mutex = PTHREAD_MUTEX_INITIALIZER;
static int video_state;  // 0 not tried yet, 1 running, -1 failed
static SDL_Window *main_window;
static Display *x_display;  // our own connection for what SDL does not tell
static int x_state;         // 0 not tried yet, 1 open, -1 failed
static char video_error[256];  // why the video subsystem did not start

static int HaveDisplay(void) {
    const char *x = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x && x[0]) || (wayland && wayland[0]);
}

// The drivers that put a window where a person sees it. One the user names
// in SDL_VIDEODRIVER is taken as it is.
static int OnScreenDriver(const char *driver) {
    const char *asked = getenv("SDL_VIDEODRIVER");
    if (asked && asked[0]) {
        return 1;
    }
    return driver && (strcmp(driver, "x11") == 0 || strcmp(driver, "wayland") == 0);
}

// SDL's video subsystem, started once. Without a display nothing is tried:
// the console back ends SDL would fall back to are no screens of ours.
static int Video(void) {
    if (!HaveDisplay()) {
        return 0;
    }
    pthread_mutex_lock(&display_mutex);
    if (video_state == 0) {
        // The ending signals belong to the program's own ending thread.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        video_state = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
        if (video_state == 1 && !OnScreenDriver(SDL_GetCurrentVideoDriver())) {
            // A display that does not answer makes SDL fall through to a
            // driver nobody sees: the program would run with no window.
            snprintf(video_error, sizeof(video_error), "the display %s does not answer", getenv("DISPLAY") ? getenv("DISPLAY") : "");
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            video_state = -1;
        } else if (video_state == -1) {
            snprintf(video_error, sizeof(video_error), "%s", SDL_GetError());
        }
    }
    int ready = video_state == 1;
    pthread_mutex_unlock(&display_mutex);
    return ready;
}

// The display went away under the connection: it is not used again.
static void XLost(Display *, void *) { x_state = -2; }

// The X connection, with display_mutex held by the caller.
static Display *XConnection(void) {
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        return nullptr;
    }
    if (x_state == 0) {
        x_display = XOpenDisplay(name);
        x_state = x_display ? 1 : -1;
        if (x_display) {
            XSetIOErrorExitHandler(x_display, XLost, nullptr);
        }
    }
    return x_state == 1 ? x_display : nullptr;
}

int Sys_StartVideo(void) { return Video(); }

const char *Sys_VideoError(void) { return video_error; }

void Sys_StopVideo(void) {
    pthread_mutex_lock(&display_mutex);
    // On a display that went away SDL would wait for its answers for ever.
    if (video_state == 1 && !Sys_DisplayLost()) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    video_state = 0;
    video_error[0] = 0;
    main_window = nullptr;
    pthread_mutex_unlock(&display_mutex);
}

static int ToRect(const SDL_Rect &r, sys_rect_t *rect) {
    rect->x = r.x;
    rect->y = r.y;
    rect->width = r.w;
    rect->height = r.h;
    return 1;
}

int Sys_GetDisplayCount(void) {
    if (!Video()) {
        return 0;
    }
    int n = SDL_GetNumVideoDisplays();
    return n > 0 ? n : 0;
}

int Sys_GetDisplayBounds(int index, sys_rect_t *rect) {
    SDL_Rect r;
    *rect = {};
    return Video() && SDL_GetDisplayBounds(index, &r) == 0 && ToRect(r, rect);
}

int Sys_GetDisplayUsableBounds(int index, sys_rect_t *rect) {
    SDL_Rect r;
    *rect = {};
    return Video() && SDL_GetDisplayUsableBounds(index, &r) == 0 && ToRect(r, rect);
}

// Xft.dpi of the X server's resource database: the DPI the desktop scales
// its interface by. 0 when it is not set.
static float XftDpi(void) {
    pthread_mutex_lock(&display_mutex);
    float dpi = 0.0f;
    Display *d = XConnection();
    const char *resources = d ? XResourceManagerString(d) : nullptr;
    if (resources) {
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(resources);
        char *type = nullptr;
        XrmValue value;
        if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
            dpi = strtof(value.addr, nullptr);
        }
        if (db) {
            XrmDestroyDatabase(db);
        }
    }
    pthread_mutex_unlock(&display_mutex);
    return dpi > 0.0f && dpi < 10000.0f ? dpi : 0.0f;
}

// The resolution the X server states for its screen (what `-dpi` or the
// configured display size sets). 0 when it states none.
static int CoreDpi(float *horizontal, float *vertical) {
    pthread_mutex_lock(&display_mutex);
    Display *d = XConnection();
    int ok = 0;
    if (d) {
        int screen = DefaultScreen(d);
        int mm_w = DisplayWidthMM(d, screen), mm_h = DisplayHeightMM(d, screen);
        if (mm_w > 0 && mm_h > 0) {
            *horizontal = DisplayWidth(d, screen) * 25.4f / (float)mm_w;
            *vertical = DisplayHeight(d, screen) * 25.4f / (float)mm_h;
            ok = 1;
        }
    }
    pthread_mutex_unlock(&display_mutex);
    return ok;
}

int Sys_GetDisplayDpi(int index, float *horizontal, float *vertical) {
    *horizontal = *vertical = 0.0f;
    if (!Video() || index < 0 || index >= SDL_GetNumVideoDisplays()) {
        return 0;
    }
    float xft = XftDpi();
    if (xft > 0.0f) {
        *horizontal = *vertical = xft;
        return 1;
    }
    float d = 0.0f, h = 0.0f, v = 0.0f;
    if (SDL_GetDisplayDPI(index, &d, &h, &v) != 0 || h <= 0.0f || v <= 0.0f) {
        return CoreDpi(horizontal, vertical);
    }
    *horizontal = h;
    *vertical = v;
    return 1;
}

void Sys_SetMainWindow(void *window) {
    pthread_mutex_lock(&display_mutex);
    main_window = (SDL_Window *)window;
    pthread_mutex_unlock(&display_mutex);
}

int Sys_GetMainWindowDisplay(void) {
    if (!Video()) {
        return 0;
    }
    pthread_mutex_lock(&display_mutex);
    int index = main_window ? SDL_GetWindowDisplayIndex(main_window) : 0;
    pthread_mutex_unlock(&display_mutex);
    return index >= 0 ? index : 0;
}

int Sys_GetMainWindowClientRect(sys_rect_t *rect) {
    *rect = {};
    if (!Video()) {
        return 0;
    }
    pthread_mutex_lock(&display_mutex);
    int ok = main_window != nullptr;
    if (ok) {
        SDL_GetWindowPosition(main_window, &rect->x, &rect->y);
        SDL_GetWindowSize(main_window, &rect->width, &rect->height);
    }
    pthread_mutex_unlock(&display_mutex);
    return ok;
}

int Sys_GetCursorPosition(int *x, int *y) {
    *x = *y = 0;
    if (!Video()) {
        return 0;
    }
    SDL_GetGlobalMouseState(x, y);
    return 1;
}

int Sys_LayoutOfRulesNames(const char *data, size_t count, int group, char *buffer, size_t size) {
    if (size) {
        buffer[0] = 0;
    }
    const char *p = data, *end = data + count;
    for (int field = 0; field < 2 && p < end; field++) {
        const char *zero = (const char *)memchr(p, 0, (size_t)(end - p));
        p = zero ? zero + 1 : end;
    }
    const char *layouts_end = p < end ? (const char *)memchr(p, 0, (size_t)(end - p)) : nullptr;
    if (!layouts_end) {
        layouts_end = end;
    }
    // Pick the active group's entry, else the first one.
    const char *entry = p;
    for (int g = 0; g < group; g++) {
        const char *comma = (const char *)memchr(entry, ',', (size_t)(layouts_end - entry));
        if (!comma) {
            entry = p;
            break;
        }
        entry = comma + 1;
    }
    size_t n = 0;
    while (entry + n < layouts_end && entry[n] != ',' && entry[n] != '(' && entry[n] != ':') {
        n++;
    }
    if (n == 0 || n >= size) {
        return 0;
    }
    memcpy(buffer, entry, n);
    buffer[n] = 0;
    return 1;
}

int Sys_GetKeyboardLayout(char *buffer, size_t size) {
    if (size) {
        buffer[0] = 0;
    }
    pthread_mutex_lock(&display_mutex);
    Display *d = XConnection();
    int found = 0;
    if (d && size > 1) {
        XkbStateRec state;
        int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        // The rules names hold rules, model, layouts, variants and options,
        // each zero-terminated; the layouts are a list such as "us,de" whose
        // entries are the keyboard groups.
        Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (names != None &&
            XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 8) {
            found = Sys_LayoutOfRulesNames((const char *)data, count, group, buffer, size);
        }
        if (data) {
            XFree(data);
        }
    }
    pthread_mutex_unlock(&display_mutex);
    return found;
}
