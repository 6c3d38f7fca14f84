// The video subsystem and the main window's display: screens, their bounds,
// usable areas and DPI.
#include "sys/sys_display.h"
#include "sys/sys_window.h"

#include <SDL.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t display_mutex = PTHREAD_MUTEX_INITIALIZER;
static int video_state;  // 0 not tried yet, 1 running, -1 failed
static SDL_Window *main_window;
static Display *x_display;  // our own connection for what SDL does not tell
static int x_state;         // 0 not tried yet, 1 open, -1 failed
static char video_error[256];  // why the video subsystem did not start

// The displays as the X server has them now. SDL reads them once, as its
// video subsystem starts, and never hears of a new mode on an output that
// stays connected; a window must follow a screen that shrinks under it. The
// list and the desktop's work area are read again after the server says
// either changed, on our own connection.
enum { MAX_MONITORS = 16 };
struct monitors_t {
    int randr;               // 0 not tried yet, 1 there, -1 not there
    int randr_event;         // the extension's first event code
    int watching;            // the root's changes are selected
    int valid;               // the list below is the server's current one
    int count;
    sys_rect_t rect[MAX_MONITORS];
    int has_work_area;       // the desktop states one (_NET_WORKAREA)
    sys_rect_t work_area;
    int changed;             // a change not yet taken by the window
    Atom work_area_atom;
};
static monitors_t monitors;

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

// Whether an X server stands behind a local display's name (":N", ":N.S",
// "unix:N"): its socket is there. A display on another host is taken to be.
static int ServerListens(const char *name) {
    const char *colon = name ? strrchr(name, ':') : nullptr;
    if (!colon) {
        return 0;
    }
    if (colon != name && strncmp(name, "unix:", 5) != 0) {
        return 1;
    }
    char socket_path[64];
    snprintf(socket_path, sizeof(socket_path), "/tmp/.X11-unix/X%d", atoi(colon + 1));
    return access(socket_path, F_OK) == 0;
}

static uint64_t NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

// How long a start waits for a display whose server is there but does not
// answer yet, as a person would before taking it for gone: a server busy
// at that moment, or one that starts over as its last client leaves (a
// window that hands its work to a new process and ends).
#define DISPLAY_PATIENCE_MS 30000
#define DISPLAY_LOOK_MS 100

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
        const char *name = getenv("DISPLAY");
        const uint64_t since = NowMs();
        for (;;) {
            // A connection of our own held while SDL makes its: the server
            // does not start over between the two.
            Display *held = name && name[0] ? XOpenDisplay(name) : nullptr;
            video_state = (held || !name || !name[0]) && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
            if (held) {
                XCloseDisplay(held);
            }
            if (video_state == 1 && OnScreenDriver(SDL_GetCurrentVideoDriver())) {
                break;
            }
            // A display that does not answer makes SDL fall through to a
            // driver nobody sees: the program would run with no window.
            int fell_through = video_state == 1;
            if (fell_through) {
                SDL_QuitSubSystem(SDL_INIT_VIDEO);
                video_state = -1;
            }
            if (name && name[0] && ServerListens(name) && NowMs() - since < DISPLAY_PATIENCE_MS) {
                struct timespec pause = {0, DISPLAY_LOOK_MS * 1000000L};
                nanosleep(&pause, nullptr);
                continue;
            }
            if (fell_through || (!held && name && name[0])) {
                snprintf(video_error, sizeof(video_error), "the display %s does not answer", name ? name : "");
            } else {
                snprintf(video_error, sizeof(video_error), "%s", SDL_GetError());
            }
            break;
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

// What the connection has read of the root's changes, with display_mutex
// held: the list is read again at the next question, and the window hears
// of it once.
static void TakeEvents(Display *d) {
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (monitors.randr == 1 && e.type == monitors.randr_event + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&e);
            monitors.valid = 0;
            monitors.changed = 1;
        } else if (monitors.randr == 1 && e.type == monitors.randr_event + RRNotify) {
            monitors.valid = 0;
            monitors.changed = 1;
        } else if (e.type == PropertyNotify && e.xproperty.atom == monitors.work_area_atom) {
            monitors.valid = 0;
            monitors.changed = 1;
        }
    }
}

