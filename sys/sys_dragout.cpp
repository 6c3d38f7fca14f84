// Dragging a file out of the window: the XDND source side on a connection of
// its own, for as long as the drag lasts. The main window's connection keeps
// the pointer grab the press gave it, so the drag follows the pointer by
// polling it rather than grabbing it; the drag ends when the button comes up
// (a drop, when the window under the pointer accepted the file) or when
// Escape is pressed. The file is offered only as its file:// URI, every byte
// outside the unreserved set percent-encoded.
#include "sys/sys_dragout.h"
#include "sys/sys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Offers one file to other X programs by the XDND protocol and blocks the caller until the drag is
// over. Sys_DragOutFile prepares the URI list, the connection and a source window that owns the
// XDND selection, then hands over to RunDrag. RunDrag polls the pointer, the button and Escape,
// tells the window below what happens, and calls ReadEvents each round to take that window's
// answers and serve it the data. The error handler is swapped for the length of the drag and finds
// its connection through file-wide variables, so only one drag can run at a time.
#define DRAG_POLL_US 10000
// A position left unanswered this long is sent again, even with the pointer at rest.
#define STATUS_RESEND_MS 500
#define FINISH_TIMEOUT_MS 5000
// The highest version spoken; a target with a lower one is met at its own. A window saying 4 gets
// 4, one saying 7 gets 5.
#define XDND_VERSION 5

struct drag_atoms_t {
    Atom aware, selection, enter, position, status, leave, drop, finished, copy, uri_list;
};

// Set only while a drag runs; IgnoreOwnErrors compares against it to tell whose error came in.
static Display *drag_display;
static int (*previous_handler)(Display *, XErrorEvent *);

