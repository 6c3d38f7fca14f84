/*
 * Acts as a separate X client that makes windows for the start tests and reads back what the
 * server knows about windows, focus and pixels. The functions share one connection in a static,
 * opened by whichever is called first, so there is no setup call. Functions that change something
 * end with XSync, so the server has handled the request before they return. Without a connection
 * they answer with zero, false or an empty value. The windows made here belong to the connection
 * and go away when it closes.
 */
#include "tests/win/start_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>

static Display *display;

// A window of the program may go away while it is read: that reads as "no
// such window", never as the end of the test program.
static int IgnoreError(Display *, XErrorEvent *) { return 0; }

static Display *Connection(void) {
    // A failed open leaves the pointer null, so the next call tries again. The error handler is
    // one per process in Xlib, not one per display.
    if (!display) {
        display = XOpenDisplay(nullptr);
        XSetErrorHandler(IgnoreError);
    }
    return display;
}

unsigned long StartX11_DocumentWindow(const std::string &path) {
    Display *d = Connection();
    if (!d) {
        return 0;
    }
    // The window is never mapped, so StartX11_ProgramWindows, which wants viewable windows, passes
    // over it although its class matches.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 48, 0, 0, 0);
    XClassHint hint = {(char *)"corvella", (char *)"CorvellaWindow"};
    XSetClassHint(d, w, &hint);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    // "/tmp/a.cvl" becomes "a.cvl - [Layer 1] - 100%".
    std::string title = path.substr(path.rfind('/') + 1) + " - [Layer 1] - 100%";
    XStoreName(d, w, title.c_str());
    XChangeProperty(d, w, XInternAtom(d, "_CORVELLA_DOCUMENT", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, (const unsigned char *)path.data(), (int)path.size());
    XSync(d, False);
    return (unsigned long)w;
}

unsigned long StartX11_PlainWindow(void) {
    Display *d = Connection();
    if (!d) {
        return 0;
    }
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 32, 32, 0, 0, 0);
    XMapRaised(d, w);
    XSync(d, False);
    return (unsigned long)w;
}

void StartX11_DestroyWindow(unsigned long id) {
    if (Connection() && id) {
        XDestroyWindow(display, (Window)id);
        XSync(display, False);
    }
}

std::vector<unsigned long> StartX11_ProgramWindows(void) {
    std::vector<unsigned long> found;
    Display *d = Connection();
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!d || !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; i++) {
        XClassHint hint = {};
        XWindowAttributes attributes;
        // Only direct children of the root are examined. A window that vanished since the query
        // fails this call and is skipped; on success Xlib has allocated both strings, which are
        // freed whether or not the class matched.
        if (XGetClassHint(d, children[i], &hint)) {
            if (hint.res_class && strcmp(hint.res_class, "CorvellaWindow") == 0 &&
                XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable) {
                found.push_back((unsigned long)children[i]);
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// The bytes of a window property as Xlib hands them over (items of 32
// bits come as longs); empty when the window has none.
static std::string Property(unsigned long id, const char *name, Atom kind, int *format) {
    Display *d = Connection();
    std::string bytes;
    Atom type = None;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    *format = 0;
    // The length 4096 counts units of 32 bits, so at most 16384 bytes are read and a longer value
    // is cut there.
    if (d && XGetWindowProperty(d, (Window)id, XInternAtom(d, name, False), 0, 4096, False, kind, &type, format,
                                &count, &after, &data) == Success &&
        data) {
        // With 8-byte longs, one item of format 32 takes 8 bytes here although it holds 32 bits of
        // data; an item of format 8 takes one.
        bytes.assign((const char *)data, count * (*format == 32 ? sizeof(long) : (size_t)*format / 8));
    }
    if (data) {
        XFree(data);
    }
    return bytes;
}

static std::string TextProperty(unsigned long id, const char *name, Atom kind) {
    int format = 0;
    std::string text = Property(id, name, kind, &format);
    return format == 8 ? text : "";
}

int StartX11_WindowPid(unsigned long id) {
    int format = 0;
    std::string bytes = Property(id, "_NET_WM_PID", XA_CARDINAL, &format);
    long pid = 0;
    // Exactly one item is accepted; a missing property or a longer list leaves the pid at 0.
    if (format == 32 && bytes.size() == sizeof(long)) {
        memcpy(&pid, bytes.data(), sizeof(long));
    }
    return (int)pid;
}

std::string StartX11_WindowDocument(unsigned long id) { return TextProperty(id, "_CORVELLA_DOCUMENT", AnyPropertyType); }

std::string StartX11_WindowTitle(unsigned long id) {
    // Connection() must run first, because the atom is interned through the static pointer
    // directly.
    return Connection() ? TextProperty(id, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)) : "";
}

bool StartX11_WindowBox(unsigned long id, int *x, int *y, int *width, int *height) {
    Display *d = Connection();
    XWindowAttributes attributes;
    Window child;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to root coordinates instead. On failure the width and height are left unwritten.
    if (!d || !XGetWindowAttributes(d, (Window)id, &attributes) ||
        !XTranslateCoordinates(d, (Window)id, DefaultRootWindow(d), 0, 0, x, y, &child)) {
        return false;
    }
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

unsigned long StartX11_Focus(void) {
    Window focus = 0;
    int revert = 0;
    if (Connection()) {
        // The server may also answer None (0) or PointerRoot (1), neither of which is a window's
        // id.
        XGetInputFocus(display, &focus, &revert);
    }
    return (unsigned long)focus;
}

void StartX11_SetFocus(unsigned long id) {
    if (Connection()) {
        // The server refuses the focus to a window that is not viewable; that error goes to
        // IgnoreError and the focus stays where it was.
        XSetInputFocus(display, (Window)id, RevertToParent, CurrentTime);
        XSync(display, False);
    }
}

std::vector<unsigned char> StartX11_Screen(int *width, int *height) {
    std::vector<unsigned char> rgb;
    Display *d = Connection();
    if (!d) {
        return rgb;
    }
    *width = DisplayWidth(d, DefaultScreen(d));
    *height = DisplayHeight(d, DefaultScreen(d));
    XImage *image = XGetImage(d, DefaultRootWindow(d), 0, 0, (unsigned)*width, (unsigned)*height, AllPlanes, ZPixmap);
    if (!image) {
        return rgb;
    }
    rgb.resize((size_t)*width * (size_t)*height * 3);
    for (int y = 0; y < *height; y++) {
        for (int x = 0; x < *width; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            unsigned char *out = &rgb[((size_t)y * (size_t)*width + (size_t)x) * 3];
            // The shifts fit masks of 0xFF0000, 0xFF00 and 0xFF: pixel 0x123456 gives the bytes
            // 0x12, 0x34, 0x56.
            out[0] = (unsigned char)((pixel & image->red_mask) >> 16);
            out[1] = (unsigned char)((pixel & image->green_mask) >> 8);
            out[2] = (unsigned char)(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return rgb;
}

void StartX11_Close(void) {
    // Resetting the pointer lets a later call connect again, for instance to a newly started
    // server.
    if (display) {
        XCloseDisplay(display);
        display = nullptr;
    }
}