// The work area the desktop states for the whole screen, with
// display_mutex held.
static int ReadWorkArea(Display *d, sys_rect_t *area) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    int found = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), monitors.work_area_atom, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
        const long *v = (const long *)data;
        *area = {(int)v[0], (int)v[1], (int)v[2], (int)v[3]};
        found = area->width > 0 && area->height > 0;
    }
    if (data) {
        XFree(data);
    }
    return found;
}

// The displays in SDL's order (the primary output first, then the others
// as the server lists them), with display_mutex held; 0 when the server
// cannot say (no X, no RandR 1.2), and SDL answers then.
static int Monitors(void) {
    Display *d = XConnection();
    if (!d) {
        return 0;
    }
    Window root = DefaultRootWindow(d);
    if (monitors.randr == 0) {
        int error_base = 0, major = 0, minor = 0;
        monitors.randr = XRRQueryExtension(d, &monitors.randr_event, &error_base) &&
                                 XRRQueryVersion(d, &major, &minor) && (major > 1 || (major == 1 && minor >= 2))
                             ? 1
                             : -1;
        monitors.work_area_atom = XInternAtom(d, "_NET_WORKAREA", False);
    }
    if (monitors.randr != 1) {
        return 0;
    }
    if (!monitors.watching) {
        XSelectInput(d, root, PropertyChangeMask);
        XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        XSync(d, False);
        monitors.watching = 1;
    }
    TakeEvents(d);
    if (monitors.valid) {
        return monitors.count;
    }
    monitors.count = 0;
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(d, root);
    if (res) {
        RROutput primary = XRRGetOutputPrimary(d, root);
        RRCrtc taken[MAX_MONITORS];
        for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < res->noutput && monitors.count < MAX_MONITORS; i++) {
                if ((pass == 0) != (res->outputs[i] == primary)) {
                    continue;
                }
                XRROutputInfo *output = XRRGetOutputInfo(d, res, res->outputs[i]);
                int fresh = output && output->connection != RR_Disconnected && output->crtc != None;
                for (int k = 0; fresh && k < monitors.count; k++) {
                    fresh = taken[k] != output->crtc;  // a mirrored output is one display
                }
                XRRCrtcInfo *crtc = fresh ? XRRGetCrtcInfo(d, res, output->crtc) : nullptr;
                if (crtc && crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
                    taken[monitors.count] = output->crtc;
                    monitors.rect[monitors.count++] = {crtc->x, crtc->y, (int)crtc->width, (int)crtc->height};
                }
                if (crtc) {
                    XRRFreeCrtcInfo(crtc);
                }
                if (output) {
                    XRRFreeOutputInfo(output);
                }
            }
        }
        XRRFreeScreenResources(res);
    }
    monitors.has_work_area = ReadWorkArea(d, &monitors.work_area);
    monitors.valid = 1;
    return monitors.count;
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
    // The next start may be on another display (DISPLAY names it): what this
    // connection read of the old one must not answer for the new.
    if (x_state == 1) {
        XCloseDisplay(x_display);
    }
    x_display = nullptr;
    x_state = 0;
    monitors = monitors_t{};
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
    pthread_mutex_lock(&display_mutex);
    int n = Monitors();
    pthread_mutex_unlock(&display_mutex);
    if (n == 0) {
        n = SDL_GetNumVideoDisplays();
    }
    return n > 0 ? n : 0;
}

int Sys_GetDisplayBounds(int index, sys_rect_t *rect) {
    *rect = {};
    if (!Video()) {
        return 0;
    }
    pthread_mutex_lock(&display_mutex);
    int n = Monitors();
    if (index >= 0 && index < n) {
        *rect = monitors.rect[index];
    }
    pthread_mutex_unlock(&display_mutex);
    if (n > 0) {
        return index >= 0 && index < n;
    }
    SDL_Rect r;
    return SDL_GetDisplayBounds(index, &r) == 0 && ToRect(r, rect);
}

// Where [start, start + length) meets [area, area + area_length): where it
// begins, and its length (0 or less when they do not meet).
static int64_t Meet(int64_t start, int64_t length, int64_t area, int64_t area_length, int64_t *from) {
    int64_t end = start + length < area + area_length ? start + length : area + area_length;
    *from = start > area ? start : area;
    return end - *from;
}