// Windows that vanish under the pointer are no fault of ours.
static int IgnoreOwnErrors(Display *display, XErrorEvent *event) {
    // Xlib has one error handler for the whole process, so errors of other connections must go on
    // to the handler that was there before.
    if (display == drag_display) {
        return 0;
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

static long Milliseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// A text/uri-list of one file: its URI and the list's line end.
static int FileUriList(char *out, size_t size, const char *path) {
    // Two bytes are held back for the line end; Sys_FileUri already counts its terminating zero,
    // so the strcat below just fits.
    if (size < 3 || !Sys_FileUri(out, size - 2, path)) {
        return 0;
    }
    strcat(out, "\r\n");
    return 1;
}

// The XDND version a window speaks, 0 when it takes no drops.
static long AwareVersion(Display *d, const drag_atoms_t *a, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long version = 0;
    if (XGetWindowProperty(d, w, a->aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib hands out items of format 32 as longs, even where a long has 64 bits.
        version = *(long *)data;
    }
    if (data) {
        XFree(data);
    }
    return version;
}

// The outermost window under the pointer that takes drops, or None.
static Window TargetAt(Display *d, const drag_atoms_t *a, Window source, int x, int y, long *version) {
    Window root = DefaultRootWindow(d), from = root, child = None;
    int cx, cy;
    // Each call gives the child of `from` that holds the point, so the walk goes down one level at
    // a time. A window manager's frame without the property is passed through to the client window
    // inside it.
    while (XTranslateCoordinates(d, root, from, x, y, &cx, &cy, &child) && child != None) {
        if (child == source) {
            return None;
        }
        long v = AwareVersion(d, a, child);
        if (v >= 3) {
            *version = v;
            return child;
        }
        from = child;
    }
    return None;
}

static void Send(Display *d, Window target, Atom type, Window source, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof(e));
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    // Flushed at once, because the callers may sleep next.
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

static void AnswerSelection(Display *d, const drag_atoms_t *a, const XSelectionRequestEvent *r, const char *uri) {
    XEvent reply;
    memset(&reply, 0, sizeof(reply));
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r->requestor;
    reply.xselection.selection = r->selection;
    reply.xselection.target = r->target;
    reply.xselection.time = r->time;
    // None tells the requestor that it was refused; it stays so unless the URI list was asked for.
    reply.xselection.property = None;
    if (r->selection == a->selection && r->target == a->uri_list) {
        // A requestor may name no property; by convention the target's name then serves as the
        // property.
        Atom property = r->property != None ? r->property : r->target;
        XChangeProperty(d, r->requestor, property, a->uri_list, 8, PropModeReplace, (const unsigned char *)uri,
                        (int)strlen(uri));
        reply.xselection.property = property;
    }
    XSendEvent(d, r->requestor, False, NoEventMask, &reply);
    XFlush(d);
}

// What is known of the window now under the pointer. RunDrag clears it whole when the target
// changes, so a yes from one window never counts for the next.
struct drag_t {
    Window target;
    long version;
    int accepted;
    long status_wait;  // when the last position went out, 0 when answered
    int finished;
};

static void ReadEvents(Display *d, const drag_atoms_t *a, drag_t *drag, const char *uri) {
    // Takes what has arrived without waiting. Client messages count only when their first word
    // names the current target, so a late answer from a window already left is dropped.
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
            AnswerSelection(d, a, &e.xselectionrequest, uri);
        } else if (e.type == ClientMessage && (Window)e.xclient.data.l[0] == drag->target) {
            if (e.xclient.message_type == a->status) {
                drag->accepted = (e.xclient.data.l[1] & 1) != 0;
                drag->status_wait = 0;
            } else if (e.xclient.message_type == a->finished) {
                drag->finished = 1;
            }
        }
    }
}

static int EscapeDown(Display *d) {
    char keys[32];
    KeyCode code = XKeysymToKeycode(d, XK_Escape);
    XQueryKeymap(d, keys);
    // The key map has one bit for each key code: code 9 is bit 1 of byte 1. Code 0 means that no
    // key gives Escape.
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

static int RunDrag(Display *d, const drag_atoms_t *a, Window source, const char *uri) {
    drag_t drag = {};
    int last_x = -1, last_y = -1;
    for (;;) {
        // Answers are read first, so that a release of the button is judged by the target's latest
        // word.
        ReadEvents(d, a, &drag, uri);
        Window root_return, child_return;
        int x, y, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child_return, &x, &y, &wx, &wy, &mask)) {
            break;
        }
        if (EscapeDown(d)) {
            break;
        }
        if (!(mask & Button1Mask)) {
            if (drag.target == None || !drag.accepted) {
                break;
            }
            Send(d, drag.target, a->drop, source, 0, CurrentTime, 0, 0);
            long start = Milliseconds();
            while (!drag.finished && Milliseconds() - start < FINISH_TIMEOUT_MS) {
                // The target asks for the data only after the drop, so requests must be served
                // while waiting for it to finish.
                ReadEvents(d, a, &drag, uri);
                usleep(DRAG_POLL_US);
            }
            return 1;
        }
        long version = 0;
        Window target = TargetAt(d, a, source, x, y, &version);
        if (target != drag.target) {
            if (drag.target != None) {
                Send(d, drag.target, a->leave, source, 0, 0, 0, 0);
            }
            drag = {};
            drag.target = target;
            drag.version = version < XDND_VERSION ? version : XDND_VERSION;
            if (target != None) {
                // The version goes in the top byte. The lowest bit stays clear, which says that
                // the types offered all fit in this message.
                Send(d, target, a->enter, source, drag.version << 24, (long)a->uri_list, 0, 0);
            }
            last_x = last_y = -1;
        }
        long now = Milliseconds();
        int moved = x != last_x || y != last_y;
        // One position at a time is under way: moves made meanwhile are merged, and the next
        // message carries the newest place.
        if (drag.target != None && ((moved && drag.status_wait == 0) || (drag.status_wait != 0 && now - drag.status_wait > STATUS_RESEND_MS))) {
            // Both coordinates share one word, x in the upper half: 300, 200 becomes 300 * 65536 +
            // 200 = 19661000.
            Send(d, drag.target, a->position, source, 0, ((long)x << 16) | (y & 0xFFFF), CurrentTime, (long)a->copy);
            drag.status_wait = now;
            last_x = x, last_y = y;
        }
        usleep(DRAG_POLL_US);
    }
    // Reached when the drag ends without a drop; the target must hear of it to give up its drop
    // feedback.
    if (drag.target != None) {
        Send(d, drag.target, a->leave, source, 0, 0, 0, 0);
    }
    return 0;
}

int Sys_DragOutFile(const char *path) {
    char uri[16384];
    if (path == nullptr || path[0] != '/' || !FileUriList(uri, sizeof(uri), path)) {
        return -1;
    }
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return -1;
    }
    drag_display = d;
    previous_handler = XSetErrorHandler(IgnoreOwnErrors);
    drag_atoms_t a;
    a.aware = XInternAtom(d, "XdndAware", False);
    a.selection = XInternAtom(d, "XdndSelection", False);
    a.enter = XInternAtom(d, "XdndEnter", False);
    a.position = XInternAtom(d, "XdndPosition", False);
    a.status = XInternAtom(d, "XdndStatus", False);
    a.leave = XInternAtom(d, "XdndLeave", False);
    a.drop = XInternAtom(d, "XdndDrop", False);
    a.finished = XInternAtom(d, "XdndFinished", False);
    a.copy = XInternAtom(d, "XdndActionCopy", False);
    a.uri_list = XInternAtom(d, "text/uri-list", False);
    // Never mapped: it only owns the selection and is the address the target answers to.
    Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, a.selection, source, CurrentTime);
    XFlush(d);
    RunDrag(d, &a, source, uri);
    XDestroyWindow(d, source);
    // Waits for the server, so that errors still on their way meet our handler before the old one
    // returns.
    XSync(d, False);
    XSetErrorHandler(previous_handler);
    drag_display = nullptr;
    XCloseDisplay(d);
    return 0;
}