// The part of a display the desktop leaves to windows, as SDL reckons it:
// the display within the work area the desktop states for the whole
// screen (an empty rectangle when they do not meet).
int Sys_GetDisplayUsableBounds(int index, sys_rect_t *rect) {
    *rect = {};
    if (!Video()) {
        return 0;
    }
    pthread_mutex_lock(&display_mutex);
    int n = Monitors();
    if (index >= 0 && index < n) {
        sys_rect_t b = monitors.rect[index];
        if (monitors.has_work_area) {
            const sys_rect_t &a = monitors.work_area;
            int64_t x0, y0;
            int64_t w = Meet(b.x, b.width, a.x, a.width, &x0), h = Meet(b.y, b.height, a.y, a.height, &y0);
            b = w > 0 && h > 0 ? sys_rect_t{(int)x0, (int)y0, (int)w, (int)h} : sys_rect_t{};
        }
        *rect = b;
    }
    pthread_mutex_unlock(&display_mutex);
    if (n > 0) {
        return index >= 0 && index < n;
    }
    SDL_Rect r;
    return SDL_GetDisplayUsableBounds(index, &r) == 0 && ToRect(r, rect);
}

int Sys_DisplayChangeFd(void) {
    pthread_mutex_lock(&display_mutex);
    int fd = monitors.watching && x_state == 1 ? ConnectionNumber(x_display) : -1;
    pthread_mutex_unlock(&display_mutex);
    return fd;
}

int Sys_DisplayChangePending(void) {
    pthread_mutex_lock(&display_mutex);
    if (monitors.watching && x_state == 1) {
        TakeEvents(x_display);
    }
    int changed = monitors.changed;
    pthread_mutex_unlock(&display_mutex);
    return changed;
}

int Sys_TakeDisplayChange(void) {
    int changed = Sys_DisplayChangePending();
    pthread_mutex_lock(&display_mutex);
    monitors.changed = 0;
    pthread_mutex_unlock(&display_mutex);
    return changed;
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

// How far a rectangle lies from an area along one axis; 0 when they meet.
static int64_t Gap(int64_t start, int64_t length, int64_t area_start, int64_t area_length) {
    if (start + length < area_start) {
        return area_start - (start + length);
    }
    return start > area_start + area_length ? start - (area_start + area_length) : 0;
}

int Sys_DisplayOfRect(const sys_rect_t *areas, int count, int64_t x, int64_t y, int64_t w, int64_t h) {
    int best = 0;
    int64_t best_overlap = -1, best_gap = 0;
    for (int i = 0; i < count; i++) {
        const sys_rect_t &a = areas[i];
        int64_t from;
        int64_t ox = Meet(x, w, a.x, a.width, &from), oy = Meet(y, h, a.y, a.height, &from);
        int64_t overlap = ox > 0 && oy > 0 ? ox * oy : 0;
        int64_t gap = Gap(x, w, a.x, a.width) + Gap(y, h, a.y, a.height);
        if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && gap < best_gap)) {
            best = i;
            best_overlap = overlap;
            best_gap = gap;
        }
    }
    return best;
}

// One axis of Sys_FitRectInto.
static void FitAxis(int64_t *start, int64_t *length, int64_t area, int64_t area_length) {
    *length = *length < area_length ? *length : area_length;
    int64_t last = area + area_length - *length;
    *start = *start < area ? area : *start > last ? last : *start;
}

void Sys_FitRectInto(const sys_rect_t *area, int64_t *x, int64_t *y, int64_t *w, int64_t *h) {
    FitAxis(x, w, area->x, area->width);
    FitAxis(y, h, area->y, area->height);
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
    int index = 0;
    int n = Monitors();
    if (main_window && n > 0) {
        sys_rect_t w;
        SDL_GetWindowPosition(main_window, &w.x, &w.y);
        SDL_GetWindowSize(main_window, &w.width, &w.height);
        index = Sys_DisplayOfRect(monitors.rect, n, w.x, w.y, w.width, w.height);
    } else if (main_window) {
        index = SDL_GetWindowDisplayIndex(main_window);
    }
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
